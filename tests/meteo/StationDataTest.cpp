// Station data files and grid lists: positioning, delivery, end of data,
// rewind and the faults of bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <sstream>
#include <string>

#include "MeteoFixture.h"
#include "support/ExampleControl.h"

using kavro_test::HourlyRecords;
using kavro_test::MeteoFixture;
using kavro_test::Occurrences;
using kavro_test::SectionLines;
using kavro_test::TestInterpolator;

namespace {

std::vector<int64_t> DateOf(const meteointerpol& t) {
  const StepDate& date = t.Date();
  return {date.year, date.month, date.day, date.hour};
}

// Runs the object to the end of its data; the dates delivered after the start record.
std::vector<std::vector<int64_t>> RunToEnd(meteointerpol& t, int limit = 1000) {
  std::vector<std::vector<int64_t>> dates;
  for (int i = 0; i < limit; ++i) {
    t.ReadNextRecord();
    if (t.IsAtEnd()) break;
    dates.push_back(DateOf(t));
  }
  return dates;
}

}  // namespace

TEST(StationData, DeliversRecordByRecordUpToTheEndDate) {
  MeteoFixture f;
  f.WriteStations(HourlyRecords(2000, 1, 1, 0, 10));
  f.SetEnd(StepDate{2000, 1, 1, 3});
  f.WriteSection("temperature", SectionLines{});
  auto t = f.Make();
  t->ReadNextRecord();
  EXPECT_EQ(DateOf(*t), std::vector<int64_t>({2000, 1, 1, 1}));
  EXPECT_EQ(t->Station(0).values[1], 1.5);
  EXPECT_EQ(t->Station(0).values[2], 2.0);
  EXPECT_EQ(t->Station(0).values[3], -1.0);
  t->ReadNextRecord();
  t->ReadNextRecord();
  EXPECT_EQ(DateOf(*t), std::vector<int64_t>({2000, 1, 1, 3}));
  EXPECT_FALSE(t->IsAtEnd());
  // the record of the end date was the last one
  t->ReadNextRecord();
  EXPECT_TRUE(t->IsAtEnd());
  EXPECT_EQ(DateOf(*t), std::vector<int64_t>({2000, 1, 1, 3}));
}

TEST(StationData, FileEndingBeforeTheEndDateEndsAtItsLastRecord) {
  for (bool finalNewline : {true, false}) {
    MeteoFixture f;
    std::string records = HourlyRecords(2000, 1, 1, 0, 5);
    if (!finalNewline) records.pop_back();
    f.WriteStations(records + (finalNewline ? "\n\n" : ""));
    f.WriteSection("temperature", SectionLines{});
    auto t = f.Make();
    const auto dates = RunToEnd(*t);
    ASSERT_EQ(dates.size(), 4u) << finalNewline;
    EXPECT_EQ(dates.back(), std::vector<int64_t>({2000, 1, 1, 4}));
    // the last record's values stay, and so does its date
    EXPECT_EQ(t->Station(0).values[1], 4.5);
    EXPECT_EQ(DateOf(*t), std::vector<int64_t>({2000, 1, 1, 4}));
    // the end stays until a rewind
    t->ReadNextRecord();
    EXPECT_TRUE(t->IsAtEnd());
  }
}

TEST(StationData, ExampleCatchmentFilesAreReadFromStartToEnd) {
  // hourly records stamped 1 to 24, from 1.7.2021 1 h to 31.7.2021 24 h
  struct Case {
    const char* file;
    std::vector<double> first, last;
  };
  const std::vector<Case> cases = {
      {"temperature.dat", {12.6, 11.3, 8.2, 10.0}, {13.0, 11.7, 8.6, 10.4}},
      {"precipitation.dat", {0.0, 0.0, 0.0, 0.0}, {}},
  };
  for (const Case& c : cases) {
    MeteoFixture f;
    f.SetStart(StepDate{2021, 7, 1, 1});
    f.SetEnd(StepDate{2021, 7, 31, 24});
    SectionLines lines;
    lines.method = "4";
    const std::string file = std::string(KAVRO_SOURCE_DIR) + "/tests/data/valley/meteo/" + c.file;
    lines.stationLines = {file + "   AdditionalColumns=0"};
    f.WriteSection("temperature", lines);
    auto t = f.Make();
    ASSERT_EQ(t->Station(0).stationCount, 4) << c.file;
    EXPECT_EQ(t->Station(0).elevation[3], 999.0) << c.file;
    EXPECT_EQ(t->Station(0).y[4], 5203650.0) << c.file;
    for (int32_t k = 1; k <= 4; ++k) EXPECT_EQ(t->Station(0).values[k], c.first[k - 1]) << c.file;
    std::vector<int64_t> expected = {2021, 7, 1, 1};
    int32_t records = 1;
    for (const auto& date : RunToEnd(*t)) {
      // the next hour, hour 24 closing each day
      if (++expected[3] > 24) {
        expected[3] = 1;
        ++expected[2];
      }
      ASSERT_EQ(date, expected) << c.file << " record " << records;
      ++records;
    }
    EXPECT_EQ(records, 31 * 24) << c.file;
    EXPECT_EQ(DateOf(*t), std::vector<int64_t>({2021, 7, 31, 24})) << c.file;
    for (size_t k = 0; k < c.last.size(); ++k) EXPECT_EQ(t->Station(0).values[k + 1], c.last[k]) << c.file;
  }
}

TEST(StationData, RewindDeliversTheStartRecordAgain) {
  MeteoFixture f;
  f.WriteStations(HourlyRecords(2000, 1, 1, 0, 30));
  f.SetStart(StepDate{2000, 1, 1, 5});
  f.SetEnd(StepDate{2000, 1, 1, 9});
  f.WriteSection("temperature", SectionLines{});
  auto t = f.Make();
  EXPECT_EQ(t->Station(0).values[1], 5.5);
  const auto first = RunToEnd(*t);
  ASSERT_EQ(first.size(), 4u);
  for (int pass = 0; pass < 2; ++pass) {
    t->RewindInput();
    EXPECT_FALSE(t->IsAtEnd());
    t->ReadNextRecord();
    EXPECT_EQ(DateOf(*t), std::vector<int64_t>({2000, 1, 1, 5}));
    EXPECT_EQ(t->Station(0).values[1], 5.5);
    EXPECT_EQ(RunToEnd(*t), first);
  }
}

TEST(StationData, SetEndToCurrentDateEndsWithoutReading) {
  MeteoFixture f;
  f.WriteStations(HourlyRecords(2000, 1, 1, 0, 10));
  f.WriteSection("temperature", SectionLines{});
  auto t = f.Make();
  t->ReadNextRecord();
  t->ReadNextRecord();
  t->SetEndToCurrentDate();
  EXPECT_EQ(t->EndDate(), (StepDate{2000, 1, 1, 2}));
  t->ReadNextRecord();
  EXPECT_TRUE(t->IsAtEnd());
  EXPECT_EQ(DateOf(*t), std::vector<int64_t>({2000, 1, 1, 2}));
  EXPECT_EQ(t->Station(0).values[1], 2.5);
}

TEST(StationData, ValuesOutsideTheNodataRangeBecomeMissing) {
  MeteoFixture f;
  f.WriteStations("2000 1 1 0 9999 10000 -9999\n2000 1 1 1 -10000 nan +3e2\n");
  f.WriteSection("temperature", SectionLines{});
  auto t = f.Make();
  const StationInput& in = t->Station(0);
  EXPECT_EQ(in.values[1], 9999.0);
  EXPECT_EQ(in.values[2], -10000.0);
  EXPECT_EQ(in.values[3], -9999.0);
  t->ReadNextRecord();
  EXPECT_EQ(in.values[1], -10000.0);
  EXPECT_EQ(in.values[2], -10000.0);
  EXPECT_EQ(in.values[3], 300.0);
}

TEST(StationData, TwoDigitYearsAndTheEndMarker) {
  MeteoFixture f;
  f.SetStart(StepDate{1999, 12, 31, 23});
  f.SetEnd(StepDate{2100, 1, 1, 0});
  f.WriteStations("99 12 31 23 1 1 1\n0 1 1 0 2 2 2\n100 1 1 1 3 3 3\n0 0 0 0\n2000 1 1 2 4 4 4\n");
  f.WriteSection("temperature", SectionLines{});
  auto t = f.Make();
  EXPECT_EQ(DateOf(*t), std::vector<int64_t>({1999, 12, 31, 23}));
  // a year 0 with a month is 1900: earlier than the record before
  EXPECT_THROW(t->ReadNextRecord(), ModelError);

  MeteoFixture g;
  g.SetStart(StepDate{1900, 1, 1, 0});
  g.SetEnd(StepDate{2100, 1, 1, 0});
  g.WriteStations("0 1 1 0 2 2 2\n00 1 1 1 3 3 3\n0 0 0 0\n1900 1 1 2 4 4 4\n");
  g.WriteSection("temperature", SectionLines{});
  auto u = g.Make();
  EXPECT_EQ(DateOf(*u), std::vector<int64_t>({1900, 1, 1, 0}));
  const auto dates = RunToEnd(*u);
  ASSERT_EQ(dates.size(), 1u);
  EXPECT_EQ(dates[0], std::vector<int64_t>({1900, 1, 1, 1}));
  EXPECT_TRUE(u->IsAtEnd());
}

// The start record missing is code 51 with its own words; a file that is
// no station file at all (its header cut short, no station column) names
// that instead (19).
TEST(StationData, StartDateMissing) {
  struct Case {
    const char* what;
    std::string content;
    int32_t code;
    std::string message;
  };
  const std::string header = MeteoFixture::StationText({400, 800, 1200}, {500, 2500, 3500}, {500, 1500, 2500}, "");
  const std::string missing = " dosnt contain date 1.1.2000, hour 0(feof)!";
  const std::vector<Case> cases = {
      {"first record later", header + HourlyRecords(2000, 1, 1, 1, 5), 51, missing},
      {"daily records stamped hour 24", header + "2000 1 1 24 1 2 3\n2000 1 2 24 1 2 3\n", 51, missing},
      {"no records", header, 51, missing},
      {"header cut short", "title\nYY MM DD HH 1 2 3\n", 19,
       " for temperature: the file ends after 2 lines, inside the five lines of its header; no record follows"},
      {"empty file", "", 19,
       " for temperature: the file ends after 0 lines, inside the five lines of its header; no record follows"},
      {"four header lines", "title\nYY MM DD HH 1 2 3\nYY MM DD HH 1 2 3\nYY MM DD HH 1 2 3\n", 19,
       " for temperature: the file ends after 4 lines, inside the five lines of its header; no record follows"},
      // the station columns cut off every line: no value could ever come
      {"no station column", "title\nYY MM DD HH\nYY MM DD HH\nYY MM DD HH\nnames\n2000 1 1 0\n2000 1 1 1\n", 19,
       " for temperature: line 2 holds no number, a station's elevation, after its 4 caption columns (the file has "
       "no station column) in the line \"YY MM DD HH\""},
  };
  for (const Case& c : cases) {
    MeteoFixture f;
    kavro_test::WriteFile(f.Path("stations.dat"), c.content);
    f.WriteSection("temperature", SectionLines{});
    EXPECT_EQ(f.FailureCode(), c.code) << c.what;
    const std::string start = c.code == 51 ? "\nfile " : "error reading ";
    EXPECT_NE(f.Console().find(start + f.Path("stations.dat") + c.message), std::string::npos)
        << c.what << "\n"
        << f.Console();
  }

  MeteoFixture f;
  f.WriteSection("temperature", SectionLines{});
  EXPECT_EQ(f.FailureCode(), 49);
  EXPECT_NE(f.Console().find("\nerror opening " + f.Path("stations.dat")), std::string::npos);
}

TEST(StationData, UnreadableInputIsFatal) {
  struct Case {
    const char* what;
    std::string records;
    int32_t code;
    const char* message;
  };
  const std::string good = HourlyRecords(2000, 1, 1, 0, 3);
  const std::vector<Case> cases = {
      {"value not a number at the start", "2000 1 1 0 1.5 abc 3\n", 19, "the value \"abc\" of station 2 is not a number"},
      {"decimal comma later", good + "2000 1 1 3 1,5 2 3\n", 19, "the value \"1,5\" of station 1 is not a number"},
      {"fewer values than stations", good + "2000 1 1 3 1 2\n", 19, "line 9: the record holds 2 of 3 station values"},
      // "-3 7" typed for "-3.7" gave station 2 the -3, station 3 the 7 and dropped the last value
      {"a value split in two", good + "2000 1 1 3 1 -3 7 2\n", 19,
       "line 9: the record holds 4 station values, but the header has 3 stations (after 0 additional columns) in "
       "the line \"2000 1 1 3 1 -3 7 2\""},
      {"a column too many in the start record", "2000 1 1 0 1.5 2 3 9\n", 19,
       "line 6: the record holds 4 station values, but the header has 3 stations"},
      {"date not readable", good + "2000 1 x 3 1 2 3\n", 19, "the date columns cannot be read"},
      {"date before the start not readable", "# comment\n" + good, 19, "the date columns cannot be read"},
      {"dates out of order", good + "2000 1 1 1 1 2 3\n", 73, "found YYYY=2000, MM=1, DD=1, HH=1, expected"},
      {"date repeated", good + "2000 1 1 2 1 2 3\n", 73, "found YYYY=2000, MM=1, DD=1, HH=2, expected"},
      // before the start date too: the start record would be found after a jump back
      {"back in time before the start", "2000 1 1 5 1 2 3\n" + good, 73,
       "YYYY=2000, MM=1, DD=1, HH=0 does not follow YYYY=2000, MM=1, DD=1, HH=5"},
  };
  for (const Case& c : cases) {
    MeteoFixture f;
    f.WriteStations(c.records);
    f.WriteSection("temperature", SectionLines{});
    int32_t code = 0;
    try {
      auto t = f.Make();
      RunToEnd(*t);
      ADD_FAILURE() << c.what;
    } catch (const ModelError& error) {
      code = error.code();
    }
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_NE(f.Console().find(c.message), std::string::npos) << c.what << "\n" << f.Console();
  }
}

// A record left out, repeated or going back would shift the run's calendar
// against its data (a daily file with 2 January after 3 January ran 1 and 3
// January and ended well): the run ends naming the file, the line and the
// dates. Lines 1 to 5 are the header, the records start at line 6.
TEST(StationData, EveryRecordIsTheStepAfterTheOneBefore) {
  struct Case {
    const char* what;
    std::string records;
    std::string message;  // after "file <path>, "
  };
  const std::string good = HourlyRecords(2000, 1, 1, 0, 3);
  const std::string expected3 = "expected YYYY=2000, MM=1, DD=1, HH=3 (the step of 1 h after YYYY=2000, MM=1, DD=1, "
                                "HH=2 in line 8); the records have to follow each other at one time step";
  const std::vector<Case> cases = {
      {"a record left out", good + "2000 1 1 4 1 2 3\n", "line 9: found YYYY=2000, MM=1, DD=1, HH=4, " + expected3},
      {"back in time", good + "2000 1 1 1 1 2 3\n", "line 9: found YYYY=2000, MM=1, DD=1, HH=1, " + expected3},
      {"repeated", good + "2000 1 1 2 1 2 3\n", "line 9: found YYYY=2000, MM=1, DD=1, HH=2, " + expected3},
      {"no calendar date", good + "2000 1 1 25 1 2 3\n",
       "line 9: found YYYY=2000, MM=1, DD=1, HH=25 (no calendar date), " + expected3},
      {"blank lines count", good + "\n \n2000 1 1 4 1 2 3\n",
       "line 11: found YYYY=2000, MM=1, DD=1, HH=4, " + expected3},
      {"daily: 2 January after 3 January", "2000 1 1 0 1 2 3\n2000 1 3 0 1 2 3\n2000 1 2 0 1 2 3\n",
       "line 8: found YYYY=2000, MM=1, DD=2, HH=0 after YYYY=2000, MM=1, DD=3, HH=0 in line 7, which should have been "
       "YYYY=2000, MM=1, DD=2, HH=0 (the step of 24 h after YYYY=2000, MM=1, DD=1, HH=0)"},
      {"daily: 2 January left out", "2000 1 1 0 1 2 3\n2000 1 3 0 1 2 3\n2000 1 4 0 1 2 3\n",
       "line 8: found YYYY=2000, MM=1, DD=4, HH=0 after YYYY=2000, MM=1, DD=3, HH=0 in line 7, which should have been "
       "YYYY=2000, MM=1, DD=2, HH=0 (the step of 24 h after YYYY=2000, MM=1, DD=1, HH=0)"},
      {"daily at hour 24 over a leap day", "2000 2 27 24 1 2 3\n2000 2 28 24 1 2 3\n2000 2 29 24 1 2 3\n"
       "2000 3 2 24 1 2 3\n",
       "line 9: found YYYY=2000, MM=3, DD=2, HH=24, expected YYYY=2000, MM=3, DD=1, HH=24 (the step of 24 h after "
       "YYYY=2000, MM=2, DD=29, HH=24 in line 8)"},
  };
  for (const Case& c : cases) {
    MeteoFixture f;
    if (c.records.rfind("2000 2 27 24", 0) == 0) f.SetStart(StepDate{2000, 2, 27, 24});
    f.WriteStations(c.records);
    f.WriteSection("temperature", SectionLines{});
    auto t = f.Make();
    EXPECT_EQ(kavro_test::CodeOf([&] { RunToEnd(*t); }), 73) << c.what;
    EXPECT_NE(f.Console().find("error reading date from stationfiles:\nfile " + f.Path("stations.dat") + ", " +
                               c.message),
              std::string::npos)
        << c.what << "\n"
        << f.Console();
  }

  // a record left out after two refills of the buffer: 13 records a block
  MeteoFixture big;
  const int n = 20000;
  std::string text;
  for (int i = 0; i < 40; ++i) {
    if (i == 30) continue;
    text += "2000 1 " + std::to_string(1 + i / 24) + " " + std::to_string(i % 24);
    for (int k = 1; k <= n; ++k) text += " 1";
    text += "\n";
  }
  kavro_test::WriteFile(big.Path("stations.dat"),
                        MeteoFixture::StationText(std::vector<double>(n, 500.0), std::vector<double>(n, 100.0),
                                                  std::vector<double>(n, 100.0), text));
  big.WriteSection("temperature", SectionLines{});
  auto t = big.Make();
  ASSERT_EQ(t->Station(0).capacity, 13);
  EXPECT_EQ(kavro_test::CodeOf([&] { RunToEnd(*t); }), 73);
  EXPECT_NE(big.Console().find(", line 36: found YYYY=2000, MM=1, DD=2, HH=7, expected YYYY=2000, MM=1, DD=2, HH=6 "
                               "(the step of 1 h after YYYY=2000, MM=1, DD=2, HH=5 in line 35)"),
            std::string::npos)
      << big.Console().substr(0, 3000);

  // hourly records stamped 1 to 24, a spin-up rewind and the run again
  MeteoFixture h;
  h.SetStart(StepDate{2000, 1, 1, 23});
  h.WriteStations("2000 1 1 23 1 2 3\n2000 1 1 24 1 2 3\n2000 1 2 1 1 2 3\n2000 1 2 2 1 2 3\n");
  h.WriteSection("temperature", SectionLines{});
  auto u = h.Make();
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(RunToEnd(*u).size(), 3u) << pass << h.Console();
    u->RewindInput();
    u->ReadNextRecord();
  }
}

// What a user met: a station file without one of its hours ran on and ended
// with exit 0.
TEST(StationData, RunOverARecordLeftOutEndsWith73) {
  kavro_test::TempDir dir;
  kavro_test::CopyExample(dir);
  const std::string path = dir / "meteo/temperature.dat";
  std::string text = kavro_test::ReadFile(path);
  const size_t at = text.find("2021 07 01 04 ");
  ASSERT_NE(at, std::string::npos);
  text.erase(at, text.find('\n', at) + 1 - at);
  kavro_test::WriteFile(path, text);
  const kavro_test::CommandResult run = kavro_test::RunExample(dir, "valley.ini", 2);
  EXPECT_EQ(run.exitCode, 73) << kavro_test::Tail(run.output);
  EXPECT_NE(run.output.find("temperature.dat, line 9: found YYYY=2021, MM=7, DD=1, HH=5, expected YYYY=2021, MM=7, "
                            "DD=1, HH=4"),
            std::string::npos)
      << kavro_test::Tail(run.output);
}

TEST(StationData, HeaderLinesMustHoldEveryStation) {
  MeteoFixture f;
  kavro_test::WriteFile(f.Path("stations.dat"), "title\nYY MM DD HH 400 800 1200\nYY MM DD HH 500 2500\n"
                                                "YY MM DD HH 500 1500 2500\nYY MM DD HH a b c\n2000 1 1 0 1 2 3\n");
  f.WriteSection("temperature", SectionLines{});
  EXPECT_EQ(f.FailureCode(), 19);
  EXPECT_NE(f.Console().find("the header line of the x coordinates holds 2 of 3 stations"), std::string::npos);

  MeteoFixture g;
  kavro_test::WriteFile(g.Path("stations.dat"), "title\nYY MM DD HH 400 800 1200\nYY MM DD HH 500 2500 3500\n"
                                                "YY MM DD HH 500 - 2500\nYY MM DD HH a b c\n2000 1 1 0 1 2 3\n");
  g.WriteSection("temperature", SectionLines{});
  EXPECT_EQ(g.FailureCode(), 19);
  EXPECT_NE(g.Console().find("the y coordinates \"-\" of station 2 is not a number"), std::string::npos);

  // a station where no number can place it
  for (const char* header : {"YY MM DD HH 400 nan 1200\nYY MM DD HH 500 2500 3500\nYY MM DD HH 500 1500 2500\n",
                             "YY MM DD HH 400 800 1200\nYY MM DD HH 500 2500 inf\nYY MM DD HH 500 1500 2500\n"}) {
    MeteoFixture n;
    kavro_test::WriteFile(n.Path("stations.dat"), std::string("title\n") + header + "YY MM DD HH a b c\n2000 1 1 0 1 2 3\n");
    n.WriteSection("temperature", SectionLines{});
    EXPECT_EQ(n.FailureCode(), 19) << header;
    EXPECT_NE(n.Console().find("is not a finite number in the line \"YY MM DD HH"), std::string::npos) << n.Console();
    EXPECT_NE(n.Console().find(std::string(header).find("nan") != std::string::npos
                                   ? "the elevation \"nan\" of station 2"
                                   : "the x coordinates \"inf\" of station 3"),
              std::string::npos)
        << n.Console();
  }

  // an elevation left out: the stations would take the wrong coordinates
  MeteoFixture h;
  kavro_test::WriteFile(h.Path("stations.dat"), "title\nYY MM DD HH 400 800\nYY MM DD HH 500 2500 3500\n"
                                                "YY MM DD HH 500 1500 2500\nYY MM DD HH a b c\n2000 1 1 0 1 2 3\n");
  h.WriteSection("temperature", SectionLines{});
  EXPECT_EQ(h.FailureCode(), 19);
  EXPECT_NE(h.Console().find("the header line of the x coordinates holds more values than the 2 stations of the "
                             "elevation line"),
            std::string::npos);
}

TEST(StationData, BufferRefillsKeepEveryRecord) {
  // 20000 stations give room for 13 records per block; 37 records after the
  // start leave the last block part-filled, 39 fill three blocks exactly, so
  // that the fourth fill finds nothing
  for (const int records : {40, 42}) {
    MeteoFixture f;
    const int n = 20000;
    std::vector<double> elevations(n, 500.0), xs(n, 100.0), ys(n, 100.0);
    std::string text;
    text.reserve(static_cast<size_t>(n) * 3 * records);
    for (int i = 0; i < records; ++i) {
      text += "2000 1 " + std::to_string(1 + i / 24) + " " + std::to_string(i % 24);
      for (int k = 1; k <= n; ++k) text += k == n ? " " + std::to_string(i) : " 1";
      text += "\n";
    }
    text.pop_back();  // the last record without its line end
    kavro_test::WriteFile(f.Path("stations.dat"), MeteoFixture::StationText(elevations, xs, ys, text));
    f.SetStart(StepDate{2000, 1, 1, 2});
    f.WriteSection("temperature", SectionLines{});
    auto t = f.Make();
    EXPECT_EQ(t->Station(0).capacity, 13);
    for (int pass = 0; pass < 2; ++pass) {
      int expected = 3;
      for (;; ++expected) {
        t->ReadNextRecord();
        if (t->IsAtEnd()) break;
        ASSERT_EQ(t->Station(0).values[n], expected) << records;
        ASSERT_EQ(DateOf(*t), std::vector<int64_t>({2000, 1, 1 + expected / 24, expected % 24}));
        EXPECT_EQ(t->Station(0).uniform, 0);
      }
      EXPECT_EQ(expected, records);
      t->RewindInput();
      t->ReadNextRecord();
      EXPECT_EQ(t->Station(0).values[n], 2.0);
    }
  }
}

TEST(StationData, UniformValuesFlag) {
  MeteoFixture f;
  f.WriteStations(
      "2000 1 1 0 5 6 7\n"
      "2000 1 1 1 0 0 0\n"
      "2000 1 1 2 -10000 3 3\n"
      "2000 1 1 3 3 3 4\n"
      "2000 1 1 4 -10000 -10000 -10000\n");
  f.WriteSection("temperature", SectionLines{});
  auto t = f.Make();
  EXPECT_EQ(t->Station(0).uniform, 0);
  for (int16_t expected : {1, 1, 0, 1}) {
    t->ReadNextRecord();
    EXPECT_EQ(t->Station(0).uniform, expected);
  }
  t->Release();

  // the start record is judged as any other: a run that starts at a record
  // makes the grid of a run that passes it
  for (int64_t hour : {1, 2}) {
    MeteoFixture g;
    g.WriteStations("2000 1 1 0 5 6 7\n2000 1 1 1 0 0 0\n2000 1 1 2 -10000 3 3\n");
    g.SetStart(StepDate{2000, 1, 1, hour});
    g.WriteSection("temperature", SectionLines{});
    auto u = g.Make();
    EXPECT_EQ(u->Station(0).uniform, 1) << hour;
    u->InterpolateStep(StepDate{2000, 1, 1, hour});
    for (int32_t r = 1; r <= 3; ++r)
      for (int32_t c = 1; c <= 4; ++c) EXPECT_EQ(u->ResultGrid()[r][c], hour == 1 ? 0.0 : 3.0) << hour;
    u->Release();
  }
}

TEST(StationData, TwoStationFilesDeliverTheSameDates) {
  MeteoFixture f;
  f.WriteStations(HourlyRecords(2000, 1, 1, 0, 3), "gradients.dat");
  f.WriteStations("2000 1 1 0 1 1 1\n2000 1 1 2 1 1 1\n", "residuals.dat");
  SectionLines lines;
  lines.method = "8";
  lines.stationLines = {f.Path("gradients.dat"), f.Path("residuals.dat")};
  f.WriteSection("temperature", lines);
  auto t = f.Make();
  EXPECT_EQ(t->StationFileCount(), 2);
  try {
    t->ReadNextRecord();
    FAIL();
  } catch (const ModelError& error) {
    EXPECT_EQ(error.code(), 73);
  }
  const std::string c = f.Console();
  EXPECT_NE(c.find("error reading date from stationfiles:"), std::string::npos);
  EXPECT_NE(c.find("file " + f.Path("gradients.dat") + ": YYYY=2000, MM=1, DD=1, HH=1"), std::string::npos);
  EXPECT_NE(c.find("file " + f.Path("residuals.dat") + ": YYYY=2000, MM=1, DD=1, HH=2"), std::string::npos);
}

TEST(StationData, TwoStationFilesEndingEarlyEndTheRun) {
  // either file may run out first; the run ends at the last common record
  for (int shorter : {0, 1}) {
    MeteoFixture f;
    f.WriteStations(HourlyRecords(2000, 1, 1, 0, shorter == 0 ? 3 : 4), "gradients.dat");
    f.WriteStations(HourlyRecords(2000, 1, 1, 0, shorter == 1 ? 3 : 4), "residuals.dat");
    SectionLines lines;
    lines.method = "6";
    lines.stationLines = {f.Path("gradients.dat"), f.Path("residuals.dat")};
    f.WriteSection("temperature", lines);
    auto t = f.Make();
    const auto dates = RunToEnd(*t);
    ASSERT_EQ(dates.size(), 2u) << shorter;
    EXPECT_EQ(dates.back(), std::vector<int64_t>({2000, 1, 1, 2}));
    // neither file reads on after the end
    const double first = t->Station(0).values[1], second = t->Station(1).values[1];
    const auto date = DateOf(*t);
    t->ReadNextRecord();
    EXPECT_TRUE(t->IsAtEnd());
    EXPECT_EQ(t->Station(0).values[1], first) << shorter;
    EXPECT_EQ(t->Station(1).values[1], second) << shorter;
    EXPECT_EQ(DateOf(*t), date) << shorter;
  }
}

TEST(StationData, InterpolateStepChecksTheDateOfTheStep) {
  MeteoFixture f;
  f.WriteStations(HourlyRecords(2000, 1, 1, 0, 3));
  f.WriteSection("precipitation", SectionLines{});
  auto t = f.Make("precipitation");
  EXPECT_NO_THROW(t->InterpolateStep(StepDate{2000, 1, 1, 0}));
  try {
    t->InterpolateStep(StepDate{2000, 1, 1, 1});
    FAIL();
  } catch (const ModelError& error) {
    EXPECT_EQ(error.code(), 52);
  }
  EXPECT_NE(f.Console().find("error in date columns of precipitation\n\nfirst Meteo data set (this is the set from "
                             "which data is get:\n1.1.2000 1. h\n\nbut in precipitation:\n1.1.2000 0. h\n\n"),
            std::string::npos);
}

// ------------------------------------------------------------------ grid lists

namespace {

// The list and, as the set-up opens them, the grids it names (empty files).
void WriteGridList(MeteoFixture& f, const std::string& records, const std::string& name = "grids.lst") {
  kavro_test::WriteFile(f.Path(name), "list of the precipitation grids\n"
                                      "YY MM DD HH 1000\nYY MM DD HH 250\nYY MM DD HH 750\nYY MM DD HH file\n" +
                                          records);
  std::istringstream lines(records);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string field, grid;
    for (int k = 0; k < 5 && fields >> field; ++k) grid = k == 4 ? field : "";
    if (!grid.empty() && grid != "-9999" && grid.size() < 200) kavro_test::WriteFile(f.Path(grid), "");
  }
}

SectionLines GridListSection(MeteoFixture& f) {
  SectionLines lines;
  lines.method = "9";
  lines.stationLines = {f.Path("grids.lst")};
  lines.methodLine = "8.916787e-5 0.0767528404 127 6.0e-6 0.098   mapping";
  return lines;
}

}  // namespace

TEST(GridList, PositionsDeliversAndRewinds) {
  MeteoFixture f;
  WriteGridList(f, "2000 1 1 0 p_00.asc\n2000 1 1 1 p_01.asc\n\n2000 1 1 2 p_02.asc\n2000 1 1 3 -9999\n");
  f.SetStart(StepDate{2000, 1, 1, 1});
  f.WriteSection("precipitation", GridListSection(f));
  auto t = f.Make("precipitation");
  EXPECT_EQ(t->CurrentGridFile(), "p_01.asc");
  EXPECT_EQ(DateOf(*t), std::vector<int64_t>({2000, 1, 1, 1}));
  // the raster of the grids comes from the first value column of lines 2 to 4
  EXPECT_EQ(t->ImageCellSize(), 1000.0);
  EXPECT_EQ(t->ImageXll(), 250.0);
  EXPECT_EQ(t->ImageYll(), 750.0);
  EXPECT_EQ(t->ImageMask(), f.zoneGrid.data());
  double f1, x1, f2, x2;
  int32_t threshold;
  t->GetGifMapping(f1, x1, threshold, f2, x2);
  EXPECT_EQ(threshold, 127);
  EXPECT_EQ(f2, 6.0e-6);
  // the result grid covers every row
  EXPECT_EQ(t->ResultGrid()[1][1], -9999.0);
  EXPECT_EQ(t->ResultGrid()[3][4], -9999.0);

  for (int pass = 0; pass < 2; ++pass) {
    t->ReadNextRecord();
    EXPECT_EQ(t->CurrentGridFile(), "p_02.asc");
    t->ReadNextRecord();
    EXPECT_EQ(t->CurrentGridFile(), "-9999");
    EXPECT_EQ(DateOf(*t), std::vector<int64_t>({2000, 1, 1, 3}));
    t->ReadNextRecord();
    EXPECT_TRUE(t->IsAtEnd());
    // rewinding after the end, or in the middle of the list, starts at the start record
    t->RewindInput();
    t->ReadNextRecord();
    EXPECT_EQ(t->CurrentGridFile(), "p_01.asc");
    EXPECT_EQ(DateOf(*t), std::vector<int64_t>({2000, 1, 1, 1}));
  }
  t->ReadNextRecord();
  t->RewindInput();
  t->ReadNextRecord();
  EXPECT_EQ(t->CurrentGridFile(), "p_01.asc");
  t->Release();
}

TEST(GridList, EndDateAndFaults) {
  MeteoFixture f;
  WriteGridList(f, "2000 1 1 0 p_00.asc\n2000 1 1 1 p_01.asc\n2000 1 1 2 p_02.asc\n");
  f.SetEnd(StepDate{2000, 1, 1, 1});
  f.WriteSection("precipitation", GridListSection(f));
  auto t = f.Make("precipitation");
  EXPECT_EQ(RunToEnd(*t).size(), 1u);
  EXPECT_EQ(t->CurrentGridFile(), "p_01.asc");

  struct Case {
    const char* what;
    std::string records;
    const char* mapping;
    int32_t code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"four mapping values", "2000 1 1 0 a.asc\n", "8.9e-5 0.0767 127 6.0e-6", 49,
       "error reading the required 5 GIF-Mapping parameters f1 (default=8.916787e-5)"},
      {"record without a grid name", "2000 1 1 0\n", nullptr, 19, "line 6: the record holds no grid file name"},
      {"a word after the grid name", "2000 1 1 0 a.asc b.asc\n", nullptr, 19,
       "line 6: the record holds 2 words after its date and 0 additional columns, where a grid list names one grid "
       "file in the line \"2000 1 1 0 a.asc b.asc\""},
      {"start missing", "2000 1 1 1 a.asc\n", nullptr, 51, "dosnt contain date 1.1.2000, hour 0(feof)!"},
      {"grid name over 1200 characters", "2000 1 1 0 " + std::string(1201, 'g') + "\n", nullptr, 19,
       "the grid file name is longer than 1200 characters"},
  };
  for (const Case& c : cases) {
    MeteoFixture g;
    WriteGridList(g, c.records);
    SectionLines lines = GridListSection(g);
    if (c.mapping) lines.methodLine = c.mapping;
    g.WriteSection("precipitation", lines);
    EXPECT_EQ(g.FailureCode("precipitation"), c.code) << c.what;
    EXPECT_NE(g.Console().find(c.message), std::string::npos) << c.what << "\n" << g.Console();
  }

  // the grid list drives the clock as station data do
  MeteoFixture gap;
  WriteGridList(gap, "2000 1 1 0 p_00.asc\n2000 1 1 1 p_01.asc\n2000 1 1 2 p_02.asc\n2000 1 1 4 p_04.asc\n");
  gap.WriteSection("precipitation", GridListSection(gap));
  auto u = gap.Make("precipitation");
  EXPECT_EQ(kavro_test::CodeOf([&] { RunToEnd(*u); }), 73);
  EXPECT_NE(gap.Console().find(gap.Path("grids.lst") + ", line 9: found YYYY=2000, MM=1, DD=1, HH=4, expected "
                                                       "YYYY=2000, MM=1, DD=1, HH=3"),
            std::string::npos)
      << gap.Console();

  MeteoFixture h;
  kavro_test::WriteFile(h.Path("grids.lst"), "title\nYY MM DD HH\nYY MM DD HH\nYY MM DD HH\nx\n2000 1 1 0 a.asc\n");
  h.WriteSection("precipitation", GridListSection(h));
  EXPECT_EQ(h.FailureCode("precipitation"), 19);
  EXPECT_NE(h.Console().find("lines 2 to 4 give no cell size and lower-left corner of the grids"),
            std::string::npos);
}

// With the model's time step given (as the run gives it once the sub-models
// are set up), the first record after the start already has to be that step
// later: a file at twice the step no longer sets a step of its own. Where
// the model gives none (its sub-models disagree on it), the file's first two
// records set it, also when they stand before the start record: daily
// records with a day left out right after the start no longer pass as
// records two days apart.
TEST(StationData, TheModelsStepBindsTheRecordsFromTheStartRecordOn) {
  struct Case {
    const char* what;
    bool gridList;
    int64_t minutes;  // 0: none given
    std::string records;
    int32_t delivered;    // records after the start, -1: refused
    std::string message;  // after "file <path>, "
    std::optional<StepDate> start = std::nullopt;
  };
  const std::string twoHourly = "2000 1 1 0 1 2 3\n2000 1 1 2 1 2 3\n2000 1 1 4 1 2 3\n";
  const std::string expected = "line 7: found YYYY=2000, MM=1, DD=1, HH=2, expected YYYY=2000, MM=1, DD=1, HH=1 (the "
                               "model's time step of 1 h after YYYY=2000, MM=1, DD=1, HH=0 in line 6)";
  const std::string firstTwo =
      "line 8: found YYYY=2000, MM=1, DD=4, HH=0, expected YYYY=2000, MM=1, DD=3, HH=0 (the step of 24 h of the "
      "file's first two records YYYY=2000, MM=1, DD=1, HH=0 and YYYY=2000, MM=1, DD=2, HH=0, after YYYY=2000, MM=1, "
      "DD=2, HH=0 in line 7); the records have to follow each other at one time step";
  const std::vector<Case> cases = {
      {"station file every other hour, hourly model", false, 60, twoHourly, -1, expected},
      {"grid list every other hour, hourly model", true, 60,
       "2000 1 1 0 p.asc\n2000 1 1 2 p.asc\n2000 1 1 4 p.asc\n", -1, expected},
      {"every other hour, two-hourly model", false, 120, twoHourly, 2, ""},
      {"daily at hour 24, daily model", false, 1440, "1999 12 31 24 1 2 3\n2000 1 1 24 1 2 3\n2000 1 2 24 1 2 3\n",
       2, ""},
      {"hourly, daily model", false, 1440, HourlyRecords(2000, 1, 1, 0, 3), -1,
       "line 7: found YYYY=2000, MM=1, DD=1, HH=1, expected YYYY=2000, MM=1, DD=2, HH=0 (the model's time step of "
       "24 h after YYYY=2000, MM=1, DD=1, HH=0 in line 6)"},
      {"station file, no model step, a day left out after the start", false, 0,
       "2000 1 1 0 1 2 3\n2000 1 2 0 1 2 3\n2000 1 4 0 1 2 3\n", -1, firstTwo, StepDate{2000, 1, 2, 0}},
      {"grid list, no model step, a day left out after the start", true, 0,
       "2000 1 1 0 p.asc\n2000 1 2 0 p.asc\n2000 1 4 0 p.asc\n", -1, firstTwo, StepDate{2000, 1, 2, 0}},
      {"no model step, daily throughout", false, 0,
       "2000 1 1 0 1 2 3\n2000 1 2 0 1 2 3\n2000 1 3 0 1 2 3\n2000 1 4 0 1 2 3\n", 2, "", StepDate{2000, 1, 2, 0}},
      // the records before the start are only searched: their own steps are not checked
      {"no model step, two-daily before the start, daily after it", false, 0,
       "1999 12 29 0 1 2 3\n1999 12 31 0 1 2 3\n2000 1 1 0 1 2 3\n2000 1 2 0 1 2 3\n2000 1 3 0 1 2 3\n", -1,
       "line 9: found YYYY=2000, MM=1, DD=2, HH=0, expected YYYY=2000, MM=1, DD=3, HH=0 (the step of 48 h of the "
       "file's first two records YYYY=1999, MM=12, DD=29, HH=0 and YYYY=1999, MM=12, DD=31, HH=0, after YYYY=2000, "
       "MM=1, DD=1, HH=0 in line 8)",
       StepDate{2000, 1, 1, 0}},
  };
  for (const Case& c : cases) {
    MeteoFixture f;
    if (c.start)
      f.SetStart(*c.start);
    else if (c.records.rfind("1999", 0) == 0)
      f.SetStart(StepDate{1999, 12, 31, 24});
    std::string variable = "temperature", file = f.Path("stations.dat");
    if (c.gridList) {
      variable = "precipitation";
      file = f.Path("grids.lst");
      WriteGridList(f, c.records);
      f.WriteSection(variable, GridListSection(f));
    } else {
      f.WriteStations(c.records);
      f.WriteSection(variable, SectionLines{});
    }
    auto t = f.Make(variable);
    t->SetModelStep(c.minutes);
    // a spin-up's rewind keeps the step
    for (int pass = 0; pass < 2; ++pass) {
      if (c.delivered >= 0) {
        EXPECT_EQ(RunToEnd(*t).size(), static_cast<size_t>(c.delivered)) << c.what << "\n" << f.Console();
      } else {
        EXPECT_EQ(kavro_test::CodeOf([&] { RunToEnd(*t); }), 73) << c.what;
        EXPECT_NE(f.Console().find("error reading date from stationfiles:\nfile " + file + ", " + c.message),
                  std::string::npos)
            << c.what << "\n"
            << f.Console();
      }
      t->RewindInput();
      t->ReadNextRecord();
    }
    t->Release();
  }
}

// Where the data end before the end date the run ends with them; the object
// tells which file ended and with which record, not when the end date or a
// cancel ended it.
TEST(StationData, TheEndOfTheDataBeforeTheEndDateIsKnown) {
  struct Case {
    const char* what;
    StepDate end;
    bool cancel;
    std::optional<StepDate> last;
  };
  const Case cases[] = {
      {"data end before the end date", {2000, 1, 2, 0}, false, StepDate{2000, 1, 1, 4}},
      {"the end date ends the data", {2000, 1, 1, 3}, false, std::nullopt},
      {"the last record is the end date", {2000, 1, 1, 4}, false, std::nullopt},
      {"a cancel ends the data", {2000, 1, 2, 0}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    MeteoFixture f;
    f.SetEnd(c.end);
    f.WriteStations(HourlyRecords(2000, 1, 1, 0, 5));
    f.WriteSection("temperature", SectionLines{});
    auto t = f.Make();
    if (c.cancel) {
      t->ReadNextRecord();
      t->SetEndToCurrentDate();
    }
    EXPECT_FALSE(t->EndBeforeEndDate()) << c.what;
    RunToEnd(*t);
    ASSERT_TRUE(t->IsAtEnd()) << c.what;
    const std::optional<meteointerpol::InputEnd> end = t->EndBeforeEndDate();
    ASSERT_EQ(end.has_value(), c.last.has_value()) << c.what;
    if (!end) continue;
    EXPECT_EQ(end->fileName, f.Path("stations.dat")) << c.what;
    EXPECT_EQ(end->date, *c.last) << c.what;
    EXPECT_EQ(end->where, "line 10") << c.what;
  }
}

// A step can tell whether its record is the last of the data before the
// next one is read, so that the step writes the outputs of the run's end:
// from the buffer, and from the file where the buffer is used up (at the
// first step). Looking reads nothing; a record that cannot be read counts
// as one, and its reading reports it as it always has. Ended at its last
// record, the object ends there as where its data ended.
TEST(StationData, TheLastRecordIsKnownBeforeTheNextIsRead) {
  struct Case {
    const char* what;
    std::string method;
    std::vector<std::string> files;  // the records of each file
    int delivered;                   // after the start record
    int32_t failure;                 // of the reading that follows, 0 none
    std::string ended;               // the file that ended; the failure's message
  };
  const std::string four = HourlyRecords(2000, 1, 1, 0, 4);
  std::string unterminated = four;
  unterminated.pop_back();
  const Case cases[] = {
      {"the file's end", "1", {four}, 3, 0, "stations.dat"},
      {"blank lines after the last record", "1", {four + "\n \n\t\n"}, 3, 0, "stations.dat"},
      {"no line end after the last record", "1", {unterminated}, 3, 0, "stations.dat"},
      {"an end marker", "1", {HourlyRecords(2000, 1, 1, 0, 3) + "0 0 0 0 1 1 1\n2000 1 1 3 1 1 1\n"}, 2, 0,
       "stations.dat"},
      {"the start record alone", "1", {HourlyRecords(2000, 1, 1, 0, 1)}, 0, 0, "stations.dat"},
      {"a next record that cannot be read", "1", {HourlyRecords(2000, 1, 1, 0, 1) + "2000 1 x 1 1 2 3\n"}, 0, 19,
       "the date columns cannot be read in the line \"2000 1 x 1"},
      {"the second of two files ending first", "6", {four, HourlyRecords(2000, 1, 1, 0, 3)}, 2, 0, "file1.dat"},
      {"a grid list", "9", {"2000 1 1 0 p.asc\n2000 1 1 1 p.asc\n\n2000 1 1 2 p.asc\n\n"}, 2, 0, "grids.lst"},
      // the line looked at is still named by its number
      {"a grid list record after a blank line out of step", "9", {"2000 1 1 0 p.asc\n\n2000 1 1 2 p.asc\n"}, 0, 73,
       "grids.lst, line 8: found YYYY=2000, MM=1, DD=1, HH=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MeteoFixture f;
    SectionLines lines;
    if (c.method == "9") {
      WriteGridList(f, c.files[0]);
      lines = GridListSection(f);
    } else {
      lines.method = c.method;
      for (size_t i = 0; i < c.files.size(); ++i) {
        const std::string name = c.files.size() == 1 ? "stations.dat" : "file" + std::to_string(i) + ".dat";
        f.WriteStations(c.files[i], name);
        lines.stationLines.push_back(f.Path(name));
      }
    }
    f.WriteSection("temperature", lines);
    auto t = f.Make();
    t->SetModelStep(60);
    const kavro_test::LookAheadWalk walk = kavro_test::WalkLookingAhead(*t);
    EXPECT_EQ(walk.delivered, c.delivered);
    EXPECT_EQ(walk.failure, c.failure);
    if (walk.failure != 0) {
      EXPECT_NE(f.Console().find(c.ended), std::string::npos) << f.Console();
      continue;
    }
    // the record of the step stays, and the end is the data's
    EXPECT_EQ(DateOf(*t), std::vector<int64_t>({2000, 1, 1, c.delivered}));
    EXPECT_EQ(t->EndDate(), t->Date());
    const std::optional<meteointerpol::InputEnd> end = t->EndBeforeEndDate();
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->fileName, f.Path(c.ended));
    EXPECT_EQ(end->date, t->Date());
  }
}

namespace {

std::string NodataWarning(const std::string& file, int station, const std::string& xy, const std::string& n = "9999") {
  return "station " + std::to_string(station) + " of " + file + " (" + xy +
         ") holds -9999 in every record of the run, and the nodata value N = " + n +
         " of [temperature] takes it for a measured value (valid values lie in -N..N): write missing values outside "
         "-N..N, as -10000, for the interpolation to leave the station out";
}

}  // namespace

// A station column of -9999 in every record of the run, while N counts
// -9999 as a measured value: one WARNING names the file and the station, as
// soon as the records of the run are known (the first buffer holds them
// all here), not for a value outside the run or an N that leaves -9999 out.
TEST(StationData, AStationOfMinus9999ThroughoutTheRunIsNamed) {
  struct Case {
    const char* what;
    std::string nodata;
    std::string records;  // 1.1.2000, hours 0 to 5; the run from hour 1 to 4
    bool warned;
  };
  const auto records = [](const std::vector<std::string>& second) {
    std::string text;
    for (int h = 0; h < 6; ++h)
      text += "2000 1 1 " + std::to_string(h) + " 1.5 " + second[static_cast<size_t>(h)] + " 3\n";
    return text;
  };
  const std::vector<std::string> always(6, "-9999");
  std::vector<std::string> outside = always, inside = always;
  outside[0] = outside[5] = "2";
  inside[3] = "2";
  const Case cases[] = {
      {"-9999 in every record", "9999", records(always), true},
      {"a measured value before the start and after the end", "9999", records(outside), true},
      {"written -9999.0, N = 10000", "10000", records(std::vector<std::string>(6, "-9999.0")), true},
      {"one measured value in the run", "9999", records(inside), false},
      {"N = 9998: -9999 is missing", "9998", records(always), false},
      {"N = 1000", "1000", records(always), false},
  };
  for (const Case& c : cases) {
    MeteoFixture f;
    f.SetStart(StepDate{2000, 1, 1, 1});
    f.SetEnd(StepDate{2000, 1, 1, 4});
    f.WriteStations(c.records);
    SectionLines lines;
    lines.nodata = c.nodata;
    f.WriteSection("temperature", lines);
    auto t = f.Make();
    t->SetModelStep(60);
    const std::string warning = NodataWarning(f.Path("stations.dat"), 2, "x 2500, y 1500", c.nodata);
    EXPECT_EQ(Occurrences(f.Console(), "holds -9999 in every record"), 0u) << c.what;
    t->ReadNextRecord();
    EXPECT_EQ(Occurrences(f.Console(), warning), c.warned ? 1u : 0u) << c.what << "\n" << f.Console();
    RunToEnd(*t);
    t->ReportNodataStations();
    t->RewindInput();
    RunToEnd(*t);
    t->ReportNodataStations();
    EXPECT_EQ(Occurrences(f.Console(), "holds -9999 in every record"), c.warned ? 1u : 0u) << c.what;
    t->Release();
  }
}

// Records that fill the buffer in blocks of 13: the WARNING comes with the
// block that holds the end date; a run that ends early (a cancel) is told
// at its end of the records noted by then.
TEST(StationData, AStationOfMinus9999IsNamedOnceItsRecordsOfTheRunAreRead) {
  const int n = 20000;
  std::string text;
  for (int i = 0; i < 45; ++i) {
    text += "2000 1 " + std::to_string(1 + i / 24) + " " + std::to_string(i % 24);
    // station 7 holds a measured value only after the end date
    for (int k = 1; k <= n; ++k) text += k != 7 ? " 1" : i < 40 ? " -9999" : " 4";
    text += "\n";
  }
  for (const bool cancel : {false, true}) {
    MeteoFixture f;
    f.SetEnd(StepDate{2000, 1, 2, 6});  // record 30
    kavro_test::WriteFile(f.Path("stations.dat"),
                          MeteoFixture::StationText(std::vector<double>(n, 500.0), std::vector<double>(n, 100.0),
                                                    std::vector<double>(n, 200.0), text));
    f.WriteSection("temperature", SectionLines{});
    auto t = f.Make();
    ASSERT_EQ(t->Station(0).capacity, 13);
    t->SetModelStep(60);
    const std::string warning = NodataWarning(f.Path("stations.dat"), 7, "x 100, y 200");
    if (cancel) {
      for (int i = 0; i < 5; ++i) t->ReadNextRecord();
      t->SetEndToCurrentDate();
      EXPECT_EQ(RunToEnd(*t).size(), 0u);
      EXPECT_EQ(Occurrences(f.Console(), warning), 0u);
      t->ReportNodataStations();
      EXPECT_EQ(Occurrences(f.Console(), warning), 1u);
      t->Release();
      continue;
    }
    for (int i = 1; i <= 26; ++i) t->ReadNextRecord();
    EXPECT_EQ(Occurrences(f.Console(), warning), 0u);
    t->ReadNextRecord();  // the third block: records 27 to 39
    EXPECT_EQ(Occurrences(f.Console(), warning), 1u);
    EXPECT_EQ(Occurrences(f.Console(), "holds -9999 in every record"), 1u);
    RunToEnd(*t);
    t->ReportNodataStations();
    EXPECT_EQ(Occurrences(f.Console(), "holds -9999 in every record"), 1u);
    t->Release();
  }
}
