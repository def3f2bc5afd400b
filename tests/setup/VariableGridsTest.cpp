// Variable grids, periodic replacement of standard grids, and the per-step
// outputs and statistics of the set-up object's grids.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "SetupDriver.h"

using kavro_test::ReadFile;
using kavro_test::SetupDriver;

namespace variable_grids_test {

namespace {

// Marks a cell without a value. The tests compare it exactly, both for cells outside the catchment
// and for holes inside it.
constexpr double kNodata = -9999.0;

std::string DatedName(const std::string& file, int year, int month, int day, int hour) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "_%04d%02d%02d%02d", year, month, day, hour);
  return file + stamp;
}

std::vector<std::string> Lines(const std::string& text) { return kavro_test::SplitLines(text); }

// Splits at tabs and keeps empty fields between two tabs, so the column numbers stay right. A tab
// at the very end adds no further field.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  return fields;
}

}  // namespace

// Covers both sources of a variable grid: "holes" is read from a file and filled where it has no
// value, "constant" has read flag 0 and is made from its default value alone.
TEST(VariableGrids, AreReadOrFilledBehindTheOtherGrids) {
  SetupDriver run([](SetupDriver& s) {
    // a hole on a valid cell of the catchment's centre
    SetupDriver::WriteGrid(s.Path("grids/holes.asc"), [](int r, int c) { return r == 5 && c == 6 ? kNodata : 2.5; });
    s.SetSection("[variable_grids]",
                 "2\n"
                 "grids/holes.asc holes 2 7   file, identifier, fill code, default value\n"
                 "1                           write code\n"
                 "1                           read flag\n"
                 "nofile.asc constant 0 3\n"
                 "0\n"
                 "0\n");
  });
  ASSERT_EQ(run.Run(), 0) << run.Console();
  const int32_t first = run.setup->FirstVariableGridPosition();
  EXPECT_EQ(run.setup->VariableGridCount(), 2);
  // Variable grids take consecutive store positions in the order of their lines, starting directly
  // behind the MPIHalo grid.
  EXPECT_EQ(first, run.setup->FindGrid("MPIHalo", true) + 1);
  EXPECT_EQ(run.Position("holes"), first);
  EXPECT_EQ(run.Position("constant"), first + 1);
  EXPECT_EQ(run.store[first].units, 1);

  const Matrix holes = run.Grid("holes"), constant = run.Grid("constant");
  // The hole must lie on a valid cell, or the fill check after it would prove nothing.
  ASSERT_TRUE(run.Valid(5, 6));
  EXPECT_EQ(holes[5][6], 7.0);  // fill code 2 takes the line's default value
  for (int r = 1; r <= SetupDriver::kRows; ++r)
    for (int c = 1; c <= SetupDriver::kColumns; ++c) {
      // nofile.asc is not created by this test, so a set-up that ignored the read flag would have
      // no file to read. The default 3 goes to valid cells only; the rest keep the no-data value.
      EXPECT_EQ(SetupDriver::Cell(constant, r, c), run.Valid(r, c) ? 3.0 : kNodata) << r << "," << c;
      if (run.Valid(r, c) && !(r == 5 && c == 6)) {
        EXPECT_EQ(holes[r][c], 2.5);
      }
    }
}

// A count below 0 is none, as 0: the grids registered before keep their
// count (no store position is given up) and the lines after it are not read.
TEST(VariableGrids, ACountBelowZeroIsNone) {
  // Holds the grid count of the first pass, with "0" in the section, as the measure for the pass
  // with "-1". The value 0 means not taken yet.
  int32_t grids = 0;
  for (const char* count : {"0", "-1"}) {
    SetupDriver run([&](SetupDriver& s) {
      s.SetSection("[variable_grids]", std::string(count) + "\nnofile.asc constant 0 3\n0\n0\n");
    });
    ASSERT_EQ(run.Run(), 0) << count << "\n" << run.Console();
    EXPECT_EQ(run.setup->VariableGridCount(), 0) << count;
    EXPECT_EQ(run.setup->FirstVariableGridPosition(), 0) << count;
    EXPECT_EQ(run.Grid("constant"), nullptr) << count;
    if (grids == 0) grids = run.setup->GridCount();
    EXPECT_EQ(run.setup->GridCount(), grids) << count;
  }
}

// Text that cannot be read as the expected values ends with code 17, a grid file that cannot be
// opened with 21. Run returns the code here instead of throwing, unlike the periodic update in the
// later tests.
TEST(VariableGrids, BadSectionsEndWithTheirCode) {
  struct Case {
    const char* name;
    std::function<void(SetupDriver&)> change;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"section missing", [](SetupDriver& s) { s.Replace("valley.ini", "[variable_grids]", "[variable_grid]"); }, 17,
       "[variable_grids]; (EOF)not found!"},
      {"count unreadable", [](SetupDriver& s) { s.SetSection("[variable_grids]", "two\n"); }, 17,
       " number of variable grids "},
      {"line short of a value", [](SetupDriver& s) { s.SetSection("[variable_grids]", "1\ngrids/x.asc x one 0\n1\n1\n"); },
       17, "file for vargrid 1 or the identifier or the fillcode or the defaultvalue (which is new in version 7.7)"},
      {"read flag missing", [](SetupDriver& s) { s.SetSection("[variable_grids]", "1\ngrids/x.asc x 1 0\n1\n"); }, 17,
       "Readgrid for a variable grid "},
      {"grid file missing",
       [](SetupDriver& s) { s.SetSection("[variable_grids]", "1\ngrids/missing.asc x 1 0\n0\n1\n"); }, 21,
       "still error opening ./grids/missing.asc"},
  };
  for (const Case& c : cases) {
    SetupDriver run(c.change);
    EXPECT_EQ(run.Run(), c.code) << c.name << "\n" << run.Console();
    EXPECT_NE(run.Console().find(c.message), std::string::npos) << c.name << "\n" << run.Console();
  }
}

// A standard grid "lai" replaced from date-stamped files. Only the files the
// grid should be replaced from exist, so an unexpected replacement ends with
// the reader's code; after each call the grid holds the value of the file
// read last (or of the set-up grid, 0.5).
TEST(VariableGrids, PeriodicGridsAreReplacedAtTheirSteps) {
  // Date of one update call. The hour runs from 1 to 24, and a daily step carries hour 24.
  struct Date {
    int year, month, day, hour;
  };
  struct Case {
    const char* name;
    const char* keys;
    std::vector<Date> calls;
    std::vector<double> expected;  // grid value after each call
  };
  std::vector<Case> cases;
  {
    // daily unit, hourly steps: the first call, then the first step of each later day
    Case c{"D 1 1 hourly", "periodicity = 1 D 1;", {}, {}};
    for (int h = 7; h <= 24; ++h) c.calls.push_back({2001, 1, 1, h});
    for (int h = 1; h <= 3; ++h) c.calls.push_back({2001, 1, 2, h});
    // Hours 7 to 24 are 18 calls, numbered 0 to 17, and keep the value 100 of the first file. Call
    // 18 is hour 1 of the next day, so its file holds 118, which stays for the remaining two
    // calls.
    for (size_t i = 0; i < c.calls.size(); ++i) c.expected.push_back(i < 18 ? 100.0 : 118.0);
    cases.push_back(c);
  }
  // a daily grid under daily steps is read every day
  cases.push_back({"D 1 1 daily", "periodicity = 1 D 1;", {{2001, 1, 1, 24}, {2001, 1, 2, 24}, {2001, 1, 3, 24}},
                   {100, 101, 102}});
  // The last number of the key moves the replacement to the second hour of the day. Call 0 at hour
  // 1 keeps the set-up value 0.5, call 1 reads 101, and the next day changes at call 4, which
  // gives 104.
  cases.push_back({"H counts days as D", "periodicity = 1 H 2;", {{2001, 1, 1, 1}, {2001, 1, 1, 2}, {2001, 1, 1, 3},
                   {2001, 1, 2, 1}, {2001, 1, 2, 2}}, {0.5, 101, 101, 101, 104}});
  {
    // three-monthly: the run's first month is period 1
    Case c{"M 3 1 daily", "periodicity = 3 M 1;", {}, {}};
    double value = 0.5;
    // The run starts on 15 January and has two calls in that month, then three in each later one.
    // January is period 1 although it is incomplete, so the replacements fall on 1 March and 1
    // June.
    for (int month = 1; month <= 7; ++month)
      for (int day = month == 1 ? 15 : 1; day <= 3 || (month == 1 && day <= 16); ++day) {
        // Must come before the push_back, while the size still equals the number of the coming
        // call. Two calls in January and three in February make 1 March call 5, so the value is
        // 105; 1 June is call 14 and gives 114.
        if ((month == 3 || month == 6) && day == 1) value = 100.0 + static_cast<double>(c.calls.size());
        c.calls.push_back({2001, month, day, 24});
        c.expected.push_back(value);
      }
    cases.push_back(c);
  }
  // a temporary replacement holds for its step and the next; then the set-up grid is back
  cases.push_back({"not persistent", "periodicity = 1 D 1; persistent = 0 2;",
                   {{2001, 1, 1, 1}, {2001, 1, 1, 2}, {2001, 1, 1, 3}, {2001, 1, 1, 4}}, {100, 100, 0.5, 0.5}});
  // without a duration a temporary replacement holds for its own step only
  cases.push_back({"not persistent, no duration", "periodicity = 1 D 1; persistent = 0;",
                   {{2001, 1, 1, 1}, {2001, 1, 1, 2}, {2001, 1, 1, 3}}, {100, 0.5, 0.5}});
  cases.push_back({"persistent, no duration", "periodicity = 1 D 1; persistent = 1;",
                   {{2001, 1, 1, 1}, {2001, 1, 1, 2}}, {100, 100}});
  // a unit without H, D, M or Y counts nothing
  cases.push_back({"no unit", "periodicity = 1 week 1;", {{2001, 1, 1, 1}, {2001, 1, 2, 1}}, {0.5, 0.5}});

  for (const Case& c : cases) {
    SetupDriver run([&](SetupDriver& s) {
      SetupDriver::WriteGrid(s.Path("lai.asc"), [](int, int) { return 0.5; });
      s.AddStandardGrids(1, std::string("lai.asc lai fillcode = 0; ") + c.keys + "\n");
      for (size_t i = 0; i < c.calls.size(); ++i) {
        // A file for call i holds 100 + i, so the grid value tells which call was read last. A
        // file is written only where the expected value is that of the call itself: in the first
        // case call 17 expects 100, not 117, and gets none, while call 18 expects 118 and gets
        // one.
        const bool read = c.expected[i] == 100.0 + static_cast<double>(i);
        const Date& d = c.calls[i];
        if (read)
          SetupDriver::WriteGrid(s.Path(DatedName("lai.asc", d.year, d.month, d.day, d.hour)),
                                 [&](int, int) { return 100.0 + static_cast<double>(i); });
      }
    });
    ASSERT_EQ(run.Run(), 0) << c.name << "\n" << run.Console();
    const Matrix lai = run.Grid("lai");
    // The matrix and this reference are taken once, before the updates. The test thus also
    // requires that a replacement writes into the same storage and keeps the store entry in place.
    const uint64_t& revision = run.store[run.Position("lai")].revision;
    try {
      for (size_t i = 0; i < c.calls.size(); ++i) {
        const Date& d = c.calls[i];
        const double before = lai[5][6];
        // Copies the number, because `revision` is a reference and will show the new state after
        // the update.
        const uint64_t seen = revision;
        run.setup->UpdatePeriodicGrids(StepDate{d.year, d.month, d.day, d.hour});
        ASSERT_EQ(lai[5][6], c.expected[i]) << c.name << ", call " << i;
        // a replaced or restored grid is marked rewritten for the readers that keep terms of it
        if (lai[5][6] != before) {
          EXPECT_GT(revision, seen) << c.name << ", call " << i;
        }
      }
    } catch (const ModelError& e) {
      // Turns a failed read, such as a replacement at a step without a file, into a test failure
      // that names the case, and lets the remaining cases run.
      ADD_FAILURE() << c.name << ": code " << e.code() << "\n" << run.Console();
    }
  }
}

// The set-up succeeds because it needs only lai.asc itself. The dated file is first looked for by
// the update, which reports its absence by throwing.
TEST(VariableGrids, MissingDateStampedFileEndsTheRun) {
  SetupDriver run([](SetupDriver& s) {
    SetupDriver::WriteGrid(s.Path("lai.asc"), [](int, int) { return 0.5; });
    s.AddStandardGrids(1, "lai.asc lai fillcode = 0; periodicity = 1 D 1;\n");
  });
  ASSERT_EQ(run.Run(), 0) << run.Console();
  try {
    run.setup->UpdatePeriodicGrids(StepDate{2001, 1, 1, 7});
    // Reached only if the update returned without throwing.
    ADD_FAILURE() << "no failure";
  } catch (const ModelError& e) {
    EXPECT_EQ(e.code(), 21);
  }
  EXPECT_NE(run.Console().find("still error opening ./lai.asc_2001010107"), std::string::npos) << run.Console();
}

// Replaced (and restored) code grids hold table positions, as after set-up.
TEST(VariableGrids, PeriodicCodeGridsAreRecoded) {
  struct Case {
    const char* name;
    std::function<void(SetupDriver&)> change;
    const char* grid;      // its name after set-up
    double replacedCode;   // every cell of the date-stamped file
    double position;       // its table position
  };
  // Renames code 1 to 7 while leaving it first in its table, so code 7 differs from its position 1
  // and a grid left with raw codes is noticed. Odd columns hold 7 and even columns 2, and the
  // replacement lasts for one step.
  const auto landuseCodes = [](SetupDriver& s) {
    s.Replace("valley.ini", "1 forest method", "7 forest method");
    SetupDriver::WriteGrid(s.Path("grids/landuse.asc"), [](int, int c) { return c % 2 ? 7.0 : 2.0; });
    s.Replace("valley.ini", "landuse fillcode = 1;", "landuse fillcode = 1; periodicity = 1 D 1; persistent = 0 1;");
  };
  const Case cases[] = {
      {"land use", landuseCodes, "landuse1", 7.0, 1.0},
      {"soil", [](SetupDriver& s) {
         // The same arrangement for soil: code 5 stands at table position 1, in the odd columns.
         s.Replace("valley.ini", "1 loam {", "5 loam {");
         SetupDriver::WriteGrid(s.Path("grids/soil.asc"), [](int, int c) { return c % 2 ? 5.0 : 2.0; });
         s.Replace("valley.ini", "soil_types fillcode = 1;",
                   "soil_types fillcode = 1; periodicity = 1 D 1; persistent = 0 1;");
       }, "soil_types", 5.0, 1.0},
  };
  for (const Case& c : cases) {
    SetupDriver run([&](SetupDriver& s) {
      c.change(s);
      // Compares with a std::string, since two character pointers would be compared by address and
      // not by text.
      const std::string file = c.grid == std::string("soil_types") ? "grids/soil.asc" : "grids/landuse.asc";
      SetupDriver::WriteGrid(s.Path(DatedName(file, 2001, 1, 1, 1)), [&](int, int) { return c.replacedCode; });
    });
    ASSERT_EQ(run.Run(), 0) << c.name << "\n" << run.Console();
    const Matrix grid = run.Grid(c.grid);
    ASSERT_NE(grid, nullptr) << c.name;
    run.setup->UpdatePeriodicGrids(StepDate{2001, 1, 1, 1});
    for (int r = 1; r <= SetupDriver::kRows; ++r)
      for (int col = 1; col <= SetupDriver::kColumns; ++col)
        if (run.Valid(r, col)) {
          // The dated file holds the one replaced code in every cell, so each valid cell has to
          // show position 1, the even columns included.
          ASSERT_EQ(grid[r][col], c.position) << c.name << " " << r << "," << col;
        }
    // the set-up grid comes back as positions too
    run.setup->UpdatePeriodicGrids(StepDate{2001, 1, 1, 2});
    for (int r = 1; r <= SetupDriver::kRows; ++r)
      for (int col = 1; col <= SetupDriver::kColumns; ++col)
        if (run.Valid(r, col)) {
          // The dated grid held a single value, so the column pattern can only come from the
          // set-up grid. Odd columns are back at position 1 and even ones at 2, not at the codes 7
          // or 5.
          ASSERT_EQ(grid[r][col], col % 2 ? 1.0 : 2.0) << c.name << " " << r << "," << col;
        }
  }
}

TEST(VariableGrids, PeriodicLanduseRefreshesTheLayerGrids) {
  SetupDriver run([](SetupDriver& s) {
    // Code 7 is the first type and code 9 the second. Every cell starts as 7 and the dated file
    // turns it into 9, so the type position changes from 1 to 2 and the layers from 1, 2, 4 to 2,
    // 4 and no value.
    s.Replace("valley.ini", "[landuse_table]",
              "[multilayer_landuse]\n2 types\n7 mixed { Landuse_Layers = 1, 2, 4; }\n"
              "9 open { Landuse_Layers = 2, 4, -9999; }\n\n[landuse_table]");
    SetupDriver::WriteGrid(s.Path("grids/landuse.asc"), [](int, int) { return 7.0; });
    SetupDriver::WriteGrid(s.Path(DatedName("grids/landuse.asc", 2001, 1, 1, 1)), [](int, int) { return 9.0; });
    s.Replace("valley.ini", "landuse fillcode = 1;", "landuse fillcode = 1; periodicity = 1 D 1;");
  });
  ASSERT_EQ(run.Run(), 0) << run.Console();
  ASSERT_EQ(run.setup->LanduseLayers(), 3);
  run.setup->UpdatePeriodicGrids(StepDate{2001, 1, 1, 1});
  // The layer grids are derived from the land use grid and have no dated files here. Each must
  // still be marked as rewritten, and exactly once for one replacement.
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(run.store[run.Position("landuse" + std::to_string(k))].revision, 1u) << k;
  const Matrix landuse = run.Grid("landuse");
  const double expected[4] = {2.0, 2.0, 4.0, kNodata};  // type position, then its three layers
  for (int r = 1; r <= SetupDriver::kRows; ++r)
    for (int c = 1; c <= SetupDriver::kColumns; ++c) {
      if (!run.Valid(r, c)) continue;
      ASSERT_EQ(landuse[r][c], expected[0]);
      for (int k = 1; k <= 3; ++k)
        ASSERT_EQ(run.Grid("landuse" + std::to_string(k))[r][c], expected[k]) << k << ": " << r << "," << c;
    }
}

// Builds a grid whose mean in each zone is known beforehand. A cell holds 1.5 times its zone code,
// so zones 1, 2 and 3 must give 1.5, 3 and 4.5 whatever their size.
TEST(VariableGrids, StatisticsSkipHolesAndAreWeightedPerZone) {
  SetupDriver run;
  // 1.5 times the zone code, with an unfilled hole in zone 2
  const std::vector<std::string> zones = Lines(ReadFile(run.Path("grids/zones.asc")));
  std::string text;
  for (size_t i = 0; i < zones.size(); ++i) {
    // The first six lines are the grid header and are copied unchanged, so the new grid keeps the
    // shape and position of the zone grid.
    if (i < 6) {
      text += zones[i] + "\n";
      continue;
    }
    std::istringstream row(zones[i]);
    double z;
    for (int c = 1; row >> z; ++c) {
      // Line index 6 is grid row 1, so i - 5 is the row: the hole lies in row 5, column 6, which
      // is reached at i = 10.
      const bool hole = i - 5 == 5 && c == 6;
      char number[32];
      // Cells without a zone keep -9999 as it is; multiplied they would become -14998.5 and count
      // as ordinary values.
      std::snprintf(number, sizeof number, "%s%g", c > 1 ? " " : "", hole || z == kNodata ? kNodata : 1.5 * z);
      text += number;
    }
    text += "\n";
  }
  kavro_test::WriteFile(run.Path("grids/zonal.asc"), text);
  // Fill code 0 leaves the hole open, so the statistics meet a valid cell without a value.
  // Included in the mean, its -9999 would pull zone 2 far below 3.
  run.AddStandardGrids(1, "grids/zonal.asc zonal fillcode = 0; statfile = zonal.txt ; statcode = 2001;\n");
  ASSERT_EQ(run.Run(true), 0) << run.Console();
  ASSERT_TRUE(run.Valid(5, 6));
  // One complete step: begin, add the grids, end with the date. The flush has to come before the
  // file is read back.
  run.setup->BeginGridStatistics();
  run.setup->AddGridStatistics();
  run.setup->EndGridStatistics(StepDate{2021, 7, 1, 24});
  run.setup->FlushGridStatistics();

  const std::vector<std::string> lines = Lines(ReadFile(run.Path("output/zonal.txt")));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t\"3\"\ttot_average");
  EXPECT_EQ(lines[1], "zonal_submodel:(default)");
  const std::vector<std::string> row = Fields(lines.back());
  // Four date fields, three zones and the total average make eight. The zone means therefore start
  // at index 4.
  ASSERT_EQ(row.size(), 8u) << lines.back();
  EXPECT_EQ(std::stoi(row[0]), 2021);
  EXPECT_EQ(row[4], "1.50000");
  EXPECT_EQ(row[5], "3.00000");
  EXPECT_EQ(row[6], "4.50000");
  EXPECT_EQ(run.statistics[0].name, std::string("zonal_submodel:(default)"));
}

// Each grid is handed to its write codes once per step: a second call at the
// same date would add "_001" to a date-stamped name.
TEST(VariableGrids, OutputsWriteStandardAndVariableGridsOncePerStep) {
  SetupDriver run([](SetupDriver& s) {
    s.Replace("valley.ini", "landuse fillcode = 1; readcode = 1; writecode = 0;",
              "landuse fillcode = 1; readcode = 1; writecode = 2;");
    // Both variable grids have read flag 0, so their file names serve just to name the output:
    // none.asc gives none_20210701.024, with the date in the stem and the hour as a three-digit
    // extension.
    s.SetSection("[variable_grids]", "2\nnone.asc first 0 1\n2\n0\nnone2.asc second 0 2\n2\n0\n");
  });
  ASSERT_EQ(run.Run(), 0) << run.Console();
  run.setup->WriteStandardGridOutputs(StepDate{2021, 7, 1, 24});
  EXPECT_TRUE(run.Exists("output/grids/landuse_20210701.024"));
  // The two output calls share no grids: the one for standard grids must leave the variable grids
  // alone. If it wrote them too, the second call would produce the "_001" names.
  EXPECT_FALSE(run.Exists("output/none_20210701.024"));
  run.setup->WriteVariableGridOutputs(StepDate{2021, 7, 1, 24});
  EXPECT_TRUE(run.Exists("output/none_20210701.024"));
  EXPECT_TRUE(run.Exists("output/none2_20210701.024"));
  for (const char* twice : {"output/grids/landuse_20210701.024_001", "output/none_20210701.024_001",
                            "output/none2_20210701.024_001"})
    EXPECT_FALSE(run.Exists(twice)) << twice;
  // the next step's files
  run.setup->WriteStandardGridOutputs(StepDate{2021, 7, 2, 1});
  // A new date gives new names, so these files appear without a suffix, and hour 1 is written as
  // .001.
  run.setup->WriteVariableGridOutputs(StepDate{2021, 7, 2, 1});
  EXPECT_TRUE(run.Exists("output/grids/landuse_20210702.001"));
  EXPECT_TRUE(run.Exists("output/none2_20210702.001"));
}

}  // namespace variable_grids_test
