#!/usr/bin/python3
"""tools/balance_sweep.sh on a stand-in for the test program: a sweep whose rows and shares pass ends 0; a row
that fails, a share that dies (a crash, a timeout) and a share that runs fewer pairs than it announced end it
non-zero, each named in summary.txt.

    /usr/bin/python3 tests/tools/balance_sweep_test.py
"""
import os
import subprocess
import tempfile
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
SCRIPT = os.path.join(SOURCE, 'tools', 'balance_sweep.sh')

# The test program as the script sees it: two groups of rows and the pairs in shares; STUB_FAULTS says what
# goes wrong ("row": a row fails; "crash": share 1 dies by a signal before its output; "short": share 1 ends 0
# with a pair fewer than it announced; "hang": share 1 runs past the time limit).
STUB = r'''#!/bin/bash
faults=",${STUB_FAULTS:-},"
filter=""
for a in "$@"; do case $a in --gtest_filter=*) filter=${a#--gtest_filter=} ;; esac; done
if [ "$1" = --gtest_list_tests ]; then
  echo "Groups/WaterBalanceSweepRun."
  echo "  EveryRowClosesWithinItsToleranceOrIsRefused/meteorology  # GetParam() = \"meteorology\""
  echo "  EveryRowClosesWithinItsToleranceOrIsRefused/soil  # GetParam() = \"soil\""
  exit 0
fi
case $filter in
  */meteorology)
    echo "sweep rows: 1 in the group meteorology"
    echo "sweep row closes: the valley as made | exit 0"
    exit 0 ;;
  */soil)
    echo "sweep rows: 2 in the group soil"
    echo "sweep row closes: no ponding | exit 0"
    if [[ $faults == *,row,* ]]; then echo "sweep row FAILS: drains | exit 198"; exit 1; fi
    echo "sweep row closes: drains | exit 0"
    exit 0 ;;
  WaterBalanceSweepPairs.*)
    share=${KAVRO_BALANCE_SWEEP_PAIRS%/*}
    echo "sweep pairs: 2 of 4 pairs of 3 rows in share $share of 2"
    if [ "$share" = 1 ]; then
      [[ $faults == *,crash,* ]] && kill -SEGV $$
      [[ $faults == *,hang,* ]] && exec sleep 30
      echo "sweep pair closes: no ponding + the valley as made | exit 0"
      [[ $faults == *,short,* ]] && exit 0
      echo "sweep pair closes: drains + the valley as made | exit 0"
      exit 0
    fi
    echo "sweep pair closes: no ponding + drains | exit 0"
    echo "sweep pair refused: drains + a tracer | exit 17"
    exit 0 ;;
esac
echo "no such test: $filter" >&2
exit 3
'''


class BalanceSweepScript(unittest.TestCase):
    def sweep(self, faults, limit='20'):
        folder = tempfile.mkdtemp(prefix='balance-sweep-test-')
        self.addCleanup(subprocess.run, ['rm', '-rf', folder])
        program = os.path.join(folder, 'build', 'tests', 'core', 'core_tests')
        os.makedirs(os.path.dirname(program))
        with open(program, 'w') as f:
            f.write(STUB)
        os.chmod(program, 0o755)
        logs = os.path.join(folder, 'logs')
        env = dict(os.environ, STUB_FAULTS=faults, KAVRO_BALANCE_SWEEP_TIMEOUT=limit)
        done = subprocess.run(['/bin/bash', SCRIPT, os.path.join(folder, 'build'), '2', logs], env=env,
                              capture_output=True, text=True, timeout=120)
        with open(os.path.join(logs, 'summary.txt')) as f:
            return done.returncode, f.read()

    def test_a_sweep_whose_rows_and_shares_pass_ends_0(self):
        code, summary = self.sweep('')
        self.assertEqual(code, 0, summary)
        self.assertIn('rows alone: 3 (closes 3)', summary)
        self.assertIn('pairs: 4 (closes 3, refused 1)', summary)

    def test_each_fault_ends_it_non_zero_and_is_named(self):
        for faults, named, limit in [
                ('row,crash', 'pairs-1.txt: exit 139', '20'),
                ('short', 'pairs-1.txt: 1 seen of 2 announced', '20'),
                ('hang', 'pairs-1.txt: exit 124 (timed out)', '1')]:
            with self.subTest(faults=faults):
                code, summary = self.sweep(faults, limit)
                self.assertEqual(code, 1, summary)
                self.assertIn(named, summary)
                if 'row' in faults:
                    self.assertIn('drains: 0 | exit 198', summary)


if __name__ == '__main__':
    unittest.main()
