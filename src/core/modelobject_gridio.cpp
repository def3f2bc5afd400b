// Reading and writing of grid files by the model object: format recognition,
// geometry check, hole filling, and the ASCII and binary writers.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "files/OutputFile.h"
#include "files/RunFiles.h"
#include "core/FileRefusal.h"
#include "core/SignalHandling.h"
#include "core/StoredSpans.h"
#include "core/ModelDomain.h"
#include "core/Parallel.h"
#include "core/modelobject.h"
#include "io/GifGridReader.h"
#include "io/AsciiGridReader.h"
#include "io/AsciiGridWriter.h"
#include "io/BinaryGridReader.h"
#include "io/BinaryGridWriter.h"
#include "io/GridFileFormat.h"
#include "io/NetcdfGridReader.h"
#include "io/NetcdfGridWriter.h"
#include "files/StdioFile.h"
#include "base/FormatText.h"

namespace {

// ReadWholeRows tries to open a file six times with five waits of 200 ms between them, so a file
// that stays unavailable costs about one second of waiting before the run stops.
constexpr int kOpenAttempts = 6;
constexpr int kRetryWaitMs = 200;
// At radius 10 the search reaches ten rows up and ten down, and in its lowest row up to 20 columns
// to either side of the hole.
constexpr int32_t kLargestHoleRadius = 10;
constexpr size_t kShownNameLength = 35;

std::string Tail(const std::string& name) {
  // A long path is cut at the front, because its end holds the file name that tells the two grids
  // in the mismatch report apart.
  return name.size() > kShownNameLength ? name.substr(name.size() - kShownNameLength) : name;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// First value other than nodata around a hole: for radius 1 to 10 the rows
// r-m..r+m, the k-th of them from column c-k to c+k.
bool FindNeighbourValue(Matrix grid, int32_t r, int32_t c, int32_t nrows, int32_t ncols, double nodata, double& found) {
  // With m = 1 the order is (r-1, c), then row r from c-1 to c+1, then row r+1 from c-2 to c+2, so
  // the cell straight above wins over the others. A larger radius is tried only when the smaller
  // one held nothing but nodata, and it passes over those cells again.
  for (int32_t m = 1; m <= kLargestHoleRadius; ++m) {
    for (int32_t k = 0; k <= 2 * m; ++k) {
      const int32_t row = r - m + k;
      if (row < 1 || row > nrows) continue;
      // The column range is clipped to the grid, as the row is by the test before it, so a hole at
      // an edge or in a corner is searched with the part of the pattern that lies inside.
      for (int32_t col = std::max(c - k, 1); col <= std::min(c + k, ncols); ++col) {
        if (grid[row][col] != nodata) {
          found = grid[row][col];
          return true;
        }
      }
    }
  }
  // The variable found is left as it was, so the caller must look at the result before using it.
  return false;
}

// Records the first cell of a row that holds no finite number.
void FindNonFinite(const double* row, int32_t r, int32_t ncols, FirstFailure& failure) {
  // x - x is 0 for a finite x and NaN otherwise: one vector sum per row
  double zero = 0.0;
#pragma omp simd reduction(+ : zero)
  // One NaN or infinity turns the whole sum into NaN, which is not equal to 0.0, and only then
  // does the slower loop look for the column. This relies on IEEE arithmetic: a build that assumes
  // finite numbers may reduce x - x to 0 and let every row pass.
  for (int32_t c = 1; c <= ncols; ++c) zero += row[c] - row[c];
  if (zero == 0.0) return;
  for (int32_t c = 1; c <= ncols; ++c)
    if (!std::isfinite(row[c])) {
      failure.Record(r, c, errc::kGridFormat, row[c]);
      return;
    }
}

// A matrix given to be overwritten must hold every row that is read.
bool RowsPresent(Matrix grid, int32_t first, int32_t last) {
  // The pointer array is tested before its rows, since a caller may hand over no matrix at all. An
  // empty range, with last below first, passes once the array itself is there.
  if (grid == nullptr) return false;
  for (int32_t r = first; r <= last; ++r)
    if (grid[r] == nullptr) return false;
  return true;
}

// A grid that a read allocates belongs to the caller only once the read has
// succeeded: a failing read frees it and leaves the caller's pointer as it was.
class AllocatedGrid {
 public:
  // Holds the caller's pointer by reference, so what Allocate stores is visible to the caller at
  // once, and remembers the old value to put back. It has to be constructed before Allocate
  // changes the pointer.
  AllocatedGrid(memory_handling& owner, Matrix& grid) : owner_(owner), grid_(grid), before_(grid) {}
  ~AllocatedGrid() {
    // An unchanged pointer means that nothing was allocated here: either the caller's own matrix
    // is being filled, or matrix() threw before the assignment. There is nothing to free then.
    if (kept_ || grid_ == before_) return;
    owner_.free_matrix(grid_, first_, last_, 1, lastColumn_);
    grid_ = before_;
  }
  AllocatedGrid(const AllocatedGrid&) = delete;
  AllocatedGrid& operator=(const AllocatedGrid&) = delete;
  void Allocate(int64_t first, int64_t last, int64_t lastColumn, int64_t rowSlots) {
    grid_ = owner_.matrix(first, last, 1, lastColumn, rowSlots);
    // The bounds are kept because free_matrix is called with the same ones that matrix() got. They
    // are set after the allocation has succeeded, and the destructor uses them only when the
    // pointer has changed.
    first_ = first, last_ = last, lastColumn_ = lastColumn;
  }
  void Keep() { kept_ = true; }

 private:
  memory_handling& owner_;
  Matrix& grid_;
  const Matrix before_;
  int64_t first_ = 0, last_ = 0, lastColumn_ = 0;
  bool kept_ = false;
};

}  // namespace

void modelobject::PrefixDirectory(const std::string& directory, std::string& name) const {
  name = gridfile::PrefixDirectory(directory, name);
}

std::string modelobject::GridFilePath(const std::string& directory, std::string name, int code) const {
  // The directory is added first, so the length limit applies to the full path and not just to the
  // name given. The caller picks the error code: kGridOpen when reading, kOutputCreate when
  // writing.
  PrefixDirectory(directory, name);
  if (name.size() > gridfile::kMaxFileName)
    ThrowFatal(*log_, code, "file name longer than ", gridfile::kMaxFileName, " characters: ", name);
  return name;
}

// ------------------------------------------------------------------ reading

void modelobject::ClaimGridInput(const std::string& fileName) const {
  // a grid read from the file it is written to at the end is a state of its own
  ClaimInputFile(gridfile::PrefixDirectory(initialStateDir_, gridfile::FilePart(fileName)), "a grid read by " + name_,
                 {this, fileName});
}

// Chooses between reading straight into the grid and reading whole rows into a temporary matrix
// first. A fillCode of 1 fills holes from neighbouring cells, 2 fills them with defaultValue, and
// other values leave them alone. wholeGrid and halo matter only where a band of rows could be
// read. The unnamed parameter has no effect.
void modelobject::ReadGrid(const std::string& fileName, Matrix& grid, int32_t fillCode, bool allocate, bool verbose,
                           double defaultValue, bool reportHoles, bool wholeGrid, int32_t, bool halo) {
  const StoredSpans& spans = StoredSpans::InForce();
  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
  // a grid given keeps its own layout; one made here follows the table
  const bool spanned = allocate ? !HoldsRectangles() && spans.Spans(1, nrows, ncols) : StoredSpans::Spanned(grid);
  if (!spanned) {
    ReadWholeRows(fileName, grid, fillCode, allocate, verbose, defaultValue, reportHoles, wholeGrid, halo);
    return;
  }
  // A file gives every column of its rows, and a hole may be filled from
  // outside the catchment: the rows are read whole, then the held cells kept.
  Matrix whole = nullptr;
  {
    // The block ends the life of this object right after the read, so the allocation of the
    // caller's own grid further down is made after it is gone.
    Rectangles rectangles(*this);
    // If this call throws, its own AllocatedGrid has already freed the rows, so the matrix needs
    // an owner only after the call has returned.
    ReadWholeRows(fileName, whole, fillCode, true, verbose, defaultValue, reportHoles, wholeGrid, halo);
  }
  // The read may have covered a band only and does not report which one, so the band is found from
  // the row pointers that are set. The scan takes the rows to be contiguous and the pointers
  // outside them to be null.
  int32_t first = 1;
  while (first <= nrows && whole[first] == nullptr) ++first;
  int32_t last = first;
  while (last < nrows && whole[last + 1] != nullptr) ++last;
  const auto release = [first, last](Matrix m) { FreeRows(m, first, last); };
  // From here on the temporary matrix is freed on every way out, including a throw from the
  // allocation, the copy or the check below.
  std::unique_ptr<double*, decltype(release)> owner(whole, release);
  if (allocate) {
    AllocatedGrid allocated(*this, grid);
    // Only the rows that were read are allocated, and Keep follows the copy, so a failure in
    // between gives the caller the old pointer back.
    allocated.Allocate(first, last, ncols, nrows);
    spans.CopyHeld(whole, grid, first, last);
    allocated.Keep();
    return;
  }
  // The check waits until after the read, because only then is it known which rows the caller's
  // matrix has to provide.
  if (!RowsPresent(grid, first, last))
    ThrowFatal(*log_, errc::kGridFormat, "error reading grid ", fileName,
               " no memory allocated (pointer given to function is NULL)");
  spans.CopyHeld(whole, grid, first, last);
}

// Works in a fixed order: open, recognise the format, read the header, compare the geometry, check
// the file size, allocate, read the rows, refuse non-finite cells, fill holes. On an error an
// allocated grid is given back, but a matrix supplied by the caller may already be partly
// overwritten.
void modelobject::ReadWholeRows(const std::string& fileName, Matrix& grid, int32_t fillCode, bool allocate,
                                bool verbose, double defaultValue, bool reportHoles, bool wholeGrid, bool halo) {
  InterruptGuard guard;
  std::string name = gridfile::FilePart(fileName);
  // "file<variable>record" selects a netCDF record; the file part is opened
  const std::string recordPart = fileName.substr(name.size());
  // a grid of a state set (listed in its manifest) has the set checked first
  if (store_ != nullptr) store_->States().BeforeReading(name, false);
  name = GridFilePath(initialStateDir_, std::move(name), errc::kGridOpen);
  ClaimGridInput(fileName);

  // a grid of a state set is read from a copy of the bytes its manifest lists
  StdioFile file;
  const auto open = [&] { return store_ != nullptr ? store_->States().Open(name, file) : file.Open(name, "rb"); };
  for (int attempt = 1; !open(); ++attempt) {
    // errno is saved before anything else runs, since writing to the log may change it.
    const int error = errno;
    // The last attempt ends here without another wait. Earlier ones log the number of tries left:
    // after the first failure that is 6 - 1 = 5.
    if (attempt == kOpenAttempts)
      ThrowFatal(*log_, errc::kGridOpen, "still error opening ", name, " - no retry.",
                 FileRefusalText(controlFileName_, fileName, error));
    WriteFatal(*log_, "error opening ", name, ". Will try again in ", kRetryWaitMs,
               " ms... (retriesleft = ", kOpenAttempts - attempt, ")");
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryWaitMs));
  }

  AllocationFor subject(*this, name);
  // Declared before the format is known so that it covers both places that allocate. With allocate
  // false it never sees the pointer change and does nothing.
  AllocatedGrid allocated(*this, grid);
  const GridFileFormat format = gridfile::Recognize(file.get());
  switch (format) {
    case GridFileFormat::kUnknown:
      ThrowFatal(*log_, errc::kGridFormat,
                 "could not recognise file format (neither ascii, nor single, double, or GIF) for ", name);
    case GridFileFormat::kGif:
      // The GIF reader gets the file's name and not this open file, so the file is closed first.
      // The branch then returns by itself: band reading, the header comparison and the finite
      // check below belong to the other formats.
      if (!file.Close()) ThrowFatal(*log_, errc::kGridClose, "error closing grid ", name);
      if (allocate) allocated.Allocate(1, geometry_.nrows, geometry_.ncols, geometry_.nrows);
      ReadGifGrid(name, grid, verbose);
      if (fillCode == 1 || fillCode == 2) FillHoles(name, grid, fillCode, verbose, defaultValue, reportHoles);
      allocated.Keep();
      return;
    default:
      break;
  }
  if (verbose)
    *log_ << "reading " << name << " for " << name_ << "..."
          << DiagnosticsLog::kEndMarker;

  const bool isAscii = format == GridFileFormat::kAscii;
  const bool isNetcdf = format == GridFileFormat::kNetcdf;
  // The readers are kept outside the branches because the rows are read later through the same
  // object that read the header.
  std::optional<AsciiGridReader> ascii;
  std::optional<BinaryGridReader> binary;
  if (isNetcdf) {
    // A netCDF record has no header of this kind, so the model's own values are put in and the
    // geometry check below passes. The size of the record is tested in ReadNetcdfGrid.
    HeaderFromModel();
  } else if (isAscii) {
    // a number can be no longer than the file
    const long long size = file.Size();
    // A file of 1000 bytes gets a block of 4096. One of 10000 bytes gets 10001, provided that
    // kHeaderBlock is larger than the file. A negative size means it is unknown, and the full
    // kHeaderBlock is used.
    const size_t block = size >= 0 && static_cast<unsigned long long>(size) < AsciiGridReader::kHeaderBlock
                             ? std::max<size_t>(static_cast<size_t>(size) + 1, 4096)
                             : AsciiGridReader::kHeaderBlock;
    ascii.emplace(file.get(), block);
    // The header is read into a copy, so a failed read does not leave header_ half changed.
    GridHeader header = header_;
    if (const int32_t bad = ascii->ReadHeader(header)) {
      if (!ascii->MissingLine().empty())
        ThrowFatal(*log_, errc::kGridFormat, "error reading ascii value #", bad, " from ", name, ": ",
                   ascii->MissingLine());
      ThrowFatal(*log_, errc::kGridFormat, "error reading ascii value #", bad, " from ", name);
    }
    // A text header has six values. The six statistics slots behind them keep what they held
    // before.
    std::copy_n(header.begin(), 6, header_.begin());
  } else {
    const bool doubles = format == GridFileFormat::kBinaryDouble;
    binary.emplace(file.get(), doubles);
    GridHeader header{};
    if (const int32_t bad = binary->ReadHeader(header)) {
      if (doubles) ThrowFatal(*log_, errc::kGridFormat, "error reading double value from the header of ", name);
      ThrowFatal(*log_, errc::kGridFormat, "error reading double value #", bad, " from the header of ", name);
    }
    header_ = header;
  }
  // Once this has passed, the file's row and column counts equal the model's, so the code below
  // uses geometry_ for both. The size check and the allocation depend on that.
  CheckGridGeometry(name, file);

  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
  // a damaged header must not make us allocate (and touch) gigabytes first
  if (!isNetcdf)
    if (const std::string problem = gridfile::SizeClaimProblem(format, file.Size(), nrows, ncols); !problem.empty())
      ThrowFatal(*log_, errc::kGridFormat, isAscii ? "error reading ascii grid " : "error reading double grid ", name,
                 ": ", problem);
  FirstFailure nonFinite;
  int32_t first = 1, last = nrows;
  // Text is excluded because its reader delivers the grid from row 1 on, and hole filling because
  // FillHoles walks over all rows of the grid.
  if (!isAscii && fillCode == 0 && !wholeGrid) {
    // band mode: only the rows this object computes
    if (firstRow_ >= 1 && firstRow_ <= nrows) first = firstRow_;
    // A computed range that does not fit the grid falls back to its border. With 100 rows and a
    // range of 41 to 60 the band is 41..60, or 40..61 with halo.
    if (lastRow_ >= first && lastRow_ <= nrows) last = lastRow_;
    if (halo) {
      // The extra row on each side is added only where the grid has one, so a band that starts at
      // row 1 or ends at row nrows is not widened there.
      if (first >= 2) --first;
      if (last < nrows) ++last;
    }
  }
  if (allocate) {
    allocated.Allocate(first, last, ncols, nrows);
    // text and binary files give every cell of the rows read; only a netCDF
    // record may leave cells outside its image as they are
    if (isNetcdf)
      for (int32_t r = first; r <= last; ++r) std::fill(grid[r] + 1, grid[r] + ncols + 1, geometry_.nodata);
  } else if (!RowsPresent(grid, first, last)) {
    ThrowFatal(*log_, errc::kGridFormat, "error reading grid ", name,
               " no memory allocated (pointer given to function is NULL)");
  }

  if (isAscii) {
    const long long size = file.Size();
    AsciiGridReader::Failure failure;
    bool read = false;
    try {
      // An unknown size is passed on as 0.
      read = ascii->ReadRows(grid, nrows, ncols, size > 0 ? static_cast<size_t>(size) : 0, failure);
    } catch (const std::bad_alloc&) {
      // the text is read whole before it is parsed
      ThrowFatal(*log_, errc::kMemory, "memory allocation error reading ascii grid ", name, ": ", size,
                 " bytes asked for");
    }
    if (!read) {
      // A row number above 0 points to a value that could not be read. Otherwise the failure is
      // that values were left over after the last row.
      if (failure.row > 0)
        ThrowFatal(*log_, errc::kGridFormat, "error reading ascii grid ", name, " in ASCII-Format in row ", failure.row,
                   ", col ", failure.column, AsciiGridReader::FoundText(failure.token));
      // more values than the header announces: the rows would be shifted
      ThrowFatal(*log_, errc::kGridFormat, "error reading ascii grid ", name, " in ASCII-Format: more values than ",
                 nrows, " rows of ", ncols, " columns");
    }
  } else if (isNetcdf) {
    // the library opens the file itself, under the completed name; a copy
    // of a state is handed to it instead
    name += recordPart;
    std::string content;
    if (file.IsCopy() && !file.ReadWhole(content))
      ThrowFatal(*log_, errc::kGridFormat, "error reading grid ", name.substr(0, name.find('<')));
    // The content is passed only for a copy. For an ordinary file the null pointer leaves the
    // library to open it by name.
    ReadNetcdfGrid(name, grid, first, last, file.IsCopy() ? &content : nullptr);
  } else {
    // rows are checked as they arrive, while they are in the cache
    const auto check = [&](int32_t i, int32_t n) {
      // The index i counts from the first row read: with first = 40, i = 0 and n = 8 this checks
      // rows 40 to 47. Once a bad cell is recorded, the remaining rows are not checked any more.
      for (int32_t r = first + i; r < first + i + n && !nonFinite.Failed(); ++r) FindNonFinite(grid[r], r, ncols, nonFinite);
    };
    // Shifting the pointer by first makes the reader's row 0 the first row of the band, and with
    // it the first row that was allocated.
    if (!binary->ReadRows(grid + first, last - first + 1, ncols, first, nullptr, check))
      ThrowFatal(*log_, errc::kGridFormat, "error reading double grid ", name);
  }
  if (!file.Close()) ThrowFatal(*log_, errc::kGridClose, "error closing grid ", name);
  // binary rows were checked as they arrived
  if (isAscii || isNetcdf) RefuseNonFiniteCells(name, grid, isAscii ? 1 : first, isAscii ? nrows : last);
  // The callback only records a bad value. The error is raised here, after the reader has finished
  // and the file is closed.
  if (!isAscii && !isNetcdf) RefuseNonFiniteCell(name, nonFinite);

  // This has to follow the finite check: a NaN differs from nodata, so the neighbour search would
  // take it for a valid value and copy it into holes.
  if (fillCode == 1 || fillCode == 2) FillHoles(name, grid, fillCode, verbose, defaultValue, reportHoles);
  allocated.Keep();
}

void modelobject::ReadGifGrid(const std::string& name, Matrix grid, bool verbose) {
  if (verbose)
    *log_ << "reading " << name << " for " << name_ << "..."
          << DiagnosticsLog::kEndMarker;
  const GridGeometry& g = geometry_;
  // FillHoles takes the file's nodata from header_[5]. For a GIF that has to be the model's value,
  // and not one left over from a grid read earlier.
  HeaderFromModel();
  if (!RowsPresent(grid, 1, g.nrows))
    ThrowFatal(*log_, errc::kGridFormat, "error reading grid ", name,
               " no memory allocated (pointer given to function is NULL)");
  GifGridReader::ReadIntoGrid(*log_, name, grid, GifGridReader::Target{g.ncols, g.nrows, g.xll, g.yll, g.cellSize},
                              GifGridReader::Georeference{imageXll_, imageYll_, imageCellSize_, imageMask_},
                              GifGridReader::ClassLaws{f1_, x1_, f2_, x2_, threshold_});
}

void modelobject::RefuseNonFiniteCells(const std::string& name, Matrix grid, int32_t first, int32_t last) const {
  FirstFailure failure;
  const int32_t ncols = geometry_.ncols;
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{last - first + 1} * ncols))
  // The threads only record into the shared failure, and the error is raised after the loop,
  // because an exception may not leave an OpenMP parallel region.
  for (int32_t r = first; r <= last; ++r) FindNonFinite(grid[r], r, ncols, failure);
  RefuseNonFiniteCell(name, failure);
}

void modelobject::RefuseNonFiniteCell(const std::string& name, const FirstFailure& failure) const {
  // nodata marks a missing value; "nan" or an infinity would pass into every
  // sum and mean of the run
  if (failure.Failed())
    ThrowFatal(*log_, errc::kGridFormat, "error reading grid ", name, ": the value ", failure.Value1(), " in row ",
               failure.Row(), ", column ", failure.Column(), " is not a finite number");
}

void modelobject::HeaderFromModel() {
  const GridGeometry& g = geometry_;
  // Sets the first six slots only, in the order in which CheckGridGeometry compares them.
  header_[0] = g.ncols, header_[1] = g.nrows, header_[2] = g.xll, header_[3] = g.yll, header_[4] = g.cellSize;
  header_[5] = g.nodata;
}

void modelobject::ReadNetcdfGrid(std::string& name, Matrix grid, int32_t first, int32_t last,
                                 std::string* content) {
  // An object without a georeference takes the record cell by cell and demands the same raster.
  // With one, the record is treated as an image of its own raster and resampled. Either way only
  // the rows first..last are written.
  int32_t fileRows = 0, fileCols = 0;
  const std::vector<double> values = NetcdfReader().ReadRecord(name, fileRows, fileCols, content);
  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
  const double nodata = geometry_.nodata;
  const auto value = [&](int32_t r, int32_t c) {
    // The record is stored column by column: with fileRows = 3, cell (2, 2) is at 1 * 3 + 1 = 4.
    // The casts come before the multiplication so that a large record does not overflow 32 bits.
    return values[static_cast<size_t>(c - 1) * static_cast<size_t>(fileRows) + static_cast<size_t>(r - 1)];
  };
  // All three image values at 9999, or a cell size of 0, count as no georeference. A single 9999
  // among other values does not.
  constexpr double kModelRaster = 9999.0;
  // an object that never set a georeference reads records of the model raster
  const bool onModelRaster = (imageXll_ == kModelRaster && imageYll_ == kModelRaster &&
                              imageCellSize_ == kModelRaster) ||
                             imageCellSize_ == 0.0;
  if (onModelRaster) {
    if (fileCols != ncols || fileRows != nrows)
      ThrowFatal(*log_, errc::kGridFormat, "error assigning cell values from a netCDF file to Kavro grids from file ",
                 name, ". number of columns (", fileCols, ") and/or rows (", fileRows,
                 ") in nc-file not matching those in Kavro (", ncols, " and ", nrows, " resp.).\n",
                 " If the error occurs in interpolation method 9, please define xllcorner, yllcorner and cellsize in "
                 "the x-, y- and z header rows of the input file for interpolation");
    // A mask cell holding nodata blanks the cell in the grid. Without a mask, or without that row
    // of it, the record's value is taken.
    const Matrix mask = imageMask_;
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{last - first + 1} * ncols))
    for (int32_t r = first; r <= last; ++r)
      for (int32_t c = 1; c <= ncols; ++c)
        grid[r][c] = mask && mask[r] && mask[r][c] == nodata ? nodata : value(r, c);
    return;
  }

  // the record as a matrix of its own raster, resampled onto the grid
  const size_t width = static_cast<size_t>(fileCols) + 1;
  std::vector<double> cells(static_cast<size_t>(fileRows) * width);
  std::vector<double*> rows(static_cast<size_t>(fileRows) + 1, nullptr);
  for (int32_t r = 1; r <= fileRows; ++r) {
    // These pointers lead into cells, so that vector must not be resized from here until the
    // resampling is done.
    rows[static_cast<size_t>(r)] = cells.data() + static_cast<size_t>(r - 1) * width;
    for (int32_t c = 1; c <= fileCols; ++c) rows[static_cast<size_t>(r)][c] = value(r, c);
  }
  // the rows first..last end (nrows - last) cells north of the model's corner
  const double bandYll = geometry_.yll + (nrows - last) * geometry_.cellSize;
  try {
    // An error of the resampling does not know the file, so it is caught here and raised again
    // with the name in front of it.
    GifGridReader::Resample(rows.data(), 1, fileCols, 1, fileRows, imageXll_, imageYll_, imageCellSize_, geometry_.xll,
                            bandYll, geometry_.cellSize, grid, 1, ncols, first, last, imageMask_);
  } catch (const GifReadError& error) {
    ThrowFatal(*log_, errc::kGridFormat, "error assigning cell values from a netCDF file to Kavro grids from file ",
               name, " (", std::string(error.what()), ")");
  }
}

void modelobject::CheckGridGeometry(const std::string& name, StdioFile& file) {
  // The corner is rounded down in header_ itself, so the mismatch report shows the rounded values
  // for the file. The cell size is compared exactly. The file's nodata may be lower than the
  // model's: if the model has -9999, then -99999 passes and -1 does not.
  header_[2] = std::floor(header_[2]);
  header_[3] = std::floor(header_[3]);
  const GridGeometry& g = geometry_;
  // written so that NaN in the file fails every test
  const bool same = std::floor(header_[0]) == g.ncols && std::floor(header_[1]) == g.nrows &&
                    std::floor(g.xll) == header_[2] && std::floor(g.yll) == header_[3] && header_[4] == g.cellSize &&
                    header_[5] <= g.nodata;
  if (same) return;
  ReportGeometryMismatch(name, ")!\n");
  if (!file.Close()) ThrowFatal(*log_, errc::kGridClose, "error closing grid ", name);
  // The report is already in the log, so the exception carries only the code.
  throw ModelError(errc::kGeometry);
}

void modelobject::ReportGeometryMismatch(const std::string& name, const char* afterModule) const {
  const GridGeometry& g = geometry_;
  // Without a store there is no zone grid to name, and the report shows an empty text in its
  // place.
  const std::string zoneGrid = store_ ? (*store_)[GridStore::kZoneGrid].fileName : std::string();
  // Each line of the report gives the model's value first and the file's second. The call only
  // logs and returns; raising the error is left to the caller.
  WriteFatal(*log_, name, " has not the specified grid measures (in ", name_, afterModule, Tail(zoneGrid), " ",
             Tail(name), "\n", g.ncols, " ", header_[0], "\n", g.nrows, " ", header_[1], "\n", g.xll, " ", header_[2],
             "\n", g.yll, " ", header_[3], "\n", g.cellSize, " ", header_[4], "\n", g.nodata, " ", header_[5]);
}

void modelobject::FillHoles(const std::string& name, Matrix grid, int32_t fillCode, bool verbose, double defaultValue,
                            bool reportHoles) {
  if (verbose)
    *log_ << "... " << name << " checking nodata values and replace"
          << DiagnosticsLog::kEndMarker;
  // the run's log hears of every hole filled
  std::string textLog;
  // Called before the error for a hole that is too big as well, so the log still holds the
  // replacements made up to that point.
  const auto keepLog = [&] {
    if (!textLog.empty() && !AppendModelLog(textLog))
      ThrowFatal(*log_, errc::kLogOpen, "error opening log file ", ModelLogName());
  };

  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
  const double nodata = geometry_.nodata;
  // The value belongs to the grid read last, so this method has to run before another grid is read
  // through the same object.
  const double fileNodata = header_[5];
  const Matrix zone = store_ ? (*store_)[GridStore::kZoneGrid].data : nullptr;
  const StoredSpans& spans = StoredSpans::Of(zone);
  const auto inside = [&](int32_t r, int32_t c) {
    // Without a zone grid, or without that row of it, a cell counts as inside. A zone cell that is
    // not stored reads as nodata and is therefore outside.
    return zone == nullptr || zone[r] == nullptr || spans.ValueOr(zone, r, c, nodata) != nodata;
  };
  // the file's nodata becomes the model's; most grids have no hole to fill,
  // and those need nothing more
  int64_t holes = 0;
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{nrows} * ncols)) reduction(+ : holes)
  for (int32_t r = 1; r <= nrows; ++r)
    for (int32_t c = 1; c <= ncols; ++c) {
      // The conversion comes before the count, which looks for the model's nodata only. Cells
      // outside the zone are converted too but are not counted.
      if (grid[r][c] == fileNodata) grid[r][c] = nodata;
      if (grid[r][c] == nodata && inside(r, c)) ++holes;
    }
  if (holes == 0) return;

  // Fills go into a copy while the search reads the grid as it was. Of two holes side by side,
  // neither is filled from the other, and the result does not depend on the order of the loops.
  Matrix copy = matrix(1, nrows, 1, ncols, 0);
  const auto release = [&](Matrix m) { free_matrix(m, 1, nrows, 1, ncols); };
  std::unique_ptr<double*, decltype(release)> copyOwner(copy, release);

  for (int32_t r = 1; r <= nrows; ++r) std::copy(grid[r] + 1, grid[r] + ncols + 1, copy[r] + 1);
  for (int32_t r = 1; r <= nrows; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      if (!inside(r, c)) {
        // Only the copy is blanked outside the zone. The grid keeps its values there during the
        // search, so a hole at the border can still be filled from outside.
        copy[r][c] = nodata;
        continue;
      }
      // the file's nodata cells hold the model's nodata by now, whatever the
      // file's nodata value was
      if (grid[r][c] != nodata) continue;
      if (fillCode == 2) {
        // Holes filled with the default get no log line of their own and appear only in the total
        // at the end.
        copy[r][c] = defaultValue;
        continue;
      }
      double found = 0.0;
      if (!FindNeighbourValue(grid, r, c, nrows, ncols, nodata, found)) {
        // not strict: a hole without a neighbour to fill it takes the default
        if (!reportHoles) {
          copy[r][c] = defaultValue;
          continue;
        }
        // The position is given as x/y, that is column before row, the other way round from the
        // loop indices.
        textLog += FormatText("In %s is a too big hole at x/y = %d/%d\n!\n", name.c_str(), c, r);
        keepLog();
        ThrowFatal(*log_, errc::kHole, "In ", name, " is a too big hole at x/y = ", c, "/", r, "!");
      }
      copy[r][c] = found;
      *log_ << "DEBUG: "
            << "y: " << r << " x: " << c << "in " << name << ": " << grid[r][c] << " replaced by " << found
            << DiagnosticsLog::kEndMarker;
      textLog += FormatText("y: %d x: %d  in %s %lf replaced by %lf!\n", r, c, name.c_str(), grid[r][c], found);
    }
  }
  *log_ << "DEBUG: In " << name << ": " << holes << " nodata values replaced!"
        << DiagnosticsLog::kEndMarker;
  textLog += FormatText("in %s: %ld nodata values replaced!\n\n", name.c_str(), static_cast<long>(holes));
  keepLog();
  // Copied back only after every hole has been dealt with, so an error on the way leaves the grid
  // without any of the fills.
  for (int32_t r = 1; r <= nrows; ++r) std::copy(copy[r] + 1, copy[r] + ncols + 1, grid[r] + 1);
}

// ------------------------------------------------------------------ writing

NetcdfGridWriter& modelobject::PrepareNetcdfOutput(const std::string& name, std::string& file, std::string& variable) {
  NetcdfGridWriter& writer = NetcdfWriter();
  // The writer takes its georeference from this call, so it is set before every record and not
  // only when a file is created.
  writer.SetGeoreference(geometry_.xll, geometry_.yll, geometry_.cellSize);
  file = MakeNetcdfFileName(name);
  variable = MakeNetcdfVariableName(name);
  // latitude and longitude reach a file only when it is created
  if (store_ == nullptr || writer.IsFileCreated(file)) return writer;
  const GridStoreEntry& zone = (*store_)[GridStore::kZoneGrid];
  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
  const auto coordinates = [&](int32_t position) {
    // A position outside 1 to kPositions - 1, or an entry without data, gives a coordinate grid
    // filled with nodata instead of an error.
    const Matrix grid = position >= 1 && position < GridStore::kPositions ? (*store_)[position].data : nullptr;
    std::vector<double> values(static_cast<size_t>(nrows) * static_cast<size_t>(ncols));
    FillNetcdfRecord(nrows, ncols, values.data(),
                     [&](int32_t r, int32_t c) { return grid && grid[r] ? grid[r][c] : geometry_.nodata; });
    return values;
  };
  if (zone.latitudeFlag) writer.SetLatitudeGrid(coordinates(zone.latitudeGrid));
  if (zone.longitudeFlag) writer.SetLongitudeGrid(coordinates(zone.longitudeGrid));
  return writer;
}

RunFiles::Place modelobject::GridPlace() const {
  // DescribeOutput claims names with this place and WrittenGridFile builds them from it, so a
  // claimed output and the file written later can be matched by name.
  RunFiles::Place place;
  place.folder = outputDir_;
  if (writeNetcdfGrids_) place.extension = kNetcdfExtension;
  return place;
}

std::string modelobject::WrittenGridFile(const std::string& fileName) const { return GridPlace().FileOf(fileName); }

void modelobject::DescribeOutput(const OutputDescriptor& output, const std::string& use) {
  // The description is kept even when no run files exist yet, because CreateGridOutput looks it up
  // later to name the use of the file.
  describedOutputs_.push_back({output, use});
  if (RunFiles* outputs = CurrentRunFiles()) outputs->ClaimDescribed(output, use, GridPlace());
}

OutputFile modelobject::CreateGridOutput(const std::string& file) const {
  RunFiles* outputs = CurrentRunFiles();
  // This general text stands unless a description matches the file. The store's entries are looked
  // at after the object's own, so a match there wins.
  std::string use = "a grid written by " + name_;
  if (outputs == nullptr || outputs->Committed())
    return KeepStateOutput(OutputFile::Open(file, use).Durable(writingStates_));
  // written at set-up (a derived grid, a grid filled from its neighbours, a copy): the claim of the output it is
  const auto describes = [&](const OutputDescriptor& output) {
    // An output that describes a family is skipped, since its name is not that of one single file.
    return !output.family && file == WrittenGridFile(output.name);
  };
  for (const DescribedOutput& described : describedOutputs_)
    if (describes(described.output)) use = described.use;
  if (store_ != nullptr)
    for (int32_t p = 1; p < GridStore::kFull; ++p) {
      const GridStoreEntry& e = (*store_)[p];
      // Only entries in use that this object keeps are considered, so the file is not claimed
      // under the description of another object's grid.
      if (!e.InUse() || e.keeper != this) continue;
      for (const OutputDescriptor& output : e.Outputs())
        if (describes(output)) use = e.OutputUse();
    }
  return KeepStateOutput(outputs->Open(file, use).Durable(writingStates_));
}

OutputFile modelobject::KeepStateOutput(OutputFile output) const {
  // While states are written, the output is also remembered in the object. The method is const, so
  // the member it assigns to has to be mutable.
  if (writingStates_) stateOutput_ = output;
  return output;
}

memory_handling::AllocationFor modelobject::WritingOutput(const std::string& fileName) {
  return AllocationFor(*this, "writing " + GridFilePath(outputDir_, fileName, errc::kOutputCreate));
}

// Writes the cells as they are, including those outside the row extents.
void modelobject::WriteGrid(const std::string& fileName, Matrix rows, bool ascii, bool doubles, bool netcdf) {
  WriteGridFile(fileName, rows, ascii, doubles, netcdf, false);
}

// Sets the held cells outside the row extents to nodata before writing. This is done in the
// caller's own matrix, which stays changed afterwards.
void modelobject::WriteGridRows(const std::string& fileName, Matrix rows, bool ascii, bool doubles, bool netcdf) {
  WriteGridFile(fileName, rows, ascii, doubles, netcdf, true);
}

// netcdf takes precedence over ascii, and with neither set the file is binary. doubles chooses the
// precision for netCDF and binary and has no effect on text.
void modelobject::WriteGridFile(const std::string& fileName, Matrix rows, bool ascii, bool doubles, bool netcdf,
                                bool blankOutside) {
  InterruptGuard guard;
  std::string name = GridFilePath(outputDir_, fileName, errc::kOutputCreate);
  const AllocationFor subject = WritingOutput(fileName);

  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
  const double nodata = geometry_.nodata;
  const StoredSpans& spans = StoredSpans::Of(rows);
  // Without extents every row counts as lying in the domain from column 1 to ncols.
  const auto extent = [&](int32_t r) { return rowExtents_ ? rowExtents_[r] : RowExtent{1, ncols}; };
  const auto present = [&](int32_t r) { return rows != nullptr && rows[r] != nullptr; };
  // nodata on the held cells of the row outside its extent
  const auto blank = [&](double* row, int32_t r) {
    const RowExtent e = extent(r);
    // The fill is limited to the cells the row holds, because a row stored by spans has no memory
    // for the others.
    const int32_t first = spans.First(r), last = spans.Last(r, ncols);
    // An extent that ends before column 1 marks a row without any cell in the domain, so all its
    // held cells are blanked.
    if (e.last < 1) {
      if (first <= last) std::fill(row + first, row + last + 1, nodata);
      return;
    }
    // With an extent of 4 to 7 and held cells 2 to 9, this line blanks 2 and 3 and the next one 8
    // and 9. An empty side is skipped by its test.
    if (const int32_t to = std::min(e.first - 1, last); to >= first) std::fill(row + first, row + to + 1, nodata);
    if (const int32_t from = std::max(e.last + 1, first); from <= last) std::fill(row + from, row + last + 1, nodata);
  };
  // The buffer is declared beside the pointer because held may refer to it, and both are needed
  // until the rows are written.
  std::vector<RowExtent> heldBuffer;
  const RowExtent* held = spans.RowsHeld(1, nrows, ncols, heldBuffer);

  if (netcdf) {
    std::string file, variable;
    NetcdfGridWriter& writer = PrepareNetcdfOutput(name, file, variable);
    const OutputFile output = CreateGridOutput(file);
    // blanked as in the other formats, so a grid reads the same in all of them
    if (blankOutside)
      for (int32_t r = 1; r <= nrows; ++r)
        if (present(r)) blank(rows[r], r);
    const auto cell = [&](int32_t r, int32_t c) { return present(r) ? spans.ValueOr(rows, r, c, nodata) : nodata; };
    const size_t cells = static_cast<size_t>(nrows) * static_cast<size_t>(ncols);
    // Only the record in the chosen precision is built, so the grid is not held in memory as
    // double and float at once.
    if (doubles) {
      std::vector<double> record(cells);
      FillNetcdfRecord(nrows, ncols, record.data(), cell);
      writer.AppendRecord(true, record.data(), nullptr, output, variable, nodata, nrows, ncols);
    } else {
      std::vector<float> record(cells);
      FillNetcdfRecord(nrows, ncols, record.data(), cell);
      writer.AppendRecord(false, nullptr, record.data(), output, variable, nodata, nrows, ncols);
    }
    return;
  }

  if (ascii) {
    // For 100 rows of 200 columns this gives 512 + 100 * (200 * 13 + 1) = 260612. The casts come
    // first so that the product is not formed in 32 bits.
    AsciiGridWriter writer(512 + static_cast<size_t>(nrows) * (static_cast<size_t>(ncols) * 13 + 1));
    if (!writer.Open(CreateGridOutput(name)))
      ThrowFatal(*log_, errc::kOutputCreate, "error creating ", name, " for writing in text mode. (", writer.Failure(),
                 ")");
    if (!writer.WriteHeader(ncols, nrows, geometry_.xll, geometry_.yll, geometry_.cellSize, nodata))
      WriteError(name, writer.Error());
    // The lines count from 0 while the rows count from 1. An entry stays null for a row that is
    // not there.
    std::vector<const double*> lines(static_cast<size_t>(std::max(nrows, 0)), nullptr);
    for (int32_t r = 1; r <= nrows; ++r) {
      if (!present(r)) continue;
      if (blankOutside) blank(rows[r], r);
      lines[static_cast<size_t>(r - 1)] = rows[r];
    }
    // a cell outside the spans is the header's nodata, as in the other formats
    if (!writer.WriteRows(lines.data(), nrows, ncols, blankOutside ? nodata : kNodata, AsciiGridWriter::kChunkBytes,
                          held, nodata))
      WriteError(name, writer.Error());
    // A write error may show only when buffered text goes out, so flushing and closing are checked
    // as well as the writing itself.
    if (!writer.Flush()) WriteError(name, writer.Error());
    if (!writer.Close()) ThrowFatal(*log_, errc::kOutputClose, "error closing ", name, " (", writer.Failure(), ")");
    return;
  }

  // the statistics before the header: a pipe cannot be gone back to
  header_ = {static_cast<double>(ncols),
             static_cast<double>(nrows),
             geometry_.xll,
             geometry_.yll,
             geometry_.cellSize,
             nodata,
             0.0,
             0.0,
             0.0,
             0.0,
             0.0,
             0.0};
  // The qualified name calls this class's own version even if a derived class overrides it. The
  // same holds for the other statistics calls below.
  modelobject::ResetStatistics(nodata);
  std::vector<const double*> lines(static_cast<size_t>(std::max(nrows, 0)), nullptr);
  for (int32_t r = 1; r <= nrows; ++r) {
    if (present(r)) {
      double* row = rows[r];
      if (blankOutside) blank(row, r);
      const RowExtent e = extent(r);
      if (e.last < 1) {
        // a row outside the domain counts whole with WriteGrid, not at all once blanked
        if (!blankOutside)
          for (int32_t c = 1; c <= ncols; ++c) modelobject::AddToStatistics(spans.ValueOr(rows, r, c, nodata), 1.0);
      } else {
        const double* weights = relCellArea_ ? relCellArea_[r] : nullptr;
        // The cells are read directly and not through ValueOr, so the part of the extent inside
        // the grid has to lie within the cells the row holds.
        for (int32_t c = std::max(e.first, 1); c <= std::min(e.last, ncols); ++c)
          modelobject::AddToStatistics(row[c], weights ? weights[c] : 1.0);
      }
      lines[static_cast<size_t>(r - 1)] = row;
    }
  }
  // Fills the six slots that were set to 0 above, so the header is complete only from here on and
  // must not be written earlier.
  modelobject::GetStatistics(header_[6], header_[7], header_[8], header_[9], header_[10], header_[11]);
  BinaryGridWriter writer(doubles);
  if (!writer.Open(CreateGridOutput(name)))
    ThrowFatal(*log_, errc::kOutputCreate, "error creating ", name, " for writing in binary mode. (", writer.Failure(),
               ")");
  if (!writer.WriteHeader(header_)) WriteError(name, writer.Error());
  if (!writer.WriteRows(lines.data(), nrows, ncols, nodata, held)) WriteError(name, writer.Error());
  if (!writer.Close()) ThrowFatal(*log_, errc::kOutputClose, "error closing ", name, " (", writer.Failure(), ")");
}
