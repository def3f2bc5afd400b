#!/bin/bash
# The longer sweep of the water balance: every pair of the rows of
# tests/core/WaterBalanceSweepRunTest.cpp that set different things (neither
# refused alone), each run on the sweep's small valley, and the rows alone,
# so that a pair failing by a row of its own is told from one that fails only
# as a pair.
#
#   tools/balance_sweep.sh [build folder] [runs at a time] [log folder]
#
# (defaults: build, 4, balance-sweep). The log folder gets the console of
# each share and summary.txt: the counts, every pair that fails although both
# its rows close alone, for each row that fails alone the number of its
# pairs that fail, and the pairs refused only after the set-up took them
# (listed, not counted as failures). Ends 0 when no pair fails but by a row that fails alone,
# 1 otherwise, 2 when the test program is not there.
set -u
build=${1:-build}
jobs=${2:-4}
logs=${3:-balance-sweep}
program=$build/tests/core/core_tests
if [ ! -x "$program" ]; then
  echo "no test program $program: build the tests first (make build-all)" >&2
  exit 2
fi
mkdir -p "$logs"
groups=$("$program" --gtest_list_tests --gtest_filter='Groups/WaterBalanceSweepRun.*' |
         sed -n 's/^  \(EveryRow[^ ]*\).*/\1/p')
running=0
for group in $groups; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  "$program" --gtest_filter="Groups/WaterBalanceSweepRun.$group" > "$logs/rows-${group##*/}.txt" 2>&1 &
  running=$((running + 1))
done
wait
for k in $(seq 0 $((jobs - 1))); do
  KAVRO_BALANCE_SWEEP_PAIRS=$k/$jobs "$program" --gtest_filter='WaterBalanceSweepPairs.*' \
    > "$logs/pairs-$k.txt" 2>&1 &
done
wait
/usr/bin/python3 - "$logs" <<'PYTHON'
import collections, glob, os, sys

logs = sys.argv[1]
def lines(pattern, prefix):
    for name in sorted(glob.glob(os.path.join(logs, pattern))):
        for line in open(name, errors="replace"):
            if line.startswith(prefix):
                verdict, rest = line[len(prefix):].split(": ", 1)
                name, summary = rest.rstrip("\n").split(" | ", 1)
                yield verdict, name, summary

rows = {name: (verdict, summary) for verdict, name, summary in lines("rows-*.txt", "sweep row ")}
pairs = list(lines("pairs-*.txt", "sweep pair "))
counts = collections.Counter(verdict for verdict, _, _ in pairs)
failing_rows = {name for name, (verdict, _) in rows.items() if verdict == "FAILS"}
own, by_row = [], collections.Counter()
for verdict, name, summary in pairs:
    if verdict != "FAILS":
        continue
    a, b = name.split(" + ", 1)
    alone = [r for r in (a, b) if r in failing_rows]
    if alone:
        for r in alone:
            by_row[r] += 1
    else:
        own.append((name, summary))
out = ["rows alone: %d (%s)" % (len(rows), ", ".join("%s %d" % kv for kv in
                                  sorted(collections.Counter(v for v, _ in rows.values()).items()))),
       "pairs: %d (%s)" % (len(pairs), ", ".join("%s %d" % kv for kv in sorted(counts.items()))),
       "", "pairs that fail although both rows close alone: %d" % len(own)]
out += ["  %s | %s" % pair for pair in own]
during = [(name, summary) for verdict, name, summary in pairs if verdict == "refused during the run"]
out += ["", "pairs refused after the set-up took them (a sound pair should run): %d" % len(during)]
out += ["  %s | %s" % pair for pair in during]
out += ["", "rows that fail alone, with the number of their pairs that fail:"]
out += ["  %s: %d | %s" % (name, by_row[name], rows[name][1]) for name in sorted(failing_rows)]
open(os.path.join(logs, "summary.txt"), "w").write("\n".join(out) + "\n")
print("\n".join(out))
sys.exit(1 if own else 0)
PYTHON
