// Method 6 of the surface routing: the water-surface heads of the land cells
// are solved implicitly for the end of each internal step by point-iteration
// sweeps over face conductances; the face discharges follow from the heads,
// and what flows into a river cell becomes its direct runoff.
//
// The sweeps run the rows of one parity at a time, each row in column order:
// a cell sees the new head of its western neighbour, and the result does not
// depend on the number of threads.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <limits>
#include <mutex>

#include "surface/surfaceroutingclass.h"
#include "files/OutputFile.h"

namespace {

// N, E, S, W
constexpr int32_t kFaceRow[4] = {-1, 0, 1, 0};
// Paired with kFaceRow: face 1 is the offset (0, 1), the eastern neighbour. The stencil arrays,
// the flag bits 2 + f and 6 + f and the dump blocks share this order, so a change here has to be
// made in all of them.
constexpr int32_t kFaceColumn[4] = {0, 1, 0, -1};
// The slots are filled by fixed positions in HeadDumpValues, the highest being 56, so the size
// must stay above that.
constexpr int32_t kDumpValues = 59;

}  // namespace

// What one cell sees across its four faces at a given head of its own. Where inside is false the
// neighbour head equals the cell's own head, so the face drives no flow.
struct surfaceroutingclass::HeadStencil {
  double ax = 0.0, ay = 0.0;
  double conductance[4] = {};  // N, E, S, W
  double head[4] = {};         // effective neighbour heads
  double depth[4] = {};        // neighbour depths for the velocities
  bool inside[4] = {};
};

// A record copied out during the parallel sweep, so that WriteHeadDumps can sort and write after
// the threads are done.
struct surfaceroutingclass::HeadDump {
  int32_t row, column;
  std::vector<double> values;
};

// Builds the four faces from the shared conductance grids: roughnessX_[r][c] belongs to the
// eastern face of a cell and roughnessY_[r][c] to its southern one, so the northern and western
// faces are read from the neighbour that stores them. The conductances do not depend on h; the
// effective heads and depths do.
surfaceroutingclass::HeadStencil surfaceroutingclass::Stencil(int32_t r, int32_t c, double h) const {
  HeadStencil s;
  s.ax = CellSizeX(r, c);
  s.ay = CellSizeY(r, c);
  const double x = s.ax / s.ay, y = s.ay / s.ax;
  // Row 1 has no row above to read from. HeadSweep gives the missing neighbour the cell's own
  // head, so this term adds the same weight to both sides of the update and cancels once the head
  // stops changing.
  s.conductance[0] = r == 1 ? roughnessY_[r][c] : x * roughnessY_[r - 1][c];
  s.conductance[1] = y * roughnessX_[r][c];
  s.conductance[2] = x * roughnessY_[r][c];
  s.conductance[3] = c == 1 ? roughnessX_[r][c] : y * roughnessX_[r][c - 1];
  const double z = elevation_[r][c], d = h - z;
  // Cells are numbered from 1, hence rows of ncols + 1 entries in the flat array.
  const uint32_t flags = headFlags_[static_cast<size_t>(r) * static_cast<size_t>(geometry_.ncols + 1) +
                                    static_cast<size_t>(c)];
  for (int32_t f = 0; f < 4; ++f) {
    const int32_t rr = r + kFaceRow[f], cc = c + kFaceColumn[f];
    // Bits 2 to 5 tell for N, E, S, W whether the face takes part. A closed one mirrors the cell's
    // own head and depth.
    if (!((flags >> (2 + f)) & 1u)) {
      s.head[f] = h;
      s.depth[f] = d;
      continue;
    }
    s.inside[f] = true;
    // Bits 6 to 9 mark faces whose far side counts as water at this cell's ground: with z = 10.0
    // and h = 10.3 the face is driven by 0.3, whatever head the neighbour has.
    if ((flags >> (6 + f)) & 1u) {
      s.head[f] = z;
      s.depth[f] = 0.0;
      continue;
    }
    const double zn = elevation_[rr][cc], hn = head_[rr][cc];
    // If the neighbour's ground lies above this water level, just its water depth drives the flow,
    // not the step in the terrain: h = 10.0, zn = 10.5 and hn = 10.7 give an effective head of
    // 10.2 and a depth of 0.2.
    if (zn > h) {
      s.head[f] = h + (hn - zn);
      s.depth[f] = hn - zn;
    } else {
      // A neighbour level below this cell's ground counts as that ground, so the gradient cannot
      // exceed the cell's own water depth: z = 9.8 and hn = 9.0 give 9.8 and a depth of 0.
      s.head[f] = std::max(z, hn);
      s.depth[f] = z > hn ? 0.0 : hn - zn;
    }
  }
  return s;
}

// Sets the eastern and southern face of each valid cell from the heads as they stand before the
// sweeps. The values then stay fixed through the iteration, which keeps the system linear in its
// coefficients. Land conducts in proportion to its water depth, a river cell by its coefficient
// alone.
void surfaceroutingclass::ComputeConductances() {
  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
  const auto cellConductance = [&](int32_t r, int32_t c) {
    return IsRiver(r, c) ? manningCoeff_[r][c] : (head_[r][c] - elevation_[r][c]) * manningCoeff_[r][c];
  };
  domain_.ForEachRow([&](int32_t r) {
    for (int32_t c = domain_.FirstColumn(r); c <= domain_.LastColumn(r); ++c) {
      if (!domain_.IsValid(r, c)) {
        // Zero closes the faces stored here, so neighbours reading them from the west or north
        // find no passage into an invalid cell.
        roughnessX_[r][c] = roughnessY_[r][c] = 0.0;
        continue;
      }
      double g = cellConductance(r, c);
      const bool east = c < ncols && HeadNeighbour(r, c, r, c + 1);
      const bool south = r < nrows && HeadNeighbour(r, c, r + 1, c);
      double h = east ? cellConductance(r, c + 1) : 0.0;
      double m = south ? cellConductance(r + 1, c) : 0.0;
      const double head = head_[r][c];
      // a dry side takes the conductance of the wet side the water comes from
      if (g <= 0.0) g = h > 0.0 && head_[r][c + 1] > head && manningCoeff_[r][c] > 0.0 ? h : 0.0;
      // Water may enter a dry cell from a higher head but not leave it: with g = 3, a head of 10.2
      // here and 10.0 in the dry east, h becomes 3 and the face opens; with the heads swapped h
      // stays 0 and the face is closed.
      if (h <= 0.0 && east) h = g > 0.0 && head > head_[r][c + 1] && manningCoeff_[r][c + 1] > 0.0 ? g : 0.0;
      if (m <= 0.0 && south) m = g > 0.0 && head > head_[r + 1][c] && manningCoeff_[r + 1][c] > 0.0 ? g : 0.0;
      // The harmonic mean lets the poorer side dominate: g = 2 and h = 6 give 24 / 8 = 3, and a
      // zero on either side closes the face. The test on the sum avoids 0 / 0 between two dry
      // cells.
      roughnessX_[r][c] = g + h > 0.0 ? 2.0 * g * h / (g + h) : 0.0;
      roughnessY_[r][c] = g + m > 0.0 ? 2.0 * g * m / (g + m) : 0.0;
    }
  });
  // The folded divisors contain the old conductances, so the next sweep has to rebuild them.
  headCellsFolded_ = false;
}

// Prepares the parts of the update that stay the same from sweep to sweep. The implicit balance of
// a cell is next = (area * old head / dt + sum of conductance * neighbour head) / (area / dt + sum
// of conductance). Area 100, dt 10, old head 5 and conductances adding up to 2 give a stored term
// of 50 and a divisor of 12.
void surfaceroutingclass::FoldHeadCells(double dt) {
  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
  domain_.ForEachRow([&](int32_t r) {
    for (int32_t c = domain_.FirstColumn(r); c <= domain_.LastColumn(r); ++c) {
      const size_t i = static_cast<size_t>(r) * static_cast<size_t>(ncols + 1) + static_cast<size_t>(c);
      uint16_t& flags = headFlags_[i];
      // Cleared before the test for land, so that no mark from earlier conductances survives on a
      // cell skipped below.
      flags = static_cast<uint16_t>(flags & ~kHeadOpen);
      if (!domain_.IsValid(r, c) || !(flags & kHeadLand)) continue;
      const bool open = (c > 1 && roughnessX_[r][c - 1] > 0.0) || (c < ncols && roughnessX_[r][c] > 0.0) ||
                        (r > 1 && roughnessY_[r - 1][c] > 0.0) || (r < nrows && roughnessY_[r][c] > 0.0);
      // With all faces closed the head cannot change, so HeadSweep passes over cells without this
      // mark.
      if (!open) continue;
      flags = static_cast<uint16_t>(flags | kHeadOpen);
      // the same operations in the same order as the sweep's update formula
      const HeadStencil s = Stencil(r, c, head_[r][c]);
      const double area = s.ax * s.ay;
      HeadCell& k = headCells_[i];
      k.divisor = area / dt;
      k.stored = area * headOld_[r][c] / dt;
      for (int32_t f = 0; f < 4; ++f) {
        k.conductance[f] = s.conductance[f];
        k.divisor += s.conductance[f];
      }
    }
  });
  headCellsFolded_ = true;
  // The time step is part of both folded terms; HeadSweep compares it and folds again when it
  // differs.
  headCellsDt_ = dt;
}

// Runs one sweep over both parities, updating head_ in place, and returns the largest absolute
// change, by which HeadKernel decides whether to go on.
double surfaceroutingclass::HeadSweep(int32_t iteration, double dt) {
  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
  const bool dumpMode = dump_.dumpMode;
  const int64_t dumpLimit = dump_.maxDumpFiles;
  FirstFailure failure;
  std::vector<HeadDump> dumps;
  std::mutex dumpLock;

  if (!headCellsFolded_ || dt != headCellsDt_) FoldHeadCells(dt);
  // Stays at minus infinity if no land cell is updated; the return value then becomes 0, which
  // counts as converged for a tolerance of zero or more.
  double largest = -std::numeric_limits<double>::infinity();
  const int threads = domain_.Threads();
  const int32_t rows = lastRow_ - firstRow_ + 1;
  const size_t width = static_cast<size_t>(ncols + 1);
  // Rows of one parity never border each other, so a thread reads neighbouring rows that nobody is
  // writing. The second parity already uses the new heads of the first.
  for (int32_t parity = 0; parity < 2; ++parity) {
#pragma omp parallel for schedule(runtime) reduction(max : largest) num_threads(threads)
    for (int32_t k = parity; k < rows; k += 2) {
      const int32_t r = firstRow_ + k;
      const double* const up = r > 1 ? head_[r - 1] : nullptr;
      const double* const down = r < nrows ? head_[r + 1] : nullptr;
      double* const row = head_[r];
      for (int32_t c = domain_.FirstColumn(r); c <= domain_.LastColumn(r); ++c) {
        if (!domain_.IsValid(r, c)) continue;
        const size_t i = static_cast<size_t>(r) * width + static_cast<size_t>(c);
        const uint16_t kind = headFlags_[i];
        if (kind & kHeadLand) {
          if (!(kind & kHeadOpen)) continue;
          const double h = row[c], z = elevation_[r][c];
          // the effective head of a neighbour (Stencil without the depths)
          const auto neighbour = [&](int32_t f, double zn, double hn) {
            // The flag is tested first because a face that takes no part must return the cell's
            // own head, whatever values were passed in.
            if (!((kind >> (2 + f)) & 1u)) return h;
            if ((kind >> (6 + f)) & 1u) return z;
            return zn > h ? h + (hn - zn) : std::max(z, hn);
          };
          const HeadCell& fold = headCells_[i];
          const double* const cf = fold.conductance;
          // Floating-point sums depend on their order, so the stored term comes first and the
          // faces follow as N, E, S, W. Reordering them can change the last digits of the results.
          double numerator = fold.stored;
          numerator += cf[0] * (up ? neighbour(0, elevation_[r - 1][c], up[c]) : h);
          numerator += cf[1] * (c < ncols ? neighbour(1, elevation_[r][c + 1], row[c + 1]) : h);
          numerator += cf[2] * (down ? neighbour(2, elevation_[r + 1][c], down[c]) : h);
          numerator += cf[3] * (c > 1 ? neighbour(3, elevation_[r][c - 1], row[c - 1]) : h);
          const double d = fold.divisor;
          // A zero divisor leaves nothing to solve for, and the cell falls back to its ground
          // level.
          const double next = d != 0.0 ? numerator / d : z;
          // Written as a negated comparison so that NaN, for which every ordering test is false,
          // is caught together with both infinities.
          if (!(std::fabs(next) <= DBL_MAX)) {
            if (!dumpMode) {
              // Recorded here and thrown after the loops, since an exception must not leave an
              // OpenMP parallel region.
              failure.Record(r, c, kHeadNotFinite, next);
            } else {
              std::lock_guard<std::mutex> guard(dumpLock);
              if (dumpCount_ < dumpLimit || dumpLimit == 0)
                dumps.push_back({r, c, HeadDumpValues(r, c, Stencil(r, c, h), h, next, d, dt)});
              // Counts cells beyond the limit too; a limit of 0 means that all are kept. The
              // counter is shared by the threads and therefore changed under the lock.
              ++dumpCount_;
            }
          }
          row[c] = next;
          const double change = std::fabs(next - h);
          if (change > largest) largest = change;
        } else if (kind & kHeadRiver) {
          // River cells are held at their ground level, so they act as a fixed outlet and add
          // nothing to the largest change.
          row[c] = headOld_[r][c] = elevation_[r][c];
        }
      }
    }
  }
  if (failure.Failed())
    ThrowFatal(*log_, kHeadNotFinite, "surface routing: the water head of cell [", failure.Row(), "][",
               failure.Column(), "] became ", failure.Value1(), " in iteration ", iteration, " of the step ", Date().day,
               ".", Date().month, ".", Date().year, " ", Date().hour, " h (run with -dumpmode to write its dump file)");
  // Reached in dump mode, where a head that is not finite does not stop the run by itself.
  if (!dumps.empty()) WriteHeadDumps(dumps, iteration);
  return std::max(largest, 0.0);
}

// The dump record of a cell before its head changes.
std::vector<double> surfaceroutingclass::HeadDumpValues(int32_t r, int32_t c, const HeadStencil& s, double h,
                                                        double next, double d, double dt) const {
  // Slots without an assignment below, such as 36, 41 and 46, keep this zero. The positions are
  // the file's format, so moving one changes what a reader of the dump finds.
  std::vector<double> v(kDumpValues, 0.0);
  const auto block = [&](Matrix m, size_t at) {
    v[at] = m[r][c];
    for (int32_t f = 0; f < 4; ++f) {
      const int32_t rr = r + kFaceRow[f], cc = c + kFaceColumn[f];
      // Neighbours outside the grid get this fixed marker instead of an access beyond the matrix.
      v[at + 1 + f] = InGrid(rr, cc) ? m[rr][cc] : -9999.0;
    }
  };
  v[0] = dt;
  block(elevation_, 5);
  // Copies the first four elevation values, own, N, E and S, and so has to come after the
  // elevation block is filled.
  for (size_t i = 0; i < 4; ++i) v[1 + i] = v[5 + i];
  block(roughnessX_, 10);
  block(roughnessY_, 15);
  block(riverDepth_, 20);
  block(riverWidth_, 25);
  // Still holds the head before the update, because HeadSweep stores the new one after taking the
  // record.
  block(head_, 30);
  // WriteHeadDumps prints this slot as the offending value.
  v[35] = next;
  double sumC = 0.0, sumCH = 0.0;
  for (int32_t f = 0; f < 4; ++f) {
    v[37 + f] = s.head[f];
    v[42 + f] = s.conductance[f];
    v[47 + f] = s.conductance[f] * s.head[f];
    sumC += s.conductance[f];
    sumCH += s.conductance[f] * s.head[f];
  }
  v[51] = s.ax;
  v[52] = s.ay;
  v[53] = h;
  v[54] = sumC;
  v[55] = sumCH;
  v[56] = d;
  return v;
}

// The dumps of a sweep in row and column order, whichever thread found them.
void surfaceroutingclass::WriteHeadDumps(std::vector<HeadDump>& dumps, int32_t iteration) {
  std::sort(dumps.begin(), dumps.end(),
            [](const HeadDump& a, const HeadDump& b) { return a.row != b.row ? a.row < b.row : a.column < b.column; });
  for (const HeadDump& dump : dumps) {
    std::cout << "NaN or Inf found for HEAD[" << dump.row << "][" << dump.column << "] (value: " << dump.values[35]
              << ") in rank " << instance_ << std::endl
              << "writing dump file..." << std::endl;
    WriteDump(dump.values, dump.row, dump.column, iteration);
  }
  // Tested after the loop, so all records of the sweep are on their way to disk before the run is
  // ended.
  if (dump_.closeAfterDump)
    ThrowFatal(*log_, kHeadNotFinite,
               "\n\n -------- command line option -closeAfterDump active! "
               "---------------------------------------------\n\n",
               " a dumpfile has been written and Kavro aborts now.\n",
               "-------------------------------------------------------------\n\n");
}

// The single source of the dump naming: DumpName builds its names from it and DumpFamilies reports
// it, so the two agree.
DatedFamily surfaceroutingclass::DumpFamily() {
  DatedFamily family;
  family.stem = "surfrout";
  family.form = DatedFamily::Form::kSurfaceDump;
  family.tail = ".dmp";
  return family;
}

std::vector<DatedFamily> surfaceroutingclass::DumpFamilies() const {
  // Records arise just in the head sweeps and in dump mode; any other setup has no dump files to
  // announce.
  if (flowControl_ == 0 || !dump_.dumpMode || flowPathMethod_ != 6) return {};
  return {DumpFamily()};
}

std::string surfaceroutingclass::DumpName(int32_t row, int32_t column, int32_t iteration, const StepDate& date) {
  DatedFamily::DumpCell cell;
  cell.row = row, cell.column = column, cell.count = iteration;
  return DumpFamily().DumpNameAt(date, cell);
}

void surfaceroutingclass::WriteDump(const std::vector<double>& values, int32_t r, int32_t c,
                                    int32_t iteration) const {
  // a dump that cannot be written is skipped
  WriteOutputFile(DumpName(r, c, iteration, Date()), kDumpUse,
                  std::string_view(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double)));
}

// Turns the final heads into discharges and velocities per face. Levels 1, 3, 5 and 7 of the
// stacks are N, E, S and W, level 0 is the magnitude, and the even levels from 2 on stay 0. Land
// comes first, because the river cells then copy from their land neighbours.
void surfaceroutingclass::FaceVelocities() {
  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
  const double nodata = geometry_.nodata;
  domain_.ForEachRow([&](int32_t r) {
    for (int32_t c = domain_.FirstColumn(r); c <= domain_.LastColumn(r); ++c) {
      if (!domain_.IsValid(r, c) || !IsLand(r, c)) continue;
      double* flux = fluxStack_[r][c];
      double* velocity = velocityStack_[r][c];
      const bool open = (c > 1 && roughnessX_[r][c - 1] > 0.0) || (c < ncols && roughnessX_[r][c] > 0.0) ||
                        (r > 1 && roughnessY_[r - 1][c] > 0.0) || (r < nrows && roughnessY_[r][c] > 0.0);
      for (int32_t l = 0; l <= 8; ++l) flux[l] = velocity[l] = 0.0;
      if (!open) {
        fluxGrid_[r][c] = velocityGrid_[r][c] = 0.0;
        continue;
      }
      const double h = head_[r][c], d = h - elevation_[r][c];
      const HeadStencil s = Stencil(r, c, h);
      const double* cf = s.conductance;
      // The differences are arranged so that a positive value means flow to the south or east on
      // all four faces: a higher northern head gives fn > 0, which is inflow, while fs > 0 is
      // outflow.
      const double fn = cf[0] * s.ax * (s.head[0] - h) / s.ay;
      const double fe = cf[1] * s.ay * (h - s.head[1]) / s.ax;
      const double fs = cf[2] * s.ax * (h - s.head[2]) / s.ay;
      const double fw = cf[3] * s.ay * (s.head[3] - h) / s.ax;
      const auto speed = [&](double q, double width, int32_t f, bool inside) {
        // The flow section is the mean depth of both sides times the face width: q = 0.6, depths
        // 0.2 and 0.4 and a width of 10 give 0.6 / (0.3 * 10) = 0.2. Grid borders, closed faces
        // and a mean depth of 0 give 0 and avoid the division.
        const double m = (s.depth[f] + d) / 2.0;
        return inside && cf[f] != 0.0 && m != 0.0 ? q / (m * width) : 0.0;
      };
      const double vn = speed(fn, s.ax, 0, r > 1), ve = speed(fe, s.ay, 1, c < ncols);
      const double vs = speed(fs, s.ax, 2, r < nrows), vw = speed(fw, s.ay, 3, c > 1);
      flux[1] = fn, flux[3] = fe, flux[5] = fs, flux[7] = fw;
      velocity[1] = vn, velocity[3] = ve, velocity[5] = vs, velocity[7] = vw;
      // Water passing through a land cell crosses two opposite faces, so they are averaged to
      // count it once. For river cells the opposite faces are added instead, as both can bring
      // inflow.
      const double qy = (std::fabs(fn) + std::fabs(fs)) / 2.0, qx = (std::fabs(fe) + std::fabs(fw)) / 2.0;
      const double vy = (std::fabs(vn) + std::fabs(vs)) / 2.0, vx = (std::fabs(ve) + std::fabs(vw)) / 2.0;
      flux[0] = fluxGrid_[r][c] = std::sqrt(qy * qy + qx * qx);
      const double v2 = vy * vy + vx * vx;
      velocity[0] = velocityGrid_[r][c] = v2 > 0.0 ? std::sqrt(v2) : 0.0;
    }
  });
  // river cells show the faces of their land neighbours (other neighbours give 0)
  domain_.ForEachRow([&](int32_t r) {
    for (int32_t c = domain_.FirstColumn(r); c <= domain_.LastColumn(r); ++c) {
      if (!domain_.IsValid(r, c) || riverWidth_[r][c] == nodata || riverDepth_[r][c] == nodata) continue;
      double* flux = fluxStack_[r][c];
      double* velocity = velocityStack_[r][c];
      // The face to the northern neighbour is that neighbour's southern face, so level 1 here
      // takes its level 5. The sign can be copied unchanged because the direction convention is
      // the same for all cells.
      static constexpr int32_t kOwnLevel[4] = {1, 3, 5, 7}, kTheirLevel[4] = {5, 7, 1, 3};
      for (int32_t l = 0; l <= 8; ++l) flux[l] = velocity[l] = 0.0;
      for (int32_t f = 0; f < 4; ++f) {
        const int32_t rr = r + kFaceRow[f], cc = c + kFaceColumn[f];
        if (!HeadNeighbour(r, c, rr, cc) || !IsLand(rr, cc)) continue;
        const double q = fluxStack_[rr][cc][kTheirLevel[f]];
        // A neighbour without a value must not enter the magnitude as if nodata were a discharge.
        flux[kOwnLevel[f]] = q == nodata ? 0.0 : q;
        velocity[kOwnLevel[f]] = velocityStack_[rr][cc][kTheirLevel[f]];
      }
      const double qy = std::fabs(flux[1]) + std::fabs(flux[5]), qx = std::fabs(flux[3]) + std::fabs(flux[7]);
      const double vy = std::fabs(velocity[1]) + std::fabs(velocity[5]);
      const double vx = std::fabs(velocity[3]) + std::fabs(velocity[7]);
      flux[0] = fluxGrid_[r][c] = std::sqrt(qy * qy + qx * qx);
      velocity[0] = velocityGrid_[r][c] = std::sqrt(vy * vy + vx * vx);
    }
  });
}

// The order is fixed: conductances from the current heads, sweeps until the heads settle, then the
// face flows. HeadBalance relies on those flows to share out the water.
void surfaceroutingclass::HeadKernel(int32_t) {
  ComputeConductances();
  for (int32_t it = 1;; ++it) {
    const double change = HeadSweep(it, internalTimeStep_);
    if (change <= maxIterErrorVelocity_) break;
    // Tested after the sweep, so at least one always runs. Without convergence the step is noted
    // and continues with the last heads.
    if (it >= maxIterStepsVelocity_) {
      unconverged_.Note(Date(), change);
      break;
    }
  }
  FaceVelocities();
}

// Gives the water volume on the land of each sub-basin. HeadBalance compares two such sums, taken
// before and after the heads change, to find the loss; river cells are left out because they
// receive it.
void surfaceroutingclass::SumSurfaceWater(std::vector<double>& basins) const {
  const int32_t count = basinCells_.Basins();
  basins.assign(static_cast<size_t>(std::max(count, 0)), 0.0);
  // a task per sub-basin adding its cells in row order: the same sums on any number of threads
#pragma omp parallel for schedule(dynamic, 1) num_threads(ParallelThreads(basinCells_.Cells()))
  for (int32_t b = 0; b < count; ++b) {
    double sum = 0.0;
    for (const auto* cell = basinCells_.Begin(b); cell != basinCells_.End(b); ++cell) {
      const int32_t r = cell->first, c = cell->second;
      if (!IsRiver(r, c)) sum += std::max(0.0, head_[r][c] - elevation_[r][c]) * CellMeasure(r, c);
    }
    basins[static_cast<size_t>(b)] = sum;
  }
}

void surfaceroutingclass::HeadBalance() {
  domain_.ForEachRow([&](int32_t r) {
    double left = 0.0;  // the balance's: the last internal step's stands
    for (int32_t c = domain_.FirstColumn(r), last = domain_.LastColumn(r); c <= last; ++c) {
      if (!domain_.IsValid(r, c)) continue;
      // Heads below the ground are raised to it before the storage is taken and the head is kept
      // as the start of the next internal step.
      if (elevation_[r][c] > head_[r][c]) head_[r][c] = elevation_[r][c];
      siltingUpStorage_[r][c] = std::max(0.0, (head_[r][c] - elevation_[r][c]) * 1000.0);
      left += siltingUpStorage_[r][c] * (relCellArea_ ? relCellArea_[r][c] : 1.0);
      headOld_[r][c] = head_[r][c];
      // River cells are not reset, because the inflow shared out below is added to what they hold.
      if (!IsRiver(r, c)) directFlow_[r][c] = 0.0;
    }
    substepWater_.Row(r)[1] = left;
  });
  // What the land's surface lost in the internal step went to the river cells (their heads stay at the
  // ground): the water the heads lost, not the faces' discharges, which a sweep stopped at its tolerance
  // gives only approximately. A sub-basin's loss goes to its own river cells, shared by what flows in through
  // their faces; what crossed into another sub-basin's rivers, or left a sub-basin whose rivers took nothing,
  // to the river cells of the whole catchment alike.
  SumSurfaceWater(surfaceAfter_);
  const int32_t count = basinCells_.Basins();
  // The share of a river cell is weighted by its discharge magnitude, so FaceVelocities must have
  // run for the current heads.
  const auto key = [&](int32_t r, int32_t c) { return IsRiver(r, c) ? std::fabs(fluxStack_[r][c][0]) : 0.0; };
  riverIntake_.assign(static_cast<size_t>(std::max(count, 0)), 0.0);
#pragma omp parallel for schedule(dynamic, 1) num_threads(ParallelThreads(basinCells_.Cells()))
  for (int32_t b = 0; b < count; ++b) {
    double intake = 0.0;
    for (const auto* cell = basinCells_.Begin(b); cell != basinCells_.End(b); ++cell)
      intake += key(cell->first, cell->second);
    riverIntake_[static_cast<size_t>(b)] = intake;
  }
  double lost = 0.0, passed = 0.0, intake = 0.0;
  for (size_t i = 0; i < riverIntake_.size(); ++i) {
    // surfaceBefore_ must hold the sums of the same sub-basins from before the heads changed. A
    // negative loss is a gain from neighbours and lowers the total.
    const double loss = surfaceBefore_[i] - surfaceAfter_[i];
    lost += loss;
    intake += riverIntake_[i];
    // Collects the losses that can stay in their own sub-basin: one that lost water and whose
    // rivers took some in.
    if (riverIntake_[i] > 0.0 && loss > 0.0) passed += loss;
  }
  // Nothing to share or nobody to take it; this also protects the divisions by intake below.
  if (!(intake > 0.0) || !(lost > 0.0)) return;
  // a sub-basin that gained from its neighbours takes from the others' share
  const double factor = lost < passed ? lost / passed : 1.0;
  // Say A loses 6 with intake 3, B loses 2 without intake and C gains 1 with intake 1. Then lost =
  // 7, passed = 6, factor = 1 and rest = 1. A's rivers get 3 * (6 / 3 + 1 / 4) = 6.75 and C's
  // 0.25, together 7. Had B lost nothing and C gained 2, lost = 4 would scale A's 6 by 2 / 3.
  const double rest = std::max(lost - passed, 0.0);
#pragma omp parallel for schedule(dynamic, 1) num_threads(ParallelThreads(basinCells_.Cells()))
  for (int32_t b = 0; b < count; ++b) {
    const size_t i = static_cast<size_t>(b);
    const double loss = surfaceBefore_[i] - surfaceAfter_[i];
    const double own = riverIntake_[i] > 0.0 && loss > 0.0 ? factor * loss / riverIntake_[i] : 0.0;
    for (const auto* cell = basinCells_.Begin(b); cell != basinCells_.End(b); ++cell) {
      const int32_t r = cell->first, c = cell->second;
      const double k = key(r, c);
      // Dividing by the cell's measure turns the volume into a depth, and 1000 brings it to the
      // unit of siltingUpStorage_: a volume of 2 on a measure of 400 adds 5.
      if (k > 0.0) directFlow_[r][c] += (own + rest / intake) * k / CellMeasure(r, c) * 1000.0;
    }
  }
}
