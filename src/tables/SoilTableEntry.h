#pragma once
// One soil type of the soil table: its layers grouped into horizons, the
// per-layer hydraulic, macropore, thermal and frozen-soil parameters, and the
// per-layer tables through which the unsaturated zone evaluates the van
// Genuchten-Mualem and frozen-soil relations without powers or logarithms.
//
// The look-ups below run per cell, layer and solver iteration inside the
// unsaturated zone's parallel loops: they only read the record, allocate
// nothing and write only the caller's arrays.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tables/SoilLayerRows.h"

class DiagnosticsLog;
class KeyBlockReader;
struct TablePlace;

class SoilTableEntry {
 public:
  static constexpr int32_t kTableRows = 30;       // last row of the hydraulic tables
  static constexpr int32_t kFrozenSteps = 1000;   // temperature steps of the frozen-soil tables
  static constexpr size_t kMaxNameLength = 199;   // the name buffer holds 200 characters
  // Far beyond any soil column; keeps a mistyped count from filling memory
  // (every layer carries about 25 kB of tables).
  static constexpr int32_t kMaxLayers = 1000;
  // Suctions of the hydraulic tables, elements 1..30 (element 0 unused).
  static constexpr std::array<double, kTableRows + 1> kTableSuctions = {
      0.0,  0.0,  0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05,
      0.07, 0.1,  0.15,   0.2,   0.3,   0.4,   0.6,   0.8,  1.2,  1.6,  2.6,
      3.45, 6.9,  20.0,   35.0,  50.0,  75.0,  100.0, 125.0, 150.0};

  SoilTableEntry() = default;
  explicit SoilTableEntry(int32_t typeCode) : code(typeCode) {}

  // ---------------------------------------------------------------- reading
  // Old one-line format (uniform van Genuchten soil). Throws ModelError 30;
  // the entry names what the line does wrong with its place.
  void ReadOldFormat(DiagnosticsLog& log, const std::string& line, int32_t modelVariant, const TablePlace& place);
  // "MultipleHorizons" key block. Throws ModelError 29. A key given twice
  // gets a warning naming its lines from place (where the block begins).
  void ReadKeyValueBlock(DiagnosticsLog& log, std::string block, const TablePlace& place);
  void ReadKeyValueBlock(DiagnosticsLog& log, std::string block);
  // One number of a block (its first item); false when the key is absent
  // (value unchanged).
  bool ReadKeyValue(const KeyBlockReader& block, std::string_view key, double& value) const;
  // From the last item of the key: count <= 0: the horizon structure of
  // `key` (no array); sets count to H and returns L. count == H: fills
  // `perLayer` horizon by horizon and returns the number of layers filled.
  int32_t ReadKeyList(const KeyBlockReader& block, std::string_view key, std::vector<double>* perLayer,
                      int32_t& count);
  // keysPlace: where the block's items begin, for the line of the key.
  void ReadGrainSizeDistribution(DiagnosticsLog& log, const KeyBlockReader& block,
                                 const TablePlace& keysPlace);

  // ------------------------------------------------------- table building
  // Fills the four hydraulic rows of a layer (allocating all rows 0..L first
  // when they are not there yet).
  void BuildRetentionTables(int32_t layer);
  // Fills the three frozen-soil rows of a layer; `factor` scales temperature
  // to suction.
  void BuildFrozenSoilTables(int32_t layer, double factor);

  // ---------------------------------------------------------- look-ups
  double GetSuctionFromWaterContent(int32_t layer, double theta) const;
  double GetWaterContentFromSuction(int32_t layer, double psi) const;
  // At the lesser of the two water contents.
  double GetRelativeConductivity(int32_t layer, double theta1, double theta2) const;
  // The same look-ups for callers that ask one layer again and again for
  // nearby water contents: `hint` is the table interval of the caller's last
  // look-up (any value will do; it is updated), which spares the search while
  // the water content stays in it. The results are those of the plain forms.
  double GetSuctionFromWaterContent(int32_t layer, double theta, int32_t& hint) const;
  double GetRelativeConductivity(int32_t layer, double theta1, double theta2, int32_t& hint) const;
  // The two look-ups on a layer's rows that a caller keeps (the rows of
  // SuctionThetaTable and SuctionTable, or of ConductivityThetaTable and
  // RelativeConductivityTable, with the counts of this type): the same results.
  static double SuctionInRows(const double* thetaRow, const double* suctionRow, int32_t rows, double theta,
                              int32_t& hint);
  static double RelativeConductivityInRows(const double* thetaRow, const double* conductivityRow, int32_t rows,
                                           int32_t searchRows, double x, int32_t& hint);
  const double* GetKsat() const { return ksat.data(); }
  double GetFreezingPointDepression(int32_t layer, double relativeWaterContent) const;

  // Per-layer operations; the values of layer i (1..L) stand at position
  // offset + i of every array (position i where there is no offset).
  void ComputeUnfrozenFraction(int32_t offset, double* fraction, double* derivative, const double* temperature,
                               const double* theta) const;
  void ComputeUnfrozenFractionOnly(double* fraction, const double* temperature, const double* theta) const;
  void ComputeUnfrozenFractionDerivative(double* derivative, const double* temperature,
                                         const double* theta) const;
  // fraction may be null: then the result is ksat.
  void ComputeFrozenConductivity(double* conductivity, const double* fraction, const double* theta,
                                 const double* referenceTheta) const;
  void ComputeHeatCapacity(int32_t offset, const double* temperature, double* heatCapacity,
                           const double* liquidShare, const double* addedTerm, double waterDensity,
                           double waterHeatCapacity, double iceHeatCapacity0, double iceHeatCapacity20,
                           const double* theta, int32_t lastLayer = INT32_MAX) const;

  // Allocates the seven per-layer tables for layers 0..L and builds the
  // hydraulic rows of every layer.
  void AllocateAndBuildTables();

  // ---------------------------------------------------------------- fields
  std::string name;
  int32_t code = 0;
  int32_t method = 0;
  double FCap = 0.0;
  double mSB = 0.0;
  double mSBFCapStep = 0.0;
  double ksat_topmodel = 0.0;
  double suction = 0.0;
  int32_t ConductivityTableRows = 0;
  int32_t SuctionTableRows = 0;
  int32_t LayerCount = 0;
  int32_t HorizonCount = 0;
  std::vector<int32_t> HorizonLayers;  // element h: layers of horizon h; element 0: L
  SoilLayerRows ConductivityThetaTable;
  SoilLayerRows RelativeConductivityTable;
  SoilLayerRows SuctionThetaTable;
  SoilLayerRows SuctionTable;
  // Per layer, elements 0..L (element 0 repeats layer 1 as read).
  std::vector<double> ksat;
  std::vector<double> thickness;  // m
  std::vector<double> theta_sat;
  std::vector<double> theta_res;
  std::vector<double> Par_n;
  std::vector<double> Par_m;
  std::vector<double> alpha;
  std::vector<double> Par_tau;
  std::vector<double> k_recession;
  double KReduction = 0.0;
  double maxratio = 0.0;
  double EvapMaxDepth = 0.1;
  double MaxInterflowDepth = 2.0;
  double ThicknessScaling = 1.0;
  double TotalDepth = 0.0;
  double PMacroThresh = 1.0;
  double MacroCapacity = 0.0;
  double MacroDepth = 0.0;
  double CapacityRedu = 1.0;
  // sand, silt, clay, stones1..4
  std::array<double, 7> GrainSizeDist{0.3333, 0.3333, 0.3334, 0.0, 0.0, 0.0, 0.0};
  std::array<double, 11> SU_PAR{};  // SU_PAR[k] holds the key "SU_PAR%.02d" of k
  std::vector<double> DryHeatCapacity;
  std::vector<double> DryDensity;
  std::vector<double> DryThermalConduct;
  double KMinFrozenSoil = -1.0;
  double LogKMinFrozenSoil = -20.0;
  double FrozenTableMinTemperature = -10.0;
  double DryConductivityTerm = -1.0;        // -1: not yet computed by the unsaturated zone
  double SaturatedConductivityTerm = -1.0;  // -1: not yet computed by the unsaturated zone
  int32_t FrozenTableSteps = kFrozenSteps;
  SoilLayerRows UnfrozenFractionTable;
  SoilLayerRows UnfrozenDerivativeTable;
  SoilLayerRows FreezingDepressionTable;

 private:
  void ReadBlockFields(DiagnosticsLog& log, std::string_view block, const TablePlace& place);
  void ReadOldFormatFields(const std::string& line, int32_t modelVariant);
  void CheckHydraulicParameters(bool keyValueFormat, bool mGiven) const;
  // A WARNING for the first horizon of each key whose value lies outside the advised values.
  void WarnAdvisedValues(DiagnosticsLog& log, const KeyBlockReader& keys, const TablePlace& place) const;
  void ApplyKsatRecession();
  double FrozenRowAt(const double* row, double position) const;
  // Row k and weight w of a layer's temperature lowered by its freezing-point
  // depression; false when the depression leaves the layer thawed.
  bool FrozenPositionOf(int32_t layer, double temperature, double theta, int32_t& k, double& w) const;
  // The unfrozen fraction of every layer, and its derivative when asked for.
  template <bool kWithDerivative>
  void UnfrozenLayers(int32_t offset, double* fraction, double* derivative, const double* temperature,
                      const double* theta) const;
};

// ------------------------------------------------------------------ inline look-ups

namespace soil_detail {
// Last element h in 1..rows-1 of a falling row with row[h] > x, for
// row[rows] <= x < row[1]. The halvings pick their half without a branch:
// a branch on the water content guesses wrong about every other time.
inline int32_t LastAbove(const double* row, int32_t rows, double x) {
  int32_t h = 1;  // row[h] > x, and the element sought lies in h .. h + n - 1
  for (int32_t n = rows - 1; n > 1;) {
    const int32_t half = n / 2;
    h = row[h + half] > x ? h + half : h;
    n -= half;
  }
  return h;
}
// The same element, found at once when x still lies below row[guess] and
// at or above row[guess + 1] (a falling row has one such element), or in
// the interval next to it, where an iterate that moved a little lands.
inline int32_t LastAboveFrom(const double* row, int32_t rows, double x, int32_t guess) {
  if (guess >= 1 && guess < rows) {
    if (row[guess] > x) {
      if (x >= row[guess + 1]) return guess;
      if (guess + 1 < rows && x >= row[guess + 2]) return guess + 1;
    } else if (guess > 1 && row[guess - 1] > x) {
      return guess - 1;
    }
  }
  return LastAbove(row, rows, x);
}
}  // namespace soil_detail

inline double SoilTableEntry::GetSuctionFromWaterContent(int32_t layer, double theta) const {
  int32_t hint = 0;
  return GetSuctionFromWaterContent(layer, theta, hint);
}

inline double SoilTableEntry::GetSuctionFromWaterContent(int32_t layer, double theta, int32_t& hint) const {
  return SuctionInRows(SuctionThetaTable[layer], SuctionTable[layer], SuctionTableRows, theta, hint);
}

inline double SoilTableEntry::SuctionInRows(const double* t, const double* s, int32_t rows, double theta,
                                            int32_t& hint) {
  if (theta <= t[rows]) return s[rows];
  if (theta >= t[1]) return 0.0;
  const int32_t h = soil_detail::LastAboveFrom(t, rows, theta, hint);
  hint = h;
  const double f = (theta - t[h + 1]) / (t[h] - t[h + 1]);
  return (1.0 - f) * s[h + 1] + f * s[h];
}

inline double SoilTableEntry::GetRelativeConductivity(int32_t layer, double theta1, double theta2) const {
  int32_t hint = 0;
  return GetRelativeConductivity(layer, theta1, theta2, hint);
}

inline double SoilTableEntry::GetRelativeConductivity(int32_t layer, double theta1, double theta2,
                                                      int32_t& hint) const {
  const double x = theta1 < theta2 ? theta1 : theta2;
  return RelativeConductivityInRows(ConductivityThetaTable[layer], RelativeConductivityTable[layer],
                                    ConductivityTableRows, SuctionTableRows, x, hint);
}

inline double SoilTableEntry::RelativeConductivityInRows(const double* a, const double* k, int32_t rows,
                                                         int32_t searchRows, double x, int32_t& hint) {
  if (a[rows] > x) return k[rows];
  if (x >= a[1]) return 1.0;
  const int32_t h = soil_detail::LastAboveFrom(a, searchRows, x, hint);
  hint = h;
  const double f = (x - a[h + 1]) / (a[h] - a[h + 1]);
  return (1.0 - f) * k[h + 1] + f * k[h];
}

inline double SoilTableEntry::GetWaterContentFromSuction(int32_t layer, double psi) const {
  const int32_t rows = SuctionTableRows;
  const double* s = SuctionTable[layer];
  const double* t = SuctionThetaTable[layer];
  if (psi >= s[rows]) return t[rows];
  if (psi <= s[1]) return t[0];
  // last element h with s[h] < psi
  int32_t low = 1;
  int32_t high = rows;
  int32_t middle = (rows - 1) / 2 + 1;
  while (high >= low) {
    if (s[middle] >= psi)
      high = middle - 1;
    else
      low = middle + 1;
    middle = low + (high - low) / 2;
  }
  const int32_t h = high;
  const double d = s[h + 1] - s[h];
  // the two narrowest intervals at the wet end are not interpolated
  if (d < 0.001) return t[h];
  const double f = (psi - s[h]) / d;
  return (1.0 - f) * t[h] + f * t[h + 1];
}
