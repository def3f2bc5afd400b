#!/usr/bin/env bash
# Times a whole run of the example catchment at benchmark size:
#   bench/catchment_run.sh [columns rows days [threads]]
# Prints the run's own summary line: steps, cell-steps per second and the time
# spent reading station input, interpolating and writing grids and statistics.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
columns="${1:-1000}"
rows="${2:-1000}"
days="${3:-2}"
threads="${4:-$(nproc)}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/tools/kavro_make_catchment" "$work" "$columns" "$rows" "$days"
cd "$work"
start=$(date +%s.%N)
OMP_NUM_THREADS="$threads" "$build/kavro" valley.ini -diaglevel:INFO >"$work/console.txt"
end=$(date +%s.%N)
echo "catchment ${columns} x ${rows} cells, ${days} days of hourly steps, ${threads} threads"
grep "time loop:" "$work/console.txt"
echo "whole run including set-up: $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }') s"
