#pragma once
// The numbers of the control file's sections and tables, described once:
// where each stands (section, line, number of the line), the values a
// computation can take from it and the values that make sense. A reader
// holds each number it reads to its description (Check); the user guide's
// "values" columns are written from the same descriptions (ValuesText), and
// a test holds the two together.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/DiagnosticsLog.h"

class ControlFileReader;

namespace sectionlines {

// A set of numbers: everything, an interval or a few values.
class Values {
 public:
  constexpr Values() = default;
  static constexpr Values Between(double low, double high) { return {kClosed, low, kClosed, high}; }
  static constexpr Values AtLeast(double low) { return {kClosed, low, kNone, 0.0}; }
  // The same for counts: "1 or more".
  static constexpr Values Count(double low) { return {kClosed, low, kNone, 0.0, true}; }
  static constexpr Values Above(double low) { return {kOpen, low, kNone, 0.0}; }
  static constexpr Values AboveAtMost(double low, double high) { return {kOpen, low, kClosed, high}; }
  static constexpr Values AboveBelow(double low, double high) { return {kOpen, low, kOpen, high}; }
  static constexpr Values Below(double high) { return {kNone, 0.0, kOpen, high}; }
  static constexpr Values AtMost(double high) { return {kNone, 0.0, kClosed, high}; }
  static constexpr Values OneOf(std::initializer_list<double> values) {
    Values v;
    for (double x : values) v.list_[v.count_++] = x;
    return v;
  }

  bool Any() const { return low_ == kNone && high_ == kNone && count_ == 0; }
  bool Holds(double value) const;
  // A value outside that lies below them (under the low bound, or under the
  // smallest of a list).
  bool IsBelow(double value) const;
  // Why a value is not held: " is below 0", " is not above 0", " is above 1",
  // " is not below 2", " is none of 0, 1"; "" when it is.
  std::string Violation(double value) const;
  // As the guide writes it: "0 to 1", "above 0", "0 or above", "1 or more",
  // "above 0, at most 3", "below 2", "0, 1"; "" for everything.
  std::string Text() const;

 private:
  enum Bound : uint8_t { kNone, kOpen, kClosed };
  constexpr Values(Bound lowKind, double low, Bound highKind, double high, bool count = false)
      : low_(lowKind), high_(highKind), count_(0), whole_(count), lowValue_(low), highValue_(high) {}

  Bound low_ = kNone;
  Bound high_ = kNone;
  uint8_t count_ = 0;
  bool whole_ = false;
  double lowValue_ = 0.0;
  double highValue_ = 0.0;
  std::array<double, 8> list_{};
};

// The time interval of a sub-model section, in minutes: its whole minutes
// are a 32-bit count (teilmodellklasse::GetTimeInterval).
inline constexpr Values kIntervalMinutes = Values::AboveAtMost(0, 2147483647);

// One number of a section's line (or a key of a table).
struct Number {
  Number(std::string_view section_, std::string_view line_, std::string_view field_, int item_, Values accepted_,
         Values advised_ = {}, int code_ = 17, std::string_view message_ = {}, std::string_view label_ = {},
         bool named_ = false, std::string_view below_ = {}, std::string_view above_ = {})
      : section(section_), line(line_), field(field_), item(item_), accepted(accepted_), advised(advised_),
        code(code_), message(message_), label(label_), named(named_), below(below_), above(above_) {}

  std::string_view section;  // as the guide heads it: "[snow_model]", "[<variable>]", "[landuse_table]"
  std::string_view line;     // the guide's "line" cell ("7", "9, 10", "2 on"), or the key of a table
  std::string_view field;    // its name in the messages and for the readers
  int item;                  // which number of its line, from 1
  Values accepted;           // outside: the set-up ends (FATAL)
  Values advised;            // outside: a WARNING, the run goes on
  int code;                  // the code of a value outside `accepted`
  std::string_view message;  // a text of its own that the FATAL entry begins with ("%v": the value)
  std::string_view label;    // the guide row's words, where two rows share a line
  bool named;                // the guide's row names it: its line holds other numbers too
  // What the run does with a value below, or above, the advised values
  // ("the column solver runs once"); empty where it takes the value as written.
  std::string_view below;
  std::string_view above;
};

const std::vector<Number>& Numbers();
// The description of a field of a section; a programming error (code 103)
// when there is none.
const Number& Find(std::string_view section, std::string_view field);
// The same, nullptr when the section has no such number.
const Number* Lookup(std::string_view section, std::string_view field);
// The section as the guide heads its table: "[temperature]" is a
// "[<variable>]", "[abstraction_rule_reservoir_2]" an
// "[abstraction_rule_reservoir_N]".
std::string TableSection(std::string_view section);

// The guide's "values" text of a row: its numbers' ranges, "advised" before
// the range of advice, the code where it is not 17; several numbers of one
// row each after its field name ("qMin: above 0; qMax: above 0").
std::string ValuesText(const std::vector<const Number*>& numbers);
std::string ValuesText(const Number& number);
// The numbers of a guide row: section (as the guide heads it), line and,
// where rows share a line, its label.
std::vector<const Number*> RowNumbers(std::string_view section, std::string_view line, std::string_view label);

// Where a number stands, for a check made after its reader is closed.
struct Place {
  std::string section;  // as the file heads it
  std::string where;    // "valley.ini, line 312", the file as the user wrote it
  std::string shown;    // the number as written
  std::string of;       // after the field's name, where a line holds one per sub-basin: " of sub-basins 1, 3"
};
// The place of the number a reader scanned last (or the one at `at`).
Place PlaceOf(const ControlFileReader& file, size_t at = std::string_view::npos);

// What the run does with a value outside the advised values of number: its
// below or above text ("" where it takes the value as written).
std::string_view Effect(const Number& number, double value);

// How a WARNING of a value outside the advised values ends, saying what the
// run does with it: "; the run goes on with it: " and the effect, or "; the
// run goes on with it as written" where there is none (the computation
// takes the value as it stands).
std::string GoesOn(std::string_view effect);

// The entry's text of a value outside the accepted values: "error in control
// file <where>: <section> <field> is <value>; it must be <range>".
std::string RefusalText(const Number& number, double value, const Place& place);

// Holds a value read to its description. `where` names the file as the user
// wrote it and the line ("valley.ini, line 312"), `shown` the value as
// written there, `section` the section as the file heads it. A value
// outside the accepted range ends the set-up with the number's code; one
// outside the advice gets a WARNING. Both name the place, the value and the
// range.
void Check(DiagnosticsLog& log, const Number& number, double value, std::string_view section,
           const std::string& where, std::string_view shown, std::string_view effect = {}, std::string_view of = {});
// The same for the number a reader scanned last (or the one at `at`): its
// file, line and text; the section the reader found last unless given.
void Check(DiagnosticsLog& log, const Number& number, double value, const ControlFileReader& file,
           std::string_view section = {}, size_t at = std::string_view::npos);
// effect: what the run does with a value outside the advice, where the
// section's other values decide it ("" for the number's own text).
void Check(DiagnosticsLog& log, const Number& number, double value, const Place& place,
           std::string_view effect = {});
// A word that stands where the number belongs and that its reader could not
// take (nan, inf, 1e400, a fraction where a count belongs): when the number
// it writes lies outside the accepted values, it is refused as any such
// value (place.shown becomes the word); nothing otherwise.
void CheckWritten(DiagnosticsLog& log, const Number& number, std::string_view word, Place place);

}  // namespace sectionlines
