/*
 * Sets up what a sub-model needs to run in a test: the grids allocated here are entered in store_,
 * and settings_ is pointed at the store, the zone table and the row extents. Text passed to
 * Section gathers in control_ and reaches the disk when Settings or Reader is called, as the whole
 * file each time. Input cells take nodata where the zone grid has it at the moment they are
 * filled, so SetZones belongs before Input and InputStack.
 */
#include "support/SubmodelRig.h"

#include "core/ModelError.h"
#include "core/ZoneRanking.h"
#include "core/modelobject.h"
#include "setup/SetupGridNames.h"
#include "tables/LanduseTable.h"
#include "tables/SoilTable.h"

namespace kavro_test {

// The extents get one entry more than there are rows so that the 1-based row is a valid index: 3
// rows give indices 0 to 3.
SubmodelRig::SubmodelRig(int32_t rows, int32_t columns, double cellSize)
    : log_(std::make_unique<DiagnosticsLog>(dir_ / "diag.xml", kDebug, console_)),
      memory_(log_.get(), "rig"),
      rows_(rows),
      columns_(columns),
      extents_(static_cast<size_t>(rows) + 1) {
  zoneGrid_ = memory_.matrix(1, rows, 1, columns, rows);
  elevation_ = memory_.matrix(1, rows, 1, columns, rows);
  grids_ = {zoneGrid_, elevation_};
  for (int32_t r = 1; r <= rows; ++r)
    for (int32_t c = 1; c <= columns; ++c) {
      zoneGrid_[r][c] = 1.0;
      elevation_[r][c] = 500.0;
    }
  store_[GridStore::kZoneGrid] = {};
  store_[GridStore::kZoneGrid].internalName = "[zone_grid]";
  store_[GridStore::kZoneGrid].fileName = "zones.asc";
  store_[GridStore::kZoneGrid].data = zoneGrid_;
  store_[GridStore::kElevation].internalName = gridname::kElevationModel;
  store_[GridStore::kElevation].fileName = "dem.asc";
  store_[GridStore::kElevation].data = elevation_;

  settings_.controlFileName = dir_ / "control.ini";
  // The geometry takes columns before rows, the reverse of the constructor's order.
  settings_.geometry = {columns, rows, 3500000.0, 5200000.0, cellSize, kNodata};
  // These are addresses of the rig's own members, so the settings are usable only while the rig
  // lives.
  settings_.store = &store_;
  settings_.zones = &zones_;
  settings_.rowExtents = extents_.data();
  settings_.firstRow = 1;
  settings_.lastRow = rows;
  settings_.outputList = {0};
  settings_.outputDir = dir_.path().string() + "/";
  settings_.initialStateDir = dir_.path().string() + "/";
  settings_.endDate = {2001, 12, 31, 24};
  RankZones();
}

// The reader was given the store, whose entries point at the matrices, so it goes before they are
// freed.
SubmodelRig::~SubmodelRig() {
  reader_.reset();
  for (Matrix m : grids_) memory_.free_matrix(m, 1, rows_, 1, columns_);
  for (Matrix3D m : stacks_) memory_.free_matrix_3d(m, 1, rows_);
}

// Cells that the given rows do not cover keep their value: two rows given to a rig of three leave
// the third as it was. Inputs filled earlier are not masked again.
void SubmodelRig::SetZones(const std::vector<std::vector<double>>& rows) {
  for (int32_t r = 1; r <= rows_ && r <= static_cast<int32_t>(rows.size()); ++r) {
    const std::vector<double>& row = rows[static_cast<size_t>(r - 1)];
    for (int32_t c = 1; c <= columns_ && c <= static_cast<int32_t>(row.size()); ++c)
      zoneGrid_[r][c] = row[static_cast<size_t>(c - 1)];
  }
  RankZones();
}

void SubmodelRig::RankZones() {
  ZoneRankInput in;
  in.grid = zoneGrid_;
  in.firstRow = 1;
  in.lastRow = rows_;
  in.ncols = columns_;
  in.nodata = kNodata;
  in.cellSize = settings_.geometry.cellSize;
  in.buildExtents = extents_.data();
  // The leading :: is needed because the plain name would find this method instead of the free
  // function.
  if (::RankZones(in, zones_) != ZoneRankStatus::kOk) throw std::runtime_error("the rig's zone grid cannot be ranked");
}

Matrix SubmodelRig::Input(const std::string& name, double value, const std::string& fileName) {
  return Input(name, [value](int32_t, int32_t) { return value; }, fileName);
}

Matrix SubmodelRig::Input(const std::string& name, const std::function<double(int32_t, int32_t)>& value,
                          const std::string& fileName) {
  Matrix grid = memory_.matrix(1, rows_, 1, columns_, rows_);
  // Recorded before Register, which throws on a full store, so that the destructor frees the grid
  // in that case too.
  grids_.push_back(grid);
  for (int32_t r = 1; r <= rows_; ++r)
    for (int32_t c = 1; c <= columns_; ++c) grid[r][c] = zoneGrid_[r][c] == kNodata ? kNodata : value(r, c);
  Register(name, grid, fileName);
  return grid;
}

Matrix3D SubmodelRig::InputStack(const std::string& name, int32_t lastLevel,
                                 const std::function<double(int32_t, int32_t, int32_t)>& value,
                                 const std::string& fileName) {
  Matrix3D stack = memory_.matrix_3d(1, rows_, 1, columns_, lastLevel, rows_);
  stacks_.push_back(stack);
  Matrix levelZero = memory_.matrix(1, rows_, 1, columns_, rows_);
  grids_.push_back(levelZero);
  for (int32_t r = 1; r <= rows_; ++r)
    for (int32_t c = 1; c <= columns_; ++c)
      for (int32_t l = 0; l <= lastLevel; ++l) {
        stack[r][c][l] = zoneGrid_[r][c] == kNodata ? kNodata : value(r, c, l);
        if (l == 0) levelZero[r][c] = stack[r][c][l];
      }
  GridStoreEntry& entry = Register(name, levelZero, fileName);
  entry.stack = stack;
  // This is the last level's index: levels 0 to 3 give 3 here, though the stack holds four.
  entry.levelCount = lastLevel;
  return stack;
}

GridStoreEntry& SubmodelRig::Register(const std::string& name, Matrix grid, const std::string& fileName) {
  const int32_t p = store_.FirstFree();
  if (p >= GridStore::kFull) throw std::runtime_error("the rig's grid store is full");
  GridStoreEntry& entry = store_[p];
  entry.internalName = name;
  entry.fileName = fileName.empty() ? name + ".asc" : fileName;
  entry.data = grid;
  return entry;
}

// The closing line break keeps the next section's header on a line of its own.
void SubmodelRig::Section(const std::string& text) {
  control_ += text;
  if (!control_.empty() && control_.back() != '\n') control_ += '\n';
}

void SubmodelRig::WriteControl() { WriteFile(dir_ / "control.ini", control_); }

// The control file is written first so that the new reader finds the text added since the last
// call.
modelobject& SubmodelRig::Reader() {
  WriteControl();
  reader_ = std::make_unique<modelobject>(*log_, dir_ / "control.ini");
  reader_->SetName("tables");
  reader_->SetGeometry(settings_.geometry);
  reader_->SetRowBand(1, rows_);
  reader_->SetZoneTable(&zones_, extents_.data());
  reader_->SetGridStore(&store_);
  return *reader_;
}

// When the reading throws, landuse_ is not assigned, so the settings keep the previous table, or
// null if there was none. The text stays in the control file either way.
int SubmodelRig::ReadLanduseTable(const std::string& text, int32_t modelVariant) {
  Section(text);
  const int code = CodeOf([&] { landuse_ = LanduseTable::Read(Reader(), modelVariant); });
  settings_.landuse = landuse_.get();
  return code;
}

int SubmodelRig::ReadSoilTable(const std::string& text, int32_t modelVariant) {
  Section(text);
  soil_ = std::make_unique<SoilTable>();
  const int code = CodeOf([&] { soil_->Read(Reader(), modelVariant); });
  settings_.soil = soil_.get();
  return code;
}

SubmodelSettings& SubmodelRig::Settings() {
  WriteControl();
  return settings_;
}

int32_t SubmodelRig::GridsInUse() const {
  int32_t used = 0;
  for (int32_t p = 1; p < GridStore::kFull; ++p) used += store_[p].InUse() ? 1 : 0;
  return used;
}

std::string SubmodelRig::Diagnostics() {
  log_->Finish();
  return ReadFile(dir_ / "diag.xml");
}

}  // namespace kavro_test
