/*
 * Reads the environment variables that steer a run under test and checks each value before
 * anything acts on it. The readers start from Value, which treats an empty variable as unset, and
 * hand a value they refuse to Ignore before returning nullptr or false. No parsed result is kept:
 * each call reads the environment again, and the only shared state is the locked set of
 * assignments already reported, which keeps a hook consulted repeatedly from flooding the console.
 */
#include "base/TestHooks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>

namespace testhook {

const char* Value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

void Ignore(const char* name, std::string_view value, std::string_view why) {
  static std::mutex mutex;
  static std::set<std::string> told;
  const std::lock_guard<std::mutex> lock(mutex);
  std::string assignment = std::string(name) + "=" + std::string(value);
  // The key leaves out the reason, so a value refused a second time on other grounds prints
  // nothing more.
  if (!told.insert(assignment).second) return;
  const std::string line = "test hook " + assignment + " ignored: " + std::string(why) + "\n";
  // after what the console holds so far
  std::cout.flush();
  std::fflush(stdout);
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

const char* RecordFile(const char* name) {
  const char* file = Value(name);
  if (file == nullptr) return nullptr;
  const std::string path(file);
  struct stat status {};
  // Value never returns an empty text, so back() has a character to read. A file that does not
  // exist yet passes here; only its folder must be there.
  if (path.back() == '/' || (::stat(file, &status) == 0 && S_ISDIR(status.st_mode))) {
    Ignore(name, path, "it names a folder, not a file to append records to");
    return nullptr;
  }
  const size_t slash = path.rfind('/');
  // "a.txt" gives ".", "/a.txt" gives "/" and "out/a.txt" gives "out"; without the middle case a
  // file in the root would yield an empty folder name.
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    Ignore(name, path, "its folder " + folder + " is not there");
    return nullptr;
  }
  return file;
}

const char* Folder(const char* name) {
  const char* folder = Value(name);
  if (folder == nullptr) return nullptr;
  struct stat status {};
  if (::stat(folder, &status) != 0 || !S_ISDIR(status.st_mode)) {
    Ignore(name, folder, "it names no folder");
    return nullptr;
  }
  return folder;
}

const char* PausePoint() {
  const char* points = Value("KAVRO_TEST_PAUSE_AT");
  if (points == nullptr) return nullptr;
  const std::string_view list(points);
  std::string_view unknown;
  // Running up to and including list.size() catches an empty last point: "commit," has size 7, its
  // comma at 6 moves from to 7, and the empty rest is refused. One unknown point rejects the whole
  // list.
  for (size_t from = 0; from <= list.size() && unknown.empty();) {
    const size_t comma = std::min(list.find(',', from), list.size());
    const std::string_view point = list.substr(from, comma - from);
    if (std::find(kPausePoints.begin(), kPausePoints.end(), point) == kPausePoints.end())
      unknown = point.empty() ? std::string_view("\"\"") : point;
    from = comma + 1;
  }
  if (unknown.empty()) return points;
  std::string known;
  for (const std::string_view p : kPausePoints) known += (known.empty() ? "" : ", ") + std::string(p);
  Ignore("KAVRO_TEST_PAUSE_AT", points,
         (unknown == list ? std::string("it names no pause point")
                          : "its " + std::string(unknown) + " is no pause point") +
             " (" + known + ")");
  return nullptr;
}

// A match must start at the list's beginning or after a comma and end at a comma or the
// terminator, so "commit" is not found inside "before-commit". A null list holds nothing.
bool ListsPoint(const char* list, const char* point) noexcept {
  const size_t length = std::strlen(point);
  for (const char* at = list; at != nullptr; at = std::strchr(at, ',')) {
    if (*at == ',') ++at;
    if (std::strncmp(at, point, length) == 0 && (at[length] == '\0' || at[length] == ',')) return true;
  }
  return false;
}

// A point passed here must also stand in kPausePoints, or PausePoint refuses every list that names
// it and the process never stops there.
void Pause(const char* point) {
  const char* wanted = PausePoint();
  if (wanted == nullptr || !ListsPoint(wanted, point)) return;
  // past the console's buffer: the line is there while the process stands
  const std::string line = std::string("\ntest pause at ") + point + "\n";
  ssize_t ignored = ::write(STDOUT_FILENO, line.data(), line.size());
  (void)ignored;
  raise(SIGSTOP);
}

// The numbers go straight into cell while they are checked, so after false it may be partly
// overwritten; use it only after true.
bool CellValueAt(CellValue& cell) {
  static constexpr const char* kName = "KAVRO_TEST_VALUE_AT";
  const char* value = Value(kName);
  if (value == nullptr) return false;
  const std::string text(value);
  std::vector<std::string> fields;
  // Empty fields are kept, so a missing value or a trailing comma shows up in the checks below
  // instead of shifting the fields.
  for (size_t from = 0;;) {
    const size_t comma = text.find(',', from);
    fields.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  if (fields.size() != 5 || fields[0].empty()) {
    Ignore(kName, text, "it is not <grid>,<row>,<column>,<step>,<value>");
    return false;
  }
  // from_chars must consume the whole field: "3x", "2.5", "+3" and numbers too large for long long
  // all fail.
  const auto whole = [](const std::string& field, long long& number) {
    const char* end = field.data() + field.size();
    const auto result = std::from_chars(field.data(), end, number);
    return !field.empty() && result.ec == std::errc() && result.ptr == end;
  };
  const char* names[] = {"row", "column", "step"};
  long long* numbers[] = {&cell.row, &cell.column, &cell.step};
  for (int i = 0; i < 3; ++i)
    if (!whole(fields[static_cast<size_t>(i) + 1], *numbers[i]) || *numbers[i] < 1) {
      Ignore(kName, text, std::string("its ") + names[i] + " \"" + fields[static_cast<size_t>(i) + 1] +
                              "\" is no whole number of 1 or more");
      return false;
    }
  const std::string& shown = fields[4];
  if (shown == "nan") {
    cell.value = std::numeric_limits<double>::quiet_NaN();
  } else if (shown == "inf" || shown == "-inf") {
    cell.value = shown[0] == '-' ? -HUGE_VAL : HUGE_VAL;
  } else {
    char* end = nullptr;
    cell.value = std::strtod(shown.c_str(), &end);
    // An empty field needs its own test, because strtod then stops at the start, which is also the
    // end. The isfinite test refuses "1e999", which overflows to infinity, and other spellings
    // such as "INF".
    if (shown.empty() || end != shown.c_str() + shown.size() || !std::isfinite(cell.value)) {
      Ignore(kName, text, "its value \"" + shown + "\" is none of nan, inf, -inf or a number");
      return false;
    }
  }
  cell.grid = fields[0];
  cell.text = text;
  return true;
}

}  // namespace testhook
