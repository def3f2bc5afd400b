#pragma once
// The explicit surface routing (methods 1 to 5) over one soil sub-step: in
// each internal step every cell gets its flow partition, velocities and
// discharges (the kernel) and the share of its outflow it can pay, then every
// cell's water changes by its neighbours' inflow and its own outflow (the
// balance); river cells pass what reaches them to "directflow".
//
// One parallel pass per internal step. A thread takes a block of rows and
// runs, row by row, the balance of this step and then the kernel of the next
// step for the row above, whose new water and that of both its neighbours
// are known by then. The passes exchange what they need in compact arrays of
// the grid's shape with a frame of one cell: the water of each cell [mm],
// the share of its outflow it pays, and the discharges its neighbours read
// (one per cell with the single-direction methods 2, 4 and 5, eight with 1
// and 3). Each comes in two copies, one that the balance of this step reads
// and one that the kernel of the next step writes, so no thread reads what
// another writes; the discharges change copies only in the steps that
// compute them anew. The kernels of methods 3 to 5 read the neighbours'
// water: a block then computes the new water of the row next to each of its
// ends once more for itself, with the same code and the same inputs, so
// results do not depend on how rows fall to threads.
//
// What a cell keeps for its own next kernel (its partition, velocities and
// kind) also stays in compact arrays. The velocity and discharge grids report
// it (the last internal step of a sub-step writes them); the stacks
// "SurfaceRoutingWeights", "SurfaceRoutingVelocity" and
// "SurfaceRoutingFluxes" are not held: CellLevels makes a cell's levels from
// the arrays as the last internal step left them, when something reads them.
//
// Per cell and internal step of method 2 between the steps that compute
// discharges, a pass reads 29 bytes (flags, water, share, discharge,
// direction) and writes 16 (new water and share).
//
// Thread contract: Run forks its own parallel loops (none below the
// domain's fork threshold) and must be called from one thread; it neither
// allocates nor throws inside them.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/ModelDomain.h"
#include "core/RowBlockSums.h"
#include "core/memory_handling.h"
#include "surface/OverlandFlow.h"

namespace surface {

// The model's grids the explicit routing reads and writes, rows and columns from 1.
struct ExplicitGrids {
  Matrix elevation = nullptr, planCurvature = nullptr, criticalShearStress = nullptr;
  Matrix riverDepth = nullptr, riverWidth = nullptr;
  // in: the sub-step's new surface water [mm]; out: what entered the river at river cells
  Matrix directFlow = nullptr;
  // out: the water left on the surface [mm], its depth [m], inflow and outflow of the last internal step [mm]
  Matrix siltingUpStorage = nullptr, head = nullptr, qIn = nullptr, qOut = nullptr;
  Matrix velocityGrid = nullptr, fluxGrid = nullptr;
  // the balance's row sums, each cell by its weight (null: 1): value 0 the water handed over ("directflow"
  // and the interflow beside it), made in the first pass; value 1 what the last internal step leaves on
  // the surface. Null: no sums.
  Matrix interFlow = nullptr, weights = nullptr;
  RowBlockSums* water = nullptr;
};

// One tracer's grids: the concentration of the water handed over (in) and of
// what entered the river (out), the concentration of the water on the surface
// and its inflow of the last internal step, the silting-up model's storage
// (cleared at the hand-over).
struct ExplicitTracer {
  Matrix concentrationIn = nullptr, storage = nullptr, flux = nullptr, siltingUpStorage = nullptr;
  double handOverDecay = 1.0;  // factor on the concentration handed over
};

// The land use of each cell (index row * stride + column) and the day's residue
// coverage or stem diameter; entry 0 is a cell without land use.
struct CellLanduse {
  const RoughnessParameters* laws = nullptr;
  const int32_t* entry = nullptr;
  const double* dateValue = nullptr;
  int32_t stride = 0;
};

class ExplicitRouting {
 public:
  static constexpr size_t kMaxTracers = 9;  // as the tracer set-up allows
  struct Steps {
    int32_t count = 0;   // internal steps
    double length = 0.0; // s
    // what the velocity and drag law iterations still changed where they
    // stopped at their most iterations (0: every one converged)
    IterationShortfall unconverged;
  };

  // Sizes the arrays for the cells of the domain on a grid of nrows rows and
  // notes which neighbours of each cell take part; the methods and bounds are
  // those of settings. startVelocities (may be null): a velocity stack of a
  // start state, where the first velocity iteration starts.
  void Prepare(const ModelDomain& domain, int32_t nrows, const VelocitySettings& settings,
               Matrix3D startVelocities = nullptr);

  // One sub-step of t seconds of the water the grid directFlow holds.
  Steps Run(double t, const ExplicitGrids& grids, const CellLanduse& landuse,
            const std::vector<ExplicitTracer>& tracers);

  enum class Stack { kVelocity, kFluxes, kWeights };
  static constexpr int32_t kLevels = 10;
  // Levels 0..9 of the stack at cell (r, c) as the last internal step of the
  // last sub-step left them (before the first: the start state); false for a
  // cell the routing does not compute, whose levels keep their start values.
  // Safe from any thread between sub-steps.
  bool CellLevels(Stack stack, int32_t r, int32_t c, double* levels) const;
  // Before a sub-step after which the river cells may be others: a cell
  // turning into a river cell keeps the water surface and held directions it
  // last had as a land cell.
  void KeepLandLevels();

 private:
  struct Pass;
  size_t Index(int32_t r, int32_t c) const {
    return static_cast<size_t>(r) * static_cast<size_t>(width_) + static_cast<size_t>(c);
  }
  bool SingleDirection() const { return settings_.method == 2 || settings_.method == 4 || settings_.method == 5; }
  bool HeadsCount() const { return settings_.method >= 3; }
  // Rows a thread takes at once: short blocks leave fewer threads waiting
  // for the last ones of a pass; methods 3 to 5 compute the rows beside a
  // block twice, so theirs are longer.
  int32_t BlockRows() const { return HeadsCount() ? ModelDomain::kBlockRows : 4; }
  // the partition of methods 1 and 2 follows the terrain only: it is made once
  bool FixedPartition() const { return settings_.method <= 2 && partitionMade_; }

  // each: what the iterations of its cells left unconverged
  IterationShortfall FirstPass(Pass& x);
  void SharePass(const Pass& x);
  IterationShortfall StepPass(const Pass& x);
  // the kernel of row r from the water of rows r - 1, r and r + 1 (null: outside the grid)
  void KernelRow(const Pass& x, int32_t r, const double* above, const double* here, const double* below,
                 double* share, double& shortest, IterationShortfall& unconverged);
  // the balance of row r: the new water into next; full: also tracers and grids
  void BalanceRow(const Pass& x, int32_t r, double* next, bool full);
  template <bool kSingle>
  void BalanceRowOf(const Pass& x, int32_t r, double* next, bool full);
  // the shares of row r for the kernel's discharges (a step that keeps them)
  void ShareRow(const Pass& x, int32_t r, const double* here, double* share) const;
  // the velocity and discharge grids of cell (r, c) after the last internal step
  void Report(const Pass& x, int32_t r, int32_t c);
  // the discharge [m3/s] and velocity of cell i towards direction k (1..8) after the last step
  double DischargeOf(size_t i, int32_t k) const {
    if (SingleDirection()) return k == direction_[dischargeCopy_][i] ? discharge_[dischargeCopy_][i] : 0.0;
    return discharge_[dischargeCopy_][8 * i + static_cast<size_t>(k - 1)];
  }
  double VelocityOf(size_t i, int32_t k) const {
    if (SingleDirection()) return k == direction_[dischargeCopy_][i] ? velocity_[i] : 0.0;
    return velocity_[8 * i + static_cast<size_t>(k - 1)];
  }
  // the cell's outflow [m3/s] by the discharges of a copy
  double OutflowOf(size_t i, int32_t copy) const {
    if (SingleDirection()) {
      const double q = discharge_[copy][i];
      return q > 0.0 ? q : 0.0;
    }
    const double* q = discharge_[copy].data() + 8 * i;
    double out = 0.0;
    for (int32_t k = 0; k < 8; ++k)
      if (q[k] > 0.0) out += q[k];
    return out;
  }
  // the share of an outflow [m3/s] a cell holding water [mm] can pay over dt
  double ShareOf(double outflow, double water, double dt) const {
    const double out = outflow * dt;
    const double held = water / 1000.0 * settings_.cellSize * settings_.cellSize;
    return out > held ? (held > 0.0 ? held / out : 0.0) : 1.0;
  }

  VelocitySettings settings_;
  ModelDomain domain_;
  int32_t nrows_ = 0, ncols_ = 0, width_ = 0;
  bool partitionMade_ = false;

  // per cell: bit 0 river, bits 1..8 neighbour d inside with a zone value,
  // bits 9..16 neighbour d inside with a zone value above 0, bit 17 computed
  std::vector<uint32_t> flags_;
  std::vector<int8_t> kind_;  // the kind after the partition (methods 1 and 2: for the run)
  // the partition: its main direction, the directions whose weight held, the weights
  // (methods 1 and 3; the single-direction methods give weight 1 to the main direction)
  std::vector<int8_t> main_, held_;
  std::vector<double> weight_;
  // the velocities the last computation found: methods 2, 4, 5 towards direction[] of the
  // current discharges, methods 1 and 3 eight per cell
  std::vector<double> velocity_;
  // a sub-step has run: the stacks' levels come from the arrays (else from the start state)
  bool reported_ = false;
  int32_t lastCount_ = 0;  // internal steps of the last sub-step
  Matrix elevation_ = nullptr;
  // a restart's velocity stack until the first sub-step: levels 0 and 9 a cell, all ten where the arrays
  // do not hold levels 1 to 8; after it, the water surface (level 9) of the river cells, which never write it
  std::vector<double> startEnds_, startFull_;
  std::vector<std::pair<size_t, double>> startRiverSurface_;
  // after KeepLandLevels: per cell the water surface and held directions the
  // stacks last had for it as a land cell
  std::vector<double> landSurface_, landHeld_;
  std::vector<double> water_[2], share_[2];
  // discharges: methods 2, 4, 5 the one towards direction[], methods 1, 3 eight per cell
  std::vector<double> discharge_[2];
  std::vector<int8_t> direction_[2];
  std::vector<std::vector<double>> concentration_[2];  // per tracer
  int32_t waterCopy_ = 0, dischargeCopy_ = 0;
  std::vector<double> scratch_;  // per thread: the water of the two rows beside a block
};

}  // namespace surface
