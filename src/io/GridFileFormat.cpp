#include "io/GridFileFormat.h"

#include <bit>
#include <cstring>
#include <string_view>

// Binary grids are little-endian and are read and written as stored in memory.
static_assert(std::endian::native == std::endian::little);

namespace gridfile {

std::string PrefixDirectory(const std::string& directory, const std::string& name) {
  if (directory.empty() || (!name.empty() && (name[0] == '/' || name[0] == '~'))) return name;
  return directory + name;
}

GridFileFormat Recognize(std::FILE* file) {
  std::rewind(file);
  char first[5] = {};
  const size_t got = std::fread(first, 1, 4, file);
  const std::string_view text(first, std::strlen(first));
  const bool netcdf = text.size() > 2 && (text.find("HDF") == 1 || text.find("CDF") == 0);
  GridFileFormat format = GridFileFormat::kUnknown;
  if (netcdf) {
    format = GridFileFormat::kNetcdf;
  } else if (got == 4 && (std::memcmp(first, "ncol", 4) == 0 || std::memcmp(first, "NCOL", 4) == 0)) {
    format = GridFileFormat::kAscii;
  } else {
    double doubles[6];
    std::rewind(file);
    if (std::fread(doubles, sizeof(double), 6, file) == 6 && doubles[5] == kBinaryNodata) {
      format = GridFileFormat::kBinaryDouble;
    } else {
      float floats[6];
      std::rewind(file);
      if (std::fread(floats, sizeof(float), 6, file) == 6 && floats[5] == static_cast<float>(kBinaryNodata)) {
        format = GridFileFormat::kBinaryFloat;
      } else if (got == 4 && std::memcmp(first, "GIF8", 4) == 0) {
        format = GridFileFormat::kGif;
      }
    }
  }
  std::clearerr(file);
  std::rewind(file);
  return format;
}

}  // namespace gridfile
