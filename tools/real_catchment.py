#!/usr/bin/python3
"""Builds a daily run of a real catchment from the data in ../shared/data/real-catchment.

    /usr/bin/python3 tools/real_catchment.py <data folder> <scratch folder> [--evapotranspiration hamon|penman]

Everything goes into the scratch folder (never into the project, never into the data folder): the grids the
run needs (zone grid of the sub-basins above the two gauges, land use, flow times, a copy of the elevation
model, because the set-up writes slope and aspect beside it), the station files of the 24-km meteorological
cells, the observed discharge in the routing's table format and the control file "catchment.ini". A scratch
folder that is the data folder or one of its folders, lies inside one or holds one (under any name or link), a
file or folder it writes that a link or hard link in the scratch folder leads into the data, and a data folder
without one of the files read, end the tool with one line before anything is written.

Choices, none of them fitted to the observed discharge:
- Sub-basins: the cells upstream of each gauge of idgauges.asc along fdir.asc (ESRI codes, row 1 north); a gauge
  below another one takes only the area between them; cells that reach no gauge form one more sub-basin.
  Zone codes are the gauge numbers (333, 398); the remaining area, if any, gets code 1.
- Flow times (runoff concentration inside a sub-basin): tools/flow_times.py along fdir at 1 m/s (the flow
  length to the sub-basin's outlet cell plus half the outlet's step).
- The channel between two gauges: length along fdir, slope from the elevation model, width from the hydraulic
  geometry of Leopold and Maddock (1953), b = 4.5 Q^0.5 with Q the mean discharge of the gauge's area at the
  runoff of 329 mm a year that the README gives for the whole domain.
- Soils: each horizon of soil_classdefinition.txt classed by the USDA texture triangle from its sand and clay,
  with the van Genuchten parameters and saturated conductivity of that class from Carsel and Parrish (1988,
  Water Resour. Res. 24(5), 755-769). Horizons of 0.3 m and 0.7 m in layers of 0.1 m.
- Land use: the LAI class (LAI_classdefinition.txt, monthly LAI at mid-month) is the land-use type; cells that
  landcover_1991.asc marks sealed take the sealed class. Albedo, canopy resistance, roughness and root depth
  per type are textbook values (FAO-56, Allen et al. 1998, and common model tables); vegetation cover follows
  the LAI as 1 - exp(-0.6 LAI).
- Meteorology: one station at the centre of each 24-km cell that holds model cells, daily. Temperature is the
  nearest station moved to the cell's elevation at -0.0065 K/m; every other variable is the nearest station's.
  Global radiation: ssrd (W/m2) times 24 h; vapour pressure: eabs (Pa) / 100.
- Parameters without data behind them (the per-sub-basin values of the soil model, channel roughness) are the
  example catchment's (examples/valley), rates per step scaled from hourly to daily steps.
- Sub-models: evapotranspiration (HAMON by default: ssrd is a smooth annual curve without weather and eabs and
  windspeed belong to other days than pre and tavg; Penman-Monteith with the radiation correction as an option),
  snow (temperature index, textbook values), interception, the soil model and the channel routing. Left off,
  as the data holds nothing for them: surface routing (roughness and drag of the land uses), groundwater
  (geology_class.asc names units without aquifer properties), silting-up (tillage) and irrigation.
- 1989 is warm-up: the observed file starts at the model start with -9999 until the gauge's record begins, and
  the routing's goodness-of-fit sums start after 365 steps.
"""
import math
import os
import re
import subprocess
import sys
from datetime import date, timedelta
from fractions import Fraction

try:
    import numpy as np
except ImportError:
    sys.exit("real_catchment.py needs numpy: apt-get install python3-numpy")
from ascii_grid import AsciiGrid, GridError, read_text, write_grid  # noqa: E402
from flow_times import ESRI, travel_times  # noqa: E402
from flow_times import InputError as FlowTimesError  # noqa: E402
from same_file import folder_overlap, same_file  # noqa: E402
from tool_arguments import ArgumentParser  # noqa: E402

NODATA = -9999.0
START, END = date(1989, 1, 1), date(1993, 12, 31)
FIT_START = date(1990, 1, 1)
FLOW_VELOCITY = 1.0  # m/s, flow times inside a sub-basin
LAPSE_RATE = -0.0065  # K/m
REGIONAL_RUNOFF = 329.0  # mm a year at the outlet gauge (README of the data)


# ------------------------------------------------------------------ grids

class InputError(Exception):
    """Data this tool cannot use; the text names the file and the line, cell or class, and why."""


class Grid:
    """A grid of the data folder, its nodata cells NODATA whatever value the file marks them with."""

    def __init__(self, path, model=None):
        self.source = AsciiGrid(path)
        if model is not None:
            self.source.check_geometry(model.source, "dem.asc's")
        self.valid = self.source.valid
        self.values = np.where(self.valid, self.source.values, NODATA)
        self.header = {'ncols': self.source.ncols, 'nrows': self.source.nrows, 'xll': self.source.xll,
                       'yll': self.source.yll, 'cellsize': self.source.cellsize}

    def refuse_fractions(self, inside, what):
        self.source.refuse_fractions(inside, what)

    def first_cell(self, inside):
        """Where the first cell of `inside` stands in the file (None without one)."""
        cells = np.flatnonzero(inside.ravel())
        return self.source.place(int(cells[0])) if cells.size else None


def write_run_grid(path, values, model, value_text=lambda v: '%.0f' % v):
    """A grid of the run, with the elevation model's header as the program reads it, nodata -9999."""
    write_grid(path, model.source.header_lines('-9999', corners=True), values,
               lambda v: '-9999' if v == NODATA else value_text(v))


def downstream(fdir, r, c):
    step = ESRI.get(int(fdir[r, c]))
    if step is None:
        return None
    rr, cc = r + step[0], c + step[1]
    if 0 <= rr < fdir.shape[0] and 0 <= cc < fdir.shape[1] and fdir[rr, cc] != NODATA:
        return rr, cc
    return None


def flow_order(fdir, valid):
    """Cells ordered so that each comes after every cell draining into it (upstream first)."""
    inflows = np.zeros(fdir.shape, dtype=int)
    cells = list(zip(*np.nonzero(valid)))
    for r, c in cells:
        d = downstream(fdir, r, c)
        if d is not None:
            inflows[d] += 1
    ready = [cell for cell in cells if inflows[cell] == 0]
    order = []
    while ready:
        cell = ready.pop()
        order.append(cell)
        d = downstream(fdir, *cell)
        if d is not None:
            inflows[d] -= 1
            if inflows[d] == 0:
                ready.append(d)
    if len(order) != len(cells):
        raise InputError("fdir.asc holds a loop: %d of %d cells drain to no outlet" %
                         (len(cells) - len(order), len(cells)))
    return order


def subbasins(fdir, gauges, valid, cellsize):
    """Zone codes (gauge numbers, 1 for the rest), the gauge cells and, per gauge, the gauge downstream of it
    with the flow length between the two."""
    gauge_cells = {int(gauges[r, c]): (r, c) for r, c in zip(*np.nonzero(gauges != NODATA))}
    code_at = {cell: code for code, cell in gauge_cells.items()}
    zones = np.full(fdir.shape, NODATA)
    # walk each cell down to the first gauge: its zone; memoised along the way
    order = flow_order(fdir, valid)
    for r, c in reversed(order):  # downstream first, so the next cell is known
        if (r, c) in code_at:
            zones[r, c] = code_at[(r, c)]
            continue
        d = downstream(fdir, r, c)
        zones[r, c] = 1 if d is None else zones[d]
    links = {}
    for code, (r, c) in gauge_cells.items():
        d, walked = downstream(fdir, r, c), 0.0
        prev = (r, c)
        while d is not None:
            walked += cellsize * (math.sqrt(2.0) if d[0] != prev[0] and d[1] != prev[1] else 1.0)
            if d in code_at:
                links[code] = (code_at[d], walked)
                break
            prev, d = d, downstream(fdir, *d)
    return zones, gauge_cells, links


# ------------------------------------------------------------------ tables

# USDA texture class -> theta_r, theta_s, alpha [1/m], n, Ks [m/s] (Carsel and Parrish 1988, Table 2;
# alpha given there in 1/cm, Ks in cm/d)
CARSEL_PARRISH = {
    'sand': (0.045, 0.43, 14.5, 2.68, 712.8), 'loamy sand': (0.057, 0.41, 12.4, 2.28, 350.2),
    'sandy loam': (0.065, 0.41, 7.5, 1.89, 106.1), 'loam': (0.078, 0.43, 3.6, 1.56, 24.96),
    'silt': (0.034, 0.46, 1.6, 1.37, 6.0), 'silt loam': (0.067, 0.45, 2.0, 1.41, 10.8),
    'sandy clay loam': (0.100, 0.39, 5.9, 1.48, 31.44), 'clay loam': (0.095, 0.41, 1.9, 1.31, 6.24),
    'silty clay loam': (0.089, 0.43, 1.0, 1.23, 1.68), 'sandy clay': (0.100, 0.38, 2.7, 1.23, 2.88),
    'silty clay': (0.070, 0.36, 0.5, 1.09, 0.48), 'clay': (0.068, 0.38, 0.8, 1.09, 4.8),
}


def usda_texture(sand, clay):
    """USDA texture class of a soil from its sand and clay percentages (silt is the rest), by the limits of the
    USDA texture triangle (Soil Survey Manual). Every class is tested on its own limits, so that no point of one
    class falls to another through the order of the tests; a point on a limit belongs to the side of the >=.
    The shares are taken as the decimals they are written as, in exact fractions, so that silt as the rest lands
    on a limit where it does (35.4 % sand and 14.6 % clay leave 50 % silt, not 49.999...)."""
    sand, clay = (Fraction(repr(float(share))) for share in (sand, clay))
    silt = 100 - sand - clay
    if min(sand, clay, silt) < 0:
        raise ValueError("sand %g %% and clay %g %%: no soil (each share from 0, together at most 100)" %
                         (sand, clay))
    classes = (
        ('sand', silt + Fraction(3, 2) * clay < 15),
        ('loamy sand', silt + Fraction(3, 2) * clay >= 15 and silt + 2 * clay < 30),
        ('sandy loam', silt + 2 * clay >= 30 and ((7 <= clay < 20 and sand > 52) or (clay < 7 and silt < 50))),
        ('loam', 7 <= clay < 27 and 28 <= silt < 50 and sand <= 52),
        ('silt loam', (silt >= 50 and 12 <= clay < 27) or (50 <= silt < 80 and clay < 12)),
        ('silt', silt >= 80 and clay < 12),
        ('sandy clay loam', 20 <= clay < 35 and silt < 28 and sand > 45),
        ('clay loam', 27 <= clay < 40 and 20 < sand <= 45),
        ('silty clay loam', 27 <= clay < 40 and sand <= 20),
        ('sandy clay', clay >= 35 and sand > 45),
        ('silty clay', clay >= 40 and silt >= 40),
        ('clay', clay >= 40 and sand <= 45 and silt < 40),
    )
    found = [name for name, holds in classes if holds]
    assert len(found) == 1, (sand, clay, found)
    return found[0]


def _number(path, line, text, what, low=None, whole=False):
    """A number of a definition's row: finite, from `low` on, a whole number where `whole` asks for one."""
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not math.isfinite(value) or (low is not None and value < low) or (whole and value != int(value)):
        raise InputError("%s, line %d: %s \"%s\" is no %s%s" %
                         (path, line, what, text[:40], 'whole number' if whole else 'finite number',
                          '' if low is None else ' from %g on' % low))
    return value


def class_rows(path, words_per_row, row_text):
    """The rows of a class definition: a line of its key and the number of classes, a line of column names, then
    one row of words_per_row words per line. Returns the number announced and [(line, words)]."""
    lines = read_text(path, 'class definition').split('\n')
    count = lines[0].split()
    if len(count) != 2:
        raise InputError("%s, line 1: not the key and the number of classes (\"%s\")" %
                         (path, lines[0][:40]))
    announced = int(_number(path, 1, count[1], count[0], 1, whole=True))
    rows = []
    for number, line in enumerate(lines[2:], 3):
        words = line.split()
        if not words:
            continue
        if len(words) != words_per_row:
            raise InputError("%s, line %d: %d words, where a row is %s" % (path, number, len(words), row_text))
        rows.append((number, words))
    return announced, rows


def read_soil_classes(path):
    """code -> list of horizons (upper mm, lower mm, clay %, sand %, bulk density)."""
    announced, rows = class_rows(path, 7, 'the soil class, the horizon, its upper and lower depth [mm], clay and '
                                          'sand [%] and bulk density')
    classes = {}
    for number, words in rows:
        code = int(_number(path, number, words[0], 'the soil class', 1, whole=True))
        horizon = int(_number(path, number, words[1], 'the horizon', 1, whole=True))
        upper, lower = (_number(path, number, w, what, 0) for w, what in ((words[2], 'the upper depth'),
                                                                          (words[3], 'the lower depth')))
        clay, sand = (_number(path, number, w, what, 0) for w, what in ((words[4], 'clay'), (words[5], 'sand')))
        density = _number(path, number, words[6], 'the bulk density', 0)
        if lower <= upper:
            raise InputError("%s, line %d: soil class %d, horizon %d ends at %g mm, not below its top at %g mm" %
                             (path, number, code, horizon, lower, upper))
        if horizon != len(classes.get(code, [])) + 1:
            raise InputError("%s, line %d: soil class %d: horizon %d, where horizon %d follows" %
                             (path, number, code, horizon, len(classes.get(code, [])) + 1))
        classes.setdefault(code, []).append((upper, lower, clay, sand, density))
    if len(classes) != announced:
        raise InputError("%s: line 1 announces %d soil classes, the rows define %d" % (path, announced, len(classes)))
    return classes


def soil_table(classes, codes):
    blocks = []
    layers = None
    for code in codes:
        horizons = classes[code]
        counts = [max(1, round((h[1] - h[0]) / 100.0)) for h in horizons]
        if layers is None:
            layers = counts
        elif counts != layers:
            raise InputError("soil_classdefinition.txt: soil class %d: horizons %s differ from the others' %s" %
                             (code, counts, layers))
        try:
            textures = [usda_texture(h[3], h[2]) for h in horizons]
        except ValueError as error:
            raise InputError("soil_classdefinition.txt: soil class %d: %s" % (code, error))
        params = [CARSEL_PARRISH[t] for t in textures]
        sand, clay = horizons[0][3] / 100.0, horizons[0][2] / 100.0
        names = '/'.join(t.replace(' ', '_') for t in textures)
        blocks.append(
            "%d %s {\n  method = MultipleHorizons;\n  layers = %s;\n  ksat = %s;\n  theta_sat = %s;\n"
            "  theta_res = %s;\n  alpha = %s;\n  Par_n = %s;\n  thickness = %s;\n"
            "  GrainSizeDist = %.4f %.4f %.4f 0 0 0 0;\n}\n" % (
                code, names, ' '.join(map(str, counts)),
                ' '.join('%.3e' % (p[4] / 100.0 / 86400.0) for p in params),
                ' '.join('%.3f' % p[1] for p in params), ' '.join('%.3f' % p[0] for p in params),
                ' '.join('%.2f' % p[2] for p in params), ' '.join('%.2f' % p[3] for p in params),
                ' '.join('%.2f' % ((h[1] - h[0]) / 1000.0 / n) for h, n in zip(horizons, counts)),
                sand, 1.0 - sand - clay, clay))
    return "[soil_table]\n%d soil types\n%s" % (len(blocks), ''.join(blocks))


# albedo, canopy resistance rsc [s/m], roughness length [m], root depth [m] per LAI class
LANDUSE = {1: (0.10, 80, 1.5, 0.9), 2: (0.16, 70, 1.5, 0.9), 3: (0.13, 75, 1.5, 0.9), 4: (0.15, 80, 0.8, 0.8),
           5: (0.15, 1000, 0.1, 0.1), 6: (0.18, 80, 0.3, 0.8), 7: (0.18, 70, 0.5, 0.8), 8: (0.23, 60, 0.05, 0.4),
           9: (0.23, 60, 0.05, 0.6), 10: (0.12, 50, 0.1, 0.5)}
SEALED_CLASS = 5
MID_MONTH_DAYS = [15, 46, 74, 105, 135, 166, 196, 227, 258, 288, 319, 349]


def read_lai_classes(path):
    """class -> (name, twelve monthly LAI)."""
    announced, rows = class_rows(path, 14, 'the class, its name and twelve monthly LAI')
    classes = {}
    for number, words in rows:
        code = int(_number(path, number, words[0], 'the class', 1, whole=True))
        if code in classes:
            raise InputError("%s, line %d: class %d is defined twice" % (path, number, code))
        classes[code] = (words[1], [_number(path, number, w, 'the LAI of month %d' % (month + 1), 0)
                                    for month, w in enumerate(words[2:])])
    if len(classes) != announced:
        raise InputError("%s: line 1 announces %d classes, the rows define %d" % (path, announced, len(classes)))
    return classes


def landuse_table(lai_classes, codes):
    blocks = []
    for code in codes:
        name, lai = lai_classes[code]
        albedo, rsc, z0, root = LANDUSE[code]

        def series(values):
            return ' '.join('%g' % v for v in values)
        cover = [min(0.95, max(0.05, 1.0 - math.exp(-0.6 * v))) for v in lai]
        blocks.append(
            "%d %s method = VariableDayCount {\n  JulDays = %s;\n  RootDist = 1.0; TReduWet = 0.95; HReduDry = 345;\n"
            "  Albedo = %s;\n  rsc = %s;\n  LAI = %s;\n  Z0 = %s;\n  VCF = %s;\n  RootDepth = %s;\n  AltDep = %s;\n}\n"
            % (code, name, series(MID_MONTH_DAYS), series([albedo] * 12), series([rsc] * 12), series(lai),
               series([z0] * 12), ' '.join('%.3f' % v for v in cover), series([root] * 12), series([0] * 12)))
    return "[landuse_table]\n%d land-use types\n%s" % (len(blocks), ''.join(blocks))


# ------------------------------------------------------------------ meteorology

def ncdump(path, variables):
    """The text ncdump (netcdf-bin) makes of the file with the values of the variables."""
    try:
        done = subprocess.run(['ncdump', '-v', ','.join(variables), path], capture_output=True, text=True)
    except FileNotFoundError:
        sys.exit("real_catchment.py needs ncdump: apt-get install netcdf-bin")
    if done.returncode != 0 or '\ndata:' not in done.stdout:
        reason = (done.stderr.strip().split('\n') or [''])[-1]
        sys.exit("real_catchment.py: %s: ncdump cannot read %s from it (%s)" % (path, ', '.join(variables), reason))
    return done.stdout


def read_netcdf(path, variable):
    """The values of a variable and the time axis as dates."""
    header, data = ncdump(path, [variable, 'time']).split('\ndata:', 1)
    units = re.search(r'time:units = "days since (\d+)-(\d+)-(\d+)', header)
    dims = re.search(r'\b%s\((\w+), (\w+), (\w+)\)' % variable, header)
    sizes = {name: int(n) for name, n in re.findall(r'\t(\w+) = (?:UNLIMITED ; // \()?(\d+)', header)}

    def numbers(name):
        body = re.search(r'\b%s =(.*?);' % name, data, re.S).group(1)
        return np.array([float(v) if v.strip() not in ('_', 'NaN', 'nan') else np.nan for v in body.split(',')])
    values = numbers(variable).reshape([sizes[d] for d in dims.groups()])
    origin = date(int(units.group(1)), int(units.group(2)), int(units.group(3)))
    days = [origin + timedelta(days=int(round(t))) for t in numbers('time')]
    return values, days


def centre_coordinates(path):
    """Mean latitude and longitude of the meteorological cells (only pre.nc's lat/lon fit its own grid)."""
    data = ncdump(path, ['lat', 'lon']).split('\ndata:', 1)[1]

    def mean(name):
        body = re.search(r'\b%s =(.*?);' % name, data, re.S).group(1)
        return float(np.mean([float(v) for v in body.split(',')]))
    return mean('lat'), mean('lon')


def station_cells(dem, rows, cols):
    """Per 24-km meteorological cell (row 0 in the north, like the grids): its model cells' mean elevation, or
    None when it holds no model cell."""
    nrows, ncols = dem.values.shape
    br, bc = nrows // rows, ncols // cols
    cells = {}
    for i in range(rows):
        for j in range(cols):
            block = dem.values[i * br:(i + 1) * br, j * bc:(j + 1) * bc]
            inside = block[block != NODATA]
            if inside.size:
                cells[(i, j)] = float(inside.mean())
    return cells


def monthly_amplitudes(meteo, cells):
    """Half the mean daily temperature range per month, over the cells that hold model cells."""
    tmin, days = read_netcdf(os.path.join(meteo, 'tmin.nc'), 'tmin')
    tmax, days_max = read_netcdf(os.path.join(meteo, 'tmax.nc'), 'tmax')
    if days != days_max:
        raise InputError("tmin.nc and tmax.nc have different days")
    ranges = [[] for _ in range(12)]
    for t, day in enumerate(days):
        ranges[day.month - 1].extend(tmax[t, i, j] - tmin[t, i, j] for i, j in cells)
    return [0.5 * float(np.nanmean(r)) for r in ranges]


def write_station_file(path, title, cells, header, rows, cols, values, days, scale, decimals):
    size_y = header['nrows'] * header['cellsize'] / rows
    size_x = header['ncols'] * header['cellsize'] / cols
    top = header['yll'] + header['nrows'] * header['cellsize']
    keys = sorted(cells)
    first = days.index(START)
    with open(path, 'w') as f:
        f.write("%s, daily, %d stations at the centres of the %.0f-km cells\n" % (title, len(keys), size_x / 1000))
        f.write("YY MM DD HH " + ' '.join('%.1f' % cells[k] for k in keys) + '\n')
        f.write("YY MM DD HH " + ' '.join('%.1f' % (header['xll'] + (k[1] + 0.5) * size_x) for k in keys) + '\n')
        f.write("YY MM DD HH " + ' '.join('%.1f' % (top - (k[0] + 0.5) * size_y) for k in keys) + '\n')
        f.write("YY MM DD HH " + ' '.join('r%dc%d' % k for k in keys) + '\n')
        for t in range((END - START).days + 1):
            day = days[first + t]
            if day != START + timedelta(days=t):
                raise InputError("%s: day %d of the record is %s" % (path, t, day))
            row = values[first + t]
            f.write("%d %02d %02d 24 " % (day.year, day.month, day.day) +
                    ' '.join('%.*f' % (decimals, row[k] * scale) for k in keys) + '\n')


# ------------------------------------------------------------------ observed discharge

def read_gauge(path):
    """day -> daily discharge [m3/s] of a gauge's record, NODATA where the record has its nodata value. Its head
    lines come before the first record: year, month, day, hour, minute and the value."""
    record, nodata, first = {}, NODATA, None
    for number, line in enumerate(read_text(path, 'gauge record').split('\n'), 1):
        words = line.split()
        if first is None:
            if words[:1] == ['nodata'] and len(words) > 1:
                nodata = _number(path, number, words[1], 'nodata')
            try:
                if len(words) != 6:
                    continue
                [float(w) for w in words]
            except ValueError:
                continue
            first = number
        if not words:
            continue
        if len(words) != 6:
            raise InputError("%s, line %d: %d words, where a record is year, month, day, hour, minute and the "
                             "discharge" % (path, number, len(words)))
        try:
            day = date(*(int(_number(path, number, w, what, whole=True))
                         for w, what in zip(words[:3], ('the year', 'the month', 'the day'))))
        except ValueError as error:
            raise InputError("%s, line %d: no day (%s)" % (path, number, error))
        value = _number(path, number, words[5], 'the discharge')
        record[day] = NODATA if value == nodata else value
    if first is None:
        raise InputError("%s: no record (a line of year, month, day, hour, minute and the discharge)" % path)
    if not any(FIT_START <= day <= END and value != NODATA for day, value in record.items()):
        raise InputError("%s: no discharge from %s to %s, the days the run is compared on" % (path, FIT_START, END))
    return record


def write_observed(path, codes, records):
    with open(path, 'w') as f:
        f.write("observed daily discharge [m3/s]; -9999: none (1989 is the warm-up year)\n")
        f.write("YYYY MM DD HH " + ' '.join('%05d' % c for c in codes) + '\n')
        for t in range((END - START).days + 1):
            day = START + timedelta(days=t)
            values = [records[c].get(day, NODATA) if day >= FIT_START else NODATA for c in codes]
            f.write("%d %02d %02d 24 " % (day.year, day.month, day.day) +
                    ' '.join('%.3f' % v for v in values) + '\n')


# ------------------------------------------------------------------ control file

def interpolation_section(name, method, station_file, extra, result, low, high, statistics_code):
    return """[{name}]
{method}                         interpolation method
meteo/{station_file}   AdditionalColumns=0
{extra}
{result}                         result grid
0                         write code of the result grid
1.0                       scaling factor
{result_stem}.tab {statistics_code}   statistics file and code: daily zone means
99999                     station nodata: none in these files
2                         IDW weight (not used)
0.5                       fraction of IDW (not used)
50000                     maximum distance
0                         slope of the anisotropy main axis (degrees)
1                         anisotropy b/a
{low}                         results below ...
{low}                         ... become this
{high}                        results above ...
{high}                        ... become this
0                         SzenUse: no scenarios

""".format(name=name, method=method, station_file=station_file, extra=extra, result=result,
           result_stem=result.rsplit('.', 1)[0], low=low, high=high, statistics_code=statistics_code)


def soil_section(codes):
    code_line = ' '.join(str(c) for c in codes)

    def per(value):
        return ' '.join(str(value) for _ in codes)
    names = ['QDRAIN', 'GWSTAND', 'GWN', 'SB1', 'SB2', 'ROOT', 'INFEX', 'POND', 'QD', 'QI', 'QB', 'QG', 'GWIN',
             'GWEX', 'MACRO', 'INFILT']
    on = {'GWSTAND', 'GWN', 'SB1', 'SB2', 'INFEX', 'QD', 'QI', 'QB', 'QG', 'INFILT'}
    statistics = ''.join('soil_%s.tab %s\n' % (n.lower(), '2001' if n in on else '0') for n in names)
    grids = ['SB05 soil_sb1.asc', 'SB1_ soil_sb2.asc', 'WURZ soil_root.asc', 'Theta soil_theta.stk',
             'hh soil_hh.stk', 'hgeo soil_hgeo.stk', 'q_unten soil_qdown.stk', 'GWSTAND soil_gwstand.asc',
             'GWtheta soil_gwtheta.asc', 'GWN soil_gwn.asc', 'GWLEVEL soil_gwlevel.asc', 'QDRAIN soil_qdrain.asc',
             'saturation soil_satt.asc', 'INFEX soil_infex.asc', 'QD soil_qd.asc', 'QI soil_qi.asc',
             'DELTAGW soil_baseflow.asc', 'GWIN soil_gwin.asc', 'GWEX soil_gwex.asc', 'POND soil_pond.asc',
             'GWN-Uprise soil_uprise.asc', 'GWN-PERCOL soil_percol.asc', 'MACROPORE soil_macro.asc',
             'IRRIG soil_irrig.asc']
    grid_lines = ''.join('%s   %s grid\n0   write code\n' % (g.split()[1], g.split()[0]) for g in grids)
    return """[unsatzon_model]
1       flow control
$time   time interval in minutes
2       method: finite differences with a fixed time step
0       surface water interaction
0       ponding
0       drainage
0       clay layer
1e-9    k_sat of the clay layer (m/s)
2       ini_gw_level: the groundwater table at half the profile
{statistics}{grid_lines}0 0                         control point: none
soil_qbottom.txt
soil_theta.txt
soil_hhyd.txt
soil_other.txt
soil_etr.txt
soil_interflow.txt
{code_line}                     sub-basin codes
{kd}                   kelsqd (h)
{ki}                   kelsqi (h)
{dd}                   drainage density
{kl}                   kelsqlat (m)
{qb}                   maximum baseflow (mm per step)
{sf}                   surface-runoff fraction of snowmelt
0                           storage read mode: cold start
soil_state.txt              storage content file

""".format(statistics=statistics, grid_lines=grid_lines, code_line=code_line, kd=per(3), ki=per(8), dd=per(14),
           kl=per(0.4), qb=per(0.24), sf=per(0.1))


def routing_section(gauge_cells, links, areas, dem, observed_codes):
    # one TG block per gauge with an OL line for each gauge right above it: a second block of the same code
    # ends the run
    blocks = {}
    for upper, (lower, walked) in sorted(links.items()):
        r0, c0 = gauge_cells[upper]
        r1, c1 = gauge_cells[lower]
        slope = max(1e-4, (dem[r0, c0] - dem[r1, c1]) / walked)
        upstream = areas[upper]
        mean_q = upstream * 1e6 * REGIONAL_RUNOFF / 1000.0 / (365.25 * 86400.0)
        width = 4.5 * math.sqrt(mean_q)
        blocks.setdefault(lower, []).append(
            "OL %d (from gauge %05d) kh=1 kv=2 bm=%.1f bf=%.1f dmax=2 Mm=30 Mf=15 I=%.5f L=%.0f A=%.2f\n"
            % (upper, upper, width, 10 * width, slope, walked, upstream))
    lines = []
    for lower in sorted(blocks):
        lines.append("TG %d (gauge %05d) A=%.2f F=1.0\n" % (lower, lower, areas[lower]))
        lines.extend(blocks[lower])
    descriptors = ''.join("%d %d\n" % (code, i + 1) for i, code in enumerate(observed_codes))
    return """[routing_model]
1       flow control: on
$time   time interval in minutes
0.1 2000 60 4    qMin, qMax [l/s/km2], discharge intervals, time splitting
routed_discharge.tab 2001   routed-discharge statistics: every sub-basin, one row per step
observed_discharge.txt
{count}       observed columns
{descriptors}365     steps before the goodness-of-fit sums start: 1989 is warm-up
{lines}
""".format(count=len(observed_codes), descriptors=descriptors, lines=''.join(lines))


def control_file(zone_codes, meteo_names, meteo_sections, landuse, soils, submodels, latitude, longitude,
                 standard_grids):
    return """# {title}
$set $grids = grids/
$set $time = 1440

[output_interval]
365     log interval in hours
0       no warning about cells without station in the search radius
1       routed discharge in m3/s
0       min_to_int_end: the hour of a record marks the end of its step
WriteAsciiGrids = 1
WriteDoubleGrids = 0
WriteNetcdfGrids = 0
InitialStateDirectory = ./
DefaultOutputDirectory = output/

[output_list]
{zone_count}       number of sub-basins listed
{zone_lines}
[coordinates]
{latitude:.3f}   latitude
{longitude:.3f}    longitude
15      reference meridian
0       time shift to local time

[meteo_data_count]
{meteo_count}

[meteo_names]
{meteo_names}

{meteo_sections}[model_time]
24      start hour
{s.day}       start day
{s.month}       start month
{s.year}    start year
24      end hour
{e.day}      end day
{e.month}      end month
{e.year}    end year

[zone_grid]
$grids//zones.asc

[elevation_model]
$grids//dem.asc

[standard_grids]
{standard_grids}
[variable_grids]
0

{landuse}
{soils}
[irrigation]
0       no irrigation data
$time

{radiation}[precipitation_correction]
0       switch: the gridded precipitation is taken as it is
0.5     threshold temperature in deg C (not used)
1.04    rain constant (not used)
0.015   rain slope (not used)
1.15    snow constant (not used)
0.12    snow slope (not used)

[RegionalSuperposition]
0
$time

{evapotranspiration}{snow}{interception}[SiltingUpModel]
0
$time

{soil}[SurfaceRoutingModel]
0
$time

[groundwater_flow]
0
$time

{routing}[region_transition_distance]
5000    transition distance in m

[SpinUp]
0       no spin-up: 1989 is run once as warm-up, the fit starts in 1990

[substance_transport]
0       no tracers

[special_output]
0       no point output
$time
""".format(title="Real catchment, daily 1989-1993, built by tools/real_catchment.py", zone_count=len(zone_codes),
           zone_lines=''.join('%d\n' % c for c in zone_codes), latitude=latitude, longitude=longitude,
           meteo_count=len(meteo_names), meteo_names='\n'.join(meteo_names), meteo_sections=meteo_sections,
           s=START, e=END, standard_grids=standard_grids, landuse=landuse, soils=soils, **submodels)


ET_METHODS = {'penman': 1, 'hamon': 2}


def evapotranspiration_section(method, amplitudes):
    """Penman-Monteith (1) or HAMON (2). The sunshine and radiation coefficients are the model's documented
    example; the monthly temperature amplitude (half the mean daily range) splits the daily mean into day and
    night for Penman-Monteith."""
    grids = ''.join("%s.asc\n0\n%s.tab 2001\n" % (name, name) for name in
                    ('etp', 'etr', 'evap', 'evar', 'snowevap', 'eip'))
    return """[evapotranspiration]
1       flow control
$time   time interval in minutes
{method}       method: 1 Penman-Monteith, 2 HAMON
1 1 1 1 1 1 1 1 1 1 1 1
0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2
1.0     fk (WENDLING, not used)
{grids}rgex.tab 0
0.25 0.5 0.25 0     radiation ratio from relative sunshine duration
0.072 -0.808 1.749 -0.239   relative sunshine duration from the radiation ratio
0.7 0.05    transmissivity mean and amplitude
1000    amplitude scale height (m)
{amplitudes}
0.6 0.0     day fraction of the amplitude, annual variability
cloudiness.tab 0

""".format(method=method, grids=grids, amplitudes=' '.join('%.2f' % a for a in amplitudes))


def radiation_section(on):
    """Slope, aspect and shadows of the elevation model on the global radiation (method 1, no temperature
    correction), recomputed every day over twelve sub-intervals; only Penman-Monteith reads the factor."""
    if not on:
        return "[radiation_correction]\n0       switch\n$time\n\n"
    return ("[radiation_correction]\n1       switch\n$time   time interval in minutes\n1       method: shadows, "
            "no temperature correction\ncorr_temperature.asc\n0\n1.0     temperature correction scale (not used)\n"
            "radiation_correction.asc\n0\nshadow.asc\n0\n1       recompute every step\n"
            "12      sub-intervals per step\n\n")


def snow_section():
    """Temperature index (method 1) with textbook values: rain and snow part at 1 degC over +-1 K, melt from
    0 degC at 3 mm/(K d), liquid water up to 10 % of the snow."""
    stat = lambda name: "%s.tab 2001\n" % name
    grid = lambda name: "%s.asc\n0\n" % name
    return ("[snow_model]\n1       flow control\n$time   time interval in minutes\n1       method: temperature index\n"
            "1.0     transzone (K)\n1.0     T0R (degC)\n0.0     T0 (degC)\n0.1     CWH\n0.5     CRFR\n"
            "3.0     C0 (mm/(K d))\n2.0     C1\n0.5     C2\n0.01    z0\n1.0     RMFMIN\n3.0     RMFMAX\n"
            "0.45    ALBsnow_min\n0.85    ALBsnow_max\n" +
            grid('snow_rain') + stat('snow_rain') + grid('snow_fall') + stat('snow_fall') + grid('snow_days') +
            stat('snow_days') + grid('snow_age') + stat('snow_age') + "snow_albedo.tab 0\n" + grid('snow_outflow') +
            stat('snow_outflow') + grid('snow_melt') + stat('snow_melt') + grid('snow_solid') + grid('snow_liquid') +
            stat('snow_storage') + grid('snow_total') + "0       readgrid: start without snow\n\n")


def interception_section():
    """Method 2: fed by the snow cover's outflow, evaporating within the potential interception evaporation;
    0.2 mm of water per unit of leaf area."""
    return ("[interception_model]\n1       flow control\n$time   time interval in minutes\n2       method\n"
            "icpt_throughfall.asc\n0\nicpt_throughfall.tab 2001\nicpt_evaporation.asc\n0\n"
            "icpt_evaporation.tab 2001\nicpt_storage.asc\n0\nicpt_storage.tab 2001\n"
            "0.2     maximum water layer thickness per unit of leaf area (mm)\n0       readgrid: start empty\n\n")


# ------------------------------------------------------------------ main

# name, file, scale, decimals, method, extra line, low, high, title
VARIABLES = [
    ('temperature', 'tavg', 1.0, 2, 12, '%g    lapse rate (K/m)' % LAPSE_RATE, -60, 60, 'air temperature [deg C]'),
    ('precipitation', 'pre', 1.0, 2, 4, 'none', 0, 500, 'precipitation [mm per day]'),
    ('global_radiation', 'ssrd', 24.0, 1, 4, 'none', 0, 20000, 'global radiation [Wh/m2 per day]'),
    ('vapor_pressure', 'eabs', 0.01, 3, 4, 'none', 0, 100, 'vapour pressure [hPa]'),
    ('wind_speed', 'windspeed', 1.0, 2, 4, 'none', 0, 60, 'wind speed [m/s]'),
]
# the files read below the data folder, besides the gauges' records that idgauges.asc names
READ = ([os.path.join('morph', name) for name in ('dem.asc', 'fdir.asc', 'idgauges.asc', 'landcover_1991.asc',
                                                  'LAI_class.asc', 'soil_class.asc', 'LAI_classdefinition.txt',
                                                  'soil_classdefinition.txt')] +
        [os.path.join('meteo', stem + '.nc') for stem in [v[1] for v in VARIABLES] + ['tmin', 'tmax']])
# what build() writes below the scratch folder, where a link or a hard link could lead back into the data
WRITTEN = (['catchment.ini', 'observed_discharge.txt', os.path.join('output', 'grids')] +
           [os.path.join('grids', name + '.asc') for name in ('dem', 'zones', 'landuse', 'soil', 'flow_times')] +
           [os.path.join('meteo', v[0] + '.dat') for v in VARIABLES])


def checked_folders(parser, data, scratch):
    """The data and scratch folders as absolute paths, once the scratch folder keeps clear of every folder read and
    the files read are there: before anything is written, so that a refusal leaves everything as it was."""
    for what, name in (('data', data), ('scratch', scratch)):
        if not name:
            parser.error("argument %s: an empty name" % what)
    if not os.path.isdir(data):
        sys.exit("real_catchment.py: the data folder %s does not exist or is no folder" % data)
    # the folders below it may be links to folders elsewhere
    folders = [folder for folder in [data] + [os.path.join(data, sub) for sub in ('morph', 'meteo', 'gauge')]
               if os.path.isdir(folder)]
    for folder in folders:
        overlap = folder_overlap(scratch, folder)
        if overlap:
            sys.exit("real_catchment.py: the scratch folder %s %s the folder %s that is read: give another scratch "
                     "folder" % (scratch, overlap, folder))
    missing = [name for name in READ + ['gauge'] if not os.path.exists(os.path.join(data, name))]
    if missing:
        sys.exit("real_catchment.py: the data folder %s has no %s (it holds the real catchment's morph/, meteo/ and "
                 "gauge/)" % (data, missing[0]))
    gauges = os.path.join(data, 'gauge')
    records = os.listdir(gauges) if os.path.isdir(gauges) else []
    read = [os.path.join(data, name) for name in READ] + [os.path.join(gauges, name) for name in records]
    for name in WRITTEN:
        written = os.path.join(scratch, name)
        for folder in folders:
            if folder_overlap(written, folder):
                sys.exit("real_catchment.py: %s leads into the folder %s that is read: give another scratch folder" %
                         (written, folder))
        for path in read:
            if same_file(written, path):
                sys.exit("real_catchment.py: %s is the file %s that is read: give another scratch folder" %
                         (written, path))
    if os.path.exists(scratch) and not os.path.isdir(scratch):
        sys.exit("real_catchment.py: the scratch folder %s is no folder" % scratch)
    return os.path.abspath(data), os.path.abspath(scratch)


def main():
    parser = ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('data', help='the real-catchment data folder')
    parser.add_argument('scratch', help='folder to write into (outside the project and the data folder)')
    parser.add_argument('--evapotranspiration', choices=sorted(ET_METHODS), default='hamon',
                        help='method of potential evapotranspiration (default: hamon, see the README)')
    args = parser.parse_args()
    data, out = checked_folders(parser, args.data, args.scratch)
    try:
        build(data, out, args.evapotranspiration)
    except (InputError, GridError, FlowTimesError) as error:
        sys.exit("real_catchment.py: %s" % error)
    except OSError as error:
        sys.exit("real_catchment.py: %s: %s" % (error.filename, error.strerror))


def build(data, out, evapotranspiration):
    morph = os.path.join(data, 'morph')

    # everything is read and checked before the first file is written
    dem = Grid(os.path.join(morph, 'dem.asc'))
    header = dem.header
    fdir_grid = Grid(os.path.join(morph, 'fdir.asc'), dem)
    valid = dem.valid & fdir_grid.valid
    grids = {name: Grid(os.path.join(morph, name + '.asc'), dem)
             for name in ('idgauges', 'landcover_1991', 'LAI_class', 'soil_class')}
    fdir_grid.refuse_fractions(valid, 'flow direction')
    for name, grid in grids.items():
        grid.refuse_fractions(valid if name != 'idgauges' else grid.valid, 'code')
        if name != 'idgauges' and np.any(valid & ~grid.valid):
            raise InputError("%s: nodata inside the catchment, the first at %s" %
                             (grid.source.path, grid.first_cell(valid & ~grid.valid)))
    fdir = fdir_grid.values
    gauges = grids['idgauges'].values
    landcover = grids['landcover_1991'].values
    lai_class = grids['LAI_class'].values
    soil = grids['soil_class'].values
    for code in np.unique(gauges[grids['idgauges'].valid]):
        here = grids['idgauges'].valid & (gauges == code)
        if code < 1 or np.sum(here) > 1 or np.any(here & ~valid):
            raise InputError("%s: gauge %g at %s: a gauge is a number from 1 on that marks one cell of the "
                             "catchment (dem.asc and fdir.asc hold values there)" %
                             (grids['idgauges'].source.path, code,
                              grids['idgauges'].first_cell(here & ~valid if np.any(here & ~valid) else here)))

    zones, gauge_cells, links = subbasins(fdir, gauges, valid, header['cellsize'])
    zone_codes = sorted(int(c) for c in np.unique(zones[zones != NODATA]))
    cell_km2 = header['cellsize'] ** 2 / 1e6
    areas = {c: float(np.sum(zones == c)) * cell_km2 for c in zone_codes}
    # each sub-basin's area counts at every gauge below it
    upstream = dict(areas)
    for code in areas:
        below = links.get(code)
        while below is not None:
            upstream[below[0]] += areas[code]
            below = links.get(below[0])
    times = travel_times(fdir, np.where(valid, zones, np.nan), FLOW_VELOCITY, header['cellsize'], ESRI,
                         fdir_grid.source.path)
    flow_times = np.where(valid, times, NODATA)
    landuse = np.where(valid, np.where(landcover == 2, SEALED_CLASS, lai_class), NODATA)

    lai_path = os.path.join(morph, 'LAI_classdefinition.txt')
    lai_classes = read_lai_classes(lai_path)
    soil_path = os.path.join(morph, 'soil_classdefinition.txt')
    soil_classes = read_soil_classes(soil_path)
    for grid, code, defined, where in ((grids['LAI_class'], landuse, lai_classes, lai_path),
                                       (grids['soil_class'], soil, soil_classes, soil_path)):
        unknown = valid & ~np.isin(code, list(defined))
        if np.any(unknown):
            raise InputError("%s: class %g at %s is not defined in %s" %
                             (grid.source.path, code[unknown][0], grid.first_cell(unknown), where))
    unknown = valid & ~np.isin(landuse, list(LANDUSE))
    if np.any(unknown):
        raise InputError("%s: class %g at %s has no albedo, canopy resistance, roughness and root depth in this tool "
                         "(classes %d to %d)" % (grids['LAI_class'].source.path, landuse[unknown][0],
                                                  grids['LAI_class'].first_cell(unknown), min(LANDUSE), max(LANDUSE)))
    landuse_text = landuse_table(lai_classes, sorted(int(c) for c in np.unique(landuse[valid])))
    soil_text = soil_table(soil_classes, sorted(int(c) for c in np.unique(soil[valid])))

    # observed discharge: one column per gauge, in the order of the codes
    gauge_dir = os.path.join(data, 'gauge')
    observed_codes = sorted(gauge_cells)
    records = {c: read_gauge(os.path.join(gauge_dir, '%05d.txt' % c)) for c in observed_codes}

    # meteorology
    meteo = os.path.join(data, 'meteo')
    first, _ = read_netcdf(os.path.join(meteo, 'pre.nc'), 'pre')
    rows, cols = first.shape[1], first.shape[2]
    cells = station_cells(dem, rows, cols)
    series = []
    for name, stem, scale, decimals, method, extra, low, high, title in VARIABLES:
        values, days = read_netcdf(os.path.join(meteo, stem + '.nc'), stem)
        if values.shape[1:] != (rows, cols) or START not in days or END not in days:
            raise InputError("%s.nc: %s cells over %s..%s" % (stem, values.shape[1:], days[0], days[-1]))
        missing = [k for k in cells if np.isnan(values[days.index(START):days.index(END) + 1, k[0], k[1]]).any()]
        if missing:
            raise InputError("%s.nc: no values at the cells %s, which hold model cells" % (stem, missing))
        series.append((values, days))
    latitude, longitude = centre_coordinates(os.path.join(meteo, 'pre.nc'))
    amplitudes = monthly_amplitudes(meteo, cells)

    for sub in ('grids', 'meteo', 'output', os.path.join('output', 'grids')):
        os.makedirs(os.path.join(out, sub), exist_ok=True)
    # written, not copied: the program reads the six header lines by their place
    write_run_grid(os.path.join(out, 'grids', 'dem.asc'), dem.values, dem, lambda v: '%.10g' % v)
    write_run_grid(os.path.join(out, 'grids', 'zones.asc'), np.where(valid, zones, NODATA), dem)
    write_run_grid(os.path.join(out, 'grids', 'landuse.asc'), landuse, dem)
    write_run_grid(os.path.join(out, 'grids', 'soil.asc'), np.where(valid, soil, NODATA), dem)
    write_run_grid(os.path.join(out, 'grids', 'flow_times.asc'), flow_times, dem)
    sections = ''
    for (name, stem, scale, decimals, method, extra, low, high, title), (values, days) in zip(VARIABLES, series):
        write_station_file(os.path.join(out, 'meteo', name + '.dat'), title, cells, header, rows, cols, values, days,
                           scale, decimals)
        sections += interpolation_section(name, method, name + '.dat', extra, name + '.asc', low, high, 2001)
    write_observed(os.path.join(out, 'observed_discharge.txt'), observed_codes, records)

    standard = [
        "$grids//zones.asc zonegrid_soilmodel fillcode = 0; readcode = 1; writecode = 0;",
        "$grids//landuse.asc landuse fillcode = 1; readcode = 1; writecode = 0;",
        "$grids//soil.asc soil_types fillcode = 1; readcode = 1; writecode = 0;",
        "$grids//flow_times.asc flow_times fillcode = 1; readcode = 1; writecode = 0;",
        "albedo albedo fillcode = 0; readcode = 0; defaultValue = 0.2; writecode = 0;",
    ]
    submodels = {
        'evapotranspiration': evapotranspiration_section(ET_METHODS[evapotranspiration], amplitudes),
        'radiation': radiation_section(evapotranspiration == 'penman'), 'snow': snow_section(),
        'interception': interception_section(), 'soil': soil_section(zone_codes),
        'routing': routing_section(gauge_cells, links, upstream, dem.values, observed_codes)}
    text = control_file(zone_codes, [v[0] for v in VARIABLES], sections, landuse_text, soil_text, submodels,
                        latitude, longitude, "%d\n%s\n" % (len(standard), '\n'.join(standard)))
    with open(os.path.join(out, 'catchment.ini'), 'w') as f:
        f.write(text)
    print("catchment: %d cells, sub-basins %s (km2 %s), stations %d, written to %s" % (
        int(valid.sum()), zone_codes, ', '.join('%.1f' % areas[c] for c in zone_codes), len(cells), out))


if __name__ == '__main__':
    main()
