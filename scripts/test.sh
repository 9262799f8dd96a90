#!/usr/bin/env bash
# Builds the project and runs every test suite. Stages can be chosen with
# TARNEL_TEST_STAGES (default: all of them, in this order):
#   format   - every C/C++ file as clang-format leaves it (scripts/check-format.sh;
#              --fix formats them) and no function of src/ over 80 lines without
#              a stated reason (scripts/long-functions.py), first because it takes seconds
#   unit     - the regular build and its CTest suite
#   asan     - the same suite under AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan     - the threaded tests under ThreadSanitizer
#   system   - the system tests, each in a fresh qemu guest with the USB/IP virtual camera
#   fuzz     - the libFuzzer targets (clang), each for TARNEL_FUZZ_SECONDS (default 20) s
#              on the device model's seed corpus (fuzz/run.sh; longer runs by hand)
#   arm64    - cross build for 64-bit ARM against a Debian sysroot, every test under qemu-user
#   armhf    - the same for 32-bit ARM
# Once a sanitizer, fuzz or ARM stage has passed, its build tree (2 GB each)
# is removed, so that a whole run needs the disk of two builds, not six;
# TARNEL_KEEP_BUILDS=1 keeps them for rerunning a stage quickly.
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS=${JOBS:-$(nproc)}
STAGES=${TARNEL_TEST_STAGES:-"format unit asan tsan system fuzz arm64 armhf"}

configure_and_build() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

passed=0
for stage in $STAGES; do
  echo "=== test stage: $stage"
  started=$SECONDS
  case $stage in
    format)
      JOBS=$JOBS scripts/check-format.sh
      python3 scripts/long-functions.py
      ;;
    unit)
      configure_and_build build
      ctest --test-dir build --output-on-failure -j "$JOBS" --timeout 300
      ;;
    asan)
      configure_and_build build-asan -DTARNEL_SANITIZE=address -DTARNEL_BUILD_BENCH=OFF
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build-asan --output-on-failure -j "$JOBS" --timeout 600 -LE nosan
      ;;
    tsan)
      configure_and_build build-tsan -DTARNEL_SANITIZE=thread -DTARNEL_BUILD_BENCH=OFF -DTARNEL_BUILD_TOOLS=OFF
      # OpenCV's parallel_for_ pool (TBB) is built without ThreadSanitizer: the
      # suppression file says why its own reports are dropped and what still shows.
      # At most eight at a time: each runs an engine's threads at a tenth of
      # their speed, and the tests that wait on the camera's pace (a work-mode
      # change the engine waits two seconds for) must not starve each other.
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan-suppressions.txt \
        ctest --test-dir build-tsan --output-on-failure -j "$(( JOBS < 8 ? JOBS : 8 ))" --timeout 600 -L threaded
      ;;
    fuzz)
      FUZZ_BUILD=build-fuzz fuzz/run.sh "${TARNEL_FUZZ_SECONDS:-20}"
      ;;
    system)
      configure_and_build build
      tests/system/run-system-tests.sh build
      ;;
    arm64|armhf)
      # The sysroot is cached between runs (scripts/arm-sysroot.sh); CTest runs
      # every program, the JVM ones included, through qemu-user.
      sysroot=$(scripts/arm-sysroot.sh "$stage")
      toolchain=cmake/aarch64-linux-gnu.cmake
      [ "$stage" = armhf ] && toolchain=cmake/arm-linux-gnueabihf.cmake
      configure_and_build "build-$stage" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTARNEL_SYSROOT="$sysroot" \
        -DTARNEL_BUILD_BENCH=OFF
      ctest --test-dir "build-$stage" --output-on-failure -j "$JOBS" --timeout 600 -LE threaded
      # Emulated, the engine's threads run several times slower: at most four
      # threaded tests at a time, so that those waiting on the camera's pace
      # (a work-mode change the engine waits two seconds for) are not starved.
      ctest --test-dir "build-$stage" --output-on-failure -j "$(( JOBS < 4 ? JOBS : 4 ))" --timeout 600 -L threaded
      ;;
    *) echo "unknown stage $stage" >&2; exit 2 ;;
  esac
  echo "=== test stage: $stage passed in $((SECONDS - started)) s"
  if [ "${TARNEL_KEEP_BUILDS:-0}" != 1 ]; then
    case $stage in
      asan|tsan|fuzz|arm64|armhf) rm -rf "build-$stage" ;;
    esac
  fi
  passed=$((passed + 1))
done
# A failing stage ends the script above (set -e); reaching here means all passed.
echo "stages: $passed passed, 0 failed"
