#!/usr/bin/env bash
# The main job: builds the library and streams a few seconds from the
# in-process virtual camera, printing what arrived.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${JOBS:-$(nproc)}" --target tarnel-demo
./build/tools/tarnel-demo "$@"
