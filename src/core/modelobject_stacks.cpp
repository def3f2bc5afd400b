// Stack files: per cell a column of levels 0..L, as ASCII (one value per
// line), binary double or float (the levels of a cell side by side), or
// netCDF records (one per level, written only).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "core/FileRefusal.h"
#include "core/Parallel.h"
#include "files/OutputFile.h"
#include "files/RunFiles.h"
#include "core/SignalHandling.h"
#include "core/StoredSpans.h"
#include "core/modelobject.h"
#include "io/AsciiGridReader.h"
#include "io/AsciiGridWriter.h"
#include "io/BinaryGridReader.h"
#include "io/BinaryGridWriter.h"
#include "io/GridFileFormat.h"
#include "io/NetcdfGridWriter.h"
#include "io/NumberText.h"
#include "files/StdioFile.h"
#include "io/TextTokenReader.h"

namespace {

// The first word of the ASCII header, "stack_ncols", begins with these five letters, and ReadStack
// tells ASCII from binary by them. A change to that header word has to keep the two in step, or
// written stacks are no longer recognised.
constexpr char kAsciiMark[] = "stack";
// sizeof counts the closing zero byte, which no file contains, hence the minus one.
constexpr size_t kAsciiMarkLength = sizeof kAsciiMark - 1;
// The readers and writers take the number of values in a row (levels times columns) as an int32_t,
// so both directions refuse a larger row before narrowing.
constexpr int32_t kLargestRowValues = std::numeric_limits<int32_t>::max();

// Words of the ASCII stack header; "numlevels" holds L, not the count.
constexpr const char* kHeaderWords[12] = {"stack_ncols", "nrows", "xll", "yll", "cs",      "nodata",
                                          "cnt",         "min",   "max", "sum", "average", "numlevels"};

}  // namespace

// ------------------------------------------------------------------ reading

int32_t modelobject::ReadStack(const std::string& fileName, Matrix3D& stack, bool wholeGrid) {
  InterruptGuard guard;
  // every stack read is a state: the set it belongs to is checked first
  BeforeReadingState(fileName);
  std::string name = GridFilePath(initialStateDir_, fileName, errc::kGridOpen);
  StdioFile file;
  const bool opened = store_ != nullptr ? store_->States().Open(name, file) : file.Open(name, "rb");
  if (!opened)
    ThrowFatal(*log_, errc::kGridOpen, "error opening ", name, FileRefusalText(controlFileName_, fileName, errno));
  *log_ << "reading " << name << " for " << name_ << "..."
        << DiagnosticsLog::kEndMarker;

  // A file shorter than the mark counts as binary and is then refused when its header cannot be
  // read.
  char mark[kAsciiMarkLength] = {};
  const bool isAscii = std::fread(mark, 1, kAsciiMarkLength, file.get()) == kAsciiMarkLength &&
                       std::memcmp(mark, kAsciiMark, kAsciiMarkLength) == 0;
  // The mark is part of the first header word, so the header has to be read from the start again.
  std::rewind(file.get());
  const long long fileSize = file.Size();
  GridHeader header{};
  bool doubles = false;
  // Declared outside the branch because the same reader goes on from the header to the cell values
  // further down.
  std::optional<TextTokenReader> tokens;
  if (isAscii) {
    // The header words are skipped without being compared; only the order of the twelve numbers
    // counts.
    tokens.emplace(file.get());
    // a missing header value would leave the level count to chance
    for (double& value : header)
      if (tokens->Skip() != TextTokenReader::Status::kOk || !tokens->NextDouble(value))
        ThrowFatal(*log_, errc::kGridFormat, "error reading from ", name);
  } else {
    // The header is tried as doubles first. Neither binary form carries a mark of its own, so the
    // nodata value at index 5 decides: it must equal kBinaryNodata in the width that was tried.
    const int32_t missing = BinaryGridReader(file.get(), true).ReadHeader(header);
    doubles = missing == 0 && header[5] == gridfile::kBinaryNodata;
    if (!doubles) {
      // a small float stack is shorter than a double header
      GridHeader floats{};
      if (BinaryGridReader(file.get(), false).ReadHeader(floats) == 0 && floats[5] == gridfile::kBinaryNodata)
        header = floats;
      else if (missing != 0)
        ThrowFatal(*log_, errc::kGridFormat, "error reading from ", name);
      else
        ThrowFatal(*log_, errc::kGridFormat, "could not recognise file format (ascii, double or double) for stack ",
                   name);
    }
  }
  // The member holds the header of the last stack read or written; WriteStackRows overwrites it.
  header_ = header;

  // unlike grids, stacks must match the model's corner, cell size and nodata
  // exactly; a float header holds them as exactly as a float can
  const bool floats = !isAscii && !doubles;
  // A model cell size of 0.1 comes back from a float header as about 0.1000000015, which differs
  // from the double 0.1. Narrowing the model's value in the same way first makes the two equal
  // again.
  const auto equal = [floats](double file, double model) {
    return floats ? file == static_cast<double>(static_cast<float>(model)) : file == model;
  };
  const GridGeometry& g = geometry_;
  // Column and row counts are rounded down before the comparison. The statistics at indexes 6 to
  // 10 are not compared, since WriteStackRows stores zeros there.
  const bool same = std::floor(header[0]) == g.ncols && std::floor(header[1]) == g.nrows && equal(header[2], g.xll) &&
                    equal(header[3], g.yll) && equal(header[4], g.cellSize) && equal(header[5], g.nodata);
  if (!same) {
    ReportGeometryMismatch(name, ")\n");
    // Closed before the geometry error is thrown, so a failing close is reported with its own code
    // instead.
    if (!file.Close()) ThrowFatal(*log_, errc::kGridClose, "error closing stack (1) ", name);
    throw ModelError(errc::kGeometry);
  }

  const int32_t nrows = g.nrows, ncols = g.ncols;
  const double top = std::floor(header[11]);
  // Written as a negated condition so that a NaN level index is refused too, as every comparison
  // with NaN is false. The product is formed in double and tested before any cast: with 1000
  // columns, index 2147482 gives 2147483000 values and passes, while 2147483 gives 2147484000 and
  // is refused.
  if (!(top >= 0.0 && (top + 1.0) * ncols <= kLargestRowValues))
    ThrowFatal(*log_, errc::kGridFormat, "error reading from ", name, ": highest level index ", header[11]);
  const int32_t lastLevel = static_cast<int32_t>(top);
  // Fits an int32_t only because of the check above.
  const int32_t rowValues = (lastLevel + 1) * ncols;

  std::optional<BinaryGridReader> binary;
  if (!isAscii) binary.emplace(file.get(), doubles);
  // the levels are allocated only for a file that can hold them
  const GridFileFormat format =
      isAscii ? GridFileFormat::kAscii : doubles ? GridFileFormat::kBinaryDouble : GridFileFormat::kBinaryFloat;
  if (const std::string problem = gridfile::SizeClaimProblem(format, fileSize, nrows, ncols, lastLevel + 1);
      !problem.empty()) {
    if (isAscii) ThrowFatal(*log_, errc::kGridFormat, "error reading ascii stack ", name, ": ", problem);
    const char* what = doubles ? "error reading double stack " : "error reading float stack ";
    // The size of a file with no rows is the header alone; the difference to a file with one row
    // is the size of a row.
    const long long headerBytes = binary->FileBytes(0, rowValues);
    const long long rowBytes = binary->FileBytes(1, rowValues) - headerBytes;
    // A file that is too long has no short row to name, so it is reported without one.
    if (fileSize > binary->FileBytes(nrows, rowValues)) ThrowFatal(*log_, errc::kGridFormat, what, name, ": ", problem);
    // Whole rows present plus one. With a header of 96 bytes, rows of 800 and a file of 2000,
    // (2000 - 96) / 800 gives 2 whole rows, so row 3 is named. A file shorter than its header
    // gives row 1.
    const long long shortRow = std::max(0LL, fileSize - headerBytes) / rowBytes + 1;
    ThrowFatal(*log_, errc::kGridFormat, what, name, "at row ", shortRow, ": ", problem);
  }

  int32_t first = 1, last = nrows;
  // Only a binary file can be read for this instance's rows alone. ASCII values have no fixed
  // length, so all rows are parsed and kept. Row limits outside the grid leave the full range in
  // place.
  if (!wholeGrid && !isAscii) {
    if (firstRow_ >= 1 && firstRow_ <= nrows) first = firstRow_;
    if (lastRow_ >= first && lastRow_ <= nrows) last = lastRow_;
  }
  AllocationFor subject(*this, name);
  const int32_t levelCount = lastLevel + 1;
  // Frees with the same row range as the allocation. As the deleter of the pointers below, it also
  // releases the levels when a read error throws.
  const auto release = [this, first, last, levelCount](double** rows) {
    free_matrix_3d(Matrix3D(rows, levelCount), first, last);
  };
  // a file gives every column of its rows: they are read whole, then the held cells kept
  const StoredSpans& spans = StoredSpans::InForce();
  // True where the layout in force keeps only part of the columns in these rows and rectangles are
  // not already asked for. The file is then read into a full rectangle and copied to the narrower
  // layout at the end.
  const bool spanned = !HoldsRectangles() && spans.Spans(first, last, ncols);
  std::optional<Rectangles> rectangles;
  if (spanned) rectangles.emplace(*this);
  std::unique_ptr<double*, decltype(release)> levels(matrix_3d(first, last, 1, ncols, lastLevel, nrows).Rows(),
                                                     release);
  // Ends the request for rectangles before the second allocation below, which must get the
  // narrower layout.
  rectangles.reset();
  // A view only; `levels` keeps the ownership until the end.
  const Matrix3D m(levels.get(), levelCount);

  if (isAscii) {
    // The level runs fastest, then the column. With lastLevel 2, values 1 to 3 are levels 0 to 2
    // of column 1 and values 4 to 6 those of column 2.
    for (int32_t r = 1; r <= nrows; ++r)
      for (int32_t c = 1; c <= ncols; ++c)
        for (int32_t l = 0; l <= lastLevel; ++l) {
          std::string_view token;
          // On failure the message quotes the text that is not a number, or an empty text at the
          // end of the file; other statuses add nothing.
          const TextTokenReader::Status status = tokens->Next(token);
          if (status != TextTokenReader::Status::kOk || !numtext::ParseDouble(token, m[r][c][l]))
            ThrowFatal(*log_, errc::kGridFormat, "error reading ascii stack ", name, "at row ", r, ", column ", c,
                       ", level ", l,
                       status == TextTokenReader::Status::kOk || status == TextTokenReader::Status::kEnd
                           ? AsciiGridReader::FoundText(status == TextTokenReader::Status::kOk ? token : "")
                           : std::string());
        }
    // Surplus values mean that the header's level count does not fit the data, so the cells read
    // so far would be assigned to the wrong places.
    if (!tokens->OnlyWhiteSpaceLeft())
      ThrowFatal(*log_, errc::kGridFormat, "error reading ascii stack ", name, ": more values than ", nrows,
                 " rows of ", ncols, " columns of ", lastLevel + 1, " levels");
  } else {
    // the levels of columns 1..ncols lie side by side from m[r][1][0]; the
    // reader fills values[1..n], so it is handed the place before it
    std::vector<double*> rows(static_cast<size_t>(last - first + 1));
    // The pointers are indexed from 0, while the rows they stand for start at `first`.
    for (int32_t r = first; r <= last; ++r) rows[static_cast<size_t>(r - first)] = m[r][1] - 1;
    // ReadRows gets its address to report the row it stopped at, for the message below.
    int32_t failed = first;
    if (!binary->ReadRows(rows.data(), last - first + 1, rowValues, first, &failed))
      ThrowFatal(*log_, errc::kGridFormat, doubles ? "error reading double stack " : "error reading float stack ",
                 name, "at row ", failed);
  }
  if (!file.Close()) ThrowFatal(*log_, errc::kGridClose, "error closing stack (3) ", name);
  // Checked before `stack` is assigned, so the caller's stack stays as it was when a value is
  // refused.
  for (int32_t r = isAscii ? 1 : first; r <= (isAscii ? nrows : last); ++r)
    for (int32_t c = 1; c <= ncols; ++c)
      for (int32_t l = 0; l <= lastLevel; ++l)
        if (!std::isfinite(m[r][c][l]))
          ThrowFatal(*log_, errc::kGridFormat, "error reading stack ", name, ": the value ", m[r][c][l], " in row ", r,
                     ", column ", c, ", level ", l, " is not a finite number");
  if (spanned) {
    // Both copies exist until the full one is reset, so memory use peaks here.
    std::unique_ptr<double*, decltype(release)> held(matrix_3d(first, last, 1, ncols, lastLevel, nrows).Rows(),
                                                     release);
    spans.CopyHeld(m, Matrix3D(held.get(), levelCount), first, last, lastLevel);
    levels.reset();
    // Ownership of the rows passes to the caller.
    stack = Matrix3D(held.release(), levelCount);
    return lastLevel;
  }
  stack = Matrix3D(levels.release(), levelCount);
  // The highest level index, not the number of levels: a stack with one level returns 0.
  return lastLevel;
}

// ------------------------------------------------------------------ writing

void modelobject::WriteStack(const std::string& fileName, Matrix3D stack, int32_t lastLevel, bool ascii, bool doubles,
                             bool netcdf) {
  const AllocationFor subject = WritingOutput(fileName);
  const double nodata = geometry_.nodata;
  const int32_t ncols = geometry_.ncols, levels = lastLevel + 1;
  // A missing stack or a missing row is not an error; its cells are written as nodata.
  const auto present = [&](int32_t r) { return stack != nullptr && stack[r] != nullptr; };
  const StoredSpans& spans = StoredSpans::Of(stack);
  StackRows rows;
  // Used for netCDF records only; the ASCII and binary paths take whole rows from `fill`.
  rows.cell = [&](int32_t r, int32_t c, int32_t k) {
    return present(r) && spans.Holds(r, c) ? stack[r][c][k] : nodata;
  };
  // the levels of columns 1..ncols lie side by side from stack[r][1][0]: the
  // rows are handed over where they lie, all at once
  rows.blockRows = std::max(geometry_.nrows, 1);
  // Sets out[i] to the place before value 1 of a row, or to null for an absent row. Where only
  // some columns are held, `held` comes back from RowsHeld in columns and is turned into value
  // positions here; a null return means that rows are complete.
  rows.fill = [&](int32_t begin, int32_t count, const double** out, std::vector<RowExtent>& held) -> const RowExtent* {
    const RowExtent* heldValues = spans.RowsHeld(begin, count, ncols, held);
    // Gives a row that is present but holds no cell a pointer other than null, which would mark it
    // as absent. Its extent 1..0 contains no value.
    static const double kNothingHeld = 0.0;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t r = begin + i;
      out[i] = nullptr;
      if (!present(r)) continue;
      if (!heldValues) {
        out[i] = stack[r][1] - 1;
        continue;
      }
      // the held cells' levels lie side by side too, from the span's first cell
      const size_t j = static_cast<size_t>(i);
      const int32_t first = held[j].first, last = held[j].last;
      // Shifted back so that positions still count from column 1. With 4 levels and columns 3 to 5
      // held, the extent becomes 9 to 20, and out[9] is level 0 of column 3.
      out[i] = first <= last ? stack[r][first] - 1 - static_cast<ptrdiff_t>(first - 1) * levels : &kNothingHeld;
      held[j] = first <= last ? RowExtent{(first - 1) * levels + 1, last * levels} : RowExtent{1, 0};
    }
    return heldValues;
  };
  WriteStackRows(fileName, rows, lastLevel, ascii, doubles, netcdf);
}

// Same output as the overload for a stored stack, but the levels are computed by the source while
// writing. Memory is bounded by the block size rather than by the grid.
void modelobject::WriteStack(const std::string& fileName, const StackSource& source, int32_t lastLevel, bool ascii,
                             bool doubles, bool netcdf) {
  const AllocationFor subject = WritingOutput(fileName);
  const double nodata = geometry_.nodata;
  const int32_t ncols = geometry_.ncols, levels = lastLevel + 1;
  const StoredSpans& spans = source.Layout();
  const size_t rowValues = static_cast<size_t>(levels) * static_cast<size_t>(std::max(ncols, 0));
  StackRows rows;
  rows.cell = [&](int32_t r, int32_t c, int32_t k) {
    return source.HasRow(r) && spans.Holds(r, c) ? source.Level(r, c, k) : nodata;
  };
  // a few rows at a time, made into one small buffer: the stack is never whole
  rows.blockRows = static_cast<int32_t>(std::clamp<size_t>(kStackBlockBytes / std::max<size_t>(rowValues * 8, 1), 1,
                                                           static_cast<size_t>(std::max(geometry_.nrows, 1))));
  // One place more per row, because the writer counts values from 1; place 0 stays unused.
  std::vector<double> buffer(static_cast<size_t>(rows.blockRows) * (rowValues + 1));
  lastStackBufferBytes_ = buffer.size() * sizeof(double);
  // The pointers handed out lead into the shared buffer and last only until the next call, so a
  // block must be written before the next is filled.
  rows.fill = [&](int32_t begin, int32_t count, const double** out, std::vector<RowExtent>& held) -> const RowExtent* {
    const RowExtent* heldValues = spans.RowsHeld(begin, count, ncols, held);
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{count} * ncols))
    for (int32_t i = 0; i < count; ++i) {
      const int32_t r = begin + i;
      const size_t j = static_cast<size_t>(i);
      // Each thread works on its own row's slice, pointer and extent, so the loop needs no
      // locking.
      double* row = buffer.data() + j * (rowValues + 1);
      out[i] = nullptr;
      if (!source.HasRow(r)) continue;
      const int32_t first = heldValues ? held[j].first : 1, last = heldValues ? held[j].last : ncols;
      out[i] = row;
      // Values go to the position they have in a full row: with 4 levels and first column 3, to
      // row + 9. Places outside the span keep whatever an earlier block left there, and the extent
      // set next excludes them.
      if (first <= last) source.FillRow(r, first, last, row + 1 + static_cast<ptrdiff_t>(first - 1) * levels);
      if (heldValues) held[j] = first <= last ? RowExtent{(first - 1) * levels + 1, last * levels} : RowExtent{1, 0};
    }
    return heldValues;
  };
  WriteStackRows(fileName, rows, lastLevel, ascii, doubles, netcdf);
}

// NetCDF takes precedence over ASCII, and binary is what remains when neither is asked for.
// `doubles` chooses the value width for netCDF and binary and has no effect on ASCII.
void modelobject::WriteStackRows(const std::string& fileName, const StackRows& rows, int32_t lastLevel, bool ascii,
                                 bool doubles, bool netcdf) {
  InterruptGuard guard;
  std::string name = GridFilePath(outputDir_, fileName, errc::kOutputCreate);
  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
  const double nodata = geometry_.nodata;

  if (netcdf) {
    std::string file, variable;
    NetcdfGridWriter& writer = PrepareNetcdfOutput(name, file, variable);
    const OutputFile output = CreateGridOutput(file);
    const size_t cells = static_cast<size_t>(nrows) * static_cast<size_t>(ncols);
    // Only the buffer of the chosen width gets a size; the other stays empty.
    std::vector<double> doubleRecord(doubles ? cells : 0);
    std::vector<float> floatRecord(doubles ? 0 : cells);
    // the levels become consecutive records of one variable
    for (int32_t k = 0; k <= lastLevel; ++k) {
      // Fixes the level, so that a record is filled like a plain grid.
      const auto cell = [&](int32_t r, int32_t c) { return rows.cell(r, c, k); };
      if (doubles) {
        FillNetcdfRecord(nrows, ncols, doubleRecord.data(), cell);
        writer.AppendRecord(true, doubleRecord.data(), nullptr, output, variable, nodata, nrows, ncols);
      } else {
        FillNetcdfRecord(nrows, ncols, floatRecord.data(), cell);
        writer.AppendRecord(false, nullptr, floatRecord.data(), output, variable, nodata, nrows, ncols);
      }
    }
    return;
  }

  // Count, minimum, maximum, sum and average are stored as zeros. The last entry is the highest
  // level index, so five levels are written as 4, which ReadStack expects.
  header_ = {static_cast<double>(ncols), static_cast<double>(nrows), geometry_.xll, geometry_.yll, geometry_.cellSize,
             nodata, 0.0, 0.0, 0.0, 0.0, 0.0, static_cast<double>(lastLevel)};
  // Computed in 64 bits so that the limit can be tested before the casts to int32_t below.
  const int64_t rowValues = int64_t{lastLevel + 1} * ncols;

  if (rowValues > kLargestRowValues)
    ThrowFatal(*log_, errc::kOutputCreate, "error opening ", name, ": ", lastLevel + 1, " levels of ", ncols,
               " columns do not fit into one row");
  // an absent row is written as nodata; the rows go to the writer a block at a time, in order
  const int32_t blockRows = std::max(std::min(rows.blockRows, nrows), 1);
  std::vector<const double*> block(static_cast<size_t>(blockRows), nullptr);
  std::vector<RowExtent> held;
  const auto eachBlock = [&](auto&& write) {
    // The last block may be shorter: 10 rows in blocks of 4 begin at 1, 5 and 9 with 4, 4 and 2
    // rows. The first failed write ends the loop.
    for (int32_t begin = 1; begin <= nrows; begin += blockRows) {
      const int32_t count = std::min(blockRows, nrows - begin + 1);
      const RowExtent* heldValues = rows.fill(begin, count, block.data(), held);
      if (!write(count, heldValues)) return false;
    }
    return true;
  };

  if (ascii) {
    // the rows formatted by the threads: on one thread alone, the soil's
    // stacks at the end of a day were most of the time loop's serial work
    AsciiGridWriter writer(static_cast<size_t>(nrows) * static_cast<size_t>(rowValues) * 10 + 512);
    if (!writer.Open(CreateGridOutput(name)))
      ThrowFatal(*log_, errc::kOutputCreate, "error opening ", name, " (", writer.Failure(), ")");
    // Puts each level on a line of its own.
    writer.SetValueSeparator('\n');
    // header values exactly, so that the stack passes the exact geometry
    // check when it is read again
    char header[12 * (16 + numtext::kMaxFormatted)];
    // Each line has 16 characters set aside beside its number. The longest word, "stack_ncols",
    // takes 11, and the tab and line end two more; a word of more than 14 would not fit.
    char* out = header;
    for (int i = 0; i < 12; ++i) {
      const size_t n = std::strlen(kHeaderWords[i]);
      std::memcpy(out, kHeaderWords[i], n);
      out += n;
      *out++ = '\t';
      out = numtext::FormatExact(out, header_[static_cast<size_t>(i)]);
      *out++ = '\n';
    }
    // The order matters: header, rows, then the flush, and the first step to fail skips the rest
    // and is reported as a write error.
    if (!writer.Append(header, static_cast<size_t>(out - header)) || !eachBlock([&](int32_t count, const RowExtent* h) {
          return writer.WriteRows(block.data(), count, static_cast<int32_t>(rowValues), nodata,
                                  AsciiGridWriter::kChunkBytes, h);
        }) ||
        !writer.Flush())
      WriteError(name, writer.Error());
    // Checked separately, since a write can still fail when the file is closed.
    if (!writer.Close()) ThrowFatal(*log_, errc::kOutputClose, "error closing ", name, " (", writer.Failure(), ")");
    return;
  }

  BinaryGridWriter writer(doubles);
  if (!writer.Open(CreateGridOutput(name)))
    ThrowFatal(*log_, errc::kOutputCreate, "error opening ", name, " (", writer.Failure(), ")");
  // The header comes first and in the same width as the values, because ReadStack recognises the
  // width by the header's nodata.
  if (!writer.WriteHeader(header_)) WriteError(name, writer.Error());
  if (!eachBlock([&](int32_t count, const RowExtent* h) {
        return writer.WriteRows(block.data(), count, static_cast<int32_t>(rowValues), nodata, h);
      }))
    WriteError(name, writer.Error());
  if (!writer.Close()) ThrowFatal(*log_, errc::kOutputClose, "error closing ", name, " (", writer.Failure(), ")");
}
