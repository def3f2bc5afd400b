// The soil model's grids, statistics files, control-point files and links.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "SoilModelRig.h"
#include "core/HydrologicResponseUnit.h"

namespace kavro_test {
namespace {

// Land-use table with a single type, code 1, that a test hands to the rig as text in place of the
// rig's own table. The value that matters to the irrigation test is HReduDry = 345, which comes
// back there as the suction behind the upper threshold of irrigation type 2.
const std::string kForest =
    "[landuse_table]\n1 land-use types\n1 forest method = VariableDayCount {\n  JulDays = 1 120 240 366;\n"
    "  RootDist = 1.0; TReduWet = 0.95; HReduDry = 345;\n  Albedo = 0.12 0.12 0.12 0.12;\n  rsc = 70 70 70 70;\n"
    "  LAI = 8 9 9 8;\n  Z0 = 1.5 1.5 1.5 1.5;\n  VCF = 0.95 0.95 0.95 0.95;\n  RootDepth = 1.2 1.2 1.2 1.2;\n"
    "  AltDep = 0 0 0 0;\n}\n";

// Two irrigation types: 1 by suction (psi 10 m dry, 1 m wet), 2 by ETR/ETP.
std::unique_ptr<IrrigationTable> TwoIrrigationTypes() {
  // Entries are addressed by position from 1, so three slots hold two types. Slot 0 is no
  // irrigation type; its code field carries the number of types, 2, and has to change with the
  // list.
  auto table = std::make_unique<IrrigationTable>();
  table->entries.resize(3);
  table->entries[0].code = 2;
  table->entries[1] = {};
  // Method 3 takes both thresholds from its own suctions: 10 m gives the lower water content, 1 m
  // the upper one.
  table->entries[1].code = 1, table->entries[1].method = 3, table->entries[1].psi_dry = 10.0;
  table->entries[1].psi_wet = 1.0;
  // Method 4 uses only psi_dry for a threshold. Its psi_wet of 2 m differs from the suction the
  // threshold test expects, so a mix-up of the two methods shows.
  table->entries[2].code = 2, table->entries[2].method = 4, table->entries[2].psi_dry = 20.0;
  table->entries[2].psi_wet = 2.0;
  return table;
}

// Walks the store upwards from `first` and stops at the first entry not in use. A gap between the
// model's grids would therefore cut the list short, and a comparison with the expected names fails
// on a gap as well as on a wrong order.
std::vector<std::string> NamesFrom(const GridStore& store, int32_t first) {
  std::vector<std::string> names;
  for (int32_t p = first; store[p].InUse(); ++p) names.push_back(store[p].internalName);
  return names;
}

TEST(SoilGrids, ColdStartRegistersItsGridsAtConsecutivePositions) {
  SoilModelRig rig(2, 3);
  // Has to be read before Build, which fills the store from this position on.
  const int32_t first = rig.store.FirstFree();
  auto model = rig.Build(OneSubbasin());
  // The whole list is compared, so a grid added, dropped or moved in the set-up must be entered
  // here at the same place. The order is that of a model without ponding, drainage, irrigation or
  // heat transfer.
  const std::vector<std::string> expected = {
      "groundwater_distance", "geodetic_heads",   "theta",          "hydraulic_heads",
      "baseflow",             "groundwater_level", "Theta_in_GWLEVEL", "q_down",
      "q_downext",            "drainable_groundwater", "SB_1_grid", "MeanThetaInRootZone", "GWTableExtern",
      "Balance",              "tangens_beta",     "SB_2_grid",      "macropore_infiltration",
      "ROOTgrid",             "groundwater_recharge", "Capillar_Uprise", "Percolation",
      "directflow",           "interflow",        "infiltration_excess", "total_infiltration",
      "infiltration_saturation"};
  EXPECT_EQ(NamesFrom(rig.store, first), expected);
  const GridStoreEntry& theta = rig.store[model->GridPosition("theta")];
  EXPECT_EQ(theta.stack, model->Grids().theta);
  // One level for each of the ten layers of the rig's soil.
  EXPECT_EQ(theta.levelCount, 10);
  // A stack's file name gets the ending .stack.grd, while a plain grid such as q_downext below is
  // filed under its bare name.
  EXPECT_EQ(theta.fileName, "theta.stack.grd");
  EXPECT_EQ(rig.store[model->GridPosition("q_downext")].fileName, "q_downext");
  const SoilGrids& g = model->Grids();
  // Despite its name the grid holds the slope angle in radians: 10 degrees give 0.17453, whereas
  // the tangent would be 0.17633. The shortened pi is needed, because the full constant shifts the
  // result by about 3e-11, far beyond the tolerance of 1e-15.
  EXPECT_NEAR(g.tangensBeta[1][1], 10.0 * 3.141592653 / 180.0, 1e-15);
  EXPECT_EQ(g.gwTableExtern[2][3], 0.0);
  EXPECT_EQ(model->ProgressText(), "");
  // without flow_times every cell's water leaves its sub-basin at once
  EXPECT_NE(rig.Console().find("Warning! There was no flow travel time grid for surface runoff read in"),
            std::string::npos);
  model->FinishRun(false);
  // After the run the positions are free again; the first one stands for the block.
  EXPECT_FALSE(rig.store[first].InUse());
}

TEST(SoilGrids, OptionsAddTheirGridsAndProgressText) {
  struct Case {
    const char* name;
    int surfaceWater;
    bool all;
    const char* progress;
  };
  // The progress text has one mark per option, in a fixed order whatever the order in which the
  // grids were added. Surface water 1 appears as srf1 and 2 as srf2; drainage adds its +dr
  // directly behind.
  const Case cases[] = {
      {"everything", 1, true, "+ft,+ir,+srf1+dr,+cl,+po,"},
      {"surface water 2 alone", 2, false, "+srf2,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoilModelRig rig(2, 2);
    SoilSection section = OneSubbasin();
    section.surfaceWater = c.surfaceWater;
    // Switches and input grids go together here: pond, drainage and clay are set in the section
    // and read the grids added above them, while flow times and irrigation have no switch in this
    // section and follow from the grids.
    if (c.all) {
      rig.Add("flow_times", 3600.0);
      rig.Add("max_ponding_storage", 0.02);
      rig.Add("drainage_depth", 0.5);
      rig.Add("drainage_distance", 10.0);
      rig.Add("clay_depth", 0.5);
      rig.Add("irrigation_codes", 1.0);
      rig.irrigation = TwoIrrigationTypes();
      section.pond = section.drainage = section.clay = 1;
    }
    auto model = rig.Build(section);
    EXPECT_EQ(model->ProgressText(), c.progress);
    // GridPosition gives 0 for a name the model did not register, so a single comparison covers
    // presence with the options and absence without them.
    for (const char* name : {"irrigation_amounts", "Max_Pumping", "SBLOW_grid", "SBHIGH_grid", "ETR2ETP",
                             "ponding_storage", "drainage_flow", "drainage_level"})
      EXPECT_EQ(model->GridPosition(name) > 0, c.all) << name;
    if (c.all) {
      // the irrigation grids follow the root-zone grids, drainage comes last
      EXPECT_EQ(model->GridPosition("irrigation_amounts"), model->GridPosition("MeanThetaInRootZone") + 1);
      EXPECT_EQ(model->GridPosition("GWTableExtern"), model->GridPosition("ETR2ETP") + 1);
      EXPECT_EQ(model->GridPosition("drainage_level"), model->GridPosition("drainage_flow") + 1);
      EXPECT_EQ(rig.Console().find("no flow travel time grid"), std::string::npos);
      // A ratio grid the model makes itself starts at 1; the threshold test below supplies one
      // filled with 0.7 instead.
      EXPECT_EQ(model->Grids().etr2etp[1][1], 1.0);
    }
    model->FinishRun(false);
  }
}

TEST(SoilGrids, PondingCapacityIsTurnedIntoMillimetresOnZoneCells) {
  SoilModelRig rig(1, 2);
  // The second cell leaves the zone grid, yet the capacity grid added next holds 0.02 in both
  // cells, which shows which of them the model converts.
  rig.Blank(1, 2);
  rig.Add("max_ponding_storage", 0.02);
  SoilSection section = OneSubbasin();
  section.pond = 1;
  auto model = rig.Build(section);
  // 0.02 m times 1000 is 20 mm. The conversion is done in place in the input grid, so whoever
  // reads that grid after the set-up finds millimetres on zone cells and the untouched input
  // elsewhere.
  EXPECT_NEAR(rig.Grid("max_ponding_storage")[1][1], 20.0, 1e-12);
  EXPECT_EQ(rig.Grid("max_ponding_storage")[1][2], 0.02);
  EXPECT_EQ(model->Grids().pondingStorage[1][1], 0.0);
  // Outside the zones the storage is nodata, not an empty pond of 0.
  EXPECT_EQ(model->Grids().pondingStorage[1][2], -9999.0);
  model->FinishRun(false);
}

TEST(SoilGrids, IrrigationThresholdsFromTheSoilAndTheIrrigationType) {
  SoilModelRig rig(1, 3);
  rig.landuseTableText = kForest;
  rig.Add("irrigation_codes", 1.0);
  // The three cells cover irrigation type 1, type 2 and nodata.
  rig.Grid("irrigation_codes")[1][2] = 2.0;
  rig.Grid("irrigation_codes")[1][3] = -9999.0;
  rig.Add("ETR2ETP", 0.7);  // made by the evapotranspiration model
  rig.irrigation = TwoIrrigationTypes();
  auto model = rig.Build(OneSubbasin());
  const SoilGrids& g = model->Grids();
  const SoilTableEntry& soil = rig.soil[1];
  // Both thresholds are water contents of the second layer, taken from its retention curve at the
  // suctions of the irrigation type. The comparison is exact because the test calls the same
  // function with the same arguments.
  EXPECT_EQ(g.sbLow[1][1], soil.GetWaterContentFromSuction(2, 10.0));
  EXPECT_EQ(g.sbHigh[1][1], soil.GetWaterContentFromSuction(2, 1.0));
  // irrigation by ETR/ETP keeps the soil above the land use's dry stress suction
  EXPECT_EQ(g.sbLow[1][2], soil.GetWaterContentFromSuction(2, 20.0));
  // The 345 m come from HReduDry of the forest table, not from the type's psi_wet of 2 m.
  EXPECT_EQ(g.sbHigh[1][2], soil.GetWaterContentFromSuction(2, 345.0));
  // A cell without an irrigation code gets nodata in both grids, so it has no threshold that could
  // be mistaken for a dry soil.
  EXPECT_EQ(g.sbLow[1][3], -9999.0);
  EXPECT_EQ(g.sbHigh[1][3], -9999.0);
  // A ratio grid already in the store is linked rather than made anew. The model then does not own
  // it, hence position 0.
  EXPECT_EQ(g.etr2etp, rig.Grid("ETR2ETP"));
  EXPECT_EQ(model->GridPosition("ETR2ETP"), 0);
  model->FinishRun(false);
}

TEST(SoilGrids, OneLayerSoilsTakeTheirOnlyHorizonForTheIrrigationThresholds) {
  // The thresholds are normally read in layer 2, which this soil does not have. The set-up has to
  // fall back to layer 1 instead of indexing past the profile.
  SoilModelRig rig(1, 1);
  rig.soilTableText =
      "[soil_table]\n1\n1 thin {\n method = MultipleHorizons;\n layers = 1;\n ksat = 5e-6;\n theta_sat = 0.43;\n"
      " theta_res = 0.08;\n alpha = 3.6;\n Par_n = 1.56;\n thickness = 0.8;\n}\n";
  rig.Add("irrigation_codes", 1.0);
  rig.irrigation = TwoIrrigationTypes();
  auto model = rig.Build(OneSubbasin());
  ASSERT_EQ(model->LayerCount(), 1);
  EXPECT_EQ(model->Grids().sbLow[1][1], rig.soil[1].GetWaterContentFromSuction(1, 10.0));
  EXPECT_EQ(model->Grids().sbHigh[1][1], rig.soil[1].GetWaterContentFromSuction(1, 1.0));
  model->FinishRun(false);
}

TEST(SoilGrids, DrainageLevelIsTheFirstLayerReachingTheDrains) {
  SoilModelRig rig(1, 5);
  rig.Add("drainage_depth", 0.0);
  rig.Add("drainage_distance", 10.0);
  // layer bottoms at 0.05 0.1 0.15 0.2 0.4 ... 1.4 m; the drains lie 0.01 m above the given depth
  const double depth[] = {0.005, 0.12, 0.41, 1.41, 5.0};
  // Worked through: 0.005 m less 0.01 m lies above the surface and gives 0, no layer. 0.12 becomes
  // 0.11, between the bottoms at 0.10 and 0.15, so layer 3. 0.41 becomes 0.40, exactly the bottom
  // of layer 5; without the 0.01 m it would fall into layer 6. 1.41 reaches the base in layer 10,
  // and 5.0, deeper than the profile, is held at 10.
  const double level[] = {0, 3, 5, 10, 10};
  for (int c = 1; c <= 5; ++c) rig.Grid("drainage_depth")[1][c] = depth[c - 1];
  SoilSection section = OneSubbasin();
  section.drainage = 1;
  auto model = rig.Build(section);
  for (int c = 1; c <= 5; ++c) EXPECT_EQ(model->Grids().drainageLevel[1][c], level[c - 1]) << depth[c - 1];
  EXPECT_EQ(model->Grids().drainageFlow[1][1], 0.0);
  model->FinishRun(false);
}

TEST(SoilGrids, StatisticsFilesCarryTheirDescriptions) {
  SoilModelRig rig(2, 2);
  rig.Add("max_ponding_storage", 0.02);
  rig.Add("drainage_depth", 0.5);
  rig.Add("drainage_distance", 10.0);
  SoilSection section = OneSubbasin();
  // The code switches on the statistics files. The pond and drainage files in the list also need
  // their options, set on the next line.
  section.statisticsCode = 2001;
  section.pond = section.drainage = 1;
  auto model = rig.Build(section);
  // No time step is run, so the descriptions must already be on disk when the set-up returns. They
  // are matched as parts of the text, including their trailing blanks.
  const std::pair<const char*, const char*> files[] = {
      {"gwstand.stat", "groundwater level [m below surface] (GWSTAND)"},
      {"sb1.stat", "rel. soil moisture 0..root depth per zone "},
      {"qg.stat", "total runoff [mm per zone] (sum of QB, QI und QD)"},
      {"infilt.stat", "total_infiltration_per_zone_[mm] "},
      {"qdrain.stat", "drainage discharge [mm per zone] (QDRAIN)"},
      {"pond.stat", "ponding water storage content [mm per zone]  "},
  };
  for (const auto& [file, description] : files) {
    SCOPED_TRACE(file);
    const std::string text = ReadFile(rig.dir / file);
    EXPECT_NE(text.find(description), std::string::npos) << text;
  }
  // made by the time-step set-up with the groundwater model only
  EXPECT_FALSE(std::filesystem::exists(rig.dir / "gwin.stat"));
  EXPECT_FALSE(std::filesystem::exists(rig.dir / "gwex.stat"));
  model->FinishRun(false);
}

TEST(SoilGrids, ControlPointFilesStartWithTheirHeaders) {
  SoilModelRig rig(3, 3);
  SoilSection section = OneSubbasin();
  // Row 2, column 3, counted from 1; both numbers return in the headers below.
  section.controlPoint = "2 3";
  auto model = rig.Build(section);
  ControlPointOutput& p = model->ControlPoint();
  ASSERT_TRUE(p.active);
  EXPECT_EQ(ReadFile(rig.dir / "hhyd.txt"),
            "YY\tMM\tDD\tHH\thhyd[2][3][1]\t[2]\t[3]\t[4]\t[5]\t[6]\t[7]\t[8]\t[9]\t[10]\t\n");
  EXPECT_EQ(ReadFile(rig.dir / "etr.txt"),
            "YY\tMM\tDD\tHH\tetr[2][3](etr[0] is evaporation from first layer)[0]\t[1]\t[2]\t[3]\t[4]\t[5]\t[6]\t"
            "[7]\t[8]\t[9]\t[10]\t\n");
  EXPECT_EQ(ReadFile(rig.dir / "other.txt"),
            "YY\tMM\tDD\tHH\totherdata[2][3]QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\t"
            "ACT_POND\tINFEX\tGWST\tGWLEVEL\tROOT\tAlbedo\tRSE\tLAI_1\tVCF_1\tRSC_1\tRSI_1\tROOT_1\tZ0_1\n");
  for (const char* file : {"theta.txt", "qbottom.txt", "interflow.txt"})
    EXPECT_TRUE(std::filesystem::exists(rig.dir / file)) << file;
  // 2 MiB of 8 bytes a value and 32 a row
  EXPECT_EQ(p.theta.Capacity(), 17476);
  EXPECT_EQ(p.otherData.Capacity(), 9039);
  EXPECT_EQ(p.otherData.ValueCount(), 25);
  // The temperature buffer exists only with heat transfer, as the last test shows.
  EXPECT_FALSE(p.temperature.Allocated());
  model->FinishRun(false);
}

TEST(SoilGrids, NoControlPointFilesOutsideThisInstance) {
  // "0 0" names no cell, as rows and columns start at 1. "1 1" is a cell of the grid but belongs
  // to another instance, which must then be the only one to write the files.
  for (const char* point : {"0 0", "1 1"}) {
    SCOPED_TRACE(point);
    SoilModelRig rig(2, 2);
    rig.Grid("MPIRegions")[1][1] = 1.0;  // computed by another instance
    SoilSection section = OneSubbasin();
    section.controlPoint = point;
    auto model = rig.Build(section);
    EXPECT_FALSE(model->ControlPoint().active);
    EXPECT_FALSE(model->ControlPoint().theta.Allocated());
    EXPECT_FALSE(std::filesystem::exists(rig.dir / "theta.txt"));
    model->FinishRun(false);
  }
}

TEST(SoilGrids, WaterInputIsTheFirstGridPresentInTheOrderOfTheFlag) {
  struct Case {
    std::vector<const char*> present;
    bool interceptionFirst;
    const char* linked;
  };
  // The flag only swaps the first two candidates, throughfall0 and snowcover_outflow;
  // precipitation comes last either way. The third case prefers snowcover_outflow, finds it
  // missing and falls back to throughfall0.
  const Case cases[] = {
      {{"throughfall0", "snowcover_outflow", "precipitation"}, false, "throughfall0"},
      {{"throughfall0", "snowcover_outflow", "precipitation"}, true, "snowcover_outflow"},
      {{"throughfall0", "precipitation"}, true, "throughfall0"},
      {{"precipitation"}, false, "precipitation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.linked);
    SoilModelRig rig(1, 1);
    for (const char* name : c.present) rig.Add(name, 1.0);
    auto model = rig.Build(OneSubbasin());
    model->LinkWaterInput(c.interceptionFirst);
    EXPECT_EQ(model->Grids().waterInput, rig.Grid(c.linked));
    // a second call keeps the grid
    model->LinkWaterInput(!c.interceptionFirst);
    // In the first two cases the reversed flag would pick the other grid, so an unchanged link
    // proves that the first call decides for the whole run.
    EXPECT_EQ(model->Grids().waterInput, rig.Grid(c.linked));
    model->FinishRun(false);
  }
  SoilModelRig rig(1, 1);
  auto model = rig.Build(OneSubbasin());
  // With none of the three grids the link fails with an error instead of leaving the model without
  // water input.
  EXPECT_EQ(CodeOf([&] { model->LinkWaterInput(false); }), errc::kGridMissing);
  EXPECT_NE(rig.Console().find("Wether throughfall0, snowcover_outflow or precipitation"), std::string::npos);
  model->FinishRun(false);
}

TEST(SoilGrids, RunoffTablesBeforeTheirSetUpAreAProgrammingError) {
  SoilModelRig rig(1, 1);
  auto model = rig.Build(OneSubbasin());
  EXPECT_EQ(CodeOf([&] { model->GetTotalRunoff(); }), unsatzonmodellklasse::kNotLinked);
  EXPECT_NE(rig.Console().find("Qg not initialized (may be, tracer module not linked? -> programmers error!)"),
            std::string::npos);
  EXPECT_EQ(CodeOf([&] { model->GetBaseflow(); }), unsatzonmodellklasse::kNotLinked);
  EXPECT_NE(rig.Console().find("QBb not initialized"), std::string::npos);
  EXPECT_EQ(CodeOf([&] { model->GetDirectFlow(); }), unsatzonmodellklasse::kNotLinked);
  EXPECT_EQ(CodeOf([&] { model->GetInterflow(); }), unsatzonmodellklasse::kNotLinked);
  // Unlike the runoff tables, a missing river exchange is no error: the caller gets a null pointer
  // and has to test for it.
  EXPECT_EQ(model->GetRiverExchange(), nullptr);
  model->FinishRun(false);
}

TEST(SoilGrids, ResponseUnitsOutsideTheListStopTheSetUp) {
  struct Case {
    double unit;
    int code;
  };
  // The list holds one unit, so 1 is the only valid value. 2 lies beyond its end and 0 before its
  // start, which checks both bounds.
  for (const Case& c : {Case{1.0, 0}, Case{2.0, unsatzonmodellklasse::kHruOutsideList},
                        Case{0.0, unsatzonmodellklasse::kHruOutsideList}}) {
    SCOPED_TRACE(c.unit);
    SoilModelRig rig(1, 2);
    HydrologicResponseUnitList list;
    rig.OneResponseUnit(list, "unit", 1, 1);
    rig.Grid("HydrologicResponseUnits")[1][2] = c.unit;
    // BuildCode hands back the error code of the set-up, 0 for success, so valid and invalid units
    // go through the same check.
    EXPECT_EQ(rig.BuildCode(OneSubbasin()), c.code);
    if (c.code != 0) {
      EXPECT_NE(rig.Console().find("is not one of the 1 hydrologic response units"), std::string::npos);
    }
  }
}

TEST(SoilGrids, StaticGlaciersCountTheirSharesPerSubbasin) {
  SoilModelRig rig(1, 4);
  // Cells 1 to 3 stay in sub-basin 1 and cell 4 forms sub-basin 2, so the table below needs two
  // columns.
  rig.Grid("zonegrid_soilmodel")[1][4] = 2.0;
  rig.Add("ice_firn", 0.0);
  rig.Grid("ice_firn")[1][2] = 0.25;
  rig.Grid("ice_firn")[1][3] = 1.0;
  SoilSection section;
  section.table = "1 2\n3 3\n8 8\n14 14\n0.4 0.4\n0.01 0.01\n0.1 0.1\n";
  auto model = rig.Build(section);
  const SubbasinGlacierShares& g = model->GlacierRecords();
  // Records are addressed by sub-basin position from 1, so two sub-basins need three slots.
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[1].glacierized, 1);
  // The shares are summed in cells: 0 + 0.25 + 1 = 1.25 with ice, and the remaining 3 - 1.25 =
  // 1.75 without. The two sums always make up the number of cells of the sub-basin.
  EXPECT_DOUBLE_EQ(g[1].glacierSum, 1.25);
  EXPECT_DOUBLE_EQ(g[1].unglacierizedSum, 1.75);
  EXPECT_EQ(g[2].glacierized, 0);
  EXPECT_DOUBLE_EQ(g[2].unglacierizedSum, 1.0);
  EXPECT_EQ(model->Grids().glacier, rig.Grid("ice_firn"));
  model->FinishRun(false);
}

TEST(SoilGrids, DynamicGlaciersGetTheResizingStatistics) {
  SoilModelRig rig(1, 2);
  // The mass balance grid is what marks the glaciers as dynamic; the fractions then come from
  // GlacierizedCells, and no static shares are recorded.
  rig.Add("GlacierMassBalance", 0.0);
  rig.Add("GlacierizedCells", 0.5);
  rig.Add("GlacierizedCellsOld", 0.5);
  SoilSection section = OneSubbasin();
  section.statisticsCode = 2001;
  auto model = rig.Build(section);
  EXPECT_EQ(model->Grids().glacier, rig.Grid("GlacierizedCells"));
  EXPECT_EQ(model->Grids().glacierizedCellsOld, rig.Grid("GlacierizedCellsOld"));
  EXPECT_TRUE(model->GlacierRecords().empty());
  const std::string text = ReadFile(rig.dir / "sb2_immo.stat");
  EXPECT_NE(text.find("immobilised or mobilised soil water by glacier resizing"), std::string::npos);
  model->FinishRun(false);

  // A mass balance without any grid of fractions stops the set-up, and the message names ice_firn
  // as the grid looked for last.
  SoilModelRig missing(1, 1);
  missing.Add("GlacierMassBalance", 0.0);
  EXPECT_EQ(missing.BuildCode(OneSubbasin()), errc::kGridMissing);
  EXPECT_NE(missing.Console().find("ice_firn not found in memory"), std::string::npos);
}

// The fractions of dynamic glaciers that no snow model grows or shrinks (no mass balance: the snow model off)
// are glaciers that stay as they are: the soil takes the rain on their part, as on static glaciers.
TEST(SoilGrids, GlacierFractionsWithoutTheSnowModelAreStaticGlaciers) {
  SoilModelRig rig(1, 2);
  // There is no ice_firn here either, so the fractions take its place as the static glacier grid.
  rig.Add("GlacierizedCells", 1.0);
  auto model = rig.Build(OneSubbasin());
  EXPECT_TRUE(model->HasStaticGlaciers());
  EXPECT_EQ(model->Grids().glacier, rig.Grid("GlacierizedCells"));
  model->FinishRun(false);
}

TEST(SoilGrids, HeatTransferGridsWithTheGroundwaterModel) {
  SoilModelRig rig(1, 2);
  rig.Add("temperature", 5.0);
  rig.Add("gw_k_x_1", 1e-4);
  rig.Add("gw_k_y_1", 1e-4);
  rig.Add("T_Lower_Boundary_Condition", 3.0);
  rig.extraSections = HeatSection();
  SoilSection section = OneSubbasin();
  section.controlPoint = "1 1";
  auto model = rig.Build(section);
  const SoilGrids& g = model->Grids();
  // The starting value is the full profile: 4 * 0.05 + 6 * 0.2 = 1.4 m.
  EXPECT_NEAR(g.frozenSoilInGroundwater[1][1], 1.4, 1e-12);  // the depth of the profile
  EXPECT_EQ(g.thawDepthTMod[1][2], 0.0);
  EXPECT_EQ(g.tLowerBoundary, rig.Grid("T_Lower_Boundary_Condition"));
  // The boundary grid was supplied, so the model links it, does not register it as its own and
  // writes no file for it.
  EXPECT_EQ(model->GridPosition("T_Lower_Boundary_Condition"), 0);
  EXPECT_FALSE(std::filesystem::exists(rig.dir / "T_Lower_Boundary_Condition_000"));
  EXPECT_TRUE(model->ControlPoint().temperature.Allocated());
  // The 32 characters are exactly the length of the expected beginning, tabs counted as one; the
  // columns of the deeper layers are not compared.
  EXPECT_EQ(ReadFile(rig.dir / "temperature.txt").substr(0, 32), "YY\tMM\tDD\tHH\ttemper[1][1][1]\t[2]\t");
  model->FinishRun(false);
}

}  // namespace
}  // namespace kavro_test
