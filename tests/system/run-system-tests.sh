#!/usr/bin/env bash
# Runs every system test in a fresh guest (tools/vm/tarnel-vm.py), several guests at a time.
# Usage: tests/system/run-system-tests.sh BUILD_DIR [GTEST_FILTER]
# Environment: TARNEL_VM_JOBS guests in parallel (default: half the processors, at least 1),
# TARNEL_VM_TIMEOUT seconds per guest (default 240).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:?usage: run-system-tests.sh BUILD_DIR [GTEST_FILTER]}
FILTER=${2:-*}
BIN=$BUILD/tests/system/tarnel-system-tests
[ -x "$BIN" ] || { echo "run-system-tests: $BIN missing (build target tarnel-system-tests)" >&2; exit 2; }
JOBS=${TARNEL_VM_JOBS:-$(( $(nproc) / 2 ))}
[ "$JOBS" -ge 1 ] || JOBS=1
TIMEOUT=${TARNEL_VM_TIMEOUT:-240}
export TARNEL_LOG_QUIET=${TARNEL_LOG_QUIET:-1}

# Test names: "Suite." lines followed by indented test lines.
mapfile -t TESTS < <("$BIN" --gtest_filter="$FILTER" --gtest_list_tests |
  awk '/^[^ ]/ {suite=$1} /^  / {print suite $1}')
[ "${#TESTS[@]}" -gt 0 ] || { echo "run-system-tests: no test matches $FILTER" >&2; exit 2; }

LOGS=$(mktemp -d /tmp/tarnel-system.XXXXXX)
trap 'rm -rf "$LOGS"' EXIT
start=$(date +%s)
run_one() {  # name
  local name=$1 log=$LOGS/${1//\//_}.log
  if tools/vm/tarnel-vm.py run --timeout "$TIMEOUT" -- "$BIN" --gtest_filter="$name" >"$log" 2>&1; then
    echo "PASS $name"
  else
    echo "FAIL $name"
  fi
}
running=0
for t in "${TESTS[@]}"; do
  run_one "$t" >>"$LOGS/summary" &
  running=$((running + 1))
  if [ "$running" -ge "$JOBS" ]; then wait -n || true; running=$((running - 1)); fi
done
wait || true

failed=0
for t in "${TESTS[@]}"; do
  if grep -qx "PASS $t" "$LOGS/summary"; then
    echo "system test passed: $t"
  else
    failed=$((failed + 1))
    echo "==== system test FAILED: $t"
    cat "$LOGS/${t//\//_}.log"
  fi
done
echo "system tests: $(( ${#TESTS[@]} - failed )) of ${#TESTS[@]} passed in $(( $(date +%s) - start )) s"
[ "$failed" -eq 0 ]
