#!/usr/bin/env bash
# Compiles the modules that share state between threads (common, press, jobs,
# app) with Clang's lock analysis as errors, without producing objects: a
# field read without the mutex it is GUARDED_BY, a function called without
# the lock it REQUIRES, or a lock taken that it EXCLUDES fails the step.
# Takes the include paths and definitions from BUILD/compile_commands.json.
#   scripts/thread-safety.sh [BUILD] [JOBS]
step=thread-safety tool="${CLANGXX:-clang++-16}" jobs_default=2
source "$(dirname "$0")/clang-step.sh"
clang="$tool"

# libstdc++ 12 gates <expected> on the C++20 concepts macro that Clang 16
# does not announce yet, though it compiles the header; say that it does.
flags=(-std=c++2b -fsyntax-only -Wthread-safety -Wthread-safety-beta -Werror
       -Wno-macro-redefined -D__cpp_concepts=202002L)

mapfile -t lines < <(python3 - "$build/compile_commands.json" "$PWD" <<'PY'
import json, shlex, sys, os
commands, root = sys.argv[1], sys.argv[2]
seen = set()
for entry in json.load(open(commands)):
    f = os.path.relpath(entry["file"], root)
    parts = f.split(os.sep)
    if len(parts) != 3 or parts[0] != "src" or parts[1] not in ("common", "press", "jobs", "app") or f in seen:
        continue
    seen.add(f)
    args = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
    print(" ".join(shlex.quote(a) for a in [f] + [a for a in args if a.startswith(("-I", "-D"))]))
PY
)
[ ${#lines[@]} -gt 0 ] || { echo "thread-safety: no sources found in $build/compile_commands.json" >&2; exit 1; }

failed=0
running=0
for line in "${lines[@]}"; do
  eval "args=($line)"
  file="${args[0]}"
  ( "$clang" "${flags[@]}" "${args[@]:1}" "$file" || { echo "thread-safety: $file fails" >&2; exit 1; } ) &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
if [ "$failed" -ne 0 ]; then
  echo "thread-safety: failed" >&2
  exit 1
fi
echo "thread-safety: ${#lines[@]} files of common, press, jobs and app pass $clang -Wthread-safety"
