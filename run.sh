#!/usr/bin/env bash
# All set-up, then build the runner and the packer, pack the arena game's data file and run the runner on it:
# in a window when there is a display, headless otherwise.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
cmake --preset default >/dev/null
# Only what is run here: the tests and benchmarks are built by test.sh.
cmake --build --preset default --target runner datapack
./build/default/tools/datapack/datapack -o build/default/data.win assets/arena/manifest.json
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/default/runner/runner -game build/default/data.win "$@"
fi
exec ./build/default/runner/runner -game build/default/data.win -headless "$@"
