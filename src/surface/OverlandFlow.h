#pragma once
// Per-cell laws of the explicit overland flow: how a cell shares its outflow
// among its eight neighbours, the roughness of its land use for a flow, and
// the velocity and discharge towards each neighbour. Plain functions of their
// inputs, without grids or files; safe to call from any number of threads.
#include <array>
#include <cstdint>

#include "surface/SurfaceGeometry.h"

namespace surface {

// distance and width factor of a diagonal direction in the flow laws
inline constexpr double kFlowDiagonal = 1.4142135;

// the fixed bound of the vegetation drag law's iteration of its depth factor B
inline constexpr double kDragFactorBound = 0.0001;

// Land-use values of the roughness laws that do not change with the date.
struct RoughnessParameters {
  int32_t cultivation = 3;  // 1 conserving (residue law), 2 nonconserving (vegetation drag), 3 other
  double kst = 10.0;        // Strickler coefficient [m^(1/3)/s]
  double rough1[3] = {0.0198, 0.712, 0.142};
  double rough2[3] = {0.0198, 0.712, 0.142};
  double cropDistX = 0.3;
  double cropDistY = 0.3;
  double dragCoefficient = 1.5;
};

// The largest change each iteration still made where it stopped at its most
// iterations above its bound (0: every one converged). Raised by the laws
// of one cell; the cells of a pass take the largest of each.
struct IterationShortfall {
  double velocity = 0.0;    // m/s: the velocity iteration
  double dragLength = 0.0;  // m: the vegetation drag law's length A_NL
  double dragFactor = 0.0;  // -: its depth factor B
  void Raise(const IterationShortfall& o) {
    velocity = velocity > o.velocity ? velocity : o.velocity;
    dragLength = dragLength > o.dragLength ? dragLength : o.dragLength;
    dragFactor = dragFactor > o.dragFactor ? dragFactor : o.dragFactor;
  }
  bool Drag() const { return dragLength > 0.0 || dragFactor > 0.0; }
};

struct RoughnessSettings {
  double minCropRoughnessDepth = 0.0;  // m
  double maxIterErrorDrag = 0.0;       // m
  int32_t maxIterStepsDrag = 0;
};

// Roughness coefficient k [m^(1/3)/s] for velocity v [m/s], depth h [m] and
// slope term u; residueCoverage and stemDiameter are the day's values of the
// land use (the first law takes the one, the second the other). left (when
// given) rises to what the drag law's iterations left unconverged.
double EffectiveRoughness(const RoughnessParameters& p, const RoughnessSettings& s, double residueCoverage,
                          double stemDiameter, double v, double h, double u, IterationShortfall* left = nullptr);

struct PartitionInput {
  int32_t method = 1;
  int32_t kind = kBorderCell;
  double slope = 0.0;
  double aspect = 0.0;
  double surface = 0.0;        // z_C of the flow laws
  std::array<double, 9> z{};   // 1..8: the neighbours' surfaces
  uint32_t present = 0;        // bit d: neighbour d inside the grid with a zone value (not nodata)
  double planCurvature = 0.0;
};

struct Partition {
  std::array<double, 9> weight{};  // 1..8
  int32_t main = 0;                // main direction, 0 for none
  int32_t kind = kBorderCell;      // may turn from interior to border
};

// Flow partition of a cell that is not a river cell.
Partition FlowPartitionOf(const PartitionInput& in);

struct VelocitySettings {
  int32_t method = 1;
  double cellSize = 0.0;
  double maxSubTimeStep = 0.0;  // s
  double minSubTimeStep = 0.0;  // s
  double tolerance = 0.0;       // m/s
  int32_t maxIterations = 0;
  double concentrationFactor = 1.0;
  RoughnessSettings roughness;
};

struct CellFlow {
  int32_t kind = kBorderCell;
  int32_t main = 0;
  double depth = 0.0;       // h0 [m]
  double ground = 0.0;      // the cell's elevation [m]
  double surface = 0.0;     // z_C
  const double* z = nullptr;       // 1..8: the neighbours' surfaces
  const double* weight = nullptr;  // 1..8
  double criticalShearStress = 0.0;
  const RoughnessParameters* landuse = nullptr;
  double residueCoverage = 0.0;
  double stemDiameter = 0.0;
  // when given: rises to what the velocity iteration and the drag law's
  // iterations still changed where they stopped at their most iterations
  IterationShortfall* unconverged = nullptr;
};

// Velocities (levels 1..8, their values on entry start the iteration) and
// discharges (levels 0..8) of one cell; returns the discharge of the main
// direction, which also becomes level 0.
double DirectionVelocitiesOf(const VelocitySettings& s, const CellFlow& c, double* velocity, double* flux);

}  // namespace surface
