#!/usr/bin/env bash
# Runs the whole test suite several times on a loaded machine, as CI's shared runners are:
# a CPU hog (stress-ng, 4 workers) and a disk writer run for the whole time. Every failing
# test of every round is reported; the exit status is 1 when any round failed.
#
# Usage: scripts/stress_tests.sh [BUILD_DIR] [ROUNDS]   (defaults: build, 5)
# Environment: STRESS_CPU_WORKERS (4), STRESS_CTEST_ARGS (extra ctest arguments, e.g. -R disk),
# STRESS_LOG_DIR (where each round's output is kept; default BUILD_DIR/stress-logs).
# The build directory must hold a finished build (scripts/build.sh). stress-ng is installed
# through apt-get when it is missing; the normal test path does not need it.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
rounds="${2:-5}"
workers="${STRESS_CPU_WORKERS:-4}"
logs="${STRESS_LOG_DIR:-$build/stress-logs}"

if [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "stress_tests: no build in $build (run scripts/build.sh $build first)" >&2
  exit 2
fi
if ! command -v stress-ng >/dev/null 2>&1; then
  echo "stress_tests: installing stress-ng"
  if ! { apt-get install -y -q stress-ng >/dev/null 2>&1 ||
         { apt-get update -q >/dev/null 2>&1 && apt-get install -y -q stress-ng >/dev/null 2>&1; }; }; then
    echo "stress_tests: cannot install stress-ng" >&2
    exit 2
  fi
fi

mkdir -p "$logs"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/veltra-stress.XXXXXX")"
load_pid=""
cleanup() {
  if [ -n "$load_pid" ]; then
    kill "$load_pid" 2>/dev/null
    wait "$load_pid" 2>/dev/null
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The load: CPU workers, and a writer that keeps the disk busy with synced writes (what the
# engine's commits wait for), both for as long as the rounds run.
stress-ng --cpu "$workers" --hdd 1 --hdd-bytes 256M --hdd-opts fsync --temp-path "$scratch" \
  --timeout 0 --quiet &
load_pid=$!
sleep 2
if ! kill -0 "$load_pid" 2>/dev/null; then
  echo "stress_tests: the load did not start" >&2
  exit 2
fi

failed_rounds=0
summary="$logs/summary.txt"
: >"$summary"
for ((r = 1; r <= rounds; r++)); do
  log="$logs/round$r.log"
  start=$(date +%s)
  # shellcheck disable=SC2086
  (cd "$build" && ctest -j2 --output-on-failure ${STRESS_CTEST_ARGS:-}) >"$log" 2>&1
  status=$?
  seconds=$(($(date +%s) - start))
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  if [ "$status" -eq 0 ]; then
    echo "round $r: passed in ${seconds}s (load $load)" | tee -a "$summary"
  else
    failed_rounds=$((failed_rounds + 1))
    echo "round $r: FAILED in ${seconds}s (load $load), log $log" | tee -a "$summary"
    # ctest lists the failing tests after "The following tests FAILED:".
    sed -n '/The following tests FAILED:/,$p' "$log" | sed 's/^/    /' | tee -a "$summary"
  fi
done

echo "stress_tests: $((rounds - failed_rounds)) of $rounds rounds passed under load" |
  tee -a "$summary"
[ "$failed_rounds" -eq 0 ]
