// The cut of the top layer's exchange with the soil columns against the
// serial passes it replaced: every active cell in the order of its head,
// highest first, each cut from the cuts as they stand, over and over until
// none grows. Both end at the least cuts that keep every column within its
// water, so the parallel passes must give the same exchange and heads to the
// last bit, whichever cells they took in which pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "GroundwaterRig.h"
#include "core/Parallel.h"

namespace exchange_cut_test {

using kavro_test::GroundwaterRig;
using kavro_test::GroundwaterSection;
using kavro_test::kDate;
using kavro_test::OwnedGrid;

constexpr double kNodata = -9999.0;

// The model, with the state its cut starts from handed to the test in every
// sub-step: after the flows and the exchange the solver's heads ask of the
// soil, before the cut (RunStep calls the hand-over again, to the same values).
class CutProbe : public gwflowclass {
 public:
  using gwflowclass::gwflowclass;
  std::function<void()> beforeCut;
  void ComputeFlows() override {
    gwflowclass::ComputeFlows();
    HandBaseflowToSoil();
    if (beforeCut) beforeCut();
  }
};

// What the cut reads and changes, copied from the model and the rig.
struct CutState {
  int32_t nrows, ncols, method;
  double cell, dt;
  OwnedGrid h, hOld, s, tx, ty, fx, fy, baseflow, drainable, fixedHead, zone;
  CutState(int32_t rows, int32_t cols)
      : nrows(rows), ncols(cols), method(1), cell(0.0), dt(0.0), h(rows, cols), hOld(rows, cols), s(rows, cols),
        tx(rows, cols), ty(rows, cols), fx(rows, cols), fy(rows, cols), baseflow(rows, cols), drainable(rows, cols),
        fixedHead(rows, cols), zone(rows, cols) {}
  static void Copy(OwnedGrid& to, Matrix from, int32_t rows, int32_t cols) {
    for (int32_t r = 1; r <= rows; ++r)
      for (int32_t c = 1; c <= cols; ++c) to[r][c] = from[r][c];
  }
};

struct SerialResult {
  int passes = 0;
  bool ended = false;  // no cut grew in the last pass
  std::set<std::pair<int32_t, int32_t>> changed;
};

// The serial cut, as the model first had it: changes s.h and s.baseflow.
SerialResult SerialCut(CutState& s) {
  constexpr int kPasses = 100000;
  const int32_t nrows = s.nrows, ncols = s.ncols;
  const double dx = s.cell, dy = s.cell, dt = s.dt;
  OwnedGrid& h = s.h;
  OwnedGrid& hy = s.method == 2 ? s.hOld : s.h;
  OwnedGrid cut(nrows, ncols, 0.0);
  const auto valid = [&](int32_t r, int32_t c) { return s.zone[r][c] != kNodata; };
  const auto eastward = [&](int32_t r, int32_t c) { return (h[r][c] - h[r][c + 1]) / dx * s.tx[r][c] * dy * dt; };
  const auto southward = [&](int32_t r, int32_t c) { return (hy[r][c] - hy[r + 1][c]) / dy * s.ty[r][c] * dx * dt; };
  // what the cell gives over its faces and what its givers cut of what it receives [m3]
  const auto faces = [&](int32_t r, int32_t c, double& outflow, double& lost) {
    outflow = lost = 0.0;
    const auto face = [&](double leaving, int32_t nr, int32_t nc) {
      if (leaving > 0.0)
        outflow += leaving;
      else
        lost -= cut[nr][nc] * leaving;
    };
    if (r > 1 && valid(r - 1, c) && s.fy[r - 1][c] != kNodata) face(-southward(r - 1, c), r - 1, c);
    if (c < ncols && valid(r, c + 1) && s.fx[r][c] != kNodata) face(eastward(r, c), r, c + 1);
    if (r < nrows && valid(r + 1, c) && s.fy[r][c] != kNodata) face(southward(r, c), r + 1, c);
    if (c > 1 && valid(r, c - 1) && s.fx[r][c - 1] != kNodata) face(-eastward(r, c - 1), r, c - 1);
  };
  struct Cell {
    double head;
    int32_t row, column;
  };
  std::vector<Cell> order;
  for (int32_t r = 1; r <= nrows; ++r)
    for (int32_t c = 1; c <= ncols; ++c)
      if (valid(r, c)) order.push_back({h[r][c], r, c});
  std::sort(order.begin(), order.end(), [](const Cell& a, const Cell& b) {
    if (a.head != b.head) return a.head > b.head;
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  });
  SerialResult result;
  bool grew = true;
  for (; result.passes < kPasses && grew; ++result.passes) {
    grew = false;
    for (const Cell& cell : order) {
      const int32_t r = cell.row, c = cell.column;
      // a fixed head is a boundary: it gives what its neighbours take
      if (s.fixedHead[r][c] != kNodata) continue;
      double outflow, lost;
      faces(r, c, outflow, lost);
      const double area = dx * dy;
      const double missing = s.baseflow[r][c] * dt + lost / area - s.drainable[r][c] / 1000.0;  // [m]
      if (!(missing > 0.0 && outflow > 0.0)) continue;
      const double grown = std::min(1.0, missing * area / outflow);
      if (grown > cut[r][c]) {
        cut[r][c] = grown;
        grew = true;
      }
    }
  }
  result.ended = !grew;
  // every change taken at the solver's heads before any head changes
  std::vector<double> change;
  for (const Cell& cell : order) {
    double outflow, lost;
    faces(cell.row, cell.column, outflow, lost);
    const double shared = cut[cell.row][cell.column];
    change.push_back(lost == 0.0 && shared == 0.0 ? 0.0 : (lost - shared * outflow) / (dx * dy * dt));  // [m/s]
  }
  for (size_t i = 0; i < order.size(); ++i) {
    if (change[i] == 0.0) continue;
    const int32_t r = order[i].row, c = order[i].column;
    s.baseflow[r][c] += change[i];
    h[r][c] -= change[i] * dt / s.s[r][c];
    result.changed.insert({r, c});
  }
  return result;
}

// A small aquifer of coarse gravel (0.1 m/s) on 100 m cells; its top cut
// and the soil's water table set by the case.
struct CutCase {
  const char* name;
  int32_t rows, cols, substeps;
  std::function<void(GroundwaterRig&, OwnedGrid& drainable)> set;
  int minChanged;  // cells whose head a cut changed, over the sub-steps, at least
  int minRows;     // rows they lie in, at least
};

// the ground falls along the columns (east) and a little along the rows; the table 0.4 m down, at the ground in
// the lowest column
void Hillside(GroundwaterRig& rig, int32_t cols) {
  rig.Fill(rig.dem, [](int r, int c) { return 500.0 - 8.0 * c - 0.5 * r; });
  rig.Fill(rig.distance, [&](int, int c) { return c == cols ? 0.0 : -0.4; });
}

const std::vector<CutCase>& Cases() {
  static const std::vector<CutCase> cases = {
      {"a hillside whose every column holds 3 mm", 5, 7, 1,
       [](GroundwaterRig& rig, OwnedGrid& drainable) {
         Hillside(rig, 7);
         rig.Fill(drainable, [](int, int) { return 3.0; });
       },
       20, 5},
      {"a ridge with a catchment edge, its table following the heads", 9, 13, 4,
       [](GroundwaterRig& rig, OwnedGrid& drainable) {
         rig.Fill(rig.dem, [](int r, int c) {
           return 500.0 - 8.0 * std::abs(c - 7) - 0.5 * r + 3.0 * std::sin(0.7 * r + 0.3 * c);
         });
         rig.Fill(rig.distance, [](int, int c) { return c == 1 || c == 13 ? 0.0 : -0.4; });
         rig.Fill(rig.ky[1], [](int r, int) { return r % 3 == 0 ? 0.02 : 0.1; });
         rig.Fill(drainable, [](int r, int c) { return 1.0 + (7 * r + 3 * c) % 11; });
         // the north-west corner lies outside the catchment
         rig.zone[1][1] = rig.zone[1][2] = rig.zone[2][1] = kNodata;
         rig.extents[1] = RowExtent{3, 13};
         rig.extents[2] = RowExtent{2, 13};
       },
       300, 8},
      {"fixed heads beside overdrawn columns", 6, 8, 2,
       [](GroundwaterRig& rig, OwnedGrid& drainable) {
         Hillside(rig, 8);
         rig.Fill(drainable, [](int r, int c) { return 1.0 + (r + 2 * c) % 4; });
         rig.fixedHead[1][3][4] = rig.dem[3][4] - 0.4;
         rig.fixedHead[1][5][2] = rig.dem[5][2] - 1.5;
       },
       60, 6},
      {"a column drained to nothing above plenty", 5, 7, 1,
       [](GroundwaterRig& rig, OwnedGrid& drainable) {
         Hillside(rig, 7);
         rig.Fill(drainable, [](int r, int c) { return r == 2 && c == 3 ? 0.0 : r == 3 && c == 3 ? 0.5 : 1e9; });
       },
       4, 3},
      // a cut grows by a cell a pass down a chain: only the highest column is overdrawn at first, and each pass
      // takes one cell, some 900 passes
      {"a chain of cuts down a strip of dry columns", 1, gwflowclass::kCutPasses - 100, 1,
       [](GroundwaterRig& rig, OwnedGrid& drainable) {
         Hillside(rig, gwflowclass::kCutPasses - 100);
         rig.Fill(drainable, [](int, int) { return 0.001; });
       },
       150, 1},
      {"a cut that reaches down several rows", 9, 5, 1,
       [](GroundwaterRig& rig, OwnedGrid& drainable) {
         rig.Fill(rig.dem, [](int r, int c) { return 500.0 - 8.0 * r - 0.5 * c; });
         rig.Fill(rig.distance, [](int r, int) { return r == 9 ? 0.0 : -0.4; });
         rig.Fill(drainable, [](int r, int) { return r <= 2 ? 0.0 : 2.0; });
       },
       40, 9},
  };
  return cases;
}

struct CaseOutcome {
  int changed = 0;
  std::set<int32_t> rows;
};

// One case with one solver method, every loop forked at three threads: each sub-step's exchange and heads against
// the serial cut of the same start.
CaseOutcome RunAgainstSerialCut(const CutCase& k, int method) {
  const ScopedParallelThreshold forkEveryLoop(1);
  const kavro_test::ScopedThreadCount threads(3);
  GroundwaterRig rig(k.rows, k.cols, 1, 100.0);
  rig.Fill(rig.kx[1], [](int, int) { return 0.1; });
  rig.Fill(rig.ky[1], [](int, int) { return 0.1; });
  OwnedGrid& drainable = rig.Optional("drainable_groundwater", 0.0);
  k.set(rig, drainable);
  GroundwaterSection section;
  section.method = method;
  section.maxIter = 10000;
  section.maxError = 1e-11;
  auto m = rig.Make<CutProbe>(section);
  CutState serial(k.rows, k.cols);
  m->beforeCut = [&] {
    const auto copy = [&](OwnedGrid& to, Matrix from) { CutState::Copy(to, from, k.rows, k.cols); };
    copy(serial.h, m->Head(1));
    copy(serial.hOld, m->HeadOld(1));
    copy(serial.tx, m->TransmissivityX(1));
    copy(serial.ty, m->TransmissivityY(1));
    copy(serial.fx, m->FlowX(1));
    copy(serial.fy, m->FlowY(1));
    copy(serial.s, rig.storage[1].data());
    copy(serial.baseflow, rig.baseflow.data());
    copy(serial.drainable, drainable.data());
    copy(serial.fixedHead, rig.fixedHead[1].data());
    copy(serial.zone, rig.zone.data());
    serial.method = method;
    serial.cell = 100.0;
    serial.dt = m->SubstepSeconds();
  };
  CaseOutcome out;
  m->BeginStep(kDate);
  for (int j = 1; j <= k.substeps; ++j) {
    // the soil's table follows the top layer's head from the second sub-step on
    if (j > 1)
      rig.Fill(rig.distance, [&](int32_t r, int32_t c) {
        return rig.zone[r][c] == kNodata ? 0.0 : m->Head(1)[r][c] - rig.dem[r][c];
      });
    m->RunStep(kDate);
    const SerialResult expected = SerialCut(serial);
    EXPECT_TRUE(expected.ended) << k.name;
    out.changed += static_cast<int>(expected.changed.size());
    for (const auto& [r, c] : expected.changed) out.rows.insert(r);
    int differing = 0;
    for (int32_t r = 1; r <= k.rows; ++r)
      for (int32_t c = 1; c <= k.cols; ++c) {
        if (rig.zone[r][c] == kNodata) continue;
        const bool same = rig.baseflow[r][c] == serial.baseflow[r][c] && m->Head(1)[r][c] == serial.h[r][c];
        if (!same && ++differing <= 3)
          ADD_FAILURE() << k.name << ", method " << method << ", sub-step " << j << ", row " << r << " column " << c
                        << ": exchange " << rig.baseflow[r][c] << " against the serial cut's " << serial.baseflow[r][c]
                        << " (a difference of " << rig.baseflow[r][c] - serial.baseflow[r][c] << " m/s), head "
                        << m->Head(1)[r][c] << " against " << serial.h[r][c];
      }
    EXPECT_EQ(differing, 0) << k.name << ", method " << method << ", sub-step " << j;
  }
  return out;
}

TEST(ExchangeCut, TheParallelPassesGiveTheSerialPassesCutsToTheBit) {
  for (const CutCase& k : Cases())
    for (const int method : {1, 2}) {
      const CaseOutcome out = RunAgainstSerialCut(k, method);
      // each case makes what it is there for: cuts over many cells and rows
      EXPECT_GE(out.changed, k.minChanged) << k.name << ", method " << method;
      EXPECT_GE(static_cast<int>(out.rows.size()), k.minRows) << k.name << ", method " << method;
    }
}

// A chain of cuts longer than the passes may go: the cuts of the last pass
// stand and the exchange stays closed; the sub-step is noted and told in one
// WARNING when the run ends, as the solvers' unconverged steps are.
TEST(ExchangeCut, ACutStillGrowingAtItsLastPassIsToldWhenTheRunEnds) {
  struct Strip {
    double handed = 0.0;  // the exchange over the strip [m3/s]
    int64_t unfinished = 0;
    double left = 0.0;
    std::string console;
  };
  const auto run = [](int32_t cols, bool dry) {
    GroundwaterRig rig(1, cols, 1, 100.0);
    rig.Fill(rig.kx[1], [](int, int) { return 0.1; });
    Hillside(rig, cols);
    if (dry) rig.Optional("drainable_groundwater", 0.0);
    GroundwaterSection section;
    section.method = 2;
    auto m = rig.Make(section);
    rig.Step(*m, kDate);
    Strip out;
    for (int32_t c = 1; c <= cols; ++c) out.handed += rig.baseflow[1][c] * 100.0 * 100.0;
    out.unfinished = m->UnfinishedCuts().Count();
    out.left = m->UnfinishedCuts().LargestError();
    m->ReportUnconvergedSteps();
    m->ReportUnconvergedSteps();
    out.console = rig.Console();
    return out;
  };
  const int32_t longer = gwflowclass::kCutPasses + 100, shorter = gwflowclass::kCutPasses - 100;
  const Strip cut = run(longer, true), uncut = run(longer, false), within = run(shorter, true);
  EXPECT_EQ(cut.unfinished, 1);
  EXPECT_GT(cut.left, 0.0);
  EXPECT_NEAR(cut.handed, uncut.handed, 1e-12 * std::abs(uncut.handed) + 1e-12);
  EXPECT_EQ(kavro_test::Occurrences(cut.console, "groundwater_flow: the cut of the top layer's outflows to "
                                                 "the water of the soil columns stopped at its most iterations (its "
                                                 "passes, 1000) above the water a column gives beyond what it holds of "
                                                 "0 mm in 1 step of the run, the first 14.7.2003 12 h; the largest "
                                                 "error left was "),
            1u)
      << cut.console;
  EXPECT_EQ(within.unfinished, 0);
  EXPECT_FALSE(kavro_test::Contains(within.console, "stopped at its most iterations")) << within.console;
}

}  // namespace exchange_cut_test
