#!/usr/bin/python3
"""Plots observed against simulated discharge of a run, one panel per gauge, into a PNG.

    /usr/bin/python3 tools/plot_discharge.py <control file> [--gauge CODE ...] [--from DAY] [--to DAY] [--log]
                                             [--output PNG]
    /usr/bin/python3 tools/plot_discharge.py --discharge FILE [--observed FILE --column CODE=N ...]
                                             [--gauge CODE ...] [--from DAY] [--to DAY] [--log] [--output PNG]

With a control file, everything else comes from the run's preprocessed copy beside it ("<control file>.$$$",
written by the run) or else from the control file itself, read from the folder it lies in, where the run is
started: the routed-discharge statistics file of "[routing_model]" in the run's output folder, the
observed-discharge file and which of its columns belongs to which sub-basin. Without one, name the files: the
statistics file, the observed file and for each gauge its observed column (1 is the first value after the date).

The statistics file is read up to the goodness-of-fit tables that a run with observed discharge appends to it;
their figures at time shift 0 and at the best shift are printed as the run wrote them (over the whole run after
its warm-up steps; in a spin-up every pass, each against the observed records of its own dates; "lin.
R-square" is the Nash-Sutcliffe efficiency). A spin-up writes the rows of each pass
dated from the first day again: the tool plots and scores the last pass and says so.
Beside them the tool scores each gauge
itself over the rows of the period --from DAY to --to DAY (YYYY-MM-DD, whole days, both included; without them
every row): the Nash-Sutcliffe efficiency NSE, that of the logarithms log-NSE, the Kling-Gupta efficiency KGE
and the percent bias PBIAS = 100 (sum simulated - sum observed) / sum observed, positive where the run makes
too much water. A row pairs with the observed record of its own date; like the run, the scores take only
observed values above 0, and log-NSE only pairs whose simulated value is above 0 too. The panels show the
period, with NSE, KGE and PBIAS in their titles; --log draws the discharge on a logarithmic axis.
Gauges: every sub-basin with an observed column, else every column of the statistics file; --gauge chooses.
A --column needs --observed, a sub-basin of the statistics file and a column the observed file has; a column of
the control file beyond the observed file's is said and not compared, as in the run. Rows whose value is nan,
infinite or -9999 are said, drawn as gaps and left out of the scores; a gauge without any value ends the tool.
So are the observed records that hold no observation of a gauge's column, said per gauge with their count and the
first line: an empty field (between two tabs), nan, NA, N/A or null in any case, or a value below 0 such as -9999.
A --gauge names a sub-basin of the statistics file. A --log panel with nothing above 0 keeps a linear axis, and the
tool says so.
The PNG goes beside the statistics file (discharge.tab: discharge.png) unless --output names it; a name without
a suffix gets ".png". An --output that is one of the files read (under any name or link, with that suffix), a
folder or an empty name ends the tool before anything is written, as does an argument it does not know.
Rows of any step (hourly, daily, ...) are drawn at the date and hour of their end.
"""
import argparse
import math
import os
import sys
from datetime import datetime, timedelta

from same_file import same_file
from tool_arguments import ArgumentParser, day

# The fit tables in the order the run appends them, labelled as at shifts other than 0.
FIT_TABLES = ('lin. R-square', 'log. R-square', 'coeff.var.lin', 'coeff.var.log')
FIT_MEANING = {'lin. R-square': 'Nash-Sutcliffe efficiency',
               'log. R-square': 'Nash-Sutcliffe efficiency of the logarithms',
               'coeff.var.lin': 'Nash-Sutcliffe efficiency with the mean error removed',
               'coeff.var.log': 'the same of the logarithms'}
# what the run writes for a sub-basin it had no observations of
NO_FIT = -9999.0
PLOTTING_PACKAGE = 'python3-matplotlib'


def has_value(simulated):
    """Whether a row of the statistics holds a discharge: not nan or infinite, and not the run's nodata."""
    return math.isfinite(simulated) and simulated != NO_FIT


class InputError(Exception):
    """A file this tool cannot read as the run writes or reads it; the text names file and line."""


def _row_date(year, month, day, hour):
    # the hour of a row or record is that of its end, so a daily row ends at hour 24
    return datetime(year, month, day) + timedelta(hours=hour)


class DischargeTable:
    """A statistics file: its column names (the sub-basin codes), its description, the rows (date, one value per
    column) and the goodness-of-fit tables appended after them ({table: {shift: [one value per column]}}, empty
    without them)."""

    def __init__(self, path):
        self.path = path
        self.columns = []
        self.description = ''
        self.dates = []
        self.lines = []  # the line of the file of each row
        self.values = []  # per column, a list of one value per row
        self.fit = {}
        self._read()

    def column(self, code):
        code = str(code)
        if code not in self.columns:
            raise InputError("%s: no column \"%s\" (it has %s)" % (self.path, code, ' '.join(self.columns) or 'none'))
        return self.columns.index(code)

    def unit(self):
        """The description's text before its "_submodel:" tail, e.g. "routed discharge [ m3 per sec ]"."""
        return self.description.split('_submodel:')[0].strip()

    def keep_last_pass(self):
        """Keeps the rows of the last pass of a spin-up, whose rows start again at the first date; returns the
        number of passes and the first line of the pass kept (1 and the first row without a spin-up)."""
        starts = [0] + [n for n in range(1, len(self.dates)) if self.dates[n] <= self.dates[n - 1]]
        first = starts[-1]
        self.dates = self.dates[first:]
        self.lines = self.lines[first:]
        self.values = [values[first:] for values in self.values]
        return len(starts), first + 4

    def _read(self):
        try:
            with open(self.path, encoding='latin-1') as f:
                lines = f.read().split('\n')
        except FileNotFoundError:
            raise InputError("%s: no such file (has the run been made?)" % self.path)
        except OSError as error:
            raise InputError("%s: cannot be read (%s)" % (self.path, error.strerror))
        head = lines[0].rstrip('\r').split('\t')
        if len(lines) < 3 or head[:4] != ['YY', 'MM', 'DD', 'HH'] or not lines[2].startswith('--'):
            raise InputError("%s: no statistics file (its first line is no \"YY MM DD HH\" head of tab-separated "
                             "columns, or its third line does not start with \"--\")" % self.path)
        self.columns = [name.strip('"') for name in head[4:]]
        self.description = lines[1].rstrip('\r')
        self.values = [[] for _ in self.columns]
        number = 3
        # rows up to the first line that is not one: the separator before the fit tables, or the end
        for number in range(3, len(lines)):
            parts = lines[number].rstrip('\r').split('\t')
            if not parts[0].strip().isdigit():
                break
            if len(parts) != 4 + len(self.columns):
                raise InputError("%s, line %d: %d fields, where the head has %d" %
                                 (self.path, number + 1, len(parts), 4 + len(self.columns)))
            try:
                self.dates.append(_row_date(*(int(p) for p in parts[:4])))
                self.lines.append(number + 1)
                for values, text in zip(self.values, parts[4:]):
                    values.append(float(text))
            except ValueError as error:
                raise InputError("%s, line %d: %s" % (self.path, number + 1, error))
        else:
            return
        self._read_fit_tables(lines, number)

    def _read_fit_tables(self, lines, first):
        for number in range(first, len(lines)):
            parts = lines[number].rstrip('\r').split('\t')
            if parts[0].strip('-') == '':
                continue  # a separator, or the line feed at the end
            # the label is in capitals at shift 0
            label = next((t for t in FIT_TABLES if t.lower() == parts[0].lower()), None)
            if label is None or len(parts) != 2 + len(self.columns):
                raise InputError("%s, line %d: neither a row nor a line of a goodness-of-fit table (\"%s\")" %
                                 (self.path, number + 1, lines[number][:60]))
            try:
                self.fit.setdefault(label, {})[int(parts[1])] = [float(p) for p in parts[2:]]
            except ValueError as error:
                raise InputError("%s, line %d: %s" % (self.path, number + 1, error))


# How an observed file may say that a record holds no value of a column: an empty field (between two tabs), one of
# these words in any case, or a value below 0 (-9999 and the like: no discharge is below 0).
MISSING_WORDS = ('nan', 'na', 'n/a', 'null')


def observation(value):
    """Whether a value of an observed record is an observation: not missing (nan) and not below 0."""
    return math.isfinite(value) and value >= 0.0


class Observed:
    """An observed-discharge file: the dates of its records, their values (one list per record, nan where the record
    says it holds none) and, for each record, its line and its words."""

    def __init__(self, path):
        self.path = path
        self.dates, self.records, self.lines, self.words = [], [], [], []

    def width(self):
        return len(self.records[0]) if self.records else 0


def _fields(line):
    """The words of a record; an empty field between tabs is a word of its own, ''."""
    if '\t' not in line:
        return line.split()
    words = []
    for field in line.rstrip('\r\n').split('\t'):
        words.extend(field.split() or [''])
    return words


def _value(word):
    """A value of an observed record: nan where the word says the record holds none; ValueError for other text."""
    return math.nan if word.lower() in MISSING_WORDS + ('',) else float(word)


def read_observed(path):
    """An observed-discharge file as the run reads it: lines before the first that begins with a digit are its
    head; each record is year, month, day, hour and one value per column, as many columns as the first record
    has, in time order. A value may be missing (MISSING_WORDS, an empty field of a tab-separated record; empty
    fields after the last column are none)."""
    try:
        with open(path, encoding='latin-1') as f:
            lines = f.read().split('\n')
    except OSError as error:
        raise InputError("%s: cannot be read (%s)" % (path, error.strerror))
    first = next((n for n, line in enumerate(lines) if line[:1].isdigit()), None)
    if first is None:
        raise InputError("%s: no record (a line that begins with the year)" % path)
    observed = Observed(path)
    columns = None
    for number in range(first, len(lines)):
        parts = _fields(lines[number])
        # tabs after the last value (or after the values of the first record) end the record, not its columns
        while parts and parts[-1] == '' and (columns is None or len(parts) > 4 + columns):
            parts.pop()
        if not parts:
            continue
        try:
            date = _row_date(*(int(p) for p in parts[:4]))
            values = [_value(p) for p in parts[4:]]
        except (TypeError, ValueError) as error:
            raise InputError("%s, line %d: no record of a date of four whole numbers and values (%s)" %
                             (path, number + 1, error))
        endless = next((v for v in values if math.isinf(v)), None)
        if endless is not None:
            raise InputError("%s, line %d: %g is no discharge" % (path, number + 1, endless))
        if columns is None:
            columns = len(values)
        if len(values) != columns or columns == 0:
            raise InputError("%s, line %d: %d values, where the first record has %d" %
                             (path, number + 1, len(values), columns))
        if observed.dates and date <= observed.dates[-1]:
            raise InputError("%s, line %d: the date %s does not follow %s" %
                             (path, number + 1, date, observed.dates[-1]))
        observed.dates.append(date)
        observed.records.append(values)
        observed.lines.append(number + 1)
        observed.words.append(parts[4:])
    return observed


def tell_missing(observed, column, code, period):
    """Says how many records of a gauge's observed column within the period hold no observation (missing, or below
    0), and the first of them: they are left out of the scores and are gaps in the plot."""
    within = [n for n, d in enumerate(observed.dates) if in_period(d, period)]
    missing = [n for n in within if not observation(observed.records[n][column - 1])]
    if missing:
        first = missing[0]
        print("%s, column %d (sub-basin %s): %d of the %d records (%s) hold no observation (an empty field, nan, NA "
              "or a value below 0 such as -9999; the first on line %d, \"%s\"): left out of the scores, gaps in the "
              "plot" % (observed.path, column, code, len(missing), len(within), period_text(period),
                        observed.lines[first], observed.words[first][column - 1]))


class _Tokens:
    """The control file read as the run reads it: whitespace-separated values, the rest of a value's line free
    text."""

    def __init__(self, lines, start):
        self.lines, self.line, self.words = lines, start, []

    def value(self, what):
        while not self.words:
            if self.line >= len(self.lines):
                raise InputError("the control file ends before %s of [routing_model]" % what)
            self.words = self.lines[self.line].split()
            self.line += 1
        return self.words.pop(0)

    def rest_of_line(self):
        self.words = []


def read_control(path):
    """From a control file (its preprocessed copy where the run left one), the paths of the routed-discharge
    statistics and of the observed file, relative to the control file's folder, and {sub-basin code: observed
    column}."""
    preprocessed = path + '.$$$'
    source = preprocessed if os.path.exists(preprocessed) else path
    try:
        with open(source, encoding='latin-1') as f:
            lines = f.read().split('\n')
    except OSError as error:
        raise InputError("%s: cannot be read (%s)" % (source, error.strerror))
    folder = os.path.dirname(os.path.abspath(path))

    def section(header):
        found = next((n + 1 for n, line in enumerate(lines) if line.split()[:1] == [header]), None)
        if found is None:
            raise InputError("%s: no section %s" % (source, header))
        return found

    # [output_interval]: four values, then key lines up to an empty one
    keys = _Tokens(lines, section('[output_interval]'))
    for what in ('the log interval', 'the station warning', 'the discharge unit', 'min_to_int_end'):
        keys.value(what)
        keys.rest_of_line()
    output = ''
    for line in lines[keys.line:]:
        if not line.strip():
            break
        earlier = ('WriteAsciiGrids', 'WriteDoubleGrids', 'WriteNetcdfGrids', 'InitialStateDirectory')
        if 'DefaultOutputDirectory' in line and not any(k in line for k in earlier):
            words = line.split('=', 1)[-1].split()
            output = words[0] if words else ''

    routing = _Tokens(lines, section('[routing_model]'))
    for what, count in (('the flow control', 1), ('the time interval', 1), ('the discharge bounds', 4)):
        for _ in range(count):
            routing.value(what)
        routing.rest_of_line()
    statistics = routing.value('the statistics file')
    routing.value('the statistics code')
    routing.rest_of_line()
    observed = routing.value('the observed-discharge file')
    routing.rest_of_line()
    columns = {}
    try:
        count = int(routing.value('the number of observed columns'))
        routing.rest_of_line()
        for _ in range(count):
            code = routing.value('a sub-basin code')
            columns[code] = int(routing.value('an observed column'))
    except ValueError as error:
        raise InputError("%s: [routing_model]: %s" % (source, error))
    if source != preprocessed and '$' in statistics + observed:
        raise InputError("%s: the file names in [routing_model] use symbols of $set; the run's preprocessed copy "
                         "(%s) resolves them: make the run first" % (source, os.path.basename(preprocessed)))
    if not statistics.startswith(('/', '~')):
        statistics = output + statistics
    return os.path.join(folder, statistics), os.path.join(folder, observed), columns


def goodness_of_fit(table, column):
    """{table: (value at shift 0, best value, its shift)} of one column, for the tables the file holds."""
    result = {}
    for label in FIT_TABLES:
        shifts = table.fit.get(label, {})
        if 0 in shifts and shifts[0][column] != NO_FIT:
            best = max(shifts, key=lambda s: shifts[s][column])
            result[label] = (shifts[0][column], shifts[best][column], best)
    return result


def print_fit(table, code):
    """Prints a sub-basin's goodness-of-fit figures, when the file holds them."""
    fit = goodness_of_fit(table, table.column(code))
    if fit:
        print("sub-basin %s, goodness of fit (the run's tables):" % code)
        for label, (at_zero, best, shift) in fit.items():
            print("  %-14s %8.4f   best %8.4f at shift %+d step(s)   (%s)" %
                  (label, at_zero, best, shift, FIT_MEANING[label]))


class Scores:
    """The fit of one gauge over a period: the pairs of a row and an observation above 0, and the four measures
    (None where a measure is undefined: too few pairs, or values without variance)."""

    def __init__(self, pairs):
        self.pairs = len(pairs)
        self.log_pairs = sum(1 for s, _ in pairs if s > 0)
        self.nse = _efficiency(pairs)
        self.log_nse = _efficiency([(math.log(s), math.log(o)) for s, o in pairs if s > 0])
        observed = sum(o for _, o in pairs)
        self.pbias = 100.0 * (sum(s for s, _ in pairs) - observed) / observed if pairs else None
        self.kge, self.kge_terms = _kling_gupta(pairs)


def _efficiency(pairs):
    """Nash-Sutcliffe efficiency of (simulated, observed) pairs."""
    if len(pairs) < 2:
        return None
    mean = sum(o for _, o in pairs) / len(pairs)
    spread = sum((o - mean) ** 2 for _, o in pairs)
    if spread <= 0.0:
        return None
    return 1.0 - sum((s - o) ** 2 for s, o in pairs) / spread


def _kling_gupta(pairs):
    """Kling-Gupta efficiency (Gupta et al. 2009) and its terms: correlation r, variability ratio alpha (of the
    standard deviations) and bias ratio beta (of the means)."""
    if len(pairs) < 2:
        return None, None
    n = len(pairs)
    mean_s = sum(s for s, _ in pairs) / n
    mean_o = sum(o for _, o in pairs) / n
    spread_s = sum((s - mean_s) ** 2 for s, _ in pairs)
    spread_o = sum((o - mean_o) ** 2 for _, o in pairs)
    if spread_s <= 0.0 or spread_o <= 0.0:
        return None, None
    r = sum((s - mean_s) * (o - mean_o) for s, o in pairs) / math.sqrt(spread_s * spread_o)
    alpha = math.sqrt(spread_s / spread_o)
    beta = mean_s / mean_o
    return 1.0 - math.sqrt((r - 1.0) ** 2 + (alpha - 1.0) ** 2 + (beta - 1.0) ** 2), (r, alpha, beta)


def in_period(date, period):
    """Whether a row or record whose step ends at `date` lies within the whole days period = (first, last)."""
    first, last = period
    return (first is None or date > first) and (last is None or date <= last + timedelta(days=1))


def score(table, code, observed, column, period):
    """Scores of one gauge: its rows within the period paired with the observed records of their dates."""
    by_date = {d: r[column - 1] for d, r in zip(observed.dates, observed.records)}
    c = table.column(code)
    pairs = []
    for date, simulated in zip(table.dates, table.values[c]):
        value = by_date.get(date)
        if value is not None and value > 0 and has_value(simulated) and in_period(date, period):
            pairs.append((simulated, value))
    return Scores(pairs)


def _figure(value, form='%8.4f'):
    return form % value if value is not None else '%8s' % 'undefined'


def period_text(period):
    first, last = period
    if first is None and last is None:
        return 'every row'
    return '%s to %s' % (first.strftime('%Y-%m-%d') if first else 'the first row',
                         last.strftime('%Y-%m-%d') if last else 'the last row')


def print_scores(code, scores, period):
    print("sub-basin %s, %s: %d pairs of a row and an observation above 0" % (code, period_text(period),
                                                                              scores.pairs))
    if not scores.pairs:
        return
    print("  NSE      %s   Nash-Sutcliffe efficiency (the run's \"lin. R-square\")" % _figure(scores.nse))
    print("  log-NSE  %s   of the logarithms, over the %d pairs with a simulated value above 0" %
          (_figure(scores.log_nse), scores.log_pairs))
    terms = ("r %.4f, alpha %.4f, beta %.4f" % scores.kge_terms) if scores.kge_terms else "undefined terms"
    print("  KGE      %s   Kling-Gupta efficiency (%s)" % (_figure(scores.kge), terms))
    print("  PBIAS    %s   percent bias: 100 (simulated - observed) / observed, positive for too much water" %
          _figure(scores.pbias, '%+7.2f%%'))


def observed_series(observed, column, first, last):
    """The dates and values of one observed column within [first, last], None where there is no observation."""
    shown = [(d, r[column - 1]) for d, r in zip(observed.dates, observed.records) if first <= d <= last]
    return [d for d, _ in shown], [v if v > 0 else None for _, v in shown]


def plot(table, gauges, observed, columns, output, observed_note=None, period=(None, None), scores=None,
         logarithmic=False):
    """Draws one panel per gauge (observed where the gauge has a column of the observed file) into the PNG, the
    rows of the period (whole days, all without), each panel titled with the gauge's scores."""
    try:
        import matplotlib
        matplotlib.use('Agg')
        import matplotlib.pyplot as plt
    except ImportError:
        raise InputError("the plot needs matplotlib: apt-get install %s" % PLOTTING_PACKAGE)
    shown = rows_within(table, period)
    dates = [table.dates[n] for n in shown]
    fig, axes = plt.subplots(len(gauges), 1, figsize=(11, 1.0 + 2.6 * len(gauges)), sharex=True, squeeze=False)
    for ax, code in zip(axes[:, 0], gauges):
        c = table.column(code)
        title = "sub-basin %s" % code
        column = columns.get(code, 0)
        # a row without a value is a gap
        drawn = [table.values[c][n] if has_value(table.values[c][n]) else float('nan') for n in shown]
        if observed is not None and column > 0:
            observed_dates, values = observed_series(observed, column, dates[0], dates[-1])
            ax.plot(observed_dates, [float('nan') if v is None else v for v in values], color='black', lw=0.9,
                    label='observed (column %d)' % column)
            drawn += [v for v in values if v is not None]
            fit = (scores or {}).get(code)
            if fit is not None and fit.pairs:
                title += ", NSE %s, KGE %s, PBIAS %s" % (_figure(fit.nse, '%.3f').strip(),
                                                         _figure(fit.kge, '%.3f').strip(),
                                                         _figure(fit.pbias, '%+.1f%%').strip())
        ax.plot(dates, drawn[:len(shown)], color='tab:blue', lw=0.9, label='simulated')
        ax.set_title(title, fontsize=10)
        ax.set_ylabel(table.unit(), fontsize=8)
        if logarithmic and not any(v > 0 for v in drawn):
            # a logarithmic axis of nothing above 0 would be empty (and the plotting library would say so)
            print("sub-basin %s: no discharge above 0 within %s: its panel keeps a linear axis" %
                  (code, period_text(period)))
        elif logarithmic:
            # zero and negative values have no place on it: they are left out of the lines
            ax.set_yscale('log', nonpositive='mask')
        ax.grid(alpha=0.3)
        ax.legend(loc='upper left', fontsize=8)
    fig.suptitle("%s: observed and simulated discharge%s" %
                 (os.path.basename(table.path), "; " + observed_note if observed_note else ''), fontsize=10)
    fig.autofmt_xdate()
    fig.tight_layout()
    try:
        fig.savefig(output, dpi=100)
    except OSError as error:
        raise InputError("%s: cannot be written (%s)" % (output, error.strerror or error))
    except ValueError as error:  # a suffix of no image format matplotlib writes
        raise InputError("%s: cannot be written (%s)" % (output, error))
    finally:
        plt.close(fig)


def rows_within(table, period):
    shown = [n for n, d in enumerate(table.dates) if in_period(d, period)]
    if not shown:
        raise InputError("%s: no rows within %s" % (table.path, period_text(period)))
    return shown


def rows_without_value(table, code, period):
    """Says how many rows of a gauge within the period hold no discharge (nan, infinite or the run's -9999), which
    are gaps in the plot and left out of the scores; refuses a gauge without any value."""
    c = table.column(code)
    shown = rows_within(table, period)
    empty = [n for n in shown if not has_value(table.values[c][n])]
    if len(empty) == len(shown):
        raise InputError("%s, sub-basin %s: none of the %d rows (%s) holds a discharge: each is nan, infinite or %g "
                         "(the first on line %d)" % (table.path, code, len(shown), period_text(period), NO_FIT,
                                                     table.lines[empty[0]]))
    if empty:
        print("%s, sub-basin %s: %d of the %d rows (%s) hold no discharge (nan, infinite or %g; the first on line %d, "
              "%g): gaps in the plot, left out of the scores" %
              (table.path, code, len(empty), len(shown), period_text(period), NO_FIT, table.lines[empty[0]],
               table.values[c][empty[0]]))


def png_name(output):
    """The file the plot goes to: matplotlib puts ".png" after a name without a suffix, so the name checked against
    the files read must carry it too."""
    if os.path.splitext(output)[1] in ('', '.'):
        return output.rstrip('.') + '.png'
    return output


def main(argv=None):
    parser = ArgumentParser(description=__doc__.split('\n\n')[0], formatter_class=argparse.RawDescriptionHelpFormatter,
                            epilog='\n\n'.join(__doc__.split('\n\n')[1:]))
    parser.add_argument('control', nargs='?', help="the run's control file")
    parser.add_argument('--discharge', metavar='FILE',
                        help='the routed-discharge statistics file (without a control file)')
    parser.add_argument('--observed', metavar='FILE', help='the observed-discharge file (without a control file)')
    parser.add_argument('--column', action='append', default=[], metavar='CODE=N',
                        help="a sub-basin's column of the observed file, 1 the first after the date")
    parser.add_argument('--gauge', action='append', default=[], metavar='CODE', help='a sub-basin to plot')
    parser.add_argument('--from', dest='first', metavar='DAY', type=day,
                        help='first day of the period plotted and scored, YYYY-MM-DD')
    parser.add_argument('--to', dest='last', metavar='DAY', type=day,
                        help='last day of the period plotted and scored, YYYY-MM-DD (the whole day)')
    parser.add_argument('--log', action='store_true', help='a logarithmic discharge axis')
    parser.add_argument('--output', metavar='PNG', help='the PNG to write')
    args = parser.parse_args(argv)
    if args.first and args.last and args.first > args.last:
        parser.error("--from %s lies after --to %s" % (args.first.date(), args.last.date()))
    period = (args.first, args.last)
    if (args.control is None) == (args.discharge is None):
        parser.error("name either a control file or --discharge")
    for what, name in (('the control file', args.control), ('--discharge', args.discharge),
                       ('--observed', args.observed), ('--output', args.output)):
        if name == '':
            parser.error("%s: an empty name" % what)
    # a folder would get a ".png" beside it, or inside it for "dir/"
    if args.output is not None and (args.output.endswith(os.sep) or os.path.isdir(args.output)):
        sys.exit("plot_discharge.py: --output %s cannot be written: it names a folder; name the PNG" % args.output)
    # before any reading, so that a wrong folder ends the call at once and leaves nothing behind
    if args.output and not os.path.isdir(os.path.dirname(os.path.abspath(args.output))):
        sys.exit("plot_discharge.py: --output %s: the folder %s does not exist" %
                 (args.output, os.path.dirname(os.path.abspath(args.output))))
    try:
        if args.control is not None:
            if args.observed or args.column:
                parser.error("--observed and --column come from the control file")
            discharge, observed_path, columns = read_control(args.control)
        else:
            discharge, observed_path = args.discharge, args.observed
            if args.column and not observed_path:
                parser.error("--column %s: name the observed file with --observed" % args.column[0])
            columns = {}
            for pair in args.column:
                code, _, number = pair.partition('=')
                if not code or not number.isdigit() or int(number) < 1:
                    parser.error("--column %s: write CODE=N, N the column from 1" % pair)
                columns[code] = int(number)
        output = png_name(args.output) if args.output is not None else os.path.splitext(discharge)[0] + '.png'
        shown = output if args.output in (None, output) else '%s (%s)' % (args.output, output)
        read = [('the discharge file', discharge), ('the observed file', observed_path)]
        if args.control is not None:
            read += [('the control file', args.control), ("the run's preprocessed copy", args.control + '.$$$')]
        for what, path in read:
            if path and os.path.exists(path) and same_file(output, path):
                raise InputError("--output %s is %s %s; write the plot to another file" % (shown, what, path))
        table = DischargeTable(discharge)
        if not table.dates:
            raise InputError("%s: no rows yet" % discharge)
        passes, first_line = table.keep_last_pass()
        if passes > 1:
            print("%s holds %d passes of a spin-up: the last one, from line %d on, is plotted and scored (the run's "
                  "tables cover every pass together: user guide 10.2)" % (discharge, passes, first_line))
        observed, note = None, None
        # an observed file named on the command line is read; the run's may not be there yet
        if observed_path and (os.path.isfile(observed_path) or args.control is None):
            observed = read_observed(observed_path)
            width = observed.width()
            for code, n in columns.items():
                if code not in table.columns:
                    if args.control is None:
                        parser.error("--column %s=%d: %s has no sub-basin %s (it has %s)" %
                                     (code, n, discharge, code, ' '.join(table.columns) or 'none'))
                    print("sub-basin %s: observed column %d, but %s has no column of it: no comparison" %
                          (code, n, discharge))
                if args.control is None and n > width:
                    parser.error("--column %s=%d: %s has %d value columns" % (code, n, observed_path, width))
                if n > width:
                    print("sub-basin %s: its observed column %d lies beyond the %d of %s: no comparison, as in the "
                          "run" % (code, n, width, observed_path))
            # a column beyond the file's is none, as for the run
            columns = {code: n if n <= width else 0 for code, n in columns.items()}
        elif observed_path:
            note = "no observed discharge: %s does not exist" % os.path.basename(observed_path)
        else:
            note = "no observed discharge"
        for code in args.gauge:
            if code not in table.columns:
                parser.error("--gauge %s: %s has no sub-basin %s (it has %s)" %
                             (code, discharge, code, ' '.join(table.columns) or 'none'))
        gauges = args.gauge or [c for c in table.columns if columns.get(c, 0) > 0 and observed] or table.columns
        if not gauges:
            raise InputError("%s: no sub-basin column (its statistics code writes only dates)" % discharge)
        scores = {}
        for code in gauges:
            rows_without_value(table, code, period)
            print_fit(table, code)
            if observed is not None and columns.get(code, 0) > 0:
                tell_missing(observed, columns[code], code, period)
                scores[code] = score(table, code, observed, columns[code], period)
                print_scores(code, scores[code], period)
        plot(table, gauges, observed, columns if observed else {}, output, note, period, scores, args.log)
    except InputError as error:
        sys.exit("plot_discharge.py: %s" % error)
    if note:
        print(note)
    print("plot: %s" % output)


if __name__ == '__main__':
    main()
