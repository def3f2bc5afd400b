#pragma once
// The water balance of one cell of an aquifer layer over a sub-step: what it
// held, what entered through its four faces and from the layers above and
// below, the part of its head's change that these do not explain, and the
// concentration of the water it mixes. Plain functions of one cell's values,
// safe from any number of threads on different cells; they allocate and
// throw nothing.

namespace groundwater {

// Which of the cell's faces water crosses: the side faces where a neighbour
// with a flow exists, above and below where there is a layer.
struct OpenFaces {
  bool north = false, east = false, south = false, west = false, above = false, below = false;
};

// What the cell held at the sub-step's start and what entered through each
// face over it [m3] (negative: left; 0 where closed).
struct CellWater {
  double stored = 0.0;
  double north = 0.0, east = 0.0, south = 0.0, west = 0.0, above = 0.0, below = 0.0;

  double Total() const { return stored + north + east + south + west + above + below; }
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

// The concentration of the water crossing each face: the neighbour's where
// it enters, the cell's where it leaves (read only where the face is open).
struct CrossingConcentrations {
  double north = 0.0, east = 0.0, south = 0.0, west = 0.0, above = 0.0, below = 0.0;
};

// The concentration of the cell's mixed water (own: the cell's for what it
// held); 0 when nothing is left.
inline double MixedConcentration(const CellWater& w, const OpenFaces& open, double total, double own,
                                 const CrossingConcentrations& crossing) {
  double mass = own * w.stored;
  if (open.north) mass += crossing.north * w.north;
  if (open.west) mass += crossing.west * w.west;
  if (open.east) mass += crossing.east * w.east;
  if (open.south) mass += crossing.south * w.south;
  if (open.above) mass += crossing.above * w.above;
  if (open.below) mass += crossing.below * w.below;
  return total > 0.0 ? mass / total : 0.0;
}

}  // namespace groundwater
