/*
 * Computes how much more or less clear-sky beam a sloped cell receives than level ground, and
 * optionally corrects the temperature by it. The constructor binds the grids and stores slope and
 * aspect terms once per cell; RunStep then counts steps and either puts the held temperature back
 * or calls Recompute. Recompute cuts the step into sub-intervals, adds up the beam per cell, with
 * shadows where the method wants them, and divides by the horizontal sum. Factor, step counter and
 * held temperature outlive a step, so its result depends on earlier ones.
 */
#include "evapotranspiration/expokorrklasse.h"

#include <cmath>

#include "core/ModelError.h"
#include "core/StoredSpans.h"
#include "evapotranspiration/EvapotranspirationGridNames.h"
#include "meteo/MeteoGridNames.h"
#include "setup/SetupGridNames.h"

expokorrklasse::expokorrklasse(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings)
    : teilmodellklasse(log, section, settings) {
  const bool on = flowControl_ != 0;
  Matrix master = nullptr;
  int32_t demPos = 0, aspectPos = 0, slopePos = 0;
  if (on) {
    *log_ << "file " << "expokorr" << ", compiled at " << __DATE__ << ", " << __TIME__ << DiagnosticsLog::kEndMarker;
    ReadSettings();
    control_.Close();
    demPos = RequireGrid(gridname::kElevationModel);
    aspectPos = RequireGrid(gridname::kSlopeAspect);
    slopePos = RequireGrid(gridname::kSlopeAngle);
    if (hruMode_ != 0) {
      RequireGrid(gridname::kResponseUnits);
      master = (*store_)[RequireGrid(gridname::kMasterResponseUnits)].data;
    }
    sunshinePos_ = FindGrid(gridname::kSunshineDuration, true);
  }
  temperaturePos_ = FindGrid(gridname::kTemperature, true);
  if (temperaturePos_ == 0) temperaturePos_ = FindGrid(gridname::kTemperature14, true);
  // switched off, it only copies the night temperature, where it keeps one
  const bool copiesNight = timeInterval_ > kNightCopyInterval && temperaturePos_ > 0;
  if (on || copiesNight) cells_.Build(*this, nullptr, master);

  if (on) {
    const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
    // Rays cross the whole grid, so the instance that traces needs shadow rows 1 to nrows; every
    // other case keeps to its own rows.
    const bool wholeGrid = ShadowsTraced() && instance_ == 0;
    shadowFirstRow_ = wholeGrid ? 1 : firstRow_;
    shadowLastRow_ = wholeGrid ? nrows : lastRow_;
    // a factor of 1 until a recompute step has seen the sun; the factor held
    // through the night is state: a variable grid of that name (read at a
    // restart, written at the end) is taken over
    if (const int32_t p = FindInput(gridname::kRadiationCorrection, Need::kOptional, Access::kReadWrite); p > 0)
      factor_ = (*store_)[p].data;
    else
      factor_ = grids_.Make(
          {gridname::kRadiationCorrection, settings_.factorFile, settings_.factorWrite, firstRow_, lastRow_},
          grids_.Zones(1.0));
    shadow_ =
        grids_.Make({gridname::kShadow, settings_.shadowFile, settings_.shadowWrite, shadowFirstRow_, shadowLastRow_},
                    grids_.Zones(0.0));
    beamSum_ = grids_.Make({gridname::kClearSkyBeamSum, gridname::kClearSkyBeamSum, 0, firstRow_, lastRow_},
                           grids_.Zones(0.0));
    // Starting at the full interval makes the first RunStep recompute at once. With an interval of
    // 3 the counter then runs 1, 2, 3: two steps hold the result and the third recomputes.
    stepCounter_ = settings_.recomputeInterval;
    if (TemperatureCorrected() && temperaturePos_ > 0)
      correctedTemperature_ = grids_.Make({gridname::kCorrectedTemperature, settings_.correctedTemperatureFile,
                                           settings_.correctedTemperatureWrite, firstRow_, lastRow_},
                                          grids_.Zones(0.0));

    // slope and aspect do not change during a run: their trigonometry once
    const Matrix aspect = (*store_)[aspectPos].data, slope = (*store_)[slopePos].data;
    // Rows and columns count from 1, so a row takes ncols + 1 entries. TraceRays lays out its
    // slots with the same stride, which lets one index serve both arrays in Recompute.
    termStride_ = static_cast<size_t>(ncols) + 1;
    terms_.assign(static_cast<size_t>(nrows + 1) * termStride_, SlopeRadiation::CellTerms{});
    cells_.ForEachSerial([&](int32_t r, int32_t c) {
      terms_[static_cast<size_t>(r) * termStride_ + static_cast<size_t>(c)] =
          SlopeRadiation::Terms(aspect[r][c], slope[r][c]);
    });
    terrain_ = {(*store_)[demPos].data, (*store_)[GridStore::kZoneGrid].data, geometry_.nodata, shadowLastRow_,
                ncols, geometry_.cellSize};
  }
  if (copiesNight)
    nightTemperature_ =
        grids_.Make({gridname::kNightTemperature, "$$temperature_night$$", 0, firstRow_, lastRow_}, grids_.Zones(0.0));
}

void expokorrklasse::ReadSettings() {
  const std::string& s = sectionHeader_;
  ReadChecked(settings_.method, "methode of correction for " + s, "method");
  ReadValue(settings_.correctedTemperatureFile, "name of the TKORR-Grid for" + s);
  ReadValue(settings_.correctedTemperatureWrite, "Writegrid EXKORR for " + s);
  ReadChecked(settings_.temperatureScale, "scaling factor for Tkorr for " + s, "temperature correction scale");
  ReadValue(settings_.factorFile, "name of the EXKORR-Grids for" + s);
  ReadValue(settings_.factorWrite, "Writegrid EXKORR for " + s);
  ReadValue(settings_.shadowFile, "name of the SHAPE-Grid for" + s);
  ReadValue(settings_.shadowWrite, "Writegrid SHAPE for " + s);
  ReadChecked(settings_.recomputeInterval, "number if timesteps for " + s, "steps between recomputations");
  // no sub-interval would be integrated, or the sub-interval loop would not end
  ReadChecked(settings_.splitCount, "number of splittings for " + s, "sub-intervals per step");
  // A method outside 1 to 4, such as 0 or 7, becomes 2. This has to happen before the constructor
  // asks ShadowsTraced and TemperatureCorrected, which compare with exact values.
  if (settings_.method < 1 || settings_.method > 4) settings_.method = 2;
}

// Flow control values other than 0 and 1 still compute the factor, but it is not handed out here.
Matrix expokorrklasse::GetRadiationCorrectionGrid() const { return flowControl_ == 1 ? factor_ : nullptr; }

// With a long step and no copy the answer is null, because no temperature grid was found; with a
// short step it is the live grid, which is null too if none was found.
Matrix expokorrklasse::NightTemperatureGrid() const {
  if (nightTemperature_) return nightTemperature_;
  return timeInterval_ > kNightCopyInterval ? nullptr : Temperature();
}

void expokorrklasse::RunStep(const StepDate& date) {
  // Stands before the flow control test because the night copy is also kept when the correction
  // itself is switched off.
  if (nightTemperature_) {
    const Matrix t = Temperature();
    const Matrix night = nightTemperature_;
    cells_.ForEach([&](int32_t r, int32_t c) { night[r][c] = t[r][c]; });
  }
  if (flowControl_ == 0) return;
  if (stepCounter_ < settings_.recomputeInterval) {
    ++stepCounter_;
    if (correctedTemperature_ && !heldTemperature_.empty()) {
      const Matrix corrected = correctedTemperature_;
      cells_.ForEach([&](int32_t r, int32_t c) {
        corrected[r][c] = heldTemperature_[static_cast<size_t>(r) * termStride_ + static_cast<size_t>(c)];
      });
    }
    return;
  }
  // The recomputed step counts as the first of the interval.
  stepCounter_ = 1;
  teilmodellklasse::RunStep(date);
  // A recompute that never saw the sun keeps the factor and is tried again
  // at the next step, rather than holding a factor of 0 through daylight.
  if (!Recompute(date)) stepCounter_ = settings_.recomputeInterval;
}

// Sums the beam over all sub-intervals first and touches factor and corrected temperature only
// afterwards, once the horizontal sum is known. The return value tells RunStep whether to hold the
// result or to try again at the next step.
bool expokorrklasse::Recompute(const StepDate& date) {
  const Matrix temperature = Temperature(), sunshine = Sunshine();
  const double nodata = geometry_.nodata;
  const int32_t month = static_cast<int32_t>(date.month);
  double rise = 0.0, set = 0.0;
  SunriseSunset(date.day, month, rise, set, latitude_, longitude_);
  // fmod keeps the sign of its first argument, so 24 is added first: -1.5 becomes 22.5 and 25
  // becomes 1.
  rise = std::fmod(rise + 24.0, 24.0);
  set = std::fmod(set + 24.0, 24.0);

  if (correctedTemperature_) {
    // Walks all held cells of the band, not just the computed ones, so that cells left out of the
    // computation get nodata.
    const ModelDomain& d = cells_.Domain();
    for (int32_t r = d.FirstRow(); r <= d.LastRow(); ++r)
      for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, geometry_.ncols); c <= cHeld; ++c)
        correctedTemperature_[r][c] = cells_(r, c) ? temperature[r][c] : nodata;
  }
  const Matrix sum = beamSum_;
  cells_.ForEach([&](int32_t r, int32_t c) { sum[r][c] = 0.0; });

  const int32_t n = settings_.splitCount;
  const double stepHours = timeInterval_ / 60.0, length = stepHours / n;
  // Centre of the first sub-interval, counted back from the end of the step. For a 1 hour step and
  // n = 4 it lies 0.875 h before the end, and the following centres lie 0.625, 0.375 and 0.125 h
  // before it.
  const double first = static_cast<double>(date.hour) + stepEndShiftHours_ - (1.0 - 0.5 / n) * stepHours + timeShift_;
  const int32_t shadowPos = grids_.PositionOf(shadow_);
  double horizontal = 0.0;
  // n sub-intervals by count: a margin on the end time would admit one more for very short ones
  for (int32_t i = 0; i < n; ++i) {
    const double centre = first + i * stepHours / n;
    double litMiddle = centre;
    const double dark = SlopeRadiation::DarkShare({centre, length, rise, set}, litMiddle);
    SlopeRadiation::Sun sun;
    double azimuth = 0.0, elevation = 0.0;
    // A sub-interval darker than this limit keeps the default Sun and adds nothing to the
    // horizontal sum; otherwise SunOf is given the lit share, 1 - dark.
    if (dark <= SlopeRadiation::kNightDarkShare) {
      SunZenithAzimuth(date.day, month, azimuth, elevation, latitude_, longitude_, litMiddle);
      sun = SlopeRadiation::SunOf(length, 1.0 - dark, azimuth, elevation);
      horizontal += sun.beam * sun.cosZenith;
    }
    // The tracing conditions include those that set the shadow rows to the whole grid in the
    // constructor, so the slots cover every row of the loop below. Without tracing, every cell
    // counts as unshaded.
    const bool traced = !sun.night && ShadowsTraced() && hruMode_ == 0 && instance_ == 0;
    if (traced) TerrainShadow::TraceRays(terrain_, azimuth, elevation, traceScratch_);
    // one pass: the shadow of the sub-interval (0 where no ray decided) and the beam on each cell
    const Matrix shade = shadow_, zone = terrain_.zone;
    const uint32_t* const slots = traced ? traceScratch_.data() : nullptr;
    const int32_t ncols = geometry_.ncols;
    const bool hasSunshine = sunshine != nullptr, beam = sun.beam > 0.0;
#pragma omp parallel for schedule(runtime) num_threads(cells_.Domain().Threads())
    for (int32_t r = shadowFirstRow_; r <= shadowLastRow_; ++r) {
      // The shadow rows can reach beyond this instance's own rows, while the beam sum is held for
      // the own rows only.
      const bool band = r >= firstRow_ && r <= lastRow_;
      for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c) {
        if (zone[r][c] == nodata) continue;
        const size_t k = static_cast<size_t>(r) * termStride_ + static_cast<size_t>(c);
        const bool shaded = slots != nullptr && TerrainShadow::Shaded(slots[k]);
        shade[r][c] = shaded ? 1.0 : 0.0;
        if (beam && band && cells_(r, c))
          sum[r][c] += SlopeRadiation::Contribution(terms_[k], sun, shaded, hasSunshine,
                                                    hasSunshine ? sunshine[r][c] : 1.0);
      }
    }
    // Written inside the loop because the next sub-interval overwrites the shadow grid; the last
    // argument is true for all but the final one.
    WritePeriodOutputs(shadowPos, 1, i < n - 1);
  }
  horizontalSum_ = horizontal;

  const bool lit = horizontal > 0.0;
  const Matrix factor = factor_, corrected = correctedTemperature_;
  const bool correct = corrected != nullptr && temperature != nullptr;
  const double scale = settings_.temperatureScale;
  // Indexed like terms_. Cells that are not computed keep a value nobody reads, as RunStep
  // restores over the same set of cells.
  if (correct) heldTemperature_.resize(terms_.size());
  cells_.ForEach([&](int32_t r, int32_t c) {
    // Without sun the division would be by 0, so the factor of the last lit recompute stays. A
    // cell sum of 300 over a horizontal 240 gives 1.25.
    if (lit) factor[r][c] = sum[r][c] / horizontal;
    if (correct) {
      const double w = sunshine ? sunshine[r][c] : 0.5;
      // In the dark the correction is given a factor of 0, not the one held from daylight.
      corrected[r][c] = SlopeRadiation::CorrectedTemperature(temperature[r][c], lit ? factor[r][c] : 0.0, horizontal,
                                                              w, scale);
      heldTemperature_[static_cast<size_t>(r) * termStride_ + static_cast<size_t>(c)] = corrected[r][c];
    }
  });
  WritePeriodOutputs(grids_.PositionOf(factor_), 1, false);
  if (corrected) WritePeriodOutputs(grids_.PositionOf(corrected), 1, false);
  return lit;
}

void expokorrklasse::Release() {
  grids_.Release();
  modelobject::Release();
}
