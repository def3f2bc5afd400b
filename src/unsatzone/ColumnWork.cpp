/*
 * Lays out a soil column's work arrays in a few shared buffers, with pointers shifted so that
 * layer indices, negative for snow, work directly. Resize sets the sizes, allocates, then places
 * the pointers, so copies of them taken earlier must not be used afterwards. ForgetKept and Clear
 * reset contents and leave the layout alone.
 */
#include "unsatzone/ColumnWork.h"

#include <algorithm>

namespace {
// Must match the pointer list in Resize: with a longer list the last tracer slices would run past
// the end of storage_.
constexpr size_t kFixedArrays = 50;  // the named per-layer arrays below
}

double* ColumnWork::Array(size_t index) {
  // element 0 of each slice is index -S-1
  return storage_.data() + index * static_cast<size_t>(length_) + static_cast<size_t>(snow_) + 1;
}

void ColumnWork::Resize(int32_t snowLayers, int32_t soilLayers, int32_t tracers) {
  snow_ = std::max(snowLayers, 0);
  soil_ = std::max(soilLayers, 0);
  tracers_ = std::max(tracers, 0);
  // With 2 snow and 3 soil layers the indices run from -3 to 4, so 8 elements.
  length_ = snow_ + soil_ + 3;
  const size_t arrays = kFixedArrays + 2 * static_cast<size_t>(tracers_);
  storage_.assign(arrays * static_cast<size_t>(length_), 0.0);
  size_t i = 0;
  for (double** p : {&thetaN, &theta0, &thetaStar, &thetaR, &thetaS, &thetaMin, &fieldCap, &D, &z, &psi0, &H, &q, &qHeat,
                     &I, &R, &X, &Gin, &Gout, &U, &E, &Usum, &M, &Ks, &rootShare, &rootWeight, &macroCap, &f,
                     &dfdT, &T, &Tn, &T0, &lambda, &Ch, &Qh, &dT, &diag, &upper, &rhs, &factor, &macroGain,
                     &propertyT, &fac, &zMid, &dz, &limit, &fI, &fB, &fX, &fq, &asked})
    *p = Array(i++);
  hints_.assign(6 * static_cast<size_t>(length_), 0);
  suctionHint = hints_.data() + snow_ + 1;
  conductivityHint = hints_.data() + length_ + snow_ + 1;
  for (size_t j = 0; j < 4; ++j) spanHint[j] = hints_.data() + (2 + j) * static_cast<size_t>(length_) + snow_ + 1;
  tableRows_.assign(static_cast<size_t>(length_), TableRows{});
  tableRows = tableRows_.data() + snow_ + 1;
  tableRowsOf = RowsOf{};
  kept_.assign(3 * static_cast<size_t>(length_), Kept{});
  headSuction = kept_.data() + snow_ + 1;
  meanConductivity = kept_.data() + length_ + snow_ + 1;
  starConductivity = kept_.data() + 2 * length_ + snow_ + 1;
  // Kept{} has content 0, the bit pattern of 0.0, which a water content of 0.0 would match as
  // already looked up.
  ForgetKept();
  // Tracers count from 1, so slot 0 stays null.
  tracer.assign(static_cast<size_t>(tracers_) + 1, nullptr);
  tracerStart.assign(static_cast<size_t>(tracers_) + 1, nullptr);
  for (int32_t j = 1; j <= tracers_; ++j) {
    tracer[static_cast<size_t>(j)] = Array(i++);
    tracerStart[static_cast<size_t>(j)] = Array(i++);
  }
}

void ColumnWork::ForgetKept() {
  // a signalling NaN: no arithmetic and no number read from a file gives it
  constexpr uint64_t kNone = 0x7ff0000000000001ull;
  for (Kept& k : kept_) k.content = kNone;
  settledTo = INT32_MIN;
}

void ColumnWork::Clear(double* array) const {
  std::fill(array - snow_ - 1, array - snow_ - 1 + length_, 0.0);
}
