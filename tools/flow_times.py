#!/usr/bin/python3
"""Makes the flow_times grid: each cell's travel time to the outlet of its sub-basin, in seconds.

    /usr/bin/python3 tools/flow_times.py --directions FILE --zones FILE --velocity V|FILE --output FILE
                                         [--codes compass|esri]

--directions  ASCII grid of D8 flow directions, each cell pointing to the neighbour its water flows to:
              with --codes compass (the default) 1 north, 2 north-east, 3 east, 4 south-east, 5 south,
              6 south-west, 7 west, 8 north-west, as the surface routing numbers them; with --codes esri
              1 east, 2 south-east, 4 south, 8 south-west, 16 west, 32 north-west, 64 north, 128 north-east.
              0 marks a cell without outflow (a sink, or the outlet of the catchment). Row 1 is north.
--zones       the sub-basin grid (the zone grid, which is also zonegrid_soilmodel): its cells other than nodata
              are the catchment, its values the sub-basins. Every grid must have its geometry.
--velocity    flow velocity in m/s: one number for every cell, or an ASCII grid of it.
--output      the grid to write; it takes the zone grid's header, nodata outside the catchment. It must not be
              one of the input grids (also not under another name or as a link to one): that ends the tool.

A cell's water follows the directions from the cell's centre until the next cell belongs to another
sub-basin, lies outside the catchment or the grid, or the cell has no outflow: that last cell is the
sub-basin's outlet, and its downstream edge the end of the path. Each stretch of the path is travelled at
the velocity of the cell it lies in: a step between two neighbours is half in each, one cell size long
(straight) or 1.4142 cell sizes (diagonal); the outlet adds half its own step (half a cell size without
outflow). So with one velocity v, the time is (flow length to the outlet's centre + half the outlet's step)
/ v. Kavro makes the seconds into whole time steps, rounded up.
"""
import argparse
import math
import sys

try:
    import numpy as np
except ImportError:
    sys.exit("flow_times.py needs numpy: apt-get install python3-numpy")
from same_file import same_file  # noqa: E402

# code -> (row step, column step); rows grow southwards
COMPASS = {1: (-1, 0), 2: (-1, 1), 3: (0, 1), 4: (1, 1), 5: (1, 0), 6: (1, -1), 7: (0, -1), 8: (-1, -1)}
ESRI = {1: (0, 1), 2: (1, 1), 4: (1, 0), 8: (1, -1), 16: (0, -1), 32: (-1, -1), 64: (-1, 0), 128: (-1, 1)}
CODES = {'compass': COMPASS, 'esri': ESRI}
NO_OUTFLOW = 0


class InputError(Exception):
    """A grid this tool cannot use; the text names the file and, where it is one, the cell."""


class Grid:
    """An ASCII grid: the six header lines as written, their numbers and the values (row 1 first)."""

    def __init__(self, path):
        self.path = path
        try:
            with open(path) as f:
                lines = f.read().split('\n')
        except OSError as error:
            raise InputError("%s: %s" % (path, error.strerror))
        if not lines[0][:4].lower() == 'ncol':
            raise InputError("%s: no ASCII grid (it does not start with ncols)" % path)
        try:
            self.header_lines = [line.strip() for line in lines[:6]]
            numbers = [float(line.split()[1]) for line in self.header_lines]
        except (IndexError, ValueError):
            raise InputError("%s: the six header lines are not each a word and a number" % path)
        self.ncols, self.nrows = int(numbers[0]), int(numbers[1])
        self.xll, self.yll, self.cellsize, self.nodata = numbers[2:]
        tokens = ' '.join(lines[6:]).split()
        if len(tokens) != self.ncols * self.nrows:
            raise InputError("%s: %d values, the header announces %d x %d" %
                             (path, len(tokens), self.nrows, self.ncols))
        try:
            values = np.array(tokens, dtype=float)
        except ValueError:
            raise InputError("%s: a value is no number" % path)
        if not np.all(np.isfinite(values)):
            raise InputError("%s: a value is nan or inf" % path)
        self.values = values.reshape(self.nrows, self.ncols)

    def check_geometry(self, model):
        """The check Kavro makes: columns, rows and cell size equal, the corner's whole parts equal."""
        if (self.ncols, self.nrows, self.cellsize) != (model.ncols, model.nrows, model.cellsize) or \
                (int(self.xll), int(self.yll)) != (int(model.xll), int(model.yll)):
            raise InputError("%s: geometry %d x %d cells of %g at (%g, %g), the zone grid's %d x %d of %g at (%g, %g)"
                             % (self.path, self.ncols, self.nrows, self.cellsize, self.xll, self.yll,
                                model.ncols, model.nrows, model.cellsize, model.xll, model.yll))


def _cell(index, ncols):
    return "row %d, column %d" % (index // ncols + 1, index % ncols + 1)


def _refuse(path, what, bad, ncols):
    """Refuses the grid when `bad` (flat, over the cells) marks any cell, naming how many and the first."""
    cells = np.flatnonzero(bad)
    if cells.size:
        raise InputError("%s: %d cells of the catchment %s, the first at %s" %
                         (path, cells.size, what, _cell(int(cells[0]), ncols)))


def travel_times(directions, subbasins, velocity, cellsize, codes=COMPASS, path='flow directions'):
    """Seconds from each cell of the catchment to its sub-basin's outlet (NaN outside the catchment).

    directions, subbasins: arrays of one shape; a subbasins value of NaN lies outside the catchment.
    velocity: m/s, a number or an array of that shape. codes: direction code -> (row step, column step)."""
    nrows, ncols = subbasins.shape
    inside = ~np.isnan(subbasins).ravel()
    code = directions.ravel()
    velocity = np.broadcast_to(np.asarray(velocity, dtype=float), subbasins.shape).ravel()
    _refuse(path, "hold no direction code (%s)" % ', '.join(str(c) for c in [NO_OUTFLOW] + sorted(codes)),
            inside & ~np.isin(code, [NO_OUTFLOW] + list(codes)), ncols)
    usable = (velocity > 0) & np.isfinite(velocity)
    _refuse('the velocity', "have no finite velocity above 0", inside & ~usable, ncols)

    cells = np.arange(nrows * ncols)
    rows, columns = cells // ncols, cells % ncols
    step_r, step_c = np.zeros(cells.size, dtype=int), np.zeros(cells.size, dtype=int)
    for c, (dr, dc) in codes.items():
        step_r[code == c], step_c[code == c] = dr, dc
    to_r, to_c = rows + step_r, columns + step_c
    on_grid = (to_r >= 0) & (to_r < nrows) & (to_c >= 0) & (to_c < ncols)
    downstream = np.where(on_grid, to_r * ncols + to_c, cells)
    zone = subbasins.ravel()
    flows_on = inside & (code != NO_OUTFLOW) & on_grid & inside[downstream] & (zone[downstream] == zone)
    # the outlet and every cell outside the catchment lead to themselves
    downstream = np.where(flows_on, downstream, cells)

    half_step = 0.5 * cellsize * np.where((step_r != 0) & (step_c != 0), math.sqrt(2.0), 1.0)
    with np.errstate(divide='ignore', invalid='ignore'):
        # centre to centre of the next cell, half in each; at the outlet, half its own step
        to_next = np.where(flows_on, half_step / velocity + half_step / velocity[downstream], 0.0)
        last = np.where(inside & ~flows_on, half_step / velocity, 0.0)

    # pointer jumping: after k rounds each cell has summed the first 2^k steps of its path
    total, ahead = to_next.copy(), downstream.copy()
    for _ in range(max(1, int(cells.size).bit_length() + 1)):
        if np.array_equal(ahead[ahead], ahead):
            break
        total += total[ahead]
        ahead = ahead[ahead]
    # a path that runs into a loop never reaches an outlet
    _refuse(path, "drain into a loop of flow directions", inside & ~(inside & ~flows_on)[ahead], ncols)
    return np.where(inside, total + last[ahead], np.nan).reshape(nrows, ncols)


def refuse_input_as_output(output, inputs):
    """Refuses an output that is one of the inputs: the same name, or the same file under another name (a hard
    or symbolic link), which writing would destroy before it is read again."""
    for option, path in inputs:
        if same_file(output, path):
            raise InputError("--output %s is the input %s %s; write the flow times to another file" %
                             (output, option, path))


def write_grid(path, header_lines, values, nodata_text):
    with open(path, 'w') as f:
        f.write('\n'.join(header_lines) + '\n')
        for row in values:
            f.write(' '.join(nodata_text if np.isnan(v) else '%.1f' % v for v in row) + '\n')


def main(argv=None):
    parser = argparse.ArgumentParser(description="Travel time of each cell to its sub-basin's outlet [s], the "
                                                 "flow_times grid of Kavro.")
    parser.add_argument('--directions', required=True, help='ASCII grid of D8 flow directions')
    parser.add_argument('--zones', required=True, help='ASCII grid of the sub-basins (the zone grid)')
    parser.add_argument('--velocity', required=True, help='flow velocity [m/s]: a number, or an ASCII grid')
    parser.add_argument('--output', required=True, help='the flow_times grid to write')
    parser.add_argument('--codes', choices=sorted(CODES), default='compass',
                        help='direction codes: compass 1 (north) to 8 clockwise, or esri 1 (east) to 128')
    args = parser.parse_args(argv)
    try:
        inputs = [('--directions', args.directions), ('--zones', args.zones)]
        try:
            float(args.velocity)
        except ValueError:
            inputs.append(('--velocity', args.velocity))
        refuse_input_as_output(args.output, inputs)
        zones = Grid(args.zones)
        directions = Grid(args.directions)
        directions.check_geometry(zones)
        try:
            velocity = float(args.velocity)
        except ValueError:
            grid = Grid(args.velocity)
            grid.check_geometry(zones)
            velocity = grid.values
        subbasins = np.where(zones.values == zones.nodata, np.nan, zones.values)
        times = travel_times(directions.values, subbasins, velocity, zones.cellsize, CODES[args.codes],
                             args.directions)
        write_grid(args.output, zones.header_lines, times, zones.header_lines[5].split()[1])
    except InputError as error:
        sys.exit("flow_times.py: %s" % error)
    except OSError as error:
        sys.exit("flow_times.py: %s: %s" % (args.output, error.strerror))
    for code in np.unique(subbasins[~np.isnan(subbasins)]):
        here = times[subbasins == code]
        print("sub-basin %g: %d cells, travel times %.0f to %.0f s" % (code, here.size, here.min(), here.max()))
    print("flow times: %s" % args.output)


if __name__ == '__main__':
    main()
