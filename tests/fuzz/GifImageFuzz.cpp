// GIF images as grids: decoding, resampling onto a 5 x 4 model grid and the
// class laws. The image lies on the model raster, or on its own raster of
// 50 m cells shifted by 30 m.
#include "fuzz/FuzzSupport.h"
#include "io/GifGridReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = kavro_fuzz::WriteScratch("image.gif", data, size);
  constexpr int32_t kRows = kavro_fuzz::FuzzModel::kRows, kColumns = kavro_fuzz::FuzzModel::kColumns;
  memory_handling memory(&kavro_fuzz::Log(), "fuzz");
  for (const bool ownRaster : {false, true}) {
    kavro_fuzz::ExpectCleanEnd([&] {
      Matrix grid = memory.matrix(1, kRows, 1, kColumns, kRows);
      struct FreeAtEnd {
        memory_handling& m;
        Matrix g;
        ~FreeAtEnd() { m.free_matrix(g, 1, kRows, 1, kColumns); }
      } free{memory, grid};
      const GifGridReader::Georeference place =
          ownRaster ? GifGridReader::Georeference{30.0, -30.0, 50.0, nullptr}
                    : GifGridReader::Georeference{9999.0, 9999.0, 9999.0, nullptr};
      GifGridReader::ReadIntoGrid(kavro_fuzz::Log(), file, grid, {kColumns, kRows, 0.0, 0.0, 100.0}, place,
                                  {1.0, 0.1, 2.0, 0.05, 100});
    });
  }
  return 0;
}
