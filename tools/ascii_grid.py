"""ASCII grids as the tools in tools/ read and write them.

The header is taken by its key words, in any order and any case: ncols, nrows, xllcorner or xllcenter, yllcorner
or yllcenter, cellsize and NODATA_value (without it, nodata is -9999). The values follow, row 1 in the north. A
grid is refused, with its file, the line and why, when it is no text, a header line is not one key word and one
number, a count is no whole number above 0, the cell size is not above 0, a number is nan or infinite, or the
values are not as many as the header announces. A cell that holds the nodata value stays nodata.

GDAL reads these grids too, but it takes a value that is no number, a missing value and a cell size of 0 without a
word (as 0), so it cannot tell a user what is wrong; numpy is all this needs.
"""
import math

import numpy as np

DEFAULT_NODATA = -9999.0
# key word -> the header entry it gives; a centre is the corner moved by half a cell
KEYS = {'ncols': 'ncols', 'nrows': 'nrows', 'xllcorner': 'xll', 'xllcenter': 'xll', 'yllcorner': 'yll',
        'yllcenter': 'yll', 'cellsize': 'cellsize', 'nodata_value': 'nodata'}
KEY_LIST = 'ncols, nrows, xllcorner or xllcenter, yllcorner or yllcenter, cellsize, NODATA_value'
# the order a grid is written in: the program reads the six header lines by their place
WRITTEN_ORDER = ('ncols', 'nrows', 'xll', 'yll', 'cellsize', 'nodata')
WRITTEN_WORD = {'ncols': 'ncols', 'nrows': 'nrows', 'xllcorner': 'xllcorner', 'xllcenter': 'xllcenter',
                'yllcorner': 'yllcorner', 'yllcenter': 'yllcenter', 'cellsize': 'cellsize',
                'nodata_value': 'NODATA_value'}


class GridError(Exception):
    """A grid that cannot be used; the text names the file and the line or cell, and why."""


def _shown(token, width=40):
    return token if len(token) <= width else token[:width] + '...'


def read_text(path, what):
    """The text of a file, refused with the line where it is none: a binary file, or bytes that are no UTF-8 (ASCII
    is). what: the kind of file it should be, for the message."""
    try:
        with open(path, 'rb') as f:
            data = f.read()
    except OSError as error:
        raise GridError("%s: cannot be read (%s)" % (path, error.strerror or error))
    if b'\0' in data:
        raise GridError("%s, line %d: a binary file, no %s" % (path, data[:data.index(b'\0')].count(b'\n') + 1, what))
    try:
        return data.decode('utf-8')
    except UnicodeDecodeError as error:
        raise GridError("%s, line %d: a byte that is no text, no %s" %
                        (path, data[:error.start].count(b'\n') + 1, what))


class AsciiGrid:
    """An ASCII grid read from a file: ncols, nrows, the lower-left corner xll, yll, cellsize, nodata and the values
    (nrows x ncols floats, row 1 first; nodata cells hold the nodata value)."""

    def __init__(self, path):
        self.path = path
        self._lines = read_text(path, 'ASCII grid').split('\n')
        self._read_header()
        self._read_values()

    def error(self, line, why):
        return GridError("%s, line %d: %s" % (self.path, line, why))

    def _read_header(self):
        found = {}  # entry -> (line, key word in lower case, number as written, number, key word as written)
        number = 0
        for number, line in enumerate(self._lines, 1):
            words = line.split()
            if not words:
                continue
            try:
                float(words[0])
                break  # the first value
            except ValueError:
                pass
            key = words[0].lower()
            if key not in KEYS:
                raise self.error(number, "\"%s\" is no key word of an ASCII grid header (%s)" %
                                 (_shown(words[0]), KEY_LIST))
            if len(words) != 2:
                raise self.error(number, "the header line %s holds %d words; it is the key word and one number" %
                                 (words[0], len(words)))
            entry = KEYS[key]
            if entry in found:
                raise self.error(number, "%s repeats the %s of line %d" % (words[0], found[entry][4], found[entry][0]))
            try:
                value = float(words[1])
            except ValueError:
                raise self.error(number, "%s \"%s\" is no number" % (words[0], _shown(words[1])))
            found[entry] = (number, key, words[1], value, words[0])
        else:
            number += 1
        self._first_value_line = number
        for entry, word in (('ncols', 'ncols'), ('nrows', 'nrows'), ('xll', 'xllcorner'), ('yll', 'yllcorner'),
                            ('cellsize', 'cellsize')):
            if entry not in found:
                raise GridError("%s: no ASCII grid: its header has no %s line (%s)" % (self.path, word, KEY_LIST))
        for entry in ('ncols', 'nrows'):
            line, key, token, value, _ = found[entry]
            if not (math.isfinite(value) and value > 0 and value == int(value)):
                raise self.error(line, "%s %s is no whole number above 0" % (key, _shown(token)))
        line, key, token, value, _ = found['cellsize']
        if not (math.isfinite(value) and value > 0):
            raise self.error(line, "cellsize %s: a cell size must be a finite number above 0" % _shown(token))
        for entry in ('xll', 'yll', 'nodata'):
            if entry in found and not math.isfinite(found[entry][3]):
                line, key, token, value, _ = found[entry]
                raise self.error(line, "%s %s is no finite number" % (key, _shown(token)))
        self.ncols, self.nrows = int(found['ncols'][3]), int(found['nrows'][3])
        self.cellsize = found['cellsize'][3]
        half = {True: 0.5 * self.cellsize, False: 0.0}
        self.xll = found['xll'][3] - half[found['xll'][1].endswith('center')]
        self.yll = found['yll'][3] - half[found['yll'][1].endswith('center')]
        self.nodata = found['nodata'][3] if 'nodata' in found else DEFAULT_NODATA
        self._header = {entry: (WRITTEN_WORD[key], token) for entry, (_, key, token, _, _) in found.items()}

    def _read_values(self):
        tokens = '\n'.join(self._lines[self._first_value_line - 1:]).split()
        wanted = self.ncols * self.nrows
        if len(tokens) != wanted:
            if len(tokens) > wanted:
                where = "value %d on line %d is one too many" % (wanted + 1, self.line_of(wanted))
            else:
                where = "the values end on line %d" % self._last_line()
            raise GridError("%s: %d values where the header announces %d rows of %d; %s" %
                            (self.path, len(tokens), self.nrows, self.ncols, where))
        try:
            values = np.array(tokens, dtype=float)
        except ValueError:
            for k, token in enumerate(tokens):
                try:
                    float(token)
                except ValueError:
                    raise self.error(self.line_of(k), "\"%s\" (%s) is no number" % (_shown(token), self.cell_text(k)))
            values = np.array([float(token) for token in tokens])
        bad = np.flatnonzero(~np.isfinite(values))
        if bad.size:
            k = int(bad[0])
            raise self.error(self.line_of(k), "%s (%s) is no finite number%s" %
                             (_shown(tokens[k]), self.cell_text(k),
                              '' if bad.size == 1 else '; %d values are not' % bad.size))
        self.values = values.reshape(self.nrows, self.ncols)

    def _last_line(self):
        last = len(self._lines)
        while last > 1 and not self._lines[last - 1].strip():
            last -= 1
        return last

    def line_of(self, k):
        """The line of the file that holds value k (0 the first, in row order)."""
        seen = 0
        for number in range(self._first_value_line, len(self._lines) + 1):
            seen += len(self._lines[number - 1].split())
            if seen > k:
                return number
        return len(self._lines)

    def cell_text(self, k):
        return "row %d, column %d" % (k // self.ncols + 1, k % self.ncols + 1)

    def place(self, k):
        """Where value k stands: its cell and its line."""
        return "%s (line %d)" % (self.cell_text(k), self.line_of(k))

    @property
    def valid(self):
        """The cells that hold a value (not nodata)."""
        return self.values != self.nodata

    def header_lines(self, nodata_text=None, corners=False):
        """The six header lines in the order the program reads them, the numbers as written in this grid (nodata
        the given text, or this grid's; with corners, a centre written as the corner)."""
        lines = []
        for entry in WRITTEN_ORDER:
            if entry == 'nodata' and (nodata_text is not None or entry not in self._header):
                lines.append('NODATA_value %s' % (nodata_text if nodata_text is not None else '%g' % self.nodata))
            elif corners and self._header[entry][0].endswith('center'):
                lines.append('%sllcorner %.12g' % (entry[0], getattr(self, entry)))
            else:
                lines.append('%s %s' % self._header[entry])
        return lines

    def check_geometry(self, model, whose):
        """The check the program makes of grids against its zone grid: columns, rows and cell size equal, the
        whole parts of the corner equal. whose: the grid it is held against, as "the zone grid's"."""
        if (self.ncols, self.nrows, self.cellsize) != (model.ncols, model.nrows, model.cellsize) or \
                (int(self.xll), int(self.yll)) != (int(model.xll), int(model.yll)):
            raise GridError("%s: geometry %d x %d cells of %g at (%.12g, %.12g), %s %d x %d of %g at (%.12g, %.12g)"
                            % (self.path, self.ncols, self.nrows, self.cellsize, self.xll, self.yll, whose,
                               model.ncols, model.nrows, model.cellsize, model.xll, model.yll))

    def refuse_fractions(self, inside, what):
        """Refuses a value that is no whole number in a cell of `inside` (a code: a sub-basin, a class)."""
        cells = np.flatnonzero(inside.ravel() & (self.values.ravel() != np.round(self.values.ravel())))
        if cells.size:
            k = int(cells[0])
            raise GridError("%s: %g at %s is no whole number, no %s" %
                            (self.path, self.values.ravel()[k], self.place(k), what))


def write_grid(path, header_lines, values, value_text):
    """Writes a grid: the header lines, then each row of values through value_text(value) -> text."""
    with open(path, 'w') as f:
        f.write('\n'.join(header_lines) + '\n')
        for row in values:
            f.write(' '.join(value_text(v) for v in row) + '\n')
