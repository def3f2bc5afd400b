/*
 * Decodes a GIF file into a matrix of pixel values and resamples that onto a model grid, where two
 * exponential laws turn the values into results. ReadIntoGrid runs the whole sequence: header,
 * size checks, image matrix, Decode, Resample, ConvertClasses. ReadHeader has to come before
 * Decode, since its size is what the matrix is allocated for. Decode loads the file into memory
 * and walks it with one read position; the code table, the bit width and the pixel cursor are
 * members shared by the decoding steps. Problems are thrown as GifReadError and become a fatal log
 * message in ReadIntoGrid.
 */
#include "io/GifGridReader.h"
#include "core/Parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <new>
#include <optional>

#include "core/ModelError.h"

namespace {

// GIF codes are at most 12 bits wide, so the table ends at 4096 entries and no code read can index
// beyond that.
constexpr int32_t kLongestCode = 12;
constexpr size_t kCodeLimit = size_t{1} << kLongestCode;
// Only when corner x, corner y and cell size all hold this value is the image taken to lie on the
// model raster.
constexpr double kUnsetGeoreference = 9999.0;
// Pixels of a logical screen at most (8192 x 8192): the image is held as
// doubles while it is resampled, half a gigabyte at this size.
constexpr int64_t kLargestScreen = int64_t{1} << 26;
// Positions this close to a cell centre count as on it, so that an image on
// the model's own raster comes back unchanged despite rounding.
constexpr double kSnap = 1e-9;

// Row order of an interlaced image: four passes over every 8th, 8th, 4th and
// 2nd row.
constexpr int32_t kPassStart[4] = {0, 4, 2, 1};
// With 10 rows the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
constexpr int32_t kPassStep[4] = {8, 8, 4, 2};

std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

// Serves unknown block introducers as well as unknown extension labels.
[[noreturn]] void InvalidBlock(uint8_t value) {
  throw GifReadError("invalid extension type ID \"0x" + Hex(value) + "\" found");
}

// Neighbouring source cells along one axis for a position given in cells
// from the centre of the first one: the cell at or before it, the next one
// and the fraction beyond the first. Outside the raster both are the edge
// cell, so edge values continue outward.
struct AxisSample {
  int32_t k0;
  int32_t k1;
  double t;
};

// With count 5, u = 1.25 gives cells 1 and 2 with t = 0.25. A position of -0.5 gives cell 0 twice
// and 4.3 gives cell 4 twice, both with t = 0.
AxisSample Locate(double u, int32_t count) {
  const double nearest = std::round(u);
  if (std::fabs(u - nearest) < kSnap) u = nearest;
  // clamp before converting so that far-away positions cannot overflow
  const double k = std::clamp(std::floor(u), -1.0, static_cast<double>(count));
  // k may be -1 or count here, one step outside on either side, which makes both neighbours clamp
  // to the same edge cell.
  const int32_t k0 = std::clamp(static_cast<int32_t>(k), 0, count - 1);
  const int32_t k1 = std::clamp(static_cast<int32_t>(k) + 1, 0, count - 1);
  if (k0 == k1) return {k0, k1, 0.0};
  return {k0, k1, u - k0};
}

// Image matrix with 1-based rows and columns over one block.
class ImageMatrix {
 public:
  // Each row has width + 1 cells so that columns count from 1; column 0 is unused and row 0 is a
  // null pointer. Cells start as nodata, which is what pixels not drawn keep.
  ImageMatrix(int32_t width, int32_t height)
      : cells_(static_cast<size_t>(width + 1) * static_cast<size_t>(height), GifGridReader::kNodata),
        rows_(static_cast<size_t>(height) + 1, nullptr) {
    for (int32_t r = 1; r <= height; ++r) rows_[r] = cells_.data() + static_cast<size_t>(r - 1) * (width + 1);
  }
  // The row pointers lead into cells_, so the matrix is valid only as long as this object lives.
  Matrix get() { return rows_.data(); }

 private:
  std::vector<double> cells_;
  std::vector<double*> rows_;
};

}  // namespace

GifGridReader::GifGridReader(std::string fileName) : fileName_(std::move(fileName)) {}

GifGridReader::~GifGridReader() { Close(); }

// Swapping with empty vectors gives the memory back, which clear() would not do. The size from the
// header is kept.
void GifGridReader::Close() {
  if (stream_.is_open()) stream_.close();
  std::vector<uint8_t>().swap(data_);
  std::vector<CodeEntry>().swap(table_);
  std::vector<uint8_t>().swap(stringBuffer_);
  position_ = 0;
}

// Reads just the 13 bytes of the header and closes the file again, so the caller can judge the
// size before memory is taken for the image.
void GifGridReader::ReadHeader(int32_t& width, int32_t& height) {
  stream_.open(fileName_, std::ios::binary);
  if (!stream_) throw GifReadError("cannot open the file");
  uint8_t head[13];
  stream_.read(reinterpret_cast<char*>(head), sizeof head);
  const bool complete = stream_.gcount() == static_cast<std::streamsize>(sizeof head);
  stream_.close();
  if (!complete) throw GifReadError("file ends inside the header");
  if (head[0] != 'G' || head[1] != 'I' || head[2] != 'F' || head[3] != '8') throw GifReadError("no GIF signature");
  // Sizes are stored low byte first: 0x80 0x02 is 640.
  width_ = head[6] | (head[7] << 8);
  height_ = head[8] | (head[9] << 8);
  screenPacked_ = head[10];
  if (width_ == 0 || height_ == 0)
    throw GifReadError("logical screen of " + std::to_string(width_) + " x " + std::to_string(height_) + " pixels");
  width = width_;
  height = height_;
}

// With the whole file in data_, running off its end is a plain comparison in the Next and Skip
// methods. A new load starts again at the first byte.
void GifGridReader::LoadFile() {
  stream_.open(fileName_, std::ios::binary);
  if (!stream_) throw GifReadError("cannot open the file");
  data_.assign(std::istreambuf_iterator<char>(stream_), std::istreambuf_iterator<char>());
  if (stream_.bad()) throw GifReadError("read error");
  position_ = 0;
}

[[noreturn]] void GifGridReader::Truncated() const {
  throw GifReadError("file ends unexpectedly after " + std::to_string(data_.size()) + " bytes");
}

uint8_t GifGridReader::NextByte() {
  if (position_ >= data_.size()) Truncated();
  return data_[position_++];
}

uint16_t GifGridReader::NextWord() {
  const uint8_t low = NextByte();
  // The low byte is fetched in its own statement because the order of two calls within one
  // expression would not be fixed.
  return static_cast<uint16_t>(low | (NextByte() << 8));
}

void GifGridReader::SkipBytes(size_t count) {
  // position_ does not pass data_.size(), so the subtraction cannot wrap; adding count to
  // position_ before the check could lose that.
  if (count > data_.size() - position_) Truncated();
  position_ += count;
}

void GifGridReader::SkipSubBlocks() {
  // Each sub-block is led by its length, and a length of 0 ends the sequence.
  for (uint8_t size = NextByte(); size != 0; size = NextByte()) SkipBytes(size);
}

// Bit 7 says whether a table follows and the low three bits give its size: 0x87 means 256 colours,
// 768 bytes to skip. The colours are not needed because the pixel index itself is the value.
void GifGridReader::SkipColourTable(uint8_t packed) {
  if (!(packed & 0x80)) return;
  tableSize_ = 1 << ((packed & 0x07) + 1);
  SkipBytes(static_cast<size_t>(tableSize_) * 3);
}

// The matrix must have the size that ReadHeader returned, with rows and columns counted from 1.
void GifGridReader::Decode(Matrix image) {
  if (width_ <= 0 || height_ <= 0) throw GifReadError("image size unknown (header not read)");
  if (!image) throw GifReadError("no image matrix");
  const int32_t width = width_;
  const int32_t height = height_;
  LoadFile();
  // Skipping first proves that four bytes exist before data_[0] to data_[3] are looked at.
  SkipBytes(4);
  if (data_[0] != 'G' || data_[1] != 'I' || data_[2] != 'F' || data_[3] != '8') throw GifReadError("no GIF signature");
  SkipBytes(2);
  width_ = NextWord();
  height_ = NextWord();
  // The file is read a second time here, while the matrix was sized from the first reading; a
  // larger screen would let PutPixel write outside it.
  if (width_ != width || height_ != height) throw GifReadError("the file changed while it was read");
  screenPacked_ = NextByte();
  SkipBytes(2);
  SkipColourTable(screenPacked_);

  bool imageFound = false;
  // 0x3B ends the file, and a file without it runs into Truncated. Several images are drawn into
  // the same matrix in file order, later pixels replacing earlier ones.
  for (uint8_t introducer = NextByte(); introducer != 0x3B; introducer = NextByte()) {
    if (introducer == 0x21) {
      ReadExtension();
    } else if (introducer == 0x2C) {
      DecodeImage(image);
      imageFound = true;
    } else {
      InvalidBlock(introducer);
    }
  }
  if (!imageFound) throw GifReadError("no image in the file");
}

void GifGridReader::ReadExtension() {
  const uint8_t label = NextByte();
  switch (label) {
    case 0x01:  // plain text
    case 0xFE:  // comment
    case 0xFF:  // application
      SkipSubBlocks();
      break;
    // Unlike the others, this extension is read as exactly one block of the stated size followed
    // by the 0 that ends it.
    case 0xF9: {  // graphics control
      const uint8_t size = NextByte();
      SkipBytes(size);
      if (NextByte() != 0)
        throw GifReadError("Graphics COntrol extension found, but block end not found as 0x00 after " +
                           std::to_string(size) + " bytes\n");
      break;
    }
    default:
      InvalidBlock(label);
  }
}

// Reads one image: its descriptor, a possible colour table of its own, then the sub-blocks of
// compressed data. The pixel cursor and code table are set up afresh, so nothing carries over from
// an image before it.
void GifGridReader::DecodeImage(Matrix image) {
  imageLeft_ = NextWord();
  imageTop_ = NextWord();
  imageWidth_ = NextWord();
  imageHeight_ = NextWord();
  const uint8_t packed = NextByte();
  SkipColourTable(packed);
  if (imageWidth_ == 0 || imageHeight_ == 0)
    throw GifReadError("image of " + std::to_string(imageWidth_) + " x " + std::to_string(imageHeight_) +
                       " pixels");
  interlaced_ = (packed & 0x40) != 0;
  pass_ = 0;
  imageRow_ = 0;
  imageColumn_ = 0;
  pixelsWritten_ = 0;

  const uint8_t minimumCodeSize = NextByte();
  // roots are pixel bytes, and the first code must have room above clear and end
  if (minimumCodeSize < 2 || minimumCodeSize > 8)
    throw GifReadError("LZW minimum code size " + std::to_string(minimumCodeSize) + " out of range 2 to 8");
  // A minimum size of 8 gives clear code 256, end code 257 and first codes of 9 bits.
  clearCode_ = 1u << minimumCodeSize;
  endCode_ = clearCode_ + 1;
  initialCodeSize_ = minimumCodeSize + 1;
  table_.reserve(kCodeLimit);
  // A chain holds each table entry at most once, so a buffer as long as the full table takes the
  // longest string.
  stringBuffer_.resize(kCodeLimit);
  ResetCodeTable();

  uint64_t bits = 0;
  int32_t bitCount = 0;
  imageEnded_ = false;
  for (uint8_t size = NextByte(); size != 0; size = NextByte()) {
    // One check for the whole sub-block allows the loop below to read its bytes without further
    // tests.
    if (size > data_.size() - position_) Truncated();
    const uint8_t* block = data_.data() + position_;
    position_ += size;
    // after the end code the remaining data of the image carry nothing
    if (imageEnded_) continue;
    for (uint8_t i = 0; i < size && !imageEnded_; ++i) {
      bits |= static_cast<uint64_t>(block[i]) << bitCount;
      bitCount += 8;
      // Codes are packed from the low bit up and may straddle bytes and sub-blocks. With 3-bit
      // codes, 0x8C yields 4, then 1, and leaves two bits for the next byte. The width is read
      // anew each time because HandleCode can change it.
      while (bitCount >= codeSize_ && !imageEnded_) {
        const uint32_t code = static_cast<uint32_t>(bits & highestCode_);
        bits >>= codeSize_;
        bitCount -= codeSize_;
        HandleCode(code, image);
      }
    }
  }
  const int64_t expected = static_cast<int64_t>(imageWidth_) * imageHeight_;
  // Too many pixels are caught in PutPixel, too few only here, once the data have ended.
  if (pixelsWritten_ < expected)
    throw GifReadError("image data end after " + std::to_string(pixelsWritten_) + " of " + std::to_string(expected) +
                       " pixels");
}

// The table grows one code behind: each code after the first of a run adds the previous string
// extended by the first byte of the current one. previousCode_ is -1 right after a clear, when
// there is nothing to extend.
void GifGridReader::HandleCode(uint32_t code, Matrix image) {
  if (code == clearCode_) {
    ResetCodeTable();
    return;
  }
  if (code == endCode_) {
    imageEnded_ = true;
    return;
  }
  const size_t entries = table_.size();
  if (previousCode_ < 0) {
    // After a clear only single pixels are known, so the first code must be a root below the clear
    // code.
    if (code >= clearCode_)
      throw GifReadError("invalid LZW code " + std::to_string(code) + " at the start of a run");
    EmitCode(code, image);
  } else if (code < entries) {
    EmitCode(code, image);
    AddCode(previousCode_, FirstByteOf(code));
  } else if (code == entries) {
    // The code names the entry that is just being made, so it must be added before it is emitted.
    // With roots 0 to 3, clear 4 and end 5, the codes 1, 6 make entry 6 the string 1 1, and three
    // pixels of 1 come out.
    AddCode(previousCode_, FirstByteOf(static_cast<uint32_t>(previousCode_)));
    EmitCode(code, image);
  } else {
    throw GifReadError("invalid LZW code " + std::to_string(code) + " (the code table holds " +
                       std::to_string(entries) + " codes)");
  }
  previousCode_ = static_cast<int32_t>(code);
}

void GifGridReader::ResetCodeTable() {
  table_.clear();
  // The clear and end codes get entries only to hold their places, so that a code equals its index
  // and the first added string is endCode_ + 1.
  for (uint32_t code = 0; code <= endCode_; ++code) {
    const auto pixel = static_cast<uint8_t>(code);
    table_.push_back({-1, pixel, pixel});
  }
  codeSize_ = initialCodeSize_;
  highestCode_ = (1u << codeSize_) - 1;
  previousCode_ = -1;
}

void GifGridReader::AddCode(int32_t prefix, uint8_t pixel) {
  // at twelve bits no further code could be reached
  if (table_.size() >= kCodeLimit) return;
  // The prefix is an earlier index than the new entry, so following prefixes ends at a root. The
  // first byte is copied along to spare FirstByteOf that walk.
  table_.push_back({prefix, pixel, table_[prefix].first});
  // The width grows as soon as the table has used up the current one: at 8 entries, 3 bits with
  // highest code 7 become 4 bits with 15. At 12 bits it stays until the next clear.
  if (table_.size() == highestCode_ + 1 && codeSize_ < kLongestCode) {
    ++codeSize_;
    highestCode_ = 2 * highestCode_ + 1;
  }
}

void GifGridReader::EmitCode(uint32_t code, Matrix image) {
  // the chain runs from the code back to its root; pixels go out root first
  size_t length = 0;
  for (int32_t c = static_cast<int32_t>(code); c >= 0; c = table_[c].prefix) stringBuffer_[length++] = table_[c].pixel;
  while (length > 0) PutPixel(stringBuffer_[--length], image);
}

void GifGridReader::PutPixel(uint8_t pixel, Matrix image) {
  // The row passes the last one only when the image is full, so this also stops data that go on
  // after the final pixel.
  if (imageRow_ >= imageHeight_)
    throw GifReadError("image data hold more than " + std::to_string(imageWidth_) + " x " +
                       std::to_string(imageHeight_) + " pixels");
  // The image's offset on the screen is added, and 1 because the matrix counts from 1.
  const int32_t row = imageTop_ + imageRow_ + 1;
  const int32_t column = imageLeft_ + imageColumn_ + 1;
  // parts of an image outside the logical screen are not shown
  if (row <= height_ && column <= width_) image[row][column] = pixel == kNodataIndex ? kNodata : pixel;
  ++pixelsWritten_;
  if (++imageColumn_ < imageWidth_) return;
  imageColumn_ = 0;
  if (!interlaced_) {
    ++imageRow_;
    return;
  }
  // Passes that start below a low image are skipped: with 3 rows the order is 0, 2, 1. After the
  // last pass the row stays past the end, which marks the image as full.
  imageRow_ += kPassStep[pass_];
  while (imageRow_ >= imageHeight_ && pass_ < 3) imageRow_ = kPassStart[++pass_];
}

// Interpolates bilinearly between the four source cells around each target cell centre. Rows count
// from the north while y counts from the south, which is why row indices are subtracted from r2
// and tr2.
void GifGridReader::Resample(Matrix source, int32_t c1, int32_t c2, int32_t r1, int32_t r2, double sourceXll,
                             double sourceYll, double sourceCellSize, double targetXll, double targetYll,
                             double targetCellSize, Matrix target, int32_t tc1, int32_t tc2, int32_t tr1, int32_t tr2,
                             Matrix mask) {
  if (!source || !target || c2 < c1 || r2 < r1) throw GifReadError("empty image");
  if (!std::isfinite(sourceXll) || !std::isfinite(sourceYll) || !std::isfinite(sourceCellSize) ||
      sourceCellSize <= 0.0)
    throw GifReadError("unusable image georeference (" + std::to_string(sourceXll) + ", " +
                       std::to_string(sourceYll) + ", cell size " + std::to_string(sourceCellSize) + ")");
  if (!std::isfinite(targetXll) || !std::isfinite(targetYll) || !std::isfinite(targetCellSize) ||
      targetCellSize <= 0.0)
    throw GifReadError("unusable target grid (cell size " + std::to_string(targetCellSize) + ")");
  if (tc2 < tc1 || tr2 < tr1) return;

  const double s = sourceCellSize;
  const double d = targetCellSize;
  // the columns repeat in every row
  std::vector<AxisSample> columns(static_cast<size_t>(tc2 - tc1 + 1));
  for (int32_t c = tc1; c <= tc2; ++c) {
    const double x = targetXll + (c - tc1 + 0.5) * d;
    // The half cell turns a distance from the edge into one from the first centre: with source
    // cells of 10 and target cells of 5 from the same corner, the third centre lies at 12.5 and
    // gives 0.75, between cells 0 and 1.
    columns[c - tc1] = Locate((x - sourceXll) / s - 0.5, c2 - c1 + 1);
  }

#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{tr2 - tr1 + 1} * (tc2 - tc1 + 1)))
  for (int32_t r = tr1; r <= tr2; ++r) {
    const double y = targetYll + (tr2 - r + 0.5) * d;
    // counted from the southernmost source row
    const AxisSample rows = Locate((y - sourceYll) / s - 0.5, r2 - r1 + 1);
    const double* lower = source[r2 - rows.k0];
    const double* upper = source[r2 - rows.k1];
    const double ty = rows.t;
    double* out = target[r];
    const double* maskRow = mask ? mask[r] : nullptr;
    for (int32_t c = tc1; c <= tc2; ++c) {
      // Nodata of the mask is copied as it stands, so the mask's own nodata value reaches the
      // target.
      if (maskRow && maskRow[c] <= kNodata) {
        out[c] = maskRow[c];
        continue;
      }
      const AxisSample& col = columns[c - tc1];
      const int32_t j0 = c1 + col.k0;
      const int32_t j1 = c1 + col.k1;
      const double tx = col.t;
      // a neighbour without weight cannot spoil the value with its nodata
      const double weights[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
      const double values[4] = {lower[j0], lower[j1], upper[j0], upper[j1]};
      double sum = 0.0;
      bool nodata = false;
      for (int k = 0; k < 4; ++k) {
        if (weights[k] == 0.0) continue;
        // One nodata neighbour with weight makes the whole cell nodata, as a mean with it would
        // look like a real value.
        if (values[k] <= kNodata) nodata = true;
        sum += weights[k] * values[k];
      }
      out[c] = nodata ? kNodata : sum;
    }
  }
}

// Replaces values in place, so a second call would convert results again. Zero and nodata stay as
// they are. With f1 = 2, x1 = 0.01 and threshold 120, a value of 100 becomes 2 * exp(1), about
// 5.44.
void GifGridReader::ConvertClasses(Matrix grid, int32_t c1, int32_t c2, int32_t r1, int32_t r2, double f1, double x1,
                                   double f2, double x2, int32_t threshold) {
  if (!grid) return;
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{r2 - r1 + 1} * (c2 - c1 + 1)))
  for (int32_t r = r1; r <= r2; ++r) {
    double* row = grid[r];
    for (int32_t c = c1; c <= c2; ++c) {
      const double v = row[c];
      if (v <= kNodata || v == 0.0) continue;
      // The threshold is tested first, so one above 250 extends the first law beyond that limit.
      if (v <= threshold)
        row[c] = f1 * std::exp(x1 * v);
      else if (v <= 250.0)
        row[c] = f2 * std::exp(x2 * v);
      else
        row[c] = kNodata;
    }
  }
}

// The image is decoded into a matrix of its own, so a file that fails to decode leaves grid
// untouched.
void GifGridReader::ReadIntoGrid(DiagnosticsLog& log, const std::string& fileName, Matrix grid, const Target& target,
                                 const Georeference& georeference, const ClassLaws& laws) {
  try {
    if (!grid) throw GifReadError("no grid to read into");
    double xll = georeference.xll;
    double yll = georeference.yll;
    double cellSize = georeference.cellSize;
    const bool modelRaster =
        xll == kUnsetGeoreference && yll == kUnsetGeoreference && cellSize == kUnsetGeoreference;
    if (modelRaster) {
      xll = target.xll;
      yll = target.yll;
      cellSize = target.cellSize;
    } else if (!(cellSize > 0.0)) {
      // Written as a negation so that a NaN cell size is refused too.
      throw GifReadError("no image georeference (cell size " + std::to_string(cellSize) + ")");
    }

    GifGridReader reader(fileName);
    int32_t width = 0;
    int32_t height = 0;
    reader.ReadHeader(width, height);
    // Without a georeference of its own, the image can only be placed if its pixels match the
    // model cells one to one.
    if (modelRaster && (width != target.ncols || height != target.nrows))
      throw GifReadError("image of " + std::to_string(width) + " x " + std::to_string(height) +
                         " pixels on the model raster of " + std::to_string(target.ncols) + " x " +
                         std::to_string(target.nrows) + " cells");
    // the header alone must not decide how much memory a read takes: a few
    // damaged bytes would ask for up to 65535 x 65535 pixels
    if (static_cast<int64_t>(width) * height > kLargestScreen)
      throw GifReadError("logical screen of " + std::to_string(width) + " x " + std::to_string(height) +
                         " pixels, more than the " + std::to_string(kLargestScreen) + " pixels a grid image may have");
    // screen parts that no image covers stay nodata
    std::optional<ImageMatrix> image;
    try {
      image.emplace(width, height);
    } catch (const std::bad_alloc&) {
      // Turned into a GifReadError so that the handler below reports it with the file name.
      throw GifReadError("no memory for an image of " + std::to_string(width) + " x " + std::to_string(height) +
                         " pixels");
    }
    reader.Decode(image->get());
    Resample(image->get(), 1, width, 1, height, xll, yll, cellSize, target.xll, target.yll, target.cellSize, grid, 1,
             target.ncols, 1, target.nrows, georeference.mask);
    // The laws run after the resampling, so the interpolation is between pixel values, not between
    // converted results.
    ConvertClasses(grid, 1, target.ncols, 1, target.nrows, laws.f1, laws.x1, laws.f2, laws.x2, laws.threshold);
    reader.Close();
  } catch (const GifReadError& error) {
    ThrowFatal(log, errc::kGridFormat, "error reading GIF ", fileName, " (", std::string(error.what()), ")");
  }
}
