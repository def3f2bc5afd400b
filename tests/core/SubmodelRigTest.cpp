// The sub-model rig itself: its domain follows the zone grid, its tables are
// read from short texts into the settings, its grids are found by name.
#include <gtest/gtest.h>

#include "core/teilmodellklasse.h"
#include "support/SubmodelRig.h"
#include "tables/LanduseTable.h"
#include "tables/SoilTable.h"

using kavro_test::SubmodelRig;

// Fills the rig with zones, an input grid, the two tables and a control section, and only then
// builds the submodel from section m, so the data is in place when the model is made. The checks
// read that data back through the settings, the model's grid search and the grid store. Rows and
// columns count from 1 in these checks.
TEST(SubmodelRig, DomainTablesAndInputsReachTheSubmodel) {
  SubmodelRig rig(3, 4);
  rig.SetZones({{SubmodelRig::kNodata, 1, 1, 2}, {1, 1, 2, 2}, {3, 3, SubmodelRig::kNodata, SubmodelRig::kNodata}});
  const Matrix temperature = rig.Input("temperature", [](int32_t r, int32_t c) { return r + c / 10.0; });
  EXPECT_EQ(rig.ReadSoilTable("[soil_table]\n1 soil type\n7 loam {\n  method = MultipleHorizons;\n  layers = 3 5;\n"
                              "  ksat = 1e-5 2e-6;\n  theta_sat = 0.45;\n  theta_res = 0.05 0.08;\n"
                              "  alpha = 1.5 0.9;\n  Par_n = 1.6 1.3;\n  thickness = 0.1 0.2;\n}\n"),
            0)
      << rig.Console();
  EXPECT_EQ(rig.ReadLanduseTable("[landuse_table]\n1 type\n3 grass method = VariableDayCount {\n"
                                 "  JulDays = 30 120 240 330;\n  RootDist = 1; TReduWet = 0.95; HReduDry = 345;\n"
                                 "  Albedo = 0.2 0.2 0.2 0.2;\n  rsc = 100 60 80 90;\n  LAI = 1 5 3 2;\n"
                                 "  Z0 = 0.1 0.1 0.1 0.1;\n  VCF = 0.5 0.9 0.8 0.6;\n  RootDepth = 0.5 1 1 0.5;\n"
                                 "  AltDep = 0 0 0 0;\n}\n[end]\n"),
            0)
      << rig.Console();
  rig.Section("[m]\n1\n60\n");
  auto model = rig.Make<teilmodellklasse>("m");

  const SubmodelSettings& s = rig.Settings();
  ASSERT_NE(s.soil, nullptr);
  EXPECT_EQ(s.soil->PositionOfCode(7), 1);
  ASSERT_NE(s.landuse, nullptr);
  EXPECT_EQ(s.landuse->Count(), 1);
  // The codes 1, 2 and 3 make three zones; nodata cells make none.
  EXPECT_EQ(rig.ZoneTableOfGrid().zoneCount, 3);
  // Row 1 begins with a nodata cell, so its first valid column is 2.
  EXPECT_EQ(s.rowExtents[1].first, 2);
  EXPECT_EQ(s.rowExtents[3].last, 2);

  const int32_t p = model->FindGrid("temperature", false);
  ASSERT_GT(p, 0);
  EXPECT_EQ(rig.Store()[p].data, temperature);
  // Inside the domain a cell holds its row plus a tenth of its column: 2 + 0.3 here.
  EXPECT_EQ(temperature[2][3], 2.3);
  EXPECT_EQ(temperature[1][1], SubmodelRig::kNodata);  // outside the domain
  // the object's domain: its valid cells are those of the zone grid
  int64_t cells = 0;
  model->Domain().ForEachCell([&](int32_t, int32_t) { ++cells; });
  // Valid cells by row: 3 + 4 + 2.
  EXPECT_EQ(cells, 9);
}
