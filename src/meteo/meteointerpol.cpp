/*
 * Sets up the interpolation of one named variable, answers scenario lookups for it and gives its
 * memory back at the end. The constructor drives the set-up: ReadSection parses the control file
 * section into section_, and from those values the result grid is registered, a scenario grid
 * loaded, the description and the zone statistic built and the inputs of the chosen method opened.
 * Grids sit in a shared store under a position; elevation, zones and cell coordinates are borrowed
 * from it, while result, scenario and rotated coordinate grids are freed here. Release finishes
 * the statistic and then calls FreeAll, whereas a failing constructor goes straight to FreeAll.
 * released_ tells the destructor that nothing is left to free.
 */
#include "meteo/meteointerpol.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "base/MemoryExhaustion.h"
#include "core/CoreGridNames.h"
#include "core/Parallel.h"
#include "core/StoredSpans.h"
#include "core/TextUtilities.h"
#include "io/StatisticsTable.h"
#include "io/zonalstatistic.h"
#include "io/NumberText.h"
#include "meteo/StationLineReader.h"
#include "setup/ModelSettings.h"
#include "setup/SetupGridNames.h"

namespace {

// The method numbers listed here are used as plain literals in IsStationMethod, WeighsByDistance,
// ReadSection, ReadMethodParameterLine and BuildDescription, so a new or renumbered method has to
// be carried through all of them.
constexpr const char* kMethodLabel =
    "1 [idw], 2 [regress], [3] [idw+regr], 4 [thiessen] 5 [bilinear] 6 [BIGRES] 7 [bicubic spline] 8 [SPLINERES] "
    "9 [ReadGrid] 10 [EDR from station data] 11 [IDW + EDR from station data] 12 [Thiessen combines with elevation "
    "gradient] for ";

}  // namespace

// The steps depend on each other: the store pointer and geometry come before any grid work, the
// section before the result grid that takes its file name from it, and the description before the
// statistic header that prints it. A failure reaches the caller twice, as the value of errorCode
// and as a thrown ModelError.
meteointerpol::meteointerpol(int32_t& errorCode, DiagnosticsLog& log, StatisticsTable& statistics,
                             int32_t statisticsSize, const std::string& name, const ModelSettings& s,
                             GridStore* store, int32_t resultPosition, int32_t hruMode,
                             HydrologicResponseUnitList* hruList)
    : modelobject(log, s.controlFileName, s.writeAsciiGrids, s.writeDoubleGrids, s.writeNetcdfGrids,
                  s.initialStateDir, s.outputDir, hruMode, hruList),
      statisticsTable_(&statistics),
      statisticsSize_(statisticsSize),
      resultPosition_(resultPosition) {
  errorCode = 0;
  try {
    // Set before anything that can fail, because the log entries, the handlers below and the
    // section header are all built from this name.
    name_ = name;
    *log_ << "file " << "meteoint" << ", compiled at " << __DATE__ << ", " << __TIME__ << DiagnosticsLog::kEndMarker;
    *log_ << "DEBUG: initializing interpolator for " << name_ << DiagnosticsLog::kEndMarker;

    store_ = store;
    logInterval_ = s.logInterval;
    SetStepEndShift(s.stepEndShiftMinutes);
    TakeOutputList(s.outputList);
    geometry_ = s.geometry;
    zones_ = s.zones;
    rowExtents_ = s.rowExtents;
    regions_ = s.regions;
    firstRow_ = s.firstRow;
    lastRow_ = s.lastRow;
    startDate_ = s.startDate;
    landuse_ = s.landuse;
    multilayer_ = s.multilayer;
    elevation_ = (*store_)[GridStore::kElevation].data;
    zoneGrid_ = (*store_)[GridStore::kZoneGrid].data;
    // The response unit grids are needed only when hruMode_ is not 0, and are fetched from the
    // store only if one of the two pointers is still null.
    if (hruMode_ != 0 && (hruGrid_ == nullptr || masterHruGrid_ == nullptr)) {
      hruGrid_ = (*store_)[RequireGrid(gridname::kResponseUnits)].data;
      masterHruGrid_ = (*store_)[RequireGrid(gridname::kMasterResponseUnits)].data;
    }

    // A position of 0 or less means that there is no rotated coordinate grid; the destructor and
    // FreeAll both test for a position above 0 before they free one.
    rotatedXPosition_ = rotatedYPosition_ = -1;
    SetEndDate(s.endDate);
    askedEnd_ = s.endDate;

    // The lookup does not insist on the grid, so that a result of 0 can be answered with the
    // longer message below instead of the general one of RequireGrid.
    const int32_t relCellArea = FindGrid(gridname::kRelCellArea, false);
    if (relCellArea == 0)
      ThrowFatal(*log_, kNoRelCellArea,
                 "\n-----------------------------------------------------------\nKavro-Qix no longer works without a "
                 "RelCellArea-Grid.\nIf this message appears, then something is wrong with the code,\nso please "
                 "contact the author.\n-----------------------------------------------------------\n\n");
    relCellArea_ = (*store_)[relCellArea].data;
    coordX_ = (*store_)[RequireGrid(gridname::kCoordX)].data;
    coordY_ = (*store_)[RequireGrid(gridname::kCoordY)].data;
    // Plain aliases of the stored coordinate grids, not copies. FreeAll therefore leaves them
    // alone and frees only what stands at the rotated positions.
    xGrid_ = coordX_;
    yGrid_ = coordY_;

    // Has to come before RegisterResultGrid, which needs the method for the row range and the file
    // name and write code for the store entry.
    ReadSection();
    RegisterResultGrid();
    if (section_.szenUse == 1 && (section_.szenMeth == 5 || section_.szenMeth == 6)) {
      LoadScenarioGrid(static_cast<int32_t>(startDate_.month));
      // The grid of the start month is loaded at once; the files of the other months the run can
      // reach are only claimed.
      ClaimScenarioGrids();
    }

    // no input record yet: a date that matches nothing
    const int64_t undefined = -static_cast<int64_t>(section_.integerNodata) - 1;
    // Derived from the nodata value so that it differs from it: a nodata of -9999 gives 9998 and
    // one of 9999 gives -10000. The widening to 64 bits comes before the minus sign, so the lowest
    // 32-bit value can be negated without overflow.
    const StepDate none{undefined, undefined, undefined, undefined};
    for (StationInput& input : stations_) input.date = none;
    SetDate(none);
    endFlag_ = 0;

    const int32_t method = section_.method;
    sectionlines::Check(*log_, sectionlines::Find("[<variable>]", "interpolation method"), method, methodPlace_);
    BuildDescription();

    // Filled before the statistic is created, because that call receives a pointer to the storage
    // of these records. Resizing them later would leave such a pointer dangling.
    statisticRecords_ = zones_->records;
    uint32_t statisticError = 0;
    std::string statisticsFile = section_.statisticsFileName;
    statistic_ = std::make_unique<zonalstatistic>(statisticError, *log_, relCellArea_, geometry_.nrows,
                                                  geometry_.ncols, statisticRecords_.data(), zones_->zoneCount,
                                                  section_.statisticsCode, 3, statisticsFile, &outputDir_,
                                                  outputListCount_, outputList_);
    // The statistic reports failure through a number; turning it into an exception here sends it
    // through the same clean-up as every other failure of the set-up.
    if (statisticError != 0) throw ModelError(static_cast<int>(statisticError));
    // a zone whose cells all went without a value has none: not 0
    statistic_->SetEmptyZoneValue(geometry_.nodata);
    statistic_->WriteHeader(description_, "", *statisticsTable_, statisticsSize_);

    // Method 2 takes neither branch, since it needs no station file and no grid list. The
    // regression file is asked for separately below, as it can come on top of station data.
    if (IsStationMethod()) {
      OpenStationInputs();
    } else if (method == 9) {
      OpenGridList();
    }
    if (HasRegressionFile()) OpenRegressionFile();

    // The scaling grid is optional. For a variable called temperature the store is searched for
    // ScalingGrid_temperature, and without such a grid the pointer is not touched.
    if (const int32_t p = FindGrid("ScalingGrid_" + name_, false); p > 0) scalingGrid_ = (*store_)[p].data;
  } catch (const ModelError& error) {
    errorCode = error.code();
    // The destructor does not run for an object whose constructor throws, so each handler has to
    // free the grids and store positions itself before the exception leaves.
    FreeAll();
    throw;
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so this handler must stand before the general
    // one; otherwise a lack of memory would be reported as kConstructor.
    WriteFatal(*log_, "memory exhausted while initializing interpolator for ", name_,
               AskedForText(TakeRefusedAllocation()));
    errorCode = errc::kMemory;
    FreeAll();
    throw ModelError(errc::kMemory);
  } catch (const std::exception& error) {
    WriteFatal(*log_, "unexpected failure while initializing interpolator for ", name_, ": ",
               std::string(error.what()));
    errorCode = errc::kConstructor;
    FreeAll();
    throw ModelError(errc::kConstructor);
  }
}

// Frees the matrices only and does not hand back the store positions, unlike FreeAll, which does
// both.
meteointerpol::~meteointerpol() {
  // an object that was never released still owns its matrices
  if (!released_) {
    FreeGrid(result_);
    FreeGrid(scenarioGrid_);
    // the rotated coordinates are known only by their place in the store
    for (const int32_t position : {rotatedXPosition_, rotatedYPosition_})
      if (position > 0 && store_ != nullptr) FreeGrid((*store_)[position].data);
    CloseGridListQuietly();
  }
}

// True for the methods that read station files, which leaves out 2 (regression) and 9 (ready-made
// grids) as well as numbers outside 1 to 12.
bool meteointerpol::IsStationMethod() const {
  const int32_t m = section_.method;
  return m == 1 || (m >= 3 && m <= 8) || (m >= 10 && m <= 12);
}

// Names the same methods as the local flag weighted in ReadSection. The two have to stay alike, or
// a method would weigh by distance with values that were not checked when read.
bool meteointerpol::WeighsByDistance() const {
  const int32_t m = section_.method;
  return m == 1 || m == 3 || (m >= 5 && m <= 8) || m == 11;
}

// ------------------------------------------------------------------ section

void meteointerpol::CheckScalingFactor(const sectionlines::Place& place) const {
  const InterpolationSection& s = section_;
  if (!(s.scalingFactor < 0.0)) return;
  // the limits act on the scaled value: below the first limit it becomes the second
  const std::string below = numtext::ExactText(s.lowerLimit), becomes = numtext::ExactText(s.upperLimit);
  std::string effect = "every value changes its sign before the limit lines (below " + below + " becomes " +
                       becomes + ")";
  // With a lower limit of 0 or more, a negative factor pushes each positive value below that
  // limit. For example, factor -1, lower limit 0.1 and upper limit 0 turn 5 into -5, which is
  // below 0.1 and so ends as 0. With a lower limit of -50 the -5 would stay, hence the condition.
  if (s.lowerLimit >= 0.0)
    effect += ": every value above 0 ends as " + becomes +
              (s.upperLimit == 0.0 ? ", so the " + name_ + " is 0 in every step whose values are 0 or above" +
                                         (name_ == "precipitation" ? ": no precipitation falls in the whole run" : "")
                                   : std::string());
  sectionlines::Check(*log_, sectionlines::Find(rangeSection_, "scaling factor"), s.scalingFactor, place, effect);
}

// The values are known by their position in the section, not by a key, so the order of the reads
// is the file format. Lines that the chosen method does not use are still read, because leaving
// one out would shift every later value by a line.
void meteointerpol::ReadSection() {
  if (!OpenControlFile()) ThrowFatal(*log_, errc::kControlOpen, "error opening ", controlFileName_);
  sectionHeader_ = "[" + name_ + "]";
  rangeSection_ = "[<variable>]";
  FindSection(sectionHeader_, true);
  InterpolationSection& s = section_;

  ReadValue(s.method, Label(kMethodLabel));
  // Kept because the method is checked only later, in the constructor, when the reader has long
  // moved on from this line.
  methodPlace_ = sectionlines::PlaceOf(control_);
  // Methods 6 and 8 combine two station files; as the description shows, the first holds the
  // gradients and the second the residuals.
  stationFileCount_ = s.method == 6 || s.method == 8 ? 2 : 1;
  // the lines after the method depend on it; an unknown method ends the run
  // once the result grid is registered
  if (s.method < 1 || s.method > 12) return;
  for (int32_t i = 0; i < stationFileCount_; ++i) ReadStationFileLine(i);
  ReadMethodParameterLine();

  ReadValue(s.resultFileName, Label("name of the result grid in "));
  ReadValue(s.writeCode, Label("grid write code for result grid in "));
  ReadValue(s.scalingFactor, Label("scaling factor for "));
  // The place is noted now but used only in CheckScalingFactor further down, since the effect of a
  // negative factor can be described only once both limits are known.
  const sectionlines::Place scalingPlace = sectionlines::PlaceOf(control_);
  ReadTwoValues(s.statisticsFileName, s.statisticsCode, Label("name of the statistic result file in "));
  // N bounds the valid values -N..N; beyond the range of an int its truncated value would be undefined
  ReadChecked(s.nodata, Label("nodata value in "), "nodata value");
  s.integerNodata = static_cast<int32_t>(s.nodata);
  // the distance weights serve methods 1, 3 and 11 and the mesh methods where their mesh gives no value; the
  // fraction only the blends 3 and 11: another method reads the lines and leaves them unused
  const int32_t m = s.method;
  // These flags decide only whether a value is checked, never whether its line is read.
  const bool weighted = m == 1 || m == 3 || (m >= 5 && m <= 8) || m == 11, blended = m == 3 || m == 11;
  ReadValue(s.idwWeight, Label("idw-weight in "));
  if (weighted) CheckLine(control_, "IDW weight", s.idwWeight);
  ReadValue(s.idwFraction, "fraction of idw on weighted interpolation (method 3)");
  if (blended) CheckLine(control_, "fraction of IDW", s.idwFraction);
  ReadValue(s.maxDistance, Label("maximum distance in "));
  distancePlace_ = sectionlines::PlaceOf(control_);
  if (weighted) CheckLine(control_, "maximum distance", s.maxDistance);
  // the methods of station meshes take the axis from the stations; the others rotate by it
  const bool anisotropic = m == 1 || m == 3 || m == 4 || m >= 10;
  ReadValue(s.axisSlope, Label("slope of the main axis of the anisotropy ellipse in "));
  if (anisotropic) CheckLine(control_, "slope of the anisotropy main axis", s.axisSlope);
  ReadValue(s.anisotropy, Label("anisotropy b/a in "));
  if (anisotropic) CheckLine(control_, "anisotropy b/a", s.anisotropy);
  ReadValue(s.lowerLimit, Label("lower limit of results in "));
  ReadValue(s.upperLimit, Label("upper limit of results in "));
  ReadValue(s.lowerReplacement, Label("lower replacement for limit-exceeding results in "));
  ReadValue(s.upperReplacement, Label("upper replacement for limit-exceeding results in "));
  // Must follow the reads of both limits, which the message quotes and compares.
  CheckScalingFactor(scalingPlace);
  ReadChecked(s.szenUse, Label("SzenUse in "), "SzenUse");
  if (s.szenUse == 1) ReadScenarios();

  // the squared-distance form of the weighting keeps the search radius squared
  if (std::floor(1000.0 * s.idwWeight) == 2000.0) s.maxDistance *= s.maxDistance;
  control_.Close();
}

// The index counts from 0 and appears like that in the messages, so the second file of methods 6
// and 8 is reported as nr. 1. Blank lines before the entry are skipped, and the end of the file
// counts as a missing name.
void meteointerpol::ReadStationFileLine(int32_t file) {
  StationInput& input = stations_[static_cast<size_t>(file)];
  const auto fail = [&] {
    ThrowFatal(*log_, kInputOpen, "error reading station data file name nr. ", file, " for interpolation of ",
               name_);
  };
  std::string line;
  bool read = control_.ReadLine(line);
  while (read && stationtext::IsBlank(line)) read = control_.ReadLine(line);
  if (!read) fail();
  // a longer line would leave its tail to be read as the next value
  if (line.size() > kMaxLine)
    ControlFileError(FormatText("station data file name nr. %d for interpolation of %s (line longer than %zu characters)",
                            file, name_.c_str(), kMaxLine),
                     name_);
  std::string_view rest = line, token;
  if (!stationtext::NextToken(rest, token)) fail();
  input.fileName.assign(token);
  input.line = line;
  input.additionalColumns = 0;
  static constexpr std::string_view kKey = "AdditionalColumns=";
  // The key may stand anywhere in the line. Separators between the equals sign and the number are
  // skipped, and the number ends at the next separator, so later text does not disturb it. Without
  // the key the count stays 0.
  if (const size_t key = line.find(kKey); key != std::string::npos) {
    std::string_view number = std::string_view(line).substr(key + kKey.size());
    while (!number.empty() && stationtext::IsSeparator(number.front())) number.remove_prefix(1);
    size_t end = 0;
    while (end < number.size() && !stationtext::IsSeparator(number[end])) ++end;
    int64_t count = 0;
    // a count that cannot be read would shift every value column silently
    if (!stationtext::ParseInteger(number.substr(0, end), count) || count < 0 || count > 1000000)
      ControlFileError(FormatText("AdditionalColumns= of station data file nr. %d for interpolation of %s", file,
                              name_.c_str()),
                       name_);
    input.additionalColumns = static_cast<int32_t>(count);
  }
}

// Methods up to 8 have one plain value here, the regression file name. From 9 on, several numbers
// share a line and are taken from it token by token through the lambdas below, which all advance
// the same rest.
void meteointerpol::ReadMethodParameterLine() {
  InterpolationSection& s = section_;
  const int32_t method = s.method;
  if (method <= 8) {
    ReadValue(s.regressionFileName, Label("name of the regression file in "));
    return;
  }
  // the values of these lines stand on one line, free text may follow them
  std::string line;
  // Asked before the line is read, and again for each blank line skipped, so that a refused number
  // is reported with the line it stands on and not the following one.
  int64_t lineNumber = control_.LineOf(control_.Position());
  bool read = control_.ReadLine(line);
  while (read && stationtext::IsBlank(line)) {
    lineNumber = control_.LineOf(control_.Position());
    read = control_.ReadLine(line);
  }
  std::string_view rest = line, token;
  // a word that begins like a number but runs on ("0,5") is no free text:
  // it is named, and the entry of the line ends the run with code 17
  bool refused = false;
  // Tells a mistyped number from free text: a token without a number at its start is let pass in
  // silence, one that starts like a number is written to the log. Only the first such token is
  // reported.
  const auto refuseRunOn = [&](const char* expected) {
    double ignored = 0.0;
    size_t length = 0;
    if (refused || numtext::ReadNumber(token, ignored, length) == numtext::NumberEnd::kNone) return;
    WriteRefusedNumber(lineNumber, token, expected, line);
    refused = true;
  };
  const auto failure = [&] { return refused ? errc::kValueMissing : kInputOpen; };
  // On failure the token is put back by restoring rest, so an optional number that is absent does
  // not swallow the word standing in its place.
  const auto number = [&](double& value) {
    std::string_view before = rest;
    if (stationtext::NextToken(rest, token)) {
      if (stationtext::ParseNumber(token, value)) return true;
      refuseRunOn("a number");
    }
    rest = before;
    return false;
  };
  // Parsed with 64 bits and then compared with the 32-bit range, so 3000000000 is refused instead
  // of wrapping to another value in the cast.
  const auto integer = [&](int32_t& value) {
    std::string_view before = rest;
    int64_t v = 0;
    if (stationtext::NextToken(rest, token)) {
      if (stationtext::ParseInteger(token, v) && v >= INT32_MIN && v <= INT32_MAX) {
        value = static_cast<int32_t>(v);
        return true;
      }
      refuseRunOn("a whole number");
    }
    rest = before;
    return false;
  };

  if (method == 9) {
    // The chain follows the order of the values on the line and stops at the first one that fails;
    // the third must be a whole number.
    const bool ok = read && number(f1_) && number(x1_) && integer(threshold_) && number(f2_) && number(x2_);
    if (!ok)
      ThrowFatal(*log_, failure(),
                 "error reading the required 5 GIF-Mapping parameters f1 (default=8.916787e-5), x1 (0.0767528404), "
                 "threshold (127), f2 (default=6.00e-006), x2 (0.098) for interpolation of ",
                 name_);
  } else if (method == 10 || method == 11) {
    const bool ok = read && number(s.lowerInversion) && number(s.upperInversion) && number(s.tolerance) &&
                    integer(s.overlap) && number(s.clusterRange);
    if (!ok)
      ThrowFatal(*log_, failure(),
                 "error reading the required 5 or 6 regression parameters <lower inversion> <upper inversion> "
                 "<tolerance> <overlap> <clusterrange> [<lapse rate above upper inversion>] for interpolation of ",
                 name_);
    // The sixth value may be missing, which leaves -9999. The test of refused afterwards is needed
    // because a mistyped sixth number also lands here and would otherwise pass as absent.
    if (!number(s.lapseRate)) s.lapseRate = -9999.0;
    if (refused)
      ThrowFatal(*log_, failure(),
                 "error reading the optional lapse rate above the upper inversion for interpolation of ", name_);
  } else {
    // Counts how many leading values were found, as each one is looked for only if the one before
    // it was there. The option word is thus recognised only behind three numbers.
    int32_t items = 0;
    if (read && number(s.lapseRate)) {
      ++items;
      if (number(s.upperInversion)) {
        ++items;
        if (number(s.fixedUpperLapseRate)) {
          ++items;
          if (stationtext::NextToken(rest, token)) {
            s.method12Option.assign(token);
            ++items;
          }
        }
      }
    }
    // One, three or four items are accepted. "-0.0065 1500 -0.004 P-type" gives 4 and sets
    // precipitationType to 1; "-0.0065 text" gives 1 and both upper values become -9999; "-0.0065
    // 1500" gives 2 and ends the run, because an inversion height needs the lapse rate that
    // applies above it.
    if (items == 0 || items == 2 || refused)
      ThrowFatal(*log_, failure(),
                 "error reading the required parameter \"lapse rate\" and/or optional parameters inversion_hight and "
                 "fix upper lapse rate for interpolation of ",
                 name_);
    if (items == 1) s.upperInversion = s.fixedUpperLapseRate = -9999.0;
    s.precipitationType = s.method12Option.find("P-type") != std::string::npos ? 1 : 0;
  }
}

// The scenario mode selects one of two layouts: modes 5 and 6 are followed by twelve grid file
// names, one per month, and the other modes by a row count and a table.
void meteointerpol::ReadScenarios() {
  InterpolationSection& s = section_;
  ReadChecked(s.szenMeth, Label("SzenMeth in "), "SzenMeth");
  if (s.szenMeth == 5 || s.szenMeth == 6) {
    scenarioGridName_ = "scenariogrid_" + name_;
    for (int32_t month = 1; month <= 12; ++month) {
      if (!control_.Scan(s.scenarioFiles[static_cast<size_t>(month)], kMaxLine))
        ThrowFatal(*log_, errc::kValueMissing, "error in control file: scenario grid for month ", month, " in ", name_,
                   " not found!\nThere have to be exactly 12 filenames after the sceario application mode\nreferring "
                   "to each of the 12 months if using scenario method 5.\nHowever, if methods 0..4 are used, NO "
                   "FILENAMES are allowed there\n (for backwards compatibility reasons)");
      // Drops what follows the name on its line, so that a remark there is not taken for the file
      // of the next month.
      control_.RestOfLine();
    }
    return;
  }
  ReadValue(s.szenNum, Label("SzenNum in "));
  // a negative row count cannot describe a table
  if (s.szenNum < 0) ControlFileError(Label("SzenNum in "), name_);
  // One row more than asked for, because rows are counted from 1 and row 0 stays unused. The
  // columns also start at 1: the file fills 1 to 14, and column 15 starts at 0.
  scenarioTable_.assign(static_cast<size_t>(s.szenNum) + 1, std::array<double, 16>{});
  for (int32_t row = 1; row <= s.szenNum; ++row) {
    std::array<double, 16>& values = scenarioTable_[static_cast<size_t>(row)];
    for (int32_t column = 1; column <= 14; ++column)
      if (!control_.Scan(values[static_cast<size_t>(column)])) {
        RefuseValue(control_, kScenarioRowError, "error! scenario-data row ", row, ", column ",
                   column, " in ", name_, ": read error!");
      }
    control_.RestOfLine();
    // In mode 3 the twelve monthly columns are given in percent and turned into factors: 5 becomes
    // 1.05 and -20 becomes 0.8. Columns 1 and 2 are left out because GetScenarioValue uses them as
    // coordinates.
    if (s.szenMeth == 3)
      for (int32_t column = 3; column <= 14; ++column)
        values[static_cast<size_t>(column)] = 1.0 + values[static_cast<size_t>(column)] / 100.0;
  }
}

// The text goes into the header of the statistic file, so it has to be built after ReadSection and
// before WriteHeader. Which files and parameters it names depends on the method.
void meteointerpol::BuildDescription() {
  const InterpolationSection& s = section_;
  const std::string& zoneFile = (*store_)[GridStore::kZoneGrid].fileName;
  const char* name = name_.c_str();
  const char* zone = zoneFile.c_str();
  const char* control = controlFileName_.c_str();
  const char* file0 = stations_[0].fileName.c_str();
  const char* file1 = stations_[1].fileName.c_str();
  const int add0 = stations_[0].additionalColumns, add1 = stations_[1].additionalColumns;
  // Repeats the test at the end of ReadSection, which holds for weights from 2 to just under
  // 2.001. There the distance was squared, so the root is taken for the text: 50000 is stored as
  // 2.5e9 and printed as 50000 again. Both tests have to change together.
  const bool squared = std::floor(1000.0 * s.idwWeight) == 2000.0;
  const double maxdist = squared ? std::sqrt(s.maxDistance) : s.maxDistance;
  switch (s.method) {
    case 1:
      description_ = FormatText(
          "%s interpolated with idw from %s, zones from %s, weighting = %4.1f,  maxentf = %8.0f, control file %s, "
          "additional columns: %d",
          name, file0, zone, s.idwWeight, maxdist, control, add0);
      break;
    case 2:
      description_ = FormatText("%s interpolated with regression from ", name);
      description_ = FormatText("%s %s,", description_.c_str(), s.regressionFileName.c_str());
      description_ = FormatText("%s zones from %s, control file: %s", description_.c_str(), zone, control);
      break;
    case 3:
      description_ = FormatText(
          "%s interpolated with idw+regression from %s, zones from %s,weighting = %4.1f, fraction distance: = %4.1f "
          "max distance = %8.0f, control file %s, additional columns: %d",
          name, file0, zone, s.idwWeight, s.idwFraction, maxdist, control, add0);
      break;
    case 4:
      description_ = FormatText("%s interpolated with Thiessen from %s, zones from %s, control file %s, additional "
                            "columns: %d",
                            name, file0, zone, control, add0);
      break;
    case 5:
      description_ = FormatText("%s interpolated with bilinear interpolation from %s, zones from %s, control file %s, "
                            "additional columns: %d",
                            name, file0, zone, control, add0);
      break;
    case 6:
      description_ = FormatText(
          "%s interpolated with bilinear interpolation of gradients (%s, add. col.: %d) and residuals (%s, add. col.: "
          "%d), linearly combined, zones from %s, control file %s",
          name, file0, add0, file1, add1, zone, control);
      break;
    case 7:
      description_ = FormatText(
          "%s interpolated with bicubic spline interpolation (%s, add. col.: %d), zones from %s, control file %s", name,
          file0, add0, zone, control);
      break;
    case 8:
      description_ = FormatText(
          "%s interpolated with bicubic spline interpolation of gradients (%s, add. col.: %d) and residuals (%s, add. "
          "col.: %d), linearly combined, zones from %s, control file %s",
          name, file0, add0, file1, add1, zone, control);
      break;
    case 9:
      description_ = FormatText(
          "%s read in from grids containing already interpolated data (%s, add. col.: %d) zones from %s, control "
          "file %s",
          name, file0, add0, zone, control);
      break;
    case 10:
      description_ = FormatText(
          "%s interpolated with elevation dependent regression for values taken from %s, control file %s", name, file0,
          control);
      break;
    case 11:
      description_ = FormatText(
          "%s interpolated with elevation dependent regression + idw, all values taken from %s, control file %s", name,
          file0, control);
      break;
    case 12:
      description_ = FormatText(
          "%s interpolated with Thiessen plus elevation lapserate, all values taken from %s, control file %s", name,
          file0, control);
      break;
    default:
      break;
  }
}

// ------------------------------------------------------------------ grids

void meteointerpol::RegisterResultGrid() {
  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
  // The allocated rows can be more than the working rows firstRow_ to lastRow_. The store entry
  // and the nodata loop below use the working rows in either case.
  resultFirstRow_ = firstRow_;
  resultLastRow_ = lastRow_;
  // grids read whole from files cover every row
  if (section_.method == 9 && instance_ == 0) {
    resultFirstRow_ = 1;
    resultLastRow_ = nrows;
  }
  result_ = matrix(resultFirstRow_, resultLastRow_, 1, ncols, nrows);
  RegisterGrid(resultPosition_, section_.resultFileName, result_, nullptr, 0, name_, section_.writeCode, firstRow_,
               lastRow_);
  const Matrix result = result_;
  const double nodata = geometry_.nodata;
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{lastRow_ - firstRow_ + 1} * ncols))
  for (int32_t r = firstRow_; r <= lastRow_; ++r)
    for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c)
      result[r][c] = nodata;
}

// Expects a month from 1 to 12 and a registered result grid. The first call looks for a store
// position; later calls free the old month's matrix and hand back its position, then register the
// new grid at the same place.
void meteointerpol::LoadScenarioGrid(int32_t month) {
  scenarioMonth_ = month;
  const std::string& file = section_.scenarioFiles[static_cast<size_t>(month)];
  if (scenarioPosition_ == 0) {
    // the position after the result grid, unless another module took it meanwhile
    scenarioPosition_ = resultPosition_ + 1;
    if (scenarioPosition_ >= GridStore::kFull || (*store_)[scenarioPosition_].InUse())
      scenarioPosition_ = store_->FirstFree();
  } else {
    FreeGrid(scenarioGrid_);
    ReleaseGrid(scenarioPosition_);
  }
  ReadGrid(file, scenarioGrid_, 0, true, true, 0.0, false, false, 0, false);
  RegisterGrid(scenarioPosition_, file, scenarioGrid_, nullptr, 0, scenarioGridName_, 0, firstRow_, lastRow_);
}

// Claims the files of the months from the start date to the end date, at most twelve and so each
// month once. Without an end date, or with a span outside 1 to 12 months, all twelve are claimed.
void meteointerpol::ClaimScenarioGrids() const {
  const StepDate& end = EndDate();
  int64_t months = (end.year - startDate_.year) * 12 + end.month - startDate_.month + 1;
  if (!end.HasDate() || months > 12 || months < 1) months = 12;
  // The remainder wraps the month round the turn of the year. A run from November to February of
  // the next year has 12 + 2 - 11 + 1 = 4 months, and the indices come out as 11, 12, 1 and 2.
  for (int64_t k = 0; k < months; ++k)
    ClaimGridInput(section_.scenarioFiles[static_cast<size_t>((startDate_.month - 1 + k) % 12 + 1)]);
}

// Finds the row range from the row pointers themselves, so the caller need not know whether the
// matrix covers all rows or only a part. This relies on rows that were not allocated being null.
// The pointer is cleared at the end, which makes a second call harmless.
void meteointerpol::FreeGrid(Matrix& grid) {
  if (grid == nullptr) return;
  // the block of a matrix starts at its first allocated row
  int64_t first = -1, last = -1;
  for (int64_t r = 0; r <= geometry_.nrows; ++r)
    if (grid[r] != nullptr) {
      if (first < 0) first = r;
      last = r;
    }
  // A matrix without any allocated row is passed on as the empty range 1 to 0.
  free_matrix(grid, first < 0 ? 1 : first, first < 0 ? 0 : last, 1, geometry_.ncols);
  grid = nullptr;
}

// ------------------------------------------------------------------ operations

void meteointerpol::SetEndToCurrentDate() { SetEndDate(date_); }

// The statistic is gone after FreeAll, so a late call finds a null pointer and does nothing.
void meteointerpol::FlushStatistics() {
  if (statistic_) statistic_->FlushRows();
}

void meteointerpol::WriteResultGrid() { WritePeriodOutputs(resultPosition_, 1, false); }

// Modes 5 and 6 read the scenario grid by row and column and ignore the coordinates; the others
// return column 15 of the table row nearest to x and y. ReadScenarios leaves that column at 0, so
// it must be filled before the result means anything. An empty table or an unloaded grid gives 0.
double meteointerpol::GetScenarioValue(int32_t row, int32_t col, double x, double y) const {
  if (section_.szenMeth == 5 || section_.szenMeth == 6) return scenarioGrid_ ? scenarioGrid_[row][col] : 0.0;
  if (section_.szenNum <= 0) return 0.0;
  // Squared distances are compared, which saves the root without changing the order. The start
  // value also acts as a bound: a row more than about 3.16e7 length units away is never chosen,
  // and if that holds for every row the result is 0.
  double best = 1e15;
  double value = 0.0;
  for (int32_t k = 1; k <= section_.szenNum; ++k) {
    const std::array<double, 16>& r = scenarioTable_[static_cast<size_t>(k)];
    const double dx = r[1] - x, dy = r[2] - y;
    const double distance = dx * dx + dy * dy;
    // among equally near rows the last one counts
    if (distance <= best) {
      best = distance;
      value = r[15];
    }
  }
  return value;
}

// The statistic has to be finished before FreeAll destroys it. A second call returns at once
// because FreeAll has set released_.
void meteointerpol::Release() {
  if (released_) return;
  *log_ << "DEBUG: deleting interpolator for " << name_ << DiagnosticsLog::kEndMarker;
  if (statistic_) statistic_->Finish();
  FreeAll();
  modelobject::Release();
}

// Shared by Release and the failing constructor, so it must cope with an object that is only
// partly set up: each grid is tested before it is freed. A matrix is freed first and its store
// position handed back after that.
void meteointerpol::FreeAll() {
  released_ = true;
  if (scenarioGrid_ != nullptr) {
    FreeGrid(scenarioGrid_);
    ReleaseGrid(scenarioPosition_);
  }
  scenarioTable_.clear();
  if (result_ != nullptr) {
    FreeGrid(result_);
    ReleaseGrid(resultPosition_);
  }
  // The loop goes over pointers to the two members so that each position can be reset to -1 once
  // its grid is gone.
  for (int32_t* position : {&rotatedXPosition_, &rotatedYPosition_}) {
    if (*position <= 0) continue;
    FreeGrid((*store_)[*position].data);
    ReleaseGrid(*position);
    *position = -1;
  }
  statistic_.reset();
  CloseGridListQuietly();
  // Assigning a fresh object drops what the old one held, here and for the members below, while
  // this object itself lives on until its destructor runs.
  for (InverseDistanceWeighting& idw : idw_) idw = InverseDistanceWeighting{};
  thiessen_ = ThiessenPolygons{};
  mesh_ = StationMesh{};
  cells_.reset();
  missing_.clear();
  scenarioRow_.clear();
  zoneSums_.clear();
  // Has to fall together with the weighting, polygon and mesh objects, which have just been
  // replaced by empty ones.
  kernelsAttached_ = false;
  for (StationInput& input : stations_) input = StationInput{};
  regression_ = RegressionInput{};
}
