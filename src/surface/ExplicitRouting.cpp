/*
 * Moves a sub-step's surface water and its tracers from cell to cell in explicit internal time
 * steps. Prepare builds the framed arrays and neighbour flags and must come before Run. Run lets
 * FirstPass take over the water and compute the first discharges, whose fastest flow sets the
 * internal step. It then repeats StepPass, which balances one step and computes the discharges of
 * the next in the same sweep over rows. Water, shares, concentrations and discharges exist in two
 * copies, so that a step reads one while filling the other, and Run swaps the indices between
 * steps. CellLevels reads the state out between runs.
 */
#include "surface/ExplicitRouting.h"

#include <omp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

#include "core/Parallel.h"
#include "surface/SurfaceGeometry.h"

namespace surface {

namespace {

// Layout of a cell's flag word: bit 0 marks a river, bits 1 to 8 the neighbours whose zone value
// is not nodata, bits 9 to 16 those whose zone value is positive, bit 17 a cell that is computed.
// Direction 3, for example, uses bits 3 and 11.
constexpr uint32_t kRiver = 1u;
constexpr uint32_t kComputed = 1u << 17;
constexpr uint32_t kPresentBits = 0x1FEu;

inline bool Counts(uint32_t bits, int32_t d) { return (bits >> (8 + d)) & 1u; }

}  // namespace

#pragma omp declare reduction(raise : IterationShortfall : omp_out.Raise(omp_in)) initializer(omp_priv = IterationShortfall{})

// The settings of one sweep, shared by the threads that run it. The pointers borrow Run's
// arguments, so a Pass must not outlive that call. The step whose water is balanced and the step
// whose kernel runs are kept apart because StepPass does the balance of step s and the kernel of
// step s + 1 together.
struct ExplicitRouting::Pass {
  const ExplicitGrids* grids = nullptr;
  const CellLanduse* landuse = nullptr;
  const std::vector<ExplicitTracer>* tracers = nullptr;
  int32_t step = 0;        // the internal step whose balance runs
  int32_t kernelStep = 0;  // the internal step whose kernel runs
  int32_t marker = 0;      // the recompute marker of the kernel's step
  int32_t count = 0;   // internal steps of the sub-step, once known
  double dt = 0.0;     // the internal time step, once known
  // the kernel computes discharges into the other copy (else it keeps them)
  bool kernelWrites = true;
};

// Sizes and resets the whole state for a domain, dropping what earlier runs left. Without a start
// stack the velocity iteration begins from 0; with one, its velocities are loaded and its outer
// levels kept for CellLevels until a sub-step has run.
void ExplicitRouting::Prepare(const ModelDomain& domain, int32_t nrows, const VelocitySettings& settings,
                              Matrix3D startVelocities) {
  settings_ = settings;
  domain_ = domain;
  nrows_ = nrows;
  ncols_ = domain.ColumnCount();
  width_ = ncols_ + 2;
  // A frame one cell wide surrounds the grid, so the eight neighbour offsets of a computed cell
  // stay inside the arrays without bounds checks. Frame cells keep discharge 0 and water 0 and so
  // add nothing to a balance.
  const size_t cells = static_cast<size_t>(nrows_ + 2) * static_cast<size_t>(width_);
  flags_.assign(cells, 0u);
  kind_.assign(cells, kBorderCell);
  const Matrix zone = domain.ZoneGrid();
  const double nodata = domain.Nodata();
  for (int32_t r = domain.FirstRow(); r <= domain.LastRow(); ++r)
    for (int32_t c = domain.FirstColumn(r); c <= domain.LastColumn(r); ++c) {
      if (!domain.IsValid(r, c)) continue;
      uint32_t bits = kComputed;
      for (int32_t k = 1; k <= 8; ++k) {
        const int32_t rr = r + kRowOffset[k], cc = c + kColumnOffset[k];
        if (rr < 1 || rr > nrows_ || cc < 1 || cc > ncols_) continue;
        // Without a zone grid a neighbour inside the grid gets the value 1 and so passes the test
        // for a positive zone. With one, a value of 0 or less that is not nodata leaves a
        // neighbour whose ground is seen but whose water is not.
        const double value = zone ? zone[rr][cc] : 1.0;
        if (value != nodata) bits |= 1u << k;
        if (value > 0.0) bits |= 1u << (8 + k);
      }
      flags_[Index(r, c)] = bits;
    }
  // With a single flow direction one value per cell is enough, and direction_ or main_ says which
  // direction it belongs to. Otherwise direction k of cell i sits at 8 * i + k - 1.
  const size_t perCell = SingleDirection() ? 1 : 8;
  main_.assign(cells, 0);
  held_.assign(cells, 0);
  velocity_.assign(cells * perCell, 0.0);
  weight_.assign(SingleDirection() ? 0 : cells * 8, 0.0);
  reported_ = false;
  lastCount_ = 0;
  landSurface_.clear();
  landHeld_.clear();
  startEnds_.clear();
  startFull_.clear();
  startRiverSurface_.clear();
  for (int32_t copy = 0; copy < 2; ++copy) {
    water_[copy].assign(cells, 0.0);
    share_[copy].assign(cells, 1.0);
    discharge_[copy].assign(cells * perCell, 0.0);
    direction_[copy].assign(SingleDirection() ? cells : 0, 0);
    concentration_[copy].clear();
  }
  partitionMade_ = false;
  waterCopy_ = dischargeCopy_ = 0;
  if (!startVelocities) return;
  // a restart iterates from the velocities the stopped run left, as the run would have gone on
  // until the first sub-step its readers get the stack as read: levels 1 to 8 from the arrays where
  // they hold them all (a stack a run of this method left), else the whole stack
  startEnds_.assign(cells * 2, 0.0);
  bool arraysHold = true;
  for (int32_t r = domain.FirstRow(); r <= domain.LastRow(); ++r)
    for (int32_t c = domain.FirstColumn(r); c <= domain.LastColumn(r); ++c) {
      const size_t i = Index(r, c);
      if (!(flags_[i] & kComputed)) continue;
      const double* v = startVelocities[r][c];
      startEnds_[2 * i] = v[0];
      startEnds_[2 * i + 1] = v[kLevels - 1];
      if (!SingleDirection()) {
        std::copy_n(v + 1, 8, velocity_.data() + 8 * i);
        continue;
      }
      const int32_t main = static_cast<int32_t>(v[0]);
      // The single-direction arrays can hold one velocity per cell, so a value in another
      // direction forces the full copy below. The test compares bits rather than values so that a
      // -0.0 also counts and the stack is returned exactly as read.
      for (int32_t k = 1; k <= 8; ++k)
        if ((k != main || main < 1 || main > 8) && std::bit_cast<uint64_t>(v[k]) != 0) arraysHold = false;
      if (main < 1 || main > 8) continue;
      direction_[0][i] = static_cast<int8_t>(main);
      velocity_[i] = v[main];
    }
  if (arraysHold) return;
  startFull_.assign(cells * kLevels, 0.0);
  for (int32_t r = domain.FirstRow(); r <= domain.LastRow(); ++r)
    for (int32_t c = domain.FirstColumn(r); c <= domain.LastColumn(r); ++c)
      if (flags_[Index(r, c)] & kComputed) std::copy_n(startVelocities[r][c], kLevels, startFull_.data() + kLevels * Index(r, c));
}

// Runs one sub-step of length t and returns the number of internal steps, their length and the
// worst iteration shortfall. The order matters: FirstPass must find the stable step before dt is
// fixed, and SharePass needs that dt before the first balance can limit outflows.
ExplicitRouting::Steps ExplicitRouting::Run(double t, const ExplicitGrids& grids, const CellLanduse& landuse,
                                            const std::vector<ExplicitTracer>& tracers) {
  if (tracers.size() > kMaxTracers) throw std::length_error("surface routing: more tracers than allowed");
  const size_t cells = flags_.size();
  for (int32_t copy = 0; copy < 2; ++copy)
    if (concentration_[copy].size() != tracers.size()) concentration_[copy].assign(tracers.size(), std::vector<double>(cells, 0.0));
  // Two rows of scratch per thread, for the rows just above and below a block. StepPass indexes
  // them by thread number, so its team must stay within omp_get_max_threads().
  const size_t scratch = static_cast<size_t>(omp_get_max_threads()) * 2 * static_cast<size_t>(width_);
  if (scratch_.size() < scratch) scratch_.assign(scratch, 0.0);

  Pass x;
  x.grids = &grids;
  x.landuse = &landuse;
  x.tracers = &tracers;
  const double minStep = settings_.minSubTimeStep, maxStep = settings_.maxSubTimeStep;

  // the first internal step's kernel, with the water handed over; it gives the stable step
  waterCopy_ = 0;
  IterationShortfall unconverged = FirstPass(x);
  double shortest = x.dt;
  if (settings_.method <= 2) partitionMade_ = true;
  // Adding 1 after the truncation makes dt shorter than the stable step even when that divides t
  // evenly. For t = 60 and a shortest time of 25 s, 60 / 25 truncates to 2 and dt is 60 / 3 = 20
  // s. When no water moves, shortest stays at 1e36, dt becomes t, and the maximum step limits it.
  double dt = t / (std::trunc(t / shortest) + 1.0);
  if (dt < minStep) dt = minStep;
  else if (dt > maxStep) dt = maxStep;
  const double stepCount = std::trunc(t / dt) + 1.0;
  // The kernel step at which discharges are computed even if the partition held. With t = 60, dt =
  // 20 and a maximum step of 30, stepCount is 4 and the marker is 4 / 2 = 2; once step 2 is
  // reached it moves on to 4.
  int32_t marker = static_cast<int32_t>(std::trunc(0 + stepCount / (t / maxStep)));
  int32_t count = 0;
  // Counts steps by the same repeated addition of dt. The slack of half a minimum step keeps
  // rounding from adding a tiny last step: 0, 20 and 40 count for t = 60, and a sum that ends a
  // hair below 60 does not.
  for (double elapsed = 0.0; elapsed < t - minStep / 2.0; elapsed += dt) ++count;
  x.dt = dt;
  x.count = count;
  SharePass(x);

  for (int32_t s = 0; s < count; ++s) {
    x.step = s;
    x.kernelStep = s + 1;
    x.marker = marker;
    x.kernelWrites = !FixedPartition() || s + 1 == marker;
    unconverged.Raise(StepPass(x));
    waterCopy_ ^= 1;
    // The last internal step has no following kernel, so the discharge index stays put. It then
    // still names the discharges that the last balance used, which Report and CellLevels read.
    if (s + 1 < count) {
      if (x.kernelWrites) dischargeCopy_ ^= 1;
      if (s + 1 == marker) marker = static_cast<int32_t>(std::trunc((s + 1) + stepCount / (t / maxStep)));
    }
  }
  elevation_ = grids.elevation;
  if (count > 0) {
    lastCount_ = count;
    if (!reported_ && !startEnds_.empty()) {
      // of a restart's stack only the river cells' water surface stays: they never write it
      for (size_t i = 0; i < flags_.size(); ++i)
        if ((flags_[i] & kComputed) && kind_[i] == kRiverCell) startRiverSurface_.push_back({i, startEnds_[2 * i + 1]});
      std::vector<double>().swap(startEnds_);
      std::vector<double>().swap(startFull_);
    }
    reported_ = true;
  }
  return {count, dt, unconverged};
}

// Fills levels with one cell's column of the chosen stack and returns false, leaving levels
// untouched, for a cell outside the grid or not computed. Until a sub-step has completed, the
// velocities come from the restart stack if there was one, and the other stacks read as zeros.
bool ExplicitRouting::CellLevels(Stack stack, int32_t r, int32_t c, double* levels) const {
  if (r < 1 || r > nrows_ || c < 1 || c > ncols_) return false;
  const size_t i = Index(r, c);
  if (!(flags_[i] & kComputed)) return false;
  std::fill_n(levels, kLevels, 0.0);
  if (!reported_) {
    if (stack != Stack::kVelocity || startEnds_.empty()) return true;
    if (!startFull_.empty()) {
      std::copy_n(startFull_.data() + kLevels * i, kLevels, levels);
      return true;
    }
    levels[0] = startEnds_[2 * i];
    for (int32_t k = 1; k <= 8; ++k) levels[k] = VelocityOf(i, k);
    levels[9] = startEnds_[2 * i + 1];
    return true;
  }
  const int32_t main = main_[i];
  // a river cell keeps level 9 of the velocities and level 0 of the weights as they were
  const bool land = kind_[i] != kRiverCell;
  switch (stack) {
    case Stack::kVelocity:
      levels[0] = main;
      for (int32_t k = 1; k <= 8; ++k) levels[k] = VelocityOf(i, k);
      // the water's surface at the start of the last internal step
      if (land) levels[9] = water_[1 - waterCopy_][i] / 1000.0 + elevation_[r][c];
      else if (!landSurface_.empty()) levels[9] = landSurface_[i];
      else if (const auto at = std::lower_bound(startRiverSurface_.begin(), startRiverSurface_.end(),
                                                std::pair<size_t, double>{i, -HUGE_VAL});
               at != startRiverSurface_.end() && at->first == i)
        levels[9] = at->second;
      break;
    case Stack::kFluxes:
      for (int32_t k = 1; k <= 8; ++k) levels[k] = DischargeOf(i, k);
      // Level 0 repeats the discharge of the main direction; a cell without one gets 0.
      levels[0] = main > 0 ? levels[main] : 0.0;
      break;
    case Stack::kWeights:
      for (int32_t k = 1; k <= 8; ++k)
        levels[k] = SingleDirection() ? (k == main ? 1.0 : 0.0) : weight_[8 * i + static_cast<size_t>(k - 1)];
      // the directions whose weight held in the last kernel
      if (land) levels[0] = settings_.method <= 2 ? (lastCount_ > 1 ? 8.0 : 0.0) : held_[i];
      else if (!landHeld_.empty()) levels[0] = landHeld_[i];
      break;
  }
  return true;
}

// Records the surface and held-weight levels that CellLevels returns for river cells, so that a
// land cell which later turns into a river goes on reporting its last land values. Call it while
// kind_, elevation_ and the water copies still describe the finished sub-step. Before the first
// finished sub-step it does nothing.
void ExplicitRouting::KeepLandLevels() {
  if (!reported_) return;
  landSurface_.resize(flags_.size(), 0.0);
  landHeld_.resize(flags_.size(), 0.0);
  double levels[kLevels];
  for (size_t i = 0; i < flags_.size(); ++i) {
    if (!(flags_[i] & kComputed)) continue;
    // Undoes Index: with a width of 7, element 17 is row 2, column 3.
    const int32_t r = static_cast<int32_t>(i / static_cast<size_t>(width_)), c = static_cast<int32_t>(i % static_cast<size_t>(width_));
    CellLevels(Stack::kVelocity, r, c, levels);
    landSurface_[i] = levels[9];
    CellLevels(Stack::kWeights, r, c, levels);
    landHeld_[i] = levels[0];
  }
}

// Takes over the water and tracers of the sub-step and runs the kernel of step 0 on them. The
// result is the shortest time in which flow crosses a cell, left in x.dt. The tracers' incoming
// grids are cleared here because the balance later adds to them what reaches the rivers.
IterationShortfall ExplicitRouting::FirstPass(Pass& x) {
  const ExplicitGrids& g = *x.grids;
  const std::vector<ExplicitTracer>& tracers = *x.tracers;
  x.step = x.kernelStep = x.marker = 0;
  x.dt = 0.0;
  x.kernelWrites = true;
  double shortest = 1e36;
  IterationShortfall unconverged;
  const double* outside = water_[0].data();  // row 0 of the frame: no water
  const int threads = domain_.Threads();
#pragma omp parallel for schedule(runtime) num_threads(threads) reduction(min : shortest) reduction(raise : unconverged)
  for (int32_t r = domain_.FirstRow(); r <= domain_.LastRow(); ++r) {
    double* water = water_[0].data() + Index(r, 0);
    double handed = 0.0;
    for (int32_t c = domain_.FirstColumn(r), end = domain_.LastColumn(r); c <= end; ++c) {
      const size_t i = Index(r, c);
      if (!(flags_[i] & kComputed)) continue;
      water[c] = g.directFlow[r][c];
      if (g.water) handed += (water[c] + (g.interFlow ? g.interFlow[r][c] : 0.0)) * (g.weights ? g.weights[r][c] : 1.0);
      const bool river = g.riverDepth[r][c] > 0.0 && g.riverWidth[r][c] > 0.0;
      flags_[i] = (flags_[i] & ~kRiver) | (river ? kRiver : 0u);
      for (size_t k = 0; k < tracers.size(); ++k) {
        const ExplicitTracer& tracer = tracers[k];
        concentration_[0][k][i] = tracer.concentrationIn[r][c] * tracer.handOverDecay;
        tracer.siltingUpStorage[r][c] = 0.0;
        tracer.concentrationIn[r][c] = 0.0;
      }
    }
    // The sum goes into the row's own slot, which one thread writes, so it needs no reduction.
    if (g.water) g.water->Row(r)[0] = handed;
    // the neighbours' water is still in "directflow", which the balance clears
    const double* above = r > domain_.FirstRow() ? g.directFlow[r - 1] : outside;
    const double* below = r < domain_.LastRow() ? g.directFlow[r + 1] : outside;
    // The rows of water_[0] next to this one may not have been filled yet by their threads, so the
    // kernel reads the input grid instead. No shares are asked for, since dt is still unknown.
    KernelRow(x, r, above, g.directFlow[r], below, nullptr, shortest, unconverged);
  }
  dischargeCopy_ ^= 1;
  x.dt = shortest;
  return unconverged;
}

// Computes the shares for the handed-over water once dt is known. Later steps get theirs from the
// kernel or ShareRow inside StepPass.
void ExplicitRouting::SharePass(const Pass& x) {
  const double* water = water_[waterCopy_].data();
  double* share = share_[waterCopy_].data();
  const int threads = domain_.Threads();
#pragma omp parallel for schedule(runtime) num_threads(threads)
  for (int32_t r = domain_.FirstRow(); r <= domain_.LastRow(); ++r) ShareRow(x, r, water + Index(r, 0), share + Index(r, 0));
}

// Balances step x.step and, unless it is the last, prepares the discharges and shares of the next
// step. Rows are handled in blocks so that both jobs fit in one parallel loop: the balance reads
// the current copies and the kernel writes the others, so blocks do not wait for each other.
IterationShortfall ExplicitRouting::StepPass(const Pass& x) {
  const int32_t first = domain_.FirstRow(), last = domain_.LastRow();
  if (last < first) return {};
  const int32_t blockRows = BlockRows();
  // Rounds up to cover the remainder: 10 rows in blocks of 4 give 9 / 4 + 1 = 3 blocks, of 4, 4
  // and 2 rows.
  const int32_t blocks = (last - first) / blockRows + 1;
  const bool kernel = x.step + 1 < x.count;
  const bool halo = kernel && HeadsCount();
  // methods 1 and 2 between the steps that compute discharges: only the shares change
  const bool keep = FixedPartition() && !x.kernelWrites;
  double* next = water_[1 - waterCopy_].data();
  double* nextShare = share_[1 - waterCopy_].data();
  const int threads = domain_.Threads();
  IterationShortfall unconverged;
#pragma omp parallel for schedule(runtime) num_threads(threads) reduction(raise : unconverged)
  for (int32_t b = 0; b < blocks; ++b) {
    const int32_t top = first + b * blockRows, bottom = std::min(last, top + blockRows - 1);
    double* above = scratch_.data() + static_cast<size_t>(omp_get_thread_num()) * 2 * static_cast<size_t>(width_);
    double* below = above + width_;
    // the new water of row q as this block sees it
    const auto row = [&](int32_t q) -> const double* {
      // The rows bordering the block belong to other blocks and may be half written in next. The
      // kernel therefore takes this thread's own scratch copies of them, which the balance
      // recomputes from the old state.
      if (halo && q == top - 1 && q >= first) return above;
      if (halo && q == bottom + 1 && q <= last) return below;
      return next + Index(q, 0);
    };
    double unused = 0.0;
    if (halo && top - 1 >= first) BalanceRow(x, top - 1, above, false);
    const auto kernelRow = [&](int32_t q) {
      if (keep) ShareRow(x, q, row(q), nextShare + Index(q, 0));
      else KernelRow(x, q, row(q - 1), row(q), row(q + 1), nextShare + Index(q, 0), unused, unconverged);
    };
    for (int32_t r = top; r <= bottom; ++r) {
      BalanceRow(x, r, next + Index(r, 0), true);
      // The kernel trails the balance by one row because row r - 1 needs the new water of row r as
      // well. The block's bottom row is done after the loop, when the row below it is available.
      if (kernel && r > top) kernelRow(r - 1);
    }
    if (kernel) {
      if (halo && bottom + 1 <= last) BalanceRow(x, bottom + 1, below, false);
      kernelRow(bottom);
    }
  }
  return unconverged;
}

void ExplicitRouting::ShareRow(const Pass& x, int32_t r, const double* here, double* share) const {
  const int32_t copy = dischargeCopy_;
  for (int32_t c = domain_.FirstColumn(r), end = domain_.LastColumn(r); c <= end; ++c) {
    const size_t i = Index(r, c);
    if (flags_[i] & kComputed) share[c] = ShareOf(OutflowOf(i, copy), here[c], x.dt);
  }
}

// Computes the velocities and discharges of one row from the water depths of three rows, making
// the flow partition first where it is not fixed. Discharges go to the copy the running balance is
// not reading; weights, velocities and kinds are overwritten in place, which works because a cell
// touches just its own entries.
void ExplicitRouting::KernelRow(const Pass& x, int32_t r, const double* above, const double* here,
                                const double* below, double* share, double& shortest,
                                IterationShortfall& unconverged) {
  const ExplicitGrids& g = *x.grids;
  const CellLanduse& land = *x.landuse;
  const double cs = settings_.cellSize;
  const int32_t method = settings_.method;
  const bool heads = HeadsCount(), fixed = FixedPartition(), single = SingleDirection();
  const int32_t current = dischargeCopy_, copy = x.kernelWrites ? 1 - current : current;
  const double* rows[3] = {above, here, below};
  const double* ground = g.elevation[r];
  // the elevation model's rows r - 1, r and r + 1 (inside the grid where read)
  const double* elevation[3] = {r > 1 ? g.elevation[r - 1] : nullptr, ground,
                                r < nrows_ ? g.elevation[r + 1] : nullptr};
  // what the flow laws take of a cell; every field but the row's is set anew for each
  IterationShortfall left;
  CellFlow cell;
  cell.unconverged = &left;
  for (int32_t c = domain_.FirstColumn(r), end = domain_.LastColumn(r); c <= end; ++c) {
    const size_t i = Index(r, c);
    const uint32_t bits = flags_[i];
    if (!(bits & kComputed)) continue;
    const double h0 = here[c] / 1000.0;
    const double surface = ground[c] + (heads ? h0 : 0.0);
    // weights, velocities and discharges by direction as the flow laws take them (levels 1 to 8)
    double w[10] = {}, v[10] = {}, q[10] = {};
    int32_t main = main_[i];
    const auto weights = [&] {
      if (!single) std::copy_n(weight_.data() + 8 * i, 8, w + 1);
      else if (main > 0) w[main] = 1.0;
    };
    // the surfaces of the neighbours (bit d of directions) for the partition and the slopes
    double z[9] = {};
    const auto surfaces = [&](uint32_t directions) {
      // Visits the set bits from low to high; left &= left - 1 clears the lowest, so 0b0110 yields
      // directions 1 and 2. The mask with the present bits also keeps the null elevation rows
      // beyond the grid from being read, since such neighbours never get a present bit.
      for (uint32_t left = directions & bits & kPresentBits; left != 0; left &= left - 1) {
        const int32_t k = std::countr_zero(left);
        const int32_t cc = c + kColumnOffset[k];
        z[k] = elevation[1 + kRowOffset[k]][cc] +
               (heads && Counts(bits, k) ? rows[1 + kRowOffset[k]][cc] / 1000.0 : 0.0);
      }
    };
    int32_t kind;
    double held;  // directions whose weight held (8: the discharges may stay)
    if (fixed) {
      kind = kind_[i];
      held = kind == kRiverCell ? held_[i] : x.kernelStep > 0 ? 8.0 : 0.0;
    } else {
      const Neighbourhood n = MakeNeighbourhood(
          r, c, nrows_, ncols_, (bits & kRiver) != 0, [&](int32_t rr, int32_t cc) { return elevation[1 + rr - r][cc]; },
          [&](int32_t rr, int32_t cc) { return heads ? rows[1 + rr - r][cc] / 1000.0 : 0.0; },
          [&](int32_t k) { return Counts(bits, k); });
      const SlopeAspect sa = SlopeAndAspectOf(n, cs);
      kind = sa.kind;
      // Loads the previous weights before the new partition replaces them, so that the two can be
      // compared. A river cell is not partitioned and keeps its old weights, main direction and
      // held count.
      weights();
      if (kind != kRiverCell) {
        surfaces(kPresentBits);
        PartitionInput in;
        in.method = method;
        in.kind = kind;
        in.slope = sa.slope;
        in.aspect = sa.aspect;
        in.surface = surface;
        in.planCurvature = g.planCurvature[r][c];
        in.present = bits & kPresentBits;
        for (int32_t k = 1; k <= 8; ++k) in.z[static_cast<size_t>(k)] = z[k];
        const Partition p = FlowPartitionOf(in);
        double same = 0.0;
        for (int32_t k = 1; k <= 8; ++k) {
          const double weight = p.weight[static_cast<size_t>(k)];
          // Counts the directions whose weight moved by at most 0.01, including those that stay at
          // 0. If 0.60 and 0.40 become 0.605 and 0.395, all eight hold; at 0.58 and 0.42 just six
          // do, and the discharges are computed again.
          if (x.kernelStep > 0 && std::fabs(weight - w[k]) <= 0.01) same += 1.0;
          w[k] = weight;
        }
        if (!single) std::copy_n(w + 1, 8, weight_.data() + 8 * i);
        main = p.main;
        main_[i] = static_cast<int8_t>(main);
        held_[i] = static_cast<int8_t>(same);
        kind = p.kind;
      }
      kind_[i] = static_cast<int8_t>(kind);
      held = held_[i];
    }

    // Old discharges are reused only when all eight weights held. Step 0, the marker step and
    // method 5 compute them regardless, so that they still follow the changing depth. Reuse means
    // copying: the index is swapped for the whole grid, so the other copy must be complete.
    if (held == 8.0 && x.kernelStep != 0 && x.kernelStep != x.marker && method != 5) {
      // the partition held: the discharges stay
      if (copy != current) {
        if (single) {
          discharge_[copy][i] = discharge_[current][i];
          direction_[copy][i] = direction_[current][i];
        } else {
          std::copy_n(discharge_[current].data() + 8 * i, 8, discharge_[copy].data() + 8 * i);
        }
      }
    } else {
      if (fixed) weights();
      // In the remaining case the partition above has already loaded the surfaces of the present
      // neighbours.
      if (fixed || kind == kRiverCell) {
        uint32_t flowing = 0;  // the slopes look towards the directions with weight and opposite them
        for (int32_t k = 1; k <= 8; ++k)
          if (w[k] > 0.0) flowing |= 1u << k | 1u << Opposite(k);
        surfaces(flowing);
      }
      // the velocities the last computation left (0 where no water flowed)
      if (!single) std::copy_n(velocity_.data() + 8 * i, 8, v + 1);
      else if (main > 0 && direction_[current][i] == main) v[main] = velocity_[i];
      cell.kind = kind;
      cell.main = main;
      cell.depth = h0;
      cell.ground = ground[c];
      cell.surface = surface;
      cell.z = z;
      cell.weight = w;
      cell.criticalShearStress = g.criticalShearStress[r][c];
      const size_t e = static_cast<size_t>(r) * static_cast<size_t>(land.stride) + static_cast<size_t>(c);
      cell.landuse = &land.laws[method == 5 ? 0 : land.entry[e]];
      cell.residueCoverage = cell.stemDiameter = land.dateValue[e];
      DirectionVelocitiesOf(settings_, cell, v, q);
      // Kept as the starting values for this cell's next velocity computation. With a single
      // direction they are used again only if the main direction is unchanged; otherwise the
      // iteration starts from 0.
      if (!single) std::copy_n(v + 1, 8, velocity_.data() + 8 * i);
      else velocity_[i] = main > 0 ? v[main] : 0.0;
      if (x.kernelWrites) {
        if (single) {
          discharge_[copy][i] = main > 0 ? q[main] : 0.0;
          direction_[copy][i] = static_cast<int8_t>(main);
        } else {
          std::copy_n(q + 1, 8, discharge_[copy].data() + 8 * i);
        }
      }
    }
    // The time water needs to cross one cell limits the internal step: a 10 m cell at 0.4 m/s
    // gives 25 s. Directions with almost no weight or speed are ignored, so they cannot lengthen
    // or shorten the result.
    if (x.kernelStep == 0)
      for (int32_t k = 1; k <= 8; ++k)
        if (w[k] > 0.0001 && v[k] > 0.00001) shortest = std::min(shortest, cs / v[k]);
    if (share) share[c] = ShareOf(OutflowOf(i, copy), here[c], x.dt);
  }
  unconverged.Raise(left);
}

// The velocity grid receives the number of the main direction, as level 0 of the velocity stack
// does, and the flux grid the discharge in that direction.
void ExplicitRouting::Report(const Pass& x, int32_t r, int32_t c) {
  const size_t i = Index(r, c);
  const int32_t main = main_[i];
  x.grids->velocityGrid[r][c] = main;
  x.grids->fluxGrid[r][c] = main > 0 ? DischargeOf(i, main) : 0.0;
}

// With full false it computes just the new water into next and writes no grids, tracers or sums.
// StepPass relies on this when it recomputes a neighbouring block's row, which would otherwise be
// booked twice.
void ExplicitRouting::BalanceRow(const Pass& x, int32_t r, double* next, bool full) {
  if (SingleDirection()) BalanceRowOf<true>(x, r, next, full);
  else BalanceRowOf<false>(x, r, next, full);
}

// Computes a row's new water from the old copies alone, so rows can run in any order. Each cell
// gathers its inflow from its neighbours instead of pushing its outflow to them, which keeps
// threads from writing to the same cell. The template parameter settles the storage layout at
// compile time.
template <bool kSingle>
void ExplicitRouting::BalanceRowOf(const Pass& x, int32_t r, double* next, bool full) {
  const ExplicitGrids& g = *x.grids;
  const std::vector<ExplicitTracer>& tracers = *x.tracers;
  const size_t tracerCount = full ? tracers.size() : 0;
  const double dt = x.dt, area = settings_.cellSize * settings_.cellSize;
  const bool first = x.step == 0, last = x.step + 1 == x.count;
  const int32_t copy = dischargeCopy_, from = waterCopy_;
  const double* water = water_[from].data();
  const double* share = share_[from].data();
  const double* discharge = discharge_[copy].data();
  const int8_t* direction = kSingle ? direction_[copy].data() : nullptr;
  ptrdiff_t offset[9] = {};
  for (int32_t d = 1; d <= 8; ++d) offset[d] = kRowOffset[d] * static_cast<ptrdiff_t>(width_) + kColumnOffset[d];
  // the discharge of neighbour d towards the cell, as much as the neighbour can pay; a
  // neighbour outside or without a zone value has none (its discharges stay 0)
  const auto inflowFrom = [&](size_t i, int32_t d) {
    // Neighbour d feeds this cell through the opposite direction. Scaling by the neighbour's share
    // makes the amount received match the amount the neighbour's own balance gives away.
    const size_t n = static_cast<size_t>(static_cast<ptrdiff_t>(i) + offset[d]);
    const int32_t back = Opposite(d);
    if constexpr (kSingle) return direction[n] == back ? discharge[n] * share[n] : 0.0;
    else return discharge[8 * n + static_cast<size_t>(back - 1)] * share[n];
  };
  const auto outflowOf = [&](size_t i) {
    if constexpr (kSingle) {
      const double q = discharge[i];
      return q > 0.0 ? q : 0.0;
    } else {
      double out = 0.0;
      for (int32_t k = 0; k < 8; ++k)
        if (discharge[8 * i + static_cast<size_t>(k)] > 0.0) out += discharge[8 * i + static_cast<size_t>(k)];
      return out;
    }
  };
  double tracerIn[kMaxTracers];
  const bool leftSum = full && last && g.water != nullptr;
  double left = 0.0;
  for (int32_t c = domain_.FirstColumn(r), end = domain_.LastColumn(r); c <= end; ++c) {
    const size_t i = Index(r, c);
    const uint32_t bits = flags_[i];
    if (!(bits & kComputed)) continue;
    // the inflow in direction order (a term of 0 leaves the sum as it is)
    double in = 0.0;
    if (tracerCount == 0) {
      in += inflowFrom(i, 1);
      in += inflowFrom(i, 2);
      in += inflowFrom(i, 3);
      in += inflowFrom(i, 4);
      in += inflowFrom(i, 5);
      in += inflowFrom(i, 6);
      in += inflowFrom(i, 7);
      in += inflowFrom(i, 8);
    } else {
      for (size_t k = 0; k < tracerCount; ++k) tracerIn[k] = 0.0;
      for (int32_t d = 1; d <= 8; ++d) {
        const double q = inflowFrom(i, d);
        const size_t n = static_cast<size_t>(static_cast<ptrdiff_t>(i) + offset[d]);
        in += q;
        for (size_t k = 0; k < tracerCount; ++k) tracerIn[k] += concentration_[from][k][n] * q;
      }
    }
    const double inflow = in * dt;
    const double outflow = dt * outflowOf(i) * share[i];
    // Volume to millimetres over the cell: 0.002 m³/s for 20 s is 0.04 m³, which on a 10 m cell of
    // 100 m² is 0.4 mm.
    const double inMm = inflow * 1000.0 / area;
    double outMm = outflow * 1000.0 / area;
    const double s = water[i];
    // a cell that cannot pay its full outflow gives exactly what it holds
    if (share[i] < 1.0) outMm = s;
    double mass[kMaxTracers];
    for (size_t k = 0; k < tracerCount; ++k) {
      tracerIn[k] *= 1000.0 * dt;
      const double ct = concentration_[from][k][i];
      // The tracer balance in concentration times millimetres: inflow, minus what leaves at the
      // old concentration, plus what was there. With 0.4 mm at concentration 2, a clean inflow of
      // 0.4 mm and an outflow of 0.2 mm, the mass is 0 - 0.4 + 0.8 = 0.4 in 0.6 mm of water, a new
      // concentration of about 0.67.
      mass[k] = tracerIn[k] / area - outMm * ct + ct * s;
    }
    double after = inMm + s - outMm;
    const bool empty = after < 0.0;
    // The outflow is cut by the deficit so that the reported amounts still balance and the water
    // never goes below 0.
    if (empty) {
      outMm += after;
      after = 0.0;
    }
    const bool river = (bits & kRiver) != 0;
    next[c] = river ? 0.0 : after;
    if (!full) continue;
    for (size_t k = 0; k < tracerCount; ++k) {
      const double ct = empty ? 0.0 : after > 0.0 ? mass[k] / after : 0.0;
      std::vector<double>& concentration = concentration_[1 - from][k];
      if (river) {
        tracers[k].concentrationIn[r][c] += ct * after;
        concentration[i] = 0.0;
      } else {
        concentration[i] = ct;
      }
      if (last) {
        tracers[k].storage[r][c] = concentration[i];
        tracers[k].flux[r][c] = tracerIn[k];
      }
    }
    // Water reaching a river cell leaves the routing at every step and collects in the direct
    // flow. The first step replaces the old value rather than adding to it, because the
    // handed-over water is already part of after.
    if (river) g.directFlow[r][c] = (first ? 0.0 : g.directFlow[r][c]) + after;
    else if (first) g.directFlow[r][c] = 0.0;
    // The inflow, outflow and tracer fluxes written here belong to the last internal step alone
    // and are not sums over the sub-step.
    if (last) {
      g.qIn[r][c] = inMm;
      g.qOut[r][c] = outMm;
      g.siltingUpStorage[r][c] = next[c];
      g.head[r][c] = next[c] / 1000.0;
      if (leftSum) left += next[c] * (g.weights ? g.weights[r][c] : 1.0);
      Report(x, r, c);
    }
  }
  if (leftSum) g.water->Row(r)[1] = left;
}

}  // namespace surface
