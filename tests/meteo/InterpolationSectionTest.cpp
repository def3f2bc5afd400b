// The section of an interpolated variable and what construction makes of it.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "MeteoFixture.h"

using kavro_test::MeteoFixture;
using kavro_test::SectionLines;

namespace {

// Builds interpolators from generated control and station files and checks what construction
// reads, registers and logs, and how it fails. A test fills a SectionLines with defaults, changes
// the lines it is about, lets the fixture write them and then either makes the interpolator or
// asks for the failure code. Results are read from the section, the grid store, the station input
// and the console text. Failures are checked by error code together with a part of the message,
// because code 17 is shared by many different lines.
const std::string kTwoHours = "2000 1 1 0 1.5 2.5 3.5\n2000 1 1 1 2 3 4\n";

}  // namespace

TEST(InterpolationSection, ConstructionReadsEveryLineAndRegistersTheResult) {
  MeteoFixture f;
  f.WriteStations(kTwoHours);
  SectionLines lines;
  // Text after the number is a remark that the reader has to ignore.
  lines.idwWeight = "1.5   weight";
  lines.statistics = "temp_stat.txt 1001";
  f.WriteSection("temperature", lines);
  auto t = f.Make();
  const InterpolationSection& s = t->Section();
  EXPECT_EQ(s.method, 1);
  EXPECT_EQ(t->Station(0).fileName, f.Path("stations.dat"));
  EXPECT_EQ(s.regressionFileName, "regression.txt");
  EXPECT_EQ(s.resultFileName, "temperature.grd");
  EXPECT_EQ(s.statisticsFileName, "temp_stat.txt");
  EXPECT_EQ(s.statisticsCode, 1001);
  EXPECT_EQ(s.nodata, 9999.0);
  EXPECT_EQ(s.integerNodata, 9999);
  EXPECT_EQ(s.idwWeight, 1.5);
  // The fraction and the values below that are not set in this test come from the defaults of
  // SectionLines.
  EXPECT_EQ(s.idwFraction, 0.5);
  EXPECT_EQ(s.maxDistance, 50000.0);
  // The control file gives the axis in degrees and the section keeps radians: 30 degrees become
  // about 0.5236.
  EXPECT_DOUBLE_EQ(s.axisSlope, 30.0 * 0.017453292519944444);
  EXPECT_EQ(s.lowerLimit, -100.0);
  EXPECT_EQ(s.upperReplacement, 100.0);
  EXPECT_EQ(s.szenUse, 0);

  // the result grid: its own position, the variable's name, nodata until the first step
  const int32_t p = t->ResultPosition();
  // Position 6 is the first free one here; a scaling grid registered at 6 moves the result to 7,
  // as a later test shows.
  EXPECT_EQ(p, 6);
  EXPECT_EQ(f.store[p].internalName, "temperature");
  EXPECT_EQ(f.store[p].fileName, "temperature.grd");
  EXPECT_EQ(f.store[p].data, t->ResultGrid());
  // Grid cells are indexed from 1, and an empty cell holds -9999, unlike the 9999 given as nodata
  // in the section.
  EXPECT_EQ(t->ResultGrid()[2][3], -9999.0);

  // station header and the start record
  const StationInput& in = t->Station(0);
  ASSERT_EQ(in.stationCount, 3);
  EXPECT_EQ(in.elevation[3], 1200.0);
  EXPECT_EQ(in.x[2], 2500.0);
  EXPECT_EQ(in.y[1], 500.0);
  // Stations count from 1 too. Construction has already loaded the record of the start date, while
  // the second hour is still to come, so the input is not at its end.
  EXPECT_EQ(in.values[1], 1.5);
  EXPECT_EQ(in.values[3], 3.5);
  EXPECT_EQ(t->Date(), (StepDate{2000, 1, 1, 0}));
  EXPECT_FALSE(t->IsAtEnd());

  // description heads the statistics file
  EXPECT_EQ(t->Description(), "temperature interpolated with idw from " + f.Path("stations.dat") +
                                  ", zones from zones.asc, weighting =  1.5,  maxentf =    50000, control file " +
                                  f.Path("control.ini") + ", additional columns: 0");
  // Release comes before the statistics file is read and before the store entry is checked, since
  // the test expects the entry to be cleared by it. The position was saved in p beforehand.
  t->Release();
  const std::string stat = kavro_test::ReadFile(f.Path("temp_stat.txt"));
  EXPECT_NE(stat.find(t->Description()), std::string::npos);
  EXPECT_TRUE(f.store[p].internalName.empty());

  const std::string console = f.Console();
  EXPECT_NE(console.find("file meteoint, compiled at "), std::string::npos);
  EXPECT_NE(console.find("initializing interpolator for temperature"), std::string::npos);
  EXPECT_NE(console.find("reading station description for temperature from " + f.Path("stations.dat") + " ..."),
            std::string::npos);
  EXPECT_NE(console.find(" (3) Stationen "), std::string::npos);
  EXPECT_NE(console.find("looking for starting date 1.1.2000 for temperature in " + f.Path("stations.dat")),
            std::string::npos);
  EXPECT_NE(console.find("deleting interpolator for temperature"), std::string::npos);
}

TEST(InterpolationSection, SquaredSearchRadiusOnlyForTheExponentCode2000) {
  struct Case {
    const char* weight;
    double kept;
  };
  // For exponent 2 the radius is kept squared: 50000 * 50000 = 2.5e9. An exponent of 2.0005 is
  // still treated as 2, whereas 2.001 is not and keeps the plain distance.
  for (const Case& c : {Case{"2", 2.5e9}, Case{"2.0005", 2.5e9}, Case{"1", 50000.0}, Case{"3", 50000.0},
                        Case{"2.001", 50000.0}}) {
    MeteoFixture f;
    f.WriteStations(kTwoHours);
    SectionLines lines;
    lines.idwWeight = c.weight;
    f.WriteSection("temperature", lines);
    auto t = f.Make();
    EXPECT_EQ(t->Section().maxDistance, c.kept) << c.weight;
    // the description shows the distance as read
    EXPECT_NE(t->Description().find("maxentf =    50000"), std::string::npos) << c.weight;
  }
}

TEST(InterpolationSection, UnknownMethodFailsAfterTheResultGridIsRegistered) {
  // The two values just outside the permitted range of 1 to 12.
  for (const char* method : {"0", "13"}) {
    MeteoFixture f;
    f.WriteStations(kTwoHours);
    SectionLines lines;
    lines.method = method;
    f.WriteSection("temperature", lines);
    // Declared outside the try block because no object is left to ask once the constructor has
    // thrown; the error code must arrive both here and in the exception.
    int32_t code = 0;
    try {
      kavro_test::TestInterpolator t(code, *f.log, f.statistics, 200, "temperature", f.settings, &f.store, 6);
      FAIL() << method;
    } catch (const ModelError& error) {
      EXPECT_EQ(error.code(), 53);
    }
    EXPECT_EQ(code, 53);
    EXPECT_NE(f.Console().find(std::string("error! interpolation method has to range from 1..12 (here: ") +
                               method + ")\n"),
              std::string::npos);
    EXPECT_NE(f.Console().find("initializing interpolator for temperature"), std::string::npos);
  }
}

TEST(InterpolationSection, ValueErrorsNameTheirLine) {
  struct Case {
    const char* what;
    std::function<void(SectionLines&)> change;
    int32_t code;
    const char* message;
  };
  // Each case spoils one line of an otherwise default section. The message must name that line, so
  // a reader that slips by a line is noticed even though the code is 17 throughout. The two length
  // cases exceed the limit of 1200 characters, with a name of 1201 and a station line of 1213.
  const std::vector<Case> cases = {
      {"method", [](SectionLines& s) { s.method = "idw"; }, 17,
       "12 [Thiessen combines with elevation gradient] for temperature; temperaturenot found!"},
      {"write code", [](SectionLines& s) { s.writeCode = "x"; }, 17,
       "error in control file, grid write code for result grid in temperature; temperaturenot found!"},
      {"statistics code", [](SectionLines& s) { s.statistics = "stat.txt x"; }, 17,
       "name of the statistic result file in temperature"},
      {"fraction", [](SectionLines& s) { s.idwFraction = "half"; }, 17,
       "fraction of idw on weighted interpolation (method 3); temperaturenot found!"},
      {"upper replacement", [](SectionLines& s) { s.limits = "-100\n-100\n100\nabc"; }, 17,
       "upper replacement for limit-exceeding results in temperature"},
      {"result name over 1200 characters", [](SectionLines& s) { s.resultGrid = std::string(1201, 'r'); }, 17,
       "name of the result grid in temperature"},
      {"station line over 1200 characters",
       [](SectionLines& s) { s.stationLines = {"stations.dat " + std::string(1200, '-')}; }, 17,
       "station data file name nr. 0 for interpolation of temperature"},
      {"additional columns not a number",
       [](SectionLines& s) { s.stationLines = {"stations.dat AdditionalColumns=two"}; }, 17,
       "AdditionalColumns= of station data file nr. 0"},
  };
  for (const Case& c : cases) {
    MeteoFixture f;
    f.WriteStations(kTwoHours);
    SectionLines lines;
    c.change(lines);
    f.WriteSection("temperature", lines);
    EXPECT_EQ(f.FailureCode(), c.code) << c.what;
    EXPECT_NE(f.Console().find(c.message), std::string::npos) << c.what << "\n" << f.Console();
  }
}

TEST(InterpolationSection, MissingSectionAndMissingRelCellArea) {
  MeteoFixture f;
  f.WriteStations(kTwoHours);
  f.WriteSection("temperature", SectionLines{});
  // The file has a section for temperature only, so the search for this one runs to the end of the
  // file.
  EXPECT_EQ(f.FailureCode("precipitation"), 17);
  EXPECT_NE(f.Console().find("error in control file, [precipitation]; (EOF)not found!"), std::string::npos);

  MeteoFixture g;
  g.WriteStations(kTwoHours);
  g.WriteSection("temperature", SectionLines{});
  // The grid itself stays in the store; under another name the lookup no longer finds it, and
  // construction has to stop with code 74.
  g.store[3].internalName = "RelativeArea";
  EXPECT_EQ(g.FailureCode(), 74);
  EXPECT_NE(g.Console().find("Kavro-Qix no longer works without a RelCellArea-Grid."), std::string::npos);
}

TEST(InterpolationSection, AdditionalColumnsOnTheStationLine) {
  MeteoFixture f;
  // The two text columns stand between the date and the first value. Without AdditionalColumns=2
  // the reader would meet "a" where it expects the value of station 1.
  std::string records = "2000 1 1 0 a b";
  for (int k = 1; k <= 35; ++k) records += " " + std::to_string(k);
  std::vector<double> elevations, xs, ys;
  for (int k = 1; k <= 35; ++k) {
    elevations.push_back(100.0 * k);
    xs.push_back(10.0 * k);
    ys.push_back(20.0 * k);
  }
  kavro_test::WriteFile(f.Path("wide.dat"),
                        MeteoFixture::StationText(elevations, xs, ys, records + "\n", " ID NAME"));
  SectionLines lines;
  lines.stationLines = {f.Path("wide.dat") + "   AdditionalColumns=2   two text columns"};
  f.WriteSection("temperature", lines);
  auto t = f.Make();
  const StationInput& in = t->Station(0);
  EXPECT_EQ(in.fileName, f.Path("wide.dat"));
  EXPECT_EQ(in.additionalColumns, 2);
  ASSERT_EQ(in.stationCount, 35);
  EXPECT_EQ(in.elevation[35], 3500.0);
  EXPECT_EQ(in.y[35], 700.0);
  EXPECT_EQ(in.values[1], 1.0);
  // The last station shows that neither the header nor the record is cut short at 35 columns: its
  // elevation is 100 * 35 and its y is 20 * 35.
  EXPECT_EQ(in.values[35], 35.0);
}

TEST(InterpolationSection, ParameterLinesOfMethods9To12) {
  struct Case {
    const char* method;
    const char* line;
    int32_t code;
  };
  // Code 0 means that construction succeeds. Code 49 stands for too few numbers, as with four
  // values for method 10, and code 17 for a number with characters stuck to it, as in "1500,5".
  // Method 12 takes either the lapse rate alone or also the height and the upper lapse rate; a
  // height without the second rate fails with 49.
  const std::vector<Case> cases = {
      {"10", "100 1500 0.2 1 50", 0},
      {"11", "100 1500 0.2 1 50 -0.006   lapse rate above", 0},
      {"10", "100 1500 0.2 1    four values", 49},
      // the overlap is a whole number: "1.5" runs on and is named (code 17)
      {"10", "100 1500 0.2 1.5 50", 17},
      {"10", "100 1500,5 0.2 1 50", 17},
      {"12", "-0.0065 1500,5 -0.002", 17},
      {"12", "-0.0065", 0},
      {"12", "-0.0065 1500 -0.002", 0},
      {"12", "-0.0065 1500 -0.002 P-type", 0},
      {"12", "-0.0065 1500", 49},
      {"12", "lapse", 49},
  };
  for (const Case& c : cases) {
    MeteoFixture f;
    f.WriteStations(kTwoHours);
    SectionLines lines;
    lines.method = c.method;
    lines.methodLine = c.line;
    f.WriteSection("temperature", lines);
    const std::string label = std::string(c.method) + ": " + c.line;
    if (c.code != 0) {
      EXPECT_EQ(f.FailureCode(), c.code) << label;
      EXPECT_NE(f.Console().find("for interpolation of temperature"), std::string::npos) << label;
      continue;
    }
    auto t = f.Make();
    const InterpolationSection& s = t->Section();
    if (std::string(c.method) != "12") {
      EXPECT_EQ(s.lowerInversion, 100.0);
      EXPECT_EQ(s.upperInversion, 1500.0);
      EXPECT_EQ(s.tolerance, 0.2);
      EXPECT_EQ(s.overlap, 1);
      EXPECT_EQ(s.clusterRange, 50.0);
      // Method 10 has no sixth number, so its lapse rate stays at -9999; method 11 reads it from
      // the line.
      EXPECT_EQ(s.lapseRate, std::string(c.method) == "11" ? -0.006 : -9999.0) << label;
    } else {
      EXPECT_EQ(s.lapseRate, -0.0065);
      // With a single number the upper height and the upper rate keep -9999 as the sign that they
      // were not given.
      const bool one = std::string(c.line) == "-0.0065";
      EXPECT_EQ(s.upperInversion, one ? -9999.0 : 1500.0) << label;
      EXPECT_EQ(s.fixedUpperLapseRate, one ? -9999.0 : -0.002) << label;
      EXPECT_EQ(s.precipitationType, std::string(c.line).find("P-type") != std::string::npos ? 1 : 0) << label;
    }
  }
}

TEST(InterpolationSection, TwoStationFilesMustDescribeTheSameStations) {
  struct Case {
    std::vector<double> elevations, xs;
    const char* message;
  };
  // The first case has one station fewer than gradients.dat. The second has as many, but its third
  // station differs, and the message has to name that station.
  const std::vector<Case> cases = {
      {{400, 800}, {500, 2500}, "contain a different number of stations \n(2 and 3, resp.)\n"},
      {{400, 800, 1200}, {500, 2500, 3600}, "Altitude and/or coordinates of station 3 are different in\n"},
  };
  for (const Case& c : cases) {
    MeteoFixture f;
    f.WriteStations(kTwoHours, "gradients.dat");
    // Builds y values 500, 1500, 2500 for three stations and 500, 1500 for two, so that the y
    // values are not what the cases are about.
    std::vector<double> ys(c.elevations.size(), 1500.0);
    ys[0] = 500.0;
    if (ys.size() > 2) ys[2] = 2500.0;
    kavro_test::WriteFile(f.Path("residuals.dat"), MeteoFixture::StationText(c.elevations, c.xs, ys, kTwoHours));
    SectionLines lines;
    // Method 6 reads two station files, which is why two station lines follow.
    lines.method = "6";
    lines.stationLines = {f.Path("gradients.dat"), f.Path("residuals.dat")};
    f.WriteSection("temperature", lines);
    EXPECT_EQ(f.FailureCode(), 73);
    EXPECT_NE(f.Console().find("------- Error 73 in Interpolation input data ---------\n"), std::string::npos);
    EXPECT_NE(f.Console().find(c.message), std::string::npos) << f.Console();
  }
}

TEST(InterpolationSection, ScenarioTablesAndTheNearestRow) {
  MeteoFixture f;
  f.WriteStations(kTwoHours);
  SectionLines lines;
  // A row holds two coordinates and twelve monthly changes in percent, and text after the
  // fourteenth number is ignored.
  lines.scenarios =
      "1   SzenUse\n3   SzenMeth\n3   SzenNum\n"
      "100 100 10 20 30 40 50 60 70 80 90 100 110 120   first row\n"
      "900 900 1 2 3 4 5 6 7 8 9 10 11 12\n"
      "100 100 -10 0 0 0 0 0 0 0 0 0 0 0";
  f.WriteSection("temperature", lines);
  auto t = f.Make();
  const auto& table = t->ScenarioTable();
  // Three rows give a size of four, since row 0 is unused.
  ASSERT_EQ(table.size(), 4u);
  // Percentages are stored as factors: 10 becomes 1.1, 120 becomes 2.2 and -10 becomes 0.9. The
  // coordinates in columns 1 and 2 are kept as read.
  EXPECT_DOUBLE_EQ(table[1][3], 1.1);
  EXPECT_DOUBLE_EQ(table[1][14], 2.2);
  EXPECT_EQ(table[1][1], 100.0);
  EXPECT_DOUBLE_EQ(table[3][3], 0.9);
  // column 15 holds the day's value; rows 1 and 3 are equally near (100, 100): the later one counts
  auto& rows = const_cast<std::vector<std::array<double, 16>>&>(table);
  // Three different values, so that the result tells which row was picked.
  rows[1][15] = 7.0;
  rows[2][15] = 8.0;
  rows[3][15] = 9.0;
  EXPECT_EQ(t->GetScenarioValue(1, 1, 110.0, 90.0), 9.0);
  // From (800, 800) the row at (900, 900) is about 141 away and the other two about 990, so row 2
  // is chosen.
  EXPECT_EQ(t->GetScenarioValue(1, 1, 800.0, 800.0), 8.0);
}

TEST(InterpolationSection, ScenarioFailures) {
  struct Case {
    const char* scenarios;
    int32_t code;
    const char* message;
  };
  // The cases hold a pointer into this string, so it must live as long as they do and stay
  // unchanged once they are set up.
  std::string eleven = "1\n5\n";
  for (int m = 1; m <= 11; ++m) eleven += "scen_" + std::to_string(m) + ".asc\n";
  // The first case lacks the grid name for December, the second breaks off after 13 of the 14
  // numbers in row 2, and the third gives a negative number of rows.
  const std::vector<Case> cases = {
      {eleven.c_str(), 17, "error in control file: scenario grid for month 12 in temperature not found!"},
      {"1\n0\n2\n1 2 3 4 5 6 7 8 9 10 11 12 13 14\n1 2 3 4 5 6 7 8 9 10 11 12 13", 48,
       "error! scenario-data row 2, column 14 in temperature: read error!"},
      {"1\n0\n-1", 17, "SzenNum in temperature"},
  };
  for (const Case& c : cases) {
    MeteoFixture f;
    f.WriteStations(kTwoHours);
    SectionLines lines;
    lines.scenarios = c.scenarios;
    // the names run up to the end of the file
    f.WriteSection("temperature", lines, "", false);
    EXPECT_EQ(f.FailureCode(), c.code);
    EXPECT_NE(f.Console().find(c.message), std::string::npos) << f.Console();
  }
}

TEST(InterpolationSection, WithoutScenariosTheSectionEndsWithSzenUse) {
  MeteoFixture f;
  f.WriteStations(kTwoHours);
  SectionLines lines;
  // With SzenUse at 2 the following line must be left unread; otherwise its text would make
  // construction fail.
  lines.scenarios = "2   SzenUse\nnot a number\n";
  f.WriteSection("temperature", lines);
  auto t = f.Make();
  EXPECT_EQ(t->Section().szenUse, 2);
  EXPECT_TRUE(t->ScenarioTable().empty());
}

TEST(InterpolationSection, MonthlyScenarioGridIsReadAndRegistered) {
  MeteoFixture f;
  f.WriteStations(kTwoHours);
  std::string names = "1\n5\n";
  for (int m = 1; m <= 12; ++m) {
    const std::string name = f.Path("scen_" + std::to_string(m) + ".asc");
    std::string grid = "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1000\nNODATA_value -9999\n";
    // The first column carries the month and the last the row counted from 0, so a cell tells both
    // which file was loaded and whether rows and columns are in order.
    for (int r = 0; r < 3; ++r) grid += std::to_string(m) + " 2 3 " + std::to_string(r) + "\n";
    kavro_test::WriteFile(name, grid);
    names += name + "   month\n";
  }
  SectionLines lines;
  lines.scenarios = names;
  f.WriteSection("temperature", lines);
  auto t = f.Make();
  const int32_t p = t->ScenarioPosition();
  EXPECT_EQ(p, t->ResultPosition() + 1);
  EXPECT_EQ(f.store[p].internalName, "scenariogrid_temperature");
  // The start date lies in January, so the first of the twelve names is the one loaded.
  EXPECT_EQ(f.store[p].fileName, f.Path("scen_1.asc"));
  ASSERT_NE(t->ScenarioGrid(), nullptr);
  EXPECT_EQ(t->GetScenarioValue(1, 1, 0.0, 0.0), 1.0);
  // Row 3, column 4 is the last cell of the file's third line, where r was 2.
  EXPECT_EQ(t->GetScenarioValue(3, 4, 0.0, 0.0), 2.0);
  t->Release();
  EXPECT_TRUE(f.store[p].internalName.empty());
}

TEST(InterpolationSection, ScalingGridIsTakenWhenStored) {
  MeteoFixture f;
  f.WriteStations(kTwoHours);
  f.WriteSection("temperature", SectionLines{});
  kavro_test::OwnedGrid scaling(3, 4, 2.0);
  // The grid is found by its name, made of a fixed prefix and the variable. It takes position 6,
  // so the result grid moves on to 7.
  f.Register(6, "scale.asc", scaling.data(), "ScalingGrid_temperature");
  auto t = f.Make();
  EXPECT_EQ(t->ResultPosition(), 7);
  // The same pointer is expected, not a copy, so the registered grid has to outlive the
  // interpolator.
  EXPECT_EQ(t->ScalingGrid(), scaling.data());

  MeteoFixture g;
  g.WriteStations(kTwoHours);
  g.WriteSection("temperature", SectionLines{});
  EXPECT_EQ(g.Make()->ScalingGrid(), nullptr);
}

TEST(InterpolationSection, SpinUpNeedsTheResponseUnitGrids) {
  MeteoFixture f;
  f.WriteStations(kTwoHours);
  f.WriteSection("temperature", SectionLines{});
  int32_t code = 0;
  // The last argument of 1 asks for the spin-up. The fixture's store holds no response unit grid,
  // so the constructor must throw and leave 33 in code.
  EXPECT_THROW(kavro_test::TestInterpolator(code, *f.log, f.statistics, 200, "temperature", f.settings, &f.store, 6, 1),
               ModelError);
  EXPECT_EQ(code, 33);
  EXPECT_NE(f.Console().find("HydrologicResponseUnits not found in memory"), std::string::npos);
}
