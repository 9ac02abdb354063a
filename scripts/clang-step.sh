# The start shared by the clang checks (naming.sh, thread-safety.sh), sourced
# after they set `step` (their name in messages), `tool` (the clang program)
# and `jobs_default`: reads [BUILD] [JOBS] from the arguments into `build` and
# `jobs`, runs from the source folder, and fails at once when the clang
# program or the build's compile_commands.json is missing.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build="${1:-build}"
jobs="${2:-$jobs_default}"
command -v "$tool" >/dev/null || { echo "$step: $tool is missing (scripts/setup.sh --clang)" >&2; exit 1; }
[ -f "$build/compile_commands.json" ] || { echo "$step: no $build/compile_commands.json; configure first" >&2; exit 1; }
