#pragma once
// The row of the line solver's tridiagonal system for one cell of a run of
// connected cells in a grid row: the heads within the row are solved
// together, the flows to the neighbouring rows come from their old heads,
// and a neighbour whose head is known (fixed, or another instance's) moves
// to the right-hand side. A plain function of one cell's values, safe from
// any number of threads; it allocates and throws nothing.

namespace groundwater {

struct LineCellInput {
  double dx = 0.0;          // cell width along the row [m]
  double storage = 0.0;     // storage coefficient
  double dt = 0.0;          // [s]
  double head = 0.0;        // the cell's current head
  double west = 0.0, east = 0.0;    // conductances of the faces within the row (0: closed)
  double north = 0.0, south = 0.0;  // flows over the faces to the neighbouring rows, from the old heads
  double fixedFlux = 0.0;           // 0 without one
  bool westKnown = false, eastKnown = false;
  double westHead = 0.0, eastHead = 0.0;  // read only where known
};

// a x[j-1] + b x[j] + c x[j+1] = d
struct LineRow {
  double a = 0.0, b = 0.0, c = 0.0, d = 0.0;
};

inline LineRow MakeLineRow(const LineCellInput& in) {
  LineRow row;
  double west = in.west, east = in.east;
  row.b = -in.dx * in.storage / in.dt - west - east;
  row.d = in.dx * (-in.storage * in.head / in.dt - in.south + in.north - in.fixedFlux);
  if (in.westKnown) {
    row.d -= west * in.westHead;
    west = 0.0;
  }
  if (in.eastKnown) {
    row.d -= east * in.eastHead;
    east = 0.0;
  }
  row.a = west;
  row.c = east;
  return row;
}

}  // namespace groundwater
