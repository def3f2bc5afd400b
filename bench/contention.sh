#!/usr/bin/env bash
# How the model holds up beside other work: the example catchment and a large
# generated one, each at 1 thread and at all threads, alone and beside N busy
# processes (one endless shell loop each). Runs are interleaved in pairs
# (1 thread, all threads) and the medians of whole-process wall and CPU time
# are printed with the ratios all threads / 1 thread, the time loop's own
# cell-steps per second and, for the large catchment, the parallel efficiency
# of the time loop (its rate on all threads / rate on 1 / threads; the example
# is too small to fork).
#   bench/contention.sh [busy processes [columns rows days [repetitions]]]
# Defaults: as many busy processes as processors, 1000 x 1000 cells, 2 days,
# 5 repetitions. BUILD_DIR selects the build (default: build); KAVRO_BINARY
# another program to time (for a comparison with an older build).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
kavro="${KAVRO_BINARY:-$build/kavro}"
all="$(nproc)"
busy="${1:-$all}"
columns="${2:-1000}"
rows="${3:-1000}"
days="${4:-2}"
repetitions="${5:-5}"

work="$(mktemp -d)"
hogs=()
stop_hogs() {
  local pid
  for pid in "${hogs[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${hogs[@]}"; do wait "$pid" 2>/dev/null || true; done
  hogs=()
}
trap 'stop_hogs; rm -rf "$work"' EXIT

cp -r "$here/tests/data/valley" "$work/example"
mkdir -p "$work/large"
"$build/tools/kavro_make_catchment" "$work/large" "$columns" "$rows" "$days" >"$work/make_large.log"

# one run: prints "wall cpu cell-steps/s"
run() {
  local dir="$1" threads="$2"
  rm -rf "$dir/output" && mkdir -p "$dir/output/grids"
  (cd "$dir" && OMP_NUM_THREADS="$threads" /usr/bin/time -f "%e %U %S" -o "$work/time.txt" \
    "$kavro" valley.ini -diaglevel:INFO >"$work/console.txt" 2>&1)
  local rate
  rate="$(sed -n 's/.*time loop: .* s, \([0-9.e+]*\) cell-steps\/s.*/\1/p' "$work/console.txt")"
  awk -v rate="${rate:-0}" '{ printf "%.3f %.3f %s\n", $1, $2 + $3, rate }' "$work/time.txt"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# one line of the table: case, load, medians at 1 and all threads, ratios
measure() {
  local name="$1" dir="$2" load="$3" forks="$4"
  : >"$work/one.txt"
  : >"$work/all.txt"
  run "$dir" 1 >"$work/warm-up.log"  # warm-up: files in the page cache
  for ((i = 0; i < repetitions; ++i)); do
    run "$dir" 1 >>"$work/one.txt"
    run "$dir" "$all" >>"$work/all.txt"
  done
  local w1 c1 r1 wn cn rn
  w1="$(cut -d' ' -f1 "$work/one.txt" | median)"
  c1="$(cut -d' ' -f2 "$work/one.txt" | median)"
  r1="$(cut -d' ' -f3 "$work/one.txt" | median)"
  wn="$(cut -d' ' -f1 "$work/all.txt" | median)"
  cn="$(cut -d' ' -f2 "$work/all.txt" | median)"
  rn="$(cut -d' ' -f3 "$work/all.txt" | median)"
  awk -v n="$name" -v l="$load" -v w1="$w1" -v c1="$c1" -v r1="$r1" -v wn="$wn" -v cn="$cn" -v rn="$rn" \
    -v t="$all" -v forks="$forks" 'BEGIN {
      e = forks && r1 > 0 ? sprintf("%.0f %%", 100 * rn / r1 / t) : "-"
      printf "| %s | %s | %.2f s | %.2f s | %.2f | %.2f | %.1f -> %.1f M | %s |\n",
        n, l, w1, wn, wn / w1, cn / c1, r1 / 1e6, rn / 1e6, e }'
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $all processors; $repetitions pairs per line, medians"
echo "| catchment | beside | 1 thread | $all threads | wall $all/1 | CPU $all/1 | time loop cell-steps/s | efficiency |"
echo "|---|---|---|---|---|---|---|---|"
for phase in alone busy; do
  if [ "$phase" = busy ]; then
    for ((i = 0; i < busy; ++i)); do
      bash -c 'while :; do :; done' &
      hogs+=("$!")
    done
    load="$busy busy processes"
  else
    load="nothing of its own"
  fi
  measure "example (1,572 cells)" "$work/example" "$load" 0
  measure "$columns x $rows, $days days" "$work/large" "$load" 1
  stop_hogs
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
