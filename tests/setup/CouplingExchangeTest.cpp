/*
 * Drives the exchange of grids and zone statistics with an external model and checks the files on
 * disk. A test appends a coupling section to the control file, runs the set-up through SetupDriver
 * and calls ResolveCouplingEntities, which has to come before any accumulating, writing or
 * reading. The export tests then fill model grids step by step, call AccumulateExportGrids between
 * exports and let WriteExportGrids produce the files. The inbound test lays out grids and a
 * semaphore file and calls ReadExternalGrids. Cell values follow simple formulas in row, column,
 * zone and step, so the expected sums can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "setup/ExternalCouplingSettings.h"
#include "setup/SetupDriver.h"

using kavro_test::AppendCoupling;
using kavro_test::ReadFile;
using kavro_test::SetupDriver;
using kavro_test::WriteFile;

namespace {

// Marks cells outside the valid area, both in the inbound grids laid out here and in the exports
// expected back.
constexpr double kNodata = -9999.0;

// Values of an ASCII grid written by the model, [row][column] from 1.
std::vector<std::vector<double>> ReadAsciiGrid(const std::string& path) {
  std::istringstream in(ReadFile(path));
  std::string key;
  double ignored;
  // The header is taken as six pairs of a word and a number. A header of any other length would
  // shift every cell value that follows.
  for (int i = 0; i < 6; ++i) in >> key >> ignored;
  // One extra row and column let the indices start at 1 as in the model; row 0 and column 0 stay 0
  // and are not compared.
  std::vector<std::vector<double>> grid(SetupDriver::kRows + 1, std::vector<double>(SetupDriver::kColumns + 1));
  for (int r = 1; r <= SetupDriver::kRows; ++r)
    for (int c = 1; c <= SetupDriver::kColumns; ++c) in >> grid[r][c];
  // A failed extraction leaves the stream in the failed state, so one check after the loops covers
  // header and cells alike. It is an EXPECT because a fatal assertion cannot be used in a function
  // that returns a value.
  EXPECT_FALSE(in.fail()) << path;
  return grid;
}

// Every valid cell holds expected(r, c) (to the six digits written), every other one nodata.
void ExpectGrid(const SetupDriver& run, const std::string& file, const std::function<double(int, int)>& expected) {
  const auto grid = ReadAsciiGrid(run.Path(file));
  for (int r = 1; r <= SetupDriver::kRows; ++r)
    for (int c = 1; c <= SetupDriver::kColumns; ++c) {
      const double want = run.Valid(r, c) ? expected(r, c) : kNodata;
      // The tolerance is relative because the files carry six digits: 603.03 may be off by about
      // 0.006. An expected value of 0 would leave no tolerance at all.
      ASSERT_NEAR(grid[r][c], want, 1e-5 * std::fabs(want)) << file << " cell " << r << "," << c;
    }
}

// Writes into the grid the model itself holds, which is how a test plays the part of a model step.
// Cells outside the valid area keep their nodata value. A fatal assertion leaves only this helper,
// so the calling test would go on.
void SetValidCells(const SetupDriver& run, const std::string& entity, const std::function<double(int, int)>& value) {
  Matrix grid = run.Grid(entity);
  ASSERT_NE(grid, nullptr) << entity;
  for (int r = 1; r <= SetupDriver::kRows; ++r)
    for (int c = 1; c <= SetupDriver::kColumns; ++c)
      if (run.Valid(r, c)) grid[r][c] = value(r, c);
}

// Runs one complete statistics step; the calls must keep this order of begin, add and end. Hour
// comes before day in the parameters but after it in StepDate, so take care when adding calls.
void GridStatisticsStep(SetupDriver& run, int64_t hour, int64_t day) {
  run.setup->BeginGridStatistics();
  run.setup->AddGridStatistics();
  run.setup->EndGridStatistics(StepDate{2021, 7, day, hour});
}

// Turns a ModelError into its code and gives 0 when the call returns normally. Exceptions of other
// types pass through and fail the test.
int ExchangeCode(const std::function<void()>& call) {
  try {
    call();
  } catch (const ModelError& e) {
    return e.code();
  }
  return 0;
}

// The section has no keys and is read by position: mode, inbound semaphore, wait interval, rhythm
// and time step. A test adds the three counted lists for read grids, write grids and statistics,
// in that order, before kTail. An empty list still needs its line with 0.
const char* const kHead = "1\nsem_in.txt\n10\nD\n60\n";
const char* const kTail = "sem_out.txt\nGo\n";

}  // namespace

// A day of three steps, then a day of two: the rhythm 'D' with short days.
TEST(CouplingExchange, ExportGridsAddUpEveryStepBetweenExports) {
  SetupDriver run([](SetupDriver& s) {
    // With readcode = 0 the grid is made from its default value, so none.asc need not exist.
    s.AddStandardGrids(1, "none.asc flux fillcode = 0; readcode = 0; defaultValue = 0;\n");
    AppendCoupling(s, std::string(kHead) +
                          "0\n5\nsum.asc flux Sum\nmean.asc flux Mean\ntotal.asc flux SumTotal_DM\n"
                          "sub/year.asc flux SumTotal_DMY\nnow.asc flux Current\n0\n" +
                          kTail);
  });
  // One export name has a folder part, and the test creates that folder itself before the run.
  std::filesystem::create_directories(run.Path("output/sub"));
  ASSERT_EQ(run.Run(), 0) << run.Console();
  defaultini& setup = *run.setup;
  setup.ResolveCouplingEntities(run.statistics, 200);
  // The step shows in the hundreds, the row in the units and the column in the hundredths: step 2,
  // row 3, column 4 holds 203.04. A mix-up of rows, columns or steps therefore changes the value.
  const auto step = [&](int k) { SetValidCells(run, "flux", [k](int r, int c) { return 100.0 * k + r + c / 100.0; }); };
  const auto cell = [](int r, int c) { return r + c / 100.0; };

  for (int k = 1; k <= 3; ++k) {
    step(k);
    // The last step before an export is not accumulated here, because WriteExportGrids adds the
    // current grid itself. Calling both for step 3 would count it twice.
    if (k < 3) setup.AccumulateExportGrids();
  }
  EXPECT_EQ(setup.Coupling()->exportStepCount, 2);
  // The last two flags are false, and no month copy may appear; the later call with all flags true
  // produces the month and year copies.
  setup.WriteExportGrids(StepDate{2021, 7, 2, 1}, true, true, false, false);
  EXPECT_EQ(setup.Coupling()->exportStepCount, 0);
  // Steps 1 to 3 add up to 100 + 200 + 300 plus three times the cell part. Row 2, column 5 gives
  // 102.05 + 202.05 + 302.05 = 606.15, and "Mean" divides that by 3.
  ExpectGrid(run, "output/sum.asc", [&](int r, int c) { return 600 + 3 * cell(r, c); });
  ExpectGrid(run, "output/mean.asc", [&](int r, int c) { return 200 + cell(r, c); });
  ExpectGrid(run, "output/total.asc", [&](int r, int c) { return 600 + 3 * cell(r, c); });
  ExpectGrid(run, "output/now.asc", [&](int r, int c) { return 300 + cell(r, c); });
  // end-of-day copies carry the date of the next record
  ExpectGrid(run, "output/SumTotal_EndOf_Day_2021_07_02_total.asc", [&](int r, int c) { return 600 + 3 * cell(r, c); });
  // The prefix goes before the file name and not before the folder, so sub/year.asc becomes
  // sub/SumTotal_EndOf_Day_2021_07_02_year.asc.
  EXPECT_TRUE(run.Exists("output/sub/SumTotal_EndOf_Day_2021_07_02_year.asc"));
  EXPECT_FALSE(run.Exists("output/SumTotal_EndOf_Month_2021_07_total.asc"));

  for (int k = 4; k <= 5; ++k) {
    step(k);
    if (k < 5) setup.AccumulateExportGrids();
  }
  // Steps 4 and 5 give 400 + 500 = 900 for the sum and 450 for the mean, while the running total
  // goes on from 600 to 1500. Hour 24 still counts as day 2, so the day copy has the same date in
  // its name as after the first export.
  setup.WriteExportGrids(StepDate{2021, 7, 2, 24}, true, true, true, true);
  // "Sum" and "Mean" started again, the running total did not
  ExpectGrid(run, "output/sum.asc", [&](int r, int c) { return 900 + 2 * cell(r, c); });
  ExpectGrid(run, "output/mean.asc", [&](int r, int c) { return 450 + cell(r, c); });
  ExpectGrid(run, "output/total.asc", [&](int r, int c) { return 1500 + 5 * cell(r, c); });
  ExpectGrid(run, "output/sub/year.asc", [&](int r, int c) { return 1500 + 5 * cell(r, c); });
  ExpectGrid(run, "output/now.asc", [&](int r, int c) { return 500 + cell(r, c); });
  ExpectGrid(run, "output/SumTotal_EndOf_Month_2021_07_total.asc", [&](int r, int c) { return 1500 + 5 * cell(r, c); });
  EXPECT_TRUE(run.Exists("output/SumTotal_EndOf_Day_2021_07_02_total.asc"));
  EXPECT_TRUE(run.Exists("output/sub/SumTotal_EndOf_Month_2021_07_year.asc"));
  // the year copy only for the codes that ask for it
  ExpectGrid(run, "output/sub/SumTotal_EndOf_Year_2021_year.asc", [&](int r, int c) { return 1500 + 5 * cell(r, c); });
  // The letters after "SumTotal_" select the extra copies: DM gives day and month, DMY also the
  // year.
  EXPECT_FALSE(run.Exists("output/SumTotal_EndOf_Year_2021_total.asc"));
}

TEST(CouplingExchange, StatisticsFilesByWriteCode) {
  SetupDriver run([](SetupDriver& s) {
    s.AddStandardGrids(
        4,
        "none.asc zonalA fillcode = 0; readcode = 0; defaultValue = 0; statfile = a.txt ; statcode = 2001;\n"
        "none.asc zonalB fillcode = 0; readcode = 0; defaultValue = 0; statfile = b.txt ; statcode = 2001;\n"
        "none.asc zonalC fillcode = 0; readcode = 0; defaultValue = 0; statfile = c.txt ; statcode = 2001;\n"
        "none.asc zonalD fillcode = 0; readcode = 0; defaultValue = 0; statfile = d.txt ; statcode = 2001;\n");
    AppendCoupling(s, std::string(kHead) +
                          "0\n0\n4\nexpA.txt zonalA Sum\nexpB.txt zonalB Mean\nexpC.txt zonalC SumTotal_D\n"
                          "expD.txt zonalD Current\n" +
                          kTail);
  });
  ASSERT_EQ(run.Run(true), 0) << run.Console();
  defaultini& setup = *run.setup;
  setup.ResolveCouplingEntities(run.statistics, 200);
  // The test values are built from the zone codes, so all cells of a zone are equal and the zone
  // mean is that same number. In step 2, zone 3 holds 10 * 3 + 2 = 32.
  const Matrix zones = run.store[GridStore::kZoneGrid].data;
  const auto step = [&](int k, int64_t hour, int64_t day) {
    for (const char* entity : {"zonalA", "zonalB", "zonalC", "zonalD"})
      SetValidCells(run, entity, [&](int r, int c) { return 10.0 * zones[r][c] + k; });
    GridStatisticsStep(run, hour, day);
  };
  // value of zone code z by file: (day 1, day 2)
  struct Expected {
    const char* file;
    std::function<double(double z, int day)> value;
  };
  // Day 1 covers steps 1 to 3 and day 2 steps 4 and 5. For zone 2, "Sum" gives 66 and then 49,
  // "Mean" 22 and 24.5, "SumTotal_D" 66 and then 115 because it is not reset, and "Current" the
  // last step alone, 23 and 25.
  const Expected expected[] = {
      {"expA.txt", [](double z, int d) { return d == 1 ? 30 * z + 6 : 20 * z + 9; }},
      {"expB.txt", [](double z, int d) { return d == 1 ? 10 * z + 2 : 10 * z + 4.5; }},
      {"expC.txt", [](double z, int d) { return d == 1 ? 30 * z + 6 : 50 * z + 15; }},
      {"expD.txt", [](double z, int d) { return d == 1 ? 10 * z + 3 : 10 * z + 5; }},
  };
  const ZoneTable& table = setup.Zones();
  ASSERT_EQ(table.zoneCount, 3);
  const auto check = [&](int day, const char* date, const char* hour) {
    for (const Expected& e : expected) {
      std::istringstream in(ReadFile(run.Path(e.file)));
      std::string line;
      std::getline(in, line);
      EXPECT_EQ(line, date) << e.file;
      std::getline(in, line);
      EXPECT_EQ(line, hour) << e.file;
      std::getline(in, line);
      // The fourth character of the file name is the letter that tells the entities apart:
      // expA.txt belongs to zonalA.
      const std::string entity = std::string("zonal") + e.file[3];
      EXPECT_EQ(line, entity + "_submodel:(default); 3 zones") << e.file;
      double average = 0.0;
      // Zone rows start at 1, and the file lists them in the order of the table.
      for (int m = 1; m <= 3; ++m) {
        const ZoneRecord& record = table.records[static_cast<size_t>(m)];
        unsigned long code = 0;
        double value = 0.0;
        in >> code >> value;
        EXPECT_EQ(code, static_cast<unsigned long>(record.zoneCode)) << e.file;
        const double want = e.value(record.zoneCode, day);
        EXPECT_NEAR(value, want, 1e-5 * want) << e.file << " zone " << code << " day " << day;
        // The closing line is weighted by area and is no plain mean of the zones. With shares of
        // 0.5, 0.3 and 0.2 and zone values 13, 23 and 33 it would be 6.5 + 6.9 + 6.6 = 20.
        average += record.areaShare * want;
      }
      std::string word;
      double value = 0.0;
      in >> word >> value;
      EXPECT_EQ(word, "average") << e.file;
      EXPECT_NEAR(value, average, 1e-5 * average) << e.file << " day " << day;
      EXPECT_EQ(ReadFile(run.Path(e.file)).back(), '\n');
    }
  };
  for (int k = 1; k <= 3; ++k) {
    step(k, k, 1);
    if (k < 3) setup.AccumulateExportGrids();
  }
  setup.WriteExportGrids(StepDate{2021, 7, 2, 1}, true, true, false, false);
  check(1, "date: 2021-07-02", "hour: 01h");
  for (int k = 4; k <= 5; ++k) {
    // Steps 4 and 5 become hours 1 and 2 of the second day.
    step(k, k - 3, 2);
    if (k < 5) setup.AccumulateExportGrids();
  }
  setup.WriteExportGrids(StepDate{2021, 7, 2, 24}, true, true, true, true);
  check(2, "date: 2021-07-02", "hour: 24h");
}

TEST(CouplingExchange, LongStatisticNamesAndTotalOnlyRecords) {
  SetupDriver run([](SetupDriver& s) {
    // The entities are only the beginnings of the registered names used below, which is enough for
    // them to be bound.
    AppendCoupling(s, std::string(kHead) + "0\n0\n2\nlong.txt LongName Sum\none.txt OnlyTotal Current\n" + kTail);
  });
  ASSERT_EQ(run.Run(), 0) << run.Console();
  // One character more than the 150 that are written, so the name has to be cut and marked with
  // "...".
  const std::string longName = "LongName" + std::string(143, 'x');
  ASSERT_EQ(longName.size(), 151u);
  StatisticsTable table;
  std::vector<double> values(4, 2.5), accumulator(4, 0.0), fractions(4, 0.5);
  std::vector<uint64_t> codes{0, 7, 9, 0};
  const std::string totalName = "OnlyTotal_submodel:x";
  for (int i = 0; i < 2; ++i) {
    StatisticsTableEntry& e = table[i];
    // The count includes the total, so 3 stands for two zone rows, at indices 1 and 2, and 1
    // leaves the total alone.
    e.columnCount = i == 0 ? 3 : 1;
    e.rowValues = values.data();
    e.columnAccumulator = accumulator.data();
    e.areaFractions = fractions.data();
    e.zoneCodes = codes.data();
    e.name = i == 0 ? longName.c_str() : totalName.c_str();
  }
  run.setup->ResolveCouplingEntities(table, 200);
  run.setup->WriteExportGrids(StepDate{2001, 3, 12, 6}, true, true, true, true);
  EXPECT_EQ(ReadFile(run.Path("long.txt")),
            "date: 2001-03-12\nhour: 06h\n" + longName.substr(0, 150) + "...; 3 zones\n7\t2.5\n9\t2.5\naverage\t2.5\n");
  // Without zone rows nothing enters the average, which is written as 0 although the arrays hold
  // 2.5. The head line says 3 zones for both records, so that number does not follow the lines
  // written.
  EXPECT_EQ(ReadFile(run.Path("one.txt")), "date: 2001-03-12\nhour: 06h\nOnlyTotal_submodel:x; 3 zones\naverage\t0\n");
}

TEST(CouplingExchange, StatisticsFileThatCannotBeOpenedIsReported) {
  SetupDriver run(
      [](SetupDriver& s) { AppendCoupling(s, std::string(kHead) + "0\n0\n1\nno/such/dir/s.txt Name Sum\n" + kTail); });
  ASSERT_EQ(run.Run(), 0) << run.Console();
  StatisticsTable table;
  std::vector<double> values(3, 1.0), accumulator(3, 0.0), fractions(3, 1.0);
  std::vector<uint64_t> codes(3, 0);
  table[0] = {{0, 0, 0, 0}, 2, values.data(), accumulator.data(), fractions.data(), "Name_submodel:", codes.data()};
  // Set-up and binding accept the path, as they do not open the file. The error, code 26, comes
  // only with the export.
  run.setup->ResolveCouplingEntities(table, 200);
  EXPECT_EQ(ExchangeCode([&] { run.setup->WriteExportGrids(StepDate{2001, 1, 1, 1}, true, true, true, true); }), 26);
  EXPECT_NE(run.Console().find("error opening \nno/such/dir/s.txt (No such file or directory)"), std::string::npos)
      << run.Console();
}

// Relative names are completed with the initial-state folder for reading, and
// the file read is the one renamed or deleted.
TEST(CouplingExchange, InboundGridsAreReadThenRenamedDeletedOrLeft) {
  SetupDriver run([](SetupDriver& s) {
    s.Replace("valley.ini", "InitialStateDirectory = ./", "InitialStateDirectory = in/");
    std::filesystem::create_directories(s.Path("in"));
    // The link target is relative to in/, so it leads back to the grids folder beside it. Grid
    // names completed with the new initial-state folder can then still be found.
    std::filesystem::create_directory_symlink("../grids", s.Path("in/grids"));
    s.AddStandardGrids(3,
                       "inA inA fillcode = 0; readcode = 0; defaultValue = 0;\n"
                       "inB inB fillcode = 0; readcode = 0; defaultValue = 0;\n"
                       "inC inC fillcode = 0; readcode = 0; defaultValue = 0;\n");
    // The last number of each entry says what happens to the file after reading: 1 renames it with
    // a time stamp, 0 deletes it and 2 leaves it in place.
    AppendCoupling(s, std::string(kHead) + "3\nextA.asc inA 0 1\nextB.asc inB 0 0\nextC.asc inC 0 2\n0\n0\n" + kTail);
  });
  ASSERT_EQ(run.Run(), 0) << run.Console();
  run.setup->ResolveCouplingEntities(run.statistics, 200);
  const auto inbound = [&](const char* name, double offset) {
    SetupDriver::WriteGrid(run.Path(std::string("in/") + name),
                           [&](int r, int c) { return run.Valid(r, c) ? offset + 10 * r + c : kNodata; });
  };
  inbound("extA.asc", 1000);
  inbound("extB.asc", 2000);
  inbound("extC.asc", 3000);
  // A file of the same name in the run folder must be neither read nor deleted; only the one below
  // in/ counts.
  WriteFile(run.Path("extB.asc"), "not the file that was read");
  // ReadExternalGrids needs this file and removes it when it has finished. It lies in the run
  // folder and not below in/.
  WriteFile(run.Path("sem_in.txt"), "Command=Continue;");

  run.setup->ReadExternalGrids(StepDate{2001, 3, 12, 6});
  for (const auto& [entity, offset] : {std::pair{"inA", 1000.0}, std::pair{"inB", 2000.0}, std::pair{"inC", 3000.0}}) {
    const Matrix grid = run.Grid(entity);
    EXPECT_EQ(run.store[run.Position(entity)].revision, 1u) << entity;  // readers of the grid see it rewritten
    for (int r = 1; r <= SetupDriver::kRows; ++r)
      for (int c = 1; c <= SetupDriver::kColumns; ++c)
        ASSERT_EQ(SetupDriver::Cell(grid, r, c), run.Valid(r, c) ? offset + 10 * r + c : kNodata) << entity;
  }
  EXPECT_FALSE(run.Exists("in/extA.asc"));
  int renamed = 0;
  // The new name ends in a further number after the hour that the test cannot predict, so the
  // folder is searched with a pattern and exactly one match is expected.
  for (const auto& entry : std::filesystem::directory_iterator(run.Path("in")))
    if (std::regex_match(entry.path().filename().string(), std::regex(R"(extA\.asc_2001_03_12_06_\d+)"))) ++renamed;
  EXPECT_EQ(renamed, 1);
  EXPECT_FALSE(run.Exists("in/extB.asc"));
  EXPECT_EQ(ReadFile(run.Path("extB.asc")), "not the file that was read");
  EXPECT_TRUE(run.Exists("in/extC.asc"));
  EXPECT_FALSE(run.Exists("sem_in.txt"));

  // without the semaphore file
  inbound("extA.asc", 1000);
  // extC.asc was left in place by the first call, so all three grids can be read again and code
  // 1001 comes from the semaphore file alone.
  inbound("extB.asc", 2000);
  EXPECT_EQ(ExchangeCode([&] { run.setup->ReadExternalGrids(StepDate{2001, 3, 12, 7}); }), 1001);
  EXPECT_NE(run.Console().find("error deleting semaphore file sem_in.txt"), std::string::npos);
}
