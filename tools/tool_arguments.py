"""The command line of the tools in tools/: a refusal is one line that names the argument, not argparse's usage block
above it."""
import argparse
from datetime import datetime


class ArgumentParser(argparse.ArgumentParser):
    def error(self, message):
        self.exit(2, '%s: %s (--help lists the arguments)\n' % (self.prog, message))


def day(text):
    """An argument that names a day, YYYY-MM-DD: the day at 0 h."""
    try:
        return datetime.strptime(text, '%Y-%m-%d')
    except ValueError:
        raise argparse.ArgumentTypeError("%s is no day of the form YYYY-MM-DD" % text)
