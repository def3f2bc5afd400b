#!/usr/bin/python3
"""A daily run of the snow model with a synthetic dynamic glacier on the real catchment.

    /usr/bin/python3 tools/real_catchment_glacier_run.py <kavro binary> <run folder> [first year] [last year]

Builds on tools/real_catchment_snow_run.py (stations from the 24 km
meteorological cells, zones of four elevation bands, which also serve as the
sub-basins). The glacier lies on the highest cells of the catchment: full
where the terrain is above 1150 m, half a cell on their neighbours of the
highest band; glacier code 1 there and 0 everywhere else. Glacier method 11
(degree-day factors), the yearly update on 30 September.

Prints per hydrological year the domain's snow balance, the glacier melt of
ice, firn and glacier snow and the glacier runoff of the glacier's
sub-basin (from the statistics files), the glacier's area and volume before
and after each yearly update (from the log) and the number of updates.
Needs python3-numpy and ncdump (netcdf-bin).
"""
import os
import re
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import real_catchment_snow_run as snow  # noqa: E402

ICE_FIRN = """[ice_firn]
11      glacier method
6.0     DDFice
4.5     DDFfirn
3.0     DDFsnow
2.0     MF
0.01    Aice_min
0.02    Aice_max
0.005   Asnow_min
0.01    Asnow_max
8       kice_els
15      kfirn_els
4       ksnow_els
0       initial Qice_els
0       initial Qfirn_els
0       initial Qsnow_els
firnmelt.asc
0
qfirn.tab 4001
icemelt.asc
0
qice.tab 4001
qglac.tab 4001
qsnowonglac.tab 4001
0       read grid parameter
3 1150 2        firn_levels firn_base deltafirnper100m
30 9            GMBEvalDay GMBEvalMonth
28.5 1.36 4 1   VAscaling VAexponent numElevBands extraWeightFactorBand0
firnstack.asc
0
firn.tab 4001
massbalance.asc
0
oldmassbalance.asc
0
massbalance1.tab 4001
massbalance2.tab 4001
1.0     global debris scaling factor
withoutglaciers.tab 4001
solidonglacier.asc
0
liquidonglacier.asc
0
totalonglacier.asc
0
meltonglacier.asc
0
surftemponglacier.asc
0
snowtemponglacier.asc
0
evaporationonglacier.asc
0
1000 0.25       maxSnowPackToCreateGlacier relSizeNewGlacier

"""


def main():
    kavro = os.path.abspath(sys.argv[1])
    run = os.path.abspath(sys.argv[2])
    first = int(sys.argv[3]) if len(sys.argv) > 3 else 1989
    last = int(sys.argv[4]) if len(sys.argv) > 4 else 1993
    fields, header, dem = snow.prepare_run(run, 1, first, last)

    valid = dem != -9999
    top = valid & (dem > 1150)
    # neighbours of the top cells in the highest band (the glacier lies in one sub-basin)
    ring = np.zeros_like(top)
    for dr, dc in ((-1, 0), (1, 0), (0, -1), (0, 1)):
        ring |= np.roll(np.roll(top, dr, axis=0), dc, axis=1)
    ring &= valid & ~top & (dem > 700)
    fraction = np.where(top, 1.0, np.where(ring, 0.5, 0.0))
    fraction = np.where(valid, fraction, -9999)
    codes = np.where(valid, np.where(fraction > 0, 1, 0), -9999)
    snow.write_grid(os.path.join(run, "glacier.asc"), header, fraction)
    snow.write_grid(os.path.join(run, "glaciercodes.asc"), header, codes)
    cell_area = header["cellsize"] ** 2 / 1e6
    print(f"synthetic glacier: {int(top.sum())} full and {int(ring.sum())} half cells, "
          f"{(fraction[fraction > 0]).sum() * cell_area:.2f} km2")

    text = snow.control(1, fields, first, last)
    grids = re.search(r"\[standard_grids\]\n(\d+)\n", text)
    count = int(grids.group(1)) + 2
    text = text.replace(grids.group(0), f"[standard_grids]\n{count}\n"
                        "glacier.asc GlacierizedCells fillcode = 0; readcode = 1; writecode = 0;\n"
                        "glaciercodes.asc GlacierCodes fillcode = 0; readcode = 1; writecode = 0;\n")
    text = text.replace("[interception_model]", ICE_FIRN + "[interception_model]")
    with open(os.path.join(run, "run.ini"), "w") as f:
        f.write(text)
    result = subprocess.run([kavro, "run.ini", "-diaglevel:DEBUG"], cwd=run, capture_output=True, text=True)
    print("exit code", result.returncode)
    if result.returncode:
        print("\n".join(result.stdout.splitlines()[-20:]))
        return
    snow.summary(run, False, first, last)
    glacier_summary(run, result.stdout, first, last)


def glacier_summary(run, log, first, last):
    out = os.path.join(run, "output")
    ice, firn = snow.table(os.path.join(out, "qice.tab")), snow.table(os.path.join(out, "qfirn.tab"))
    on_glacier, runoff = snow.table(os.path.join(out, "qsnowonglac.tab")), snow.table(os.path.join(out, "qglac.tab"))
    balance = snow.table(os.path.join(out, "massbalance2.tab"))
    # the glacier's sub-basin is the highest band: column of zone 4 (zones 1..4 after the four date columns)
    z = 7
    print("year  ice  firn  glacier_snow  runoff  (mm per step summed, sub-basin means of zone 4); "
          "mass balance of the glacier part at the end of the year (mm)")
    for year in range(first, last + 1):
        m = ice[:, 0] == year
        print(f"{year} {ice[m, z].sum():8.1f} {firn[m, z].sum():7.1f} {on_glacier[m, z].sum():9.1f} "
              f"{runoff[m, z].sum():9.1f} {balance[m, z][-1]:9.1f}")
    updates = log.count("glaciers changed, updating glaicerlist now")
    areas = re.findall(r"Old Volume:\t([-\d.e+]+)\nNew Volume:\t([-\d.e+]+)\nOld Area:\t([-\d.e+]+)\nNew Area:\t([-\d.e+]+)",
                       log)
    print(f"yearly updates: {updates}")
    for k, (old_volume, volume, old_area, area) in enumerate(areas):
        print(f"  glacier update {k + 1}: volume {float(old_volume):.2f} -> {float(volume):.2f} (1e6 m3), "
              f"area {float(old_area):.3f} -> {float(area):.3f} km2")
    print(f"glacier runoff over the run: {runoff[:, z].sum():.1f} mm (zone 4 mean), "
          f"melt of ice, firn and glacier snow {ice[:, z].sum() + firn[:, z].sum() + on_glacier[:, z].sum():.1f} mm")


if __name__ == "__main__":
    main()
