#pragma once
// Grids and stacks as time series in netCDF-4 files: every call appends one
// grid as the next record along the unlimited dimension "t", so one file
// collects what a model object writes under one name during a run.
//
// Record layout (also of latitude and longitude): column c (from 0, west to
// east) and row r (from 0, north to south) at index c * nrows + r, the order
// of the file dimensions (x, y) with y varying fastest.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/DiagnosticsLog.h"
#include "core/Parallel.h"
#include "files/OutputFile.h"

class NetcdfGridWriter {
 public:
  explicit NetcdfGridWriter(DiagnosticsLog& log);
  ~NetcdfGridWriter();
  NetcdfGridWriter(const NetcdfGridWriter&) = delete;
  NetcdfGridWriter& operator=(const NetcdfGridWriter&) = delete;

  // Lower-left corner and cell size for the "x" and "y" values of files
  // created afterwards.
  void SetGeoreference(double xll, double yll, double cellSize);
  // Files created afterwards carry "lat" ("lon") with these values; nothing
  // switches them off again. The writer keeps its own copy.
  void SetLatitudeGrid(std::vector<double> values);
  void SetLongitudeGrid(std::vector<double> values);

  // The created files and their variables are shared by all writers alive
  // at the same time, so that a file written by several model objects is
  // created once in a run; they are forgotten when the last writer goes.
  void RememberFile(const std::string& file);
  bool IsFileCreated(const std::string& file) const;
  void RememberVariable(const std::string& file, const std::string& variable);
  bool IsVariableRemembered(const std::string& file, const std::string& variable) const;

  // Appends one record of ncols x nrows values in the record layout: the
  // doubles when doubles is set, else the floats, to the output's file. The
  // first write of a file in this run, by any writer, creates it anew.
  // Failures: FATAL entry, code 26.
  void AppendRecord(bool doubles, const double* doubleValues, const float* floatValues, const OutputFile& file,
                    const std::string& variable, double missingValue, int32_t nrows, int32_t ncols);
  // The same for the file at a name written by use (OutputFile::Open).
  void AppendRecord(bool doubles, const double* doubleValues, const float* floatValues, const std::string& file,
                    const std::string& variable, double missingValue, int32_t nrows, int32_t ncols,
                    const std::string& use = "a netCDF grid");

 private:
  void CreateFile(bool doubles, const void* values, const OutputFile& file, const std::string& variable,
                  double missingValue, size_t nrows, size_t ncols) const;
  void AppendToVariable(bool doubles, const void* values, const OutputFile& file, const std::string& variable,
                        size_t nrows, size_t ncols) const;
  void AddVariable(bool doubles, const void* values, const OutputFile& file, const std::string& variable,
                   double missingValue, size_t nrows, size_t ncols) const;

  double xll_ = 0.0;
  double yll_ = 0.0;
  double cellSize_ = 1.0;
  DiagnosticsLog* log_;
  bool latitudePresent_ = false;
  bool longitudePresent_ = false;
  std::vector<double> latitude_;
  std::vector<double> longitude_;
};

// What the netCDF file of a grid file name puts after the name.
inline constexpr const char* kNetcdfExtension = ".nc";
// The netCDF file of a grid file name: the name followed by ".nc".
std::string MakeNetcdfFileName(const std::string& gridFileName);

// The variable of a grid file name: the last path component (after the last
// "/" or "\"), cut before its first "." and then before its first "_" (a
// leading "." or "_" stays). A name that would take one of the file's own
// coordinate names ("t_min.asc" gives "t") keeps its underscore part, or
// else gets "_grid" appended.
std::string MakeNetcdfVariableName(const std::string& gridFileName);

// Fills a record of ncols x nrows values from value(row, column), both
// counted from 1 as in the model's matrices.
template <class T, class CellValue>
void FillNetcdfRecord(int32_t nrows, int32_t ncols, T* record, const CellValue& value) {
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{nrows} * ncols))
  for (int32_t c = 0; c < ncols; ++c) {
    T* column = record + static_cast<size_t>(c) * static_cast<size_t>(nrows);
    for (int32_t r = 0; r < nrows; ++r) column[r] = static_cast<T>(value(r + 1, c + 1));
  }
}
