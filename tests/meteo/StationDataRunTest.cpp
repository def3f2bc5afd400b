// Station data at another step than the model's, and station data that end
// before the end date, as a user of the whole program meets them (the July
// valley: hourly records stamped 1 to 24, every sub-model at 60 minutes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

// The July valley in dir as run.ini, its first six hours, precipitation
// read from a grid list (meteo/precipitation.lst).
void WriteGridListRun(const TempDir& dir) {
  std::string control = WithModelTime(CopyExample(dir), 1, 1, 1, 6);
  WithGridList(dir, control);
  WriteFile(dir / "run.ini", control);
}

std::string LastLine(const std::string& output) {
  std::string text = output;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

// Every other hour of a 60-minute model: the run ran half the weather and
// ended well; with one such file it ended blaming another variable's file.
// The file whose record is not the model's step after the one before is
// named, with its line and the date found and expected.
TEST(StationDataRun, RecordsAtTwiceTheModelsStepEndTheRunNamingTheirFile) {
  struct Case {
    const char* what;
    std::vector<std::string> thinned;
    std::string named;
  };
  const Case cases[] = {
      {"every file", {"temperature.dat", "precipitation.dat"}, "meteo/temperature.dat"},
      {"the second variable's file", {"precipitation.dat"}, "meteo/precipitation.dat"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "run.ini", WithModelTime(CopyExample(dir), 1, 1, 2, 24));
    for (const std::string& file : c.thinned)
      KeepRecords(dir / ("meteo/" + file), [](int record) { return record % 2 == 0; });
    const CommandResult run = RunExample(dir, "run.ini", 2);
    EXPECT_EQ(run.exitCode, 73) << c.what << Tail(run.output);
    EXPECT_NE(run.output.find("error reading date from stationfiles:\nfile " + c.named +
                              ", line 7: found YYYY=2021, MM=7, DD=1, HH=3, expected YYYY=2021, MM=7, DD=1, HH=2 "
                              "(the model's time step of 1 h after YYYY=2021, MM=7, DD=1, HH=1 in line 6)"),
              std::string::npos)
        << c.what << Tail(run.output);
    EXPECT_EQ(run.output.find("error in date columns of"), std::string::npos) << c.what;
  }
}

// [model_time] to 3 July, the station data to 2 July: the run ends with the
// data, as it always has, now with one WARNING and a console line before the
// exit code that say so. Data of one variable ending before the other's end the run (52)
// naming the file that ended.
TEST(StationDataRun, DataEndingBeforeTheEndDateAreReported) {
  struct Case {
    const char* what;
    std::vector<std::string> cut;
    int exitCode;
    std::string message;
  };
  const std::string last = "the last record of meteo/temperature.dat (line 53) is 2.7.2021 24 h";
  const Case cases[] = {
      {"every file", {"temperature.dat", "precipitation.dat"}, 0,
       "the station data end before the end date 3.7.2021 24 h of [model_time]: " + last +
           "; the run ends with that record"},
      {"one variable's file", {"precipitation.dat"}, 52,
       "the station data of precipitation end before those of temperature: the last record of "
       "meteo/precipitation.dat (line 53) is 2.7.2021 24 h, while temperature goes on to 3.7.2021 1 h"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "run.ini", WithModelTime(CopyExample(dir), 1, 1, 3, 24));
    for (const std::string& file : c.cut) KeepRecords(dir / ("meteo/" + file), [](int record) { return record < 48; });
    const CommandResult run = RunExample(dir, "run.ini", 2);
    ASSERT_EQ(run.exitCode, c.exitCode) << c.what << Tail(run.output);
    EXPECT_EQ(Occurrences(run.output, c.message), 1u) << c.what << Tail(run.output);
    if (c.exitCode != 0) continue;
    // one WARNING (level 2) in the diagnostics file
    EXPECT_EQ(Occurrences(ReadFile(dir / "Kavro_Diag.xml"), "<line level=\"2\" description= \"the station data end"), 1u);
    EXPECT_NE(run.output.find("time loop: 48 steps"), std::string::npos) << Tail(run.output);
    // the last lines: the note, then the exit code and the end
    EXPECT_TRUE(run.output.ends_with(
        "the run ended at 2.7.2021 24 h, where the station data end (meteo/temperature.dat, line 53), before "
        "the end date 3.7.2021 24 h of [model_time]\nexitcode 0\no.k.\n\nthe end.\n"))
        << Tail(run.output);
  }

  // data that reach the end date: no word of it
  TempDir dir;
  WriteFile(dir / "run.ini", WithModelTime(CopyExample(dir), 1, 1, 1, 6));
  const CommandResult run = RunExample(dir, "run.ini", 2);
  ASSERT_EQ(run.exitCode, 0) << Tail(run.output);
  EXPECT_EQ(run.output.find("the station data end"), std::string::npos);
  EXPECT_EQ(LastLine(run.output), "the end.");
}

// The July valley's inputs in another form: its temperature from a
// regression file (method 2), its precipitation from a list of grids
// (method 9), each with a record every hour of the first three days.
void WithRegressionFile(const TempDir& dir, std::string& control) {
  control = Replaced(control, "1                         interpolation method: inverse-distance weighting\nmeteo/temperature.dat",
                     "2 regression\nmeteo/temperature.dat");
  control = Replaced(control, "none                      regression file", "meteo/temperature.reg");
  std::string text = "jr mo dy hr a1 b1 h1 a2 b2 h2 a3 b3 base dx dy\n";
  for (int day = 1; day <= 3; ++day)
    for (int hour = 1; hour <= 24; ++hour) {
      char line[200];
      const double a = 14.0 + 0.3 * hour - 0.1 * day;
      std::snprintf(line, sizeof line, "2021 7 %d %d %.2f -0.0065 500 %.2f -0.005 900 %.2f -0.004 -10000 0 0\n", day,
                    hour, a, a - 0.75, a - 2.55);
      text += line;
    }
  WriteFile(dir / "meteo/temperature.reg", text);
}

// The first lines of a file: its header and that many records.
void KeepLines(const std::string& path, size_t count) {
  const std::vector<std::string> lines = SplitLines(ReadFile(path));
  std::string text;
  for (size_t i = 0; i < std::min(count, lines.size()); ++i) text += lines[i] + "\n";
  WriteFile(path, text);
}

// Station data that end on 2 July at 10 h while [model_time] goes on to
// 3 July: the run ended there, but wrote none of the outputs of its end
// (the result grids of write code 3, their sums, minima and maxima, and the
// state manifest), as these are written at the step of the end date and the
// data's end showed only after it. It now writes them at its last step, the
// same bytes as a run whose end date is that record. The end is found in
// each form of input; a spin-up keeps it for its repetitions as it keeps an
// end date.
TEST(StationDataRun, DataEndingBeforeTheEndDateWriteTheOutputsOfTheEnd) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&, std::string&)> form;
    std::string end;  // the last record named in the WARNING
  };
  const std::string stations = "meteo/temperature.dat (line 39)";
  const Case cases[] = {
      {"station files", {}, stations},
      {"a regression file", WithRegressionFile, "meteo/temperature.reg (line 35)"},
      {"a grid list", WithGridList, stations},
      {"a spin-up of two repetitions",
       [](const TempDir&, std::string& control) {
         control = Replaced(control, "[SpinUp]\n0       no spin-up", "[SpinUp]\n1\n0 2\n1\nsoil_types 1 linear");
       },
       stations},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> outputs[2];
    for (const bool cut : {false, true}) {
      TempDir dir;
      std::string control = CopyExample(dir);
      for (const std::string grid : {"temperature.asc", "precipitation.asc"})
        control = Replaced(control, grid + "                    result grid\n0 ", grid + "                    result grid\n313 ");
      if (c.form) c.form(dir, control);
      // records to 2.7. 10 h (34 of them) and a run to 3.7., or a run ending there
      WriteFile(dir / "run.ini", cut ? WithModelTime(control, 1, 1, 3, 24) : WithModelTime(control, 1, 1, 2, 10));
      for (const auto& [file, header] : {std::pair("temperature.dat", 5), std::pair("precipitation.dat", 5),
                                         std::pair("temperature.reg", 1), std::pair("precipitation.lst", 5)}) {
        const std::string path = dir / ("meteo/" + std::string(file));
        if (cut && std::filesystem::exists(path)) KeepLines(path, header + 34);
      }
      const CommandResult run = RunExample(dir, "run.ini", 2);
      ASSERT_EQ(run.exitCode, 0) << Tail(run.output);
      EXPECT_EQ(Occurrences(run.output, "the station data end before the end date"), cut ? 1u : 0u) << Tail(run.output);
      if (cut) {
        EXPECT_NE(run.output.find("the last record of " + c.end + " is 2.7.2021 10 h"), std::string::npos)
            << Tail(run.output);
      }
      outputs[cut] = OutputFiles(dir.path() / "output");
    }
    for (const char* file : {"temperature.asc", "temperature.sum", "temperature.min", "temperature.max",
                             "precipitation.asc", "precipitation.sum", "state_manifest.txt"})
      EXPECT_EQ(outputs[false].count(file), 1u) << file;
    ASSERT_EQ(outputs[true].size(), outputs[false].size());
    for (const auto& [name, bytes] : outputs[false]) EXPECT_TRUE(outputs[true][name] == bytes) << name;
  }
}

// The July valley with every sub-model off (silting-up too), daily records
// stamped 24 and the sections' time interval of 1440 minutes: an
// interpolation-only run.
std::string InterpolationOnly(const TempDir& dir, int startDay, int endDay, const std::vector<int>& days) {
  std::string control = CopyExample(dir);
  control = Replaced(control, "$set $time = 60", "$set $time = 1440");
  control = Replaced(control, "1       silting-up of the soil surface on", "0       silting-up off");
  for (const std::string file : {"temperature.dat", "precipitation.dat"}) {
    const std::vector<std::string> lines = SplitLines(ReadFile(dir / ("meteo/" + file)));
    std::string text;
    for (size_t i = 0; i < 5; ++i) text += lines[i] + "\n";
    for (const int day : days) text += "2021 07 " + std::to_string(day) + " 24 1.0 2.0 3.0 4.0\n";
    WriteFile(dir / ("meteo/" + file), text);
  }
  return WithModelTime(control, startDay, 24, endDay, 24);
}

// Every sub-model off, daily records whose second record after the start
// jumps two days, the end date at that record: the step was taken from
// those two records, a day never computed and the run ended with 0. The
// sections give the step even when off; only where they disagree the
// file's first two records set it, those before the start record too.
TEST(StationDataRun, AnInterpolationOnlyRunTakesTheStepOfTheSections) {
  struct Case {
    const char* what;
    int startDay;
    std::vector<int> days;
    const char* radiationInterval;  // of the switched-off radiation correction
    int exitCode;
    std::string message;
  };
  const Case cases[] = {
      {"a day left out after the start", 2, {2, 4, 5}, "$time", 73,
       "error reading date from stationfiles:\nfile meteo/temperature.dat, line 7: found YYYY=2021, MM=7, DD=4, "
       "HH=24, expected YYYY=2021, MM=7, DD=3, HH=24 (the model's time step of 24 h after YYYY=2021, MM=7, DD=2, "
       "HH=24 in line 6); the records have to follow each other at the model's time step"},
      {"the sections disagree: the file's first two records", 2, {1, 2, 4, 5}, "60", 73,
       "error reading date from stationfiles:\nfile meteo/temperature.dat, line 8: found YYYY=2021, MM=7, DD=4, "
       "HH=24, expected YYYY=2021, MM=7, DD=3, HH=24 (the step of 24 h of the file's first two records "
       "YYYY=2021, MM=7, DD=1, HH=24 and YYYY=2021, MM=7, DD=2, HH=24, after YYYY=2021, MM=7, DD=2, HH=24 in line "
       "7); the records have to follow each other at one time step"},
      {"daily records", 2, {1, 2, 3, 4, 5}, "$time", 0, "time loop: 3 steps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string control = InterpolationOnly(dir, c.startDay, 4, c.days);
    control = Replaced(control, "[radiation_correction]\n0       switch\n$time",
                       "[radiation_correction]\n0       switch\n" + std::string(c.radiationInterval));
    WriteFile(dir / "run.ini", control);
    const CommandResult run = RunExample(dir, "run.ini", 2);
    EXPECT_EQ(run.exitCode, c.exitCode) << Tail(run.output);
    EXPECT_EQ(Occurrences(run.output, c.message), 1u) << Tail(run.output);
    const bool differ = std::string(c.radiationInterval) != "$time";
    EXPECT_EQ(Occurrences(run.output, "the time intervals of the sub-models differ (radiation_correction 60, "
                                "RegionalSuperposition 1440 minutes): every sub-model is off, and the first two "
                                "records of each meteorological input set the time step"),
              differ ? 1u : 0u)
        << Tail(run.output);
  }
}

// A station whose column is -9999 in every record of the run, which N =
// 9999 takes for a measured temperature of -9999 (the interpolation then
// gives the catchment the section's lower limit): one WARNING names the
// file and the station. Written -10000 it is missing, and nothing is said.
TEST(StationDataRun, AStationOfMinus9999ThroughoutIsNamed) {
  for (const char* missing : {"-9999", "-10000"}) {
    SCOPED_TRACE(missing);
    TempDir dir;
    WriteFile(dir / "run.ini", WithModelTime(CopyExample(dir), 1, 1, 1, 6));
    const std::string path = dir / "meteo/temperature.dat";
    std::vector<std::string> lines = SplitLines(ReadFile(path));
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string line = lines[i];
      if (i >= 5) {
        // the third station's value
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; in >> field;) fields.push_back(field);
        fields[6] = missing;
        line.clear();
        for (const std::string& field : fields) line += (line.empty() ? "" : " ") + field;
      }
      text += line + "\n";
    }
    WriteFile(path, text);
    const CommandResult run = RunExample(dir, "run.ini", 2);
    ASSERT_EQ(run.exitCode, 0) << Tail(run.output);
    const bool trap = std::string(missing) == "-9999";
    EXPECT_EQ(Occurrences(run.output, "station 3 of meteo/temperature.dat (x 3500850, y 5202950) holds -9999 in "
                                "every record of the run, and the nodata value N = 9999 of [temperature] takes it "
                                "for a measured value"),
              trap ? 1u : 0u)
        << Tail(run.output);
    EXPECT_EQ(Occurrences(run.output, "holds -9999 in every record"), trap ? 1u : 0u);
    EXPECT_EQ(Occurrences(ReadFile(dir / "Kavro_Diag.xml"), "<line level=\"2\" description= \"station 3 of"), trap ? 1u : 0u);
  }
}

// A grid list naming a grid that is not there: the run went to the grid's
// step and ended there (21, after five retries). The grids of the run's
// dates are now opened at set-up, and the first missing one ends it there,
// named with the list's line and its date; a grid of a date after the end
// date is never read and may be missing.
TEST(StationDataRun, AGridOfTheGridListMissingEndsTheSetUp) {
  struct Case {
    const char* what;
    int day, hour;  // whose grid of the list goes missing
    int exitCode;
  };
  const Case cases[] = {
      {"the grid of the fifth hour", 1, 5, 21},
      {"the grid of the first hour", 1, 1, 21},
      {"a grid after the end date", 2, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteGridListRun(dir);
    const std::string record = "2021 7 " + std::to_string(c.day) + " " + std::to_string(c.hour) + " ";
    const std::string list = ReadFile(dir / "meteo/precipitation.lst");
    const size_t at = list.find(record + "meteo/rain_");
    ASSERT_NE(at, std::string::npos);
    const std::string before = list.substr(0, at);
    const int64_t line = std::count(before.begin(), before.end(), '\n') + 1;
    WriteFile(dir / "meteo/precipitation.lst",
              before + record + "meteo/rain_gone.asc" + list.substr(list.find('\n', at)));
    const CommandResult run = RunExample(dir, "run.ini", 2);
    ASSERT_EQ(run.exitCode, c.exitCode) << Tail(run.output);
    if (c.exitCode == 0) continue;
    EXPECT_NE(run.output.find("error opening ./meteo/rain_gone.asc (No such file or directory): line " +
                              std::to_string(line) + " of the grid list meteo/precipitation.lst names it for 1.7.2021, "
                              "hour " + std::to_string(c.hour) + " of the run (interpolation of precipitation)"),
              std::string::npos)
        << Tail(run.output);
    EXPECT_EQ(run.output.find("end of initialization reached"), std::string::npos);
    EXPECT_EQ(run.output.find("Will try again"), std::string::npos);
  }
}

// A grid-list record's words after its grid file name (a name typed with a
// blank in it, a column AdditionalColumns does not count) were dropped
// without a word. They end the run as a station record's surplus values do
// (19), naming the file and the line: in the set-up for the start record,
// in the step for a later one.
TEST(StationDataRun, AGridListRecordWithMoreThanItsGridNameEndsTheRun) {
  struct Case {
    const char* what;
    int hour;  // of the record changed
    bool inSetUp;
  };
  const Case cases[] = {{"the start record", 1, true}, {"the fourth record", 4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteGridListRun(dir);
    const std::string record = "2021 7 1 " + std::to_string(c.hour) + " meteo/rain_";
    std::string list = ReadFile(dir / "meteo/precipitation.lst");
    const size_t at = list.find(record);
    ASSERT_NE(at, std::string::npos);
    const size_t end = list.find('\n', at);
    const std::string changed = list.substr(at, end - at) + " 2021";
    list.replace(at, end - at, changed);
    WriteFile(dir / "meteo/precipitation.lst", list);
    const CommandResult run = RunExample(dir, "run.ini", 2);
    EXPECT_EQ(run.exitCode, 19) << Tail(run.output);
    EXPECT_EQ(Occurrences(run.output, "error reading meteo/precipitation.lst for precipitation: line " +
                                          std::to_string(5 + c.hour) +
                                          ": the record holds 2 words after its date and 0 additional columns, where "
                                          "a grid list names one grid file in the line \"" + changed + "\""),
              1u)
        << Tail(run.output);
    EXPECT_EQ(run.output.find("end of initialization reached") == std::string::npos, c.inSetUp);
  }
}

// A value typed with a blank in it ("7 4" for "7.4") gave the next station
// its second half and pushed every station after it one place on; a fifth
// column in every record was dropped: both ran to exit 0 with every output
// of the interpolated grid changed. A record with more values than the
// header has stations now ends the run as one with too few does (19),
// naming the file, the line and both counts: in the set-up for the start
// record, in the step for a later one.
TEST(StationDataRun, ARecordWithMoreValuesThanStationsEndsTheRun) {
  struct Case {
    const char* what;
    std::function<std::string(size_t, const std::string&)> record;  // the record of line index i (from 0)
    std::string message;
  };
  const Case cases[] = {
      {"a value split in two in the third record",
       [](size_t i, const std::string& line) { return i == 7 ? Replaced(line, " 7.4 ", " 7 4 ") : line; },
       "error reading meteo/temperature.dat for temperature: line 8: the record holds 5 station values, but the "
       "header has 4 stations (after 0 additional columns) in the line \"2021 07 01 03 11.8 10.5 7 4 9.2\""},
      {"a fifth column in every record", [](size_t i, const std::string& line) { return i < 5 ? line : line + " 0"; },
       "error reading meteo/temperature.dat for temperature: line 6: the record holds 5 station values, but the "
       "header has 4 stations (after 0 additional columns)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir / "run.ini", WithModelTime(CopyExample(dir), 1, 1, 1, 6));
    const std::vector<std::string> lines = SplitLines(ReadFile(dir / "meteo/temperature.dat"));
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) text += c.record(i, lines[i]) + "\n";
    WriteFile(dir / "meteo/temperature.dat", text);
    const CommandResult run = RunExample(dir, "run.ini", 2);
    EXPECT_EQ(run.exitCode, 19) << Tail(run.output);
    EXPECT_EQ(Occurrences(run.output, c.message), 1u) << Tail(run.output);
  }
}

// A maximum distance typed in km (50 for 50000 m): every cell of every step
// without a station wrote its WARNING, 450,000 of them on the example, and
// the sub-models computed with the -9999 the cells held as a temperature.
// The first step with such a cell now ends the run (199) in one FATAL that
// names the variable, the line of the distance, the cells and the first of
// them, whatever the station warning switch; no WARNING repeats them, and
// the statistics show no row of "no value". The count is a sum over the
// cells: the same at any number of threads.
TEST(StationDataRun, CellsWithoutAStationInReachEndTheRunAtTheirFirstStep) {
  struct Case {
    const char* what;
    const char* distance;
    const char* warn;  // the station warning switch of [output_interval]
    std::string entry;
  };
  const std::string tail =
      ": the sub-models would compute with the nodata value -9999 as temperature; the run ends here, without states";
  const Case cases[] = {
      {"a distance typed in km", "50", "1",
       "1572 cells of the catchment got no value of temperature at 1.7.2021 1. h, as no valid station lay within the "
       "maximum distance 50 (run.ini, line 46); the first at row 1, column 20 (x=3.5019e+06, y=5.2039e+06)" + tail},
      {"a distance that leaves the far cells out", "1500", "1",
       "311 cells of the catchment got no value of temperature at 1.7.2021 1. h, as no valid station lay within the "
       "maximum distance 1500 (run.ini, line 46); the first at row 6, column 42 (x=3.5041e+06, y=5.2034e+06)" + tail},
      {"the warning switched off", "50", "0",
       "1572 cells of the catchment got no value of temperature at 1.7.2021 1. h, as no valid station lay within the "
       "maximum distance 50 (run.ini, line 46); the first at row 1, column 20 (x=3.5019e+06, y=5.2039e+06)" + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const int threads : {1, 3}) {
      TempDir dir;
      std::string control = WithModelTime(CopyExample(dir), 1, 1, 1, 6);
      control = Replaced(control, "50000                     maximum distance",
                         std::string(c.distance) + "                     maximum distance");
      control = Replaced(control, "1       warn about cells without station",
                         std::string(c.warn) + "       warn about cells without station");
      WriteFile(dir / "run.ini", control);
      // small grids fork too
      const CommandResult run = RunCommand("KAVRO_PARALLEL_CELLS=1 OMP_NUM_THREADS=" + std::to_string(threads) +
                                               " '" + KavroBinary() + "' run.ini",
                                           dir.path().string());
      EXPECT_EQ(run.exitCode, 199) << Tail(run.output);
      EXPECT_EQ(Occurrences(run.output, c.entry), 1u) << c.entry << "\n" << Tail(run.output);
      EXPECT_EQ(Occurrences(run.output, "no station within the specified search radius!"), 0u);
      EXPECT_EQ(Occurrences(run.output, "got no value in"), 0u);
      EXPECT_EQ(Occurrences(run.output, "water balance of the run"), 0u) << Tail(run.output);
      // the statistics hold no row of the step: no zone shows a value for cells that had none
      const std::vector<std::string> rows = SplitLines(ReadFile(dir / "output/temperature.tab"));
      for (const std::string& row : rows) EXPECT_NE(row.rfind("2021\t", 0), 0u) << row;
    }
  }
}

}  // namespace
}  // namespace kavro_test
