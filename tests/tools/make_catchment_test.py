#!/usr/bin/python3
"""The catchment generator on folders that hold files, on a path whose file is a folder and on a full disk.

    /usr/bin/python3 tests/tools/make_catchment_test.py <kavro_make_catchment binary>
"""
import errno
import os
import resource
import subprocess
import tempfile
import unittest

from tool_test_support import program_from_command_line, write

GENERATOR = None  # the generator, from the command line


def generate(folder, *arguments, preexec_fn=None):
    return subprocess.run([GENERATOR, folder, '8', '6', '1'] + list(arguments), capture_output=True, text=True,
                          preexec_fn=preexec_fn)


def snapshot(folder):
    """{path below folder: bytes, or None for a folder}."""
    found = {}
    for top, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(top, name)
            if os.path.isdir(path):
                found[os.path.relpath(path, folder)] = None
            else:
                with open(path, 'rb') as f:
                    found[os.path.relpath(path, folder)] = f.read()
    return found


class FoldersTest(unittest.TestCase):
    def test_a_folder_that_holds_files_is_refused_and_left_as_it_was(self):
        with tempfile.TemporaryDirectory() as work:
            earlier = os.path.join(work, 'earlier')
            self.assertEqual(generate(earlier, '--every-submodel').returncode, 0)
            notes = os.path.join(work, 'notes')
            os.makedirs(os.path.join(notes, 'deep', 'er'))
            write(os.path.join(notes, 'deep', 'er'), 'readme.txt', 'mine\n')
            for what, folder, arguments in [('a catchment of another size', earlier, ['20', '16']),
                                            ('a file deep inside', notes, [])]:
                with self.subTest(what):
                    before = snapshot(folder)
                    done = subprocess.run([GENERATOR, folder] + arguments, capture_output=True, text=True)
                    self.assertEqual(done.returncode, 1, done.stderr)
                    self.assertEqual(done.stderr.count('\n'), 1, done.stderr)
                    self.assertIn('the folder %s holds files' % folder, done.stderr)
                    self.assertEqual(snapshot(folder), before)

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
