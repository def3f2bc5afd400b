/*
 * Sets up a sub-model from its control file section and gives it its common services for the
 * steps. The constructor copies the shared settings, then reads the switch and the time interval,
 * from which the steps per day and the solar geometry's step follow. A switch of 0 makes RunStep
 * return at once. Grids of other sub-models are reached through FindInput, which holds each name
 * to the declared inputs; FindFirstInput, FindIntervalInput and InputGrid build on it.
 * BuildZoneTable checks the soil model's zone grid against the catchment before and after ranking
 * it, and relies on the store and row extents taken over in the constructor.
 */
#include "core/teilmodellklasse.h"

#include <cmath>
#include <iomanip>

#include "core/CatchmentGaps.h"
#include "core/ControlFileReader.h"
#include "core/CoreGridNames.h"
#include "core/SectionLines.h"
#include "core/ZoneRanking.h"

teilmodellklasse::teilmodellklasse(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& s,
                                   int32_t substeps, bool missingSectionFatal)
    : modelobject(log, s.controlFileName, s.writeAsciiGrids, s.writeDoubleGrids, s.writeNetcdfGrids,
                  s.initialStateDir, s.outputDir, s.hruMode, s.hruList),
      substeps_(substeps) {
  // Without zones the object stays switched off: flowControl_ keeps its 0, and the store, the
  // geometry and the section are not taken up here.
  if (s.zones == nullptr) return;
  TakeOutputList(s.outputList);
  outputListStorage_[0] = outputListCount_;
  logInterval_ = s.logInterval;
  // Has to precede the comparison with the time interval and the SetStep call below, both of which
  // use the shift in hours.
  SetStepEndShift(s.stepEndShiftMinutes);
  stepEndShiftPlace_ = s.stepEndShiftPlace.empty() ? s.controlFileName : s.stepEndShiftPlace;
  geometry_ = s.geometry;
  store_ = s.store;
  zones_ = s.zones;
  rowExtents_ = s.rowExtents;
  firstRow_ = s.firstRow;
  lastRow_ = s.lastRow;
  SetEndDate(s.endDate);
  timeShift_ = s.timeShift;
  landuse_ = s.landuse;
  soil_ = s.soil;
  multilayer_ = s.multilayer;
  latitude_ = s.latitude;
  longitude_ = s.longitude;
  referenceMeridian_ = s.referenceMeridian;
  statisticsTable_ = s.statisticsTable;
  solar_.SetLocation(latitude_, longitude_, referenceMeridian_);
  if (store_) {
    zoneGrid_ = (*store_)[GridStore::kZoneGrid].data;
    // The cell area grid is optional: it is looked up without being required first, and only a
    // grid that was found is then fetched by name.
    if (FindGrid(gridname::kRelCellArea, false) > 0) relCellArea_ = (*store_)[RequireGrid(gridname::kRelCellArea)].data;
  }

  name_ = section;
  *log_ << "DEBUG: initializing module " << name_ << DiagnosticsLog::kEndMarker;
  if (!OpenControlFile()) ThrowFatal(*log_, errc::kControlOpen, "error opening ", controlFileName_);
  sectionHeader_ = "[" + name_ + "]";
  // Reached with 0 only when a missing section is allowed. The interval and the steps per day then
  // stay 0, so they must not be used as divisors for a module that is off.
  if (FindSection(sectionHeader_, missingSectionFatal) == 0) {
    flowControl_ = 0;
    return;
  }
  // The values are read by position, the switch first and the interval second. Both are read and
  // checked even when the switch is 0, so a bad interval is found in a module that is off as well.
  ReadValue(flowControl_, "flow control parameter for " + sectionHeader_);
  CheckHeadLine("switch", flowControl_);
  ReadValue(timeInterval_, "time interval for " + sectionHeader_);
  // Taken directly after the interval is read, before control_ moves on; the error below and
  // FindIntervalInput quote this place.
  intervalPlace_ = sectionlines::PlaceOf(control_);
  // a non-positive interval would make steps per day infinite or negative
  CheckHeadLine("time interval in minutes", timeInterval_);
  // The shift is in hours and the interval in minutes, hence the division by 60. The small margin
  // lets a shift equal to the interval pass despite rounding: with 60 minutes, a shift of 1 hour
  // passes and one of 24 hours ends the run.
  if (stepEndShiftHours_ > timeInterval_ / 60.0 + 0.00001) {
    ThrowFatal(*log_, kStepShiftTooLong, "\n-------- error --------\n\nthe time step ", timeInterval_,
               " minutes as given in the section for the module ", name_,
               " \nis shorter than the parameter min_to_int_end with ", stepEndShiftMinutes_,
               " minutes\nfrom the [program_output]-section which gives the shift from \nthe hour entry of meteo-data "
               "to the time step end\nthis parameter (the 4-th in the section [program_output])\nshould be set to 0 "
               "if the hour markes the end of the time step\ne.g. like in ",
               "\"", "1984 01 01 24", "\"",
               " for daily time steps -> parameter set to 0\nand it should set to the variable $time, if the hour "
               "marks the time step start\ne.g. like in ",
               "\"", "1984 01 01 00", "\"",
               " for daily time steps -> parameter set to 1440 or $time\n\n-------- error --------",
               "\n(control file ", stepEndShiftPlace_, ": [output_interval] min_to_int_end is ", stepEndShiftMinutes_,
               " minutes, longer than the time interval ", intervalPlace_.shown, " minutes of ", sectionHeader_, ", ",
               intervalPlace_.where, ")");
  }
  // A day has 1440 minutes: an interval of 60 gives 24 steps, one of 2880 gives 0.5.
  stepsPerDay_ = 1440.0 / timeInterval_;
  solar_.SetStep(stepEndShiftHours_, timeInterval_);
  // A module that is on keeps the file open behind its two head values, so that reading of the
  // section can go on from there.
  if (flowControl_ == 0) control_.Close();
}

// The description of the section decides when there is one. Otherwise the interval is still held
// to the general rule, while a switch in an undescribed section goes unchecked.
void teilmodellklasse::CheckHeadLine(std::string_view field, double value) const {
  // the sections of the sub-models are described; one of another model object built on this base may not be
  static const sectionlines::Number kAnyInterval{"", "2", "time interval in minutes", 1,
                                                 sectionlines::kIntervalMinutes};
  if (const sectionlines::Number* n = sectionlines::Lookup(sectionHeader_, field))
    sectionlines::Check(*log_, *n, value, control_);
  else if (field == kAnyInterval.field)
    sectionlines::Check(*log_, kAnyInterval, value, control_);
}

// Setting the switch to 0 is what makes RunStep do nothing from here on, so this has to run before
// the first step.
bool teilmodellklasse::SwitchOffOnResponseUnits() {
  if (hruMode_ == 0) return false;
  flowControl_ = 0;
  control_.Close();
  return true;
}

// The flag moves from 1 to 2 when the values are logged, and the next call sets it back to 0
// without logging. One flagged error thus gives one entry, however often this is called
// afterwards.
void teilmodellklasse::ReportFloatingPointError(int32_t i1, int32_t i2, int32_t i3, int32_t i4, double a1,
                                                double a2, double a3, double a4, double a5) {
  if (fpeFlag_.load() == 1) {
    *log_ << "INFO: fpe in i1: " << i1 << ", i2: " << i2 << ", i3: " << i3 << ", i4: " << i4 << "\na1: " << a1
          << " a2: " << a2 << " a3: " << a3 << " a4: " << a4 << " a5: " << a5 << " " << DiagnosticsLog::kEndMarker;
    fpeFlag_.store(2);
  } else {
    fpeFlag_.store(0);
  }
}

// Values 10 and 20 with weights 1 and 3 give 70 / 4 = 17.5. With weights of opposite sign the
// result can leave the range of the two values: weights 2 and -1 give 0.
double teilmodellklasse::WeightedMeanBySignedWeights(double a, double b, double c, double d) const {
  const double weight = c + d;
  return weight == 0.0 ? 0.0 : (a * c + b * d) / weight;
}

// Computes a·b / (b - c), for example 6·3 / (3 - 1) = 9. Equal b and c give 0 instead of a
// division by zero.
double teilmodellklasse::ScaledRatio(double a, double b, double c) const {
  return b == c ? 0.0 : a * b / (b - c);
}

int32_t teilmodellklasse::FindInput(const std::string& name, Need need, Access access) const {
  const bool writes = access == Access::kReadWrite;
  bool declared = false;
  // A grid declared as written may also be read, but one declared as read only does not satisfy a
  // request to write.
  for (const HandOff& input : DeclaredInputs())
    declared = declared || (input.reach == Reach::kByName && (input.writes || !writes) && NamesGrid(input, name));
  // Comes before the lookup, so an undeclared name ends the run even when the grid is absent and
  // optional.
  if (!declared)
    ThrowFatal(*log_, errc::kUndeclaredInput, "the sub-model ", name_, (writes ? " writes" : " reads"), " the grid ",
               name, " of another sub-model, but its declared inputs (Inputs) do not list it",
               (writes ? " as written" : ""), ": a programming error");
  const GridUses::Kind kind = writes ? GridUses::Kind::kInOut : GridUses::Kind::kInput;
  int32_t p = FindPosition(name, true, kind);
  // Only a required grid gets here after a failed lookup; for an optional one the 0 is passed
  // back, and callers must test for it before indexing the store.
  if (p == 0 && need == Need::kRequired) p = RequiredPosition(name, kind);
  // an absent grid too: the lookup is made, whether its producer is on or not
  if (p == 0 && store_->Uses().On()) store_->Uses().Note(kind, name_, name, GridUses::kAbsent);
  return p;
}

int32_t teilmodellklasse::FindFirstInput(const std::vector<std::string>& names) const {
  int32_t first = 0;
  // each is looked up, so that every candidate is held to the declarations
  for (const std::string& name : names)
    if (const int32_t p = FindInput(name, Need::kOptional); first == 0) first = p;
  return first;
}

int32_t teilmodellklasse::FindIntervalInput(const std::string& name, std::string_view why) const {
  // Looked up as optional first, so that an absent grid leads to the message below, with the
  // interval's line and the reason, and not to the general one.
  if (const int32_t p = FindInput(name, Need::kOptional); p > 0) return p;
  return RequiredPosition(name, GridUses::Kind::kInput,
                          "(control file " + intervalPlace_.where + ": " + sectionHeader_ + " time interval " +
                              intervalPlace_.shown + " minutes: " + std::string(why) + ")\n");
}

Matrix teilmodellklasse::InputGrid(const std::string& name, Need need, Access access) const {
  const int32_t p = FindInput(name, need, access);
  // Position 0 means absent and must not be used as an index, so it becomes a null matrix.
  return p > 0 ? (*store_)[p].data : nullptr;
}

void teilmodellklasse::RunStep(const StepDate& date) {
  if (flowControl_ == 0) return;
  // The date is set before the log interval is looked at, so a run without progress lines still
  // steps its date.
  SetDate(date);
  // a log interval of 0 or below means no progress lines
  if (logInterval_ <= 0) return;
  // The shift is cut to whole hours. The end of the step decides whether a line is due, but the
  // line shows the hour of the meteo data: with a log interval of 24, hour 0 and a shift of 24
  // give 24, and the line shows hour 0.
  const int64_t endHour = date.hour + static_cast<int64_t>(stepEndShiftHours_);
  if (logInterval_ == 1 || endHour % logInterval_ == 0) {
    *log_ << std::setw(20) << name_ << " " << date.day << "." << date.month << "." << date.year << " " << date.hour
          << ". h "
          << "(time of meteo data)" << DiagnosticsLog::kEndMarker;
  }
}

void teilmodellklasse::DaylightFraction(const StepDate& date) {
  if (date.month < 1 || date.month > 12) return;
  daylight_ = solar_.DaylightFraction(date);
}

// Hands back the zone grid and, for instance 0 only, its ranked table. Other instances get the
// grid with an emptied table, since the reset comes before the return.
void teilmodellklasse::BuildZoneTable(Matrix& zoneGrid, ZoneTable& table) {
  table = ZoneTable{};
  const int32_t p = RequireGrid(gridname::kSoilModelZones);
  zoneGrid = (*store_)[p].data;
  if (instance_ != 0) return;
  const std::string& file = (*store_)[p].fileName;
  *log_ << "ranking zones from " << file << " for " << name_ << DiagnosticsLog::kEndMarker;
  // a cell without a sub-basin takes rain and snow that none collects, and
  // the runoff sums downstream would add its nodata as water
  const CatchmentGaps gaps = FindCatchmentGaps(zoneGrid, zoneGrid_, rowExtents_, geometry_.nrows, geometry_.nodata, 1);
  // Reads the first gap from the list, so it may be called only when gaps.lacking is above 0.
  const auto refuseGaps = [&] {
    ThrowFatal(*log_, errc::kHole, gridname::kSoilModelZones, " ", file, " holds no sub-basin code in ", gaps.lacking,
               " of the ", gaps.cells, " cells of the catchment (the zone grid ",
               (*store_)[GridStore::kZoneGrid].fileName, "), the first at row ", gaps.first.front().row, ", column ",
               gaps.first.front().column,
               ": the soil model, the snow model and the channel routing need a sub-basin on every cell");
  };
  // before the ranking, which takes a hole holding a file's own nodata for a code
  if (gaps.lacking > 0 && gaps.lacking < gaps.cells) refuseGaps();
  ZoneRankInput input;
  input.grid = zoneGrid;
  input.rowExtents = rowExtents_;
  // The whole grid is ranked, from row 1 to nrows, and not just the rows from firstRow_ to
  // lastRow_.
  input.firstRow = 1;
  input.lastRow = geometry_.nrows;
  input.nodata = geometry_.nodata;
  input.weights = relCellArea_;
  input.cellSize = geometry_.cellSize;
  input.totalsZoneCode = 1.0;
  GridCell fraction;
  ThrowIfRankFailed(*log_, RankZones(input, table, nullptr, &fraction), file, ZoneGridOwner::kSubmodel, fraction);
  // Exactly 10000 sub-basins are still accepted; 10001 end the run.
  if (table.zoneCount > 10000)
    ThrowFatal(*log_, 4, "too much subbasins (", table.zoneCount, ") in ", name_, " (max. ", 10000, "). Ende!");
  // no cell of the catchment holds a code: the ranking found them outside it
  if (gaps.lacking > 0) refuseGaps();
}


// Only logs and returns. The cell is not tested here and no output is held back, so the caller
// must already have found it outside the catchment.
void teilmodellklasse::WarnControlPointOutside(int64_t line, int32_t row, int32_t column,
                                               const std::string& unwritten) const {
  const std::string file = ControlFileReader::OriginOf(controlFileName_, line);
  *log_ << "WARNING: control file " << file << ", line " << line << ": [" << name_ << "] control point row " << row
        << ", column " << column << " lies outside the catchment (the zone grid holds no value there): " << unwritten
        << DiagnosticsLog::kEndMarker;
}
