/*
 * Reads a reservoir rule table from the control file and turns a volume and a date into a release.
 * Read collects the row lines, sizes the arrays through Allocate, fills them, applies the key
 * lines and computes the slopes last. The table works in two directions set by flowIndex_: either
 * volumes are the keys and rates the column values, or the reverse. For a step, Column picks a
 * column and its weight by day of year, Active tells whether the rule holds at that time, and
 * Release or TableValue interpolates between rows.
 */
#include "routing/RuleTable.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "core/ModelError.h"
#include "core/SectionLines.h"
#include "routing/LevelVolumeTable.h"

namespace {

// February has 28 days in every year, so 29 February and 1 March both become day 60 in DayOfYear.
constexpr int32_t kMonthLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Numbers of one line of the control file one after the other, separated by
// blanks or TABs; a number that runs on ("0,02") ends the run with code 17.
class LineNumbers {
 public:
  LineNumbers(DiagnosticsLog& log, const ControlFileReader& file, int64_t line, std::string_view text)
      : log_(log), reader_(ControlFileReader::OfLine(std::string(text), file.Name(), line)) {}
  bool Real(double& value) { return Checked(reader_.Scan(value)); }
  bool Integer(int64_t& value) { return Checked(reader_.Scan(value)); }

 private:
  // A failed read throws only if the reader has a refusal to report. Otherwise false goes back to
  // the caller, for whom it means that the line holds no further number.
  bool Checked(bool read) {
    if (!read && reader_.ReportRefusal(log_)) throw ModelError(errc::kValueMissing);
    return read;
  }

  DiagnosticsLog& log_;
  ControlFileReader reader_;
};

// The text after the first "=" of a line.
std::string_view AfterEquals(const std::string& line) {
  // The result is a view into line and must not outlive it. Without "=" it is empty, so a key line
  // then counts as short of numbers.
  const size_t equals = line.find('=');
  return equals == std::string::npos ? std::string_view() : std::string_view(line).substr(equals + 1);
}

bool Blank(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

}  // namespace

// Zero rows and one column: until Read has run, Release passes the inflow on.
RuleTable::RuleTable() { Allocate({0}); }

// Sizes and resets everything that Read fills. Rows and columns count from 1 and entry 0 is spare,
// hence the + 1 in each size.
void RuleTable::Allocate(const std::vector<int64_t>& head) {
  // no lines are read for a count below 1, however far below
  rows_ = head.empty() ? 0 : static_cast<int32_t>(std::clamp<int64_t>(head[0], 0, INT32_MAX));
  // The first number is the row count and the rest are start days: "4 1 100 200" makes 4 rows and
  // 3 columns. Without a start day there is one column, starting on day 1.
  columns_ = head.size() > 1 ? static_cast<int32_t>(head.size()) - 1 : 1;
  const size_t K = static_cast<size_t>(columns_);
  const size_t R = static_cast<size_t>(std::max(rows_, 0));
  startDays_.assign(K + 1, 1);
  for (size_t c = 1; c <= K && head.size() > 1; ++c) startDays_[c] = static_cast<int32_t>(head[c]);
  keys_.assign(R + 1, 0.0);
  values_.assign((K + 1) * (R + 1), 0.0);
  slopes_.assign((K + 1) * (R + 1), 0.0);
  targetCap_.assign(K + 1, kNoCap);
  weekDays_.assign(K + 1, kAnyDay);
  startHour_.assign(K + 1, kAnyHour);
  stopHour_.assign(K + 1, kAnyHour);
  flowIndex_ = false;
}

int32_t RuleTable::DayOfYear(int64_t month, int64_t day) {
  int32_t total = static_cast<int32_t>(day);
  for (int64_t m = 1; m < month && m <= 12; ++m) total += kMonthLengths[m - 1];
  return total;
}

// An hour belongs to the day it ends in, so hour 24 still counts to its own date and hour 0 to the
// day before. The negative branch rounds down, where plain division would give 0: hour 0 is
// shifted to -1 and yields a day shift of -1.
int32_t RuleTable::Weekday(const StepDate& date) {
  const int64_t shifted = date.hour - 1;
  const int64_t dayShift = shifted >= 0 ? shifted / 24 : -((-shifted + 23) / 24);
  return IsoWeekday(DaysFromCivil(date.year, date.month, date.day) + dayShift);
}

int32_t RuleTable::LeadingInteger(DiagnosticsLog& log, const ControlFileReader& file, int64_t line,
                                  const std::string& text, const std::string& section) {
  int64_t value = 0;
  LineNumbers numbers(log, file, line, text);
  if (!numbers.Integer(value)) return 0;
  // a count below 0 describes no table
  int64_t shown = line;
  // The message prints the line number as it stands after this call, so a copy goes in and the
  // caller's line stays as it was.
  const std::string origin = ControlFileReader::OriginOf(file.Name(), shown);
  const size_t first = text.find_first_not_of(" \t");
  // If no blank follows the word, the length becomes huge and substr stops at the end of the text.
  const std::string word = first == std::string::npos ? std::string() : text.substr(first, text.find_first_of(" \t", first) - first);
  sectionlines::Check(log, sectionlines::Find(sectionlines::TableSection(section), "rows"), static_cast<double>(value),
                      section, origin + ", line " + std::to_string(shown), word);
  // a count beyond the 32-bit range must not wrap into a small one of the other sign
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Expects the file to stand directly behind firstLine, because the number of that line is derived
// from the position. The slopes must come after the key lines, which may still switch flowIndex_.
void RuleTable::Read(DiagnosticsLog& log, ControlFileReader& file, const std::string& firstLine,
                     const std::string& section) {
  // Prints columns_, so it may be called only after Allocate has set the count for this table.
  const auto warnShort = [&](const std::string& what) {
    log << "WARNING: " << section << ": " << what << " holds fewer numbers than the " << columns_
        << " column(s) need; the missing ones are taken as 0" << DiagnosticsLog::kEndMarker;
  };
  // the line of the control file that the file's position stands on
  const auto lineHere = [&] { return file.LineOf(file.Position()); };
  // line 1: R and the start day of each column
  const int64_t countLine = lineHere() - 1;
  std::vector<int64_t> head;
  {
    LineNumbers text(log, file, countLine, firstLine);
    for (int64_t v = 0; text.Integer(v);) head.push_back(v);
  }
  if (!head.empty()) LeadingInteger(log, file, countLine, firstLine, section);
  // the table lines first: a row count the file cannot hold would otherwise
  // allocate (and warn about) rows that no line gives
  const int64_t wanted = head.empty() ? 0 : head[0];
  std::vector<std::string> tableLines;
  std::vector<int64_t> tableLineNumbers;
  for (int64_t j = 1; j <= wanted; ++j) {
    // blank lines between the rows do not count, as between other values; a
    // header where a row belongs ends the section before its rows
    file.Seek(file.NextItemPosition());
    const bool header = !file.AtEnd() && ControlFileReader::IsHeaderLine(file.LineAt(file.Position()));
    tableLines.emplace_back();
    tableLineNumbers.push_back(lineHere());
    if (header) {
      int64_t line = lineHere(), counted = countLine;
      const std::string origin = ControlFileReader::OriginOf(file.Name(), line);
      ControlFileReader::OriginOf(file.Name(), counted);
      ThrowFatal(log, kTableCut, section, ": the section ends after ", j - 1, " of the ", wanted,
                 " lines of the rule table (control file ", origin, ", line ", line, ": \"",
                 std::string(file.LineAt(file.Position()).substr(0, 100)), "\" stands where row ", j,
                 " belongs, which its first line, line ", counted, ", asks for)");
    }
    if (!file.ReadLine(tableLines.back()))
      ThrowFatal(log, kTableCut, section, ": the file ends after ", j - 1, " of the ", wanted,
                 " lines of the rule table");
  }
  Allocate(head);
  const size_t K = static_cast<size_t>(columns_);
  // The entry in front lines the numbers up with the rows, so rowLines_[j] is the control file
  // line of row j.
  rowLines_.assign(1, 0);
  rowLines_.insert(rowLines_.end(), tableLineNumbers.begin(), tableLineNumbers.end());

  std::string line;
  std::vector<int64_t> unread;  // lines of the key lines' place that hold none of the keys
  for (int32_t j = 1; j <= rows_; ++j) {
    LineNumbers text(log, file, tableLineNumbers[static_cast<size_t>(j) - 1], tableLines[static_cast<size_t>(j) - 1]);
    bool complete = text.Real(keys_[static_cast<size_t>(j)]);
    // The read stands left of && so that it runs for each column even after an earlier one failed.
    for (int32_t c = 1; c <= columns_; ++c) complete = text.Real(values_[Cell(c, j)]) && complete;
    if (!complete) warnShort("table line " + std::to_string(j));
  }

  // the key lines, up to an empty line, a line with "[" or the end of the file
  bool stopped = false;
  int64_t stopLine = 0;
  // The line number is taken before each ReadLine, since afterwards the position already stands
  // behind the line read.
  for (int64_t lineNumber = lineHere(); file.ReadLine(line); lineNumber = lineHere()) {
    if (Blank(line) || line.find('[') != std::string::npos) {
      stopped = true;
      stopLine = lineNumber;
      break;
    }
    // Fills columns 1 to K of one setting. Integers are read into 64 bits and then cast to the
    // element type of the target; a column without a number is left untouched there.
    const auto readColumns = [&](const char* name, auto& target) {
      LineNumbers text(log, file, lineNumber, AfterEquals(line));
      bool complete = true;
      for (size_t c = 1; c <= K; ++c) {
        if constexpr (std::is_same_v<std::decay_t<decltype(target[c])>, double>) {
          complete = text.Real(target[c]) && complete;
        } else {
          int64_t v = 0;
          const bool read = text.Integer(v);
          complete = read && complete;
          if (read) target[c] = static_cast<std::decay_t<decltype(target[c])>>(v);
        }
      }
      if (!complete) warnShort(std::string("the line ") + name);
    };
    // The keys are searched anywhere in the line and the first match wins. A "TableIndex" line
    // without "Flow" is accepted and keeps volumes as keys; only lines with none of the keys are
    // reported as unread.
    if (line.find("TargetCap") != std::string::npos)
      readColumns("TargetCap", targetCap_);
    else if (line.find("WeekDays") != std::string::npos)
      readColumns("WeekDays", weekDays_);
    else if (line.find("start_hour") != std::string::npos)
      readColumns("start_hour", startHour_);
    else if (line.find("stop_hour") != std::string::npos)
      readColumns("stop_hour", stopHour_);
    else if (line.find("TableIndex") != std::string::npos && line.find("Flow") != std::string::npos)
      flowIndex_ = true;
    else if (line.find("TableIndex") == std::string::npos)
      unread.push_back(lineNumber);
  }
  // what stands after their end up to the next header is read by nobody
  if (stopped && !ControlFileReader::IsHeaderLine(line)) {
    // A line that stopped the loop because of a "[" but is no header has been consumed without
    // being used, so it is reported too.
    if (!Blank(line)) unread.push_back(stopLine);
    for (const int64_t after : file.FilledLinesAfter(file.Position())) unread.push_back(after);
  }
  file.WarnUnreadLines(log, unread,
                       file.Counted(wanted < 1 ? 0 : wanted, "table row", "table rows", countLine, "its first line") +
                           ", then its key lines up to an empty line",
                       section);

  // Slope j belongs to the stretch from row j to j + 1, and the last row keeps 0. Keys 10 and 20
  // with values 1 and 3 give 2 / 10 = 0.2, or 10 / 2 = 5 with flowIndex_. Two equal neighbours in
  // the denominator give 0 instead of a division by zero.
  for (int32_t c = 1; c <= columns_; ++c)
    for (int32_t j = 1; j < rows_; ++j) {
      const double dKey = keys_[static_cast<size_t>(j) + 1] - keys_[static_cast<size_t>(j)];
      const double dValue = Value(c, j + 1) - Value(c, j);
      const double numerator = flowIndex_ ? dKey : dValue;
      const double denominator = flowIndex_ ? dValue : dKey;
      slopes_[Cell(c, j)] = denominator == 0.0 ? 0.0 : numerator / denominator;
    }
}

// Finds the first row whose volume lies below that of the row before; equal volumes pass. Column 0
// in the result stands for the key, and row 0 means that nothing was found.
RuleTable::FallingVolume RuleTable::FirstFallingVolume() const {
  for (int32_t j = 2; j <= rows_; ++j) {
    const auto falling = [&](int32_t c, double volume, double before) {
      return volume < before ? FallingVolume{j, c, rowLines_[static_cast<size_t>(j)], volume, before}
                             : FallingVolume{};
    };
    // Volumes are the keys here; with flowIndex_ they stand in the columns, and each column is
    // checked by itself.
    if (!flowIndex_) {
      if (const FallingVolume f = falling(0, Key(j), Key(j - 1)); f.row > 0) return f;
      continue;
    }
    for (int32_t c = 1; c <= columns_; ++c)
      if (const FallingVolume f = falling(c, Value(c, j), Value(c, j - 1)); f.row > 0) return f;
  }
  return {};
}

// Looks at the side that FirstFallingVolume leaves out: the column values, or the keys with
// flowIndex_. The result type is shared, so its volume field carries the rate.
RuleTable::FallingVolume RuleTable::FirstNegativeRate() const {
  for (int32_t j = 1; j <= rows_; ++j) {
    const int64_t line = rowLines_[static_cast<size_t>(j)];
    if (flowIndex_) {
      if (Key(j) < 0.0) return {j, 0, line, Key(j), 0.0};
      continue;
    }
    for (int32_t c = 1; c <= columns_; ++c)
      if (Value(c, j) < 0.0) return {j, c, line, Value(c, j), 0.0};
  }
  return {};
}

// Does nothing when no rate is negative. The column is named only if the rate stands in one, not
// when it is a key.
void RuleTable::RefuseNegativeRate(DiagnosticsLog& log, const ControlFileReader& file,
                                   const std::string& section) const {
  const FallingVolume negative = FirstNegativeRate();
  if (negative.row == 0) return;
  int64_t line = negative.line;
  const std::string origin = ControlFileReader::OriginOf(file.Name(), line);
  ThrowFatal(log, kNegativeRate, "error in control file ", origin, ", line ", line, ": ", section, " row ",
             negative.row, (negative.column > 0 ? ", column " + std::to_string(negative.column) : std::string()),
             ": the rate ", negative.volume, " m3/s lies below 0; it must be 0 or above");
}

// Finds the first column whose start day is not before the given day and weighs it against its
// left neighbour. With start days 1, 100 and 200, day 150 gives column 3 with weight 50 / 100 =
// 0.5, and day 100 gives column 2 with weight 1. This relies on start days in ascending order.
RuleColumn RuleTable::Column(int32_t dayOfYear) const {
  const int32_t K = columns_;
  if (K <= 1 || dayOfYear <= startDays_[1]) return {};
  for (int32_t c = 2; c <= K; ++c) {
    const int32_t s = startDays_[static_cast<size_t>(c)];
    if (s >= dayOfYear) {
      const int32_t before = startDays_[static_cast<size_t>(c) - 1];
      return {c, s == before ? 1.0 : static_cast<double>(dayOfYear - before) / static_cast<double>(s - before)};
    }
  }
  // after the last start day the last column holds, as the first one does before its day
  return {K, 1.0};
}

bool RuleTable::Active(const StepDate& date, int32_t c, bool hoursWithoutWeekDays) const {
  if (!date.HasDate()) return false;
  // The weekdays are the decimal digits of one number: 135 holds on weekdays 1, 3 and 5.
  const int64_t days = weekDays_[static_cast<size_t>(c)];
  // Without weekdays the hours are ignored, unless the caller asks for them to count on their own.
  if (days == kAnyDay && !hoursWithoutWeekDays) return true;
  if (days != kAnyDay) {
    const char digit = static_cast<char>('0' + Weekday(date));
    if (std::to_string(days).find(digit) == std::string::npos) return false;
  }
  // Both limits are inclusive, so 8 and 17 cover hours 8 to 17; kAnyHour leaves its side open.
  const int32_t start = startHour_[static_cast<size_t>(c)], stop = stopHour_[static_cast<size_t>(c)];
  return (start == kAnyHour || start <= date.hour) && (stop == kAnyHour || date.hour <= stop);
}

// Mixes a column with its left neighbour: 4 on the left and 8 in the column give 0.25 * 8 + 0.75 *
// 4 = 5 at weight 0.25. The first column has no neighbour and stands alone.
double RuleTable::Blend(const std::vector<double>& table, RuleColumn col, int32_t j) const {
  const double own = table[Cell(col.c, j)];
  if (col.c < 2) return own;
  return col.w * own + (1.0 - col.w) * table[Cell(col.c - 1, j)];
}

// Looks up a rate when the columns hold volumes. With rates 10 and 20 at volumes 100 and 300 the
// slope is 0.05, and x = 200 gives 10 + 0.05 * 100 = 15. Above the last row the last stretch is
// extended; at or below the first row the result is 0.
double RuleTable::FlowFromColumn(double x, RuleColumn col) const {
  for (int32_t j = rows_ - 1; j >= 1; --j) {
    const double v = Blend(values_, col, j);
    if (x > v) return keys_[static_cast<size_t>(j)] + Blend(slopes_, col, j) * (x - v);
  }
  return 0.0;
}

double RuleTable::Release(double F, double inflow, RuleColumn col, bool active, const LevelVolumeTable* lake) const {
  const int32_t R = rows_;
  // a reservoir without a table passes its inflow on
  if (R < 1) return inflow;
  double Q = 0.0;
  if (flowIndex_) {
    // Above the last key the release does not depend on active; in this branch an inactive rule
    // releases nothing at any volume.
    Q = active ? FlowFromColumn(F, col) : 0.0;
  } else if (F > keys_[static_cast<size_t>(R)]) {
    if (lake == nullptr) {
      Q = inflow;
    } else {
      // Extends the last stretch beyond the table. Once the lake level is more than 0.5 above the
      // level of row R, at least the inflow is released.
      Q = Blend(values_, col, R) + Blend(slopes_, col, R - 1) * (F - keys_[static_cast<size_t>(R)]);
      if (lake->LevelFromVolume(F) > lake->Levels()[static_cast<size_t>(R)] + 0.5) Q = std::max(inflow, Q);
    }
  } else if (active) {
    // Searching from the top finds the stretch holding F. With keys 0, 100, 200 and values 0, 2,
    // 6, F = 150 gives 2 + 0.04 * 50 = 4. At or below the first key Q stays 0.
    for (int32_t j = R - 1; j >= 1; --j)
      if (F > keys_[static_cast<size_t>(j)]) {
        Q = Blend(values_, col, j) + Blend(slopes_, col, j) * (F - keys_[static_cast<size_t>(j)]);
        break;
      }
  }
  // The cap comes from the chosen column alone, without blending, and also limits an inflow passed
  // on above the last key. A value of 0 or below sets no limit.
  const double cap = targetCap_[static_cast<size_t>(col.c)];
  return cap > 0.0 ? std::min(Q, cap) : Q;
}

// The plain table lookup, without inflow, activity or cap. Unlike Release it holds the last row's
// value of the chosen column above the last key instead of extending the slope.
double RuleTable::TableValue(double x, RuleColumn col) const {
  const int32_t R = rows_;
  if (flowIndex_) return R >= 2 ? FlowFromColumn(x, col) : 0.0;
  if (R < 1) return 0.0;
  if (x > keys_[static_cast<size_t>(R)]) return Value(col.c, R);
  for (int32_t j = R - 1; j >= 1; --j)
    if (x > keys_[static_cast<size_t>(j)])
      return Blend(values_, col, j) + Blend(slopes_, col, j) * (x - keys_[static_cast<size_t>(j)]);
  return 0.0;
}
