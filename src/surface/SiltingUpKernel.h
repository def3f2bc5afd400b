#pragma once
// The silting-up of the soil surface at one cell and step: days since the
// last tillage, rain energy on the uncovered soil since the last rain pause,
// the infiltration capacity that falls with it, and the split of the water
// reaching the surface into infiltration and runoff of the silted surface.
// Plain functions of their inputs and of one cell's state, safe from any
// number of threads on different cells; they allocate and throw nothing.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace siltingup {

// A to H of the built-in formulas (method 1) or of the control file (method 2)
struct Parameters {
  double a = 65.0, b = 12.2, c = 0.52, d = -0.64, e = 0.013, f = -1.03, g = 0.7, h = -0.19;
};

// What the formulas need of one soil type, computed once.
struct SoilTerms {
  double dg = 0.0;          // geometric mean grain size
  double finalRate = 0.0;   // I_inf [mm/h]
  double disposition = 0.0; // C_v without its tillage-time factor
};

// dg = 10^(0.5 sum w f) over sand, silt, clay and stones 1 to 4
double GeometricMeanGrainSize(const double (&fractions)[7]);
SoilTerms SoilTermsOf(const Parameters& p, const double (&fractions)[7]);

// Days since the last tillage on day of the year j; days[0..count] as the
// land-use table gives them (days[0] the last day less 366). 0 without days.
double TillageTime(int32_t count, const int32_t* days, int32_t j);

// kinetic energy per mm of rain of intensity p [mm/h]
double RainEnergyPerMm(double p);

struct CellState {
  double rainPause = 0.0;      // days without rain
  double kineticEnergy = 0.0;  // EKIN
};

// The rain pause after a step of dtMinutes with intensity p.
inline double NextRainPause(double rainPause, double p, double dtMinutes) {
  return p > 0.05 ? 0.0 : rainPause + dtMinutes / 1440.0;
}

// EKIN after the step: the energy of the step is added while the rain pause
// is shorter than the sub-basin's minimum, else it starts anew; a step
// without rain brings none, a land use without tillage keeps none.
inline double NextKineticEnergy(double energy, double tillageTime, double cover, double p, double e,
                                double dtMinutes, double rainPause, double minimumRainPause) {
  if (!(tillageTime > 0.0)) return 0.0;
  const double step = p > 0.05 ? (1.0 - cover) * p * e * dtMinutes / 60.0 : 0.0;
  return minimumRainPause > rainPause ? energy + step : step;
}

// infiltration capacity of the step [mm]
inline double InfiltrationCapacity(double initialRate, double finalRate, double disposition, double energy,
                                   double dtMinutes) {
  return (finalRate + (initialRate - finalRate) * std::exp(-disposition * energy)) * dtMinutes / 60.0;
}

// What a cell's step brings: the intensity of the water reaching the
// surface, the land use's tillage time and its factor in the disposition,
// the cover of the soil against the rain and the sub-basin's minimum rain pause.
struct CellForcing {
  double intensity = 0.0;        // p [mm/h]
  double tillageTime = 0.0;      // TSBB [d], 0 on land without tillage
  double tillageFactor = 0.0;    // TSBB^H
  double cover = 0.0;            // vegetation and residue, at most 1
  double minimumRainPause = 0.0; // [d]
  double dtMinutes = 0.0;
};

struct CellTerms {
  double disposition = 0.0;  // C_v
  double capacity = 0.0;     // infiltration capacity of the step [mm]
};

// The built-in formulas (methods 1 and 2) at one cell: state holds the rain
// pause already counted for this step and the rain energy, which moves on.
inline CellTerms BuiltInStep(const Parameters& p, const SoilTerms& soil, const CellForcing& f, CellState& state) {
  CellTerms t;
  const double e = RainEnergyPerMm(f.intensity);
  t.disposition = f.tillageTime > 0.0 ? soil.disposition * f.tillageFactor : 0.0;
  state.kineticEnergy = NextKineticEnergy(state.kineticEnergy, f.tillageTime, f.cover, f.intensity, e, f.dtMinutes,
                                          state.rainPause, f.minimumRainPause);
  t.capacity = InfiltrationCapacity(p.a, soil.finalRate, t.disposition, state.kineticEnergy, f.dtMinutes);
  return t;
}

// The runoff of the silted surface from the water on it: only tilled land
// silts up, and what exceeds the capacity runs off.
inline double SiltedRunoff(double water, double capacity, bool tilled) {
  return tilled ? water - std::min(water, capacity) : 0.0;
}

}  // namespace siltingup
