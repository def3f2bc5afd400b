#!/usr/bin/python3
"""The tools of tools/ that a user runs (the README's list) given arguments they cannot take: each ends with code 2
and one line that names the tool and the argument, before anything is written; and the fit of one gauge of a run
(tools/real_catchment_fit.py) on a small run folder, its observed records with and without observations.

    /usr/bin/python3 tests/tools/tool_arguments_test.py
"""
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
TOOLS = os.path.join(SOURCE, 'tools')
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tool_test_support import fit_tables, snapshot, write  # noqa: E402


# A finished run of tools/real_catchment.py in small: daily discharge of the gauges 3 and 7 from 30 December 1989
# on, the fit tables after the rows, and the observed file of both (3 in its first column, 7 in its second).
STATISTICS = ('YY\tMM\tDD\tHH\t"3"\t"7"\n'
              'routed discharge [ m3 per sec ] _submodel:routing_model\n'
              '--\t--\t--\t--\t0.4000000\t1.0000000\n' +
              ''.join('%d\t%2d\t%2d\t24\t%.5f\t%.5f\n' % (y, m, d, 2.0 + n, 10.0 + 2 * n)
                      for n, (y, m, d) in enumerate([(1989, 12, 30), (1989, 12, 31), (1990, 1, 1), (1990, 1, 2),
                                                     (1990, 1, 3), (1990, 1, 4), (1990, 1, 5)])) +
              fit_tables(2))
CONTROL = ('[output_interval]\n24 log\n1 warn\n1 m3/s\n0 shift\nDefaultOutputDirectory = output/\n\n'
           '[routing_model]\n1 on\n1440 minutes\n1 1000 20 4 bounds\nq.tab 4001 statistics\nobserved.txt observed\n'
           '2 columns\n3 1 7 2\n0 offset\n')


def observed(rows):
    """An observed file of daily records from 30 December 1989 on: a head line, then each row's words."""
    days = ['1989 12 30', '1989 12 31', '1990 01 01', '1990 01 02', '1990 01 03', '1990 01 04', '1990 01 05']
    return 'YYYY MM DD HH g3 g7\n' + ''.join('%s 24%s\n' % (d, r) for d, r in zip(days, rows))


def make_run(folder, observed_rows):
    os.makedirs(os.path.join(folder, 'output'))
    write(folder, 'catchment.ini', CONTROL)
    write(os.path.join(folder, 'output'), 'q.tab', STATISTICS)
    write(folder, 'observed.txt', observed(observed_rows))


CLEAN = [' 1 9', ' 2 11', ' 3 14', ' 4 15', ' 5 18', ' 6 20', ' 7 21']


def run_tool(tool, arguments, folder):
    return subprocess.run(['/usr/bin/python3', os.path.join(TOOLS, tool)] + arguments, cwd=folder,
                          capture_output=True, text=True, env=dict(os.environ, MPLCONFIGDIR=folder))


class ArgumentsTest(unittest.TestCase):
    def test_an_argument_a_tool_cannot_take_ends_it_with_one_line(self):
        q = ['--discharge', 'run/output/q.tab']
        grids = ['--directions', 'd.asc', '--zones', 'z.asc', '--velocity', '1', '--output', 'times.asc']
        cases = [
            ('real_catchment_fit.py', [], 'the following arguments are required: run, gauge'),
            ('real_catchment_fit.py', ['run'], 'the following arguments are required: gauge'),
            ('real_catchment_fit.py', ['run', '3', '1990-13-01'],
             'argument first: 1990-13-01 is no day of the form YYYY-MM-DD'),
            ('real_catchment_fit.py', ['run', 'abc'], 'argument gauge: abc is no sub-basin code (a whole number)'),
            ('real_catchment_fit.py', ['run', '-3'], 'argument gauge: -3 is no sub-basin code (a whole number)'),
            ('real_catchment_fit.py', ['run', '3', '1990-01-01', 'more'], 'unrecognized arguments: more'),
            ('real_catchment_fit.py', ['run', '3', '--bogus'], 'unrecognized arguments: --bogus'),
            ('real_catchment_fit.py', ['nowhere', '3'], 'the run folder nowhere: no such folder'),
            ('real_catchment_fit.py', ['run', '5'], 'gauge 5: the run has no observed column of it (its gauges: 3 7)'),
            ('plot_discharge.py', q + ['--gauge', '5'], '--gauge 5: run/output/q.tab has no sub-basin 5 (it has 3 7)'),
            ('plot_discharge.py', q + ['--to', '1990-13-01'],
             'argument --to: 1990-13-01 is no day of the form YYYY-MM-DD'),
            ('flow_times.py', grids + ['--codes', 'x'], "argument --codes: invalid choice: 'x'"),
            ('flow_times.py', grids[:-2], 'the following arguments are required: --output'),
            ('real_catchment.py', ['data'], 'the following arguments are required: scratch'),
            ('real_catchment.py', ['data', 'scratch', '--evapotranspiration', 'x'],
             "argument --evapotranspiration: invalid choice: 'x'"),
        ]
        with tempfile.TemporaryDirectory() as folder:
            make_run(os.path.join(folder, 'run'), CLEAN)
            before = snapshot(folder)
            for tool, arguments, message in cases:
                with self.subTest(tool=tool, arguments=arguments):
                    done = run_tool(tool, arguments, folder)
                    self.assertEqual((done.returncode, done.stdout), (2, ''), done.stderr)
                    self.assertEqual(done.stderr.count('\n'), 1, done.stderr)
                    self.assertTrue(done.stderr.startswith('%s: %s' % (tool, message)), done.stderr)
                    self.assertEqual(snapshot(folder), before)


class FitTest(unittest.TestCase):
    """Observed records without an observation, in every spelling, are said for the gauge and left out of its
    scores, which are those of the file without them."""

    def fit(self, rows, gauge):
        with tempfile.TemporaryDirectory() as folder:
            make_run(os.path.join(folder, 'run'), rows)
            done = run_tool('real_catchment_fit.py', ['run', gauge], folder)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stderr, '')
            self.assertTrue(os.path.exists(os.path.join(folder, 'run', 'output', 'discharge_%05d.png' % int(gauge))))
            return done.stdout

    @staticmethod
    def scores(stdout):
        return [line for line in stdout.split('\n') if line.startswith(('  NSE', '  log-NSE', '  KGE', '  PBIAS'))]

    def test_records_without_an_observation_are_said_and_left_out(self):
        # from 1 January 1990 on (the default first fit day) the gauge 3 misses 3 January (nan), 4 January (NA,
        # an empty field between tabs in the other file) and 5 January (-9999); gauge 7 misses nothing
        spellings = [('nan, NA and -9999', [' 1 9', ' 2 11', ' 3 14', ' 4 15', ' nan 18', ' NA 20', ' -9999 21'],
                      '"nan"'),
                     ('empty fields between tabs', ['\t1\t9', '\t2\t11', '\t3\t14', '\t4\t15', '\tN/A\t18',
                                                    '\t\t20', '\t-9999\t21'], '"N/A"')]
        # the same scores as a file without those records: only 1 and 2 January are left of gauge 3
        without = self.scores(self.fit(CLEAN[:4], '3'))
        self.assertEqual(len(without), 4)
        for what, rows, first in spellings:
            with self.subTest(what):
                stdout = self.fit(rows, '3')
                said = ('observed.txt, column 1 (sub-basin 3): 3 of the 5 records (1990-01-01 to the last row) hold '
                        'no observation (an empty field, nan, NA or a value below 0 such as -9999; the first on line '
                        '6, %s): left out of the scores, gaps in the plot' % first)
                self.assertIn(said, stdout)
                self.assertEqual(self.scores(stdout), without)
                self.assertIn('sub-basin 3, 1990-01-01 to the last row: 2 pairs', stdout)
        self.assertNotIn('hold no observation', self.fit(spellings[0][1], '7'))


if __name__ == '__main__':
    unittest.main()
