// netCDF records as grids, through a file: the first line of the input is
// the record selection ("<variable>record"), the rest the file.
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  if (newline == std::string_view::npos || newline > 200) return 0;
  const std::string record(input.substr(0, newline));
  kavro_fuzz::WriteScratch("grid.nc", input.substr(newline + 1));
  kavro_fuzz::ExpectCleanEnd([&] {
    kavro_fuzz::FuzzModel model;
    Matrix grid = nullptr;
    kavro_fuzz::FreeAtEnd free(model, grid);
    model.ReadGrid("grid.nc" + record, grid, 1, true, false, 0.0, false, true, 0, false);
  });
  return 0;
}
