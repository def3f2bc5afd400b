// Inputs of the example (examples/valley) mistyped as a new user mistypes
// them, each of which the run took without a word or answered with a
// message that pointed elsewhere. Each now ends the set-up with its FATAL
// entry, or gets a WARNING, naming the file, the line and the value.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/ExampleControl.h"
#include "support/RunConfigurations.h"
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
    // written once, in the console as in the file
    EXPECT_EQ(Occurrences(ReadFile(dir / "Kavro_Diag.xml"),
                          "<line level=\"" + std::string(c.level) + "\" description= \"" + c.entry.substr(0, 30)),
              1u)
        << c.entry.substr(0, 30);
  }
}

// A WARNING, such as a misspelt key of [output_interval], station data that
// end before the end date or a step without any valid station value, is
// written once.
TEST(MisreadInputsRun, AWarningIsWrittenOnce) {
  RunCases({
      {"a misspelt key of [output_interval]",
       [](const TempDir&, std::string s) { return Replaced(s, "WriteAsciiGrids = 1", "WriteAsciGrids = 1"); }, 0,
       "control file run.ini, line 10: \"WriteAsciGrids = 1   \" holds none of the keys of [output_interval] "
       "(WriteAsciiGrids, WriteDoubleGrids, WriteNetcdfGrids, InitialStateDirectory, DefaultOutputDirectory) and is "
       "ignored",
       "2"},
      {"station data ending before the end date",
       [](const TempDir& dir, std::string s) {
         for (const char* file : {"temperature", "precipitation", "global_radiation", "air_humidity", "wind_speed"})
           KeepRecords(dir / ("meteo/" + std::string(file) + ".dat"), [](int record) { return record == 0; });
         return s;
       },
       0,
       "the station data end before the end date 15.3.2021 2 h of [model_time]: the last record of "
       "meteo/temperature.dat (line 6) is 15.3.2021 1 h; the run ends with that record",
       "2"},
      {"no valid station value in the second step",
       [](const TempDir& dir, std::string s) {
         std::string data = ReadFile(dir / "meteo/temperature.dat");
         const size_t at = data.find("\n2021 03 15 02 ") + 15;
         data.replace(at, data.find('\n', at) - at, "-99999 -99999 -99999 -99999");
         WriteFile(dir / "meteo/temperature.dat", data);
         return s;
       },
       0,
       "no valid station value for temperature at 15.3.2021 2. h: temperature holds its last valid grid, of 15.3.2021 "
       "1. h",
       "2"},
  });
}

// A value of an ASCII grid that is no number ended the run naming its row
// and column, not what stands there.
TEST(MisreadInputsRun, AGridValueThatIsNoNumber) {
  const auto withValue = [](const std::string& value) {
    return [value](const TempDir& dir, std::string s) {
      std::string grid = ReadFile(dir / "grids/dem.asc");
      // the first value of the grid's fifth row
      size_t at = 0;
      for (int line = 0; line < 10; ++line) at = grid.find('\n', at) + 1;
      grid.replace(at, grid.find_first_of(" \n", at) - at, value);
      WriteFile(dir / "grids/dem.asc", grid);
      return s;
    };
  };
  RunCases({
      {"hexadecimal", withValue("0x4B0"), 22,
       "error reading ascii grid ./grids/dem.asc in ASCII-Format in row 5, col 1: \"0x4B0\" is no number"},
      {"decimal comma", withValue("1200,5"), 22,
       "error reading ascii grid ./grids/dem.asc in ASCII-Format in row 5, col 1: \"1200,5\" is no number"},
  });
}

// A station file without station columns ended with its start date missing
// (51), which it held.
TEST(MisreadInputsRun, AStationFileWithoutStationColumns) {
  RunCases({
      {"the columns cut off every line",
       [](const TempDir& dir, std::string s) {
         std::string text;
         for (const std::string& line : SplitLines(ReadFile(dir / "meteo/temperature.dat")))
           text += line.substr(0, line.find(' ', 11)) + "\n";
         WriteFile(dir / "meteo/temperature.dat", text);
         return s;
       },
       19,
       "error reading meteo/temperature.dat for temperature: line 2 holds no number, a station's elevation, after its "
       "4 caption columns (the file has no station column) in the line \"YY MM DD HH\""},
  });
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
// A code grid holding a fraction: a soil code 2.5 was taken as soil type 2,
// a zone of 2.5 ranked as 2 and counted as 2, an irrigation type 1.5 on a
// cell not irrigated (0) irrigated it as type 1, a glacier code 1.5 melted
// as neither ice nor firn and still counted as glacier, a river link 2.5
// joined the reach of sub-basin 2. Each ends the set-up naming the grid, the
// cell and the value as the grid holds it (2.0000001 is no 2).
TEST(MisreadInputsRun, CodeGridsHoldingAFraction) {
  // written at (row, column), or at the first cell of the catchment in row order (row 1, column 20)
  const auto fraction = [](const std::string& grid, const std::string& written, const std::string& in, int row = 0,
                           int column = 0) {
    return [=](const TempDir& dir, std::string s) {
      bool changed = false;
      WriteGridFrom(dir.path(), grid + ".asc", grid + "_frac.asc", [&](const std::string& v, int r, int c) {
        if (changed || v == "-9999" || (row > 0 && (r != row || c != column))) return v;
        changed = true;
        return written;
      });
      return Replaced(s, in + grid + ".asc", in + grid + "_frac.asc");
    };
  };
  const std::string tail = " at row 1, column 20; its values are codes, whole numbers";
  RunCases({
      {"a soil code 2.5", fraction("soil", "2.5", "$grids//"), 32,
       "the grid grids/soil_frac.asc (soil_types) holds 2.5" + tail},
      {"a soil code a little above 2", fraction("soil", "2.0000001", "$grids//"), 32,
       "the grid grids/soil_frac.asc (soil_types) holds 2.0000001" + tail},
      {"a land use 2.5", fraction("landuse", "2.5", "$grids//"), 31,
       "the grid grids/landuse_frac.asc (landuse) holds 2.5" + tail},
      {"a zone 2.5", fraction("zones", "2.5", "[zone_grid]\n$grids//"), 3,
       "the grid grids/zones_frac.asc (zone grid) holds 2.5" + tail},
      {"an irrigation type 1.5", fraction("irrigation", "1.5", "$grids//", 20, 5), 31,
       "the grid grids/irrigation_frac.asc (irrigation_codes) holds 1.5 at row 20, column 5; its values are codes, "
       "whole numbers"},
      {"a glacier code 1.5", fraction("glacier", "1.5", "$grids//", 5, 41), 80,
       "the grid grids/glacier_frac.asc (ice_firn) holds 1.5 at row 5, column 41; its values are codes, whole "
       "numbers"},
      {"a river link 2.5", fraction("river_links", "2.5", "$grids//", 1, 25), 3,
       "the grid grids/river_links_frac.asc (river_links) holds 2.5 at row 1, column 25; its values are codes, "
       "whole numbers"},
  });
}

// Refusals that named neither the control file nor the line, and numbers
// no line takes (nan, inf, 1e400) that gave two FATAL entries: each is one
// entry that names the file and the line, its text kept. A file the control
// file names and the system refuses (a misspelt grid or station file) is
// named with the system's reason and that line; a start date the station
// data do not hold with where they run; a misspelt section header with the
// header closest to it.
TEST(MisreadInputsRun, RefusalsNameTheControlFileAndTheLineInOneEntry) {
  struct Refusal {
    const char* what;
    std::string from, to;
    int exitCode;
    std::string entry;  // as the console shows it
  };
  const Refusal cases[] = {
      {"a reservoir's start volume below 0", "V0 = 50000", "V0 = -50000", 35,
       "error in control file run.ini, line 615: for reservoir 1: \"V0 =\" is -50000; the volume at the start must "
       "be 0 m3 or more"},
      {"an abstraction's share of 2", "0.01 0.5 0.05 m3/s", "0.01 2 0.05 m3/s", 44,
       "error in control file run.ini, line 618: abstraction 1: the share 2 of the water above the threshold lies "
       "outside 0 to 1"},
      {"a shortest heat step above the longest", "60      dTModShortestStep", "3600    dTModShortestStep", 17,
       "error in control file run.ini, line 548: [heat_transfer] dTModShortestStep is 3600; it must be at most "
       "dTModLongestStep, 1800 (run.ini, line 549)"},
      {"radiation coefficients that sum to 1.2", "0.25 0.5 0.25 0   RC", "0.25 0.5 0.45 0   RC", 10,
       "die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in ihrer Summe 1 ergeben\n derzeitige "
       "Summe: 0.25 + 0.5 + 0.45 + 0 = 1.2\nerror in control file run.ini, line 324: [evapotranspiration] RC0 + RC1 "
       "+ RC2 + RC3 is 1.2; it must be 1 (0.99 to 1.01)"},
      {"a water content at saturation of 1.5", "theta_sat = 0.43 0.41", "theta_sat = 1.5 0.41", 29,
       "soil type 1: theta_sat of horizon 1 must not be greater than 1 (here: 1.5) (run.ini, line 245)\nSoil table "
       "code 1: some values could not be read"},
      {"an albedo above 1", "Albedo = 0.12 0.12 0.12 0.12;", "Albedo = 1.2 0.12 0.12 0.12;", 29,
       "landuse type 1: key \"Albedo\": 1.2 (value 1) is above 1 (run.ini, line 196)\nlanduse table code 1: some "
       "values could not be read"},
      {"day 0", "JulDays = 1 120 240 366;   # days", "JulDays = 0 120 240 366;   # days", 29,
       "landuse type 1: key \"JulDays\": day 0 (value 1) is not a day of the year (1 to 366) (run.ini, line 194)"},
      {"a latitude of nan", "47.8    latitude", "nan     latitude", 17,
       "error in control file run.ini, line 23: [coordinates] latitude is nan; it must be -90 to 90"},
      {"a latitude of 1e400", "47.8    latitude", "1e400   latitude", 17,
       "error in control file run.ini, line 23: [coordinates] latitude is 1e400; it must be -90 to 90"},
      {"a snow transition zone of inf", "1.0     transition zone of rain and snow [K]",
       "inf     transition zone of rain and snow [K]", 17,
       "error in control file run.ini, line 336: [snow_model] transition zone of rain and snow is inf; it must be 0 or "
       "above"},
      {"a shortest heat step of nan", "60      dTModShortestStep", "nan     dTModShortestStep", 17,
       "error in control file run.ini, line 548: [heat_transfer] dTModShortestStep is nan; it must be above 0"},
      // files the control file names: the system's reason and the line, in the last entry of the grid's retries
      {"a misspelt grid name", "soil.asc soil_types", "soil_.asc soil_types", 21,
       "still error opening ./grids/soil_.asc - no retry. (No such file or directory; named in run.ini, line 158)"},
      {"a misspelt station file", "meteo/temperature.dat", "meteo/temperatures.dat", 49,
       "\nerror opening meteo/temperatures.dat (No such file or directory; named in run.ini, line 40)"},
      {"a start date before the data", "2021    start year", "2020    start year", 51,
       "\nfile meteo/temperature.dat dosnt contain date 15.3.2020, hour 1(feof)!\nthe records of "
       "meteo/temperature.dat (named in run.ini, line 40) run from 15.3.2021 1. h (line 6) to 26.3.2021 24. h (line "
       "293): the start date of [model_time] (run.ini, lines 139 to 142) lies before them"},
      {"a misspelt section header", "[snow_model]", "[snow_modle]", 17,
       "error in control file, [snow_model]; (EOF)not found! (the closest header is [snow_modle] in run.ini, line "
       "332)"},
      {"discharge intervals of 20.5", "1 1000 20 4", "1 1000 20.5 4", 17,
       "(read: 1 1000 20.5 4; the specific discharges must be above 0, the number of intervals and the splitting "
       "whole numbers of at least 1, at most 100000 intervals and a splitting of at most 10000) (control file "
       "run.ini, line 606: \"1 1000 20.5 4    qMin, qMax [l/s/km2], discharge intervals, time splitting\")"},
      {"a reservoir's dTmin of 0", "dTmin = 600", "dTmin = 0", 35,
       "error in control file run.ini, line 615: for reservoir 1: \"dTmin =\" must be above 0 (read: 0)"},
      {"a word among the monthly HAMON factors", "1 1 1 1 1 1 1 1 1 1 1 1   # HAMON",
       "1 1 1 1 1 1 1 1 1 1 1 x   # HAMON", 45,
       "HAMON-evaporation in the control file.\n\n" + std::string(71, '-') +
           "\n (control file run.ini, line 302: \"1 1 1 1 1 1 1 1 1 1 1 x   \")"},
      {"a soil type of another method", "method = MultipleHorizons;   # two horizons, each",
       "method = MultiHorizons;   # two horizons, each", 29,
       "}\n\n(the soil type of run.ini, line 241: \"method = MultipleHorizons;\" is the method it takes)"},
      {"a land-use type without its rsc", "  rsc = 70 70 70 70;   # surface resistance of the canopy [s/m]\n", "", 29,
       "landuse type 1: key \"rsc\" not found (run.ini, line 193)\nlanduse table code 1: some values could not be "
       "read"},
      {"a fill code that is no number", "kol kolmation fillcode = 0;", "kol kolmation fillcode = x;", 17,
       "error in control file, value of fillcode for standard grid 9 in\n; defaultsnot found! (control file run.ini, "
       "line 164: \" x; readcode = 0; defaultValue = 1e-6; writecode = 0;   \")"},
      {"an abstraction mode misspelt", "mode = extern water_works", "mode = externe water_works", 44,
       "error in control file run.ini, line 618: the modus \"externe\" is not supported for abstraction 1"},
      {"a sub-basin area of 0", "A=11.3000 F=1", "A=0 F=1", 41,
       "error in control file run.ini, line 613: subbasin 2: the area (0) and the factor (1) of its TG line must be "
       "above 0"},
      {"a soil type without its ksat", "  ksat = 5e-6 2e-6;   # saturated hydraulic conductivity [m/s]\n", "", 29,
       "soil type 1: the key \"ksat\" is missing; the soil type needs it (run.ini, line 241)\nSoil table code 1: "
       "some values could not be read"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir / "run.ini", Replaced(TwoSteps(dir), c.from, c.to));
    const CommandResult run = RunExample(dir, "run.ini", 2);
    EXPECT_EQ(run.exitCode, c.exitCode) << Tail(run.output);
    EXPECT_EQ(Occurrences(run.output, c.entry), 1u) << c.entry << "\n" << Tail(run.output);
    // the one FATAL entry that names the control file
    size_t naming = 0;
    for (const std::string& line : SplitLines(ReadFile(dir / "Kavro_Diag.xml")))
      if (line.find("<line level=\"0\"") != std::string::npos && line.find("run.ini") != std::string::npos) ++naming;
    EXPECT_EQ(naming, 1u) << Tail(run.output);
  }
}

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

// A control point of the groundwater model outside the catchment wrote no
// file and said nothing, where the soil model's got a WARNING.
TEST(MisreadInputsRun, AGroundwaterControlPointOutsideTheCatchment) {
  RunCases({
      {"the corner cell",
       [](const TempDir&, std::string s) { return Replaced(s, "0 0     control point: none", "1 1"); }, 0,
       "control file run.ini, line 592: [groundwater_flow] control point row 1, column 1 lies outside the catchment "
       "(the zone grid holds no value there): its file output/gw_point.txt is not written",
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

// The change of the control text that writes `to` for `from`.
std::function<std::string(const TempDir&, std::string)> Edited(std::string from, std::string to) {
  return [=](const TempDir&, std::string s) { return Replaced(s, from, to); };
}

// A fill code outside 0, 1 and 2 read the grid as 0 does, holes left as
// nodata, without a word: the set-up ends naming the line, the grid, the
// code and the three codes. The three are taken, in either form.
TEST(MisreadInputsRun, FillCodesOutsideTheThreeCodes) {
  const std::string codes =
      "; it must be 0, 1 or 2 (fill code: 0 no hole filling, 1 fill from neighbours, 2 fill with the default value)";
  const std::string soil = "$grids//soil.asc soil_types fillcode = 1;";
  RunCases({
      {"5 in the key form", Edited(soil, "$grids//soil.asc soil_types fillcode = 5;"), 17,
       "error in control file run.ini, line 158: [standard_grids] fill code of soil_types is 5" + codes},
      {"3 on a grid not read",
       Edited("pond max_ponding_storage fillcode = 0;", "pond max_ponding_storage fillcode = 3;"), 17,
       "error in control file run.ini, line 166: [standard_grids] fill code of max_ponding_storage is 3" + codes},
      {"-1", Edited("pond max_ponding_storage fillcode = 0;", "pond max_ponding_storage fillcode = -1;"), 17,
       "error in control file run.ini, line 166: [standard_grids] fill code of max_ponding_storage is -1" + codes},
      {"9 in the old form", Edited(soil, "$grids//soil.asc soil_types 9 readcode = 1;"), 17,
       "error in control file run.ini, line 158: [standard_grids] fill code of soil_types is 9" + codes},
      {"3 of a variable grid", Edited("SurfStorSiltingUp 0 0", "SurfStorSiltingUp 3 0"), 17,
       "error in control file run.ini, line 178: [variable_grids] fill code of SurfStorSiltingUp is 3" + codes},
      // (the other model's grid and command are there: a run that took the code would not wait for them)
      {"4 of a grid the coupling reads",
       [](const TempDir& dir, std::string s) {
         std::filesystem::copy_file(dir / "grids/soil.asc", dir / "exchange.asc");
         WriteFile(dir / "to_kavro.sem", "Command=Finish;\n");
         return Replaced(s, "[SpinUp]",
                         "[ExternalCoupling]\n1\nto_kavro.sem\n20\nI\n60\n1\nexchange.asc soil_types 4 1\n0\n0\n"
                         "from_kavro.sem\nGo\n\n[SpinUp]");
       },
       17, "error in control file run.ini, line 636: [ExternalCoupling] fill code of soil_types is 4" + codes},
      {"2 in the old form", Edited(soil, "$grids//soil.asc soil_types 2 readcode = 1;"), 0, "\nthe end.", ""},
      {"0 in the key form", Edited(soil, "$grids//soil.asc soil_types fillcode = 0;"), 0, "\nthe end.", ""},
  });
}

// Lines after the last line a section's count asks for were read by nobody,
// without a word: the last grid line, variable grid, listed sub-basin or
// row of a reservoir's rules dropped (the reservoir then released by another
// table). Each gets one WARNING naming the lines and the count, and the run
// goes on without them; where a later entry ends the run it points to the
// line that left the type or name out. A count too high ends the set-up
// naming the line where the section ends.
TEST(MisreadInputsRun, LinesPastTheCountOfTheirSection) {
  RunCases({
      // ------------------------------------------------ taken, with a WARNING
      {"18 of 19 grid lines", Edited("19      number of grid lines", "18      number of grid lines"), 0,
       "control file run.ini, line 174: [standard_grids] reads the 18 grid lines that its count on line 155 asks "
       "for; no reader takes this line that follows (\"cd clay_depth fillcode = 0; readcode = 0; defaultValue = 0; "
       "writecode = 0;\"): the run goes on without it",
       "2"},
      {"3 of 4 variable grids", Edited("4       number of variable grids", "3       number of variable grids"), 0,
       "control file run.ini, lines 187, 188 and 189: [variable_grids] reads the 3 variable grids of three lines each "
       "that its count on line 177 asks for; no reader takes these 3 lines that follow (the first: "
       "\"radiation_factor radiation_correction 0 1",
       "2"},
      {"2 of 3 listed sub-basins", Edited("3       number of sub-basins listed", "2       number of sub-basins listed"),
       0,
       "control file run.ini, line 20: [output_list] reads the 2 sub-basin codes that its count on line 17 asks for; "
       "no reader takes this line that follows",
       "2"},
      {"a line after the coordinates", Edited("0       time shift to local time\n", "0       time shift\n5 extra\n"),
       0,
       "control file run.ini, line 27: [coordinates] reads its 4 values; no reader takes this line that follows "
       "(\"5 extra\"): the run goes on without it",
       "2"},
      {"2 of 3 rows of a reservoir's rules", Edited("3              rows of volume", "2              rows of volume"),
       0,
       "control file run.ini, line 624: [abstraction_rule_reservoir_1] reads the 2 table rows that its first line on "
       "line 621 asks for, then its key lines up to an empty line; no reader takes this line that follows "
       "(\"200000 0.5     full\"): the run goes on without it",
       "2"},
      {"a line after no tracer", Edited("0       no tracers\n", "0       no tracers\nChloride non_radioactive\n"), 0,
       "control file run.ini, line 634: [substance_transport] reads no tracer line, as its count on line 633 is 0; "
       "no reader takes this line that follows",
       "2"},
      {"4 of 5 variable names, the fifth needed",
       Edited("5       number of meteorological variables", "4       number of meteorological variables"), 33,
       "control file run.ini, line 36: [meteo_names] reads the 4 variable names that the count of [meteo_data_count] "
       "on line 29 asks for; no reader takes this line that follows (\"wind_speed",
       "2"},
      {"3 of 4 land-use types, the fourth used", Edited("4 land-use types", "3 land-use types"), 31,
       "control file run.ini, lines 226, 227, 228, 229, 230, 231, 232, 233, 234, 235 and 2 more: [landuse_table] reads "
       "the 3 land-use types that its count on line 192 asks for; no reader takes these 12 lines that follow (the "
       "first: \"4 arable method = VariableDayCount {",
       "2"},
      // ------------------------------------------------ a count too high
      {"20 of 19 grid lines", Edited("19      number of grid lines", "20      number of grid lines"), 17,
       "(control file run.ini, line 176: \"[variable_grids]\" stands where grid line 20 belongs, which its count on "
       "line 155 asks for)",
       ""},
      {"5 of 4 variable grids", Edited("4       number of variable grids", "5       number of variable grids"), 17,
       "(control file run.ini, line 191: \"[landuse_table]\" stands where variable grid 5 belongs, which its count on "
       "line 177 asks for)",
       ""},
      {"4 of 3 listed sub-basins", Edited("3       number of sub-basins listed", "4       number of sub-basins listed"),
       17,
       "error in control file, codes in output-list; not found! (control file run.ini, line 22: \"[coordinates]\" "
       "stands where sub-basin code 4 belongs, which its count on line 17 asks for)"},
      {"6 of 5 variable names",
       Edited("5       number of meteorological variables", "6       number of meteorological variables"), 17,
       "(control file run.ini, line 38: \"[temperature]\" stands where variable name 6 belongs, which the count of "
       "[meteo_data_count] on line 29 asks for)",
       ""},
      {"4 of 3 rows of a reservoir's rules", Edited("3              rows of volume", "4              rows of volume"),
       34,
       "[abstraction_rule_reservoir_1]: the section ends after 3 of the 4 lines of the rule table (control file "
       "run.ini, line 626: \"[region_transition_distance]\" stands where row 4 belongs, which its first line, line "
       "621, asks for)"},
      {"1 of no tracer line", Edited("0       no tracers", "1       no tracers"), 56,
       "(control file run.ini, line 635: \"[special_output]\" stands where tracer line 1 belongs, which its count on "
       "line 633 asks for)",
       ""},
  });
}

// Comment and blank lines after a section's counted lines are nothing to
// tell; a blank line between the rows of a reservoir's rules is no row (the
// last row was dropped for it and the reservoir released by another table).
TEST(MisreadInputsRun, CommentsAndBlankLinesAfterTheCountAreNoLines) {
  const auto run = [](const std::function<std::string(std::string)>& change) {
    TempDir dir;
    WriteFile(dir / "run.ini", change(TwoSteps(dir)));
    const CommandResult result = RunExample(dir, "run.ini", 2);
    EXPECT_EQ(result.exitCode, 0) << Tail(result.output);
    EXPECT_EQ(Occurrences(result.output, "no reader takes"), 0u) << Tail(result.output);
    return ReadFile(dir / "output/reservoir_1.txt");
  };
  const std::string plain = run([](std::string s) { return s; });
  const std::string spaced = run([](std::string s) {
    s = Replaced(s, "0       time shift to local time\n", "0       time shift\n# the time zone of the data\n\n  \n");
    s = Replaced(s, "0       no tracers\n", "0       no tracers\n   # none yet\n");
    return Replaced(s, "0 0            empty: no outflow\n", "\n0 0            empty: no outflow\n\n");
  });
  EXPECT_FALSE(plain.empty());
  EXPECT_EQ(spaced, plain);
}

// A missing section named no file; code 63 of min_to_int_end named neither
// the file nor the line (its text speaks of a section "[program_output]",
// which the control file calls [output_interval]); a snow model of daily
// steps beside hourly data ended with 33 without naming the line that asks
// for the night temperature. Each names the control file, the line and the
// value after the text it had.
TEST(MisreadInputsRun, EntriesNameTheLineThatAsksForTheSectionOrGrid) {
  RunCases({
      {"no [region_transition_distance]",
       Edited("[region_transition_distance]\n5000    transition distance in m\n", ""), 17,
       "error in control file, [region_transition_distance]; (EOF)not found! (control file run.ini: no line begins "
       "with [region_transition_distance])"},
      {"no rules of the reservoir",
       Edited("[abstraction_rule_reservoir_1]\n3              rows of volume [m3] and outflow [m3/s]\n", "[notes]\n"),
       34,
       "section [abstraction_rule_reservoir_1] not found in control file (control file run.ini: no line begins with "
       "[abstraction_rule_reservoir_1])"},
      {"min_to_int_end 90", Edited("0       min_to_int_end", "90      min_to_int_end"), 63,
       "this parameter (the 4-th in the section [program_output])\nshould be set to 0 if the hour markes the end of "
       "the time step\ne.g. like in \"1984 01 01 24\" for daily time steps -> parameter set to 0\nand it should set "
       "to the variable $time, if the hour marks the time step start\ne.g. like in \"1984 01 01 00\" for daily time "
       "steps -> parameter set to 1440 or $time\n\n-------- error --------\n(control file run.ini, line 9: "
       "[output_interval] min_to_int_end is 90 minutes, longer than the time interval 60 minutes of "
       "[RegionalSuperposition], run.ini, line 296)",
       ""},
      {"daily snow steps beside hourly data",
       Edited("[snow_model]\n1       on\n$time ", "[snow_model]\n1       on\n1440  "), 33,
       "-----------------------------------------------------------\n(control file run.ini, line 334: [snow_model] "
       "time interval 1440 minutes: a step above 720 minutes takes the night temperature, which "
       "[radiation_correction] keeps only where its own time interval is above 720 minutes too)",
       ""},
  });
}

}  // namespace
}  // namespace kavro_test::misread_inputs_run_test
