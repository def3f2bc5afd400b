/*
 * Recognises the format of an open grid file, checks its size against the header's claim and cuts
 * the record part off a grid name. Recognize tries signatures of netCDF and text grids first, then
 * the nodata slot of a binary header, and GIF last; it leaves the file rewound with its error
 * flags cleared. SizeClaimProblem only calculates with numbers the caller passes in.
 */
#include "io/GridFileFormat.h"

#include <bit>
#include <cstring>
#include <string_view>

// Binary grids are little-endian and are read and written as stored in memory.
static_assert(std::endian::native == std::endian::little);

namespace gridfile {

std::string FilePart(const std::string& name) {
  // "a.nc<t>3" gives "a.nc"; a name that starts with '<' has no file part and comes back whole.
  const size_t record = name.find('<');
  return record != std::string::npos && record > 0 ? name.substr(0, record) : name;
}

std::string SizeClaimProblem(GridFileFormat format, long long fileBytes, int64_t nrows, int64_t ncols,
                             int64_t levels) {
  if (fileBytes < 0) return {};
  // The product of three large header counts could overflow an integer, so it is formed in long
  // double.
  const long double values = static_cast<long double>(nrows) * static_cast<long double>(ncols) * levels;
  const auto number = [](long double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0Lf", v);
    return std::string(text);
  };
  std::string claim = "the header claims " + std::to_string(nrows) + " rows of " + std::to_string(ncols) + " columns";
  if (levels != 1) claim += " of " + std::to_string(levels) + " levels";
  claim += " (" + number(values) + " values, ";
  const std::string file = "), the file has " + std::to_string(fileBytes) + " bytes";
  if (format == GridFileFormat::kAscii) {
    // the last value needs no separator
    const long double least = 2 * values - 1;
    // Six values need 6 characters and 5 separators, so 11 bytes are the least; longer text
    // passes.
    if (static_cast<long double>(fileBytes) >= least) return {};
    return claim + "at least " + number(least) + " bytes" + file;
  }
  const bool doubles = format == GridFileFormat::kBinaryDouble;
  // Six values take 48 + 24 = 72 bytes as floats and 96 + 48 = 144 as doubles; any other size is
  // refused.
  const long double exact =
      (doubles ? kDoubleHeaderBytes : kFloatHeaderBytes) + values * (doubles ? sizeof(double) : sizeof(float));
  if (static_cast<long double>(fileBytes) == exact) return {};
  return claim + number(exact) + " bytes with the header" + file;
}

GridFileFormat Recognize(std::FILE* file) {
  std::rewind(file);
  char first[5] = {};
  const size_t got = std::fread(first, 1, 4, file);
  const std::string_view text(first, std::strlen(first));
  // The HDF5 signature has one byte before its letters, hence position 1.
  const bool netcdf = text.size() > 2 && (text.find("HDF") == 1 || text.find("CDF") == 0);
  GridFileFormat format = GridFileFormat::kUnknown;
  if (netcdf) {
    format = GridFileFormat::kNetcdf;
  } else if (got == 4 && (std::memcmp(first, "ncol", 4) == 0 || std::memcmp(first, "NCOL", 4) == 0)) {
    format = GridFileFormat::kAscii;
  } else {
    double doubles[6];
    std::rewind(file);
    // Index 5 is the nodata value of the header; a file shorter than six doubles falls through to
    // the float test.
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
