// Station data at another step than the model's, and station data that end
// before the end date, as a user of the whole program meets them (the July
// valley: hourly records stamped 1 to 24, every sub-model at 60 minutes).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

// The file with its records (from line 6 on) kept where keep(record number
// from 0) says so.
void KeepRecords(const std::string& path, const std::function<bool(int)>& keep) {
  const std::vector<std::string> lines = SplitLines(ReadFile(path));
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i)
    if (i < 5 || keep(static_cast<int>(i) - 5)) text += lines[i] + "\n";
  WriteFile(path, text);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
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
// data, as it always has, now with one WARNING and a last console line that
// say so. Data of one variable ending before the other's end the run (52)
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
    EXPECT_EQ(Count(run.output, c.message), 1u) << c.what << Tail(run.output);
    if (c.exitCode != 0) continue;
    // one WARNING (level 2) in the diagnostics file
    EXPECT_EQ(Count(ReadFile(dir / "Kavro_Diag.xml"), "<line level=\"2\" description= \"the station data end"), 1u);
    EXPECT_NE(run.output.find("time loop: 48 steps"), std::string::npos) << Tail(run.output);
    EXPECT_EQ(LastLine(run.output),
              "the run ended at 2.7.2021 24 h, where the station data end (meteo/temperature.dat, line 53), before "
              "the end date 3.7.2021 24 h of [model_time]")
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

}  // namespace
}  // namespace kavro_test
