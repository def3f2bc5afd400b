#include "io/AsciiGridWriter.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "core/Parallel.h"
#include "io/NumberText.h"

namespace {
constexpr size_t kSmallestBlock = 4096;
constexpr size_t kLargestBlock = size_t{1} << 20;
}  // namespace

AsciiGridWriter::AsciiGridWriter(size_t expectedBytes)
    : size_(std::clamp(expectedBytes, kSmallestBlock, kLargestBlock)) {
  buffer_ = std::make_unique_for_overwrite<char[]>(size_);
}

bool AsciiGridWriter::Open(const std::string& name, const std::string& use) { return Open(OutputFile::Open(name, use)); }

bool AsciiGridWriter::Open(const OutputFile& output) {
  used_ = 0;
  failed_ = false;
  error_ = 0;
  if (!file_.OpenReplacing(output, "w")) return false;
  // rows are collected in buffer_ already; unbuffered, a failed write shows at once
  std::setvbuf(file_.get(), nullptr, _IONBF, 0);
  return true;
}

bool AsciiGridWriter::Write(const char* text, size_t bytes) {
  errno = 0;
  if (std::fwrite(text, 1, bytes, file_.get()) == bytes) return true;
  failed_ = true;
  if (error_ == 0) error_ = errno != 0 ? errno : EIO;
  return false;
}

bool AsciiGridWriter::Flush() {
  if (used_ > 0) Write(buffer_.get(), used_);
  used_ = 0;
  return !failed_;
}

bool AsciiGridWriter::Reserve(size_t bytes) {
  if (size_ - used_ >= bytes) return true;
  return Flush();
}

bool AsciiGridWriter::WriteHeader(int32_t ncols, int32_t nrows, double xll, double yll, double cellSize,
                                  double nodata) {
  if (!Reserve(512)) return false;
  char* out = buffer_.get() + used_;
  const auto text = [&](const char* piece) {
    const size_t n = std::strlen(piece);
    std::memcpy(out, piece, n);
    out += n;
  };
  text("ncols\t");
  out = std::to_chars(out, out + 16, ncols).ptr;
  text("\nnrows\t");
  out = std::to_chars(out, out + 16, nrows).ptr;
  text("\nxllcorner\t");
  out = numtext::FormatExact(out, xll);
  text("\nyllcorner\t");
  out = numtext::FormatExact(out, yll);
  text("\ncellsize\t");
  out = numtext::FormatExact(out, cellSize);
  text("\nnodata_value\t");
  out = numtext::FormatExact(out, nodata);
  text("\n");
  used_ = static_cast<size_t>(out - buffer_.get());
  return true;
}

bool AsciiGridWriter::Append(const char* text, size_t bytes) {
  if (!Reserve(bytes)) return false;
  if (size_ - used_ >= bytes) {
    std::memcpy(buffer_.get() + used_, text, bytes);
    used_ += bytes;
    return true;
  }
  // longer than the block: written as it is
  Write(text, bytes);
  return !failed_;
}

size_t AsciiGridWriter::FormatPiece(char* out, const double* values, int32_t ncols, int32_t from, int32_t to,
                                    double absent, int32_t first, int32_t last, double outside) const {
  char* const start = out;
  const char separator = separator_;
  if (values == nullptr || first > last) {
    char* const first = out;
    out = numtext::FormatGeneral6(out, values == nullptr ? absent : outside);
    const size_t n = static_cast<size_t>(out - first);
    *out++ = from < ncols ? separator : '\n';
    for (int32_t c = from + 1; c <= to; ++c) {
      std::memcpy(out, first, n);
      out += n;
      *out++ = c < ncols ? separator : '\n';
    }
    return static_cast<size_t>(out - start);
  }
  // runs of one value (nodata, a constant grid) repeat the text of the first
  uint64_t lastBits = 0;
  const char* lastText = nullptr;
  size_t lastLength = 0;
  for (int32_t c = from; c <= to; ++c) {
    const double v = c >= first && c <= last ? values[c] : outside;
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    if (lastText != nullptr && bits == lastBits) {
      std::memcpy(out, lastText, lastLength);
      out += lastLength;
    } else {
      char* const begin = out;
      out = numtext::FormatGeneral6(out, v);
      lastText = begin;
      lastLength = static_cast<size_t>(out - begin);
      lastBits = bits;
    }
    *out++ = c < ncols ? separator : '\n';
  }
  return static_cast<size_t>(out - start);
}

bool AsciiGridWriter::WriteRows(const double* const* rows, int32_t count, int32_t ncols, double absent,
                                size_t chunkBytes, const RowExtent* held, std::optional<double> outside) {
  const double outsideValue = outside.value_or(absent);
  if (count < 1) return true;
  if (ncols < 1) {
    for (int32_t i = 0; i < count; ++i)
      if (!Append("\n", 1)) return false;
    return true;
  }
  // Rows are cut into pieces of at most kPieceColumns values, the threads'
  // share of work: a chunk of wide rows (a stack's rows hold every level, a
  // chunk only a few of them) still gives every thread some. Every piece
  // gets room for its longest text; the block holds two chunks of rows, one
  // formatted while the other is written.
  const int32_t pieceColumns = std::min(ncols, kPieceColumns);
  const int32_t pieces = (ncols + pieceColumns - 1) / pieceColumns;
  const size_t pieceRoom = static_cast<size_t>(pieceColumns) * (numtext::kMaxGeneral6 + 1);
  const size_t rowRoom = static_cast<size_t>(pieces) * pieceRoom;
  // at least four pieces a thread, or the few rows of a wide chunk leave threads without work
  const size_t leastRows = static_cast<size_t>((4 * omp_get_max_threads() + pieces - 1) / pieces);
  const int32_t chunkRows = static_cast<int32_t>(
      std::clamp<size_t>(std::max(chunkBytes / 2 / rowRoom, leastRows), 1, static_cast<size_t>(count)));
  const size_t half = static_cast<size_t>(chunkRows) * rowRoom;
  const size_t chunkPieces = static_cast<size_t>(chunkRows) * static_cast<size_t>(pieces);
  const int32_t chunks = (count + chunkRows - 1) / chunkRows;
  const size_t blocks = chunks > 1 ? 2 : 1;
  if (chunkSize_ < blocks * half) {
    chunkSize_ = blocks * half;
    chunk_ = std::make_unique_for_overwrite<char[]>(chunkSize_);
  }
  lengths_.resize(blocks * chunkPieces);
  char* const text = chunk_.get();
  size_t* const lengths = lengths_.data();
  // each thread takes about a piece's worth of values at a time: narrow rows several together
  const int32_t grain = std::max(1, kPieceColumns / pieceColumns);
  bool written = true;
  // chunk k is formatted into block k % 2 while chunk k - 1 goes out of the other
  for (int32_t k = 0; k <= chunks; ++k) {
    const int32_t begin = k * chunkRows;
    const int32_t rowsNow = k < chunks ? std::min(chunkRows, count - begin) : 0;
    const int32_t rowsBefore = k > 0 ? std::min(chunkRows, count - (k - 1) * chunkRows) : 0;
    const size_t mine = static_cast<size_t>(k % 2), other = static_cast<size_t>((k + 1) % 2);
    char* const formatted = text + mine * half;
    size_t* const formattedLengths = lengths + mine * chunkPieces;
    const char* const finished = text + other * half;
    const size_t* const finishedLengths = lengths + other * chunkPieces;
    const int32_t piecesNow = rowsNow * pieces, piecesBefore = rowsBefore * pieces;
    const int threads = ParallelThreads(int64_t{rowsNow} * ncols);
#pragma omp parallel num_threads(threads)
    {
      // the writing thread joins the formatting when done, so the pieces are
      // handed out as threads come free; each piece's text is the same
      // whoever formats it
#pragma omp master
      for (int32_t i = 0; i < piecesBefore && written; ++i)
        written = Append(finished + static_cast<size_t>(i) * pieceRoom, finishedLengths[i]);
#pragma omp for schedule(dynamic, grain)
      for (int32_t i = 0; i < piecesNow; ++i) {
        const int32_t row = begin + i / pieces, from = i % pieces * pieceColumns + 1;
        const int32_t to = std::min(ncols, from + pieceColumns - 1);
        const int32_t first = held ? held[row].first : 1, last = held ? held[row].last : ncols;
        formattedLengths[i] = FormatPiece(formatted + static_cast<size_t>(i) * pieceRoom, rows[row], ncols, from,
                                          to, absent, first, last, outsideValue);
      }
    }
    if (!written) return false;
  }
  return true;
}

bool AsciiGridWriter::Close() { return file_.Close(); }
