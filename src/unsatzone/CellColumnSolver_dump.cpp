// Dump mode of the cell column solver: the start of every water sub-step is
// kept; a result outside its valid range is found, kept and optionally
// repaired in the thread, and written after the loop in row order.
#include <algorithm>
#include <cmath>

#include "core/DiagnosticsLog.h"
#include "core/ModelError.h"
#include "unsatzone/CellColumnSolver.h"
#include "unsatzone/CellColumnSolverState.h"

namespace {
constexpr double kAbsent = -9998.9;    // at or below: an empty snow layer
constexpr double kHottest = 70.0;      // degrees C
constexpr double kExtreme = 0.001;     // K beyond every neighbour
// Repair clamps to this same bound, and TestState compares strictly, so a clamped baseflow passes
// the test.
constexpr double kBaseflowLimit = 10.0;

// +1 when t exceeds every neighbour by more than kExtreme, -1 when it lies
// more than kExtreme below every one, 0 otherwise.
int32_t Extreme(double t, const double* neighbours, int32_t count) {
  // Both flags start true and one neighbour can clear them, so count must be at least 1. With
  // neighbours 1.0 and 2.0, t = 2.0005 gives 0 and t = 2.002 gives 1.
  bool above = true, below = true;
  for (int32_t i = 0; i < count; ++i) {
    above = above && t > neighbours[i] + kExtreme;
    below = below && t < neighbours[i] - kExtreme;
  }
  return above ? 1 : (below ? -1 : 0);
}
}  // namespace

// WaterSubstep calls this before SubstepInputs and Baseflow, so d holds the water contents from
// before any uptake and the baseflow before it is spread over the sub-steps.
void CellColumnSolver::KeepSubstepStart(int32_t r, int32_t c, const CellState& cs, const ColumnWork& w,
                                        DumpRecord& d) const {
  d.subbasin = cs.subbasin;
  d.psim = w.psim;
  d.input = cs.B;
  d.baseflow = g_.baseflow[r][c];
  // The shorter of the two lists ends the copy; a land use layer without a grid is kept as nodata.
  for (size_t k = 0; k < d.transpiration.size() && k < g_.realTranspiration.size(); ++k)
    d.transpiration[k] = g_.realTranspiration[k] ? g_.realTranspiration[k][r][c] : nodata_;
  d.CopyColumn(w, heatOn_);
  d.dth = cs.dth;
  d.soil = cs.soilType;
  d.date = *cs.date;
  d.nw = cs.nw;
  d.dtw = cs.dtw;
  d.top = cs.cell.top;
  d.nh = cs.nh;
  d.r = cs.r;
  d.Tair = cs.Tair;
  d.Tsurf = cs.Tsurf;
  if (snowOn_) KeepSnow(r, c, d);
}

// Serves both records of an event: the start of the sub-step and, once something is found, the
// state after the iteration. Callers check snowOn_ first, since s_.snow is dereferenced here.
void CellColumnSolver::KeepSnow(int32_t r, int32_t c, DumpRecord& d) const {
  const LayeredSnowGrids& s = *s_.snow;
  const Matrix3D stacks[4] = {s.swes, s.swel, s.density, s.thickness};
  for (size_t a = 0; a < 4 && a < d.snowStacks.size(); ++a)
    for (int32_t l = 0; l <= s_.column.snowLayers; ++l) d.snowStacks[a][static_cast<size_t>(l)] = stacks[a][r][c][l];
  const Matrix values[4] = {s.upperIndex, s.storageSolid, s.storageLiquid, s.storageTotal};
  for (size_t v = 0; v < 4; ++v) d.snowValues[v] = values[v] ? values[v][r][c] : nodata_;
}

// Changes nothing. The checks are independent, so one event can carry several findings, but each
// check keeps only the first layer it hits from the top. Indices up to 0 are snow layers, those
// from 1 on are soil.
DumpFindings CellColumnSolver::TestState(int32_t r, int32_t c, const CellState& cs, const ColumnWork& w) const {
  DumpFindings f;
  const int32_t S = s_.column.snowLayers;
  const int32_t n = s_.column.soilLayers;
  const double b = g_.baseflow[r][c];
  f.dgw = b < -kBaseflowLimit || b > kBaseflowLimit;
  // The marker of an empty snow layer is negative too and must not count as negative water. With
  // thetaS = 0.45, a content of 0.4505 passes and 0.452 is a finding.
  for (int32_t i = 1 - S; i <= n; ++i)
    if ((w.thetaN[i] < 0.0 && w.thetaN[i] > kAbsent) || w.thetaN[i] > w.thetaS[i] + 0.001) {
      f.theta = i;
      break;
    }
  // A layer holding water above an empty one is a gap in the pack, so at least two snow layers are
  // needed.
  if (S >= 2)
    for (int32_t i = 2 - S; i <= 0; ++i)
      if (w.thetaN[i - 1] > 0.0 && w.thetaN[i] <= kAbsent) {
        f.thetaSnow = i;
        break;
      }
  if (heatOn_) {
    const int32_t top = cs.cell.top;
    for (int32_t i = 1 - S; i <= n; ++i) {
      const double t = w.T[i];
      if (t <= kAbsent) continue;
      // The absolute range comes first; the neighbours are compared only for a temperature inside
      // it.
      bool hit = t < -kHottest || t > kHottest;
      if (!hit) {
        // the layer below the column is the lower boundary
        const double below0 = i < n ? w.T0[i + 1] : cs.Tlow;
        const double below = i < n ? w.T[i + 1] : cs.Tlow;
        // The first layer of the column has the surface condition above it instead of a layer.
        // Start and end temperatures of the neighbours both count, because a layer may follow
        // either during the sub-step.
        if (i == top + 1) {
          const double nb[] = {w.T0[i], cs.nf * cs.Tsurf, below0, below};
          hit = Extreme(t, nb, 4) != 0;
        } else {
          const double nb[] = {w.T0[i], w.T0[i - 1], w.T[i - 1], below0, below};
          hit = Extreme(t, nb, 5) != 0;
        }
      }
      if (hit) {
        f.heat = i;
        break;
      }
    }
  }
  return f;
}

// Runs in the thread before GroundwaterTable and SurfaceAndPond, which then work with the repaired
// values. A finding names one layer only, so the loops go through all soil layers again.
void CellColumnSolver::Repair(int32_t r, int32_t c, const CellState& cs, ColumnWork& w,
                              const DumpFindings& f) const {
  const int32_t n = s_.column.soilLayers;
  if (f.dgw) g_.baseflow[r][c] = std::clamp(g_.baseflow[r][c], -kBaseflowLimit, kBaseflowLimit);
  if (f.theta != DumpFindings::kNone)
    for (int32_t i = 1; i <= n; ++i) {
      if (w.thetaN[i] < 0.0) w.thetaN[i] = 0.0;
      if (w.thetaN[i] > w.thetaS[i] + 0.001) w.thetaN[i] = w.thetaS[i];
    }
  if (f.heat != DumpFindings::kNone)
    for (int32_t i = 1; i <= n; ++i) {
      double& t = w.T[i];
      if (t < -kHottest || t > kHottest) {
        t = std::clamp(t, -kHottest, kHottest);
        continue;
      }
      // Going downward, w.T[i - 1] is already repaired when layer i is compared with it.
      const double below0 = i < n ? w.T0[i + 1] : cs.Tlow;
      const double below = i < n ? w.T[i + 1] : cs.Tlow;
      double nb[5];
      int32_t count;
      if (i == 1) {
        nb[0] = w.T0[1], nb[1] = cs.nf * cs.Tair, nb[2] = below0, nb[3] = below;
        count = 4;
      } else {
        nb[0] = w.T0[i], nb[1] = w.T0[i - 1], nb[2] = w.T[i - 1], nb[3] = below0, nb[4] = below;
        count = 5;
      }
      const int32_t e = Extreme(t, nb, count);
      // The layer is set to its nearest neighbour value: 5.0 among 1.0, 2.0, 2.5 and 3.0 becomes
      // 3.0.
      if (e > 0) t = *std::max_element(nb, nb + count);
      if (e < 0) t = *std::min_element(nb, nb + count);
    }
}

void CellColumnSolver::FinishDumps(DiagnosticsLog& log, PerThread<Scratch>& scratch) {
  if (!s_.dump.dumpMode) return;
  std::vector<DumpEvent> all;
  for (size_t i = 0; i < scratch.Size(); ++i) {
    std::vector<DumpEvent>& found = scratch[i].dumps;
    for (DumpEvent& e : found) all.push_back(std::move(e));
    // Emptied so that the next call does not write the same events again.
    found.clear();
  }
  // The order in the threads' lists depends on how the cells were shared out. Sorting before the
  // limit is applied also fixes which events get files.
  std::stable_sort(all.begin(), all.end(), [](const DumpEvent& a, const DumpEvent& b) {
    if (a.row != b.row) return a.row < b.row;
    if (a.column != b.column) return a.column < b.column;
    return a.substep < b.substep;
  });
  const int64_t maximum = s_.dump.maxDumpFiles;
  const bool layeredSnow = s_.column.snowLayers > 0;
  for (const DumpEvent& e : all) {
    // A maximum of 0 means no limit. With 3, the events met at counts 0, 1 and 2 are written and
    // the fourth is not.
    if (maximum == 0 || dumpCount_ < maximum) {
      const auto name = [&](bool readable) {
        return DumpFile::Name(s_.instance, e.findings, e.row, e.column, e.substep, e.start.date, readable);
      };
      // The grids count land use layers from 1, this list from 0.
      std::vector<double> landuse(static_cast<size_t>(s_.landuseLayers), nodata_);
      for (int32_t k = 1; k <= s_.landuseLayers; ++k)
        if (static_cast<size_t>(k) < g_.landuse.size() && g_.landuse[static_cast<size_t>(k)])
          landuse[static_cast<size_t>(k) - 1] = g_.landuse[static_cast<size_t>(k)][e.row][e.column];
      DumpFile::WriteBinary(name(false), e.start, landuse, heatOn_, layeredSnow);
      DumpFile::WriteReadable(name(true), e.current, e.start, heatOn_, layeredSnow);
    }
    // Counts unwritten events as well, and carries on over later calls, so the limit holds for all
    // of them together.
    ++dumpCount_;
    if (s_.dump.closeAfterDump)
      ThrowFatal(log, kDumpStop,
                 "\n\n -------- command line option -closeAfterDump active! "
                 "---------------------------------------------\n\n",
                 " a dumpfile has been written and Kavro aborts now.\n",
                 "-------------------------------------------------------------\n\n");
    // Only the message is left to do here, as WaterSubstep has repaired the cell already. The
    // count is raised by now, hence <= where the writing used <; without a limit nothing is
    // logged.
    if (s_.dump.repairAfterDump && maximum > 0 && dumpCount_ <= maximum) {
      log << "DEBUG: \n ---- command line option -repairAfterDump active! --------\n"
          << "setting the misbehaving parameter back to what is expected of it :-)";
      if (dumpCount_ == maximum) log << "\n continuing from now on without that message...";
      log << DiagnosticsLog::kEndMarker;
    }
  }
}
