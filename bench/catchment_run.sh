#!/usr/bin/env bash
# Times a whole run of the example catchment with every sub-model at
# benchmark size (PLAIN=1: the July valley with the meteorology and the
# silting-up only):
#   bench/catchment_run.sh [columns rows days [threads]]
# Default: 1000 x 1000 cells, one day of hourly steps, every core. At that
# size a part of a step that runs on one thread shows against the parallel
# rest, and the groundwater's columns are overdrawn in every sub-step, so
# the exchange's cut works over hundreds of thousands of cells. Run it before
# and after any change to a sub-model's step or to an exchange between
# sub-models, at 1 thread and at every core (docs/performance.md).
# Prints the load average, the run's own summary line (steps, cell-steps per
# second, station input, interpolation, grid and statistics output, each
# sub-model's time and share of the time loop), each sub-model's share on a
# line of its own, and the whole run's wall and CPU seconds. BUILD_DIR
# selects the build (default: build), KAVRO_BINARY another program to time.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
kavro="${KAVRO_BINARY:-$build/kavro}"
plain="${PLAIN:-0}"
if [ "$plain" = 1 ]; then every=""; else every="--every-submodel"; fi
columns="${1:-1000}"
rows="${2:-1000}"
days="${3:-$([ "$plain" = 1 ] && echo 2 || echo 1)}"
threads="${4:-$(nproc)}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/tools/kavro_make_catchment" "$work/catchment" "$columns" "$rows" "$days" $every >"$work/make.log"
cd "$work/catchment"
load="$(cut -d' ' -f1-3 /proc/loadavg)"
OMP_NUM_THREADS="$threads" /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$kavro" valley.ini -diaglevel:INFO \
  >"$work/console.txt" 2>&1 || { tail -20 "$work/console.txt" >&2; exit 1; }
echo "catchment ${columns} x ${rows} cells${every:+ with every sub-model}, ${days} days of hourly steps, ${threads} threads (load average before the run: $load, after: $(cut -d' ' -f1-3 /proc/loadavg))"
grep -o "time loop:.*" "$work/console.txt"
echo "each sub-model's share of the time loop:"
grep -o "sub-models: .*" "$work/console.txt" | sed 's/^sub-models: //' | tr ',' '\n' | sed 's/^ *//; s/^/  /'
read -r wall user system <"$work/time.txt"
awk -v w="$wall" -v u="$user" -v s="$system" -v n="$threads" \
  'BEGIN { printf "whole run including set-up: %.2f s wall, %.1f s CPU (%.1f cores busy of %d)\n", w, u + s, (u + s) / w, n }'
