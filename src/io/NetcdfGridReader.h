#pragma once
// One record of one variable of a netCDF file as a grid: the name
// "file<variable>record" selects it (record counted from 0 along the
// unlimited dimension; no digits mean record 0). The values come in the
// record layout of the netCDF grid writer: column c, row r (from 0, row 0
// north) at c * nrows + r.
#include <cstdint>
#include <string>
#include <vector>

#include "core/DiagnosticsLog.h"

class NetcdfGridReader {
 public:
  static constexpr double kNodata = -9999.0;

  explicit NetcdfGridReader(DiagnosticsLog& log) : log_(&log) {}

  // Reads the record that name selects and cuts name to its file part.
  // nrows and ncols receive the sizes of the variable's (record, x, y)
  // dimensions. Values are unpacked by "scale_factor" and "add_offset";
  // values equal to "missing_value" or to the fill value (cells never
  // written), and NaN, become nodata. Failures: FATAL entry, code 50 for a
  // malformed name, else 26. content, when given, is the file's content
  // (read and checked before), read in its place.
  std::vector<double> ReadRecord(std::string& name, int32_t& nrows, int32_t& ncols,
                                 std::string* content = nullptr) const;

 private:
  DiagnosticsLog* log_;
};
