/*
 * Writes grids as records of netCDF variables. AppendRecord decides from lists shared by all
 * writers of the process whether to create the file, add a variable to it or append to a known
 * variable; each of these three opens the file, writes one record and closes it. The lists are
 * emptied when the last writer is destroyed, after which the same name creates a file anew.
 * Georeference and latitude and longitude grids go into a file only at its creation, so they must
 * be set before its first record.
 */
#include "io/NetcdfGridWriter.h"

#include <netcdf>

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "core/ModelError.h"
#include "io/NetcdfError.h"
#include "files/NetcdfFile.h"

using netCDF::NcDim;
using netCDF::NcFile;
using netCDF::NcVar;
using netCDF::exceptions::NcException;

namespace {

constexpr int kDeflateLevel = 9;
// Names of the file's own variables; a grid variable must not take them.
constexpr std::array<const char*, 5> kCoordinateNames = {"x", "y", "t", "lat", "lon"};

bool IsCoordinateName(const std::string& name) {
  return std::any_of(kCoordinateNames.begin(), kCoordinateNames.end(), [&](const char* c) { return name == c; });
}

// Used inside the try block of AppendRecord, whose catch adds the file name and writes the FATAL
// entry.
[[noreturn]] void Fail(const char* why) { throw NcException(why, __FILE__, __LINE__); }

// What the writers of a run have created. Per writer, a second model object
// writing the same file name would replace the file and lose the first one's
// records.
struct CreatedFiles {
  // Guards the count and both lists. Each method that uses them locks for itself, and a std::mutex
  // cannot be locked twice by one thread, so none of them may call another while holding it.
  std::mutex lock;
  int writers = 0;
  std::vector<std::string> files;
  std::vector<std::pair<std::string, std::string>> variables;
};

// Built on first use, which is in the constructor of the first writer; it therefore outlives even
// writers that are static objects.
CreatedFiles& Created() {
  static CreatedFiles created;
  return created;
}

// Shuffle is off and deflate on. The library accepts this setting only before data are written to
// the variable, so it has to precede putVar.
void Compress(const NcVar& var) { var.setCompression(false, true, kDeflateLevel); }

// values must really point to the type that doubles names, as the cast is unchecked. The counts
// put columns before rows, so the grid comes column by column: with 2 rows, values[2] is the
// northernmost cell of the second column. Writing one past the last record lengthens the unlimited
// dimension.
void PutRecord(const NcVar& var, bool doubles, const void* values, size_t record, size_t nrows, size_t ncols) {
  const std::vector<size_t> start{record, 0, 0};
  const std::vector<size_t> count{1, ncols, nrows};
  if (doubles)
    var.putVar(start, count, static_cast<const double*>(values));
  else
    var.putVar(start, count, static_cast<const float*>(values));
}

// The order t, x, y must match the start and count vectors in PutRecord.
NcVar DefineGridVariable(const NcFile& file, bool doubles, const std::string& variable, double missingValue,
                         const NcDim& t, const NcDim& x, const NcDim& y) {
  // ncDouble and ncFloat are objects of different classes; the cast to their common base lets one
  // reference bind to either without a copy.
  const netCDF::NcType& type = doubles ? static_cast<const netCDF::NcType&>(netCDF::ncDouble) : netCDF::ncFloat;
  const NcVar var = file.addVar(variable, type, std::vector<NcDim>{t, x, y});
  Compress(var);
  // Stored as a double even for a float variable.
  var.putAtt("missing_value", netCDF::ncDouble, missingValue);
  return var;
}

}  // namespace

// With two writers alive, destroying one takes the count from 2 to 1 and the lists stay; only the
// second destruction clears them.
NetcdfGridWriter::NetcdfGridWriter(DiagnosticsLog& log) : log_(&log) {
  CreatedFiles& created = Created();
  const std::lock_guard<std::mutex> guard(created.lock);
  ++created.writers;
}

NetcdfGridWriter::~NetcdfGridWriter() {
  CreatedFiles& created = Created();
  const std::lock_guard<std::mutex> guard(created.lock);
  // a new run starts with empty lists
  if (--created.writers == 0) {
    created.files.clear();
    created.variables.clear();
  }
}

// Calling this later leaves the coordinates of files already created as they are.
void NetcdfGridWriter::SetGeoreference(double xll, double yll, double cellSize) {
  xll_ = xll;
  yll_ = yll;
  cellSize_ = cellSize;
}

// The flag is separate from the vector, so an empty grid counts as given and fails the size check
// in CreateFile. Values are expected column by column, like those of the grid.
void NetcdfGridWriter::SetLatitudeGrid(std::vector<double> values) {
  latitudePresent_ = true;
  latitude_ = std::move(values);
}

void NetcdfGridWriter::SetLongitudeGrid(std::vector<double> values) {
  longitudePresent_ = true;
  longitude_ = std::move(values);
}

void NetcdfGridWriter::RememberFile(const std::string& file) {
  CreatedFiles& created = Created();
  const std::lock_guard<std::mutex> guard(created.lock);
  created.files.push_back(file);
}

bool NetcdfGridWriter::IsFileCreated(const std::string& file) const {
  CreatedFiles& created = Created();
  const std::lock_guard<std::mutex> guard(created.lock);
  // Names are compared as plain text, so two spellings of one path count as two files.
  return std::find(created.files.begin(), created.files.end(), file) != created.files.end();
}

void NetcdfGridWriter::RememberVariable(const std::string& file, const std::string& variable) {
  CreatedFiles& created = Created();
  const std::lock_guard<std::mutex> guard(created.lock);
  created.variables.emplace_back(file, variable);
}

bool NetcdfGridWriter::IsVariableRemembered(const std::string& file, const std::string& variable) const {
  CreatedFiles& created = Created();
  const std::lock_guard<std::mutex> guard(created.lock);
  // The pair is compared as a whole: the same variable name in another file is a different entry.
  return std::find(created.variables.begin(), created.variables.end(), std::make_pair(file, variable)) !=
         created.variables.end();
}

void NetcdfGridWriter::AppendRecord(bool doubles, const double* doubleValues, const float* floatValues,
                                    const std::string& file, const std::string& variable, double missingValue,
                                    int32_t nrows, int32_t ncols, const std::string& use) {
  // The name in the opened OutputFile, not the argument file, is the one the lists are searched
  // for.
  AppendRecord(doubles, doubleValues, floatValues, OutputFile::Open(file, use), variable, missingValue, nrows, ncols);
}

void NetcdfGridWriter::AppendRecord(bool doubles, const double* doubleValues, const float* floatValues,
                                    const OutputFile& output, const std::string& variable, double missingValue,
                                    int32_t nrows, int32_t ncols) {
  // Only the pointer chosen by doubles is looked at; the other may be null.
  const void* values = doubles ? static_cast<const void*>(doubleValues) : static_cast<const void*>(floatValues);
  const std::string& file = output.Name();
  try {
    if (values == nullptr || nrows < 1 || ncols < 1) Fail("no grid values to write");
    const size_t rows = static_cast<size_t>(nrows), cols = static_cast<size_t>(ncols);
    if (!IsFileCreated(file)) {
      // Both entries are made before the file is written, so they remain even if CreateFile fails.
      RememberFile(file);
      RememberVariable(file, variable);
      CreateFile(doubles, values, output, variable, missingValue, rows, cols);
    } else if (IsVariableRemembered(file, variable)) {
      // missingValue is not passed on, since the attribute was written when the variable was
      // defined.
      AppendToVariable(doubles, values, output, variable, rows, cols);
    } else {
      RememberVariable(file, variable);
      AddVariable(doubles, values, output, variable, missingValue, rows, cols);
    }
  } catch (const NcException& e) {
    ThrowFatal(*log_, errc::kOutputCreate, "error creating ", file, " for writing in netCDF: ", NetcdfMessage(e));
  }
}

void NetcdfGridWriter::CreateFile(bool doubles, const void* values, const OutputFile& file,
                                  const std::string& variable, double missingValue, size_t nrows,
                                  size_t ncols) const {
  const size_t cells = nrows * ncols;
  // Checked before the file is opened, because putVar takes a bare pointer and would read past the
  // end of a shorter vector.
  if ((latitudePresent_ && latitude_.size() != cells) || (longitudePresent_ && longitude_.size() != cells))
    Fail("latitude or longitude grid of another size than the grid");
  NcFile nc;
  files::NetcdfOutput opened(nc, file, true);
  const NcDim x = nc.addDim("x", ncols);
  const NcDim y = nc.addDim("y", nrows);
  // Without a size the dimension is unlimited, which lets later calls append records.
  const NcDim t = nc.addDim("t");

  // lower-left corners of the cells; the first y value is the northernmost row
  std::vector<double> xs(ncols), ys(nrows);
  for (size_t i = 0; i < ncols; ++i) xs[i] = xll_ + static_cast<double>(i) * cellSize_;
  // With 3 rows, yll 0 and cell size 10 the values are 20, 10, 0, matching grids whose first row
  // is the north one.
  for (size_t j = 0; j < nrows; ++j) ys[j] = yll_ + static_cast<double>(nrows - 1 - j) * cellSize_;
  const NcVar xVar = nc.addVar("x", netCDF::ncDouble, x);
  Compress(xVar);
  xVar.putVar(xs.data());
  xVar.putAtt("units", "m East of reference point");
  const NcVar yVar = nc.addVar("y", netCDF::ncDouble, y);
  Compress(yVar);
  yVar.putVar(ys.data());
  yVar.putAtt("units", "m North of reference point");
  const NcVar tVar = nc.addVar("t", netCDF::ncDouble, t);
  // The first record gets the time value 0; later ones get their record number in
  // AppendToVariable.
  tVar.putVar(std::vector<size_t>{0}, 0);

  // Latitude and longitude have no record dimension: they are written once, with columns first as
  // in PutRecord.
  const std::vector<size_t> start{0, 0};
  const std::vector<size_t> count{ncols, nrows};
  if (latitudePresent_) {
    const NcVar lat = nc.addVar("lat", netCDF::ncDouble, std::vector<NcDim>{x, y});
    Compress(lat);
    lat.putAtt("units", "degrees north");
    lat.putVar(start, count, latitude_.data());
  }
  if (longitudePresent_) {
    const NcVar lon = nc.addVar("lon", netCDF::ncDouble, std::vector<NcDim>{x, y});
    Compress(lon);
    lon.putAtt("units", "degrees east");
    lon.putVar(start, count, longitude_.data());
  }
  PutRecord(DefineGridVariable(nc, doubles, variable, missingValue, t, x, y), doubles, values, 0, nrows, ncols);
  opened.Close();
}

// The new record goes behind the longest variable of the file. If a and b are written in turn,
// both start at record 0, the second grid of a goes to record 1 and that of b to record 2. The
// records a variable skips hold the fill value, which NetcdfGridReader turns into nodata.
void NetcdfGridWriter::AppendToVariable(bool doubles, const void* values, const OutputFile& file,
                                        const std::string& variable, size_t nrows, size_t ncols) const {
  NcFile nc;
  files::NetcdfOutput opened(nc, file, false);
  const NcDim t = nc.getDim("t");
  const NcVar tVar = nc.getVar("t");
  const NcVar var = nc.getVar(variable);
  // The getters return null objects for unknown names, and using those further would fail with a
  // less telling message.
  if (t.isNull() || tVar.isNull() || var.isNull()) Fail("the file lacks the record dimension or the variable");
  // records are counted by the file: "t" is shared by all its variables
  const size_t n = t.getSize();
  // The time value equals the record index, and this write already lengthens "t"; n was taken
  // before it, so the grid lands in the same record.
  tVar.putVar(std::vector<size_t>{n}, static_cast<int>(n));
  PutRecord(var, doubles, values, n, nrows, ncols);
  opened.Close();
}

// The new variable shares the file's x and y, so its grid must have their size; the library
// refuses counts that reach beyond them.
void NetcdfGridWriter::AddVariable(bool doubles, const void* values, const OutputFile& file,
                                   const std::string& variable, double missingValue, size_t nrows,
                                   size_t ncols) const {
  NcFile nc;
  files::NetcdfOutput opened(nc, file, false);
  const NcDim t = nc.getDim("t");
  const NcDim x = nc.getDim("x");
  const NcDim y = nc.getDim("y");
  if (t.isNull() || x.isNull() || y.isNull()) Fail("the file lacks the dimensions t, x and y");
  // A new variable begins at record 0 even when the file already has more records, and "t" is left
  // as it is.
  PutRecord(DefineGridVariable(nc, doubles, variable, missingValue, t, x, y), doubles, values, 0, nrows, ncols);
  opened.Close();
}

std::string MakeNetcdfFileName(const std::string& gridFileName) { return gridFileName + kNetcdfExtension; }

// "out/temp_12.grd" gives "temp": the directory goes first, so dots and underscores in it do not
// count, then everything from the first dot and from the first underscore. A dot or underscore in
// first place is kept, as cutting there would leave an empty name. "x.grd" is reduced to "x", a
// coordinate name with nothing longer to fall back on, and becomes "x_grid".
std::string MakeNetcdfVariableName(const std::string& gridFileName) {
  const size_t slash = gridFileName.find_last_of("/\\");
  std::string base = slash == std::string::npos ? gridFileName : gridFileName.substr(slash + 1);
  if (const size_t dot = base.find('.'); dot != std::string::npos && dot > 0) base.resize(dot);
  std::string name = base;
  if (const size_t underscore = name.find('_'); underscore != std::string::npos && underscore > 0)
    name.resize(underscore);
  // "t_min" cut to "t" would collide with the record variable and end the run
  if (IsCoordinateName(name)) name = IsCoordinateName(base) ? base + "_grid" : base;
  return name;
}
