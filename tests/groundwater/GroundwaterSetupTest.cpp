// Set-up of the groundwater model: its section and codes, the pond flag,
// "[groundwater_tuning]", linked and registered grids, initial heads, the
// lake check, and the refusal of a missing storage coefficient.
#include <gtest/gtest.h>

#include <filesystem>

#include "GroundwaterRig.h"

using kavro_test::CodeOf;
using kavro_test::Contains;
using kavro_test::GroundwaterRig;
using kavro_test::GroundwaterSection;
using kavro_test::kSoilDepth;

// Every setting gets a value unlike the rig's default, so a line of the section read out of order
// shows up in one of the getters. Method 2, 33 iterations and alpha 0.7, for example, stand in
// neighbouring lines and cannot be mistaken for each other.
TEST(GroundwaterSetup, ReadsSectionAndRegistersGridsOfEveryLayer) {
  GroundwaterRig rig(4, 5, 2);
  rig.Fill(rig.dem, [](int32_t, int32_t) { return 500.0; });
  rig.Fill(rig.distance, [](int32_t, int32_t) { return -2.5; });
  GroundwaterSection s;
  s.layers = 2;
  s.method = 2;
  s.maxIter = 33;
  s.maxError = 1e-5;
  s.alpha = 0.7;
  // A relaxation factor of 0 is no factor at all: it selects the adaptive relaxation, which
  // AdaptiveSor() confirms below.
  s.sor = 0.0;
  s.controlPoint = "2 3";
  auto m = rig.Make(s);
  // Position of the first grid the model registers itself. All later positions are counted from
  // here, so a grid added, dropped or moved in the registration order breaks the checks below.
  const int32_t first = m->FindGrid("gw_head_1", false);
  EXPECT_EQ(m->Method(), 2);
  EXPECT_EQ(m->MaxIter(), 33);
  EXPECT_EQ(m->MaxErrorAllowed(), 1e-5);
  EXPECT_EQ(m->Alpha(), 0.7);
  EXPECT_TRUE(m->AdaptiveSor());
  EXPECT_EQ(m->LayerCount(), 2);
  EXPECT_EQ(m->ControlRow(), 2);
  EXPECT_EQ(m->ControlColumn(), 3);
  EXPECT_EQ(m->ControlPointFileName(), rig.settings.outputDir + "gw_point.txt");
  EXPECT_EQ(m->HeadOldFileName(2), "gw_head_2_old.asc");
  EXPECT_EQ(m->FrozenDepthScaling(), 1.0);

  // two heads per layer, then nine grids per layer, at consecutive positions
  const std::vector<std::string> names = {
      "gw_head_1", "gw_head_old_1", "gw_head_2", "gw_head_old_2",
      "gw_head_old_old_1", "gw_head_old_old_1", "gw_transmissivity_x_1", "gw_transmissivity_y_1", "gw_flow_x_1",
      "gw_flow_y_1", "gw_balance1", "gw_leakage_1", "aquifer_upper_limit1",
      "gw_head_old_old_2", "gw_head_old_old_2", "gw_transmissivity_x_2", "gw_transmissivity_y_2", "gw_flow_x_2",
      "gw_flow_y_2", "gw_balance2", "gw_leakage_2", "aquifer_upper_limit2"};
  // The rig registers its input grids first and ends with the fixed flux of layer 2, because the
  // bottom layer gets no kolmation grid. The model's own block must follow without a gap.
  ASSERT_EQ(rig.store[first - 1].internalName, "gw_boundary_fix_q_2");
  EXPECT_GT(m->FindGrid("gw_kolmation_1", false), 0);
  EXPECT_EQ(m->FindGrid("gw_kolmation_2", false), 0);  // none below the bottom layer
  for (size_t k = 0; k < names.size(); ++k)
    EXPECT_EQ(rig.store[first + static_cast<int32_t>(k)].internalName, names[k]) << k;
  // Four head grids come first and gw_flow_x_1 is the fifth of layer 1's nine, hence offset 4 + 4
  // = 8. Its file name comes from the section, not from the internal name.
  EXPECT_EQ(rig.store[first + 8].fileName, "gw_flow_x_1.asc");
  EXPECT_EQ(m->FindGrid("gw_head_old_old_1", false), first + 4);  // the first of the two

  // With the grid read parameter at 0 all three heads start from the soil model's water table: 500
  // - 2.5 = 497.5 m, the same in both layers.
  for (int32_t l = 1; l <= 2; ++l) {
    EXPECT_DOUBLE_EQ(m->Head(l)[3][4], 497.5) << l;
    EXPECT_DOUBLE_EQ(m->HeadOld(l)[3][4], 497.5) << l;
    EXPECT_DOUBLE_EQ(m->HeadOldOld(l)[3][4], 497.5) << l;
    EXPECT_EQ(m->Balance(l)[2][2], 0.0);
  }
  // layer 1 is the soil column; layer 2 starts at its bottom
  EXPECT_DOUBLE_EQ(m->AquiferThickness(1)[1][1], kSoilDepth);
  // The rig registers 10 m for layer 1 too, but the soil type's horizons of 0.5 m and 1.0 m count
  // instead. The top of layer 2 therefore lies at 500 - 1.5 = 498.5 m.
  EXPECT_DOUBLE_EQ(m->AquiferUpperLimit(1)[1][1], 500.0);
  EXPECT_DOUBLE_EQ(m->AquiferUpperLimit(2)[1][1], 500.0 - kSoilDepth);
  EXPECT_DOUBLE_EQ(m->TransmissivityX(2)[1][1], (10.0 - 2.5) * 1e-4);
  EXPECT_TRUE(std::filesystem::exists(m->ControlPointFileName()));
}

TEST(GroundwaterSetup, OldHeadNamesAndHeadsReadFromFiles) {
  struct Case {
    std::string name, old;
  };
  // The suffix goes before the last dot of the whole string, or to the end when there is none. The
  // last case shows that a dot in a folder name counts as well.
  const Case cases[] = {{"heads.asc", "heads_old.asc"},
                        {"heads", "heads_old"},
                        {"a.b.asc", "a.b_old.asc"},
                        {"run.2/heads", "run_old.2/heads"}};
  // These names are only derived, not opened: the grid read parameter is 0 here, so none of the
  // files has to exist.
  for (const Case& c : cases) {
    GroundwaterRig rig(2, 2, 1);
    GroundwaterSection s;
    s.headNames = {c.name};
    EXPECT_EQ(rig.Make(s)->HeadOldFileName(1), c.old) << c.name;
  }

  GroundwaterRig rig(3, 4, 1);
  // The two files differ by 10 m so that a mix-up is visible. At row 2, column 3 they give 90 + 2
  // + 0.3 = 92.3 and 82.3; the head before the old one is expected to start from the current file,
  // not from the old one.
  rig.WriteAscii("start.asc", [](int32_t r, int32_t c) { return 90.0 + r + 0.1 * c; });
  rig.WriteAscii("start_old.asc", [](int32_t r, int32_t c) { return 80.0 + r + 0.1 * c; });
  GroundwaterSection s;
  s.readGrids = 1;
  s.headNames = {"start.asc"};
  auto m = rig.Make(s);
  EXPECT_DOUBLE_EQ(m->Head(1)[2][3], 92.3);
  EXPECT_DOUBLE_EQ(m->HeadOld(1)[2][3], 82.3);
  EXPECT_DOUBLE_EQ(m->HeadOldOld(1)[2][3], 92.3);

  // The section still asks for start.asc, but the file was written only into the other rig's
  // folder, so opening it must fail.
  GroundwaterRig missing(3, 4, 1);
  EXPECT_EQ(CodeOf([&] { missing.Make(s); }), errc::kGridOpen);
}

TEST(GroundwaterSetup, ControlPointBounds) {
  struct Case {
    std::string point;
    int code;
    bool file;
  };
  // On 4 rows and 5 columns a row of 0 switches the control point off, whatever the column ("0 5"
  // passes). Otherwise a row outside 1 to 4 gives code 8 and a column outside 1 to 5 gives code 9.
  // The file appears only for an accepted point.
  const Case cases[] = {{"0 0", 0, false}, {"0 5", 0, false}, {"4 5", 0, true}, {"1 1", 0, true},
                        {"3 0", 9, false}, {"2 6", 9, false}, {"5 1", 8, false}, {"-1 2", 8, false}};
  for (const Case& c : cases) {
    GroundwaterRig rig(4, 5, 1);
    GroundwaterSection s;
    s.controlPoint = c.point;
    EXPECT_EQ(CodeOf([&] { rig.Make(s); }), c.code) << c.point;
    EXPECT_EQ(std::filesystem::exists(rig.dir / "gw_point.txt"), c.file) << c.point;
    if (c.code != 0) {
      EXPECT_TRUE(Contains(rig.Console(), c.code == 8 ? "for output-cell must be between 1 and 4 (Input as row col) or 0 0"
                                                      : "for output-cell must be between 1 and 5 (Input as row col)"))
          << c.point;
    }
  }
}

TEST(GroundwaterSetup, UsePondFlag) {
  struct Case {
    std::string line;
    bool pondGrid;
    int flag;
    bool used;
    std::string info;
  };
  const Case cases[] = {
      {"1 use ponds", true, 1, true, "Use-Pond-Flag is 1\n POND-Grid was found --> PONDs will be used in GW-Model"},
      {"1", false, 1, false, "Use-Pond-Flag is 1\n POND-Grid was not found --> no PONDs will be used in GW-Model"},
      {"0 no ponds", true, 0, false, "Use-Pond-Flag is 0; --> no PONDs will be used in GW-Model"},
      {"", true, 0, false, "no POND-Grid will be used because Use-Pond-Flag is not present"},
  };
  // Ponds are used only when the flag is 1 and the ponding grid exists. A missing line leaves the
  // flag at 0, and each combination has its own console message.
  for (const Case& c : cases) {
    GroundwaterRig rig(2, 3, 1);
    if (c.pondGrid) rig.Optional("ponding_storage", 30.0);
    // The water table must be at the surface for ponded water to count. The 30 mm of ponding then
    // add 0.03 m to the head of 100 m.
    rig.Fill(rig.distance, [](int32_t, int32_t) { return 0.0; });
    GroundwaterSection s;
    s.pondLine = c.line;
    auto m = rig.Make(s);
    EXPECT_EQ(m->UsePondFlag(), c.flag) << c.line;
    EXPECT_EQ(m->PondsUsed(), c.used) << c.line;
    // ponded water raises the head where the water table is at the surface
    EXPECT_DOUBLE_EQ(m->Head(1)[1][1], c.used ? 100.03 : 100.0) << c.line;
    EXPECT_TRUE(Contains(rig.Console(), "in modul groundwater_flow: " + c.info)) << rig.Console();
  }
  // a line that begins with a blank is already the first head-grid name
  GroundwaterRig rig(2, 3, 1);
  // Leaving out the regular head name with "-" lets the " 1" line take its place, so the lines
  // after it keep their order. The name is read without its blank.
  GroundwaterSection s;
  s.pondLine = " 1";
  s.headNames = {"-"};
  EXPECT_EQ(rig.Make(s)->HeadFileName(1), "1");
}

TEST(GroundwaterSetup, TuningSection) {
  struct Case {
    std::string section;
    double scaling;
    bool warning;
  };
  // The section ends at the first empty line. Before that, comment lines, a leading tab, text
  // after "#" and unknown keys are accepted without a warning. A key without "=" keeps the default
  // of 1.0 and is reported.
  const Case cases[] = {
      {"", 1.0, false},
      {"[groundwater_tuning]\n  frozenDepthScaling = 2.5\n\n", 2.5, false},
      {"[groundwater_tuning]\n# tuning\n\tfrozenDepthScaling=0.5 # less\nother = 3\n\n", 0.5, false},
      {"[groundwater_tuning]\n\n frozenDepthScaling = 2.5\n\n", 1.0, false},  // after an empty line
      {"[groundwater_tuning]\nfrozenDepthScaling 2.5\n\n", 1.0, true},         // no "="
  };
  for (const Case& c : cases) {
    GroundwaterRig rig(2, 2, 1);
    GroundwaterSection s;
    s.more = c.section;
    auto m = rig.Make(s);
    EXPECT_EQ(m->FrozenDepthScaling(), c.scaling) << c.section;
    EXPECT_EQ(Contains(rig.Console(), "gives no value after \"=\" and is ignored"), c.warning) << c.section;
  }
}

TEST(GroundwaterSetup, LakeSettings) {
  struct Case {
    std::string pondLine;
    bool pondGrid;
    std::string lake;
    int code;
    std::string message;
  };
  // The first value switches lakes on; with 0 no initialization method needs to follow. With 1,
  // methods 1 and 2 are known to the test and 3 is refused. A similar section name such as
  // [lake_model_x] does not stand in for the real one.
  const Case cases[] = {
      {"1", true, "[lake_model]\n0\n", 0, ""},
      {"1", true, "[lake_model]\n1\n2 adjust\n", 0, ""},
      {"", true, "[lake_model]\n1\n1\n", 214, "pond_use must be set in groundwater_flow"},
      {"1", true, "[lake_model]\n1\n3\n", 214, "Lake initialization method (3) not valid."},
      {"1", false, "[lake_model]\n1\n1\n", 28, "LAKE-grid was found, but no POND-Grid. For using lakes,"},
      {"1", true, "[lake_model_x]\n1\n1\n", 17, "error in control file, [lake_model]; (EOF)not found!"},
  };
  for (const Case& c : cases) {
    GroundwaterRig rig(2, 2, 1);
    // The lake grid is what makes the model look for [lake_model]. The last rig below has neither
    // and is only told that no lake grid was found.
    rig.Optional("lake_codes", 1.0);
    if (c.pondGrid) rig.Optional("ponding_storage", 0.0);
    GroundwaterSection s;
    s.pondLine = c.pondLine;
    s.more = c.lake;
    EXPECT_EQ(CodeOf([&] { rig.Make(s); }), c.code) << c.lake;
    if (!c.message.empty()) {
      EXPECT_TRUE(Contains(rig.Console(), c.message)) << rig.Console();
    }
  }
  GroundwaterRig rig(2, 2, 1);
  rig.Make(GroundwaterSection{});
  EXPECT_TRUE(Contains(rig.Console(), "no LAKE-grid was found in groundwater_flow"));
}

// Flow control 0 and the spin-up setting with flow control 1 must end alike: GetFlowControl()
// reports 0, no control-point file is created although a valid point is given, and the whole run
// of calls leaves the baseflow alone.
TEST(GroundwaterSetup, SwitchedOffOrInSpinUpRegistersNothing) {
  for (bool spinUp : {false, true}) {
    GroundwaterRig rig(2, 2, 1);
    GroundwaterSection s;
    s.flowControl = spinUp ? 1 : 0;
    s.controlPoint = "1 1";
    rig.settings.hruMode = spinUp ? 1 : 0;
    auto m = rig.Make(s);
    EXPECT_EQ(m->GetFlowControl(), 0);
    EXPECT_EQ(m->FindGrid("gw_head_1", true), 0);
    // In a one-layer rig this fixed-flux grid is the last one registered, so the next slot is
    // where the model's first grid would go. An empty name shows that it stayed free.
    EXPECT_EQ(rig.store[m->FindGrid("gw_boundary_fix_q_1", true) + 1].internalName, "");
    EXPECT_FALSE(std::filesystem::exists(rig.dir / "gw_point.txt"));
    const double before = rig.baseflow[1][1];
    m->BeginStep(StepDate{2001, 1, 1, 1});
    m->RunStep(StepDate{2001, 1, 1, 1});
    m->WriteStepOutputs(StepDate{2001, 1, 1, 1});
    m->FlushOutputs();
    m->Release();
    EXPECT_EQ(rig.baseflow[1][1], before);
  }
}

TEST(GroundwaterSetup, MissingStorageCoefficientIsRefused) {
  struct Case {
    const char* grid;  // storage coefficient, or conductivity in x or y
    int32_t layer, row, column;
    double value;
    bool insideZone;
    int code;
  };
  const Case cases[] = {{"gw_storage_coeff_", 2, 2, 3, 0.0, true, 216},
                        {"gw_storage_coeff_", 1, 1, 1, -9999.0, true, 216},
                        {"gw_storage_coeff_", 2, 3, 4, -0.01, true, 216},
                        {"gw_storage_coeff_", 2, 2, 3, 0.0, false, 0},  // outside the zone grid: not computed
                        // a conductivity below 0 makes water flow up the gradient; 0 is an aquitard
                        {"gw_k_x_", 1, 2, 2, -1e-4, true, 216},
                        {"gw_k_y_", 2, 3, 1, -1e-6, true, 216},
                        {"gw_k_x_", 1, 2, 2, 0.0, true, 0}};
  // One cell is spoiled per case, so the message must name exactly that grid, layer, row and
  // column, counted from 1.
  for (const Case& c : cases) {
    GroundwaterRig rig(3, 4, 2);
    const std::string grid = c.grid;
    std::vector<kavro_test::OwnedGrid>& grids = grid == "gw_k_x_" ? rig.kx : grid == "gw_k_y_" ? rig.ky : rig.storage;
    grids[c.layer][c.row][c.column] = c.value;
    // The cell has to leave the zone grid before Make, which ranks the zones and builds the model
    // in one go.
    if (!c.insideZone) rig.zone[c.row][c.column] = -9999.0;
    GroundwaterSection s;
    s.layers = 2;
    EXPECT_EQ(CodeOf([&] { rig.Make(s); }), c.code) << grid << c.value;
    if (c.code == 0) continue;
    EXPECT_TRUE(Contains(rig.Console(), grid + std::to_string(c.layer) + " is")) << rig.Console();
    EXPECT_TRUE(Contains(rig.Console(), "in row " + std::to_string(c.row) + ", column " + std::to_string(c.column)))
        << rig.Console();
  }
}

TEST(GroundwaterSetup, MissingGridsAndUnknownSoilTypes) {
  for (const char* missing : {"gw_kolmation_1", "gw_k_y_2", "baseflow"}) {
    GroundwaterRig rig(2, 2, 2);
    // Make passes over the grid of this name when it registers the others, so the model meets a
    // single gap. The three names cover a grid between layers, one of a lower layer and one of the
    // soil model.
    rig.skip = missing;
    GroundwaterSection s;
    s.layers = 2;
    EXPECT_EQ(CodeOf([&] { rig.Make(s); }), errc::kGridMissing);
    EXPECT_TRUE(Contains(rig.Console(), std::string(missing) + " not found in memory")) << rig.Console();
  }
  {
    GroundwaterRig rig(2, 2, 1);
    // The soil table holds only type 1, so 7 is unknown and refused; nodata, tested below, is
    // accepted instead.
    rig.soil[2][1] = 7.0;
    EXPECT_EQ(CodeOf([&] { rig.Make(GroundwaterSection{}); }), gwflowclass::kSoilTypeUnknown);
    EXPECT_TRUE(Contains(rig.Console(), "soil_types holds 7 in row 2, column 1")) << rig.Console();
  }
  {
    // a soil type of nodata leaves the soil column without a thickness
    GroundwaterRig rig(2, 2, 1);
    rig.soil[2][1] = -9999.0;
    auto m = rig.Make(GroundwaterSection{});
    EXPECT_EQ(m->AquiferThickness(1)[2][1], -9999.0);
  }
}

TEST(GroundwaterSetup, ModelWithoutLayersRunsWithoutTouchingTheSoil) {
  // A negative layer count is treated as 0. No aquifer grid is registered in this rig, so the
  // model must not ask for one.
  for (int layers : {0, -2}) {
    GroundwaterRig rig(3, 3, 0);
    rig.Fill(rig.baseflow, [](int32_t, int32_t) { return 7.0; });
    GroundwaterSection s;
    s.layers = layers;
    s.controlPoint = "2 2";
    auto m = rig.Make(s);
    EXPECT_EQ(m->LayerCount(), 0);
    rig.Step(*m, StepDate{2001, 5, 6, 7}, 2);
    m->FlushOutputs();
    EXPECT_EQ(rig.baseflow[2][2], 7.0);
    // Without layers the header has no flux columns and a row is just its date. Two sub-steps of
    // one step give two equal rows.
    EXPECT_EQ(kavro_test::ReadFile(rig.dir / "gw_point.txt"),
              "YY\tMM\tDD\tHH\tcontrol_point_fluxes[2][2]\n2001\t5\t6\t7\n2001\t5\t6\t7\n");
    m->Release();
  }
}
