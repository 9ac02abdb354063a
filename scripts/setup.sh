#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Inkhaven needs.
# Safe to run again: it installs only what is missing and refreshes the package lists only then.
set -euo pipefail

packages=(
  # build and tests
  cmake ninja-build g++ make pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libfmt-dev libssl-dev zlib1g-dev libpng-dev libboost-dev
  libcli11-dev libcpp-httplib-dev libbrotli-dev
  # serial tests run the press simulator behind pty pairs
  socat
)
# The Windows cross build and its tests under Wine (make windows, make windows-test):
# only installed when asked for, so that the Linux build stays quick to set up.
windows_packages=(
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
  googletest libstb-dev wine64
)
if [ "${1:-}" = "--windows" ]; then
  packages+=("${windows_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
