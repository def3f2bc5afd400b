#pragma once
// Small soil columns for the tests of the column routines: soil types of
// van Genuchten parameters and a column loaded from them, without files.
#include <cstdint>
#include <vector>

#include "tables/SoilTableEntry.h"
#include "unsatzone/ColumnWork.h"
#include "unsatzone/SoilColumn.h"
#include "unsatzone/SoilTypeProfiles.h"

namespace soiltest {

struct Texture {
  double thetaSat, thetaRes, alpha, n, ksat;
};
// Carsel & Parrish (1988) classes; alpha in 1/m, ksat in m/s
inline constexpr Texture kLoam{0.43, 0.078, 3.6, 1.56, 2.89e-6};
inline constexpr Texture kSand{0.43, 0.045, 14.5, 2.68, 8.25e-5};
inline constexpr Texture kClay{0.38, 0.068, 0.8, 1.09, 5.56e-7};

// A soil type of `thickness.size()` layers; layer i takes textures[i-1]
// (the last texture for the rest).
inline SoilTableEntry MakeSoil(const std::vector<double>& thickness, const std::vector<Texture>& textures,
                               int32_t code = 1) {
  SoilTableEntry e(code);
  const int32_t layers = static_cast<int32_t>(thickness.size());
  e.LayerCount = layers;
  e.HorizonCount = layers;
  const size_t size = static_cast<size_t>(layers) + 1;
  for (std::vector<double>* v : {&e.theta_sat, &e.theta_res, &e.alpha, &e.Par_n, &e.Par_m, &e.Par_tau, &e.ksat,
                                 &e.thickness, &e.DryDensity, &e.DryHeatCapacity, &e.DryThermalConduct})
    v->assign(size, 0.0);
  for (int32_t i = 0; i <= layers; ++i) {
    const size_t j = static_cast<size_t>(std::max(i, 1) - 1);
    const Texture& t = textures[std::min(j, textures.size() - 1)];
    e.theta_sat[i] = t.thetaSat;
    e.theta_res[i] = t.thetaRes;
    e.alpha[i] = t.alpha;
    e.Par_n[i] = t.n;
    e.Par_m[i] = 1.0 - 1.0 / t.n;
    e.Par_tau[i] = 0.5;
    e.ksat[i] = t.ksat;
    e.thickness[i] = thickness[static_cast<size_t>(std::max(i, 1) - 1)];
    e.DryDensity[i] = 1500.0;
    e.DryHeatCapacity[i] = 800.0;
    e.DryThermalConduct[i] = 2.0;
  }
  e.maxratio = 1000.0;
  e.EvapMaxDepth = 0.1;
  e.PMacroThresh = 1000.0;
  e.MacroCapacity = 0.0;
  e.CapacityRedu = 1.0;
  e.MacroDepth = 1.0;
  e.suction = 300.0;
  e.AllocateAndBuildTables();
  return e;
}

inline std::vector<double> Uniform(int32_t layers, double d) { return std::vector<double>(static_cast<size_t>(layers), d); }

// One soil type, its derived values, a column of it and its cell record.
struct Column {
  std::vector<SoilTableEntry> entries;  // 0 unused, 1 the soil
  SoilTypeProfiles types;
  SoilColumnSettings settings;
  ColumnWork w;
  ColumnCell cell;

  explicit Column(SoilTableEntry soil, double surface = 100.0) {
    entries.resize(2);
    entries[1] = std::move(soil);
    const SoilTableEntry& e = entries[1];
    types.Build(entries.data(), 1, e.LayerCount);
    settings.soilLayers = e.LayerCount;
    settings.cellSize = 100.0;
    w.Resize(0, e.LayerCount);
    cell.soil = types.Entry(1);
    cell.macroCapacity = types.MacroCapacity(1);
    cell.macroLayers = types.MacroLayers(1);
    w.z[0] = surface;
    for (int32_t k = 1; k <= e.LayerCount; ++k) {
      w.D[k] = e.thickness[k];
      w.z[k] = w.z[k - 1] - w.D[k];
    }
    for (int32_t k = 0; k <= e.LayerCount; ++k) {
      w.thetaS[k] = e.theta_sat[k];
      w.thetaMin[k] = e.theta_res[k];
      w.fieldCap[k] = types.FieldCapacity(1)[k];
    }
  }
  const SoilTableEntry& Soil() const { return entries[1]; }
  int32_t N() const { return settings.soilLayers; }
  // every water-content array of the layers 1..N set to theta
  void SetTheta(const std::vector<double>& theta) {
    for (int32_t k = 1; k <= N(); ++k) w.thetaN[k] = w.theta0[k] = w.thetaStar[k] = w.thetaR[k] = theta[k - 1];
  }
  double MidElevation(int32_t k) const { return 0.5 * (w.z[k - 1] + w.z[k]); }
};

}  // namespace soiltest
