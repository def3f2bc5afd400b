#pragma once
// The value of a land-use parameter on a day: day of the year, altitude
// shift of the fix points, a vegetation start placed per cell by the dynamic
// phenology, the cells' own fix days, the monthly values of the old table
// format, the n-factor and the two vegetation-period queries.
//
// Sub-models call these from their parallel cell loops, several threads on
// one entry: an evaluation only reads the entry and the per-cell phenology
// state and keeps its working values (month lengths, shifted fix days) on
// the stack. Failures are thrown as integer codes; the entries that go with
// them are written only when a log is given. A cell loop takes the forms
// that do not throw (TryLocate, TryMonthly) and repeats the failing cell
// after the loop with the log.
#include <cstdint>

#include "core/DiagnosticsLog.h"
#include "base/StepDate.h"
#include "tables/LanduseTableEntry.h"

namespace errc {
inline constexpr int kDayOfYear = 150;      // a day of the year above 366 or negative
inline constexpr int kAltitudeShift = 152;  // a shifted fix point outside -1..366
inline constexpr int kOldFormatDay = 153;   // a day of the year without a date in the old format
inline constexpr int kMonth = 154;          // a month outside 1..12 in the monthly rule
}  // namespace errc

class LanduseParameterSeries {
 public:
  // Where a day lies among the fix points of one cell and layer; the same
  // for every series of the entry, so a cell's parameters share one search.
  struct Position {
    int32_t fixPoint = 1;              // i: the value lies between fix points i - 1 and i
    int32_t day = 0;                   // the day of the year, less 366 after the wrap
    bool perCell = false;              // the cell's own fix days decide
    bool beforeFirst = false;          // per cell: before the cell's first fix day
    const double* cellDays = nullptr;  // per cell: the cell's fix days q[0..]
    int32_t shiftedDay = 0;            // otherwise: the shifted day of fix point i
    double w0 = 1.0, w1 = 0.0;         // weights of the values at i - 1 and i
    double rscW0 = 1.0, rscW1 = 0.0;   // rsc: "DynamicPhenology_4" does not hold it
  };

  explicit LanduseParameterSeries(const LanduseTableEntry& entry) : e_(entry) {}

  // --- calendar (Gregorian, each date in its own year)
  static int32_t GetJulianDay(const StepDate& date);
  [[noreturn]] static void ThrowDayOfYearError();
  // Days a fix point moves at an altitude: AltDep per metre above 400 m,
  // truncated toward zero.
  static int32_t AltitudeShift(double altDep, double altitude);

  // --- fix points
  // shifted: n + 1 elements. Code 152 for a day outside -1..366.
  void ShiftFixPoints(DiagnosticsLog* log, int32_t startDay, double altitude, int32_t* shifted) const;
  // Index 1..n + 1 of the enclosing fix point.
  int32_t FindFixPoint(DiagnosticsLog* log, int32_t dayOfYear, int32_t startDay, double altitude) const;
  Position Locate(DiagnosticsLog* log, int32_t dayOfYear, int32_t layer, int32_t row, int32_t column,
                  double altitude) const;
  // The same for cell loops, without a throw: false where a shifted fix
  // point leaves the year (code errc::kAltitudeShift), p then unusable.
  bool TryLocate(int32_t dayOfYear, int32_t layer, int32_t row, int32_t column, double altitude,
                 Position& p) const noexcept;
  double ValueAt(const Position& position, LanduseSeries series) const;

  // --- any series (old-format resistances by the monthly rule)
  double AtJulianDay(DiagnosticsLog* log, LanduseSeries series, int32_t dayOfYear, int32_t layer, int32_t row,
                     int32_t column, double altitude) const;
  double AtDate(DiagnosticsLog* log, LanduseSeries series, const StepDate& date, int32_t layer, double altitude,
                int32_t row, int32_t column) const;
  // Old format: rsc, rs_interception or rs_evaporation of a date (code 154).
  double Monthly(LanduseSeries series, const StepDate& date) const;
  // The same without a throw: false where Monthly throws code 154.
  bool TryMonthly(LanduseSeries series, const StepDate& date, double& value) const noexcept;
  double GetMonthlyCanopyResistance(int64_t day, int64_t month) const;
  double GetMonthlyInterceptionResistance(int64_t day, int64_t month) const;

  // --- the evaluators by name: date form and day-of-year form
#define KAVRO_LANDUSE_SERIES(Name, Series)                                                                          \
  double Get##Name(DiagnosticsLog* log, const StepDate& date, int32_t layer, double altitude, int32_t row,          \
                   int32_t column) const {                                                                          \
    return AtDate(log, LanduseSeries::Series, date, layer, altitude, row, column);                                  \
  }                                                                                                                 \
  double Get##Name##AtJulianDay(DiagnosticsLog* log, int32_t dayOfYear, int32_t layer, int32_t row, int32_t column, \
                                double altitude) const {                                                            \
    return AtJulianDay(log, LanduseSeries::Series, dayOfYear, layer, row, column, altitude);                        \
  }
  KAVRO_LANDUSE_SERIES(CanopyResistance, kRsc)
  KAVRO_LANDUSE_SERIES(InterceptionResistance, kRsInterception)
  KAVRO_LANDUSE_SERIES(EvaporationResistance, kRsEvaporation)
  KAVRO_LANDUSE_SERIES(RoughnessLength, kZ0)
  KAVRO_LANDUSE_SERIES(LeafAreaIndex, kLAI)
  KAVRO_LANDUSE_SERIES(VegetationCoverage, kVCF)
  KAVRO_LANDUSE_SERIES(RootDepth, kRootDepth)
  KAVRO_LANDUSE_SERIES(Albedo, kAlbedo)
  KAVRO_LANDUSE_SERIES(StemDiameter, kStemDiameter)
  KAVRO_LANDUSE_SERIES(ResidueCoverage, kResidueCoverage)
#undef KAVRO_LANDUSE_SERIES

  // --- n-factor: the table's fix days, no altitude, cell or hold
  double GetNFactor(DiagnosticsLog* log, const StepDate& date) const;
  double GetNFactorAtJulianDay(DiagnosticsLog* log, int32_t dayOfYear) const;
  double GetNFactorFreezing() const { return e_.GetNFactorFreezing(); }
  double GetNFactorThawing() const { return e_.GetNFactorThawing(); }

  // --- vegetation period for balances: a day, -1 or 0
  double GetVegetationPeriodDayAtJulianDay(DiagnosticsLog* log, int32_t dayOfYear, int32_t layer, int32_t row,
                                           int32_t column, double altitude) const;
  double GetVegetationStopDayAtJulianDay(DiagnosticsLog* log, int32_t dayOfYear, int32_t layer, int32_t row,
                                         int32_t column, double altitude) const;
  double GetVegetationPeriodDay(DiagnosticsLog* log, const StepDate& date, int32_t layer, double altitude,
                                int32_t row, int32_t column) const;
  double GetVegetationStopDay(DiagnosticsLog* log, const StepDate& date, int32_t layer, double altitude, int32_t row,
                              int32_t column) const;
  // The queries from a position found by Locate for the same day.
  double VegetationPeriodDay(const Position& position) const;
  double VegetationStopDay(const Position& position) const;

  // True when every series has one value on a day for all cells and
  // altitudes: no per-cell phenology is attached and no fix point moves with
  // the altitude. A caller may then evaluate a series once for all its cells.
  bool SameAtEveryCell() const;

  // True for the three series that the old format holds as monthly values.
  static bool IsMonthlyInOldFormat(LanduseSeries series) {
    return series == LanduseSeries::kRsc || series == LanduseSeries::kRsInterception ||
           series == LanduseSeries::kRsEvaporation;
  }
  bool IsOldFormat() const { return e_.GetMethod() <= LanduseTableEntry::kOldFormat; }

 private:
  struct ShiftedDays;
  ShiftedDays Shifted(int32_t startDay, double altitude) const;
  static int32_t Search(const ShiftedDays& days, DiagnosticsLog* log, int32_t dayOfYear);
  static int32_t Search(const ShiftedDays& days, int32_t dayOfYear, int32_t& outside) noexcept;
  void Locate(int32_t dayOfYear, int32_t layer, int32_t row, int32_t column, double altitude, Position& p,
              int32_t& outside) const noexcept;
  // the cell's dynamic vegetation start, -1 without
  int32_t StartDay(int32_t layer, int32_t row, int32_t column) const noexcept;
  [[noreturn]] static void FailShift(DiagnosticsLog* log, int32_t day, int32_t fixPoint);
  bool HasDynamicStart() const;
  double OldFormatAtJulianDay(LanduseSeries series, int32_t dayOfYear) const;

  const LanduseTableEntry& e_;
};
