/*
 * Computes melt, sublimation and refreezing of one cell's snow from its surface energy balance.
 * Prepare fills in missing temperatures and returns the surface candidate that Warm or Cold then
 * takes. Both build on CommonTerms; Warm evaluates the balance at a fixed surface temperature,
 * while Cold searches for the temperature that closes it and turns a remaining deficit into
 * refreezing. Results go partly into the cell, partly into the returned Outcome, and the settings
 * are only read.
 */
#include "snow/EnergyBalanceSnow.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kLatentCoefficient = 32.82;   // W/(m2 hPa) per unit of f(u)
constexpr double kSensibleCoefficient = 18.85; // W/(m2 K) per unit of f(u)
constexpr double kResidualTolerance = 0.25;    // W/m2
constexpr double kWetBulbTolerance = 0.025;    // K

double Fourth(double x) {
  const double x2 = x * x;
  return x2 * x2;
}

// Zero counts as missing too: these temperatures are in K, so 0 cannot be a real snow temperature.
bool IsUnset(double value) { return value == EnergyBalanceSnow::kNodata || value == 0.0; }
}  // namespace

// Over ice the Magnus form with 272.44 K: with 172.44 it would give 1.5 hPa
// at -10 degC instead of the 2.6 hPa of the WMO tables.
double EnergyBalanceSnow::SaturationVapourPressure(double t) {
  if (t + kMeltingPoint > kMeltingPoint) return 6.1078 * std::exp(17.08085 * t / (t + 234.175));
  return 6.1071 * std::exp(22.4429 * t / (t + 272.44));
}

// At the melting point the exponent is 0 and the result 6.1071 hPa, the constant that Warm and
// Cold use directly for a melting surface.
double EnergyBalanceSnow::SurfaceVapourPressure(double ts) {
  const double c = ts - kMeltingPoint;
  return 6.1071 * std::exp(22.4429 * c / (c + 272.44));
}

double EnergyBalanceSnow::AirPressure(double z) { return 1013.25 * std::pow(1.0 - 0.0065 * z / 288.15, 5.255); }

double EnergyBalanceSnow::WetBulbTemperature(double t, double e, double p) {
  // q is the mixing ratio, and p * q / (0.622 + q) gives e back, so x is ln(e / 6.112) and the
  // next line inverts the Magnus formula for the dew point. e must be above 0 and below p.
  const double q = 0.622 * e / (p - e);
  const double x = std::log(p * q / ((0.622 + q) * 6.112));
  const double dewPoint = 272.62 * x / (22.46 - x);
  // The first guess lies a third of the way from the air temperature to the dew point: 10 and 4
  // degC give 8.
  double tw = (dewPoint + 2.0 * t) / 3.0;
  double step = (t + tw) / 2.0;
  for (int32_t i = 0; i < kMaxWetBulbSteps; ++i) {
    // f is the vapour pressure that tw would imply by the psychrometer equation; a value above e
    // means tw is too warm.
    const double f = 6.1115 * std::exp(22.46 * tw / (272.62 + tw)) - p * (t - tw) * 0.00066 * (1.0 + 0.00115 * tw);
    step = f > e ? -step : std::fabs(step) / 2.0;
    tw += step;
    if (std::fabs(step) <= kWetBulbTolerance) break;
  }
  return tw;
}

// Negative, so that it adds up with the gains; about -316 W/m2 at the melting point with a
// correction of 1.
double EnergyBalanceSnow::LongwaveOut(double ts) const { return -s_.lwOutCorrection * kStefanBoltzmann * Fourth(ts); }

EnergyBalanceSnow::Terms EnergyBalanceSnow::CommonTerms(const Forcing& f) const {
  Terms t;
  const double air = f.temperature;
  t.v = air + kMeltingPoint;
  t.vapour = f.humidity * SaturationVapourPressure(air);
  double k;
  // Water input in the step takes precedence over the cloudiness classes. In a dry step with
  // cloudiness 0.5, k is 0.17 and the incoming longwave radiation rises by 0.17 * 0.25, about 4
  // percent.
  if (f.water != 0.0)
    k = 0.24;
  else if (f.cloudiness <= 0.2)
    k = 0.08;
  else if (f.cloudiness < 0.6)
    k = 0.17;
  else
    k = 0.2;
  t.longwaveIn = s_.lwInCorrection * kStefanBoltzmann * Fourth(t.v) * (0.61 + 0.05 * std::sqrt(t.vapour)) *
                 (1.0 + k * f.cloudiness * f.cloudiness);
  t.wind = 0.18 + 0.098 * f.wind;
  const double seconds = 60.0 * s_.intervalMinutes;
  // Turns Wh/m2 per step into a mean flux: 300 in a 30-minute step are 600 W/m2 before the albedo.
  t.shortwave = (1.0 - f.albedo) * f.radiation * 60.0 / s_.intervalMinutes;
  // Heat content is counted from the melting point, so colder precipitation gives a negative term.
  // 2 mm of rain at 5 degC within an hour bring 4180 * 5 * 2 / 3600, about 11.6 W/m2.
  t.precipitation = kWaterHeatCapacity * (t.v - kMeltingPoint) * f.rain / seconds +
                    kIceHeatCapacity * (t.v - kMeltingPoint) * f.snow / seconds;
  return t;
}

// Outgoing longwave, sensible and latent heat all drop as ts rises, so a positive residual means
// that ts is still too cold. The search takes its first direction from this.
double EnergyBalanceSnow::ColdResidual(const Terms& t, double ts) const {
  return t.shortwave + t.longwaveIn + LongwaveOut(ts) + kSensibleCoefficient * t.wind * (t.v - ts) +
         kLatentCoefficient * t.wind * (t.vapour - SurfaceVapourPressure(ts)) + t.precipitation + kGroundHeatFlux;
}

EnergyBalanceSnow::SurfaceSearch EnergyBalanceSnow::SearchSurfaceTemperature(const Terms& t, double ts,
                                                                               bool single) const {
  SurfaceSearch out;
  double delta = -10.0, previous = 0.0;
  bool bracketed = false;
  for (;;) {
    const double r = ColdResidual(t, ts);
    ++out.evaluations;
    out.temperature = ts;
    out.residual = r;
    // Leaving before ts moves keeps the returned temperature and residual a matching pair, which
    // Cold needs for its energy deficit.
    if (std::fabs(r) <= kResidualTolerance || out.evaluations >= kMaxEvaluations || single) break;
    if (out.evaluations == 1) {
      if (r >= 0.0) delta = -delta;
    } else if ((r < 0.0 && previous > 0.0) || (r >= 0.0 && previous <= 0.0)) {
      // After a sign change the step goes back to the zero of the straight line through the last
      // two points: 30 W/m2, then -10 after a step of +10 K, gives rho 0.25 and a step of -2.5 K.
      const double rho = std::fabs(r / (r - previous));
      delta = rho < 1.0 ? -rho * delta : -0.5 * delta;
      bracketed = true;
    } else if (bracketed) {
      // With the zero already bracketed once, full steps would overshoot it again, so each further
      // step on the same side is halved.
      delta *= 0.5;
    }
    ts += delta;
    previous = r;
  }
  return out;
}

double EnergyBalanceSnow::Prepare(Cell& cell, const Forcing& f, bool packTempered) const {
  const double v = f.temperature + kMeltingPoint;
  if (IsUnset(cell.surfaceTemperature)) cell.surfaceTemperature = v - 3.0;
  double candidate = cell.surfaceTemperature;
  if (f.measuredSurface)
    candidate = f.surfaceTemperature < 100.0 ? f.surfaceTemperature + kMeltingPoint : f.surfaceTemperature;
  if (!packTempered && IsUnset(cell.snowTemperature)) cell.snowTemperature = std::min(v, kMeltingPoint);
  // Only the returned candidate is capped, not the stored surface temperature, which Warm and Cold
  // overwrite. They use the candidate only with a measured surface.
  return std::min(candidate, kMeltingPoint);
}

EnergyBalanceSnow::Outcome EnergyBalanceSnow::Warm(Cell& cell, const Forcing& f, double candidate,
                                                   bool packTempered) const {
  Outcome out;
  const Terms t = CommonTerms(f);
  const double seconds = 60.0 * s_.intervalMinutes;
  const double w = f.weight;
  const double ts = f.measuredSurface ? candidate : kMeltingPoint;
  const double latent = kLatentCoefficient * t.wind * (t.vapour - 6.1071);
  const double q = (t.precipitation + latent + LongwaveOut(ts) + t.shortwave + t.longwaveIn +
                    kSensibleCoefficient * t.wind * (t.v - ts) + kGroundHeatFlux) *
                   s_.scaling;
  double snowTemperature = cell.snowTemperature;
  // The storage test also keeps the divisor above zero.
  if (!packTempered && q > 0.0 && (cell.liquid > 0.0 || cell.solid > 0.0))
    snowTemperature += q * seconds * w / (kWaterHeatCapacity * cell.liquid + kIceHeatCapacity * cell.solid);

  double sublimation = latent * seconds * w / kSublimationHeat;
  const double wetBulb = WetBulbTemperature(f.temperature, t.vapour, AirPressure(f.altitude));
  if (wetBulb > 0.0) {
    // the heat above the melting point melts snow; it is already this call's share of the step
    if (!packTempered) {
      // 100 W/m2 for an hour warm 20 mm of dry snow at the melting point by 8.57 K, which melts
      // 1.07 mm. The melt is only reported; cell.solid is not reduced by it here.
      out.melt = std::max(0.0, (snowTemperature - kMeltingPoint) * kIceHeatCapacity * cell.solid / kFusionHeat);
      snowTemperature = kMeltingPoint;
    }
    cell.balance = q;
  } else {
    // the whole balance sublimates, weighted once by the call's share
    sublimation -= q * seconds * w / kSublimationHeat;
    cell.balance = 0.0;
    if (!packTempered) snowTemperature = kMeltingPoint;
  }
  // Only a loss changes the storages here, and it is capped at the solid snow: 3 mm demanded of 2
  // mm gives -2 and empties it.
  if (sublimation < 0.0) {
    if (cell.solid + sublimation < 0.0) {
      sublimation = -cell.solid;
      cell.solid = 0.0;
    } else {
      cell.solid += sublimation;
    }
    cell.total = cell.solid + cell.liquid;
    cell.evaporation = -sublimation;
    out.sublimation = sublimation;
  }
  cell.surfaceTemperature = ts;
  if (!packTempered) cell.snowTemperature = snowTemperature;
  if (cell.total <= 0.0) cell.snowTemperature = cell.surfaceTemperature = kNodata;
  return out;
}

EnergyBalanceSnow::Outcome EnergyBalanceSnow::Cold(Cell& cell, const Forcing& f, double candidate, bool packTempered,
                                                   bool heatAndLayered) const {
  Outcome out;
  if (cell.solid <= 0.0) {
    cell.surfaceTemperature = cell.snowTemperature = kNodata;
    return out;
  }
  const Terms t = CommonTerms(f);
  const double seconds = 60.0 * s_.intervalMinutes;
  const double w = f.weight;
  double start;
  if (cell.liquid > 0.0 || t.v > kMeltingPoint + 2.0)
    start = kMeltingPoint;
  else
    start = f.measuredSurface ? candidate : t.v - 2.0;
  // A single evaluation keeps the surface at its start value, so the residual is the energy
  // missing or left over there; the full search instead drives it towards zero.
  const bool single = f.measuredSurface || (cell.liquid > 0.0 && !heatAndLayered);
  const SurfaceSearch search = SearchSurfaceTemperature(t, start, single);
  out.evaluations = search.evaluations;
  double ts = search.temperature;
  double latent = kLatentCoefficient * t.wind * (t.vapour - SurfaceVapourPressure(ts));
  if (!f.measuredSurface) {
    // The surface may be at most 13 K colder than the air: at 270 K a result of 250 K becomes 257
    // K. The latent heat must follow each shift of ts, because sublimation is computed from it
    // below.
    if (t.v - ts > 13.0) {
      ts = t.v - 13.0;
      latent = kLatentCoefficient * t.wind * (t.vapour - SurfaceVapourPressure(ts));
    }
    if (ts > kMeltingPoint) {
      ts = kMeltingPoint;
      latent = kLatentCoefficient * t.wind * (t.vapour - 6.1071);
    }
  }
  cell.balance = 0.0;

  // the pack relaxes toward the surface, never past it nor past the melting point
  const double total = cell.total;
  double snowTemperature = cell.snowTemperature;
  // The share of the gap closed grows as the pack thins: in an hour about 3 percent at 100 mm, but
  // over 300 percent at 10 mm, hence the limits that follow.
  const double relaxed =
      snowTemperature + (2.0 * 0.3 * 1000.0 * seconds * w / (kIceHeatCapacity * total * total)) * 0.3 *
                            (ts - snowTemperature);
  snowTemperature = snowTemperature < ts ? std::min(relaxed, ts) : std::max(relaxed, ts);
  snowTemperature = std::min(snowTemperature, kMeltingPoint);

  double sublimation = seconds * latent / kSublimationHeat * w;
  if (cell.solid + sublimation < 0.0) {
    sublimation = -cell.solid;
    cell.solid = 0.0;
  } else {
    cell.solid += sublimation;
  }
  out.sublimation = sublimation;

  if (!packTempered) {
    // A negative residual is a heat loss that freezing water makes up: -50 W/m2 over an hour
    // freeze 0.53 mm.
    const double deficit = -search.residual * w * seconds / kFusionHeat;
    if (deficit > 0.0 && cell.liquid > 0.0) {
      if (cell.liquid >= deficit) {
        cell.liquid -= deficit;
        cell.solid += deficit;
        out.refrozen = deficit;
      } else {
        const double former = cell.liquid;
        cell.solid += former;
        cell.liquid = 0.0;
        out.refrozen = former;
        // Frozen water was too little for the deficit, so its fusion heat is spread over the pack,
        // kept between ts - 3 K and the melting point. The solid storage holds at least the former
        // liquid here, so the divisor is not zero.
        const double warmed = snowTemperature + kFusionHeat * former / (kIceHeatCapacity * cell.solid);
        snowTemperature = std::max(ts - 3.0, std::min(kMeltingPoint, warmed));
      }
    }
    cell.snowTemperature = snowTemperature;
  }
  // Deposition has a positive sublimation and so appears as negative evaporation.
  cell.evaporation = -sublimation;
  cell.total = cell.solid + cell.liquid;
  cell.surfaceTemperature = ts;
  if (cell.total <= 0.0) cell.snowTemperature = cell.surfaceTemperature = kNodata;
  return out;
}
