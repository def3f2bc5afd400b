#!/usr/bin/env bash
# Times a whole run of the example catchment with every sub-model at
# benchmark size (PLAIN=1: the July valley with the meteorology and the
# silting-up only):
#   bench/catchment_run.sh [columns rows days [threads]]
# Prints the run's own summary line: steps, cell-steps per second, the time
# spent reading station input, interpolating and writing grids and
# statistics, and each sub-model's time and share of the time loop.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
plain="${PLAIN:-0}"
if [ "$plain" = 1 ]; then every=""; else every="--every-submodel"; fi
columns="${1:-$([ "$plain" = 1 ] && echo 1000 || echo 200)}"
rows="${2:-$([ "$plain" = 1 ] && echo 1000 || echo 160)}"
days="${3:-$([ "$plain" = 1 ] && echo 2 || echo 4)}"
threads="${4:-$(nproc)}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/tools/kavro_make_catchment" "$work" "$columns" "$rows" "$days" $every
cd "$work"
load="$(cut -d' ' -f1-3 /proc/loadavg)"
start=$(date +%s.%N)
OMP_NUM_THREADS="$threads" "$build/kavro" valley.ini -diaglevel:INFO >"$work/console.txt"
end=$(date +%s.%N)
echo "catchment ${columns} x ${rows} cells${every:+ with every sub-model}, ${days} days of hourly steps, ${threads} threads (load average before the run: $load)"
grep "time loop:" "$work/console.txt"
echo "whole run including set-up: $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }') s"
