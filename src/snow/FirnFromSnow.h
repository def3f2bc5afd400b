#pragma once
// The yearly turn of a cell's snow into firn: the snow above the limit for
// new glaciers moves from the open part of the cell onto its glacier part,
// and the glacier part's snow becomes the newest firn level. Plain functions
// of one cell's values, safe from any number of threads on different cells;
// they allocate and throw nothing.
#include <cstdint>

namespace snow {

// One part's snow [mm] in its grids: total, its solid and its liquid water.
struct PartSnow {
  double& total;
  double& solid;
  double& liquid;
};

// Moves the open part's snow above `limit` onto the glacier part of share
// a (0 < a < 1), solid and liquid in proportion; returns what left the open part.
inline double MoveExcessOntoGlacier(PartSnow open, PartSnow glacier, double a, double limit) {
  const double e = open.total - limit;
  const double eL = open.liquid * e / open.total, eS = open.solid * e / open.total;
  const double k = (1.0 - a) / a;
  glacier.total += k * e;
  glacier.solid += k * eS;
  glacier.liquid += k * eL;
  open.total -= e;
  open.solid -= eS;
  open.liquid -= eL;
  return e;
}

// Firn levels 1..n of a cell (level 0 holds their sum): with `shift` each
// level takes the one above it (nodata counting as none), else they empty;
// level 1 takes `newest`. Returns the sum.
inline double FirnFromSnow(double* levels, int32_t n, double nodata, bool shift, double newest) {
  double w = 0.0;
  for (int32_t k = n; k >= 2; --k) {
    const double older = shift && levels[k - 1] != nodata ? levels[k - 1] : 0.0;
    levels[k] = older;
    w += older;
  }
  levels[1] = newest;
  w += levels[1];
  levels[0] = w;
  return w;
}

}  // namespace snow
