#include "io/NetcdfGridReader.h"

#include <netcdf>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "core/ModelError.h"
#include "io/NetcdfError.h"

using netCDF::NcDim;
using netCDF::NcFile;
using netCDF::NcVar;
using netCDF::NcVarAtt;
using netCDF::exceptions::NcException;

namespace {

constexpr int kMalformedName = 50;
constexpr size_t kRecordDigits = 10;

[[noreturn]] void Fail(const std::string& why) { throw NcException(why.c_str(), __FILE__, __LINE__); }

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool NamesRows(const std::string& dim) { return Contains(dim, "y") || Contains(dim, "lat"); }
bool NamesColumns(const std::string& dim) { return Contains(dim, "x") || Contains(dim, "lon"); }

std::vector<double> Values(const NcVarAtt& att) {
  std::vector<double> values(att.getAttLength());
  if (!values.empty()) att.getValues(values.data());
  return values;
}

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
  size_t record = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    record = record * 10 + static_cast<size_t>(c - '0');
  }
  return record;
}

}  // namespace

std::vector<double> NetcdfGridReader::ReadRecord(std::string& name, int32_t& nrows, int32_t& ncols) const {
  const size_t open = name.find('<');
  const size_t close = name.find('>');
  if (open == std::string::npos || close == std::string::npos || open == 0 || close < open)
    ThrowFatal(*log_, kMalformedName, "Give netcdf input files as filename<varname>timestep.");
  const std::string variable = name.substr(open + 1, close - open - 1);
  const size_t record = RecordNumber(name.substr(close + 1, kRecordDigits));
  name.resize(open);
  if (variable.empty()) ThrowFatal(*log_, errc::kOutputCreate, "No variable name given for reading from netCDF.");

  std::vector<double> values;
  try {
    NcFile nc(name, NcFile::read);
    const NcVar var = nc.getVar(variable);
    if (var.isNull())
      ThrowFatal(*log_, errc::kOutputCreate, "cannot find variable ", variable, " in file ", name,
                 " for reading from netCDF.");
    // the sizes are the variable's own: other dimensions of the file may
    // hold an "x" or "y" in their names ("year")
    const std::vector<NcDim> dims = var.getDims();
    if (dims.size() != 3)
      Fail("variable " + variable + " has " + std::to_string(dims.size()) +
           " dimensions, not the three (record, x, y) of a grid");
    const std::string first = dims[1].getName(), second = dims[2].getName();
    if (NamesRows(first) && !NamesColumns(first) && NamesColumns(second) && !NamesRows(second))
      Fail("variable " + variable + " has the dimensions (" + dims[0].getName() + ", " + first + ", " + second +
           "); a grid is read as (record, x, y) and would come out transposed");
    const size_t cols = dims[1].getSize(), rows = dims[2].getSize();
    constexpr size_t kLargest = std::numeric_limits<int32_t>::max();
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
    var.getVar(std::vector<size_t>{record, 0, 0}, std::vector<size_t>{1, cols, rows}, values.data());
    nc.close();

    // packed missing values must not turn into data
    for (double& v : values) {
      if (std::isnan(v) || std::find(missing.begin(), missing.end(), v) != missing.end())
        v = kNodata;
      else
        v = v * scale + offset;
    }
  } catch (const NcException& e) {
    ThrowFatal(*log_, errc::kOutputCreate, "exception occured when reading from netCDF file ", name,
               ". Internal message is: ", NetcdfMessage(e));
  } catch (const std::bad_alloc&) {
    ThrowFatal(*log_, errc::kOutputCreate, "exception occured when reading from netCDF file ", name,
               ". Internal message is: no memory for the grid of variable ", variable);
  }
  return values;
}
