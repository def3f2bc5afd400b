// Regression files of methods 2 and 3, in text and binary form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>

#include "MeteoFixture.h"

using kavro_test::HourlyRecords;
using kavro_test::MeteoFixture;
using kavro_test::SectionLines;

namespace {

struct RegressionRecord {
  int64_t year, month, day, hour;
  std::array<double, 11> p;
};

// Parameters of hour h: recognisable from their position and the hour.
RegressionRecord Record(int64_t year, int64_t month, int64_t day, int64_t hour) {
  RegressionRecord r{year, month, day, hour, {}};
  for (size_t k = 0; k < 11; ++k) r.p[k] = static_cast<double>(hour) * 100.0 + static_cast<double>(k + 1);
  return r;
}

std::string TextFile(const std::vector<RegressionRecord>& records, const std::string& header = "jr mo dy hr a1 b1") {
  std::ostringstream out;
  out << header << "\n";
  for (const RegressionRecord& r : records) {
    out << r.year << " " << r.month << " " << r.day << " " << r.hour;
    for (double v : r.p) out << " " << v;
    out << "\n";
  }
  return out.str();
}

std::string BinaryFile(const std::vector<RegressionRecord>& records) {
  std::string bytes;
  for (const RegressionRecord& r : records) {
    char block[120];
    const int64_t date[4] = {r.year, r.month, r.day, r.hour};
    std::memcpy(block, date, 32);
    std::memcpy(block + 32, r.p.data(), 88);
    bytes.append(block, sizeof block);
  }
  return bytes;
}

SectionLines RegressionSection(MeteoFixture& f, const char* method) {
  SectionLines lines;
  lines.method = method;
  lines.methodLine = f.Path("regression.dat");
  return lines;
}

double Intercept1(const meteointerpol& t) {
  double lower, upper, a[4], b[4];
  t.GetRegressionParameters(1, lower, upper, a, b);
  return a[1];
}

}  // namespace

TEST(RegressionFile, TextAndBinaryFormsDeliverTheSameRecords) {
  std::vector<RegressionRecord> records;
  for (int64_t h = 0; h < 6; ++h) records.push_back(Record(h < 3 ? 100 : 2000, 1, 1, h));  // 100 means 2000
  for (bool text : {true, false}) {
    MeteoFixture f;
    f.WriteStations(HourlyRecords(2000, 1, 1, 0, 6));
    kavro_test::WriteFile(f.Path("regression.dat"), text ? TextFile(records) : BinaryFile(records));
    f.SetStart(StepDate{2000, 1, 1, 1});
    f.WriteSection("temperature", RegressionSection(f, "2"));
    auto t = f.Make();
    EXPECT_EQ(t->Regression().textForm, text ? 1 : 0);
    double lower, upper, a[4], b[4];
    t->GetRegressionParameters(1, lower, upper, a, b);
    EXPECT_EQ(a[1], 101.0);
    EXPECT_EQ(b[1], 102.0);
    EXPECT_EQ(lower, 103.0);
    EXPECT_EQ(a[2], 104.0);
    EXPECT_EQ(upper, 106.0);
    EXPECT_EQ(b[3], 108.0);
    EXPECT_EQ(t->TrendBase(1), 109.0);
    EXPECT_EQ(t->TrendY(1), 111.0);
    EXPECT_EQ(t->Date().year, 2000);
    EXPECT_EQ(t->Date().hour, 1);
    for (int pass = 0; pass < 2; ++pass) {
      for (int64_t h = 2; h < 6; ++h) {
        t->ReadNextRecord();
        ASSERT_FALSE(t->IsAtEnd());
        EXPECT_EQ(t->Date().hour, h);
        EXPECT_EQ(t->Date().year, 2000);
        EXPECT_EQ(Intercept1(*t), 100.0 * static_cast<double>(h) + 1.0);
      }
      // method 2: the end of the regression file ends the data
      t->ReadNextRecord();
      EXPECT_TRUE(t->IsAtEnd()) << text;
      t->RewindInput();
      t->ReadNextRecord();
      EXPECT_EQ(t->Date().hour, 1);
      EXPECT_EQ(Intercept1(*t), 101.0);
    }
  }
}

TEST(RegressionFile, FormAndStartFailures) {
  struct Case {
    const char* what;
    std::string content;
    int32_t code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"caption yy reads as binary", TextFile({Record(2000, 1, 1, 0)}, "yy mo dy hr"), 51,
       "EOF reached: REG, date 1.1.2000, 0. h not found!"},
      {"start missing", TextFile({Record(2000, 1, 1, 1)}), 51, "EOF reached: REG, date 1.1.2000, 0. h not found!"},
      {"short text record", "jr mo\n2000 1 1 0 1 2 3 4 5 6 7 8 9 10\n", 19,
       "line 2: the record holds fewer than 15 numbers"},
      // a parameter split in two would move every parameter after it one place on
      {"long text record", "jr mo\n2000 1 1 0 1 -0 .0065 3 4 5 6 7 8 9 10 11\n", 19,
       "line 2: the record holds 16 numbers, but a record has 15 (year, month, day, hour and 11 parameters)"},
  };
  for (const Case& c : cases) {
    MeteoFixture f;
    f.WriteStations(HourlyRecords(2000, 1, 1, 0, 3));
    kavro_test::WriteFile(f.Path("regression.dat"), c.content);
    f.WriteSection("temperature", RegressionSection(f, "2"));
    EXPECT_EQ(f.FailureCode(), c.code) << c.what;
    std::string message = c.message;
    if (const size_t at = message.find("REG"); at != std::string::npos)
      message.replace(at, 3, f.Path("regression.dat"));
    EXPECT_NE(f.Console().find(message), std::string::npos) << c.what << "\n" << f.Console();
  }
}

TEST(RegressionFile, Method3NeedsTheStationDates) {
  // daily regression records against hourly station data fail at the second step
  MeteoFixture f;
  f.WriteStations(HourlyRecords(2000, 1, 1, 0, 30));
  kavro_test::WriteFile(f.Path("regression.dat"),
                        TextFile({Record(2000, 1, 1, 0), Record(2000, 1, 2, 0), Record(2000, 1, 3, 0)}));
  f.WriteSection("temperature", RegressionSection(f, "3"));
  auto t = f.Make();
  EXPECT_EQ(Intercept1(*t), 1.0);
  EXPECT_EQ(t->Station(0).stationCount, 3);
  try {
    t->ReadNextRecord();
    FAIL();
  } catch (const ModelError& error) {
    EXPECT_EQ(error.code(), 52);
  }
  EXPECT_NE(f.Console().find("error in date column of temperature for IDW*Regress \n\nDate from station/regress file " +
                             f.Path("stations.dat") + ":\n1.1.2000 1 h\n\nbut date from regres file " +
                             f.Path("regression.dat") + ":\n2.1.2000 0 h\n\n"),
            std::string::npos)
      << f.Console();

  // a regression file that ends before the stations fails the same way
  MeteoFixture g;
  g.WriteStations(HourlyRecords(2000, 1, 1, 0, 5));
  kavro_test::WriteFile(g.Path("regression.dat"), TextFile({Record(2000, 1, 1, 0), Record(2000, 1, 1, 1)}));
  g.WriteSection("temperature", RegressionSection(g, "3"));
  auto u = g.Make();
  u->ReadNextRecord();
  EXPECT_EQ(Intercept1(*u), 101.0);
  EXPECT_THROW(u->ReadNextRecord(), ModelError);

  // with both to the end date the run ends normally
  MeteoFixture h;
  h.WriteStations(HourlyRecords(2000, 1, 1, 0, 5));
  kavro_test::WriteFile(h.Path("regression.dat"), TextFile({Record(2000, 1, 1, 0), Record(2000, 1, 1, 1),
                                                             Record(2000, 1, 1, 2)}));
  h.SetEnd(StepDate{2000, 1, 1, 2});
  h.WriteSection("temperature", RegressionSection(h, "3"));
  auto v = h.Make();
  v->ReadNextRecord();
  v->ReadNextRecord();
  EXPECT_FALSE(v->IsAtEnd());
  v->ReadNextRecord();
  EXPECT_TRUE(v->IsAtEnd());
}

TEST(RegressionFile, OtherMethodsHaveNoRegression) {
  MeteoFixture f;
  f.WriteStations(HourlyRecords(2000, 1, 1, 0, 3));
  SectionLines lines;
  lines.method = "4";
  f.WriteSection("temperature", lines);
  auto t = f.Make();
  double lower, upper, a[4], b[4];
  t->GetRegressionParameters(1, lower, upper, a, b);
  EXPECT_EQ(lower, -10000.0);
  EXPECT_EQ(upper, -10000.0);
  EXPECT_EQ(a[0], -10000.0);
  EXPECT_EQ(b[3], -10000.0);
}

TEST(RegressionFile, RecordsAreReadToTheLastByteAndShortOnesRefused) {
  std::vector<RegressionRecord> records;
  for (int64_t h = 0; h < 4; ++h) records.push_back(Record(2000, 1, 1, h));
  std::string unterminated = TextFile(records);
  unterminated.pop_back();  // the last record without its line end
  std::string shortLater = TextFile(records);
  // hour 2 lacks its last parameter: it must not keep the one of hour 1
  const size_t at = shortLater.find("2000 1 1 2 ");
  const size_t lineEnd = shortLater.find('\n', at);
  shortLater.erase(shortLater.rfind(' ', lineEnd), lineEnd - shortLater.rfind(' ', lineEnd));

  for (int form = 0; form < 2; ++form) {
    MeteoFixture f;
    f.WriteStations(HourlyRecords(2000, 1, 1, 0, 4));
    kavro_test::WriteFile(f.Path("regression.dat"), form == 0 ? unterminated : shortLater);
    f.WriteSection("temperature", RegressionSection(f, "2"));
    auto t = f.Make();
    if (form == 0) {
      for (int64_t h = 1; h < 4; ++h) {
        t->ReadNextRecord();
        ASSERT_FALSE(t->IsAtEnd()) << h;
        EXPECT_EQ(Intercept1(*t), 100.0 * static_cast<double>(h) + 1.0);
        EXPECT_EQ(t->TrendY(1), 100.0 * static_cast<double>(h) + 11.0);
      }
      t->ReadNextRecord();
      EXPECT_TRUE(t->IsAtEnd());
      continue;
    }
    try {
      t->ReadNextRecord();
      ADD_FAILURE() << "a short record was accepted";
    } catch (const ModelError& error) {
      EXPECT_EQ(error.code(), 19);
    }
    EXPECT_NE(f.Console().find("the record holds fewer than 15 numbers in the line \"2000 1 1 2 201"),
              std::string::npos)
        << f.Console();
  }
}

// A parameter that is no finite number would spread over the whole grid, a
// record out of time order would run a step twice or backwards: text and
// binary files alike, before the start date and after it.
TEST(RegressionFile, NonFiniteParametersAndRecordsOutOfOrderAreRefused) {
  struct Case {
    const char* what;
    std::vector<RegressionRecord> records;
    int code;
    const char* message;
  };
  std::vector<RegressionRecord> nan = {Record(2000, 1, 1, 0), Record(2000, 1, 1, 1), Record(2000, 1, 1, 2)};
  nan[2].p[4] = std::nan("");
  std::vector<RegressionRecord> infAtStart = {Record(2000, 1, 1, 0)};
  infAtStart[0].p[10] = -HUGE_VAL;
  const Case cases[] = {
      {"nan later", nan, 19, "parameter 5 (nan) is not a finite number"},
      {"infinity in the start record", infAtStart, 19, "parameter 11 (-inf) is not a finite number"},
      {"back in time", {Record(2000, 1, 1, 0), Record(2000, 1, 1, 1), Record(2000, 1, 1, 0)}, 52,
       "found YYYY=2000, MM=1, DD=1, HH=0, expected YYYY=2000, MM=1, DD=1, HH=2 (the step of 1 h after YYYY=2000, "
       "MM=1, DD=1, HH=1 in "},
      {"repeated", {Record(2000, 1, 1, 0), Record(2000, 1, 1, 1), Record(2000, 1, 1, 1)}, 52,
       "found YYYY=2000, MM=1, DD=1, HH=1, expected YYYY=2000, MM=1, DD=1, HH=2 (the step of 1 h after YYYY=2000, "
       "MM=1, DD=1, HH=1 in "},
      // the regression file of method 2 drives the clock: a record left out would shift it
      {"a record left out",
       {Record(2000, 1, 1, 0), Record(2000, 1, 1, 1), Record(2000, 1, 1, 2), Record(2000, 1, 1, 4)}, 52,
       "found YYYY=2000, MM=1, DD=1, HH=4, expected YYYY=2000, MM=1, DD=1, HH=3 (the step of 1 h after YYYY=2000, "
       "MM=1, DD=1, HH=2 in "},
  };
  for (const Case& c : cases) {
    for (int form = 0; form < 2; ++form) {
      MeteoFixture f;
      f.WriteStations(HourlyRecords(2000, 1, 1, 0, 4));
      kavro_test::WriteFile(f.Path("regression.dat"), form == 0 ? TextFile(c.records) : BinaryFile(c.records));
      f.WriteSection("temperature", RegressionSection(f, "2"));
      const int code = kavro_test::CodeOf([&] {
        auto t = f.Make();
        for (int step = 0; step < 5 && !t->IsAtEnd(); ++step) t->ReadNextRecord();
        t->Release();
      });
      EXPECT_EQ(code, c.code) << c.what << " " << form;
      EXPECT_NE(f.Console().find(c.message), std::string::npos) << c.what << " " << form << "\n" << f.Console();
      // where: the caption is line 1 of a text file, a binary file counts its records
      if (c.code == 52) {
        const size_t n = c.records.size();
        const std::string where =
            (form == 0 ? ", line " + std::to_string(n + 1) : ", record " + std::to_string(n)) + ": found ";
        EXPECT_NE(f.Console().find(f.Path("regression.dat") + where), std::string::npos)
            << c.what << " " << form << "\n" << f.Console();
      }
    }
  }
  // a spin-up rewind delivers the start record again without a complaint
  MeteoFixture f;
  f.WriteStations(HourlyRecords(2000, 1, 1, 0, 4));
  kavro_test::WriteFile(f.Path("regression.dat"), TextFile({Record(2000, 1, 1, 0), Record(2000, 1, 1, 1)}));
  f.WriteSection("temperature", RegressionSection(f, "2"));
  auto t = f.Make();
  t->ReadNextRecord();
  t->RewindInput();
  t->ReadNextRecord();
  EXPECT_EQ(t->Date(), (StepDate{2000, 1, 1, 0}));
  t->Release();
}

// Method 2's regression file drives the clock as station data do: with the
// model's step given, a file every other hour is refused at its first record
// after the start (52, the code of these files).
TEST(RegressionFile, TheModelsStepBindsTheRecords) {
  for (int form = 0; form < 2; ++form) {
    MeteoFixture f;
    f.WriteStations(HourlyRecords(2000, 1, 1, 0, 4));
    const std::vector<RegressionRecord> records = {Record(2000, 1, 1, 0), Record(2000, 1, 1, 2),
                                                   Record(2000, 1, 1, 4)};
    kavro_test::WriteFile(f.Path("regression.dat"), form == 0 ? TextFile(records) : BinaryFile(records));
    f.WriteSection("temperature", RegressionSection(f, "2"));
    auto t = f.Make();
    t->SetModelStep(60);
    EXPECT_EQ(kavro_test::CodeOf([&] { t->ReadNextRecord(); }), 52) << form;
    EXPECT_NE(f.Console().find(f.Path("regression.dat") + (form == 0 ? ", line 3" : ", record 2") +
                               ": found YYYY=2000, MM=1, DD=1, HH=2, expected YYYY=2000, MM=1, DD=1, HH=1 (the "
                               "model's time step of 1 h after YYYY=2000, MM=1, DD=1, HH=0 in "),
              std::string::npos)
        << form << "\n"
        << f.Console();
    t->Release();
  }
}

// Method 2: whether a step's record is the last of the regression file is
// known before the next is read, in both forms; a record cut short counts
// as one, and its reading reports it (at the refill that meets it).
TEST(RegressionFile, TheLastRecordIsKnownBeforeTheNextIsRead) {
  std::vector<RegressionRecord> records;
  for (int64_t h = 0; h < 4; ++h) records.push_back(Record(2000, 1, 1, h));
  struct Case {
    const char* what;
    std::string bytes;
    int delivered;
    int32_t failure;
  };
  const Case cases[] = {
      {"text", TextFile(records), 3, 0},
      {"binary", BinaryFile(records), 3, 0},
      {"text with an end marker", TextFile(records) + "0 0 0 0 1 2 3 4 5 6 7 8 9 10 11\n", 3, 0},
      // the refill of the buffer after the start record finds the cut
      {"binary cut in its fifth record", BinaryFile(records) + std::string(60, '\0'), 0, 19},
      {"binary cut in its second record", BinaryFile({records[0]}) + std::string(60, '\0'), 0, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MeteoFixture f;
    f.WriteStations(HourlyRecords(2000, 1, 1, 0, 4));
    kavro_test::WriteFile(f.Path("regression.dat"), c.bytes);
    f.WriteSection("temperature", RegressionSection(f, "2"));
    auto t = f.Make();
    const kavro_test::LookAheadWalk walk = kavro_test::WalkLookingAhead(*t);
    EXPECT_EQ(walk.delivered, c.delivered);
    EXPECT_EQ(walk.failure, c.failure);
    if (walk.failure != 0) continue;
    // ended at its last record, as where its data ended
    const std::optional<meteointerpol::InputEnd> end = t->EndBeforeEndDate();
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->fileName, f.Path("regression.dat"));
    EXPECT_EQ(end->where, c.bytes[0] == 'j' ? "line 5" : "record 4");
    EXPECT_TRUE(end->date == (StepDate{2000, 1, 1, 3}));
  }
}
