// Glaciers at set-up: the section "[ice_firn]", the checks of the glacier
// grids, the glacier statistics, grids and shares per sub-basin, the firn
// stack and the glacier list of dynamic glaciers.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "io/zonalstatistic.h"
#include "core/SectionLines.h"
#include "core/StoredSpans.h"
#include "core/ZoneRanking.h"
#include "snow/SnowGridNames.h"
#include "snow/schneemodellklasse.h"

namespace {

// Indexed directly by month 1 to 12; entry 0 only pads the array so that no month needs a shift.
// February counts 28 days, so day 29 of month 2 is refused as an evaluation day.
constexpr int32_t kMonthLengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr const char* kHead = "\n------------- Fatal Error: -------------\n";

// The name of the statistics of snow melt on glaciers of the static methods:
// "_qsgl_" before the extension of the glacier runoff statistics, or after a
// name without one.
std::string SnowOnGlacierName(const std::string& name) {
  // A dot starts an extension only when it stands behind the last slash. "out/qglac.stat" becomes
  // "out/qglac_qsgl_.stat", while "out.d/qglac" has its only dot in the directory and becomes
  // "out.d/qglac_qsgl_".
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + "_qsgl_";
  return name.substr(0, dot) + "_qsgl_" + name.substr(dot);
}

}  // namespace

// The order of the steps matters. The method is read first because it decides which glacier grids
// are needed and how many lines of the section follow. The grids are fetched and checked next,
// then the vectors per sub-basin are sized, then the rest of the section is read into them. Only
// after that are the names and the read flag known with which the dynamic grids can be replaced by
// saved states, and the shares are summed from the values that result.
void schneemodellklasse::SetUpGlaciers() {
  hasGlaciers_ = true;
  const std::string header = "[ice_firn]";
  ControlFileReader file;
  if (!file.Open(controlFileName_)) ThrowFatal(*log_, errc::kControlOpen, "error opening ", controlFileName_);
  if (!file.FindSection(header)) ControlFileError(header, "(EOF)");
  ReadChecked(file, g_.method, "Glacier-Method for " + header, "method");
  // The debris grid is optional: a position of 0 or less means there is none, and debris_ is then
  // left as it was.
  if (const int32_t p = FindGrid("debris_on_glaciers", true); p > 0) debris_ = (*store_)[p].data;
  if (!g_.Dynamic()) {
    const GridStoreEntry& glaciers = (*store_)[RequireGrid(gridname::kStaticGlaciers)];
    glacierGrid_ = glaciers.data;
    // 1 ice, 2 firn: 1.5 would melt as neither and still count as glacier
    RefuseFractions(*log_, kSectionFailure, glaciers.fileName, gridname::kStaticGlaciers, glacierGrid_, domain_);
  } else {
    // Dynamic glaciers hold their storages for all rows of the grid, not just for firstRow_ to
    // lastRow_. The bounds must be set before CheckGlacierGrids, which loops over them; the state
    // files and the grids registered later use the same bounds.
    wholeGridStorage_ = true;
    storageFirstRow_ = 1;
    storageLastRow_ = geometry_.nrows;
    // the yearly update changes both
    glacierGrid_ = InputGrid(gridname::kGlacierizedCells, Need::kRequired, Access::kReadWrite);
    // The position is kept here, not just the data, because the messages of CheckGlacierGrids also
    // need the file name of the codes.
    const int32_t codes = FindInput(gridname::kGlacierCodes, Need::kRequired, Access::kReadWrite);
    glacierCodes_ = (*store_)[codes].data;
    glacierCodesFileName_ = (*store_)[codes].fileName;
    CheckGlacierGrids();
  }
  // One element more than there are sub-basins: rows count from 1, and row 0 is what SubbasinOf
  // returns for a cell without one. The sizes must be set before ReadGlacierSection, which writes
  // the initial outflows into the elements glacierOutflow_ already has; an empty vector would take
  // none of them.
  const size_t subbasins = static_cast<size_t>(subbasins_.zoneCount) + 1;
  glacierOutflow_.assign(subbasins, {});
  glacierRunoff_.assign(subbasins, 0.0);
  glacierInput_.assign(subbasins, {});
  for (auto& sums : meltSums_) sums.assign(subbasins, MeltSums{});
  ReadGlacierSection(file);
  file.Close();
  // Needs the mass balance name, its write code and the read flag from the section, and may
  // overwrite the fractions in glacierGrid_. It therefore stands behind the reading and ahead of
  // the shares.
  if (g_.Dynamic()) KeepGlacierGridsAsStates();

  for (Statistic s : {kFirnMeltStatistic, kIceMeltStatistic, kGlacierSnowMeltStatistic, kGlacierRunoffStatistic,
                      kMassBalanceStatistic, kGlacierPartMassBalanceStatistic})
    statistics_[s].decimals = 5;
  statistics_[kFirnStatistic].decimals = 4;
  MakeStatistic(kFirnMeltStatistic, "glacier_melt_from_firn_areas__", true);
  MakeStatistic(kIceMeltStatistic, "glacier_melt_from_ice_areas__", true);
  MakeStatistic(kGlacierSnowMeltStatistic, "snow_melt_from_ice_areas__", true);
  MakeStatistic(kGlacierRunoffStatistic, "glacier_melt_total(firn+ice)__", true);
  MakeStatistic(kStorageWithoutGlaciersStatistic, "snow_storage_in_mm_WITHOUT_GLACIERS_");
  if (g_.Radiation()) {
    // the station's radiation where there is one, else the clear-sky beams of the radiation correction
    const std::vector<std::string> radiation{gridname::kGlobalRadiation, gridname::kClearSkyBeamSum};
    // A position found among the inputs is used as it is; RequireAnyGrid is called only when
    // neither of the two grids was found.
    const int32_t p = FindFirstInput(radiation);
    glacierRadiation_ = (*store_)[p > 0 ? p : RequireAnyGrid(radiation)].data;
  }
  // The shares cover the whole grid, so one instance is enough to sum them. The glacier list is
  // built under the same condition.
  if (instance_ == 0) MakeGlacierShares();
  // The file names of these three statistics stand in the part of the section that
  // ReadGlacierSection reads for dynamic glaciers only.
  if (g_.Dynamic()) {
    MakeStatistic(kFirnStatistic, "WE_in_firn_[mm_per_subbasin]", true);
    MakeStatistic(kMassBalanceStatistic, "glacier_mass_balance_[mm_per_subbasin]", true);
    MakeStatistic(kGlacierPartMassBalanceStatistic, "glacier_mass_balance_[mm_GlacierPartOfSubbasin]", true);
  }
}

// Reads on from the line behind the method, where SetUpGlaciers left the file. Values are taken
// strictly in sequence, so the order of the calls is the format of the section: moving, adding or
// dropping one shifts each value behind it. Static methods end after the runoff statistic, dynamic
// ones go on to the optional parameters for new glaciers.
void schneemodellklasse::ReadGlacierSection(ControlFileReader& file) {
  const std::string h = "[ice_firn]";
  const auto value = [&](auto& target, const char* text) { ReadValue(file, target, text + h); };
  const auto statistic = [&](Statistic s, const char* text) {
    ReadTwoValues(file, statistics_[s].fileName, statistics_[s].code, text + h);
  };
  // a negative recession constant would let the storages grow without end
  for (auto [target, text, field] :
       {std::tuple{&g_.ddfIce, "DDFice  for ", "DDFice"}, std::tuple{&g_.ddfFirn, "DDFfirn for ", "DDFfirn"},
        std::tuple{&g_.ddfSnow, "DDFsnow for ", "DDFsnow"}, std::tuple{&g_.mf, "MF  for ", "MF"},
        std::tuple{&g_.aIceMin, "Aice_min for ", ""}, std::tuple{&g_.aIceMax, "Aice_max for ", ""},
        std::tuple{&g_.aSnowMin, "Asnow_min for ", ""}, std::tuple{&g_.aSnowMax, "Asnow_max for ", ""},
        std::tuple{&g_.kIce, "kice_els for ", "kice_els"}, std::tuple{&g_.kFirn, "kfirn_els ", "kfirn_els"},
        std::tuple{&g_.kSnow, "ksnow_els for ", "ksnow_els"},
        std::tuple{&g_.qIce0, "initial Qice_els for ", "initial Qice_els"},
        std::tuple{&g_.qFirn0, "initial Qfirn_els ", "initial Qfirn_els"},
        std::tuple{&g_.qSnow0, "initial Qsnow_els for ", "initial Qsnow_els"}}) {
    // The order of the table above is the order of the lines in the control file. The third piece
    // of an entry is the field name for the range check; the four aIce and aSnow limits leave it
    // empty and are read without one.
    value(*target, text);
    if (*field != '\0') CheckLine(file, field, *target);
  }
  // every sub-basin starts with the outflows read
  for (GlacierStorages::Flows& q : glacierOutflow_) q = {g_.qIce0, g_.qFirn0, g_.qSnow0};
  value(meltFirn_.fileName, "name of the firn grid for ");
  value(meltFirn_.writeCode, "write code for firn grid for ");
  statistic(kFirnMeltStatistic, "name of the qfirn-statistic-file for ");
  value(meltIce_.fileName, "name of the ice grid for ");
  value(meltIce_.writeCode, "write code for ice grid for ");
  statistic(kIceMeltStatistic, "name of the qice-statistic-file for ");
  statistic(kGlacierRunoffStatistic, "name of the qglac-statistic-file for ");
  // For static methods the section ends here and has no line for the snow melt on glaciers. Its
  // file name is derived from that of the runoff statistic and it shares that statistic's code, so
  // both are switched together.
  if (!g_.Dynamic()) {
    StatisticFile& snow = statistics_[kGlacierSnowMeltStatistic];
    snow.fileName = SnowOnGlacierName(statistics_[kGlacierRunoffStatistic].fileName);
    snow.code = statistics_[kGlacierRunoffStatistic].code;
    return;
  }
  statistic(kGlacierSnowMeltStatistic, "name of the qSnowOnGlac-statistic-file for ");
  // With 1 the glacier states are read from their files, both in KeepGlacierGridsAsStates and in
  // RegisterGlacierGrids; with another value the firn stack and the storages are made anew.
  ReadChecked(file, g_.readGrid, "read grid parameter for glacier model " + h, "read grid");
  // a value that runs on ("0,5") is named before the entry of the line
  const auto failed = [&](const auto&... pieces) {
    RefuseValue(file, kSectionFailure, pieces...);
  };
  // values that would write past the firn stack, divide by zero or never reach the update, each held to its
  // range as it is read
  const auto scan = [&](auto& target, const char* field) {
    // An empty field name takes the value without a range check. A false return ends the && chain
    // of the caller, so once a value cannot be read none of the later ones is tried, and the
    // message names the whole group.
    if (*field == '\0') return file.Scan(target);
    if (!ScanLine(file, target, field)) return false;
    CheckLine(file, field, target);
    return true;
  };
  // Three values share one line; RestOfLine then moves past whatever follows them. The number of
  // levels is also the highest index of the firn stack, as level 0 holds the total. It counts only
  // for a new stack, since a stack read from file brings its own number.
  if (!(scan(g_.firnLevels, "firn_levels") && scan(g_.firnBase, "") && scan(g_.deltaFirnPer100m, "")))
    failed(kHead, "Could not read the three parameters firn_levels (int),\n",
               "firn_base (double), and deltafirnper100m (double)  \n", "for dynamic glacier modelling ");
  file.RestOfLine();
  // The day is scanned without a range of its own because its upper limit depends on the month,
  // which comes after it. Its place in the file is noted at once, as scanning the month would move
  // LastNumber on and the message would point to the wrong value.
  const bool day = file.Scan(g_.evaluationDay);
  const size_t dayAt = file.LastNumber();
  if (!(day && scan(g_.evaluationMonth, "GMBEvalMonth")))
    failed(kHead, "Could not read the two parameters GMBEvalDay (int 1...31)\n",
               "and GMBEvalMonth (int 1..12) for dynamic glacier modelling ");
  // The month has passed its own check in scan before it serves as an index. Day 31 with month 4
  // is refused, since the table holds 30 there; day 31 with month 5 passes.
  if (!(g_.evaluationDay >= 1 && g_.evaluationDay <= kMonthLengths[g_.evaluationMonth]))
    ThrowFatal(*log_, kSectionFailure, kHead,
               "The parameter GMBEvalDay for dynamic glacier modelling must be a day of GMBEvalMonth (February has "
               "28). Here: ",
               g_.evaluationDay, " (control file ", sectionlines::PlaceOf(file, dayAt).where, ")");
  file.RestOfLine();
  if (!(scan(g_.vaScaling, "VAscaling") && scan(g_.vaExponent, "VAexponent") &&
        scan(g_.elevationBands, "numElevBands") && scan(g_.extraWeightFactorBand0, "extraWeightFactorBand0")))
    failed(kHead,
               "Could not read the four parameters VAscaling, VAexponent, numElevBands and extraWeightFactorBand0\n",
               "for Volume-Area-Relation in dynamic glacier modelling ");
  file.RestOfLine();

  value(firnGrid_.fileName, "name of the firn stack for ");
  value(firnGrid_.writeCode, "write code for the firn stack in ");
  statistic(kFirnStatistic, "name of the firn-statistic-file for ");
  // This name is also the base of four further state files: the current glacier cells and codes,
  // and those of the step before. They take over the write code below as well, so that the whole
  // set is written together.
  value(massBalance_.fileName, "name of the glacier mass balance grid for ");
  value(massBalance_.writeCode, "write code for glacier mass balance grid in ");
  value(oldMassBalance_.fileName, "name of the glacier mass balance grid (old reference) for ");
  value(oldMassBalance_.writeCode, "write code for glacier mass balance grid (old reference) in ");
  statistic(kMassBalanceStatistic, "name of the glacier mass balance statistics file (1) for ");
  statistic(kGlacierPartMassBalanceStatistic, "name of the glacier mass balance statistics file (2) for ");
  ReadChecked(file, g_.debrisScaling, "global debris scaling factor (requirede when using a debris_on_glaciers grid) " + h,
              "debris scaling factor");
  statistic(kStorageWithoutGlaciersStatistic, "name of the sow statistics for snow on glacier for ");
  struct GridLines {
    OwnGrid* grid;
    const char* name;
    const char* writeCode;
  };
  for (const GridLines& l : std::initializer_list<GridLines>{
           {&solidOnGlacier_, "name of the snow storage grid (solid fraction of WE, glacierized fraction of cell) for ",
            "write code for snow storage grid (solid fraction of WE, glacierized fraction of cell) in "},
           {&liquidOnGlacier_,
            "name of the snow storage grid (liquid fraction of WE, glacierized fraction of cell) for ",
            "write code for snow storage grid (liquid fraction of WE, glacierized fraction of cell) in "},
           {&totalOnGlacier_, "name of the snow storage grid (total on glacierized fraction of cell) for ",
            "write code for snow storage grid (total on glacierized fraction of cell) in "},
           {&snowMeltOnGlacier_,
            "name of the snow snow melt grid (incl. rain, total on glacierized fraction of cell) for ",
            "write code for snow melt grid (incl. rain, total on glacierized fraction of cell) in "},
           {&surfaceTemperatureOnGlacier_,
            "name of the snow surface temperature grid (incl. rain, total on glacierized fraction of cell) for ",
            "write code for snow surface temperature  (incl. rain, total on glacierized fraction of cell) in "},
           {&snowTemperatureOnGlacier_,
            "name of the snow temperature grid (incl. rain, total on glacierized fraction of cell) for ",
            "write code for snow temperature grid (incl. rain, total on glacierized fraction of cell) in "},
           {&snowEvaporationOnGlacier_,
            "name of the snow evaporation grid (incl. rain, total on glacierized fraction of cell) for ",
            "write code for snow evaporation grid (incl. rain, total on glacierized fraction of cell) in "}}) {
    // Each grid takes two lines, first the name and then the write code, in the order of the
    // table. A grid added to the table therefore needs its two lines at the same place in the
    // control file.
    value(l.grid->fileName, l.name);
    value(l.grid->writeCode, l.writeCode);
  }
  // Both values go into locals first, so that g_ changes only when the pair is complete. If just
  // the first can be read, it is dropped and both defaults stay in force, as the warning says.
  double maxSnow = 0.0, relSize = 0.0;
  // a new glacier cell of no size would divide its snow by 0
  if (scan(maxSnow, "maxSnowPackToCreateGlacier") && scan(relSize, "relSizeNewGlacier")) {
    g_.maxSnowPackToCreateGlacier = maxSnow;
    g_.relSizeNewGlacier = relSize;
  } else {
    // This line is optional, so values that are not there lead to a warning and not to a stop. The
    // call comes first to deal with a line that is malformed, and the warning is reached only when
    // it returns.
    RefuseMalformed(file, "maxSnowPackToCreateGlacier and relSizeNewGlacier for ");
    *log_ << "WARNING: \n------------- warning: -------------\n"
          << "Could not read the two optional parameters maxSnowPackToCreateGlacier (double),\n"
          << "and relSizeNewGlacier (double) for dynamic glacier modelling that will be used for creating new "
             "glaciers\n"
          << "Setting default values of 1000 and 0.25, i.e. 1000 mm SWE will rmain on a cell that is partly "
             "glacierized already, the rest is put into the glacier.\n"
          << "For cells with no existing glacier, the amount > 1000 will be used to create a glacier that "
             "encompasses 25% of the cell"
          << DiagnosticsLog::kEndMarker;
  }
  file.RestOfLine();
}

// The two state grids share the matrices of glacierGrid_ and glacierCodes_ and hold no copies.
// Values read from the state files thus replace the input values in place, and whatever the yearly
// update changes there is what gets written as state.
void schneemodellklasse::KeepGlacierGridsAsStates() {
  // beside the mass balance, written with it: a run that reads the glacier
  // states goes on with the glaciers the last update left
  const std::pair<OwnGrid*, const char*> kept[] = {{&glacierCellsState_, "_GlacierizedCells"},
                                                    {&glacierCodesState_, "_GlacierCodes"}};
  for (auto [grid, suffix] : kept) {
    grid->fileName = StateFileBeside(massBalance_.fileName, suffix);
    grid->writeCode = massBalance_.writeCode;
  }
  glacierCellsState_.data = glacierGrid_;
  glacierCodesState_.data = glacierCodes_;
  if (g_.readGrid == 1) {
    std::vector<std::string> missing;
    if (!ReadStateValues(glacierCellsState_.fileName, glacierGrid_, storageFirstRow_, storageLastRow_, 0.0,
                         std::numeric_limits<double>::max()))
      missing.push_back(glacierCellsState_.fileName);
    // The limits differ from those of the fractions: codes may go down to -1, and their upper
    // limit is the largest value an int32_t can hold.
    if (!ReadStateValues(glacierCodesState_.fileName, glacierCodes_, storageFirstRow_, storageLastRow_, -1.0,
                         std::numeric_limits<int32_t>::max()))
      missing.push_back(glacierCodesState_.fileName);
    WarnStatesMissing(missing, "glacier cells of the last yearly update",
                      "the glaciers start as GlacierizedCells and GlacierCodes of the control file give them");
    // With at least one file read, the grids are no longer the pair that SetUpGlaciers checked.
    // Fractions from a state combined with codes from the input could leave a glacier cell without
    // a code. If both files are missing, the checked input values still stand and there is nothing
    // to repeat.
    if (missing.size() < 2) CheckGlacierGrids();
  }
  for (auto [grid, name] : {std::pair{&glacierCellsState_, gridname::kGlacierizedCellsState},
                            std::pair{&glacierCodesState_, gridname::kGlacierCodesState}})
    grid->position =
        grids_.Register({name, grid->fileName, grid->writeCode, storageFirstRow_, storageLastRow_}, grid->data);
}

// Stops the run unless the codes are whole numbers, each cell with a glacier fraction has a code,
// at least one cell is glacierized and at least one positive code lies inside a sub-basin. It runs
// on the input grids and again after states have replaced them, and needs the storage rows to be
// set.
void schneemodellklasse::CheckGlacierGrids() {
  // a glacier is its code: 3.5 would join glacier 3
  RefuseFractions(*log_, kSectionFailure, glacierCodesFileName_, gridname::kGlacierCodes, glacierCodes_, domain_);
  const double nodata = geometry_.nodata;
  bool glacierised = false, coded = false;
  for (int32_t r = storageFirstRow_; r <= storageLastRow_; ++r)
    for (int32_t c = domain_.FirstColumn(r); c <= domain_.LastColumn(r); ++c) {
      const double f = glacierGrid_[r][c];
      // A code is required only where there is ice: a cell with fraction 0 may have nodata as its
      // code.
      if (f > 0.0 && glacierCodes_[r][c] == nodata)
        ThrowFatal(*log_, kSectionFailure,
                   "\n-----------Fatal Error:----------\nThere is a cell in the GlacierizedCells-grid having no valid "
                   "value in \n",
                   gridname::kGlacierCodes, " (must be an integer ID for each separate glacier) at row ", r,
                   " and col ", c);
      if (f > 0.0) glacierised = true;
      // Only positive codes inside a sub-basin count here, whereas the test for glacierized cells
      // above accepts a cell anywhere in the domain. A code grid that covers only cells outside
      // the sub-basins is therefore refused.
      if (subbasinGrid_[r][c] != nodata && glacierCodes_[r][c] > 0.0) coded = true;
    }
  if (!glacierised)
    ThrowFatal(*log_, kSectionFailure,
               "\n-----------Fatal Error:----------\nThere are no glacierized cells in GlacierizedCells-grid (all "
               "nodata or equal to 0)!");
  if (!coded)
    ThrowFatal(*log_, kSectionFailure, "\n----------- Fatal Error: ----------\nThe ", gridname::kGlacierCodes,
               " grid (", glacierCodesFileName_, ")contains nodata values only. \n",
               "Dynamic glacier modelling will not be possible without \n", "distinct glacier codes for each glacier");
}

// Sums the glacierized and the unglacierized area of each sub-basin in units of cells. Each cell
// adds 1 in total: a fraction of 0.3 gives 0.3 to one sum and 0.7 to the other.
void schneemodellklasse::MakeGlacierShares() {
  shares_.assign(static_cast<size_t>(subbasins_.zoneCount) + 1, SubbasinGlacierShare{});
  const double nodata = geometry_.nodata;
  for (int32_t r = 1; r <= geometry_.nrows; ++r)
    for (int32_t c = domain_.FirstColumn(r); c <= domain_.LastColumn(r); ++c) {
      // Written as a negated comparison so that NaN is skipped along with nodata and values below
      // it.
      if (!(subbasinGrid_[r][c] > nodata)) continue;
      const int32_t j = SubbasinOf(r, c);
      // Row 0 means that the cell's code belongs to no sub-basin; shares_[0] thus keeps its
      // initial values.
      if (j < 1) continue;
      SubbasinGlacierShare& s = shares_[static_cast<size_t>(j)];
      const double f = glacierGrid_[r][c];
      // Static grids mark firn with 2, which has to count as one full cell. In the branch below it
      // would add 2 to the glacier sum and -1 to the rest. A value of exactly 1 goes through that
      // branch and correctly adds 1 and 0.
      if (f > 1.0) {
        s.glacierized = 1;
        s.glacierSum += 1.0;
      } else if (f > 0.0) {
        s.glacierized = 1;
        s.glacierSum += f;
        s.unglacierizedSum += 1.0 - f;
      } else {
        s.unglacierizedSum += 1.0;
      }
    }
}

// Turns the code of a cell into its sub-basin row, with 0 for "none". The range is tested before
// the cast, because converting NaN, a negative or a too large double to size_t is undefined. With
// a map of 6 entries, code 5 looks up entry 5, while 6, -9999 and NaN return 0.
int32_t schneemodellklasse::SubbasinOf(int32_t r, int32_t c) const {
  const double v = subbasinGrid_[r][c];
  const std::vector<int32_t>& map = subbasins_.codeToRow;
  if (!(v >= 0.0 && v < static_cast<double>(map.size()))) return 0;
  return map[static_cast<size_t>(v)];
}

// ------------------------------------------------------------------ grids

void schneemodellklasse::RegisterGlacierGrids() {
  // Two row ranges are in use below. The states of dynamic glaciers span the storage rows, that is
  // the whole grid, while the melt and evaporation of a step span only firstRow_ to lastRow_.
  const int32_t first = storageFirstRow_, last = storageLastRow_;
  const Matrix mask = subbasinGrid_;
  MakeOwnGrid(meltFirn_, "melt_from_firn", firstRow_, lastRow_, false, 0.0, true, mask);
  MakeOwnGrid(meltIce_, "melt_from_ice", firstRow_, lastRow_, false, 0.0, true, mask);
  // Static methods need nothing but the two melt grids.
  if (!g_.Dynamic()) return;
  const bool read = g_.readGrid == 1;
  if (read)
    ReadGlacierState();
  else
    MakeFirnStack();
  // When states are read, ReadGlacierState has already loaded both mass balance grids, so they are
  // made here only for a fresh start.
  if (!read) {
    MakeOwnGrid(massBalance_, gridname::kGlacierMassBalance, first, last, false, 0.0, true, mask);
    MakeOwnGrid(oldMassBalance_, "OldGlacierMassBalance", first, last, false, 0.0, true, mask);
  } else {
    // either reference stands in for a hole of the other
    const double nodata = geometry_.nodata;
    const Matrix b = massBalance_.data, old = oldMassBalance_.data;
    for (int32_t r = first; r <= last; ++r)
      for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, geometry_.ncols); c <= cHeld; ++c) {
        // The order of the two lines does not lose a value: with -120 in one grid and nodata in
        // the other, both end up with -120. Only where both have nodata does the hole remain.
        if (b[r][c] == nodata) b[r][c] = old[r][c];
        if (old[r][c] == nodata) old[r][c] = b[r][c];
      }
  }
  for (auto [grid, name] : {std::pair{&solidOnGlacier_, gridname::kGlacierSolidSnowStorage},
                            std::pair{&liquidOnGlacier_, "LiquidSnowStorage_onGlacier"},
                            std::pair{&totalOnGlacier_, gridname::kGlacierTotalSnowStorage}}) {
    if (read) {
      ReadOwnGrid(*grid, name, first, last, 0.0, true);
      if (!grid->linked) CheckStateRange(grid->fileName, grid->data, 0.0, kLargestStorage);
    } else
      MakeOwnGrid(*grid, name, first, last, false, 0.0, true, mask);
  }
  if (p_.EnergyBalance()) {
    for (auto [grid, name] : {std::pair{&surfaceTemperatureOnGlacier_, gridname::kGlacierSnowSurfaceTemperature},
                              std::pair{&snowTemperatureOnGlacier_, "snowtemp_onGlacier"}}) {
      if (read)
        ReadOwnGrid(*grid, name, firstRow_, lastRow_, 0.0, false, 0);
      else
        MakeOwnGrid(*grid, name, first, last, true, 0.0, true, mask);
    }
    // This grid has no lines in the control file section, so its internal name also serves as its
    // file name.
    energyBalanceOnGlacier_.fileName = gridname::kGlacierEnergyBalance;
    MakeOwnGrid(energyBalanceOnGlacier_, gridname::kGlacierEnergyBalance, first, last, true, 0.0, true, mask);
  }
  // the fractions of the step before and the codes the update started from,
  // kept with the glacier states
  glacierCellsOld_.fileName = StateFileBeside(massBalance_.fileName, "_GlacierizedCellsOld");
  glacierCodesOld_.fileName = StateFileBeside(massBalance_.fileName, "_GlacierCodesOld");
  glacierCellsOld_.writeCode = glacierCodesOld_.writeCode = massBalance_.writeCode;
  MakeOwnGrid(glacierCellsOld_, gridname::kGlacierizedCellsOld, first, last, false, 0.0, false);
  MakeOwnGrid(glacierCodesOld_, "GlacierCodesOld", first, last, false, 0.0, false);
  // The copy comes before the state files are read, so that a file that cannot be read leaves the
  // current values in place and the first comparison finds no change. By now glacierGrid_ and
  // glacierCodes_ already hold the states, if KeepGlacierGridsAsStates read them.
  for (int32_t r = first; r <= last; ++r)
    for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, geometry_.ncols); c <= cHeld; ++c) {
      glacierCellsOld_.data[r][c] = glacierGrid_[r][c];
      glacierCodesOld_.data[r][c] = glacierCodes_[r][c];
    }
  if (read) {
    std::vector<std::string> missing;
    if (!ReadStateValues(glacierCellsOld_.fileName, glacierCellsOld_.data, first, last, 0.0,
                         std::numeric_limits<double>::max()))
      missing.push_back(glacierCellsOld_.fileName);
    if (!ReadStateValues(glacierCodesOld_.fileName, glacierCodesOld_.data, first, last, -1.0,
                         std::numeric_limits<int32_t>::max()))
      missing.push_back(glacierCodesOld_.fileName);
    WarnStatesMissing(missing, "glacier cells of the step before",
                      "they start as the glacier cells read, so the first step sees no change of the glaciers");
    // Looks for a cell whose fraction in the step before differs from the current one, for example
    // 0.40 then and 0.35 now. The outer loop ends after the first row with such a cell.
    bool updated = false;
    for (int32_t r = first; r <= last && !updated; ++r)
      for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, geometry_.ncols); c <= cHeld; ++c)
        updated = updated || glacierCellsOld_.data[r][c] != glacierGrid_[r][c];
    // The warning needs both files: where one is missing, its grid is still the copy made above
    // and the comparison would not describe a saved step.
    if (missing.empty() && updated)
      *log_ << "WARNING: " << name_ << ": the glacier states were written at the step of a yearly update ("
            << glacierCellsOld_.fileName << " and " << glacierCellsState_.fileName
            << " differ): with the groundwater model on, the exchange it handed to the soil columns of the cells "
               "before the update is not among the states, and the run departs slightly from one never stopped; "
               "states of any later step continue it"
            << DiagnosticsLog::kEndMarker;
  }
  // Melt and evaporation belong to a single step and are no states, so they are made anew even
  // when the other grids are read.
  MakeOwnGrid(snowMeltOnGlacier_, "SnowMelt_onGlacier", firstRow_, lastRow_, false, 0.0, true, mask);
  MakeOwnGrid(snowEvaporationOnGlacier_, gridname::kGlacierSnowEvaporation, firstRow_, lastRow_, false, 0.0, true,
              mask);
  if (instance_ == 0) InitialiseGlacierList();
}

// Loads the firn stack and both mass balance grids. The stack comes first because its number of
// levels sets g_.firnLevels, which the registration below passes on. The stack is handed to grids_
// before the first check that can throw.
void schneemodellklasse::ReadGlacierState() {
  // the stack's level count replaces firn_levels
  Matrix3D stack = nullptr;
  const int32_t top = ReadStack(firnGrid_.fileName, stack, true);
  firnStack_ = stack;
  grids_.Adopt(firnStack_, 1, geometry_.nrows);
  // Level 0 is the sum of the levels above it, so a stack whose highest level is 0 holds a total
  // without any layers to go with it.
  if (top < 1)
    ThrowFatal(*log_, kSectionFailure, kHead, "The firn stack ", firnGrid_.fileName,
               " for dynamic glacier modelling must hold firn levels above level 0. Here its highest level is ", top);
  g_.firnLevels = top;
  CheckStateRange(firnGrid_.fileName, firnStack_, 0, top, 0.0, kLargestStorage);
  OwnGrid& g = firnGrid_;
  // firnGrid_.data is a plain grid with a copy of level 0. It is registered together with the
  // stack, so a change to the total has to reach both.
  g.data = grids_.NewMatrix(storageFirstRow_, storageLastRow_);
  for (int32_t r = firstRow_; r <= lastRow_; ++r)
    for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, geometry_.ncols); c <= cHeld; ++c)
      g.data[r][c] = firnStack_[r][c][0];
  g.position = grids_.Register({"firn_WE_stack", g.fileName, g.writeCode, storageFirstRow_, storageLastRow_}, g.data,
                               firnStack_, g_.firnLevels);
  ReadOwnGrid(massBalance_, gridname::kGlacierMassBalance, storageFirstRow_, storageLastRow_, 0.0, true);
  ReadOwnGrid(oldMassBalance_, "OldGlacierMassBalance", storageFirstRow_, storageLastRow_, 0.0, true);
}

// Builds the initial firn from the elevation alone. In each glacierized cell of a sub-basin,
// levels 1 to n get the same amount, which grows linearly with the height above firnBase, and
// level 0 gets their sum.
void schneemodellklasse::MakeFirnStack() {
  const int32_t first = storageFirstRow_, last = storageLastRow_, n = g_.firnLevels;
  const double nodata = geometry_.nodata;
  firnStack_ = grids_.NewStack(first, last, n);
  OwnGrid& g = firnGrid_;
  g.data = grids_.NewMatrix(first, last);
  for (int32_t r = first; r <= last; ++r)
    for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, geometry_.ncols); c <= cHeld; ++c) {
      double* levels = firnStack_[r][c];
      if (subbasinGrid_[r][c] != nodata && glacierGrid_[r][c] > 0.0) {
        // Without the lower limit of 0, cells below firnBase would start with negative firn. They
        // get 0 in every level and not nodata, because they are still glacier cells.
        const double perLevel = std::max(0.0, g_.deltaFirnPer100m * (elevation_[r][c] - g_.firnBase));
        double sum = 0.0;
        // The assignment is done first and its value is then added: with 40 per level and 5
        // levels, each level holds 40 and level 0 gets 200.
        for (int32_t k = 1; k <= n; ++k) sum += levels[k] = perLevel;
        levels[0] = g.data[r][c] = sum;
      } else {
        // All levels including the total become nodata, so a cell without glacier differs from a
        // glacier cell whose firn is 0.
        for (int32_t k = 0; k <= n; ++k) levels[k] = nodata;
        g.data[r][c] = nodata;
      }
    }
  g.position = grids_.Register({"firn_WE_stack", g.fileName, g.writeCode, first, last}, g.data, firnStack_, n);
}

// Builds the list from the current grids and gives each glacier a starting state. The order in the
// loop is fixed by what each step uses: the volume comes from the area, the old volume is a copy
// of it, and the old area is derived from the old volume. Old and current volume are thus equal at
// the start.
void schneemodellklasse::InitialiseGlacierList() {
  glaciers_.clear();
  BuildGlacierList();
  for (GlacierRecord& g : glaciers_) {
    g.VolumeFromArea();
    g.SetOldVolume(g.Volume());
    g.OldAreaFromOldVolume();
    g.MakeBands();
  }
  // Runs after the loop, when every glacier in the list has its bands.
  AssignBandCells(-1);
}
