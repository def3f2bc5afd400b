#!/usr/bin/python3
"""The catchment generator on folders that hold files, on arguments it refuses, on a path whose file is a folder and on
a full disk.

    /usr/bin/python3 tests/tools/make_catchment_test.py <kavro_make_catchment binary>
"""
import errno
import os
import resource
import subprocess
import tempfile
import unittest

from tool_test_support import program_from_command_line, snapshot, write

GENERATOR = None  # the generator, from the command line


def generate(folder, *arguments, preexec_fn=None):
    return subprocess.run([GENERATOR, folder, '8', '6', '1'] + list(arguments), capture_output=True, text=True,
                          preexec_fn=preexec_fn)


class FoldersTest(unittest.TestCase):
    def test_a_folder_that_holds_files_is_refused_and_left_as_it_was(self):
        with tempfile.TemporaryDirectory() as work:
            earlier = os.path.join(work, 'earlier')
            self.assertEqual(generate(earlier, '--every-submodel').returncode, 0)
            notes = os.path.join(work, 'notes')
            os.makedirs(os.path.join(notes, 'deep', 'er'))
            write(os.path.join(notes, 'deep', 'er'), 'readme.txt', 'mine\n')
            os.symlink(notes, os.path.join(work, 'link'))
            for what, folder, arguments in [('a catchment of another size', earlier, ['20', '16']),
                                            ('a file deep inside', notes, []),
                                            ('the current folder', '.', []),
                                            ('a link to it', 'link', [])]:
                with self.subTest(what):
                    before = snapshot(notes if folder in ('.', 'link') else folder)
                    done = subprocess.run([GENERATOR, folder] + arguments, cwd=notes if folder == '.' else work,
                                          capture_output=True, text=True)
                    self.assertEqual(done.returncode, 1, done.stderr)
                    self.assertEqual(done.stderr.count('\n'), 1, done.stderr)
                    self.assertIn('the folder %s holds files' % folder, done.stderr)
                    self.assertEqual(snapshot(notes if folder in ('.', 'link') else folder), before)

    def test_a_new_folder_or_one_of_empty_folders_is_written(self):
        with tempfile.TemporaryDirectory() as work:
            os.makedirs(os.path.join(work, 'prepared', 'grids'))
            os.makedirs(os.path.join(work, 'prepared', 'spare', 'empty'))
            for folder in (os.path.join(work, 'new', 'below'), os.path.join(work, 'prepared')):
                with self.subTest(folder):
                    done = generate(folder)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertTrue(os.path.isfile(os.path.join(folder, 'valley.ini')))
                    self.assertTrue(os.path.isfile(os.path.join(folder, 'grids', 'dem.asc')))


class ArgumentsTest(unittest.TestCase):
    """An argument the generator does not know, a folder name that is empty, a number that is none or out of range:
    code 2 and one line naming it, before anything is written."""

    def test_refused_arguments_leave_the_folder_as_it_was(self):
        usage = '; usage: kavro_make_catchment <folder> [columns rows [days]] [--every-submodel]'
        cases = [
            # the grids went into the current folder over its dem.asc, the rest to the root
            ('an empty folder name', ['', '8', '6', '1'], 'an empty folder name: give a new or empty folder'),
            ('an unknown option at the end', ['f', '12', '10', '2', '--bogus'], 'unknown argument --bogus' + usage),
            ('an unknown option first', ['--every', 'f'], 'unknown argument --every' + usage),
            ('a lone dash', ['f', '-'], 'unknown argument -' + usage),
            ('columns without rows', ['f', '12'], 'columns 12 without rows' + usage),
            ('a fifth argument', ['f', '8', '6', '1', '2'], 'one argument too many: 2' + usage),
            ('columns with letters after', ['f', '12x', '10'], 'columns 12x: no whole number'),
            ('rows as a decimal', ['f', '12', '4.5'], 'rows 4.5: no whole number'),
            ('days empty', ['f', '12', '10', ''], 'days : no whole number'),
            ('days in exponent form', ['f', '12', '10', '1e1'], 'days 1e1: no whole number'),
            ('too few columns', ['f', '3', '10'], 'columns 3: columns and rows must be 4 to 5000, days 1 to 31'),
            ('negative rows', ['f', '12', '-4'], 'rows -4: columns and rows must be 4 to 5000, days 1 to 31'),
            ('columns past any memory', ['f', '99999999999', '10'],
             'columns 99999999999: columns and rows must be 4 to 5000, days 1 to 31'),
            ('rows past the finest cell', ['f', '10', '5001'],
             'rows 5001: columns and rows must be 4 to 5000, days 1 to 31'),
            ('no day', ['f', '12', '10', '0'], 'days 0: columns and rows must be 4 to 5000, days 1 to 31'),
            ('past July', ['f', '12', '10', '32'], 'days 32: columns and rows must be 4 to 5000, days 1 to 31'),
            ('past a year', ['f', '12', '10', '367', '--every-submodel'],
             'days 367: columns and rows must be 4 to 5000, days 1 to 366'),
        ]
        with tempfile.TemporaryDirectory() as work:
            write(work, 'dem.asc', 'mine\n')
            before = snapshot(work)
            for what, arguments, message in cases:
                with self.subTest(what):
                    done = subprocess.run([GENERATOR] + arguments, cwd=work, capture_output=True, text=True)
                    self.assertEqual(done.returncode, 2, done.stderr)
                    self.assertEqual(done.stderr, 'kavro_make_catchment: %s\n' % message)
                    self.assertEqual(snapshot(work), before)

    def test_the_smallest_sizes_are_written(self):
        with tempfile.TemporaryDirectory() as work:
            folder = os.path.join(work, 'small')
            done = subprocess.run([GENERATOR, folder, '4', '4', '31'], capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(os.path.join(folder, 'grids', 'dem.asc')) as f:
                self.assertEqual(f.read().split('\n')[:2], ['ncols 4', 'nrows 4'])


class WritesTest(unittest.TestCase):
    """A write that fails ends the generator with code 1 and one line naming the file and the system's reason."""

    def expect_failure(self, done, file, reason):
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(done.stderr, 'kavro_make_catchment: cannot write %s: %s\n' % (file, reason))

    def test_a_path_whose_file_is_a_folder(self):
        with tempfile.TemporaryDirectory() as work:
            for name in ('grids/dem.asc', 'meteo/wind_speed.dat', 'valley.ini'):
                with self.subTest(name):
                    folder = os.path.join(work, name.replace('/', '_'))
                    os.makedirs(os.path.join(folder, name))
                    self.expect_failure(generate(folder, '--every-submodel'), os.path.join(folder, name),
                                        os.strerror(errno.EISDIR))

    def test_a_full_disk(self):
        # no file may grow past 4 KB, as `ulimit -f 4` sets it: the control file of every sub-model is larger
        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))

        with tempfile.TemporaryDirectory() as work:
            folder = os.path.join(work, 'valley')
            done = generate(folder, '--every-submodel', preexec_fn=limited)
            self.expect_failure(done, os.path.join(folder, 'valley.ini'), os.strerror(errno.EFBIG))
            self.assertEqual(os.path.getsize(os.path.join(folder, 'valley.ini')), 4096)


if __name__ == '__main__':
    GENERATOR = program_from_command_line()
    if GENERATOR is None:
        raise SystemExit('usage: make_catchment_test.py <kavro_make_catchment binary>')
    unittest.main(verbosity=2)
