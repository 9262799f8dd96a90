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
  registration_mapping_bench >/dev/null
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
run colour "$build/bench/colour/colour_bench" --benchmark_filter='^BM_(BareTurboDecode|ColourStage)$' "${stats[@]}"
run registration "$build/bench/registration/registration_mapping_bench" \
  --benchmark_filter='^BM_mapRGBFrameToDepthIRSpace/colourCols:480' "${stats[@]}"

python3 - "$out" <<'PY'
import json, os, sys

out = sys.argv[1]
runs = {}    # (file, run name) -> benchmark record (the median when repeated)
errors = {}  # (file, run name) -> error message
for f in ("pipeline-stages", "pipeline-e2e", "depth", "colour", "registration"):
    path = os.path.join(out, f + ".json")
    try:
        data = json.load(open(path))
    except (OSError, ValueError):
        continue
    for b in data.get("benchmarks", []):
        name = b.get("run_name", b["name"])
        if b.get("error_occurred"):
            errors[(f, name)] = b.get("error_message", "error")
            continue
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        if b.get("run_type") == "iteration" and (f, name) in runs:
            continue  # keep the median once it is there
        runs[(f, name)] = b

SCALE = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}

def ms(f, name):
    b = runs.get((f, name))
    return None if b is None else b["real_time"] * SCALE[b.get("time_unit", "ns")]

def counter(f, name, key):
    b = runs.get((f, name))
    return None if b is None or key not in b else float(b[key])

def why(f, name):
    return errors.get((f, name), "not run")

rows = []  # measure, value, floor, ratio, target, met

def fmt(v, unit="ms"):
    if v is None:
        return "-"
    return f"{v * 1000:.1f} us" if unit == "ms" and v < 1 else f"{v:.2f} {unit}"

def ratio_row(label, f, name, ff, floor_name, limit):
    v, fl = ms(f, name), ms(ff, floor_name)
    if v is None or fl is None:
        rows.append((label, "not measured: " + (why(f, name) if v is None else why(ff, floor_name)), "", "", f"<= {limit} x floor", "n/a"))
        return
    r = v / fl
    rows.append((label, fmt(v), fmt(fl), f"{r:.2f}", f"<= {limit:g} x floor", "yes" if r <= limit else f"NO (+{(r / limit - 1) * 100:.0f}%)"))

def abs_row(label, v, limit, unit="ms", missing="not measured"):
    if v is None:
        rows.append((label, missing, "", "", f"<= {limit:g} {unit}", "n/a"))
        return
    rows.append((label, fmt(v, unit), "", "", f"<= {limit:g} {unit}", "yes" if v <= limit else f"NO (+{(v / limit - 1) * 100:.0f}%)"))

P, E = "pipeline-stages", "pipeline-e2e"
ratio_row("demultiplexer, one work-mode-1 composite frame", P, "BM_Demultiplexer", P, "BM_Floor_MemcpyComposite", 2)
ratio_row("depth decode + portrait turn, one payload", P, "BM_DepthDecodeAndTurn", P, "BM_Floor_Memcpy921600", 4)
ratio_row("colour stage, 640x360 MJPEG -> 480x640", P, "BM_ColourStage", P, "BM_Floor_TurboJpegDecode", 1.5)
m = ms(P, "BM_MappingStage")
abs_row("mapping stage, default flags, 480x640", m, 1.0, missing="not measured: " + why(P, "BM_MappingStage"))

paced = "BM_Pipeline_Paced30fps/iterations:1/manual_time"
flood = "BM_Pipeline_Flood/iterations:1/manual_time"
floors = [ms(P, n) for n in ("BM_Floor_MemcpyComposite", "BM_Floor_Memcpy921600", "BM_Floor_TurboJpegDecode")]
cpu = counter(E, paced, "cpu_ms_per_frame")
if cpu is None:
    rows.append(("pipeline CPU per composite frame, all threads", "not measured: " + why(E, paced), "", "", "<= 2.5 ms and <= 2 x floors", "n/a"))
else:
    fl = sum(floors) if None not in floors else None
    r = cpu / fl if fl else None
    met = cpu <= 2.5 and (r is not None and r <= 2)
    detail = []
    if cpu > 2.5:
        detail.append(f"+{(cpu / 2.5 - 1) * 100:.0f}% over 2.5 ms")
    if r is not None and r > 2:
        detail.append(f"+{(r / 2 - 1) * 100:.0f}% over 2 x floors")
    rows.append(("pipeline CPU per composite frame, all threads", fmt(cpu), fmt(fl), "-" if r is None else f"{r:.2f}",
                 "<= 2.5 ms and <= 2 x floors", "yes" if met else "NO (" + ", ".join(detail) + ")"))
p50, p99 = counter(E, paced, "latency_p50_ms"), counter(E, paced, "latency_p99_ms")
abs_row("latency demultiplexer -> onFrame return, 30 fps, p50", p50, 3.0, missing="not measured: " + why(E, paced))
abs_row("latency demultiplexer -> onFrame return, 30 fps, p99", p99, 6.0, missing="not measured: " + why(E, paced))
growth, served = counter(E, flood, "rss_growth_mb"), counter(E, flood, "frames_served")
if growth is None:
    rows.append(("memory growth while streaming", "not measured: " + why(E, flood), "", "", "no growth over 10,000 frames", "n/a"))
else:
    ok = growth <= 4.0 and (served or 0) >= 10000
    rows.append((f"memory growth over {served:.0f} frames (flood)", f"{growth:+.1f} MB", "", "",
                 "no growth (<= 4 MB noise)", "yes" if ok else "NO"))
    rows.append(("peak resident memory (whole process)", f"{counter(E, flood, 'peak_rss_mb'):.0f} MB", "", "", "stated", "-"))

# Information: rates, and the stage benchmarks of the subsystems as a cross-check.
info = []
def add_info(label, v):
    info.append((label, v))
fps = counter(E, flood, "delivered_per_s")
add_info("frames delivered per second, fed as fast as accepted", "-" if fps is None else f"{fps:.0f} /s (camera served {counter(E, flood, 'served_per_s'):.0f} /s)")
add_info("latency max at 30 fps", fmt(counter(E, paced, "latency_max_ms")))
threads = [(t, counter(E, paced, "cpu_ms_" + t)) for t in ("capture", "depth_ir", "colour", "mapping", "callback")]
if None not in [v for _, v in threads]:
    add_info("CPU per composite frame by thread at 30 fps", ", ".join(f"{t} {fmt(v)}" for t, v in threads))
    add_info("camera side (virtual camera, taken out)", fmt(counter(E, paced, "camera_cpu_ms_per_frame")))
add_info("latency samples at 30 fps", "-" if p50 is None else f"{counter(E, paced, 'latency_samples'):.0f}")
add_info("whole depth/IR stage (decode, PreProcDepth, turn, output frame)", fmt(ms(P, "BM_DepthIrStage")))
d, dm = ms("depth", "BM_DecodeAndTurn"), ms("depth", "BM_Memcpy921600")
add_info("depth_decode_bench: decode+turn / memcpy", "-" if d is None or dm is None else f"{fmt(d)} / {fmt(dm)} = {d / dm:.2f}")
c, cf = ms("colour", "BM_ColourStage"), ms("colour", "BM_BareTurboDecode")
add_info("colour_bench: stage / bare decode (own picture)", "-" if c is None or cf is None else f"{fmt(c)} / {fmt(cf)} = {c / cf:.2f}")
reg = ms("registration", "BM_mapRGBFrameToDepthIRSpace/colourCols:480/real_time")
add_info("registration bench: mapRGBFrameToDepthIRSpace 480x640", fmt(reg))

head = ("Measure", "Value", "Floor", "Ratio", "Target", "Met")
widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(6)]
line = lambda r: "| " + " | ".join(str(r[i]).ljust(widths[i]) for i in range(6)) + " |"
print(line(head))
print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
for r in rows:
    print(line(r))
print()
for label, v in info:
    print(f"  {label}: {v}")
print(f"\nJSON and console output: {out}")
PY
