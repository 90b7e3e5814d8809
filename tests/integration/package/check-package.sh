#!/usr/bin/env bash
# Builds the Debian package from a release tree of its own (kept in WORK, so a second run only
# rebuilds what changed) and checks it as a user gets it: its files, lintian, its metadata, and
# the unpacked program running.
# Usage: check-package.sh SOURCE_DIR WORK_DIR
set -euo pipefail

source_dir=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
tree=$work/tree
jobs=${KESTROVA_PACKAGE_JOBS:-4}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

for tool in cmake dpkg-deb apt-get lintian appstreamcli desktop-file-validate; do
    command -v "$tool" >/dev/null || fail "$tool is missing: run scripts/install-deps.sh"
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$work"

# A shared compiler cache when there is one; the environment's own choice wins.
cache_args=()
if [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ] && command -v ccache >/dev/null; then
    cache_args=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

start=$SECONDS
rm -f "$tree"/kestrova_*.deb
(cd "$source_dir" && cmake --preset package -B "$tree" "${cache_args[@]}") >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log" >&2; fail "configuring the package tree"; }
cmake --build "$tree" --target package -j "$jobs" >"$work/build.log" 2>&1 ||
    { tail -n 100 "$work/build.log" >&2; fail "building the package"; }
echo "package built in $((SECONDS - start)) s"

shopt -s nullglob
debs=("$tree"/kestrova_*.deb)
((${#debs[@]} == 1)) || fail "expected one kestrova_*.deb in $tree, found ${#debs[@]}"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "kestrova_${version}_${arch}.deb" ] || fail "unexpected file name $deb"

# Exactly the listed files, with their modes and owner.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}' | sort >"$scratch/contents"
grep -v '^#' "$here/contents.txt" | sort >"$scratch/expected"
diff -u "$scratch/expected" "$scratch/contents" || fail "package contents differ from contents.txt"

# The library dependencies were computed from the binaries, plus the X11 platform plugin that
# the libraries only recommend and the libraries the program opens when first needed.
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6widgets6 libqt6svg6 libudev1 libcanberra0 libmosquitto1 libssl3 qt6-qpa-plugins; do
    [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done

# apt can install it: every dependency names a package it knows (simulated, nothing changes).
apt-get -s -q --no-install-recommends -o Debug::NoLocking=1 install "$deb" >"$scratch/apt" 2>&1 ||
    { cat "$scratch/apt" >&2; fail "apt cannot install the package"; }
grep -q -e '^Inst kestrova ' -e 'kestrova is already the newest version' "$scratch/apt" ||
    { cat "$scratch/apt" >&2; fail "apt would not install it"; }

# lintian warns that it runs as root (CI does); only its findings matter.
lintian --fail-on error,warning --info "$deb" 2> >(grep -v 'root privileges' >&2) ||
    fail "lintian found errors or warnings"

dpkg-deb -x "$deb" "$scratch/root"
root=$scratch/root
appstreamcli validate-tree --no-net "$root" || fail "AppStream metadata does not validate"
desktop-file-validate "$root/usr/share/applications/kestrova.desktop" ||
    fail "the desktop file does not validate"
diff -u "$source_dir/res/69-kestrova.rules" "$root/usr/lib/udev/rules.d/69-kestrova.rules" ||
    fail "the udev rule differs from res/69-kestrova.rules"
unit=$root/usr/lib/systemd/user/kestrova.service
grep -qx 'ExecStart=/usr/bin/kestrova --headless' "$unit" ||
    fail "kestrova.service does not run /usr/bin/kestrova --headless"
grep -qx 'Restart=on-failure' "$unit" || fail "kestrova.service is not restarted on failure"
if command -v systemd-analyze >/dev/null; then
    # Against the unpacked program (its path must exist), with a runtime folder of its own and
    # without looking for the man page, which is not installed here.
    sed "s|/usr/bin/kestrova|$root/usr/bin/kestrova|" "$unit" >"$scratch/kestrova.service"
    mkdir -m 0700 "$scratch/run"
    XDG_RUNTIME_DIR=$scratch/run systemd-analyze --user --man=no verify "$scratch/kestrova.service" ||
        fail "kestrova.service does not verify"
fi

# The man page covers every command-line form and the settings read from the environment.
zcat "$root/usr/share/man/man1/kestrova.1.gz" >"$scratch/kestrova.1"
for form in /Data /Launcher /Update '\-\-help' '\-\-version' '\-\-trace' '\-\-headless' \
    kestrova.service KESTROVA_SERVICE_URL KESTROVA_SIM_DIR KESTROVA_UPDATE_PUBLIC_KEY_FILE \
    QT_LOGGING_RULES; do
    grep -q -F -- "$form" "$scratch/kestrova.1" || fail "kestrova.1 does not mention $form"
done

# The unpacked programs start with the system's libraries only: no display, no build tree.
unset DISPLAY WAYLAND_DISPLAY LD_LIBRARY_PATH QT_QPA_PLATFORM
output=$(timeout 60 "$root/usr/bin/kestrova" --version) || fail "kestrova --version failed ($?)"
[ "$output" = "kestrova $version" ] || fail "kestrova --version printed '$output', not 'kestrova $version'"
timeout 60 "$root/usr/bin/kestrova-sim" --help >"$scratch/sim-help" || fail "kestrova-sim --help failed"
grep -q -- '--scenario' "$scratch/sim-help" || fail "kestrova-sim --help lacks --scenario"

echo "package $(basename "$deb") checked in $((SECONDS - start)) s"
