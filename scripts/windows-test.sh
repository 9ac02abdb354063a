#!/usr/bin/env bash
# Builds the 64-bit Windows program and test executables and runs them under
# Wine: the unit suites (the window's on a test runtime of our own), a
# byte-for-byte comparison of converted DEMs with the Linux build, the serial
# port through a COM port linked to a socat pty with the Linux fake press on
# the other end, and the program's start: without a runtime, with `doctor`,
# and in its window on the test runtime.
#   scripts/windows-test.sh LINUX_BUILD WIN64_BUILD
set -euo pipefail
cd "$(dirname "$0")/.."
linux_build=${1:-build}
win_build=${2:-build-win64}
jobs=$(nproc)

# Optimised as shipped, without debug information: it roughly doubles the
# compile and link work of every object and nobody debugs these runs.
cmake -S . -B "$win_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
  -DINKHAVEN_BENCH=OFF -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake > /dev/null
# Everything the default target builds: the program and every suite (their
# Linux-only tests are the *_posix_test.cpp files, left out there). A suite
# that does not build fails the run; the others still run.
fail=0
if ! cmake --build "$win_build" -j "$jobs" -- -k 0; then
  echo "FAILED: the Windows build"
  fail=1
fi
echo "== Windows build done after ${SECONDS}s"
mapfile -t suites < <(cd "$win_build" && ls test_*.exe)

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
export WINEPREFIX=$PWD/$win_build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
# One Wine server for the whole run, shut down at the end. Started first: a
# server that another command left running refuses to become persistent.
"$wineserver" -k 2> /dev/null || true
"$wineserver" -p > /dev/null 2>&1 || true
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$wine" wineboot --init > /dev/null 2>&1
fi
# A new 64-bit prefix may report Windows 8.1, which the start-up refuses:
# the press PCs run 7, 10 or 11.
"$wine" winecfg -v win10 > /dev/null 2>&1
# Without a display Wine creates no window; its null driver does, so that the
# window's tests run (test_webview.exe). A message box under it waits for a
# click that never comes, so the start-up run that fails before any window
# turns it off again.
null_driver() {
  if [ "$1" = on ]; then
    "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f > /dev/null 2>&1
  else
    "$wine" reg delete 'HKCU\Software\Wine\Drivers' /v Graphics /f > /dev/null 2>&1 || true
  fi
  # The driver is chosen when the server's desktop starts: a fresh server.
  "$wineserver" -k 2> /dev/null || true
  "$wineserver" -w 2> /dev/null || true
  "$wineserver" -p > /dev/null 2>&1 || true
}
null_driver on
work=$(mktemp -d)
cleanup() {
  [ -n "${press_pid:-}" ] && kill "$press_pid" 2> /dev/null || true
  [ -n "${socat_pid:-}" ] && kill "$socat_pid" 2> /dev/null || true
  "$wineserver" -k 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Wine links the profile's Documents, Desktop and the like to the Linux home
# folder. Here they point into this run's temporary folder instead, so that
# what a test keeps in the default data folder (Documents\Inkhaven) lands
# there; the tests that need that know it from INKHAVEN_TEST_SCRATCH_PROFILE.
profile="$WINEPREFIX/drive_c/users/$(id -un)"
for d in Desktop Documents Downloads Music Pictures Videos; do
  mkdir -p "$work/profile/$d"
  rm -rf "${profile:?}/$d"
  ln -s "$work/profile/$d" "$profile/$d"
done
export INKHAVEN_TEST_SCRATCH_PROFILE=1

for t in "${suites[@]}"; do
  echo "== $t (Wine)"
  if ! (cd "$win_build" && "$wine" "./$t" --gtest_brief=1); then
    echo "FAILED: $t"
    fail=1
  fi
done

echo "== DEMs from inkhaven.exe convert (Wine) against the Linux build"
linux_exe=$linux_build/shell/inkhaven
win_exe=$win_build/shell/inkhaven.exe
mkdir -p "$work/ppf" "$work/linux" "$work/windows"
variants=(
  "--encoding binary"
  "--encoding hex --line-end crlf --runlength"
  "--encoding a85 --line-end cr --data-size"
  "--bits 1 --encoding hex"
  "--names Black,Cyan,Magenta,Yellow,Pantone_185 --width 300 --height 220"
  "--back --matrix 200,0,0,-150,0,150 --width 200 --height 150"
)
i=0
for v in "${variants[@]}"; do
  i=$((i + 1))
  # shellcheck disable=SC2086
  "$linux_exe" make-ppf "$work/ppf/job$i.ppf" --job "Job $i" --seed "$i" $v > /dev/null
done
"$linux_exe" convert --out "$work/linux" --seed 7 --jobs 1 "$work"/ppf/*.ppf > "$work/linux.txt" || true
(cd "$work/ppf" && "$wine" "$OLDPWD/$win_exe" convert --out ../windows --seed 7 --jobs 1 ./*.ppf) > "$work/windows.txt" || true
n=0
for f in "$work"/linux/*; do
  name=$(basename "$f")
  n=$((n + 1))
  if ! cmp -s "$f" "$work/windows/$name"; then
    echo "differs or missing on Windows: $name"
    fail=1
  fi
done
for f in "$work"/windows/*; do
  [ -e "$work/linux/$(basename "$f")" ] || { echo "only on Windows: $(basename "$f")"; fail=1; }
done
if [ "$n" -eq 0 ]; then
  echo "the Linux build wrote no DEM"; cat "$work/linux.txt"; fail=1
else
  echo "$n files identical"
fi

echo "== folder and file names in several scripts: inkhaven.exe convert (Wine) against the Linux build"
# No ANSI code page holds all of these letters: each name must reach the
# program, the file system and the output as the operator typed it. A PPF
# whose own name is not ASCII is refused, naming its letters.
names_in="Jobs Ü Ж 漢"
mkdir -p "$work/names/$names_in"
"$linux_exe" make-ppf "$work/names/$names_in/job.ppf" --seed 3 > /dev/null
"$linux_exe" make-ppf "$work/names/$names_in/Fréquence Ж.ppf" --seed 3 > /dev/null
names_args=(convert --json --seed 7 --jobs 1 "$names_in/job.ppf" "$names_in/Fréquence Ж.ppf")
(cd "$work/names" && "$OLDPWD/$linux_exe" "${names_args[@]}" --out "DEMs é Ж 漢 linux") > "$work/names-linux.json" || true
(cd "$work/names" && "$wine" "$OLDPWD/$win_exe" "${names_args[@]}" --out "DEMs é Ж 漢 windows") > "$work/names-windows.json" 2>&1 || true
# Everything but the absolute DEM path must read the same; that path must
# name the output folder as given.
strip_dem_path() { tr -d '\r' < "$1" | sed 's/"demPath":"[^"]*",//'; }
if ! cmp -s "$work/names/DEMs é Ж 漢 linux/job-Front.dem" "$work/names/DEMs é Ж 漢 windows/job-Front.dem"; then
  echo "the DEM under the folder \"DEMs é Ж 漢 windows\" differs or is missing:"; cat "$work/names-windows.json"; fail=1
elif ! diff <(strip_dem_path "$work/names-linux.json") <(strip_dem_path "$work/names-windows.json"); then
  echo "convert reported other names or texts on Windows"; fail=1
elif ! grep -qF 'DEMs é Ж 漢 windows\\job-Front.dem"' "$work/names-windows.json"; then
  echo "the DEM path does not name the output folder:"; cat "$work/names-windows.json"; fail=1
else
  echo "same DEM and texts; refused as on Linux: $(grep -o '"refusal":"[^(]*' "$work/names-windows.json")"
fi

echo "== serial: inkhaven.exe probe on COM1 (Wine) against the Linux fake press"
# Wine's mount manager rewrites dosdevices\com1 when it starts; its Ports key
# names the device it links there. socat ends the pair when the Windows side
# closes its end, so each probe gets a fresh pair and a fresh fake press.
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$work/com" /f > /dev/null 2>&1
"$wineserver" -k 2> /dev/null || true
"$wineserver" -w 2> /dev/null || true
"$wineserver" -p > /dev/null 2>&1 || true
start_line() {
  stop_line
  rm -f "$work/com" "$work/press"
  socat -d -d pty,raw,echo=0,link="$work/com" pty,raw,echo=0,link="$work/press" 2> "$work/socat.log" &
  socat_pid=$!
  for _ in $(seq 50); do [ -e "$work/com" ] && [ -e "$work/press" ] && break; sleep 0.1; done
  "$linux_exe" fake-press "$work/press" > "$work/press.log" 2>&1 &
  press_pid=$!
}
stop_line() {
  [ -n "${press_pid:-}" ] && kill "$press_pid" 2> /dev/null && wait "$press_pid" 2> /dev/null || true
  [ -n "${socat_pid:-}" ] && kill "$socat_pid" 2> /dev/null && wait "$socat_pid" 2> /dev/null || true
  press_pid="" socat_pid=""
}
start_line
# A pty frames no parity and has no modem lines: the port's own check must
# refuse it as not keeping the press's settings...
if "$wine" "$win_exe" probe --port COM1 > "$work/refused.txt" 2>&1 ||
  ! grep -q "serial driver did not retain" "$work/refused.txt"; then
  echo "probe on a pty was not refused for its line settings:"; cat "$work/refused.txt"; fail=1
else
  echo "refused as expected: $(tail -n 1 "$work/refused.txt")"
fi
start_line
# ...and with the test-only switch that skips parity and handshake in that
# check, everything else runs for real over the COM port.
if ! INKHAVEN_TEST_WINE_PTY=1 "$wine" "$win_exe" probe --port COM1 > "$work/probe.txt" 2>&1; then
  echo "probe failed:"; cat "$work/probe.txt"; fail=1
else
  cat "$work/probe.txt"
fi
start_line
if ! INKHAVEN_TEST_WINE_PTY=1 "$wine" "$win_exe" probe --port COM1 --send-test > "$work/send.txt" 2>&1; then
  echo "send test failed:"; cat "$work/send.txt"; fail=1
else
  cat "$work/send.txt"
fi
stop_line

echo "== start-up without a subcommand: no browser runtime beside the program"
# The start must end with the message that names the missing file, exit code
# 1, and the reason in the start-up log.
null_driver off
rm -rf "$work/app" && mkdir -p "$work/app" && cp "$win_exe" "$work/app/"
log="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Inkhaven/startup.log"
rm -f "$log"
code=0
timeout 120 "$wine" "$work/app/inkhaven.exe" > "$work/start.txt" 2>&1 || code=$?
if [ "$code" -ne 1 ]; then
  echo "start-up ended with $code, want 1"; cat "$work/start.txt"; fail=1
elif ! grep -q "the bundled browser is missing or incomplete (msedgewebview2.exe)" "$log" 2> /dev/null; then
  echo "start-up log lacks the runtime message:"; cat "$log" 2> /dev/null; fail=1
else
  version=$(sed -n 's/.*kVersion\[\] = "\(.*\)";/\1/p' "$win_build/generated/common/version.hpp")
  grep -E "Inkhaven $version;|bundled browser" "$log"
fi
null_driver on

echo "== inkhaven.exe doctor and the start with a runtime folder the tests built"
# The real runtime cannot be had here. The folder holds what start-up checks
# (the x86 DLL carries the version resource of runtime 120.0.2210.91) and, for
# this 64-bit build, the test runtime as the x64 DLL that the window loads.
runtime="$work/app/WebView2Runtime/modern"
mkdir -p "$runtime/EBWebView/x86" "$runtime/EBWebView/x64"
printf 'MZ' > "$runtime/msedgewebview2.exe"
cp "$win_build/versioned/versioned-120.0.2210.91.dll" "$runtime/EBWebView/x86/EmbeddedBrowserWebView.dll"
cp "$win_build/test-runtime/EmbeddedBrowserWebView.dll" "$runtime/EBWebView/x64/EmbeddedBrowserWebView.dll"
code=0
timeout 120 "$wine" "$work/app/inkhaven.exe" doctor > "$work/doctor.txt" 2>&1 || code=$?
tr -d '\r' < "$work/doctor.txt"
if [ "$code" -ne 0 ] || ! grep -q "runtime version: 120.0.2210.91 suits modern" "$work/doctor.txt" ||
  ! grep -q "hidden browser view: created and closed again" "$work/doctor.txt"; then
  echo "doctor ended with $code or missed a step"; fail=1
fi
# The whole program: start-up, the App, the window on the test runtime, which
# loads the page and then closes the window as the operator would.
rm -f "$log" "$work/runtime.log"
code=0
INKHAVEN_TEST_RUNTIME_CLOSE=1 INKHAVEN_TEST_RUNTIME_LOG="$work/runtime.log" \
  timeout 120 "$wine" "$work/app/inkhaven.exe" --data-dir "$work/start-data" > "$work/start.txt" 2>&1 || code=$?
if [ "$code" -ne 0 ]; then
  echo "the start with the test runtime ended with $code, want 0"; cat "$work/start.txt"; cat "$log" 2> /dev/null; fail=1
elif ! grep -q "using bundled WebView2 120.0.2210.91 (modern, x86)" "$log" ||
  ! grep -q "request GET https://inkhaven.localhost/index.html -> 200" "$work/runtime.log" ||
  ! grep -qx "closed" "$work/runtime.log"; then
  echo "the start with the test runtime missed a step:"; cat "$log"; cat "$work/runtime.log" 2> /dev/null; fail=1
else
  grep -E "using bundled WebView2" "$log"
  grep -E "^(environment|navigate|request|closed)" "$work/runtime.log"
fi

echo "== Windows tests done after ${SECONDS}s"
exit $fail
