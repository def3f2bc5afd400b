// Dump mode: states outside their range are found after the iteration,
// written in row order up to the file limit, counted, optionally repaired,
// or stop the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "core/DiagnosticsLog.h"
#include "support/TestSupport.h"
#include "unsatzone/SoilGridFixture.h"

using soiltest::kLoam;
using soiltest::MakeSoil;
using soiltest::SoilWorld;
using soiltest::Uniform;

namespace {

// Runs in a scratch folder: dump files land in the working directory.
struct DumpWorld {
  kavro_test::TempDir dir;
  std::filesystem::path previous = std::filesystem::current_path();
  std::ostringstream console;
  DiagnosticsLog log{dir / "diag.xml", 4, console};
  SoilWorld w{1, 3, MakeSoil(Uniform(5, 0.2), {kLoam})};
  explicit DumpWorld(DumpOptions options) {
    std::filesystem::current_path(dir.path());
    w.settings.dump = options;
    w.settings.column.groundwaterModel = true;
    w.RestEverywhere(4, 0.40);
    for (int32_t c = 1; c <= 3; ++c) w.view.baseflow[1][c] = c == 2 ? 0.0 : -20.0;  // water pressed in from below
  }
  ~DumpWorld() { std::filesystem::current_path(previous); }
  int StepCode() {
    return kavro_test::CodeOf([&] {
      w.Step();
      w.solver->FinishDumps(log, w.scratch);
    });
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(dir / name); }
};

}  // namespace

TEST(DumpFile, NamesCarryEveryFindingInOrder) {
  DumpFindings f;
  f.theta = 3;
  EXPECT_EQ(DumpFile::Name(0, f, 12, 40, 2, StepDate{2004, 7, 1, 6}),
            "MPI_0_theta(3)_dump_row_12_col_40_substep_2_2004070106.dmp");
  f.heat = -1;
  f.dgw = true;
  f.thetaSnow = 0;
  EXPECT_EQ(DumpFile::Name(0, f, 1, 2, 1, StepDate{2021, 12, 31, 23}),
            "MPI_0_heat(-1)_theta(3)_dgw_thetasnow(0)_dump_row_1_col_2_substep_1_2021123123.dmp");
}

// The set-up claims the family: every name the writer makes at a date of the
// run is one of it, the binary files' and their readable twins' apart.
TEST(DumpFile, EveryNameIsOneOfItsFamily) {
  const StepDate first{2021, 3, 15, 1}, last{2021, 3, 26, 24};
  for (const bool readable : {false, true}) {
    DatedFamily family = DumpFile::Family(0, readable), other = DumpFile::Family(0, !readable);
    for (DatedFamily* f : {&family, &other}) f->first = first, f->last = last;
    for (int found = 1; found < 16; ++found)
      for (const int32_t layer : {-2, 0, 3})
        for (const StepDate& date : {first, last}) {
          DumpFindings f;
          if (found & 1) f.heat = layer;
          if (found & 2) f.theta = layer + 1;
          if (found & 4) f.dgw = true;
          if (found & 8) f.thetaSnow = layer - 1;
          const std::string name = DumpFile::Name(0, f, 50, 1 + found, 1 + layer * layer, date, readable);
          EXPECT_TRUE(family.Matches(name)) << name;
          EXPECT_FALSE(other.Matches(name)) << name;
        }
  }
}

TEST(DumpFile, FilesUpToTheLimitInRowOrderAndTheirLayout) {
  DumpWorld d(DumpOptions{true, false, false, 1});
  EXPECT_EQ(d.StepCode(), 0);
  EXPECT_EQ(d.w.solver->DumpCount(), 2);  // both found, one written
  const std::string first = "MPI_0_dgw_dump_row_1_col_1_substep_1_2004070106.dmp";
  ASSERT_TRUE(d.Exists(first));
  EXPECT_FALSE(d.Exists("MPI_0_dgw_dump_row_1_col_3_substep_1_2004070106.dmp"));
  EXPECT_FALSE(d.Exists("MPI_0_dgw_dump_row_1_col_1_substep_1_2004070106.dmp_asc"));  // no heat, no snow
  // subbasin, three values, m+1 transpirations, 14 arrays of N+1, soil, m land uses, date, nw, dtw, top
  EXPECT_EQ(std::filesystem::file_size(d.dir / first), 4u + 24u + 16u + 14u * 6u * 8u + 4u + 8u + 16u + 16u + 4u);
  EXPECT_DOUBLE_EQ(d.w.view.baseflow[1][1], -20.0 * 3.6e6);  // not repaired
}

TEST(DumpFile, RepairSetsTheValuesBackAndCloseStopsTheRun) {
  DumpWorld repair(DumpOptions{true, false, true, 2});
  EXPECT_EQ(repair.StepCode(), 0);
  // the rate of -20 was set back to -10 before it became millimetres of the sub-step
  EXPECT_DOUBLE_EQ(repair.w.view.baseflow[1][1], -10.0 * 3.6e6);
  const std::string log = repair.console.str();
  EXPECT_NE(log.find("setting the misbehaving parameter back to what is expected of it :-)"), std::string::npos);
  EXPECT_NE(log.find("continuing from now on without that message..."), std::string::npos);

  DumpWorld close(DumpOptions{true, true, true, 0});
  EXPECT_EQ(close.StepCode(), 199);
  EXPECT_NE(close.console.str().find("a dumpfile has been written and Kavro aborts now."), std::string::npos);
  EXPECT_EQ(close.w.solver->DumpCount(), 1);
  EXPECT_DOUBLE_EQ(close.w.view.baseflow[1][1], -20.0 * 3.6e6);  // no repair when the run stops
}

TEST(DumpFile, HotLayerWithItsReadableTwin) {
  DumpWorld d(DumpOptions{true, false, true, 0});
  d.w.EnableHeat(2, 5.0, 5.0, 5.0);
  for (int32_t c = 1; c <= 3; ++c) d.w.view.baseflow[1][c] = 0.0;
  d.w.view.soilTemperature[1][2][3] = 80.0;
  EXPECT_EQ(d.StepCode(), 0);
  EXPECT_EQ(d.w.solver->DumpCount(), 1);
  const std::string name = "MPI_0_heat(3)_dump_row_1_col_2_substep_1_2004070106.dmp";
  ASSERT_TRUE(d.Exists(name));
  const std::string text = kavro_test::ReadFile(d.dir / (name + "_asc"));
  EXPECT_EQ(text.rfind("this file contains some values in human readabel format", 0), 0u);
  EXPECT_NE(text.find("dump.temper_sl "), std::string::npos);
  EXPECT_NE(text.find("    Tsurf 5\t"), std::string::npos);
  EXPECT_LE(d.w.view.soilTemperature[1][2][3], 70.0);  // repaired
  EXPECT_EQ(d.console.str().find("repairAfterDump"), std::string::npos);  // no entries without a maximum
}
