#!/usr/bin/env bash
# The set-up check on the project's own list passes, and on a copy of the list without one
# package that the configure needs (glslang-tools: the glslang CMake package names its
# validator) it fails, naming that package.
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
trimmed="$(mktemp "${TMPDIR:-/tmp}/setup_trimmed.XXXXXX")"
trap 'rm -f "$trimmed"' EXIT

"$ROOT/tools/check_setup.sh" || { echo "FAIL: the check fails on setup.sh itself"; exit 1; }

grep -q 'glslang-tools' "$ROOT/setup.sh" || { echo "FAIL: setup.sh does not list glslang-tools"; exit 1; }
sed 's/\bglslang-tools\b//' "$ROOT/setup.sh" >"$trimmed"
out="$("$ROOT/tools/check_setup.sh" "$trimmed" 2>&1)"
status=$?
echo "$out"
[ "$status" -eq 1 ] || { echo "FAIL: the check on the trimmed list exited $status, not 1"; exit 1; }
grep -q '^  glslang-tools (for /usr/bin/glslangValidator)$' <<<"$out" ||
  { echo "FAIL: the check did not name glslang-tools"; exit 1; }
echo "PASS"
