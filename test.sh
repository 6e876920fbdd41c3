#!/usr/bin/env bash
# All set-up, then build and pass the tests (the default preset; PRESET=asan for the sanitizer build).
set -euo pipefail
cd "$(dirname "$0")"
PRESET="${PRESET:-default}"
./setup.sh
cmake --preset "$PRESET" >/dev/null
cmake --build --preset "$PRESET"
ctest --preset "$PRESET"
