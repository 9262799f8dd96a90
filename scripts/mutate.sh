#!/usr/bin/env bash
# Mutation run: applies each small source change of scripts/mutations.txt, one
# at a time, to a scratch copy of the tree, rebuilds incrementally, runs the
# tests that cover the changed file and reports the change as caught or
# survived. Run by hand (it takes a while), not in CI.
#
#   scripts/mutate.sh [-j JOBS] [-s SUBSYSTEM[,..]] [-i ID[,..]] [-t SECONDS]
#                     [-d SCRATCH] [-f TABLE] [-n]
#
#   -j  parallel build and test jobs (default 6)
#   -s  only mutations of these subsystems;  -i  only these ids
#   -t  time limit of one test (default 120 s; the whole run of one mutation
#       gets ten times that)
#   -d  scratch directory (default ${TMPDIR:-/tmp}/tarnel-mutate): the copy of
#       the tree and its build directory are kept there between runs, so a
#       later run rebuilds only what changed
#   -f  mutation table (default scripts/mutations.txt; its header says the format)
#   -n  check the table only: every original snippet must occur exactly once
#
# Results: one line per mutation on standard output and in SCRATCH/results.tsv,
# then a summary per subsystem (SCRATCH/summary.md, the table RELIABILITY.md
# records). Outcomes: caught (a covering test failed), caught (build) (the
# change does not compile), timeout (a covering test ran out of time), survived
# (every covering test passed); a survivor whose table line gives a reason is
# counted as explained, one marked "merge:" (its test comes with another
# branch) as such. A snippet that is not found exactly once stops the run
# before anything is built: a stale table must not pass quietly.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
jobs=6
subsystems=""
ids=""
test_timeout=120
scratch=${TMPDIR:-/tmp}/tarnel-mutate
table=$repo/scripts/mutations.txt
check_only=0
while getopts "j:s:i:t:d:f:nh" opt; do
  case $opt in
    j) jobs=$OPTARG ;;
    s) subsystems=$OPTARG ;;
    i) ids=$OPTARG ;;
    t) test_timeout=$OPTARG ;;
    d) scratch=$OPTARG ;;
    f) table=$(cd "$(dirname "$OPTARG")" && pwd)/$(basename "$OPTARG") ;;
    n) check_only=1 ;;
    h) sed -n '2,27p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) exit 2 ;;
  esac
done

tool=$repo/scripts/mutate_tool.py
src=$scratch/src-tree
build=$scratch/build
mkdir -p "$scratch"

# Copy the tree (tracked and new files, no build directories) into the
# scratch copy; files whose content did not change keep their time stamps.
python3 "$tool" sync "$repo" "$src"
selected=$scratch/selected.tsv
python3 "$tool" select "$table" "$src" "$subsystems" "$ids" > "$selected"
count=$(wc -l < "$selected")
echo "mutations selected: $count (table $table)"
[ "$check_only" = 1 ] && exit 0
[ "$count" -gt 0 ] || { echo "nothing to run" >&2; exit 2; }

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNEL_BUILD_BENCH=OFF \
    -DTARNEL_BUILD_TOOLS=ON > "$scratch/configure.log"
fi
echo "building the unchanged copy (log: $scratch/build.log)"
cmake --build "$build" -j "$jobs" > "$scratch/build.log" 2>&1 || {
  tail -30 "$scratch/build.log"; echo "the unchanged copy does not build" >&2; exit 1; }

# Every covering test must pass on the unchanged copy, or a failure would say nothing.
all_regex=$(python3 "$tool" union "$build" "$selected" | cut -f1)
echo "baseline: covering tests on the unchanged copy"
if ! ctest --test-dir "$build" -R "$all_regex" -j "$jobs" --timeout "$test_timeout" \
    > "$scratch/baseline.log" 2>&1; then
  grep -E "Failed|Timeout|\*\*\*" "$scratch/baseline.log" | head -20
  echo "covering tests fail on the unchanged copy (log: $scratch/baseline.log)" >&2
  exit 1
fi
grep -E "tests passed" "$scratch/baseline.log" || true

results=$scratch/results.tsv
: > "$results"
logs=$scratch/logs
mkdir -p "$logs"
restore() { python3 "$tool" restore "$src" "$scratch/current" 2>/dev/null || true; }
trap restore EXIT

while IFS=$'\t' read -r id subsystem file covering why; do
  log=$logs/$id.log
  resolved=$(python3 "$tool" resolve "$build" "$covering")
  regex=${resolved%%$'\t'*}
  targets=${resolved#*$'\t'}
  python3 "$tool" apply "$table" "$src" "$id" "$scratch/current"
  start=$(date +%s)
  outcome=survived
  # shellcheck disable=SC2086  # targets is a word list
  if ! cmake --build "$build" -j "$jobs" --target $targets > "$log" 2>&1; then
    outcome="caught (build)"
  else
    set +e
    timeout $((test_timeout * 10)) ctest --test-dir "$build" -R "$regex" -j "$jobs" \
      --timeout "$test_timeout" >> "$log" 2>&1
    rc=$?
    set -e
    if grep -q "No tests were found" "$log"; then
      outcome="no tests"
    elif [ $rc -eq 124 ] || grep -q "\*\*\*Timeout" "$log"; then
      outcome=timeout
    elif [ $rc -ne 0 ]; then
      outcome=caught
    fi
  fi
  python3 "$tool" restore "$src" "$scratch/current"
  seconds=$(( $(date +%s) - start ))
  if [ "$outcome" = survived ]; then
    case $why in
      merge:*) outcome="survived (merge)" ;;
      ?*) outcome="survived (explained)" ;;
    esac
  fi
  printf '%s\t%s\t%s\t%s\t%s\n' "$id" "$subsystem" "$file" "$outcome" "$seconds" >> "$results"
  printf '%-28s %-13s %-22s %4ss  %s\n' "$id" "$subsystem" "$outcome" "$seconds" "$file"
done < "$selected"
trap - EXIT

python3 "$tool" summary "$results" "$selected" | tee "$scratch/summary.md"
if grep -qP '\t(survived|no tests)\t' "$results"; then
  echo "unexplained survivors or table lines without tests: see above" >&2
  exit 1
fi
