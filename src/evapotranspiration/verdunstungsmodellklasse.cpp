// Set-up of the evapotranspiration model: section, input grids, output
// grids and statistics, wiring, "[lake_model]", release.
#include "evapotranspiration/verdunstungsmodellklasse.h"

#include <cmath>

#include "core/HydrologicResponseUnit.h"
#include "core/ModelError.h"
#include "core/SectionLines.h"
#include "evapotranspiration/EvapotranspirationGridNames.h"
#include "meteo/MeteoGridNames.h"
#include "setup/SetupGridNames.h"
#include "snow/SnowGridNames.h"
#include "tables/MultilayerLanduseTable.h"
#include "tables/TablesGridNames.h"
#include "unsatzone/UnsatzoneGridNames.h"

namespace {

const std::string kRule = "\n-----------------------------------------------------------------------\n";
const std::string kModelError = "\n---------------------- error in evapotranspiration model ------------------- \n";
// Indexed directly by the method number, 1 to 4, so entry 0 only keeps the numbering straight.
// RegisterOutputs appends the entry to the titles of the potential transpiration statistics:
// method 3 gives "(WENDLING)_".
const char* const kMethodSuffix[5] = {"", "(Penman/Monteith)_", "(HAMON)_", "(WENDLING)_", "(HAUDE)_"};

}  // namespace

// The order of the calls is fixed by what each one needs: ReadSettings tests the method against
// the layer count, DetectInputs and LinkInputs branch on the method, and LinkInputs fetches
// optional grids by the bits DetectInputs has set. With a flow control of 0 nothing is read,
// linked or registered, so the other methods have to test the flow control before they touch a
// grid or a statistics file.
verdunstungsmodellklasse::verdunstungsmodellklasse(DiagnosticsLog& log, const std::string& section,
                                                   const SubmodelSettings& settings)
    : teilmodellklasse(log, section, settings) {
  if (flowControl_ == 0) return;
  *log_ << "file " << "etpetr" << ", compiled at " << __DATE__ << ", " << __TIME__ << DiagnosticsLog::kEndMarker;
  layers_ = MultilayerLanduseTable::LayerCountOf(multilayer_);
  ReadSettings();
  control_.Close();
  DetectInputs();
  LinkInputs();
  // Stefan-Boltzmann constant (W/m2/K4) times the step length in hours, which gives energy per
  // step in Wh/m2 like the radiation inputs: 5.67e-8 for a step of 60 minutes, 1.3608e-6 for one
  // of 1440.
  longwaveFactor_ = 5.67e-8 * timeInterval_ / 60.0;
  Matrix units = nullptr, master = nullptr;
  // Without response units both pointers stay null, and the cell list is built from them all the
  // same.
  if (hruMode_ != 0) {
    units = Link(gridname::kResponseUnits);
    master = Link(gridname::kMasterResponseUnits);
  }
  cells_.Build(*this, units, master, hruList_);
  sums_.Prepare(cells_, zoneGrid_, *zones_, relCellArea_);
  RegisterOutputs();
  // The first of the two glacier grids found wins; with neither, the pointer stays null, so a
  // reader has to test it.
  glacierFraction_ = LinkIfPresent(gridname::kGlacierizedCells);
  if (glacierFraction_ == nullptr) glacierFraction_ = LinkIfPresent(gridname::kStaticGlaciers);
}

// ------------------------------------------------------------------ section

void verdunstungsmodellklasse::ReadFreeNumbers(double* target, int32_t count, const std::string& what,
                                               bool skipRest, std::string_view field) {
  // Numbers are taken from the reader's current place. An empty field name means no range check,
  // and skipRest false leaves the reader on the same line, so that a following call can go on with
  // the numbers behind.
  for (int32_t i = 0; i < count; ++i) {
    if (!control_.Scan(target[i])) {
      // The zero-based index equals the count already read: a failure at the third of four numbers
      // reports that 2 could be read.
      RefuseValue(control_, kBadCoefficients, "error reading ", what, " in ", sectionHeader_, ": ",
                 count, " numbers are needed, ", i, " could be read");
    }
    if (!field.empty()) CheckLine(control_, field, target[i]);
  }
  if (skipRest) control_.RestOfLine();
}

// The section is read by position, so the order of the calls is the file format. Every block has
// to be present whatever the method: a Penman-Monteith set-up still needs the HAMON and HAUDE
// rows, because skipping one would shift all that follows.
void verdunstungsmodellklasse::ReadSettings() {
  Settings& s = settings_;
  const std::string& h = sectionHeader_;
  ReadChecked(s.method, "Methode fuer " + h, "method");
  // The empirical methods know no canopy layers, so more than one layer stops the run; the short
  // time step tested next gives only a warning.
  if (s.method > 1 && layers_ > 1)
    ThrowFatal(*log_, kLayeredEmpirical, kModelError,
               "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\nfor unlayered "
               "Vegetation. Actual parameters: method: ",
               s.method, ", number of layers: ", layers_, "\n", kRule);
  if (s.method > 1 && timeInterval_ < 1440.0)
    *log_ << "WARNING: " << kModelError
          << "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE should only be used\nfor daily time "
             "steps or larger. The actual time step is less than 1440 min.\nactual parameters: method: "
          << s.method << ", timestep: " << timeInterval_ << " minutes\n" << kRule << DiagnosticsLog::kEndMarker;
  // Fills values[1] to values[12] and refuses a row that is short. The check needs the line of
  // each number, because the scan would otherwise run on and silently take the first value of the
  // next entry as a month.
  const auto monthly = [&](double* values, const char* parameter, const char* method, std::string_view field) {
    int64_t first = 0;
    for (int32_t m = 1; m <= 12; ++m) {
      if (!control_.Scan(values[m])) {
        RefuseValue(control_, kMonthlyValues, kModelError,
                   "there have to be 12 (monthly) values for the ", parameter, " for \n", method,
                   " in the control file.\n", kRule);
      }
      // the twelve stand on one line: a value of the next line is no month of this one
      const int64_t line = control_.LineOf(control_.LastNumber());
      if (m == 1) first = line;
      // With only eleven values in the row, the twelfth scan lands on a later line while m is 12,
      // and the message reports 11 of 12 values.
      if (line != first) {
        int64_t shown = first;
        const std::string file = ControlFileReader::OriginOf(controlFileName_, shown);
        ThrowFatal(*log_, kMonthlyValues, kModelError, "there have to be 12 (monthly) values for the ", parameter,
                   " for \n", method, " in the control file.\n", kRule, "(control file ", file, ", line ", shown,
                   ": ", h, " ", field, " holds ", m - 1, " of the 12 monthly values, January to December)");
      }
      CheckLine(control_, field, values[m]);
    }
    // December is repeated before January and January after December, so a look one month back or
    // ahead needs no wrap-around: index 0 holds the value of month 12, index 13 that of month 1.
    values[0] = values[12];
    values[13] = values[1];
  };
  monthly(s.PEC, "PEC-parameter", "HAMON-evaporation", "HAMON factor");
  monthly(s.fh, "fh-parameter", "HAUDE-evaporation", "HAUDE factor");
  ReadChecked(s.fk, "fk - Coastfactor (WENDLING) for" + h, "coast factor");
  // One output block: grid name, write code, then statistics file and its code together. The six
  // calls below have to keep the order of the blocks in the section.
  const auto output = [&](OutputSpec& o, const std::string& grid, const std::string& write,
                          const std::string& statistics) {
    ReadValue(o.grid, grid + h);
    ReadValue(o.writeCode, write + h);
    ReadTwoValues(o.statistics, o.statisticsCode, statistics + h);
  };
  output(s.potentialTranspiration, "Name of the ETP-Grids for ", "Writegrid ETP for ", "Name of ETP-stat.file for ");
  output(s.realTranspiration, "Name of the ETR-Grids for ", "Writegrid ETR for    ", "Name of the ETR-stat.file for ");
  output(s.potentialEvaporation, "Name of the evaporation_potential-grid for ", "Writegrid EVAP for    ",
         "Name of the evaporation_potential-stat.files for ");
  output(s.realEvaporation, "Name of the evaporation_real grid for ", "Writegrid evaporation real for    ",
         "Name of the evaporation_real-stat.files for ");
  output(s.snowEvaporation, "Name of the snow evaporation grid for ", "Writegrid snow evaporation for    ",
         "Name of the evaporation_real-stat.files for ");
  output(s.potentialInterception, "Name of the EIP-Grids for ", "Writegrid ETP for ", "Name of EIP-stat.file for ");
  // The radiation has only a statistics file here, no grid name or write code; RegisterOutputs
  // gives its grid a fixed name and the code 0.
  ReadTwoValues(s.radiationStatistics, s.radiationStatisticsCode, "Name of the RGEX-stat.file for " + h);
  // RC0 is read alone because it has a range and message of its own. The rest of its line is kept,
  // since the other three coefficients follow on it.
  ReadFreeNumbers(s.sunshine.RC, 1, "the four radiation coefficients RC", false);
  // Kept now because the reader moves on: the sum of the four is tested in CheckSettings only
  // after the whole section is read, and its message has to point back to this place.
  rcPlace_ = sectionlines::PlaceOf(control_);
  // the two texts of a share of the overcast sky too small or too large
  if (const sectionlines::Number& rc0 = sectionlines::Find(h, "RC0"); !rc0.accepted.Holds(s.sunshine.RC[0]))
    ThrowFatal(*log_, rc0.code, "fraction of diffuse radiation is too ", s.sunshine.RC[0] < 0.05 ? "small: " : "large: ",
               s.sunshine.RC[0], " (should be 0.05 ... 0.5)\n",
               sectionlines::RefusalText(rc0, s.sunshine.RC[0], sectionlines::PlaceOf(control_)));
  ReadFreeNumbers(s.sunshine.RC + 1, 3, "the four radiation coefficients RC", true);
  ReadFreeNumbers(s.sunshine.CS, 4, "the four sunshine-duration coefficients CS", true);
  double tau[2] = {};
  // Mean and amplitude stand on one line but are read by two calls, as only the mean is held to a
  // range; the second call then drops the rest of the line.
  ReadFreeNumbers(tau, 1, "the mean and amplitude of the transmissivity", false, "mean");
  ReadFreeNumbers(tau + 1, 1, "the mean and amplitude of the transmissivity", true);
  s.transmissivityMean = tau[0];
  s.transmissivityAmplitude = tau[1];
  ReadFreeNumbers(&s.amplitudeScaleHeight, 1, "the scale height of the temperature amplitude", true,
                  "scale height of the temperature amplitude");
  // The values go to indices 1 to 12, and the two lines below repeat December and January at the
  // ends, as for the monthly factors above.
  ReadFreeNumbers(s.amplitude + 1, 12, "the 12 monthly temperature amplitudes", true, "daily temperature amplitude");
  s.amplitude[0] = s.amplitude[12];
  s.amplitude[13] = s.amplitude[1];
  // Whether the scan succeeded is kept, so that the range check runs only on a number really read
  // and the annual variability is not scanned after a failure; one message then covers both
  // values.
  const bool dayFraction = control_.Scan(s.dayFraction);
  if (dayFraction) CheckLine(control_, "day share", s.dayFraction);
  if (!dayFraction || !control_.Scan(s.annualVariability))
    RefuseValue(control_, kBadCoefficients, "error reading fraction for temperature amplitude for day/night\n",
                "or the annual variability\n");
  // Moves past the rest of this line, because the next read takes a whole line of text: without
  // it, ReadLine would return the leftover as the cloud statistics entry.
  control_.RestOfLine();
  // Derived rather than read, so the two shares add up to 1: a day share of 0.6 gives 0.4 for the
  // night.
  s.nightFraction = 1.0 - s.dayFraction;
  std::string line;
  // Taken before ReadLine moves on, so that a message about the statistics code names the line it
  // stands on.
  const int64_t cloudLine = control_.LineOf(control_.Position());
  control_.ReadLine(line);
  // The entry is optional: a line of fewer than three characters leaves the defaults, the name
  // "cloudiness" and the code 0.
  if (line.size() >= 3) {
    // a is the start of the name and b the blank behind it. For "  cloud.dat 2012" a is 2 and b is
    // 11, so the name is "cloud.dat" and " 2012" is left for the code. A line of blanks alone has
    // neither and falls back to "cloudiness"; a name without a code runs to the end of the line.
    const size_t a = line.find_first_not_of(" \t");
    const size_t b = a == std::string::npos ? a : line.find_first_of(" \t", a);
    s.cloudStatistics = a == std::string::npos ? "cloudiness" : line.substr(a, b == std::string::npos ? b : b - a);
    // the code may be left out (0), but not run on ("40,24")
    s.cloudStatisticsCode = 0;
    if (b != std::string::npos) {
      // The remaining text gets a reader of its own, so the code follows the same number rules as
      // the rest of the control file.
      ControlFileReader code = ControlFileReader::OfLine(line.substr(b), controlFileName_, cloudLine);
      if (int32_t read = 0; code.Scan(read)) s.cloudStatisticsCode = read;
      RefuseMalformed(code, "statistics code of the cloud factor for " + h);
    }
  }
  CheckSettings();
}

// Tests that need several coefficients together, and so run after the whole section is read;
// single values were already held to their ranges while reading.
void verdunstungsmodellklasse::CheckSettings() {
  const Settings& s = settings_;
  const double* RC = s.sunshine.RC;
  const double sum = RC[0] + RC[1] + RC[2] + RC[3];
  // The tolerance allows for rounded coefficients: a sum of 0.995 passes, one of 0.98 stops the
  // run.
  if (std::fabs(sum - 1.0) > 0.01)
    ThrowFatal(*log_, kBadCoefficients,
               "die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in ihrer Summe 1 ergeben\n",
               " derzeitige Summe: ", RC[0], " + ", RC[1], " + ", RC[2], " + ", RC[3], " = ", sum,
               "\nerror in control file ", rcPlace_.where, ": ", rcPlace_.section,
               " RC0 + RC1 + RC2 + RC3 is ", sum, "; it must be 1 (0.99 to 1.01)");
  const double* CS = s.sunshine.CS;
  // Besides testing the coefficients, this fills lowerLimit, the point where the sunshine relation
  // reaches zero. That is why settings_ is passed here and not the constant alias s.
  switch (PotentialEvapotranspiration::SunshineLowerLimit(CS, settings_.sunshine.lowerLimit)) {
    case PotentialEvapotranspiration::LimitStatus::kOk:
      break;
    case PotentialEvapotranspiration::LimitStatus::kNoRoot:
      ThrowFatal(*log_, kBadCoefficients,
                 "\n----------------------------!! Error !! -----------------------\nThe coefficients for sunshine "
                 "duration modelling are wrong!\nNo null point (root) was found between 0 and 1!\nCS[0]=",
                 CS[0], ", CS[1]=", CS[1], ", CS[2]=", CS[2], ", CS[3]=", CS[3],
                 "\n\nuse e.g.: CS[0]=0.072, CS[1]=-0.808, CS[2]=1.749, CS[3]=-0.239\n"
                 "----------------------------------------------------------------");
    case PotentialEvapotranspiration::LimitStatus::kNotLinear:
      ThrowFatal(*log_, kBadCoefficients,
                 "The coefficients for sunshine duration modelling are wrong!\nThere must be at minimum a linear "
                 "relationship\nbetween radiation and sunshine duration\nCS[0]=",
                 CS[0], ", CS[1]=", CS[1], ", CS[2]=", CS[2], ", CS[3]=", CS[3], "\n\n");
  }
}

// ------------------------------------------------------------------ inputs

void verdunstungsmodellklasse::DetectInputs() {
  // Only notes which grids exist, as bits in inputSet_, and refuses a set-up that lacks the
  // minimum for its method; LinkInputs fetches them afterwards. HAMON (2) sets no bit and needs
  // none.
  const int32_t m = settings_.method;
  const auto has = [&](const char* name) { return FindGrid(name, true) > 0; };
  // Air pressure is optional: its absence just leaves the bit clear, whereas humidity and vapour
  // pressure are tested together further down.
  if (m == 1) {
    if (has(gridname::kAirPressure)) inputSet_ |= kPressure;
    if (has(gridname::kAirHumidity)) inputSet_ |= kHumidity;
    if (has(gridname::kVapourPressure)) inputSet_ |= kVapour;
  }
  // HAUDE sets the same bits for the 14 o'clock grids, so a bit names the quantity, and the method
  // decides which grid stands behind it.
  if (m == 4) {
    if (has(gridname::kAirHumidity14)) inputSet_ |= kHumidity;
    if (has(gridname::kVapourPressure14)) inputSet_ |= kVapour;
  }
  if (m == 1 || m == 3) {
    // Net radiation has precedence when both radiation grids exist. Both cases set the same bit,
    // so netRadiation_ has to be asked as well to know which one radiation_ holds. Net radiation
    // with sunshine duration gives 4 + 8 = 12.
    if (has(gridname::kNetRadiation)) {
      inputSet_ |= kRadiation;
      netRadiation_ = 1;
    } else if (has(gridname::kGlobalRadiation)) {
      inputSet_ |= kRadiation;
    }
    if (has(gridname::kSunshineDuration)) inputSet_ |= kSunshine;
    if ((inputSet_ & (kRadiation | kSunshine)) == 0)
      ThrowFatal(*log_, kMissingInput,
                 "--------------------------- ERROR ----------------------------------------\n",
                 "Evapotranspiration requires at least one of the following entities\n",
                 "erlative sunshine duration (SSD, in 1/1)  or global radiation  (RG, in Wh/m^2).\n",
                 "or net radiation (RN, in Wh/m^2) (either RG or RN!)\n",
                 "-------------------------------------------------------------------\n");
  }
  // One of the two is enough, but both bits may be set, and then both grids are linked.
  if ((m == 1 || m == 4) && (inputSet_ & (kHumidity | kVapour)) == 0)
    ThrowFatal(*log_, kMissingInput,
               "---------------------------- ERROR ---------------------------------------\n",
               "Evapotranspiration requires at least one of the following entities\n",
               "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1).\n",
               "-------------------------------------------------------------------\n");
}

void verdunstungsmodellklasse::LinkInputs() {
  const int32_t m = settings_.method;
  if (m == 4) {
    temperature_ = Link(gridname::kTemperature14);
  } else {
    // The corrected temperature is preferred and the plain one is required only without it. The
    // position is kept rather than just the pointer, because the watch below is set up by
    // position.
    int32_t p = FindInput(gridname::kCorrectedTemperature, Need::kOptional);
    if (p <= 0) p = RequireGrid(gridname::kTemperature);
    temperature_ = (*store_)[p].data;
    // long steps split the temperature into day and night in place
    if (m == 1 && timeInterval_ > 720.0) temperatureInput_.Watch(*store_, p);
  }
  // Only Penman-Monteith steps longer than 720 minutes have a night temperature grid of their own.
  // Otherwise the night pointer is the day grid itself, so writing through one changes the other.
  if (m == 1 && timeInterval_ > 720.0) {
    const int32_t p = FindIntervalInput(gridname::kNightTemperature, gridname::kNightTemperatureNeed);
    nightTemperature_ = (*store_)[p].data;
    nightTemperatureInput_.Watch(*store_, p);
  } else {
    nightTemperature_ = temperature_;
  }
  elevation_ = Link(gridname::kElevationModel);
  if (layers_ > 1) multilayerType_ = Link(gridname::kLanduse);
  // One slot more than there are layers, so that a layer number is its own index; slot 0 stays
  // empty.
  layerLinks_.assign(static_cast<size_t>(layers_) + 1, LayerLinks{});
  // the grids the canopy terms are made of
  const auto term = [&](const std::string& name) {
    const int32_t p = RequireGrid(name);
    canopy_.positions.push_back(p);
    return (*store_)[p].data;
  };
  // Called for the noted position alone, as multilayerType_ already points to this grid: a change
  // of the land use has to renew the terms of the layers too.
  if (m == 1 && layers_ > 1) term(gridname::kLanduse);
  for (int32_t l = 1; l <= layers_; ++l) {
    const std::string n = std::to_string(l);
    LayerLinks& L = layerLinks_[static_cast<size_t>(l)];
    // The empirical methods take only the land use of the layer, so the other pointers of the slot
    // stay null.
    if (m != 1) {
      L.landuse = Link(gridname::kLanduse + n);
      continue;
    }
    L.landuse = term(gridname::kLanduse + n);
    L.lai = term(gridname::kLeafAreaIndex + n);
    L.cover = term(gridname::kVegetationCoverage + n);
    L.canopy = term(gridname::kSurfaceCanopyResistance + n);
    L.interception = Link(gridname::kSurfaceInterceptionResistance + n);
    // Only the top layer's roughness enters the canopy terms, so only that one is noted. Two
    // layers give 10 positions: the land use, five grids of layer 1 and four of layer 2.
    L.roughness = l == 1 ? term(gridname::kRoughnessLength + n) : Link(gridname::kRoughnessLength + n);
  }
  if (m == 1) {
    wind_ = Link(gridname::kWindSpeed);
    soilResistance_ = Link(gridname::kSurfaceEvaporationResistance);
    // A pointer is set only when its bit is, so for an input the set-up does not give it stays
    // null.
    if (inputSet_ & kPressure) pressure_ = Link(gridname::kAirPressure);
    if (inputSet_ & kHumidity) humidity_ = Link(gridname::kAirHumidity);
    if (inputSet_ & kVapour) vapour_ = Link(gridname::kVapourPressure);
  }
  if (m == 4) {
    if (inputSet_ & kHumidity) humidity_ = Link(gridname::kAirHumidity14);
    if (inputSet_ & kVapour) vapour_ = Link(gridname::kVapourPressure14);
  }
  if (m == 1 || m == 3) {
    albedo_ = Link(gridname::kAlbedo);
    if (inputSet_ & kRadiation) {
      // the slope correction writes the corrected radiation back in place
      const int32_t p = FindInput(netRadiation_ ? gridname::kNetRadiation : gridname::kGlobalRadiation,
                                  Need::kRequired, Access::kReadWrite);
      radiation_ = (*store_)[p].data;
      // Watched by position because the step overwrites this grid: an input read only once would
      // otherwise be corrected again in the next step, on top of the first correction.
      radiationInput_.Watch(*store_, p);
    }
    if (inputSet_ & kSunshine) sunshine_ = Link(gridname::kSunshineDuration);
  }
}

// ------------------------------------------------------------------ outputs

void verdunstungsmodellklasse::RegisterOutputs() {
  const Settings& s = settings_;
  const std::string full = "no free grid left" + std::to_string(GridStore::kFull);
  const int32_t first = firstRow_, last = lastRow_;
  const StatisticContext context = StatisticsContext();
  // Index 0 stands for the whole canopy and keeps the plain file name; the single layers get a
  // name made from it and their number.
  const auto layerName = [](const std::string& name, int32_t l) { return l == 0 ? name : LayerFileName(name, l); };
  // Starts at 0, so each list holds one entry more than there are layers and the accessors can
  // index by layer number: three layers give four grids and four statistics files of each kind.
  for (int32_t l = 0; l <= layers_; ++l) {
    const std::string n = std::to_string(l);
    // Sets the message for the Make calls that follow, and so has to be repeated before each group
    // with a different text.
    grids_.SetFullText(full);
    potT_.push_back(grids_.Make({gridname::kPotentialTranspiration + n, layerName(s.potentialTranspiration.grid, l),
                                 s.potentialTranspiration.writeCode, first, last},
                                grids_.Zones(0.0)));
    statPotT_.push_back(std::make_unique<ZoneStatisticFile>(
        context, layerName(s.potentialTranspiration.statistics, l), s.potentialTranspiration.statisticsCode, 5,
        gridname::kPotentialTranspiration + n + kMethodSuffix[s.method], name_));
    grids_.SetFullText("no free grid left of " + std::to_string(GridStore::kFull) + "!\n");
    realT_.push_back(grids_.Make({gridname::kRealTranspiration + n, layerName(s.realTranspiration.grid, l),
                                  s.realTranspiration.writeCode, first, last},
                                 grids_.Zones(0.0)));
    // Entry 0 of the real transpiration is the total of transpiration, interception, soil and snow
    // evaporation, hence a title of its own.
    statRealT_.push_back(std::make_unique<ZoneStatisticFile>(
        context, layerName(s.realTranspiration.statistics, l), s.realTranspiration.statisticsCode, 5,
        l == 0 ? "total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS_" : gridname::kRealTranspiration + n,
        name_));
    grids_.SetFullText("no free ghrid left of " + std::to_string(GridStore::kFull) + "!\n");
    potI_.push_back(
        grids_.Make({gridname::kPotentialInterceptionEvaporation + n, layerName(s.potentialInterception.grid, l),
                     s.potentialInterception.writeCode, first, last},
                    grids_.Zones(0.0)));
    statPotI_.push_back(std::make_unique<ZoneStatisticFile>(context, layerName(s.potentialInterception.statistics, l),
                                                          s.potentialInterception.statisticsCode, 5,
                                                          gridname::kPotentialInterceptionEvaporation + n, name_));
  }
  grids_.SetFullText(full);
  potEvap_ = grids_.Make(
      {gridname::kPotentialEvaporation, s.potentialEvaporation.grid, s.potentialEvaporation.writeCode, first, last},
      grids_.Zones(0.0));
  realEvap_ =
      grids_.Make({gridname::kRealEvaporation, s.realEvaporation.grid, s.realEvaporation.writeCode, first, last},
                  grids_.Zones(0.0));
  snowEvap_ =
      grids_.Make({gridname::kSnowEvaporation, s.snowEvaporation.grid, s.snowEvaporation.writeCode, first, last},
                  grids_.Zones(0.0));
  // Corrected radiation and cloudiness have no grid entry in the section, so their names are fixed
  // and their write code is 0.
  corrRad_ =
      grids_.Make({gridname::kCorrectedGlobalRadiation, "correctedradiation", 0, first, last}, grids_.Zones(0.0));
  cloud_ = grids_.Make({gridname::kCloudiness, "cloudiness", 0, first, last}, grids_.Zones(0.0));
  // the mean sunshine of the last daylight period lights the night steps; a
  // variable grid of that name (read at a restart, written at the end) is
  // taken over, and so is one of the daylight steps summed in it, without
  // which a restart in daylight would start the sum afresh
  const auto state = [&](const char* name, double initial) {
    if (const int32_t p = FindInput(name, Need::kOptional, Access::kReadWrite); p > 0) return (*store_)[p].data;
    return grids_.Make({name, name, 0, first, last}, grids_.Zones(initial));
  };
  ssdTemp_ = state(gridname::kMeanSunshine, 0.5);
  ssdSteps_ = state(gridname::kMeanSunshineSteps, 0.0);
  statRadiation_ = std::make_unique<ZoneStatisticFile>(context, s.radiationStatistics, s.radiationStatisticsCode, 2,
                                                     "Global_Radiation_corrected_by_Exposition_", name_);
  statRealEvap_ = std::make_unique<ZoneStatisticFile>(context, s.realEvaporation.statistics,
                                                    s.realEvaporation.statisticsCode, 5, "real_evaporation", "");
  statPotEvap_ = std::make_unique<ZoneStatisticFile>(context, s.potentialEvaporation.statistics,
                                                   s.potentialEvaporation.statisticsCode, 5, "potential_evaporation", "");
  statSnowEvap_ = std::make_unique<ZoneStatisticFile>(context, s.snowEvaporation.statistics,
                                                    s.snowEvaporation.statisticsCode, 5, "snow_evaporation", "");
  statCloud_ = std::make_unique<ZoneStatisticFile>(context, s.cloudStatistics, s.cloudStatisticsCode, 2, "cloudiness",
                                                 name_);
}

// ------------------------------------------------------------------ wiring

void verdunstungsmodellklasse::SetRadiationCorrectionGrid(Matrix grid) {
  // Ignored when the model is switched off; the pointer then stays null.
  if (flowControl_ != 0) radiationCorrection_ = grid;
}

void verdunstungsmodellklasse::SetSolidSnowStorage(Matrix grid) {
  if (flowControl_ != 0) solidSnow_ = grid;
}

void verdunstungsmodellklasse::SetSnowEvaporatesItself(bool itself) { snowEvaporatesItself_ = itself; }

// Runs after the constructor, which has closed the control file, and so opens it again to find the
// lake section. Each early return leaves lakeCodes_ null, and without a lake grid OpenWater finds
// no open water in any cell.
void verdunstungsmodellklasse::ReadLakeParameters(const std::string& header) {
  if (flowControl_ == 0) return;
  if (FindGrid(gridname::kLakeCodes, true) == 0) {
    *log_ << "INFO: no LAKE-grid was found in " << name_ << "\n"
          << "Lake modelling is switched off for " << name_ << ".\n" << DiagnosticsLog::kEndMarker;
    return;
  }
  ControlFileReader file;
  if (!file.Open(controlFileName_)) ThrowFatal(*log_, errc::kControlOpen, "error opening ", controlFileName_);
  if (!file.FindSection(header)) ControlFileError(header, "(EOF)");
  ReadChecked(file, lakeFlowControl_, "flow control parameter for " + header, "switch");
  // Response units exclude lakes: the switch is still read and checked, but then set to 0, so the
  // rest of the lake section is not read.
  if (hruMode_ != 0) lakeFlowControl_ = 0;
  if (lakeFlowControl_ == 0) return;
  ReadValue(file, lakeInitialisation_, "initialization method for " + header);
  // without the soil model, which reads it first in a run, the method is refused with this model's code
  sectionlines::Number method = sectionlines::Find(header, "initialization method");
  // Works on a copy of the shared entry, so the changed error code holds for this check only.
  method.code = kLakeInitialisation;
  sectionlines::Check(*log_, method, lakeInitialisation_, file);
  ReadChecked(file, openWaterAlbedo_, "Albedo_OpenWater for " + header, "albedo of open water");
  ReadChecked(file, openWaterRoughness_, "z0_OpenWater for " + header, "roughness of open water");
  lakeCodes_ = Link(gridname::kLakeCodes);
  // Lakes need a ponding grid as well. The usual name is tried first, then "ponding_storage_top";
  // with neither the run stops, since open water is recognised by a ponding depth above zero.
  ponding_ = InputGrid(gridname::kPondingStorage, Need::kOptional);
  if (ponding_ == nullptr) ponding_ = LinkIfPresent("ponding_storage_top");
  if (ponding_ == nullptr)
    ThrowFatal(*log_, errc::kControlOpen, "\n=======================================\n", "!!!! ERROR !!!! \n\n",
               "\nLAKE-grid was found, but no POND-Grid. For using lakes,",
               "\nboth grids as well as the MAXPOND grid must be present.", "\n\n=======================================\n");
}

// ------------------------------------------------------------------ statistics and release

void verdunstungsmodellklasse::FlushStatistics() {
  // The lists are filled only when the model is on, so without this test the loop would index
  // empty vectors. For the same reason the call has to come before Release, which clears them.
  if (flowControl_ == 0) return;
  for (int32_t l = 0; l <= layers_; ++l) {
    statPotT_[static_cast<size_t>(l)]->FlushRows();
    statPotI_[static_cast<size_t>(l)]->FlushRows();
    statRealT_[static_cast<size_t>(l)]->FlushRows();
  }
  for (ZoneStatisticFile* s : {statRadiation_.get(), statCloud_.get(), statRealEvap_.get(), statPotEvap_.get(),
                             statSnowEvap_.get()})
    if (s) s->FlushRows();
}

// Finishes the statistics files before the grids are given back, and clears lists and pointers, so
// a second call finds no file to finish again. The base release at the end also runs for a model
// that is switched off.
void verdunstungsmodellklasse::Release() {
  if (flowControl_ >= 1) {
    for (auto* list : {&statPotT_, &statRealT_, &statPotI_}) {
      for (auto& s : *list) s->Finish();
      list->clear();
    }
    for (auto* s : {&statRadiation_, &statRealEvap_, &statPotEvap_, &statSnowEvap_, &statCloud_})
      if (*s) (*s)->Finish(), s->reset();
    grids_.Release();
  }
  modelobject::Release();
}
