#pragma once
// Per-cell laws of the aquifer layers: the transmissivity of the face between
// a cell and its next column (or next row), the leakage head difference
// between two layers, and the water balance of one cell. Plain functions of
// their inputs, without grids or files; safe to call from any thread.
#include <algorithm>

namespace groundwater {

// Heads this far above the top of a layer count as confined.
inline constexpr double kConfinedMargin = 0.01;
// Leakage counts head differences up to this many metres.
inline constexpr double kLeakageClamp = 1.0;

// One side of a face.
struct FaceSide {
  double rawThickness = 0.0;        // the layer's thickness K [m]
  double effectiveThickness = 0.0;  // K after the frozen-ground or thaw rule (layer 1), else K
  double conductivity = 0.0;        // in the direction of the face
  double head = 0.0;
  double upper = 0.0;    // top of the layer
  double glacier = 0.0;  // glacier fraction, clamped to 0..1
};

// The cell's own transmissivity towards the face: confined (raw thickness)
// when the head lies above the top by the margin (strictly for x faces, or
// equal for y faces), else the saturated part of the effective thickness;
// 0 under any glacier.
inline double OwnTransmissivity(const FaceSide& s, bool strictConfinedTest) {
  if (s.glacier > 0.0) return 0.0;
  const bool confined =
      strictConfinedTest ? s.head > s.upper + kConfinedMargin : s.head >= s.upper + kConfinedMargin;
  return confined ? s.rawThickness * s.conductivity : (s.head - s.upper + s.effectiveThickness) * s.conductivity;
}

// The neighbour's transmissivity towards the face (confined when the head
// reaches the margin), 0 under any glacier.
inline double PartnerTransmissivity(const FaceSide& n) { return OwnTransmissivity(n, false); }

// Face value from both sides. partner: the neighbour lies in the grid with a
// valid zone (under flow control 3 the cell's zone). Wet-wet faces take the
// harmonic mean; a wet cell lends its value to a face through which water
// flows into a dry cell that has a conductivity and no glacier; else 0.
inline double FaceTransmissivity(double own, double other, bool partner, const FaceSide& cell,
                                 const FaceSide& neighbour) {
  double a = 0.0, b = partner ? other : 0.0;
  if (own > 0.0) {
    a = own;
  } else if (b > 0.0 && cell.head < neighbour.head && cell.conductivity > 0.0 && cell.glacier == 0.0) {
    a = b;
  }
  if (b <= 0.0)
    b = partner && a > 0.0 && cell.head > neighbour.head && neighbour.conductivity > 0.0 && neighbour.glacier == 0.0
            ? a
            : 0.0;
  return a + b > 0.0 ? 2.0 * a * b / (a + b) : 0.0;
}

// Thickness left unfrozen: K less the frozen depth times the scaling, at
// least 0; unchanged where the frozen value is nodata.
inline double UnfrozenThickness(double thickness, double frozen, double scaling, double nodata) {
  return frozen > nodata ? std::max(0.0, thickness - frozen * scaling) : thickness;
}

// Thickness limited by the thaw depth (stored with a negative sign).
inline double ThawedThickness(double thickness, double thaw, double nodata) {
  return thaw > nodata && -thaw < thickness ? -thaw : thickness;
}

// Head difference that drives the leakage into the upper layer (positive
// upward), from the upper head, the lower head and the lower layer's top.
inline double LeakageDifference(double upperHead, double lowerHead, double lowerTop) {
  double delta;
  if (upperHead < lowerHead)
    delta = lowerHead - upperHead;
  else if (lowerHead < lowerTop)
    delta = std::min(lowerTop - upperHead, 0.0);
  else
    delta = lowerHead - upperHead;
  return std::clamp(delta, -kLeakageClamp, kLeakageClamp);
}

// Saturated thickness of a cell: K when the head reaches the top, else the
// part below the head, at least 0.
inline double SaturatedThickness(double thickness, double head, double upper) {
  return std::max(0.0, head >= upper ? thickness : thickness + (head - upper));
}

}  // namespace groundwater
