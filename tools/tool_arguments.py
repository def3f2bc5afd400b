"""The command line of the tools in tools/: a refusal is one line that names the argument, not argparse's usage block
above it."""
import argparse


class ArgumentParser(argparse.ArgumentParser):
    def error(self, message):
        self.exit(2, '%s: %s (--help lists the arguments)\n' % (self.prog, message))
