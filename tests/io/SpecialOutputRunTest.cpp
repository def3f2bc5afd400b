// The point output of the example catchment through a whole run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "app/ModellApplication.h"
#include "core/ModelError.h"
#include "support/TestSupport.h"

using kavro_test::ReadFile;
using kavro_test::TempDir;
using kavro_test::WriteFile;

namespace {

// Runs the example catchment from a temporary directory and checks the table of point values it
// leaves behind. The fixture builds the catchment, makes its directory the current one and
// restores the old one at the end; a test then goes through Init, run and ClearMemory before Rows
// reads the table. One test compares the rows with the grids, the other cancels the run early.
// Members are destroyed in reverse order, so app goes before the log it was handed, and the log
// before its console stream.
struct ExampleRun {
  TempDir dir;
  std::ostringstream console;
  std::unique_ptr<DiagnosticsLog> log;
  ModellApplication app;
  std::filesystem::path previous = std::filesystem::current_path();

  ExampleRun() {
    kavro_test::MakeCatchment(dir.path().string(), 12, 10, 2);
    // the temperature grid of every step is written beside the points
    std::string text = ReadFile(dir / "valley.ini");
    // The search starts at the section name, so the phrase found is the one that belongs to
    // temperature; the last 0 in front of it is the code to change.
    const size_t code = text.find("write code of the result grid", text.find("[temperature]"));
    text[text.rfind('0', code)] = '2';
    WriteFile(dir / "valley.ini", text);
    std::filesystem::current_path(dir.path());
    log = std::make_unique<DiagnosticsLog>("diag.xml", kDebug, console);
  }
  ~ExampleRun() { std::filesystem::current_path(previous); }
  void Init() {
    char program[] = "kavro", control[] = "valley.ini";
    char* argv[] = {program, control, nullptr};
    app.init(log.get(), 2, argv, 1);
  }
  std::vector<std::vector<std::string>> Rows() const {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(ReadFile(dir / "output/points.txt"));
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> fields;
      std::istringstream f(line);
      // A tab at the end of a line yields no further field, so the field count does not reveal
      // one.
      for (std::string field; std::getline(f, field, '\t');) fields.push_back(field);
      rows.push_back(fields);
    }
    return rows;
  }
};

// Value of the ASCII grid at a cell (1-based, row 1 the northern).
double GridValue(const std::string& file, int row, int col) {
  std::istringstream in(ReadFile(file));
  std::string word;
  // Six header lines of a name and a value make 12 words.
  for (int i = 0; i < 12; ++i) in >> word;
  double value = 0.0;
  // Counts along rows of 12 values: row 8, column 7 is value 7 * 12 + 7 = 91.
  for (int i = 0; i < (row - 1) * 12 + col; ++i) in >> value;
  return value;
}

}  // namespace

TEST(SpecialOutputRun, ExampleWritesOneRowPerStep) {
  ExampleRun run;
  run.Init();
  EXPECT_EQ(run.app.run(), 0);
  run.app.ClearMemory();
  const auto rows = run.Rows();
  ASSERT_EQ(rows.size(), 3u + 48u);
  // Labels give the column before the row, while GridValue takes the row first: dem/7/8 is
  // compared with GridValue(file, 8, 7).
  EXPECT_EQ(rows[0], (std::vector<std::string>{"YY", "MM", "DD", "HH", "dem/7/8", "dem/7/6", "T/7/8", "T/7/6",
                                               "P/7/6"}));
  EXPECT_EQ(rows[1], std::vector<std::string>{"valley_points"});
  EXPECT_EQ(rows[2][4], "dem/3.50271e+06/5.20104e+06");
  EXPECT_EQ(rows[3][0] + rows[3][1] + rows[3][2] + rows[3][3], "2021711");
  // Hours count from 1 to 24, so the last step belongs to day 2 and not to hour 0 of day 3.
  EXPECT_EQ(rows.back()[2] + "/" + rows.back()[3], "2/24");
  // each step's values are the cells of the grids as they stand at its end
  char stamp[64];
  for (size_t r = 3; r < rows.size(); ++r) {
    ASSERT_EQ(rows[r].size(), 9u);
    std::snprintf(stamp, sizeof stamp, "output/temperature_202107%02d.%03d", std::stoi(rows[r][2]),
                  std::stoi(rows[r][3]));
    SCOPED_TRACE(stamp);
    EXPECT_NEAR(std::stod(rows[r][4]), GridValue(run.dir / "grids/dem.asc", 8, 7), 0.01);
    EXPECT_NEAR(std::stod(rows[r][5]), GridValue(run.dir / "grids/dem.asc", 6, 7), 0.01);
    const double outlet = GridValue(run.dir / stamp, 8, 7), valley = GridValue(run.dir / stamp, 6, 7);
    EXPECT_NEAR(std::stod(rows[r][6]), outlet, 1e-5 * std::fabs(outlet));
    EXPECT_NEAR(std::stod(rows[r][7]), valley, 1e-5 * std::fabs(valley));
    EXPECT_NO_THROW(std::stod(rows[r][8]));
  }
}

TEST(SpecialOutputRun, CancelWithSavingWritesTheRowsOfTheRun) {
  ExampleRun run;
  run.Init();
  std::istringstream answer("1\n");
  run.app.SetMenuInput(&answer);
  run.app.SetCancelRequest(ModellApplication::kInterruptPending);
  EXPECT_EQ(run.app.run(), 99);
  run.app.ClearMemory();
  const auto rows = run.Rows();
  // Three header lines and the row of the single step finished before the cancel took effect.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[3][3], "1");
}
