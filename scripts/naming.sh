#!/usr/bin/env bash
# Checks the naming conventions of .clang-tidy with clang-tidy 16 over every
# .cpp of src/ and shell/ that the Linux build compiles, and over our headers
# they include; any finding fails the step. The *_windows.cpp files are left
# out: they include <windows.h> and parse only with the MinGW build's
# commands and headers, and the Linux build does not list them.
# Takes the compile commands from BUILD/compile_commands.json.
#   scripts/naming.sh [BUILD] [JOBS]
step=naming tool="${CLANG_TIDY:-clang-tidy-16}" jobs_default=$(nproc)
source "$(dirname "$0")/clang-step.sh"
tidy="$tool"

mapfile -t files < <(python3 - "$build/compile_commands.json" "$PWD" <<'PY'
import json, os, sys
commands, root = sys.argv[1], sys.argv[2]
files = set()
for entry in json.load(open(commands)):
    f = os.path.relpath(os.path.join(entry["directory"], entry["file"]), root)
    if f.split(os.sep)[0] in ("src", "shell") and f.endswith(".cpp") and not f.endswith("_windows.cpp"):
        files.add(f)
print("\n".join(sorted(files)))
PY
)
[ ${#files[@]} -gt 0 ] || { echo "naming: no sources found in $build/compile_commands.json" >&2; exit 1; }

# The build's commands are g++'s: clang 16 knows C++23 only as c++2b, and, as
# in scripts/thread-safety.sh, needs to be told that it compiles the concepts
# that libstdc++ 12 gates <expected> on.
extra=(--extra-arg=-std=c++2b --extra-arg=-D__cpp_concepts=202002L --extra-arg=-Wno-macro-redefined)
export tidy build
export extra_args="${extra[*]}"
# One file per clang-tidy; its report is printed only when it finds something,
# so that a passing run stays one line.
if ! printf '%s\n' "${files[@]}" | xargs -P "$jobs" -I{} bash -c '
    out=$("$tidy" -p "$build" --quiet $extra_args "$1" 2>&1) || { printf "%s\n" "$out"; echo "naming: $1 fails" >&2; exit 1; }' _ {}; then
  echo "naming: failed" >&2
  exit 1
fi
echo "naming: ${#files[@]} files of src and shell pass $tidy readability-identifier-naming"
