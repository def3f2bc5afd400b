// The snow model's water: the snow of the open part and of the glacier part
// of every cell, and the glacier's three storages.
#include <algorithm>
#include <cmath>

#include "snow/schneemodellklasse.h"

double schneemodellklasse::OpenPartInputOf(int32_t r, int32_t c) const {
  // a dynamic glacier's part keeps its own snow, which no index drifts
  const double open = solidOnGlacier_.data != nullptr ? 1.0 - ClampedFraction(r, c) : 1.0;
  return (relCellArea_ ? relCellArea_[r][c] : 1.0) * open * waterInput_[r][c];
}

double schneemodellklasse::OpenPartInput() {
  double sum = 0.0;
  SumCellValues(domain_, 1, [&](int32_t r, int32_t c, double* v) { v[0] += OpenPartInputOf(r, c); }, waterBlocks_, &sum);
  return sum;
}

bool schneemodellklasse::HasPack(int32_t r, int32_t c) const {
  return layered_ && packSolid_ != nullptr && packSolid_[r][c][1] != geometry_.nodata;
}

double schneemodellklasse::PackHeld(int32_t r, int32_t c) const {
  const double* solid = packSolid_[r][c];
  const double* liquid = packLiquid_[r][c];
  double held = 0.0;
  for (int32_t j = 1, n = pack_.Layers(); j <= n; ++j) held += solid[j] + liquid[j];
  return held;
}

double schneemodellklasse::PackWaterOf(int32_t r, int32_t c, bool withHandOver) const {
  if (!HasPack(r, c)) return 0.0;
  const Matrix regions = mpiRegions_, masters = hruMode_ != 0 ? masterHru_ : nullptr;
  // level 0 holds the melt for the soil only where the step computed the cell
  const bool computed =
      !(regions && regions[r][c] != instance_) && !(masters && masters[r][c] == geometry_.nodata);
  const double cell = PackHeld(r, c) + (withHandOver && computed ? packLiquid_[r][c][0] : 0.0);
  return (relCellArea_ ? relCellArea_[r][c] : 1.0) * (1.0 - (hasGlaciers_ ? ClampedFraction(r, c) : 0.0)) * cell;
}

double schneemodellklasse::PackWater(bool withHandOver) {
  if (!layered_ || packSolid_ == nullptr) return 0.0;
  double held = 0.0;
  SumCellValues(
      domain_, 1, [&](int32_t r, int32_t c, double* v) { v[0] += PackWaterOf(r, c, withHandOver); }, waterBlocks_,
      &held);
  return held;
}

// inlined, as the other terms of the passes below: taken at every cell
[[gnu::always_inline]] inline double schneemodellklasse::CellHeld(int32_t r, int32_t c) const {
  const Matrix solid = solid_.data, liquid = liquid_.data;
  const Matrix partSolid = solidOnGlacier_.data, partLiquid = liquidOnGlacier_.data;
  const double w = relCellArea_ ? relCellArea_[r][c] : 1.0;
  const double f = hasGlaciers_ ? ClampedFraction(r, c) : 0.0;
  // the two parts of a cell hold depths on their own part; a static glacier is the whole cell. A layered
  // pack on the open part is the soil model's; on a static glacier it is the cell's snow.
  if (partSolid)
    return w * ((1.0 - f) * (HasPack(r, c) ? 0.0 : solid[r][c] + liquid[r][c]) + f * (partSolid[r][c] + partLiquid[r][c]));
  return w * (HasPack(r, c) ? f * PackHeld(r, c) : solid[r][c] + liquid[r][c]);
}

double schneemodellklasse::GlacierHeld() const {
  double held = 0.0;
  if (hasGlaciers_ && glacierStorages_)
    for (int32_t j = 1; j <= subbasins_.zoneCount; ++j) {
      const size_t i = static_cast<size_t>(j);
      if (i < shares_.size() && shares_[i].glacierized)
        held += subbasins_.records[i].areaShare * glacierStorages_->Content(glacierOutflow_[i], shares_[i].Share());
    }
  return held;
}

schneemodellklasse::HeldWater schneemodellklasse::WaterHeld() {
  HeldWater held;
  SumCellValues(domain_, 1, [&](int32_t r, int32_t c, double* v) { v[0] += CellHeld(r, c); }, waterBlocks_, &held.cells);
  held.glacier = GlacierHeld();
  return held;
}

[[gnu::always_inline]] inline void schneemodellklasse::AddFlowsOfCell(int32_t r, int32_t c, double* v) const {
  const double w = relCellArea_ ? relCellArea_[r][c] : 1.0;
  const double f = hasGlaciers_ ? ClampedFraction(r, c) : 0.0;
  const Matrix evaporation = snowEvaporation_, partEvaporation = snowEvaporationOnGlacier_.data;
  const double open = evaporation ? evaporation[r][c] : 0.0;
  // a static glacier has no snow of its own: the cell's snow (which CellHeld counts whole) is what
  // evaporates, on a response unit's member of an open master too
  v[kFlowEvaporation] += w * (partEvaporation ? (1.0 - f) * open + f * partEvaporation[r][c] : open);
  // the open part's outflow goes on to the canopy or the ground, the glacier part's into the glacier;
  // on a layered pack the rain goes on, the rest is in the pack
  v[kFlowOutflow] += w * (1.0 - f) * (HasPack(r, c) ? rainFraction_.data[r][c] : outflow_.data[r][c]);
  if (hasGlaciers_ && meltIce_.data) v[kFlowIceMelt] += w * f * (meltIce_.data[r][c] + meltFirn_.data[r][c]);
}

schneemodellklasse::StepFlows schneemodellklasse::FlowsOfStep() {
  double sums[kFlowValues];
  SumCellValues(domain_, kFlowValues, [&](int32_t r, int32_t c, double* v) { AddFlowsOfCell(r, c, v); }, waterBlocks_, sums);
  return {sums[kFlowEvaporation], sums[kFlowOutflow], sums[kFlowIceMelt]};
}

bool schneemodellklasse::AccountWater(const WaterScale& scale, bool start, WaterAccount& account) {
  if (flowControl_ == 0) return false;
  HeldWater held;
  StepFlows flows;
  if (start || flowsKept_) {
    held = WaterHeld();
    flows = flowsBeforeUpdate_;
  } else {
    // what the cells hold and the step's flows in one pass: the same block sums as a pass each
    enum { kHeld = kFlowValues, kValues };
    double sums[kValues];
    SumCellValues(
        domain_, kValues,
        [&](int32_t r, int32_t c, double* v) {
          v[kHeld] += CellHeld(r, c);
          AddFlowsOfCell(r, c, v);
        },
        waterBlocks_, sums);
    held = {sums[kHeld], GlacierHeld()};
    flows = {sums[kFlowEvaporation], sums[kFlowOutflow], sums[kFlowIceMelt]};
  }
  account.storage = scale.FromCells(held.cells) + held.glacier;
  if (start) {
    packGiven_ = drifted_ = 0.0;
    return true;
  }
  flowsKept_ = false;
  double runoff = 0.0;
  for (int32_t j = 1; hasGlaciers_ && j <= subbasins_.zoneCount; ++j)
    if (static_cast<size_t>(j) < glacierRunoff_.size())
      runoff += subbasins_.records[static_cast<size_t>(j)].areaShare * glacierRunoff_[static_cast<size_t>(j)];
  account.Add(WaterAccount::kReceived, scale.FromCells(waterReceived_));
  account.Add(WaterAccount::kEvapotranspiration, scale.FromCells(flows.evaporation));
  account.Add(WaterAccount::kGiven, scale.FromCells(flows.outflow) + runoff);
  account.Add(packGiven_ >= 0.0 ? WaterAccount::kGiven : WaterAccount::kReceived, scale.FromCells(std::fabs(packGiven_)));
  packGiven_ = 0.0;
  account.Add(drifted_ >= 0.0 ? WaterAccount::kSource : WaterAccount::kSink, scale.FromCells(std::fabs(drifted_)));
  drifted_ = 0.0;
  account.Add(WaterAccount::kIceMelt, scale.FromCells(flows.iceMelt));
  // the yearly update turns snow into firn and moves the glacier parts: water leaves the snow for the ice
  // (or comes from it). Booked as such, never more than the snow and the glaciers held before it: beyond,
  // the update made or lost water, which stays the snow model's error.
  const double update = scale.FromCells(yearlyUpdate_.cells) + yearlyUpdate_.glacier;
  const double before = scale.FromCells(heldBeforeUpdate_.cells) + heldBeforeUpdate_.glacier;
  account.Add(update >= 0.0 ? WaterAccount::kFromGlaciers : WaterAccount::kToGlaciers,
              std::min(std::fabs(update), std::max(before, 0.0)));
  yearlyUpdate_ = heldBeforeUpdate_ = {};
  return true;
}
