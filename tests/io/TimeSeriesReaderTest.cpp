#include "io/TimeSeriesReader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ModelError.h"
#include "core/SignalHandling.h"
#include "support/TestSupport.h"

namespace {

using kavro_test::TempDir;
using kavro_test::WriteFile;

struct Date {
  int32_t year, month, day, hour;
  bool operator==(const Date&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Date& d) {
  return out << d.year << '-' << d.month << '-' << d.day << ' ' << d.hour << 'h';
}

Date DateOf(const TimeSeriesReader& reader) {
  const StepDate date = reader.Date();
  return {static_cast<int32_t>(date.year), static_cast<int32_t>(date.month), static_cast<int32_t>(date.day),
          static_cast<int32_t>(date.hour)};
}

// Hourly dates from 1990-01-01 00h.
Date HourlyDate(int index) {
  using namespace std::chrono;
  const sys_days first = year{1990} / January / 1;
  const year_month_day ymd{first + days{index / 24}};
  return {static_cast<int>(ymd.year()), static_cast<int>(unsigned(ymd.month())), static_cast<int>(unsigned(ymd.day())),
          index % 24};
}

// Value of record i, column c: distinct in every record and column.
double ValueOf(int i, int c) { return i * 0.25 + c * 1000.0 - 7.5; }

std::string RecordLine(int i, int columns) {
  const Date d = HourlyDate(i);
  std::string line = std::to_string(d.year) + " " + std::to_string(d.month) + " " + std::to_string(d.day) + " " +
                     std::to_string(d.hour);
  for (int c = 0; c < columns; ++c) {
    char text[32];
    std::snprintf(text, sizeof text, "\t%.2f", ValueOf(i, c));
    line += text;
  }
  return line + "\n";
}

std::string Records(int first, int count, int columns) {
  std::string text;
  for (int i = first; i < first + count; ++i) text += RecordLine(i, columns);
  return text;
}

// Budget that gives blocks of exactly `records` records.
uint64_t BudgetFor(int records, int columns) { return static_cast<uint64_t>(records) * (columns * 8 + 16); }

// Walks from the current record to the end of data and returns the record
// indices seen (taken from the values), checking each date on the way.
std::vector<int> WalkToEnd(TimeSeriesReader& reader, int columns) {
  std::vector<int> seen;
  for (int guard = 0; guard < 1000000 && reader.State() != TimeSeriesReader::kEndOfData; ++guard) {
    const double v = reader.GetValue(0);
    if (v != TimeSeriesReader::kNoValue) {
      const int i = static_cast<int>((v + 7.5) / 0.25 + 0.5);
      EXPECT_EQ(DateOf(reader), HourlyDate(i));
      for (int c = 0; c < columns; ++c) EXPECT_DOUBLE_EQ(reader.GetValue(c), ValueOf(i, c));
      seen.push_back(i);
    }
    reader.NextRecord();
  }
  EXPECT_EQ(reader.State(), TimeSeriesReader::kEndOfData) << "no end of data reached";
  return seen;
}

std::vector<int> Range(int first, int count) {
  std::vector<int> v;
  for (int i = first; i < first + count; ++i) v.push_back(i);
  return v;
}

// Descriptors of this process that refer to the file.
int OpenDescriptorsOn(const std::string& path) {
  int count = 0;
  const auto target = std::filesystem::canonical(path);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto link = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && link == target) ++count;
  }
  return count;
}

TEST(TimeSeriesReader, SkipsHeaderLinesAndReadsTheFirstRecord) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string header;
    int32_t skipped;
  };
  const std::vector<Case> cases = {
      {"no header", "", 0},
      {"three headers", "gauge Plochingen\n-9999 is nodata\n YYYY MM DD HH Q1 Q2 Q3\n", 3},
      {"empty header line", "\n", 1},
      // A first record indented by a blank counts as a header line.
      {"indented record", "Q in m3/s\n 1989 12 31 23 1 2 3\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "table.txt";
    WriteFile(path, c.header + Records(0, 5, 3));
    TimeSeriesReader reader(path, 0, 1000000);
    EXPECT_EQ(reader.Open(path, 0, 1000000), 0) << "a second Open does nothing";
    EXPECT_EQ(reader.State(), TimeSeriesReader::kFileExhausted);
    EXPECT_EQ(reader.Columns(), 3);
    EXPECT_EQ(reader.CurrentRecord(), 0);
    EXPECT_EQ(WalkToEnd(reader, 3), Range(0, 5));

    TimeSeriesReader opened;
    EXPECT_EQ(opened.State(), TimeSeriesReader::kNotOpened);
    EXPECT_EQ(opened.Open(path, 0, 100000), c.skipped);
    EXPECT_EQ(DateOf(opened), HourlyDate(0));
  }
}

TEST(TimeSeriesReader, ResultThreeIsToldApartByTheState) {
  TempDir dir;
  const std::string path = dir / "table.txt";
  WriteFile(path, "a\nb\nc\n" + Records(0, 30, 1));
  TimeSeriesReader headers;
  EXPECT_EQ(headers.Open(path, 0, BudgetFor(10, 1)), 3);
  EXPECT_EQ(headers.State(), TimeSeriesReader::kMoreInFile);

  TimeSeriesReader missing;
  EXPECT_EQ(missing.Open(dir / "absent.txt", 0, 1000000), 3);
  EXPECT_EQ(missing.State(), TimeSeriesReader::kOpenFailed);

  TimeSeriesReader folder(dir.path().string(), 0, 1000000);
  EXPECT_EQ(folder.State(), TimeSeriesReader::kOpenFailed);
}

TEST(TimeSeriesReader, ValuesAndColumnBounds) {
  TempDir dir;
  const std::string path = dir / "table.txt";
  // CRLF line ends, signs, exponents and the nodata value.
  WriteFile(path,
            "YY MM DD HH a b c\r\n"
            "2001 02 03 04  1.5e2 -9999 +0.125\r\n"
            "  2001 2 3 5\t-1E-3 .5 7\r\n");
  TimeSeriesReader reader(path, 7, 1000000);
  EXPECT_EQ(reader.Flag(), 7u);
  ASSERT_EQ(reader.Columns(), 3);
  EXPECT_EQ(DateOf(reader), (Date{2001, 2, 3, 4}));
  EXPECT_EQ(reader.GetValue(0), 150.0);
  EXPECT_EQ(reader.GetValue(1), -9999.0);
  EXPECT_EQ(reader.GetValue(2), 0.125);
  EXPECT_EQ(reader.GetValue(3), -9999.0);
  EXPECT_EQ(reader.GetValue(-1), -9999.0);
  reader.NextRecord();
  EXPECT_EQ(DateOf(reader), (Date{2001, 2, 3, 5}));
  EXPECT_EQ(reader.GetValue(0), -0.001);
  EXPECT_EQ(reader.GetValue(1), 0.5);
  EXPECT_EQ(reader.GetValue(2), 7.0);
  reader.NextRecord();
  EXPECT_EQ(reader.State(), TimeSeriesReader::kEndOfData);
  EXPECT_EQ(DateOf(reader), (Date{2001, 2, 3, 5})) << "the current record stays at the end";
}

TEST(TimeSeriesReader, ReadsBlockByBlockWithTheFileClosedBetween) {
  TempDir dir;
  const std::string path = dir / "table.txt";
  WriteFile(path, "header\n" + Records(0, 25001, 3));
  TimeSeriesReader reader(path, 0, 1000000);
  EXPECT_EQ(reader.Capacity(), 25000);
  EXPECT_EQ(reader.RecordsInBuffer(), 25000);
  EXPECT_EQ(reader.State(), TimeSeriesReader::kMoreInFile);
  EXPECT_EQ(OpenDescriptorsOn(path), 0);
  for (int i = 0; i < 24999; ++i) reader.NextRecord();
  EXPECT_EQ(DateOf(reader), HourlyDate(24999));
  reader.NextRecord();
  EXPECT_EQ(OpenDescriptorsOn(path), 0);
  EXPECT_EQ(reader.State(), TimeSeriesReader::kFileExhausted);
  EXPECT_EQ(reader.RecordsInBuffer(), 1);
  EXPECT_EQ(reader.CurrentRecord(), 0);
  EXPECT_EQ(DateOf(reader), HourlyDate(25000));
  EXPECT_DOUBLE_EQ(reader.GetValue(2), ValueOf(25000, 2));
  reader.NextRecord();
  EXPECT_EQ(reader.State(), TimeSeriesReader::kEndOfData);
  EXPECT_EQ(DateOf(reader), HourlyDate(25000));
}

TEST(TimeSeriesReader, EveryRecordOnceWhateverTheBlockSize) {
  TempDir dir;
  const std::string path = dir / "table.txt";
  WriteFile(path, Records(0, 100, 2));
  // Sizes that divide the count exactly, leave one over, or hold it all.
  for (int block : {1, 3, 10, 20, 33, 99, 100, 101, 1000}) {
    SCOPED_TRACE(block);
    TimeSeriesReader reader(path, 0, BudgetFor(block, 2));
    EXPECT_EQ(reader.Capacity(), block);
    EXPECT_EQ(WalkToEnd(reader, 2), Range(0, 100));
    EXPECT_EQ(DateOf(reader), HourlyDate(99)) << "the current record stays on the last one";
    reader.MoveRecord(-1);
    EXPECT_EQ(DateOf(reader), HourlyDate(98)) << "one step back from the end";
  }
}

TEST(TimeSeriesReader, StepsBackOneRecordAcrossABlockBoundary) {
  TempDir dir;
  const std::string path = dir / "table.txt";
  WriteFile(path, Records(0, 25, 1));
  TimeSeriesReader reader(path, 0, BudgetFor(10, 1));

  // Before the first record of the file there is nothing.
  reader.MoveRecord(-1);
  EXPECT_EQ(reader.CurrentRecord(), -1);
  EXPECT_EQ(DateOf(reader), (Date{0, 0, 0, 0}));
  EXPECT_EQ(reader.GetValue(0), -9999.0);
  reader.MoveRecord(-1);
  EXPECT_EQ(reader.CurrentRecord(), -1);
  reader.NextRecord();
  EXPECT_EQ(DateOf(reader), HourlyDate(0));

  // Forward search for a date, then one step back, as the routing does.
  const Date wanted = HourlyDate(10);
  while (reader.State() != TimeSeriesReader::kEndOfData && !(DateOf(reader) == wanted)) reader.NextRecord();
  ASSERT_EQ(reader.CurrentRecord(), 0) << "record 10 opens the second block";
  reader.MoveRecord(-1);
  EXPECT_EQ(reader.CurrentRecord(), -1);
  EXPECT_EQ(DateOf(reader), HourlyDate(9));
  EXPECT_DOUBLE_EQ(reader.GetValue(0), ValueOf(9, 0));
  reader.MoveRecord(-1);
  EXPECT_EQ(reader.CurrentRecord(), -1) << "a second step back is ignored";
  reader.NextRecord();
  EXPECT_EQ(DateOf(reader), HourlyDate(10));
}

// A spin-up runs its time range again: the owner marks the record of the
// start date, reads on to the end of the data and returns to the mark, once
// per pass. Each pass must read the same records with the same values, from
// whichever block and position the mark stood in, and the order check must
// not take the first record again for one out of order.
TEST(TimeSeriesReader, ReturnsToTheMarkedStartInEveryPass) {
  TempDir dir;
  const std::string path = dir / "table.txt";
  WriteFile(path, "discharge\n" + Records(0, 25, 2));
  struct Case {
    int block, start;  // block size; the record marked
    bool stepBack;     // marked after a step back from the first record of its block (index -1)
  };
  for (const Case& c : {Case{1000, 0, false}, Case{1000, 7, false}, Case{10, 0, false}, Case{10, 13, false},
                        Case{10, 10, false}, Case{10, 9, true}, Case{5, 24, false}, Case{25, 24, false}}) {
    SCOPED_TRACE("block " + std::to_string(c.block) + ", start " + std::to_string(c.start));
    TimeSeriesReader reader(path, 0, BudgetFor(c.block, 2));
    // found as the routing finds its start date
    reader.MoveRecord(-1);
    while (reader.State() != TimeSeriesReader::kEndOfData && !(DateOf(reader) == HourlyDate(c.start)))
      reader.NextRecord();
    if (c.stepBack) {
      // a search that went one record too far and stepped back across a block boundary
      reader.NextRecord();
      ASSERT_EQ(reader.CurrentRecord(), 0);
      reader.MoveRecord(-1);
      ASSERT_EQ(reader.CurrentRecord(), -1);
    }
    ASSERT_EQ(DateOf(reader), HourlyDate(c.start));
    reader.MarkStart();
    for (int pass = 1; pass <= 3; ++pass) {
      SCOPED_TRACE("pass " + std::to_string(pass));
      EXPECT_EQ(WalkToEnd(reader, 2), Range(c.start, 25 - c.start));
      EXPECT_EQ(reader.Failure(), "");
      reader.ReturnToStart();
      EXPECT_NE(reader.State(), TimeSeriesReader::kEndOfData);
      EXPECT_EQ(DateOf(reader), HourlyDate(c.start));
    }
  }
}

// Without a mark there is nothing to return to: the reader stays where it is.
// A file cut under the run since the mark no longer holds the start: the
// reader ends its data rather than deliver other records as the start.
TEST(TimeSeriesReader, ReturnWithoutMarkOrFile) {
  TempDir dir;
  const std::string path = dir / "table.txt";
  WriteFile(path, Records(0, 30, 1));
  TimeSeriesReader unmarked(path, 0, BudgetFor(10, 1));
  for (int i = 0; i < 5; ++i) unmarked.NextRecord();
  unmarked.ReturnToStart();
  EXPECT_EQ(DateOf(unmarked), HourlyDate(5));

  for (bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "removed" : "cut");
    WriteFile(path, Records(0, 30, 1));
    TimeSeriesReader reader(path, 0, BudgetFor(10, 1));
    for (int i = 0; i < 25; ++i) reader.NextRecord();
    reader.MarkStart();
    if (remove)
      std::filesystem::remove(path);
    else
      std::filesystem::resize_file(path, Records(0, 21, 1).size());
    reader.ReturnToStart();
    EXPECT_TRUE(reader.State() == TimeSeriesReader::kEndOfData || reader.State() == TimeSeriesReader::kBadRecord)
        << reader.State();
  }
}

TEST(TimeSeriesReader, SetAndMoveStayWithinTheBlock) {
  TempDir dir;
  const std::string path = dir / "table.txt";
  WriteFile(path, Records(0, 5, 1));
  TimeSeriesReader reader(path, 0, 1000000);
  reader.SetRecord(3);
  EXPECT_EQ(DateOf(reader), HourlyDate(3));
  for (int64_t ignored : {int64_t{-2}, int64_t{6}, INT64_MAX, INT64_MIN}) {
    reader.SetRecord(ignored);
    EXPECT_EQ(reader.CurrentRecord(), 3);
  }
  for (int64_t ignored : {int64_t{-5}, int64_t{3}, INT64_MAX, INT64_MIN}) {
    reader.MoveRecord(ignored);
    EXPECT_EQ(reader.CurrentRecord(), 3);
  }
  reader.MoveRecord(2);  // one past the last record: allowed, but no record
  EXPECT_EQ(reader.CurrentRecord(), 5);
  EXPECT_EQ(DateOf(reader), (Date{0, 0, 0, 0}));
  EXPECT_EQ(reader.GetValue(0), -9999.0);
  reader.NextRecord();
  EXPECT_EQ(reader.State(), TimeSeriesReader::kEndOfData);
  reader.MoveRecord(-5);
  EXPECT_EQ(DateOf(reader), HourlyDate(0));
}

TEST(TimeSeriesReader, RefillReadsTheNextBlock) {
  TempDir dir;
  const std::string path = dir / "table.txt";
  WriteFile(path, Records(0, 15, 1));
  TimeSeriesReader reader(path, 0, BudgetFor(10, 1));
  reader.Refill();
  EXPECT_EQ(reader.State(), TimeSeriesReader::kFileExhausted);
  EXPECT_EQ(DateOf(reader), HourlyDate(10));
  reader.Refill();  // not in state 1: nothing happens
  EXPECT_EQ(reader.State(), TimeSeriesReader::kFileExhausted);
  EXPECT_EQ(WalkToEnd(reader, 1), Range(10, 5));
}

// Reads leave Ctrl-C as they found it: armed during a run (a press is
// recorded, the read goes on), at its default action before one.
TEST(TimeSeriesReader, InterruptDispositionIsKeptAcrossReads) {
  TempDir dir;
  const std::string path = dir / "table.txt";
  WriteFile(path, Records(0, 15, 1));
  auto current = [] {
    struct sigaction action {};
    sigaction(SIGINT, nullptr, &action);
    return action.sa_handler;
  };
  RemoveInterruptHandler();
  TimeSeriesReader reader(path, 0, BudgetFor(10, 1));
  EXPECT_EQ(current(), SIG_DFL);
  InstallInterruptHandler();
  for (int i = 0; i < 10; ++i) reader.NextRecord();
  EXPECT_EQ(reader.RecordsInBuffer(), 5);
  EXPECT_EQ(current(), &HandleInterruptSignal);
  RemoveInterruptHandler();
}

TEST(TimeSeriesReader, BudgetBelowOneRecordEndsAtOnce) {
  TempDir dir;
  const std::string path = dir / "table.txt";
  WriteFile(path, Records(0, 5, 3));
  TimeSeriesReader reader(path, 0, 39);  // one record takes 40 bytes
  EXPECT_EQ(reader.Capacity(), 0);
  EXPECT_EQ(reader.State(), TimeSeriesReader::kEndOfData);
  EXPECT_EQ(reader.GetValue(0), -9999.0);
  reader.NextRecord();
  EXPECT_EQ(reader.State(), TimeSeriesReader::kEndOfData);
}

TEST(TimeSeriesReader, ReleasedReaderIsSafeToQuery) {
  TempDir dir;
  const std::string path = dir / "table.txt";
  WriteFile(path, Records(0, 30, 1));
  TimeSeriesReader reader(path, 0, BudgetFor(10, 1));
  reader.ReleaseBuffers();
  EXPECT_EQ(reader.GetValue(0), -9999.0);
  EXPECT_EQ(DateOf(reader), (Date{0, 0, 0, 0}));
  reader.NextRecord();
  EXPECT_EQ(reader.State(), TimeSeriesReader::kEndOfData);
}

// Trailing text that is not a record must neither be read as one nor hide
// behind an ordinary end.
TEST(TimeSeriesReader, FileEnds) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string tail;
    uint32_t finalFillState;
  };
  const std::vector<Case> cases = {
      {"last line without line feed", "1990 1 1 10 -5.00 995.00", TimeSeriesReader::kFileExhausted},
      {"trailing blank lines", std::string(12, '\n') + "  \t\n", TimeSeriesReader::kFileExhausted},
      {"blank lines between records", "\n\n" + RecordLine(10, 2), TimeSeriesReader::kFileExhausted},
      {"short fragment", "x", TimeSeriesReader::kBadRecord},
      {"truncated last line", "1990 1 1", TimeSeriesReader::kBadRecord},
      {"truncated after a value", "1990 1 1 10 -5.00\n", TimeSeriesReader::kBadRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "table.txt";
    WriteFile(path, Records(0, 10, 2) + c.tail);
    const bool hasEleventh = c.finalFillState == TimeSeriesReader::kFileExhausted && !std::string(c.tail).empty() &&
                             c.tail.find_first_not_of(" \t\n") != std::string::npos;
    // Blocks of four records put the tail into a later fill; blocks of
    // a hundred read it in the first.
    for (uint64_t budget : {BudgetFor(4, 2), BudgetFor(100, 2)}) {
      TimeSeriesReader reader(path, 0, budget);
      uint32_t lastFillState = reader.State();
      std::vector<int> seen;
      for (int guard = 0; guard < 100 && reader.State() != TimeSeriesReader::kEndOfData; ++guard) {
        if (reader.State() != TimeSeriesReader::kEndOfData) lastFillState = reader.State();
        const double v = reader.GetValue(0);
        if (v != TimeSeriesReader::kNoValue) seen.push_back(static_cast<int>((v + 7.5) / 0.25 + 0.5));
        reader.NextRecord();
      }
      EXPECT_EQ(reader.State(), TimeSeriesReader::kEndOfData);
      EXPECT_EQ(lastFillState, c.finalFillState);
      // Each record once, none made up from the tail.
      std::vector<int> unique(seen);
      unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
      EXPECT_EQ(unique, Range(0, hasEleventh ? 11 : 10));
    }
  }
}

// A record that cannot be read ends the data where it stands: the records
// before it are served once, state 5 shows, and nothing after it is read.
TEST(TimeSeriesReader, BadRecordStopsTheData) {
  TempDir dir;
  const std::vector<std::pair<const char*, std::string>> badLines = {
      {"fewer values", "1990 1 1 6 1.00\n"},
      {"more values", "1990 1 1 6 1.00 2.00 3.00\n"},
      {"text as value", "1990 1 1 6 abc 2.00\n"},
      {"decimal comma", "1990 1 1 6 1,5 2.00\n"},
      {"number with a suffix", "1990 1 1 6 1.5x 2.00\n"},
      {"not a number", "1990 1 1 6 nan 2.00\n"},
      {"infinity", "1990 1 1 6 inf 2.00\n"},
      {"overflowing value", "1990 1 1 6 1e999 2.00\n"},
      {"fractional hour", "1990 1 1 6.5 1.00 2.00\n"},
      {"year out of range", "99999999999 1 1 6 1.00 2.00\n"},
      {"text as date", "1990-01-01 06:00 1.00 2.00\n"},
      {"date before the one above", "1990 1 1 3 1.00 2.00\n"},
      {"date of the record above", "1990 1 1 5 1.00 2.00\n"},
  };
  for (const auto& [name, bad] : badLines) {
    SCOPED_TRACE(name);
    const std::string path = dir / "table.txt";
    WriteFile(path, Records(0, 6, 2) + bad + Records(7, 5, 2));
    // Bad record inside the first block, at the start of the second, and
    // inside the second.
    for (int block : {100, 6, 4}) {
      SCOPED_TRACE(block);
      TimeSeriesReader reader(path, 0, BudgetFor(block, 2));
      bool sawBad = reader.State() == TimeSeriesReader::kBadRecord;
      std::vector<int> seen;
      for (int guard = 0; guard < 100 && reader.State() != TimeSeriesReader::kEndOfData; ++guard) {
        const double v = reader.GetValue(0);
        if (v != TimeSeriesReader::kNoValue) seen.push_back(static_cast<int>((v + 7.5) / 0.25 + 0.5));
        reader.NextRecord();
        sawBad = sawBad || reader.State() == TimeSeriesReader::kBadRecord;
      }
      EXPECT_TRUE(sawBad);
      EXPECT_EQ(reader.State(), TimeSeriesReader::kEndOfData);
      seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
      EXPECT_EQ(seen, Range(0, 6));
    }
  }
}

// The owner's FATAL entry needs to tell where the table broke and why.
TEST(TimeSeriesReader, FailureNamesFileLineAndRecord) {
  TempDir dir;
  const std::string path = dir / "table.txt";
  struct Case {
    std::string bad;
    const char* why;
  };
  const Case cases[] = {
      {"1990 1 1 2 nan 2.00\n", "the record is no date of four whole numbers with 2 finite numbers (\"1990 1 1 2 nan"},
      {"1990 1 1 1 1.00 2.00\n", "the date 1990 1 1 1 does not follow 1990 1 1 1; the records have to be in time order"},
      {"1989 12 31 23 1.00 2.00\n", "the date 1989 12 31 23 does not follow 1990 1 1 1"},
  };
  for (const Case& c : cases) {
    // two header lines and two records before the bad one: line 5
    WriteFile(path, "gauge\nYY MM DD HH A B\n" + Records(0, 2, 2) + c.bad + Records(2, 3, 2));
    for (int block : {100, 2}) {
      TimeSeriesReader reader(path, 0, BudgetFor(block, 2));
      for (int guard = 0; guard < 10 && reader.State() != TimeSeriesReader::kBadRecord; ++guard) reader.NextRecord();
      ASSERT_EQ(reader.State(), TimeSeriesReader::kBadRecord) << c.bad;
      EXPECT_NE(reader.Failure().find(path + ", line 5: "), std::string::npos) << reader.Failure();
      EXPECT_NE(reader.Failure().find(c.why), std::string::npos) << reader.Failure();
    }
  }
}

TEST(TimeSeriesReader, TablesWithoutAReadableFirstRecord) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string content;
    int32_t result;
  };
  const std::vector<Case> cases = {
      {"empty file", "", 5},
      {"headers only", "station\nQ m3/s\n", 5},
      {"header without line feed", "station", 5},
      {"date without values", "h\n1990 1 1 0\n1990 1 1 1\n", 1},
      // A gauge header that begins with its number is taken for a record.
      {"numbered header", "00398:GAUGE 1 (Abfluss)     DAILY\nnodata  -9999\n1990 01 01 00 00 157.000\n", 0},
      {"bad first value", "1990 1 1 0 x\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "table.txt";
    WriteFile(path, c.content);
    TimeSeriesReader reader;
    EXPECT_EQ(reader.Open(path, 0, 1000000), c.result);
    EXPECT_EQ(reader.State(), TimeSeriesReader::kBadRecord);
    EXPECT_EQ(reader.GetValue(0), -9999.0);
    EXPECT_EQ(DateOf(reader), (Date{0, 0, 0, 0}));
    reader.NextRecord();
    EXPECT_EQ(reader.State(), TimeSeriesReader::kEndOfData);
  }
}

TEST(TimeSeriesReader, FileCutOrRemovedBetweenBlocks) {
  TempDir dir;
  const std::string path = dir / "table.txt";
  const std::string full = Records(0, 30, 1);
  for (bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "removed" : "cut");
    WriteFile(path, full);
    TimeSeriesReader reader(path, 0, BudgetFor(10, 1));
    if (remove)
      std::filesystem::remove(path);
    else
      std::filesystem::resize_file(path, full.size() / 2);
    for (int i = 0; i < 10; ++i) reader.NextRecord();
    EXPECT_EQ(reader.State(), TimeSeriesReader::kBadRecord);
    EXPECT_EQ(DateOf(reader), HourlyDate(9)) << "the block read before stays";
    reader.NextRecord();
    EXPECT_EQ(reader.State(), TimeSeriesReader::kEndOfData);
  }
}

TEST(TimeSeriesReader, OverlongLinesAreRejected) {
  TempDir dir;
  const std::string path = dir / "table.txt";
  const std::string longTail(2 * 1024 * 1024, ' ');
  WriteFile(path, "1990 1 1 0 1.0" + longTail + "2.0\n");
  try {
    TimeSeriesReader reader(path, 0, 1000000);
    ADD_FAILURE() << "no error for an over-long first record line";
  } catch (const ModelError& error) {
    EXPECT_EQ(error.code(), 201);
  }

  WriteFile(path, Records(0, 3, 1) + "1990 1 1 3" + longTail + "1.0\n" + Records(4, 3, 1));
  TimeSeriesReader later(path, 0, 1000000);
  EXPECT_EQ(later.State(), TimeSeriesReader::kBadRecord);
  EXPECT_EQ(WalkToEnd(later, 1), Range(0, 3));
}

TEST(TimeSeriesReader, PipeIsRefusedWithoutBlocking) {
  TempDir dir;
  const std::string path = dir / "fifo";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  try {
    TimeSeriesReader reader(path, 0, 1000000);
    ADD_FAILURE() << "a FIFO has no byte positions to come back to";
  } catch (const ModelError& error) {
    EXPECT_EQ(error.code(), 202);
  }
}

}  // namespace
