/*
 * Words the places and warnings for keys and codes that a table defines more than once. Callers
 * hand over where a text begins; line ends counted from there give the line of an item, and
 * ControlFileReader::OriginOf gives the file to name. Both warning functions collect one place per
 * definition, join them into a phrase and name the definition that is used. They only log and
 * leave the values alone.
 */
#include "tables/RepeatedDefinitions.h"

#include <algorithm>

#include "core/ControlFileReader.h"
#include "tables/CodePositions.h"
#include "tables/KeyBlockReader.h"

namespace {

struct Place {
  std::string file;
  int64_t line = 0;
};

Place Where(const TablePlace& table, int64_t line) {
  // Without a file there is no origin to look up, and Places then writes the line numbers alone.
  if (table.file.empty()) return {std::string(), line};
  std::string file = ControlFileReader::OriginOf(table.file, line);
  return {std::move(file), line};
}

// "valley.ini, lines 14 and 26" (a line named once however many items it
// holds); the file of each line where they differ.
std::string Places(const std::vector<Place>& places) {
  // The list must not be empty, since front() is read below. First-seen order is kept.
  std::vector<Place> distinct;
  for (const Place& p : places)
    if (std::none_of(distinct.begin(), distinct.end(),
                     [&](const Place& d) { return d.file == p.file && d.line == p.line; }))
      distinct.push_back(p);
  const bool oneFile = std::all_of(distinct.begin(), distinct.end(),
                                   [&](const Place& d) { return d.file == distinct.front().file; });
  std::string text;
  if (oneFile && !distinct.front().file.empty()) text = distinct.front().file + ", ";
  if (oneFile) text += distinct.size() == 1 ? "line " : "lines ";
  for (size_t i = 0; i < distinct.size(); ++i) {
    if (i > 0) text += i + 1 == distinct.size() ? " and " : ", ";
    if (!oneFile) text += distinct[i].file + ", line ";
    text += std::to_string(distinct[i].line);
  }
  return text;
}

// Counts definitions, not lines, so two on one line give "twice" with a single line named.
std::string Times(size_t count) { return count == 2 ? "twice" : std::to_string(count) + " times"; }

}  // namespace

std::string LinePlace(const TablePlace& place) {
  if (place.file.empty()) return {};
  int64_t line = place.line;
  const std::string file = ControlFileReader::OriginOf(place.file, line);
  return " (" + file + ", line " + std::to_string(line) + ")";
}

std::string KeyLine(const KeyBlockReader& keys, std::string_view key, const TablePlace& place) {
  const std::optional<std::string_view> value = keys.Find(key);
  if (!value) return {};
  const std::string_view text = keys.Text();
  // The value has to be a view into Text() for this subtraction to hold. The line found is the one
  // where the value starts, even if the key stands on the line before.
  return LinePlace(place.After(text.substr(0, static_cast<size_t>(value->data() - text.data()))));
}

TablePlace TablePlace::After(std::string_view skipped) const {
  TablePlace next = *this;
  next.line += std::count(skipped.begin(), skipped.end(), '\n');
  return next;
}

void WarnRepeatedKeys(DiagnosticsLog& log, std::string_view owner, const KeyBlockReader& keys,
                      const TablePlace& place) {
  const std::string_view text = keys.Text();
  // The offsets count from the start of Text(), so place must be the line of its first character,
  // not that of the whole block.
  const auto lineOf = [&](size_t at) {
    return place.line + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
  };
  for (const KeyBlockReader::Repeat& repeat : keys.RepeatedKeys()) {
    std::vector<Place> places;
    for (size_t at : repeat.items) places.push_back(Where(place, lineOf(at)));
    const Place used = Where(place, lineOf(repeat.used));
    // Any used item other than the first is called the last, so this wording relies on the reader
    // taking one of these two.
    const char* which = repeat.used == repeat.items.front() ? "the first" : "the last";
    log << "WARNING: " << owner;
    if (!place.section.empty()) log << " in " << place.section;
    log << ": key \"" << repeat.key << "\" is given " << Times(repeat.items.size()) << " (" << Places(places)
        << "); " << which << " (line " << used.line << ") is used" << DiagnosticsLog::kEndMarker;
  }
}

void WarnRepeatedCodes(DiagnosticsLog& log, std::string_view what, const std::vector<int32_t>& codes,
                       const std::vector<int64_t>& lines, const TablePlace& table) {
  for (const auto& [code, position] : CellPositionsByCode(codes)) {
    std::vector<Place> places;
    // Element 0 is no definition. With codes {3, 5, 8, 5}, code 5 is found at 1 and 3 and gets a
    // warning, while 8 has one place and is passed over. Lines must run parallel to codes.
    for (size_t m = 1; m < codes.size(); ++m)
      if (codes[m] == code) places.push_back(Where(table, lines[m]));
    if (places.size() < 2) continue;
    const Place used = Where(table, lines[static_cast<size_t>(position)]);
    log << "WARNING: ";
    if (!table.section.empty()) log << table.section << ": ";
    log << what << " code " << code << " is defined " << Times(places.size()) << " (" << Places(places)
        << "); the definition of line " << used.line << " is used" << DiagnosticsLog::kEndMarker;
  }
}
