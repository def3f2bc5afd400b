#!/usr/bin/python3
"""Plays the external model of a coupled run of the example catchment.

    coupling_partner.py <folder> <finish|finish-command|stop|spinup> [seconds]

Per day it writes the inbound grid and the inbound semaphore, waits for the
model's semaphore and checks the exported grids and statistics against sums
of the (uniform) station temperatures. Every wait ends after the given
seconds. Exit status 0 when every check held.
"""
import glob
import os
import sys
import time

NODATA = -9999.0
INBOUND = "to_kavro.sem"
OUTBOUND = "from_kavro.sem"
FINISH = "Command=Finish;"

failures = []


def check(condition, text):
    if not condition:
        failures.append(text)
        print("FAILED: " + text, flush=True)


def close(a, b, relative=2e-5):
    return abs(a - b) <= relative * max(abs(a), abs(b), 1.0)


def read_grid(path):
    with open(path) as f:
        words = f.read().split()
    header = {words[i].lower(): float(words[i + 1]) for i in range(0, 12, 2)}
    values = [float(w) for w in words[12:]]
    cols, rows = int(header["ncols"]), int(header["nrows"])
    assert len(values) == cols * rows, path
    return header, [values[r * cols:(r + 1) * cols] for r in range(rows)]


def temperatures(path):
    """Station value (all stations alike) per (day, hour)."""
    table = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) < 5 or not parts[0].isdigit():
                continue
            table[(int(parts[2]), int(parts[3]))] = float(parts[4])
    return table


def write_whole(path, text):
    """Write then rename, so the model never sees half a file."""
    temporary = path + ".partner_tmp"
    with open(temporary, "w") as f:
        f.write(text)
    os.rename(temporary, path)


def give_up(text, deadline):
    """Ends the partner when the time is up or the model has ended (the test writes kavro.rc then)."""
    if time.monotonic() > deadline:
        print("TIMEOUT " + text, flush=True)
        sys.exit(3)
    if os.path.exists("kavro.rc"):
        time.sleep(0.2)
        if os.path.exists("kavro.rc"):
            print("MODEL ENDED " + text, flush=True)
            sys.exit(4)


def wait_for(path, deadline):
    while not os.path.exists(path):
        give_up("waiting for " + path, deadline)
        time.sleep(0.01)
    with open(path) as f:
        return f.read()


def wait_until_gone(path, deadline):
    while os.path.exists(path):
        give_up("waiting for the removal of " + path, deadline)
        time.sleep(0.01)


def expect_grid(path, valid, value):
    if not os.path.exists(path):
        check(False, "missing " + path)
        return
    _, grid = read_grid(path)
    for r, row in enumerate(grid):
        for c, v in enumerate(row):
            want = value(r, c) if valid[r][c] else NODATA
            if not close(v, want):
                check(False, "%s cell %d,%d: %g, expected %g" % (path, r + 1, c + 1, v, want))
                return


def expect_statistics(path, codes, value, date=None):
    if not os.path.exists(path):
        check(False, "missing " + path)
        return
    with open(path) as f:
        lines = f.read().split("\n")
    if date:
        check(lines[0] == "date: " + date[0], "%s: %r" % (path, lines[0]))
        check(lines[1] == "hour: " + date[1], "%s: %r" % (path, lines[1]))
    # the registered name, cut after 150 characters
    name, zones = lines[2].rsplit("; ", 1)
    check(name.startswith("temperature interpolated with idw from meteo/temperature.dat"), "%s: %r" % (path, name))
    check(len(name) <= 153 and (len(name) < 150 or name.endswith("...")), "%s: name of %d" % (path, len(name)))
    check(zones == "%d zones" % len(codes), "%s: %r" % (path, lines[2]))
    for i, code in enumerate(codes):
        zone, v = lines[3 + i].split("\t")
        check(int(zone) == code, "%s zone line %d: %r" % (path, i + 1, lines[3 + i]))
        check(close(float(v), value), "%s zone %s: %s, expected %g" % (path, zone, v, value))
    word, v = lines[3 + len(codes)].split("\t")
    check(word == "average" and close(float(v), value), "%s: %r, expected %g" % (path, lines[3 + len(codes)], value))


def main():
    folder, mode = sys.argv[1], sys.argv[2]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 60.0
    os.chdir(folder)
    deadline = time.monotonic() + seconds
    header, zones = read_grid("grids/zones.asc")
    valid = [[z != NODATA for z in row] for row in zones]
    codes = sorted({int(z) for row in zones for z in row if z != NODATA})
    temperature = temperatures("meteo/temperature.dat")

    def inbound(offset):
        lines = ["ncols %d" % len(zones[0]), "nrows %d" % len(zones), "xllcorner %r" % header["xllcorner"],
                 "yllcorner %r" % header["yllcorner"], "cellsize %r" % header["cellsize"], "NODATA_value -9999"]
        for r, row in enumerate(zones):
            lines.append(" ".join("%g" % (offset + 10 * (r + 1) + c + 1 if valid[r][c] else NODATA)
                                  for c in range(len(row))))
        write_whole("exchange.asc", "\n".join(lines) + "\n")

    def exchange_value(offset):
        return lambda r, c: offset + 10 * (r + 1) + c + 1

    # day 1: every step of the day is exported at its end
    inbound(1000)
    write_whole(INBOUND, "Command=Continue;\n")
    text = wait_for(OUTBOUND, deadline)
    check(text == "Go", "outbound semaphore after day 1: %r" % text)
    os.remove(OUTBOUND)
    check(not os.path.exists(INBOUND), "the model keeps the inbound semaphore")
    check(not os.path.exists("exchange.asc"), "exchange.asc not renamed")
    check(len(glob.glob("exchange.asc_2021_07_01_01_*")) == 1, "no renamed exchange.asc_2021_07_01_01_<ticks>")
    day1 = [temperature[(1, h)] for h in range(1, 25)]
    expect_grid("output/t_sum.asc", valid, lambda r, c: sum(day1))
    expect_grid("output/t_mean.asc", valid, lambda r, c: sum(day1) / 24)
    expect_grid("output/t_total.asc", valid, lambda r, c: sum(day1))
    expect_grid("output/SumTotal_EndOf_Day_2021_07_02_t_total.asc", valid, lambda r, c: sum(day1))
    expect_grid("output/x_now.asc", valid, exchange_value(1000))
    expect_statistics("t_zone_sum.txt", codes, sum(day1), ("2021-07-02", "01h"))
    expect_statistics("t_zone_now.txt", codes, day1[-1], ("2021-07-02", "01h"))

    # day 2
    day2 = [temperature[(2, h)] for h in range(1, 25)]
    if mode == "spinup":
        # the two days run a second time: the end of the first time range is no end of the run
        for offset, last in ((2000, False), (3000, False), (4000, True)):
            inbound(offset)
            write_whole(INBOUND, "Command=Continue;\n")
            text = wait_for(OUTBOUND, deadline)
            check(text == (FINISH if last else "Go"), "outbound semaphore of exchange %d: %r" % (offset, text))
            if last:
                check(wait_for(OUTBOUND + "_Done", deadline) == FINISH, "_Done semaphore at the end")
            else:
                check(not os.path.exists(OUTBOUND + "_Done"), "_Done semaphore after exchange %d" % offset)
                os.remove(OUTBOUND)
        expect_grid("output/t_sum.asc", valid, lambda r, c: sum(day2))
        expect_grid("output/t_total.asc", valid, lambda r, c: 2 * (sum(day1) + sum(day2)))
        expect_grid("output/x_now.asc", valid, exchange_value(4000))
    elif mode == "stop":
        inbound(2000)
        write_whole(INBOUND, "Command=StopWithoutSaving;\n")
        wait_until_gone(INBOUND, deadline)
    else:
        inbound(2000)
        write_whole(INBOUND, "Command=Finish;\n" if mode == "finish-command" else "Command=Continue;\n")
        text = wait_for(OUTBOUND, deadline)
        check(text == FINISH, "outbound semaphore at the end: %r" % text)
        done = wait_for(OUTBOUND + "_Done", deadline)
        check(done == FINISH, "_Done semaphore: %r" % done)
        # "Finish" ends the run after the first step of day 2
        hours = range(1, 2) if mode == "finish-command" else range(1, 25)
        day2 = [temperature[(2, h)] for h in hours]
        expect_grid("output/t_sum.asc", valid, lambda r, c: sum(day2))
        expect_grid("output/t_mean.asc", valid, lambda r, c: sum(day2) / len(day2))
        expect_grid("output/t_total.asc", valid, lambda r, c: sum(day1) + sum(day2))
        expect_grid("output/x_now.asc", valid, exchange_value(2000))
        expect_statistics("t_zone_sum.txt", codes, sum(day2))
        expect_statistics("t_zone_now.txt", codes, day2[-1])
        check(len(glob.glob("exchange.asc_2021_07_02_01_*")) == 1, "no renamed exchange.asc_2021_07_02_01_<ticks>")

    print("PARTNER " + ("FAILED" if failures else "OK"), flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    status = 5
    try:
        status = main()
    except SystemExit as end:
        status = end.code
    finally:
        # a partner that gives up stops the model too, so it does not wait in vain
        if status != 0 and not os.path.exists("kavro.rc"):
            write_whole(INBOUND, "Command=StopWithoutSaving;\n")
    sys.exit(status)
