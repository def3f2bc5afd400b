#!/usr/bin/python3
"""Where the threads of a run wait, from a profile of CPU-clock samples.

    perf record -e cpu-clock -F 999 -g -o run.data -- env OMP_NUM_THREADS=8 build/kavro valley.ini
    perf script -i run.data -F tid,time,ip,sym > run.txt
    bench/thread_timeline.py run.txt 8

Each thread that runs is sampled about once a millisecond; a thread that
waits passively (the program's default) is not sampled at all, one that
spins is sampled inside the OpenMP runtime, which counts as waiting here.
The time loop is taken from the first to the last sample of the soil's flux
routine: what the first step does before the soil and the last one after it
(the sub-models after the soil, the day's outputs) lie outside. It is cut
into windows; in each, the thread-time not sampled is the time lost, and it
is charged:
  - to the sub-model whose code most of the window's samples ran (busy share
    per sub-model),
  - to the functions that did run, in proportion to their samples: what the
    others waited for (a serial part or the last rows of a loop).
"""
import collections
import re
import sys

SUBMODELS = [
    ("soil", r"SoilColumn|CellColumnSolver|SoilHeat|unsatzon|SoilDepth|SoilTable|ColumnWork|LayeredSnow"),
    ("surface routing", r"surface::|surfacerouting"),
    ("groundwater", r"groundwater|gwflow|HeadSweep"),
    ("evapotranspiration, radiation", r"verdunst|Penman|Potential|TerrainShadow|Radiation|expokorr|interzept"),
    ("snow", r"schnee|snow::"),
    ("meteorology", r"meteo|InverseDist|Interpol|Station"),
]


def read_samples(path):
    samples = []  # [thread, time, leaf function]
    for line in open(path, errors="replace"):
        if not line.strip():
            continue
        # a sample's first line is its thread id (right-aligned, so it may
        # start with spaces) and time; the frames under it start with a tab
        if not line.startswith("\t"):
            fields = line.split()
            samples.append([int(fields[0]), float(fields[1].rstrip(":")), None])
        elif samples and samples[-1][2] is None:
            parts = line.split(None, 1)
            samples[-1][2] = parts[1].strip() if len(parts) > 1 else "?"
    return samples


def waiting(function):
    return function is None or "gomp" in function or function.startswith(("do_spin", "futex", "[unknown]"))


def submodel(function):
    for name, pattern in SUBMODELS:
        if re.search(pattern, function):
            return name
    return "other"


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    samples = read_samples(sys.argv[1])
    threads = int(sys.argv[2])
    window = float(sys.argv[3]) if len(sys.argv) > 3 else 0.005
    soil = [t for _, t, f in samples if f == "SoilColumn::ComputeFluxes"]
    if not soil:
        sys.exit("no sample of the soil's flux routine: not a run of the time loop")
    begin, end = min(soil), max(soil)
    count = int((end - begin) / window) + 1
    windows = [collections.Counter() for _ in range(count)]
    for _, t, f in samples:
        if begin <= t < end and not waiting(f):
            windows[int((t - begin) / window)][f] += 1
    full = window * 1000.0 * threads  # samples of a window in which every thread ran
    wall, busy, lost_by_model = collections.Counter(), collections.Counter(), collections.Counter()
    lost_by_function = collections.Counter()
    for w in windows:
        ran = sum(w.values())
        lost = max(0.0, full - ran)
        if ran == 0:
            model = "nothing sampled"
        else:
            model = collections.Counter({m: 0 for m, _ in SUBMODELS})
            for f, n in w.items():
                model[submodel(f)] += n
            model = model.most_common(1)[0][0]
            for f, n in w.items():
                lost_by_function[f] += lost * n / ran
        wall[model] += window
        busy[model] += ran
        lost_by_model[model] += lost
    total_lost = sum(lost_by_model.values()) / 1000.0 / threads
    print("time loop %.2f s, threads busy %.1f %%, lost %.2f s of wall time"
          % (end - begin, 100.0 * sum(busy.values()) / (count * full), total_lost))
    print("\nby sub-model (the one most samples of a window ran):")
    for model, seconds in wall.most_common():
        print("  %-32s %6.2f s  busy %5.1f %%  lost %.2f s"
              % (model, seconds, 100.0 * busy[model] / (seconds * 1000.0 * threads),
                 lost_by_model[model] / 1000.0 / threads))
    print("\nwhat ran while threads waited (lost wall time charged to it):")
    for function, lost in lost_by_function.most_common(15):
        print("  %6.3f s  %s" % (lost / 1000.0 / threads, function[:90]))


if __name__ == "__main__":
    main()
