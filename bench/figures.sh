#!/usr/bin/env bash
# The figures of docs/performance.md, measured on this machine:
#   bench/figures.sh [pairs [threads]]
# 1. the memory's own speed: bench/Triad.cpp (kavro_triad) on 1, 2, 4 and
#    `threads` threads;
# 2. the 1000 x 1000 catchment with every sub-model (785,000 cells in the
#    catchment, 10 soil layers with heat), one day of hourly steps, at 1 and
#    at `threads` threads: the time loop, cell-steps per second and the
#    parallel efficiency, medians of `pairs` interleaved pairs; the peak
#    memory (largest resident set) per catchment cell;
# 3. the set-up: the July valley at 1000 x 1000 (meteorology and silting-up
#    only), two days, `threads` threads: the whole run's wall time less the
#    time loop per million catchment cells, median of `pairs` runs.
# Defaults: 3 pairs, 8 threads (SIDE=n: an n x n grid for a quick check of
# the script itself). The load average is printed with every run:
# figures are the machine's only when nothing else runs. BUILD_DIR selects
# the build (default: build), KAVRO_BINARY another program to time.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
kavro="${KAVRO_BINARY:-$build/kavro}"
pairs="${1:-3}"
threads="${2:-8}"
side="${SIDE:-1000}"
# no wait policy set: the runs wait as the program chooses for itself
unset OMP_WAIT_POLICY GOMP_SPINCOUNT

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
load() { cut -d' ' -f1-3 /proc/loadavg; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "== memory: triad (load average $(load))"
"$build/bench/kavro_triad" 256 5 1 2 4 "$threads"

"$build/tools/kavro_make_catchment" "$work/every" "$side" "$side" 1 --every-submodel >"$work/make_every.log"
"$build/tools/kavro_make_catchment" "$work/plain" "$side" "$side" 2 >"$work/make_plain.log"

# one run: prints "wall time-loop steps cell-steps/s peak-kB cpu-seconds"; the
# sub-models' times of the time loop go to $work/phases.<threads>
run() {
  local dir="$1" n="$2"
  rm -rf "$dir/output" && mkdir -p "$dir/output/grids"
  (cd "$dir" && OMP_NUM_THREADS="$n" /usr/bin/time -f "%e %M %U %S" -o "$work/time.txt" \
    "$kavro" valley.ini -diaglevel:INFO >"$work/console.txt" 2>&1)
  local loop
  loop="$(sed -n 's/.*time loop: \([0-9]*\) steps in \([0-9.e+]*\) s, \([0-9.e+]*\) cell-steps\/s.*/\2 \1 \3/p' \
    "$work/console.txt")"
  [ -n "$loop" ] || { echo "no time loop line: see $work/console.txt" >&2; trap - EXIT; exit 1; }
  sed -n 's/.*sub-models: //p' "$work/console.txt" >>"$work/phases.$n"
  read -r wall peak user system <"$work/time.txt"
  echo "$wall $loop $peak $(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')"
}

echo "== every sub-model, $side x $side, one day: 1 and $threads threads, $pairs interleaved pairs"
: >"$work/one" && : >"$work/all"
for ((i = 1; i <= pairs; ++i)); do
  before="$(load)"
  one="$(run "$work/every" 1)"
  middle="$(load)"
  all="$(run "$work/every" "$threads")"
  echo "$one" >>"$work/one" && echo "$all" >>"$work/all"
  echo "pair $i: 1 thread: time loop $(cut -d' ' -f2 <<<"$one") s (load $before);" \
    "$threads threads: $(cut -d' ' -f2 <<<"$all") s (load $middle)"
done
loop1="$(cut -d' ' -f2 "$work/one" | median)"
loopn="$(cut -d' ' -f2 "$work/all" | median)"
rate1="$(cut -d' ' -f4 "$work/one" | median)"
raten="$(cut -d' ' -f4 "$work/all" | median)"
read -r steps rate loop <<<"$(head -1 "$work/all" | awk '{ print $3, $4, $2 }')"
cells="$(awk -v r="$rate" -v t="$loop" -v s="$steps" 'BEGIN { printf "%.0f", r * t / s }')"
peak="$(cut -d' ' -f5 "$work/all" | median)"
cpu1="$(cut -d' ' -f6 "$work/one" | median)"
cpun="$(cut -d' ' -f6 "$work/all" | median)"
walln="$(cut -d' ' -f1 "$work/all" | median)"
awk -v l1="$loop1" -v ln="$loopn" -v r1="$rate1" -v rn="$raten" -v n="$threads" -v cells="$cells" -v peak="$peak" \
  -v c1="$cpu1" -v cn="$cpun" -v wn="$walln" 'BEGIN {
  printf "time loop, medians: 1 thread %.1f s (%.0f cell-steps/s); %d threads %.1f s (%.0f cell-steps/s)\n", l1, r1, n, ln, rn
  printf "speed-up %.2f, parallel efficiency %.0f %% (goal: 1,000,000 cell-steps/s and 85 %%)\n", l1 / ln, 100 * l1 / ln / n
  # the efficiency is the product of the two: how busy the threads were and how fast each was
  printf "whole runs, medians: CPU time %.1f s (1 thread), %.1f s (%d threads): each of %d threads %.2f times as fast as one;", c1, cn, n, n, c1 / cn
  printf " threads busy %.0f %% of the %d-thread wall time (%.1f s)\n", 100 * cn / (n * wn), n, wn
  printf "peak memory %.0f MiB: %.0f B per catchment cell (%d cells; goal at most 2,000 B)\n", peak / 1024, peak * 1024 / cells, cells
}'

echo "seconds of each sub-model in the time loop, 1 thread then $threads threads, run by run:"
sed 's/^/  1: /' "$work/phases.1"
sed "s/^/  $threads: /" "$work/phases.$threads"

echo "== set-up: July valley, $side x $side, two days, $threads threads"
: >"$work/setup"
for ((i = 1; i <= pairs; ++i)); do
  before="$(load)"
  plain="$(run "$work/plain" "$threads")"
  echo "$plain" >>"$work/setup"
  echo "run $i: whole run $(cut -d' ' -f1 <<<"$plain") s, time loop $(cut -d' ' -f2 <<<"$plain") s (load $before)"
done
read -r steps rate loop <<<"$(head -1 "$work/setup" | awk '{ print $3, $4, $2 }')"
cells="$(awk -v r="$rate" -v t="$loop" -v s="$steps" 'BEGIN { printf "%.0f", r * t / s }')"
awk '{ print $1 - $2 }' "$work/setup" | median | awk -v cells="$cells" '{
  printf "set-up (whole run less time loop), median: %.2f s, %.2f s per million catchment cells (%d cells; goal 0.3)\n",
    $1, $1 / cells * 1e6, cells }'
