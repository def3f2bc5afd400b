"""What the tests of the scripts in tools/ share."""
import os
import sys


def write(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, 'w') as f:
        f.write(text)
    return path


def program_from_command_line():
    """The program named as the first argument (taken off the arguments unittest reads), or None."""
    if len(sys.argv) > 1 and not sys.argv[1].startswith('-'):
        return os.path.abspath(sys.argv.pop(1))
    return None
