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


def snapshot(folder):
    """{path below folder: its bytes, None for a folder, the target for a link}: what a tool must leave as it was."""
    found = {}
    for top, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(top, name)
            if os.path.islink(path):
                found[os.path.relpath(path, folder)] = os.readlink(path)
            elif os.path.isdir(path):
                found[os.path.relpath(path, folder)] = None
            else:
                with open(path, 'rb') as f:
                    found[os.path.relpath(path, folder)] = f.read()
    return found


SEPARATOR = '-' * 22 + '\n'


def fit_tables(columns):
    """The four goodness-of-fit tables as a run appends them to its statistics file, every shift from -10 to 10:
    shift s, column c holds 0.5 + s / 100 + c / 10."""
    text = ''
    for label in ('lin. R-square', 'log. R-square', 'coeff.var.lin', 'coeff.var.log'):
        text += SEPARATOR
        for shift in range(-10, 11):
            name = label.upper() if shift == 0 else label
            text += name + '\t%d' % shift + ''.join('\t%.4f' % (0.5 + shift / 100 + c / 10) for c in range(columns))
            text += '\n'
    return text + SEPARATOR
