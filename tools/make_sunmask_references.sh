#!/bin/sh
# Reference shadow masks for the terrain shadow tests, made with GRASS
# r.sunmask (Debian package grass-core) at development time:
#   tools/make_sunmask_references.sh DEM.asc ROW COL SIZE OUTDIR
# crops SIZE x SIZE cells of DEM.asc from 0-based row ROW and column COL into
# OUTDIR/dem_crop.asc and writes OUTDIR/sunmask_<azimuth>_<elevation>.asc
# (1 shadow, 0 lit) for the sun positions listed below.
set -eu
dem=$1; row=$2; col=$3; size=$4; out=$(cd "$5" && pwd)
/usr/bin/python3 - "$dem" "$row" "$col" "$size" "$out/dem_crop.asc" <<'PY'
import sys
import numpy as np
dem, row, col, size, target = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
header = {}
with open(dem) as f:
    for _ in range(6):
        k, v = f.readline().split()
        header[k.lower()] = float(v)
a = np.loadtxt(dem, skiprows=6)
w = a[row:row + size, col:col + size]
cs = header["cellsize"]
x0 = header["xllcorner"] + col * cs
y0 = header["yllcorner"] + (a.shape[0] - row - size) * cs
with open(target, "w") as f:
    f.write(f"ncols {size}\nnrows {size}\nxllcorner {x0:.0f}\nyllcorner {y0:.0f}\ncellsize {cs:.0f}\nNODATA_value -9999\n")
    for line in w:
        f.write(" ".join(f"{v:g}" for v in line) + "\n")
PY
cat > "$out/.sunmask.sh" <<SH
set -e
r.in.gdal -o input=$out/dem_crop.asc output=dem --quiet
g.region raster=dem
for pos in 90:10 135:15 160:5 200:8 270:12 315:20 20:6; do
  az=\${pos%:*}; el=\${pos#*:}
  r.sunmask elevation=dem output=mask altitude=\$el azimuth=\$az --overwrite --quiet
  r.mapcalc "m01 = if(isnull(mask), 0, 1)" --overwrite --quiet
  r.out.gdal input=m01 output=$out/sunmask_\${az}_\${el}.asc format=AAIGrid type=Byte --overwrite --quiet -c
done
SH
grass --tmp-location XY --exec sh "$out/.sunmask.sh"
rm -f "$out/.sunmask.sh" "$out"/*.aux.xml "$out"/*.prj
