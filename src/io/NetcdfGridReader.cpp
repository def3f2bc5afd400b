/*
 * Reads one record of a netCDF variable into a vector of doubles. ReadRecord splits the name, has
 * the header of a classic file checked for impossible counts, opens the file by name or from the
 * given bytes, checks the variable's dimensions and then reads and unpacks the values. The
 * library's failures and those found here travel as NcException to one catch, which turns them
 * into a FATAL entry. Nothing is kept between calls except the log pointer.
 */
#include "io/NetcdfGridReader.h"

#include <netcdf.h>
#include <netcdf_mem.h>

#include <ncCheck.h>
#include <netcdf>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>
#include <optional>

#include "core/ModelError.h"
#include "io/NetcdfError.h"

using netCDF::NcDim;
using netCDF::NcFile;
using netCDF::NcVar;
using netCDF::NcVarAtt;
using netCDF::exceptions::NcException;

namespace {

constexpr int kMalformedName = 50;
// Ten digits stay below 10^10, so RecordNumber cannot overflow a 64-bit size_t; further digits are
// ignored.
constexpr size_t kRecordDigits = 10;

// Throws the library's own exception type, so that the catch in ReadRecord reports these failures
// like those of the library.
[[noreturn]] void Fail(const std::string& why) { throw NcException(why.c_str(), __FILE__, __LINE__); }

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// A plain substring test, so a name can match rows and columns at once; ReadRecord therefore asks
// both questions of each dimension.
bool NamesRows(const std::string& dim) { return Contains(dim, "y") || Contains(dim, "lat"); }
bool NamesColumns(const std::string& dim) { return Contains(dim, "x") || Contains(dim, "lon"); }

std::vector<double> Values(const NcVarAtt& att) {
  std::vector<double> values(att.getAttLength());
  if (!values.empty()) att.getValues(values.data());
  return values;
}

// The library stores the fill value in the variable's own type, so T must be exactly that type;
// FillValue picks it. The fill mode is not used.
template <class T>
double Fill(const NcVar& var) {
  bool fillMode = false;
  T fill{};
  var.getFillModeParameters(fillMode, fill);
  return static_cast<double>(fill);
}

// The value that cells never written hold (the "_FillValue" or the
// library's default), as a double; false for types that are no numbers.
bool FillValue(const NcVar& var, double& value) {
  using netCDF::NcType;
  switch (var.getType().getTypeClass()) {
    case NcType::nc_BYTE: value = Fill<signed char>(var); return true;
    case NcType::nc_UBYTE: value = Fill<unsigned char>(var); return true;
    case NcType::nc_SHORT: value = Fill<short>(var); return true;
    case NcType::nc_USHORT: value = Fill<unsigned short>(var); return true;
    case NcType::nc_INT: value = Fill<int>(var); return true;
    case NcType::nc_UINT: value = Fill<unsigned int>(var); return true;
    case NcType::nc_INT64: value = Fill<long long>(var); return true;
    case NcType::nc_UINT64: value = Fill<unsigned long long>(var); return true;
    case NcType::nc_FLOAT: value = Fill<float>(var); return true;
    case NcType::nc_DOUBLE: value = Fill<double>(var); return true;
    default: return false;
  }
}

// The leading digits of the text after ">"; none give record 0.
size_t RecordNumber(const std::string& text) {
  // "12abc" gives 12, "abc" gives 0.
  size_t record = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    record = record * 10 + static_cast<size_t>(c - '0');
  }
  return record;
}

// The header of a classic netCDF file (CDF-1, -2 or -5) gives counts the
// library allocates for before it reads what they count. A count larger than
// what the rest of the file could hold is damage, and is refused before the
// library asks the system for gigabytes. Returns why, or nothing.
std::string ClassicHeaderProblem(const std::string& bytes, const std::string& fileName) {
  // Anything but a classic header passes here and is left to the library, including the empty text
  // of a file that could not be read.
  if (bytes.size() < 4 || bytes.compare(0, 3, "CDF") != 0) return {};
  const int version = bytes[3];
  if (version != 1 && version != 2 && version != 5) return {};
  // CDF-1 has 4-byte counts and offsets, CDF-2 widens the offsets to 8 bytes and CDF-5 the counts
  // as well.
  const size_t countBytes = version == 5 ? 8 : 4, offsetBytes = version == 1 ? 4 : 8;
  size_t at = 4;
  bool cut = false;
  // Reads a big-endian number: the bytes 0, 0, 1, 2 give 258. If too few bytes are left, at moves
  // to the end, so that bytes.size() - at never wraps around in later calls.
  const auto number = [&](size_t width) -> uint64_t {
    if (bytes.size() - at < width) {
      cut = true;
      at = bytes.size();
      return 0;
    }
    uint64_t value = 0;
    for (size_t k = 0; k < width; ++k) value = value << 8 | static_cast<unsigned char>(bytes[at + k]);
    at += width;
    return value;
  };
  // a count of items of at least `least` bytes each
  const auto count = [&](uint64_t least) -> uint64_t {
    const uint64_t n = number(countBytes);
    // Dividing the rest avoids an overflow of n * least: with 100 bytes left and items of 12, at
    // most 8 are accepted. A refused count returns 0, which also ends the loops over it.
    if (n > (bytes.size() - at) / least) cut = true;
    return cut ? 0 : n;
  };
  const auto skip = [&](uint64_t n) {
    if (n > bytes.size() - at) cut = true;
    at = cut ? bytes.size() : at + static_cast<size_t>(n);
  };
  // Names are padded to a multiple of 4: a length of 5 skips 8 bytes.
  const auto name = [&] { skip((count(1) + 3) / 4 * 4); };
  const auto attributes = [&] {
    number(4);  // tag
    // An attribute takes at least 12 bytes: name length, type and value count of 4 bytes each.
    // CDF-5 needs more, so the limit never refuses a sound header.
    for (uint64_t n = count(12), a = 0; a < n && !cut; ++a) {
      name();
      const uint64_t type = number(4);
      // Size of one value by type number: 1, 2 and 7 take one byte, 3 and 8 two, 6 and those from
      // 10 on eight, the others four.
      const uint64_t size = type == 1 || type == 2 || type == 7 ? 1 : type == 3 || type == 8 ? 2
                            : type == 6 || type >= 10                             ? 8
                                                                                  : 4;
      // The values are padded like names: three shorts are 6 bytes and skip 8.
      skip((count(size) * size + 3) / 4 * 4);
    }
  };
  // The record count is only stepped over; it counts no items of the header, so the limit in count
  // does not apply to it.
  number(countBytes);  // records
  number(4);           // dimensions
  for (uint64_t n = count(8), d = 0; d < n && !cut; ++d) {
    name();
    number(countBytes);
  }
  attributes();
  number(4);  // variables
  // The order of the reads is the order of the fields in the file: name, dimension ids,
  // attributes, type, size and offset. Changing it would take later bytes for counts.
  for (uint64_t n = count(16), v = 0; v < n && !cut; ++v) {
    name();
    skip(count(countBytes) * countBytes);
    attributes();
    number(4);
    number(countBytes);
    number(offsetBytes);
  }
  if (!cut) return {};
  return "the header of " + fileName + " counts more than the " + std::to_string(bytes.size()) +
         " bytes of the file can hold";
}

}  // namespace

// name is cut as soon as both brackets are found, so the caller sees the shortened name even if a
// later step fails. nrows and ncols are set before any value is read.
std::vector<double> NetcdfGridReader::ReadRecord(std::string& name, int32_t& nrows, int32_t& ncols,
                                                 std::string* content) const {
  const size_t open = name.find('<');
  const size_t close = name.find('>');
  if (open == std::string::npos || close == std::string::npos || open == 0 || close < open)
    ThrowFatal(*log_, kMalformedName, "Give netcdf input files as filename<varname>timestep.");
  const std::string variable = name.substr(open + 1, close - open - 1);
  // With nothing after '>' the substring is empty and the record is 0.
  const size_t record = RecordNumber(name.substr(close + 1, kRecordDigits));
  name.resize(open);
  if (variable.empty()) ThrowFatal(*log_, errc::kOutputCreate, "No variable name given for reading from netCDF.");

  std::vector<double> values;
  try {
    std::string read;
    // The whole file is read only for the header check; the library then opens it by name. If it
    // cannot be read, that open reports the failure.
    if (content == nullptr) {
      std::ifstream in(name, std::ios::binary);
      read.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string& bytes = content != nullptr ? *content : read;
    if (const std::string problem = ClassicHeaderProblem(bytes, name); !problem.empty()) Fail(problem);
    // bytes given are opened as they are: they were checked, the file may
    // have changed since
    std::optional<NcFile> file;
    // Stays -1 when the file is opened by name. CloseMemory refers to it and so closes whatever id
    // nc_open_mem stores, on every way out of the block, because an NcGroup does not close its
    // file.
    int memoryId = -1;
    struct CloseMemory {
      int& id;
      ~CloseMemory() {
        if (id >= 0) nc_close(id);
      }
    } closeMemory{memoryId};
    netCDF::NcGroup nc;
    if (content != nullptr) {
      // The library works on this buffer, so bytes must stay alive and unchanged until nc_close.
      netCDF::ncCheck(nc_open_mem(name.c_str(), NC_NOWRITE, bytes.size(), bytes.data(), &memoryId), __FILE__,
                      __LINE__);
      nc = netCDF::NcGroup(memoryId);
    } else {
      nc = file.emplace(name, NcFile::read);
    }
    const NcVar var = nc.getVar(variable);
    if (var.isNull())
      ThrowFatal(*log_, errc::kOutputCreate, "cannot find variable ", variable, " in file ", name,
                 " for reading from netCDF.");
    // the sizes are the variable's own: other dimensions of the file may
    // hold an "x" or "y" in their names ("year")
    const std::vector<NcDim> dims = var.getDims();
    // The start and count vectors of the read below have exactly three entries.
    if (dims.size() != 3)
      Fail("variable " + variable + " has " + std::to_string(dims.size()) +
           " dimensions, not the three (record, x, y) of a grid");
    const std::string first = dims[1].getName(), second = dims[2].getName();
    // Refuses only a clear swap, such as (time, lat, lon). Names that say nothing, such as "a" and
    // "b", pass and are taken as x and y.
    if (NamesRows(first) && !NamesColumns(first) && NamesColumns(second) && !NamesRows(second))
      Fail("variable " + variable + " has the dimensions (" + dims[0].getName() + ", " + first + ", " + second +
           "); a grid is read as (record, x, y) and would come out transposed");
    // The last dimension varies fastest, so the rows of one column lie together: with 3 rows,
    // column 2, row 1 is value 2 * 3 + 1 = 7.
    const size_t cols = dims[1].getSize(), rows = dims[2].getSize();
    constexpr size_t kLargest = std::numeric_limits<int32_t>::max();
    // Both sizes must fit int32_t for the casts below; their product then fits a 64-bit size_t.
    if (cols > kLargest || rows > kLargest || (rows > 0 && cols > kLargest * kLargest / rows))
      Fail("grid of " + std::to_string(cols) + " x " + std::to_string(rows) + " cells is too large");
    ncols = static_cast<int32_t>(cols);
    nrows = static_cast<int32_t>(rows);

    double scale = 1.0, offset = 0.0;
    std::vector<double> missing;
    for (const auto& [attName, att] : var.getAtts()) {
      if (Contains(attName, "scale_factor")) {
        if (const std::vector<double> v = Values(att); !v.empty()) scale = v[0];
      } else if (Contains(attName, "add_offset")) {
        // taken whole: an offset of 273.15 must not lose its fraction
        if (const std::vector<double> v = Values(att); !v.empty()) offset = v[0];
      } else if (attName == "missing_value") {
        // Text cannot be converted to doubles by the library, so a missing_value of that type is
        // passed over instead of failing the read.
        const netCDF::NcType::ncType type = att.getType().getTypeClass();
        if (type != netCDF::NcType::nc_CHAR && type != netCDF::NcType::nc_STRING) {
          const std::vector<double> v = Values(att);
          missing.insert(missing.end(), v.begin(), v.end());
        }
      }
    }

    // cells of a record never written hold the fill value
    if (double fill = 0.0; FillValue(var, fill)) missing.push_back(fill);

    values.resize(cols * rows);
    // The library converts the stored type to double. A record beyond the last one makes it throw,
    // which ends in the FATAL entry.
    var.getVar(std::vector<size_t>{record, 0, 0}, std::vector<size_t>{1, cols, rows}, values.data());
    if (file) file->close();

    // packed missing values must not turn into data
    for (double& v : values) {
      // NaN equals nothing, not even itself, so the search alone would miss it. The comparison
      // uses packed values: with scale 0.1 and offset 273.15, a stored 100 becomes 283.15, while a
      // stored missing value becomes kNodata.
      if (std::isnan(v) || std::find(missing.begin(), missing.end(), v) != missing.end())
        v = kNodata;
      else
        v = v * scale + offset;
    }
  } catch (const NcException& e) {
    ThrowFatal(*log_, errc::kOutputCreate, "exception occured when reading from netCDF file ", name,
               ". Internal message is: ", NetcdfMessage(e));
  }
  return values;
}
