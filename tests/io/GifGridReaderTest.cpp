/*
 * Tests the reading of GIF images into 1-based grids of doubles, from the bytes of the file to
 * values on the model raster. Small helpers build GIF files byte by byte, so a test can bend one
 * field or one LZW code, and the bytes pass through a real file before the reader sees them.
 * Decoding is checked against hand-made files and against texts written by a Python script;
 * resampling and class conversion are called directly on grids in memory. The last tests run the
 * whole chain through ReadIntoGrid, where a failure shows as a model error code and a line on the
 * console. In the decoding tests a failure is a text in Decoded, and an empty text means the file
 * was read.
 */
#include "io/GifGridReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <vector>

#include "core/ModelError.h"
#include "support/TestSupport.h"

using kavro_test::ReadFile;
using kavro_test::RunPython;
using kavro_test::TempDir;
using kavro_test::WriteFile;

namespace {

// The value that a pixel of index 255 takes when decoded; in a mask it marks a cell that gets no
// image value.
constexpr double kNodata = -9999.0;

// Rows 1..nrows and columns 1..ncols, as the model lays out its grids.
class TestGrid {
 public:
  // Each row takes ncols + 1 doubles, so that column 0 exists but is unused. Row 0 has no storage
  // at all: its pointer stays null, and only rows from 1 on may be touched.
  TestGrid(int32_t nrows, int32_t ncols, double fill = 0.0)
      : ncols_(ncols), cells_(static_cast<size_t>(nrows) * (ncols + 1), fill), rows_(nrows + 1, nullptr) {
    for (int32_t r = 1; r <= nrows; ++r) rows_[r] = cells_.data() + static_cast<size_t>(r - 1) * (ncols + 1);
  }
  // The width comes from the first row, so the list needs at least one row and no row may be
  // longer than the first.
  explicit TestGrid(const std::vector<std::vector<double>>& values)
      : TestGrid(static_cast<int32_t>(values.size()), static_cast<int32_t>(values[0].size())) {
    for (size_t r = 0; r < values.size(); ++r)
      for (size_t c = 0; c < values[r].size(); ++c) rows_[r + 1][c + 1] = values[r][c];
  }
  Matrix get() { return rows_.data(); }
  double& operator()(int32_t r, int32_t c) { return rows_[r][c]; }
  // Copies only the cells in use: a row starts one past its pointer, which leaves out column 0,
  // and rows_[0] is skipped because it is null. The result is 0-based, so cell (1, 1) is at
  // [0][0].
  std::vector<std::vector<double>> Values() const {
    std::vector<std::vector<double>> out;
    for (size_t r = 1; r < rows_.size(); ++r) out.emplace_back(rows_[r] + 1, rows_[r] + 1 + ncols_);
    return out;
  }

 private:
  int32_t ncols_;
  std::vector<double> cells_;
  // Points into cells_, which therefore must not be resized or reassigned after construction.
  std::vector<double*> rows_;
};

// --- hand-made GIF files

std::string Word(int v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }

// Signature and logical screen without a global colour table.
std::string Screen(int width, int height) { return "GIF89a" + Word(width) + Word(height) + std::string(3, '\0'); }

// Cuts data into GIF sub-blocks: a length byte, up to 255 bytes, and a zero length at the end. 600
// bytes become blocks of 255, 255 and 90; empty data give only the closing zero.
std::string SubBlocks(const std::string& data) {
  std::string out;
  for (size_t i = 0; i < data.size(); i += 255) {
    const std::string part = data.substr(i, 255);
    out += static_cast<char>(part.size());
    out += part;
  }
  return out + '\0';
}

// Packs codes with the sizes a decoder expects at each of them.
std::string PackCodes(int m, const std::vector<int>& codes) {
  const int clear = 1 << m;
  // Codes start one bit wider than the root indices, since the clear and end codes lie above them.
  // With m = 2 the clear code is 4, the end code 5, the first free entry 6 and the first size 3
  // bits.
  int size = m + 1;
  int entries = clear + 2;
  bool runStart = true;
  std::string out;
  uint64_t bits = 0;
  int count = 0;
  for (int code : codes) {
    // GIF packs codes from the lowest bit up, so a new code goes above the bits still waiting.
    // Fewer than 8 bits wait here, which leaves ample room in 64.
    bits |= static_cast<uint64_t>(code) << count;
    count += size;
    while (count >= 8) {
      out += static_cast<char>(bits & 0xFF);
      bits >>= 8;
      count -= 8;
    }
    // The clear code itself is still written in the old size; only the codes after it start again
    // at m + 1 bits.
    if (code == clear) {
      size = m + 1;
      entries = clear + 2;
      runStart = true;
    } else if (code == clear + 1) {
    } else if (runStart) {
      // The first code after a clear has no predecessor to extend, so the decoder adds no table
      // entry for it, and entries must not grow.
      runStart = false;
    } else if (entries < 4096 && ++entries == (1 << size) && size < 12) {
      // Each further code adds one entry, and the size grows once the table fills the current one.
      // With m = 2, the second and third pixel codes raise entries from 6 to 8, so the fourth is
      // the first to take 4 bits. At 12 bits the size stays.
      ++size;
    }
  }
  // The last incomplete byte is filled up with zero bits.
  if (count > 0) out += static_cast<char>(bits & 0xFF);
  return out;
}

// Clear code, every pixel as its own root code, end code.
std::vector<int> RootCodes(int m, const std::vector<int>& pixels) {
  // Never refers to a table entry, so the pixel count equals the number of codes between clear and
  // end. Pixels must be below 1 << m, or they would be read as the clear code, the end code or a
  // table entry.
  std::vector<int> codes{1 << m};
  codes.insert(codes.end(), pixels.begin(), pixels.end());
  codes.push_back((1 << m) + 1);
  return codes;
}

// Takes codes rather than pixels, so that tests can send streams no encoder would write. left and
// top count from 0, as in the file format. With packed at 0 the image has no local colour table
// and is not interlaced.
std::string ImageBlock(int left, int top, int width, int height, int m, const std::vector<int>& codes,
                       uint8_t packed = 0) {
  return "," + Word(left) + Word(top) + Word(width) + Word(height) + static_cast<char>(packed) +
         static_cast<char>(m) + SubBlocks(PackCodes(m, codes));
}

// A 4 x 3 image with indices 0..11, each pixel sent as a root code.
std::string RampImage() {
  std::vector<int> pixels;
  for (int i = 0; i < 12; ++i) pixels.push_back(i);
  return ImageBlock(0, 0, 4, 3, 4, RootCodes(4, pixels));
}

const std::vector<std::vector<double>> kRamp = {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}};

struct Decoded {
  std::vector<std::vector<double>> values;
  std::string error;  // empty when the file was read
};

// The order of calls matters: ReadHeader gives the size the grid needs before Decode can fill it.
// Values are taken only after Close, so a failure at any point leaves them empty. Exceptions other
// than GifReadError are not caught and fail the test.
Decoded DecodeFile(const std::string& path) {
  Decoded result;
  try {
    GifGridReader reader(path);
    int32_t width = 0;
    int32_t height = 0;
    reader.ReadHeader(width, height);
    TestGrid image(height, width);
    reader.Decode(image.get());
    reader.Close();
    result.values = image.Values();
  } catch (const GifReadError& e) {
    result.error = e.what();
  }
  return result;
}

// Each call overwrites the same file in dir, so one directory serves a whole loop of cases.
Decoded DecodeBytes(const TempDir& dir, const std::string& bytes) {
  const std::string path = dir / "image.gif";
  WriteFile(path, bytes);
  return DecodeFile(path);
}

}  // namespace

// --- decoding against an independent decoder

class GifOracle : public ::testing::Test {
 protected:
  // Runs once for the suite, because the script is slow compared with the decoding; its files are
  // shared by the tests, which only read them.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const auto result = RunPython("'" + std::string(KAVRO_SOURCE_DIR) + "/tools/make_test_gifs.py' '" +
                                      dir_->path().string() + "'",
                                  ".", "python3-numpy python3-pil");
    ASSERT_EQ(result.exitCode, 0) << result.output;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static TempDir* dir_;
};
TempDir* GifOracle::dir_ = nullptr;

TEST_F(GifOracle, IndicesEqualPillowsIncludingCodeGrowthClearCodesAndInterlace) {
  std::vector<std::filesystem::path> cases;
  for (const auto& entry : std::filesystem::directory_iterator(dir_->path()))
    if (entry.path().extension() == ".txt") cases.push_back(entry.path());
  // Without this, a script that wrote nothing would let the test pass without a single comparison.
  ASSERT_FALSE(cases.empty());
  for (const auto& txt : cases) {
    SCOPED_TRACE(txt.stem().string());
    std::istringstream expected(ReadFile(txt.string()));
    int width = 0;
    int height = 0;
    // Each text holds width and height, then the indices row by row; the image lies beside it
    // under the same name with the ending .gif.
    expected >> width >> height;
    const Decoded decoded = DecodeFile(std::filesystem::path(txt).replace_extension(".gif").string());
    ASSERT_EQ(decoded.error, "");
    ASSERT_EQ(decoded.values.size(), static_cast<size_t>(height));
    int mismatches = 0;
    for (int r = 0; r < height; ++r) {
      for (int c = 0; c < width; ++c) {
        // A text that ends too early leaves -1 here, which matches neither an index nor nodata.
        int index = -1;
        expected >> index;
        const double want = index == 255 ? kNodata : index;
        // Only the first five differences of an image are reported, so that one wrong code does
        // not flood the output with every pixel after it.
        if (decoded.values[r][c] != want && ++mismatches <= 5)
          ADD_FAILURE() << "row " << r + 1 << " col " << c + 1 << ": " << decoded.values[r][c] << " != " << want;
      }
    }
  }
}

TEST_F(GifOracle, DamagedFilesFailWithATextAndNeverCrash) {
  const std::string good = ReadFile(*dir_ / "own_m3_40x25.gif");
  TempDir dir;
  // every truncation, including inside extensions and image data
  for (size_t n = 0; n < good.size(); ++n) {
    const Decoded d = DecodeBytes(dir, good.substr(0, n));
    ASSERT_NE(d.error, "") << "length " << n;
  }
  // random byte damage: read or rejected, nothing else
  std::mt19937 random(7);
  // The seed is fixed, so the same 1500 damaged files come in each run, with one to three bytes
  // drawn in turn. Some may still be valid images, so the result is not checked.
  for (int trial = 0; trial < 1500; ++trial) {
    std::string bytes = good;
    const int changes = 1 + trial % 3;
    for (int k = 0; k < changes; ++k) bytes[random() % bytes.size()] = static_cast<char>(random() & 0xFF);
    (void)DecodeBytes(dir, bytes);
  }
}

// --- block structure

TEST(GifDecoding, ExtensionsAreSkippedOrRejectedWithTheirTexts) {
  struct Case {
    const char* name;
    std::string blocks;  // between screen and image
    std::string error;
  };
  // The four data bytes declare index 7 transparent, yet the ramp is expected with its 7 in place:
  // transparency does not turn a pixel into nodata. The length is given explicitly because the
  // bytes contain zeros, and each case adds its own block end.
  const std::string gce = "!\xF9\x04" + std::string("\x01\x00\x00\x07", 4);
  // Texts are compared whole, including the line break that ends some of them. Labels appear in
  // hexadecimal without padding, so byte 0x0A is reported as 0xA.
  const Case cases[] = {
      {"comment", "!\xFE" + SubBlocks("a comment"), ""},
      {"application", std::string("!\xFF\x0B") + "NETSCAPE2.0" + std::string("\x03\x01\x00\x00\x00", 5), ""},
      {"plain text", "!\x01" + SubBlocks(std::string(12, '\x01') + "text"), ""},
      {"graphics control", gce + '\0', ""},
      {"graphics control without end", gce + '\x05',
       "Graphics COntrol extension found, but block end not found as 0x00 after 4 bytes\n"},
      {"longer graphics control", "!\xF9\x06" + std::string(6, '\0') + '\x01',
       "Graphics COntrol extension found, but block end not found as 0x00 after 6 bytes\n"},
      {"unknown label", "!\x99" + SubBlocks("x"), "invalid extension type ID \"0x99\" found"},
      {"small label", "!\x0A" + SubBlocks("x"), "invalid extension type ID \"0xA\" found"},
      {"unknown introducer", "\x05", "invalid extension type ID \"0x5\" found"},
      {"zero introducer", std::string(1, '\0'), "invalid extension type ID \"0x0\" found"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const Decoded d = DecodeBytes(dir, Screen(4, 3) + c.blocks + RampImage() + ";");
    EXPECT_EQ(d.error, c.error) << c.name;
    if (c.error.empty()) {
      EXPECT_EQ(d.values, kRamp) << c.name;
    }
  }
}

TEST(GifDecoding, ColourTablesAreSkippedAndIndex255IsNodata) {
  TempDir dir;
  std::string screen = Screen(3, 1);
  // Byte 10 is the packed field of the logical screen: the high bit announces a table and the low
  // three bits, here 1, give 2 << 1 = 4 colours, so 12 bytes follow.
  screen[10] = static_cast<char>(0x81);  // global table of 4 colours
  const std::string global(12, '\x33');
  const std::string local(3 * 256, '\x44');
  // Put together by hand because ImageBlock has no place for a local colour table. 0x87 announces
  // 256 colours, hence the 768 bytes before the code size.
  const std::string image = "," + Word(0) + Word(0) + Word(3) + Word(1) + '\x87' + local + '\x08' +
                            SubBlocks(PackCodes(8, RootCodes(8, {255, 0, 254})));
  const Decoded d = DecodeBytes(dir, screen + global + image + ";");
  ASSERT_EQ(d.error, "");
  EXPECT_EQ(d.values, (std::vector<std::vector<double>>{{kNodata, 0, 254}}));
}

TEST(GifDecoding, LaterImagesOverwriteTheirOwnRectangle) {
  TempDir dir;
  // a full screen of 1s, then a 2 x 1 image at column 2, row 3
  const std::string first = ImageBlock(0, 0, 4, 3, 2, RootCodes(2, std::vector<int>(12, 1)));
  const std::string second = ImageBlock(1, 2, 2, 1, 2, RootCodes(2, {2, 3}));
  const Decoded d = DecodeBytes(dir, Screen(4, 3) + first + second + ";");
  ASSERT_EQ(d.error, "");
  EXPECT_EQ(d.values, (std::vector<std::vector<double>>{{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 2, 3, 1}}));

  // an image reaching beyond the screen is cut at its edge
  const std::string wide = ImageBlock(3, 0, 2, 1, 2, RootCodes(2, {2, 3}));
  // The image covers columns 4 and 5 of a screen with 4: its first pixel, 2, lands in column 4 and
  // its second, 3, is dropped without an error.
  const Decoded cut = DecodeBytes(dir, Screen(4, 3) + first + wide + ";");
  ASSERT_EQ(cut.error, "");
  EXPECT_EQ(cut.values[0], (std::vector<double>{1, 1, 1, 2}));
}

TEST(GifDecoding, MalformedFilesFailWithAText) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  const std::vector<int> twelve(12, 1);
  std::vector<int> thirteen(13, 1);
  std::vector<int> eleven(11, 1);
  // With m = 2 the codes are 4 for clear, 5 for end and 6 for the first new entry. Right after a
  // clear, 6 does not exist yet; after one pixel the table holds 6 codes and the next code may be
  // at most 6, so 7 is refused. The cut colour table ends at 6 + 4 + 3 + 3 = 16 bytes.
  const Case cases[] = {
      {"short header", "GIF89a\x04", "file ends inside the header"},
      {"signature", "PNG89a" + Word(4) + Word(3) + std::string(3, '\0') + RampImage() + ";", "no GIF signature"},
      {"zero width", Screen(0, 3) + RampImage() + ";", "logical screen of 0 x 3 pixels"},
      {"zero height", Screen(4, 0) + RampImage() + ";", "logical screen of 4 x 0 pixels"},
      {"no image", Screen(4, 3) + "!\xFE" + SubBlocks("only a comment") + ";", "no image in the file"},
      {"no trailer", Screen(4, 3) + RampImage(),
       "file ends unexpectedly after " + std::to_string((Screen(4, 3) + RampImage()).size()) + " bytes"},
      {"end inside colour table", "GIF89a" + Word(4) + Word(3) + std::string("\x87\0\0", 3) + "abc",
       "file ends unexpectedly after 16 bytes"},
      {"empty image", Screen(4, 3) + ImageBlock(0, 0, 0, 3, 2, RootCodes(2, twelve)) + ";", "image of 0 x 3 pixels"},
      {"code size 1", Screen(4, 3) + ImageBlock(0, 0, 4, 3, 1, RootCodes(1, {1})) + ";",
       "LZW minimum code size 1 out of range 2 to 8"},
      {"code size 9", Screen(4, 3) + ImageBlock(0, 0, 4, 3, 9, RootCodes(9, {1})) + ";",
       "LZW minimum code size 9 out of range 2 to 8"},
      {"code size 12", Screen(4, 3) + ImageBlock(0, 0, 4, 3, 12, {}) + ";",
       "LZW minimum code size 12 out of range 2 to 8"},
      {"run starting with a new code", Screen(4, 3) + ImageBlock(0, 0, 4, 3, 2, {4, 6, 5}) + ";",
       "invalid LZW code 6 at the start of a run"},
      {"code beyond the table", Screen(4, 3) + ImageBlock(0, 0, 4, 3, 2, {4, 1, 7, 5}) + ";",
       "invalid LZW code 7 (the code table holds 6 codes)"},
      {"too many pixels", Screen(4, 3) + ImageBlock(0, 0, 4, 3, 2, RootCodes(2, thirteen)) + ";",
       "image data hold more than 4 x 3 pixels"},
      {"too few pixels", Screen(4, 3) + ImageBlock(0, 0, 4, 3, 2, RootCodes(2, eleven)) + ";",
       "image data end after 11 of 12 pixels"},
  };
  TempDir dir;
  for (const Case& c : cases) EXPECT_EQ(DecodeBytes(dir, c.bytes).error, c.error) << c.name;

  // the exact image that the failing cases distort is read
  const Decoded good = DecodeBytes(dir, Screen(4, 3) + ImageBlock(0, 0, 4, 3, 2, RootCodes(2, twelve)) + ";");
  EXPECT_EQ(good.error, "");
}

TEST(GifDecoding, DataAfterTheEndCodeIsIgnored) {
  TempDir dir;
  std::vector<int> codes = RootCodes(2, std::vector<int>(12, 3));
  // These codes follow the end code within the same sub-block, so the reader has to pass over them
  // to find the trailer.
  codes.insert(codes.end(), {1, 1, 1});
  const Decoded d = DecodeBytes(dir, Screen(4, 3) + ImageBlock(0, 0, 4, 3, 2, codes) + ";");
  ASSERT_EQ(d.error, "");
  EXPECT_EQ(d.values[2], (std::vector<double>{3, 3, 3, 3}));
}

// --- resampling

TEST(GifResample, OwnRasterComesBackUnchangedAndNodataDoesNotSpread) {
  TestGrid source({{1, 2, 3}, {4, kNodata, 6}, {7, 8, 9}});
  TestGrid target(3, 3);
  // Corner and cell size have no exact binary form, so computed positions may be off by rounding.
  // The comparison is exact all the same: a tiny stray weight would blend neighbours or spread the
  // nodata cell.
  GifGridReader::Resample(source.get(), 1, 3, 1, 3, 1000.7, 2000.3, 0.1, 1000.7, 2000.3, 0.1, target.get(), 1, 3, 1, 3,
                          nullptr);
  EXPECT_EQ(target.Values(), source.Values());
}

TEST(GifResample, BilinearBetweenCentresAndEdgesContinueOutward) {
  // 2 x 2 source of 2-unit pixels onto 1-unit cells with the same corner,
  // plus one column and row beyond the image's east and south edges
  TestGrid source({{10, 20}, {30, 40}});
  TestGrid target(5, 5);
  GifGridReader::Resample(source.get(), 1, 2, 1, 2, 0.0, 1.0, 2.0, 0.0, 0.0, 1.0, target.get(), 1, 5, 1, 5, nullptr);
  // weights of the west/north pixel at the cell centres 0.5 .. 4.5 (centres of the pixels at 1 and 3)
  const double w[5] = {1.0, 0.75, 0.25, 0.0, 0.0};
  for (int r = 1; r <= 5; ++r) {
    // target row r has its centre at y = 5.5 - r; pixel centres at y 4 (north) and 2
    const double y = 5.5 - r;
    // Beyond the outer pixel centres the weight is clamped, which continues the edge value: row 1
    // at y = 4.5 takes the north row alone, rows 4 and 5 the south row alone.
    const double wn = std::clamp((y - 2.0) / 2.0, 0.0, 1.0);
    for (int c = 1; c <= 5; ++c) {
      const double wx = w[c - 1];
      const double north = 10 * wx + 20 * (1 - wx);
      const double south = 30 * wx + 40 * (1 - wx);
      // For cell (2, 2) both weights are 0.75: north is 12.5, south 32.5, and the result 17.5.
      EXPECT_DOUBLE_EQ(target(r, c), wn * north + (1 - wn) * south) << r << "," << c;
    }
  }
}

TEST(GifResample, MaskAndNodataNeighbours) {
  TestGrid source({{1, 2}, {3, kNodata}});
  TestGrid mask({{0, kNodata, -99999}, {0, 0, 0}, {0, 0, 0}});
  TestGrid target(3, 3);
  // pixel centres at 1 and 2, cell centres at 0.5, 1.5 and 2.5 in both directions
  GifGridReader::Resample(source.get(), 1, 2, 1, 2, 0.5, 0.5, 1.0, 0.0, 0.0, 1.0, target.get(), 1, 3, 1, 3,
                          mask.get());
  // Cell (2, 1) is the mean of 1 and 3; the nodata pixel to the east has weight 0 there and does
  // no harm. Cell (2, 2) weighs all four pixels alike and is lost. A mask value of 0 counts as an
  // active cell.
  EXPECT_EQ(target.Values(), (std::vector<std::vector<double>>{
                                 {1, kNodata, -99999},    // mask values pass through
                                 {2, kNodata, kNodata},   // a weighted nodata pixel spoils the cell
                                 {3, kNodata, kNodata}}));
}

TEST(GifResample, UnusableRastersAreRejected) {
  TestGrid source(1, 1, 1.0);
  TestGrid target(1, 1);
  // NaN is a case of its own because it compares false with everything, so a test for cellSize <=
  // 0 would let it through.
  for (double cellSize : {0.0, -1.0, std::nan("")})
    EXPECT_THROW(GifGridReader::Resample(source.get(), 1, 1, 1, 1, 0, 0, cellSize, 0, 0, 1, target.get(), 1, 1, 1, 1,
                                         nullptr),
                 GifReadError)
        << cellSize;
  // A source range whose last index lies before its first holds no pixel to take a value from.
  EXPECT_THROW(
      GifGridReader::Resample(source.get(), 1, 0, 1, 1, 0, 0, 1, 0, 0, 1, target.get(), 1, 1, 1, 1, nullptr),
      GifReadError);
  // a far-away raster only takes the edge value
  GifGridReader::Resample(source.get(), 1, 1, 1, 1, 1e300, -1e300, 1e-300, 0, 0, 1, target.get(), 1, 1, 1, 1,
                          nullptr);
  // Counted in pixels, the distance overflows to infinity, and the cell must still get the value
  // of the only pixel.
  EXPECT_EQ(target(1, 1), 1);
}

// --- class conversion

TEST(GifClasses, TwoExponentialLawsAroundTheThreshold) {
  const double f1 = 0.5, x1 = 0.01, f2 = 2.0, x2 = 0.02;
  struct Case {
    double index, value;
  };
  // Index 0 stays 0 instead of becoming f1 * exp(0) = 0.5, and both negative markers pass through.
  // The threshold 127 belongs to the first law and anything above it to the second; 250 is the
  // last class with a value. Fractions are converted like whole classes.
  const Case cases[] = {
      {0, 0},
      {kNodata, kNodata},
      {-99999, -99999},
      {1, f1 * std::exp(x1 * 1)},
      {0.5, f1 * std::exp(x1 * 0.5)},
      {127, f1 * std::exp(x1 * 127)},
      {127.5, f2 * std::exp(x2 * 127.5)},
      {128, f2 * std::exp(x2 * 128)},
      {250, f2 * std::exp(x2 * 250)},
      {250.5, kNodata},
      {251, kNodata},
  };
  TestGrid grid(1, std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) grid(1, static_cast<int32_t>(i) + 1) = cases[i].index;
  // The grid is a single row, so the first range is that of the columns and the second that of the
  // rows.
  GifGridReader::ConvertClasses(grid.get(), 1, std::size(cases), 1, 1, f1, x1, f2, x2, 127);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_DOUBLE_EQ(grid(1, static_cast<int32_t>(i) + 1), cases[i].value) << cases[i].index;
}

// --- the whole read onto the model grid

namespace {

// The order of the members matters: log and file are built from dir, and log writes to console, so
// both must exist before them.
struct GridRead {
  TempDir dir;
  std::ostringstream console;
  DiagnosticsLog log{dir / "diag.xml", kDebug, console};
  std::string file = dir / "radar.gif";
  GifGridReader::Target target{4, 3, 500000.0, 5200000.0, 1000.0};
  // With exponents of 0 both laws are constants, so a converted cell tells directly which law it
  // went through.
  GifGridReader::ClassLaws laws{1.0, 0.0, 10.0, 0.0, 100};  // 1 up to class 100, 10 above

  // The model's error code, 0 when the read succeeded.
  int Read(TestGrid& grid, const GifGridReader::Georeference& georeference) {
    try {
      GifGridReader::ReadIntoGrid(log, file, grid.get(), target, georeference, laws);
    } catch (const ModelError& e) {
      // Only the model's own error becomes a code; anything else that is thrown fails the test.
      return e.code();
    }
    return 0;
  }
};

}  // namespace

TEST(GifGridRead, ImageOnTheModelRasterIsMappedCellByCell) {
  GridRead f;
  WriteFile(f.file, Screen(4, 3) + ImageBlock(0, 0, 4, 3, 8, RootCodes(8, {0, 7, 200, 255, 0, 0, 100, 101, 251, 3,
                                                                           4, 5})) + ";");
  TestGrid mask(3, 4, 1.0);
  mask(3, 4) = kNodata;
  // -1 is not among the expected values, so a cell left unwritten by the first read shows up.
  TestGrid grid(3, 4, -1.0);
  // The first georeference equals the model raster; the second, 9999 in all three numbers, places
  // the image on the model raster whatever its position. Both must give the same grid.
  for (const GifGridReader::Georeference georeference :
       {GifGridReader::Georeference{500000.0, 5200000.0, 1000.0, mask.get()},
        GifGridReader::Georeference{9999.0, 9999.0, 9999.0, mask.get()}}) {
    ASSERT_EQ(f.Read(grid, georeference), 0) << f.console.str();
    // Classes 7 and 100 give 1, 101 and 200 give 10, while 251 and 255 become nodata. The last
    // pixel, class 5, would give 1 but is masked out.
    EXPECT_EQ(grid.Values(), (std::vector<std::vector<double>>{
                                 {0, 1, 10, kNodata}, {0, 0, 1, 10}, {kNodata, 1, 1, kNodata}}));
  }
}

TEST(GifGridRead, FailuresBecomeOneFatalEntryWithCode22) {
  struct Case {
    const char* name;
    std::string bytes;
    GifGridReader::Georeference georeference;
    std::string reason;
  };
  const std::string good = Screen(4, 3) + RampImage() + ";";
  // The limit of 67108864 pixels is 8192 x 8192, so 8193 columns exceed it by a single column. The
  // 9999 georeference needs an image of exactly the model's size, which 5 x 3 on 4 x 3 is not.
  const Case cases[] = {
      {"unknown extension", Screen(4, 3) + "!\x99" + SubBlocks("x") + RampImage() + ";",
       {500000.0, 5200000.0, 1000.0, nullptr}, "invalid extension type ID \"0x99\" found"},
      {"georeference never set", good, {0.0, 0.0, 0.0, nullptr}, "no image georeference (cell size 0.000000)"},
      {"model raster of another size", Screen(5, 3) + ImageBlock(0, 0, 5, 3, 2, RootCodes(2, std::vector<int>(15, 1))) + ";",
       {9999.0, 9999.0, 9999.0, nullptr}, "image of 5 x 3 pixels on the model raster of 4 x 3 cells"},
      // a damaged header must not claim gigabytes before a pixel is decoded
      {"screen of 65535 x 65535 pixels", Screen(65535, 65535) + RampImage() + ";", {500000.0, 5200000.0, 1000.0, nullptr},
       "logical screen of 65535 x 65535 pixels, more than the 67108864 pixels a grid image may have"},
      {"screen of 8193 x 8192 pixels", Screen(8193, 8192) + RampImage() + ";", {500000.0, 5200000.0, 1000.0, nullptr},
       "logical screen of 8193 x 8192 pixels, more than the 67108864 pixels a grid image may have"},
  };
  for (const Case& c : cases) {
    // A fresh log and console for each case, so that the comparison of the whole console text also
    // proves that there is one entry and no more.
    GridRead f;
    WriteFile(f.file, c.bytes);
    TestGrid grid(3, 4);
    EXPECT_EQ(f.Read(grid, c.georeference), errc::kGridFormat) << c.name;
    EXPECT_EQ(f.console.str(), "error reading GIF " + f.file + " (" + c.reason + ")\n") << c.name;
  }
}
