// The steps of the evapotranspiration model: potential evapotranspiration,
// snow evaporation and the totals of real evapotranspiration.
#include <algorithm>
#include <cmath>
#include <iomanip>

#include <omp.h>

#include "core/SolarGeometry.h"
#include "evapotranspiration/EvapotranspirationGridNames.h"
#include "evapotranspiration/verdunstungsmodellklasse.h"
#include "snow/SnowGridNames.h"
#include "tables/MultilayerLanduseTable.h"

namespace {

// Works out per grid cell how much water plants, intercepted water and soil could evaporate, lets
// snow use up part of that, and finally totals what really evaporated.
// ComputePotentialEvapotranspiration has to come first in a step: it clears the real and snow
// grids and fills the potentials, which ComputeSnowEvaporation then lowers in place.
// FinishRealEvapotranspiration reads the snow result, after BeginRealEvapotranspiration has opened
// the statistics. In the layer grids index 0 holds the total and 1 to layers_ the single
// vegetation layers. The potential and snow steps compute selected cells, spread the results with
// CopyFromMasters, and only then sum statistics and write outputs.
constexpr double kPi = SolarGeometry::kPi;
using PET = PotentialEvapotranspiration;

// An interval of 0 or less keeps the log silent and 1 logs each call. Otherwise the hour at the
// step's end must be a multiple of the interval: with interval 6, hour 17 and shift 1, 18 % 6 is 0
// and the line is written. The shift is cut to whole hours first.
void Progress(DiagnosticsLog& log, int32_t interval, double endShift, const char* label, const StepDate& d) {
  if (interval <= 0) return;
  if (interval != 1 && (d.hour + static_cast<int64_t>(endShift)) % interval != 0) return;
  log << std::setw(20) << label << " " << d.day << "." << d.month << "." << d.year << " " << d.hour << ". h "
      << "(time of meteo data)" << DiagnosticsLog::kEndMarker;
}

}  // namespace

// ------------------------------------------------------------------ potential evapotranspiration

void verdunstungsmodellklasse::ComputePotentialEvapotranspiration(const StepDate& date) {
  if (flowControl_ == 0) return;
  const Settings& s = settings_;
  const int32_t method = s.method, day = static_cast<int32_t>(date.day), month = static_cast<int32_t>(date.month);
  const double dt = timeInterval_;
  SetDate(date);
  // the sun goes by local time, the outputs by the step's date
  const StepDate local{date.year, date.month, date.day,
                       static_cast<int64_t>(static_cast<double>(date.hour) + timeShift_)};
  Progress(*log_, logInterval_, stepEndShiftHours_, "pot. evaptranspir.", date);
  const int32_t dayOfYear = date.DayOfYear();
  for (int32_t l = 0; l <= layers_; ++l) {
    statPotT_[static_cast<size_t>(l)]->BeginStep();
    statPotI_[static_cast<size_t>(l)]->BeginStep();
  }
  for (ZoneStatisticFile* st : {statPotEvap_.get(), statRadiation_.get(), statCloud_.get()}) st->BeginStep();

  // Has to precede the lines below: the day and night shares and SunOfStep read daylight_.
  DaylightFraction(local);
  StepTerms step;
  step.dayShare = daylight_.daylightFraction;
  step.nightShare = daylight_.nightFraction;
  step.sun = SunOfStep(local);
  step.shortSteps = dt < 720.0;
  step.month = month;
  step.hasRadiation = (inputSet_ & kRadiation) != 0;
  step.hasSunshine = (inputSet_ & kSunshine) != 0;
  // Runs before the cell loop because PotentialCell reads the carried value as mean sunshine and
  // then adds this step's sunshine to the sum whose count is raised here.
  if (step.shortSteps) CarryMeanSunshine(step.dayShare);
  // PotentialCell splits the temperature into day and night under the same condition, so both
  // terms are fresh whenever it reads them.
  if (dt > 720.0 && method == 1) {
    dayAmplitude_ = PET::MonthlyValue(s.amplitude, day, month, DaysInMonth(date.year, month), -15.5, 15.0);
    annualTerm_ = std::cos(2.0 * kPi * dayOfYear / 365.0) * s.annualVariability;
  }
  step.hamonFactor = PET::MonthlyValue(s.PEC, day, month, DaysInMonth(date.year, month), -15.0, 16.0);

  // terms kept over a day pay only with steps shorter than a day
  if (method == 1 && dt < 1440.0) RefreshCanopyTerms();
  // One set of layer rows per thread, with an extra entry because index 0 is the total. RowOf
  // points the set at a new grid row each time, so threads never share one.
  layerRows_.Prepare(omp_get_max_threads(), [&] { return std::vector<LayerRow>(static_cast<size_t>(layers_) + 1); });
  const ModelDomain& domain = cells_.Domain();
  // PotentialCell overwrites radiation, temperature and night temperature in place. Restoring
  // comes first so that an input not read anew does not carry the last step's correction or day
  // and night shift into this one.
  for (KeptInput* input : {&radiationInput_, &temperatureInput_, &nightTemperatureInput_}) input->Restore(*store_, domain);
  domain.ForEachRow([&](int32_t r) {
    Row w;
    w.layers = layerRows_.Local().data();
    RowOf(r, w);
    double sum = 0.0;
    for (int32_t c = domain.FirstColumn(r); c <= domain.LastColumn(r); ++c)
      if (cells_(r, c)) {
        PotentialCell(w, c, step);
        // One sum per row is enough to watch: a NaN or infinity in one addend leaves the whole sum
        // non-finite.
        sum += w.potEvap[c] + w.layers[0].potT[c] + w.layers[0].potI[c];
      }
    finiteWatch_.Watch(sum);
  });

  // The copies come before FinishPotentialStep, which takes its statistics and outputs from these
  // grids.
  for (int32_t l = 0; l <= layers_; ++l) {
    cells_.CopyFromMasters(potT_[static_cast<size_t>(l)]);
    cells_.CopyFromMasters(potI_[static_cast<size_t>(l)]);
  }
  for (Matrix g : {potEvap_, corrRad_, cloud_}) cells_.CopyFromMasters(g);
  FinishPotentialStep(date);
}

// Collects what is the same for all cells of the step, so that the parallel cell loop only reads
// it. It fills the shared buffer cosZenith_ and therefore runs before that loop.
PET::StepSun verdunstungsmodellklasse::SunOfStep(const StepDate& local) {
  const Settings& s = settings_;
  const int32_t method = s.method, day = static_cast<int32_t>(local.day), month = static_cast<int32_t>(local.month);
  const double dt = timeInterval_;
  const SolarGeometry::Daylight& light = daylight_;
  const double fd = light.daylightFraction;
  PET::StepSun sun;
  // Methods 2 and 4 compute their result without radiation, so they are treated like night. This
  // skips the clear-sky work here and leaves radiation and carried sunshine untouched in
  // PotentialCell.
  sun.night = light.nightFlag != 0 || method == 2 || method == 4;
  // The cap grows with the daylight hours of the step: a 60 minute step with a daylight share of
  // 0.5 gives 630.
  sun.capRadiation = 1260.0 * dt / 60.0 * fd;
  const bool both = (inputSet_ & kRadiation) && (inputSet_ & kSunshine);
  // With both radiation and sunshine as inputs, the clear-sky values are not set.
  if ((method == 1 || method == 3) && !sun.night && !both) {
    const double hours = dt / 60.0 * fd;
    // Splits the daylight into parts of at most about one hour. A 1440 minute step with share 0.4
    // has 9.6 hours, hence 10 parts of 0.96 hours. The 0.001 keeps rounding noise just above a
    // whole hour from adding a part, and the minimum of 1 avoids a division by zero.
    const int32_t m = std::max(1, static_cast<int32_t>(std::ceil(hours - 0.001)));
    const double h = hours / m;
    // one cosine per daylight sub-interval, however long the step
    cosZenith_.assign(static_cast<size_t>(m), 0.0);
    for (int32_t i = 1; i <= m; ++i) {
      double azimuth = 0.0, elevation = 0.0;
      // Middle of sub-interval i, counted from the start of the step plus the dark hours before
      // sunrise. With local hour 0, end shift 24, a 1440 minute step, 7.2 dark hours and h = 0.96,
      // the first t is 7.2 + 0.48 = 7.68.
      const double t = static_cast<double>(local.hour) + stepEndShiftHours_ - dt / 60.0 +
                       light.nightHoursBeforeSunrise + (i - 0.5) * h;
      SunZenithAzimuth(local.day, month, azimuth, elevation, latitude_, longitude_, t);
      // The angle from the zenith is 90 degrees minus the elevation, so this equals the sine of
      // the elevation.
      cosZenith_[static_cast<size_t>(i - 1)] = std::cos(kPi / 2.0 - elevation);
    }
    // Yearly cosine wave over an approximate day number with months of 30.5 days. The 10 added
    // days put its peak near 20 December (20 + 10 + 335.5 = 365.5) and its trough half a year
    // later.
    const double tau =
        s.transmissivityMean + s.transmissivityAmplitude * std::cos(2.0 * kPi * (day + 10 + 30.5 * (month - 1)) / 365.0);
    PET::SetClearSky(sun, cosZenith_, h, tau, attenuation_);
  }
  return sun;
}

// Turns the sunshine summed over a day into a mean that lasts through the night. A step count
// above 0 means a daylight period is running. Its first dark step divides sum by count, for
// example 1.5 / 3 = 0.5, and sets the count to 0; later dark steps then leave the mean alone.
void verdunstungsmodellklasse::CarryMeanSunshine(double dayShare) {
  // per cell: the daylight steps summed so far, 0 in the dark
  const Matrix ssd = ssdTemp_, steps = ssdSteps_;
  if (dayShare > 0.05) {
    cells_.ForEach([&](int32_t r, int32_t c) {
      if (steps[r][c] > 0.0) {
        steps[r][c] += 1.0;
      } else {
        // First daylight step after the dark: the stored value is still last day's mean and must
        // be cleared before a new sum starts.
        ssd[r][c] = 0.0;
        steps[r][c] = 1.0;
      }
    });
  } else {
    cells_.ForEach([&](int32_t r, int32_t c) {
      if (!(steps[r][c] > 0.0)) return;
      // A count above 0 but below 1, which this method itself never writes, gives 0.5 instead of a
      // quotient.
      ssd[r][c] = steps[r][c] >= 1.0 ? ssd[r][c] / steps[r][c] : 0.5;
      steps[r][c] = 0.0;
    });
  }
}

void verdunstungsmodellklasse::PotentialCell(const Row& w, int32_t c, const StepTerms& step) const {
  const Settings& s = settings_;
  const int32_t method = s.method;
  const double dt = timeInterval_;
  const PET::StepSun& sun = step.sun;
  // Kept as a copy because method 1 may shift w.T further down. The pressure belongs to this
  // unshifted value, and both are handed on together.
  const double T = w.T[c];
  PET::CellInput in;
  in.hasRadiation = step.hasRadiation;
  in.hasSunshine = step.hasSunshine;
  in.radiation = w.radiation ? w.radiation[c] : 0.0;
  in.sunshine = w.sunshine ? w.sunshine[c] : 0.0;
  in.meanSunshine = w.ssd[c];
  in.pressure = w.pressure ? w.pressure[c] : PET::PressureAt(k_, w.z[c], T);
  in.corrected = w.correction != nullptr;
  in.factor = w.correction ? w.correction[c] : 1.0;
  const PET::CellRadiation rad = PET::Radiation(sun, s.sunshine, in);
  if (!sun.night) {
    // The corrected radiation goes back into the input row since PenmanMonteithCell reads the same
    // row as net radiation.
    if (w.radiation && in.corrected) w.radiation[c] = rad.radiation;
    // long steps keep the sunshine of the last daylight step, not a growing sum
    w.ssd[c] = step.shortSteps ? w.ssd[c] + rad.sunshine : rad.sunshine;
  }
  w.corrRad[c] = rad.corrected;
  w.cloud[c] = rad.cloud;
  // Without an albedo grid nothing is reflected, on open water either; with one, open water
  // replaces the grid's value.
  const double albedo = w.albedo == nullptr ? 0.0 : OpenWater(w, c) ? openWaterAlbedo_ : w.albedo[c];
  const double rsn = rad.corrected * (1.0 - albedo);
  // PenmanMonteithCell adds the soil evaporation to potEvap, so it has to start from 0 here. The
  // real and snow values are cleared for the later steps of the model.
  w.potEvap[c] = w.realEvap[c] = w.snowEvap[c] = 0.0;
  if (method == 1) {
    if (dt > 720.0) {
      // The amplitude shrinks with elevation. With dT = 6, day fraction 0.4, night fraction 0.6
      // and annual term 0.1, the day gains 0.5 * 6 = 3 and the night loses 0.5 * 6 = 3. The annual
      // term shifts both parts the same way, so the spread between them does not depend on it.
      const double dT = rad.ratio * dayAmplitude_ * std::exp(-w.z[c] / s.amplitudeScaleHeight);
      w.T[c] += (s.dayFraction + annualTerm_) * dT;
      w.Tn[c] -= (s.nightFraction - annualTerm_) * dT;
    }
    PenmanMonteithCell(w, c, rsn, rad.sunshine, step.dayShare, step.nightShare, T, in.pressure);
    return;
  }
  double etp = 0.0;
  if (method == 2) etp = PET::Hamon(step.hamonFactor, step.dayShare, T, dt);
  if (method == 3) etp = PET::Wendling(s.fk, rad.corrected, albedo, T, dt);
  if (method == 4)
    etp = PET::Haude(s.fh[step.month], T, w.vapour ? w.vapour[c] : 0.0, w.humidity ? w.humidity[c] : 0.0,
                     (inputSet_ & kHumidity) != 0, dt);
  // Negative results become 0. These methods know no layers, so the one value serves as total and
  // as layer 1, for transpiration and interception alike, while soil evaporation stays 0.
  etp = std::max(0.0, etp);
  w.layers[0].potT[c] = w.layers[1].potT[c] = etp;
  w.layers[0].potI[c] = w.layers[1].potI[c] = etp;
  w.layers[0].realT[c] = w.layers[1].realT[c] = 0.0;
}

void verdunstungsmodellklasse::FinishPotentialStep(const StepDate& date) {
  CheckWatchedGrids(cells_.Domain(), {{"", potEvap_}, {"", potT_[0]}, {"", potI_[0]}});
  const double nodata = geometry_.nodata;
  // statistics: layers 1..n (method 1), then layer 0 of both, evaporation, radiation, cloud factor
  std::vector<ZoneStatisticFile*> stats;
  // stats, values and landuse are parallel lists: the callback finds grid and land use by the
  // position of the statistic, so an entry must be added to all three together.
  std::vector<Matrix> values, landuse;
  if (settings_.method == 1)
    for (int32_t l = 1; l <= layers_; ++l)
      for (auto* list : {&statPotT_, &statPotI_}) {
        stats.push_back((*list)[static_cast<size_t>(l)].get());
        values.push_back(list == &statPotT_ ? potT_[static_cast<size_t>(l)] : potI_[static_cast<size_t>(l)]);
        landuse.push_back(layerLinks_[static_cast<size_t>(l)].landuse);
      }
  for (auto [st, g] : {std::pair{statPotT_[0].get(), potT_[0]}, std::pair{statPotI_[0].get(), potI_[0]},
                       std::pair{statPotEvap_.get(), potEvap_}, std::pair{statRadiation_.get(), corrRad_},
                       std::pair{statCloud_.get(), cloud_}}) {
    stats.push_back(st);
    values.push_back(g);
    landuse.push_back(nullptr);
  }
  sums_.Add(stats, [&](int32_t k, int32_t r, int32_t c, double& v, double& w) {
    const Matrix lu = landuse[static_cast<size_t>(k)];
    // A cell without this layer counts as 0 but keeps its weight of 1, so the layer's statistic
    // refers to the whole zone and not just to the vegetated cells. Entries with a null land use
    // take the grid value directly.
    v = lu != nullptr && lu[r][c] == nodata ? 0.0 : values[static_cast<size_t>(k)][r][c];
    w = 1.0;
  });

  // Closes the statistics after the sums were added. With methods other than 1, layers 1 to
  // layers_ are closed without sums, since ComputePotentialEvapotranspiration opened them
  // regardless of the method.
  for (int32_t l = 0; l <= layers_; ++l) {
    statPotT_[static_cast<size_t>(l)]->EndStep(date);
    statPotI_[static_cast<size_t>(l)]->EndStep(date);
    WritePeriodOutputs(grids_.PositionOf(potT_[static_cast<size_t>(l)]), 1, false);
    WritePeriodOutputs(grids_.PositionOf(potI_[static_cast<size_t>(l)]), 1, false);
  }
  statPotEvap_->EndStep(date);
  WritePeriodOutputs(grids_.PositionOf(potEvap_), 1, false);
  statRadiation_->EndStep(date);
  statCloud_->EndStep(date);
}

void verdunstungsmodellklasse::RowOf(int32_t r, Row& w) const {
  // A grid that is not there yields a null row, so the cell code can test optional inputs by
  // pointer.
  const auto row = [r](Matrix m) { return m ? m[r] : nullptr; };
  w.T = row(temperature_);
  w.Tn = row(nightTemperature_);
  w.radiation = row(radiation_);
  w.ssd = row(ssdTemp_);
  w.corrRad = row(corrRad_);
  w.cloud = row(cloud_);
  w.potEvap = row(potEvap_);
  w.realEvap = row(realEvap_);
  w.snowEvap = row(snowEvap_);
  w.z = row(elevation_);
  w.wind = row(wind_);
  w.rse = row(soilResistance_);
  w.vapour = row(vapour_);
  w.humidity = row(humidity_);
  w.pressure = row(pressure_);
  w.sunshine = row(sunshine_);
  w.albedo = row(albedo_);
  w.lake = row(lakeCodes_);
  w.pond = row(ponding_);
  w.correction = row(radiationCorrection_);
  w.type = row(multilayerType_);
  // The kept canopy terms lie in flat vectors with ncols + 1 entries per row, the same stride as
  // in RefreshCanopyTerms; both must change together. With 10 columns, row 3 starts at 33.
  const size_t at = static_cast<size_t>(r) * (static_cast<size_t>(geometry_.ncols) + 1);
  // Empty vectors give null, which tells PenmanMonteithCell to work out the terms itself.
  const auto terms = [&](const std::vector<double>& v) { return v.empty() ? nullptr : v.data() + at; };
  w.top = terms(canopy_.top);
  for (int32_t l = 0; l <= layers_; ++l) {
    LayerRow& L = w.layers[l];
    const size_t i = static_cast<size_t>(l);
    L.potT = row(potT_[i]);
    L.realT = row(realT_[i]);
    L.potI = row(potI_[i]);
    // Index 0 is the total and has no land use or canopy grids.
    if (l == 0) continue;
    const LayerLinks& links = layerLinks_[i];
    L.landuse = row(links.landuse);
    L.lai = row(links.lai);
    L.cover = row(links.cover);
    L.canopy = row(links.canopy);
    L.interception = row(links.interception);
    L.roughness = row(links.roughness);
    if (!canopy_.absorbed.empty()) {
      L.absorbed = terms(canopy_.absorbed[i]);
      L.rsDay = terms(canopy_.rsDay[i]);
    }
  }
}

// Recomputes the canopy terms that depend on neither weather nor wind, and only when the revision
// of one of their source grids has changed. The first call always computes, as no revisions are
// stored yet.
void verdunstungsmodellklasse::RefreshCanopyTerms() {
  std::vector<uint64_t> now;
  for (int32_t p : canopy_.positions) now.push_back((*store_)[p].revision);
  if (!canopy_.revisions.empty() && now == canopy_.revisions) return;
  if (canopy_.top.empty()) {
    const size_t cells = static_cast<size_t>(lastRow_ + 1) * (static_cast<size_t>(geometry_.ncols) + 1);
    canopy_.top.assign(cells, 0.0);
    canopy_.absorbed.assign(static_cast<size_t>(layers_) + 1, std::vector<double>());
    canopy_.rsDay.assign(static_cast<size_t>(layers_) + 1, std::vector<double>());
    for (int32_t l = 1; l <= layers_; ++l) {
      canopy_.absorbed[static_cast<size_t>(l)].assign(cells, 0.0);
      canopy_.rsDay[static_cast<size_t>(l)].assign(cells, 0.0);
    }
  }
  const double nodata = geometry_.nodata;
  const size_t stride = static_cast<size_t>(geometry_.ncols) + 1;
  cells_.ForEach([&](int32_t r, int32_t c) {
    const size_t i = static_cast<size_t>(r) * stride + static_cast<size_t>(c);
    // Must follow the same choice as PenmanMonteithCell, or kept and freshly computed terms would
    // differ for the same cell.
    const double extinction =
        layers_ > 1 && multilayer_ != nullptr
            ? -(*multilayer_)[static_cast<int32_t>(multilayerType_[r][c])].GetExtinctionCoefficient()
            : -0.3;
    for (int32_t l = 1; l <= layers_; ++l) {
      const LayerLinks& L = layerLinks_[static_cast<size_t>(l)];
      // Entries of absent layers keep their old value; PenmanMonteithCell skips such layers and
      // does not read them.
      if (L.landuse[r][c] == nodata) continue;
      canopy_.absorbed[static_cast<size_t>(l)][i] = PET::Absorbed(extinction, L.lai[r][c]);
      canopy_.rsDay[static_cast<size_t>(l)][i] = PET::DayResistance(k_, L.canopy[r][c], L.lai[r][c], L.cover[r][c]);
      // Stored without the wind, which changes from step to step; PenmanMonteithCell divides by
      // the wind term when it uses the value.
      if (l == 1) canopy_.top[i] = PET::TopResistance(k_, L.roughness[r][c]);
    }
  });
  canopy_.revisions = std::move(now);
}

// Splits the step into a night and a day part, each with its own air state and energy at the
// canopy top, and passes both down through the layers. The layers' transpiration and interception
// and the soil evaporation are then added over both parts.
void verdunstungsmodellklasse::PenmanMonteithCell(const Row& w, int32_t c, double rsn, double sunshine, double fd,
                                                  double fn, double pressureT, double pressure) const {
  const double nodata = geometry_.nodata, dt = timeInterval_;
  const Settings& s = settings_;
  double extinction = -0.3, laiScale = 10.0;
  if (layers_ > 1 && multilayer_ != nullptr) {
    const MultilayerLanduseEntry& type = (*multilayer_)[static_cast<int32_t>(w.type[c])];
    extinction = -type.GetExtinctionCoefficient();
    laiScale = type.GetLAIScale();
  }
  // the lowest layer is the last one with a land use: it alone evaporates from the soil
  int32_t lowest = 0;
  // With no land use in any layer, lowest stays 0; the layer loop then only writes zeros, and the
  // totals become 0.
  for (int32_t l = 1; l <= layers_; ++l)
    if (w.layers[l].landuse[c] != nodata) lowest = l;
  const bool lake = OpenWater(w, c);
  const double z = w.z[c], wind = w.wind[c], rse = w.rse[c];
  const double e = w.vapour ? w.vapour[c] : -1.0, rh = w.humidity ? w.humidity[c] : 0.0;
  // The exact comparison is intended: in short steps w.T is still the temperature the pressure was
  // made for and the value is reused, while a shifted temperature gets its own pressure.
  const auto air = [&](double T, double f) {
    // the pressure of the radiation situation serves a part of the same temperature
    const double p = w.pressure ? w.pressure[c] : T == pressureT ? pressure : PET::PressureAt(k_, z, T);
    return PET::MakeAir(k_, T, f, p, e, rh, wind, dt);
  };
  // A part shorter than 1 percent of the step, 14.4 minutes of a day, is dropped and contributes
  // 0.
  const bool dayOn = fd >= 0.01, nightOn = fn >= 0.01;
  const PET::Air nightAir = nightOn ? air(w.Tn[c], fn) : PET::Air{};
  const PET::Air dayAir = dayOn ? air(w.T[c], fd) : PET::Air{};
  // net radiation of the step goes to the day part (to the night part in a dark step), never to both
  const bool netOn = netRadiation_ != 0;
  const double rn = netOn ? w.radiation[c] : 0.0;
  const double nightTop =
      nightOn ? PET::TopEnergy(k_, nightAir, false, netOn, dayOn ? 0.0 : rn, rsn, sunshine, s.sunshine.RC[0], dt) : 0.0;
  const double dayTop = dayOn ? PET::TopEnergy(k_, dayAir, true, netOn, rn, rsn, sunshine, s.sunshine.RC[0], dt) : 0.0;

  double total = 0.0, totalInterception = 0.0, soil = 0.0;
  w.layers[0].realT[c] = 0.0;
  PET::Carry nightCarry, dayCarry;
  // The order from layer 1 downwards matters: the carries hold the top resistance set at layer 1
  // and the leaf area of the layers already passed.
  for (int32_t l = 1; l <= layers_; ++l) {
    const LayerRow& L = w.layers[l];
    if (L.landuse[c] == nodata) {
      L.potT[c] = L.potI[c] = 0.0;
      continue;
    }
    PET::LayerTerms terms;
    double lai = L.lai[c];
    const bool water = l == lowest && lake;
    // Kept terms describe vegetation, so open water is always computed afresh, as are the layers
    // when no terms are kept for this step length.
    if (water || L.absorbed == nullptr) {
      PET::Layer layer;
      layer.lai = lai;
      layer.cover = L.cover[c];
      layer.canopyResistance = L.canopy[c];
      layer.interceptionResistance = L.interception[c];
      layer.lowest = l == lowest;
      if (water) {
        // open water takes the place of the lowest layer's canopy; its terms change with the ponding
        layer.lai = layer.cover = layer.canopyResistance = lai = 0.0;
        layer.roughness = openWaterRoughness_;
        layer.openWater = true;
      } else if (l == 1) {
        layer.roughness = L.roughness[c];
      }
      terms = PET::TermsOf(k_, layer, extinction, dayOn);
      if (l == 1) nightCarry.ra1st = dayCarry.ra1st = PET::TopResistance(k_, layer.roughness, wind);
    } else {
      terms.cover = L.cover[c];
      terms.absorbed = L.absorbed[c];
      terms.rsDay = L.rsDay[c];
      if (nightOn) terms.rsNight = PET::NightResistance(k_, L.canopy[c], lai, terms.cover);
      terms.interceptionResistance = L.interception[c];
      terms.lowest = l == lowest;
      if (l == 1) nightCarry.ra1st = dayCarry.ra1st = w.top[c] / (k_.wu * wind + k_.one);
    }
    PET::Result night, day;
    if (nightOn) night = PET::PartOf(k_, nightAir, terms, l, false, nightTop, laiScale, rse, nightCarry);
    if (dayOn) day = PET::PartOf(k_, dayAir, terms, l, true, dayTop, laiScale, rse, dayCarry);
    // the leaf area above the next layer; a layer without leaf area adds none
    if (lai > 0.0) {
      nightCarry.sumLai += lai;
      dayCarry.sumLai += lai;
    }
    // The limit applies to the sum of both parts, so a negative night reduces the day: -0.2 and
    // 1.0 give 0.8. The soil sum below is not limited.
    const double pt = std::max(0.0, night.transpiration + day.transpiration);
    const double pi = std::max(0.0, night.interception + day.interception);
    L.potT[c] = pt;
    L.potI[c] = pi;
    L.realT[c] = 0.0;
    soil += night.soil + day.soil;
    total += pt;
    totalInterception += pi;
  }
  w.potEvap[c] += soil;
  // The total of transpiration includes the soil evaporation, the interception total does not:
  // layers with 1.2 and 0.5 and soil 0.3 give 2.0.
  w.layers[0].potT[c] = total + w.potEvap[c];
  w.layers[0].potI[c] = totalInterception;
}

// ------------------------------------------------------------------ snow evaporation

namespace {

// Snow S evaporates into the potentials: the layers' transpiration top layer
// first, then the soil evaporation E; returns the amount taken.
double TakeFromSnow(double& S, double* layerPotential, int32_t layers, double& E) {
  double taken = 0.0;
  // A negative S would make the amounts negative and raise the potentials, so it takes nothing.
  if (S > 0.0) {
    for (int32_t k = 0; k < layers; ++k) {
      double& Ek = layerPotential[k];
      const double amount = std::min(S, Ek);
      taken += amount;
      Ek -= amount;
      S -= amount;
    }
    const double amount = std::min(S, E);
    taken += amount;
    E -= amount;
    S -= amount;
  }
  return taken;
}

// Size of the per-cell arrays on the stack; ComputeSnowEvaporation limits its layer count to it.
constexpr int32_t kMaxLayers = 64;

}  // namespace

// Must follow ComputePotentialEvapotranspiration in the same step, since it consumes the
// potentials found there. The potential statistics and outputs are already finished by then and
// show the values before snow.
void verdunstungsmodellklasse::ComputeSnowEvaporation(const StepDate& date) {
  if (flowControl_ == 0 || solidSnow_ == nullptr) return;
  SetDate(date);
  Progress(*log_, logInterval_, stepEndShiftHours_, "snow_evaporation", date);
  // The glacier grids are looked up once, at the first call. They are requested only together, so
  // the test of glacierSolidSnow_ in the cell loop covers both.
  if (firstSnowCall_) {
    firstSnowCall_ = false;
    if (FindInput(gridname::kGlacierSnowEvaporation, Need::kOptional, Access::kReadWrite) > 0 &&
        FindInput(gridname::kGlacierTotalSnowStorage, Need::kOptional) > 0) {
      glacierSnowEvaporation_ = InputGrid(gridname::kGlacierSnowEvaporation, Need::kRequired, Access::kReadWrite);
      glacierSolidSnow_ = InputGrid(gridname::kGlacierSolidSnowStorage, Need::kRequired, Access::kReadWrite);
    }
  }
  statSnowEvap_->BeginStep();
  const double nodata = geometry_.nodata;
  const int32_t n = std::min(layers_, kMaxLayers);
  const bool blocking = snowEvaporatesItself_;
  cells_.ForEach([&](int32_t r, int32_t c) {
    double& S = solidSnow_[r][c];
    if (blocking) {
      // these snow methods evaporate the snow themselves and shut the potentials under snow
      if (S > 0.0 && n > 0) {
        for (int32_t k = 1; k <= n; ++k)
          if (layerLinks_[static_cast<size_t>(k)].landuse[r][c] > nodata) potT_[static_cast<size_t>(k)][r][c] = 0.0;
        potEvap_[r][c] = 0.0;
      }
      return;
    }
    snowEvap_[r][c] = 0.0;
    if (glacierSnowEvaporation_) glacierSnowEvaporation_[r][c] = 0.0;
    const double u = glacierFraction_ ? std::clamp(glacierFraction_[r][c], 0.0, 1.0) : 0.0;
    double potentials[kMaxLayers];
    int32_t used[kMaxLayers];
    int32_t count = 0;
    // Packs the layers that have a land use into a dense list; used remembers the layer number so
    // the remainders can be written back to the right grids.
    for (int32_t k = 1; k <= n; ++k)
      if (layerLinks_[static_cast<size_t>(k)].landuse[r][c] > nodata) {
        used[count] = k;
        potentials[count++] = potT_[static_cast<size_t>(k)][r][c];
      }
    double E = potEvap_[r][c];
    if (u < 1.0) {
      snowEvap_[r][c] += TakeFromSnow(S, potentials, count, E);
      // Only the single layers and the soil are lowered; the total in potT_[0] still holds the
      // amount before snow.
      for (int32_t i = 0; i < count; ++i) potT_[static_cast<size_t>(used[i])][r][c] = potentials[i];
      potEvap_[r][c] = E;
    }
    // For a share between 0 and 1 the glacier's snow can take only what the other snow left. At a
    // share of 1 the block above was skipped and the full potentials are available.
    if (u > 0.0 && glacierSolidSnow_) {
      // the glacier's snow works on copies: only its own storage and evaporation change
      glacierSnowEvaporation_[r][c] += TakeFromSnow(glacierSolidSnow_[r][c], potentials, count, E);
    }
  });
  for (int32_t l = 0; l <= layers_; ++l) {
    cells_.CopyFromMasters(potT_[static_cast<size_t>(l)]);
    cells_.CopyFromMasters(potI_[static_cast<size_t>(l)]);
  }
  for (Matrix g : {potEvap_, snowEvap_, glacierSnowEvaporation_, solidSnow_, glacierSolidSnow_})
    if (g) cells_.CopyFromMasters(g);
  sums_.Add({statSnowEvap_.get()}, [&](int32_t, int32_t r, int32_t c, double& v, double& w) {
    v = snowEvap_[r][c];
    w = 1.0;
  });
  statSnowEvap_->EndStep(date);
  WritePeriodOutputs(grids_.PositionOf(snowEvap_), 1, false);
}

// ------------------------------------------------------------------ real evapotranspiration

void verdunstungsmodellklasse::BeginRealEvapotranspiration(const StepDate& date) {
  if (flowControl_ == 0) return;
  SetDate(date);
  if (!omp_in_parallel()) Progress(*log_, logInterval_, stepEndShiftHours_, "real evapotranspir.", date);
  // the interception is made after this model: its grid is looked up at the first step
  if (!interceptionLinked_) {
    interceptionEvaporation_ = InputGrid(std::string(gridname::kInterceptionEvaporation) + "0", Need::kOptional);
    // Set even when the grid was not found, so the search is not repeated in each step.
    interceptionLinked_ = true;
  }
  for (auto& st : statRealT_) st->BeginStep();
  statRealEvap_->BeginStep();
}

// Builds the total of the real parts and closes the statistics opened by
// BeginRealEvapotranspiration. Call it once per step, because without an interception grid it adds
// the snow evaporation onto the existing total.
void verdunstungsmodellklasse::FinishRealEvapotranspiration(const StepDate& date) {
  if (flowControl_ == 0) return;
  SetDate(date);
  const double nodata = geometry_.nodata;
  const auto glacierShare = [&](int32_t r, int32_t c) {
    return glacierFraction_ ? std::clamp(glacierFraction_[r][c], 0.0, 1.0) : 0.0;
  };
  // Visits the cells accepted by InInstance and not just those that cells_(r, c) selects, as no
  // CopyFromMasters follows here.
  const auto instanceCell = [&](auto&& f) {
    const ModelDomain& d = cells_.Domain();
    d.ForEachRow([&](int32_t r) {
      for (int32_t c = d.FirstColumn(r); c <= d.LastColumn(r); ++c)
        if (cells_.InInstance(r, c)) f(r, c);
    });
  };
  instanceCell([&](int32_t r, int32_t c) {
    double& total = realT_[0][r][c];
    if (interceptionEvaporation_) {
      double sum = interceptionEvaporation_[r][c] + snowEvap_[r][c] + realEvap_[r][c];
      for (int32_t k = 1; k <= layers_; ++k)
        if (layerLinks_[static_cast<size_t>(k)].landuse[r][c] != nodata) sum += realT_[static_cast<size_t>(k)][r][c];
      // With the interception grid the total is built anew from its parts: interception 0.2, snow
      // 0.1, soil 0.3 and layers 1.0 and 0.4 give 2.0. The old content of the total is dropped.
      total = sum;
    } else {
      total += snowEvap_[r][c];
    }
    finiteWatch_.Watch(total + realEvap_[r][c]);
  });
  CheckWatchedGrids(cells_.Domain(), {{"", realT_[0]}, {"", realEvap_}});
  std::vector<ZoneStatisticFile*> stats;
  // This order fixes the meaning of k in the callback: 0 is the total, 1 to layers_ are the layers
  // and layers_ + 1 is the soil.
  for (int32_t l = 0; l <= layers_; ++l) stats.push_back(statRealT_[static_cast<size_t>(l)].get());
  stats.push_back(statRealEvap_.get());
  const int32_t last = layers_ + 1;
  // a glaciated share u of the cell counts with 0 (layers, soil) or its glacier snow evaporation (total)
  sums_.Add(stats, [&](int32_t k, int32_t r, int32_t c, double& v, double& w) {
    const double u = glacierShare(r, c);
    w = 1.0;
    if (k == 0) {
      const double snow = glacierSnowEvaporation_ ? glacierSnowEvaporation_[r][c] : snowEvap_[r][c];
      // With u = 0.25, glacier snow evaporation 0.4 and a total of 2.0, the cell counts with 0.1 +
      // 1.5 = 1.6.
      v = u * snow + (1.0 - u) * realT_[0][r][c];
    } else if (k == last) {
      v = (1.0 - u) * realEvap_[r][c];
    } else {
      const bool vegetated = layerLinks_[static_cast<size_t>(k)].landuse[r][c] > nodata;
      v = vegetated ? (1.0 - u) * realT_[static_cast<size_t>(k)][r][c] : 0.0;
    }
  });
  for (int32_t l = 0; l <= layers_; ++l) {
    statRealT_[static_cast<size_t>(l)]->EndStep(date);
    // The grids go out as they are; the glacier share enters only the statistics.
    WritePeriodOutputs(grids_.PositionOf(realT_[static_cast<size_t>(l)]), 1, false);
  }
  statRealEvap_->EndStep(date);
  WritePeriodOutputs(grids_.PositionOf(realEvap_), 1, false);
}
