#!/usr/bin/env bash
# Builds the portable library, its test suites and the library's subcommands
# as a static 32-bit Linux build and runs them under qemu-i386 (this kernel
# runs no 32-bit programs): 32-bit size_t and pointers, no __int128 and SSE2
# floating point, as the shipped 32-bit Windows program has them. Then
# compares the PPFs and DEMs of the 32-bit inkhaven with the 64-bit build's.
#   scripts/i386-test.sh LINUX_BUILD I386_BUILD
set -euo pipefail
cd "$(dirname "$0")/.."
linux_build=${1:-build}
i386_build=${2:-build-i386}
jobs=$(nproc)
linux_exe=$PWD/$linux_build/shell/inkhaven
qemu=qemu-i386

# The press tests' fake press on the far end of a serial line is the 64-bit
# program: the emulator does not start 32-bit programs a test starts.
# Optimised as shipped, without debug information, as in the Windows run.
cmake -S . -B "$i386_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
  -DINKHAVEN_PORTABLE_ONLY=ON -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-linux-i386.cmake \
  -DINKHAVEN_TEST_PROGRAM="$linux_exe" > /dev/null
fail=0
if ! cmake --build "$i386_build" -j "$jobs" -- -k 0; then
  echo "FAILED: the 32-bit build"
  fail=1
fi
echo "== 32-bit build done after ${SECONDS}s"

exe=$PWD/$i386_build/shell/inkhaven
if ! readelf -h "$exe" | grep -q "Machine: *Intel 80386" || readelf -l "$exe" | grep -q INTERP; then
  echo "FAILED: $exe is not a static 32-bit x86 program"
  exit 1
fi

# Each suite through the emulator (ctest runs them with it), two at a time.
if ! (cd "$i386_build" && ctest --output-on-failure -j "$jobs"); then
  echo "FAILED: a 32-bit suite"
  fail=1
fi
echo "== 32-bit suites done after ${SECONDS}s"

echo "== PPFs and DEMs of the 32-bit inkhaven against the 64-bit build"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ppf64" "$work/ppf32" "$work/dem64" "$work/dem32"
# Every encoding, compression and line end, 1-bit images, spot colours, the
# back, odd matrices, noise, a seed for each, and large sheets (up to 1-bit at
# 254 dpi).
variants=(
  "--encoding binary"
  "--encoding hex --line-end crlf --runlength"
  "--encoding a85 --line-end cr --data-size"
  "--bits 1 --encoding hex"
  "--bits 1 --encoding binary --runlength"
  "--names Black,Cyan,Magenta,Yellow,Pantone_185 --width 300 --height 220"
  "--back --matrix 200,0,0,-150,0,150 --width 200 --height 150"
  "--artwork noise"
  "--artwork noise --bits 1 --width 517 --height 389"
  "--width 2080 --height 2700 --resolution 127"
  "--bits 1 --width 4160 --height 5400 --resolution 254 --runlength"
  "--encoding a85 --width 1600 --height 2080 --resolution 101.6"
)
i=0
for v in "${variants[@]}"; do
  i=$((i + 1))
  # shellcheck disable=SC2086
  "$linux_exe" make-ppf "$work/ppf64/job$i.ppf" --job "Job $i" --seed "$i" $v > /dev/null
  # The writer's own bytes for the smaller jobs; generating the large sheets
  # under the emulator takes minutes, and convert reads them all below.
  [[ "$v" == *--resolution* ]] && continue
  # shellcheck disable=SC2086
  "$qemu" "$exe" make-ppf "$work/ppf32/job$i.ppf" --job "Job $i" --seed "$i" $v > /dev/null
done
for f in "$work"/ppf32/*.ppf; do
  if ! cmp -s "$f" "$work/ppf64/$(basename "$f")"; then
    echo "make-ppf wrote another $(basename "$f") in the 32-bit build"
    fail=1
  fi
done
"$linux_exe" convert --out "$work/dem64" --seed 7 --jobs 2 --json "$work"/ppf64/*.ppf > "$work/convert64.json" || true
"$qemu" "$exe" convert --out "$work/dem32" --seed 7 --jobs 2 --json "$work"/ppf64/*.ppf > "$work/convert32.json" || true
n=0
for f in "$work"/dem64/*.dem; do
  name=$(basename "$f")
  n=$((n + 1))
  if ! cmp -s "$f" "$work/dem32/$name"; then
    echo "differs or missing in the 32-bit build: $name"
    fail=1
  elif ! cmp -s <("$linux_exe" dem-info --json "$f") <("$qemu" "$exe" dem-info --json "$work/dem32/$name"); then
    echo "dem-info --json reads $name otherwise in the 32-bit build"
    fail=1
  fi
done
for f in "$work"/dem32/*; do
  [ -e "$work/dem64/$(basename "$f")" ] || { echo "only in the 32-bit build: $(basename "$f")"; fail=1; }
done
if ! diff <(sed "s|$work/dem64|DIR|g" "$work/convert64.json" | sort) <(sed "s|$work/dem32|DIR|g" "$work/convert32.json" | sort); then
  echo "convert reported otherwise in the 32-bit build"
  fail=1
fi
# Some of the jobs are refused (a spot colour, the back, a short strip): the
# reports above must then say the same.
if [ "$n" -eq 0 ]; then
  echo "the 64-bit build wrote no DEM:"; cat "$work/convert64.json"; fail=1
else
  echo "$n DEMs identical, $(grep -c '"refusal"' "$work/convert64.json") jobs refused alike, of ${#variants[@]}"
fi

echo "== 32-bit tests done after ${SECONDS}s"
exit $fail
