#!/usr/bin/python3
"""Prints the routing's goodness-of-fit figures of one gauge and plots its observed against its routed discharge.

    /usr/bin/python3 tools/real_catchment_fit.py <run folder> <gauge code> [<first fit day YYYY-MM-DD>]

The figures are the model's own: the four tables that the channel routing appends to its routed-discharge
statistics file (output/routed_discharge.tab) at the end of the run, at time shift 0 and at the shift where
each is best. The means of the two series over the fit period are added for orientation (they are computed here
from the same file and the observed file). The plot goes beside the statistics file.
"""
import os
import sys
from datetime import date

TABLES = ('lin. R-square', 'log. R-square', 'coeff.var.lin', 'coeff.var.log')
MEANING = {'lin. R-square': 'Nash-Sutcliffe efficiency',
           'log. R-square': 'Nash-Sutcliffe efficiency of the logarithms',
           'coeff.var.lin': 'Nash-Sutcliffe efficiency with the mean error removed',
           'coeff.var.log': 'the same for the logarithms'}


def read_routed(path, code):
    """Dates and values of the gauge's column, and the fit tables {table: {shift: value}}."""
    with open(path) as f:
        lines = f.read().split('\n')
    head = lines[0].split('\t')
    column = head.index('"%d"' % code)
    dates, values, tables = [], [], {t: {} for t in TABLES}
    for line in lines[3:]:
        parts = line.split('\t')
        if len(parts) == len(head) and parts[0].strip().isdigit():
            dates.append(date(int(parts[0]), int(parts[1]), int(parts[2])))
            values.append(float(parts[column]))
            continue
        # a fit line: the table's label (in capitals at shift 0), the shift, one value per sub-basin column
        label = next((t for t in TABLES if t.lower() == parts[0].lower()), None)
        if label is not None and len(parts) == len(head) - 2:
            tables[label][int(parts[1])] = float(parts[column - 2])
    if not dates or any(len(t) != 21 for t in tables.values()):
        sys.exit("%s: no complete fit tables for %d (was the run finished?)" % (path, code))
    return dates, values, tables


def read_observed(path, code):
    with open(path) as f:
        lines = f.read().split('\n')
    column = None
    observed = {}
    for line in lines:
        parts = line.split()
        if not parts:
            continue
        if not parts[0][0].isdigit():
            if '%05d' % code in parts:
                column = parts.index('%05d' % code)
            continue
        observed[date(int(parts[0]), int(parts[1]), int(parts[2]))] = float(parts[column])
    return observed


def yearly_sum(path, first):
    """Mean yearly sum of a statistics file's total column (the area-weighted mean over the zones) from the
    first day on, or None without the file."""
    if not os.path.exists(path):
        return None
    total, days = 0.0, 0
    with open(path) as f:
        for line in f.read().split('\n')[3:]:
            parts = line.split('\t')
            if len(parts) > 4 and parts[0].strip().isdigit():
                if date(int(parts[0]), int(parts[1]), int(parts[2])) >= first:
                    total += float(parts[-1])
                    days += 1
    return total * 365.25 / days if days else None


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    run, code = sys.argv[1], int(sys.argv[2])
    first = date.fromisoformat(sys.argv[3]) if len(sys.argv) > 3 else date(1990, 1, 1)
    dates, routed, tables = read_routed(os.path.join(run, 'output', 'routed_discharge.tab'), code)
    observed = read_observed(os.path.join(run, 'observed_discharge.txt'), code)

    print("gauge %05d, goodness of fit of the routed discharge from %s (the routing's fit tables):" % (code, first))
    for table in TABLES:
        best = max(tables[table], key=lambda s: tables[table][s])
        print("  %-14s %8.4f   best %8.4f at shift %+d day(s)   (%s)" %
              (table, tables[table][0], tables[table][best], best, MEANING[table]))
    pairs = [(o, r) for d, r in zip(dates, routed) if d >= first for o in [observed.get(d, -9999.0)] if o > 0]
    if pairs:
        mean_o = sum(p[0] for p in pairs) / len(pairs)
        mean_r = sum(p[1] for p in pairs) / len(pairs)
        print("  mean discharge over the %d observed days: observed %.1f m3/s, routed %.1f m3/s (%+.0f %%)" %
              (len(pairs), mean_o, mean_r, 100.0 * (mean_r / mean_o - 1.0)))

    balance = [(name, yearly_sum(os.path.join(run, 'output', f), first)) for name, f in
               (('precipitation', 'precipitation.tab'), ('real evapotranspiration', 'etr.tab'),
                ('runoff of the sub-basins', 'soil_qg.tab'))]
    if all(v is not None for _, v in balance):
        print("  water balance of the run's statistics, mm a year: " +
              ', '.join('%s %.0f' % (name, v) for name, v in balance))

    try:
        import matplotlib
        matplotlib.use('Agg')
        import matplotlib.pyplot as plt
    except ImportError:
        sys.exit("the plot needs matplotlib: apt-get install python3-matplotlib")
    shown = [(d, r, observed.get(d, -9999.0)) for d, r in zip(dates, routed) if d >= first]
    fig, ax = plt.subplots(figsize=(12, 4.5))
    ax.plot([s[0] for s in shown], [s[2] if s[2] > 0 else float('nan') for s in shown], color='black', lw=0.9,
            label='observed')
    ax.plot([s[0] for s in shown], [s[1] for s in shown], color='tab:blue', lw=0.9, label='routed (untuned)')
    ax.set_ylabel('discharge [m$^3$/s]')
    ax.set_title('gauge %05d: observed and routed daily discharge, NSE %.2f' % (code, tables['lin. R-square'][0]))
    ax.legend(loc='upper right')
    ax.grid(alpha=0.3)
    fig.tight_layout()
    plot = os.path.join(run, 'output', 'discharge_%05d.png' % code)
    fig.savefig(plot, dpi=110)
    print("  plot: %s" % plot)


if __name__ == '__main__':
    main()
