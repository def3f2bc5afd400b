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
              are the catchment, its values the sub-basins (whole numbers). Every grid must have its geometry.
--velocity    flow velocity in m/s: one number for every cell, or an ASCII grid of it.
--output      the grid to write; it takes the zone grid's header, nodata outside the catchment. It must not be
              one of the input grids (also not under another name or as a link to one): that ends the tool.

The grids are read by tools/ascii_grid.py (the header by its key words, in any order). A grid or an argument the
tool cannot use ends it with one line that names the file and the line or cell, or the argument, and why: exit 1
(2 for an argument it does not know).

A cell's water follows the directions from the cell's centre until the next cell belongs to another
sub-basin, lies outside the catchment or the grid, or the cell has no outflow: that last cell is the
sub-basin's outlet, and its downstream edge the end of the path. Each stretch of the path is travelled at
the velocity of the cell it lies in: a step between two neighbours is half in each, one cell size long
(straight) or 1.4142 cell sizes (diagonal); the outlet adds half its own step (half a cell size without
outflow). So with one velocity v, the time is (flow length to the outlet's centre + half the outlet's step)
/ v. Kavro makes the seconds into whole time steps, rounded up.
"""
import math
import sys

try:
    import numpy as np
except ImportError:
    sys.exit("flow_times.py needs numpy: apt-get install python3-numpy")
from ascii_grid import AsciiGrid, GridError, write_grid  # noqa: E402
from same_file import same_file  # noqa: E402
from tool_arguments import ArgumentParser  # noqa: E402

# code -> (row step, column step); rows grow southwards
COMPASS = {1: (-1, 0), 2: (-1, 1), 3: (0, 1), 4: (1, 1), 5: (1, 0), 6: (1, -1), 7: (0, -1), 8: (-1, -1)}
ESRI = {1: (0, 1), 2: (1, 1), 4: (1, 0), 8: (1, -1), 16: (0, -1), 32: (-1, -1), 64: (-1, 0), 128: (-1, 1)}
CODES = {'compass': COMPASS, 'esri': ESRI}
NO_OUTFLOW = 0


class InputError(Exception):
    """A grid or argument this tool cannot use; the text names the file or argument and, where it is one, the cell."""


def _cell(index, ncols):
    return "row %d, column %d" % (index // ncols + 1, index % ncols + 1)


def _refuse(path, what, bad, ncols):
    """Refuses the grid when `bad` (flat, over the cells) marks any cell, naming how many and the first."""
    cells = np.flatnonzero(bad)
    if cells.size:
        raise InputError("%s: %d cells of the catchment %s, the first at %s" %
                         (path, cells.size, what, _cell(int(cells[0]), ncols)))


def travel_times(directions, subbasins, velocity, cellsize, codes=COMPASS, path='flow directions',
                 velocity_name='the velocity'):
    """Seconds from each cell of the catchment to its sub-basin's outlet (NaN outside the catchment).

    directions, subbasins: arrays of one shape; a subbasins value of NaN lies outside the catchment.
    velocity: m/s, a number or an array of that shape, named velocity_name in a refusal. codes: direction code ->
    (row step, column step)."""
    nrows, ncols = subbasins.shape
    inside = ~np.isnan(subbasins).ravel()
    code = directions.ravel()
    velocity = np.broadcast_to(np.asarray(velocity, dtype=float), subbasins.shape).ravel()
    _refuse(path, "hold no direction code (%s)" % ', '.join(str(c) for c in [NO_OUTFLOW] + sorted(codes)),
            inside & ~np.isin(code, [NO_OUTFLOW] + list(codes)), ncols)
    usable = (velocity > 0) & np.isfinite(velocity)
    _refuse(velocity_name, "have no finite velocity above 0", inside & ~usable, ncols)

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
    # a velocity near the smallest number overflows: refused below, once the times are summed
    with np.errstate(divide='ignore', invalid='ignore', over='ignore'):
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
    with np.errstate(over='ignore', invalid='ignore'):
        times = np.where(inside, total + last[ahead], np.nan)
    _refuse(velocity_name, "get a travel time beyond any number (the velocity is too small)",
            inside & ~np.isfinite(times), ncols)
    return times.reshape(nrows, ncols)


def refuse_input_as_output(output, inputs):
    """Refuses an output that is one of the inputs: the same name, or the same file under another name (a hard
    or symbolic link), which writing would destroy before it is read again."""
    for option, path in inputs:
        if same_file(output, path):
            raise InputError("--output %s is the input %s %s; write the flow times to another file" %
                             (output, option, path))


def time_text(seconds):
    """A travel time as written: tenths of a second, and a time too short for them with its own digits, so that no
    cell of the catchment gets 0."""
    return '%.1f' % seconds if seconds >= 0.05 else '%.3g' % seconds


def read_velocity(text, zones):
    """--velocity: a number, or the name of a grid of the zone grid's geometry."""
    try:
        return float(text), '--velocity %s' % text
    except ValueError:
        pass
    try:
        grid = AsciiGrid(text)
    except GridError as error:
        raise InputError("--velocity %s is no number, and %s" % (text, error))
    grid.check_geometry(zones, "the zone grid's")
    return np.where(grid.valid, grid.values, np.nan), text


def main(argv=None):
    parser = ArgumentParser(description="Travel time of each cell to its sub-basin's outlet [s], the "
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
        zones = AsciiGrid(args.zones)
        if not zones.valid.any():
            raise InputError("%s: no cell of the catchment: every cell holds the nodata value %g" %
                             (args.zones, zones.nodata))
        zones.refuse_fractions(zones.valid, 'sub-basin code')
        directions = AsciiGrid(args.directions)
        directions.check_geometry(zones, "the zone grid's")
        velocity, velocity_name = read_velocity(args.velocity, zones)
        subbasins = np.where(zones.valid, zones.values, np.nan)
        times = travel_times(directions.values, subbasins, velocity, zones.cellsize, CODES[args.codes],
                             args.directions, velocity_name)
        nodata_text = zones.header_lines()[5].split()[1]
        write_grid(args.output, zones.header_lines(), times, lambda v: nodata_text if np.isnan(v) else time_text(v))
    except (InputError, GridError) as error:
        sys.exit("flow_times.py: %s" % error)
    except OSError as error:
        sys.exit("flow_times.py: %s: %s" % (args.output, error.strerror))
    for code in np.unique(subbasins[~np.isnan(subbasins)]):
        here = times[subbasins == code]
        print("sub-basin %g: %d cells, travel times %.0f to %.0f s" % (code, here.size, here.min(), here.max()))
    print("flow times: %s" % args.output)


if __name__ == '__main__':
    main()
