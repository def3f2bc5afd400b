#pragma once
// The water balance of one cell of an aquifer layer over a sub-step: what it
// held, what entered through its four faces and from the layers above and
// below, the part of its head's change that these do not explain, and the
// concentration of the water it mixes. Plain functions of one cell's values,
// safe from any number of threads on different cells; they allocate and
// throw nothing.
#include <cstdint>

namespace groundwater {

enum BalanceFace : int32_t { kNorthFace = 0, kEastFace, kSouthFace, kWestFace, kAboveFace, kBelowFace, kFaceCount };

struct CellWater {
  double stored = 0.0;                 // m3 at the sub-step's start
  bool open[kFaceCount] = {};          // water crosses the face
  double entering[kFaceCount] = {};    // m3 over the sub-step (negative: leaving; 0 where closed)

  double Total() const {
    return stored + entering[kNorthFace] + entering[kEastFace] + entering[kSouthFace] + entering[kWestFace] +
           entering[kAboveFace] + entering[kBelowFace];
  }
};

// What enters through a side face over dt: the head difference over the
// distance between the centres, times the face's transmissivity, its width and dt.
inline double SideVolume(double neighbourHead, double head, double distance, double transmissivity, double width,
                         double dt) {
  return (neighbourHead - head) / distance * transmissivity * width * dt;
}

// The head's change less what the volumes explain, as mm of water.
inline double BalanceError(const CellWater& w, double total, double headChange, double storage, double area) {
  return (headChange * storage - (total - w.stored) / area) * 1000.0;
}

// The concentration of the cell's mixed water: its own for what it held,
// crossing[f] for the water through each open face (the neighbour's where
// it enters, the cell's where it leaves); 0 when nothing is left.
inline double MixedConcentration(const CellWater& w, double total, double own, const double (&crossing)[kFaceCount]) {
  double mass = own * w.stored;
  for (const BalanceFace f : {kNorthFace, kWestFace, kEastFace, kSouthFace, kAboveFace, kBelowFace})
    if (w.open[f]) mass += crossing[f] * w.entering[f];
  return total > 0.0 ? mass / total : 0.0;
}

}  // namespace groundwater
