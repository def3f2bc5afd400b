// The soil model's water: the columns (with the groundwater of the top
// aquifer layer and the ponds) and, unless the surface routing takes over,
// its runoff concentration; each on the open part of a cell.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "unsatzone/unsatzonmodellklasse.h"

void unsatzonmodellklasse::PrepareSubstepWater() {
  const SoilGrids& g = grids_;
  SubstepTerms& t = substepTerms_;
  t.substeps = std::max(substeps_, 1);
  // the silting-up runoff comes once per time step, unless it is the surface store itself
  t.sourceShare = g.directFlowFromSurfaceStorage ? 1.0 : 1.0 / t.substeps;
  t.surfaceWater = surfaceRoutingActive_ != 0 && soilSubstep_ > 1 && g.surfaceStorage != nullptr;
  t.exchange = groundwaterActive_;
  // a layered snow pack takes the ground's water as the first sub-step found it, and the snow model's
  // hand-over (in the pack's water)
  t.ground = snowGrids_.swes != nullptr ? snowGrids_.ground : g.waterInput;
  substepSums_.Prepare(SolverDomain(), kSubstepValues);
  substepRowsSummed_ = false;
}

void unsatzonmodellklasse::AddSubstepWaterOfRow(int32_t r) {
  const SoilGrids& g = grids_;
  const SubstepTerms& t = substepTerms_;
  const ModelDomain domain = SolverDomain();
  double v[kSubstepValues] = {};
  for (int32_t c = domain.FirstColumn(r), last = domain.LastColumn(r); c <= last; ++c) {
    if (!domain.IsValid(r, c) || !IsActiveCell(r, c)) continue;
    const double w = OpenWeight(r, c);
    double in = t.ground && g.waterInput ? t.ground[r][c] / t.substeps : 0.0;
    if (g.directFlowSource) in += g.directFlowSource[r][c] * t.sourceShare;
    if (t.surfaceWater) in += g.surfaceStorage[r][c];
    if (g.riverInfiltration) in += g.riverInfiltration[r][c];
    v[kSubstepIn] += w * in;
    v[kSubstepOut] += w * (g.directflow[r][c] + g.interflow[r][c]);
    if (!t.exchange) continue;
    // the groundwater model's exchange as the column made it [mm]
    const double b = g.baseflow[r][c];
    v[b > 0.0 ? kSubstepDrawn : kSubstepPushed] += w * std::fabs(b);
  }
  std::copy_n(v, kSubstepValues, substepSums_.Row(r));
}

void unsatzonmodellklasse::PrepareColumnWater() {
  if (soilSubstep_ == 1) columnsFolded_ = false;
  foldColumns_ = soilSubstep_ == std::max(substeps_, 1) && grids_.glacierizedCellsOld == nullptr;
  if (!foldColumns_) return;
  const ModelDomain domain = SolverDomain();
  const int32_t blocks = domain.BlockCount();
  blockRowsLeft_.resize(static_cast<size_t>(blocks));
  for (int32_t b = 0; b < blocks; ++b)
    blockRowsLeft_[static_cast<size_t>(b)] = domain.BlockLastRow(b) - domain.BlockFirstRow(b) + 1;
  columnBlocks_.assign(static_cast<size_t>(blocks) * kColumnValues, 0.0);
}

void unsatzonmodellklasse::SumRowOfSubstep(int32_t r) {
  AddSubstepWaterOfRow(r);
  if (!foldColumns_) return;
  const ModelDomain domain = SolverDomain();
  const int32_t b = (r - domain.FirstRow()) / ModelDomain::kBlockRows;
  // the other rows' columns are seen complete by the thread that finishes the block
  if (std::atomic_ref<int32_t>(blockRowsLeft_[static_cast<size_t>(b)]).fetch_sub(1, std::memory_order_acq_rel) == 1)
    SumColumnWaterOfBlock(domain, b);
}

void unsatzonmodellklasse::SumColumnWaterOfBlock(const ModelDomain& domain, int32_t b) {
  // as SumOpenCells sums a block
  double v[kColumnValues] = {};
  for (int32_t r = domain.BlockFirstRow(b); r <= domain.BlockLastRow(b); ++r)
    for (int32_t c = domain.FirstColumn(r), last = domain.LastColumn(r); c <= last; ++c)
      if (domain.IsValid(r, c) && IsActiveCell(r, c)) AddColumnWater(r, c, OpenWeight(r, c), false, v);
  std::copy_n(v, kColumnValues, columnBlocks_.begin() + static_cast<std::ptrdiff_t>(b) * kColumnValues);
}

void unsatzonmodellklasse::SumWaterOfSubstep() {
  if (!substepRowsSummed_) SolverDomain().ForEachRow([&](int32_t r) { SumRowOfSubstep(r); });
  if (foldColumns_) {
    // the blocks in order, as SumOpenCells adds them
    for (double& sum : columnWater_) sum = 0.0;
    for (size_t b = 0; b < blockRowsLeft_.size(); ++b)
      for (int32_t i = 0; i < kColumnValues; ++i) columnWater_[i] += columnBlocks_[b * kColumnValues + static_cast<size_t>(i)];
    columnsFolded_ = true;
    foldColumns_ = false;
  }
  double sums[kSubstepValues];
  substepSums_.Total(sums);
  water_.received += sums[kSubstepIn] + sums[kSubstepPushed];
  water_.surfaceOutflow += sums[kSubstepOut];
  water_.toGroundwater += sums[kSubstepDrawn];
  if (soilSubstep_ == substeps_) {
    if (grids_.glacierizedCellsOld) KeepOpenParts();
    water_.packAfterSubsteps = PackWater(false);
  }
}

void unsatzonmodellklasse::KeepOpenParts() {
  openAtSubsteps_.resize(static_cast<size_t>(geometry_.nrows + 1) * static_cast<size_t>(geometry_.ncols + 1));
  const ModelDomain domain = SolverDomain();
#pragma omp parallel for schedule(runtime) num_threads(domain.Threads())
  for (int32_t b = 0; b < domain.BlockCount(); ++b)
    for (int32_t r = domain.BlockFirstRow(b); r <= domain.BlockLastRow(b); ++r)
      for (int32_t c = domain.FirstColumn(r), last = domain.LastColumn(r); c <= last; ++c)
        if (domain.IsValid(r, c) && IsActiveCell(r, c)) OpenAtSubsteps(r, c) = OpenWeight(r, c);
}

double unsatzonmodellklasse::PackHeld(int32_t r, int32_t c, bool withHandOver) const {
  const LayeredSnowGrids& p = snowGrids_;
  const double* solid = p.swes[r][c];
  const double* liquid = p.swel[r][c];
  double cell = withHandOver && p.rainFraction != nullptr ? liquid[0] : 0.0;
  for (int32_t j = 1; j <= p.layers; ++j) cell += solid[j] + liquid[j];
  return cell;
}

double unsatzonmodellklasse::PackWater(bool withHandOver) {
  if (snowGrids_.swes == nullptr) return 0.0;
  double held = 0.0;
  SumOpenCells(
      1,
      [&](int32_t r, int32_t c, double w, double* v) {
        v[0] += w * PackHeld(r, c, withHandOver);
      },
      &held);
  return held;
}

double unsatzonmodellklasse::LakePonds() {
  const SoilGrids& g = grids_;
  if (g.lakeCodes == nullptr || g.pondingStorage == nullptr) return 0.0;
  double ponds = 0.0;
  SumCellValues(
      SolverDomain(), 1,
      [&](int32_t r, int32_t c, double* v) {
        if (IsActiveCell(r, c) && g.lakeCodes[r][c] != geometry_.nodata)
          v[0] += (g.relCellArea ? g.relCellArea[r][c] : 1.0) * g.pondingStorage[r][c];
      },
      waterBlocks_, &ponds);
  return ponds;
}

double unsatzonmodellklasse::ColumnHeld(int32_t r, int32_t c) const {
  const SoilGrids& g = grids_;
  const double* D = profiles_.Thickness(static_cast<int32_t>(g.soilTypes[r][c]));
  const double* theta = g.theta[r][c];
  double held = 0.0;
  for (int32_t k = 1; k <= layers_; ++k) held += theta[k] * D[k];
  held *= 1000.0;
  // the ponds of a lake's cells hold the lake, the channel routing's
  const bool lake = g.lakeCodes && g.lakeCodes[r][c] != geometry_.nodata;
  if (!lake && g.pondingStorage && g.maxPondingStorage && g.maxPondingStorage[r][c] > 0.0)
    held += g.pondingStorage[r][c];
  return held;
}

double unsatzonmodellklasse::AddColumnWater(int32_t r, int32_t c, double w, bool start, double* v) const {
  const SoilGrids& g = grids_;
  const double held = ColumnHeld(r, c);
  v[kColumnsHeld] += w * held;
  double e = 0.0;
  if (start) {
    const int32_t type = static_cast<int32_t>(g.soilTypes[r][c]);
    const double* D = profiles_.Thickness(type);
    const double* saturated = profiles_.ThetaSat(type);
    for (int32_t k = 1; k <= layers_; ++k) e += saturated[k] * D[k];
    e *= 1000.0;
    if (g.maxPondingStorage && g.maxPondingStorage[r][c] > 0.0) e += g.maxPondingStorage[r][c];
  } else {
    const int32_t m = static_cast<int32_t>(g.realTranspiration.size()) - 1;
    e = g.realEvaporation ? g.realEvaporation[r][c] : 0.0;
    for (int32_t k = 1; k <= m; ++k)
      if (g.realTranspiration[static_cast<size_t>(k)]) e += g.realTranspiration[static_cast<size_t>(k)][r][c];
  }
  v[kColumnsEvaporated] += w * e;
  return held;
}

double unsatzonmodellklasse::QueuedWater(const WaterScale& scale) const {
  if (surfaceRoutingActive_ != 0 || flowTimes_.Empty()) return 0.0;
  // the runoff on its way through the flow-time zones (zone 1 has left in this step) and in the linear storages
  double queued = 0.0, held = 0.0;
  for (int32_t b = 1; b <= subbasins_.zoneCount; ++b) {
    for (const FlowTimeZone* queue : {flowTimes_.DirectFlow(0, b), flowTimes_.Interflow(0, b)})
      for (int32_t k = 2; k <= flowTimes_.ZoneCount(b); ++k) queued += queue[k].sum;
    const auto stored = [&](const std::vector<double>& k, double outflow) {
      const double m = FlowTimeQueues::Retention(timeInterval_, k[static_cast<size_t>(b)]);
      return m < 1.0 ? m / (1.0 - m) * outflow : 0.0;
    };
    held += subbasins_.records[static_cast<size_t>(b)].areaShare *
            (stored(subbasinParameters_.kelsqd, (*qdd_)[0][b]) + stored(subbasinParameters_.kelsqi, (*qii_)[0][b]));
  }
  return held + scale.FromCells(queued);
}

bool unsatzonmodellklasse::AccountWater(const WaterScale& scale, bool start, WaterAccount& account) {
  if (flowControl_ == 0) return false;
  const SoilGrids& g = grids_;
  const bool pack = snowGrids_.swes != nullptr;
  // in one pass: the columns' water, the layered snow pack's, and the step's evapotranspiration from the
  // columns and the water on their surface (at the start: the pores of the columns and the ponds at their
  // fullest)
  // without the silting-up model the water the surface routing left on the surface after its last sub-step
  // waits there for the next step's first sub-step: the columns' own
  const Matrix waiting = g.directFlowFromSurfaceStorage ? g.directFlowSource : nullptr;
  enum { kColumns = kColumnsHeld, kLast = kColumnsEvaporated, kPack = kColumnValues, kWaiting, kMoved, kValues };
  double sums[kValues] = {};
  // the glaciers' yearly update after the last sub-step moved the open parts of the cells: their columns'
  // water went under the ice, or came free of it
  const bool moving = !start && g.glacierizedCellsOld && !openAtSubsteps_.empty();
  // the last sub-step summed the columns where nothing moved them since (never with moving glaciers)
  const bool folded = !start && columnsFolded_ && !moving;
  columnsFolded_ = false;
  if (!folded || waiting || pack)
    SumOpenCells(
        moving ? kValues : kMoved,
        [&](int32_t r, int32_t c, double w, double* v) {
          if (!folded) {
            const double held = AddColumnWater(r, c, w, start, v);
            if (moving) v[kMoved] += (w - OpenAtSubsteps(r, c)) * held;
          }
          if (waiting) v[kWaiting] += w * waiting[r][c];
          if (pack) v[kPack] += w * PackHeld(r, c, false);
        },
        sums);
  if (folded) std::copy_n(columnWater_, kColumnValues, sums);
  // the layered snow pack lies on the columns: what the snow model (and anything but the sub-steps) did to it
  // in the step came in from outside
  const double packChanged = sums[kPack] - packHeld_ - (water_.packAfterSubsteps - water_.packBeforeSubsteps);
  packHeld_ = sums[kPack];
  const double waitingChanged = sums[kWaiting] - waitingHeld_;
  waitingHeld_ = sums[kWaiting];
  account.storage = scale.FromCells(sums[kColumns] + sums[kPack] + sums[kWaiting]) + QueuedWater(scale);
  if (start) {
    account.capacity = scale.FromCells(sums[kLast]);
    water_ = {};
    return true;
  }
  // the sub-steps took what waited at the start of the step and what the surface routing left after each
  // sub-step but the last; that one it gave in this step too
  account.Add(WaterAccount::kReceived, scale.FromCells(waitingChanged));
  // the step's water was on the open parts of the cells as they were before the glaciers' yearly update,
  // which came after the last sub-step: what it moved under a glacier part (or freed from one) leaves (or
  // joins) the open parts
  // (computed cell by cell from the parts moved: any other change after the sub-steps stays the soil's error)
  if (moving) {
    const double moved = scale.FromCells(sums[kMoved]);
    account.Add(moved >= 0.0 ? WaterAccount::kFromGlaciers : WaterAccount::kToGlaciers, std::fabs(moved));
  }
  const double evaporated = sums[kLast];
  // the baseflow of the sub-basins as the soil model hands it on, and its own runoff to the rivers
  double handed = 0.0;
  for (int32_t b = 1; b <= subbasins_.zoneCount; ++b) {
    double q = (*qbb_)[0][b];
    if (surfaceRoutingActive_ == 0) q += (*qdd_)[0][b] + (*qii_)[0][b];
    handed += subbasins_.records[static_cast<size_t>(b)].areaShare * q;
  }
  if (surfaceRoutingActive_ != 0) handed += scale.FromCells(water_.surfaceOutflow);
  // the water on bare glacier ice passes in the step
  account.Add(WaterAccount::kReceived, bareIceRunoff_);
  handed += bareIceRunoff_;
  bareIceRunoff_ = 0.0;
  // what the step left in the lake cells' ponds is the lake's
  const double lakes = water_.lakePondsEnd - water_.lakePondsStart;
  account.Add(WaterAccount::kReceived, scale.FromCells(std::max(-lakes, 0.0)));
  handed += scale.FromCells(std::max(lakes, 0.0));
  account.Add(WaterAccount::kReceived, scale.FromCells(water_.received));
  account.Add(packChanged >= 0.0 ? WaterAccount::kReceived : WaterAccount::kGiven, scale.FromCells(std::fabs(packChanged)));
  account.Add(WaterAccount::kEvapotranspiration, scale.FromCells(evaporated));
  account.Add(WaterAccount::kSource, scale.FromCells(water_.tableIn));
  account.Add(WaterAccount::kSink, scale.FromCells(water_.tableOut));
  account.Add(WaterAccount::kGiven, handed + scale.FromCells(water_.toGroundwater + water_.pumped));
  water_ = {};
  return true;
}
