#pragma once
// A run of the example split in two against its whole run: the rows each
// wrote by their date, and the figures of the water balance entry.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {

// The rows of a statistics, routing, reservoir or abstraction file, each
// value as printed, by their date (day and hour of the example's month).
using Rows = std::map<std::pair<int, int>, std::vector<std::string>>;
inline Rows RowsOf(const std::filesystem::path& file) {
  Rows rows;
  std::istringstream in(ReadFile(file.string()));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::istringstream fields(line);
    for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
    if (cells.size() < 5 || cells[0] != "2021") continue;
    rows[{std::stoi(cells[2]), std::stoi(cells[3])}].assign(cells.begin() + 4, cells.end());
  }
  return rows;
}

// The last hour a run computed: the last row of its hourly rainfall.
inline std::pair<int, int> LastHour(const std::filesystem::path& output) {
  const Rows rows = RowsOf(output / "p_rain.tab");
  return rows.empty() ? std::pair{0, 0} : rows.rbegin()->first;
}

// The rows a run started again after the step `stop` wrote to `output`
// equal those of the whole run in `wholeOutput` up to the end of `lastDay`:
// every row of the per-step files, the daily rows of the days after the
// split; its daily rows fall at 24 h, the first of them on the split day
// (covering the hours it computed). Returns the number of files compared.
inline size_t ExpectRowsContinue(const std::filesystem::path& wholeOutput, const std::filesystem::path& output,
                          std::pair<int, int> stop, int lastDay) {
  size_t compared = 0;
  for (const auto& file : std::filesystem::directory_iterator(output)) {
    const std::string name = file.path().filename().string();
    if (name.find(".tab") == std::string::npos && name.find(".txt") == std::string::npos) continue;
    const Rows whole = RowsOf(wholeOutput / name), continued = RowsOf(file.path());
    if (whole.empty()) continue;
    SCOPED_TRACE(name);
    // a file of per-step rows has one at every hour, a daily one at 24 h only
    const bool perStep = whole.count({16, 1}) > 0;
    Rows expected;
    for (const auto& [date, values] : whole)
      if (date > stop && date.first <= lastDay) expected[date] = values;
    if (!perStep && stop.second < 24) {
      // the split day's row covers the hours the second run computed
      EXPECT_TRUE(continued.count({stop.first, 24}));
      if (continued.count({stop.first, 24})) expected[{stop.first, 24}] = continued.at({stop.first, 24});
    }
    EXPECT_EQ(continued.size(), expected.size());
    for (const auto& [date, values] : continued) {
      if (!expected.count(date)) {
        ADD_FAILURE() << "a row at " << date.first << ". " << date.second << " h";
        break;
      }
      if (values != expected.at(date)) {
        ADD_FAILURE() << "at " << date.first << ". " << date.second << " h:\n"
                      << ::testing::PrintToString(values) << "\ninstead of\n"
                      << ::testing::PrintToString(expected.at(date));
        break;
      }
    }
    ++compared;
  }
  return compared;
}

// Runs the control text `first` in dir, puts every state it wrote where
// the next run reads them, and runs `second` (a text that reads them): the
// second run's result, or the first's when that failed (a test failure).
inline CommandResult RunSplit(const TempDir& dir, const std::string& first, const std::string& second, int threads) {
  WriteFile(dir / "first.ini", first);
  const CommandResult before = RunExample(dir, "first.ini", threads);
  if (before.exitCode != 0) {
    ADD_FAILURE() << "the first run ended " << before.exitCode << "\n" << Tail(before.output);
    return before;
  }
  KeepEveryState(dir.path());
  WriteFile(dir / "second.ini", second);
  return RunExample(dir, "second.ini", threads);
}

}  // namespace kavro_test
