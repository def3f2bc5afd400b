#pragma once
// Per-cell physics of potential evapotranspiration: the radiation situation
// of a step (clear-sky radiation, sunshine and radiation ratio, corrected
// global radiation, cloud factor), Penman-Monteith per vegetation layer and
// part of the step (night, day) with the energy passed down through the
// canopy, and the empirical methods of HAMON, WENDLING and HAUDE.
//
// Plain structs in, numbers out: no files, no grids, no allocation; every
// operation is const or static and may run per cell in parallel loops.
// Units: temperatures in degrees Celsius, pressures in hPa, radiation in
// Wh/m2 per step, water in mm per step, resistances in s/m, the time
// interval in minutes.
#include <cmath>
#include <cstdint>
#include <vector>

struct EtConstants {
  double p0 = 1013, H0 = 7991, Ht = 29.33, T0 = 273.15, la = 0.48, lb = 0.065, L0 = 694.67, L1 = 0.6589, fG = 0.9,
         s0 = 237.3, s1 = 25029, s2 = 17.26, g0 = 2500.8, g1 = 1.6158, g2 = 2.372, ra0 = 25, one = 1, wu = 0.54,
         zr = 20, ra1 = 4.72, rn = 0.0004, ke = 0.6, cv = 0.216876, sm = 60;
  double lnKe = -0.51082562376599072;  // ln(ke): ke^x = exp(x ln ke) without a logarithm per cell
};

// The cubic relations between relative sunshine duration s and radiation ratio x.
struct SunshineRelation {
  double RC[4] = {0.25, 0.5, 0.25, 0.0};  // x = RC0 + RC1 s + RC2 s^2 + RC3 s^3; RC0 the diffuse share
  double CS[4] = {0.072, -0.808, 1.749, -0.239};  // s = CS0 + CS1 x + CS2 x^2 + CS3 x^3
  double lowerLimit = 0.0;  // x at or below it: no sunshine
  double RadiationRatio(double s) const { return RC[0] + RC[1] * s + RC[2] * s * s + RC[3] * s * s * s; }
  double Sunshine(double x) const { return CS[0] + CS[1] * x + CS[2] * x * x + CS[3] * x * x * x; }
};

class PotentialEvapotranspiration {
 public:
  // Real roots of x^2 + p x + q = 0 (x1 <= x2); their number 0, 1 or 2.
  static int32_t SolveQuadratic(double& x1, double& x2, double p, double q);
  // The x in 0..1 below which the cubic CS gives no sunshine; false when
  // there is none, or (linearOnly) when CS1..CS3 are all 0.
  enum class LimitStatus { kOk, kNoRoot, kNotLinear };
  static LimitStatus SunshineLowerLimit(const double CS[4], double& limit);

  static double SaturationVaporPressure(double T) { return 6.1078 * std::exp(17.269 * T / (237.3 + T)); }
  // Pressure from the elevation by the barometric formula.
  static double PressureAt(const EtConstants& k, double elevation, double T) {
    return k.p0 * std::exp(-elevation / (T * k.Ht + k.H0));
  }

  // ---- radiation of a step at a cell
  struct StepSun {
    bool night = true;
    int32_t intervals = 0;               // daylight sub-intervals m
    double length = 0.0;                 // hours each
    const double* cosZenith = nullptr;   // m values
    const double* attenuation = nullptr; // m values: ln(tau) / cos Z, once per step
    double transmissivity = 0.0;         // tau
    bool clearSky = false;               // R0 is computed
    double capRadiation = 0.0;           // 1260 * dt / 60 * fd
  };
  struct CellInput {
    bool hasRadiation = false, hasSunshine = false;
    double radiation = 0.0;      // RG (global or net radiation)
    double sunshine = 0.0;       // relative sunshine duration
    double meanSunshine = 0.5;   // SSDTemp: s of the last daylight period
    double pressure = 1013.0;    // for the optical air mass
    bool corrected = false;      // a radiation correction factor exists
    double factor = 1.0;         // F
  };
  struct CellRadiation {
    double clearSky = 0.0;    // R0
    double ratio = 0.0;       // x
    double sunshine = 0.0;    // s
    double corrected = 0.0;   // RGc
    double radiation = 0.0;   // RG after the correction (written back to the input grid)
    double cloud = 0.5;
  };
  static CellRadiation Radiation(const StepSun& sun, const SunshineRelation& rel, const CellInput& in);
  // The clear sky of a step: m daylight sub-intervals of length hours with
  // their zenith cosines and the transmissivity; attenuation keeps the
  // per-interval terms (sized here, before the cell loop).
  static void SetClearSky(StepSun& sun, const std::vector<double>& cosZenith, double length, double transmissivity,
                          std::vector<double>& attenuation);

  // ---- Penman-Monteith
  // The air of one part of the step at a cell.
  struct Air {
    double T = 0.0, fraction = 0.0;
    double es = 0.0, e = 0.0;     // saturation and actual vapour pressure
    double lambda = 0.0;          // Wh/(m2 mm)
    double D = 0.0;               // slope of the saturation curve over the psychrometric constant
    double ventilation = 0.0;     // VT * ra
    double wind = 0.0;
  };
  // e < 0: from the relative humidity.
  static Air MakeAir(const EtConstants& k, double T, double fraction, double pressure, double vapourPressure,
                     double humidity, double wind, double dtMinutes);
  // Available energy of the top layer in mm: with net radiation RN given,
  // RN / lambda (the caller gives it to one part only); else the net
  // shortwave less the longwave loss of the part.
  static double TopEnergy(const EtConstants& k, const Air& a, bool day, bool netRadiationGiven, double netRadiation,
                          double netShortwave, double sunshine, double diffuseShare, double dtMinutes);

  struct Layer {
    double lai = 0.0, cover = 0.0, canopyResistance = 0.0, interceptionResistance = 0.0, roughness = 0.0;
    bool lowest = false, openWater = false;
  };
  struct Carry {
    double energy = 0.0;  // passed down in this part
    double sumLai = 0.0;  // leaf area above the layer
    double ra1st = 0.0;   // aerodynamic resistance of layer 1
  };
  struct Result {
    double transpiration = 0.0, interception = 0.0, soil = 0.0;
  };
  // Layer l (1 = top) in one part; top: topEnergy is its available energy.
  // k: extinction coefficient (negative), c: leaf-area scale of ra below
  // the top, rse: soil evaporation resistance.
  static Result Layer1To(const EtConstants& k, const Air& a, const Layer& layer, int32_t l, bool day, double topEnergy,
                         double extinction, double laiScale, double rse, Carry& carry);

  // ---- empirical methods, mm per step
  static double Hamon(double factor, double daylight, double T, double dtMinutes) {
    return 0.1651 * factor * 2.0 * daylight * 216.7 * SaturationVaporPressure(T) / (T + 273.3) * dtMinutes / 1440.0;
  }
  static double Wendling(double coast, double correctedRadiation, double albedo, double T, double dtMinutes) {
    return (coast * 93.0 + correctedRadiation * 0.36 * (1.1 - albedo)) * (T + 22.0) / (150.0 * (T + 123.0)) *
           dtMinutes / 1440.0;
  }
  // e < 0: the humidity term is 1 - relative humidity.
  static double Haude(double factor, double T, double vapourPressure, double humidity, bool humidityGiven,
                      double dtMinutes);
  // The daily factor of a month interpolated in the day of the month;
  // values[0..13] wrap December before January and January after December.
  static double MonthlyValue(const double values[14], int32_t day, int32_t month, int32_t monthLength, double before,
                             double afterOffset);
};
