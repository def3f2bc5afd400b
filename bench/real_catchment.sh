#!/usr/bin/env bash
# Runs the real catchment of ../shared/data/real-catchment/ daily from 1989 to 1993, untuned, and prints the
# channel routing's own goodness-of-fit figures at gauge 00398 for 1990-1993 (1989 is warm-up), with a plot of
# observed against routed discharge beside the run's statistics files:
#   bench/real_catchment.sh [scratch folder [threads [hamon|penman]]]
# The scratch folder (default: a new one under /tmp) receives the control file, the grids, the station files,
# the observed discharge and the output; nothing is written into the project or the data folder.
# Needs /usr/bin/python3 with numpy (python3-numpy) and matplotlib (python3-matplotlib), and ncdump (netcdf-bin).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
data="${REAL_CATCHMENT_DATA:-$here/../shared/data/real-catchment}"
work="${1:-$(mktemp -d /tmp/kavro_real_catchment.XXXXXX)}"
threads="${2:-4}"
evapotranspiration="${3:-hamon}"
gauge=398

[ -d "$data/morph" ] || { echo "no real-catchment data in $data (set REAL_CATCHMENT_DATA)" >&2; exit 1; }
/usr/bin/python3 -c "import numpy, matplotlib" 2>/dev/null ||
  { echo "needs python3-numpy and python3-matplotlib (apt-get install python3-numpy python3-matplotlib)" >&2; exit 1; }
cmake --build "$build" --target kavro -j "$threads" >/dev/null

/usr/bin/python3 "$here/tools/real_catchment.py" "$data" "$work" --evapotranspiration "$evapotranspiration"
cd "$work"
start=$(date +%s)
if ! OMP_NUM_THREADS="$threads" "$build/kavro" catchment.ini -diaglevel:INFO >console.txt 2>&1; then
  echo "the run failed; the end of its console output ($work/console.txt):" >&2
  tail -20 console.txt >&2
  exit 1
fi
end=$(date +%s)
echo "run of 1989-1993, evapotranspiration $evapotranspiration, on $threads threads: $((end - start)) s"
grep -o 'time loop: .*' console.txt | head -1
/usr/bin/python3 "$here/tools/real_catchment_fit.py" "$work" "$gauge"
echo "untuned: no parameter was fitted to the observed discharge; gauge 00333's record belongs to another river"
