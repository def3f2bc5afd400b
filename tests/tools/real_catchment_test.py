#!/usr/bin/python3
"""The real-catchment builder on a tiny data folder made here in its shape: scratch folders that are, lie inside or
hold a folder it reads, under any spelling, and arguments it does not know are refused with one line before
anything is written; the spellings beside them build the run.

    /usr/bin/python3 tests/tools/real_catchment_test.py
"""
import os
import shutil
import subprocess
import tempfile
import unittest

from tool_test_support import snapshot, write

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
TOOL = os.path.join(SOURCE, 'tools', 'real_catchment.py')
DAYS = 1826  # 1989 to 1993, as the tool runs


def grid(rows):
    """An ASCII grid of 500-m cells from rows of values."""
    return ('ncols %d\nnrows %d\nxllcorner 3973369\nyllcorner 2735847\ncellsize 500\nNODATA_value -9999\n' %
            (len(rows[0]), len(rows)) + ''.join(' '.join(str(v) for v in row) + '\n' for row in rows))


def netcdf_text(variable, value):
    """CDL of one daily variable on a single 24-km cell, as the data's files hold it."""
    return ('netcdf %s {\ndimensions:\n\ttime = UNLIMITED ;\n\txc = 1 ;\n\tyc = 1 ;\nvariables:\n'
            '\tint time(time) ;\n\t\ttime:units = "days since 1989-01-01 00:00:00" ;\n'
            '\tfloat lon(yc, xc) ;\n\tfloat lat(yc, xc) ;\n\tdouble %s(time, yc, xc) ;\n'
            'data:\n time = %s ;\n lon = 8.5 ;\n lat = 48.5 ;\n %s = %s ;\n}\n' %
            (variable, variable, ', '.join(str(t) for t in range(DAYS)), variable,
             ', '.join('%g' % value for _ in range(DAYS))))


def make_data(folder):
    """Two rows of three cells draining east to the gauge 398 in the last cell, one soil, forest and grassland."""
    morph, meteo, gauge = (os.path.join(folder, sub) for sub in ('morph', 'meteo', 'gauge'))
    for sub in (morph, meteo, gauge):
        os.makedirs(sub)
    write(morph, 'dem.asc', grid([[320, 310, 300], [330, 315, 305]]))
    write(morph, 'fdir.asc', grid([[1, 1, 4], [1, 1, 1]]))  # ESRI: 1 east, 4 south; the gauge's off the grid
    write(morph, 'idgauges.asc', grid([[-9999, -9999, -9999], [-9999, -9999, 398]]))
    write(morph, 'landcover_1991.asc', grid([[1, 3, 3], [1, 3, 3]]))
    write(morph, 'LAI_class.asc', grid([[1, 8, 8], [1, 8, 8]]))
    write(morph, 'soil_class.asc', grid([[2, 2, 2], [2, 2, 2]]))
    write(morph, 'LAI_classdefinition.txt', 'NoLAIclasses 2\nID LAND-USE Jan. Feb. Mar. Apr. May Jun. Jul. Aug. '
          'Sep. Oct. Nov. Dec.\n 1 Coniferous-forest' + ' 11' * 12 + '\n 8 Grassland' + ' 2.0' * 12 + '\n')
    write(morph, 'soil_classdefinition.txt', 'nSoil_Types 1\nMU_GLOBAL\tHORIZON\tUD[mm]\tLD[mm]\tCLAY[%]\tSAND[%]\t'
          'BD[gcm-3]\n2\t1\t0\t300\t19.85\t53.45\t1.41\n2\t2\t300\t1000\t31.33\t45.22\t1.5\n')
    for variable, value in (('pre', 2.5), ('tavg', 9.0), ('tmin', 4.0), ('tmax', 14.0), ('ssrd', 130.0),
                            ('eabs', 900.0), ('windspeed', 3.0)):
        cdl = write(meteo, variable + '.cdl', netcdf_text(variable, value))
        subprocess.run(['ncgen', '-o', os.path.join(meteo, variable + '.nc'), cdl], check=True)
        os.remove(cdl)
    write(gauge, '00398.txt', '00398:GAUGE 1 (Abfluss)     DAILY\nnodata  -9999\n' +
          ''.join('1990  01  %02d  00  00    %.3f\n' % (day, 1.0 + day / 10) for day in range(1, 32)))


def build(arguments, cwd):
    return subprocess.run(['/usr/bin/python3', TOOL] + arguments, cwd=cwd, capture_output=True, text=True)


class RealCatchmentToolTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()
        make_data(os.path.join(self.work, 'data'))

    def tearDown(self):
        shutil.rmtree(self.work)

    def test_refused_scratch_folders_and_arguments_write_nothing(self):
        work = self.work
        os.symlink('data', os.path.join(work, 'link'))
        # a data folder whose morph/ is a link to a folder elsewhere
        os.makedirs(os.path.join(work, 'linked', 'meteo'))
        os.makedirs(os.path.join(work, 'linked', 'gauge'))
        os.symlink(os.path.join(work, 'data', 'morph'), os.path.join(work, 'linked', 'morph'))
        os.makedirs(os.path.join(work, 'partial', 'meteo'))
        for sub in ('morph', 'gauge'):
            shutil.copytree(os.path.join(work, 'data', sub), os.path.join(work, 'partial', sub))
        for name in os.listdir(os.path.join(work, 'data', 'meteo')):
            if name != 'tmax.nc':
                shutil.copy(os.path.join(work, 'data', 'meteo', name), os.path.join(work, 'partial', 'meteo'))
        # scratch folders of an earlier run whose meteo/ leads into the data, or whose control file is a data file
        os.makedirs(os.path.join(work, 'linked-run'))
        os.symlink(os.path.join('..', 'data', 'meteo'), os.path.join(work, 'linked-run', 'meteo'))
        os.makedirs(os.path.join(work, 'hard-run'))
        os.link(os.path.join(work, 'data', 'morph', 'dem.asc'), os.path.join(work, 'hard-run', 'catchment.ini'))
        data = os.path.join(work, 'data')
        cases = [
            # where, arguments, exit code, the message after "real_catchment.py: "
            (work, ['data', 'data'], 1, 'the scratch folder data is the folder data that is read'),
            (work, ['data', 'data/'], 1, 'the scratch folder data/ is the folder data that is read'),
            (work, ['data/', './data/../data'], 1, 'the scratch folder ./data/../data is the folder data/ that is'),
            (data, ['.', '.'], 1, 'the scratch folder . is the folder . that is read'),
            (data, [data, '.'], 1, 'the scratch folder . is the folder %s that is read' % data),
            (work, ['data', 'link'], 1, 'the scratch folder link is the folder data that is read'),
            (work, ['data', 'data/morph'], 1, 'the scratch folder data/morph lies inside the folder data that is read'),
            (work, ['data', 'link/new/deeper'], 1, 'the scratch folder link/new/deeper lies inside the folder data '),
            (work, ['data', '.'], 1, 'the scratch folder . holds the folder data that is read'),
            (work, ['linked', 'data/morph/run'], 1,
             'the scratch folder data/morph/run lies inside the folder linked/morph that is read'),
            (work, ['data', 'linked-run'], 1,
             'linked-run/meteo/temperature.dat leads into the folder data that is read'),
            (work, ['data', 'hard-run'], 1, 'hard-run/catchment.ini is the file data/morph/dem.asc that is read'),
            (work, ['data', ''], 2, 'argument scratch: an empty name (--help lists the arguments)'),
            (work, ['', 'rc'], 2, 'argument data: an empty name (--help lists the arguments)'),
            (work, ['data', 'rc', '--bogus'], 2, 'unrecognized arguments: --bogus (--help lists the arguments)'),
            (work, ['data', 'rc', '--evapotranspiration', 'thornthwaite'], 2,
             "argument --evapotranspiration: invalid choice: 'thornthwaite'"),
            (work, ['data'], 2, 'the following arguments are required: scratch'),
            (work, ['missing', 'rc'], 1, 'the data folder missing does not exist or is no folder'),
            (work, ['partial', 'rc'], 1, 'the data folder partial has no meteo/tmax.nc'),
        ]
        before = snapshot(work)
        for cwd, arguments, code, message in cases:
            with self.subTest(arguments=arguments, cwd=cwd):
                done = build(arguments, cwd)
                self.assertEqual(done.returncode, code, done.stderr)
                self.assertTrue(done.stderr.startswith('real_catchment.py: ' + message), done.stderr)
                self.assertEqual(done.stderr.count('\n'), 1, done.stderr)
                self.assertEqual(snapshot(work), before)

    def test_scratch_folders_beside_the_data_are_built(self):
        work = self.work
        data = snapshot(os.path.join(work, 'data'))
        os.makedirs(os.path.join(work, 'empty'))
        # a name that begins as the data folder's does, the same again over its earlier files, the current folder
        for cwd, arguments, scratch in [(work, ['data', 'data-run'], 'data-run'),
                                        (work, ['data', 'data-run'], 'data-run'),
                                        (os.path.join(work, 'empty'), ['../data', '.'], 'empty')]:
            with self.subTest(scratch=scratch, cwd=cwd):
                done = build(arguments, cwd)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn('catchment: 6 cells, sub-basins [398]', done.stdout)
                written = os.path.join(work, scratch)
                self.assertTrue(os.path.isfile(os.path.join(written, 'catchment.ini')))
                with open(os.path.join(written, 'meteo', 'precipitation.dat')) as f:
                    lines = f.read().split('\n')
                self.assertEqual(lines[5], '1989 01 01 24 2.50')
                self.assertEqual(len(lines), 5 + DAYS + 1)
                self.assertEqual(snapshot(os.path.join(work, 'data')), data)


if __name__ == '__main__':
    unittest.main(verbosity=2)
