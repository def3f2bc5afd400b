#pragma once
// Snow melt by the energy balance of the snow surface (snow methods 5, 6, 7
// and 11) for one cell and one call of the cell routine: radiation,
// turbulent and precipitation heat; the warm case, in which the balance
// warms the pack and the heat above the melting point melts snow or, with a
// wet-bulb temperature at or below 0 degC, sublimates it; the cold case, in
// which the surface temperature closes the balance and liquid water
// refreezes by the energy deficit.
//
// Temperatures of the pack and the surface in K (nodata when the cell has no
// snow), storages in mm, fluxes in W/m2. Every operation is const and
// allocation-free; one object serves all threads of a cell loop.
#include <cstdint>

class EnergyBalanceSnow {
 public:
  static constexpr double kNodata = -9999.0;
  static constexpr double kMeltingPoint = 273.16;      // K
  static constexpr double kStefanBoltzmann = 5.67e-8;  // W/(m2 K4)
  static constexpr double kSublimationHeat = 2835500.0;  // J/kg
  static constexpr double kFusionHeat = 337500.0;        // J/kg
  static constexpr double kWaterHeatCapacity = 4180.0;   // J/(kg K)
  static constexpr double kIceHeatCapacity = 2100.0;     // J/(kg K)
  static constexpr double kGroundHeatFlux = 1.0;         // W/m2
  static constexpr int32_t kMaxEvaluations = 151;        // of the surface residual
  static constexpr int32_t kMaxWetBulbSteps = 15;

  struct Settings {
    double lwInCorrection = 1.0;
    double lwOutCorrection = 1.0;
    double scaling = 1.0;  // EnBalScaling, warm case only
    double t0 = 0.0;       // melt threshold [degC]
    double intervalMinutes = 60.0;
  };
  struct Forcing {
    double temperature = 0.0;  // air [degC]
    double humidity = 0.0;     // relative, fraction
    double cloudiness = 0.0;   // fraction
    double radiation = 0.0;    // global radiation on the slope [Wh/m2 per step]
    bool measuredSurface = false;
    double surfaceTemperature = 0.0;  // measured: degC below 100, else K
    double wind = 0.0;                // m/s
    double altitude = 0.0;            // m
    double albedo = 0.0;
    double snow = 0.0, rain = 0.0;  // amounts of the step [mm]
    double water = 0.0;             // water input of the step [mm]
    double weight = 1.0;            // share of the step of this call
  };
  // The cell's state, in and out.
  struct Cell {
    double snowTemperature = 0.0;     // K
    double surfaceTemperature = 0.0;  // K
    double evaporation = 0.0;         // mm per step, positive = loss
    double balance = 0.0;             // W/m2 of the warm case
    double solid = 0.0, liquid = 0.0, total = 0.0;
  };
  struct Outcome {
    double melt = 0.0;         // mm of this call, already weighted
    double sublimation = 0.0;  // mm taken from (negative) or added to the solid storage
    double refrozen = 0.0;     // mm moved from liquid to solid
    int32_t evaluations = 0;   // of the cold-case residual
  };
  // Terms of one call that do not depend on the surface temperature.
  struct Terms {
    double v = 0.0;            // air temperature [K]
    double vapour = 0.0;       // e [hPa]
    double longwaveIn = 0.0;   // W/m2
    double wind = 0.0;         // f(u)
    double shortwave = 0.0;    // W/m2
    double precipitation = 0.0;// W/m2
  };
  struct SurfaceSearch {
    double temperature = 0.0;  // K
    double residual = 0.0;     // of the last evaluation
    int32_t evaluations = 0;
  };

  explicit EnergyBalanceSnow(const Settings& settings) : s_(settings) {}

  // Sets missing pack and surface temperatures from the air and returns
  // the surface temperature candidate T_s0 (at most the melting point).
  // packTempered: the soil model's snow layers carry the pack temperature,
  // which this object then leaves alone.
  double Prepare(Cell& cell, const Forcing& f, bool packTempered) const;
  // Air warmer than T0 with solid snow. packTempered: the soil model's
  // snow layers carry the pack temperature (no warming, no melt here).
  Outcome Warm(Cell& cell, const Forcing& f, double surfaceCandidate, bool packTempered) const;
  // Air at or below T0. heatAndLayered: soil heat transfer and the layered
  // pack are on, so liquid water does not pin the surface at 0 degC.
  Outcome Cold(Cell& cell, const Forcing& f, double surfaceCandidate, bool packTempered, bool heatAndLayered) const;

  // --- the pieces, public for their checks
  Terms CommonTerms(const Forcing& f) const;
  // Saturation vapour pressure [hPa] at T [degC]: over water above the
  // melting point, over ice otherwise.
  static double SaturationVapourPressure(double temperature);
  // Over ice at a surface temperature [K].
  static double SurfaceVapourPressure(double surfaceTemperature);
  static double AirPressure(double altitude);
  // The wet-bulb temperature [degC] by the fixed search of at most 15 steps.
  static double WetBulbTemperature(double temperature, double vapour, double pressure);
  double LongwaveOut(double surfaceTemperature) const;
  double ColdResidual(const Terms& t, double surfaceTemperature) const;
  // Moves the surface temperature from start until |R| <= 0.25 W/m2, at
  // most 150 times; a single evaluation when asked.
  SurfaceSearch SearchSurfaceTemperature(const Terms& t, double start, bool single) const;

  const Settings& Configuration() const { return s_; }

 private:
  Settings s_;
};
