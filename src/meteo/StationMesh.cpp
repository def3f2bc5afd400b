/*
 * Treats scattered stations as a regular mesh and interpolates bilinearly inside it.
 * DetectOrientation derives the tilt from unrotated coordinates; the spacing, the corner search
 * and the interpolation work in the rotated frame. ChooseLookupStations needs the spacing from
 * ComputeSpacing to recognise mesh neighbours, and stores the corners and relative position of
 * each computed cell, which CellValue later combines with the values of a step. PointValue does
 * the same sum for one free point, without stored positions.
 */
#include "meteo/StationMesh.h"
#include "core/Parallel.h"

#include <array>
#include <cmath>

#include "meteo/InterpolationCells.h"

namespace {
constexpr double kHalfPi = 1.570796326795;
constexpr double kPi = 3.14159265359;
}  // namespace

void StationMesh::DetectOrientation(const double* xs, const double* ys, int32_t n, double& thetaDegrees,
                                    double& ratio) {
  // nearest neighbour of every station; a station that already chose this one
  // as its neighbour is not taken back, so that pairs do not only see each other
  std::vector<int32_t> neighbour(static_cast<size_t>(n) + 1, 0);
  const auto d2 = [&](int32_t i, int32_t j) {
    const double dx = xs[j] - xs[i], dy = ys[j] - ys[i];
    return dx * dx + dy * dy;
  };
  for (int32_t i = 1; i <= n; ++i) {
    int32_t candidate = 0, chosen = 0;
    double candidateD2 = 0.0, chosenD2 = 0.0;
    for (int32_t j = 1; j <= n; ++j) {
      if (j == i) continue;
      const double d = d2(i, j);
      if (candidate == 0 || d < candidateD2) {
        candidate = j;
        candidateD2 = d;
      }
      // Only stations before i have chosen so far. With two stations, 1 chooses 2, then 2 finds 1
      // barred and stays without a neighbour, so the pair's direction counts once.
      if (j < i && neighbour[static_cast<size_t>(j)] == i) continue;
      if (chosen == 0 || d < chosenD2) {
        chosen = j;
        chosenD2 = d;
      }
    }
    // The factor applies to squared distances: a substitute more than about 0.5 % farther away
    // than the true nearest station is dropped for that one.
    if (chosen != 0 && chosenD2 > 1.01 * candidateD2) chosen = candidate;
    neighbour[static_cast<size_t>(i)] = chosen;
  }

  // histogram of the directions, 18 bins of 10 degrees centred on 0, 10, ... 170
  std::vector<double> degrees(static_cast<size_t>(n) + 1, 0.0);
  std::array<int32_t, 36> bins{};
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t j = neighbour[static_cast<size_t>(i)];
    if (j == 0) continue;  // without a neighbour a station has no direction
    double a = std::atan2(ys[j] - ys[i], xs[j] - xs[i]);
    // A direction and its opposite are the same mesh axis, so angles are folded into -90..90
    // degrees.
    if (a > kHalfPi) a -= kPi;
    if (a < -kHalfPi) a += kPi;
    const double deg = a * 180.0 / kPi;
    degrees[static_cast<size_t>(i)] = deg;
    // Adding 365 shifts by half a bin and keeps the sum positive: -3 gives 362, then 2, bin 0; -30
    // gives 335, bin 33, which folds to 15, the bin around 150.
    const int32_t bin = static_cast<int32_t>(std::fmod(std::trunc(std::fmod(deg + 365.0, 360.0) / 10.0), 18.0));
    ++bins[static_cast<size_t>(bin)];
  }
  int32_t top = 0;
  for (int32_t b = 1; b < 36; ++b)
    if (bins[static_cast<size_t>(b)] > bins[static_cast<size_t>(top)]) top = b;

  double sum = 0.0;
  int32_t count = 0;
  for (int32_t i = 1; i <= n; ++i) {
    if (neighbour[static_cast<size_t>(i)] == 0) continue;
    double f = std::fmod(degrees[static_cast<size_t>(i)] + 360.0, 180.0);
    // Bin 0 straddles the wrap at 180: a direction of -3 has become 177 and must return to -3, or
    // it would fall outside the range averaged below.
    if (top == 0 && f > 5.0) f -= 180.0;
    if (f >= 10.0 * top - 5.0 && f <= 10.0 * top + 5.0) {
      sum += f;
      ++count;
    }
  }
  thetaDegrees = 0.0;
  ratio = 1.0;
  if (count == 0) return;
  double mean = sum / count;
  // A direction near the other mesh axis is turned by 90 degrees, so a mean of 80 gives a tilt of
  // -10.
  if (mean > 45.0) mean -= 90.0;
  if (std::fabs(mean) > 0.001) {
    thetaDegrees = mean;
    ratio = 0.995;
  }
}

void StationMesh::ComputeSpacing(const double* xr, const double* yr, int32_t n, double& horizontal, double& vertical) {
  double rightSum = 0.0, upSum = 0.0;
  int32_t rightCount = 0, upCount = 0;
  for (int32_t i = 1; i <= n; ++i) {
    double right = kNoSpacing, up = kNoSpacing;
    for (int32_t j = 1; j <= n; ++j) {
      if (j == i) continue;
      const double dx = xr[j] - xr[i], dy = yr[j] - yr[i];
      const double d = std::sqrt(dx * dx + dy * dy);
      // The larger component decides the axis: an offset of (3, 4) counts as above with distance
      // 5, while (3, 3) counts as right. Stations to the left or below are passed over, since they
      // see this one from their side.
      if (std::fabs(dy) > std::fabs(dx)) {
        if (dy > 0.0 && (d < up || up < -1000.0)) up = d;
      } else if (dx > 0.0 && (d < right || right < -1000.0)) {
        right = d;
      }
    }
    // Stations at the right or upper edge have no such neighbour and stay out of the mean.
    if (right > -1000.0) {
      rightSum += right;
      ++rightCount;
    }
    if (up > -1000.0) {
      upSum += up;
      ++upCount;
    }
  }
  horizontal = rightCount > 0 ? rightSum / rightCount : kNoSpacing;
  vertical = upCount > 0 ? upSum / upCount : kNoSpacing;
}

int32_t StationMesh::FindStationInBox(const double* xr, const double* yr, int32_t n, double x, double y, double x1,
                                      double x2, double y1, double y2) {
  for (int32_t k = 1; k <= n; ++k)
    if (x + x1 < xr[k] && xr[k] < x + x2 && y + y1 < yr[k] && yr[k] < y + y2) return k;
  return 0;
}

int32_t StationMesh::AnyNonZero(const int32_t* entries, int32_t count) {
  for (int32_t k = 1; k <= count; ++k)
    if (entries[k] != 0) return 1;
  return 0;
}

void StationMesh::ChooseLookupStations(const InterpolationCells& cells, Matrix xGrid, Matrix yGrid, const double* xr,
                                       const double* yr, int32_t n, double dh, double dv) {
  const double t = kTolerance;
  // the mesh neighbours of every station; a search from a station not found finds nothing
  std::vector<int32_t> left(static_cast<size_t>(n) + 1, 0), right(left), above(left), below(left);
  for (int32_t s = 1; s <= n; ++s) {
    const size_t i = static_cast<size_t>(s);
    // With dh = dv = 1000 the right neighbour must lie 750 to 1250 to the right and less than 250
    // up or down. If either spacing is kNoSpacing, its negative sign swaps the bounds of all four
    // boxes, no neighbour is found and the cells stay kFallback.
    left[i] = FindStationInBox(xr, yr, n, xr[s], yr[s], -dh * (1 + t), -dh * (1 - t), -t * dv, t * dv);
    right[i] = FindStationInBox(xr, yr, n, xr[s], yr[s], dh * (1 - t), dh * (1 + t), -t * dv, t * dv);
    above[i] = FindStationInBox(xr, yr, n, xr[s], yr[s], -t * dh, t * dh, dv * (1 - t), dv * (1 + t));
    below[i] = FindStationInBox(xr, yr, n, xr[s], yr[s], -t * dh, t * dh, -dv * (1 + t), -dv * (1 - t));
  }
  const auto step = [](const std::vector<int32_t>& to, int32_t s) { return to[static_cast<size_t>(s)]; };

  const size_t count = static_cast<size_t>(cells.Count());
  corners_.assign(count, Corners{});
  // Cells that leave the loop early keep this kind, and CellValue then returns false.
  kind_.assign(count, kFallback);
  u_.assign(count, 0.0);
  w_.assign(count, 0.0);
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(cells.Count()))
  for (int32_t r = cells.FirstRow(); r <= cells.LastRow(); ++r)
    for (int64_t slot = cells.RowBegin(r); slot < cells.RowEnd(r); ++slot) {
      const int32_t c = cells.Column(slot);
      const double x = xGrid[r][c], y = yGrid[r][c];
      // the nearest station whatever its value; the first on equal distance
      int32_t nearest = 0;
      double best = 1e30;
      for (int32_t k = 1; k <= n; ++k) {
        const double dx = xr[k] - x, dy = yr[k] - y;
        const double d = std::sqrt(dx * dx + dy * dy);
        if (d < best) {
          best = d;
          nearest = k;
        }
      }
      Corners k;
      if (nearest != 0) {
        const double dX = xr[nearest] - x, dY = yr[nearest] - y;
        // The side on which the nearest station lies tells which corner it is; the other three are
        // reached from it through the neighbour lists. A station right and above is the upper
        // right corner. Zero offsets count as left or below, so a cell exactly on a station has it
        // as lower left corner.
        if (dX > 0.0 && dY > 0.0) {
          k.upperRight = nearest;
          k.upperLeft = step(left, nearest);
          k.lowerLeft = step(below, k.upperLeft);
          k.lowerRight = step(below, nearest);
        } else if (dX > 0.0) {
          k.lowerRight = nearest;
          k.lowerLeft = step(left, nearest);
          k.upperLeft = step(above, k.lowerLeft);
          k.upperRight = step(above, nearest);
        } else if (dY > 0.0) {
          k.upperLeft = nearest;
          k.lowerLeft = step(below, nearest);
          k.lowerRight = step(right, k.lowerLeft);
          k.upperRight = step(right, nearest);
        } else {
          k.lowerLeft = nearest;
          k.upperLeft = step(above, nearest);
          k.upperRight = step(right, k.upperLeft);
          k.lowerRight = step(right, nearest);
        }
      }
      const size_t i = static_cast<size_t>(slot);
      corners_[i] = k;
      if (k.upperRight == 0 || k.upperLeft == 0 || k.lowerLeft == 0 || k.lowerRight == 0) continue;
      if (k.upperRight == k.upperLeft && k.upperLeft == k.lowerLeft && k.lowerLeft == k.lowerRight) {
        kind_[i] = kSingle;
        continue;
      }
      const double dx = xr[k.upperRight] - xr[k.upperLeft], dy = yr[k.lowerLeft] - yr[k.upperLeft];
      // Tested before the divisions below; such a cell stays kFallback.
      if (dx == 0.0 || dy == 0.0) continue;
      kind_[i] = kBilinear;
      // Both shares are measured from the upper left corner. With that corner at (0, 1000),
      // spacing 1000 and the cell at (250, 750), dy is -1000 and u = w = 0.25.
      u_[i] = (x - xr[k.upperLeft]) / dx;
      w_[i] = (y - yr[k.upperLeft]) / dy;
    }
}

bool StationMesh::PointValue(const Corners& k, const double* xr, const double* yr, const double* values, double lowest,
                             double x, double y, double& value) {
  // The test for 0 comes first, so a missing corner never indexes values.
  const auto valid = [&](int32_t s) { return s != 0 && values[s] >= lowest; };
  if (k.upperRight == k.upperLeft && k.upperLeft == k.lowerLeft && k.lowerLeft == k.lowerRight && valid(k.upperLeft)) {
    value = values[k.upperLeft];
    return true;
  }
  if (!valid(k.upperRight) || !valid(k.upperLeft) || !valid(k.lowerLeft) || !valid(k.lowerRight)) return false;
  const double dx = xr[k.upperRight] - xr[k.upperLeft], dy = yr[k.lowerLeft] - yr[k.upperLeft];
  if (dx == 0.0 || dy == 0.0) return false;
  const double u = (x - xr[k.upperLeft]) / dx, w = (y - yr[k.upperLeft]) / dy;
  // The four weights add up to 1; u = w = 0.25 gives 0.5625 upper left, 0.1875 upper right and
  // lower left, and 0.0625 lower right. CellValue holds the same formula, so change both together.
  value = (1.0 - u) * (1.0 - w) * values[k.upperLeft] + u * (1.0 - w) * values[k.upperRight] +
          (1.0 - u) * w * values[k.lowerLeft] + u * w * values[k.lowerRight];
  return true;
}
