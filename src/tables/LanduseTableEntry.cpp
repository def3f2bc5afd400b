/*
 * Parses one land-use type, from a single old-format line or from a key-value block, into the same
 * members, so that later evaluation needs no knowledge of the source. Fix-point days and series
 * are 1-based; element 0 repeats the last fix point one year earlier, which closes the interval
 * before the first one. Both readers end in CheckSeriesAndDays. Helpers report a bad value by
 * throwing KeyBlockError, and the reader that catches it turns it into the type's log entry
 * through FailValues. In a block the fix days must be read before the series, because their number
 * sets the length expected of each list.
 */
#include "tables/LanduseTableEntry.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "core/ControlFileReader.h"
#include "core/ModelError.h"
#include "core/SectionLines.h"
#include "io/NumberText.h"
#include "tables/KeyBlockReader.h"
#include "tables/RepeatedDefinitions.h"
#include "tables/TableErrors.h"

namespace {

// The order matters: MethodNumber derives the method's number from the position in this list.
constexpr std::string_view kMethodWords[] = {"VariableDayCount", "DynamicPhenology_1", "DynamicPhenology_2",
                                             "DynamicPhenology_3", "DynamicPhenology_4"};

constexpr double kRsInterceptionDefault = 20.0;
constexpr double kRsEvaporationDefault = 200.0;
constexpr double kSurfaceRoutingSeriesDefault = 0.01;
constexpr double kNFactorDefault = -9999.9;
// Four elements for three coefficients, since they are stored from index 1 like the series.
constexpr double kRoughDefaults[4] = {0.0, 0.0198, 0.712, 0.142};

// The key travels with the message so that ReadKeyValueBlock can look up the line on which it
// stands.
[[noreturn]] void Unreadable(std::string_view what, std::string detail) {
  throw KeyBlockError(std::string(what), std::move(detail));
}

std::string KeyText(std::string_view key) { return "key \"" + std::string(key) + "\": "; }

// The series held to the values of their keys.
constexpr std::pair<std::string_view, LanduseSeries> kCheckedSeries[] = {
    {"Albedo", LanduseSeries::kAlbedo},     {"LAI", LanduseSeries::kLAI},
    {"Z0", LanduseSeries::kZ0},             {"VCF", LanduseSeries::kVCF},
    {"RootDepth", LanduseSeries::kRootDepth}, {"SR_StemDiameter", LanduseSeries::kStemDiameter},
    {"SR_ResidCovrg", LanduseSeries::kResidueCoverage},
};

std::string ValueText(double value, int32_t i) {
  return numtext::ExactText(value) + " (value " + std::to_string(i) + ")";
}

// Days of the year (1 to 366) that do not fall. A dynamic marker and the
// value after it are no such days: the marker stands for each cell's
// vegetation start and the value after it counts days from that start.
void CheckDays(std::string_view key, const std::vector<int32_t>& days, int32_t count, int32_t marker) {
  // Holds the index of the last day compared, not the day itself; 0 means none yet. With days 100,
  // -1, 30, 250 and marker 2, the second and third are passed over and 250 is compared with 100.
  int32_t previous = 0;
  for (int32_t i = 1; i <= count; ++i) {
    if (marker > 0 && (i == marker || i == marker + 1)) continue;
    const int32_t day = days[static_cast<size_t>(i)];
    if (day < 1 || day > 366)
      Unreadable(key, KeyText(key) + "day " + ValueText(day, i) + " is not a day of the year (1 to 366)");
    // Equal neighbours pass; only a falling day is refused.
    if (previous > 0 && day < days[static_cast<size_t>(previous)])
      Unreadable(key, KeyText(key) + "day " + ValueText(day, i) + " comes before day " +
                          ValueText(days[static_cast<size_t>(previous)], previous) + "; the days must not fall");
    previous = i;
  }
}

// A value must lie in the values the table's key takes (core/SectionLines).
void CheckValue(std::string_view key, double value, const std::string& text) {
  // An empty text from Violation means that the value is accepted; otherwise it gives the reason,
  // which is appended to the key and value.
  const std::string why = sectionlines::Find("[landuse_table]", key).accepted.Violation(value);
  if (!why.empty()) Unreadable(key, KeyText(key) + text + why);
}

}  // namespace

LanduseTableEntry::LanduseTableEntry() = default;

LanduseTableEntry::LanduseTableEntry(int32_t code) : code_(code) {}

// Compares whole words, unlike the search in the table reader. The first word gives
// kVariableDayCount and each later one the next number; 0 stands for an unknown word, which
// ReadKeyValueBlock refuses.
int32_t LanduseTableEntry::MethodNumber(std::string_view methodWord) {
  for (size_t i = 0; i < std::size(kMethodWords); ++i)
    if (methodWord == kMethodWords[i]) return static_cast<int32_t>(i) + kVariableDayCount;
  return 0;
}

int32_t LanduseTableEntry::GetFixPointDay(int32_t i) const {
  // Index 0 is valid and gives the last fix day less 366. The size test also covers an entry whose
  // days have not been read.
  if (i < 0 || i > fixPointCount_ || static_cast<size_t>(i) >= fixPointDays_.size()) return -1;
  return fixPointDays_[static_cast<size_t>(i)];
}

double LanduseTableEntry::GetAltDep(int32_t i) const {
  const std::vector<double>& altDep = Series(LanduseSeries::kAltDep);
  // Outside the fix points the answer is 0.0, a dependence that moves nothing with altitude.
  if (i < 0 || i > fixPointCount_ || static_cast<size_t>(i) >= altDep.size()) return 0.0;
  return altDep[static_cast<size_t>(i)];
}

double LanduseTableEntry::GetForcingThreshold(int32_t i) const {
  const std::vector<double>& threshold = Series(LanduseSeries::kForcingThreshold);
  // Only DynamicPhenology_3 reads thresholds, so other methods answer -1.0 whatever the index.
  if (method_ != kDynamicPhenology3 || i < 0 || i > fixPointCount_ || static_cast<size_t>(i) >= threshold.size())
    return -1.0;
  return threshold[static_cast<size_t>(i)];
}

void LanduseTableEntry::FailValues(DiagnosticsLog& log, std::string_view text, const std::string& cause) const {
  // The cause goes in front of the general message and the type's own text behind it, so one entry
  // holds all three.
  ThrowFatal(log, errc::kLanduseTable, cause, "landuse table code ", code_, ": some values could not be read\n", text);
}

// ---------------------------------------------------------------- old format

void LanduseTableEntry::ReadOldFormat(DiagnosticsLog& log, std::string_view line, int32_t modelVariant,
                                      const TablePlace& place) {
  // The old format has a fixed shape: four fix points, hence five elements with index 0, and
  // twelve months, hence fourteen elements with a neighbour month at each end. Sizing all vectors
  // here lets the code below assign by index.
  method_ = kOldFormat;
  fixPointCount_ = 4;
  fixPointDays_.assign(5, 0);
  shiftedFixPointDays_.assign(5, 0);
  for (LanduseSeries s : {LanduseSeries::kRsc, LanduseSeries::kRsInterception, LanduseSeries::kRsEvaporation})
    SeriesRef(s).assign(14, 0.0);
  for (LanduseSeries s : {LanduseSeries::kAlbedo, LanduseSeries::kLAI, LanduseSeries::kZ0, LanduseSeries::kVCF,
                          LanduseSeries::kRootDepth, LanduseSeries::kAltDep})
    SeriesRef(s).assign(5, 0.0);

  size_t pos = 0;
  // a word that is no value ("nan" among them) is named with its line, in the type's one entry
  const auto refuse = [&](std::string_view word, const char* what) {
    const std::string cause = word.empty() ? "the line ends before its last value"
                                           : "value \"" + std::string(word.substr(0, 100)) + "\" is not " + what;
    FailValues(log, line, "landuse type " + std::to_string(code_) + ": " + cause + LinePlace(place) + "\n");
  };
  const auto nextDouble = [&]() {
    double value = 0.0;
    if (const std::string_view word = keyblock::NextToken(line, pos); !numtext::ParseFiniteDouble(word, value))
      refuse(word, "a number");
    return value;
  };
  // Each call takes the next word from the shared position, so the order of the calls below is the
  // column order of the line.
  const auto nextInt = [&]() {
    int32_t value = 0;
    if (const std::string_view word = keyblock::NextToken(line, pos); !numtext::ParseInt32(word, value))
      refuse(word, "an integer");
    return value;
  };

  // The code is set first because refuse names the type by it; until then a message carries the
  // code given at construction.
  code_ = nextInt();
  const std::string_view name = keyblock::NextToken(line, pos);
  if (name.empty() || name.size() > static_cast<size_t>(kMaxNameLength)) FailValues(log, line);
  name_.assign(name);
  std::vector<double>& albedo = SeriesRef(LanduseSeries::kAlbedo);
  albedo[1] = nextDouble();
  // The line carries one albedo for the whole year, which is spread over all fix points, element 0
  // included.
  for (int i = 0; i <= 4; ++i) albedo[static_cast<size_t>(i)] = albedo[1];

  std::vector<double>& rsc = SeriesRef(LanduseSeries::kRsc);
  std::vector<double>& rsInterception = SeriesRef(LanduseSeries::kRsInterception);
  std::vector<double>& rsEvaporation = SeriesRef(LanduseSeries::kRsEvaporation);
  for (size_t m = 1; m <= 12; ++m) {
    rsc[m] = nextDouble();
    // The old format has one resistance per month, which serves both as rsc and as evaporation
    // resistance; a block without rs_evaporation gets a constant default instead.
    rsEvaporation[m] = rsc[m];
    // the old format gives no interception resistance: the block default
    rsInterception[m] = kRsInterceptionDefault;
  }
  // Element 0 repeats December and element 13 January, so each month has a neighbour on both sides
  // without wrapping the index.
  for (std::vector<double>* monthly : {&rsc, &rsEvaporation, &rsInterception}) {
    (*monthly)[0] = (*monthly)[12];
    (*monthly)[13] = (*monthly)[1];
  }

  for (size_t i = 1; i <= 4; ++i) fixPointDays_[i] = shiftedFixPointDays_[i] = nextInt();
  // The last fix point of the year before, counted from this year's start: a fourth day of 300
  // gives -66. Its values are set to match by values[0] = values[4] below.
  fixPointDays_[0] = shiftedFixPointDays_[0] = fixPointDays_[4] - 366;

  for (LanduseSeries s : {LanduseSeries::kLAI, LanduseSeries::kZ0, LanduseSeries::kVCF, LanduseSeries::kRootDepth}) {
    std::vector<double>& values = SeriesRef(s);
    for (size_t i = 1; i <= 4; ++i) values[i] = nextDouble();
    values[0] = values[4];
  }
  // Only variant 2 has these two columns at the end of the line. For other variants they are not
  // read and both members keep what they held.
  if (modelVariant == 2) {
    rootDist_ = nextDouble();
    hReduDry_ = nextDouble();
  }
  // Days per metre, with element 0 equal to element 4 as in the other series. By the rule at
  // AltitudeShift, 810 m is 410 m above the reference and gives 10.25, cut to 10 days: fix points
  // 1 and 2 move 10 days later, 3 and 4 as much earlier.
  SeriesRef(LanduseSeries::kAltDep) = {-0.025, 0.025, 0.025, -0.025, -0.025};
  tReduWet_ = 0.95;
  limitReduWet_ = 0.0;
  // Needs fixPointCount_, which sizes the default series.
  SetDefaultsAbsentFromOldFormat();
  try {
    // The checks name a value by its block key, such as "JulDays" or "LAI", although the line
    // itself has no keys.
    CheckSeriesAndDays();
  } catch (const KeyBlockError& error) {
    // as in a block: what the value does wrong and its line, in the type's one entry
    FailValues(log, line, "landuse type " + std::to_string(code_) + ": " + error.Detail() + LinePlace(place) + "\n");
  }
}

void LanduseTableEntry::CheckSeriesAndDays() const {
  // Element 0 is left out of all checks: as a day it may be zero or negative by design, and as a
  // value it only copies the last one. The dynamic fix point is passed on because its negative day
  // would otherwise be refused.
  CheckDays("JulDays", fixPointDays_, fixPointCount_, dynamicFixPoint_);
  // Tillage days have no dynamic marker, hence the 0.
  if (soilTillageCount_ > 0) CheckDays("SoilTillage", soilTillage_, soilTillageCount_, 0);
  for (const auto& [key, series] : kCheckedSeries) {
    const std::vector<double>& values = Series(series);
    for (int32_t i = 1; i <= fixPointCount_ && static_cast<size_t>(i) < values.size(); ++i)
      CheckValue(key, values[static_cast<size_t>(i)], ValueText(values[static_cast<size_t>(i)], i));
  }
}

void LanduseTableEntry::CheckBlockScalars() const {
  // These single values are checked for blocks only; in the old format the reduction values are
  // constants set by the reader.
  const std::pair<std::string_view, double> scalars[] = {
      {"TReduWet", tReduWet_},          {"LimitReduWet", limitReduWet_}, {"SR_K_ST", stricklerCoefficient_},
      {"SR_C_WR", dragCoefficient_},    {"SR_CropDistX", cropDistX_},    {"SR_CropDistY", cropDistY_},
  };
  for (const auto& [key, value] : scalars) CheckValue(key, value, numtext::ExactText(value));
}

void LanduseTableEntry::WarnAdvisedValues(DiagnosticsLog& log, const KeyBlockReader& keys,
                                          const TablePlace& place) const {
  for (const auto& [key, series] : kCheckedSeries) {
    const sectionlines::Values& advised = sectionlines::Find("[landuse_table]", key).advised;
    const std::vector<double>& values = Series(series);
    for (int32_t i = 1; i <= fixPointCount_ && static_cast<size_t>(i) < values.size(); ++i) {
      const double v = values[static_cast<size_t>(i)];
      if (advised.Any() || advised.Holds(v)) continue;
      // a root depth of 200 m is a typo for cm, not a root; a negative leaf area index one the cells hold at 0
      const std::string_view effect = sectionlines::Effect(sectionlines::Find("[landuse_table]", key), v);
      log << "WARNING: landuse type " << code_ << ": " << KeyText(key) << ValueText(v, i)
          << " lies outside the advised " << advised.Text() << KeyLine(keys, key, place)
          << sectionlines::GoesOn(effect) << DiagnosticsLog::kEndMarker;
      // One warning per key is enough; later values of the same series are not reported.
      break;
    }
  }
}

// The old format names no surface-routing, n-factor or tillage values; the
// block defaults stand in so the sub-models reading them get defined values.
void LanduseTableEntry::SetDefaultsAbsentFromOldFormat() {
  // One element more than there are fix points, for index 0, so these series have the same shape
  // as those read from a block.
  const size_t n = static_cast<size_t>(fixPointCount_) + 1;
  SeriesRef(LanduseSeries::kStemDiameter).assign(n, kSurfaceRoutingSeriesDefault);
  SeriesRef(LanduseSeries::kResidueCoverage).assign(n, kSurfaceRoutingSeriesDefault);
  SeriesRef(LanduseSeries::kNFactor).assign(n, kNFactorDefault);
  roughCoeff1_.assign(std::begin(kRoughDefaults), std::end(kRoughDefaults));
  roughCoeff2_.assign(std::begin(kRoughDefaults), std::end(kRoughDefaults));
  nfFreezing_ = kNFactorDefault;
  nfThawing_ = kNFactorDefault;
  soilTillageCount_ = 0;
  soilTillage_.assign(1, kNoTillage);
}

// ---------------------------------------------------------------- blocks

void LanduseTableEntry::ReadKeyList(const KeyBlockReader& block, std::string_view key, std::vector<double>& values,
                                    int32_t count) {
  // one value per fix point: a list of another length disagrees with JulDays
  const std::vector<double> read = KeyBlockReader::ParseDoubleList(key, block.Require(key));
  if (read.size() != static_cast<size_t>(count))
    Unreadable(key, "key \"" + std::string(key) + "\": " + std::to_string(count) + " values expected, " +
                        std::to_string(read.size()) + " found");
  // Shifts the list to start at index 1 and repeats its last value at 0: the values 1, 3, 4, 2
  // become 2, 1, 3, 4, 2.
  values.assign(static_cast<size_t>(count) + 1, 0.0);
  std::copy(read.begin(), read.end(), values.begin() + 1);
  values[0] = values[static_cast<size_t>(count)];
}

void LanduseTableEntry::ReadKeyValueBlock(DiagnosticsLog& log, std::string& block, std::string_view methodWord) {
  ReadKeyValueBlock(log, block, methodWord, TablePlace{});
}

void LanduseTableEntry::ReadKeyValueBlock(DiagnosticsLog& log, std::string& block, std::string_view methodWord,
                                          const TablePlace& place) {
  // An unknown word gives 0 here and is refused inside the try below, where the failure can be
  // logged with the type's code.
  method_ = MethodNumber(methodWord);
  phenologyStartFlag_ = false;
  tStart_ = -1;
  // Splits the text at the brace: the head holds code and name, the rest the keys. The caller's
  // string is changed and starts at the brace afterwards; head is kept because place.After needs
  // it. Without a brace the whole text is the head and the type is refused below.
  const size_t brace = block.find('{');
  const std::string head = block.substr(0, brace);
  if (brace != std::string::npos) block.erase(0, brace);
  try {
    size_t pos = 0;
    int32_t code = 0;
    if (!numtext::ParseInt32(keyblock::NextToken(head, pos), code)) Unreadable("code", "no code");
    // Stored before anything else is read, so that later messages carry the code from the table
    // and not the position.
    code_ = code;
    const std::string_view name = keyblock::NextToken(head, pos);
    if (name.empty() || name.size() > static_cast<size_t>(kMaxNameLength)) Unreadable("name", "no valid name");
    name_.assign(name);
    if (method_ == 0 || brace == std::string::npos) Unreadable("method", "no method block");
    const KeyBlockReader keys(block);
    ReadBlockKeys(log, keys);
    // The warnings come after ReadBlockKeys, so a type that cannot be read is reported by its
    // error without them.
    WarnRepeatedKeys(log, "landuse type " + std::to_string(code_), keys, place.After(head));
    WarnAdvisedValues(log, keys, place.After(head));
  } catch (const KeyBlockError& error) {
    // an unreadable value ("nan" among them) says what it is and where it stands before the type's own text
    // a key that is missing has no line of its own: the type's
    std::string line = KeyLine(KeyBlockReader(block), error.Key(), place.After(head));
    if (line.empty()) line = LinePlace(place);
    FailValues(log, block, "landuse type " + std::to_string(code_) + ": " + error.Detail() + line + "\n");
  } catch (const std::bad_alloc&) {
    // Running out of memory says nothing about the table text, so it passes on unchanged instead
    // of being logged as an unreadable type.
    throw;
  } catch (...) {
    // Other failures end here, those of the ThrowFatal calls in the key readers among them. The
    // specific entry is then followed by one with the block's text.
    FailValues(log, block);
  }
}

void LanduseTableEntry::ReadBlockKeys(DiagnosticsLog& log, const KeyBlockReader& keys) {
  rootDist_ = keys.ReadDouble("RootDist");
  tReduWet_ = keys.ReadDouble("TReduWet");
  ReadInternalParameters(keys);
  limitReduWet_ = keys.ReadDouble("LimitReduWet", 0.0);
  hReduDry_ = keys.ReadDouble("HReduDry");
  startVegetationPeriodForBalance_ = keys.ReadInt("StartVegetationPeriodForBalance", 0);
  stopVegetationPeriodForBalance_ = keys.ReadInt("StopVegetationPeriodForBalance", 0);
  jdVegetationResetForBalance_ = keys.ReadInt("JDVegetationResetForBalance", -1);
  jdVegetationWriteForBalance_ = keys.ReadInt("JDVegetationWriteForBalance", -1);
  intercepCap_ = keys.ReadDouble("IntercepCap", -1.0);
  stressFactorDynPhen_ = keys.ReadDouble("StressFactorDynPhen", 0.0);

  // Must precede the lists and the phenology keys: it sets fixPointCount_, against which list
  // lengths are tested and within which the dynamic fix point is searched.
  // ReadDynamicPhenologyKeys in turn must precede CheckSeriesAndDays, which passes over that fix
  // point.
  ReadJulDays(log, keys);
  ReadDynamicPhenologyKeys(log, keys);

  const int32_t n = fixPointCount_;
  const size_t size = static_cast<size_t>(n) + 1;
  // Required for this method alone, in step with GetForcingThreshold, which answers only for it.
  if (method_ == kDynamicPhenology3)
    ReadKeyList(keys, "ForcingThreshold", SeriesRef(LanduseSeries::kForcingThreshold), n);
  ReadKeyList(keys, "Albedo", SeriesRef(LanduseSeries::kAlbedo), n);
  ReadKeyList(keys, "rsc", SeriesRef(LanduseSeries::kRsc), n);
  ReadKeyList(keys, "LAI", SeriesRef(LanduseSeries::kLAI), n);
  ReadKeyList(keys, "Z0", SeriesRef(LanduseSeries::kZ0), n);
  ReadKeyList(keys, "VCF", SeriesRef(LanduseSeries::kVCF), n);
  ReadKeyList(keys, "RootDepth", SeriesRef(LanduseSeries::kRootDepth), n);
  ReadKeyList(keys, "AltDep", SeriesRef(LanduseSeries::kAltDep), n);

  // A key that is given must carry one value per fix point like a required one; only a key that is
  // absent takes the fallback, and then for all elements including index 0.
  const auto optionalSeries = [&](std::string_view key, LanduseSeries s, double fallback) {
    if (keys.Has(key))
      ReadKeyList(keys, key, SeriesRef(s), n);
    else
      SeriesRef(s).assign(size, fallback);
  };
  optionalSeries("rs_interception", LanduseSeries::kRsInterception, kRsInterceptionDefault);
  optionalSeries("rs_evaporation", LanduseSeries::kRsEvaporation, kRsEvaporationDefault);

  ReadSoilTillage(keys);

  if (keys.Has("SR_cultivation")) {
    const std::string_view word = keys.ReadText("SR_cultivation");
    // "conserving" is part of "nonconserving": the longer word is tested first
    if (word.find("other") != std::string_view::npos)
      cultivation_ = 3;
    else if (word.find("nonconserving") != std::string_view::npos)
      cultivation_ = 2;
    else if (word.find("conserving") != std::string_view::npos)
      cultivation_ = 1;
    else
      ThrowFatal(log, errc::kLanduseTable, "no valid value for parameter \"SR_cultivation\" for land use ", code_);
  } else {
    // A missing key counts as "other", whereas a key with an unknown word ends the reading.
    cultivation_ = 3;
  }
  cropDistX_ = keys.ReadDouble("SR_CropDistX", 0.3);
  cropDistY_ = keys.ReadDouble("SR_CropDistY", 0.3);
  stricklerCoefficient_ = keys.ReadDouble("SR_K_ST", 10.0);
  dragCoefficient_ = keys.ReadDouble("SR_C_WR", 1.5);
  // The coefficients are no series over the year: exactly three values are expected, however many
  // fix points the type has.
  for (auto [key, coefficients] :
       {std::pair{"SR_rough_coeff1", &roughCoeff1_}, std::pair{"SR_rough_coeff2", &roughCoeff2_}}) {
    if (keys.Has(key))
      ReadKeyList(keys, key, *coefficients, 3);
    else
      coefficients->assign(std::begin(kRoughDefaults), std::end(kRoughDefaults));
  }
  optionalSeries("SR_StemDiameter", LanduseSeries::kStemDiameter, kSurfaceRoutingSeriesDefault);
  optionalSeries("SR_ResidCovrg", LanduseSeries::kResidueCoverage, kSurfaceRoutingSeriesDefault);
  optionalSeries("n-factor", LanduseSeries::kNFactor, kNFactorDefault);
  nfFreezing_ = keys.ReadDouble("nf_freezing", kNFactorDefault);
  nfThawing_ = keys.ReadDouble("nf_thawing", kNFactorDefault);
  // The checks come last, once defaults and lists are all in place, so default values pass through
  // the same tests as given ones.
  CheckBlockScalars();
  CheckSeriesAndDays();
}

void LanduseTableEntry::ReadInternalParameters(const KeyBlockReader& keys) {
  const std::optional<std::string_view> value = keys.Find("useInternalParameters");
  if (!value) {
    // Without the key all eight switches are on.
    internalParameterText_ = "11111111";
    internalParameterMask_ = 255;
    return;
  }
  // Anything before the first digit is skipped; a value with neither digit is refused rather than
  // taken as all off.
  const size_t first = value->find_first_of("01");
  if (first == std::string_view::npos) Unreadable("useInternalParameters", "no \"0\" or \"1\" in the value");
  std::string_view text = value->substr(first);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  internalParameterText_.assign(text);
  // blanks between the digits are characters worth 0
  internalParameterMask_ = 0;
  // The first character is the highest bit: "10100000" gives 128 + 32 = 160, and so does "1 1", as
  // its blank takes up a place. Missing places count as 0, and characters after the eighth stay in
  // the text but do not reach the mask.
  for (size_t k = 0; k < 8 && k < text.size(); ++k)
    if (text[k] == '1') internalParameterMask_ += 1 << (7 - k);
}

void LanduseTableEntry::ReadJulDays(DiagnosticsLog& log, const KeyBlockReader& keys) {
  const std::vector<int32_t> days = keys.ReadIntList("JulDays");
  // without fix points no series can be evaluated
  if (days.empty()) Unreadable("JulDays", "no fix-point days");
  const int32_t n = static_cast<int32_t>(days.size());
  fixPointCount_ = n;
  fixPointDays_.assign(days.size() + 1, 0);
  for (size_t i = 0; i < days.size(); ++i) fixPointDays_[i + 1] = days[i];
  // The last fix day one year earlier: 320 gives -46, and a last day of 366 gives 0. Taking the
  // element at days.size() relies on the list not being empty, which is checked above.
  fixPointDays_[0] = fixPointDays_[days.size()] - 366;
  // The shifted days start equal to the table's days, as in the old format.
  shiftedFixPointDays_ = fixPointDays_;
  // The other methods may place their first and last fix day freely; DynamicPhenology_3 needs fix
  // points that span the whole year from 1 to 366.
  if (method_ != kDynamicPhenology3) return;
  if (fixPointDays_[1] != 1)
    ThrowFatal(log, errc::kLanduseTable, "Error in Landuse Table (Code: ", code_,
               "): for Method DynamicPhenology_3 the first sample day (JulDay) must be 1 and not ", fixPointDays_[1]);
  if (fixPointDays_[static_cast<size_t>(n)] != 366)
    ThrowFatal(log, errc::kLanduseTable, "Error in Landuse Table (Code: ", code_,
               "): for Method DynamicPhenology_3 the last sample day (JulDay) must be 366 and not ",
               fixPointDays_[static_cast<size_t>(n)]);
}

void LanduseTableEntry::ReadSoilTillage(const KeyBlockReader& keys) {
  const std::vector<int32_t> days = keys.Has("SoilTillage") ? keys.ReadIntList("SoilTillage") : std::vector<int32_t>();
  // The count is the number of days given, without element 0, and is 0 when there is no tillage;
  // CheckSeriesAndDays then leaves the marker unchecked.
  soilTillageCount_ = static_cast<int32_t>(days.size());
  if (days.empty()) {
    // an empty list means no tillage, marked as for a type without the key
    soilTillage_.assign(1, kNoTillage);
    return;
  }
  soilTillage_.assign(days.size() + 1, 0);
  for (size_t i = 0; i < days.size(); ++i) soilTillage_[i + 1] = days[i];
  // Same wrap as for the fix days: 100 and 280 are stored as -86, 100, 280.
  soilTillage_[0] = soilTillage_[days.size()] - 366;
}

void LanduseTableEntry::ReadDynamicPhenologyKeys(DiagnosticsLog& log, const KeyBlockReader& keys) {
  // A missing phenology key gets its own message with its name through ThrowFatal, not a
  // KeyBlockError, so it does not pass through the branch that adds a line place.
  const auto require = [&](std::string_view key) {
    if (!keys.Has(key)) ThrowFatal(log, errc::kLanduseTable, "parameter \"", key, "\" not found for land use ", code_);
  };
  const auto real = [&](std::string_view key, double& target) {
    require(key);
    target = keys.ReadDouble(key);
  };
  const auto whole = [&](std::string_view key, int32_t& target) {
    require(key);
    target = keys.ReadInt(key);
  };
  // Unlike the keys above, an absent offset does not end the reading: the default is used and the
  // log says so.
  const auto offset = [&](std::string_view key, double& target, double fallback) {
    if (keys.Has(key)) {
      target = keys.ReadDouble(key);
      return;
    }
    target = fallback;
    log << "INFO: parameter \"" << key << "\" not found for land use " << code_ << "; Using default of " << fallback
        << DiagnosticsLog::kEndMarker;
  };

  // These three methods share F* and the search for a dynamic fix point. DynamicPhenology_3 shares
  // only the DP1 keys below and works with thresholds instead.
  const bool forcing = method_ == kDynamicPhenology1 || method_ == kDynamicPhenology2 || method_ == kDynamicPhenology4;
  if (forcing) {
    // -1 stands for no dynamic fix point; CheckDays tests for a marker above 0, so all days are
    // then checked as plain days of the year.
    dynamicFixPoint_ = -1;
    real("F*", fStar_);
  }
  if (forcing || method_ == kDynamicPhenology3) {
    whole("DP1_t1_dorm", dp1T1Dorm_);
    real("DP1_T_Bf", dp1TBf_);
    whole("JDReset_TStart", jdResetTStart_);
    whole("maxStartJDforDP1", maxStartJDforDP1_);
  }
  if (forcing) {
    // the last fix point is never the dynamic one
    for (int32_t i = 1; i < fixPointCount_; ++i)
      if (fixPointDays_[static_cast<size_t>(i)] < 0) {
        // The first negative day marks the fix point: for 1, -1, 30, 250 it is 2, and the 30
        // counts days from that start. Further negative days are not looked for here.
        dynamicFixPoint_ = i;
        break;
      }
  }
  // These come on top of the DP1 keys, which this method needs as well.
  if (method_ == kDynamicPhenology2) {
    whole("DP2_t0_dorm", dp2T0Dorm_);
    whole("DP2_t1_dorm", dp2T1Dorm_);
    real("DP2_T_Bf", dp2TBf_);
    real("DP2_T_Bc", dp2TBc_);
    real("DP2_Par_a", dp2ParA_);
    real("DP2_Par_b", dp2ParB_);
    offset("DP2_Offset_1", dp2Offset1_, -3.4);
    offset("DP2_Offset_2", dp2Offset2_, 12.0);
  }
  // Also additional to the DP1 keys; here all are required and none has a default.
  if (method_ == kDynamicPhenology4) {
    whole("DP4_t0_dorm", dp4T0Dorm_);
    whole("DP4_t1_dorm", dp4T1Dorm_);
    real("DP4_T0", dp4T0_);
    real("DP4_T1", dp4T1_);
    real("DP4_Par_a", dp4ParA_);
    real("DP4_Par_b", dp4ParB_);
    real("DP4_T_xylstop", dp4TXylstop_);
    whole("DP4_t_xs1", dp4TXs1_);
    whole("DP4_SPSLF", dp4Spslf_);
  }
}
