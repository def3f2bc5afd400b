// The snow model's water: the snow of the open part and of the glacier part
// of every cell, and the glacier's three storages.
#include <algorithm>
#include <cmath>

#include "snow/schneemodellklasse.h"

void schneemodellklasse::ReceiveWater() {
  waterReceived_ = waterInput_ ? WeightedSum(domain_, relCellArea_, waterInput_, nullptr, waterBlocks_) : 0.0;
}

schneemodellklasse::HeldWater schneemodellklasse::WaterHeld() {
  const Matrix weights = relCellArea_, solid = solid_.data, liquid = liquid_.data;
  const Matrix partSolid = solidOnGlacier_.data, partLiquid = liquidOnGlacier_.data;
  const bool glaciers = hasGlaciers_;
  HeldWater held;
  SumCellValues(
      domain_, 1,
      [&](int32_t r, int32_t c, double* v) {
        const double w = weights ? weights[r][c] : 1.0;
        const double f = glaciers ? ClampedFraction(r, c) : 0.0;
        // the two parts of a cell hold depths on their own part; a static glacier is the whole cell
        const double open = solid[r][c] + liquid[r][c];
        v[0] += w * (partSolid ? (1.0 - f) * open + f * (partSolid[r][c] + partLiquid[r][c]) : open);
      },
      waterBlocks_, &held.cells);
  if (glaciers && glacierStorages_)
    for (int32_t j = 1; j <= subbasins_.zoneCount; ++j) {
      const size_t i = static_cast<size_t>(j);
      if (i < shares_.size() && shares_[i].glacierized)
        held.glacier += subbasins_.records[i].areaShare * glacierStorages_->Content(glacierOutflow_[i], shares_[i].Share());
    }
  return held;
}

bool schneemodellklasse::AccountWater(const WaterScale& scale, bool start, WaterAccount& account) {
  if (flowControl_ == 0) return false;
  const Matrix weights = relCellArea_, outflow = outflow_.data;
  const Matrix ice = hasGlaciers_ ? meltIce_.data : nullptr, firn = hasGlaciers_ ? meltFirn_.data : nullptr;
  const Matrix evaporation = snowEvaporation_, partEvaporation = snowEvaporationOnGlacier_.data;
  const bool glaciers = hasGlaciers_;
  const HeldWater held = WaterHeld();
  account.storage = scale.FromCells(held.cells) + held.glacier;
  if (start) return true;
  enum { kEvaporation, kOutflow, kIceMelt, kValues };
  double sums[kValues];
  SumCellValues(
      domain_, kValues,
      [&](int32_t r, int32_t c, double* v) {
        const double w = weights ? weights[r][c] : 1.0;
        const double f = glaciers ? ClampedFraction(r, c) : 0.0;
        v[kEvaporation] += w * ((1.0 - f) * (evaporation ? evaporation[r][c] : 0.0) +
                                f * (partEvaporation ? partEvaporation[r][c] : 0.0));
        // the open part's outflow goes on to the canopy or the ground, the glacier part's into the glacier
        v[kOutflow] += w * (1.0 - f) * outflow[r][c];
        if (ice) v[kIceMelt] += w * f * (ice[r][c] + firn[r][c]);
      },
      waterBlocks_, sums);
  double runoff = 0.0;
  for (int32_t j = 1; glaciers && j <= subbasins_.zoneCount; ++j)
    if (static_cast<size_t>(j) < glacierRunoff_.size())
      runoff += subbasins_.records[static_cast<size_t>(j)].areaShare * glacierRunoff_[static_cast<size_t>(j)];
  account.Add(WaterAccount::kReceived, scale.FromCells(waterReceived_));
  account.Add(WaterAccount::kEvapotranspiration, scale.FromCells(sums[kEvaporation]));
  account.Add(WaterAccount::kGiven, scale.FromCells(sums[kOutflow]) + runoff);
  account.Add(WaterAccount::kIceMelt, scale.FromCells(sums[kIceMelt]));
  // the yearly update turns snow into firn and moves the glacier parts: water leaves the snow for the ice
  // (or comes from it)
  const double update = scale.FromCells(yearlyUpdate_.cells) + yearlyUpdate_.glacier;
  account.Add(update >= 0.0 ? WaterAccount::kSource : WaterAccount::kSink, std::fabs(update));
  yearlyUpdate_ = {};
  return true;
}
