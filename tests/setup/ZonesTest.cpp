// Zone ranking, row extents, the partition grids and the limits of the
// domain the set-up builds.
#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>
#include <vector>

#include "SetupDriver.h"
#include "core/Parallel.h"
#include "core/TextUtilities.h"
#include "core/ZoneRanking.h"
#include "support/ExampleControl.h"
#include "support/TestSupport.h"

using kavro_test::SetupDriver;

namespace zones_test {

namespace {

constexpr double kNodata = -9999.0;

// A grid of rows x columns cells held in one block, row 1 first.
struct SmallGrid {
  int rows, columns;
  std::vector<double> cells;
  std::vector<double*> rowPointers;
  SmallGrid(int r, int c, const std::vector<double>& values)
      : rows(r), columns(c), cells(static_cast<size_t>(r) * (c + 1), kNodata), rowPointers(static_cast<size_t>(r) + 1) {
    for (int i = 1; i <= r; ++i) {
      rowPointers[static_cast<size_t>(i)] = cells.data() + static_cast<size_t>(i - 1) * (c + 1);
      for (int j = 1; j <= c; ++j)
        rowPointers[static_cast<size_t>(i)][j] = values[static_cast<size_t>((i - 1) * c + j - 1)];
    }
  }
  ZoneRankStatus Rank(ZoneTable& table, std::vector<RowExtent>& extents, double cellSize = 1000.0) {
    extents.assign(static_cast<size_t>(rows) + 1, RowExtent{});
    ZoneRankInput in;
    in.grid = rowPointers.data();
    in.firstRow = 1;
    in.lastRow = rows;
    in.ncols = columns;
    in.nodata = kNodata;
    in.cellSize = cellSize;
    in.roundCodes = false;
    in.buildExtents = extents.data();
    return RankZones(in, table);
  }
};

}  // namespace

TEST(Zones, RankedByCodeWithCountsAreasAndExtents) {
  const double n = kNodata;
  // row 1: codes 5, 3, 5, 9 spread out; row 2 empty; row 3: valid only in columns 4 and 9
  SmallGrid grid(3, 10, {n, 5, n, 3, 5, n, n, 9, n, n,  //
                         n, n, n, n, n, n, n, n, n, n,  //
                         n, n, n, 0, n, n, n, n, 0, n});
  ZoneTable table;
  std::vector<RowExtent> extents;
  ASSERT_EQ(grid.Rank(table, extents), ZoneRankStatus::kOk);
  ASSERT_EQ(table.zoneCount, 4);
  EXPECT_EQ(table.maxCode, 9);
  EXPECT_EQ(table.codeToRow, (std::vector<int32_t>{1, 0, 0, 2, 0, 3, 0, 0, 0, 4}));
  EXPECT_EQ(table.records[1].cellCount, 2.0);  // code 0 is a code like the others
  EXPECT_EQ(table.records[3].zoneCode, 5.0);
  EXPECT_EQ(table.records[3].cellCount, 2.0);
  EXPECT_DOUBLE_EQ(table.records[3].areaShare, 2.0 / 6.0);
  EXPECT_DOUBLE_EQ(table.records[0].areaShare, 6.0);  // 6 cells of 1 km2
  EXPECT_EQ(extents[1].first, 2);
  EXPECT_EQ(extents[1].last, 8);
  EXPECT_EQ(extents[2].first, 0);
  EXPECT_EQ(extents[2].last, -1);
  EXPECT_EQ(extents[3].first, 4);
  EXPECT_EQ(extents[3].last, 9);
}

TEST(Zones, CodeAndCountLimits) {
  struct Case {
    std::vector<double> codes;
    ZoneRankStatus status;
  };
  std::vector<double> tooMany(16001);
  for (size_t i = 0; i < tooMany.size(); ++i) tooMany[i] = static_cast<double>(i);
  const std::vector<double> most(tooMany.begin(), tooMany.end() - 1);
  const Case cases[] = {
      {{0, 32767}, ZoneRankStatus::kOk},
      {{1, 32768}, ZoneRankStatus::kCodeOutOfRange},
      {{1, -1}, ZoneRankStatus::kCodeOutOfRange},
      {{-100000}, ZoneRankStatus::kCodeOutOfRange},
      {most, ZoneRankStatus::kOk},
      {tooMany, ZoneRankStatus::kTooManyZones},
      {{kNodata, kNodata}, ZoneRankStatus::kAllNodata},
      // a fraction is no code: it would be ranked under one and counted under another
      {{1, 2.5}, ZoneRankStatus::kNotWhole},
  };
  for (const Case& c : cases) {
    SmallGrid grid(1, static_cast<int>(c.codes.size()), c.codes);
    ZoneTable table;
    std::vector<RowExtent> extents;
    EXPECT_EQ(grid.Rank(table, extents), c.status) << c.codes.size() << " cells, last " << c.codes.back();
  }
}

// The threads find the same table, and a limit is reported with the first
// offending code in row order (the last of 16001 codes is the one too many).
TEST(Zones, RankingAndLimitsAtEveryThreadCount) {
  const double n = kNodata;
  const int rows = 40, columns = 401;
  std::vector<double> mixed(rows * columns), outside(mixed.size()), tooMany(mixed.size(), n);
  for (int i = 0; i < rows * columns; ++i) {
    mixed[static_cast<size_t>(i)] = i % 7 == 0 ? n : (i * 13) % 23;
    outside[static_cast<size_t>(i)] = i == 5 * columns + 3 ? 40000.0 : i == 30 * columns ? -5.0 : 1.0;
  }
  for (int i = 0; i < 16001; ++i) tooMany[static_cast<size_t>(i)] = (i * 7919) % 20011;
  const ScopedParallelThreshold forkEveryLoop(1);
  for (const int threads : {1, 3, 8}) {
    kavro_test::ScopedThreadCount count(threads);
    SmallGrid grid(rows, columns, mixed);
    ZoneTable table;
    std::vector<RowExtent> extents;
    ASSERT_EQ(grid.Rank(table, extents), ZoneRankStatus::kOk) << threads;
    ASSERT_EQ(table.zoneCount, 23) << threads;
    double cells = 0.0;
    for (int32_t k = 1; k <= 23; ++k) {
      EXPECT_EQ(table.records[static_cast<size_t>(k)].zoneCode, k - 1) << threads;
      EXPECT_EQ(table.records[static_cast<size_t>(k)].weightSum, table.records[static_cast<size_t>(k)].cellCount);
      cells += table.records[static_cast<size_t>(k)].cellCount;
    }
    EXPECT_EQ(cells, rows * columns - (rows * columns + 6) / 7) << threads;
    for (const auto& [values, status, code] :
         {std::tuple{&outside, ZoneRankStatus::kCodeOutOfRange, 40000},
          std::tuple{&tooMany, ZoneRankStatus::kTooManyZones, static_cast<int32_t>((16000 * 7919) % 20011)}}) {
      SmallGrid bad(rows, columns, *values);
      int32_t offending = 0;
      ZoneRankInput in;
      in.grid = bad.rowPointers.data();
      in.lastRow = rows;
      in.ncols = columns;
      in.nodata = n;
      in.roundCodes = false;
      in.buildExtents = extents.data();
      EXPECT_EQ(RankZones(in, table, &offending), status) << threads;
      EXPECT_EQ(offending, code) << threads;
    }
  }
}

// The worst row, valid and invalid cells alternating, is described without
// writing past the helper grid's row.
TEST(Zones, PartitionGridsDescribeEveryRow) {
  SetupDriver run([](SetupDriver& s) {
    s.MakeRectangle();
    SetupDriver::WriteGrid(s.Path("grids/zones.asc"), [](int r, int c) {
      if (r == 1) return c % 2 ? 1.0 : kNodata;
      if (r == 2) return c >= 3 && c <= 5 ? 2.0 : kNodata;
      return 3.0;
    });
  });
  ASSERT_EQ(run.Run(), 0) << run.Console();
  const Matrix helper = run.Grid("MPIHelper"), regions = run.Grid("MPIRegions"), halo = run.Grid("MPIHalo");
  ASSERT_NE(helper, nullptr);
  EXPECT_EQ(helper[1][0], 0.0);
  for (int k = 0; k < SetupDriver::kColumns; ++k) {
    EXPECT_EQ(helper[1][2 * k + 1], k % 2 ? kNodata : 0.0) << k;
    EXPECT_EQ(helper[1][2 * k + 2], 1.0) << k;
  }
  EXPECT_EQ(helper[2][0], 2.0);
  EXPECT_EQ(helper[2][1], 0.0);
  EXPECT_EQ(helper[2][2], 3.0);
  EXPECT_EQ(helper[2][3], kNodata);
  EXPECT_EQ(helper[2][4], 7.0);
  for (int c = 1; c <= SetupDriver::kColumns; ++c) {
    EXPECT_EQ(regions[1][c], c % 2 ? 0.0 : kNodata);
    EXPECT_EQ(halo[1][c], kNodata);
  }
  EXPECT_NE(run.Console().find("MPI num cells: " + std::to_string(6 + 3 + 8 * 12) + " for instance: 0"),
            std::string::npos);
}

TEST(Zones, DomainLimitsEndSetUpWithTheirCode) {
  struct Case {
    const char* name;
    std::function<void(SetupDriver&)> change;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"16001 zones",
       [](SetupDriver& s) {
         SetupDriver::WriteGrid(s.Path("grids/zones.asc"), [](int r, int c) { return (r - 1) * 127.0 + c - 1; }, 127,
                                127);
       },
       4, "too much zones in grids/zones.asc, (max. 16000)!\n"},
      {"more standard grids than the store holds",
       [](SetupDriver& s) { s.Replace("valley.ini", "[standard_grids]\n3", "[standard_grids]\n998"); }, 12,
       "no free grid in memory,(max. 1000)!"},
      {"negative standard grid count",
       [](SetupDriver& s) { s.Replace("valley.ini", "[standard_grids]\n3", "[standard_grids]\n-2"); }, 12,
       "no free grid in memory,(max. 1000)!"},
  };
  for (const Case& c : cases) {
    SetupDriver run(c.change);
    EXPECT_EQ(run.Run(), c.code) << c.name << "\n" << run.Console();
    EXPECT_NE(run.Console().find(c.message), std::string::npos) << c.name << "\n" << run.Console();
  }
}

// River links and lake numbers are compared as whole numbers by the soil
// model and the channel routing: a fraction would join another reach or no
// lake. Nodata and whole numbers pass.
TEST(Zones, RiverLinksAndLakeNumbersHoldWholeNumbers) {
  struct Case {
    const char* key;
    double value;
    int code;
    const char* shown;
  };
  for (const Case& c : {Case{"river_links", 2.5, 3, "2.5"}, Case{"lake_codes", 0.5, 3, "0.5"},
                        Case{"river_links", 2.0, 0, "2"}, Case{"lake_codes", kNodata, 0, "-9999"}}) {
    SetupDriver run([&](SetupDriver& s) {
      s.MakeRectangle();
      SetupDriver::WriteGrid(s.Path("grids/codes.asc"),
                             [&](int r, int col) { return r == 2 && col == 3 ? c.value : r == 1 ? 1.0 : kNodata; });
      s.AddStandardGrids(1, "grids/codes.asc " + std::string(c.key) + " fillcode = 0;\n");
    });
    EXPECT_EQ(run.Run(), c.code) << c.key << " " << c.value << "\n" << run.Console();
    const std::string entry = "the grid grids/codes.asc (" + std::string(c.key) + ") holds " +
                              c.shown + " at row 2, column 3; its values are codes, whole numbers";
    EXPECT_EQ(run.Console().find(entry) != std::string::npos, c.code != 0) << entry << "\n" << run.Console();
  }
}

// The zone grid's header fixes the size of every grid of the run: a damaged
// one must not make the set-up allocate and touch 8 GB before it fails.
TEST(Zones, ZoneHeaderClaimingMoreThanItsFileHoldsEndsSetUpBeforeAllocating) {
  // 40000 columns, 25000 rows in files of 200 bytes
  const auto binary = [](auto value) {
    using T = decltype(value);
    std::vector<T> values = {T(40000), T(25000), T(3500000), T(5200000), T(100), T(-9999), 0, 0, 0, 0, 0, 0};
    values.resize(200 / sizeof(T), T(1));
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
  };
  std::string ascii =
      "ncols 40000\nnrows 25000\nxllcorner 3500000\nyllcorner 5200000\ncellsize 100\nNODATA_value -9999\n";
  while (ascii.size() < 200) ascii += "1 ";
  ascii.resize(200);
  struct Case {
    const char* name;
    std::string content;
    std::string message;
  };
  const Case cases[] = {
      {"ascii", ascii, "(1000000000 values, at least 1999999999 bytes), the file has 200 bytes"},
      {"double", binary(0.0), "(1000000000 values, 8000000096 bytes with the header), the file has 200 bytes"},
      {"float", binary(0.0f), "(1000000000 values, 4000000048 bytes with the header), the file has 200 bytes"},
  };
  for (const Case& c : cases) {
    SetupDriver run([&](SetupDriver& s) { kavro_test::WriteFile(s.Path("grids/zones.asc"), c.content); });
    EXPECT_EQ(run.Run(), 22) << c.name << "\n" << run.Console();
    EXPECT_NE(run.Console().find("zones.asc: the header claims 25000 rows of 40000 columns " + c.message),
              std::string::npos)
        << c.name << "\n" << run.Console();
  }
}

// What a user met: the program allocated and touched 8 GB for such a header,
// or ended with an allocation error naming neither file nor size under a
// memory limit. Under a limit of 2 GB it now ends with 22 naming both.
TEST(Zones, RunOnAZoneGridClaimingAThousandTimesMoreCellsEndsWith22UnderAMemoryLimit) {
#ifdef KAVRO_CHECKED_BUILD
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit under a memory limit";
#endif
  kavro_test::TempDir dir;
  kavro_test::CopyExample(dir);
  std::string zones = "ncols 40000\nnrows 25000\nxllcorner 3500000\nyllcorner 5200000\ncellsize 100\n"
                      "NODATA_value -9999\n";
  while (zones.size() < 200) zones += "1 ";
  zones.resize(200);
  kavro_test::WriteFile(dir / "grids/zones.asc", zones);
  const kavro_test::CommandResult run = kavro_test::RunCommand(
      "ulimit -v 2097152; OMP_NUM_THREADS=2 '" + kavro_test::KavroBinary() + "' valley.ini", dir.path().string());
  EXPECT_EQ(run.exitCode, 22) << kavro_test::Tail(run.output);
  EXPECT_NE(run.output.find("zones.asc: the header claims 25000 rows of 40000 columns (1000000000 values, at least "
                            "1999999999 bytes), the file has 200 bytes"),
            std::string::npos)
      << kavro_test::Tail(run.output);
}

// The zone grid's geometry comes from the same file as its cells: below the
// input folder, not from a file of that name in the working folder.
TEST(Zones, ZoneHeaderIsReadFromTheInputFolder) {
  SetupDriver run([](SetupDriver& s) {
    std::filesystem::create_directories(s.Path("state"));
    std::filesystem::copy(s.Path("grids"), s.Path("state/grids"));
    s.Replace("valley.ini", "InitialStateDirectory = ./", "InitialStateDirectory = state/");
    SetupDriver::WriteGrid(s.Path("grids/zones.asc"), [](int, int) { return 1.0; }, 13, 11);
  });
  ASSERT_EQ(run.Run(), 0) << run.Console();
  EXPECT_EQ(run.setup->Geometry().ncols, SetupDriver::kColumns);
  EXPECT_EQ(run.setup->Geometry().nrows, SetupDriver::kRows);
  EXPECT_EQ(run.setup->Zones().zoneCount, 3);
}

// The readers take the copy this run made of its control file: a copy
// removed after the first step is no failure.
TEST(Zones, ControlFileCopyGoneAfterStepOneIsStillRead) {
  SetupDriver run;
  run.log = std::make_unique<DiagnosticsLog>("diag.xml", kDebug, run.console);
  int32_t error = 0, done = 0;
  run.setup = std::make_unique<defaultini>(error, *run.log, "valley.ini", &run.statistics, 200, 2, &run.store);
  run.setup->RunInitStep(done);
  std::filesystem::remove(run.Path("valley.ini.$$$"));
  run.code = kavro_test::CodeOf([&] { run.setup->RunInitStep(done); });
  EXPECT_EQ(run.code, 0) << run.Console();
}

// The zone grid's header fixes the size of every grid of the run: a size or
// cell size no grid can have ends the set-up with code 22 naming the value,
// where it stands and why, in text and in binary grids.
TEST(Zones, ImpossibleZoneHeaderValueIsNamedWithItsLine) {
  struct Case {
    size_t line;  // of the header, from 0
    std::string text;
    std::string message;
  };
  const std::string count = "; a grid has from 1 to 99999999 columns and rows";
  const Case cases[] = {
      {0, "ncols 0", "the number of columns (ncols) in line 1 of the header is 0" + count},
      {0, "ncols 0.5", "the number of columns (ncols) in line 1 of the header is 0.5" + count},
      {1, "nrows -3", "the number of rows (nrows) in line 2 of the header is -3" + count},
      {4, "cellsize 0", "the cell size (cellsize) in line 5 of the header is 0; the cell size must be above 0"},
      {4, "cellsize -417", "the cell size (cellsize) in line 5 of the header is -417; the cell size must be above 0"},
      {4, "cellsize nan", "the cell size (cellsize) in line 5 of the header is nan; it must be a finite number"},
      {2, "xllcorner inf", "the x of the lower left corner (xllcorner) in line 3 of the header is inf; it must be a "
                           "finite number"},
      {1, "nrows ten", "the number of rows (nrows) in line 2 of the header is ten, not a number"},
      // without its line the header takes the first value for a key word
      {5, "", "the header has no NODATA_value line (the number \""},
  };
  for (const Case& c : cases) {
    SetupDriver run([&](SetupDriver& s) {
      std::vector<std::string> lines = kavro_test::SplitLines(kavro_test::ReadFile(s.Path("grids/zones.asc")));
      lines[c.line] = c.text;
      std::string text;
      for (const std::string& line : lines) text += line + "\n";
      kavro_test::WriteFile(s.Path("grids/zones.asc"), text);
    });
    EXPECT_EQ(run.Run(), 22) << c.text << "\n" << run.Console();
    EXPECT_NE(run.Console().find("error reading ./grids/zones.asc: " + c.message), std::string::npos)
        << c.text << "\n" << run.Console();
  }
  for (const double cellSize : {0.0, -417.0}) {
    SetupDriver run([&](SetupDriver& s) {
      std::vector<double> values = {12, 10, 3500000, 5200000, cellSize, -9999, 0, 0, 0, 0, 0, 0};
      values.resize(12 + 12 * 10, 1.0);
      kavro_test::WriteFile(s.Path("grids/zones.asc"),
                            std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double)));
    });
    EXPECT_EQ(run.Run(), 22) << cellSize << "\n" << run.Console();
    EXPECT_NE(run.Console().find("error reading ./grids/zones.asc: the cell size (value #5 of the header) is " +
                                 FormatText("%g", cellSize) + "; the cell size must be above 0"),
              std::string::npos)
        << run.Console();
  }
}

}  // namespace zones_test
