// One soil sub-step of the surface routing: the water of "directflow" is
// routed in internal time steps of stable length by the explicit methods 1
// to 5 (kernel: partition and velocities; balance: storage update), river
// cells pass what reaches them back to "directflow", and the sub-step's
// runoff enters the flow-time zones.
#include <cmath>
#include <limits>

#include "core/Parallel.h"
#include "surface/surfaceroutingclass.h"

namespace {

inline size_t CellIndex(int32_t r, int32_t c, int32_t ncols) {
  return static_cast<size_t>(r) * static_cast<size_t>(ncols + 1) + static_cast<size_t>(c);
}

}  // namespace

void surfaceroutingclass::RunStep(const StepDate& date) {
  if (flowControl_ <= 0) return;
  SetDate(date);
  RefreshDateValues(date);
  const double t = timeInterval_ / std::max(substeps_, 1) * 60.0;
  const int32_t tracers = tracerCount_;
  const bool heads = flowPathMethod_ == 6;

  domain_.ForEachCell([&](int32_t r, int32_t c) {
    const double water = directFlow_[r][c];
    head_[r][c] = water / 1000.0 + (heads ? elevation_[r][c] : 0.0);
    if (heads) headOld_[r][c] = head_[r][c];
    siltingUpStorage_[r][c] = water;
    for (int32_t k = 1; k <= tracers; ++k) {
      const size_t i = static_cast<size_t>(k);
      double concentration = tracerConcQD_[i][r][c];
      if (!tracerStorageFromSiltingUp_ && (*tracerTable_)[i].radioactive) concentration *= tracerSubstepDecay_[i];
      tracerRecords_[i].storage[r][c] = concentration;
      tracerStorage_[i][r][c] = 0.0;
      tracerConcQD_[i][r][c] = 0.0;
    }
    directFlow_[r][c] = 0.0;
  });

  internalTimeStep_ = minSubTimeStep_;
  double elapsed = 0.0, dtKernel = minSubTimeStep_;
  int32_t step = 0, marker = 0;
  double stepCount = 0.0;
  while (elapsed < t - minSubTimeStep_ / 2.0) {
    if (heads) HeadKernel(step);
    else ExplicitKernel(step, marker, step > 0 ? internalTimeStep_ : 0.0);
    if (step == 0) {
      const double s = StableTimeStep();
      internalTimeStep_ = t / (std::trunc(t / s) + 1.0);
      if (internalTimeStep_ < minSubTimeStep_) internalTimeStep_ = minSubTimeStep_;
      else if (internalTimeStep_ > maxSubTimeStep_) internalTimeStep_ = maxSubTimeStep_;
      stepCount = std::trunc(t / internalTimeStep_) + 1.0;
    }
    if (step == marker) marker = static_cast<int32_t>(std::trunc(step + stepCount / (t / maxSubTimeStep_)));
    if (heads) {
      HeadBalance(dtKernel);
    } else {
      if (step == 0) LimitOutflow(internalTimeStep_);
      ExplicitBalance(internalTimeStep_);
    }
    ++step;
    elapsed += internalTimeStep_;
    dtKernel = internalTimeStep_;
  }
  internalStepCount_ = step;
  FinalPass();
}

double surfaceroutingclass::StableTimeStep() const {
  const double cs = geometry_.cellSize;
  const bool heads = flowPathMethod_ == 6;
  double s = 1e36;
  const int threads = domain_.Threads();
#pragma omp parallel for schedule(runtime) reduction(min : s) num_threads(threads)
  for (int32_t r = firstRow_; r <= lastRow_; ++r)
    for (int32_t c = domain_.FirstColumn(r); c <= domain_.LastColumn(r); ++c) {
      if (!domain_.IsValid(r, c)) continue;
      const double* v = velocityStack_[r][c];
      const double* w = weightStack_[r][c];
      for (int32_t d = 1; d <= 8; ++d) {
        if (heads) {
          if (v[d] != 0.0) s = std::min(s, std::fabs(cs / v[d]));
        } else if (w[d] > 0.0001 && v[d] > 0.00001) {
          s = std::min(s, cs / v[d]);
        }
      }
    }
  return s;
}

void surfaceroutingclass::ExplicitKernel(int32_t step, int32_t marker, double dt) {
  const int32_t ncols = geometry_.ncols;
  // methods 1 and 2 share the water by the terrain alone: the partition of
  // the first internal step holds for the whole run
  const bool fixed = flowPathMethod_ <= 2 && terrainPartitionDone_;
  domain_.ForEachCell([&](int32_t r, int32_t c) {
    const size_t i = CellIndex(r, c, ncols);
    int32_t kind;
    if (fixed) {
      kind = cellKind_[i];
      if (kind != surface::kRiverCell) {
        weightStack_[r][c][0] = step > 0 ? 8.0 : 0.0;
        velocityStack_[r][c][9] = siltingUpStorage_[r][c] / 1000.0 + elevation_[r][c];
      }
    } else {
      const surface::SlopeAspect sa = SlopeAndAspect(r, c);
      kind = sa.kind;
      FlowPartition(r, c, kind, step, sa.slope, sa.aspect);
      cellKind_[i] = static_cast<int8_t>(kind);
    }
    DirectionVelocities(r, c, step, marker, kind);
    if (dt > 0.0) outflowShare_[i] = OutflowShare(r, c, dt);
  });
  if (flowPathMethod_ <= 2) terrainPartitionDone_ = true;
  ReportFloatingPointError(0, 0, 99, 0, 0.0, 0.0, 0.0, 0.0, 0.0);
}

void surfaceroutingclass::FlowPartition(int32_t r, int32_t c, int32_t& kind, int32_t step, double slope,
                                        double aspect) {
  if (kind == surface::kRiverCell) return;
  const bool heads = HeadsCount();
  double* w = weightStack_[r][c];
  double old[9];
  for (int32_t k = 1; k <= 8; ++k) old[k] = w[k];
  surface::PartitionInput in;
  in.method = flowPathMethod_;
  in.kind = kind;
  in.slope = slope;
  in.aspect = aspect;
  in.surface = elevation_[r][c] + (heads ? head_[r][c] : 0.0);
  in.planCurvature = planCurvature_[r][c];
  const uint32_t bits = NeighbourBits(r, c);
  in.present = bits & 0x1FEu;
  for (int32_t k = 1; k <= 8; ++k) {
    if (!((bits >> k) & 1u)) continue;
    const int32_t rr = r + surface::kRowOffset[k], cc = c + surface::kColumnOffset[k];
    in.z[static_cast<size_t>(k)] = elevation_[rr][cc] + (heads && ((bits >> (8 + k)) & 1u) ? head_[rr][cc] : 0.0);
  }
  const surface::Partition p = surface::FlowPartitionOf(in);
  for (int32_t k = 1; k <= 8; ++k) w[k] = p.weight[static_cast<size_t>(k)];
  velocityStack_[r][c][0] = p.main;
  velocityGrid_[r][c] = p.main;
  velocityStack_[r][c][9] = siltingUpStorage_[r][c] / 1000.0 + elevation_[r][c];
  double unchanged = 0.0;
  if (step > 0)
    for (int32_t k = 1; k <= 8; ++k)
      if (std::fabs(w[k] - old[k]) <= 0.01) unchanged += 1.0;
  w[0] = unchanged;
  kind = p.kind;
}

double surfaceroutingclass::DirectionVelocities(int32_t r, int32_t c, int32_t step, int32_t marker, int32_t kind) {
  double* w = weightStack_[r][c];
  double* velocity = velocityStack_[r][c];
  double* flux = fluxStack_[r][c];
  const int32_t main = static_cast<int32_t>(velocity[0]);
  if (w[0] == 8.0 && step != 0 && step != marker && flowPathMethod_ != 5) {
    if (main > 0) flux[0] = flux[main];
    fluxGrid_[r][c] = flux[0];
    return flux[0];
  }
  const bool heads = HeadsCount();
  const int32_t ncols = geometry_.ncols;
  double z[9] = {};
  const uint32_t bits = NeighbourBits(r, c);
  // only directions with weight are used: their neighbours are present
  const auto surfaceOf = [&](int32_t k, int32_t rr, int32_t cc) {
    if ((bits >> k) & 1u) z[k] = elevation_[rr][cc] + (heads && ((bits >> (8 + k)) & 1u) ? head_[rr][cc] : 0.0);
  };
  surfaceOf(1, r - 1, c);
  surfaceOf(2, r - 1, c + 1);
  surfaceOf(3, r, c + 1);
  surfaceOf(4, r + 1, c + 1);
  surfaceOf(5, r + 1, c);
  surfaceOf(6, r + 1, c - 1);
  surfaceOf(7, r, c - 1);
  surfaceOf(8, r - 1, c - 1);
  surface::CellFlow cell;
  cell.kind = kind;
  cell.main = main;
  cell.depth = head_[r][c];
  cell.ground = elevation_[r][c];
  cell.surface = elevation_[r][c] + (heads ? head_[r][c] : 0.0);
  cell.z = z;
  cell.weight = w;
  cell.criticalShearStress = criticalShearStress_[r][c];
  const size_t i = CellIndex(r, c, ncols);
  const int32_t entry = flowPathMethod_ == 5 ? 0 : cellLanduse_[i];
  cell.landuse = &landuseLaws_[static_cast<size_t>(entry)];
  cell.residueCoverage = cell.stemDiameter = cellDateValue_[i];
  const double q = surface::DirectionVelocitiesOf(velocitySettings_, cell, velocity, flux);
  fluxGrid_[r][c] = q;
  return q;
}

double surfaceroutingclass::EffectiveRoughness(int32_t r, int32_t c, double v, double h, double u) const {
  const size_t i = CellIndex(r, c, geometry_.ncols);
  const surface::RoughnessParameters& p = landuseLaws_[static_cast<size_t>(cellLanduse_[i])];
  return surface::EffectiveRoughness(p, {minCropRoughnessDepth_, maxIterErrorDrag_, maxIterStepsDrag_},
                                     cellDateValue_[i], cellDateValue_[i], v, h, u);
}

double surfaceroutingclass::OutflowShare(int32_t r, int32_t c, double dt) const {
  const double* flux = fluxStack_[r][c];
  double out = 0.0;
  for (int32_t k = 1; k <= 8; ++k)
    if (flux[k] > 0.0) out += flux[k];
  out *= dt;
  const double water = siltingUpStorage_[r][c] / 1000.0 * geometry_.cellSize * geometry_.cellSize;
  return out > water ? (water > 0.0 ? water / out : 0.0) : 1.0;
}

void surfaceroutingclass::LimitOutflow(double dt) {
  const int32_t ncols = geometry_.ncols;
  domain_.ForEachCell([&](int32_t r, int32_t c) { outflowShare_[CellIndex(r, c, ncols)] = OutflowShare(r, c, dt); });
}

void surfaceroutingclass::CellInOutflow(int32_t r, int32_t c, double dt, double& inflow, double& outflow) {
  const int32_t ncols = geometry_.ncols, tracers = tracerCount_;
  double in = 0.0;
  const uint32_t bits = NeighbourBits(r, c);
  if (tracers == 0) {
    // the neighbours in direction order, each with the level that points back to the cell
    const ptrdiff_t width = ncols + 1;
    const double* share = outflowShare_.data() + CellIndex(r, c, ncols);
    const auto from = [&](int32_t d, int32_t rr, int32_t cc, ptrdiff_t offset) {
      if ((bits >> d) & 1u) in += fluxStack_[rr][cc][surface::Opposite(d)] * share[offset];
    };
    from(1, r - 1, c, -width);
    from(2, r - 1, c + 1, 1 - width);
    from(3, r, c + 1, 1);
    from(4, r + 1, c + 1, width + 1);
    from(5, r + 1, c, width);
    from(6, r + 1, c - 1, width - 1);
    from(7, r, c - 1, -1);
    from(8, r - 1, c - 1, -width - 1);
  } else {
    for (int32_t k = 1; k <= tracers; ++k) tracerRecords_[static_cast<size_t>(k)].flux[r][c] = 0.0;
    for (int32_t d = 1; d <= 8; ++d) {
      if (!((bits >> d) & 1u)) continue;
      const int32_t rr = r + surface::kRowOffset[d], cc = c + surface::kColumnOffset[d];
      const double q = fluxStack_[rr][cc][surface::Opposite(d)] * outflowShare_[CellIndex(rr, cc, ncols)];
      in += q;
      for (int32_t k = 1; k <= tracers; ++k)
        tracerRecords_[static_cast<size_t>(k)].flux[r][c] +=
            tracerStart_[static_cast<size_t>(k)][CellIndex(rr, cc, ncols)] * q;
    }
    for (int32_t k = 1; k <= tracers; ++k) tracerRecords_[static_cast<size_t>(k)].flux[r][c] *= 1000.0 * dt;
  }
  const double* flux = fluxStack_[r][c];
  double out = 0.0;
  for (int32_t d = 1; d <= 8; ++d)
    if (flux[d] > 0.0) out += flux[d];
  inflow = in * dt;
  outflow = dt * out * outflowShare_[CellIndex(r, c, ncols)];
}

void surfaceroutingclass::ExplicitBalance(double dt) {
  const int32_t ncols = geometry_.ncols, tracers = tracerCount_;
  const double area = geometry_.cellSize * geometry_.cellSize;
  // the neighbours' tracer concentrations as they were before this balance
  for (int32_t k = 1; k <= tracers; ++k) {
    std::vector<double>& start = tracerStart_[static_cast<size_t>(k)];
    start.resize(outflowShare_.size());
    const Matrix storage = tracerRecords_[static_cast<size_t>(k)].storage;
    domain_.ForEachCell([&](int32_t r, int32_t c) { start[CellIndex(r, c, ncols)] = storage[r][c]; });
  }
  domain_.ForEachCell([&](int32_t r, int32_t c) {
    double inflow, outflow;
    CellInOutflow(r, c, dt, inflow, outflow);
    const double in = inflow * 1000.0 / area;
    double out = outflow * 1000.0 / area;
    const double s = siltingUpStorage_[r][c];
    // a cell that cannot pay its full outflow gives exactly what it holds
    if (outflowShare_[CellIndex(r, c, ncols)] < 1.0) out = s;
    double mass[10];
    for (int32_t k = 1; k <= tracers; ++k) {
      const double ct = tracerRecords_[static_cast<size_t>(k)].storage[r][c];
      mass[k] = tracerRecords_[static_cast<size_t>(k)].flux[r][c] / area - out * ct + ct * s;
    }
    double next = in + s - out;
    if (next < 0.0) {
      out += next;
      next = 0.0;
      for (int32_t k = 1; k <= tracers; ++k) tracerRecords_[static_cast<size_t>(k)].storage[r][c] = 0.0;
    } else {
      for (int32_t k = 1; k <= tracers; ++k)
        tracerRecords_[static_cast<size_t>(k)].storage[r][c] = next > 0.0 ? mass[k] / next : 0.0;
    }
    qIn_[r][c] = in;
    qOut_[r][c] = out;
    siltingUpStorage_[r][c] = next;
    if (IsRiver(r, c)) {
      directFlow_[r][c] += next;
      for (int32_t k = 1; k <= tracers; ++k) {
        double& ct = tracerRecords_[static_cast<size_t>(k)].storage[r][c];
        tracerConcQD_[static_cast<size_t>(k)][r][c] += ct * next;
        ct = 0.0;
      }
      siltingUpStorage_[r][c] = 0.0;
      head_[r][c] = 0.0;
    } else {
      directFlow_[r][c] = 0.0;
      for (int32_t k = 1; k <= tracers; ++k) tracerConcQD_[static_cast<size_t>(k)][r][c] = 0.0;
      head_[r][c] = next / 1000.0;
    }
  });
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
        tracerStorage_[i][r][c] = tracerRecords_[i].storage[r][c];
        tracerRecords_[i].storage[r][c] = 0.0;
        if (river) tracerConcQD_[i][r][c] = direct > 0.0 ? tracerConcQD_[i][r][c] / direct : 0.0;
      }
    });
  // the storage statistic and the flow-time zones of each sub-basin are tasks
  // of their own that add the basin's cells in row order
  if (basinCells_.Empty())
    basinCells_.Build(
        firstRow_, lastRow_,
        [&](int32_t r, int32_t& first, int32_t& last) {
          first = domain_.FirstColumn(r);
          last = domain_.LastColumn(r);
        },
        [&](int32_t r, int32_t c) { return domain_.IsValid(r, c) ? SubbasinOf(r, c) : -1; });
  const int64_t tasks = int64_t{basinCells_.Basins()} * 2;
#pragma omp parallel for schedule(dynamic, 1) num_threads(ParallelThreads(basinCells_.Cells()))
  for (int64_t task = 0; task < tasks; ++task) {
    const auto q = static_cast<int32_t>(task / 2);
    const bool zones = task % 2 == 1;
    if (zones ? q < 1 || q > n : storage == nullptr) continue;
    for (const auto* cell = basinCells_.Begin(q); cell != basinCells_.End(q); ++cell) {
      const int32_t r = cell->first, c = cell->second;
      if (!zones) {
        storage->AddCellValue(r, c, q, siltingUpStorage_[r][c], 1.0);
        continue;
      }
      const bool river = IsRiver(r, c);
      const double direct = directFlow_[r][c], inter = interFlow_[r][c];
      const size_t f = static_cast<size_t>(FlowTimeZoneOf(r, c));
      const double w = relCellArea_ ? relCellArea_[r][c] : 1.0;
      FlowTimeZone& d = zoneQueues_.DirectFlow(0, q)[f];
      d.count += 1.0;
      d.relCellSum += w;
      if (river) d.sum += substeps * direct * w;
      FlowTimeZone& i = zoneQueues_.Interflow(0, q)[f];
      i.count += 1.0;
      // "interflow" holds the amount of one sub-step, like "directflow": the zone sums take the step's
      i.sum += substeps * inter * w;
      i.relCellSum += w;
      for (int32_t k = 1; k <= tracers; ++k) {
        const bool evaporating = (*tracerTable_)[static_cast<size_t>(k)].evaporating == 1;
        FlowTimeZone& dt = zoneQueues_.DirectFlow(k, q)[f];
        dt.count += direct;
        dt.relCellSum += w * direct;
        if (river)
          dt.sum += tracerConcQD_[static_cast<size_t>(k)][r][c] * w * substeps * (evaporating ? direct : 1.0);
        FlowTimeZone& it = zoneQueues_.Interflow(k, q)[f];
        it.count += inter;
        it.relCellSum += w * inter;
        it.sum += tracerConcQI_[static_cast<size_t>(k)][r][c] * w * substeps * (evaporating ? inter : 1.0);
      }
    }
  }
}
