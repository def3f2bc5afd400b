#!/usr/bin/python3
"""The discharge plot's readers on small files, and the tool on a run of the example with an observed file.

    /usr/bin/python3 tests/tools/plot_discharge_test.py <kavro binary>
"""
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from datetime import datetime, timedelta

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
TOOL = os.path.join(SOURCE, 'tools', 'plot_discharge.py')
sys.path.insert(0, os.path.dirname(TOOL))
from plot_discharge import DischargeTable, InputError, read_control, read_observed  # noqa: E402
from tool_test_support import fit_tables, program_from_command_line, snapshot, write  # noqa: E402

KAVRO = None  # the program, from the command line


def read_bytes(path):
    with open(path, 'rb') as f:
        return f.read()


HEAD = ('YY\tMM\tDD\tHH\t"3"\t"7"\n'
        'routed discharge [ m3 per sec ] _submodel:routing_model\n'
        '--\t--\t--\t--\t0.4000000\t1.0000000\n')
ROWS = ('2021\t 3\t15\t23\t0.10000\t1.00000\n'
        '2021\t 3\t15\t24\t0.20000\t2.00000\n'
        '2021\t 3\t16\t 1\t0.30000\t3.00000\n')


class ReadersTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def expect_refusals(self, read, cases):
        """Each case (what, file text, part of the message): the reader refuses the file with that message."""
        for what, text, message in cases:
            with self.subTest(what):
                with self.assertRaises(InputError) as caught:
                    read(write(self.dir, 'file.txt', text))
                self.assertIn(message, str(caught.exception))

    def test_discharge_rows_end_before_the_fit_tables(self):
        for tables in ('', fit_tables(2)):
            table = DischargeTable(write(self.dir, 'q.tab', HEAD + ROWS + tables))
            self.assertEqual(table.columns, ['3', '7'])
            self.assertEqual(table.unit(), 'routed discharge [ m3 per sec ]')
            # hour 24 is the end of the day
            self.assertEqual(table.dates, [datetime(2021, 3, 15, 23), datetime(2021, 3, 16), datetime(2021, 3, 16, 1)])
            self.assertEqual(table.values[table.column('7')], [1.0, 2.0, 3.0])
            self.assertEqual(bool(table.fit), bool(tables))
        self.assertEqual(sorted(table.fit), sorted(['lin. R-square', 'log. R-square', 'coeff.var.lin',
                                                    'coeff.var.log']))
        self.assertEqual(table.fit['coeff.var.lin'][0], [0.5, 0.6])
        self.assertEqual(table.fit['lin. R-square'][-10], [0.4, 0.5])

    def test_discharge_files_that_are_no_statistics_are_named_with_their_line(self):
        cases = [('no head', 'a\tb\n' + ROWS, 'no statistics file'),
                 ('a row short of a column', HEAD + '2021\t 3\t15\t23\t0.1\n', 'line 4: 5 fields'),
                 ('a value that is no number', HEAD + '2021\t 3\t15\t23\t0.1\tx\n', 'line 4'),
                 ('something after the rows', HEAD + ROWS + 'total\t1\t2\n', 'line 7: neither a row')]
        self.expect_refusals(DischargeTable, cases)

    def test_observed_file_as_the_run_reads_it(self):
        path = write(self.dir, 'obs.txt', 'observed discharge\n 2021 the head may hold numbers after a blank\n'
                                          '2021 03 15 24 1.5 -9999\n\n2021 03 16 01 2.5 0.7\n')
        observed = read_observed(path)
        self.assertEqual(observed.dates, [datetime(2021, 3, 16), datetime(2021, 3, 16, 1)])
        self.assertEqual(observed.records, [[1.5, -9999.0], [2.5, 0.7]])
        self.assertEqual(observed.lines, [3, 5])
        # a record may say it holds no value of a column, in any of these spellings; tabs after its last value
        # end it
        observed = read_observed(write(self.dir, 'gaps.txt', '2021\t03\t15\t24\t\t1\t\n2021 03 16 01 NA nan\n'
                                                             '2021 03 16 02 n/a Null\n'))
        self.assertTrue(all(math.isnan(v) for v in observed.records[0][:1] + observed.records[1] +
                            observed.records[2]))
        self.assertEqual(observed.records[0][1], 1.0)
        self.assertEqual(observed.words[1], ['NA', 'nan'])
        cases = [('a record short of a value', '2021 3 15 1 1 2\n2021 3 15 2 1\n', 'line 2: 1 values'),
                 ('a word that is no value', '2021 3 15 1 1 2\n2021 3 15 2 1 x\n', 'line 2: no record'),
                 ('a date twice', '2021 3 15 1 1\n2021 3 15 1 2\n', 'line 2: the date'),
                 ('no record', 'head only\n', 'no record')]
        self.expect_refusals(read_observed, cases)

    def test_control_file_names_the_files_and_columns(self):
        # the preprocessed copy wins over the file it was made from
        write(self.dir, 'run.ini', '[routing_model]\nbroken\n')
        write(self.dir, 'run.ini.$$$',
              '[output_interval]\n24 log\n1 warn\n1 m3/s\n0 shift\nWriteAsciiGrids = 1\n'
              'DefaultOutputDirectory = out/  free text\nWriteNetcdfGrids = 0\n\n'
              '[routing_model]\n1 on\n60 minutes\n1 1000 20 4 bounds\nq.tab 4001 statistics\n'
              'gauges.txt observed\n2 columns\n3 2 7\n1\n0 offset\n')
        statistics, observed, columns = read_control(os.path.join(self.dir, 'run.ini'))
        self.assertEqual(statistics, os.path.join(self.dir, 'out/q.tab'))
        self.assertEqual(observed, os.path.join(self.dir, 'gauges.txt'))
        self.assertEqual(columns, {'3': 2, '7': 1})


# Daily rows of two gauges and their observations, scored from 16 to 20 March. Gauge 3: the rows of 15 and 21
# March lie outside the period (their pairs would change every score), 19 March has no observation. Gauge 7:
# powers of ten, so that the efficiency of the logarithms is worked out in decimal logarithms (the ratio of two
# sums of squares does not depend on the base); its pair of 19 March has no simulated value above 0.
SCORED_ROWS = HEAD + (
    '2021\t 3\t15\t24\t1.00000\t1.00000\n'
    '2021\t 3\t16\t24\t2.00000\t10.00000\n'
    '2021\t 3\t17\t24\t2.00000\t10.00000\n'
    '2021\t 3\t18\t24\t4.00000\t1000.00000\n'
    '2021\t 3\t19\t24\t5.00000\t0.00000\n'
    '2021\t 3\t20\t24\t5.00000\t1000.00000\n'
    '2021\t 3\t21\t24\t0.00000\t1.00000\n')
SCORED_OBSERVED = ('observed daily discharge\nYYYY MM DD HH g3 g7\n'
                   '2021 03 15 24 50 1\n'
                   '2021 03 16 24 1 1\n'
                   '2021 03 17 24 2 10\n'
                   '2021 03 18 24 3 100\n'
                   '2021 03 19 24 -9999 50\n'
                   '2021 03 20 24 6 1000\n'
                   '2021 03 21 24 100 7\n')
# Gauge 3 over the period: observed 1, 2, 3, 6 (mean 3), simulated 2, 2, 4, 5 (mean 3.25).
# Squared errors 1 + 0 + 1 + 1 = 3; observed deviations -2, -1, 0, 3 (squares 14); simulated deviations -1.25,
# -1.25, 0.75, 1.75 (squares 6.75); their products 2.5 + 1.25 + 0 + 5.25 = 9.
GAUGE_3 = {'NSE': 1 - 3 / 14,
           'KGE': 1 - math.sqrt((9 / math.sqrt(14 * 6.75) - 1) ** 2 + (math.sqrt(6.75 / 14) - 1) ** 2 +
                                (3.25 / 3 - 1) ** 2),
           'PBIAS': 100 * (13 - 12) / 12}
# Gauge 7, logarithms of the four pairs with both above 0: observed 0, 1, 2, 3 (mean 1.5, squares 5), simulated
# 1, 1, 3, 3: squared errors 1 + 0 + 1 + 0 = 2.
GAUGE_7_LOG_NSE = 1 - 2 / 5


class ScoresTest(unittest.TestCase):
    """The tool's own scores over a period, against figures worked out by hand."""

    def run_tool(self, folder, *arguments):
        return subprocess.run(['/usr/bin/python3', TOOL, '--discharge', os.path.join(folder, 'q.tab'), '--observed',
                               os.path.join(folder, 'obs.txt'), '--column', '3=1', '--column', '7=2',
                               '--output', os.path.join(folder, 'q.png')] + list(arguments),
                              capture_output=True, text=True, env=dict(os.environ, MPLCONFIGDIR=folder))

    @staticmethod
    def figures(stdout, code):
        """{measure: value} of a gauge's block of scores."""
        lines = stdout.split('\n')
        start = next(n for n, line in enumerate(lines) if line.startswith('sub-basin %s, 2021' % code))
        found = {}
        for line in lines[start + 1:]:
            if not line.startswith('  '):
                break
            words = line.split()
            found[words[0]] = None if words[1] == 'undefined' else float(words[1].rstrip('%'))
        return lines[start], found

    def test_scores_of_a_period_worked_out_by_hand(self):
        with tempfile.TemporaryDirectory() as folder:
            write(folder, 'q.tab', SCORED_ROWS)
            write(folder, 'obs.txt', SCORED_OBSERVED)
            for axis in ([], ['--log']):
                with self.subTest(axis=axis):
                    done = self.run_tool(folder, '--from', '2021-03-16', '--to', '2021-03-20', *axis)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    head, gauge3 = self.figures(done.stdout, '3')
                    self.assertIn('2021-03-16 to 2021-03-20: 4 pairs', head)
                    for measure, value in GAUGE_3.items():
                        self.assertAlmostEqual(gauge3[measure], value, places=2 if measure == 'PBIAS' else 4,
                                               msg=measure)
                    head, gauge7 = self.figures(done.stdout, '7')
                    self.assertIn(': 5 pairs', head)
                    self.assertAlmostEqual(gauge7['log-NSE'], GAUGE_7_LOG_NSE, places=4)
                    with open(os.path.join(folder, 'q.png'), 'rb') as f:
                        self.assertEqual(f.read(8), b'\x89PNG\r\n\x1a\n')

    def test_periods_that_score_nothing_are_refused_or_said(self):
        with tempfile.TemporaryDirectory() as folder:
            write(folder, 'q.tab', SCORED_ROWS)
            write(folder, 'obs.txt', SCORED_OBSERVED)
            cases = [('the first day after the last', ['--from', '2021-03-20', '--to', '2021-03-16'], 2, 'lies after'),
                     ('no day', ['--from', '2021-3-32'], 2, 'no day of the form'),
                     ('no row within it', ['--from', '2022-01-01'], 1, 'no rows within')]
            for what, arguments, code, message in cases:
                with self.subTest(what):
                    done = self.run_tool(folder, *arguments)
                    self.assertEqual(done.returncode, code)
                    self.assertIn(message, done.stderr)
            # a day whose only observation is missing: its row is plotted, nothing is scored
            done = self.run_tool(folder, '--from', '2021-03-19', '--to', '2021-03-19', '--gauge', '3')
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn('2021-03-19 to 2021-03-19: 0 pairs', done.stdout)
            self.assertNotIn('NSE', done.stdout)

    def test_a_plot_that_cannot_be_written_ends_with_one_line(self):
        with tempfile.TemporaryDirectory() as folder:
            write(folder, 'q.tab', SCORED_ROWS)
            write(folder, 'obs.txt', SCORED_OBSERVED)
            os.mkdir(os.path.join(folder, 'taken.png'))
            cases = [('into a missing folder', os.path.join(folder, 'missing', 'q.png'), 'does not exist'),
                     ('onto a folder', os.path.join(folder, 'taken.png'), 'cannot be written'),
                     ('a suffix of no image format', os.path.join(folder, 'q.tab2'), 'cannot be written')]
            for what, output, message in cases:
                with self.subTest(what):
                    done = self.run_tool(folder, '--output', output)
                    self.assertEqual(done.returncode, 1)
                    self.assertEqual(done.stderr.count('\n'), 1, done.stderr)
                    self.assertTrue(done.stderr.startswith('plot_discharge.py: ') and message in done.stderr,
                                    done.stderr)
            self.assertFalse(os.path.exists(os.path.join(folder, 'missing')))
            self.assertEqual(os.listdir(os.path.join(folder, 'taken.png')), [])
            self.assertFalse(os.path.exists(os.path.join(folder, 'q.tab2')))

    def test_an_output_that_is_a_file_read_is_refused_and_the_file_kept(self):
        with tempfile.TemporaryDirectory() as folder:
            os.mkdir(os.path.join(folder, 'out'))
            write(os.path.join(folder, 'out'), 'q.tab', SCORED_ROWS)
            write(folder, 'obs.txt', SCORED_OBSERVED)
            write(folder, 'run.ini', '[output_interval]\n')
            write(folder, 'run.ini.$$$', '[output_interval]\n24 log\n1 warn\n1 m3/s\n0 shift\n'
                                         'DefaultOutputDirectory = out/\n\n[routing_model]\n1 on\n60 minutes\n'
                                         '1 1000 20 4 bounds\nq.tab 4001 statistics\nobs.txt observed\n'
                                         '2 columns\n3 1 7 2\n0 offset\n')
            os.link(os.path.join(folder, 'out', 'q.tab'), os.path.join(folder, 'linked.png'))
            os.symlink('obs.txt', os.path.join(folder, 'pointing.png'))
            files = {name: read_bytes(os.path.join(folder, name))
                     for name in ('out/q.tab', 'obs.txt', 'run.ini', 'run.ini.$$$')}
            named = ['--discharge', os.path.join(folder, 'out', 'q.tab'), '--observed',
                     os.path.join(folder, 'obs.txt'), '--column', '3=1']
            cases = [('the discharge file', named, 'out/q.tab'),
                     ('the observed file', named, 'obs.txt'),
                     ('the discharge file', named, 'out/../out/q.tab'),
                     ('the discharge file', named, 'linked.png'),
                     ('the observed file', named, 'pointing.png'),
                     ('the control file', ['run.ini'], 'run.ini'),
                     ("the run's preprocessed copy", ['run.ini'], 'run.ini.$$$'),
                     ('the observed file', ['run.ini'], 'pointing.png')]
            for what, arguments, output in cases:
                with self.subTest(output=output, what=what):
                    done = subprocess.run(['/usr/bin/python3', TOOL] + arguments + ['--output', output], cwd=folder,
                                          capture_output=True, text=True, env=dict(os.environ, MPLCONFIGDIR=folder))
                    self.assertEqual(done.returncode, 1, done.stderr)
                    self.assertEqual(done.stderr.count('\n'), 1, done.stderr)
                    self.assertTrue(done.stderr.startswith('plot_discharge.py: --output %s is %s ' % (output, what)),
                                    done.stderr)
                    self.assertEqual(done.stdout, '')
            for name, data in files.items():
                self.assertEqual(read_bytes(os.path.join(folder, name)), data, name)

    def test_a_spin_up_is_scored_on_its_last_pass(self):
        # the rows of each pass are dated from the first day again; earlier passes hold other values
        rows = SCORED_ROWS.split('\n')[3:-1]
        earlier = [line.replace('.00000', '7.00000') for line in rows]
        with tempfile.TemporaryDirectory() as folder:
            write(folder, 'obs.txt', SCORED_OBSERVED)
            for passes in (1, 2, 3):
                with self.subTest(passes=passes):
                    write(folder, 'q.tab', HEAD + '\n'.join(earlier * (passes - 1) + rows) + '\n' + fit_tables(2))
                    done = self.run_tool(folder, '--from', '2021-03-16', '--to', '2021-03-20', '--gauge', '3')
                    self.assertEqual(done.returncode, 0, done.stderr)
                    said = '%s holds %d passes of a spin-up: the last one, from line %d on, is plotted and scored' % (
                        os.path.join(folder, 'q.tab'), passes, 4 + len(rows) * (passes - 1))
                    self.assertEqual(said in done.stdout, passes > 1, done.stdout)
                    head, gauge3 = self.figures(done.stdout, '3')
                    self.assertIn(': 4 pairs', head)
                    for measure, value in GAUGE_3.items():
                        self.assertAlmostEqual(gauge3[measure], value, places=2 if measure == 'PBIAS' else 4,
                                               msg=measure)


class ArgumentsTest(unittest.TestCase):
    """Outputs that would write over a file read, or beside it, and arguments the tool does not know or cannot take:
    one line naming it, before anything is written."""

    def test_refusals_leave_the_folder_as_it_was(self):
        discharge = ['--discharge', 'dis.png', '--observed', 'obs.png', '--column', '3=1']
        cases = [
            # matplotlib puts ".png" after a name without a suffix
            ('the suffix the plot adds', discharge + ['--output', 'dis'], 1,
             '--output dis (dis.png) is the discharge file dis.png'),
            ('a bare dot before the suffix', discharge + ['--output', 'dis.'], 1,
             '--output dis. (dis.png) is the discharge file dis.png'),
            ('the observed file with the suffix added', discharge + ['--output', 'obs'], 1,
             '--output obs (obs.png) is the observed file obs.png'),
            ('the current folder', discharge + ['--output', '.'], 1,
             '--output . cannot be written: it names a folder'),
            ('a folder', discharge + ['--output', 'plots'], 1, '--output plots cannot be written: it names a folder'),
            ('a new folder', discharge + ['--output', 'new/'], 1, '--output new/ cannot be written: it names a folder'),
            ('an empty output', discharge + ['--output', ''], 2, '--output: an empty name'),
            ('an empty discharge name', ['--discharge', ''], 2, '--discharge: an empty name'),
            ('an empty control file name', [''], 2, 'the control file: an empty name'),
            ('an unknown option', discharge + ['--bogus'], 2, 'unrecognized arguments: --bogus'),
            ('a column 0', discharge + ['--column', '1=0'], 2, '--column 1=0: write CODE=N, N the column from 1'),
            ('a column without a code', discharge + ['--column', '=2'], 2, '--column =2: write CODE=N'),
            ('a column that is no number', discharge + ['--column', '7=two'], 2, '--column 7=two: write CODE=N'),
            ('a column without its number', discharge + ['--column', '7'], 2, '--column 7: write CODE=N'),
            ('no such day', discharge + ['--from', '2021-02-30'], 2,
             'argument --from: 2021-02-30 is no day of the form YYYY-MM-DD'),
            ('a gauge without its code', discharge + ['--gauge'], 2, 'argument --gauge: expected one argument'),
        ]
        with tempfile.TemporaryDirectory() as work:
            folder = os.path.join(work, 'run')
            os.makedirs(os.path.join(folder, 'plots'))
            write(folder, 'dis.png', SCORED_ROWS)
            write(folder, 'obs.png', SCORED_OBSERVED)
            before = snapshot(folder)
            for what, arguments, code, message in cases:
                with self.subTest(what):
                    done = subprocess.run(['/usr/bin/python3', TOOL] + arguments, cwd=folder, capture_output=True,
                                          text=True, env=dict(os.environ, MPLCONFIGDIR=work))
                    self.assertEqual(done.returncode, code, done.stderr)
                    self.assertEqual(done.stderr.count('\n'), 1, done.stderr)
                    self.assertTrue(done.stderr.startswith('plot_discharge.py: ' + message), done.stderr)
                    self.assertEqual(done.stdout, '')
                    self.assertEqual(snapshot(folder), before)
            # the name said is the one written
            done = subprocess.run(['/usr/bin/python3', TOOL] + discharge + ['--output', 'plots/q'], cwd=folder,
                                  capture_output=True, text=True, env=dict(os.environ, MPLCONFIGDIR=work))
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertTrue(done.stdout.endswith('plot: plots/q.png\n'), done.stdout)
            self.assertEqual(os.listdir(os.path.join(folder, 'plots')), ['q.png'])


class NothingComparedTest(unittest.TestCase):
    """A comparison asked for that cannot be made ends the tool with one line; rows without a discharge are said."""

    def run_tool(self, folder, *arguments):
        return subprocess.run(['/usr/bin/python3', TOOL, '--discharge', 'q.tab', '--output', 'q.png'] +
                              list(arguments), cwd=folder, capture_output=True, text=True,
                              env=dict(os.environ, MPLCONFIGDIR=folder))

    def test_columns_that_cannot_be_compared_are_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            write(folder, 'q.tab', SCORED_ROWS)
            write(folder, 'obs.txt', SCORED_OBSERVED)
            observed = ['--observed', 'obs.txt']
            cases = [('a column beyond the file', observed + ['--column', '3=3'], 2,
                      '--column 3=3: obs.txt has 2 value columns'),
                     ('no such sub-basin', observed + ['--column', 'x=1'], 2,
                      '--column x=1: q.tab has no sub-basin x (it has 3 7)'),
                     ('a column without the observed file', ['--column', '3=1'], 2,
                      '--column 3=1: name the observed file with --observed'),
                     ('an observed file that is not there', ['--observed', 'none.txt', '--column', '3=1'], 1,
                      'none.txt: cannot be read'),
                     ('an endless observation', ['--observed', 'inf.txt', '--column', '3=1'], 1,
                      'inf.txt, line 4: inf is no discharge')]
            write(folder, 'inf.txt', SCORED_OBSERVED.replace('2021 03 16 24 1 1', '2021 03 16 24 inf 1'))
            before = snapshot(folder)
            for what, arguments, code, message in cases:
                with self.subTest(what):
                    done = self.run_tool(folder, *arguments)
                    self.assertEqual((done.returncode, done.stdout), (code, ''), done.stderr)
                    self.assertTrue(done.stderr.startswith('plot_discharge.py: ' + message), done.stderr)
                    self.assertEqual(done.stderr.count('\n'), 1, done.stderr)
                    self.assertEqual(snapshot(folder), before)

    def test_a_logarithmic_panel_of_nothing_above_0_keeps_a_linear_axis(self):
        # gauge 3 simulated 0 throughout, observed nothing above 0 either: no warning of the plotting library
        with tempfile.TemporaryDirectory() as folder:
            zero = SCORED_ROWS.split('\n')
            write(folder, 'q.tab', '\n'.join(zero[:3] + ['\t'.join(r.split('\t')[:4] + ['0.00000', r.split('\t')[5]])
                                                       for r in zero[3:-1]]) + '\n')
            write(folder, 'obs.txt', SCORED_OBSERVED.replace(' 50 1\n', ' 0 1\n').replace(' 1 1\n', ' 0 1\n')
                  .replace(' 2 10\n', ' 0 10\n').replace(' 3 100\n', ' 0 100\n').replace(' 6 1000\n', ' 0 1000\n')
                  .replace(' 100 7\n', ' 0 7\n'))
            done = self.run_tool(folder, '--observed', 'obs.txt', '--column', '3=1', '--column', '7=2', '--log')
            self.assertEqual((done.returncode, done.stderr), (0, ''))
            self.assertIn('sub-basin 3: no discharge above 0 within every row: its panel keeps a linear axis',
                          done.stdout)
            self.assertNotIn('sub-basin 7: no discharge above 0', done.stdout)

    def test_columns_of_the_control_file_it_cannot_compare_are_said(self):
        # as the run does, such a column is no comparison; the tool says so and draws the rest
        with tempfile.TemporaryDirectory() as folder:
            write(folder, 'q.tab', SCORED_ROWS)
            write(folder, 'obs.txt', SCORED_OBSERVED)
            write(folder, 'run.ini', '[output_interval]\n24 log\n1 warn\n1 m3/s\n0 shift\n\n[routing_model]\n1 on\n'
                                     '60 minutes\n1 1000 20 4 bounds\nq.tab 4001 statistics\nobs.txt observed\n'
                                     '3 columns\n3 1 7 5 9 2\n0 offset\n')
            done = subprocess.run(['/usr/bin/python3', TOOL, 'run.ini', '--output', 'q.png'], cwd=folder,
                                  capture_output=True, text=True, env=dict(os.environ, MPLCONFIGDIR=folder))
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn('sub-basin 7: its observed column 5 lies beyond the 2 of %s: no comparison, as in the run'
                          % os.path.join(folder, 'obs.txt'), done.stdout)
            self.assertIn('sub-basin 9: observed column 2, but %s has no column of it: no comparison' %
                          os.path.join(folder, 'q.tab'), done.stdout)
            self.assertIn('sub-basin 3, every row: 6 pairs', done.stdout)

    def test_rows_without_a_discharge_are_gaps_said_and_left_out_of_the_scores(self):
        with tempfile.TemporaryDirectory() as folder:
            write(folder, 'obs.txt', SCORED_OBSERVED)
            # gauge 3 over 16 to 20 March: 2 of its 4 pairs lose their row
            cases = [('nan', 'nan'), ('the nodata value', '-9999.00000'), ('infinity', 'inf')]
            for what, value in cases:
                with self.subTest(what):
                    rows = SCORED_ROWS.replace('2021\t 3\t16\t24\t2.00000', '2021\t 3\t16\t24\t' + value)
                    write(folder, 'q.tab', rows.replace('2021\t 3\t18\t24\t4.00000', '2021\t 3\t18\t24\t' + value))
                    done = self.run_tool(folder, '--observed', 'obs.txt', '--column', '3=1', '--gauge', '3', '--from',
                                         '2021-03-16', '--to', '2021-03-20')
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertIn('q.tab, sub-basin 3: 2 of the 5 rows (2021-03-16 to 2021-03-20) hold no discharge '
                                  '(nan, infinite or -9999; the first on line 5', done.stdout)
                    self.assertIn('2021-03-16 to 2021-03-20: 2 pairs', done.stdout)
                    # the pairs left: observed 2 and 6 against 2 and 5
                    self.assertIn('PBIAS     -12.50%', done.stdout)
            os.remove(os.path.join(folder, 'q.png'))
            write(folder, 'q.tab', HEAD + '2021\t 3\t15\t24\tnan\t1.0\n2021\t 3\t16\t24\t-9999\t1.0\n')
            done = self.run_tool(folder, '--gauge', '3')
            self.assertEqual((done.returncode, done.stdout), (1, ''))
            self.assertEqual(done.stderr, 'plot_discharge.py: q.tab, sub-basin 3: none of the 2 rows (every row) holds '
                                          'a discharge: each is nan, infinite or -9999 (the first on line 4)\n')
            self.assertFalse(os.path.exists(os.path.join(folder, 'q.png')))


def hourly(step):
    """Date of the end of an hourly step of the example, hour 24 at midnight."""
    end = datetime(2021, 3, 15) + timedelta(hours=step + 1)
    if end.hour == 0:
        end -= timedelta(days=1)
        return '%d %02d %02d 24' % (end.year, end.month, end.day)
    return '%d %02d %02d %02d' % (end.year, end.month, end.day, end.hour)


class ExampleRunTest(unittest.TestCase):
    """The example with an observed file for sub-basins 1 and 3: the tool reads the program's own files."""

    def test_plot_and_fit_of_a_run_with_observed_discharge(self):
        with tempfile.TemporaryDirectory() as work:
            run = os.path.join(work, 'valley')
            shutil.copytree(os.path.join(SOURCE, 'examples', 'valley'), run)
            # sub-basin 1 in column 2, sub-basin 3 in column 1; a gap of 10 steps in column 2; the records go on
            # past the run's 288 steps, as the run stops comparing ten records before the file ends
            observed = [(0.05 + 0.003 * s, -9999.0 if 100 <= s < 110 else 0.02 + 0.001 * s) for s in range(300)]
            write(run, 'gauges.txt', 'observed discharge [m3/s]\nYYYY MM DD HH outlet head\n' +
                  ''.join('%s %.4f %.4f\n' % (hourly(s), a, b) for s, (a, b) in enumerate(observed)))
            with open(os.path.join(run, 'valley.ini')) as f:
                lines = f.read().split('\n')
            header = next(n for n, line in enumerate(lines) if line.split()[:1] == ['[routing_model]'])
            values = [n for n in range(header + 1, len(lines))
                      if lines[n].strip() and not lines[n].startswith('#')]
            lines[values[4]] = 'gauges.txt'
            lines[values[5]] = '2\n1 2\n3 1'
            write(run, 'valley.ini', '\n'.join(lines))
            environment = dict(os.environ, OMP_NUM_THREADS='1', MPLCONFIGDIR=work)
            subprocess.run([KAVRO, 'valley.ini'], cwd=run, env=environment, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            done = subprocess.run(['/usr/bin/python3', TOOL, 'valley.ini'], cwd=run, env=environment,
                                  capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(os.path.join(run, 'output', 'discharge.png'), 'rb') as f:
                self.assertEqual(f.read(8), b'\x89PNG\r\n\x1a\n')

            # the efficiency printed for each gauge is that of the rows against the observed values
            table = DischargeTable(os.path.join(run, 'output', 'discharge.tab'))
            self.assertEqual(len(table.dates), 288)
            for code, column in (('1', 1), ('3', 0)):
                pairs = [(r, o[column]) for r, o in zip(table.values[table.column(code)], observed) if o[column] > 0]
                mean = sum(o for _, o in pairs) / len(pairs)
                efficiency = 1 - sum((r - o) ** 2 for r, o in pairs) / sum((o - mean) ** 2 for _, o in pairs)
                shown = [line for line in done.stdout.split('\n')[done.stdout.split('\n').index(
                    "sub-basin %s, goodness of fit (the run's tables):" % code) + 1:] if 'lin. R-square' in line][0]
                self.assertAlmostEqual(float(shown.split()[2]), efficiency, delta=2e-4)
            # sub-basin 2 has no observed column, so no figures
            self.assertNotIn('sub-basin 2', done.stdout)


if __name__ == '__main__':
    KAVRO = program_from_command_line()
    if KAVRO is None:
        del ExampleRunTest
    unittest.main(verbosity=2)
