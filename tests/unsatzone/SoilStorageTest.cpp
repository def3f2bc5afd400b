// The soil model's section of the storage content file and the end of a run.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "SoilModelRig.h"

namespace kavro_test {
namespace {

// Two sub-basins, the second three steps from its outlet at the far cell.
struct TwoSubbasins : SoilModelRig {
  TwoSubbasins() : SoilModelRig(1, 4) {
    // Cells 1 and 2 keep code 1 and cells 3 and 4 form sub-basin 2, so each sub-basin has two
    // cells.
    Grid("zonegrid_soilmodel")[1][3] = Grid("zonegrid_soilmodel")[1][4] = 2.0;
    Add("flow_times", 0.0);
    TravelTimes();
  }
  // in seconds, as read from the grid file (a run turns them into steps)
  void TravelTimes() {
    Set("flow_times", 3600.0);
    Grid("flow_times")[1][4] = 3.0 * 3600.0;
  }
  // Each table line holds one value per sub-basin. kelsqi is given in hours and stored in minutes,
  // so "3 8" becomes 180 and 480 in the file; the restart tests vary it to make run and file
  // disagree.
  static SoilSection Section(const std::string& kelsqi = "3 8") {
    SoilSection s;
    s.table = "1 2\n2 3\n" + kelsqi + "\n14 15\n0.3 0.4\n0.01 0.02\n0.1 0.2\n";
    return s;
  }
  // A run of a few steps with runoff in every cell, ended with its state.
  void RunAndSave(const SoilSection& section, bool routingFirst = false) {
    auto model = Build<ScriptedSoilModel>(section);
    // The flows grow with the column and, for directflow, with the hour: column 4 gets 2.8 + 4 =
    // 6.8 at hour 4. Unequal values let a mix-up of zones or steps show.
    model->solve = [](SoilGrids& g, const StepDate& d) {
      for (int c = 1; c <= 4; ++c) {
        g.directflow[1][c] = 0.7 * c + d.hour;
        g.interflow[1][c] = 0.3 * c / 7.0;
      }
    };
    model->Wire();
    for (int h = 1; h <= 4; ++h) model->Step(Hour(h));
    // the stored start grids of the next run
    model->WriteStartGrids();
    // Copies, not references: the model dies with this function, while the tests compare with
    // these values after it.
    saved = *model->DirectFlowStorage();
    savedZone = model->FlowTimes().DirectFlow(0, 2)[2];
    // FinishRun(true) must find a file that the routing has begun, so its section is put there by
    // hand first.
    if (routingFirst) WriteFile(dir / "state.dat_0", "[routing_model]\nrouting state\n\n");
    model->FinishRun(routingFirst);
    // The finished run left steps in the grid. Without new seconds the next model would take the 3
    // for three seconds rather than three hours.
    TravelTimes();
  }
  TracerSubbasinTable saved;
  FlowTimeZone savedZone;
};

TEST(SoilStorage, ARestartContinuesFromTheSavedZonesAndStorages) {
  TwoSubbasins rig;
  rig.RunAndSave(TwoSubbasins::Section());
  const std::string file = ReadFile(rig.dir / "state.dat_0");
  EXPECT_EQ(file.rfind("[unsatzon_model]\n2 (number of subasins)\n1\t2\t(code)\n120 180 (kelsqd in min)\n", 0), 0u)
      << file;
  // The file keeps the inverse of the table's 0.3 and 0.4: 1 / 0.3 = 3.33333 and 1 / 0.4 = 2.5.
  EXPECT_NE(file.find("3.33333 2.5 (inverse recession constant for baseflow"), std::string::npos) << file;
  // Zone 2 is three steps deep because its far cell takes 3 * 3600 s at one hour a step.
  EXPECT_NE(file.find("2 3 (zone 2 and maxzeit)\n"), std::string::npos);
  EXPECT_EQ(file.substr(file.size() - 2), "\n\n");

  SoilSection restart = TwoSubbasins::Section();
  restart.storageMode = 1;
  auto model = rig.Build<ScriptedSoilModel>(restart);
  ASSERT_EQ(CodeOf([&] { model->Wire(); }), 0) << rig.Console();
  // The file holds about six significant digits, as 3.33333 shows, so restored values can agree
  // with the saved ones to a relative 1e-5 but not exactly.
  for (int b = 1; b <= 2; ++b)
    EXPECT_NEAR((*model->DirectFlowStorage())[0][b], rig.saved[0][b], 1e-5 * rig.saved[0][b]) << b;
  const FlowTimeZone& zone = model->FlowTimes().DirectFlow(0, 2)[2];
  EXPECT_NEAR(zone.sum, rig.savedZone.sum, 1e-5 * rig.savedZone.sum);
  EXPECT_NEAR(zone.relCellSum, rig.savedZone.relCellSum, 1e-12);
  model->FinishRun(false);
}

TEST(SoilStorage, TheRoutingSectionComesFirstWhenTheRoutingWroteTheFile) {
  TwoSubbasins rig;
  rig.RunAndSave(TwoSubbasins::Section(), true);
  const std::string file = ReadFile(rig.dir / "state.dat_0");
  EXPECT_EQ(file.rfind("[routing_model]\nrouting state\n\n[unsatzon_model]\n", 0), 0u) << file.substr(0, 80);
}

TEST(SoilStorage, ARestartWithOtherParametersStopsNamingTheFirstDifference) {
  struct Case {
    const char* name;
    SoilSection section;
    const char* message;
  };
  Case cases[] = {
      {"kelsqi off by more than 1e-5", TwoSubbasins::Section("3.001 8"),
       "error in storage file content reading kelsqi:\nvalue in actual control is:   180.06\nbut value in storage file "
       "is: 180\nKavro throws..."},
      {"one sub-basin less", {}, "error in storage file content reading number of subbasins"},
  };
  // One value in each line describes a single sub-basin; the grid is changed to match below, after
  // the saving run has written a file with two.
  cases[1].section.table = "1\n2\n3\n14\n0.3\n0.01\n0.1\n";
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoSubbasins rig;
    rig.RunAndSave(TwoSubbasins::Section());
    if (std::string(c.name) == "one sub-basin less") rig.Grid("zonegrid_soilmodel")[1][3] =
        rig.Grid("zonegrid_soilmodel")[1][4] = 1.0;
    c.section.storageMode = 1;
    auto model = rig.Build<ScriptedSoilModel>(c.section);
    EXPECT_EQ(CodeOf([&] { model->Wire(); }), unsatzonmodellklasse::kStorageContent);
    EXPECT_NE(rig.Console().find(c.message), std::string::npos) << rig.Console();
  }
  // a change by less than 1e-5 of the stored value passes
  TwoSubbasins rig;
  rig.RunAndSave(TwoSubbasins::Section());
  // The change is 3.3e-8 of the value and passes, while 3.001 instead of 3 is 3.3e-4 of it and is
  // refused above as 180.06 against 180 minutes.
  SoilSection close = TwoSubbasins::Section("3.0000001 8");
  close.storageMode = 1;
  auto model = rig.Build<ScriptedSoilModel>(close);
  EXPECT_EQ(CodeOf([&] { model->Wire(); }), 0);
  model->FinishRun(false);
}

TEST(SoilStorage, DamagedOrMissingFilesStopTheRestart) {
  struct Case {
    const char* name;
    std::string content;  // empty: no file at all
    int code;
    const char* message;
  };
  // The short zone line has an empty content too, but gets its text below from the file the run
  // saved; only the first case restarts without a file.
  const Case cases[] = {
      {"no file", "", unsatzonmodellklasse::kStorageOpen, "error opening storage content file "},
      {"no section", "[routing_model]\n1\n", unsatzonmodellklasse::kStorageContent,
       "error locking for the section [unsatzon_model] in "},
      {"a value that is no number", "[unsatzon_model]\n2 (number of subasins)\n1\t2\t(code)\nabc 180 (kelsqd)\n",
       unsatzonmodellklasse::kStorageContent, "error in storage file content reading kelsqd:\nthe value cannot be read"},
      {"a short zone line", "", unsatzonmodellklasse::kStorageContent,
       "error in storage file content reading number of fields for zonal statistics QD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoSubbasins rig;
    rig.RunAndSave(TwoSubbasins::Section());
    std::string content = c.content;
    if (std::string(c.name) == "a short zone line") {
      content = ReadFile(rig.dir / "state.dat_0");
      const size_t at = content.find("(zoneFZT_QD");
      // Everything from the start of the line up to the label "(zoneFZT_QD" gives way to two
      // numbers. rfind looks backwards for the line break before the label, and the + 1 keeps that
      // break.
      content.replace(content.rfind('\n', at) + 1, at - content.rfind('\n', at) - 1, "1 2 ");
    }
    std::filesystem::remove(rig.dir / "state.dat_0");
    if (!content.empty()) WriteFile(rig.dir / "state.dat_0", content);
    SoilSection restart = TwoSubbasins::Section();
    restart.storageMode = 1;
    auto model = rig.Build<ScriptedSoilModel>(restart);
    EXPECT_EQ(CodeOf([&] { model->Wire(); }), c.code);
    EXPECT_NE(rig.Console().find(c.message), std::string::npos) << rig.Console();
  }
}

// The failure is kept for the end of the run, which ends with it (FATAL 26).
TEST(SoilStorage, AnUnwritableStorageFileIsReportedAndTheRunEnds) {
  TwoSubbasins rig;
  SoilSection section = TwoSubbasins::Section();
  // The test does not create this folder, so opening the file fails with the system's "No such
  // file or directory", which the message must carry.
  section.storageName = "missing_folder/state.dat";
  auto model = rig.Build<ScriptedSoilModel>(section);
  model->Wire();
  model->Step(Hour(1));
  model->FinishRun(false);
  StateSet& states = rig.store.States();
  states.ClaimManifest(rig.dir / "");
  EXPECT_EQ(CodeOf([&] { states.Finish(*rig.log, StateSetHead{}); }), 26);
  EXPECT_NE(rig.Console().find("error creating the storage content file " + rig.dir / "missing_folder/state.dat_0" +
                               " (section [unsatzon_model]): No such file or directory"),
            std::string::npos)
      << rig.Console();
}

TEST(SoilStorage, TheEndOfARunLogsTheWaterLeftAndWritesTheLastRows) {
  SoilModelRig rig(2, 2);
  SoilSection section = OneSubbasin();
  section.controlPoint = "1 2";
  auto model = rig.Build<ScriptedSoilModel>(section);
  model->Wire();
  model->Step(Hour(1));
  model->Step(Hour(2));
  const SoilGrids& g = model->Grids();
  const double* D = model->Profiles().Thickness(1);
  double column = 0.0;
  // Water content times thickness, summed over the ten layers, gives the column in metres of
  // water. The log wants it once in mm, times 1000, and once in m^3/m^2 as the mean of the cells,
  // which are alike here.
  for (int k = 1; k <= 10; ++k) column += g.theta[1][2][k] * D[k];
  model->FinishRun(false);
  const std::string log = ReadFile(rig.dir / "modell_0.log");
  EXPECT_NE(log.find(FormatText("(mpi_rank 0) soil water content (control point r=1 c=2) at model-end: %lf mm\n",
                                column * 1000.0)),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(FormatText("mean soil water content for all cells at model-end: %lf m^3/m^2\n", column)),
            std::string::npos);
  const std::string theta = ReadFile(rig.dir / "theta.txt");
  // No FlushOutputs is called in this test, so the row of hour 2 is expected from FinishRun. The
  // leading line break ties the date to the start of a row.
  EXPECT_NE(theta.find("\n2021\t7\t1\t2\t"), std::string::npos) << theta;
  EXPECT_TRUE(std::filesystem::exists(rig.dir / "state.dat_0"));
}

TEST(SoilStorage, AnUnwiredModelSavesNothing) {
  SoilModelRig rig(1, 1);
  auto model = rig.Build<ScriptedSoilModel>(OneSubbasin());
  model->FinishRun(false);
  EXPECT_FALSE(std::filesystem::exists(rig.dir / "state.dat_0"));
  EXPECT_EQ(ReadFile(rig.dir / "modell_0.log").find("model-end"), std::string::npos);
}

}  // namespace
}  // namespace kavro_test
