#pragma once
// Grids delivered as GIF images: the palette index of a pixel is a class of
// a quantity. The image is decoded into indices, placed onto the model grid
// by the image georeference with bilinear weights and turned into values by
// two exponential laws.
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/DiagnosticsLog.h"
#include "core/memory_handling.h"

// Why a GIF file could not be read; the grid reader reports the text.
class GifReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class GifGridReader {
 public:
  static constexpr double kNodata = -9999.0;
  // Palette index that marks pixels without data.
  static constexpr int kNodataIndex = 255;

  // Raster of the model grid that receives the image.
  struct Target {
    int32_t ncols = 0;
    int32_t nrows = 0;
    double xll = 0.0;
    double yll = 0.0;
    double cellSize = 0.0;
  };
  // Where the image lies: lower-left corner of its raster and its pixel size;
  // mask cells at or below nodata stay untouched by the image. 9999 in all
  // three numbers means the image has the model grid's raster.
  struct Georeference {
    double xll = 0.0;
    double yll = 0.0;
    double cellSize = 0.0;
    Matrix mask = nullptr;
  };
  // The two exponential laws that turn classes into values.
  struct ClassLaws {
    double f1 = 0.0;
    double x1 = 0.0;
    double f2 = 0.0;
    double x2 = 0.0;
    int32_t threshold = 0;
  };

  explicit GifGridReader(std::string fileName);
  ~GifGridReader();
  GifGridReader(const GifGridReader&) = delete;
  GifGridReader& operator=(const GifGridReader&) = delete;

  // Size of the logical screen; throws GifReadError.
  void ReadHeader(int32_t& width, int32_t& height);
  // Fills image rows 1..height, columns 1..width (as ReadHeader gave them)
  // with palette indices, index 255 as nodata; throws GifReadError.
  void Decode(Matrix image);
  void Close();

  // Bilinear resampling of source rows r1..r2 (r1 north), columns c1..c2,
  // whose raster has its lower-left corner at (sourceXll, sourceYll), onto
  // the target cells' centres. Throws GifReadError on an unusable raster.
  static void Resample(Matrix source, int32_t c1, int32_t c2, int32_t r1, int32_t r2, double sourceXll,
                       double sourceYll, double sourceCellSize, double targetXll, double targetYll,
                       double targetCellSize, Matrix target, int32_t tc1, int32_t tc2, int32_t tr1, int32_t tr2,
                       Matrix mask);
  static void ConvertClasses(Matrix grid, int32_t c1, int32_t c2, int32_t r1, int32_t r2, double f1, double x1,
                             double f2, double x2, int32_t threshold);

  // The whole GIF branch of grid reading: decodes fileName and writes rows
  // 1..nrows, columns 1..ncols of grid. Failures end in the FATAL entry
  // "error reading GIF <name> (<reason>)" and code 22.
  static void ReadIntoGrid(DiagnosticsLog& log, const std::string& fileName, Matrix grid, const Target& target,
                           const Georeference& georeference, const ClassLaws& laws);

 private:
  struct CodeEntry {
    int32_t prefix;  // -1 for a root
    uint8_t pixel;
    uint8_t first;  // first pixel of the string, kept to avoid walking the chain
  };

  void LoadFile();
  uint8_t NextByte();
  uint16_t NextWord();
  void SkipBytes(size_t count);
  void SkipSubBlocks();
  void SkipColourTable(uint8_t packed);
  void ReadExtension();
  void DecodeImage(Matrix image);
  void HandleCode(uint32_t code, Matrix image);
  void ResetCodeTable();
  void AddCode(int32_t prefix, uint8_t pixel);
  uint8_t FirstByteOf(uint32_t code) const { return table_[code].first; }
  void EmitCode(uint32_t code, Matrix image);
  void PutPixel(uint8_t pixel, Matrix image);
  [[noreturn]] void Truncated() const;

  std::string fileName_;
  std::ifstream stream_;
  std::vector<uint8_t> data_;
  size_t position_ = 0;

  int32_t width_ = 0;
  int32_t height_ = 0;
  uint8_t screenPacked_ = 0;
  int32_t tableSize_ = 0;  // colour table entries; the colours themselves are not used

  std::vector<CodeEntry> table_;
  std::vector<uint8_t> stringBuffer_;
  uint32_t clearCode_ = 0;
  uint32_t endCode_ = 0;
  int32_t initialCodeSize_ = 0;
  int32_t codeSize_ = 0;
  uint32_t highestCode_ = 0;
  int32_t previousCode_ = -1;  // -1: the next code starts a run
  bool imageEnded_ = false;

  // Where the next pixel of the current image goes.
  int32_t imageLeft_ = 0;
  int32_t imageTop_ = 0;
  int32_t imageWidth_ = 0;
  int32_t imageHeight_ = 0;
  bool interlaced_ = false;
  int32_t pass_ = 0;
  int32_t imageRow_ = 0;  // 0-based row inside the image
  int32_t imageColumn_ = 0;
  int64_t pixelsWritten_ = 0;
};
