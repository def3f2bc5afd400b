/*
 * Builds small grid files as strings, in ASCII or binary form, and turns files and matrices back
 * into plain vectors for comparison. The order is row by row from the first row on, so one vector
 * can serve as file content, matrix content and expected result. The ASCII and binary builders put
 * the same six header values in the same order. Two further helpers set up what a test runs in:
 * another object over the tiny model's data, and a temporary working directory.
 */
#pragma once
// Small grid files and matrices for the grid reading, writing and write-code tests.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/ModelError.h"
#include "core/modelobject.h"
#include "support/ModelFixture.h"
#include "support/TestSupport.h"

namespace gridtest {

using kavro_test::CodeOf;

// The nodata value of the grids the tests write and read.
inline constexpr double N = -9999.0;

// Seventeen significant digits bring any finite double back unchanged, so tests can compare values
// with ==.
inline std::string Number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

inline std::string AsciiHeader(int ncols, int nrows, double xll, double yll, double cellSize, double nodata) {
  return "ncols " + std::to_string(ncols) + "\nnrows " + std::to_string(nrows) + "\nxllcorner " + Number(xll) +
         "\nyllcorner " + Number(yll) + "\ncellsize " + Number(cellSize) + "\nNODATA_value " + Number(nodata) + "\n";
}

// A line ends after each ncols-th value: with ncols 3 the breaks follow indices 2, 5 and so on.
inline std::string AsciiValues(int ncols, const std::vector<double>& values) {
  std::string text;
  for (size_t i = 0; i < values.size(); ++i)
    text += Number(values[i]) + ((i + 1) % static_cast<size_t>(ncols) == 0 ? "\n" : " ");
  return text;
}

inline std::string BinaryGrid(bool doubles, int ncols, int nrows, double xll, double yll, double cellSize,
                              double nodata, const std::vector<double>& values) {
  // The header is twelve numbers, the last six zero. A grid of 2 rows by 3 columns thus has 18
  // numbers: 144 bytes as doubles, 72 as floats.
  std::vector<double> all = {double(ncols), double(nrows), xll, yll, cellSize, nodata, 0, 0, 0, 0, 0, 0};
  all.insert(all.end(), values.begin(), values.end());
  if (doubles) return std::string(reinterpret_cast<const char*>(all.data()), all.size() * sizeof(double));
  std::vector<float> floats(all.begin(), all.end());
  return std::string(reinterpret_cast<const char*>(floats.data()), floats.size() * sizeof(float));
}

// The values of an ASCII grid file, north row first.
inline std::vector<double> ReadAsciiValues(const std::string& path) {
  std::istringstream in(kavro_test::ReadFile(path));
  std::string word;
  double number;
  // Steps over the six header pairs of key word and number.
  for (int i = 0; i < 6; ++i) in >> word >> number;
  std::vector<double> values;
  while (in >> number) values.push_back(number);
  return values;
}

// The result starts with the header numbers, as the whole file is copied. Bytes after the last
// full double are dropped by the division.
inline std::vector<double> BinaryDoubles(const std::string& path) {
  const std::string bytes = kavro_test::ReadFile(path);
  std::vector<double> values(bytes.size() / sizeof(double));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(double));
  return values;
}

inline std::vector<float> BinaryFloats(const std::string& path) {
  const std::string bytes = kavro_test::ReadFile(path);
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

// A whole-grid matrix of the object, filled row by row from values.
inline Matrix MakeGrid(modelobject& o, const std::vector<double>& values) {
  // Matrix indices start at 1 and the vector's at 0, hence the -1 terms below; values must hold at
  // least nrows * ncols numbers.
  const int32_t nrows = o.Geometry().nrows, ncols = o.Geometry().ncols;
  Matrix m = o.matrix(1, nrows, 1, ncols, nrows);
  for (int32_t r = 1; r <= nrows; ++r)
    for (int32_t c = 1; c <= ncols; ++c) m[r][c] = values[static_cast<size_t>((r - 1) * ncols + c - 1)];
  return m;
}

inline std::vector<double> Flatten(const modelobject& o, Matrix m) {
  std::vector<double> values;
  for (int32_t r = 1; r <= o.Geometry().nrows; ++r)
    for (int32_t c = 1; c <= o.Geometry().ncols; ++c) values.push_back(m[r][c]);
  return values;
}

// A further object of a test's own class over the tiny model's grid, store and log.
template <class T>
std::unique_ptr<T> SiblingObject(kavro_test::TinyModel& m, const std::string& outputDir) {
  auto o =
      std::make_unique<T>(*m.log, m.dir / "control.ini", true, false, false, m.dir.path().string() + "/", outputDir);
  // Geometry, zones and store are the tiny model's own, so both objects work on the same data.
  o->SetName("test_module");
  o->SetGeometry(m.object->Geometry());
  o->SetRowBand(1, m.object->Geometry().nrows);
  o->SetZoneTable(&m.zones, m.extents.data());
  o->SetGridStore(&m.store);
  return o;
}

// Runs a test part in another working directory (the text log goes there).
class WorkingDirectory {
 public:
  // The old directory is stored before the body changes it. The setting holds for the whole
  // process, other threads included.
  explicit WorkingDirectory(const std::filesystem::path& path) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~WorkingDirectory() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

}  // namespace gridtest
