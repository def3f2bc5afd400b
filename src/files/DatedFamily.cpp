/*
 * Writes the names of a run's dated files and tells whether a given name is one of them, without
 * listing them. Writing goes through NameAt and, for the dump forms, DumpNameAt; Matches takes a
 * name apart in the same order, cutting off stem and tail, consuming the rest from the front with
 * the Take helpers and holding the date against first and last. The form picks the format, the
 * parser and the entry in the two tables, so a change to a form's format needs the same change in
 * its parser. Text and FromText carry a family through one line of tab-separated fields.
 */
#include "files/DatedFamily.h"

#include <array>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdint>
#include <utility>

#include "base/FormatText.h"

namespace {

// Takes `count` digits from the front of text; none when they are not there.
std::optional<int64_t> TakeDigits(std::string_view& text, size_t count) {
  // On failure the view is left as it was, because the prefix is removed only after the last digit
  // has been checked.
  if (text.size() < count) return std::nullopt;
  int64_t value = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  text.remove_prefix(count);
  return value;
}

bool TakeText(std::string_view& text, std::string_view expected) {
  // substr stops at the end of text, so a text shorter than expected simply compares unequal.
  if (text.substr(0, expected.size()) != expected) return false;
  text.remove_prefix(expected.size());
  return true;
}

bool DayWithin(const StepDate& first, const StepDate& last, int64_t year, int64_t month, int64_t day) {
  // The month is checked before DaysInMonth is asked about it; a 30 February ends here.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  // The day counts when its span from hour 0 to hour 24 touches the run. With a run from hour 12
  // of the 5th to hour 0 of the 7th, both the 5th and the 7th are in.
  return DateKey(year, month, day, 0) <= last.Key() && DateKey(year, month, day, 24) >= first.Key();
}

// A year of the run that ends in the two digits and whose day (month, day; 0: the month's last) is in it.
bool TwoDigitYearWithin(const StepDate& first, const StepDate& last, int64_t twoDigits, int64_t month, int64_t day) {
  for (int64_t year = first.year; year <= last.year; ++year) {
    // Adding 100 before the second remainder keeps a negative year within 0 to 99: -1 gives 99.
    // The loop goes on after a year whose day lies outside, since in a long run a later year can
    // end in the same two digits.
    if (((year % 100) + 100) % 100 != twoDigits) continue;
    if (DayWithin(first, last, year, month, day == 0 ? DaysInMonth(year, month) : day)) return true;
  }
  return false;
}

// A year of the run that ends in the two digits.
bool TwoDigitYearOfRun(const StepDate& first, const StepDate& last, int64_t twoDigits) {
  for (int64_t year = first.year; year <= last.year; ++year)
    if (((year % 100) + 100) % 100 == twoDigits) return true;
  return false;
}

// Indexed by the Form value, like kFormPatterns below, so both must keep the order of the enum.
// Text writes these words and FromText looks them up, so a renamed one makes lines holding the old
// word unreadable.
constexpr std::array<const char*, 13> kFormNames = {
    "stamp",     "year",      "month",     "day",       "replacement", "vegetation", "endofday",
    "endofmonth", "endofyear", "exchanged", "soildump", "snowdump",    "surfacedump"};
constexpr std::array<const char*, 13> kFormPatterns = {
    "_YYYYMMDD.HHH", "_YY00",         "_YYMM",    "_YYMM.DD", "_YYYYMMDDHH",      "_00YY", "_YYYY_MM_DD",
    "_YYYY_MM",      "_YYYY",         "_YYYY_MM_DD_HH_N",
    "_<heat(i)_><theta(i)_><dgw_><thetasnow(i)_>dump_row_R_col_C_substep_N_YYYYMMDDHH",
    "_<swes(i)_><swel(i)_>dump_row_R_col_C_YYYYMMDDHH", "_dump_row_R_col_C_iteration_N_YYYYMMDDHH"};

// The names of a dump form: the words of what was found, in the order a
// name holds them (each at most once), and whether each carries its layer;
// whether a name holds one at least; the word before the sub-step or
// iteration (none: the name holds none).
struct DumpWord {
  const char* word;
  bool layered;
};
struct DumpShape {
  std::vector<DumpWord> words;
  const char* count;
};

// The words stand in the order MatchesDump demands. Whatever is not a soil or snow dump gets the
// surface shape, so Matches asks IsDumpForm before it takes this path.
const DumpShape& ShapeOf(DatedFamily::Form form) {
  static const DumpShape soil{{{"heat", true}, {"theta", true}, {"dgw", false}, {"thetasnow", true}}, "substep"};
  static const DumpShape snow{{{"swes", true}, {"swel", true}}, nullptr};
  static const DumpShape surface{{}, "iteration"};
  return form == DatedFamily::Form::kSoilDump ? soil : form == DatedFamily::Form::kSnowDump ? snow : surface;
}

bool IsDumpForm(DatedFamily::Form form) {
  return form == DatedFamily::Form::kSoilDump || form == DatedFamily::Form::kSnowDump ||
         form == DatedFamily::Form::kSurfaceDump;
}

// A whole number as std::to_string writes one (a sign, no leading zero is checked by writing it again).
std::optional<int32_t> TakeInteger(std::string_view& text) {
  size_t n = text.starts_with('-') ? 1 : 0;
  const size_t digitsFrom = n;
  while (n < text.size() && n < digitsFrom + 10 && std::isdigit(static_cast<unsigned char>(text[n]))) ++n;
  // At most ten digits are taken, which fit the 64-bit value, so the range test below decides:
  // 3000000000 is read and then refused. An eleventh digit stays in text, where the separator the
  // caller expects next is not found.
  if (n == digitsFrom) return std::nullopt;
  int64_t value = 0;
  if (std::from_chars(text.data(), text.data() + n, value).ec != std::errc() || value < INT32_MIN ||
      value > INT32_MAX)
    return std::nullopt;
  text.remove_prefix(n);
  return static_cast<int32_t>(value);
}

// Whether key (the family's stem and tail taken off: rest) is the name of a
// dump the family's writer makes at a date of the run.
bool MatchesDump(const DatedFamily& family, std::string_view key, std::string_view rest) {
  const DumpShape& shape = ShapeOf(family.form);
  DatedFamily::DumpCell cell;
  // This index only moves forward through the form's words, which enforces their order and allows
  // each once: in a soil dump "theta(2)_heat(1)_" fails, because the search for heat starts after
  // theta.
  size_t next = 0;
  while (!rest.starts_with("dump_row_")) {
    size_t n = 0;
    while (n < rest.size() && std::islower(static_cast<unsigned char>(rest[n]))) ++n;
    const std::string_view word = rest.substr(0, n);
    rest.remove_prefix(n);
    while (next < shape.words.size() && word != shape.words[next].word) ++next;
    // An empty word, where rest starts with no lower-case letter, matches none of the form's words
    // and ends here too, so the loop cannot stand still.
    if (next == shape.words.size()) return false;
    std::optional<int32_t> layer;
    if (shape.words[next].layered) {
      if (!TakeText(rest, "(") || !(layer = TakeInteger(rest)) || !TakeText(rest, ")")) return false;
    }
    if (!TakeText(rest, "_")) return false;
    cell.marks.emplace_back(std::string(word), layer);
    ++next;
  }
  // a dump is written for something found, if the form names it
  if (cell.marks.empty() != shape.words.empty()) return false;
  // The loop above ends only once rest starts with this text, so there is enough to remove.
  rest.remove_prefix(std::string_view("dump_row_").size());
  const auto row = TakeInteger(rest);
  if (!row || !TakeText(rest, "_col_")) return false;
  const auto column = TakeInteger(rest);
  if (!column || !TakeText(rest, "_")) return false;
  cell.row = *row, cell.column = *column;
  if (shape.count != nullptr) {
    if (!TakeText(rest, shape.count) || !TakeText(rest, "_")) return false;
    const auto count = TakeInteger(rest);
    if (!count || !TakeText(rest, "_")) return false;
    cell.count = *count;
  }
  // the date: the year as many digits as it has, then month, day and hour of two
  if (rest.size() < 7 || rest.size() > 12) return false;
  for (const char c : rest)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  StepDate date;
  // The last six digits are month, day and hour, and what precedes them is the year, one to six
  // digits by the length check: "2001123124" gives 2001, 12, 31 and 24. With length and digits
  // checked, none of the TakeDigits calls below can come back empty.
  std::string_view year = rest.substr(0, rest.size() - 6), rest6 = rest.substr(rest.size() - 6);
  date.year = *TakeDigits(year, year.size());
  date.month = *TakeDigits(rest6, 2), date.day = *TakeDigits(rest6, 2), date.hour = *TakeDigits(rest6, 2);
  // DayWithin vets the calendar day but counts whole days, so the key comparisons then cut at the
  // run's exact first and last hour.
  if (date.hour > 24 || !DayWithin(family.first, family.last, date.year, date.month, date.day) ||
      date.Key() < family.first.Key() || date.Key() > family.last.Key())
    return false;
  // the numbers as the writer writes them (no leading zeros, the year's width)
  return family.DumpNameAt(date, cell) == key;
}

}  // namespace

std::string DatedFamily::StemOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  // The search starts after the last slash, so a dot in a folder does not cut the name:
  // "out.d/grid.asc" gives "out.d/grid". Without a dot find returns npos and the whole name is the
  // stem.
  return name.substr(0, name.find('.', slash == std::string::npos ? 0 : slash + 1));
}

DatedFamily DatedFamily::Cut(const std::string& name, Form form, std::string tail) {
  // The dates first and last are not set here; they must be filled in before Matches can give a
  // meaningful answer.
  DatedFamily family;
  family.stem = StemOf(name);
  family.form = form;
  family.tail = std::move(tail);
  return family;
}

std::string DatedFamily::NameAt(const StepDate& date, int64_t earlierWrites) const {
  const long year = static_cast<long>(date.year), month = static_cast<long>(date.month),
             day = static_cast<long>(date.day), hour = static_cast<long>(date.hour);
  std::string dated;
  switch (form) {
    case Form::kStamp:
      // Hour 7 of 5 March 2001 gives "_20010305.007", and "_20010305.007_001" when one write came
      // before it. The counter grows past three digits when it has to.
      dated = earlierWrites > 0 ? FormatText("_%04ld%02ld%02ld.%03ld_%.03ld", year, month, day, hour,
                                             static_cast<long>(earlierWrites))
                                : FormatText("_%04ld%02ld%02ld.%03ld", year, month, day, hour);
      break;
    case Form::kYearPeriod:
      // Two digits drop the century, so 1901 and 2001 give the same name; Matches therefore has to
      // search the run for a year that fits.
      dated = FormatText("_%02ld00", year % 100);
      break;
    case Form::kMonthPeriod:
      dated = FormatText("_%02ld%02ld", year % 100, month);
      break;
    case Form::kDayPeriod:
      dated = FormatText("_%02ld%02ld.%02ld", year % 100, month, day);
      break;
    case Form::kReplacement:
      dated = FormatText("_%04ld%02ld%02ld%02ld", year, month, day, hour);
      break;
    case Form::kVegetation:
      dated = FormatText("_%04ld", year % 100);
      break;
    case Form::kEndOfDay:
      dated = FormatText("_%04ld_%02ld_%02ld", year, month, day);
      break;
    case Form::kEndOfMonth:
      dated = FormatText("_%04ld_%02ld", year, month);
      break;
    case Form::kEndOfYear:
      dated = FormatText("_%04ld", year);
      break;
    case Form::kExchanged:
      // The number is written even when it is 0, unlike the counter of a stamp.
      dated = FormatText("_%.4ld_%.2ld_%.2ld_%.2ld_%lld", year, month, day, hour, static_cast<long long>(earlierWrites));
      break;
    case Form::kSoilDump:
    case Form::kSnowDump:
    case Form::kSurfaceDump:
      // a dump's name holds its cell
      return DumpNameAt(date, {});
  }
  return stem + dated + tail;
}

// MatchesDump compares against this result, so a change in how numbers are written here also
// changes which dump names match.
std::string DatedFamily::DumpNameAt(const StepDate& date, const DumpCell& cell) const {
  std::string name = stem + "_";
  for (const auto& [word, layer] : cell.marks) name += layer ? word + "(" + std::to_string(*layer) + ")_" : word + "_";
  name += "dump_row_" + std::to_string(cell.row) + "_col_" + std::to_string(cell.column);
  // A snow dump has no count word, so cell.count is left out of its name.
  if (const char* count = ShapeOf(form).count) name += "_" + std::string(count) + "_" + std::to_string(cell.count);
  const long long year = date.year, month = date.month, day = date.day, hour = date.hour;
  // The year's width differs: year 99 is "0099" in a surface dump and "99" in the other two.
  name += form == Form::kSurfaceDump ? FormatText("_%04lld%02lld%02lld%02lld", year, month, day, hour)
                                     : FormatText("_%lld%02lld%02lld%02lld", year, month, day, hour);
  return name + tail;
}

bool DatedFamily::Matches(std::string_view key) const {
  // The length test keeps stem and tail from sharing characters: with stem "ab" and tail "bc", the
  // key "abc" would otherwise pass both comparisons. It also keeps the subtraction below from
  // wrapping around.
  if (key.size() <= stem.size() + tail.size() || key.substr(0, stem.size()) != stem ||
      key.substr(key.size() - tail.size()) != tail)
    return false;
  std::string_view rest = key.substr(stem.size(), key.size() - stem.size() - tail.size());
  if (!TakeText(rest, "_")) return false;
  if (IsDumpForm(form)) return MatchesDump(*this, key, rest);
  switch (form) {
    case Form::kStamp: {
      // The three are taken from left to right, as the order of the declarators guarantees. A
      // failed take leaves rest alone and is caught by the check that follows.
      const auto year = TakeDigits(rest, 4), month = TakeDigits(rest, 2), day = TakeDigits(rest, 2);
      if (!year || !month || !day || !TakeText(rest, ".")) return false;
      const auto hour = TakeDigits(rest, 3);
      // Hour 24 is allowed as the end of a day.
      if (!hour || *hour > 24 || !DayWithin(first, last, *year, *month, *day)) return false;
      const int64_t date = DateKey(*year, *month, *day, *hour);
      if (date < first.Key() || date > last.Key()) return false;
      // a second write at one date: "_" and a counter of at least three digits
      if (rest.empty()) return true;
      if (!TakeText(rest, "_") || rest.size() < 3) return false;
      for (const char c : rest)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      return true;
    }
    case Form::kYearPeriod: {
      const auto year = TakeDigits(rest, 2);
      // The year's sum belongs to its last day, so 31 December must lie in the run: a run from
      // March 1999 to June 2001 has "_9900" and "_0000" but not "_0100".
      return year && TakeText(rest, "00") && rest.empty() && TwoDigitYearWithin(first, last, *year, 12, 31);
    }
    case Form::kMonthPeriod: {
      const auto year = TakeDigits(rest, 2), month = TakeDigits(rest, 2);
      // The 0 asks for the month's last day, so a month the run leaves before its end does not
      // match.
      return year && month && rest.empty() && TwoDigitYearWithin(first, last, *year, *month, 0);
    }
    case Form::kDayPeriod: {
      const auto year = TakeDigits(rest, 2), month = TakeDigits(rest, 2);
      if (!year || !month || !TakeText(rest, ".")) return false;
      const auto day = TakeDigits(rest, 2);
      return day && rest.empty() && TwoDigitYearWithin(first, last, *year, *month, *day);
    }
    case Form::kReplacement: {
      const auto year = TakeDigits(rest, 4), month = TakeDigits(rest, 2), day = TakeDigits(rest, 2),
                 hour = TakeDigits(rest, 2);
      if (!year || !month || !day || !hour || !rest.empty() || !DayWithin(first, last, *year, *month, *day))
        return false;
      const int64_t date = DateKey(*year, *month, *day, *hour);
      return date >= first.Key() && date <= last.Key();
    }
    case Form::kVegetation: {
      const auto year = TakeDigits(rest, 4);
      // The four digits hold a two-digit year, so 2001 is "_0001" and anything from 100 up is
      // refused. It is enough that the run touches the year; no day is tested.
      return year && *year < 100 && rest.empty() && TwoDigitYearOfRun(first, last, *year);
    }
    case Form::kEndOfDay: {
      const auto year = TakeDigits(rest, 4);
      if (!year || !TakeText(rest, "_")) return false;
      const auto month = TakeDigits(rest, 2);
      if (!month || !TakeText(rest, "_")) return false;
      const auto day = TakeDigits(rest, 2);
      return day && rest.empty() && DayWithin(first, last, *year, *month, *day);
    }
    case Form::kEndOfMonth: {
      const auto year = TakeDigits(rest, 4);
      if (!year || !TakeText(rest, "_")) return false;
      const auto month = TakeDigits(rest, 2);
      // Counting in months makes the comparison work across years: a run from November 2000 to
      // February 2001 spans 24011 to 24014, and "_2000_12" gives 24012. Months the run covers only
      // in part count as well.
      const auto months = [](int64_t y, int64_t m) { return y * 12 + m; };
      return month && rest.empty() && *month >= 1 && *month <= 12 &&
             months(*year, *month) >= months(first.year, first.month) &&
             months(*year, *month) <= months(last.year, last.month);
    }
    case Form::kEndOfYear: {
      const auto year = TakeDigits(rest, 4);
      return year && rest.empty() && *year >= first.year && *year <= last.year;
    }
    case Form::kExchanged: {
      const auto year = TakeDigits(rest, 4);
      if (!year || !TakeText(rest, "_")) return false;
      const auto month = TakeDigits(rest, 2);
      if (!month || !TakeText(rest, "_")) return false;
      const auto day = TakeDigits(rest, 2);
      if (!day || !TakeText(rest, "_")) return false;
      const auto hour = TakeDigits(rest, 2);
      // At least one digit must follow the last underscore; the number may have any length.
      if (!hour || !TakeText(rest, "_") || rest.empty() || !DayWithin(first, last, *year, *month, *day)) return false;
      for (const char c : rest)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      return true;
    }
    case Form::kSoilDump:
    case Form::kSnowDump:
    case Form::kSurfaceDump:
      // These forms were answered before the switch; they are listed so that it names every form.
      break;
  }
  return false;
}

std::string DatedFamily::Pattern() const { return stem + kFormPatterns[static_cast<size_t>(form)] + tail; }

std::string DatedFamily::Text() const {
  std::string text = stem + "\t" + kFormNames[static_cast<size_t>(form)] + "\t" + tail;
  // The eight numbers follow as year, month, day and hour of first, then of last, which with the
  // three fields above makes the eleven FromText expects.
  for (const StepDate* date : {&first, &last})
    for (const int64_t part : {date->year, date->month, date->day, date->hour}) text += "\t" + std::to_string(part);
  return text;
}

std::optional<DatedFamily> DatedFamily::FromText(std::string_view text) {
  std::array<std::string_view, 11> fields;
  for (size_t i = 0; i < fields.size(); ++i) {
    const size_t tab = text.find('\t');
    // A tab must follow each field except the last, so a line with too few fields and one with too
    // many are both refused. Empty fields pass here, which lets a family have no tail.
    if ((tab == std::string_view::npos) != (i + 1 == fields.size())) return std::nullopt;
    fields[i] = text.substr(0, tab);
    text.remove_prefix(tab == std::string_view::npos ? text.size() : tab + 1);
  }
  DatedFamily family;
  family.stem = fields[0];
  size_t form = 0;
  while (form < kFormNames.size() && fields[1] != kFormNames[form]) ++form;
  if (form == kFormNames.size()) return std::nullopt;
  family.form = static_cast<Form>(form);
  family.tail = fields[2];
  // The order must stay that of Text, since the numbers are told apart by position alone.
  int64_t* parts[] = {&family.first.year, &family.first.month, &family.first.day, &family.first.hour,
                      &family.last.year,  &family.last.month,  &family.last.day,  &family.last.hour};
  for (size_t i = 0; i < 8; ++i) {
    const std::string_view field = fields[i + 3];
    // An empty or non-numeric field, or a number too large for its type, gives no family at all.
    if (std::from_chars(field.data(), field.data() + field.size(), *parts[i]).ec != std::errc()) return std::nullopt;
  }
  return family;
}
