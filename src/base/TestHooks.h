#pragma once
// The variables through which the tests reach into a run (docs/testing.md,
// "The example catchment"): no run outside the tests sets them. A value a
// hook cannot take is ignored, with one line on the console naming the
// variable, its value and why, and never acted on in part: a hook aimed
// past a grid must not write past it.
#include <array>
#include <string>
#include <string_view>

namespace testhook {

// The points KAVRO_TEST_PAUSE_AT may name (PauseForTest's arguments).
inline constexpr std::array<std::string_view, 13> kPausePoints = {
    "diagnostics-file", "statistics",    "before-commit", "commit",    "hand-over",
    "diagnostics-place", "states",       "day-end",       "coupling-wait", "signal-entry",
    "part-made",        "semaphore-written", "lock-made"};

// With KAVRO_TEST_PAUSE_AT=<point> the process stops itself (SIGSTOP) at
// that point, after the console line "test pause at <point>", so that a test
// can send a signal at exactly that moment and let it go on (SIGCONT).
// Several points are separated by commas ("day-end,part-made").
void Pause(const char* point);
// Whether the comma-separated points of list hold point; neither allocates
// nor locks (for a signal handler).
bool ListsPoint(const char* list, const char* point) noexcept;

// The variable's value; nullptr when it is not set or empty.
const char* Value(const char* name);
// "test hook <name>=<value> ignored: <why>" on the console, once for each
// variable and value in the process.
void Ignore(const char* name, std::string_view value, std::string_view why);
// The file a hook appends its records to: nullptr when unset, or (with the
// console line) when it names a folder or lies in a folder that is not there.
const char* RecordFile(const char* name);
// The folder KAVRO_TEST_REPLACE_STATES_AFTER_CHECK names: nullptr when
// unset, or (with the line) when it is no folder.
const char* Folder(const char* name);
// KAVRO_TEST_PAUSE_AT: the points, nullptr when unset or (with the line)
// when one of them is none of kPausePoints.
const char* PausePoint();

// KAVRO_TEST_VALUE_AT=<grid>,<row>,<column>,<step>,<value>: the value ("nan",
// "inf", "-inf" or a number) a cell of a grid takes at the start of a step
// (from 1). None when unset or (with the line) when it is not of that form;
// whether the grid and the cell are there the run tells at the step.
struct CellValue {
  std::string grid;
  long long row = 0, column = 0, step = 0;
  double value = 0.0;
  std::string text;  // the variable's value, for the line of a cell the run cannot take
};
bool CellValueAt(CellValue& cell);

}  // namespace testhook

// testhook::Pause, as the program's code calls it.
inline void PauseForTest(const char* point) { testhook::Pause(point); }
