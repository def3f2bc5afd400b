#!/usr/bin/python3
"""Prints the routing's goodness-of-fit figures of one gauge and plots its observed against its routed discharge.

    /usr/bin/python3 tools/real_catchment_fit.py <run folder> <gauge code> [<first fit day YYYY-MM-DD>]

The run folder is the one tools/real_catchment.py made, with its control file catchment.ini. The figures are the
model's own: the four tables that the channel routing appends to its routed-discharge statistics file at the end
of the run, at time shift 0 and at the shift where each is best. The means of the two series over the fit period
are added for orientation (they are computed here from the same file and the observed file), and so are the scores
of tools/plot_discharge.py from the first fit day on (NSE, log-NSE, KGE, PBIAS; the fit starts on 1 January 1990
without one). Observed records without an observation of the gauge are said, with their count and the first line,
and left out. The plot goes beside the statistics file. The files are read by tools/plot_discharge.py.

An argument it cannot take (no such folder, a gauge code that is no whole number or has no observed column in the
run, a day that is none) ends it with code 2 and one line naming it; a file it cannot read with code 1.
"""
import argparse
import os
import sys
from datetime import datetime

from plot_discharge import (DischargeTable, InputError, plot, print_fit, print_scores, read_control, read_observed,
                            score, tell_missing)
from tool_arguments import ArgumentParser, day

FIRST_FIT_DAY = datetime(1990, 1, 1)


def yearly_sum(path, first):
    """Mean yearly sum of a statistics file's total column (the area-weighted mean over the zones) over the rows
    that end after the start of the first day (a row is dated at its end), or None without the file."""
    if not os.path.exists(path):
        return None
    table = DischargeTable(path)
    shown = [v for d, v in zip(table.dates, table.values[-1]) if d > first]
    return sum(shown) * 365.25 / len(shown) if shown else None


def gauge_code(text):
    """A gauge argument: a sub-basin code, a whole number of 0 or more, as the run names its columns."""
    if not text.isdigit():
        raise argparse.ArgumentTypeError("%s is no sub-basin code (a whole number)" % text)
    return str(int(text))


def main(argv=None):
    parser = ArgumentParser(prog='real_catchment_fit.py', description=__doc__.split('\n\n')[0],
                            formatter_class=argparse.RawDescriptionHelpFormatter,
                            epilog='\n\n'.join(__doc__.split('\n\n')[1:]))
    parser.add_argument('run', help='the run folder of tools/real_catchment.py')
    parser.add_argument('gauge', type=gauge_code, help='the sub-basin code of the gauge')
    parser.add_argument('first', nargs='?', type=day, default=FIRST_FIT_DAY,
                        help='the first day of the fit, YYYY-MM-DD (1990-01-01)')
    args = parser.parse_args(argv)
    run, code, first = args.run, args.gauge, args.first
    if not os.path.isdir(run):
        parser.error("the run folder %s: no such folder" % run)
    try:
        discharge, observed_path, columns = read_control(os.path.join(run, 'catchment.ini'))
        table = DischargeTable(discharge)
        if any(len(table.fit.get(label, {})) != 21 for label in ('lin. R-square', 'coeff.var.lin')):
            raise InputError("%s: no complete fit tables (was the run finished?)" % discharge)
        column = columns.get(code, 0)
        if column <= 0 or code not in table.columns:
            parser.error("gauge %s: the run has no observed column of it (its gauges: %s)" %
                         (code, ' '.join(c for c in columns if columns[c] > 0 and c in table.columns) or 'none'))
        observed = read_observed(observed_path)
        if column > observed.width():
            raise InputError("%s: gauge %s's column %d lies beyond its %d" %
                             (observed_path, code, column, observed.width()))
        print("gauge %05d, from %s:" % (int(code), first.date()))
        print_fit(table, code)
        period = (first, None)
        tell_missing(observed, column, code, period)
        values = dict(zip(observed.dates, (r[column - 1] for r in observed.records)))
        routed = table.values[table.column(code)]
        pairs = [(values[d], r) for d, r in zip(table.dates, routed) if d > first and values.get(d, 0) > 0]
        if pairs:
            mean_o = sum(p[0] for p in pairs) / len(pairs)
            mean_r = sum(p[1] for p in pairs) / len(pairs)
            print("  mean discharge over the %d observed steps: observed %.1f m3/s, routed %.1f m3/s (%+.0f %%)" %
                  (len(pairs), mean_o, mean_r, 100.0 * (mean_r / mean_o - 1.0)))

        balance = [(name, yearly_sum(os.path.join(run, 'output', f), first)) for name, f in
                   (('precipitation', 'precipitation.tab'), ('real evapotranspiration', 'etr.tab'),
                    ('runoff of the sub-basins', 'soil_qg.tab'))]
        if all(v is not None for _, v in balance):
            print("  water balance of the run's statistics, mm a year: " +
                  ', '.join('%s %.0f' % (name, v) for name, v in balance))

        scores = {code: score(table, code, observed, column, period)}
        print_scores(code, scores[code], period)
        output = os.path.join(os.path.dirname(discharge), 'discharge_%05d.png' % int(code))
        plot(table, [code], observed, columns, output, 'untuned', period, scores)
    except InputError as error:
        sys.exit("real_catchment_fit.py: %s" % error)
    print("  plot: %s" % output)


if __name__ == '__main__':
    main()
