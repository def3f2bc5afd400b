/*
 * Turns the text of one soil type into per-layer parameters and look-up rows, and computes
 * unfrozen water, frozen conductivity and heat capacity per layer from them. The key block and the
 * full one-line format both pass CheckHydraulicParameters before AllocateAndBuildTables; a key
 * block then gets its ksat recession. The frozen-soil rows are only allocated there, and
 * BuildFrozenSoilTables must fill them before the methods on unfrozen water can use them.
 * Parameter arrays and rows run from 0 to LayerCount, with the real layers from 1. Inner readers
 * throw KeyBlockError, which the outer read methods turn into a fatal message.
 */
#include "tables/SoilTableEntry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <type_traits>

#include "core/ModelError.h"
#include "core/SectionLines.h"
#include "io/NumberText.h"
#include "tables/KeyBlockReader.h"
#include "tables/RepeatedDefinitions.h"
#include "tables/TableErrors.h"

// Needs LayerCount and the retention parameters of layers 0 to LayerCount. The three frozen-soil
// tables are left zero-filled, since their values also depend on the factor that
// BuildFrozenSoilTables receives.
void SoilTableEntry::AllocateAndBuildTables() {
  ConductivityTableRows = kTableRows;
  SuctionTableRows = kTableRows;
  ConductivityThetaTable.Allocate(LayerCount, ConductivityTableRows + 1);
  RelativeConductivityTable.Allocate(LayerCount, ConductivityTableRows + 1);
  SuctionThetaTable.Allocate(LayerCount, SuctionTableRows + 1);
  SuctionTable.Allocate(LayerCount, SuctionTableRows + 1);
  UnfrozenFractionTable.Allocate(LayerCount, FrozenTableSteps + 1);
  UnfrozenDerivativeTable.Allocate(LayerCount, FrozenTableSteps + 1);
  FreezingDepressionTable.Allocate(LayerCount, FrozenTableSteps + 1);
  for (int32_t layer = 0; layer <= LayerCount; ++layer) BuildRetentionTables(layer);
}

// Fills the rows of one layer from the van Genuchten retention curve and the Mualem conductivity.
// After a change of a layer's parameters it can be called again for that layer alone, as long as
// the table sizes still fit.
void SoilTableEntry::BuildRetentionTables(int32_t layer) {
  if (ConductivityTableRows != kTableRows || SuctionTableRows != kTableRows ||
      SuctionTable.Rows() != LayerCount + 1) {
    // Allocate zero-fills the rows of all layers, while this call fills those of one; after a new
    // allocation the other layers need their own call.
    ConductivityTableRows = kTableRows;
    SuctionTableRows = kTableRows;
    ConductivityThetaTable.Allocate(LayerCount, kTableRows + 1);
    RelativeConductivityTable.Allocate(LayerCount, kTableRows + 1);
    SuctionThetaTable.Allocate(LayerCount, kTableRows + 1);
    SuctionTable.Allocate(LayerCount, kTableRows + 1);
  }
  const double n = Par_n[layer];
  const double m = Par_m[layer];
  const double a = alpha[layer];
  const double tau = Par_tau[layer];
  const double ts = theta_sat[layer];
  const double tr = theta_res[layer];
  double* s = SuctionTable[layer];
  double* t = SuctionThetaTable[layer];
  double* c = ConductivityThetaTable[layer];
  double* k = RelativeConductivityTable[layer];

  t[0] = ts;
  c[0] = c[1] = ts;
  // The last element is exactly theta_res, which the formula only approaches; the loop over the
  // water contents therefore stops one short of it.
  t[kTableRows] = c[kTableRows] = tr;
  for (int32_t i = 1; i <= kTableRows; ++i) s[i] = kTableSuctions[static_cast<size_t>(i)];
  for (int32_t i = 1; i < kTableRows; ++i) {
    // Effective saturation, 1 when wet and toward 0 when dry. With a * s = 1, n = 2 and m = 0.5 it
    // is 0.5 to the power 0.5, about 0.707; theta_sat 0.45 and theta_res 0.05 then give a water
    // content of about 0.333.
    const double se = std::pow(1.0 / (1.0 + std::pow(a * s[i], n)), m);
    t[i] = tr + (ts - tr) * se;
    c[i] = t[i];
    // Continues the example: se to the power 1/m is 0.5, so this term is 1 - 0.707 = 0.293. Its
    // square times se to the power 0.5 gives a relative conductivity of about 0.072, still to be
    // multiplied by ksat.
    const double mualem = 1.0 - std::pow(1.0 - std::pow(se, 1.0 / m), m);
    k[i] = std::pow(se, tau) * mualem * mualem;
  }
  k[kTableRows] = 0.0;
}

// Builds three rows for one layer: the unfrozen fraction and its slope over temperature, then the
// freezing point depression over relative water content. The third is derived from the second, so
// the order of the two loops matters. factor turns a temperature into the suction that the
// retention curve expects.
void SoilTableEntry::BuildFrozenSoilTables(int32_t layer, double factor) {
  const int32_t steps = FrozenTableSteps;
  // A changed FrozenTableSteps also leads here. The new rows are zero for all layers, so each
  // layer has to be built again.
  if (UnfrozenFractionTable.Rows() != LayerCount + 1 || UnfrozenFractionTable.Width() != steps + 1) {
    UnfrozenFractionTable.Allocate(LayerCount, steps + 1);
    UnfrozenDerivativeTable.Allocate(LayerCount, steps + 1);
    FreezingDepressionTable.Allocate(LayerCount, steps + 1);
  }
  const double n = Par_n[layer];
  const double m = Par_m[layer];
  const double a = alpha[layer];
  const double dT = FrozenTableMinTemperature / steps;
  double* u = UnfrozenFractionTable[layer];
  double* d = UnfrozenDerivativeTable[layer];
  double* f = FreezingDepressionTable[layer];

  // At 0 degrees the values are set outright: the slope formula raises x to n - 1, which is
  // infinite at x = 0 when n is below 1, as a given Par_m allows.
  u[0] = 1.0;
  d[0] = 0.0;
  double dMax = 0.0;
  double tMax = 0.0;
  for (int32_t i = 1; i <= steps; ++i) {
    const double t = i * dT;
    // Takes the place of a * s in the retention curve: the colder the soil, the larger the suction
    // and the less water stays liquid.
    const double x = std::fabs(a * t * factor);
    const double xn = std::pow(x, n);
    u[i] = std::pow(1.0 / (1.0 + xn), m);
    // The derivative of u by temperature. Below zero x shrinks as the temperature rises, which
    // cancels the minus sign of the inner derivative, so the slope is positive for a positive
    // factor.
    d[i] = n * m * a * factor * std::pow(x, n - 1.0) * std::pow(1.0 + xn, -m - 1.0);
    if (d[i] > dMax) {  // among equal maxima the warmest stays
      dMax = d[i];
      tMax = t;
    }
  }

  // The multiple of tMax, 1.3, at which the bend of the depression curve ends and its straight
  // branch begins.
  const double c = 1.15 + 0.15;
  // Levels rise with k, so the coldest step at or above a level only moves
  // toward warmer steps: one downward walk serves all levels.
  int32_t i = steps - 1;
  // Element k stands for the relative water content k / steps. That share of the steepest slope is
  // the level, and tStar is the coldest temperature at which the slope still reaches it. For k =
  // steps the level is dMax itself, so tStar is tMax and the depression is 0.
  for (int32_t k = 0; k <= steps; ++k) {
    const double level = static_cast<double>(k) / steps * dMax;
    double tStar;
    // The slope is still at or above the level at the cold end, so there is no crossing to
    // interpolate and the end of the table counts.
    if (d[steps] >= level) {
      tStar = steps * dT;
    } else {
      while (i >= 1 && d[i] < level) --i;
      const int32_t j = i >= 1 ? i : 0;
      // d[j] is at or above the level and d[j + 1] below it, so the divisor is positive. With
      // slopes 4 and 2 and a level of 3, w is 0.5 and tStar lies halfway between the two steps.
      const double w = (level - d[j + 1]) / (d[j] - d[j + 1]);
      tStar = (w * j + (1.0 - w) * (j + 1)) * dT;
    }
    // Both temperatures are negative, and the three branches join without a jump. With tMax = -1,
    // a tStar of -1 gives 0, -1.2 in the bend gives -0.1, and -1.3 gives -0.15 by either formula;
    // -2 on the straight branch gives -0.85.
    if (tStar >= tMax)
      f[k] = 0.0;
    else if (tStar < c * tMax)
      f[k] = tStar - 1.15 * tMax;
    else
      f[k] = tStar - (((tStar - tMax) * (c - 1.15)) / (tMax * (c - 1.0)) + 1.0) * tMax;
  }
}

// Reads a row of FrozenTableSteps + 1 elements at a fractional index: 2.25 gives a quarter of
// element 3 and three quarters of element 2. The upper test keeps row[k + 1] inside the row. A
// position between -1 and 0 truncates to 0 and continues the line through the first two elements.
double SoilTableEntry::FrozenRowAt(const double* row, double position) const {
  const int32_t steps = FrozenTableSteps;
  if (!(position > -1.0)) return row[0];  // also catches NaN
  if (position >= steps) return row[steps];
  const int32_t k = static_cast<int32_t>(position);
  const double w = position - k;
  return w * row[k + 1] + (1.0 - w) * row[k];
}

// The row holds depressions as values of zero or below; the caller gets the size without the sign.
// relativeWaterContent runs from 0 at theta_res to 1 at theta_sat.
double SoilTableEntry::GetFreezingPointDepression(int32_t layer, double relativeWaterContent) const {
  return std::fabs(FrozenRowAt(FreezingDepressionTable[layer], relativeWaterContent * FrozenTableSteps));
}

namespace {
// Position of a lowered temperature on the frozen-soil rows, kept inside the
// row even where rounding would put it on the last element.
inline void FrozenPosition(double lowered, int32_t steps, double minTemperature, int32_t& k, double& w) {
  // Both temperatures are negative, so e counts steps from 0 degrees downward. With 50 steps down
  // to -20, a lowered temperature of -2.5 gives 6.25: k = 6 and w = 0.25.
  const double e = lowered * steps / minTemperature;
  if (e < steps) {
    k = static_cast<int32_t>(e);
    w = e - k;
  } else {
    // The last pair with full weight on its second element reads the end of the row, while k + 1
    // stays a valid index.
    k = steps - 1;
    w = 1.0;
  }
}
}  // namespace

// Measures the temperature from the layer's own freezing point, which lies lower in drier soil.
// With a depression of 0.3, a layer at -0.2 comes to 0.1 and is unfrozen, while one at -1.0 is
// looked up at -0.7. When the result is false, k and w are not set and must not be used.
bool SoilTableEntry::FrozenPositionOf(int32_t layer, double temperature, double theta, int32_t& k, double& w) const {
  // The divisor is above 0 for parameters that passed CheckHydraulicParameters, which demands
  // theta_sat greater than theta_res.
  const double s = (theta - theta_res[layer]) / (theta_sat[layer] - theta_res[layer]);
  const double lowered = temperature + std::fabs(FrozenRowAt(FreezingDepressionTable[layer], s * FrozenTableSteps));
  if (lowered >= 0.0) return false;
  FrozenPosition(lowered, FrozenTableSteps, FrozenTableMinTemperature, k, w);
  return true;
}

// Shared loop of the two public methods below. The state arrays are indexed with offset + i, the
// soil parameters with i alone, so one soil type can serve a stretch of a longer array. Without
// kWithDerivative the derivative pointer is not touched and may be null.
template <bool kWithDerivative>
void SoilTableEntry::UnfrozenLayers(int32_t offset, double* fraction, double* derivative, const double* temperature,
                                    const double* theta) const {
  // Without temperatures the output arrays keep what they held.
  if (temperature == nullptr) return;
  const double tMin = FrozenTableMinTemperature;
  const auto write = [&](int32_t p, double u, double du) {
    fraction[p] = u;
    if constexpr (kWithDerivative) derivative[p] = du;
  };
  for (int32_t i = 1; i <= LayerCount; ++i) {
    const int32_t p = offset + i;
    const double t = temperature[p];
    // Settles the ends without a look-up: above 0 degrees all water is liquid. At the lowest table
    // temperature, below it and for NaN the fraction is 0; the negated comparison is what catches
    // NaN.
    if (t > 0.0 || !(t > tMin)) {
      write(p, t > 0.0 ? 1.0 : 0.0, 0.0);
      continue;
    }
    int32_t k;
    double w;
    // Below 0 degrees but not below the depressed freezing point: still fully liquid, with no
    // change over temperature.
    if (!FrozenPositionOf(i, t, theta[p], k, w)) {
      write(p, 1.0, 0.0);
      continue;
    }
    const double* u = UnfrozenFractionTable[i];
    const double* d = UnfrozenDerivativeTable[i];
    // Linear between two steps. The same k and w serve both rows, so the fraction and its slope
    // belong to the same temperature.
    write(p, u[k] * (1.0 - w) + u[k + 1] * w, kWithDerivative ? d[k] * (1.0 - w) + d[k + 1] * w : 0.0);
  }
}

void SoilTableEntry::ComputeUnfrozenFraction(int32_t offset, double* fraction, double* derivative,
                                             const double* temperature, const double* theta) const {
  UnfrozenLayers<true>(offset, fraction, derivative, temperature, theta);
}

// Works with offset 0, so the arrays are read and written at 1 to LayerCount.
void SoilTableEntry::ComputeUnfrozenFractionOnly(double* fraction, const double* temperature,
                                                 const double* theta) const {
  UnfrozenLayers<false>(0, fraction, nullptr, temperature, theta);
}

// Differs from ComputeUnfrozenFraction in one point: exactly at the lowest table temperature it
// still looks up the slope, where the other gives 0.
void SoilTableEntry::ComputeUnfrozenFractionDerivative(double* derivative, const double* temperature,
                                                       const double* theta) const {
  if (temperature == nullptr) return;
  const double tMin = FrozenTableMinTemperature;
  for (int32_t i = 1; i <= LayerCount; ++i) {
    const double t = temperature[i];
    // only strictly below the table's lowest temperature is zero here
    if (t > 0.0 || t < tMin || std::isnan(t)) {
      derivative[i] = 0.0;
      continue;
    }
    int32_t k;
    double w;
    if (!FrozenPositionOf(i, t, theta[i], k, w)) {
      derivative[i] = 0.0;
      continue;
    }
    const double* d = UnfrozenDerivativeTable[i];
    derivative[i] = d[k] * (1.0 - w) + d[k + 1] * w;
  }
}

// Blends the conductivity of the unfrozen layer with the minimum for frozen soil on a logarithmic
// scale. With 1e-6, a minimum of 1e-12 and a frozen weight of 0.5 the result is 1e-9. Without a
// fraction array each layer gets its plain ksat, whatever its water content.
void SoilTableEntry::ComputeFrozenConductivity(double* conductivity, const double* fraction, const double* theta,
                                               const double* referenceTheta) const {
  for (int32_t i = 1; i <= LayerCount; ++i) {
    if (fraction == nullptr) {
      conductivity[i] = ksat[i];
      continue;
    }
    const double g = fraction[i];
    double e = theta[i] / referenceTheta[i];
    // Zero, negative and NaN ratios become a small positive one, and the next line caps the ratio
    // at 1, so the frozen weight stays between 0 and 1 for a fraction in that range.
    if (!(e > 0.0)) e = 0.001;
    if (e > 1.0) e = 1.0;
    const double wet = theta[i] < 1.0 ? theta[i] : 1.0;
    double k = GetRelativeConductivity(i, wet, wet) * ksat[i];
    // The logarithm below needs a value above 0; the tiny floor also replaces NaN.
    if (!(k > 0.0)) k = 1e-23;
    // Ice counts only as far as the layer holds water: a ratio of 0.8 and an unfrozen fraction of
    // 0.25 give a weight of 0.6.
    const double frozenWeight = e * (1.0 - g);
    conductivity[i] = std::exp(std::log(k) * (1.0 - frozenWeight) + frozenWeight * LogKMinFrozenSoil);
  }
}

// Sums the share of the dry soil, the share of its water, split into liquid and ice by
// liquidShare, and an added term from the caller. State arrays use offset + i, soil parameters i.
// A lastLayer below LayerCount leaves the deeper elements untouched.
void SoilTableEntry::ComputeHeatCapacity(int32_t offset, const double* temperature, double* heatCapacity,
                                         const double* liquidShare, const double* addedTerm, double waterDensity,
                                         double waterHeatCapacity, double iceHeatCapacity0,
                                         double iceHeatCapacity20, const double* theta, int32_t lastLayer) const {
  for (int32_t i = 1, end = std::min(LayerCount, lastLayer); i <= end; ++i) {
    const int32_t p = offset + i;
    // Ice takes its capacity from two given points, 0 and -20 degrees, with a straight line
    // between them and constant values outside. At -5 degrees it is three quarters of the first
    // and one quarter of the second.
    const double t = temperature[p];
    double ice;
    if (t < -20.0)
      ice = iceHeatCapacity20;
    else if (t >= 0.0)
      ice = iceHeatCapacity0;
    else
      ice = (1.0 + t / 20.0) * iceHeatCapacity0 + (-t / 20.0) * iceHeatCapacity20;
    const double s = liquidShare[p];
    heatCapacity[p] = DryDensity[i] * DryHeatCapacity[i] +
                      (s * waterHeatCapacity + (1.0 - s) * ice) * (theta[p] * waterDensity) + addedTerm[p];
  }
}

// ====================================================================== reading

namespace {

constexpr int kBlockCode = errc::kLanduseTable;   // 29: key-value blocks
constexpr int kLineCode = errc::kSoilLayerCount;  // 30: old-format lines

// Whether a value lies in the values its key of the soil table takes (core/SectionLines).
bool Takes(std::string_view key, double value) {
  return sectionlines::Find("[soil_table]", key).accepted.Holds(value);
}

// A number as the entries show it.
// The value as the user can find it in the table: short, but with every digit it needs (100.0001 is no 100).
std::string Shown(double value) {
  char text[numtext::kMaxGeneral6];
  const std::string shortText(text, numtext::FormatGeneral6(text, value));
  // The short text is used only when it reads back as the same number, so a refused value is not
  // shown rounded to one that would be allowed.
  double back = 0.0;
  return numtext::ParseDouble(shortText, back) && back == value ? shortText : numtext::ExactText(value);
}

// What a one-line type does wrong: the type's one entry names it with its line.
[[noreturn]] void RefuseLine(std::string text) { throw KeyBlockError({}, std::move(text)); }

// A parameter outside the range the relations need.
[[noreturn]] void RefuseParameter(int32_t soilCode, const std::string& what, double value) {
  RefuseLine("soil type " + std::to_string(soilCode) + ": " + what + " (here: " + Shown(value) + ")");
}

// The same for the value of a key of a block: the block's entry names its line.
[[noreturn]] void RefuseKey(std::string_view key, const std::string& what, double value) {
  // The key travels with the error so that ReadKeyValueBlock can find its line in the block.
  throw KeyBlockError(std::string(key), what + " (here: " + Shown(value) + ")");
}

// Next token of an old-format line of soil type soilCode as a number; a
// missing or unreadable one fails the line.
template <class T>
T NextNumber(std::string_view line, size_t& pos, int32_t soilCode) {
  // NextToken moves pos past the token, so the calls must come in the order of the values on the
  // line.
  const std::string_view token = keyblock::NextToken(line, pos);
  T value{};
  bool ok;
  // Integers and numbers are parsed by different functions, so a fraction is no layer count; the
  // second refuses infinity and NaN, which spares the later range tests those cases.
  if constexpr (std::is_same_v<T, int32_t>)
    ok = numtext::ParseInt32(token, value);
  else
    ok = numtext::ParseFiniteDouble(token, value);
  if (!ok)
    RefuseLine("soil type " + std::to_string(soilCode) + ": " +
               (token.empty() ? std::string("the line ends before its last value")
                              : "value \"" + std::string(token.substr(0, 100)) + "\" is not " +
                                    (std::is_same_v<T, int32_t> ? "an integer" : "a number")));
  return value;
}

}  // namespace

// Adds the place and the text of the line to whatever goes wrong in ReadOldFormatFields. If the
// code itself cannot be read, the message shows the one the entry held before.
void SoilTableEntry::ReadOldFormat(DiagnosticsLog& log, const std::string& line, int32_t modelVariant,
                                   const TablePlace& place) {
  try {
    ReadOldFormatFields(line, modelVariant);
  } catch (const KeyBlockError& error) {
    // what the line does wrong and where it stands, before the type's own text
    ThrowFatal(log, kLineCode, error.Detail(), LinePlace(place), "\nsoil table code ", code,
               ": some values could not be read\n", line);
  } catch (const std::bad_alloc&) {
    // Running out of memory is no error of the table and passes on unchanged; this clause has to
    // stand before the one that catches the rest.
    throw;
  } catch (...) {
    ThrowFatal(log, kLineCode, "soil table code ", code, ": some values could not be read\n", line);
  }
}

// Reads the values by position. Model variants other than 2 use just the first six and return
// early, without layers or look-up tables.
void SoilTableEntry::ReadOldFormatFields(const std::string& line, int32_t modelVariant) {
  const std::string_view text(line);
  size_t pos = 0;
  code = NextNumber<int32_t>(text, pos, code);
  const std::string_view word = keyblock::NextToken(text, pos);
  // This error carries no text of its own; ReadOldFormat turns it into the general message for the
  // line.
  if (word.empty() || word.size() > kMaxNameLength) throw ModelError(kLineCode);
  name.assign(word);
  FCap = NextNumber<double>(text, pos, code);
  mSB = NextNumber<double>(text, pos, code);
  ksat_topmodel = NextNumber<double>(text, pos, code);
  suction = NextNumber<double>(text, pos, code);
  // One hundredth of the span between the two values: FCap 25 and mSB 35 give 0.1.
  mSBFCapStep = (mSB - FCap) * 0.01;
  if (modelVariant != 2) return;

  method = NextNumber<int32_t>(text, pos, code);
  if (method != 1)
    RefuseLine("error reading soil parameters for soil type " + std::to_string(code) +
               ": only old method 1 (van-Genuchten Parameter) is supported in this version of Kavro.\n"
               "Use the new soil type table format instead.");
  const double thetaSat = NextNumber<double>(text, pos, code);
  const double thetaRes = NextNumber<double>(text, pos, code);
  const double a = NextNumber<double>(text, pos, code);
  const double n = NextNumber<double>(text, pos, code);
  const int32_t layers = NextNumber<int32_t>(text, pos, code);
  const double d = NextNumber<double>(text, pos, code);
  maxratio = NextNumber<double>(text, pos, code);
  KReduction = NextNumber<double>(text, pos, code);

  // Layer 1 is fixed at 0.05 m and layer 2 gets d - 0.05, so a d of at least 0.1 keeps layer 2 no
  // thinner than layer 1.
  if (d < 0.1)
    RefuseLine("\nerror soil type " + std::to_string(code) + ":\nthickness of single layers (here " + Shown(d) +
               " m)\nhas to be at minimum twice as thick as the\nthickness of the top layer (here " + Shown(0.05) +
               " m)");
  // layer 2 is the rest of the first thickness d, so there must be one
  if (layers < 2)
    RefuseLine("soil type " + std::to_string(code) + ": the one-line soil format needs at least 2 layers (here: " +
               std::to_string(layers) + ")");
  // Tested before the arrays are sized, so a mistyped count cannot ask for a huge allocation.
  if (layers > kMaxLayers)
    RefuseLine("soil type " + std::to_string(code) + ": more than " + std::to_string(kMaxLayers) + " layers (here: " +
               std::to_string(layers) + ")");
  if (!(ksat_topmodel > 0.0))
    RefuseParameter(code, "the saturated conductivity must be greater than 0", ksat_topmodel);
  // KReduction is the base of powers with fractional exponents below, which need it positive.
  if (!(KReduction > 0.0))
    RefuseParameter(code, "the ksat reduction per metre must be greater than 0", KReduction);

  LayerCount = layers;
  // One element more than there are layers: index 0 is filled too, because tables are built for it
  // as well.
  const size_t size = static_cast<size_t>(layers) + 1;
  theta_sat.assign(size, thetaSat);
  theta_res.assign(size, thetaRes);
  alpha.assign(size, a);
  Par_n.assign(size, n);
  Par_m.assign(size, 1.0 - 1.0 / n);
  Par_tau.assign(size, 0.5);
  thickness.assign(size, d);
  ksat.assign(size, ksat_topmodel);
  // Defined values for what only the key-value format reads.
  k_recession.assign(size, 1.0);
  DryHeatCapacity.assign(size, -1.0);
  DryDensity.assign(size, -1.0);
  DryThermalConduct.assign(size, -1.0);
  // Runs while all layers still hold the same values, so the test of layer 1 covers them all. The
  // split of the top layer and the fall of ksat with depth come afterwards.
  CheckHydraulicParameters(false, false);

  thickness[1] = 0.05;
  thickness[2] = d - 0.05;
  // The exponent 0.025 is the depth of the centre of the 0.05 m top layer.
  ksat[1] = ksat_topmodel * std::pow(KReduction, 0.025);
  ksat[2] = ksat_topmodel * std::pow(KReduction, (thickness[2] - 0.05) * 0.5 + 0.05);
  for (int32_t k = 3; k <= layers; ++k) {
    // Layers 1 and 2 together fill the first thickness d, so layer 3 spans d to 2d and has its
    // centre at 1.5 d. With d = 0.5 layer 5 lies at 1.75 m and is reduced for that depth; layer 6
    // at 2.25 m is past the 2 m limit and keeps the value of layer 5.
    const double z = (k - 1.5) * d;
    ksat[k] = z <= 2.0 ? ksat_topmodel * std::pow(KReduction, z) : ksat[k - 1];
  }
  TotalDepth = 0.0;
  // Comes to (layers - 1) * d, since the first two layers share one thickness: 10 layers of 0.5 m
  // reach 4.5 m.
  for (int32_t k = 1; k <= layers; ++k) TotalDepth += thickness[k];
  AllocateAndBuildTables();
}

// For a block whose place in a file is not known; messages then name no line.
void SoilTableEntry::ReadKeyValueBlock(DiagnosticsLog& log, std::string block) {
  ReadKeyValueBlock(log, std::move(block), TablePlace{});
}

// Checks the method, reads the fields and applies the ksat recession last. A KeyBlockError is
// traced back to the line of its key; other failures get the general message with the line of the
// block.
void SoilTableEntry::ReadKeyValueBlock(DiagnosticsLog& log, std::string block, const TablePlace& place) {
  // where the block begins ("run.ini, line 241"), after the table's own words
  const std::string blockLine = place.file.empty() ? std::string() : LinePlace(place).substr(2);
  if (block.find("MultipleHorizons") == std::string::npos)
    ThrowFatal(log, kBlockCode, "soil table definition method unknown ", block,
               blockLine.empty() ? std::string()
                                 : "\n(the soil type of " + blockLine.substr(0, blockLine.size() - 1) +
                                       ": \"method = MultipleHorizons;\" is the method it takes)");
  // the type's own entry shows the block from its "{" on once it was cut there
  const std::string_view items = KeyBlockReader::FromBrace(block);
  // Ends the run with the text of the block. The place of the block is added only when the cause
  // is empty.
  const auto failBlock = [&](const std::string& cause) {
    // a cause names its own line
    ThrowFatal(log, kBlockCode, cause, "Soil table code ", code, ": some values could not be read\n",
               items.empty() ? std::string_view(block) : items,
               cause.empty() && !blockLine.empty() ? "\n(the soil type of " + blockLine : std::string());
  };
  try {
    ReadBlockFields(log, block, place);
  } catch (const KeyBlockError& error) {
    // an unreadable or impossible value says what it is and where it stands before the type's own text
    const TablePlace itemsPlace = place.After(std::string_view(block).substr(0, block.size() - items.size()));
    // a key that is missing has no line of its own: the block's
    std::string line = KeyLine(KeyBlockReader(items), error.Key(), itemsPlace);
    if (line.empty()) line = LinePlace(place);
    failBlock("soil type " + std::to_string(code) + ": " + error.Detail() + line + "\n");
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    // Reached for instance by a block without a readable brace part: there is no key to point to,
    // so the message names the block instead.
    failBlock({});
  }
  // May follow the table building because the rows hold relative conductivity and do not depend on
  // ksat. It multiplies in place and must run once per reading.
  ApplyKsatRecession();
}

// Returns whether the key is present, not whether it changed value: a missing or blank key leaves
// it alone. Callers therefore set the default first.
bool SoilTableEntry::ReadKeyValue(const KeyBlockReader& block, std::string_view key, double& value) const {
  const std::optional<std::string_view> text = block.Find(key);
  if (!text) return false;
  if (keyblock::IsBlank(*text)) return true;  // "key = ;" keeps the value
  KeyBlockReader::ParseDoubles(key, *text, &value, 1);
  return true;
}

// Works in two ways. With count at 0 or below it reads the layers per horizon, fills HorizonLayers
// and sets count; perLayer is not used and may be null. With count set it spreads one value per
// horizon over the layers of perLayer, which must already have LayerCount + 1 elements. The key
// "layers" therefore has to be read first.
int32_t SoilTableEntry::ReadKeyList(const KeyBlockReader& block, std::string_view key, std::vector<double>* perLayer,
                                    int32_t& count) {
  const std::optional<std::string_view> found = block.Find(key, KeyBlockReader::Occurrence::kLast);
  if (!found)
    throw KeyBlockError(std::string(key), "the key \"" + std::string(key) + "\" is missing; the soil type needs it" +
                                              block.NearMissText(key));
  const std::string_view text = *found;
  if (count <= 0) {
    const std::vector<int32_t> layers = KeyBlockReader::ParseIntList(key, text);
    if (layers.empty()) throw KeyBlockError(std::string(key), "key \"layers\" holds no layer count");
    HorizonLayers.assign(layers.size() + 1, 0);
    // Summed in 64 bits and compared after each horizon, so large counts are refused before the
    // sum could overflow.
    int64_t total = 0;
    for (size_t h = 0; h < layers.size(); ++h) {
      if (layers[h] < 1)
        throw KeyBlockError(std::string(key), "horizon " + std::to_string(h + 1) + " of key \"layers\" has " +
                                                  std::to_string(layers[h]) + " layers; at least 1 is needed");
      total += layers[h];
      if (total > kMaxLayers)
        throw KeyBlockError(std::string(key), "key \"layers\" gives more than " + std::to_string(kMaxLayers) +
                                                  " layers");
      HorizonLayers[h + 1] = layers[h];
    }
    // Element 0 holds the total over all horizons, elements 1 onward the layers of each.
    HorizonLayers[0] = static_cast<int32_t>(total);
    count = static_cast<int32_t>(layers.size());
    return HorizonLayers[0];
  }
  const std::vector<double> values = KeyBlockReader::ParseDoubleList(key, text);
  if (values.empty()) throw KeyBlockError(std::string(key), "key \"" + std::string(key) + "\" holds no value");
  // values beyond the horizons would be dropped unseen: a list per layer
  // written where one per horizon belongs
  if (static_cast<int64_t>(values.size()) > count)
    throw KeyBlockError(std::string(key), "key \"" + std::string(key) + "\" holds " + std::to_string(values.size()) +
                                              " values for " + std::to_string(count) + " horizons");
  std::vector<double>& out = *perLayer;
  int32_t filled = 0;
  // With the layers 2 and 3, the values a and b fill elements 1 to 2 with a and 3 to 5 with b; a
  // single value fills all five.
  for (int32_t h = 1; h <= count; ++h) {
    // a short list repeats its last number for the remaining horizons
    const double value = values[static_cast<size_t>(std::min<int32_t>(h, static_cast<int32_t>(values.size())) - 1)];
    for (int32_t k = 0; k < HorizonLayers[static_cast<size_t>(h)]; ++k) out[static_cast<size_t>(++filled)] = value;
  }
  // Index 0 copies the first layer, so that the tables built for row 0 have usable parameters.
  out[0] = out[1];
  return filled;
}

// Tests the fractions in a local array and stores them at the end, so a refused list does not
// reach GrainSizeDist.
void SoilTableEntry::ReadGrainSizeDistribution(DiagnosticsLog& log, const KeyBlockReader& keys,
                                               const TablePlace& keysPlace) {
  const std::string_view block = keys.Text();
  const std::optional<std::string_view> found = keys.Find("GrainSizeDist");
  if (!found) return;
  // after the table's own words, the key's line
  const std::string line = keysPlace.file.empty() ? std::string() : KeyLine(keys, "GrainSizeDist", keysPlace);
  const std::string where = line.empty() ? std::string() : "\n(GrainSizeDist of " + line.substr(2);
  const std::string_view text = *found;
  std::array<double, 7> fractions{};
  KeyBlockReader::ParseDoubles("GrainSizeDist", text, fractions.data(), 7);
  if (!(fractions[0] > 0.0))
    ThrowFatal(log, kBlockCode, "Grainsize distribution: fraction of sand must be > 0 \nsoil type: ", code, "\n",
               block, where);
  double sum = 0.0;
  for (const double f : fractions) {
    if (f < 0.0)
      ThrowFatal(log, kBlockCode,
                 "Grainsize distribution: all grain size fractions must be >= 0 (sand must be >0)\nsoil type: ", code,
                 "\n", block, where);
    sum += f;
  }
  // The tolerance allows for rounded input: a sum of 0.99995 passes, one of 0.99 is refused.
  if (std::fabs(sum - 1.0) > 0.0001)
    ThrowFatal(log, kBlockCode,
               "Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) must be 1.0\n soil type: ",
               code, "\n", block, where);
  GrainSizeDist = fractions;
}

// Reads in an order that later steps rely on: the layers first, since they size the arrays; then
// the lists; then optional values, whose defaults are set just before each key; then the checks;
// and the tables last.
void SoilTableEntry::ReadBlockFields(DiagnosticsLog& log, std::string_view block, const TablePlace& place) {
  size_t pos = 0;
  if (!numtext::ParseInt32(keyblock::NextToken(block, pos), code))
    throw KeyBlockError("code", "the soil type code at the start of the block cannot be read");
  const std::string_view word = keyblock::NextToken(block, pos);
  if (word.empty() || word.size() > kMaxNameLength)
    throw KeyBlockError("name", "the soil type name must be one word of at most " +
                                    std::to_string(kMaxNameLength) + " characters");
  name.assign(word);
  const std::string_view text = KeyBlockReader::FromBrace(block);
  if (text.empty()) throw ModelError(kBlockCode);
  const KeyBlockReader keys(text);

  // A count below 1 makes ReadKeyList read the layers and put the number of horizons here for the
  // lists that follow.
  int32_t horizons = -1;
  LayerCount = ReadKeyList(keys, "layers", nullptr, horizons);
  HorizonCount = horizons;
  const size_t size = static_cast<size_t>(LayerCount) + 1;
  for (std::vector<double>* array : {&thickness, &ksat, &theta_sat, &theta_res, &Par_m, &Par_n, &alpha, &Par_tau,
                                     &k_recession, &DryHeatCapacity, &DryDensity, &DryThermalConduct})
    array->assign(size, 0.0);

  // These six lists have no default: ReadKeyList throws when one of the keys is missing.
  ReadKeyList(keys, "ksat", &ksat, horizons);
  ReadKeyList(keys, "theta_sat", &theta_sat, horizons);
  ReadKeyList(keys, "theta_res", &theta_res, horizons);
  ReadKeyList(keys, "alpha", &alpha, horizons);
  ReadKeyList(keys, "Par_n", &Par_n, horizons);
  ReadKeyList(keys, "thickness", &thickness, horizons);

  // The default is the first layer's thickness as written, taken before ThicknessScaling is
  // applied below.
  EvapMaxDepth = thickness[1];
  ReadKeyValue(keys, "EvapMaxDepth", EvapMaxDepth);
  ThicknessScaling = 1.0;
  ReadKeyValue(keys, "ThicknessScaling", ThicknessScaling);
  if (!Takes("ThicknessScaling", ThicknessScaling))
    RefuseKey("ThicknessScaling", "ThicknessScaling must be greater than 0", ThicknessScaling);
  if (ThicknessScaling != 1.0)
    log << "INFO: Soil layers for landuse " << code << " will be scaled by a factor of " << ThicknessScaling
        << DiagnosticsLog::kEndMarker;
  TotalDepth = 0.0;
  // Index 0 is scaled along as the copy of layer 1 but left out of the depth: layers of 0.1, 0.1
  // and 0.4 with a scaling of 2 give a TotalDepth of 1.2.
  for (size_t k = 0; k < size; ++k) thickness[k] *= ThicknessScaling;
  for (size_t k = 1; k < size; ++k) TotalDepth += thickness[k];

  if (keys.Has("GrainSizeDist"))
    ReadGrainSizeDistribution(log, keys,
                              place.file.empty() ? TablePlace{}
                                                 : place.After(block.substr(0, block.size() - text.size())));
  // The number is written with two digits, so k = 7 looks for SU_PAR07. Missing keys leave 0.
  for (int32_t k = 0; k <= 10; ++k) {
    char key[16];
    std::snprintf(key, sizeof key, "SU_PAR%.02d", k);
    SU_PAR[static_cast<size_t>(k)] = 0.0;
    ReadKeyValue(keys, key, SU_PAR[static_cast<size_t>(k)]);
  }
  if (keys.Has("Par_tau"))
    ReadKeyList(keys, "Par_tau", &Par_tau, horizons);
  else
    Par_tau.assign(size, 0.5);
  // The default 1 switches the recession off, since 1 to any power leaves ksat unchanged.
  if (keys.Has("k_recession"))
    ReadKeyList(keys, "k_recession", &k_recession, horizons);
  else
    k_recession.assign(size, 1.0);

  PMacroThresh = 1000.0;
  ReadKeyValue(keys, "PMacroThresh", PMacroThresh);
  MacroCapacity = 0.0;
  ReadKeyValue(keys, "MacroCapacity", MacroCapacity);
  CapacityRedu = 1.0;
  ReadKeyValue(keys, "CapacityRedu", CapacityRedu);
  MacroDepth = 1.0;
  ReadKeyValue(keys, "MacroDepth", MacroDepth);
  const std::pair<const char*, std::vector<double>*> dryKeys[] = {
      {"DryHeatCapacity", &DryHeatCapacity}, {"DryDensity", &DryDensity}, {"DryThermalConduct", &DryThermalConduct}};
  // Without its key an array holds -1 in all elements, the same value that the one-line format
  // stores.
  for (const auto& [key, array] : dryKeys) {
    if (keys.Has(key))
      ReadKeyList(keys, key, array, horizons);
    else
      array->assign(size, -1.0);
  }
  // The logarithm is kept beside the value because ComputeFrozenConductivity blends logarithms. A
  // value of 0 or below has none and is replaced by -27.631, about the logarithm of 1e-12. Without
  // the key both members stay as they were.
  if (ReadKeyValue(keys, "KMinFrozenSoil", KMinFrozenSoil))
    LogKMinFrozenSoil = KMinFrozenSoil > 0.0 ? std::log(KMinFrozenSoil) : -27.631;
  // Follows both reads, so defaults and written values are converted alike: the default 1000
  // becomes about 0.000278.
  PMacroThresh /= 3600000.0;
  MacroCapacity /= 3600000.0;

  maxratio = 1000.0;
  ReadKeyValue(keys, "maxratio", maxratio);
  double fieldCapacity = 25.0, storage = 35.0, ksatTop = 0.00001, suctionTop = 300.0;
  ReadKeyValue(keys, "FCap", fieldCapacity);
  ReadKeyValue(keys, "mSB", storage);
  ReadKeyValue(keys, "ksat_topmodel", ksatTop);
  ReadKeyValue(keys, "suction", suctionTop);
  FCap = fieldCapacity;
  mSB = storage;
  ksat_topmodel = ksatTop;
  suction = suctionTop;
  mSBFCapStep = (mSB - FCap) * 0.01;

  const bool mGiven = keys.Has("Par_m");
  if (mGiven) {
    ReadKeyList(keys, "Par_m", &Par_m, horizons);
  } else {
    // An n of 0 gives an m of 0 here and no division by zero; the check below then refuses Par_n
    // before it looks at Par_m.
    for (size_t k = 0; k < size; ++k) Par_m[k] = Par_n[k] != 0.0 ? 1.0 - 1.0 / Par_n[k] : 0.0;
  }
  MaxInterflowDepth = 2.0;
  ReadKeyValue(keys, "MaxInterflowDepth", MaxInterflowDepth);

  // Has to precede the tables, whose powers and divisions rely on the tested ranges.
  CheckHydraulicParameters(true, mGiven);
  if (!Takes("ksat_topmodel", ksat_topmodel))
    RefuseKey("ksat_topmodel", "ksat_topmodel must be greater than 0", ksat_topmodel);
  // the macropore values are given per hour: the limits hold for the values written
  const std::pair<const char*, double> nonNegative[] = {{"PMacroThresh", PMacroThresh * 3600000.0},
                                                        {"MacroCapacity", MacroCapacity * 3600000.0},
                                                        {"CapacityRedu", CapacityRedu},
                                                        {"MacroDepth", MacroDepth},
                                                        {"EvapMaxDepth", EvapMaxDepth}};
  for (const auto& [key, value] : nonNegative)
    if (!Takes(key, value)) RefuseKey(key, std::string(key) + " must not be negative", value);
  // The place is moved past the code and name to the opening brace, because keys counts its lines
  // from there.
  WarnRepeatedKeys(log, "soil type " + std::to_string(code), keys,
                   place.After(block.substr(0, block.size() - text.size())));
  WarnAdvisedValues(log, keys, place.After(block.substr(0, block.size() - text.size())));
  AllocateAndBuildTables();
}

// Throws at the first value out of range and returns silently otherwise. The comparisons are
// written so that NaN fails those spelled out here.
void SoilTableEntry::CheckHydraulicParameters(bool keyValueFormat, bool mGiven) const {
  // Layers of one horizon share their values: name the horizon (or the
  // soil as a whole in the one-line format).
  std::vector<int32_t> firstLayers;
  if (keyValueFormat) {
    int32_t layer = 1;
    for (int32_t h = 1; h <= HorizonCount; ++h) {
      firstLayers.push_back(layer);
      // Layer counts of 2, 3 and 1 give the first layers 1, 3 and 6.
      layer += HorizonLayers[static_cast<size_t>(h)];
    }
  } else {
    firstLayers.push_back(1);
  }
  for (size_t index = 0; index < firstLayers.size(); ++index) {
    const size_t k = static_cast<size_t>(firstLayers[index]);
    const std::string where = keyValueFormat ? " of horizon " + std::to_string(index + 1) : std::string();
    // Both calls throw. A key block passes the key on for its line; the one-line format has no
    // keys and names the soil code.
    const auto refuse = [&](const char* key, const std::string& rule, double value) {
      if (keyValueFormat) RefuseKey(key, key + where + rule, value);
      RefuseParameter(code, key + where + rule, value);
    };
    if (!Takes("ksat", ksat[k])) refuse("ksat", " must be greater than 0", ksat[k]);
    if (!(thickness[k] > 0.0)) refuse("thickness", " must be greater than 0", thickness[k]);
    if (!Takes("alpha", alpha[k])) refuse("alpha", " must be greater than 0", alpha[k]);
    // m = 1 - 1/n needs n above 1
    if (!mGiven && !Takes("Par_n", Par_n[k])) refuse("Par_n", " must be greater than 1", Par_n[k]);
    // Matters when Par_m is given: n may then be 1 or less, but not 0 or below.
    if (!(Par_n[k] > 0.0)) refuse("Par_n", " must be greater than 0", Par_n[k]);
    if (!Takes("Par_m", Par_m[k])) refuse("Par_m", " must be greater than 0", Par_m[k]);
    if (!Takes("theta_res", theta_res[k])) refuse("theta_res", " must not be negative", theta_res[k]);
    // Strictly greater, because the difference is the divisor of the relative water content in
    // FrozenPositionOf.
    if (!(theta_sat[k] > theta_res[k])) refuse("theta_sat", " must be greater than theta_res", theta_sat[k]);
    if (!(theta_sat[k] <= 1.0)) refuse("theta_sat", " must not be greater than 1", theta_sat[k]);
    if (!Takes("k_recession", k_recession[k])) refuse("k_recession", " must be greater than 0", k_recession[k]);
  }
}

// Looks at the thickness after scaling and at ksat before the recession, and leaves both
// unchanged.
void SoilTableEntry::WarnAdvisedValues(DiagnosticsLog& log, const KeyBlockReader& keys,
                                       const TablePlace& place) const {
  // 0.43 m/s is 0.43 m a day in the wrong unit, a layer of 5 m one of 5 cm
  for (const auto& [key, values] : {std::pair{"ksat", &ksat}, std::pair{"thickness", &thickness}}) {
    const sectionlines::Values& advised = sectionlines::Find("[soil_table]", key).advised;
    int32_t layer = 1;
    // The first part of the step adds the layers of the horizon just done, before h moves on; the
    // other way round it would add those of the next one.
    for (int32_t h = 1; h <= HorizonCount; layer += HorizonLayers[static_cast<size_t>(h)], ++h) {
      const double v = (*values)[static_cast<size_t>(layer)];
      if (advised.Holds(v)) continue;
      log << "WARNING: soil type " << code << ": key \"" << key << "\": " << numtext::ExactText(v) << " (horizon "
          << h << ") lies outside the advised " << advised.Text() << KeyLine(keys, key, place)
          << sectionlines::GoesOn({}) << DiagnosticsLog::kEndMarker;
      // One warning per key is enough, for the first horizon outside the range.
      break;
    }
  }
}

// Lowers ksat with depth inside each horizon: it is multiplied by k_recession to the power of the
// distance from the horizon's top to the layer's centre. For layers of 0.2 m and a recession of
// 0.5 the first centre lies at 0.1 and gives a factor of 0.933, the second at 0.3 gives 0.812.
void SoilTableEntry::ApplyKsatRecession() {
  double depth = 0.0;  // centre of the layer below the surface
  int32_t j = 0;
  for (int32_t h = 1; h <= HorizonCount; ++h) {
    double inHorizon = 0.0;  // centre of the layer below the top of its horizon
    for (int32_t k = 0; k < HorizonLayers[static_cast<size_t>(h)]; ++k) {
      ++j;
      // A new horizon starts its own distance at half its first layer, while the depth below the
      // surface runs on from centre to centre. Layer 1 has no layer above it, so its depth is half
      // its thickness.
      if (k == 0) {
        inHorizon = thickness[static_cast<size_t>(j)] / 2.0;
        depth = j == 1 ? thickness[1] / 2.0
                       : depth + (thickness[static_cast<size_t>(j - 1)] + thickness[static_cast<size_t>(j)]) / 2.0;
      } else {
        const double step = (thickness[static_cast<size_t>(j - 1)] + thickness[static_cast<size_t>(j)]) / 2.0;
        inHorizon += step;
        depth += step;
      }
      // Depth only grows from here on, so this ends the work for all deeper layers, which keep
      // their ksat. A centre exactly at the limit is still reduced.
      if (depth > MaxInterflowDepth) return;
      ksat[static_cast<size_t>(j)] *= std::pow(k_recession[static_cast<size_t>(j)], inHorizon);
    }
  }
}
