// The end of the snow model's step: response-unit copies, statistics, grid
// outputs.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/HydrologicResponseUnit.h"
#include "io/zonalstatistic.h"
#include "snow/SnowZoneSums.h"
#include "snow/schneemodellklasse.h"

namespace {
// The statistics of the snow cover in the order of their rows.
constexpr schneemodellklasse::Statistic kEndOrder[] = {
    schneemodellklasse::kStorageStatistic,          schneemodellklasse::kOutflowStatistic,
    schneemodellklasse::kMeltOutflowStatistic,      schneemodellklasse::kSnowDaysStatistic,
    schneemodellklasse::kSnowAgeStatistic,          schneemodellklasse::kSnowfallStatistic,
    schneemodellklasse::kRainfallStatistic,         schneemodellklasse::kAlbedoStatistic,
    schneemodellklasse::kSnowTemperatureStatistic,  schneemodellklasse::kSurfaceTemperatureStatistic,
    schneemodellklasse::kInputMassStatistic,        schneemodellklasse::kMobileMassStatistic,
    schneemodellklasse::kDepositionStatistic,       schneemodellklasse::kStorageWithoutGlaciersStatistic,
    schneemodellklasse::kFirnMeltStatistic,         schneemodellklasse::kIceMeltStatistic,
    schneemodellklasse::kGlacierSnowMeltStatistic,  schneemodellklasse::kFirnStatistic,
    schneemodellklasse::kMassBalanceStatistic,      schneemodellklasse::kGlacierPartMassBalanceStatistic,
    schneemodellklasse::kThawDepthStatistic};
}  // namespace

// The order of the calls matters: copies and sliding settle the snow, the mass balance uses their
// result, the statistics sum it, and the glacier runoff is routed from those sums. The yearly
// glacier update follows the statistics, so they still describe the glaciers of the step, while
// the grids written at the end show the updated ones.
void schneemodellklasse::FinishStep(const StepDate& date) {
  RunStep(date);
  // With flowControl_ at 0 only RunStep takes place; nothing is summed or written here.
  if (flowControl_ == 0) return;
  // the update runs once on its day: a later day ends that, so a spin-up
  // that runs the same dates again updates in each pass
  if (DateKey(date.year, date.month, date.day, 0) != lastUpdateKey_) lastUpdateKey_ = -1;
  // The layered pack is measured around the copy or the sliding, and the difference is booked in
  // packGiven_. A pack going from 120 to 115 books -5.
  const double packBefore = PackWater(false);
  // Sliding is not called under response units; there the members take their master's values
  // instead.
  if (hruMode_ != 0)
    CopyResponseUnits();
  else if (p_.Slides())
    RedistributeSnow();
  packGiven_ += PackWater(false) - packBefore;
  // This comes after the sliding because the balance takes in the mobile, deposited and incoming
  // snow of the step.
  if (hasGlaciers_ && g_.Dynamic()) UpdateMassBalance();
  AccumulateStatistics();
  if (hasGlaciers_) AccumulateGlacierStatistics();
  // The records are complete at this point. The glacier runoff is absent from kEndOrder because
  // its record is filled later, by the routing.
  for (Statistic s : kEndOrder)
    if (statistics_[s].writer) statistics_[s].writer->EndStep(date);
  if (hasGlaciers_) {
    if (instance_ == 0) {
      // The routing reads meltSums_, which AccumulateGlacierStatistics refilled for this step just
      // above.
      RouteGlacierRunoff();
      // what the storage file keeps of the glacier's storages
      for (size_t b = 1; b < glacierOutflow_.size(); ++b) {
        const GlacierStorages::Flows& q = glacierOutflow_[b];
        // One test of the sum covers all three outflows, since a NaN or an infinity in any of them
        // makes the sum non-finite. The inner loop then finds which one to name.
        if (std::isfinite(q.ice + q.firn + q.snow)) continue;
        for (const auto& [which, v] : {std::pair{"the ice storage's outflow", q.ice},
                                       std::pair{"the firn storage's outflow", q.firn},
                                       std::pair{"the glacier snow storage's outflow", q.snow}})
          if (!std::isfinite(v))
            ThrowImpossibleValue(std::string(which) + " of sub-basin " +
                                     std::to_string(static_cast<long long>(subbasins_.records[b].zoneCode)),
                                 v, "");
      }
    }
    statistics_[kGlacierRunoffStatistic].writer->EndStep(date);
    if (g_.Dynamic() && IsEvaluationStep(date)) {
      // The water is taken before and after the update, so that its shift between cells and
      // glaciers can be booked apart from the flows of the step.
      HeldWater before = WaterHeld();
      const double packBeforeUpdate = PackWater(false);
      // The flows are those from before the update changes the glacier parts; flowsKept_ marks
      // that the copy is filled.
      flowsBeforeUpdate_ = FlowsOfStep();
      flowsKept_ = true;
      UpdateGlaciersOnEvaluationDate();
      const HeldWater after = WaterHeld();
      // the layered pack lies on the open parts, which the update moved, and gave its snow above the limit to
      // the glacier parts: what it lost went to the glaciers through the snow model, what it gained came from them
      const double packChanged = PackWater(false) - packBeforeUpdate;
      packGiven_ += packChanged;
      // The pack is counted with the cells. If the cells go from 50 to 47 and the pack from 10 to
      // 12, this adds -3 + 2 = -1, and heldBeforeUpdate_ gets 50 + 10 = 60 for the cells.
      yearlyUpdate_.cells += after.cells - before.cells + packChanged;
      yearlyUpdate_.glacier += after.glacier - before.glacier;
      before.cells += packBeforeUpdate;
      heldBeforeUpdate_ = before;
    }
  }
  WriteGridOutputs();
  // Tracers count from 1, and entry 0 of tracerRecords_ is not touched.
  for (int32_t k = 1; k <= tracerCount_; ++k) {
    TracerRecord& t = tracerRecords_[static_cast<size_t>(k)];
    t.statistic->EndStep(date);
    WritePeriodOutputs(t.storagePosition, 1, false);
  }
}

// Every listed grid is copied from the cell named in the unit list to the members of that unit.
// Members are the cells whose master value is nodata; the others return early, so the values
// copied from a master stay unchanged during the walk. A new state grid that belongs to the snow
// has to join the list, or members keep a stale value.
void schneemodellklasse::CopyResponseUnits() {
  const Matrix regions = mpiRegions_, masters = masterHru_, units = hruGrid_;
  const double instance = instance_, nodata = geometry_.nodata;
  const HydrologicResponseUnitList& list = *hruList_;
  std::vector<Matrix> grids{total_.data,   solid_.data,        liquid_.data,        daysSnow_.data, snowAge_.data,
                            snowFraction_.data, rainFraction_.data, albedo_, outflow_.data, meltOutflow_.data};
  if (p_.EnergyBalance()) {
    grids.push_back(snowTemperature_.data);
    grids.push_back(surfaceTemperature_.data);
    // these methods evaporate their snow themselves: a member's evaporation is its master's, as its snow is
    if (snowEvaporation_) grids.push_back(snowEvaporation_);
  }
  // the deposition index raised the master's water input by the snow it drifted in, which the member's snow
  // now holds as well
  if (depositionIndex_) grids.push_back(waterInput_);
  // The balance and statistics of a member read these grids too, so they have to match its copied
  // snow.
  if (p_.Slides()) grids.insert(grids.end(), {inputMass_.data, mobileMass_.data, deposition_.data});
  if (hasGlaciers_) grids.insert(grids.end(), {meltFirn_.data, meltIce_.data});
  const bool dynamic = hasGlaciers_ && g_.Dynamic();
  if (dynamic) {
    // The balance is copied before UpdateMassBalance runs. A member then adds its own change from
    // inputs that were copied as well, and so stays equal to a master with the same glacier share.
    grids.insert(grids.end(), {firnGrid_.data, massBalance_.data, oldMassBalance_.data, solidOnGlacier_.data,
                               liquidOnGlacier_.data, totalOnGlacier_.data, snowMeltOnGlacier_.data});
    if (p_.EnergyBalance())
      grids.insert(grids.end(), {surfaceTemperatureOnGlacier_.data, snowTemperatureOnGlacier_.data});
    grids.push_back(snowEvaporationOnGlacier_.data);
  }
  // at the set-up the water input is not linked yet
  grids.erase(std::remove(grids.begin(), grids.end(), nullptr), grids.end());
  // The firn levels form a stack and not a plain grid, so they are copied apart from the list,
  // with entries 0 to levels inclusive.
  const Matrix3D firn = dynamic ? firnStack_ : nullptr;
  const int32_t levels = g_.firnLevels;
  domain_.ForEachCell([&](int32_t r, int32_t c) {
    if ((regions && regions[r][c] != instance) || masters[r][c] != nodata) return;
    // the units were checked against the list at set-up
    const HydrologicResponseUnit& u = list[static_cast<size_t>(units[r][c])];
    for (Matrix g : grids) g[r][c] = g[u.row][u.col];
    if (firn)
      for (int32_t k = 0; k <= levels; ++k) firn[r][c][k] = firn[u.row][u.col][k];
  });
}

// The unit list and the test for members are those of CopyResponseUnits, but here the shares and
// codes of the glaciers are copied and not the snow lying on them.
void schneemodellklasse::CopyResponseUnitGlaciers() {
  // the update changed each cell's share on its own; a member whose share departed from its master's would
  // take the master's snow, firn and melt on a part of another size, or on a part the master does not have
  const Matrix regions = mpiRegions_, masters = masterHru_, units = hruGrid_;
  const double instance = instance_, nodata = geometry_.nodata;
  const HydrologicResponseUnitList& list = *hruList_;
  domain_.ForEachCell([&](int32_t r, int32_t c) {
    if ((regions && regions[r][c] != instance) || masters[r][c] != nodata) return;
    const HydrologicResponseUnit& u = list[static_cast<size_t>(units[r][c])];
    // Share and code are copied as a pair, so that a cell cannot keep the code of one glacier with
    // the share of another.
    glacierGrid_[r][c] = glacierGrid_[u.row][u.col];
    glacierCodes_[r][c] = glacierCodes_[u.row][u.col];
  });
  // the walks over one glacier keep to the box of its cells
  ComputeGlacierBoxes();
}

// The statistics that are switched on are gathered first, then summed together in one pass over
// the zones, and last added to the records. Each statistic takes three sums, and its position in
// items fixes where they lie.
void schneemodellklasse::AccumulateStatistics() {
  // the values each statistic takes from a cell, for the statistics that write a file
  Statistic itemStatistic[kStatisticCount];
  snow::ZoneStatisticItem items[kStatisticCount];
  int32_t count = 0;
  // Both arrays advance together: itemStatistic tells which record gets the sums of the item at
  // the same position. A statistic without a writer, or with one that is off, takes no place in
  // the sums.
  const auto add = [&](Statistic s, Matrix grid, bool validOnly = false, bool openPart = false) {
    if (!statistics_[s].writer || !statistics_[s].writer->IsOn()) return;
    itemStatistic[count] = s;
    items[count++] = {grid, validOnly, openPart};
  };
  add(kStorageStatistic, nullptr);  // solid + liquid
  add(kOutflowStatistic, outflow_.data);
  add(kMeltOutflowStatistic, meltOutflow_.data);
  add(kSnowDaysStatistic, daysSnow_.data);
  add(kSnowAgeStatistic, snowAge_.data);
  add(kSnowfallStatistic, snowFraction_.data);
  add(kRainfallStatistic, rainFraction_.data);
  add(kAlbedoStatistic, albedo_);
  add(kSnowTemperatureStatistic, snowTemperature_.data, true);
  add(kSurfaceTemperatureStatistic, surfaceTemperature_.data, true);
  if (p_.Slides()) {
    add(kInputMassStatistic, inputMass_.data);
    add(kMobileMassStatistic, mobileMass_.data);
    add(kDepositionStatistic, deposition_.data);
  }
  // This item has no grid either, but its last flag restricts it to the part of the cell outside
  // the glacier.
  if (hasGlaciers_) add(kStorageWithoutGlaciersStatistic, nullptr, false, true);
  if (permafrost_.snowFreeDays) add(kThawDepthStatistic, permafrost_.thawDepth);
  const int32_t tracers = tracerCount_;
  // Leaving here also puts off building the zone layout until a statistic or tracer needs it.
  if (count == 0 && tracers == 0) return;

  // The layout is kept from step to step; while it stands, changes in the zone grid or in
  // codeToRow do not reach it.
  if (!zoneSums_.Built()) {
    const Matrix zone = zoneGrid_, regions = mpiRegions_;
    const double instance = instance_;
    const std::vector<int32_t>& codeToRow = zones_->codeToRow;
    zoneSums_.Build(domain_, geometry_.nrows, geometry_.ncols, [&](int32_t r, int32_t c) {
      if (regions && regions[r][c] != instance) return -1;
      const double code = zone[r][c];
      // The code becomes an index, so it has to lie inside the table. With 5 entries, 4 passes and
      // 5 does not; negative codes and NaN fail as well.
      if (!(code >= 0.0 && code < static_cast<double>(codeToRow.size()))) return -1;
      const int32_t z = codeToRow[static_cast<size_t>(code)];
      // A result of -1 leaves the cell out of the sums. Row 0 is treated the same way, as zones
      // count from 1.
      return z >= 1 ? z : -1;
    });
  }
  const snow::ZoneSumGrids grids{relCellArea_, solid_.data, liquid_.data, hasGlaciers_ ? glacierGrid_ : nullptr,
                                  geometry_.nodata};
  // The tracers lie behind the statistics. With two statistics and one tracer the width is 9, and
  // the tracer starts at 3 * (2 + 1 - 1) = 6.
  const int32_t width = 3 * (count + tracers);
  const std::span<const snow::ZoneStatisticItem> taken(items, static_cast<size_t>(count));
  const std::vector<TracerRecord>& records = tracerRecords_;
  const tracer_info_table* definitions = tracerTable_;
  zoneSums_.Accumulate(width, zoneValues_, [&](int32_t r, int32_t first, int32_t last, double* sums) {
    snow::AddStatisticsOfRun(grids, taken, r, first, last, sums);
    for (int32_t k = 1; k <= tracers; ++k)
      snow::AddTracerOfRun(grids, records[static_cast<size_t>(k)].storage,
                           (*definitions)[static_cast<size_t>(k)].evaporating != 0, r, first, last,
                           sums + 3 * (count + k - 1));
  });
  // The rows must come in the order of the sums, statistics first and then tracers, or values
  // would land in another record.
  std::vector<ZoneRecord*> rows;
  for (int32_t i = 0; i < count; ++i) rows.push_back(statistics_[itemStatistic[i]].records.data());
  for (int32_t k = 1; k <= tracers; ++k) rows.push_back(tracerRecords_[static_cast<size_t>(k)].zoneSums.data());
  zoneSums_.AddToRecords(zoneValues_, width, rows);
}

// The list holds pointers to the grid records, and only their position and link are looked at
// here. A grid whose position is not above 0 is passed over, so listing one that the run does not
// write does no harm.
void schneemodellklasse::WriteGridOutputs() {
  std::vector<const OwnGrid*> grids{&total_,        &solid_,   &liquid_,      &daysSnow_,   &snowAge_,
                                    &albedoState_, &snowFraction_, &rainFraction_, &outflow_, &meltOutflow_};
  if (p_.Slides()) grids.insert(grids.end(), {&inputMass_, &mobileMass_, &deposition_});
  if (p_.EnergyBalance()) {
    grids.push_back(&snowTemperature_);
    grids.push_back(&surfaceTemperature_);
  }
  if (hasGlaciers_) grids.insert(grids.end(), {&meltFirn_, &meltIce_});
  if (hasGlaciers_ && g_.Dynamic()) {
    // The firn goes out as a stack under the position of firnGrid_, which is why that grid is
    // missing from the list below.
    WriteStoredStack(firnGrid_.position, 1);
    grids.insert(grids.end(), {&massBalance_, &oldMassBalance_, &solidOnGlacier_, &liquidOnGlacier_,
                               &totalOnGlacier_, &snowMeltOnGlacier_, &glacierCellsState_, &glacierCodesState_,
                               &glacierCellsOld_, &glacierCodesOld_});
    if (p_.EnergyBalance()) grids.insert(grids.end(), {&surfaceTemperatureOnGlacier_, &snowTemperatureOnGlacier_});
    grids.push_back(&snowEvaporationOnGlacier_);
  }
  if (HasPermafrost())
    grids.insert(grids.end(), {&permafrost_.snowFreeGrid, &permafrost_.snowCoverGrid, &permafrost_.thawDepthState});
  // a grid linked from another module is written by that module
  for (const OwnGrid* g : grids)
    if (!g->linked && g->position > 0) WritePeriodOutputs(g->position, 1, false);
}

// ------------------------------------------------------------------ glaciers

void schneemodellklasse::UpdateMassBalance() {
  // Snow and rain add to the balance, melt and evaporation take from it, and drifting or sliding
  // snow counts with its net gain.
  const Matrix regions = mpiRegions_, b = massBalance_.data, snow = snowFraction_.data, rain = rainFraction_.data;
  const Matrix onGlacier = snowMeltOnGlacier_.data, firn = meltFirn_.data, ice = meltIce_.data;
  const Matrix deposit = deposition_.data, mobile = mobileMass_.data, input = inputMass_.data;
  const Matrix evaporation = snowEvaporationOnGlacier_.data;
  const double instance = instance_;
  domain_.ForEachCell([&](int32_t r, int32_t c) {
    // Cells without a glacier share keep their balance unchanged.
    if ((regions && regions[r][c] != instance) || !(ClampedFraction(r, c) > 0.0)) return;
    // With snow 6, rain 2, snow melt 1, firn melt 0.5 and ice melt 0.5 the change is 6.
    double change = snow[r][c] + rain[r][c] - onGlacier[r][c] - firn[r][c] - ice[r][c];
    // The deposition grid stands for all three sliding grids. Mobile 1, deposit 3 and input 2 add
    // 2, which brings the change above to 8.
    if (deposit) change += mobile[r][c] + deposit[r][c] - input[r][c];
    if (evaporation) change -= evaporation[r][c];
    // The balance adds up over the steps; this method does not reset it.
    b[r][c] += change;
  });
}

// Melt, firn and balance are summed by sub-basin in one pass. The first three items also go to
// meltSums_, from which RouteGlacierRunoff makes the runoff of the step.
void schneemodellklasse::AccumulateGlacierStatistics() {
  // the melt sums feed the glacier runoff whether or not their files are written
  enum Item { kFirnMelt, kIceMelt, kSnowMelt, kFirn, kBalance, kGlacierPartBalance, kItems };
  // The entries follow the order of Item. The order of the first three also fixes the indices 0, 1
  // and 2 by which RouteGlacierRunoff reads meltSums_.
  constexpr Statistic kOf[kItems] = {kFirnMeltStatistic, kIceMeltStatistic,     kGlacierSnowMeltStatistic,
                                     kFirnStatistic,     kMassBalanceStatistic, kGlacierPartMassBalanceStatistic};
  const bool dynamic = g_.Dynamic();
  bool wanted[kItems];
  for (int i = 0; i < kItems; ++i) {
    const zonalstatistic* w = statistics_[kOf[i]].writer.get();
    // Items ahead of kFirn are summed in any case; the later ones need dynamic glaciers and a
    // writer that is on.
    wanted[i] = i < kFirn || (dynamic && w && w->IsOn());
  }
  if (!subbasinSums_.Built()) {
    const Matrix regions = mpiRegions_;
    const double instance = instance_, nodata = geometry_.nodata;
    subbasinSums_.Build(domain_, geometry_.nrows, geometry_.ncols, [&](int32_t r, int32_t c) {
      // Cells of another instance or without a sub-basin get -1 and stay out of the sums.
      if ((regions && regions[r][c] != instance) || !(subbasinGrid_[r][c] > nodata)) return -1;
      const int32_t j = SubbasinOf(r, c);
      return j >= 1 ? j : -1;
    });
  }
  const Matrix weights = relCellArea_, glacier = glacierGrid_, firnMelt = meltFirn_.data, iceMelt = meltIce_.data;
  // static glaciers have no snow cover of their own: the cell's outflow leaves
  // through the glacier's snow storage (the soil under a glacier takes none)
  const Matrix onGlacier = snowMeltOnGlacier_.data ? snowMeltOnGlacier_.data : outflow_.data;
  const Matrix firn = firnGrid_.data, balance = massBalance_.data;
  const double nodata = geometry_.nodata;
  constexpr int32_t width = 3 * kItems;
  subbasinSums_.Accumulate(width, subbasinValues_, [&](int32_t r, int32_t first, int32_t last, double* sums) {
    for (int32_t c = first; c <= last; ++c) {
      // A missing or nodata cell area counts as 1, so the cell enters with full weight.
      const double g = weights && weights[r][c] > nodata ? weights[r][c] : 1.0;
      const double f = std::clamp(glacier[r][c], 0.0, 1.0);
      // Nodata in the firn grid means no firn, not a negative amount.
      const double w = firn && firn[r][c] > nodata ? firn[r][c] : 0.0;
      // Snow melt on a glacier with firn joins the firn melt, otherwise it stays snow melt. With
      // share 0.5, area 1, firn melt 2 and snow melt 4, a cell with firn adds 0.5 * 6 = 3 to the
      // firn sum and nothing to the snow sum; a cell without firn adds 0.5 * 4 = 2 to the snow
      // sum.
      const bool firnPresent = w > 0.0;
      const double melt = f > 0.0 ? onGlacier[r][c] : 0.0;
      // the value on the glacier part with weight f, 0 on the rest of the cell
      const double values[kItems] = {firnMelt[r][c] + (firnPresent ? melt : 0.0), iceMelt[r][c],
                                     firnPresent ? 0.0 : melt, w, balance ? balance[r][c] : 0.0, 0.0};
      for (int i = 0; i < kGlacierPartBalance; ++i) {
        if (!wanted[i]) continue;
        double* sum = sums + 3 * i;
        // The three sums are the cells, the weighted values and the weights. Cells without a
        // glacier count in the first and third, so the mean refers to the whole sub-basin.
        sum[0] += 1.0;
        sum[1] += g * f * values[i];
        sum[2] += g;
      }
      // Here the glacier share enters the weight as well. With share 0.25, area 1 and balance 8
      // this adds 2 over a weight of 0.25, a mean of 8, while the item above adds 2 over a weight
      // of 1.
      if (wanted[kGlacierPartBalance] && f > 0.0) {
        double* sum = sums + 3 * kGlacierPartBalance;
        sum[0] += f;
        sum[1] += g * f * balance[r][c];
        sum[2] += g * f;
      }
    }
  });
  // The melt sums belong to one step and start again from zero, unlike the records, which go on
  // adding.
  for (auto& sums : meltSums_) std::fill(sums.begin(), sums.end(), MeltSums{});
  // An entry carries the sums of one sub-basin. They are added rather than assigned, so several
  // entries of the same sub-basin combine.
  for (int64_t e = 0; e < subbasinSums_.EntryCount(); ++e) {
    const size_t j = static_cast<size_t>(subbasinSums_.EntryZone(e));
    const double* v = subbasinValues_.data() + static_cast<size_t>(e) * static_cast<size_t>(width);
    for (int i = 0; i < kItems; ++i) {
      if (!wanted[i]) continue;
      const double* s = v + 3 * i;
      if (i < kFirn)
        for (int k = 0; k < 3; ++k) meltSums_[static_cast<size_t>(i)][j][static_cast<size_t>(k)] += s[k];
      StatisticFile& file = statistics_[kOf[i]];
      if (file.writer && file.writer->IsOn()) {
        // The field names do not tell what is stored: weightSum takes the cells, cellCount the
        // weighted values and weightSum2 the weights.
        ZoneRecord& record = file.records[j];
        record.weightSum += s[0];
        record.cellCount += s[1];
        record.weightSum2 += s[2];
      }
    }
  }
}

// The melt means of each glacierized sub-basin pass through its glacier storages, and the outflow
// becomes its runoff. A sub-basin without glaciers gets a runoff of 0 but still enters the
// statistic with its cells and weights.
void schneemodellklasse::RouteGlacierRunoff() {
  if (shares_.empty()) return;
  StatisticFile& total = statistics_[kGlacierRunoffStatistic];
  const bool statistic = total.writer && total.writer->IsOn();
  // A sub-basin without any weight has a mean of 0 instead of a division by zero.
  const auto mean = [](const MeltSums& m) { return m[2] > 0.0 ? m[1] / m[2] : 0.0; };
  for (int32_t j = 1; j <= subbasins_.zoneCount; ++j) {
    const size_t i = static_cast<size_t>(j);
    // The ice sums also supply the cells and weights of the sub-basin, which are the same for all
    // three melt items.
    const MeltSums& ice = meltSums_[1][i];
    const double w = ice[0], effective = ice[2];
    double runoff = 0.0;
    if (shares_[i].glacierized) {
      // sub-basin means of the step; the storages turn them into melt per glacier area
      glacierInput_[i] = {mean(ice), mean(meltSums_[0][i]), mean(meltSums_[2][i])};
      // The outflow record passed here is the one WriteStorageFile saves and ReadStorageFile
      // restores.
      const double r = glacierStorages_->Route(glacierOutflow_[i], glacierInput_[i], shares_[i].Share());
      // The result is scaled from cells to weights. With r = 3, 100 cells and a weight of 80 the
      // runoff is 3.75, and the statistic below adds 3.75 * 80 = 300, which is again r times the
      // cells.
      runoff = effective > 0.0 ? r * w / effective : 0.0;
      if (!std::isfinite(runoff))
        ThrowImpossibleValue("the glacier runoff of sub-basin " +
                                 std::to_string(static_cast<long long>(subbasins_.records[i].zoneCode)),
                             runoff, "");
      // The shared runoff table may be absent, empty or shorter than the list of sub-basins.
      // Entries of sub-basins without glaciers are not touched.
      if (totalRunoff_ && !totalRunoff_->Empty() && j <= totalRunoff_->SubbasinCount()) (*totalRunoff_)[0][j] = runoff;
    }
    if (i < glacierRunoff_.size()) glacierRunoff_[i] = runoff;
    if (statistic) {
      // The fields are filled as in AccumulateGlacierStatistics, with the weighted value in
      // cellCount, so that both kinds of record are read alike.
      ZoneRecord& record = total.records[i];
      record.weightSum += w;
      record.weightSum2 += effective;
      record.cellCount += runoff * effective;
    }
  }
}
