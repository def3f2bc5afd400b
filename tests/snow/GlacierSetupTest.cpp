// Glaciers and slides at set-up: "[ice_firn]", the checks of the glacier
// grids and parameters, statistics names, outflows and shares per
// sub-basin, the firn stack, the glacier list, the elevation order and the
// deposition limits.
#include <gtest/gtest.h>

#include <filesystem>

#include "io/zonalstatistic.h"
#include "snow/SnowRig.h"

using snow_test::Glacier;
using snow_test::GlacierRig;
using snow_test::IceFirnSection;
using snow_test::SnowRig;
using snow_test::SnowSection;

namespace {}  // namespace

TEST(GlacierSetup, StaticMethodsReadTwentyTwoLinesAndNameTheGlacierSnowStatistics) {
  struct Case {
    std::string qglac, snowOnGlacier;
  };
  for (const Case& c : {Case{"out/qglac.stat", "out/qglac_qsgl_.stat"}, Case{"qglac.txt", "qglac_qsgl_.txt"},
                        Case{"qglac", "qglac_qsgl_"}, Case{"out.d/qglac", "out.d/qglac_qsgl_"}}) {
    IceFirnSection g = Glacier(1);
    g.qglac = c.qglac;
    g.statisticsCode = 4001;
    // a section right after the 22 lines: nothing of it is read
    GlacierRig t(2, 2, g, {}, "[permafrost]\n");
    std::filesystem::create_directories(t.rig.dir / "out");
    std::filesystem::create_directories(t.rig.dir / "out.d");
    ASSERT_EQ(t.Make(), 0) << c.qglac << t.rig.Console();
    const zonalstatistic* w = t.model->StatisticWriter(schneemodellklasse::kGlacierSnowMeltStatistic);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Mode(), 4);
    EXPECT_NE(w->FileName().find(c.snowOnGlacier), std::string::npos) << w->FileName();
    // no file for the snow without glaciers of the static methods
    EXPECT_FALSE(t.model->StatisticWriter(schneemodellklasse::kStorageWithoutGlaciersStatistic)->IsOn());
    EXPECT_EQ(t.model->GlacierSettings().debrisScaling, 1.0);
    t.model->Release();
  }
}

TEST(GlacierSetup, MethodsAndGlacierGridsAreChecked) {
  struct Case {
    int method;
    const char* grid;  // the one glacier grid in the store
    int code;
    const char* message;
  };
  for (const Case& c : {Case{3, "ice_firn", 80, "Method for glacier melt must be 1(resp 11 for dynamic model"},
                        Case{11, "ice_firn", 33, "GlacierizedCells not found in memory"},
                        Case{1, "GlacierizedCells", 33, "ice_firn not found in memory"}, Case{2, "ice_firn", 0, ""},
                        Case{13, "GlacierizedCells", 0, ""}}) {
    SnowRig rig(2, 2, {}, Glacier(c.method).Text());
    rig.AddGrid(c.grid, 1.0);
    rig.AddGrid("GlacierCodes", 1.0);
    rig.AddGrid("Ieff_max", 100.0);
    std::unique_ptr<schneemodellklasse> model;
    EXPECT_EQ(rig.Code(model), c.code) << c.method << " " << c.grid;
    EXPECT_NE(rig.Console().find(c.message), std::string::npos) << rig.Console();
  }
}

// The radiation of the melt with radiation (methods 2, 12, 13): the station's
// where there is one, else the radiation correction's clear-sky beams; with
// neither the set-up stops, naming the two.
TEST(GlacierSetup, MeltRadiationIsTheStationsElseTheClearSkyBeams) {
  constexpr double kAbsent = 0.0;
  const auto melt = [](double global, double beams) {
    SnowRig rig(1, 1, {}, Glacier(2).Text());
    rig.AddGrid("ice_firn", 1.0);
    if (global != kAbsent) rig.AddGrid("global_radiation", global);
    if (beams != kAbsent) rig.AddGrid("Ieff_max", beams);
    std::unique_ptr<schneemodellklasse> model;
    EXPECT_EQ(rig.Code(model), 0) << rig.Console();
    if (!model) return -1.0;
    rig.Fill("temperature", 4.0);
    model->RunSnowStep(StepDate{2001, 1, 10, 12});
    const double ice = rig.Grid("melt_from_ice")[1][1];
    model->Release();
    return ice;
  };
  ASSERT_NE(melt(100.0, kAbsent), melt(300.0, kAbsent));  // the radiation counts
  EXPECT_EQ(melt(100.0, 300.0), melt(100.0, kAbsent));
  EXPECT_EQ(melt(kAbsent, 300.0), melt(300.0, kAbsent));

  SnowRig rig(1, 1, {}, Glacier(2).Text());
  rig.AddGrid("ice_firn", 1.0);
  std::unique_ptr<schneemodellklasse> model;
  EXPECT_EQ(rig.Code(model), errc::kGridMissing);
  EXPECT_NE(rig.Console().find("Wether global_radiation or Ieff_max \nwhere found in memory"), std::string::npos)
      << rig.Console();
}

TEST(GlacierSetup, DynamicGlacierGridsAreChecked) {
  struct Case {
    double fraction, code;
    const char* message;
  };
  const double nodata = -9999.0;
  for (const Case& c : {Case{1.0, nodata,
                             "having no valid value in \nGlacierCodes (must be an integer ID for each "
                             "separate glacier) at row 1 and col 2"},
                        Case{0.0, 3.0, "There are no glacierized cells in GlacierizedCells-grid"},
                        // a glacier is its code: 3.5 would join glacier 3
                        Case{1.0, 3.5,
                             "the grid GlacierCodes.asc (GlacierCodes) holds 3.5 at row 1, column 2; its values are "
                             "codes, whole numbers"},
                        Case{nodata, 3.0, "There are no glacierized cells in GlacierizedCells-grid"}}) {
    GlacierRig t(2, 3, Glacier(11));
    t.rig.Fill("GlacierizedCells", 0.0);
    t.rig.Grid("GlacierizedCells")[1][2] = c.fraction;
    t.rig.Grid("GlacierCodes")[1][2] = c.code;
    EXPECT_EQ(t.Make(), 80);
    EXPECT_NE(t.rig.Console().find(c.message), std::string::npos) << t.rig.Console();
  }
  // glacier cells but no code above 0 where a sub-basin is
  GlacierRig t(2, 3, Glacier(11));
  t.rig.Fill("GlacierCodes", 0.0);
  EXPECT_EQ(t.Make(), 80);
  EXPECT_NE(t.rig.Console().find("The GlacierCodes grid (GlacierCodes.asc)contains nodata values only. \n"),
            std::string::npos);
}

// Parameters that would write past the firn stack, divide by zero or never
// reach the yearly update end the set-up with code 80.
TEST(GlacierSetup, DynamicParametersOutsideTheirRangeAreRefused) {
  struct Case {
    std::string IceFirnSection::*line;
    std::string text;
    const char* message;
  };
  using S = IceFirnSection;
  for (const Case& c : {
           Case{&S::line25, "0 2000 2", "[ice_firn] firn_levels is 0; it must be 1 or more"},
           Case{&S::line25, "3 2000 many", "Could not read the three parameters firn_levels (int),\nfirn_base"},
           Case{&S::line26, "31 9", "GMBEvalDay for dynamic glacier modelling must be a day of GMBEvalMonth"},
           Case{&S::line26, "29 2", "GMBEvalDay"},
           Case{&S::line26, "1 13", "[ice_firn] GMBEvalMonth is 13; it must be 1 to 12"},
           Case{&S::line26, "30 Sept", "Could not read the two parameters GMBEvalDay (int 1...31)\n"},
           Case{&S::line27, "0 1.36 3 1", "[ice_firn] VAscaling is 0; it must be above 0"},
           Case{&S::line27, "28.5 -1 3 1", "[ice_firn] VAexponent is -1; it must be above 0"},
           Case{&S::line27, "28.5 1.36 0 1", "[ice_firn] numElevBands is 0; it must be 1 or more"},
           Case{&S::line27, "28.5 1.36 3 -1", "extraWeightFactorBand0"},
           Case{&S::line27, "28.5 1.36 3 one", "Could not read the four parameters VAscaling, VAexponent"},
           Case{&S::line53, "1000 0", "[ice_firn] relSizeNewGlacier is 0; it must be above 0, at most 1"},
           Case{&S::line53, "-5 0.25", "maxSnowPackToCreateGlacier"},
       }) {
    IceFirnSection g = Glacier(12);
    g.*c.line = c.text;
    GlacierRig t(2, 2, g);
    EXPECT_EQ(t.Make(), 80) << c.text;
    EXPECT_NE(t.rig.Console().find(c.message), std::string::npos) << c.text << "\n" << t.rig.Console();
  }
  IceFirnSection g = Glacier(11);
  g.kFirn = -2.0;
  GlacierRig t(2, 2, g);
  EXPECT_EQ(t.Make(), 80);
  EXPECT_NE(t.rig.Console().find("[ice_firn] kfirn_els is -2; it must be 0 or above"), std::string::npos);
}

TEST(GlacierSetup, MissingOptionalLineKeepsTheDefaultsWithAWarning) {
  IceFirnSection g = Glacier(11);
  g.line53 = "";
  GlacierRig t(2, 2, g);
  ASSERT_EQ(t.Make(), 0) << t.rig.Console();
  EXPECT_EQ(t.model->GlacierSettings().maxSnowPackToCreateGlacier, 1000.0);
  EXPECT_EQ(t.model->GlacierSettings().relSizeNewGlacier, 0.25);
  EXPECT_NE(t.rig.Console().find("Could not read the two optional parameters maxSnowPackToCreateGlacier"),
            std::string::npos);
}

TEST(GlacierSetup, OutflowsAndSharesPerSubbasin) {
  // the shares of the dynamic glaciers' fractions (the static grid holds codes)
  IceFirnSection g = Glacier(11);
  g.qIce = 0.5;
  g.qFirn = 0.25;
  g.qSnow = 0.125;
  GlacierRig t(1, 5, g);
  // five sub-basins, a glacier each: 1.5 counts as a full glacier, -0.2 as open, sub-basin 5 has no glacier
  const double fractions[6] = {0, 1.5, -0.2, 0.4, 1.0, 0.0};
  for (int c = 1; c <= 5; ++c) {
    t.rig.Grid("zonegrid_soilmodel")[1][c] = c;
    t.rig.Grid("GlacierizedCells")[1][c] = fractions[c];
    t.rig.Grid("GlacierCodes")[1][c] = c;
  }
  ASSERT_EQ(t.Make(), 0) << t.rig.Console();
  ASSERT_EQ(t.model->Subbasins().zoneCount, 5);
  for (int j = 1; j <= 5; ++j) {
    EXPECT_EQ(t.model->GlacierOutflow(j).ice, 0.5) << j;
    EXPECT_EQ(t.model->GlacierOutflow(j).firn, 0.25) << j;
    EXPECT_EQ(t.model->GlacierOutflow(j).snow, 0.125) << j;
  }
  const SubbasinGlacierShares& s = *t.model->GetGlacierShares();
  const auto row = [&](int code) {
    return static_cast<size_t>(t.model->Subbasins().codeToRow[static_cast<size_t>(code)]);
  };
  EXPECT_EQ(s[row(1)].glacierized, 1);
  EXPECT_EQ(s[row(1)].glacierSum, 1.0);
  EXPECT_EQ(s[row(2)].glacierized, 0);
  EXPECT_EQ(s[row(2)].unglacierizedSum, 1.0);
  EXPECT_EQ(s[row(3)].glacierSum, 0.4);
  EXPECT_DOUBLE_EQ(s[row(3)].unglacierizedSum, 0.6);
  EXPECT_EQ(s[row(5)].glacierized, 0);
}

TEST(GlacierSetup, FirnStackFromElevationAndTheGlacierList) {
  GlacierRig t(2, 3, Glacier(11));
  // glacier 4: three cells; cell (2,3) open
  Matrix z = t.rig.store[GridStore::kElevation].data;
  const double elevation[3][4] = {{}, {0, 2100, 2000, 1900}, {0, 2050, 2300, 0}};
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) z[r][c] = elevation[r][c];
  t.rig.Fill("GlacierCodes", 4.0);
  t.rig.Grid("GlacierizedCells")[2][3] = 0.0;
  t.rig.Grid("GlacierizedCells")[1][3] = 0.5;
  ASSERT_EQ(t.Make(), 0) << t.rig.Console();
  Matrix firn = t.rig.Grid("firn_WE_stack");
  // 2 mm per metre above 2000 m in each of three levels
  EXPECT_EQ(firn[1][1], 600.0);
  EXPECT_EQ(firn[1][2], 0.0);
  EXPECT_EQ(firn[1][3], 0.0);
  EXPECT_EQ(firn[2][3], -9999.0);
  ASSERT_EQ(t.model->Glaciers().size(), 1u);
  const GlacierRecord& g = t.model->Glaciers()[0];
  EXPECT_EQ(g.Code(), 4);
  EXPECT_EQ(g.CellCount(), 5u);
  // a start area below 0.01 km2 counts as 0.01; the old state is the smallest glacier
  EXPECT_DOUBLE_EQ(g.Area(), 0.045);
  EXPECT_DOUBLE_EQ(g.Volume(), 28.5 * std::pow(0.045, 1.36));
  EXPECT_DOUBLE_EQ(g.OldArea(), GlacierRecord::kSmallestArea);
  // the first cell sets the range, later cells without firn extend it
  EXPECT_EQ(g.Lowest(), 1900.0);
  EXPECT_EQ(g.Highest(), 2100.0);
  ASSERT_EQ(g.Bands().size(), 3u);
  // band cells: partly glacierised or on the border, without firn: only (1,3)
  EXPECT_EQ(g.AssignedCells(), 1u);
  EXPECT_EQ(g.Bands()[0].CellCount(), 1u);
}

TEST(GlacierSetup, AGlacierInTwoSubbasinsIsRefused) {
  GlacierRig t(2, 2, Glacier(11));
  t.rig.Fill("GlacierCodes", 5.0);
  t.rig.Grid("zonegrid_soilmodel")[2][1] = 3.0;
  t.rig.Grid("zonegrid_soilmodel")[2][2] = 3.0;
  EXPECT_EQ(t.Make(), 84);
  EXPECT_NE(t.rig.Console().find("glacier 5 is located in more than one subbasin:\nFirst cell was found in subbasin "
                                 "1,\nwhereas the cell in row 2 and col 1 belongs to subbasin 3"),
            std::string::npos)
      << t.rig.Console();
}

TEST(GlacierSetup, ElevationOrderAndDepositionLimits) {
  SnowSection s;
  s.method = 8;
  s.maxDepositionSlope = 40.0;
  s.maxDepositionFactor = 20.0;
  SnowRig rig(2, 3, s);
  rig.AddSlideGrids(0.0);
  Matrix slope = rig.Grid("slope_angle");
  slope[1][1] = 40.0;
  slope[1][2] = 10.0;
  slope[2][3] = 50.0;
  Matrix z = rig.store[GridStore::kElevation].data;
  const double elevation[3][4] = {{}, {0, 500, 700, 600}, {0, 700, 400, 500}};
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) z[r][c] = elevation[r][c];
  rig.store[GridStore::kZoneGrid].data[2][2] = -9999.0;
  std::unique_ptr<schneemodellklasse> model;
  ASSERT_EQ(rig.Code(model), 0) << rig.Console();
  // highest first; of two cells at 700 m the later in row order comes first
  const int expected[5][2] = {{2, 1}, {1, 2}, {1, 3}, {2, 3}, {1, 1}};
  Matrix rows = rig.Grid("elev_order_row"), columns = rig.Grid("elev_order_col");
  const int valid[5][2] = {{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 3}};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(rows[valid[k][0]][valid[k][1]], expected[k][0]) << k;
    EXPECT_EQ(columns[valid[k][0]][valid[k][1]], expected[k][1]) << k;
  }
  EXPECT_EQ(rows[2][2], -9999.0);
  Matrix limit = rig.Grid("max_deposition");
  EXPECT_EQ(limit[1][1], 0.0);  // slope equal to the limit
  EXPECT_DOUBLE_EQ(limit[1][2], 0.75 * 20.0);
  EXPECT_EQ(limit[2][1], 20.0);
  EXPECT_EQ(limit[2][3], 0.0);
  EXPECT_EQ(limit[2][2], -9999.0);
}
