#!/usr/bin/env bash
# All set-up, then build everything and run the runner on the arena game's data file.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
cmake --preset default >/dev/null
cmake --build --preset default
exec ./build/default/runner/runner "$@"
