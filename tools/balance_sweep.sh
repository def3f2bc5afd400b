#!/bin/bash
# The longer sweeps of the water balance over the rows of
# tests/core/WaterBalanceSweepRunTest.cpp, on the sweep's small valley:
#
#   tools/balance_sweep.sh [build folder] [runs at a time] [log folder] [pairs|restarts]
#
# (defaults: build, 4, balance-sweep, pairs). "pairs": the rows alone, then
# every pair of rows that set different things (neither refused alone), so
# that a pair failing by a row of its own is told from one that fails only
# as a pair. "restarts": the rows alone split in two after each of their
# periodic events, then the pairs of the rows that carry state, split so.
#
# The log folder gets the console of each share and summary.txt: the counts,
# every row that fails, every pair that fails although both its rows close
# alone, for each row that fails alone the number of its pairs that fail,
# the pairs refused only after the set-up took them (listed, not counted as
# failures), and every share that died or ran fewer runs than it announced.
# Ends 0 when every row and pair closes or is refused with a documented
# entry, 1 when one fails, when a share ends with another code than its own
# pass (0) or fail (1) (a crash, a timeout: KAVRO_BALANCE_SWEEP_TIMEOUT
# seconds a share, default 14400), or when fewer runs were seen than
# announced; 2 when the test program is not there or the sweep is unknown.
set -u
build=${1:-build}
jobs=${2:-4}
logs=${3:-balance-sweep}
sweep=${4:-pairs}
limit=${KAVRO_BALANCE_SWEEP_TIMEOUT:-14400}
program=$build/tests/core/core_tests
if [ ! -x "$program" ]; then
  echo "no test program $program: build the tests first (make build-all)" >&2
  exit 2
fi
case $sweep in
  pairs) rows_suite=Groups/WaterBalanceSweepRun pairs_suite=WaterBalanceSweepPairs ;;
  restarts) rows_suite=Groups/WaterBalanceSweepRestart pairs_suite=WaterBalanceSweepRestartPairs ;;
  *) echo "no sweep \"$sweep\": pairs or restarts" >&2; exit 2 ;;
esac
mkdir -p "$logs"
rm -f "$logs"/rows-*.txt "$logs"/pairs-*.txt "$logs"/codes.txt
listed=$("$program" --gtest_list_tests --gtest_filter="$rows_suite.*")
test=$(printf '%s\n' "$listed" | sed -n 's/^\([A-Za-z][^ ]*\)\.$/\1/p' | head -n 1)
groups=$(printf '%s\n' "$listed" | sed -n 's/^  \([A-Za-z][^ ]*\).*/\1/p')
if [ -z "$test" ] || [ -z "$groups" ]; then
  echo "the test program lists no rows of $rows_suite" >&2
  exit 1
fi

# Runs a share in the background, its console in $2; its exit code goes to codes.txt when it ends.
declare -A logOf=()
start() {
  local log=$1
  shift
  timeout -k 60 "$limit" "$@" > "$log" 2>&1 &
  logOf[$!]=$log
}
# Waits for one share (any) and books its exit code.
reap() {
  local pid code
  wait -n -p pid
  code=$?
  echo "$code ${logOf[$pid]}" >> "$logs/codes.txt"
  unset "logOf[$pid]"
}

running=0
for group in $groups; do
  if [ "$running" -ge "$jobs" ]; then
    reap
    running=$((running - 1))
  fi
  start "$logs/rows-${group##*/}.txt" "$program" --gtest_filter="$test.$group"
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  reap
  running=$((running - 1))
done
for k in $(seq 0 $((jobs - 1))); do
  KAVRO_BALANCE_SWEEP_PAIRS=$k/$jobs start "$logs/pairs-$k.txt" "$program" --gtest_filter="$pairs_suite.*"
done
for k in $(seq 0 $((jobs - 1))); do
  reap
done
/usr/bin/python3 - "$logs" "$jobs" <<'PYTHON'
import collections, glob, os, re, sys

logs, jobs = sys.argv[1], int(sys.argv[2])
def lines(name, prefix):
    for line in open(name, errors="replace"):
        if line.startswith(prefix):
            verdict, rest = line[len(prefix):].split(": ", 1)
            name, summary = rest.rstrip("\n").split(" | ", 1)
            yield verdict, name, summary

# each share: its exit code, the runs it announced and the runs it reported
died, short = [], []
codes = {}
for line in open(os.path.join(logs, "codes.txt")):
    code, name = line.rstrip("\n").split(" ", 1)
    codes[name] = int(code)
rows, pairs = {}, []
for name in sorted(codes):
    base = os.path.basename(name)
    if codes[name] not in (0, 1):
        died.append("%s: exit %d%s" % (base, codes[name], " (timed out)" if codes[name] == 124 else ""))
    prefix = "sweep row " if base.startswith("rows-") else "sweep pair "
    seen = list(lines(name, prefix))
    announced = re.search(r"^sweep (?:rows|pairs): (\d+) ", open(name, errors="replace").read(), re.M)
    if announced is None:
        short.append("%s: announced nothing, %d seen" % (base, len(seen)))
    elif len(seen) < int(announced.group(1)):
        short.append("%s: %d seen of %s announced" % (base, len(seen), announced.group(1)))
    if base.startswith("rows-"):
        rows.update({n: (v, s) for v, n, s in seen})
    else:
        pairs += seen
shares = sum(1 for n in codes if os.path.basename(n).startswith("pairs-"))
if shares != jobs:
    short.append("pairs: %d shares ended of %d started" % (shares, jobs))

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
       "", "shares that died (a crash, a timeout, another code than pass or fail): %d" % len(died)]
out += ["  " + d for d in died]
out += ["", "shares that ran fewer runs than they announced: %d" % len(short)]
out += ["  " + s for s in short]
out += ["", "pairs that fail although both rows close alone: %d" % len(own)]
out += ["  %s | %s" % pair for pair in own]
during = [(name, summary) for verdict, name, summary in pairs if verdict == "refused during the run"]
out += ["", "pairs refused after the set-up took them (a sound pair should run): %d" % len(during)]
out += ["  %s | %s" % pair for pair in during]
out += ["", "rows that fail alone, with the number of their pairs that fail:"]
out += ["  %s: %d | %s" % (name, by_row[name], rows[name][1]) for name in sorted(failing_rows)]
open(os.path.join(logs, "summary.txt"), "w").write("\n".join(out) + "\n")
print("\n".join(out))
failed = bool(died or short or own or failing_rows or counts.get("FAILS"))
print("\nthe sweep %s" % ("FAILED" if failed else "passed"))
sys.exit(1 if failed else 0)
PYTHON
