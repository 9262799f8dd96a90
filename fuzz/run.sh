#!/usr/bin/env bash
# Builds the libFuzzer targets, writes the seed corpora from the device model and runs every target
# for a bounded time. Any crash, sanitizer report, leak or hang (an input running over
# the timeout) fails the run; the input that did it is kept in the work directory's artifacts/.
#
#   fuzz/run.sh [seconds per target] [target ...]     (default 20 s, every target)
#   FUZZ_BUILD=build-fuzz FUZZ_WORK=build-fuzz/work FUZZ_JOBS=1
#
# Results go to $FUZZ_WORK/results.tsv (target, executions, seconds, corpus files, outcome);
# fuzz/report.sh turns the last long run into the table of RELIABILITY.md.
# A found input becomes a regression case by copying it to fuzz/regressions/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_EACH=${1:-20}
shift || true
BUILD=${FUZZ_BUILD:-build-fuzz}
WORK=${FUZZ_WORK:-$BUILD/work}
JOBS=${JOBS:-$(nproc)}

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTARNEL_BUILD_FUZZ=ON -DTARNEL_BUILD_TESTS=OFF -DTARNEL_BUILD_BENCH=OFF -DTARNEL_BUILD_TOOLS=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target tarnel_fuzz

TARGETS=("$@")
if [ "${#TARGETS[@]}" -eq 0 ]; then
  TARGETS=($(sed -n 's/^  \([a-z0-9_]*\) *Fuzz[A-Za-z0-9]*\.cpp.*/\1/p' fuzz/FuzzTargets.cmake))
fi

mkdir -p "$WORK"
rm -rf "$WORK/seeds"
"$BUILD/fuzz/tarnel_fuzz_seeds" "$WORK/seeds"

# Largest input per target: whole composite frames and full ToF blocks are large. A recording
# keeps its header and first camera frame (the model's two-frame seed is cut in its second).
max_len() {
  case $1 in
    demux) echo 4032000 ;;
    recording) echo 1100000 ;;
    tof_decode) echo 921700 ;;
    colour_mjpeg|colour_h264) echo 700000 ;;
    loader_file|sparse_image) echo 200000 ;;
    usbip_requests) echo 65536 ;;
    *) echo 4096 ;;
  esac
}

# Per-input time limit. A loader entry may ask for a pause of up to 10 s after it.
input_timeout() {
  case $1 in
    loader_file) echo 60 ;;
    *) echo 10 ;;
  esac
}

RESULTS="$WORK/results.tsv"
printf 'target\texecutions\tseconds\tcorpus\toutcome\tdate\n' > "$RESULTS"
failed=0
for t in "${TARGETS[@]}"; do
  corpus="$WORK/corpus/$t"
  artifacts="$WORK/artifacts/$t"
  mkdir -p "$corpus" "$artifacts"
  regressions=()
  [ -d "fuzz/regressions/$t" ] && regressions=("fuzz/regressions/$t")
  log="$WORK/$t.log"
  echo "=== fuzz $t for ${SECONDS_EACH}s"
  start=$(date +%s)
  set +e
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$BUILD/fuzz/fuzz_$t" -max_total_time="$SECONDS_EACH" -timeout="$(input_timeout "$t")" -rss_limit_mb=4096 \
      -max_len="$(max_len "$t")" -print_final_stats=1 -artifact_prefix="$artifacts/" \
      "$corpus" "$WORK/seeds/$t" "${regressions[@]}" >"$log" 2>&1
  rc=$?
  set -e
  took=$(( $(date +%s) - start ))
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  files=$(find "$corpus" -type f | wc -l)
  if [ $rc -eq 0 ]; then outcome=ok; else outcome="FAILED(rc=$rc)"; failed=1; fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$t" "${execs:-0}" "$took" "$files" "$outcome" "$(date -u +%FT%TZ)" >> "$RESULTS"
  echo "    $outcome: ${execs:-0} executions in ${took}s, corpus $files files"
  if [ $rc -ne 0 ]; then
    grep -E "ERROR|SUMMARY|runtime error|Test unit written|timeout" "$log" | head -20 || true
  fi
done
column -t -s $'\t' "$RESULTS" || cat "$RESULTS"
exit $failed
