// Set-up of the silting-up model: its section with the optional method line
// and the minimum rain pause per sub-basin, its grids and statistics files,
// the water-input and tracer links, and the end of the run.
#include "surface/siltingupclass.h"

#include <cstdlib>

#include "core/CoreGridNames.h"
#include "core/WaterPath.h"
#include "core/TextUtilities.h"
#include "evapotranspiration/EvapotranspirationGridNames.h"
#include "meteo/MeteoGridNames.h"
#include "setup/SetupGridNames.h"
#include "snow/SnowGridNames.h"
#include "surface/SurfaceGridLinks.h"
#include "surface/SurfaceGridNames.h"
#include "tables/MultilayerLanduseTable.h"
#include "tables/SoilTable.h"

namespace {

constexpr const char* kHelp =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first AND the last "
    "subbasin code have\nto be specified with all their parameters like this:\n(if the smallest code is 1 and the "
    "largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01\t0.01\n0.1\t0.1\n..\t..\nThen, to all "
    "subcatchments with zone-codes ranging from 1 to 7 the \nparameters of subbasin 1 will be assigned!";
constexpr const char* kValue2 = "name of the statistics for silting disposition SDISP ";

}  // namespace

// The whole set-up runs here. With flowControl_ 0 the model stays empty, and the later entry
// points test flowControl_ themselves and do nothing.
siltingupclass::siltingupclass(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings)
    : teilmodellklasse(log, section, settings, 1, false) {
  // These built-in values of A to H stay in force unless ReadSection finds method 2, which
  // overwrites all eight.
  parameters_ = siltingup::Parameters{};
  if (flowControl_ == 0) return;
  *log_ << "file " << "siltingup" << ", compiled at " << __DATE__ << ", " << __TIME__ << DiagnosticsLog::kEndMarker;
  // When a constructor throws, the destructor of this class does not run, so whatever SetUp had
  // made by then must be freed here before the exception moves on.
  try {
    SetUp();
  } catch (...) {
    FreeOwnData();
    throw;
  }
}

// FreeOwnData sets every grid it frees to null, so after it has run this loop finds nothing to
// free a second time.
siltingupclass::~siltingupclass() {
  // a model the application never released still owns its grids; the grid
  // store may be gone already, so its entries are left alone
  for (Matrix& grid : grids_)
    if (grid) free_matrix(grid, firstRow_, lastRow_, 1, geometry_.ncols);
}

// The order matters: ReadSection must come before the soil terms, because method 2 changes the
// parameters they are computed from, and before MakeStatistics and RegisterGrids, which use the
// file names, write codes and start-state switch it reads. RegisterGrids also needs domain_ to
// tell valid cells from nodata.
void siltingupclass::SetUp() {
  // Both grids are optional; one that is not found leaves its pointer as it was.
  if (store_ && mpiRegions_ == nullptr) {
    if (const int32_t p = FindGrid(gridname::kMpiRegions, false); p > 0) mpiRegions_ = (*store_)[p].data;
    if (const int32_t p = FindGrid(gridname::kMpiHelper, false); p > 0) mpiHelper_ = (*store_)[p].data;
  }
  if (FindGrid(gridname::kGlacierizedCells, false) > 0 || FindGrid(gridname::kGlacierCodes, false) > 0)
    ThrowFatal(*log_, kGlacierActive,
               "error: Silting-Up module cannot be used when glacier model is active. Remove grids for glacier codes "
               "and glaciated cell fractions from the grid list");
  domain_ = ModelDomain(firstRow_, lastRow_, geometry_.ncols, rowExtents_, zoneGrid_, geometry_.nodata);
  elevation_ = (*store_)[GridStore::kElevation].data;
  landuseLayerCount_ = multilayer_ ? multilayer_->LayerCount() : 1;
  LinkSurfaceGrids(*this, landuseLayerCount_, landuseGrids_, vegetationCoverageGrids_, soilTypes_, surfaceStorage_);
  if (hruMode_ != 0) {
    hruGrid_ = (*store_)[RequireGrid(gridname::kResponseUnits)].data;
    masterGrid_ = (*store_)[RequireGrid(gridname::kMasterResponseUnits)].data;
  }
  ReadSection();
  control_.Close();
  const int32_t soils = soil_ ? soil_->Count() : 0;
  // Soils count from 1, so entry 0 keeps zero terms and is the only entry when there is no soil
  // table.
  soilTerms_.assign(static_cast<size_t>(soils) + 1, siltingup::SoilTerms{});
  for (int32_t s = 1; s <= soils; ++s) {
    double fractions[7];
    for (int32_t i = 0; i < 7; ++i) fractions[i] = (*soil_)[s].GrainSizeDist[static_cast<size_t>(i)];
    soilTerms_[static_cast<size_t>(s)] = siltingup::SoilTermsOf(parameters_, fractions);
  }
  MakeStatistics();
  RegisterGrids();
  // RegisterGrids is the last step of the set-up to use these names, so they may be cleared only
  // after it.
  for (std::string& name : gridFileNames_) name.clear();
  state_ = 1;
}

// The sequence of reads is the layout of the section: optional method line, two statistics files,
// name and write code of each grid, rain pause table, start-state switch, and last the parameters
// of method 2 or the expressions of method 3. Moving a read makes existing control files
// unreadable.
void siltingupclass::ReadSection() {
  const std::string& s = sectionHeader_;
  // the method line is optional: a first line that begins with an integer is one
  std::string line;
  // Taken before the line is read, so that a refused method can be reported at its own place and
  // not at the line after it.
  const size_t methodAt = control_.NextItemPosition();
  if (!control_.ReadLine(line)) ControlFileError(kValue2 + s, name_);
  // its leading integer, whatever follows: a statistics file named "2disp.stat"
  // in place of the method line is method 2
  char* end = nullptr;
  const long number = std::strtol(line.c_str(), &end, 10);
  // strtol leaves end at the start of the text when it finds no number, so a line such as
  // "disp.stat 1" goes to the else branch, while "2 some text" selects method 2 and the rest of
  // that line is dropped.
  if (end != line.c_str()) {
    method_ = static_cast<int32_t>(number);
    // a method of no formulas would leave the disposition unset
    CheckLine(control_, "method", method_, methodAt);
    ReadTwoValues(dispositionStatistics_.fileName, dispositionStatistics_.code, kValue2 + s);
  } else {
    // The line is already consumed from control_, so its text is scanned again through a reader of
    // its own. File name and code must therefore both stand on this one line.
    ControlFileReader first;
    first.SetContent(line + "\n");
    if (!first.Scan(dispositionStatistics_.fileName) || !first.Scan(dispositionStatistics_.code))
      ControlFileError(kValue2 + s, name_);
    method_ = 1;
  }
  ReadTwoValues(directRunoffStatistics_.fileName, directRunoffStatistics_.code,
                "name of the statistics for direct runoff from silting up model (QDSU) " + s);
  // Indexed by the same g as gridFileNames_, gridWriteCodes_ and the internal names in
  // RegisterGrids; a grid moved in one of these lists has to move in all of them.
  const char* names[kGridCount] = {"silting-up-disposition-grid, ", "RAINPAUSE-grid, ", "EKIN-grid, ", "TSBB-grid, ",
                                   "QDSU-grid, "};
  for (int32_t g = 0; g < kGridCount; ++g) {
    ReadValue(gridFileNames_[g], std::string("name of the ") + names[g] + s);
    ReadValue(gridWriteCodes_[g], std::string("Writegrid for ") + names[g] + s);
  }
  ReadRainPauseTable();
  ReadChecked(readStartState_, "read control parameter for storage grids for " + s, "storage grids");
  if (method_ == 2) {
    const char* texts[8] = {"parameter A for method 2 (I_0) ",  "parameter B for method 2 (I_inf) ",
                            "parameter C for method 2 (I_inf) ", "parameter D for method 2 (I_inf) ",
                            "parameter E for method 2 (C_v) ",  "parameter F for method 2 (C_v) ",
                            "parameter G for method 2 (C_v) ",  "parameter H for method 2 (C_v) "};
    // Pairs with texts by position, A to H, and the values are read straight into parameters_.
    double* values[8] = {&parameters_.a, &parameters_.b, &parameters_.c, &parameters_.d,
                         &parameters_.e, &parameters_.f, &parameters_.g, &parameters_.h};
    for (int32_t i = 0; i < 8; ++i) ReadValue(*values[i], texts[i] + s);
  } else if (method_ == 3) {
    ReadExpressionBlock();
    CompileExpressions();
  }
}

// ReadRainPauseTable carries on after this call as if the value were good, for instance by
// indexing codeToRow with the code, so this must not return.
void siltingupclass::RainPauseError(const std::string& what) {
  RefuseValue(control_, kRainPauseTable, "\n-----------------error------------\n", what, kHelp);
}

// The table is a run of sub-basin codes followed by one value for each marked row. The first loop
// marks the rows that have a value of their own, the second reads those values in row order and
// lets every other row copy the one before it. With codes 1 to 5 in the model, the list 1 3 5 and
// the values 0.2 0.4 0.6 give 0.2, 0.2, 0.4, 0.4, 0.6.
void siltingupclass::ReadRainPauseTable() {
  const int32_t n = zones_->zoneCount;
  const int32_t smallest = static_cast<int32_t>(zones_->records[1].zoneCode);
  const int32_t largest = static_cast<int32_t>(zones_->records[static_cast<size_t>(n)].zoneCode);
  listedCodes_.assign(static_cast<size_t>(n) + 1, -1);
  std::vector<bool> listed(static_cast<size_t>(n) + 1, false);
  minimumRainPause_.assign(static_cast<size_t>(n) + 1, 0.0);
  // code starts at the smallest one so that a failure of the very first read has a code to name;
  // previous is a row, not a code.
  int32_t code = smallest, previous = 1;
  for (;;) {
    const int32_t last = code;
    if (!control_.Scan(code))
      RainPauseError("error reading code[" + std::to_string(last) + "] for " + name_);
    // any code that has a sub-basin, the smallest (also 0) included
    const bool known = code >= smallest && code <= largest && code <= zones_->maxCode &&
                       zones_->codeToRow[static_cast<size_t>(code)] >= 1;
    if (!known)
      RainPauseError("error! there is no code " + std::to_string(code) + " (from " + controlFileName_ +
                         ") for a subbasin in " + name_);
    const int32_t k = zones_->codeToRow[static_cast<size_t>(code)];
    listedCodes_[static_cast<size_t>(k)] = code;
    // Applies when the list starts above the smallest code. With five rows and the list 3 5, row 1
    // is marked in place of row 3, so rows 1 to 4 get the first value and row 5 the second. A list
    // holding just the largest code gives its value to all rows.
    if (previous == 1 && !listed[1] && k != 1) {
      // the sub-basins up to the first listed code take the first value
      listedCodes_[1] = smallest;
      listed[1] = true;
      for (int32_t i = 2; i <= k; ++i) {
        listedCodes_[static_cast<size_t>(i)] = -1;
        listed[static_cast<size_t>(i)] = false;
      }
    } else {
      listed[static_cast<size_t>(k)] = true;
      // Rows skipped between two listed codes stay unmarked and inherit. The codes have to ascend:
      // after a step back, this loop would unmark rows that were already listed, and the values
      // would no longer match their codes.
      for (int32_t i = previous + 1; i < k; ++i) {
        listedCodes_[static_cast<size_t>(i)] = -1;
        listed[static_cast<size_t>(i)] = false;
      }
    }
    previous = k;
    // Reaching the largest code is the only regular end of the list, so the list must close with
    // it.
    if (code == largest) break;
  }
  control_.RestOfLine();
  for (int32_t i = 1; i <= n; ++i) {
    // Row 1 is marked in either branch above and never unmarked, so the copy from i - 1 always
    // finds a row that is already filled.
    if (!listed[static_cast<size_t>(i)]) {
      minimumRainPause_[static_cast<size_t>(i)] = minimumRainPause_[static_cast<size_t>(i - 1)];
      continue;
    }
    if (!control_.Scan(minimumRainPause_[static_cast<size_t>(i)]))
      RainPauseError("error reading RainPause[" + std::to_string(listedCodes_[static_cast<size_t>(i)]) + "] for " +
                         name_ + " (minimum rainpause)");
    CheckLine(control_, "minimum rain pause", minimumRainPause_[static_cast<size_t>(i)]);
  }
  control_.RestOfLine();
}

void siltingupclass::MakeStatistics() {
  const int32_t n = zones_->zoneCount;
  const std::pair<StatisticsFile*, const char*> files[2] = {{&dispositionStatistics_, "Silting_up_disposition_"},
                                                             {&directRunoffStatistics_, "Direct_Discharge_Silting_Up"}};
  for (const auto& [f, title] : files) {
    f->Open(StatisticsContext(), zones_->records.data(), n, f->code, 4, f->fileName);
    if (statisticsTable_) f->writer->WriteHeader(title, name_, *statisticsTable_, StatisticsTable::kUsable);
  }
}

// Creates or reads the five grids of the model and enters each in the grid store under its
// internal name.
void siltingupclass::RegisterGrids() {
  const char* internal[kGridCount] = {"SiltingUpDisposition", "RainPause", "KineticEnergy",
                                      "TimeSinceLastSoilTillage", gridname::kDirectRunoffSiltingUp};
  const double nodata = geometry_.nodata;
  for (int32_t g = 0; g < kGridCount; ++g) {
    const int32_t p =
        FreePosition(1, "no free grid left, allowed number of grids is (contact the author)", GridStore::kFull, "!");
    // The direct runoff starts at 0 even when the other four grids continue from a stored state.
    if (readStartState_ == 1 && g != kDirectRunoff) {
      BeforeReadingState(gridFileNames_[g]);
      ReadGrid(gridFileNames_[g], grids_[g], 0, true, true, nodata, false, true, 0, false);
    } else {
      const Matrix m = grids_[g] = matrix(firstRow_, lastRow_, 1, geometry_.ncols, geometry_.nrows);
      domain_.ForEachRow([&](int32_t r) {
        for (int32_t c = domain_.FirstColumn(r); c <= domain_.LastColumn(r); ++c) m[r][c] = domain_.IsValid(r, c) ? 0.0 : nodata;
      });
    }
    RegisterGrid(p, gridFileNames_[g], grids_[g], nullptr, 0, internal[g], gridWriteCodes_[g], firstRow_, lastRow_);
    // Set only once the grid is registered. If an exception comes earlier, the position is still 0
    // and FreeOwnData frees the grid without touching the store.
    gridPositions_[g] = p;
  }
}

// Keeps an input that is already linked. Otherwise one of three candidate grids must exist, and
// interceptionFirst decides which candidates are offered.
void siltingupclass::LinkWaterInput(bool interceptionFirst) {
  if (flowControl_ <= 0 || waterInput_) return;
  const waterpath::Candidates c = waterpath::Ground(interceptionFirst);
  SetWaterInput((*store_)[RequireAnyGrid3(c[0], c[1], c[2])].data);
}

// Unlike LinkWaterInput, this replaces an input that was linked before.
void siltingupclass::SetWaterInput(Matrix grid) {
  if (flowControl_ > 0) waterInput_ = grid;
}

void siltingupclass::InitTracers(int32_t count, const tracer_info_table* table, StatisticsTable* statistics,
                                 int32_t statisticsSize) {
  if (flowControl_ <= 0) return;
  RunWithErrorCode([&] {
    // Has to come first, since the links below are sized and counted by tracerCount_.
    teilmodellklasse::InitTracers(count, table, statistics, statisticsSize);
    tracerInputs_.assign(static_cast<size_t>(tracerCount_) + 1, nullptr);
    for (int32_t t = 1; t <= tracerCount_; ++t) {
      const auto flux = [&](const char* source) { return FormatText(gridname::kTracerFlux, t, source); };
      int32_t p = FindFirstInput({flux(section::kInterception), flux(section::kSnow), flux(section::kIrrigation)});
      // None of the three usual sources exists for this tracer, so the search is repeated with the
      // plain input flux as a fourth choice, and now one of them is required.
      if (p == 0)
        p = RequireAnyGrid4(flux(section::kInterception), flux(section::kSnow), flux(section::kIrrigation),
                            flux("input"));
      tracerInputs_[static_cast<size_t>(t)] = (*store_)[p].data;
    }
  });
}

void siltingupclass::FinishTracers() {
  if (flowControl_ <= 0) return;
  teilmodellklasse::FinishTracers();
}

void siltingupclass::FlushOutputs() {
  if (flowControl_ <= 0) return;
  for (StatisticsFile* f : {&dispositionStatistics_, &directRunoffStatistics_})
    if (f->writer) f->writer->FlushRows();
  // The size test keeps the loop inside tracerRecords_ when it holds fewer entries than the tracer
  // count suggests, or none.
  for (int32_t t = 1; t <= tracerCount_ && static_cast<size_t>(t) < tracerRecords_.size(); ++t)
    if (auto& s = tracerRecords_[static_cast<size_t>(t)].statistic) s->FlushRows();
}

// Runs after a failed set-up as well as from Release, so each step has to cope with things that
// were never made: writers may be null, and grids may be missing or not yet registered.
void siltingupclass::FreeOwnData() {
  minimumRainPause_.clear();
  for (StatisticsFile* f : {&dispositionStatistics_, &directRunoffStatistics_}) {
    if (f->writer) f->writer->Finish();
    f->writer.reset();
    f->records.clear();
  }
  for (int32_t g : {kDisposition, kRainPause, kDirectRunoff, kKineticEnergy, kTillageTime}) {
    if (gridPositions_[g] > 0) {
      // A registered grid is freed with the row range of its store entry. The entry is held by
      // reference, so it must be used before ReleaseGrid gives the position back.
      const GridStoreEntry& e = (*store_)[gridPositions_[g]];
      free_matrix(grids_[g], e.firstRow, e.lastRow, 1, geometry_.ncols);
      ReleaseGrid(gridPositions_[g]);
    } else if (grids_[g]) {
      free_matrix(grids_[g], firstRow_, lastRow_, 1, geometry_.ncols);
    }
    // With pointer and position reset, a second call or the destructor finds nothing left to free.
    grids_[g] = nullptr;
    gridPositions_[g] = 0;
  }
  // These vectors hold links to matrices taken from the grid store; clearing them drops the links
  // and frees no grid.
  landuseGrids_.clear();
  vegetationCoverageGrids_.clear();
  expressions_.clear();
  programs_.clear();
}

void siltingupclass::Release() {
  // Comes before the base release because FreeOwnData still needs the store to look up and give
  // back its positions.
  if (flowControl_ > 0) FreeOwnData();
  modelobject::Release();
}
