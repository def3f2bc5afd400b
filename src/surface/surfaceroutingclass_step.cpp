// One soil sub-step of the surface routing: the water of "directflow" is
// routed in internal time steps of stable length, by the explicit methods 1
// to 5 (ExplicitRouting) or the head method 6, river cells pass what reaches
// them back to "directflow", and the sub-step's runoff enters the flow-time
// zones.
#include <cmath>

#include "core/Parallel.h"
#include "io/NumberText.h"
#include "surface/surfaceroutingclass.h"

// Routes one soil sub-step and books its water. RunExplicit or RunHeads moves the surface water in
// internal steps, then FinalPass turns the result into zone sums, tracer storages and the storage
// statistic. All of them work in place on shared grids such as directFlow_ and siltingUpStorage_,
// so FinalPass can only follow the routing. substepWater_ is prepared before the routing and
// totalled after it; its two sums feed the counters that AccountWater reads and resets. Steps
// whose iterations did not converge are noted on the way and logged by ReportUnconvergedSteps.
void surfaceroutingclass::RunStep(const StepDate& date) {
  if (flowControl_ <= 0) return;
  SetDate(date);
  RefreshDateValues(date);
  // Seconds of one sub-step: 60 minutes in 4 sub-steps give 900 s. The lower bound of 1 avoids a
  // division by zero.
  const double t = timeInterval_ / std::max(substeps_, 1) * 60.0;
  // Two sums are kept: [0] for the water received and [1] for the water left on the surface.
  substepWater_.Prepare(domain_, 2);
  if (flowPathMethod_ == 6) RunHeads(t);
  else RunExplicit(t);
  FinalPass();
  double sums[2];
  substepWater_.Total(sums);
  waterReceived_ += sums[0];
  // what stays on the surface, for the soil's next sub-step or the silting-up's next step
  waterLeft_ += sums[1];
}

void surfaceroutingclass::RunExplicit(double t) {
  surface::ExplicitGrids g;
  g.elevation = elevation_;
  g.planCurvature = planCurvature_;
  g.criticalShearStress = criticalShearStress_;
  g.riverDepth = riverDepth_;
  g.riverWidth = riverWidth_;
  g.directFlow = directFlow_;
  g.siltingUpStorage = siltingUpStorage_;
  g.head = head_;
  g.qIn = qIn_;
  g.qOut = qOut_;
  g.velocityGrid = velocityGrid_;
  g.fluxGrid = fluxGrid_;
  g.interFlow = interFlow_;
  g.weights = relCellArea_;
  g.water = &substepWater_;
  const surface::CellLanduse landuse{landuseLaws_.data(), cellLanduse_.data(), cellDateValue_.data(),
                                     geometry_.ncols + 1};
  std::vector<surface::ExplicitTracer> tracers(static_cast<size_t>(tracerCount_));
  for (int32_t k = 1; k <= tracerCount_; ++k) {
    const size_t i = static_cast<size_t>(k);
    // The routing counts tracers from 0 and the module from 1, so tracer k goes to place k - 1.
    surface::ExplicitTracer& tracer = tracers[i - 1];
    tracer.concentrationIn = tracerConcQD_[i];
    tracer.storage = tracerRecords_[i].storage;
    tracer.flux = tracerRecords_[i].flux;
    tracer.siltingUpStorage = tracerStorage_[i];
    // Decay is applied at the hand-over only when the module keeps tracer storages of its own;
    // RunHeads follows the same condition.
    if (!tracerStorageFromSiltingUp_ && (*tracerTable_)[i].radioactive) tracer.handOverDecay = tracerSubstepDecay_[i];
  }
  // river cells keep what the stacks last had for them as land cells
  const uint64_t revisions[2] = {(*store_)[riverPositions_[0]].revision, (*store_)[riverPositions_[1]].revision};
  if (revisions[0] != riverRevisions_[0] || revisions[1] != riverRevisions_[1]) explicit_.KeepLandLevels();
  // Remembered so that later sub-steps skip KeepLandLevels until one of the two river grids gets a
  // new revision.
  riverRevisions_[0] = revisions[0];
  riverRevisions_[1] = revisions[1];
  const surface::ExplicitRouting::Steps steps = explicit_.Run(t, g, landuse, tracers);
  internalTimeStep_ = steps.length;
  internalStepCount_ = steps.count;
  if (steps.unconverged.velocity > 0.0) unconverged_.Note(Date(), steps.unconverged.velocity);
  if (steps.unconverged.Drag())
    dragUnconverged_.Note(Date(), steps.unconverged.dragLength, steps.unconverged.dragFactor);
  ReportFloatingPointError(0, 0, 99, 0, 0.0, 0.0, 0.0, 0.0, 0.0);
}

// Hands the water over as heads and then repeats kernel and balance until the sub-step is used up.
// The length of the internal steps is chosen once, from the velocities of the first kernel call,
// and kept for the rest of the sub-step.
void surfaceroutingclass::RunHeads(double t) {
  const int32_t tracers = tracerCount_;
  domain_.ForEachRow([&](int32_t r) {
    double handed = 0.0;  // the balance's, with the interflow handed over beside
    for (int32_t c = domain_.FirstColumn(r), last = domain_.LastColumn(r); c <= last; ++c) {
      if (!domain_.IsValid(r, c)) continue;
      const double water = directFlow_[r][c];
      handed += (water + (interFlow_ ? interFlow_[r][c] : 0.0)) * (relCellArea_ ? relCellArea_[r][c] : 1.0);
      // The water is in mm and the heads in m: 5 mm on a cell at 100 m give a head of 100.005 m.
      head_[r][c] = water / 1000.0 + elevation_[r][c];
      headOld_[r][c] = head_[r][c];
      // Taken before directFlow_ is cleared below, as both start from the same water.
      siltingUpStorage_[r][c] = water;
      for (int32_t k = 1; k <= tracers; ++k) {
        const size_t i = static_cast<size_t>(k);
        double concentration = tracerConcQD_[i][r][c];
        if (!tracerStorageFromSiltingUp_ && (*tracerTable_)[i].radioactive) concentration *= tracerSubstepDecay_[i];
        tracerRecords_[i].storage[r][c] = concentration;
        tracerStorage_[i][r][c] = 0.0;
        // From here on the grid gathers what reaches the river cells; FinalPass divides it by
        // their direct flow to get a concentration again. It must therefore start at 0.
        tracerConcQD_[i][r][c] = 0.0;
      }
      // a river cell's own water is its direct runoff at once
      if (!IsRiver(r, c)) directFlow_[r][c] = 0.0;
    }
    // Each row writes its own place, so rows share no running sum.
    substepWater_.Row(r)[0] = handed;
  });

  BuildBasinCells();
  internalTimeStep_ = minSubTimeStep_;
  double elapsed = 0.0;
  int32_t step = 0;
  // Half a smallest step of tolerance keeps rounding in elapsed from adding a needless step: with
  // a minimum of 1 s, a sub-step of 900 s is done at 899.5 s.
  while (elapsed < t - minSubTimeStep_ / 2.0) {
    // the heads stand as the last internal step's balance summed them
    if (step == 0) SumSurfaceWater(surfaceBefore_);
    else surfaceBefore_.swap(surfaceAfter_);
    HeadKernel(step);
    if (step == 0) {
      const double s = StableTimeStep();
      // Divides the sub-step into equal parts shorter than the stable length: for t = 900 and s =
      // 400, trunc(2.25) + 1 gives 3 steps of 300 s. The two limits are applied afterwards.
      internalTimeStep_ = t / (std::trunc(t / s) + 1.0);
      if (internalTimeStep_ < minSubTimeStep_) internalTimeStep_ = minSubTimeStep_;
      else if (internalTimeStep_ > maxSubTimeStep_) internalTimeStep_ = maxSubTimeStep_;
    }
    HeadBalance();
    ++step;
    elapsed += internalTimeStep_;
  }
  internalStepCount_ = step;
}

// Longest step in which water crosses no more than one cell, the smallest of cell size over speed
// for all valid cells and the 8 directions: 100 m at 0.25 m/s gives 400 s. Needs velocityStack_
// filled by the kernel.
double surfaceroutingclass::StableTimeStep() const {
  const double cs = geometry_.cellSize;
  // Stands when nothing flows; the caller then gets trunc(0) + 1, a single step.
  double s = 1e36;
  const int threads = domain_.Threads();
#pragma omp parallel for schedule(runtime) reduction(min : s) num_threads(threads)
  for (int32_t r = firstRow_; r <= lastRow_; ++r)
    for (int32_t c = domain_.FirstColumn(r); c <= domain_.LastColumn(r); ++c) {
      if (!domain_.IsValid(r, c)) continue;
      const double* v = velocityStack_[r][c];
      for (int32_t d = 1; d <= 8; ++d)
        if (v[d] != 0.0) s = std::min(s, std::fabs(cs / v[d]));
    }
  return s;
}

void surfaceroutingclass::BuildBasinCells() {
  // The lists are built once and used again by later sub-steps, so the sub-basins must not change
  // while they stand.
  if (!basinCells_.Empty()) return;
  basinCells_.Build(
      firstRow_, lastRow_,
      [&](int32_t r, int32_t& first, int32_t& last) {
        first = domain_.FirstColumn(r);
        last = domain_.LastColumn(r);
      },
      [&](int32_t r, int32_t c) { return domain_.IsValid(r, c) ? SubbasinOf(r, c) : -1; });
}

void surfaceroutingclass::FinalPass() {
  const int32_t tracers = tracerCount_, n = subbasinCount_;
  const double substeps = substeps_;
  zonalstatistic* storage = statistics_[4].writer.get();
  if (tracers > 0)
    domain_.ForEachCell([&](int32_t r, int32_t c) {
      const bool river = IsRiver(r, c);
      const double direct = directFlow_[r][c];
      for (int32_t k = 1; k <= tracers; ++k) {
        const size_t i = static_cast<size_t>(k);
        // The tracer storages go back to the grid that outlasts the sub-step, and the working copy
        // is cleared for the next one.
        tracerStorage_[i][r][c] = tracerRecords_[i].storage[r][c];
        tracerRecords_[i].storage[r][c] = 0.0;
        // Turns the gathered amount into a concentration; a river cell that received no water gets
        // 0 instead of a division by zero.
        if (river) tracerConcQD_[i][r][c] = direct > 0.0 ? tracerConcQD_[i][r][c] / direct : 0.0;
      }
    });
  // the storage statistic, the direct-flow zones and the interflow zones of
  // each sub-basin are tasks of their own that add the basin's cells in row
  // order: a few large sub-basins still give several tasks
  BuildBasinCells();
  enum Kind : int32_t { kStorage, kDirectFlow, kInterflow, kKinds };
  const int64_t tasks = int64_t{basinCells_.Basins()} * kKinds;
#pragma omp parallel for schedule(dynamic, 1) num_threads(ParallelThreads(basinCells_.Cells()))
  for (int64_t task = 0; task < tasks; ++task) {
    // Each task number holds a sub-basin and a kind: with 3 kinds, task 7 is sub-basin 2 and kind
    // 1, its direct flow. No two tasks write to the same zone queue, so the sums need no locks.
    const auto q = static_cast<int32_t>(task / kKinds);
    const auto kind = static_cast<int32_t>(task % kKinds);
    // Numbers outside 1 to n have no zone queue; their cells can reach the storage statistic only.
    if (kind == kStorage ? storage == nullptr : q < 1 || q > n) continue;
    for (const auto* cell = basinCells_.Begin(q); cell != basinCells_.End(q); ++cell) {
      const int32_t r = cell->first, c = cell->second;
      if (kind == kStorage) {
        storage->AddCellValue(r, c, q, siltingUpStorage_[r][c], 1.0);
        continue;
      }
      const size_t f = static_cast<size_t>(FlowTimeZoneOf(r, c));
      const double w = relCellArea_ ? relCellArea_[r][c] : 1.0;
      if (kind == kDirectFlow) {
        const bool river = IsRiver(r, c);
        const double direct = directFlow_[r][c];
        // One test covers both grids, since a value that is not finite in either makes the sum not
        // finite.
        finiteWatch_.Watch(direct + siltingUpStorage_[r][c]);
        FlowTimeZone& d = zoneQueues_.DirectFlow(0, q)[f];
        d.count += 1.0;
        d.relCellSum += w;
        // Only river cells add runoff, as water on land cells has not arrived yet; land cells
        // still count in the lines above. With 4 sub-steps, a direct flow of 2 and a weight of
        // 0.5, the sum grows by 4.
        if (river) d.sum += substeps * direct * w;
        for (int32_t k = 1; k <= tracers; ++k) {
          const bool evaporating = (*tracerTable_)[static_cast<size_t>(k)].evaporating == 1;
          FlowTimeZone& dt = zoneQueues_.DirectFlow(k, q)[f];
          // For a tracer the cells are counted by their water, not by 1, so that cells with more
          // runoff weigh more.
          dt.count += direct;
          dt.relCellSum += w * direct;
          if (river)
            dt.sum += tracerConcQD_[static_cast<size_t>(k)][r][c] * w * substeps * (evaporating ? direct : 1.0);
        }
        continue;
      }
      const double inter = interFlow_[r][c];
      FlowTimeZone& i = zoneQueues_.Interflow(0, q)[f];
      i.count += 1.0;
      // "interflow" holds the amount of one sub-step, like "directflow": the zone sums take the step's
      i.sum += substeps * inter * w;
      i.relCellSum += w;
      for (int32_t k = 1; k <= tracers; ++k) {
        const bool evaporating = (*tracerTable_)[static_cast<size_t>(k)].evaporating == 1;
        FlowTimeZone& it = zoneQueues_.Interflow(k, q)[f];
        it.count += inter;
        it.relCellSum += w * inter;
        it.sum += tracerConcQI_[static_cast<size_t>(k)][r][c] * w * substeps * (evaporating ? inter : 1.0);
      }
    }
  }
}

void surfaceroutingclass::ReportUnconvergedSteps() {
  if (flowControl_ <= 0) return;
  const bool heads = flowPathMethod_ == 6;
  // Method 6 iterates on heads, so its error is in m; the other methods iterate on velocities in
  // m/s.
  unconverged_.Report(*log_, {name_, heads ? "the iteration of the water heads (method 6)" : "the velocity iteration",
                              "its iteration steps of the velocity", maxIterStepsVelocity_,
                              "the maximum iteration error of the velocity", maxIterErrorVelocity_,
                              heads ? "m" : "m/s",
                              heads ? "the heads of its last sweep stand; raise its iteration steps"
                                    : "the velocities of its last iteration stand; raise its iteration steps"});
  dragUnconverged_.Report(*log_, {name_, "the vegetation drag law", "its iteration steps of the drag",
                                  maxIterStepsDrag_, "the maximum iteration error of the drag", maxIterErrorDrag_, "m",
                                  "the roughness of its last iterations stands; raise its iteration steps"},
                          " in its length A_NL",
                          " in its factor B, whose bound is " + numtext::ExactText(surface::kDragFactorBound));
}
