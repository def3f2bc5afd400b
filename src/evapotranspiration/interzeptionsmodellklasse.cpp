/*
 * Computes, cell by cell, how much water the vegetation layers hold, evaporate and let through;
 * layer 0 holds the totals of layers 1 to n. After construction, LinkWaterInput has to bind the
 * input grid before the first RunStep. In one cell loop RunStep adjusts the storage to moved
 * glaciers, steps the canopy and sums the water, then copies master cells to their members and
 * feeds statistics and output. AccountWater reports from the sums that loop leaves in water_ and
 * takenByGlaciers_.
 */
#include "evapotranspiration/interzeptionsmodellklasse.h"

#include <algorithm>

#include "core/CoreGridNames.h"
#include "core/WaterPath.h"
#include "core/ModelError.h"
#include "core/TextUtilities.h"
#include "evapotranspiration/EvapotranspirationGridNames.h"
#include "meteo/MeteoGridNames.h"
#include "setup/SetupGridNames.h"
#include "snow/SnowGridNames.h"
#include "tables/LanduseTable.h"
#include "tables/MultilayerLanduseTable.h"
#include "tables/TablesGridNames.h"

namespace {
using IS = InterceptionStorage;
}  // namespace

interzeptionsmodellklasse::interzeptionsmodellklasse(DiagnosticsLog& log, const std::string& section,
                                                     const SubmodelSettings& settings)
    : teilmodellklasse(log, section, settings) {
  // Switched off, nothing is created and the layer vector stays empty, which is why the methods
  // that use the layers test the same flag first.
  if (flowControl_ == 0) return;
  *log_ << "file " << "interzep" << ", compiled at " << __DATE__ << ", " << __TIME__ << DiagnosticsLog::kEndMarker;
  layers_ = MultilayerLanduseTable::LayerCountOf(multilayer_);
  ReadSettings();
  control_.Close();
  method_ = settings_.method;
  bound_ = IS::BoundOf(method_);
  layers_grids_.assign(static_cast<size_t>(layers_) + 1, LayerGrids{});
  for (int32_t l = 0; l <= layers_; ++l) {
    const std::string n = std::to_string(l);
    LayerGrids& g = layers_grids_[static_cast<size_t>(l)];
    // Layer 0 is the total of the others and has no land use, leaf area or cover of its own, only
    // the potential rates.
    if (l >= 1) {
      g.landuse = (*store_)[RequireGrid(gridname::kLanduse + n)].data;
      g.lai = (*store_)[RequireGrid(gridname::kLeafAreaIndex + n)].data;
      g.cover = (*store_)[RequireGrid(gridname::kVegetationCoverage + n)].data;
    }
    // Asked for with write access because the step changes the potential transpiration of the
    // layers and carries the change into layer 0.
    g.transpiration = InputGrid(gridname::kPotentialTranspiration + n, Need::kRequired, Access::kReadWrite);
    g.interception = InputGrid(gridname::kPotentialInterceptionEvaporation + n);
  }
  // Only this grid can change during the run, so it alone sets glacierMoves_; with the static grid
  // the glacier shares are used but not followed from step to step.
  if (const int32_t p = FindGrid(gridname::kGlacierizedCells, true); p > 0) {
    glacier_ = (*store_)[p].data;
    glacierMoves_ = true;
  } else if (const int32_t q = FindGrid(gridname::kStaticGlaciers, true); q > 0)
    glacier_ = (*store_)[q].data;
  // response units: the master cells are computed, their members copy them, as in the sub-models around
  Matrix units = nullptr, master = nullptr;
  if (hruMode_ != 0) {
    units = (*store_)[RequireGrid(gridname::kResponseUnits)].data;
    master = (*store_)[RequireGrid(gridname::kMasterResponseUnits)].data;
  }
  cells_.Build(*this, units, master, hruList_);
  sums_.Prepare(cells_, zoneGrid_, *zones_, relCellArea_);
  // The order matters: RegisterLayer appends one statistic file of each kind, and later code finds
  // them by using the layer number as index.
  for (int32_t l = 0; l <= layers_; ++l) RegisterLayer(l);
  // a member's canopy is its master's from the start, as after every step: its own (a state read) would be
  // water the run never computed
  for (const LayerGrids& g : layers_grids_) cells_.CopyFromMasters(g.storage);
}

// Takes the first candidate grid if it exists. Otherwise the second one is required, or the first
// again when there is no second name.
void interzeptionsmodellklasse::LinkWaterInput() {
  if (flowControl_ == 0) return;
  const waterpath::Candidates water = waterpath::Canopy(RunsAfterSnow());
  input_ = (*store_)[FindGrid(water[0], true) > 0 ? RequireGrid(water[0])
                                                  : RequireGrid(water[1].empty() ? water[0] : water[1])].data;
}

void interzeptionsmodellklasse::ReadSettings() {
  Settings& s = settings_;
  const std::string& h = sectionHeader_;
  ReadChecked(s.method, " method for " + h, "method");
  ReadValue(s.throughfall.grid, "name outflow grid for " + h);
  ReadValue(s.throughfall.writeCode, "write code outflow grid for " + h);
  ReadTwoValues(s.throughfall.statistics, s.throughfall.statisticsCode, "name outflow statistics file for " + h);
  ReadValue(s.evaporation.grid, "name potential interception evaporation grid for " + h);
  ReadValue(s.evaporation.writeCode, "write code potential interception evaporation grid for " + h);
  ReadTwoValues(s.evaporation.statistics, s.evaporation.statisticsCode,
                "name potential interception statistics file for " + h);
  ReadValue(s.storage.grid, "name interception storage grid for " + h);
  ReadValue(s.storage.writeCode, "write code interception storage grid for " + h);
  ReadTwoValues(s.storage.statistics, s.storage.statisticsCode, "name interception storage statistics file for " + h);
  // Used by CapacityPerLai wherever the land use table gives no capacity.
  ReadChecked(s.thickness, "parameter interception storage maximum water layer thickness for " + h,
              "storage per unit of leaf area");
  // Only the value 1 makes RegisterLayer read the storage from file; otherwise the canopy starts
  // empty.
  ReadChecked(s.readStorage, "readgrid parameter for " + h, "initial storage");
  readStartState_ = s.readStorage;
}

void interzeptionsmodellklasse::RegisterLayer(int32_t l) {
  const Settings& s = settings_;
  const std::string n = std::to_string(l);
  // The totals keep the configured file name as it stands, and layers from 1 on get a name derived
  // from it with their number.
  const auto file = [&](const std::string& name) { return l == 0 ? name : LayerFileName(name, l); };
  LayerGrids& g = layers_grids_[static_cast<size_t>(l)];
  if (s.readStorage == 1) {
    // the whole grid, whatever the file's format reads
    const int32_t nrows = geometry_.nrows;
    Matrix m = grids_.NewMatrix(1, nrows);
    g.storage = m;
    grids_.Register({gridname::kInterceptionStorage + n, file(s.storage.grid), s.storage.writeCode, 1, nrows}, m);
    BeforeReadingState(file(s.storage.grid));
    ReadGrid(file(s.storage.grid), m, 0, false, true, 0.0, false, true, 0, false);
    CheckStateRange(file(s.storage.grid), m, 0.0, kLargestStorage);
  } else {
    g.storage = grids_.Make(
        {gridname::kInterceptionStorage + n, file(s.storage.grid), s.storage.writeCode, firstRow_, lastRow_},
        grids_.Zones(0.0));
  }
  g.evaporation = grids_.Make(
      {gridname::kInterceptionEvaporation + n, file(s.evaporation.grid), s.evaporation.writeCode, firstRow_, lastRow_},
      grids_.Zones(0.0));
  g.throughfall =
      grids_.Make({gridname::kThroughfall + n, file(s.throughfall.grid), s.throughfall.writeCode, firstRow_, lastRow_},
                  grids_.Zones(0.0));
  const StatisticContext context = StatisticsContext();
  statEvaporation_.push_back(std::make_unique<ZoneStatisticFile>(context, file(s.evaporation.statistics),
                                                               s.evaporation.statisticsCode, 5,
                                                               "interception_evaporation_in_mm_layer_" + n + "_", name_));
  statStorage_.push_back(std::make_unique<ZoneStatisticFile>(context, file(s.storage.statistics), s.storage.statisticsCode,
                                                           5, "interception_storage_in_mm_layer_" + n + "_", name_));
  statThroughfall_.push_back(std::make_unique<ZoneStatisticFile>(context, file(s.throughfall.statistics),
                                                               s.throughfall.statisticsCode, 5,
                                                               "throughfall_in_mm_layer_" + n + "_", name_));
}

void interzeptionsmodellklasse::InitTracers(int32_t count, const tracer_info_table* table, StatisticsTable* statistics,
                                            int32_t statisticsSize) {
  if (flowControl_ == 0) return;
  RunWithErrorCode([&] {
    teilmodellklasse::InitTracers(count, table, statistics, statisticsSize);
    // Tracers count from 1, so entry 0 stays unused; a negative count is taken as 0.
    tracerInput_.assign(static_cast<size_t>(std::max(count, 0)) + 1, nullptr);
    for (int32_t t = 1; t <= count; ++t) {
      const auto flux = [&](const char* source) { return FormatText(gridname::kTracerFlux, t, source); };
      // Snow or irrigation flux is looked for first. Only if neither is found does the required
      // lookup run, which also accepts the flux named after the plain input.
      int32_t p = FindFirstInput({flux(section::kSnow), flux(section::kIrrigation)});
      if (p == 0) p = RequireAnyGrid3(flux(section::kSnow), flux(section::kIrrigation), flux("input"));
      tracerInput_[static_cast<size_t>(t)] = (*store_)[p].data;
    }
  });
}

void interzeptionsmodellklasse::FinishTracers() {
  if (flowControl_ != 0) teilmodellklasse::FinishTracers();
}

int32_t interzeptionsmodellklasse::GetMethod() const { return flowControl_ > 0 ? method_ : 0; }

// The land use code picks the table entry, with the configured thickness as fallback. In a table
// of 20 entries, code 7 reads entry 7, while 0, 21 or a nodata code fall back, as does an entry
// with a negative capacity. The range is tested before the cast, so the index lies within 1 to
// Count.
double interzeptionsmodellklasse::CapacityPerLai(int32_t l, int32_t r, int32_t c) const {
  if (landuse_ != nullptr) {
    const double code = layers_grids_[static_cast<size_t>(l)].landuse[r][c];
    if (code >= 1.0 && code <= static_cast<double>(landuse_->Count())) {
      const double cap = (*landuse_)[static_cast<int32_t>(code)].GetIntercepCap();
      if (cap >= 0.0) return cap;
    }
  }
  return settings_.thickness;
}

// ------------------------------------------------------------------ step

// inlined: the step's cell loop takes them at every cell
[[gnu::always_inline]] inline void interzeptionsmodellklasse::AddWaterOfCell(int32_t r, int32_t c, bool withFlows, double* v) const {
  // response-unit members hold their master's water
  if (!cells_.InInstance(r, c)) return;
  const LayerGrids& total = layers_grids_[0];
  const Matrix input = input_, glacier = glacier_;
  // taken before the snow, the canopy takes the precipitation of the whole cell
  const bool wholeCell = !RunsAfterSnow();
  const double w = relCellArea_ ? relCellArea_[r][c] : 1.0;
  const auto openShare = [&](int32_t row, int32_t col) {
    // The share is clamped to 0..1, so a nodata value counts as no ice and cannot push the open
    // part above 1.
    return 1.0 - (glacier ? std::clamp(glacier[row][col], 0.0, 1.0) : 0.0);
  };
  const double open = openShare(r, c);
  // taking the whole cell's water, a member's canopy is its master's, on its master's open part, whatever
  // its own: what it holds and evaporates is the part of the cell's water the throughfall lacks
  const auto [sr, sc] = wholeCell ? cells_.Source(r, c) : std::pair{r, c};
  const double canopy = sr == r && sc == c ? open : openShare(sr, sc);
  v[kWaterStorage] += w * canopy * total.storage[r][c];
  // At the start of the account only the storage is wanted.
  if (!withFlows) return;
  // Input and throughfall count for the whole cell when the canopy runs before the snow, storage
  // and evaporation for the open part only. With a glacier share of 0.25, input 4, storage gain 1
  // and evaporation 1, the open part lets 2 through and the cell mean is 0.75 * 2 + 0.25 * 4 =
  // 2.5. The sums then close: 0.75 * (1 + 1) + 2.5 = 4.
  v[kWaterInput] += w * (wholeCell ? 1.0 : open) * (input ? input[r][c] : 0.0);
  v[kWaterEvaporation] += w * canopy * total.evaporation[r][c];
  v[kWaterThroughfall] += w * (wholeCell ? 1.0 : open) * total.throughfall[r][c];
}

[[gnu::always_inline]] inline double interzeptionsmodellklasse::FollowGlacierPart(int32_t r, int32_t c, bool first) {
  if (!cells_.InInstance(r, c)) return 0.0;
  double& seen = glacierSeen_[static_cast<size_t>(r) * (static_cast<size_t>(geometry_.ncols) + 1) + static_cast<size_t>(c)];
  // Clamped in the same way as in the water sums, so both see the same open part.
  const double now = std::clamp(glacier_[r][c], 0.0, 1.0);
  double taken = 0.0;
  // The first pass has no earlier share to compare with and only records the present one.
  if (!first && now != seen) {
    const double openSeen = 1.0 - seen, openNow = 1.0 - now;
    if (openNow > openSeen) {
      // A shrinking glacier spreads the same water over more open ground. From share 0.5 to 0.2
      // the open part grows from 0.5 to 0.8 and a storage of 2 becomes 1.25, so 0.5 * 2 = 0.8 *
      // 1.25. Layer 0 is scaled with the others and remains their sum. The divisor is above
      // openSeen, which is at least 0.
      for (LayerGrids& L : layers_grids_) L.storage[r][c] *= openSeen / openNow;
    } else {
      // A growing glacier takes the water of the ground it covers, while the depth on the
      // remaining open part stays. From share 0.2 to 0.5 with a storage of 2 it takes 0.3 * 2 =
      // 0.6 times the cell's area weight. Only layer 0 is read, as it already contains the other
      // layers.
      taken = (relCellArea_ ? relCellArea_[r][c] : 1.0) * (openSeen - openNow) * layers_grids_[0].storage[r][c];
    }
  }
  // written only where it changed: the shares change once a year at most
  if (now != seen) seen = now;
  return taken;
}

// Steps the canopy on the open part first and corrects for the ice afterwards, g being the glacier
// share from 0 to 1. Storage and evaporation remain depths on the open part; the throughfall of
// layer 0 becomes a cell mean only when the canopy runs before the snow.
void interzeptionsmodellklasse::CellStep(int32_t r, int32_t c, double g) {
  const double nodata = geometry_.nodata;
  LayerGrids& total = layers_grids_[0];
  if (g < 1.0) {
    // With a single layer the totals are plain copies, and tracers are followed in this branch
    // alone.
    if (layers_ == 1) {
      LayerGrids& L = layers_grids_[1];
      const IS::Layer layer{true, L.lai[r][c], L.cover[r][c], CapacityPerLai(1, r, c)};
      // Kept because the step works on the storage grid itself, and TracerCell needs the storage
      // from before it.
      const double input = input_[r][c], before = L.storage[r][c];
      const IS::Result out = IS::Step(input, layer, bound_, L.storage[r][c], L.transpiration[r][c], L.interception[r][c]);
      L.evaporation[r][c] = out.evaporation;
      L.throughfall[r][c] = out.throughfall;
      if (tracerCount_ > 0) TracerCell(r, c, input, layer, before, out, L.storage[r][c]);
      total.storage[r][c] = L.storage[r][c];
      total.evaporation[r][c] = out.evaporation;
      total.throughfall[r][c] = out.throughfall;
      total.transpiration[r][c] = L.transpiration[r][c];
      // One watch on the sum covers all three values, since a NaN or an infinity in any of them
      // leaves the sum non-finite.
      finiteWatch_.Watch(L.storage[r][c] + out.evaporation + out.throughfall);
    } else {
      // The water runs downwards: the throughfall of each layer is the input of the next, and what
      // leaves the last layer is the throughfall of the cell.
      double storage = 0.0, evaporation = 0.0, water = input_[r][c];
      for (int32_t l = 1; l <= layers_; ++l) {
        LayerGrids& L = layers_grids_[static_cast<size_t>(l)];
        // an empty layer passes its water on to the layer below
        const bool vegetated = L.landuse[r][c] > nodata;
        const IS::Layer layer{vegetated, vegetated ? L.lai[r][c] : 0.0, vegetated ? L.cover[r][c] : 0.0,
                              vegetated ? CapacityPerLai(l, r, c) : 0.0};
        // Water left from a time when the layer had vegetation would otherwise enter the total
        // storage.
        if (!vegetated) L.storage[r][c] = 0.0;
        const double before = L.transpiration[r][c];
        const IS::Result out =
            IS::Step(water, layer, bound_, L.storage[r][c], L.transpiration[r][c], L.interception[r][c]);
        // The total falls by what this layer's transpiration lost in the step: from 3.0 to 2.2
        // takes 0.8 off layer 0.
        total.transpiration[r][c] -= before - L.transpiration[r][c];
        L.evaporation[r][c] = out.evaporation;
        L.throughfall[r][c] = out.throughfall;
        storage += L.storage[r][c];
        evaporation += out.evaporation;
        water = out.throughfall;
      }
      total.storage[r][c] = storage;
      total.evaporation[r][c] = evaporation;
      total.throughfall[r][c] = water;
      finiteWatch_.Watch(storage + evaporation + water);
    }
  }
  // No canopy holds water on a glacier's ice. Where the canopy takes the whole cell's water (before the snow
  // model) the glacier part's passes on with the throughfall, which is then the cell's mean; after the snow
  // model the glacier part's water is the glacier's.
  const bool wholeCell = !RunsAfterSnow();
  // Shares this close to 1 count as full ice, so the results just computed for a tiny open rest
  // are replaced. The loop includes layer 0, which keeps the totals in line with the layers.
  if (g >= 0.99999) {
    for (LayerGrids& L : layers_grids_) L.storage[r][c] = L.evaporation[r][c] = 0.0;
    total.throughfall[r][c] = wholeCell ? input_[r][c] : 0.0;
  } else if (g > 0.0 && wholeCell) {
    total.throughfall[r][c] = (1.0 - g) * total.throughfall[r][c] + g * input_[r][c];
  }
}

void interzeptionsmodellklasse::TracerCell(int32_t r, int32_t c, double input, const IS::Layer& layer,
                                           double storageBefore, const IS::Result& result, double storageAfter) {
  (void)storageAfter;
  const double grown = storageBefore + layer.cover * input;
  const double capacity = layer.capacityPerLai * layer.lai;
  const double excess = grown > capacity ? grown - capacity : 0.0;
  const double falling = (1.0 - layer.cover) * input;  // throughfall before the overflow
  for (int32_t t = 1; t <= tracerCount_; ++t) {
    const TracerDefinition& d = (*tracerTable_)[static_cast<size_t>(t)];
    TracerRecord& rec = tracerRecords_[static_cast<size_t>(t)];
    double& value = rec.storage[r][c];
    double& outflow = rec.flux[r][c];
    const double cin = tracerInput_[static_cast<size_t>(t)][r][c];
    // The decay acts on the stored tracer before the new input is mixed in.
    if (d.radioactive) value *= rec.decayFactor;
    // For these tracers the stored value is an amount, water depth times concentration; for
    // evaporating ones, in the other branch, it is the concentration itself. The statistics in
    // RunStep depend on this difference.
    if (!d.evaporating) {
      outflow = falling * cin;
      value += cin * layer.cover * input;
      if (excess > 0.0) {
        // The spilled water carries its share of the amount, but no more than max_conc allows; the
        // rest stays in the canopy. With 8 stored in 4 of water and an excess of 1, the share is
        // 2, and a max_conc of 1.5 cuts it to 1.5. The test on grown prevents a division by 0.
        const double moved = grown <= 0.0 ? 0.0 : std::min(excess * d.max_conc, excess / grown * value);
        value -= moved;
        outflow += moved;
      }
      // Up to here outflow is an amount; the flux grid holds a concentration, set to 0 when no
      // water falls.
      outflow = result.throughfall > 0.0 ? outflow / result.throughfall : 0.0;
    } else {
      outflow = cin;
      // Mixes the stored and the intercepted water first, because the overflow below leaves with
      // the mixed concentration.
      value = WeightedMeanBySignedWeights(value, cin, storageBefore, layer.cover * input);
      if (excess > 0.0) outflow = WeightedMeanBySignedWeights(value, outflow, excess, falling);
    }
  }
}

// Later stages rely on earlier ones: members are copied before the statistics read the grids, and
// the statistics are filled before EndStep closes them and the grids are written.
void interzeptionsmodellklasse::RunStep(const StepDate& date) {
  if (flowControl_ == 0) return;
  SetDate(date);
  teilmodellklasse::RunStep(date);
  for (int32_t l = 0; l <= layers_; ++l)
    for (auto* list : {&statEvaporation_, &statStorage_, &statThroughfall_}) (*list)[static_cast<size_t>(l)]->BeginStep();
  for (int32_t t = 1; t <= tracerCount_; ++t) tracerRecords_[static_cast<size_t>(t)].statistic->BeginStep();

  const double nodata = geometry_.nodata;
  const ModelDomain& d = cells_.Domain();
  const auto glacierShare = [&](int32_t r, int32_t c) {
    return glacier_ ? std::clamp(glacier_[r][c], 0.0, 1.0) : 0.0;
  };
  // The glaciers' share of the canopy and the step's water summed in the cell loop, each cell's term where a
  // pass of its own would take it: the same block sums. Response-unit members take their master's values
  // after the loop, so with members the step's water is summed after that copy.
  const bool follow = glacier_ != nullptr && glacierMoves_, first = follow && PrepareGlacierParts();
  // With members the grids are complete only after CopyFromMasters, so the water is then summed by
  // SumWater instead.
  const bool waterInLoop = cells_.Members().empty();
  // One more slot behind the water values collects what the glaciers take, so the same loop sums
  // both.
  constexpr int32_t kTaken = kWaterValues;
  double sums[kWaterValues + 1];
  SumRowsInBlocks(
      d, kWaterValues + 1,
      [&](int32_t r, double* v) {
        for (int32_t c = d.FirstColumn(r); c <= d.LastColumn(r); ++c) {
          const bool valid = d.IsValid(r, c);
          // Has to come before CellStep, which must start from a storage that fits the present
          // open part.
          if (follow && valid) v[kTaken] += FollowGlacierPart(r, c, first);
          if (!cells_(r, c)) {
            // Members pass through here too and get their master's values after the loop. The
            // storage is left alone because it is state carried to the next step.
            for (LayerGrids& L : layers_grids_) L.evaporation[r][c] = L.throughfall[r][c] = nodata;
          } else {
            CellStep(r, c, glacierShare(r, c));
          }
          if (waterInLoop && valid) AddWaterOfCell(r, c, true, v);
        }
      },
      waterBlocks_, sums);
  // Adds up over steps until AccountWater reports and clears it.
  if (follow) takenByGlaciers_ += sums[kTaken];
  if (waterInLoop) std::copy_n(sums, kWaterValues, water_.begin());
  // a member's canopy is its master's: the water the snow hands a member is its master's, and the sub-models
  // after the canopy take the master's throughfall
  for (const LayerGrids& L : layers_grids_)
    for (Matrix g : {L.storage, L.evaporation, L.throughfall}) cells_.CopyFromMasters(g);
  for (int32_t t = 1; t <= tracerCount_; ++t)
    for (Matrix g : {tracerRecords_[static_cast<size_t>(t)].storage, tracerRecords_[static_cast<size_t>(t)].flux})
      cells_.CopyFromMasters(g);

  // the layers' own grids before their totals (layer 0)
  std::vector<WatchedGrid> watched;
  // The remainder puts layer 0 last: with two layers the vector has three entries, and l = 1, 2, 3
  // visits 1, 2, 0. The list stays empty unless the watch was marked during the loop.
  for (size_t l = 1; finiteWatch_.Marked() && l <= layers_grids_.size(); ++l) {
    const LayerGrids& L = layers_grids_[l % layers_grids_.size()];
    watched.insert(watched.end(), {{"", L.storage}, {"", L.evaporation}, {"", L.throughfall}});
  }
  CheckWatchedGrids(d, watched);
  if (!waterInLoop) SumWater(true);

  // statistics: layers 1..n, then layer 0; a glaciated share counts with 0
  std::vector<ZoneStatisticFile*> stats;
  std::vector<Matrix> values;
  for (int32_t i = 1; i <= layers_ + 1; ++i) {
    const int32_t l = i <= layers_ ? i : 0;
    const LayerGrids& L = layers_grids_[static_cast<size_t>(l)];
    for (auto [list, grid] : {std::pair{&statEvaporation_, L.evaporation}, std::pair{&statStorage_, L.storage},
                              std::pair{&statThroughfall_, L.throughfall}}) {
      stats.push_back((*list)[static_cast<size_t>(l)].get());
      values.push_back(grid);
    }
  }
  // The weight stays 1 while the value shrinks with the ice: a storage of 2 at a glacier share of
  // 0.25 enters as 1.5.
  sums_.Add(stats, [&](int32_t k, int32_t r, int32_t c, double& v, double& w) {
    const double g = glacierShare(r, c);
    v = g < 1.0 ? (1.0 - g) * values[static_cast<size_t>(k)][r][c] : 0.0;
    w = 1.0;
  });
  if (tracerCount_ > 0) {
    std::vector<ZoneRecord*> records;
    for (int32_t t = 1; t <= tracerCount_; ++t)
      records.push_back(tracerRecords_[static_cast<size_t>(t)].statistic->IsOn()
                            ? tracerRecords_[static_cast<size_t>(t)].zoneSums.data()
                            : nullptr);
    const Matrix storage = layers_grids_[0].storage;
    sums_.AddRaw(records, [&](int32_t k, int32_t r, int32_t c, double* s) {
      if (!cells_(r, c)) return;
      const double g = glacierShare(r, c);
      // A cell with both open ground and ice enters as two parts: a share of 0.3 gives 2, while 0
      // and 1 each give 1.
      const int32_t parts = (g < 1.0 ? 1 : 0) + (g > 0.0 ? 1 : 0);
      const TracerDefinition& def = (*tracerTable_)[static_cast<size_t>(k + 1)];
      const double value = tracerRecords_[static_cast<size_t>(k + 1)].storage[r][c];
      const double a = relCellArea_ && relCellArea_[r][c] > nodata ? relCellArea_[r][c] : 1.0;
      const double S = storage[r][c];
      for (int32_t i = 0; i < parts; ++i) {
        // A concentration has to be weighted with the water that holds it, an amount only with the
        // area.
        if (def.evaporating) {
          s[1] += value * S * a;
          s[0] += S;
          s[2] += S * a;
        } else {
          s[1] += value * a;
          s[0] += 1.0;
          s[2] += a;
        }
      }
    });
  }

  for (int32_t l = 0; l <= layers_; ++l) {
    const size_t i = static_cast<size_t>(l);
    for (auto* list : {&statEvaporation_, &statStorage_, &statThroughfall_})
      (*list)[i]->EndStep(date);
    const LayerGrids& L = layers_grids_[i];
    for (Matrix g : {L.throughfall, L.evaporation, L.storage}) WritePeriodOutputs(grids_.PositionOf(g), 1, false);
  }
  for (int32_t t = 1; t <= tracerCount_; ++t) {
    TracerRecord& rec = tracerRecords_[static_cast<size_t>(t)];
    rec.statistic->EndStep(date);
    WritePeriodOutputs(rec.storagePosition, 1, false);
  }
}

void interzeptionsmodellklasse::FlushStatistics() {
  if (flowControl_ == 0) return;
  for (auto* list : {&statEvaporation_, &statStorage_, &statThroughfall_})
    for (auto& s : *list) s->FlushRows();
  // Checks the vector size and the pointer as well, so a flush also works before the tracer
  // records are complete.
  for (int32_t t = 1; t <= tracerCount_ && static_cast<size_t>(t) < tracerRecords_.size(); ++t)
    if (tracerRecords_[static_cast<size_t>(t)].statistic) tracerRecords_[static_cast<size_t>(t)].statistic->FlushRows();
}

void interzeptionsmodellklasse::Release() {
  if (flowControl_ != 0) {
    for (auto* list : {&statEvaporation_, &statStorage_, &statThroughfall_}) {
      // Finish has to run before clear, which destroys the statistic objects.
      for (auto& s : *list) s->Finish();
      list->clear();
    }
    grids_.Release();
  }
  modelobject::Release();
}

// Uses the same cell function as the loop in RunStep. It serves the start of the account and the
// steps of set-ups with response-unit members.
void interzeptionsmodellklasse::SumWater(bool withFlows) {
  SumCellValues(
      cells_.Domain(), kWaterValues,
      [&](int32_t r, int32_t c, double* v) { AddWaterOfCell(r, c, withFlows, v); }, waterBlocks_, water_.data());
}

// Returns true just once, when the memory of glacier shares is created, so that the first pass
// records shares and moves no water.
bool interzeptionsmodellklasse::PrepareGlacierParts() {
  if (!glacierSeen_.empty()) return false;
  glacierSeen_.assign((static_cast<size_t>(geometry_.nrows) + 1) * (static_cast<size_t>(geometry_.ncols) + 1), 0.0);
  return true;
}

bool interzeptionsmodellklasse::AccountWater(const WaterScale& scale, bool start, WaterAccount& account) {
  if (flowControl_ == 0) return false;
  // Before the first step no sums exist, so the storage is summed here; later calls use what
  // RunStep left in water_.
  if (start) SumWater(false);
  account.storage = scale.FromCells(water_[kWaterStorage]);
  if (start) return true;
  account.Add(WaterAccount::kReceived, scale.FromCells(water_[kWaterInput]));
  account.Add(WaterAccount::kEvapotranspiration, scale.FromCells(water_[kWaterEvaporation]));
  account.Add(WaterAccount::kGiven, scale.FromCells(water_[kWaterThroughfall]));
  account.Add(WaterAccount::kToGlaciers, scale.FromCells(takenByGlaciers_));
  // Cleared after reporting, so that the same water is not handed to the glaciers twice.
  takenByGlaciers_ = 0.0;
  return true;
}
