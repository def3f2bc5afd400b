// The per-step entry of an interpolation object and the hooks of its methods.
#include "meteo/meteointerpol.h"

void meteointerpol::InterpolateStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
  // every variable has to deliver the record of the step the first one gives
  if (year != year_ || month != month_ || day != day_ || hour != hour_)
    ThrowFatal(*log_, kDateMismatch,
               "-----------------------------------------------------------------------------\nerror in date columns of ",
               name_, "\n\nfirst Meteo data set (this is the set from which data is get:\n", day, ".", month, ".", year,
               " ", hour, ". h\n\nbut in ", name_, ":\n", day_, ".", month_, ".", year_, " ", hour_,
               ". h\n\n-----------------------------------------------------------------------------\n");
  ComputeStep(hour, day, month, year);
}

void meteointerpol::ComputeStep(int64_t, int64_t, int64_t, int64_t) {
  // The cell values of the methods, their post-processing and the statistics of the step go here.
}

void meteointerpol::PrepareMethods() {
  // The mesh orientation sees the axis slope in degrees; the rotated
  // coordinates and everything after them work in radians.
  section_.axisSlope *= 0.017453292519944444;
}

void meteointerpol::FitElevationRegression(int32_t) {}
