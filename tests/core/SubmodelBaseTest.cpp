#include <gtest/gtest.h>

#include "core/ModelError.h"
#include "core/teilmodellklasse.h"
#include "support/ModelFixture.h"

using kavro_test::CodeOf;

using kavro_test::ReadFile;
using kavro_test::TempDir;
using kavro_test::WriteFile;

namespace {

struct SubmodelRig {
  TempDir dir;
  std::ostringstream console;
  std::unique_ptr<DiagnosticsLog> log;
  GridStore store;
  ZoneTable zones;
  std::vector<RowExtent> extents;
  SubmodelSettings settings;

  SubmodelRig(const std::string& control, double shiftMinutes, int32_t nrows = 2, int32_t ncols = 2)
      : log(std::make_unique<DiagnosticsLog>(dir / "diag.xml", kDebug, console)),
        extents(static_cast<size_t>(nrows) + 1, RowExtent{1, ncols}) {
    WriteFile(dir / "control.ini", control);
    settings.controlFileName = dir / "control.ini";
    settings.stepEndShiftMinutes = shiftMinutes;
    settings.geometry = {ncols, nrows, 0.0, 0.0, 1000.0, -9999.0};
    settings.store = &store;
    settings.zones = &zones;
    settings.rowExtents = extents.data();
    settings.lastRow = nrows;
    settings.logInterval = 24;
  }
  std::string Diagnostics() {
    log->Finish();
    return ReadFile(dir / "diag.xml");
  }
};

}  // namespace

TEST(SubmodelBase, ReadsSectionAndChecksStepEndShift) {
  struct Case {
    std::string control;
    double shift;
    int code;
    int flow;
    double perDay;
  };
  const Case cases[] = {
      {"[snow_model]\n1 # on\n60 minutes\n", 60, 0, 1, 24},
      {"[snow_model]\n1\n1440\n", 0, 0, 1, 1},
      {"[snow_model]\n1\n60\n", 61, 63, 0, 0},
      {"[snow_model]\n0\n60\n", 0, 0, 0, 24},
      {"[other]\n1\n60\n", 0, 17, 0, 0},
      {"[snow_model]\n1\n0\n", 0, 17, 0, 0},
      {"[snow_model]\n1\n-60\n", 0, 17, 0, 0},
      {"[snow_model]\nx\n60\n", 0, 17, 0, 0},
  };
  for (const Case& c : cases) {
    SubmodelRig rig(c.control, c.shift);
    std::unique_ptr<teilmodellklasse> model;
    EXPECT_EQ(CodeOf([&] { model = std::make_unique<teilmodellklasse>(*rig.log, "snow_model", rig.settings); }),
              c.code)
        << c.control;
    if (c.code != 0) continue;
    EXPECT_EQ(model->GetFlowControl(), c.flow);
    EXPECT_DOUBLE_EQ(model->StepsPerDay(), c.perDay);
    // a module switched off has its control file closed
    EXPECT_EQ(model->ControlFile().IsOpen(), c.flow != 0);
  }
}

TEST(SubmodelBase, MissingOptionalSectionSwitchesOff) {
  SubmodelRig rig("[x]\n1\n60\n", 0);
  teilmodellklasse model(*rig.log, "special_output", rig.settings, 1, false);
  EXPECT_EQ(model.GetFlowControl(), 0);
}

TEST(SubmodelBase, ProgressLinesAndArithmetic) {
  SubmodelRig rig("[m]\n1\n60\n", 60);
  teilmodellklasse model(*rig.log, "m", rig.settings);
  for (int h = 0; h < 24; ++h) model.RunStep(h, 3, 4, 2001);
  model.SetLogInterval(0);  // no progress lines, no division by zero
  model.RunStep(5, 3, 4, 2001);
  const std::string diag = rig.Diagnostics();
  EXPECT_EQ(diag.find("m 3.4.2001 22. h"), std::string::npos);
  EXPECT_NE(diag.find("m 3.4.2001 23. h (time of meteo data)"), std::string::npos);
  EXPECT_EQ(model.WeightedMean(1, 3, 1, 1), 2.0);
  EXPECT_EQ(model.WeightedMean(1, 3, 0, 0), 0.0);
  EXPECT_EQ(model.ScaledRatio(2, 4, 4), 0.0);
  EXPECT_EQ(model.ScaledRatio(2, 4, 2), 4.0);
}

TEST(SubmodelBase, FloatingPointErrorReportedOnce) {
  SubmodelRig rig("[m]\n1\n60\n", 0);
  teilmodellklasse model(*rig.log, "m", rig.settings);
  model.FlagFloatingPointError();
  model.ReportFloatingPointError(1, 2, 3, 4, 0.5, 0, 0, 0, 0);
  model.ReportFloatingPointError(1, 2, 3, 4, 0.5, 0, 0, 0, 0);
  const std::string diag = rig.Diagnostics();
  const size_t first = diag.find("fpe in i1: 1, i2: 2");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(diag.find("fpe in i1", first + 1), std::string::npos);
}

TEST(SubmodelBase, BuildZoneTableRanksSoilModelZones) {
  SubmodelRig rig("[m]\n1\n60\n", 0, 2, 3);
  teilmodellklasse model(*rig.log, "m", rig.settings);
  Matrix zones = model.matrix(1, 2, 1, 3, 2);
  Matrix rel = model.matrix(1, 2, 1, 3, 2);
  const double values[2][3] = {{5, 3, 5}, {9, -9999, 4.6}};
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) {
      zones[r][c] = values[r - 1][c - 1];
      rel[r][c] = 0.5;
    }
  model.RegisterGrid(1, "zones.asc", zones, nullptr, 1, "zonegrid", 0, 1, 2);
  model.RegisterGrid(2, "soilzones.asc", zones, nullptr, 1, "zonegrid_soilmodel", 0, 1, 2);
  Matrix grid = nullptr;
  ZoneTable table;
  model.BuildZoneTable(grid, table);
  EXPECT_EQ(grid, zones);
  ASSERT_EQ(table.zoneCount, 3);  // 3, 5 (with the rounded 4.6) and 9
  EXPECT_EQ(table.maxCode, 9);
  EXPECT_EQ(table.codeToRow[3], 1);
  EXPECT_EQ(table.codeToRow[5], 2);
  EXPECT_EQ(table.codeToRow[9], 3);
  EXPECT_EQ(table.records[2].cellCount, 3.0);
  EXPECT_EQ(table.records[0].zoneCode, 1.0);
  EXPECT_DOUBLE_EQ(table.records[0].areaShare, 5.0 * 1e6 / 1e6);  // five cells of 1 km2 weighted alike
  EXPECT_DOUBLE_EQ(table.records[2].areaShare, 3.0 / 5.0);

  zones[1][1] = 32768;
  EXPECT_EQ(CodeOf([&] { model.BuildZoneTable(grid, table); }), 3);
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) zones[r][c] = -9999;
  EXPECT_EQ(CodeOf([&] { model.BuildZoneTable(grid, table); }), 7);
  model.free_matrix(zones, 1, 2, 1, 3);
  model.free_matrix(rel, 1, 2, 1, 3);
}
