// One time step of the snow cover: rain and snow, accumulation, melt,
// outflow, albedo, age, snow-covered days, permafrost thaw and tracers, cell
// by cell in parallel over rows.
#include <algorithm>
#include <cmath>

#include "io/zonalstatistic.h"
#include "snow/schneemodellklasse.h"
#include "tables/LanduseParameterSeries.h"
#include "tables/LanduseTable.h"

double schneemodellklasse::SeasonalRadiationMeltFactor(int64_t day, int64_t month) const {
  return SnowCover::SeasonalFactor(p_.rmfMin, p_.rmfMax, SnowCover::DayNumber(day, month));
}

// 0 without glaciers
double schneemodellklasse::SeasonalSnowRadiationFactor(int64_t day, int64_t month) const {
  return SnowCover::SeasonalFactor(g_.aSnowMin, g_.aSnowMax, SnowCover::DayNumber(day, month));
}

double schneemodellklasse::SeasonalIceRadiationFactor(int64_t day, int64_t month) const {
  return SnowCover::SeasonalFactor(g_.aIceMin, g_.aIceMax, SnowCover::DayNumber(day, month));
}

LayeredSnowHandOver::Cell schneemodellklasse::PackCell(int32_t r, int32_t c) const {
  LayeredSnowHandOver::Cell cell;
  cell.solid = packSolid_[r][c];
  cell.liquid = packLiquid_[r][c];
  cell.thickness = packThickness_[r][c];
  cell.density = packDensity_[r][c];
  cell.temperature = packTemperature_ ? packTemperature_[r][c] : nullptr;
  cell.upper = &packUpper_[r][c];
  return cell;
}

double schneemodellklasse::AddToLayeredSnow(int32_t r, int32_t c, bool glacierPart, double weight, double amount,
                                            double temperature) {
  if (glacierPart || !layered_) return 0.0;
  return pack_.Change(PackCell(r, c), weight, amount, temperature);
}

// ------------------------------------------------------------------ the step

void schneemodellklasse::RunSnowStep(const StepDate& date) {
  RunStep(date);
  if (flowControl_ == 0) return;
  PrepareStep(date);
  const double night = timeInterval_ > 720.0 ? daylight_.nightFraction : 0.0;
  const double day = timeInterval_ > 720.0 ? daylight_.daylightFraction : 1.0;
  const Matrix regions = mpiRegions_, masters = hruMode_ != 0 ? masterHru_ : nullptr;
  const double instance = instance_, nodata = geometry_.nodata;
  std::fill(dumpRows_.begin(), dumpRows_.end(), 0);
  // The balance's sums of the step in the cell loop, each cell's terms before and after the cell's step, which
  // changes the water input and the pack of its own cell only: the same block sums as passes of their own. The
  // input after the drift is summed after the response units' copy, which gives the members their master's.
  const Matrix input = waterInput_;
  const bool pack = layered_ && packSolid_ != nullptr, drift = depositionIndex_ != nullptr;
  const bool driftInLoop = drift && hruMode_ == 0;
  enum { kReceived, kPackBefore, kPackAfter, kInputBefore, kInputAfter, kValues };
  double sums[kValues];
  SumCellValues(
      domain_, kValues,
      [&](int32_t r, int32_t c, double* v) {
        if (input) v[kReceived] += WeightedCellValue(relCellArea_, input, nullptr, r, c);
        if (pack) v[kPackBefore] += PackWaterOf(r, c, false);
        if (drift) v[kInputBefore] += OpenPartInputOf(r, c);
        if (!(regions && regions[r][c] != instance) && !(masters && masters[r][c] == nodata))
          ComputeCell(r, c, night, day);
        if (pack) v[kPackAfter] += PackWaterOf(r, c, true);
        if (driftInLoop) v[kInputAfter] += OpenPartInputOf(r, c);
      },
      waterBlocks_, sums);
  waterReceived_ = sums[kReceived];
  packGiven_ += sums[kPackAfter] - sums[kPackBefore];
  // the sub-models after the snow take the water of a response unit's members as their master's, of this step
  if (hruMode_ != 0) CopyResponseUnits();
  if (drift) drifted_ += (driftInLoop ? sums[kInputAfter] : OpenPartInput()) - sums[kInputBefore];
  HandleDumpEvents(date);
  // before the water reaches the sub-models after it
  CheckWatchedGrids(domain_, {{"", solid_.data}, {"", liquid_.data}, {"", total_.data}, {"", outflow_.data},
                              {"", meltOutflow_.data}, {"", meltFirn_.data}, {"", meltIce_.data}});
}

void schneemodellklasse::PrepareStep(const StepDate& date) {
  rmf_ = SeasonalRadiationMeltFactor(date.day, date.month);
  snowRadiationFactor_ = SeasonalSnowRadiationFactor(date.day, date.month);
  iceRadiationFactor_ = SeasonalIceRadiationFactor(date.day, date.month);
  DaylightFraction(date);
  for (StatisticFile& s : statistics_)
    if (s.writer) s.writer->BeginStep();
  for (int32_t k = 1; k <= tracerCount_; ++k) tracerRecords_[static_cast<size_t>(k)].statistic->BeginStep();
  UpdateLanduseAlbedo(date);
}

void schneemodellklasse::UpdateLanduseAlbedo(const StepDate& date) {
  // the land-use albedo changes with the day only: evaluated once per day
  const int64_t key = DateKey(date.year, date.month, date.day, 0);
  if (key == landuseAlbedoDay_) return;
  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
  if (landuseAlbedo_ == nullptr) landuseAlbedo_ = matrix(1, nrows, 1, ncols, nrows);
  const Matrix out = landuseAlbedo_, layer1 = landuseLayers_[1], z = elevation_;
  const LanduseTable* table = landuse_;
  const int32_t types = table ? table->Count() : 0;
  const double nodata = geometry_.nodata;
  failure_.Reset();
  domain_.ForEachCell([&](int32_t r, int32_t c) {
    const double u = layer1[r][c];
    if (!(u >= 1.0 && u < types + 1.0)) {
      out[r][c] = nodata;
      return;
    }
    try {
      const LanduseParameterSeries series((*table)[static_cast<int32_t>(u)]);
      out[r][c] = series.GetAlbedo(nullptr, date, 1, z[r][c], r, c);
    } catch (const ModelError& error) {
      failure_.Record(r, c, error.code());
    } catch (...) {
      failure_.Record(r, c, errc::kConstructor);
    }
  });
  if (failure_.Failed()) {
    const int32_t r = failure_.Row(), c = failure_.Column();
    // once more with the log, so the entries of the failure are written
    LanduseParameterSeries((*table)[static_cast<int32_t>(layer1[r][c])])
        .GetAlbedo(log_, date, 1, z[r][c], r, c);
    throw ModelError(failure_.Code());
  }
  landuseAlbedoDay_ = key;
}

void schneemodellklasse::ComputeCell(int32_t r, int32_t c, double nightWeight, double dayWeight) {
  const double t = temperature_[r][c];
  const double perStep = 1.0 / stepsPerDay_;

  if (layered_) {
    packLiquid_[r][c][0] = 0.0;
    // evapotranspiration has taken it from the solid storage already; the
    // energy-balance methods evaporate themselves and hand that to the pack
    if (snowEvaporation_ && !p_.EnergyBalance() && snowEvaporation_[r][c] > 0.0)
      AddToLayeredSnow(r, c, false, 1.0, -snowEvaporation_[r][c], t);
  }
  if (snowMeltOnGlacier_.data) snowMeltOnGlacier_.data[r][c] = 0.0;
  // the outflow grids are set by the release below in every computed cell

  CellWork cell;
  EnergyBalanceSnow::Cell& s = cell.s;
  s.solid = solid_.data[r][c];
  s.liquid = liquid_.data[r][c];
  s.total = s.solid + s.liquid;
  double age = snowAge_.data[r][c];
  // the albedo before the melt: only the energy balance reads it before it is set anew below
  if (p_.EnergyBalance())
    albedo_[r][c] = s.solid + s.liquid > 2.5 ? cover_->SnowAlbedo(age, t) : landuseAlbedo_[r][c];

  double f = 0.0;
  if (hasGlaciers_) {
    meltFirn_.data[r][c] = meltIce_.data[r][c] = 0.0;
    if (glacierCellsOld_.data) glacierCellsOld_.data[r][c] = glacierGrid_[r][c];
    f = ClampedFraction(r, c);
  }
  if (f > 0.0) {
    ComputeGlacierCell(r, c, cell, nightWeight, dayWeight);
  } else {
    ComputeOpenCell(r, c, cell, nightWeight, dayWeight);
  }

  const double water = waterInput_[r][c];
  const double cover = s.solid + s.liquid;
  daysSnow_.data[r][c] = cover > 5.0 ? perStep : 0.0;
  const bool freshSnow = t <= p_.t0r + p_.transzone && water > 1.0 && cover > 5.0;
  age = freshSnow ? 0.0 : age + perStep;
  snowAge_.data[r][c] = age;
  albedo_[r][c] = cover > 5.0 ? cover_->SnowAlbedo(age, t) : landuseAlbedo_[r][c];
  solid_.data[r][c] = s.solid;
  liquid_.data[r][c] = s.liquid;
  total_.data[r][c] = cover;
  if (totalOnGlacier_.data)
    totalOnGlacier_.data[r][c] = solidOnGlacier_.data[r][c] + liquidOnGlacier_.data[r][c];

  if (PermafrostGrids& g = permafrost_; g.snowFreeDays) {
    if (cover > g.maxSweSnowFree) {
      g.snowCoverDays[r][c] += perStep;
      // days summed from 1/N_d reach a whole number only up to round-off
      if (g.snowCoverDays[r][c] >= g.minSnowAgeRefreeze - 1e-9) {
        g.snowFreeDays[r][c] = 0.0;
        g.thawDepth[r][c] = 0.0;
      }
    } else {
      g.snowCoverDays[r][c] = 0.0;
      g.snowFreeDays[r][c] += perStep;
      g.thawDepth[r][c] = g.thawCoefficient[r][c] * std::sqrt(g.snowFreeDays[r][c]);
    }
    g.rootDepth[r][c] = std::min(g.rootDepth[r][c], g.thawDepth[r][c]);
  }

  if (dump_.dumpMode && layered_ && pack_.Layers() > 1 && pack_.Check(PackCell(r, c)).Any()) dumpRows_[r] = 1;
  // the melt is a part of the outflow; the glaciers' melt reaches their runoff, checked per sub-basin
  finiteWatch_.Watch(cover + outflow_.data[r][c]);
}

void schneemodellklasse::ComputeOpenCell(int32_t r, int32_t c, CellWork& cell, double nightWeight,
                                         double dayWeight) {
  EnergyBalanceSnow::Cell& s = cell.s;
  const double t = temperature_[r][c];
  // tracers before the melt
  const double water = waterInput_[r][c];
  for (int32_t k = 1; k <= tracerCount_; ++k) {
    const TracerRecord& rec = tracerRecords_[static_cast<size_t>(k)];
    const TracerDefinition& def = (*tracerTable_)[static_cast<size_t>(k)];
    double& stored = rec.storage[r][c];
    if (def.radioactive) stored *= rec.decayFactor;
    if (water > 0.0) {
      const double in = rec.input ? rec.input[r][c] : 0.0;
      if (def.evaporating)
        stored = WeightedMeanBySignedWeights(stored, in, s.solid + s.liquid, water);
      else
        stored += water * in;
    }
  }

  const double melt = MeltPart(r, c, cell, nightWeight, dayWeight, false);
  const SnowCover::Release released = ReleaseOpenPart(r, c, s, melt, t);

  // tracers after the outflow
  for (int32_t k = 1; k <= tracerCount_; ++k) {
    const TracerRecord& rec = tracerRecords_[static_cast<size_t>(k)];
    const TracerDefinition& def = (*tracerTable_)[static_cast<size_t>(k)];
    double& stored = rec.storage[r][c];
    if (def.evaporating) {
      rec.flux[r][c] = stored;
      continue;
    }
    const double o = released.outflow;
    const double sum = o + s.liquid + s.solid;
    const double out = sum > 0.0 ? std::min(o * def.max_conc, stored * o / sum) : std::min(o * def.max_conc, 0.0);
    stored -= out;
    rec.flux[r][c] = o > 0.0 ? out / o : 0.0;
  }
  // a cell without glacier has no snow on a glacier part
  if (totalOnGlacier_.data) solidOnGlacier_.data[r][c] = liquidOnGlacier_.data[r][c] = totalOnGlacier_.data[r][c] = 0.0;
}

SnowCover::Release schneemodellklasse::ReleaseOpenPart(int32_t r, int32_t c, EnergyBalanceSnow::Cell& s, double melt,
                                                       double t) {
  const SnowCover::Release released = cover_->ReleaseWater(melt, s.solid, s.liquid);
  // a layered pack is the soil model's, which takes its melt from level 0: only the rain goes on to the
  // canopy and the ground, else the melt and the rain would reach the soil twice
  outflow_.data[r][c] = HasPack(r, c) ? rainFraction_.data[r][c] : released.outflow;
  meltOutflow_.data[r][c] = released.meltOutflow;
  if (layered_ && released.melt > 0.0) {
    // only what the pack held reaches the soil: a melt beyond it would be new water
    const double missing = AddToLayeredSnow(r, c, false, 1.0, -released.melt, t);
    // the soil model takes no column under a whole glacier: there the pack's melt leaves with the rain
    // through the glacier's snow storage, as a snow cover's outflow does, else it would be lost
    if (HasPack(r, c) && hasGlaciers_ && ClampedFraction(r, c) >= 1.0)
      outflow_.data[r][c] += released.melt - missing;
    else
      packLiquid_[r][c][0] += released.melt - missing;
  }
  return released;
}

double schneemodellklasse::MeltPart(int32_t r, int32_t c, CellWork& cell, double nightWeight, double dayWeight,
                                    bool glacierPart) {
  EnergyBalanceSnow::Cell& s = cell.s;
  const bool eb = p_.EnergyBalance();
  // the energy-balance state of the part
  const Matrix snowTemperature = glacierPart ? snowTemperatureOnGlacier_.data : snowTemperature_.data;
  const Matrix surfaceTemperature = glacierPart ? surfaceTemperatureOnGlacier_.data : surfaceTemperature_.data;
  const Matrix evaporation = glacierPart ? snowEvaporationOnGlacier_.data : snowEvaporation_;
  const Matrix balance = glacierPart ? energyBalanceOnGlacier_.data : energyBalance_.data;
  if (eb) {
    s.snowTemperature = snowTemperature[r][c];
    s.surfaceTemperature = surfaceTemperature[r][c];
    // the evapotranspiration leaves the snow evaporation of these methods to
    // them: it is the step's own and starts at 0, since a value kept from an
    // earlier step would be counted again (real evapotranspiration, mass balance)
    s.evaporation = 0.0;
    s.balance = heatTransfer_ ? balance[r][c] : 0.0;
  }
  const double t = temperature_[r][c];
  double melt;
  if (timeInterval_ <= 720.0) {
    melt = ComputeCellSnow(r, c, cell, t, 1.0, glacierPart);
  } else {
    melt = ComputeCellSnow(r, c, cell, nightTemperature_[r][c], nightWeight, glacierPart);
    melt += ComputeCellSnow(r, c, cell, t, dayWeight, glacierPart);
  }
  // the deposition index raises the water input once, by the step's snowfall
  if (depositionIndex_ && !glacierPart) waterInput_[r][c] += depositionIndex_[r][c] * cell.snowfall;
  if (eb) {
    snowTemperature[r][c] = s.snowTemperature;
    surfaceTemperature[r][c] = s.surfaceTemperature;
    // both calls of a long step sublimate: the step's evaporation is their sum
    if (cell.sublimation) s.evaporation = -cell.sublimated;
    if (evaporation) evaporation[r][c] = s.evaporation;
    if (heatTransfer_) balance[r][c] = s.balance;
  }
  return melt;
}

double schneemodellklasse::ComputeCellSnow(int32_t r, int32_t c, CellWork& cell, double t, double w,
                                           bool glacierPart) {
  EnergyBalanceSnow::Cell& s = cell.s;
  const double water = waterInput_[r][c];
  const double p = IsLakeCell(r, c) ? 0.0 : cover_->SnowFraction(t);
  cell.snowFraction = p;
  double snow, rain;
  if (!glacierPart) {
    snow = p * water;
    rain = (1.0 - p) * water;
    snowFraction_.data[r][c] = snow;
    rainFraction_.data[r][c] = rain;
    if (depositionIndex_) {
      cell.snowfall += w * snow;
      snow += depositionIndex_[r][c] * snow;
    }
  } else {
    snow = snowFraction_.data[r][c];
    rain = rainFraction_.data[r][c];
  }
  s.solid += w * snow;
  s.liquid += w * rain;
  s.total = s.solid + s.liquid;
  const double airTemperature = temperature_[r][c];
  if (layered_ && snow > 0.0 && !glacierPart) AddToLayeredSnow(r, c, false, w, snow, airTemperature);

  const bool eb = p_.EnergyBalance();
  const bool packTempered = heatTransfer_ && layered_ && !glacierPart;
  EnergyBalanceSnow::Forcing f;
  double candidate = 0.0;
  if (eb) {
    f.temperature = t;
    f.humidity = humidity_[r][c];
    f.cloudiness = cloudiness_[r][c];
    f.radiation = radiation_[r][c];
    f.measuredSurface = measuredSurface_ != nullptr;
    if (measuredSurface_) f.surfaceTemperature = measuredSurface_[r][c];
    f.wind = wind_[r][c];
    f.altitude = elevation_[r][c];
    f.albedo = albedo_[r][c];
    f.snow = snow;
    f.rain = rain;
    f.water = water;
    f.weight = w;
    candidate = energy_->Prepare(s, f, packTempered);
  }

  if (t > p_.t0) {
    if (s.solid <= 0.0) {
      if (eb) s.snowTemperature = s.surfaceTemperature = EnergyBalanceSnow::kNodata;
      return 0.0;
    }
    if (eb) {
      const EnergyBalanceSnow::Outcome out = energy_->Warm(s, f, candidate, packTempered);
      // the amounts are weighted already: handed over once
      if (out.sublimation != 0.0) {
        cell.sublimated += out.sublimation;
        cell.sublimation = true;
        AddToLayeredSnow(r, c, glacierPart, 1.0, out.sublimation, airTemperature);
      }
      return out.melt;
    }
    SnowCover::MeltForcing m;
    m.wind = wind_ ? wind_[r][c] : 0.0;
    m.vapourPressure = vapourPressure_ ? vapourPressure_[r][c] : 0.0;
    m.water = water;
    m.rmf = rmf_;
    m.radiationFactor = radiationCorrection_ ? (1.0 + radiationCorrection_[r][c]) / 2.0 : 1.0;
    return w * cover_->Melt(t, m);
  }
  if (p_.method == 3 || p_.method == 4) {
    const double refrozen = cover_->Refreeze(t, rmf_, w, s.solid, s.liquid);
    s.total = s.solid + s.liquid;
    if (!heatTransfer_ && refrozen != 0.0) AddToLayeredSnow(r, c, glacierPart, 1.0, refrozen, airTemperature);
    return 0.0;
  }
  if (eb) {
    const EnergyBalanceSnow::Outcome out = energy_->Cold(s, f, candidate, packTempered, heatTransfer_ && layered_);
    // a cold case with snow always sets the evaporation, also to 0
    if (out.evaluations > 0) {
      cell.sublimated += out.sublimation;
      cell.sublimation = true;
    }
    if (out.sublimation != 0.0) AddToLayeredSnow(r, c, glacierPart, 1.0, out.sublimation, airTemperature);
    if (out.refrozen != 0.0) AddToLayeredSnow(r, c, glacierPart, 1.0, out.refrozen, airTemperature);
  }
  return 0.0;
}
