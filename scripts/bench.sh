#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright (c) 2026 The Tarnel camera SDK developers
# Builds the benchmarks in Release, runs the stage and pipeline benchmarks and prints one table of measures against targets.
#
# Usage: scripts/bench.sh [build-dir]   (default: build-release beside this script's tree)
# Environment: TARNEL_BENCH_REPETITIONS (stage benchmarks, default 5; the median is used),
# TARNEL_BENCH_PACED_FRAMES (30 fps run, default 450), TARNEL_BENCH_FLOOD_FRAMES (default 10000).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-release}"
reps="${TARNEL_BENCH_REPETITIONS:-5}"
out="$build/bench-results"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target pipeline_bench depth_decode_bench colour_bench \
  registration_mapping_bench bench_table sdk_stream_bench >/dev/null
mkdir -p "$out"
export TARNEL_LOG_QUIET=1

run() {  # run <name> <binary> [args...]: JSON into $out/<name>.json, console output into $out/<name>.txt
  local name="$1" bin="$2"
  shift 2
  echo "running $name ..." >&2
  "$bin" --benchmark_out="$out/$name.json" --benchmark_out_format=json "$@" >"$out/$name.txt" 2>&1 ||
    echo "  $name failed (see $out/$name.txt)" >&2
}

stats=(--benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true)
run pipeline-stages "$build/bench/pipeline/pipeline_bench" --benchmark_filter='^BM_(Floor|Demul|Depth|Colour|Mapping)' "${stats[@]}"
run pipeline-e2e "$build/bench/pipeline/pipeline_bench" --benchmark_filter='^BM_Pipeline'
run depth "$build/bench/depth/depth_decode_bench" --benchmark_filter='^BM_(Memcpy921600|DecodeAndTurn)$' "${stats[@]}"
run colour "$build/bench/colour/colour_bench" --benchmark_filter='^BM_(BareTurboDecode|ColourStage/process_time)$' "${stats[@]}"
run registration "$build/bench/registration/registration_mapping_bench" \
  --benchmark_filter='^BM_mapRGBFrameToDepthIRSpace/colourCols:480' "${stats[@]}"

"$build/bench/pipeline/bench_table" "$out"

# The SDK's pull streaming against its listener (its own table).
echo "running sdk-stream ..." >&2
"$build/bench/sdk/sdk_stream_bench" 300 10 5 >"$out/sdk-stream.txt" 2>&1 || echo "  sdk-stream failed" >&2
echo
cat "$out/sdk-stream.txt"
