// Inputs of the example (examples/valley) mistyped as a new user mistypes
// them, each of which the run took without a word or answered with a
// message that pointed elsewhere. Each now ends the set-up with its FATAL
// entry, or gets a WARNING, naming the file, the line and the value.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test::misread_inputs_run_test {
namespace {

struct Case {
  const char* what;
  std::function<std::string(const TempDir&, std::string)> change;
  int exitCode;
  std::string entry;  // as the console shows it
  const char* level = "0";  // of the entry in the diagnostics file: "0" FATAL, "2" WARNING, "" none
};

// The example in dir as run.ini, its model time cut to two steps: its lines
// are those of examples/valley/valley.ini, comment and "$set" lines counted.
std::string TwoSteps(const TempDir& dir) {
  std::filesystem::copy(std::filesystem::path(KAVRO_SOURCE_DIR) / "examples/valley", dir.path(),
                        std::filesystem::copy_options::recursive);
  return WithModelTime(ReadFile(dir / "valley.ini"), 15, 1, 15, 2);
}

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir / "run.ini", c.change(dir, TwoSteps(dir)));
    const CommandResult run = RunExample(dir, "run.ini", 2);
    EXPECT_EQ(run.exitCode, c.exitCode) << Tail(run.output);
    EXPECT_EQ(Occurrences(run.output, c.entry), 1u) << c.entry << "\n" << Tail(run.output);
    if (*c.level == '\0') continue;
    EXPECT_NE(ReadFile(dir / "Kavro_Diag.xml")
                  .find("<line level=\"" + std::string(c.level) + "\" description= \"" + c.entry.substr(0, 30)),
              std::string::npos)
        << c.entry.substr(0, 30);
  }
}

// A date of the irrigation table that no calendar has: the sprinkler never
// ran, with exit 0.
TEST(MisreadInputsRun, IrrigationDatesThatNoCalendarHas) {
  const std::string sprinkler = "1 sprinkler 1 2 20 3.45 2  3 24 6  3 25 6";
  RunCases({
      {"3 42 typed for 24 March",
       [&](const TempDir&, std::string s) {
         return Replaced(s, sprinkler, "1 sprinkler 1 2 20 3.45 2  3 42 6  3 25 6");
       },
       29,
       "error in control file run.ini, line 270: [irrigation_table] type 1 (sprinkler), date 1: month 3, day 42 is no "
       "date of the calendar"},
      {"a rule from 30 February",
       [&](const TempDir&, std::string s) {
         return Replaced(s, sprinkler, "1 sprinkler 2 2 20 3.45 starting from 02 30 with 6 mm 2 times every 1 days");
       },
       29,
       "error in control file run.ini, line 270: [irrigation_table] type 1 (sprinkler), a rule: month 2, day 30 is no "
       "date of the calendar"},
      // 29 February is a date
      {"29 February",
       [&](const TempDir&, std::string s) { return Replaced(s, sprinkler, "1 sprinkler 1 2 20 3.45 1  2 29 6"); }, 0,
       "\nthe end.", ""},
  });
}

// A release table whose volumes fall released by the wrong segment of the
// table, with exit 0.
TEST(MisreadInputsRun, ReservoirVolumesThatFall) {
  RunCases({
      {"200000 typed as 20000",
       [](const TempDir&, std::string s) { return Replaced(s, "200000 0.5     full", "20000 0.5      full"); }, 29,
       "error in control file run.ini, line 624: [abstraction_rule_reservoir_1] row 3: the stored volume 20000 m3 lies "
       "below the 50000 m3 of the row before"},
  });
}

// A control point of the soil model outside the catchment wrote none of its
// files, without a word.
TEST(MisreadInputsRun, ASoilControlPointOutsideTheCatchment) {
  RunCases({
      {"the corner cell",
       [](const TempDir&, std::string s) { return Replaced(s, "0 0                         control point: none", "1 1"); },
       0,
       "control file run.ini, line 511: [unsatzon_model] control point row 1, column 1 lies outside the catchment (the "
       "zone grid holds no value there): none of its files (output/soil_qbottom.txt, output/soil_theta.txt, ...) is "
       "written",
       "2"},
  });
}

// An ASCII grid without its NODATA_value line read its first value as the
// header's word and ended with a value missing in its last row.
TEST(MisreadInputsRun, AnAsciiGridWithoutItsNodataLine) {
  RunCases({
      {"the land-use grid",
       [](const TempDir& dir, std::string s) {
         std::string grid = ReadFile(dir / "grids/landuse.asc");
         const size_t line = grid.find("NODATA_value");
         grid.erase(line, grid.find('\n', line) + 1 - line);
         WriteFile(dir / "grids/landuse.asc", grid);
         return s;
       },
       22,
       "error reading ascii value #6 from ./grids/landuse.asc: the header has no NODATA_value line (the number "
       "\"-9999\" stands where the key word of header line 6 belongs)"},
  });
}

// A value line without its number named the value and the section, but
// neither the file nor the line.
TEST(MisreadInputsRun, AValueLineWithoutItsNumber) {
  RunCases({
      {"the interpolation method of temperature",
       [](const TempDir&, std::string s) {
         return Replaced(s, "1                         interpolation method: inverse-distance weighting",
                         "interpolation method: inverse-distance weighting");
       },
       17,
       "error in control file, 1 [idw], 2 [regress], [3] [idw+regr], 4 [thiessen] 5 [bilinear] 6 [BIGRES] 7 [bicubic "
       "spline] 8 [SPLINERES] 9 [ReadGrid] 10 [EDR from station data] 11 [IDW + EDR from station data] 12 [Thiessen "
       "combines with elevation gradient] for temperature; temperaturenot found! (control file run.ini, line 39: "
       "\"interpolation method: inverse-distance weighting\")"},
  });
}

// A comment line of more than 1,199 characters, and a section header with
// anything before it on its line, ended with "[output_interval]; (EOF)not
// found!" as if the file held no such section.
TEST(MisreadInputsRun, ControlFileLinesTheReadersCannotTake) {
  // the section [output_interval] moved to the top of the file
  const auto outputIntervalFirst = [](std::string s) {
    const size_t begin = s.find("[output_interval]"), end = s.find("\n\n", begin) + 2;
    const std::string section = s.substr(begin, end - begin);
    return section + s.erase(begin, end - begin);
  };
  RunCases({
      {"a long comment",
       [](const TempDir&, std::string s) { return "# " + std::string(1300, '-') + "\n" + s; }, 17,
       "line 1 of control file run.ini is longer than 1199 characters (1302; a comment line may not be longer "
       "either): \"# ---"},
      {"a byte-order mark before the first section",
       [&](const TempDir&, std::string s) { return "\xEF\xBB\xBF" + outputIntervalFirst(s); }, 17,
       "error in control file run.ini, line 1: the section [output_interval] is not found, as a byte-order mark (the "
       "bytes EF BB BF that some editors put at the start of a file: save it without one) stands before it on its "
       "line"},
      {"a word before a header",
       [](const TempDir&, std::string s) { return Replaced(s, "\n[output_interval]", "\nsettings [output_interval]"); },
       17,
       "error in control file run.ini, line 5: the section [output_interval] is not found, as \"settings \" stands "
       "before it on its line"},
  });
}

// The thousands digit of a write code keeps a vegetation-period sum or mean
// that nothing ever writes: 1003 and 2003 ran to exit 0 without a trace.
// The grids it needs are made from the land-use table; a run without them
// ends with 33 (WriteCodes.VegetationPeriodSum).
TEST(MisreadInputsRun, AWriteCodeOfTheVegetationPeriod) {
  RunCases({
      {"temperature written with 2003",
       [](const TempDir&, std::string s) {
         return Replaced(s, "temperature.asc                    result grid\n0 ",
                         "temperature.asc                    result grid\n2003 ");
       },
       0,
       "write code 2003 of temperature.asc (temperature): its thousands digit 2 keeps a vegetation-period mean "
       "over VegetationStart1 to VegetationStop1, but no file of it is ever written; leave the digit 0",
       "2"},
  });
}

}  // namespace
}  // namespace kavro_test::misread_inputs_run_test
