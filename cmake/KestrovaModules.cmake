# One call per module folder and per test program keeps the folders' CMake files declarative.

function(kestrova_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(KESTROVA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# The trace category of each source file (platform/DebugLog.h), by the first prefix of its path
# in the tree that matches; files elsewhere trace as "kestrova.app".
set(KESTROVA_TRACE_CATEGORIES
  online/Irc=kestrova.irc
  online/=kestrova.online
  stick/=kestrova.stick
  tags/=kestrova.tags
  host/=kestrova.host
  store/=kestrova.store
  ui/about/Update=kestrova.update
  ui/=kestrova.ui
  desktop/notify/=kestrova.notify
  desktop/tray/=kestrova.tray
  app/Update=kestrova.update
  app/Launcher=kestrova.launcher
  app/AutoOpen=kestrova.launcher
  platform/linux/update/=kestrova.update
  platform/linux/launcher/=kestrova.launcher
  platform/=kestrova.platform
  sim/=kestrova.sim
  tools/=kestrova.tools
  bridge/mqtt/=kestrova.mqtt)

function(kestrova_trace_categories)
  foreach(source ${ARGN})
    get_filename_component(path ${source} ABSOLUTE)
    file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${path})
    foreach(entry ${KESTROVA_TRACE_CATEGORIES})
      string(REPLACE "=" ";" pair ${entry})
      list(GET pair 0 prefix)
      list(GET pair 1 category)
      string(FIND "${path}" "${prefix}" at)
      if(at EQUAL 0)
        set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS
                     KESTROVA_TRACE_CATEGORY="${category}")
        break()
      endif()
    endforeach()
  endforeach()
endfunction()

# kestrova_add_module(NAME kestrova_x SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
function(kestrova_add_module)
  cmake_parse_arguments(M "" "NAME" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${M_NAME} STATIC ${M_SOURCES})
  kestrova_trace_categories(${M_SOURCES})
  target_include_directories(${M_NAME} PUBLIC ${PROJECT_SOURCE_DIR}
                                              ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${M_NAME} PUBLIC ${M_PUBLIC_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  kestrova_warnings(${M_NAME})
endfunction()

# kestrova_add_test(NAME test_x SOURCES ... DEPS ... [LABELS ...] [TIMEOUT s])
# Every gtest case becomes its own ctest case.
function(kestrova_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  kestrova_warnings(${T_NAME})
  # Where the tests find the programs they start and the files of the tree.
  target_compile_definitions(${T_NAME} PRIVATE KESTROVA_TEST_BUILD_DIR="${PROJECT_BINARY_DIR}"
                                               KESTROVA_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  include(GoogleTest)
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

if(KESTROVA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
