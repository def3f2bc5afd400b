#pragma once
// Geometry of the land surface at one cell, from the heights of the cell and
// its eight neighbours: the steepest drop and its direction, the kind of the
// cell, and the plan curvature of a 3 x 3 window. Plain functions of their
// inputs; safe to call from any number of threads.
//
// Directions: 1 N (row - 1), 2 NE, 3 E (column + 1), 4 SE, 5 S, 6 SW, 7 W,
// 8 NW; 2, 4, 6 and 8 are diagonal.
#include <array>
#include <cstddef>
#include <cstdint>

namespace surface {

enum CellKind : int32_t { kRiverCell = 1, kInteriorCell = 2, kBorderCell = 3 };

// distance factor of the diagonal neighbours in the slope search
inline constexpr double kSlopeDiagonal = 1.414;
inline constexpr double kDegreesPerRadian = 57.29577951307855;
// drop towards a neighbour that does not exist
inline constexpr double kMissingDrop = -9999.0;

inline constexpr int32_t kRowOffset[9] = {0, -1, -1, 0, 1, 1, 1, 0, -1};
inline constexpr int32_t kColumnOffset[9] = {0, 0, 1, 1, 1, 0, -1, -1, -1};
inline constexpr bool IsDiagonal(int32_t d) { return (d & 1) == 0; }
// the direction pointing back from neighbour d to the cell
inline constexpr int32_t Opposite(int32_t d) { return d > 4 ? d - 4 : d + 4; }

struct Neighbourhood {
  double surface = 0.0;            // z_C: the cell's elevation plus its counted head
  std::array<double, 9> z{};       // 1..8: the neighbours' elevations plus their counted heads
  std::array<double, 9> ground{};  // 1..8: the neighbours' elevations alone
  uint32_t exists = 0;             // bit d: neighbour d lies inside the grid with a zone value above 0
  bool river = false;              // river width and depth both above 0
  bool interior = false;           // off the grid's border rows and columns with all eight neighbours
  bool Has(int32_t d) const { return (exists >> d) & 1u; }
};

struct SlopeAspect {
  double slope = 0.0;
  double aspect = 0.0;  // degrees clockwise from north, the direction of descent
  int32_t kind = kBorderCell;
};

// The neighbourhood of cell (r, c) of an nrows x ncols grid from the ground
// elevation(row, column) and the water depth(row, column) [m] counted on it
// (0 where the method counts none); counts(d): neighbour d lies inside the
// grid with a zone value above 0.
template <class Elevation, class Depth, class CountsNeighbour>
Neighbourhood MakeNeighbourhood(int32_t r, int32_t c, int32_t nrows, int32_t ncols, bool river,
                                Elevation&& elevation, Depth&& depth, CountsNeighbour&& counts) {
  Neighbourhood n;
  n.surface = elevation(r, c) + depth(r, c);
  n.river = river;
  bool all = true;
  for (int32_t k = 1; k <= 8; ++k) {
    if (!counts(k)) {
      all = false;
      continue;
    }
    const int32_t rr = r + kRowOffset[k], cc = c + kColumnOffset[k];
    n.exists |= 1u << k;
    n.ground[static_cast<size_t>(k)] = elevation(rr, cc);
    n.z[static_cast<size_t>(k)] = elevation(rr, cc) + depth(rr, cc);
  }
  n.interior = all && r > 1 && r < nrows && c > 1 && c < ncols;
  return n;
}

// Steepest drop over the eight neighbours; on a tie of the largest drop
// among directions 2 to 8 the aspect comes from central differences.
SlopeAspect SlopeAndAspectOf(const Neighbourhood& n, double cellSize);

// Plan curvature of the centre of a 3 x 3 window (w[0] the northern row,
// w[.][0] the western column), all heights valid.
double PlanCurvatureOf(const double (&w)[3][3], double cellSize);

}  // namespace surface
