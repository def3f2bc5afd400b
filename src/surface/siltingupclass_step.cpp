// One time step of the silting-up model: per cell the tillage time, rain
// pause, rain energy and infiltration capacity, the split of the water into
// infiltration and runoff of the silted surface, and the tracers with it;
// then hydrologic-response-unit copies, statistics and grid outputs.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

#include "core/HydrologicResponseUnit.h"
#include "surface/SurfaceGridNames.h"
#include "surface/siltingupclass.h"
#include "tables/LanduseParameterSeries.h"
#include "tables/LanduseTable.h"
#include "tables/SoilTable.h"

// The tillage time of every land use on the day (the same for all its
// cells), and its residue coverage where no cell or altitude changes it.
void siltingupclass::PrepareDayTerms(int32_t julianDay) {
  const LanduseTable& table = *landuse_;
  DayTerms& t = day_;
  const int32_t n = table.Count();
  t.tillageTime.assign(static_cast<size_t>(n) + 1, 0.0);
  t.tills.assign(static_cast<size_t>(n) + 1, 0);
  t.tillageFactor.assign(static_cast<size_t>(n) + 1, 0.0);
  t.residue.assign(static_cast<size_t>(n) + 1, 0.0);
  t.shared.assign(static_cast<size_t>(n) + 1, 0);
  for (int32_t i = 1; i <= n; ++i) {
    int32_t count = 0;
    const int32_t* days = nullptr;
    table[i].GetSoilTillageDays(count, days);
    t.tills[static_cast<size_t>(i)] = count >= 1 && days[0] >= -9997 ? 1 : 0;
    const double tillage = siltingup::TillageTime(count, days, julianDay);
    t.tillageTime[static_cast<size_t>(i)] = tillage;
    t.tillageFactor[static_cast<size_t>(i)] = tillage > 0.0 ? std::pow(tillage, parameters_.h) : 0.0;
    const LanduseParameterSeries series(table[i]);
    if (tillage > 0.0 && series.SameAtEveryCell()) {
      try {
        // neither the cell nor its altitude enters: any will do
        t.residue[static_cast<size_t>(i)] = series.GetResidueCoverageAtJulianDay(nullptr, julianDay, 1, 1, 1, 0.0);
        t.shared[static_cast<size_t>(i)] = 1;
      } catch (const ModelError&) {
        // each cell fails on its own, in the cell loop
      }
    }
  }
}

void siltingupclass::RunStep(const StepDate& date) {
  teilmodellklasse::RunStep(date);
  if (flowControl_ <= 0) return;
  FindSurfaceRouting();
  for (StatisticsFile* f : {&dispositionStatistics_, &directRunoffStatistics_})
    if (f->writer) f->writer->BeginStep();
  for (int32_t t = 1; t <= tracerCount_; ++t)
    if (auto& s = tracerRecords_[static_cast<size_t>(t)].statistic) s->BeginStep();

  const int32_t julianDay = LanduseParameterSeries::GetJulianDay(date);
  PrepareDayTerms(julianDay);
  const double nodata = geometry_.nodata;
  if (method_ == 3) {
    workspaces_.Prepare(omp_get_max_threads(), [&] {
      FormulaWorkspace w;
      w.values.assign(static_cast<size_t>(symbols_.Count()), 0.0);
      w.defined.assign(static_cast<size_t>(symbols_.Count()), 0);
      return w;
    });
    for (size_t i = 0; i < workspaces_.Size(); ++i) workspaces_[i].failureKey = -1;
  }
  FirstFailure failure;
  std::atomic<int64_t> invalid{0};
  // The water the cells take and give summed in the cell loop (each block's cells in row order, as a pass
  // of its own adds them); what they give after the response units' copy, which gives the members their
  // master's, in a pass after it.
  const Matrix input = waterInput_, runoff = grids_[kDirectRunoff];
  const bool givenInLoop = hruMode_ == 0;
  const auto cellWithWater = [&](int32_t r, int32_t c, double* v) {
    v[0] += WeightedCellValue(relCellArea_, input, nullptr, r, c);
    ComputeCell(r, c, julianDay, failure, invalid);
    if (givenInLoop) v[1] += WeightedCellValue(relCellArea_, input, runoff, r, c);
  };
  double water[2];
  zonalstatistic* const dispositionWriter =
      dispositionStatistics_.writer && dispositionStatistics_.writer->IsOn() ? dispositionStatistics_.writer.get()
                                                                             : nullptr;
  zonalstatistic* const runoffWriter =
      directRunoffStatistics_.writer && directRunoffStatistics_.writer->IsOn() ? directRunoffStatistics_.writer.get()
                                                                               : nullptr;
  // the statistics of a block follow its cells in the same loop, unless
  // member cells of response units must take their master's values first
  const bool statisticsWithCells = hruMode_ == 0 && (dispositionWriter || runoffWriter);
  if (statisticsWithCells) {
    // its blocks are the fixed row blocks, each block's rows on one thread and in order
    waterOfBlocks_.assign(static_cast<size_t>(domain_.BlockCount()) * 2, 0.0);
    const auto cell = [&](int32_t r, int32_t c) {
      cellWithWater(r, c, waterOfBlocks_.data() + static_cast<ptrdiff_t>(domain_.BlockOf(r)) * 2);
    };
    ComputeCellsWithStatistics(cell, dispositionWriter != nullptr, runoffWriter != nullptr);
    water[0] = water[1] = 0.0;
    for (int32_t b = 0; b < domain_.BlockCount(); ++b)
      for (int32_t i = 0; i < 2; ++i) water[i] += waterOfBlocks_[static_cast<size_t>(b) * 2 + static_cast<size_t>(i)];
  } else {
    SumCellValues(domain_, 2, cellWithWater, waterBlocks_, water);
  }
  waterReceived_ = water[0];

  if (failure.Failed()) {
    const int32_t r = failure.Row(), c = failure.Column();
    if (failure.Code() != kFormulaFailed) {
      // again on this thread, now writing the entry of the failure
      LanduseParameterSeries((*landuse_)[static_cast<int32_t>(landuseGrids_[1][r][c])])
          .GetResidueCoverage(log_, date, 1, elevation_[r][c], r, c);
      throw ModelError(failure.Code());
    }
    const int64_t key = static_cast<int64_t>(r) * (int64_t{1} << 31) + c;
    std::string text;
    for (size_t i = 0; i < workspaces_.Size(); ++i)
      if (workspaces_[i].failureKey == key) text = workspaces_[i].failureText;
    ThrowFatal(*log_, kFormulaFailed, "\n-----------------error------------\nin instance ", name_, text);
  }
  if (invalid.load() > 0 && !invalidCellsWarned_) {
    *log_ << "WARNING: " << static_cast<long>(invalid.load())
          << " cells have no valid land use or soil type in layer 1; " << name_
          << " passes their water on as on untilled land" << DiagnosticsLog::kEndMarker;
    invalidCellsWarned_ = true;
  }

  // member cells of response units take their master cell's values first:
  // the statistics below count them
  for (int32_t r = firstRow_; hruMode_ != 0 && r <= lastRow_; ++r)
    for (int32_t c = domain_.FirstColumn(r); c <= domain_.LastColumn(r); ++c) {
      if (!domain_.IsValid(r, c) || masterGrid_[r][c] != nodata) continue;
      const double index = hruGrid_[r][c];
      if (!(index >= 1.0 && index <= static_cast<double>(hruList_->Count())))
        ThrowFatal(*log_, errc::kGridMissing, "cell [", r, "][", c, "] of HydrologicResponseUnits holds ", index,
                   ", which names no hydrologic response unit (1 to ", static_cast<long>(hruList_->Count()), ")");
      const HydrologicResponseUnit& unit = (*hruList_)[static_cast<size_t>(index)];
      const int32_t mr = unit.row, mc = unit.col;
      for (Matrix m : {surfaceStorage_, grids_[kTillageTime], grids_[kRainPause], grids_[kKineticEnergy],
                       grids_[kDisposition], waterInput_, grids_[kDirectRunoff]})
        m[r][c] = m[mr][mc];
    }
  CheckWatchedGrids(domain_, {{"", surfaceStorage_}, {"", waterInput_}, {"", grids_[kDirectRunoff]}});
  waterGiven_ = givenInLoop ? water[1] : WeightedSum(domain_, relCellArea_, waterInput_, grids_[kDirectRunoff], waterBlocks_);
  const auto columns = [&](int32_t r, int32_t& first, int32_t& last) {
    first = domain_.FirstColumn(r);
    last = domain_.LastColumn(r);
  };
  for (auto [file, grid] : {std::pair{&dispositionStatistics_, kDisposition}, std::pair{&directRunoffStatistics_, kDirectRunoff}})
    if (!statisticsWithCells && file->writer && file->writer->IsOn()) {
      const Matrix values = grids_[grid];
      file->writer->AddCells(firstRow_, lastRow_, columns, [&](int32_t r, int32_t c, int32_t& zone, double& value) {
        if (!domain_.IsValid(r, c)) return false;
        zone = SubbasinOf(r, c);
        value = values[r][c];
        return true;
      });
    }
  if (tracerCount_ > 0) AddTracerZoneSums();
  for (StatisticsFile* f : {&dispositionStatistics_, &directRunoffStatistics_})
    if (f->writer) f->writer->EndStep(date);
  for (int32_t g : {kDisposition, kRainPause, kKineticEnergy, kTillageTime, kDirectRunoff})
    WritePeriodOutputs(gridPositions_[g], 1, false);
  for (int32_t t = 1; t <= tracerCount_; ++t) {
    TracerRecord& record = tracerRecords_[static_cast<size_t>(t)];
    if (record.statistic) record.statistic->EndStep(date);
    WritePeriodOutputs(record.fluxPosition, 1, false);
  }
}

void siltingupclass::ComputeCell(int32_t r, int32_t c, int32_t julianDay, FirstFailure& failure,
                                 std::atomic<int64_t>& invalid) {
  if (hruMode_ != 0 && masterGrid_[r][c] == geometry_.nodata) return;
  double& storage = surfaceStorage_[r][c];
  double& input = waterInput_[r][c];
  if (!surfaceRoutingPresent_) storage = 0.0;
  const double w = input;
  const int32_t lu = static_cast<int32_t>(landuseGrids_[1][r][c]);
  const int32_t soil = static_cast<int32_t>(soilTypes_[r][c]);
  if (lu < 1 || lu > landuse_->Count() || soil < 1 || soil > (soil_ ? soil_->Count() : 0)) {
    // without a land use or soil type the water passes as on untilled land
    invalid.fetch_add(1, std::memory_order_relaxed);
    storage = input = w + storage;
    grids_[kDirectRunoff][r][c] = 0.0;
    finiteWatch_.Watch(storage);
    return;
  }
  MixTracersIn(r, c, w, storage);
  const double dt = timeInterval_;
  siltingup::CellForcing f;
  f.tillageTime = day_.tillageTime[static_cast<size_t>(lu)];
  f.tillageFactor = day_.tillageFactor[static_cast<size_t>(lu)];
  f.intensity = w / (dt / 60.0);
  f.dtMinutes = dt;
  const bool tills = day_.tills[static_cast<size_t>(lu)] != 0;
  double& rainPause = grids_[kRainPause][r][c];
  rainPause = siltingup::NextRainPause(rainPause, f.intensity, dt);
  double& energy = grids_[kKineticEnergy][r][c];
  // the cover matters only for the rain energy of tilled land
  if (f.tillageTime > 0.0 && !CoverOfTilledLand(r, c, lu, julianDay, f.cover)) {
    failure.Record(r, c, errc::kAltitudeShift);
    return;
  }
  f.minimumRainPause = minimumRainPause_[static_cast<size_t>(SubbasinOf(r, c))];
  siltingup::CellTerms terms;
  if (method_ != 3) {
    siltingup::CellState state{rainPause, energy};
    terms = siltingup::BuiltInStep(parameters_, soilTerms_[static_cast<size_t>(soil)], f, state);
    energy = state.kineticEnergy;
  } else if (!FormulaStep(r, c, soil, f, tills, rainPause, energy, terms, failure)) {
    return;
  }
  grids_[kDisposition][r][c] = terms.disposition;
  grids_[kTillageTime][r][c] = f.tillageTime;
  const double water = w + storage;
  storage = water;
  const double runoff = siltingup::SiltedRunoff(water, terms.capacity, tills);
  input = water - runoff;
  grids_[kDirectRunoff][r][c] = runoff;
  finiteWatch_.Watch(water + runoff);
  if (runoff > 0.0) TracersWithRunoff(r, c, water, runoff);
}

void siltingupclass::MixTracersIn(int32_t r, int32_t c, double water, double storage) {
  for (int32_t t = 1; t <= tracerCount_; ++t) {
    const TracerDefinition& d = (*tracerTable_)[static_cast<size_t>(t)];
    TracerRecord& record = tracerRecords_[static_cast<size_t>(t)];
    double& stored = record.storage[r][c];
    if (d.radioactive) stored *= record.decayFactor;
    if (water > 0.0) {
      const double in = tracerInputs_[static_cast<size_t>(t)][r][c];
      stored = d.evaporating ? WeightedMeanBySignedWeights(stored, in, storage, water) : stored + water * in;
    }
  }
}

void siltingupclass::TracersWithRunoff(int32_t r, int32_t c, double water, double runoff) {
  for (int32_t t = 1; t <= tracerCount_; ++t) {
    const TracerDefinition& d = (*tracerTable_)[static_cast<size_t>(t)];
    TracerRecord& record = tracerRecords_[static_cast<size_t>(t)];
    double& stored = record.storage[r][c];
    if (d.evaporating) {
      record.flux[r][c] = stored;
      continue;
    }
    const double m = runoff + water > 0.0 ? std::min(water * d.max_conc, water * stored / (runoff + water)) : 0.0;
    stored -= m;
    record.flux[r][c] = m / runoff;
  }
}

bool siltingupclass::CoverOfTilledLand(int32_t r, int32_t c, int32_t lu, int32_t julianDay, double& cover) const {
  const double nodata = geometry_.nodata;
  int32_t layer = 1;
  for (int32_t k = landuseLayerCount_; k >= 1; --k)
    if (static_cast<int32_t>(landuseGrids_[static_cast<size_t>(k)][r][c]) != -9999) {
      layer = k;
      break;
    }
  const double vegetation = vegetationCoverageGrids_[static_cast<size_t>(layer)][r][c];
  double residue = day_.residue[static_cast<size_t>(lu)];
  if (!day_.shared[static_cast<size_t>(lu)]) {
    const LanduseParameterSeries series((*landuse_)[lu]);
    LanduseParameterSeries::Position at;
    if (!series.TryLocate(julianDay, 1, r, c, elevation_[r][c], at)) return false;
    residue = series.ValueAt(at, LanduseSeries::kResidueCoverage);
  }
  cover = std::min(1.0, residue + (vegetation == nodata ? 0.0 : vegetation));
  return true;
}

bool siltingupclass::FormulaStep(int32_t r, int32_t c, int32_t soil, const siltingup::CellForcing& f, bool tills,
                                 double rainPause, double& energy, siltingup::CellTerms& terms, FirstFailure& failure) {
  FormulaWorkspace& ws = workspaces_.Local();
  const int64_t key = static_cast<int64_t>(r) * (int64_t{1} << 31) + c;
  std::fill(ws.defined.begin(), ws.defined.end(), 0);
  const SoilTableEntry& s = (*soil_)[soil];
  const double tillage = f.tillageTime, p = f.intensity, dt = f.dtMinutes;
  double inputs[18];
  for (int32_t i = 0; i < 10; ++i) inputs[i] = s.SU_PAR[static_cast<size_t>(i + 1)];
  inputs[10] = soilTerms_[static_cast<size_t>(soil)].dg;
  inputs[11] = s.GrainSizeDist[0];
  inputs[12] = s.GrainSizeDist[2];
  inputs[13] = s.GrainSizeDist[1];
  inputs[14] = tillage;
  inputs[15] = p;
  inputs[16] = energy;
  inputs[17] = dt;
  for (int32_t i = 0; i < 18; ++i) {
    ws.values[static_cast<size_t>(inputSlots_[i])] = inputs[i];
    ws.defined[static_cast<size_t>(inputSlots_[i])] = 1;
  }
  const auto output = [&](int32_t i) {
    const size_t slot = static_cast<size_t>(outputSlots_[i]);
    return ws.defined[slot] ? ws.values[slot] : 0.0;
  };
  // a formula that fails, or a result that is used and not a number, ends the run
  const auto fail = [&](const char* name, double value) {
    // the message of this thread's earliest failing cell, not of a later one
    if (ws.failureKey < 0 || key < ws.failureKey) {
      ws.failureKey = key;
      ws.failureText = name ? "\nthe formulas give " + std::string(name) + " = " + std::to_string(value) +
                                  " at cell [" + std::to_string(r) + "][" + std::to_string(c) +
                                  "]; it must be a finite number"
                            : ws.formulaText;
    }
    failure.Record(r, c, kFormulaFailed);
    return false;
  };
  if (!EvaluateGroup(0, ws)) return fail(nullptr, 0.0);
  terms.disposition = tillage > 0.0 ? output(0) : 0.0;
  const double e = output(3);
  if (!std::isfinite(terms.disposition)) return fail("Z", terms.disposition);
  if (tillage > 0.0 && p > 0.05 && !std::isfinite(e)) return fail("W", e);
  energy = siltingup::NextKineticEnergy(energy, tillage, f.cover, p, std::isfinite(e) ? e : 0.0, dt, rainPause,
                                        f.minimumRainPause);
  ws.values[static_cast<size_t>(inputSlots_[16])] = energy;
  if (!EvaluateGroup(1, ws)) return fail(nullptr, 0.0);
  terms.capacity = output(4);
  if (tills && !std::isfinite(terms.capacity)) return fail("V", terms.capacity);
  return true;
}

// Computes every cell, block of rows by block, and sums the disposition and
// runoff of each block's cells per sub-basin as the statistics do (cell
// weights from the relative cell area where it holds one); the blocks are
// added in order, so the statistics do not depend on the thread count.
template <class Cell>
void siltingupclass::ComputeCellsWithStatistics(const Cell& cell, bool disposition, bool runoff) {
  if (!cellZones_.Built())
    cellZones_.Build(domain_, geometry_.nrows, geometry_.ncols,
                     [&](int32_t r, int32_t c) { return std::max(SubbasinOf(r, c), 0); });
  const Matrix dispositionGrid = grids_[kDisposition], runoffGrid = grids_[kDirectRunoff], area = relCellArea_;
  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
  cellZones_.Accumulate(6, statisticSums_, [&](int32_t r, int32_t first, int32_t last, double* sums) {
    for (int32_t c = first; c <= last; ++c) {
      cell(r, c);
      const double g = zonalstatistic::CellWeight(area, nrows, ncols, r, c);
      sums[0] += 1.0;
      sums[1] += dispositionGrid[r][c] * g;
      sums[2] += g;
      sums[3] += 1.0;
      sums[4] += runoffGrid[r][c] * g;
      sums[5] += g;
    }
  });
  statisticRows_.assign({disposition ? dispositionStatistics_.records.data() : nullptr,
                         runoff ? directRunoffStatistics_.records.data() : nullptr});
  cellZones_.AddToRecords(statisticSums_, 6, statisticRows_);
}

// Per sub-basin and tracer: the runoff, the tracer it carries and the runoff
// by cell area, summed in fixed blocks of rows (the same at any thread count).
void siltingupclass::AddTracerZoneSums() {
  const int32_t n = zones_->zoneCount;
  if (!tracerZoneSums_.Built())
    tracerZoneSums_.Build(domain_, geometry_.nrows, geometry_.ncols, [&](int32_t r, int32_t c) {
      const int32_t q = SubbasinOf(r, c);
      return q >= 1 && q <= n ? q : -1;
    });
  const int32_t width = 3 * tracerCount_;
  tracerFluxes_.assign(static_cast<size_t>(tracerCount_), nullptr);
  for (int32_t t = 1; t <= tracerCount_; ++t)
    tracerFluxes_[static_cast<size_t>(t - 1)] = tracerRecords_[static_cast<size_t>(t)].flux;
  const Matrix runoffGrid = grids_[kDirectRunoff];
  const Matrix* const fluxes = tracerFluxes_.data();
  tracerZoneSums_.Accumulate(width, tracerSums_, [&](int32_t r, int32_t first, int32_t last, double* sums) {
    for (int32_t c = first; c <= last; ++c) {
      const double runoff = runoffGrid[r][c];
      const double a = relCellArea_ ? relCellArea_[r][c] : 1.0;
      double* s = sums;
      for (int32_t t = 0; t < tracerCount_; ++t, s += 3) {
        s[0] += runoff;
        s[1] += fluxes[t][r][c] * runoff * a;
        s[2] += runoff * a;
      }
    }
  });
  tracerRows_.clear();
  for (int32_t t = 1; t <= tracerCount_; ++t) tracerRows_.push_back(tracerRecords_[static_cast<size_t>(t)].zoneSums.data());
  tracerZoneSums_.AddToRecords(tracerSums_, width, tracerRows_);
}

void siltingupclass::FindSurfaceRouting() {
  if (surfaceRoutingChecked_) return;
  // anywhere in the store: a grid registered without its data matrix before it
  // must not hide it, or the water the routing left on the surface is dropped
  surfaceRoutingPresent_ = FindInput(gridname::kSurfaceRoutingWeights, Need::kOptional) > 0;
  surfaceRoutingChecked_ = true;
}

bool siltingupclass::AccountWater(const WaterScale& scale, bool start, WaterAccount& account) {
  if (flowControl_ <= 0) return false;
  FindSurfaceRouting();
  // without the surface routing the surface store holds nothing from one step to the next
  const double waiting = surfaceRoutingPresent_ ? WeightedSum(domain_, relCellArea_, surfaceStorage_, nullptr, waterBlocks_) : 0.0;
  account.storage = scale.FromCells(waiting);
  if (start) return true;
  account.Add(WaterAccount::kReceived, scale.FromCells(waterReceived_ + waiting));
  account.Add(WaterAccount::kGiven, scale.FromCells(waterGiven_));
  return true;
}
