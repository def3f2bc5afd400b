#pragma once
// The names a dated file takes over a run: a stem (folder and prefix), the
// date in one of the forms the run writes or reads, and a tail. A long
// hourly run writes hundreds of thousands of date-stamped grids; the run
// claims them as one family, and a file is one of them when its name has
// the family's shape with a date inside the run.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/StepDate.h"

struct DatedFamily {
  enum class Form {
    kStamp,        // "_YYYYMMDD.HHH", a second write at one date "_NNN" after it (date-stamped outputs)
    kYearPeriod,   // "_YY00" (period sums and means of a year)
    kMonthPeriod,  // "_YYMM" (of a month)
    kDayPeriod,    // "_YYMM.DD" (of a day)
    kReplacement,  // "_YYYYMMDDHH" (the files a periodic grid is replaced from)
    kVegetation,   // "_00YY" (vegetation-period sums and means of a year)
    kEndOfDay,     // "_YYYY_MM_DD" (the coupling's totals at the end of a day)
    kEndOfMonth,   // "_YYYY_MM"
    kEndOfYear,    // "_YYYY"
    kExchanged,    // "_YYYY_MM_DD_HH_N" (a coupling's grid renamed once read: the date and a number)
    // the dump files of one cell, written in the working folder in dump mode: what was found ("heat(3)_"), the
    // cell, the sub-step or iteration and the date "YYYYMMDDHH"
    kSoilDump,     // "_<heat(i)_><theta(i)_><dgw_><thetasnow(i)_>dump_row_R_col_C_substep_N_YYYYMMDDHH"
    kSnowDump,     // "_<swes(i)_><swel(i)_>dump_row_R_col_C_YYYYMMDDHH"
    kSurfaceDump,  // "_dump_row_R_col_C_iteration_N_YYYYMMDDHH" (the year of four digits at least)
  };

  // A dump file's cell: what was found there (a word and, unless it has
  // none, the layer), in the order of the form's words; its row and column;
  // the water sub-step or the iteration (not in a snow dump's name).
  struct DumpCell {
    std::vector<std::pair<std::string, std::optional<int32_t>>> marks;
    int32_t row = 0, column = 0, count = 0;
  };

  // the folder and the prefix of the names: as a writer gives them, or as a
  // file key (absolute) where the run claims them
  std::string stem;
  Form form = Form::kStamp;
  std::string tail;  // what follows the date (".sum", "m", ".nc")
  StepDate first, last;

  // The family of the names made from the part of name before the first "."
  // of its file-name part (its folder kept).
  static DatedFamily Cut(const std::string& name, Form form, std::string tail);
  // The part of name before the first "." of its file-name part.
  static std::string StemOf(const std::string& name);

  // The name of the family's file at date; a stamp written again at one
  // date carries how many writes came before at that date, an exchanged
  // grid its number.
  std::string NameAt(const StepDate& date, int64_t earlierWrites = 0) const;
  // The name of the dump file of a cell at date (the dump forms).
  std::string DumpNameAt(const StepDate& date, const DumpCell& cell) const;
  // Whether the file key names one of the family's files.
  bool Matches(std::string_view key) const;
  // The family for messages: the stem, the form of its dates ("_YYYYMMDD.HHH") and the tail.
  std::string Pattern() const;
  // One line without tabs inside its fields, and back.
  std::string Text() const;
  static std::optional<DatedFamily> FromText(std::string_view text);

  bool operator==(const DatedFamily&) const = default;
};
