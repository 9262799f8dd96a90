#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Copyright (c) 2026 The Tarnel camera SDK developers
# Builds the benchmarks in Release, runs the stage and pipeline benchmarks and prints one table of measures against targets.
#
# Usage: scripts/bench.sh [build-dir]   (default: build-release beside this script's tree)
# Environment: TARNEL_BENCH_REPETITIONS (stage benchmarks, default 5; the median is used),
# TARNEL_BENCH_PACED_FRAMES (30 fps runs, default 450), TARNEL_BENCH_FLOOD_FRAMES (default 10000),
# TARNEL_BENCH_PINNED_FRAMES (the runs pinned to two and four cores, default 3000; 0 leaves them out).
# The one-thread measures run pinned to one core (the last), five repetitions, their fastest run used.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-release}"
reps="${TARNEL_BENCH_REPETITIONS:-5}"
out="$build/bench-results"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target pipeline_bench depth_decode_bench colour_bench \
  registration_mapping_bench filters_bench bench_table sdk_stream_bench >/dev/null
mkdir -p "$out"
export TARNEL_LOG_QUIET=1

run() {  # run <name> <binary> [args...]: JSON into $out/<name>.json, console output into $out/<name>.txt
  local name="$1" bin="$2"
  shift 2
  echo "running $name ..." >&2
  "$bin" "$@" --benchmark_out="$out/$name.json" --benchmark_out_format=json >"$out/$name.txt" 2>&1 ||
    echo "  $name failed (see $out/$name.txt)" >&2
}

stats=(--benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true)
run pipeline-stages "$build/bench/pipeline/pipeline_bench" --benchmark_filter='^BM_(Floor|Demul|Depth|Colour|Mapping)' "${stats[@]}"
run pipeline-e2e "$build/bench/pipeline/pipeline_bench" --benchmark_filter='^BM_Pipeline'
# Phone-sized: the whole process on two cores (640x360 and 1280x720) and on four (1920x1080), 3,000 frames.
pinned="${TARNEL_BENCH_PINNED_FRAMES:-3000}"
if [ "$pinned" -gt 0 ]; then
  TARNEL_BENCH_PACED_FRAMES="$pinned" run pipeline-2cores taskset -c 0,1 "$build/bench/pipeline/pipeline_bench" \
    --benchmark_filter='^BM_Pipeline_Paced30fps/res:(1|2)/h264:0/'
  TARNEL_BENCH_PACED_FRAMES="$pinned" run pipeline-4cores taskset -c 0-3 "$build/bench/pipeline/pipeline_bench" \
    --benchmark_filter='^BM_Pipeline_Paced30fps/res:0/h264:0/'
fi
run depth "$build/bench/depth/depth_decode_bench" --benchmark_filter='^BM_(Memcpy921600|DecodeAndTurn)$' "${stats[@]}"
run colour "$build/bench/colour/colour_bench" --benchmark_filter='^BM_(BareTurboDecode|ColourStage/process_time)$' "${stats[@]}"
one="$(($(nproc) - 1))"
run colour-h264 taskset -c "$one" "$build/bench/colour/colour_bench" \
  --benchmark_filter='^BM_H264(BareDecode|ColourStage|Convert)/' "${stats[@]}"
run registration "$build/bench/registration/registration_mapping_bench" \
  --benchmark_filter='^BM_(mapRGBFrameToDepthIRSpace|mapDepthFrameToRGBSpace_)/colourCols:480(/filter:1)?/process_time' "${stats[@]}"
run registration-one taskset -c "$one" "$build/bench/registration/registration_mapping_bench" \
  --benchmark_filter='^BM_(mapDepthFrameToRGBSpace_OnCallingThread/colourCols:480/filter:1|Floor_ColourOntoDepthTraffic)/' \
  "${stats[@]}"
run filters taskset -c "$one" "$build/bench/filters/filters_bench" \
  --benchmark_filter='^BM_(PointCloudStep1OneThreadVsFloor|ApplyColorMapOneThread)' "${stats[@]}"
run filters-threads "$build/bench/filters/filters_bench" \
  --benchmark_filter='^BM_(RunFilterTimeFilter|RunFilterTimeFilterOneThread|ComputePointCloudStep1)/' "${stats[@]}"

"$build/bench/pipeline/bench_table" "$out"

# The SDK's pull streaming against its listener (its own table).
echo "running sdk-stream ..." >&2
"$build/bench/sdk/sdk_stream_bench" 300 10 5 >"$out/sdk-stream.txt" 2>&1 || echo "  sdk-stream failed" >&2
echo
cat "$out/sdk-stream.txt"
