#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Inkhaven needs.
# Safe to run again: it installs only what is missing and refreshes the package lists only then.
set -euo pipefail

packages=(
  # build and tests
  cmake ninja-build g++ make pkg-config ccache patch xz-utils
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libfmt-dev libssl-dev zlib1g-dev libpng-dev libboost-dev
  libcli11-dev libstb-dev
  # serial tests run the press simulator behind pty pairs
  socat
  # the desktop window, and its tests on a virtual X display
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth fonts-dejavu-core x11-utils
  # the page's browser tests drive Debian's chromium
  chromium
)
# Node and npm build the operator page. A Node from elsewhere that already
# brings npm is kept; Debian's packages only fill in what is missing.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
# The Windows cross build and its tests under Wine (make windows, make windows-test):
# only installed when asked for, so that the Linux build stays quick to set up.
windows_packages=(
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
  googletest libstb-dev wine64
)
if [ "${1:-}" = "--windows" ]; then
  packages+=("${windows_packages[@]}")
fi
# The static 32-bit Linux build run under qemu-i386 (make i386-test): g++'s
# 32-bit libraries and Debian's i386 packages of the libraries it links.
i386_packages=(g++-multilib qemu-user zlib1g-dev:i386 libpng-dev:i386 libssl-dev:i386)
if [ "${1:-}" = "--i386" ]; then
  packages+=("${i386_packages[@]}")
fi

# Clang for the compile-only check of the lock annotations (make thread-safety)
# and clang-tidy for the check of the naming conventions (make naming).
clang_packages=(clang-16 clang-tidy-16)
if [ "${1:-}" = "--clang" ]; then
  packages+=("${clang_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  if [ "${1:-}" = "--i386" ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The HTTP server's library, cpp-httplib, in its header-only form, for every
# build: Debian's binary package is split into a header and a library built
# with TLS and Brotli, which would load libssl, libcrypto's TLS half and three
# Brotli libraries into every start of the program for a server that speaks
# plain HTTP on the loopback. The header comes from Debian's source package
# (with Debian's patches), fetched once with a private source list that leaves
# the system's apt configuration alone.
deps=/var/cache/inkhaven-deps
if [ ! -f "$deps/httplib/httplib.h" ]; then
  echo "setup: fetching Debian's cpp-httplib source (header-only form)" >&2
  tmp=$(mktemp -d)
  mkdir -p "$tmp/lists/partial" "$tmp/cache/archives/partial"
  . /etc/os-release
  printf 'deb-src http://deb.debian.org/debian %s main\ndeb-src http://deb.debian.org/debian-security %s-security main\n' \
    "$VERSION_CODENAME" "$VERSION_CODENAME" > "$tmp/src.list"
  apt_src=(-o "Dir::Etc::SourceList=$tmp/src.list" -o Dir::Etc::SourceParts=/dev/null
           -o "Dir::State::Lists=$tmp/lists" -o "Dir::Cache=$tmp/cache")
  apt-get "${apt_src[@]}" update -qq
  (cd "$tmp" && apt-get "${apt_src[@]}" source -qq --download-only cpp-httplib 2> /dev/null)
  mkdir -p "$tmp/src"
  tar -xf "$tmp"/cpp-httplib_*.orig.tar.* -C "$tmp/src" --strip-components=1
  tar -xf "$tmp"/cpp-httplib_*.debian.tar.* -C "$tmp/src"
  if [ -f "$tmp/src/debian/patches/series" ]; then
    while read -r patch; do
      [ -n "$patch" ] && [ "${patch#\#}" = "$patch" ] && patch -s -d "$tmp/src" -p1 < "$tmp/src/debian/patches/$patch"
    done < "$tmp/src/debian/patches/series"
  fi
  $SUDO mkdir -p "$deps/httplib"
  $SUDO cp "$tmp/src/httplib.h" "$tmp/src/LICENSE" "$deps/httplib/"
  rm -rf "$tmp"
fi

# The npm packages of the page and of the Unicode table generator (whose
# output a test compares with src/pycompat/unicode_tables.cpp): `npm ci` where
# node_modules is missing or was made from another package-lock.json.
root="$(cd "$(dirname "$0")/.." && pwd)"
for dir in "$root/frontend" "$root/tools/unicode"; do
  if [ -f "$dir/package-lock.json" ]; then
    want="$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)"
    stamp="$dir/node_modules/.inkhaven-lock"
    if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
      echo "setup: npm ci in ${dir#"$root"/}/" >&2
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
      echo "$want" > "$stamp"
    fi
  fi
done
