/*
 * Evaluates the parameter series of one land use for a day, interpolating either between monthly
 * values or between fix points, which are days of the year at which the table gives values. For
 * fix points the day is located first: a Position records the enclosing interval and the weights
 * of its two ends. The value and vegetation-period functions then work from that Position and the
 * table entry, so one Position can serve several series. Where a fix point lies may depend on
 * altitude and on grids holding the cell's own days. Failures are thrown as ModelError, while the
 * noexcept variants hand them back to the caller.
 */
#include "tables/LanduseParameterSeries.h"

#include <array>
#include <cmath>

#include "base/Calendar.h"
#include "core/ModelError.h"

namespace {

constexpr double kAltitudeBase = 400.0;  // fix points move per metre above this
constexpr int64_t kYearOfCommonLength = 2001;

// Month lengths 0..12 of a year; element 0 is the December before January.
std::array<int32_t, 13> MonthLengthsOf(int64_t year) {
  std::array<int32_t, 13> lengths{};
  lengths[0] = 31;
  for (int32_t m = 1; m <= 12; ++m) lengths[static_cast<size_t>(m)] = DaysInMonth(year, m);
  return lengths;
}

// Each monthly value holds on the 15th; between two 15ths the value moves
// linearly over the length of the month in which the earlier one lies.
// A type of another format has no monthly values to read.
bool HasMonth(const std::vector<double>& v, int64_t month) { return month >= 1 && month <= 12 && v.size() >= 14; }

// Expects a checked month and at least 14 elements, since elements 0 and 13 are the neighbours
// read for early January and late December. On the 20th of a 30-day month the weights are 25/30
// and 5/30; on 5 March after a 28-day February they are 10/28 for February and 18/28 for March.
// Both branches divide by the length of the month holding the earlier 15th, which keeps the slope
// unchanged across the turn of the month.
double MonthlyValue(const std::vector<double>& v, int64_t day, int64_t month, const std::array<int32_t, 13>& lengths) {
  const auto m = static_cast<size_t>(month);
  const double d = static_cast<double>(day);
  if (day >= 15) {
    const double length = lengths[m];
    return v[m] * (length + 15.0 - d) / length + v[m + 1] * (d - 15.0) / length;
  }
  const double length = lengths[m - 1];
  return v[m - 1] * (15.0 - d) / length + v[m] * (d + length - 15.0) / length;
}

double MonthlyRule(const std::vector<double>& v, int64_t day, int64_t month, const std::array<int32_t, 13>& lengths) {
  if (!HasMonth(v, month)) throw ModelError(errc::kMonth);
  return MonthlyValue(v, day, month, lengths);
}

// Truncated toward zero; a value no day can be (or not a number) becomes one
// far outside the year, which the fix-point check then reports.
int32_t WholeDays(double days) {
  constexpr double kFar = 1e6;
  // The comparison is false for a NaN, which then leaves as -1000000. Casting a NaN or an
  // oversized double straight to an integer would be undefined.
  if (std::fabs(days) < kFar) return static_cast<int32_t>(days);
  return days > 0.0 ? static_cast<int32_t>(kFar) : -static_cast<int32_t>(kFar);
}

// w0 belongs to the lower end and w1 to the upper, and together they make 1. Two ends on the same
// day would divide by zero, so the lower one takes the full weight.
void Weights(double day, double lower, double upper, double& w0, double& w1) {
  if (upper == lower) {
    w0 = 1.0;
    w1 = 0.0;
    return;
  }
  w0 = (upper - day) / (upper - lower);
  w1 = (day - lower) / (upper - lower);
}

}  // namespace

// ---------------------------------------------------------------- calendar

int32_t LanduseParameterSeries::GetJulianDay(const StepDate& date) {
  // In a year of 365 days, 1 March gives 1 + 31 + 28 = 60. The sum stays in 64 bits until the
  // range check, so an absurd day number is reported instead of being cut by the cast.
  int64_t total = date.day;
  // a month above 12 counts the months up to November, as the table allows
  const int64_t before = date.month > 12 ? 11 : date.month - 1;
  for (int64_t m = 1; m <= before; ++m) total += DaysInMonth(date.year, m);
  if (total > 366 || total < 0) ThrowDayOfYearError();
  return static_cast<int32_t>(total);
}

void LanduseParameterSeries::ThrowDayOfYearError() { throw ModelError(errc::kDayOfYear); }

// At 450 m a dependence of 0.05 days per metre gives 2.5, cut to 2 days. Below the base altitude a
// positive dependence moves the day earlier. The result is not checked against the year here.
int32_t LanduseParameterSeries::AltitudeShift(double altDep, double altitude) {
  return WholeDays(altDep * (altitude - kAltitudeBase));
}

// ---------------------------------------------------------------- fix points

bool LanduseParameterSeries::HasDynamicStart() const {
  // kDynamicPhenology3 is absent because it takes no start day from the cell. A dynamic fix point
  // below 1 means that no fix point is moved to the start.
  const int32_t method = e_.GetMethod();
  return (method == LanduseTableEntry::kDynamicPhenology1 || method == LanduseTableEntry::kDynamicPhenology2 ||
          method == LanduseTableEntry::kDynamicPhenology4) &&
         e_.GetDynamicFixPoint() >= 1;
}

bool LanduseParameterSeries::SameAtEveryCell() const {
  // Answers whether Locate gives one and the same Position whatever the cell, so that it can be
  // shared. Keep it in step with Locate: an input newly read per cell has to return false here, or
  // cells would be given weights that belong to another cell.
  const int32_t method = e_.GetMethod();
  if ((method == LanduseTableEntry::kDynamicPhenology3 || method == LanduseTableEntry::kDynamicPhenology4) &&
      e_.GetCellFixDays() != nullptr)
    return false;
  const bool dynamic = method == LanduseTableEntry::kDynamicPhenology1 ||
                       method == LanduseTableEntry::kDynamicPhenology2 ||
                       method == LanduseTableEntry::kDynamicPhenology4;
  if (dynamic && e_.GetCellStartDay() != nullptr) return false;
  const std::vector<double>& altDep = e_.Series(LanduseSeries::kAltDep);
  // A dependence list shorter than the fix points counts as varying, which leads to evaluation
  // cell by cell.
  for (int32_t i = 1; i <= e_.GetFixPointCount(); ++i)
    if (static_cast<size_t>(i) >= altDep.size() || altDep[static_cast<size_t>(i)] != 0.0) return false;
  return true;
}

// The fix days of one evaluation: the table's days moved by the altitude,
// the dynamic start and the day after it placed by the cell.
struct LanduseParameterSeries::ShiftedDays {
  // Both pointers refer to the entry's own arrays, and days are computed on access, so an
  // evaluation allocates nothing. Use the object only while the entry's arrays stay unchanged.
  const int32_t* days;
  const double* altDep;
  int32_t n;
  int32_t dynamic;  // the dynamic fix point, 0 for none
  int32_t start;
  double above;  // metres above the altitude without shift

  int32_t operator[](int32_t i) const {
    // The first interval needs a lower end, which is the table's last day one year back: a last
    // day of 350 gives -16.
    if (i == 0) return days[n] - 366;
    // the dynamic start and the day after it follow the cell, not the altitude
    if (i == dynamic) return start;
    // The table's number is read here as a count of days after the start: start 120 and entry 30
    // give 150. Without the test for dynamic > 0, fix point 1 of a land use without a dynamic
    // start would match as 0 + 1.
    if (i == dynamic + 1 && dynamic > 0) return start + days[i];
    return days[i] + WholeDays(altDep[i] * above);
  }
};

LanduseParameterSeries::ShiftedDays LanduseParameterSeries::Shifted(int32_t startDay, double altitude) const {
  return {e_.FixPointDays().data(),
          e_.Series(LanduseSeries::kAltDep).data(),
          e_.GetFixPointCount(),
          HasDynamicStart() ? e_.GetDynamicFixPoint() : 0,
          startDay,
          altitude - kAltitudeBase};
}

void LanduseParameterSeries::ShiftFixPoints(DiagnosticsLog* log, int32_t startDay, double altitude,
                                            int32_t* shifted) const {
  // A null shifted only runs the check; otherwise it needs room for elements 0 to n. On a failure
  // the elements before the offending fix point have already been written.
  const ShiftedDays days = Shifted(startDay, altitude);
  for (int32_t i = 1; i <= days.n; ++i) {
    const int32_t day = days[i];
    // -1 has to pass, because it stands for a dynamic start that has not been reached.
    if (day < -1 || day > 366) FailShift(log, day, i);
    if (shifted) shifted[i] = day;
  }
  if (shifted) shifted[0] = days[0];
}

void LanduseParameterSeries::FailShift(DiagnosticsLog* log, int32_t day, int32_t fixPoint) {
  // The log is optional, the exception is not: callers rely on this function not returning.
  if (log)
    WriteFatal(*log, "\n---ERROR--\naltitude correction resulted in a Julian day of ", day, " for fix point ", fixPoint,
               " (JD should be between 1 and 366)");
  throw ModelError(errc::kAltitudeShift);
}

int32_t LanduseParameterSeries::FindFixPoint(DiagnosticsLog* log, int32_t dayOfYear, int32_t startDay,
                                             double altitude) const {
  // The result runs from 1 to n + 1, where n + 1 means that the day lies after the last fix point.
  return Search(Shifted(startDay, altitude), log, dayOfYear);
}

int32_t LanduseParameterSeries::Search(const ShiftedDays& days, DiagnosticsLog* log, int32_t dayOfYear) {
  int32_t outside = 0;
  // The search itself cannot throw, so the failure is turned into a log entry and an exception
  // here.
  const int32_t i = Search(days, dayOfYear, outside);
  if (outside > 0) FailShift(log, days[outside], outside);
  return i;
}

// Every fix point is checked in order, also those after the enclosing one;
// outside: the first one moved out of the year (0: none).
int32_t LanduseParameterSeries::Search(const ShiftedDays& days, int32_t dayOfYear, int32_t& outside) noexcept {
  // With fix days 60, 120 and 200, day 120 finds 2, day 121 finds 3 and day 201 finds none and
  // returns 4. A fix point's own day thus still belongs to the interval that ends there.
  int32_t found = 0;
  outside = 0;
  for (int32_t i = 1; i <= days.n; ++i) {
    const int32_t day = days[i];
    if (day < -1 || day > 366) {
      outside = i;
      return 1;
    }
    // a start not yet reached ends the search: later fix points count from it
    if (found == 0 && (day < 0 || day >= dayOfYear)) found = i;
  }
  if (days.n <= 0) return 1;
  return found == 0 ? days.n + 1 : found;
}

LanduseParameterSeries::Position LanduseParameterSeries::Locate(DiagnosticsLog* log, int32_t dayOfYear, int32_t layer,
                                                                int32_t row, int32_t column, double altitude) const {
  Position p;
  int32_t outside = 0;
  Locate(dayOfYear, layer, row, column, altitude, p, outside);
  // The shifted days are built a second time only to name the offending day in the message.
  if (outside > 0) FailShift(log, Shifted(StartDay(layer, row, column), altitude)[outside], outside);
  return p;
}

bool LanduseParameterSeries::TryLocate(int32_t dayOfYear, int32_t layer, int32_t row, int32_t column, double altitude,
                                       Position& p) const noexcept {
  // For loops that must not throw: on false the position holds no usable interval, and repeating
  // the cell through the throwing Locate yields the message and the code.
  int32_t outside = 0;
  Locate(dayOfYear, layer, row, column, altitude, p, outside);
  return outside == 0;
}

int32_t LanduseParameterSeries::StartDay(int32_t layer, int32_t row, int32_t column) const noexcept {
  // -1 means not reached, and is also the answer when the method has no dynamic start or no start
  // grid is attached.
  const int32_t method = e_.GetMethod();
  const bool dynamic = method == LanduseTableEntry::kDynamicPhenology1 ||
                       method == LanduseTableEntry::kDynamicPhenology2 ||
                       method == LanduseTableEntry::kDynamicPhenology4;
  return dynamic && e_.GetCellStartDay() != nullptr ? WholeDays(e_.GetCellStartDay()[layer][row][column]) : -1;
}

void LanduseParameterSeries::Locate(int32_t dayOfYear, int32_t layer, int32_t row, int32_t column, double altitude,
                                    Position& p, int32_t& outside) const noexcept {
  p = Position{};
  outside = 0;
  const int32_t method = e_.GetMethod();
  const int32_t n = e_.GetFixPointCount();
  p.day = dayOfYear;
  if ((method == LanduseTableEntry::kDynamicPhenology3 || method == LanduseTableEntry::kDynamicPhenology4) &&
      e_.GetCellFixDays() != nullptr) {
    // The position keeps this pointer, and the vegetation-period functions read through it later,
    // so it is valid only as long as the cell's grid is.
    const double* q = e_.GetCellFixDays()[layer][row][column];
    const double d = dayOfYear;
    p.perCell = true;
    p.cellDays = q;
    // With a single fix point the interval has to stay at 1, since starting at 2 would put
    // fixPoint beyond n.
    p.beforeFirst = d < q[1] || n <= 1 || q[1] <= 0.0;
    int32_t i = 1;
    if (!p.beforeFirst) {
      // Take n = 4, day 140 and cell days 100, 130, 0 for fix points 1 to 3: 130 is passed, the 0
      // stops the loop at 3, and the weights below hold the value of fix point 2. Unlike the table
      // search, a fix day reached today already opens the next interval.
      i = 2;
      while (i < n && d >= q[i] && q[i] > 0.0) ++i;
    }
    p.fixPoint = i;
    const std::vector<double>& threshold = e_.Series(LanduseSeries::kForcingThreshold);
    if (method == LanduseTableEntry::kDynamicPhenology3 && i <= n && threshold[static_cast<size_t>(i)] > 0.0) {
      // the phase runs with the forcing sum, from the sum at which it began
      const double target = threshold[static_cast<size_t>(i)];
      const double forcing = e_.GetCellForcingSum()[layer][row][column];
      // Element 0 of the cell's days serves as the sum at which the phase began. With 50 there, a
      // target of 150 and a forcing of 75, the weights are 0.75 and 0.25.
      Weights(forcing, q[0], target, p.w0, p.w1);
    } else if (q[i] <= 0.0) {
      // a fix day not reached yet holds the value of the one before it
      p.w0 = 1.0;
      p.w1 = 0.0;
    } else {
      Weights(d, q[i - 1], q[i], p.w0, p.w1);
    }
    p.rscW0 = p.w0;
    p.rscW1 = p.w1;
    return;
  }

  const bool dynamic = method == LanduseTableEntry::kDynamicPhenology1 ||
                       method == LanduseTableEntry::kDynamicPhenology2 ||
                       method == LanduseTableEntry::kDynamicPhenology4;
  const ShiftedDays days = Shifted(StartDay(layer, row, column), altitude);
  int32_t i = Search(days, dayOfYear, outside);
  if (outside > 0) return;
  if (i > n) {
    // Past the last fix point the day is counted from the coming year. With fix days from 60 to
    // 300, day 330 becomes -36 between -66 and 60, giving weights 96/126 and 30/126.
    i = 1;
    p.day -= 366;
  }
  p.fixPoint = i;
  const int32_t lower = days[i - 1];
  p.shiftedDay = days[i];
  double w0 = 1.0, w1 = 0.0;
  Weights(p.day, lower, p.shiftedDay, w0, w1);
  // In the interval that ends at the dynamic start, the values stay at the earlier fix point until
  // the start is reached, which also discards weights computed from a start of -1.
  const bool hold = dynamic && i == e_.GetDynamicFixPoint();
  p.w0 = hold ? 1.0 : w0;
  p.w1 = hold ? 0.0 : w1;
  // Under kDynamicPhenology4 the kRsc series keeps moving through this interval, which is why it
  // carries its own pair of weights.
  const bool holdRsc = hold && method != LanduseTableEntry::kDynamicPhenology4;
  p.rscW0 = holdRsc ? 1.0 : w0;
  p.rscW1 = holdRsc ? 0.0 : w1;
}

double LanduseParameterSeries::ValueAt(const Position& p, LanduseSeries series) const {
  // The series needs elements 0 to n, because interval 1 reads element 0 as its lower end.
  const std::vector<double>& v = e_.Series(series);
  const auto i = static_cast<size_t>(p.fixPoint);
  if (series == LanduseSeries::kRsc) return v[i - 1] * p.rscW0 + v[i] * p.rscW1;
  return v[i - 1] * p.w0 + v[i] * p.w1;
}

// ---------------------------------------------------------------- evaluation

double LanduseParameterSeries::AtJulianDay(DiagnosticsLog* log, LanduseSeries series, int32_t dayOfYear, int32_t layer,
                                           int32_t row, int32_t column, double altitude) const {
  // Monthly series of the old format have no fix points, so layer, cell and altitude play no part
  // for them.
  if (IsOldFormat() && IsMonthlyInOldFormat(series)) return OldFormatAtJulianDay(series, dayOfYear);
  if (series != LanduseSeries::kRootDepth) return ValueAt(Locate(log, dayOfYear, layer, row, column, altitude), series);
  try {
    return ValueAt(Locate(log, dayOfYear, layer, row, column, altitude), series);
  } catch (const ModelError&) {
    // Adds the cell to the message that the failed shift has already logged, then passes the same
    // exception on.
    if (log)
      WriteFatal(*log, "Coordinates: i=", row, ", j=", column, "\nLayer=", layer, "\nAltitude=", altitude,
                 "m\nJulday=", dayOfYear, "\nLanduse Code=", e_.GetCode(), "\nTStart=", e_.GetTStart());
    throw;
  }
}

double LanduseParameterSeries::AtDate(DiagnosticsLog* log, LanduseSeries series, const StepDate& date, int32_t layer,
                                      double altitude, int32_t row, int32_t column) const {
  // The full date is at hand, so the month lengths of its real year apply; going through the day
  // of the year would assume 365 days.
  if (IsOldFormat() && IsMonthlyInOldFormat(series)) return Monthly(series, date);
  return AtJulianDay(log, series, GetJulianDay(date), layer, row, column, altitude);
}

double LanduseParameterSeries::Monthly(LanduseSeries series, const StepDate& date) const {
  return MonthlyRule(e_.Series(series), date.day, date.month, MonthLengthsOf(date.year));
}

bool LanduseParameterSeries::TryMonthly(LanduseSeries series, const StepDate& date, double& value) const noexcept {
  const std::vector<double>& v = e_.Series(series);
  // On false, value is left untouched.
  if (!HasMonth(v, date.month)) return false;
  value = MonthlyValue(v, date.day, date.month, MonthLengthsOf(date.year));
  return true;
}

double LanduseParameterSeries::GetMonthlyCanopyResistance(int64_t day, int64_t month) const {
  // No year is passed in, so the month lengths held by the entry are used.
  return MonthlyRule(e_.Series(LanduseSeries::kRsc), day, month, e_.MonthLengths());
}

double LanduseParameterSeries::GetMonthlyInterceptionResistance(int64_t day, int64_t month) const {
  return MonthlyRule(e_.Series(LanduseSeries::kRsInterception), day, month, e_.MonthLengths());
}

// The day of the year is read as a date of a year of 365 days, the only
// length a day without its year can be turned back with.
double LanduseParameterSeries::OldFormatAtJulianDay(LanduseSeries series, int32_t dayOfYear) const {
  // Day 366 wraps to 1, and multiples of 365 from 730 on give 0, which is raised to 1 January
  // below.
  int32_t day = dayOfYear > 365 ? dayOfYear % 365 : dayOfYear;
  if (day < 0) throw ModelError(errc::kOldFormatDay);
  if (day == 0) day = 1;
  const std::array<int32_t, 13> lengths = MonthLengthsOf(kYearOfCommonLength);
  // Day 60 loses 31 and then 28, which leaves 1 March.
  int32_t month = 1;
  while (month <= 12 && day > lengths[static_cast<size_t>(month)]) day -= lengths[static_cast<size_t>(month++)];
  if (month > 12) throw ModelError(errc::kOldFormatDay);
  return MonthlyRule(e_.Series(series), day, month, lengths);
}

// ---------------------------------------------------------------- n-factor

double LanduseParameterSeries::GetNFactor(DiagnosticsLog* log, const StepDate& date) const {
  return GetNFactorAtJulianDay(log, GetJulianDay(date));
}

double LanduseParameterSeries::GetNFactorAtJulianDay(DiagnosticsLog*, int32_t dayOfYear) const {
  // Works on the table's days as they stand, without altitude shift or dynamic start, so the
  // result is the same for each cell.
  const std::vector<int32_t>& days = e_.FixPointDays();
  const std::vector<double>& v = e_.Series(LanduseSeries::kNFactor);
  const int32_t n = e_.GetFixPointCount();
  int32_t i = 1;
  double d = dayOfYear;
  if (n > 0 && days[1] >= 0 && dayOfYear > days[1]) {
    i = 2;
    while (i <= n && days[static_cast<size_t>(i)] >= 0 && days[static_cast<size_t>(i)] < dayOfYear) ++i;
    if (i > n) {
      // Same wrap as in Locate: a day after the last fix point is counted back by 366 and falls
      // into the first interval.
      i = 1;
      d -= 366.0;
    }
  }
  double w0 = 1.0, w1 = 0.0;
  Weights(d, days[static_cast<size_t>(i - 1)], days[static_cast<size_t>(i)], w0, w1);
  return v[static_cast<size_t>(i - 1)] * w0 + v[static_cast<size_t>(i)] * w1;
}

// ---------------------------------------------------------------- vegetation period

double LanduseParameterSeries::VegetationPeriodDay(const Position& p) const {
  const int32_t start = e_.GetStartVegetationPeriodForBalance();
  const int32_t stop = e_.GetStopVegetationPeriodForBalance();
  // Three kinds of result: 0 when the land use has no start fix point for the balance, -1 when the
  // day does not count, otherwise the day itself.
  if (start == 0) return 0.0;
  const double d = p.day;
  if (p.perCell) {
    // e is the last fix point the cell has passed. With start 2 and stop 4, fixPoint 4 gives e = 3
    // and counts, while fixPoint 5 gives e = 4 and does not. Before the first fix point e = 0
    // fails against a start of 1 or more, so element 0, which is no fix day under forcing, is not
    // compared with the day.
    const int32_t e = p.beforeFirst ? 0 : p.fixPoint - 1;
    return e >= start && (e < stop || stop < start) && d >= p.cellDays[e] ? d : -1.0;
  }
  const int32_t i = p.fixPoint;
  // A stop below the start, including a stop of 0, sets no upper limit.
  if (i < start || (i >= stop && stop >= start)) return -1.0;
  return p.shiftedDay > 0 && p.day >= p.shiftedDay ? d : -1.0;
}

double LanduseParameterSeries::VegetationStopDay(const Position& p) const {
  const int32_t stop = e_.GetStopVegetationPeriodForBalance();
  if (stop == 0) return 0.0;
  const double d = p.day;
  if (p.perCell) {
    if (p.beforeFirst) return -1.0;
    // On its own day the stop has already opened the next interval in the per-cell search, hence
    // fixPoint - 1.
    return p.fixPoint - 1 == stop && d == p.cellDays[stop] ? d : -1.0;
  }
  // The table search keeps a fix point's own day in the interval ending there, so fixPoint is
  // compared directly. The day is reported on the stop day alone.
  return p.fixPoint == stop && p.day == p.shiftedDay ? d : -1.0;
}

double LanduseParameterSeries::GetVegetationPeriodDayAtJulianDay(DiagnosticsLog* log, int32_t dayOfYear, int32_t layer,
                                                                 int32_t row, int32_t column, double altitude) const {
  // Leaving before Locate also means that a land use without a balance period cannot fail here on
  // an altitude shift.
  if (e_.GetStartVegetationPeriodForBalance() == 0) return 0.0;
  return VegetationPeriodDay(Locate(log, dayOfYear, layer, row, column, altitude));
}

double LanduseParameterSeries::GetVegetationStopDayAtJulianDay(DiagnosticsLog* log, int32_t dayOfYear, int32_t layer,
                                                               int32_t row, int32_t column, double altitude) const {
  // As for the period day, nothing is located when no stop is set.
  if (e_.GetStopVegetationPeriodForBalance() == 0) return 0.0;
  return VegetationStopDay(Locate(log, dayOfYear, layer, row, column, altitude));
}

double LanduseParameterSeries::GetVegetationPeriodDay(DiagnosticsLog* log, const StepDate& date, int32_t layer,
                                                      double altitude, int32_t row, int32_t column) const {
  // The date is converted first, so one outside the year throws even for a land use without a
  // balance period.
  return GetVegetationPeriodDayAtJulianDay(log, GetJulianDay(date), layer, row, column, altitude);
}

double LanduseParameterSeries::GetVegetationStopDay(DiagnosticsLog* log, const StepDate& date, int32_t layer,
                                                    double altitude, int32_t row, int32_t column) const {
  return GetVegetationStopDayAtJulianDay(log, GetJulianDay(date), layer, row, column, altitude);
}
