/*
 * Advances the phenology state of the grid cells by one day. Update first clears the start flags
 * that fall due, then walks the cells in parallel, binds the grid values of a cell and layer into
 * a Cell and hands it to one of four rules chosen by the entry's method and flag. A rule adds the
 * day's units to the running sums, tests them against a threshold and applies its resets. The
 * state lives in the grids between calls, so Update has to see each day once and in order.
 */
#include "tables/DynamicPhenology.h"

#include <cmath>

#include "tables/LanduseTable.h"

namespace {

constexpr int32_t kColdDaysForLeafFall = 5;
// Theta at which the stress fraction in Stressed reaches 1.
constexpr double kStressReference = 150.0;

// First fix day of the cell at or after day d, or the first one not reached
// yet; never beyond the entry's fix points or onto an unused slot.
int32_t SearchFixDay(const double* q, int32_t d, int32_t n, double nodata) {
  // Values at or below 0 mark fix days not yet reached. With fix days 100, 150 and 200, day 120
  // gives 2 and day 250 gives 3.
  if (d <= q[1] || q[1] <= 0.0) return 1;
  int32_t j = 1;
  // The next slot is tested before stepping onto it, so j stays on the last used one.
  while (j < n && q[j + 1] != nodata) {
    ++j;
    if (d <= q[j] || q[j] <= 0.0) break;
  }
  return j;
}

void ResetFixDays(double* q, const LanduseTableEntry& e) {
  if (!q) return;
  const std::vector<int32_t>& days = e.FixPointDays();
  // q[0] is left alone: it is no fix day, but holds the threshold of the fix point last placed by
  // ThresholdRule.
  for (int32_t m = 1; m <= e.GetFixPointCount(); ++m) q[m] = days[static_cast<size_t>(m)];
}

// The start on day d places the dynamic fix point on d and the one after it
// its table's day count later.
void PlaceStart(double* q, const LanduseTableEntry& e, int32_t j, int32_t d) {
  if (!q) return;
  q[j] = d;
  // the last fix point has no successor to move
  if (j < e.GetFixPointCount()) q[j + 1] = d + e.FixPointDays()[static_cast<size_t>(j + 1)];
}

}  // namespace

// The reference members point straight into the grids, so what a rule assigns is stored at once,
// without copying back.
struct DynamicPhenology::Cell {
  double& forcing;   // F
  double& start;     // S
  double& chilling;  // K
  double& critical;  // Fc
  double* fixDays;   // q, none without per-cell fix days
  double temperature;
  double movingMean;
  double& coldDays;
  double* leafFall;  // none without the grid
  double theta;
  bool hasTheta;
};

// An S-shaped curve: 18.4 degrees above the base the exponent is 0 and the unit is half the
// maximum, 14.2. The negated comparison also turns a NaN temperature into 0.
double DynamicPhenology::ForcingUnit(double temperature, double base) {
  if (!(temperature > base)) return 0.0;
  return 28.4 / (1.0 + std::exp(-0.185 * (temperature - base - 18.4)));
}

// A triangle with its peak of 1 at the base. With offsets -4 and 10 and base 4, t = 0 gives 4 / 8
// = 0.5 and t = 7 gives -3 / -6 = 0.5. The comparisons ahead of each division rule out a zero
// divisor.
double DynamicPhenology::ChillingUnit(double t, double offset1, double base, double offset2) {
  if (t <= offset1) return 0.0;
  if (t <= base) return t < offset2 ? (t - offset1) / (base - offset1) : 0.0;
  return t < offset2 ? (t - offset2) / (base - offset2) : 0.0;
}

// With a dry limit of 50, theta 100 and factor 0.4, g is 50 / 100 = 0.5 and the increment grows by
// a fifth. A factor of 0 or less leaves it unchanged.
double DynamicPhenology::Stressed(double increment, const LanduseTableEntry& e, double theta, bool hasTheta) {
  const double factor = e.GetStressFactorDynPhen();
  if (!(factor > 0.0)) return increment;
  const double dry = e.GetHReduDry();
  double g = 0.0;
  // a dry limit at the reference itself leaves no range to scale by
  if (hasTheta && theta >= dry && dry != kStressReference) g = (theta - dry) / (kStressReference - dry);
  return increment * (1.0 + g * factor);
}

void DynamicPhenology::ForcingRule(const LanduseTableEntry& e, Cell& cell, int32_t d) const {
  const int32_t n = e.GetFixPointCount();
  // A negative start means not yet started; once it is set, the sum stands still until the reset.
  if (cell.start < 0.0 && d >= e.GetDP1_t1_dorm()) {
    cell.forcing += Stressed(ForcingUnit(cell.temperature, e.GetDP1_T_Bf()), e, cell.theta, cell.hasTheta);
    if (cell.forcing > e.GetFStar()) {
      cell.start = d;
      if (e.GetMethod() == LanduseTableEntry::kDynamicPhenology4 && cell.fixDays)
        PlaceStart(cell.fixDays, e, SearchFixDay(cell.fixDays, d, n, domain_.nodata), d);
    }
  }
  // The reset comes last, so a start found on the reset day itself is discarded.
  if (d == e.GetJDResetTStart()) {
    cell.forcing = 0.0;
    cell.start = -1.0;
    if (cell.leafFall) *cell.leafFall = 0.0;
    ResetFixDays(cell.fixDays, e);
  }
}

void DynamicPhenology::ChillingRule(const LanduseTableEntry& e, Cell& cell, int32_t d) const {
  const int32_t t0 = e.GetDP2_t0_dorm(), t1 = e.GetDP2_t1_dorm();
  if (cell.start < 0.0 && d >= t1) {
    cell.forcing += Stressed(ForcingUnit(cell.temperature, e.GetDP2_T_Bf()), e, cell.theta, cell.hasTheta);
    if (cell.forcing > cell.critical) cell.start = d;
  }
  // The window runs across the turn of the year: with t0 = 305 and t1 = 32 it covers day 305 to
  // the year's end and days 1 to 31.
  if (d >= t0 || d < t1)
    cell.chilling += ChillingUnit(cell.temperature, e.GetDP2_Offset_1(), e.GetDP2_T_Bc(), e.GetDP2_Offset_2());
  if (d == e.GetJDResetTStart()) {
    cell.forcing = 0.0;
    cell.start = -1.0;
  }
  if (d == t0 - 1) cell.chilling = 0.0;
  // Fixed on the last day of the window, after that day's chilling is added and before forcing
  // starts to count on t1. With a = 100, b = -0.02 and 50 units the threshold is 100 * exp(-1),
  // about 36.8.
  if (d == t1 - 1) cell.critical = e.GetDP2_Par_a() * std::exp(e.GetDP2_Par_b() * cell.chilling);
}

void DynamicPhenology::ThresholdRule(const LanduseTableEntry& e, Cell& cell, int32_t d) const {
  double* q = cell.fixDays;
  if (!q) return;
  const int32_t n = e.GetFixPointCount();
  const std::vector<int32_t>& days = e.FixPointDays();
  const std::vector<double>& threshold = e.Series(LanduseSeries::kForcingThreshold);
  // Looked up once a day, so two thresholds passed on the same day are not both placed on it; the
  // later fix point waits for a following day.
  const int32_t i = SearchFixDay(q, d, n, domain_.nodata);
  const auto at = static_cast<size_t>(i);
  // a fix point is placed on its table day at the latest
  if (days[at] <= d && threshold[at] > 0.0) {
    q[i] = days[at];
    q[0] = threshold[at];
  }
  const double base = e.GetDP1_T_Bf();
  cell.forcing += Stressed(cell.temperature > base ? cell.temperature - base : 0.0, e, cell.theta, cell.hasTheta);
  if (q[i] < 0.0 && cell.forcing >= threshold[at]) {
    q[i] = d;
    q[0] = threshold[at];
  }
  // The new cycle begins at the end of day 1, so the forcing added above for that day is dropped.
  if (d == 1) {
    cell.forcing = 0.0;
    q[0] = 0.0;
    for (int32_t m = 1; m <= n; ++m) {
      const auto k = static_cast<size_t>(m);
      // A fix point with a negative threshold, or with a table day before 2, takes its table day
      // at once; the others wait at -1 until they are placed.
      q[m] = threshold[k] < 0.0 || days[k] < 2 ? days[k] : -1.0;
    }
  }
}

void DynamicPhenology::ChillingDayRule(const LanduseTableEntry& e, Cell& cell, int32_t d) const {
  const int32_t t0 = e.GetDP4_t0_dorm(), t1 = e.GetDP4_t1_dorm();
  if (cell.start < 0.0 && d >= t1) {
    const int32_t j = cell.fixDays ? SearchFixDay(cell.fixDays, d, e.GetFixPointCount(), domain_.nodata) : 1;
    const double t = cell.temperature;
    cell.forcing += Stressed(t >= e.GetDP4_T1() ? t - e.GetDP4_T1() : 0.0, e, cell.theta, cell.hasTheta);
    // The threshold compared here dates from an earlier day, because it is recomputed further
    // down.
    if (cell.forcing > cell.critical) {
      cell.start = d;
      PlaceStart(cell.fixDays, e, j, d);
    }
  }
  // Cold days count from t0 to the year's end and then on until the start, even past t1.
  if ((d >= t0 || cell.start < 0.0) && cell.temperature <= e.GetDP4_T0()) cell.chilling += 1.0;
  if (d == e.GetJDResetTStart()) {
    cell.forcing = 0.0;
    cell.start = -1.0;
    if (cell.leafFall) *cell.leafFall = 0.0;
    ResetFixDays(cell.fixDays, e);
  }
  if (d == t0 - 1) cell.chilling = 0.0;
  // Recomputed daily until the start, so late cold days still move the threshold. With a = 200, b
  // = -30 and 20 cold days it is 200 - 30 * ln 20, about 110; without cold days the logarithm has
  // no value and a alone is used.
  if (d >= t1 - 1 && cell.start < 0.0)
    cell.critical =
        cell.chilling > 0.0 ? e.GetDP4_Par_a() + e.GetDP4_Par_b() * std::log(cell.chilling) : e.GetDP4_Par_a();
  // Called after the reset, whose start of -1 keeps leaf fall from being placed on the reset day.
  LeafFall(e, cell, d);
}

void DynamicPhenology::LeafFall(const LanduseTableEntry& e, Cell& cell, int32_t d) const {
  // A positive leaf fall day blocks another one until the reset sets it back to 0.
  if (!cell.leafFall || d < e.GetDP4_t_xs1() || *cell.leafFall > 0.0 || !(cell.start > 0.0)) return;
  cell.coldDays = cell.movingMean < e.GetDP4_T_xylstop() ? cell.coldDays + 1.0 : 0.0;
  const int32_t n = e.GetFixPointCount();
  const int32_t p = e.GetDP4_SPSLF();
  const bool moves = p >= 1 && p <= n;
  // Leaf fall comes with the run of cold days or on the table day of fix point p, whichever is
  // first. A p outside 1..n leaves only the cold run and moves no fix days.
  if (!(cell.coldDays >= kColdDaysForLeafFall || (moves && d >= e.FixPointDays()[static_cast<size_t>(p)]))) return;
  if (double* q = cell.fixDays; moves && q) {
    // The successor keeps its distance, so it must move before q[p] is overwritten: with p on 280
    // and the next on 300, leaf fall on 270 puts the next on 290.
    if (p < n) q[p + 1] = q[p + 1] + d - q[p];
    q[p] = d;
    // earlier fix days not yet reached, or out of order, fall on the day before
    for (int32_t m = 1; m < p; ++m)
      if (q[m] > d || q[m] < 0.0 || q[m] < q[m - 1]) q[m] = d - 1;
  }
  *cell.leafFall = d;
}

void DynamicPhenology::Update(int32_t d, int32_t layers) {
  for (int32_t u = 1; u <= table_.Count(); ++u) {
    // The flags change before the parallel loop, which then only reads the entries.
    LanduseTableEntry& e = table_[u];
    if ((e.GetMethod() == LanduseTableEntry::kDynamicPhenology2 && d == e.GetDP2_t0_dorm()) ||
        (e.GetMethod() == LanduseTableEntry::kDynamicPhenology4 && d == e.GetDP4_t0_dorm()))
      e.SetPhenologyStartFlag(false);
  }
  const LanduseDomain& dom = domain_;
  const PhenologyGrids& g = grids_;
  const bool perCell = !g.fixDays.empty();
  const LanduseTable& table = table_;
#pragma omp parallel for schedule(runtime) num_threads(dom.Threads())
  for (int32_t r = dom.firstRow; r <= dom.lastRow; ++r) {
    const int32_t last = dom.LastColumn(r);
    for (int32_t c = dom.FirstColumn(r); c <= last; ++c) {
      if (!(dom.zone[r][c] > dom.nodata)) continue;
      // Stands in when there is no grid for the count; it is lost after the cell, so no run of
      // cold days carries over to the next day.
      double noColdDays = 0.0;
      double& coldDays = g.movingLevels ? g.movingLevels[r][c][0] : noColdDays;
      const double movingMean = g.movingMean ? g.movingMean[r][c] : 0.0;
      double* leafFall = g.leafFall ? &g.leafFall[r][c] : nullptr;
      const double theta = g.theta ? g.theta[r][c] : 0.0;
      for (int32_t k = 1; k <= layers; ++k) {
        const int32_t u = dom.LanduseAt(k, r, c);
        if (u == 0) continue;
        const LanduseTableEntry& e = table[u];
        const int32_t method = e.GetMethod();
        // Relies on kDynamicPhenology1 being the lowest of the dynamic method values.
        if (method < LanduseTableEntry::kDynamicPhenology1) continue;
        const auto layer = static_cast<size_t>(k);
        // The initialisers follow the member order of Cell; several neighbours share a type, so a
        // swap would still compile.
        Cell cell{g.forcingSum[layer][r][c],
                  g.startDay[layer][r][c],
                  g.chillingSum[layer][r][c],
                  g.criticalForcing[layer][r][c],
                  perCell ? g.fixDays[layer][r][c] : nullptr,
                  g.temperatureSum[r][c],
                  movingMean,
                  coldDays,
                  leafFall,
                  theta,
                  g.theta != nullptr};
        // Until their flag is cleared on day t0, methods 2 and 4 run on the plain forcing rule,
        // which needs no chilling sum.
        const bool forcing =
            method == LanduseTableEntry::kDynamicPhenology1 ||
            ((method == LanduseTableEntry::kDynamicPhenology2 || method == LanduseTableEntry::kDynamicPhenology4) &&
             e.GetPhenologyStartFlag());
        if (forcing)
          ForcingRule(e, cell, d);
        else if (method == LanduseTableEntry::kDynamicPhenology2)
          ChillingRule(e, cell, d);
        else if (method == LanduseTableEntry::kDynamicPhenology3)
          ThresholdRule(e, cell, d);
        else if (method == LanduseTableEntry::kDynamicPhenology4)
          ChillingDayRule(e, cell, d);
      }
    }
  }
}
