/*
 * Lays the layer values of each soil type out in flat arrays, one row of layers_ + 1 elements per
 * type, so that an accessor needs only the row's start. The arrays are zeroed first and then
 * filled as far as the type and its tables reach. The entry pointers refer to the caller's
 * records, which must outlive their use here.
 */
#include "unsatzone/SoilTypeProfiles.h"

#include <algorithm>
#include <cmath>

#include "tables/SoilTable.h"

void SoilTypeProfiles::Build(const SoilTable& table, int32_t layers) { Build(table.Records(), table.Count(), layers); }

void SoilTypeProfiles::Build(const SoilTableEntry* entries, int32_t types, int32_t layers) {
  layers_ = std::max(layers, 0);
  types_ = types;
  const size_t width = static_cast<size_t>(layers_) + 1;
  const size_t size = (static_cast<size_t>(types_) + 1) * width;
  for (std::vector<double>* v :
       {&thickness_, &thetaSat_, &thetaRes_, &ksat_, &fieldCapacity_, &bottomDepth_, &macroCapacity_})
    v->assign(size, 0.0);
  entries_.assign(static_cast<size_t>(types_) + 1, nullptr);
  macroLayers_.assign(static_cast<size_t>(types_) + 1, 0);
  for (int32_t s = 1; s <= types_; ++s) {
    const SoilTableEntry& entry = entries[s];
    entries_[static_cast<size_t>(s)] = &entry;
    const size_t row = static_cast<size_t>(s) * width;
    // Layers beyond layers_ are dropped; they would otherwise run into the next type's row.
    const int32_t own = std::min(entry.LayerCount, layers_);
    const auto at = [](const std::vector<double>& v, int32_t k) {
      return static_cast<size_t>(k) < v.size() ? v[static_cast<size_t>(k)] : 0.0;
    };
    double depth = 0.0;
    for (int32_t k = 0; k <= own; ++k) {
      thickness_[row + k] = at(entry.thickness, k);
      thetaSat_[row + k] = at(entry.theta_sat, k);
      thetaRes_[row + k] = at(entry.theta_res, k);
      ksat_[row + k] = at(entry.ksat, k);
      // Element 0 reads row 1 of the retention table. Where the table is empty or too short, field
      // capacity stays 0.
      const int32_t tableLayer = k == 0 ? 1 : k;
      if (!entry.SuctionTable.empty() && tableLayer < entry.SuctionTable.Rows())
        fieldCapacity_[row + k] = entry.GetWaterContentFromSuction(tableLayer, kFieldCapacitySuction);
      if (k >= 1) depth += thickness_[row + k];
      bottomDepth_[row + k] = k == 0 ? 0.0 : depth;
    }
    // Missing layers repeat the full depth, so ProfileDepth can read the last element: thicknesses
    // 0.3 and 0.5 in a row of four layers give 0.3, 0.8, 0.8, 0.8.
    for (int32_t k = own + 1; k <= layers_; ++k) bottomDepth_[row + k] = depth;
    // macropores reach the layers whose middle lies above their depth
    int32_t reached = 0;
    for (int32_t k = 1; k <= own; ++k) {
      const double middle = bottomDepth_[row + k] - thickness_[row + k] / 2.0;
      if (!(middle < entry.MacroDepth)) break;
      macroCapacity_[row + k] = entry.MacroCapacity * std::pow(entry.CapacityRedu, middle);
      reached = k;
    }
    macroLayers_[static_cast<size_t>(s)] = reached;
  }
}
