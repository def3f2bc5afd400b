// The soil model's control-file sections: [unsatzon_model] with its table
// of sub-basin parameters, [heat_transfer], [unsatzon_tuning] and [permafrost].
#include "io/NumberText.h"
#include "unsatzone/unsatzonmodellklasse.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/SectionLines.h"
#include "core/StorageFileName.h"
#include "snow/SnowGridNames.h"

namespace {

constexpr const char* kGroups =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first AND the last "
    "subbasin code have\nto be specified with all their parameters like this:\n(if the smallest code is 1 and the "
    "largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01\t0.01\n0.1\t0.1\n..\t..\nThen, to all "
    "subcatchments with zone-codes ranging from 1 to 7 the \nparameters of subbasin 1 will be assigned!";
constexpr const char* kErrorHead = "\n-----------------error------------\n";

// recession constants are given in hours and kept in minutes
double HoursToMinutes(double v) { return v >= 0.001 ? 60.0 * v : 0.06; }
// no finite recession (0 or below) means no baseflow recession at all
double Inverse(double v) { return v > 0.0 ? 1.0 / v : 0.0; }
// Leaves the value unchanged, so that parameters without a unit conversion fit the same list as
// the others in ReadSubbasinTable.
double AsRead(double v) { return v; }

}  // namespace

// Reads the entries of the section by position, so the order of the calls is the order in the
// control file; moving, adding or dropping one shifts all values after it. Checks that depend on
// later entries are put off, with the place of the value remembered for the message. The sub-basin
// table lies in the middle of the section and is read by ReadSubbasinTable from the same reader.
void unsatzonmodellklasse::ReadModelSection() {
  SoilModelSettings& s = settings_;
  ReadValue(s.method, " methode of ");
  // the method is held to its values with the control point, as before
  const sectionlines::Place methodPlace = sectionlines::PlaceOf(control_);
  ReadChecked(s.surfaceWaterInteraction, " surface water interaction parameter of ", "surface water interaction");
  ReadChecked(s.pond, " pond parameter of ", "ponding");
  ReadChecked(s.drainage, " drainage parameter of ", "drainage");
  ReadChecked(s.clay, " clay parameter ", "clay layer");
  ReadChecked(s.clayKsat, " k_sat. for clay  ", "k_sat of the clay layer");
  // Read without a check, because whether the value matters depends on the storage read mode,
  // which comes much later. The place is taken right after the read, while the reader still stands
  // at this entry.
  ReadValue(s.iniGwLevel, " ini_gw_level  ");
  const sectionlines::Place iniGwLevelPlace = sectionlines::PlaceOf(control_);

  // A statistics entry is a file name and a code, read together in one call.
  const auto statistics = [&](SoilStatisticsName& target, const char* label) {
    ReadTwoValues(target.fileName, target.code, label);
  };
  statistics(s.qdrainStatistics, "name of the QDRAINstatfiles in ");
  statistics(s.gwstandStatistics, "name of the GWSTANDstatfiles in ");
  statistics(s.gwnStatistics, "name of the GWNstatfiles in ");
  statistics(s.sb1Statistics, "name of the SB_1_statfiles in ");
  statistics(s.sb2Statistics, "name of the SB_2_statfiles in ");
  statistics(s.rootStatistics, "name of the ROOTstatfiles in ");
  statistics(s.infexStatistics, "name of the INFEXstatfiles in ");
  statistics(s.pondStatistics, "name of the PONDstatfiles in ");
  statistics(s.qdStatistics, "name of the QDstatfiles in ");
  statistics(s.qiStatistics, "name of the QIstatfiles in ");
  statistics(s.qbStatistics, "name of the QBstatfiles in ");
  statistics(s.qgStatistics, "name of the Qgstatfiles in ");
  statistics(s.gwinStatistics, "name of the GWINstatfiles in ");
  statistics(s.gwexStatistics, "name of the GWEXstatfiles in ");
  statistics(s.macroStatistics, "name of the MACROstatfiles in ");
  statistics(s.infiltStatistics, "name of the INFILTstatfiles in ");

  // A grid or stack entry takes two reads, first the file name and then the write code.
  const auto grid = [&](SoilGridName& target, const char* name, const char* code) {
    ReadValue(target.fileName, name);
    ReadValue(target.writeCode, code);
  };
  grid(s.sb1Grid, "name of the SB05-Grids in ", "Writegrid SB05-Grid in   ");
  grid(s.sb2Grid, "name of the SB1_-Grids in ", "Writegrid SB1_-Grid in   ");
  grid(s.rootGrid, "name of the WURZ-Grids in ", "Writegrid WURZ-Grid in   ");
  grid(s.thetaStack, "name of the Theta_stacks in ", "Writecode Theta in ");
  grid(s.hydraulicHeadsStack, "name of the hh-stacks in ", "Writecode hh in ");
  grid(s.geodeticHeadsStack, "name of the hgeo-stacks in ", "Writecode hgeo  in ");
  grid(s.qDownStack, "name of the q_unten-stacks in ", "Writecode qunten in ");
  grid(s.groundwaterDistanceGrid, "name of the GWSTAND-Grids in ", "Writegrid GWSTAND-Grid in   ");
  grid(s.thetaInGwLevelGrid, "name of the GWtheta-Grids in ", "Writegrid GWtheta-Grid in   ");
  grid(s.rechargeGrid, "name of the GWN-Grids in ", "Writegrid GWN-Grid in   ");
  grid(s.groundwaterLevelGrid, "name of the GWLEVEL-Grids in ", "Writegrid GWLEVEL-Grid in   ");
  grid(s.drainageFlowGrid, "name of the QDRAIN-Grids in ", "Writegrid QDRAIN-Grid in   ");
  grid(s.saturationGrid, "name of the saturation grid in ", "Writegrid Satt-Merker in ");
  grid(s.infiltrationExcessGrid, "name of the infiltration excess grid in ", "Writegrid INFEX in ");
  grid(s.directflowGrid, "name of the QD-Grids in ", "Writegrid QD-Grid in   ");
  grid(s.interflowGrid, "name of the QI-Grids in ", "Writegrid QI-Grid in   ");
  grid(s.baseflowGrid, "name of the DELTAGW-Grids in ", "Writegrid DELTAGW-Grid in   ");
  grid(s.riverInfiltrationGrid, "name of the GWIN-Grids in ", "Writegrid GWIN-Grid in   ");
  grid(s.riverExfiltrationGrid, "name of the GWEX-Grids in ", "Writegrid GWEX-Grid in   ");
  grid(s.pondingGrid, "name of the POND-Grids in ", "Writegrid POND-Grid in   ");
  grid(s.capillarUpriseGrid, "name of the GWN-Uprise-Grids in ", "Writegrid GWN-Uprise-Grid in   ");
  grid(s.percolationGrid, "name of the GWN-PERCOL-Grids in ", "Writegrid GWN-PERCOL-Grid in   ");
  grid(s.macroporeGrid, "name of MACROPORE-Infiltration-Grids for ", "Writegrid MACROPORE-Infiltration-Grid in   ");
  grid(s.irrigationGrid, "name of the IRRIG-Grids in ", "Writegrid IRRIG-Grid in   ");

  // Taken before the read moves the reader on, so that it gives the line where row and column
  // stand.
  s.controlPointLine = control_.LineOf(control_.NextItemPosition());
  ReadTwoValues(s.controlRow, s.controlColumn, "control_row/column for control point in ");
  // The names of the control point files are given relative to the output directory, which is put
  // in front here.
  const auto pointFile = [&](std::string& target, const char* label) {
    ReadValue(target, label);
    PrefixDirectory(outputDir_, target);
  };
  pointFile(s.qBottomFile, "Name of the Qbottom-file in ");
  pointFile(s.thetaFile, "Name of the Theta-file in ");
  pointFile(s.hhydFile, "Name of the hhyd-file in ");
  pointFile(s.otherDataFile, "Name of the Otherdata file in ");
  pointFile(s.etrDetailFile, "Name of the etr-detail file in ");
  pointFile(s.interflowFile, "Name of the interflow file in ");

  // Only 0 for both row and column switches the control point off. Row 0 with column 5 is not off
  // and fails the row test below.
  const bool pointOff = s.controlRow == 0 && s.controlColumn == 0;
  if (!pointOff && (s.controlRow < 1 || s.controlRow > geometry_.nrows))
    ThrowFatal(*log_, kControlRow, "in modul ", name_, ":\n", "row index (", s.controlRow,
               ") for output-cell must be between ", 1, " and ", geometry_.nrows, " (Input as row col) or 0 0 ");
  if (!pointOff && (s.controlColumn < 1 || s.controlColumn > geometry_.ncols))
    ThrowFatal(*log_, kControlColumn, "in modul ", name_, ":\n", "column index (", s.controlColumn,
               ") for output-cell must be between ", 1, " and ", geometry_.ncols, " (Input as row col) ");
  // The method was read first but is checked only here, so an error in the control point is
  // reported before one in the method.
  sectionlines::Check(*log_, sectionlines::Find(sectionHeader_, "method"), s.method, methodPlace);

  // Has to stand exactly here, since the storage read mode and all entries after it follow the
  // table in the control file.
  ReadSubbasinTable();

  // every whole number is a mode: beyond 0 to 4 the other sub-models read their states while this one starts cold
  ReadChecked(s.storageReadMode, "read control parameter for storage grids for ", "storage read mode");
  {
    // Mode, section and place are kept as text, because the reader moves on and is closed at the
    // end of this method.
    const sectionlines::Place mode = sectionlines::PlaceOf(control_);
    s.storageReadModePlace = mode.section + " storage read mode " + mode.shown + " (control file " + mode.where + ")";
  }
  ReadValue(s.storageFileName, "name of the storage content file ");
  s.storageFileName = storagefile::FromSetting(*log_, s.storageFileName, instance_);
  // These entries are read for the dynamic step method only; with any other method the section
  // ends for this reader after the storage file name.
  if (s.method == SoilModelSettings::kDynamicStep) {
    // a zero step would give endless water sub-steps
    ReadChecked(s.minimumDynamicStep, "minimum dynamic time step in secounds ", "shortest time step of method 3");
    ReadTwoValues(s.substepsStatistics.fileName, s.substepsStatistics.code, "name of the SUBSTEPSstatfiles in ");
    grid(s.substepsGrid, "name of SUBSTEPS-Grids for ", "Writegrid SUBSTEPS-Grid in   ");
  }
  // the cold start divides by it; the stored starts (modes 1 and 3) and the groundwater table read in mode 2 do not
  if (!s.StartsFromStates() && s.storageReadMode != 2)
    sectionlines::Check(*log_, sectionlines::Find(sectionHeader_, "ini_gw_level"), s.iniGwLevel, iniGwLevelPlace);
  // The methods for the other sections open the control file again for themselves and do not go on
  // from this position.
  control_.Close();
}

// Reads a line of sub-basin codes and then one line per parameter, with values only for the listed
// codes; a sub-basin left out takes the values of the row before it. With sub-basins 1 to 8 and
// the codes 1 4 8, rows 2 and 3 follow 1, and rows 5 to 7 follow 4. The result is a full set of
// parameters for each row.
void unsatzonmodellklasse::ReadSubbasinTable() {
  const int32_t n = subbasins_.zoneCount;
  const int32_t largest = subbasins_.maxCode;
  // Gives the row of a zone code. Rows count from 1, so 0 can stand for a code that is outside the
  // table or belongs to no sub-basin.
  const auto rowOf = [&](int32_t code) {
    return code >= 0 && code < static_cast<int32_t>(subbasins_.codeToRow.size())
               ? subbasins_.codeToRow[static_cast<size_t>(code)]
               : 0;
  };
  subbasinParameters_.Resize(n);
  std::vector<int32_t> code(static_cast<size_t>(n) + 1, 0);  // 0: takes the values of the row before
  const int32_t smallest = n >= 1 ? static_cast<int32_t>(subbasins_.records[1].zoneCode) : 0;

  // The number of codes is not given in the file: reading goes on until the largest code of the
  // sub-basin grid appears, so that code always has to be listed.
  int32_t read = 0;
  int32_t previousRow = 1;
  // Starting from the smallest code lets the list begin further on. With sub-basins 1 to 8 and the
  // codes 4 8, row 1 is marked as reading too, and each parameter line then needs three values,
  // for 1, 4 and 8.
  int32_t previousCode = smallest;
  do {
    if (!control_.Scan(read)) {
      RefuseValue(control_, kSubbasinTable, kErrorHead, "error reading code[", read, "] for ", name_,
                 kGroups);
    }
    const int32_t row = rowOf(read);
    // Codes are checked before they serve as an index; a row of 0 would otherwise reach the unused
    // first element.
    if (read < 1 || read > largest || row < 1)
      ThrowFatal(*log_, kSubbasinTable, kErrorHead, "error! there is no code ", read, " (from ", controlFileName_,
                 ") for a subbasin in ", name_, kGroups);
    // the first row reads values of its own when the first code leaves rows to follow it
    if (row - previousRow > 1 && previousCode == smallest && code[1] == 0) code[1] = smallest;
    // Rows between two listed codes are marked 0, which makes the value loop below copy instead of
    // read.
    for (int32_t follower = previousRow + 1; follower < row; ++follower) code[static_cast<size_t>(follower)] = 0;
    code[static_cast<size_t>(row)] = read;
    previousRow = row;
    previousCode = read;
  } while (read < largest);
  control_.RestOfLine();

  // Describes one parameter line: where its values go, the text for errors, the conversion to
  // internal units and the name under which its limits are found.
  struct List {
    std::vector<double>* values;
    const char* label;
    double (*convert)(double);
    bool extraLineEnd;
    const char* field;  // "" where every value has a meaning (kelsqlat: 0 or below, no fall with depth)
  };
  // The order is that of the lines in the control file. The recession constants become minutes, so
  // 2 hours are kept as 120, and anything under 0.001 hours is held at 0.06 minutes. The value for
  // kelsqlat is kept as its inverse: 0.4 gives 2.5, and 0 or below gives 0.
  const List lists[] = {
      {&subbasinParameters_.kelsqd, "error reading kelsqd[", HoursToMinutes, false, "kelsqd"},
      {&subbasinParameters_.kelsqi, "error reading kelsqi[", HoursToMinutes, false, "kelsqi"},
      {&subbasinParameters_.drainageDensity, "error reading channel network density[", AsRead, false,
       "drainage density"},
      {&subbasinParameters_.inverseBaseflowRecession, "error reading kelsqlat[", Inverse, false, ""},
      {&subbasinParameters_.maxBaseflow, "error reading QB-Red.Faktor[", AsRead, true, "maximum baseflow"},
      {&subbasinParameters_.snowRunoffFraction, "error reading SnowRunoff_fraction[", AsRead, false,
       "surface-runoff fraction of snowmelt"},
  };
  for (const List& list : lists) {
    // The pointer stays null for the line without a field name, and its values are then taken
    // without any check.
    std::vector<double>& v = *list.values;
    // a value outside the advice: one WARNING for the line, naming the sub-basins that hold it
    const sectionlines::Number* number = *list.field != '\0' ? &sectionlines::Find("[unsatzon_model]", list.field) : nullptr;
    std::vector<std::pair<sectionlines::Place, std::string>> advised;  // a value's place, its sub-basins
    double advisedValue = 0.0;
    // Rows must be filled in ascending order, since a row without a code of its own copies the one
    // before it.
    for (int32_t b = 1; b <= n; ++b) {
      if (code[static_cast<size_t>(b)] > 0) {
        double value = 0.0;
        if (!control_.Scan(value)) {
          RefuseValue(control_, kSubbasinTable, kErrorHead, list.label,
                     code[static_cast<size_t>(b)], "] for ", name_, kGroups, list.extraLineEnd ? "\n" : "");
        }
        const std::string subbasin = numtext::ExactText(subbasins_.records[static_cast<size_t>(b)].zoneCode);
        // Holds for a value that is accepted but lies outside the advised range. Such values are
        // only collected here; all other values of a checked line go to CheckLine at once.
        if (number != nullptr && !number->advised.Any() && !number->advised.Holds(value) &&
            (number->accepted.Any() || number->accepted.Holds(value))) {
          sectionlines::Place place = sectionlines::PlaceOf(control_);
          bool same = false;
          // Values are grouped by their text as shown, so sub-basins with the same entry share one
          // message and different entries get one each.
          for (auto& [p, codes] : advised)
            if (p.shown == place.shown) {
              codes += ", " + subbasin;
              same = true;
            }
          if (!same) advised.push_back({place, subbasin});
          // Keeps the first collected value, which the loop after the rows uses as its starting
          // value before parsing the text.
          if (advised.size() == 1) advisedValue = value;
        } else if (number != nullptr) {
          CheckLine(control_, list.field, value);
        }
        // Converted only after the checks, so limits and messages refer to the number as it stands
        // in the file.
        v[static_cast<size_t>(b)] = list.convert(value);
      } else {
        // The copied value has already been converted and is not converted again. The first row
        // has none before it and gets 0.
        v[static_cast<size_t>(b)] = b > 1 ? v[static_cast<size_t>(b) - 1] : 0.0;
      }
    }
    // Runs after the whole line has been read, because only then is the list of sub-basins for
    // each value complete. A comma in that list means more than one and selects the plural.
    for (auto& [place, codes] : advised) {
      place.of = " of sub-basin" + std::string(codes.find(',') != std::string::npos ? "s " : " ") + codes;
      double value = advisedValue;
      numtext::ParseDouble(place.shown, value);
      sectionlines::Check(*log_, *number, value, place);
    }
    // Leaves any further values on the line unread, so the next parameter starts on its own line.
    control_.RestOfLine();
  }
  // Every row gets its zone code from the sub-basin records, including those whose parameters were
  // copied from the row before.
  for (int32_t b = 1; b <= n; ++b)
    subbasinParameters_.code[static_cast<size_t>(b)] = subbasins_.records[static_cast<size_t>(b)].zoneCode;
}

// Reads the switch and the parameters of the heat model. If the section is missing, or its switch
// is below 1, the remaining settings stay as they are. As in the model section the entries are
// found by position only, so the order of the reads must match the file.
void unsatzonmodellklasse::ReadHeatTransferSection() {
  HeatTransferSettings& h = settings_.heat;
  if (!OpenControlFile()) ThrowFatal(*log_, errc::kControlOpen, "error opening ", controlFileName_);
  if (FindSection("[heat_transfer]", false) == 1) {
    ReadChecked(h.active, "", "switch");
    if (h.active >= 1) {
      // Takes up two entries that are not used further but have to be read to reach the ones after
      // them.
      int32_t discarded = 0;
      // where the two step limits stand, for the entry that holds one to the other
      sectionlines::Place shortest, longest;
      ReadChecked(h.method, " method of heat transfer modelling ", "method");
      ReadValue(discarded, "");
      ReadValue(discarded, "");
      ReadValue(h.dTModLowBoundBase, " dTModLowBoundBase ");
      ReadValue(h.dTModLapseRate, " dTModLapseRate ");
      // capacities, densities and conductivities divide, or make heat flow uphill, where they are not above 0
      for (auto [target, label] :
           {std::pair{&h.dTModCDrySoil, "dTModCDrySoil"}, std::pair{&h.dTModRhoDrySoil, "dTModRhoDrySoil"},
            std::pair{&h.dTModLamDrySoil, "dTModLamDrySoil"}, std::pair{&h.dTModKmin, ""},
            std::pair{&h.dTModLamWat, "dTModLamWat"}, std::pair{&h.dTModLamIce, "dTModLamIce"},
            std::pair{&h.dTModCWater, "dTModCWater"}, std::pair{&h.dTModCIce20, "dTModCIce20"},
            std::pair{&h.dTModCIce0, "dTModCIce0"}, std::pair{&h.dTModLatHeat, "dTModLatHeat"},
            std::pair{&h.dTModRhoWater, "dTModRhoWater"}, std::pair{&h.dTModFactor, "dTModFactor"},
            std::pair{&h.dTModSEForStat, "dTModSEForStat"}, std::pair{&h.dTModShortestStep, "dTModShortestStep"},
            std::pair{&h.dTModLongestStep, "dTModLongestStep"},
            std::pair{&h.dTModNFactorFreezing, "dTModNFactorFreezing"},
            std::pair{&h.dTModNFactorThawing, "dTModNFactorThawing"}}) {
        // The empty label marks dTModKmin, the one value in this list that is read without a
        // check. It stays in the list because its entry lies between the others in the file.
        if (*label != '\0')
          ReadChecked(*target, std::string(" ") + label + " ", label);
        else
          ReadValue(*target, " dTModKmin ");
        // The place has to be taken in the same turn of the loop, before the next read moves the
        // reader; the comparison of both limits below needs it for its message.
        if (target == &h.dTModShortestStep) shortest = sectionlines::PlaceOf(control_);
        if (target == &h.dTModLongestStep) longest = sectionlines::PlaceOf(control_);
      }
      ReadValue(h.temperatureFile, "Name of the temperature-file in ");
      PrefixDirectory(outputDir_, h.temperatureFile);
      ReadTwoValues(h.thawDepthStatistics.fileName, h.thawDepthStatistics.code, "name of the temperstatfiles in ");
      ReadValue(h.temperatureStack.fileName, "name of the temper-stacks in ");
      ReadValue(h.temperatureStack.writeCode, "Writecode temper in ");
      ReadValue(h.thawDepthGrid.fileName, "name of the thawdepth-grid (heat-tr.mod.) in ");
      ReadValue(h.thawDepthGrid.writeCode, "Writecode thawdepth (heat-tr.mod.) in ");
      // the heat sub-step count grows until the step fits between these limits
      if (h.dTModShortestStep > h.dTModLongestStep)
        ThrowFatal(*log_, errc::kValueMissing, "error in control file ", shortest.where, ": ", shortest.section,
                   " dTModShortestStep is ", shortest.shown, "; it must be at most dTModLongestStep, ", longest.shown,
                   " (", longest.where, ")");
    }
  }
  // Reached with or without the section, so the file is closed in either case before another
  // section is read.
  control_.Close();
}

// Reads max_error and max_iterations from lines of the form key = number. Unlike the other
// sections this one goes by names, so the order is free, and if a key appears twice the later line
// counts. Without the section both settings stay as they are.
void unsatzonmodellklasse::ReadTuningSection() {
  if (!OpenControlFile()) ThrowFatal(*log_, errc::kControlOpen, "error opening ", controlFileName_);
  if (FindSection("[unsatzon_tuning]", false) == 1) {
    while (!control_.AtEnd()) {
      // Taken before the line is read, since the reader stands on the next line afterwards.
      const int64_t lineNumber = control_.LineOf(control_.Position());
      std::string line(control_.RestOfLine().substr(0, ControlFileReader::kMaxText));
      const size_t start = line.find_first_not_of(" \t");
      // Removing the leading blanks makes a line of blanks only look like an empty one, so it ends
      // the section as well.
      line.erase(0, start == std::string::npos ? line.size() : start);
      // an empty line, or a last line without its line end, ends the section
      const size_t end = line.find('\n');
      // The text was cut at kMaxText above, so a line longer than that has lost its line end and
      // stops the reading too.
      if (end == std::string::npos || end == 0) break;
      // Only the text after the first equals sign is scanned: "max_error = 1e-4" gives 1e-4.
      // Without the sign the scan starts at the beginning of the line.
      const size_t equals = line.find('=');
      // The key may stand anywhere in the line, and a line naming both keys counts as max_error.
      // Lines with neither are skipped without a message.
      const bool maxError = line.find("max_error") != std::string::npos;
      if (!maxError && line.find("max_iterations") == std::string::npos) continue;
      // a line without a number sets 0, as before; one that runs on ("1e-4,") ends the run
      ControlFileReader number = ControlFileReader::OfLine(
          line.substr(equals == std::string::npos ? 0 : equals + 1), controlFileName_, lineNumber);
      // This 0 is what the setting becomes if the scan finds no number.
      double value = 0.0;
      const char* key = maxError ? "max_error" : "max_iterations";
      const sectionlines::Number& described = sectionlines::Find("[unsatzon_tuning]", key);
      if (number.Scan(value)) {
        // a negative tolerance is none
        sectionlines::Check(*log_, described, value, number, "[unsatzon_tuning]");
      } else {
        // Comes before the warning because a malformed number ends the run here; only a line with
        // no number at all goes on to be reported as 0.
        RefuseMalformed(number, std::string(key) + " in [unsatzon_tuning] for ");
        // a line without a number after its "=" sets 0: said on its own line, with the words it holds
        int64_t at = lineNumber;
        const std::string origin = ControlFileReader::OriginOf(controlFileName_, at);
        const std::string_view effect = maxError ? std::string_view("the column solver iterates to max_iterations")
                                                 : sectionlines::Effect(described, 0.0);
        *log_ << "WARNING: control file " << origin << ", line " << at << ": [unsatzon_tuning] \""
              << line.substr(0, std::min<size_t>(end, 100)) << "\" holds no number after an \"=\"; " << key
              << " is 0: " << effect << DiagnosticsLog::kEndMarker;
      }
      (maxError ? settings_.maxError : settings_.maxIterations) = value;
    }
  }
  control_.Close();
}

// Reads the reduced k_sat for the permafrost approach that works with a thaw depth grid. It
// applies only while the heat model is switched off, so ReadHeatTransferSection has to run first.
// If any of the three grids it needs is absent, it returns without opening the control file and
// changes nothing.
void unsatzonmodellklasse::ReadPermafrostSection() {
  if (settings_.heat.active != 0) return;
  if (FindGrid(gridname::kPermafrostThawDepth, true) == 0 || FindInput(gridname::kSnowFreeDays, Need::kOptional) == 0 ||
      FindGrid(gridname::kPermafrostThawCoefficient, true) == 0)
    return;
  // Linked only once all three grids are known to exist, so the pointer is not set here by an
  // incomplete set of inputs.
  grids_.permafrostThawDepth = Link(gridname::kPermafrostThawDepth);
  if (!OpenControlFile()) ThrowFatal(*log_, errc::kControlOpen, "error opening ", controlFileName_);
  FindSection("[permafrost]", true);
  // The section begins with five entries that are not used here: a whole number, two real numbers,
  // and a name with its code. They are read only to bring the reader to the reduced k_sat.
  int32_t discardedInt = 0;
  double discardedReal = 0.0;
  std::string discardedName;
  ReadValue(discardedInt, "");
  ReadValue(discardedReal, "");
  ReadValue(discardedReal, "");
  ReadTwoValues(discardedName, discardedInt, "");
  ReadChecked(settings_.reducedKsat, "reduced k_sat (in m/s)", "reduced k_sat");
  control_.Close();
}
