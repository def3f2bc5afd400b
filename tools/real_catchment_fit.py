#!/usr/bin/python3
"""Prints the routing's goodness-of-fit figures of one gauge and plots its observed against its routed discharge.

    /usr/bin/python3 tools/real_catchment_fit.py <run folder> <gauge code> [<first fit day YYYY-MM-DD>]

The run folder is the one tools/real_catchment.py made, with its control file catchment.ini. The figures are the
model's own: the four tables that the channel routing appends to its routed-discharge statistics file at the end
of the run, at time shift 0 and at the shift where each is best. The means of the two series over the fit period
are added for orientation (they are computed here from the same file and the observed file), and so are the scores
of tools/plot_discharge.py from the first fit day on (NSE, log-NSE, KGE, PBIAS). The plot goes beside the
statistics file. The files are read by tools/plot_discharge.py.
"""
import os
import sys
from datetime import date, datetime

from plot_discharge import (DischargeTable, InputError, plot, print_fit, print_scores, read_control, read_observed,
                            score)


def yearly_sum(path, first):
    """Mean yearly sum of a statistics file's total column (the area-weighted mean over the zones) over the rows
    that end after the start of the first day (a row is dated at its end), or None without the file."""
    if not os.path.exists(path):
        return None
    table = DischargeTable(path)
    shown = [v for d, v in zip(table.dates, table.values[-1]) if d > first]
    return sum(shown) * 365.25 / len(shown) if shown else None


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    run, code = sys.argv[1], str(int(sys.argv[2]))
    first = datetime.combine(date.fromisoformat(sys.argv[3]) if len(sys.argv) > 3 else date(1990, 1, 1),
                             datetime.min.time())
    try:
        discharge, observed_path, columns = read_control(os.path.join(run, 'catchment.ini'))
        table = DischargeTable(discharge)
        if any(len(table.fit.get(label, {})) != 21 for label in ('lin. R-square', 'coeff.var.lin')):
            raise InputError("%s: no complete fit tables (was the run finished?)" % discharge)
        observed = read_observed(observed_path)
        column = columns.get(code, 0)
        if column <= 0:
            raise InputError("gauge %s has no observed column in [routing_model]" % code)
        print("gauge %05d, from %s:" % (int(code), first.date()))
        print_fit(table, code)
        values = dict(zip(observed[0], (r[column - 1] for r in observed[1])))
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

        period = (first, None)
        scores = {code: score(table, code, observed, column, period)}
        print_scores(code, scores[code], period)
        output = os.path.join(os.path.dirname(discharge), 'discharge_%05d.png' % int(code))
        plot(table, [code], observed, columns, output, 'untuned', period, scores)
    except InputError as error:
        sys.exit("real_catchment_fit.py: %s" % error)
    print("  plot: %s" % output)


if __name__ == '__main__':
    main()
