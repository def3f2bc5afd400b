#!/usr/bin/env bash
# Runs the fuzz harnesses of a checked build (KAVRO_FUZZ=ON), each for a
# given time, several at a time, and ends non-zero when one finds a fault.
#   tools/run_fuzzers.sh <build dir> <seconds each> [<harnesses at a time>] [<harness> ...]
# Each harness starts from a copy of tests/fuzz/corpus/<Name>; what it learns
# stays in <build dir>/fuzz-work/<Name> (the repository corpus is not
# touched), a faulty input lands in <build dir>/fuzz-work/<Name>/artifacts/.
set -uo pipefail
build=${1:?build dir}
seconds=${2:?seconds}
parallel=${3:-$(nproc)}
shift $(( $# >= 3 ? 3 : $# ))
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
harnesses=("$@")
[ ${#harnesses[@]} -eq 0 ] && mapfile -t harnesses < "$build/tests/fuzz/fuzzers.txt"

# One input may take 10 s of one core. A harness that shares the machine
# with other work, or with more harnesses than cores, gets less than a core:
# its limit on the clock is 10 s times the runnable processes per core (the
# 1-minute load average when it starts, this run's harnesses added; at most
# 10 times), so that a slow input on a busy machine is not taken for a hang.
per_input_seconds() {
  awk -v load="$(cut -d' ' -f1 /proc/loadavg 2>/dev/null || echo 0)" -v parallel="$parallel" -v cores="$(nproc)" \
    'BEGIN { f = (load + parallel) / cores; if (f < 1) f = 1; if (f > 10) f = 10; printf "%d\n", 10 * f + 0.999 }'
}

run_one() {
  local name=$1 work="$build/fuzz-work/$1"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp -n "$root/tests/fuzz/corpus/$name/"* "$work/corpus/" 2>/dev/null
  local limit
  limit=$(per_input_seconds)
  # more than 2 GB of memory is a fault
  # names beginning with "~" are taken as they stand: what a harness writes
  # there lands in its work folder
  cd "$work" || return 1
  # leaks inside the netCDF and HDF5 libraries are theirs (tests/data/lsan.supp)
  LSAN_OPTIONS="suppressions=$root/tests/data/lsan.supp" \
  OMP_WAIT_POLICY=PASSIVE OMP_NUM_THREADS=1 "$build/tests/fuzz/fuzz_$name" "$work/corpus" \
    -max_total_time="$seconds" -timeout="$limit" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" > "$work/log.txt" 2>&1
  local status=$?
  local runs cov
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/log.txt" | grep -o '[0-9]*$')
  cov=$(grep -oE '(#[0-9]+|DONE).*cov: [0-9]+ ft: [0-9]+' "$work/log.txt" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+')
  if [ $status -eq 0 ]; then
    echo "$name: ${runs:-?} runs, ${cov:-no coverage line}, no fault (${limit} s an input)"
  else
    echo "$name: FAULT after ${runs:-?} runs (exit $status, ${limit} s an input); input in $work/artifacts/, log $work/log.txt"
    grep -m3 -E 'ERROR|runtime error|reader broke' "$work/log.txt" | sed 's/^/    /'
  fi
  return $status
}
export -f run_one per_input_seconds
export build root seconds parallel

printf '%s\n' "${harnesses[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one {}'
status=$?
[ $status -eq 0 ] && echo "fuzzing: ${#harnesses[@]} harnesses, ${seconds} s each, no fault"
exit $status
