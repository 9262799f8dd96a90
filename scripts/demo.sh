#!/usr/bin/env bash
# The main job: builds the library and the tools, streams a few seconds from
# the in-process virtual camera through the whole pipeline (decode,
# registration, delivery), prints frames received, frame rate and latency,
# and writes pictures of the last frame into demo-output/: colour-mapped
# depth, IR, colour, depth over colour, a contact sheet of the four and a PLY
# point cloud coloured by the registered colour. Extra arguments go to
# tarnel-demo (see tarnel-demo --help), e.g. --seconds 5 or --out DIR. It ends
# by telling how to open the live viewer (tarnel view) in a browser.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${JOBS:-$(nproc)}" --target tarnel-demo tarnel
TARNEL_LOG_QUIET=1 ./build/tools/tarnel-demo "$@"
echo "demo: look at demo-output/sheet.png (and the other pictures there); the command-line tool is ./build/tools/tarnel --help"
