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

    def test_each_gauge_has_one_routing_block_with_the_area_above_it(self):
        # 7 -> 5 -> 398 <- 6: the gauge 398 takes two channels, and counts the area of 7 as well
        data = os.path.join(self.work, 'data')
        write(os.path.join(data, 'morph'), 'idgauges.asc', grid([[7, 5, -9999], [-9999, 6, 398]]))
        for code in (5, 6, 7):
            shutil.copy(os.path.join(data, 'gauge', '00398.txt'),
                        os.path.join(data, 'gauge', '%05d.txt' % code))
        done = build(['data', 'run'], self.work)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(self.work, 'run', 'catchment.ini')) as f:
            blocks = [line.split(' (')[0] + ' ' + [w for w in line.split() if w.startswith('A=')][0] for line in f
                      if line.startswith('TG ') or line.startswith('OL ')]
        self.assertEqual(blocks, ['TG 5 A=0.50', 'OL 7 A=0.25', 'TG 398 A=1.50', 'OL 5 A=0.50', 'OL 6 A=0.50'])


def change(path, old, new):
    with open(path) as f:
        text = f.read()
    assert old in text, (path, old)
    write(os.path.dirname(path), os.path.basename(path), text.replace(old, new, 1))


class DataItCannotUseTest(unittest.TestCase):
    """Data files broken as a user may find them: one line naming the file, the line or cell and why, exit 1, and
    nothing written; a header in another order is read by its key words."""

    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.data = os.path.join(self.work, 'data')
        make_data(self.data)
        self.pristine = os.path.join(self.work, 'pristine')
        shutil.copytree(self.data, self.pristine)

    def tearDown(self):
        shutil.rmtree(self.work)

    def morph(self, name):
        return os.path.join(self.data, 'morph', name)

    def test_refusals_name_the_file_and_write_nothing(self):
        def binary(name):
            with open(self.morph(name), 'wb') as f:
                f.write(b'NoLAIclasses 2\n\x00\x07\x12')

        def extra_lai_class():
            with open(self.morph('LAI_classdefinition.txt')) as f:
                text = f.read()
            write(self.morph(''), 'LAI_classdefinition.txt', text.replace('NoLAIclasses 2', 'NoLAIclasses 3') +
                  ' 11 Moor' + ' 1.0' * 12 + '\n')
            change(self.morph('LAI_class.asc'), '1 8 8\n1 8 8', '1 8 8\n1 11 8')

        soil = self.morph('soil_classdefinition.txt')
        lai = self.morph('LAI_classdefinition.txt')
        gauge = os.path.join(self.data, 'gauge', '00398.txt')
        cases = [
            # what, how the data is broken, the line after "real_catchment.py: <data>/"
            ('a soil row cut short', lambda: change(soil, '\t19.85\t53.45', ''),
             'morph/soil_classdefinition.txt, line 3: 5 words, where a row is the soil class'),
            ('soil classes cut to two lines', lambda: write(self.morph(''), 'soil_classdefinition.txt',
                                                            'nSoil_Types 1\nMU_GLOBAL\tHORIZON\n'),
             'morph/soil_classdefinition.txt: line 1 announces 1 soil classes, the rows define 0'),
            ('a soil share that is no number', lambda: change(soil, '19.85', 'abc'),
             'morph/soil_classdefinition.txt, line 3: clay "abc" is no finite number from 0 on'),
            ('a horizon that ends above its top', lambda: change(soil, '300\t1000', '300\t200'),
             'morph/soil_classdefinition.txt, line 4: soil class 2, horizon 2 ends at 200 mm'),
            ('a soil class no row defines', lambda: change(self.morph('soil_class.asc'), '2 2 2\n', '2 77 2\n'),
             'morph/soil_class.asc: class 77 at row 1, column 2 (line 7) is not defined in %s' % soil),
            ('a binary LAI definition', lambda: binary('LAI_classdefinition.txt'),
             'morph/LAI_classdefinition.txt, line 2: a binary file, no class definition'),
            ('an LAI row short of a month', lambda: change(lai, ' 2.0' * 12, ' 2.0' * 11),
             'morph/LAI_classdefinition.txt, line 4: 13 words, where a row is the class'),
            ('an LAI class this tool has no parameters of', extra_lai_class,
             'morph/LAI_class.asc: class 11 at row 2, column 2 (line 8) has no albedo'),
            ('nan in the elevation model', lambda: change(self.morph('dem.asc'), '330 315', '330 nan'),
             'morph/dem.asc, line 8: nan (row 2, column 2) is no finite number'),
            ('a value that is no number', lambda: change(self.morph('fdir.asc'), '1 1 4\n1 1 1', '1 1 4\nx 1 1'),
             'morph/fdir.asc, line 8: "x" (row 2, column 1) is no number'),
            ('a direction that is no whole number', lambda: change(self.morph('fdir.asc'), '1 1 4', '1 1.5 4'),
             'morph/fdir.asc: 1.5 at row 1, column 2 (line 7) is no whole number, no flow direction'),
            ('a direction that is no ESRI code', lambda: change(self.morph('fdir.asc'), '1 1 4', '1 3 4'),
             'morph/fdir.asc: 1 cells of the catchment hold no direction code'),
            ('a cell size of 0', lambda: change(self.morph('landcover_1991.asc'), 'cellsize 500', 'cellsize 0'),
             'morph/landcover_1991.asc, line 5: cellsize 0: a cell size must be a finite number above 0'),
            ('another geometry', lambda: change(self.morph('soil_class.asc'), 'xllcorner 3973369', 'xllcorner 3974369'),
             "morph/soil_class.asc: geometry 3 x 2 cells of 500 at (3974369, 2735847), dem.asc's 3 x 2 of 500 at "
             "(3973369, 2735847)"),
            ('nodata inside the catchment', lambda: change(self.morph('LAI_class.asc'), '1 8 8\n1', '1 -9999 8\n1'),
             'morph/LAI_class.asc: nodata inside the catchment, the first at row 1, column 2 (line 7)'),
            ('a gauge outside the catchment', lambda: (change(self.morph('dem.asc'), '320 310 300', '-9999 310 300'),
                                                       change(self.morph('idgauges.asc'), '-9999 -9999 -9999\n',
                                                              '333 -9999 -9999\n')),
             'morph/idgauges.asc: gauge 333 at row 1, column 1 (line 7): a gauge is a number from 1 on that marks '
             'one cell of the catchment'),
            ('a garbage line among the records', lambda: change(gauge, '1990  01  05', 'garbage\n1990  01  05'),
             'gauge/00398.txt, line 7: 1 words, where a record is year, month, day, hour, minute and the discharge'),
            ('a day that is none', lambda: change(gauge, '1990  01  05', '1990  13  05'),
             'gauge/00398.txt, line 7: no day (month must be in 1..12)'),
            ('an empty gauge file', lambda: write(os.path.dirname(gauge), '00398.txt', ''),
             'gauge/00398.txt: no record'),
            ('records before the compared days only', lambda: write(os.path.dirname(gauge), '00398.txt',
                                                                    'nodata -9999\n1989 01 01 00 00 5.0\n'),
             'gauge/00398.txt: no discharge from 1990-01-01 to 1993-12-31'),
        ]
        for what, breaking, message in cases:
            with self.subTest(what):
                shutil.rmtree(self.data)
                shutil.copytree(self.pristine, self.data)
                breaking()
                done = build(['data', 'run'], self.work)
                self.assertEqual((done.returncode, done.stdout), (1, ''), done.stderr)
                self.assertTrue(done.stderr.startswith('real_catchment.py: %s/%s' % (self.data, message)),
                                done.stderr)
                self.assertEqual(done.stderr.count('\n'), 1, done.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.work, 'run')))

    def test_a_header_by_its_key_words_and_nodata_kept(self):
        # the elevation model's header in another order, in capitals, its corner as the centre of the first cell;
        # the land cover marks nodata with its own value outside the catchment
        change(self.morph('dem.asc'), 'ncols 3\nnrows 2\nxllcorner 3973369\nyllcorner 2735847\ncellsize 500\n'
                                      'NODATA_value -9999\n',
               'CELLSIZE 500\nNODATA_VALUE -9999\nYLLCENTER 2736097\nXLLCENTER 3973619\nNROWS 2\nNCOLS 3\n')
        change(self.morph('dem.asc'), '320 310', '-9999 310')
        change(self.morph('landcover_1991.asc'), 'NODATA_value -9999\n1 3 3', 'NODATA_value -1\n-1 3 3')
        done = build(['data', 'run'], self.work)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn('catchment: 5 cells, sub-basins [398]', done.stdout)
        with open(os.path.join(self.work, 'run', 'grids', 'dem.asc')) as f:
            self.assertEqual(f.read(), 'ncols 3\nnrows 2\nxllcorner 3973369\nyllcorner 2735847\ncellsize 500\n'
                                       'NODATA_value -9999\n-9999 310 300\n330 315 305\n')
        with open(os.path.join(self.work, 'run', 'grids', 'landuse.asc')) as f:
            self.assertEqual(f.read().split('\n')[6:8], ['-9999 8 8', '1 8 8'])


if __name__ == '__main__':
    unittest.main(verbosity=2)
