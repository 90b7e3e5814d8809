#!/usr/bin/env bash
# Installs the Debian 12 packages Kestrova needs to build, test and run; only what is missing,
# and silent when nothing is. Every name is a real package (not a virtual one, which dpkg never
# reports as installed and would make every run install again).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-svg-dev libgl-dev
  libudev-dev libcanberra-dev libssl-dev libfontconfig-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libinih-dev
  libcpp-httplib-dev libsqlite3-dev ngircd dbus-daemon xvfb
  libmosquitto-dev mosquitto mosquitto-clients openssl
  clang libclang-rt-14-dev
  dpkg-dev file lintian appstream desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "These packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
# A name apt knows no package record of is a mistake in this list: say so instead of looping.
for p in "${missing[@]}"; do
  if ! apt-cache show --no-all-versions "$p" 2>/dev/null | grep -q '^Package:'; then
    echo "install-deps.sh: '$p' is not a real package (virtual or unknown); fix the list" >&2
    exit 1
  fi
done
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
# ngircd's and mosquitto's packages start system-wide daemons; the project starts its own on
# loopback when needed.
if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
  "${sudo[@]}" systemctl disable --now ngircd >/dev/null 2>&1 || true
  "${sudo[@]}" systemctl disable --now mosquitto >/dev/null 2>&1 || true
fi
