#!/usr/bin/python3
"""The flow-time tool on a small grid against times worked out by hand, its refusals, and the program reading
its grid for the example.

    /usr/bin/python3 tests/tools/flow_times_test.py <kavro binary>
"""
import contextlib
import io
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
TOOL = os.path.join(SOURCE, 'tools', 'flow_times.py')
sys.path.insert(0, os.path.dirname(TOOL))
from flow_times import COMPASS, ESRI, main  # noqa: E402
from tool_test_support import program_from_command_line, write  # noqa: E402

KAVRO = None  # the program, from the command line

HEADER = 'ncols 4\nnrows 4\nxllcorner 1000\nyllcorner 2000\ncellsize 100\nNODATA_value -9999\n'
N = -9999
ZONES = [[1, 1, 2, 2],
         [1, 1, 2, 2],
         [1, 1, 2, 2],
         [N, 1, 2, 2]]
# 1 north, clockwise to 8 north-west; 0 no outflow. (2,2) flows east into sub-basin 2, (4,2) south off the grid.
DIRECTIONS = [[3, 5, 5, 6],
              [4, 3, 5, 7],
              [3, 5, 5, 6],
              [N, 5, 0, 7]]
# At 0.5 m/s a straight step of 100 m takes 200 s, a diagonal one D; the outlet adds half its own step.
D = 100 * math.sqrt(2) / 0.5
AT_HALF_METRE = [[500, 300, 700, D + 500],
                 [D + 300, 100, 500, 700],
                 [500, 300, 300, D + 100],
                 [None, 100, 100, 300]]


def text(rows):
    return HEADER + ''.join(' '.join(str(v) for v in row) + '\n' for row in rows)


def read_bytes(path):
    with open(path, 'rb') as f:
        return f.read()


def read_values(path):
    with open(path) as f:
        lines = f.read().split('\n')
    return lines[:6], [[float(v) for v in line.split()] for line in lines[6:] if line.strip()]


class FlowTimesTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.zones = write(self.dir, 'zones.asc', text(ZONES))

    def tearDown(self):
        shutil.rmtree(self.dir)

    def run_tool(self, directions, velocity, codes=None):
        output = os.path.join(self.dir, 'flow_times.asc')
        args = ['--directions', write(self.dir, 'dir.asc', text(directions)), '--zones', self.zones,
                '--velocity', velocity, '--output', output] + (['--codes', codes] if codes else [])
        with contextlib.redirect_stdout(io.StringIO()):
            main(args)
        return read_values(output)

    def expect_times(self, values, expected):
        for r, row in enumerate(expected):
            for c, seconds in enumerate(row):
                with self.subTest(row=r + 1, column=c + 1):
                    self.assertAlmostEqual(values[r][c], N if seconds is None else seconds, delta=0.05)

    def test_constant_velocity_in_both_direction_codes(self):
        esri = {v: k for k, v in ESRI.items()}
        as_esri = [[v if v in (N, 0) else esri[COMPASS[v]] for v in row] for row in DIRECTIONS]
        for codes, directions in ((None, DIRECTIONS), ('esri', as_esri)):
            with self.subTest(codes=codes or 'compass'):
                header, values = self.run_tool(directions, '0.5', codes)
                self.assertEqual(header, HEADER.split('\n')[:6])
                self.expect_times(values, AT_HALF_METRE)

    def test_velocity_grid_each_stretch_at_the_velocity_of_its_cell(self):
        # column 2 flows at 1 m/s, the rest at 0.5; outside the catchment the velocity does not matter
        velocity = [[0.5, 1, 0.5, 0.5], [0.5, 1, 0.5, 0.5], [0.5, 1, 0.5, 0.5], [N, 1, 0.5, 0.5]]
        _, values = self.run_tool(DIRECTIONS, write(self.dir, 'v.asc', text(velocity)))
        h = 50 * math.sqrt(2)  # half a diagonal step [m]
        column_one = [[50 / 0.5 + 50 + 150, 50 + 50 + 50],
                      [h / 0.5 + h / 1 + 150, 50],
                      [50 / 0.5 + 50 + 150, 50 + 50 + 50],
                      [None, 50]]
        # sub-basin 2 keeps its times
        expected = [ones + at_half[2:] for ones, at_half in zip(column_one, AT_HALF_METRE)]
        self.expect_times(values, expected)

    def test_refusals_name_the_file_and_the_first_cell(self):
        loop = [row[:] for row in DIRECTIONS]
        loop[0][2], loop[1][2] = 5, 1  # (1,3) and (2,3) point at each other; (1,4), (2,4) drain into them
        cases = [('a loop', loop, '0.5', 'dir.asc: 4 cells of the catchment drain into a loop of flow directions, '
                                         'the first at row 1, column 3'),
                 ('an unknown code', [[9 if (r, c) == (2, 1) else v for c, v in enumerate(row)]
                                      for r, row in enumerate(DIRECTIONS)], '0.5',
                  'dir.asc: 1 cells of the catchment hold no direction code (0, 1, 2, 3, 4, 5, 6, 7, 8), the first '
                  'at row 3, column 2'),
                 ('no direction inside', [[N] + row[1:] for row in DIRECTIONS], '0.5', 'first at row 1, column 1'),
                 ('no velocity', DIRECTIONS, '0', '--velocity 0: 15 cells of the catchment have no finite velocity'),
                 ('an endless velocity', DIRECTIONS, 'inf', '--velocity inf: 15 cells'),
                 ('a velocity grid with a hole', DIRECTIONS,
                  write(self.dir, 'v.asc', text([[N if (r, c) == (3, 3) else 1 for c in range(4)] for r in range(4)])),
                  'v.asc: 1 cells of the catchment have no finite velocity above 0, the first at row 4, column 4')]
        for what, directions, velocity, message in cases:
            with self.subTest(what), self.assertRaises(SystemExit) as caught:
                self.run_tool(directions, velocity)
            self.assertIn(message, str(caught.exception))

        shifted = write(self.dir, 'shifted.asc', text(DIRECTIONS).replace('xllcorner 1000', 'xllcorner 1100'))
        short = write(self.dir, 'short.asc', text(DIRECTIONS[:3]))
        for path, message in ((shifted, 'geometry 4 x 4 cells of 100 at (1100, 2000), the zone grid'),
                              (short, '12 values where the header announces 4 rows of 4')):
            with self.subTest(path), self.assertRaises(SystemExit) as caught:
                main(['--directions', path, '--zones', self.zones, '--velocity', '1', '--output', 'x.asc'])
            self.assertIn(message, str(caught.exception))
        self.assertFalse(os.path.exists('x.asc'))

    def test_an_output_that_is_an_input_is_refused_and_the_input_kept(self):
        directions = write(self.dir, 'dir.asc', text(DIRECTIONS))
        velocity = write(self.dir, 'v.asc', text([[1] * 4] * 4))
        os.link(self.zones, os.path.join(self.dir, 'zones_hard.asc'))
        os.symlink('dir.asc', os.path.join(self.dir, 'dir_link.asc'))
        arguments = {'--directions': directions, '--zones': self.zones, '--velocity': velocity}
        cases = [('the same name', '--zones', self.zones),
                 ('another spelling of the name', '--directions',
                  os.path.join(self.dir, '..', os.path.basename(self.dir), 'dir.asc')),
                 ('a hard link', '--zones', os.path.join(self.dir, 'zones_hard.asc')),
                 ('a symbolic link', '--directions', os.path.join(self.dir, 'dir_link.asc')),
                 ('the velocity grid', '--velocity', velocity)]
        before = {path: read_bytes(path) for path in arguments.values()}
        for what, option, output in cases:
            with self.subTest(what), self.assertRaises(SystemExit) as caught:
                main([a for pair in arguments.items() for a in pair] + ['--output', output])
            self.assertIn('--output %s is the input %s %s' % (output, option, arguments[option]),
                          str(caught.exception))
        for path, content in before.items():
            self.assertEqual(read_bytes(path), content, path)

        # as a user meets it: exit 1, the grid as it was
        tool = subprocess.run(['/usr/bin/python3', TOOL, '--directions', directions, '--zones', self.zones,
                               '--velocity', '0.5', '--output', self.zones], capture_output=True, text=True)
        self.assertEqual(tool.returncode, 1)
        self.assertIn('is the input --zones', tool.stderr)
        self.assertEqual(read_bytes(self.zones), before[self.zones])

    def test_a_header_in_any_order_and_case_gives_the_same_times(self):
        lines = HEADER.split('\n')[:6]
        for what, header in [('reversed', '\n'.join(reversed(lines)) + '\n'),
                             ('capitals, tabs and no nodata line', 'NCOLS\t4\nNROWS\t4\nXLLCORNER\t1000\n'
                                                                    'YLLCORNER\t2000\nCELLSIZE\t100\n'),
                             ('centres', HEADER.replace('xllcorner 1000', 'xllcenter 1050')
                                               .replace('yllcorner 2000', 'yllcenter 2050'))]:
            with self.subTest(what):
                write(self.dir, 'dir.asc', text(DIRECTIONS).replace(HEADER, header))
                output = os.path.join(self.dir, 'flow_times.asc')
                with contextlib.redirect_stdout(io.StringIO()):
                    main(['--directions', os.path.join(self.dir, 'dir.asc'), '--zones', self.zones, '--velocity',
                          '0.5', '--output', output])
                header_written, values = read_values(output)
                # the zone grid's header, in the order the program reads it
                self.assertEqual(header_written, HEADER.split('\n')[:6])
                self.expect_times(values, AT_HALF_METRE)

    def test_grids_and_velocities_it_cannot_use_end_it_with_one_line(self):
        """As a user meets them: exit 1, one line naming the file and line or the argument, and no output."""
        directions = write(self.dir, 'dir.asc', text(DIRECTIONS))
        zones = text(ZONES)
        cases = [
            # what, zone grid text (or bytes), velocity, the line after "flow_times.py: "
            ('a cell size of 0', zones.replace('cellsize 100', 'cellsize 0'), '1',
             'z.asc, line 5: cellsize 0: a cell size must be a finite number above 0'),
            ('a negative cell size', zones.replace('cellsize 100', 'cellsize -100'), '1',
             'z.asc, line 5: cellsize -100: a cell size'),
            ('negative columns', zones.replace('ncols 4', 'ncols -3'), '1',
             'z.asc, line 1: ncols -3 is no whole number above 0'),
            ('endless columns', zones.replace('ncols 4', 'ncols 1e400'), '1', 'z.asc, line 1: ncols 1e400 is no whole'),
            ('nan columns', zones.replace('ncols 4', 'ncols nan'), '1', 'z.asc, line 1: ncols nan is no whole'),
            ('a fraction of rows', zones.replace('nrows 4', 'nrows 3.5'), '1', 'z.asc, line 2: nrows 3.5 is no whole'),
            ('a corner of nan', zones.replace('xllcorner 1000', 'xllcorner nan'), '1',
             'z.asc, line 3: xllcorner nan is no finite number'),
            ('a header line missing', zones.replace('nrows 4\n', ''), '1', 'z.asc: no ASCII grid: its header has no '
                                                                           'nrows line'),
            ('a key word twice', zones.replace('nrows 4', 'ncols 4'), '1', 'z.asc, line 2: ncols repeats the ncols'),
            ('an unknown key word', zones.replace('nrows 4', 'rows 4'), '1', 'z.asc, line 2: "rows" is no key word'),
            ('a value of nan', zones.replace('1 1 2 2\n-9999', '1 1 nan 2\n-9999'), '1',
             'z.asc, line 9: nan (row 3, column 3) is no finite number'),
            ('a value that is no number', zones.replace('-9999 1 2 2', '-9999 1 2 x'), '1',
             'z.asc, line 10: "x" (row 4, column 4) is no number'),
            ('a value short', zones.replace('-9999 1 2 2', '-9999 1 2'), '1',
             'z.asc: 15 values where the header announces 4 rows of 4; the values end on line 10'),
            ('a binary file', b'ncols 4\n\x00\x01\x02', '1', 'z.asc, line 2: a binary file, no ASCII grid'),
            ('bytes that are no text', b'\xff\xfe\x00n', '1', 'z.asc, line 1: a binary file'),
            ('bytes that are no text', b'ncols 4\nnrows \xe9', '1', 'z.asc, line 2: a byte that is no text'),
            ('no catchment cell', HEADER + '-9999 -9999 -9999 -9999\n' * 4, '1',
             'z.asc: no cell of the catchment: every cell holds the nodata value -9999'),
            ('a zone code that is no whole number', zones.replace('1 1 2 2\n-9999', '1 1.5 2 2\n-9999'), '1',
             'z.asc: 1.5 at row 3, column 2 (line 9) is no whole number, no sub-basin code'),
            ('a velocity too small to divide by', zones, '1e-320',
             '--velocity 1e-320: 15 cells of the catchment get a travel time beyond any number'),
            ('a velocity of nan', zones, 'nan', '--velocity nan: 15 cells of the catchment have no finite velocity'),
            ('a velocity that is neither a number nor a grid', zones, 'fast',
             '--velocity fast is no number, and fast: cannot be read'),
        ]
        output = os.path.join(self.dir, 'flow_times.asc')
        for what, zone_text, velocity, message in cases:
            with self.subTest(what):
                with open(os.path.join(self.dir, 'z.asc'), 'wb') as f:
                    f.write(zone_text if isinstance(zone_text, bytes) else zone_text.encode())
                tool = subprocess.run(['/usr/bin/python3', TOOL, '--directions', directions, '--zones', 'z.asc',
                                       '--velocity', velocity, '--output', output], cwd=self.dir,
                                      capture_output=True, text=True)
                self.assertEqual((tool.returncode, tool.stdout), (1, ''))
                self.assertEqual(tool.stderr, 'flow_times.py: %s' % message + tool.stderr[15 + len(message):])
                self.assertEqual(tool.stderr.count('\n'), 1, tool.stderr)
                self.assertFalse(os.path.exists(output))

    def test_a_time_too_short_for_tenths_is_not_written_as_zero(self):
        _, values = self.run_tool(DIRECTIONS, '1e10')
        for r, row in enumerate(AT_HALF_METRE):
            for c, seconds in enumerate(row):
                if seconds is not None:
                    with self.subTest(row=r + 1, column=c + 1):
                        self.assertAlmostEqual(values[r][c] / (seconds * 0.5e-10), 1, delta=0.005)


def steepest_descent(dem, inside, cellsize):
    """Compass D8 codes of the cells of the catchment: the steepest drop to a neighbour inside, 0 without one."""
    nrows, ncols = dem.shape
    codes = np.where(inside, 0, N)
    for r, c in zip(*np.nonzero(inside)):
        best = 0.0
        for code, (dr, dc) in COMPASS.items():
            rr, cc = r + dr, c + dc
            if 0 <= rr < nrows and 0 <= cc < ncols and inside[rr, cc]:
                drop = (dem[r, c] - dem[rr, cc]) / (cellsize * (math.sqrt(2) if dr and dc else 1))
                if drop > best:
                    best, codes[r, c] = drop, code
    return codes


class ExampleRunTest(unittest.TestCase):
    """The example with a flow_times grid made by the tool: the soil model and the surface routing take it
    without the INFO entry of a run without one, and divide each sub-basin into the zones its seconds give."""

    def test_program_reads_the_tools_grid(self):
        with tempfile.TemporaryDirectory() as work:
            run = os.path.join(work, 'valley')
            shutil.copytree(os.path.join(SOURCE, 'examples', 'valley'), run)
            grids = os.path.join(run, 'grids')
            zones = np.loadtxt(os.path.join(grids, 'zones.asc'), skiprows=6)
            dem = np.loadtxt(os.path.join(grids, 'dem.asc'), skiprows=6)
            with open(os.path.join(grids, 'zones.asc')) as f:
                header = ''.join(f.readline() for _ in range(6))
            inside = zones != N
            directions = steepest_descent(dem, inside, 100.0)
            write(grids, 'fdir.asc', header + ''.join(' '.join('%d' % v for v in row) + '\n' for row in directions))
            tool = subprocess.run(['/usr/bin/python3', TOOL, '--directions', 'grids/fdir.asc', '--zones',
                                   'grids/zones.asc', '--velocity', '0.1', '--output', 'grids/flow_times.asc'],
                                  cwd=run, capture_output=True, text=True)
            self.assertEqual(tool.returncode, 0, tool.stderr)

            with open(os.path.join(run, 'valley.ini')) as f:
                control = f.read()
            control = control.replace('19      number of grid lines that follow\n',
                                      '20      number of grid lines that follow\n'
                                      '$grids//flow_times.asc flow_times fillcode = 0; readcode = 1; writecode = 0;\n')
            control = control.replace('26       end day', '15       end day')  # one day will do
            write(run, 'valley.ini', control)
            done = subprocess.run([KAVRO, 'valley.ini'], cwd=run, env=dict(os.environ, OMP_NUM_THREADS='1'),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.assertEqual(done.returncode, 0)
            with open(os.path.join(run, 'Kavro_Diag.xml'), errors='replace') as f:
                diagnostics = f.read()
            # the INFO entry of a run without the grid, and the WARNINGs of cells without a time
            for entry in ('no flow travel time grid', 'have no travel time', 'hold no flow time'):
                self.assertFalse(entry in diagnostics, entry)

            # zone of a cell: its seconds in hourly steps, rounded up, at least 1
            _, seconds = read_values(os.path.join(grids, 'flow_times.asc'))
            steps = np.maximum(1, np.ceil(np.array(seconds) / 3600))
            expected = {}
            for code in np.unique(zones[inside]):
                here = steps[zones == code]
                counts = np.bincount(here.astype(int))[1:]
                expected[int(code)] = (len(counts), ['%5.3f' % (n / here.size) for n in counts])
            self.assertGreater(max(z for z, _ in expected.values()), 2)
            with open(os.path.join(run, 'modell_0.log')) as f:
                log = f.read()
            for title in ('flow time distribution:', 'Flow time distribution:'):  # soil model, surface routing
                with self.subTest(title):
                    block = log.split(title + '\n')[1]
                    for code, (count, shares) in expected.items():
                        line = re.search(r'^TG\t *%d\t\( *(\d+)\tZonen\):(.*)$' % code, block, re.M)
                        self.assertIsNotNone(line, block)
                        self.assertEqual((int(line.group(1)), line.group(2).split()), (count, shares))


if __name__ == '__main__':
    KAVRO = program_from_command_line()
    if KAVRO is None:
        del ExampleRunTest
    unittest.main(verbosity=2)
