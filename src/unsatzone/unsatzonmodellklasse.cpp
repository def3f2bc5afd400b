// The soil model object: construction in the order of its set-up steps,
// the getters and setters through which the application wires it, and the
// helpers its set-up files share.
#include "unsatzone/unsatzonmodellklasse.h"

#include <cmath>

#include "core/CoreGridNames.h"
#include "core/WaterPath.h"
#include "evapotranspiration/EvapotranspirationGridNames.h"
#include "meteo/MeteoGridNames.h"
#include "setup/IrrigationTable.h"
#include "snow/SnowGridNames.h"
#include "tables/SoilTable.h"
#include "unsatzone/DumpFile.h"

// The model registers with the base class first, so flowControl_, the log and the store are ready
// before any set-up. The soil and irrigation tables stay with the caller; only their pointers are
// kept.
unsatzonmodellklasse::unsatzonmodellklasse(DiagnosticsLog& log, const std::string& section,
                                           const SubmodelSettings& settings, int32_t substeps)
    : teilmodellklasse(log, section, settings, substeps) {
  fpeFlag_.store(0);
  soilTable_ = settings.soil;
  irrigation_ = settings.irrigation;
  // A switched-off model stops here with no grids and no tables. The getters that test
  // flowControl_ then answer null, and callers have to expect that.
  if (flowControl_ == 0) return;
  try {
    // On a failure the grid-store entries are released along with the matrices, because the store
    // is still in use by the application; the destructor must not do that.
    SetUp();
  } catch (...) {
    // no destructor runs for an object whose construction failed
    FreeOwnGrids(true);
    // Passes on the same exception, so the caller still sees the original error code.
    throw;
  }
}

unsatzonmodellklasse::~unsatzonmodellklasse() {
  // a model the application never finished still owns its matrices; the
  // grid store may be gone already, so its entries are left alone
  FreeOwnGrids(false);
}

void unsatzonmodellklasse::FreeOwnGrids(bool releaseEntries) { ownGrids_.Release(releaseEntries); }

// The order matters: settings come before the grids that depend on them, the layer count before
// profiles and stacks, and the initial state before the members that copy it from their masters.
void unsatzonmodellklasse::SetUp() {
  *log_ << "file " << kSourceName << ", compiled at " << __DATE__ << ", " << __TIME__ << DiagnosticsLog::kEndMarker;

  // A region grid that is already set is kept. When none exists the pointer stays null, and
  // IsActiveCell then accepts each cell with a zone value.
  if (mpiRegions_ == nullptr) mpiRegions_ = LinkOptional(gridname::kMpiRegions);
  if (mpiHelper_ == nullptr) mpiHelper_ = LinkOptional(gridname::kMpiHelper);
  // IsActiveCell reads the region map from grids_, so this copy has to be in place before a step
  // fills grids by active cells.
  grids_.mpiRegions = mpiRegions_;
  grids_.mpiHelper = mpiHelper_;
  grids_.relCellArea = relCellArea_;
  grids_.elevation = (*store_)[GridStore::kElevation].data;
  // Fills the code-to-row table through which SubbasinOf turns a zone value into a sub-basin row.
  BuildZoneTable(grids_.zone, subbasins_);

  ReadModelSection();
  ReadHeatTransferSection();
  ReadTuningSection();
  ReadPermafrostSection();

  LinkInputGrids();
  CreateStatistics();
  // Checked before the table is dereferenced below; an empty table would also leave layers_ at 0
  // and the stacks without soil layers.
  if (soilTable_ == nullptr || soilTable_->Count() < 1)
    ThrowFatal(*log_, errc::kValueMissing, "no soil types in [soil_table]: ", name_, " needs at least one");
  layers_ = 0;
  // Stacks are as deep as the deepest soil type: types with 20 and 31 layers give layers_ = 31.
  // Soil types count from 1; entry 0 carries this maximum.
  for (int32_t s = 1; s <= soilTable_->Count(); ++s) layers_ = std::max(layers_, (*soilTable_)[s].LayerCount);
  (*soilTable_)[0].LayerCount = layers_;
  profiles_.Build(*soilTable_, layers_);
  ownGrids_.Restart("no more free grids in memeory, (max. " + std::to_string(GridStore::kFull) + ")!");

  LinkResponseUnits();
  BuildInitialState();
  RegisterOwnGrids();
  InitLakes("[lake_model]");
  CreateControlPointFiles();
  BuildProgressText();
  if (settings_.heat.On()) PrepareSoilTableForHeat();
  BuildGlacierState();
  WriteModelStartLog();
  StartMembersFromMasters();
  ReadLayeredSnowModel();
}

// ------------------------------------------------------------------ getters and setters

int32_t unsatzonmodellklasse::GetStorageReadMode() const { return settings_.storageReadMode; }

const std::string* unsatzonmodellklasse::GetStorageFileName() const {
  return flowControl_ != 0 ? &settings_.storageFileName : nullptr;
}

// The pointer leads into the model's own vector, so the caller must not free it, and it holds only
// as long as that vector is not resized.
double* unsatzonmodellklasse::GetInterflowRecession() const {
  return flowControl_ != 0 ? const_cast<double*>(subbasinParameters_.kelsqi.data()) : nullptr;
}

double* unsatzonmodellklasse::GetDirectRunoffRecession() const {
  return flowControl_ != 0 ? const_cast<double*>(subbasinParameters_.kelsqd.data()) : nullptr;
}

namespace {
// The runoff tables exist only after InitTracers: handing one out before is
// a wiring error of the caller.
TracerSubbasinTable* CheckedTable(DiagnosticsLog& log, int32_t flowControl,
                                  const std::unique_ptr<TracerSubbasinTable>& table, const char* name) {
  // Off is a normal state and gives null without a message; a missing or empty table in a
  // switched-on model ends the run instead.
  if (flowControl == 0) return nullptr;
  if (!table)
    ThrowFatal(log, unsatzonmodellklasse::kNotLinked, name,
               " not initialized (may be, tracer module not linked? -> programmers error!)");
  if (table->Empty())
    ThrowFatal(log, unsatzonmodellklasse::kNotLinked, name,
               "[0] not initialized (may be, tracer module not linked? -> programmers error!)");
  return table.get();
}
}  // namespace

TracerSubbasinTable* unsatzonmodellklasse::GetTotalRunoff() const {
  return CheckedTable(*log_, flowControl_, qg_, "Qg");
}
TracerSubbasinTable* unsatzonmodellklasse::GetDirectFlow() const {
  return CheckedTable(*log_, flowControl_, qd_, "QD");
}
TracerSubbasinTable* unsatzonmodellklasse::GetInterflow() const {
  return CheckedTable(*log_, flowControl_, qi_, "QI");
}
TracerSubbasinTable* unsatzonmodellklasse::GetBaseflow() const {
  return CheckedTable(*log_, flowControl_, qbb_, "QBb");
}

// An empty vector gives null, so a caller can tell "no river coupling" from a record array.
RiverExchangeRecord* unsatzonmodellklasse::GetRiverExchange() const {
  if (flowControl_ == 0 || riverExchange_.empty()) return nullptr;
  return const_cast<RiverExchangeRecord*>(riverExchange_.data());
}

void unsatzonmodellklasse::SetSurfaceRoutingActive(int32_t active) { surfaceRoutingActive_ = active; }
void unsatzonmodellklasse::SetDumpOptions(const DumpOptions& options) { dump_ = options; }

// Without dump mode the list is empty; otherwise it holds one family, or two when heat transfer or
// layered snow is on.
std::vector<DatedFamily> unsatzonmodellklasse::DumpFamilies() const {
  if (flowControl_ == 0 || !dump_.dumpMode) return {};
  std::vector<DatedFamily> families{DumpFile::Family(instance_, false)};
  // the readable twin holds the heat and snow layers
  if (settings_.heat.On() || layeredSnow_ > 0) families.push_back(DumpFile::Family(instance_, true));
  return families;
}
void unsatzonmodellklasse::SetGroundwaterModelActive(bool active) { groundwaterActive_ = active; }
void unsatzonmodellklasse::SetRiverTimeInterval(double minutes) { riverInterval_ = minutes; }
bool unsatzonmodellklasse::IsHeatTransferActive() const { return settings_.heat.active > 0; }
bool unsatzonmodellklasse::IsLayeredSnowActive() const { return layeredSnow_ > 0; }

// The types pointer marks whether the properties are filled; until then the caller gets null
// rather than an empty record.
const LayeredSnowProperties* unsatzonmodellklasse::GetLayeredSnowProperties() const {
  return snowProperties_.types != nullptr ? &snowProperties_ : nullptr;
}

double unsatzonmodellklasse::GetFreshSnowTemperatureOffset() const { return freshSnowTemperatureOffset_; }

LayeredSnowOutcome* unsatzonmodellklasse::GetLayeredSnowOutcome() {
  LayeredSnowOutcome& o = snowGrids_.outcome;
  if (layeredSnow_ <= 0 || o.solved == nullptr) return nullptr;
  // The ground grid is copied at each call, so a water input set after the call reaches the record
  // only when it is asked for again.
  o.ground = grids_.waterInput;
  return &o;
}

// Does nothing once a grid is set, so a choice made through SetWaterInput beforehand wins over the
// candidates.
void unsatzonmodellklasse::LinkWaterInput(bool interceptionFirst) {
  if (flowControl_ == 0 || grids_.waterInput != nullptr) return;
  const waterpath::Candidates c = waterpath::Ground(interceptionFirst);
  SetWaterInput((*store_)[RequireAnyGrid3(c[0], c[1], c[2])].data);
}

void unsatzonmodellklasse::SetWaterInput(Matrix grid) {
  if (flowControl_ != 0) grids_.waterInput = grid;
}

// The layered snow pack is read by its own set-up; without it the model has none.

// ------------------------------------------------------------------ helpers

int32_t unsatzonmodellklasse::GridPosition(const std::string& internalName) const {
  return ownGrids_.Position(internalName);
}

int32_t unsatzonmodellklasse::SubbasinOf(int32_t row, int32_t column) const {
  const double v = grids_.zone[row][column];
  // Rounds to the nearest code, since zone values are stored as doubles: 2.9999 gives
  // floor(3.4999) = 3, where a plain cast would give 2.
  const auto code = static_cast<int64_t>(std::floor(v + 0.5));
  // Codes outside the table, such as a negative nodata value, give row 0 instead of reading past
  // its ends.
  if (code < 0 || code >= static_cast<int64_t>(subbasins_.codeToRow.size())) return 0;
  return subbasins_.codeToRow[static_cast<size_t>(code)];
}

// The soil type value is cut to an integer and used as the table index unchecked, so call it only
// for cells with a valid soil type.
const SoilTableEntry& unsatzonmodellklasse::SoilEntry(int32_t row, int32_t column) const {
  return (*soilTable_)[static_cast<int32_t>(grids_.soilTypes[row][column])];
}

Matrix unsatzonmodellklasse::Link(const std::string& internalName) {
  return (*store_)[RequireGrid(internalName)].data;
}

// Store positions of real grids are above 0; anything else counts as not found and gives null,
// which callers must test.
Matrix unsatzonmodellklasse::LinkOptional(const std::string& internalName) {
  const int32_t p = FindGrid(internalName, true);
  return p > 0 ? (*store_)[p].data : nullptr;
}

// The test c >= 1 comes first, so column 0 takes otherValue without its zone value being looked
// at.
Matrix unsatzonmodellklasse::NewGrid(double activeValue, double otherValue) {
  return ownGrids_.NewMatrix(
      1, geometry_.nrows, [&](int32_t r, int32_t c) { return c >= 1 && IsActiveCell(r, c) ? activeValue : otherValue; },
      0);
}

// Needs layers_ to be final. Inactive cells take the grid's nodata value, not the -9999 that
// NewGrid uses by default.
Matrix3D unsatzonmodellklasse::NewStack(double activeValue) {
  const double nodata = geometry_.nodata;
  return ownGrids_.NewStack(1, geometry_.nrows, layers_, layers_ + 1,
                            [&](int32_t r, int32_t c) { return IsActiveCell(r, c) ? activeValue : nodata; });
}

int32_t unsatzonmodellklasse::Register(const std::string& fileName, Matrix grid, Matrix3D stack,
                                       const std::string& internalName, int32_t writeCode, int32_t levels) {
  // Levels to register: a plain grid has 1; a stack has the number given, or layers_ when it is
  // negative. With layers_ = 31, levels = -1 gives 31 and levels = 2 gives 2.
  return ownGrids_.Register({internalName, fileName, writeCode, 1, geometry_.nrows}, grid, stack,
                            stack != nullptr ? (levels >= 0 ? levels : layers_) : 1);
}

