# The Debian package of what the install rules put under the prefix; built by `make package`
# from the `package` preset (release build, prefix /usr).

set(KESTROVA_PACKAGE_MAINTAINER "Kestrova developers <kestrova@dunmarrow.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

# What Debian wants in every package's documentation folder.
set(package_doc ${PROJECT_BINARY_DIR}/package-doc)
configure_file(${PROJECT_SOURCE_DIR}/res/package/changelog.in ${package_doc}/changelog @ONLY)
add_custom_command(OUTPUT ${package_doc}/changelog.gz
  COMMAND gzip -9 -n -f -k ${package_doc}/changelog
  DEPENDS ${package_doc}/changelog)
add_custom_target(kestrova_package_doc ALL DEPENDS ${package_doc}/changelog.gz)
install(FILES ${package_doc}/changelog.gz ${PROJECT_SOURCE_DIR}/res/package/copyright
        DESTINATION share/doc/kestrova)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrova)
set(CPACK_PACKAGE_VENDOR Dunmarrow)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "manager for battery radio tags on a USB radio stick")
# The DEB generator packs under /usr, its default prefix, whatever CMAKE_INSTALL_PREFIX says.
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
# Folders the install rules create implicitly get the usual modes whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KESTROVA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Kestrova manages a personal fleet of battery radio tags through a USB radio
stick: beeper tags that beep to find things, and motion and door sensors that
tell when something moves or a door stands open. It polls the tags, raises
alarms (a sound, the tag's own beeper, an e-mail), pairs new tags, mirrors them
to an online account and takes remote commands over IRC.
.
The package also holds kestrova-sim, a simulator of the stick and its tags, to
try the program without hardware.")
# The library dependencies come from the binaries; the rest is what they load at run time: the
# X11 platform plugin, the SVG image plugin the artwork is read with, and the sound, MQTT, crypto
# (shipped in libssl3) and udev libraries opened when first needed (platform/SharedLibrary.h).
# libmosquitto 2.0 is the first to take the system's CA certificates.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, libqt6svg6, libcanberra0 (>= 0.2), libmosquitto1 (>= 2.0), libssl3 (>= 3.0.0), libudev1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, sound-theme-freedesktop, libcanberra-pulse")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# `package_source` packs the tree as git holds it, not the builds beside it.
set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/\\\\.git/" "/\\\\.git\\$" "/\\\\.cache/")

include(CPack)
