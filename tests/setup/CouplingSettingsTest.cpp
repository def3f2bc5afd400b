/*
 * Checks how the coupling section of the control file becomes settings, and how the entity names
 * in it are then bound to grids and statistics. Section supplies a complete text whose blocks a
 * test can replace one at a time; SetupDriver runs the set-up on it, and the result is read
 * through the getters and Coupling(). Errors of form end the set-up run with a code and a console
 * message. Unknown entities pass the set-up and are reported later by ResolveCouplingEntities,
 * which the binding tests call with a hand-made statistics table.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "setup/ExternalCouplingSettings.h"
#include "setup/SetupDriver.h"

using kavro_test::AppendCoupling;
using kavro_test::ReadFile;
using kavro_test::SetupDriver;
using kavro_test::WriteFile;

namespace {

// Several messages end with this text. It begins with its own linefeed, so the expected strings
// append it directly.
const char* const kReason =
    "\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block";

// A complete section; each block can be swapped for a broken one.
struct Section {
  std::string mode = "1          coupling on\n";
  // Only the first word of each line is the value, and the words behind it are remarks: "250
  // wait interval [ms]" is read as 250.
  std::string head = "sem_in.txt  inbound semaphore\n250        wait interval [ms]\nD  rhythm\n15   step [min]\n";
  // An entry holds file name, entity, fill code and rename code. The leading count must match the
  // number of entries, as the next block is found only by position.
  std::string reads = "2\next_gw.asc GWTableExtern 1 1\next_al.asc albedo 0 0\n";
  // "sum" in lower case is deliberate: it is accepted as a word but must not start an
  // accumulation.
  std::string writes = "3\nsum.asc soil_types Sum\nlower.asc soil_types sum\ntotal.asc albedo SumTotal_DMY\n";
  std::string stats = "1\nstat.txt soil_types Mean\n";
  std::string tail = "sem_out.txt  outbound semaphore\nGo  content\n";
  // The blocks carry no names, so this order is the format itself.
  std::string Text() const { return mode + head + reads + writes + stats + tail; }
};

}  // namespace

TEST(CouplingSettings, CompleteSectionIsReadIntoTheSettings) {
  SetupDriver run([](SetupDriver& s) { AppendCoupling(s, Section().Text()); });
  ASSERT_EQ(run.Run(), 0) << run.Console();
  defaultini& setup = *run.setup;
  EXPECT_TRUE(setup.IsCouplingOn());
  EXPECT_EQ(setup.GetInboundSemaphoreFile(), "sem_in.txt");
  EXPECT_EQ(setup.GetWaitInterval(), 250);
  EXPECT_EQ(setup.GetCouplingRhythm(), 'D');
  EXPECT_EQ(setup.GetExternalTimeStep(), 15);
  EXPECT_EQ(setup.GetOutboundSemaphoreFile(), "sem_out.txt");
  EXPECT_EQ(setup.GetSemaphoreContent(), "Go");
  // The answer depends on the read entries alone; no entity has been bound at this point.
  EXPECT_TRUE(setup.HasExternalGroundwaterTable());

  const ExternalCouplingSettings& c = *setup.Coupling();
  ASSERT_EQ(c.readGrids.size(), 2u);
  EXPECT_EQ(c.readGrids[1].fileName, "ext_al.asc");
  EXPECT_EQ(c.readGrids[1].entity, "albedo");
  EXPECT_EQ(c.readGrids[0].fillCode, 1);
  EXPECT_EQ(c.readGrids[1].renameCode, 0);
  ASSERT_EQ(c.writeGrids.size(), 3u);
  ASSERT_EQ(c.statistics.size(), 1u);
  EXPECT_EQ(c.statistics[0].fileName, "stat.txt");
  EXPECT_EQ(c.statistics[0].writeCode, "Mean");

  // "Sum" and every "SumTotal..." code add up, the lower-case word is no code
  EXPECT_EQ(c.writeGrids[1].accumulation, nullptr);
  for (const CouplingWriteGrid* g : {&c.writeGrids[0], &c.writeGrids[2]}) {
    ASSERT_NE(g->accumulation, nullptr) << g->writeCode;
    // The set-up already creates the accumulation grid, with 0 in valid cells and nodata
    // elsewhere. Adding can start with the first step, and cells outside the area stay marked.
    for (int r = 1; r <= SetupDriver::kRows; ++r)
      for (int c2 = 1; c2 <= SetupDriver::kColumns; ++c2)
        ASSERT_EQ(SetupDriver::Cell(g->accumulation, r, c2), run.Valid(r, c2) ? 0.0 : -9999.0) << r << " " << c2;
  }
}

TEST(CouplingSettings, SectionThatLeavesCouplingOff) {
  struct Case {
    const char* what;
    std::string section;  // empty: no section at all
  };
  Section two;
  // Only the mode differs from the complete section, so the rest still has to be parsed without
  // error.
  two.mode = "2\n";
  const Case cases[] = {
      {"no section", ""},
      {"mode 0 ignores a broken rest", "0\nnot a name\nx\n%\n"},
      {"mode 2 reads everything but stays off", two.Text()},
  };
  for (const Case& k : cases) {
    SetupDriver run([&](SetupDriver& s) {
      if (!k.section.empty()) AppendCoupling(s, k.section);
    });
    // Coupling that is left off counts as a normal result, so the set-up must complete with code
    // 0.
    ASSERT_EQ(run.Run(), 0) << k.what << run.Console();
    EXPECT_FALSE(run.setup->IsCouplingOn()) << k.what;
    EXPECT_EQ(run.Console().find("FATAL"), std::string::npos) << k.what;
    // 'I' and an empty list are the defaults when nothing is read. Mode 2 reads on, so it shows
    // 'D' and three write grids although coupling stays off.
    EXPECT_EQ(run.setup->GetCouplingRhythm(), k.section == two.Text() ? 'D' : 'I') << k.what;
    EXPECT_EQ(run.setup->Coupling()->writeGrids.size(), k.section == two.Text() ? 3u : 0u) << k.what;
  }
}

TEST(CouplingSettings, MalformedSectionFailsWithItsCodeAndMessage) {
  struct Case {
    const char* what;
    std::string section;
    int code;
    std::string message;
  };
  // Each call starts from a fresh complete section and changes one block, so an error can be
  // traced to that block and does not carry over to the next case.
  const auto with = [](auto change) {
    Section s;
    change(s);
    return s.Text();
  };
  const std::string rhythm =
      "-----------------error------------\nerror reading Coupling Mode (I, H, D, M or Y) for external gw "
      "table grid defaults" +
      std::string(kReason);
  // One character above the limit of 49; the matching case just below the table of cases uses
  // exactly 49.
  const std::string longCode(50, 'C');
  // Code 10 belongs to a rhythm or list entry that cannot be read, 17 to a bad wait interval, an
  // absent outbound semaphore or an overlong write code. The rhythm letter must be the very first
  // character of its line, so " D" and an empty line fail like a lower-case letter. The entries
  // that are cut short end the whole text, so that no later line can be taken for the value they
  // lack.
  const Case cases[] = {
      {"lower-case rhythm", with([](Section& s) { s.head = "a\n100\nd\n15\n"; }), 10, rhythm},
      {"blank before the rhythm", with([](Section& s) { s.head = "a\n100\n D\n15\n"; }), 10, rhythm},
      {"empty rhythm line", with([](Section& s) { s.head = "a\n100\n\nD\n15\n"; }), 10, rhythm},
      {"wait interval no number", with([](Section& s) { s.head = "a\nsoon\nD\n15\n"; }), 17,
       "wait interval for scanning for external grids "},
      {"read entry with a word for the fill code", with([](Section& s) { s.reads = "1\next.asc landuse one 1\n"; }), 10,
       "error reading external (read) grid name/entity/fill code/rename code defaults" + std::string(kReason)},
      {"write entry cut short by the end", "1\na\n100\nI\n15\n0\n1\nsum.asc landuse\n", 10,
       "error reading external (write) grid name/entity/Writecodedefaults" + std::string(kReason)},
      {"statistic entry cut short by the end", "1\na\n100\nI\n15\n0\n0\n1\nstat.txt\n", 10,
       "error reading external (write) Statfile name/entity/writecodedefaults" + std::string(kReason)},
      {"missing outbound semaphore", "1\na\n100\nI\n15\n0\n0\n0\n", 17,
       "semaphore file name for informing the external model "},
      {"write code longer than 49 characters",
       with([&](Section& s) { s.writes = "1\nsum.asc albedo " + longCode + "\n"; }), 17,
       "external (write) grid write code of 50 characters (at most 49)"},
  };
  for (const Case& k : cases) {
    SetupDriver run([&](SetupDriver& s) { AppendCoupling(s, k.section); });
    EXPECT_EQ(run.Run(), k.code) << k.what << run.Console();
    EXPECT_NE(run.Console().find(k.message), std::string::npos) << k.what << "\n" << run.Console();
  }
  // a write code of exactly 49 characters is fine
  SetupDriver run([&](SetupDriver& s) {
    // The word is no known write code and still passes: the set-up checks the length, not the
    // meaning.
    AppendCoupling(s, with([](Section& x) { x.writes = "1\nsum.asc albedo " + std::string(49, 'C') + "\n"; }));
  });
  EXPECT_EQ(run.Run(), 0) << run.Console();
}

// The readers take the copy this run made of its control file, whatever
// happens to the file of that name meanwhile.
TEST(CouplingSettings, ACopyRemovedDuringTheSetUpIsStillRead) {
  SetupDriver run([](SetupDriver& s) { AppendCoupling(s, Section().Text()); });
  // Log and set-up object are made by hand here because the test has to stop between two steps,
  // which Run() does not allow.
  run.log = std::make_unique<DiagnosticsLog>("diag.xml", kDebug, run.console);
  int32_t error = 0;
  run.setup = std::make_unique<defaultini>(error, *run.log, "valley.ini", &run.statistics, 200, 2, &run.store);
  int32_t done = 0;
  while (run.setup->StepCounter() < 22) run.setup->RunInitStep(done);
  // This is the working copy with its added suffix, not valley.ini itself. The next step has to
  // succeed without finding it under that name.
  std::filesystem::remove(run.Path("valley.ini.$$$"));
  EXPECT_EQ(kavro_test::CodeOf([&] { run.setup->RunInitStep(done); }), 0) << run.Console();
  EXPECT_TRUE(run.setup->IsCouplingOn());
}

// ------------------------------------------------------------------ binding

namespace {

// A table of registered statistics made by hand: each name gets its own arrays.
struct HandTable {
  StatisticsTable table;
  std::vector<std::vector<double>> arrays;
  std::vector<std::vector<uint64_t>> codes;
  std::vector<std::string> names;
  // The table keeps bare pointers into the vectors and strings of this object. They are therefore
  // sized before any address is taken, and the object must stay alive and must not be copied while
  // the table is in use, since a copy would still point into the original.
  explicit HandTable(const std::vector<std::string>& registered) : names(registered) {
    // Name i owns arrays 3i to 3i + 2 for row values, accumulator and area fractions; name 2 has
    // arrays 6, 7 and 8.
    arrays.resize(names.size() * 3, std::vector<double>(4, 0.0));
    codes.resize(names.size(), std::vector<uint64_t>(4, 0));
    for (size_t i = 0; i < names.size(); ++i) {
      StatisticsTableEntry& e = table[static_cast<int32_t>(i)];
      e.columnCount = 3;
      e.rowValues = arrays[3 * i].data();
      e.columnAccumulator = arrays[3 * i + 1].data();
      e.areaFractions = arrays[3 * i + 2].data();
      e.name = names[i].c_str();
      e.zoneCodes = codes[i].data();
    }
  }
};

// Gives the code of a failed binding, or 0 when every entity was found. The size limits how many
// table entries are searched.
int ResolveCode(SetupDriver& run, StatisticsTable& table, int32_t size) {
  try {
    run.setup->ResolveCouplingEntities(table, size);
  } catch (const ModelError& e) {
    return e.code();
  }
  return 0;
}

}  // namespace

TEST(CouplingSettings, EntitiesBindToStoredGridsAndRegisteredStatistics) {
  SetupDriver run([](SetupDriver& s) {
    Section k;
    k.reads = "1\next.asc soil_types 0 2\n";
    k.writes = "1\nout.asc albedo Current\n";
    k.stats = "2\ns1.txt air_temperature Sum\ns2.txt rain SumTotal\n";
    AppendCoupling(s, k.Text());
  });
  ASSERT_EQ(run.Run(), 0) << run.Console();
  // Two names begin with "air temperature", at positions 1 and 3, so the test can tell which one
  // is taken. The part from "_submodel" on is not given in the control file.
  HandTable hand({"snow cover_submodel:snow", "air temperature_submodel:meteo", "rain_submodel:meteo",
                  "air temperature 2_submodel:meteo"});
  ASSERT_EQ(ResolveCode(run, hand.table, 200), 0) << run.Console();
  const ExternalCouplingSettings& c = *run.setup->Coupling();
  // The entry must refer to the stored grid itself. With a copy, later changes by the model would
  // not reach the export.
  EXPECT_EQ(c.readGrids[0].grid, run.Grid("soil_types"));
  EXPECT_EQ(c.writeGrids[0].grid, run.Grid("albedo"));
  // '_' stands for a blank; the first registered match wins
  EXPECT_EQ(c.statistics[0].record.rowValues, hand.table[1].rowValues);
  EXPECT_EQ(c.statistics[0].record.columnAccumulator, hand.table[1].columnAccumulator);
  EXPECT_EQ(c.statistics[1].record.rowValues, hand.table[2].rowValues);
  EXPECT_EQ(c.statistics[1].record.columnCount, 3);
  // The settings remember the address of the table, so it has to outlive their use.
  EXPECT_EQ(c.table, &hand.table);
  EXPECT_FALSE(run.setup->HasExternalGroundwaterTable());
}

TEST(CouplingSettings, EntitiesThatCannotBeBound) {
  struct Case {
    const char* what;
    std::string reads, writes, stats;
    int32_t tableSize;
    int code;
    std::string message;
  };
  // Each kind of entity has its own code: 1003 for read grids, 1004 for write grids and 1005 for
  // statistics. "Landuse" and "Snow" differ from known names in their capital letter. "rain" is
  // registered at position 2, but a size of 2 covers only positions 0 and 1, so it is not found.
  const Case cases[] = {
      {"read grid unknown", "1\next.asc Landuse 0 2\n", "0\n", "0\n", 200, 1003,
       "-----------------error------------\nerror looking for internal grid to read from ext.asc, with internal "
       "name \"Landuse\"\npossible reason: internal name of the grid is wrong (case sensitive!)"},
      {"write grid unknown", "0\n", "1\nout.asc nothing Sum\n", "0\n", 200, 1004,
       "-----------------error------------\nerror looking for internal grid to write to out.asc with internal name "
       "\"nothing\"\npossible reason: internal name of the grid is wrong (case sensitive!)"},
      {"statistic unknown", "0\n", "0\n", "1\ns.txt Snow Sum\n", 200, 1005,
       "-----------------error------------\nerror looking for zonal statistic with internal name \"Snow\"\npossible "
       "reason: name of the statistic entity is wrong (case sensitive!)"},
      {"statistic beyond the table's size", "0\n", "0\n", "1\ns.txt rain Sum\n", 2, 1005, "\"rain\""},
  };
  for (const Case& k : cases) {
    SetupDriver run([&](SetupDriver& s) {
      Section x;
      // Blocks that are not under test are "0\n", so no other list can fail first.
      x.reads = k.reads, x.writes = k.writes, x.stats = k.stats;
      AppendCoupling(s, x.Text());
    });
    // Set-up does not look the names up, so it has to succeed even with an unknown entity.
    ASSERT_EQ(run.Run(), 0) << k.what << run.Console();
    HandTable hand({"snow cover_submodel:snow", "air temperature_submodel:meteo", "rain_submodel:meteo"});
    EXPECT_EQ(ResolveCode(run, hand.table, k.tableSize), k.code) << k.what;
    EXPECT_NE(run.Console().find(k.message), std::string::npos) << k.what << "\n" << run.Console();
  }
}

TEST(CouplingSettings, EmptyStatisticListDoesNotSearchTheTable) {
  SetupDriver run([](SetupDriver& s) {
    Section k;
    k.reads = "0\n";
    // With one statistic requested, the empty table below would end in code 1005.
    k.stats = "0\n";
    AppendCoupling(s, k.Text());
  });
  ASSERT_EQ(run.Run(), 0) << run.Console();
  StatisticsTable empty;  // no registered entry: a search would fail
  EXPECT_EQ(ResolveCode(run, empty, 200), 0) << run.Console();
}

TEST(CouplingSettings, GroundwaterTableNeedsTheExactEntity) {
  // The second name begins with the right one and the third differs only in case. Neither may
  // count, unlike statistics, where the beginning of a name is enough.
  for (const char* entity : {"GWTableExtern", "GWTableExternal", "gwtableextern"}) {
    SetupDriver run([&](SetupDriver& s) {
      Section k;
      k.reads = std::string("1\ngw.asc ") + entity + " 0 2\n";
      AppendCoupling(s, k.Text());
    });
    ASSERT_EQ(run.Run(), 0) << run.Console();
    EXPECT_EQ(run.setup->HasExternalGroundwaterTable(), std::strcmp(entity, "GWTableExtern") == 0) << entity;
  }
}
