/*
 * Computes weighted means of station values, with weights taken from distance and 0 beyond the
 * maximum distance. PointValue scans all stations and needs only Configure. For a grid, Configure
 * and Attach come first, then Update for each step, then CellValue or Reaches from several
 * threads. Update compares the validity of the stations with the last step: a change, or a new
 * Configure or Attach, leads to Rebuild, which lists the candidates of each tile and may keep
 * weights; otherwise only the candidates' values are copied. CellValue and Reaches read this
 * shared state without changing it.
 */
#include "meteo/InverseDistanceWeighting.h"
#include "core/Parallel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "meteo/InterpolationCells.h"

namespace {

// The weight of a station at squared distance d2 (0 already taken as 1). The
// short forms divide whether the station is within reach or not, so that the
// loops over stations can run on vectors.
template <int32_t Form>
inline double Weight(double d2, double maxDistance, double power) {
  // This form compares d2 itself with maxDistance and so needs no root; the setting must then hold
  // the square, for instance 2500 for a reach of 50.
  if constexpr (Form == InverseDistanceWeighting::kSquaredForm) {
    const double w = 1.0 / d2;
    return d2 <= maxDistance ? w : 0.0;
  } else if constexpr (Form == InverseDistanceWeighting::kLinearForm) {
    const double d = std::sqrt(d2);
    const double w = 1.0 / d;
    return d <= maxDistance ? w : 0.0;
  } else {
    // std::pow costs far more than a division, so here it runs only for stations within reach.
    const double d = std::sqrt(d2);
    return d <= maxDistance ? std::pow(d, -power) : 0.0;
  }
}

// The weight of the form an exponent code selects (0: any power).
inline double WeightOfForm(int32_t form, double d2, double maxDistance, double power) {
  constexpr int32_t kSquared = InverseDistanceWeighting::kSquaredForm, kLinear = InverseDistanceWeighting::kLinearForm;
  if (form == kSquared) return Weight<kSquared>(d2, maxDistance, power);
  if (form == kLinear) return Weight<kLinear>(d2, maxDistance, power);
  return Weight<0>(d2, maxDistance, power);
}

// Only x is scaled: with ratio 2, a station 3 away in x and 4 in y gives 36 + 16 = 52.
inline double SquaredDistance(double xs, double ys, double x, double y, double ratio) {
  const double dx = (xs - x) * ratio, dy = ys - y;
  const double d2 = dx * dx + dy * dy;
  // a station on the point counts as one unit away
  return d2 == 0.0 ? 1.0 : d2;
}

// Two stations at a time: the divisions dominate the cost of a cell, and the
// vector unit does two of them at once.
using Double2 = double __attribute__((vector_size(16)));

inline Double2 Load2(const double* p) {
  // An odd index is aligned for one double only, so the pair is copied instead of read through a
  // Double2 pointer, which would demand 16-byte alignment.
  Double2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Sums over contiguous candidates; stations out of reach add a weight of 0.
// The weights are those of Weight(); only the order of the additions differs
// from one station after the other.
template <int32_t Form>
inline void Accumulate(const double* cx, const double* cy, const double* cv, int32_t begin, int32_t end, double x,
                       double y, double ratio, double maxDistance, double power, double& sum, double& weighted) {
  int32_t j = begin;
  double s = 0.0, sv = 0.0;
  if constexpr (Form == InverseDistanceWeighting::kSquaredForm || Form == InverseDistanceWeighting::kLinearForm) {
    const Double2 vx = {x, x}, vy = {y, y}, vr = {ratio, ratio}, reach = {maxDistance, maxDistance};
    const Double2 zero = {0.0, 0.0}, one = {1.0, 1.0};
    Double2 vs = zero, vsv = zero;
    // Takes whole pairs only: for the range 0 to 5 it handles 0-1 and 2-3, and the scalar loop
    // below adds candidate 4. An empty range leaves both sums at 0.
    for (; j + 1 < end; j += 2) {
      const Double2 dx = (Load2(cx + j) - vx) * vr, dy = Load2(cy + j) - vy;
      Double2 d2 = dx * dx + dy * dy;
      // Comparison and choice work on each half separately, so a station on the point does not
      // alter the distance of its neighbour in the pair.
      d2 = d2 == zero ? one : d2;
      Double2 d = d2;
      // The vector type has no square root operator, so each half is rooted singly.
      if constexpr (Form == InverseDistanceWeighting::kLinearForm) d = Double2{std::sqrt(d2[0]), std::sqrt(d2[1])};
      const Double2 w = d <= reach ? one / d : zero;
      vs += w;
      vsv += w * Load2(cv + j);
    }
    s = vs[0] + vs[1];
    sv = vsv[0] + vsv[1];
  }
  for (; j < end; ++j) {
    const double w = Weight<Form>(SquaredDistance(cx[j], cy[j], x, y, ratio), maxDistance, power);
    s += w;
    sv += w * cv[j];
  }
  sum = s;
  weighted = sv;
}

// Whether a station at squared distance d2 (0 already taken as 1) adds a
// weight above 0, as Weight() weighs it: the short forms without their
// division, as 1/d of a finite d >= 1 is above 0.
template <int32_t Form>
inline bool Weighs(double d2, double maxDistance, double power) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  // With an unlimited maxDistance an infinite d2 would pass the first test although its weight
  // 1/d2 is 0; the second test keeps the answer equal to that of the sums.
  if constexpr (Form == InverseDistanceWeighting::kSquaredForm) return d2 <= maxDistance && d2 < kInfinity;
  if constexpr (Form == InverseDistanceWeighting::kLinearForm) return std::sqrt(d2) <= maxDistance && d2 < kInfinity;
  return Weight<Form>(d2, maxDistance, power) > 0.0;
}

// Whether a candidate adds a weight above 0 to the sums of (x, y): then the point gets a value.
template <int32_t Form>
inline bool AnyWeight(const double* cx, const double* cy, int32_t begin, int32_t end, double x, double y, double ratio,
                      double maxDistance, double power) {
  for (int32_t j = begin; j < end; ++j)
    if (Weighs<Form>(SquaredDistance(cx[j], cy[j], x, y, ratio), maxDistance, power)) return true;
  return false;
}

}  // namespace

int32_t InverseDistanceWeighting::ExponentCode(double power) {
  // The floor gives each form a small range of powers: 2.0005 yields 2000 and is weighed as 1/d2,
  // while 1.9995 yields 1999 and goes through std::pow.
  const double code = std::floor(1000.0 * power);
  // The negated test also catches NaN, which fails both comparisons; casting NaN or a value out of
  // range to int32_t would be undefined.
  if (!(code >= std::numeric_limits<int32_t>::min() && code <= std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(code);
}

void InverseDistanceWeighting::Configure(const Settings& settings, const double* xs, const double* ys, int32_t n) {
  settings_ = settings;
  form_ = ExponentCode(settings.power);
  // Every other code becomes 0, the form that uses the power itself, so the switches below need
  // only three cases.
  if (form_ != kSquaredForm && form_ != kLinearForm) form_ = 0;
  xs_ = xs;
  ys_ = ys;
  n_ = n;
  // Candidate lists and kept weights depend on settings and coordinates, so the next Update must
  // rebuild them even if the same stations are valid.
  listed_ = false;
}

// Divides the weighted sum by the sum of weights. In the squared form, values 10 and 20 at
// distances 1 and 2, both within reach, weigh 1 and 0.25 and give (10 + 5) / 1.25 = 12.
double InverseDistanceWeighting::PointValue(const double* values, double* weights, double x, double y) const {
  const double ratio = settings_.ratio, maxDistance = settings_.maxDistance, power = settings_.power;
  double s = 0.0, sv = 0.0;
  for (int32_t k = 1; k <= n_; ++k) {
    double w = 0.0;
    // NaN fails this comparison and counts as invalid, as it does in Update.
    if (values[k] >= settings_.lowest) {
      w = WeightOfForm(form_, SquaredDistance(xs_[k], ys_[k], x, y, ratio), maxDistance, power);
    }
    // Invalid and unreachable stations are written as 0, so no weight of an earlier point stays in
    // the caller's array.
    if (weights != nullptr) weights[k] = w;
    if (w > 0.0) {
      s += w;
      sv += w * values[k];
    }
  }
  return s == 0.0 ? settings_.missing : sv / s;
}

double InverseDistanceWeighting::Sum(int32_t begin, int32_t end, double x, double y) const {
  double s = 0.0, sv = 0.0;
  const double* cx = cx_.data();
  const double* cy = cy_.data();
  const double* cv = cv_.data();
  const double ratio = settings_.ratio, maxDistance = settings_.maxDistance, power = settings_.power;
  // The form is chosen once for each cell, outside the loop over candidates, so that each loop is
  // compiled for one form.
  switch (form_) {
    case kSquaredForm:
      Accumulate<kSquaredForm>(cx, cy, cv, begin, end, x, y, ratio, maxDistance, power, s, sv);
      break;
    case kLinearForm:
      Accumulate<kLinearForm>(cx, cy, cv, begin, end, x, y, ratio, maxDistance, power, s, sv);
      break;
    default:
      Accumulate<0>(cx, cy, cv, begin, end, x, y, ratio, maxDistance, power, s, sv);
      break;
  }
  // The sum of weights is exactly 0 when no candidate weighs in; testing it avoids 0/0.
  return s == 0.0 ? settings_.missing : sv / s;
}

bool InverseDistanceWeighting::Reaches(int32_t row, int32_t column, double x, double y) const {
  const size_t i = tiles_.Index(row, column);
  // A marked tile needs no look at its stations; an unmarked one may still have cells within
  // reach, so it is tested candidate by candidate.
  if (!tileReached_.empty() && tileReached_[i]) return true;
  const Tile& t = tiles_[i];
  const double* cx = cx_.data();
  const double* cy = cy_.data();
  const double ratio = settings_.ratio, maxDistance = settings_.maxDistance, power = settings_.power;
  switch (form_) {
    case kSquaredForm:
      return AnyWeight<kSquaredForm>(cx, cy, t.begin, t.end, x, y, ratio, maxDistance, power);
    case kLinearForm:
      return AnyWeight<kLinearForm>(cx, cy, t.begin, t.end, x, y, ratio, maxDistance, power);
    default:
      return AnyWeight<0>(cx, cy, t.begin, t.end, x, y, ratio, maxDistance, power);
  }
}

// Marks a tile as soon as one candidate still weighs in at the farthest corner of its box. It must
// follow Update, since Rebuild changes the candidates and clears the marks.
void InverseDistanceWeighting::PrepareReach() {
  tileReached_.assign(tiles_.size(), 0);
  const double ratio = settings_.ratio, maxDistance = settings_.maxDistance, power = settings_.power;
  for (size_t i = 0; i < tiles_.size(); ++i) {
    const Tile& t = tiles_[i];
    for (int32_t j = t.begin; j < t.end; ++j) {
      // no cell of the box lies farther from the station than its farthest corner, nor nearer than 1
      const double xs = cx_[static_cast<size_t>(j)], ys = cy_[static_cast<size_t>(j)];
      const double dx = std::max(std::fabs(xs - t.xmin), std::fabs(xs - t.xmax)) * ratio;
      const double dy = std::max(std::fabs(ys - t.ymin), std::fabs(ys - t.ymax));
      // The lower limit of 1 matches SquaredDistance: with a linear reach of 0.8 and a farthest
      // corner at 0.5, a cell on the station counts as 1 away and gets no weight, so the tile must
      // not be marked.
      if (WeightOfForm(form_, std::max(dx * dx + dy * dy, 1.0), maxDistance, power) > 0.0) {
        tileReached_[i] = 1;
        break;
      }
    }
  }
}

double InverseDistanceWeighting::CachedSum(int32_t begin, int32_t end, const double* weights) const {
  double s = 0.0, sv = 0.0;
  // The weights start at the cell's first candidate while cv_ holds those of all tiles, so only
  // the values are shifted by begin.
  const double* cv = cv_.data() + begin;
  const int32_t count = end - begin;
#pragma omp simd reduction(+ : s, sv)
  for (int32_t j = 0; j < count; ++j) {
    s += weights[j];
    sv += weights[j] * cv[j];
  }
  return s == 0.0 ? settings_.missing : sv / s;
}

// Keeps the addresses of the cells and grids, which later rebuilds read again, so they must
// outlive their use here.
void InverseDistanceWeighting::Attach(const InterpolationCells& cells, int32_t ncols, Matrix xGrid, Matrix yGrid) {
  cells_ = &cells;
  xGrid_ = xGrid;
  yGrid_ = yGrid;
  tiles_.Build(cells, ncols, xGrid, yGrid);
  listed_ = false;
}

bool InverseDistanceWeighting::CanReach(const Tile& tile, double xs, double ys) const {
  if (tile.xmin > tile.xmax) return false;  // no cell
  // the nearest point of the tile's box: no cell of the tile is nearer
  const double dx = std::max({0.0, tile.xmin - xs, xs - tile.xmax}) * settings_.ratio;
  const double dy = std::max({0.0, tile.ymin - ys, ys - tile.ymax});
  const double d2 = dx * dx + dy * dy;
  if (form_ == kSquaredForm) return !(d2 > settings_.maxDistance);
  return !(std::sqrt(d2) > settings_.maxDistance);
}

void InverseDistanceWeighting::Rebuild() {
  ++rebuilds_;
  station_.clear();
  cx_.clear();
  cy_.clear();
  // Each tile's candidates form one contiguous range; a tile without any gets begin equal to end,
  // and its cells then get the missing value.
  for (Tile& t : tiles_) {
    t.begin = static_cast<int32_t>(station_.size());
    for (int32_t k = 1; k <= n_; ++k) {
      if (!valid_[static_cast<size_t>(k)] || !CanReach(t, xs_[k], ys_[k])) continue;
      station_.push_back(k);
      cx_.push_back(xs_[k]);
      cy_.push_back(ys_[k]);
    }
    t.end = static_cast<int32_t>(station_.size());
  }
  // Only sets the size; Update fills in the values right after the rebuild.
  cv_.assign(station_.size(), 0.0);
  tileReached_.clear();
  listed_ = true;
  // Must come last, as it reads the tile ranges and candidate coordinates set above.
  CacheWeights();
}

void InverseDistanceWeighting::CacheWeights() {
  cached_ = false;
  cellWeights_.clear();
  weightOffset_.clear();
  // the short forms cost about as much to compute as to read, and computing scales with the threads
  if (cells_ == nullptr || form_ == kSquaredForm || form_ == kLinearForm) return;
  const InterpolationCells& cells = *cells_;
  const auto tileOf = [&](int32_t r, int32_t c) -> const Tile& {
    return tiles_.At(r, c);
  };
  // A first serial pass gives each slot its offset, so the parallel pass can write the slots'
  // separate ranges without locking.
  int64_t total = 0;
  weightOffset_.assign(static_cast<size_t>(cells.Count()), 0);
  for (int32_t r = cells.FirstRow(); r <= cells.LastRow(); ++r)
    for (int64_t slot = cells.RowBegin(r); slot < cells.RowEnd(r); ++slot) {
      const Tile& t = tileOf(r, cells.Column(slot));
      weightOffset_[static_cast<size_t>(slot)] = total;
      total += t.end - t.begin;
    }
  // The budget holds 16,777,216 weights: a million cells fit with 16 candidates each but not with
  // 17. Beyond it cached_ stays false and CellValue computes the weights through Sum.
  if (total * static_cast<int64_t>(sizeof(double)) > kWeightBudgetBytes) {
    weightOffset_.clear();
    return;
  }
  cellWeights_.assign(static_cast<size_t>(total), 0.0);
  const double ratio = settings_.ratio, maxDistance = settings_.maxDistance, power = settings_.power;
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(cells.Count()))
  for (int32_t r = cells.FirstRow(); r <= cells.LastRow(); ++r)
    for (int64_t slot = cells.RowBegin(r); slot < cells.RowEnd(r); ++slot) {
      const int32_t c = cells.Column(slot);
      const Tile& t = tileOf(r, c);
      double* w = cellWeights_.data() + weightOffset_[static_cast<size_t>(slot)];
      const double x = xGrid_[r][c], y = yGrid_[r][c];
      for (int32_t j = t.begin; j < t.end; ++j) {
        const double d2 = SquaredDistance(cx_[static_cast<size_t>(j)], cy_[static_cast<size_t>(j)], x, y, ratio);
        w[j - t.begin] = WeightOfForm(form_, d2, maxDistance, power);
      }
    }
  cached_ = true;
}

void InverseDistanceWeighting::Update(const double* values) {
  // The size differs on first use or after Configure with another station count; valid_ is then
  // cleared before the comparison.
  bool changed = !listed_ || valid_.size() != static_cast<size_t>(n_) + 1;
  if (changed) valid_.assign(static_cast<size_t>(n_) + 1, 0);
  for (int32_t k = 1; k <= n_; ++k) {
    const uint8_t valid = values[k] >= settings_.lowest ? 1 : 0;
    if (valid_[static_cast<size_t>(k)] != valid) {
      valid_[static_cast<size_t>(k)] = valid;
      changed = true;
    }
  }
  if (changed) Rebuild();
  // Runs on every step, since values change even when the valid set does not. A station listed in
  // several tiles is copied once for each.
  for (size_t j = 0; j < station_.size(); ++j) cv_[j] = values[station_[j]];
}
