#pragma once
// The rule table of a reservoir's release or of an abstraction: rows of a
// key (stored volume or available rate; an outflow with "TableIndex = Flow")
// with one value per time column, the columns applying in full on their
// start days and blended linearly in between; per column a target capacity,
// the week days and the hours in which the rule acts.
//
// Section layout after its header: line 1 "R [start day of each column]",
// R table lines "key value...", then key lines up to an empty line, a line
// with "[" or the end of the file: "TargetCap =", "WeekDays =",
// "start_hour =", "stop_hour =" with one number per column, "TableIndex = Flow".
//
// Thread contract: Read writes the object; the evaluations are const and
// allocation-free.
#include <cstdint>
#include <string>
#include <vector>

#include "core/ControlFileReader.h"
#include "core/DiagnosticsLog.h"
#include "base/StepDate.h"

class LevelVolumeTable;

// Time column c (1..K) of a day and the weight w of column c against c - 1.
struct RuleColumn {
  int32_t c = 1;
  double w = 1.0;
};

class RuleTable {
 public:
  static constexpr int64_t kAnyDay = -1;  // week days and hours of a column without restriction
  static constexpr int32_t kAnyHour = -1;
  static constexpr double kNoCap = -1.0;
  // the rule section's code: a file that ends before the table's R lines
  static constexpr int32_t kTableCut = 34;
  static constexpr int32_t kNegativeRate = 29;

  // One column applying all year, no rows.
  RuleTable();

  // Day of the year with February always 28 days long.
  static int32_t DayOfYear(int64_t month, int64_t day);
  // ISO week day (1 Monday .. 7 Sunday) of the date at the hour minus one:
  // hour 0 belongs to the day before, hour 24 to the same day.
  static int32_t Weekday(const StepDate& date);
  // The leading integer of the line'th line of file, text, the row count of
  // the table of section; 0 when it holds none. One that runs on ("3,5")
  // ends the run with code 17, one below 0 with the entry of its range.
  static int32_t LeadingInteger(DiagnosticsLog& log, const ControlFileReader& file, int64_t line,
                                const std::string& text, const std::string& section);

  // Reads the section from its line 1 (already read) on; the table lines
  // only when R >= 1. Lines with fewer numbers than the columns need get 0
  // for the missing ones and a WARNING naming the section; a file that ends
  // before the R table lines ends with kTableCut; a number that runs on
  // ("0,02", "5mm") with code 17.
  void Read(DiagnosticsLog& log, ControlFileReader& file, const std::string& firstLine, const std::string& section);

  int32_t Rows() const { return rows_; }
  int32_t Columns() const { return columns_; }
  bool FlowIndex() const { return flowIndex_; }
  double Key(int32_t j) const { return keys_[static_cast<size_t>(j)]; }
  double Value(int32_t c, int32_t j) const { return values_[Cell(c, j)]; }
  double Slope(int32_t c, int32_t j) const { return slopes_[Cell(c, j)]; }
  int32_t StartDay(int32_t c) const { return startDays_[static_cast<size_t>(c)]; }
  double TargetCap(int32_t c) const { return targetCap_[static_cast<size_t>(c)]; }
  int64_t WeekDays(int32_t c) const { return weekDays_[static_cast<size_t>(c)]; }

  // Column and weight of a day of the year: column 1 up to its start day,
  // the last column from its start day on, blended in between.
  RuleColumn Column(int32_t dayOfYear) const;

  // The rule acts at this date in column c: never without a date; on the
  // listed week days between the start and stop hour, where a -1 sets no
  // bound. Without week days a reservoir rule acts whatever its hours say
  // (hoursWithoutWeekDays false), an abstraction rule within its hours.
  bool Active(const StepDate& date, int32_t c, bool hoursWithoutWeekDays) const;

  // Release [m3/s] of a reservoir holding F [m3] in a sub-step with the
  // inflow Qin [m3/s]; without rows the inflow. Above the last key a storage without lake (lake null)
  // passes its inflow on; a lake extends the last segment and spills at
  // least its inflow once its level at F lies 0.5 m above the level table's
  // entry R. Within the table the rule gives 0 while inactive. A positive
  // target capacity caps the release.
  double Release(double F, double inflow, RuleColumn col, bool active, const LevelVolumeTable* lake) const;

  // Table value T(x) of an abstraction rule; 0 without rows (or with fewer
  // than two rows under "TableIndex = Flow").
  double TableValue(double x, RuleColumn col) const;

  // The first row of a reservoir's table whose stored volume lies below the
  // row's before (the keys; under "TableIndex = Flow" the values of each
  // column): its row, column (0 for the keys), line of the file read and the
  // two volumes. Row 0 when the volumes rise or stay, as a release needs.
  struct FallingVolume {
    int32_t row = 0, column = 0;
    int64_t line = 0;
    double volume = 0.0, before = 0.0;
  };
  FallingVolume FirstFallingVolume() const;
  // The first rate of the table below 0 (the values; under "TableIndex =
  // Flow" the keys): its row, column (0 for the keys), line and value in
  // `volume`. Row 0 when none is.
  FallingVolume FirstNegativeRate() const;
  // Ends the set-up with code 29 on a rate below 0, naming the control file,
  // the line, the section, the row and the rate: a release or an abstraction
  // below 0 would put water into the channel or reservoir it is taken from.
  void RefuseNegativeRate(DiagnosticsLog& log, const ControlFileReader& file, const std::string& section) const;

 private:
  // rows, columns and start days from the numbers of line 1; the defaults
  void Allocate(const std::vector<int64_t>& head);
  size_t Cell(int32_t c, int32_t j) const {
    return static_cast<size_t>(c) * static_cast<size_t>(rows_ + 1) + static_cast<size_t>(j);
  }
  // w * column c + (1 - w) * column c - 1 at row j; column c alone for c = 1.
  double Blend(const std::vector<double>& table, RuleColumn col, int32_t j) const;
  // Inverse look-up of the flow-index form: the key where the blended column reaches x.
  double FlowFromColumn(double x, RuleColumn col) const;

  int32_t rows_ = 0;
  int32_t columns_ = 1;
  bool flowIndex_ = false;
  std::vector<int32_t> startDays_;  // 1..K
  std::vector<double> keys_;        // 0..R (0 unused)
  std::vector<double> values_;      // per column 0..K, rows 0..R
  std::vector<double> slopes_;      // segment j..j+1; row R (and row 0) 0
  std::vector<double> targetCap_;   // 1..K
  std::vector<int64_t> weekDays_;   // 1..K, digits 1..7
  std::vector<int32_t> startHour_;  // 1..K
  std::vector<int32_t> stopHour_;   // 1..K
  std::vector<int64_t> rowLines_;   // 1..R: the line of the file read that gives the row
};
