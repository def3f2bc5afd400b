/*
 * Exercises the base class teilmodellklasse directly, with no physical sub-model behind it;
 * DeclaringModel adds only a list of declared inputs. A test fills a SubmodelRig with control
 * text, settings and grids, lets Make build the model from them, then calls the model and compares
 * results, error codes and messages. CodeOf turns the outcome of a call into a number, 0 standing
 * for no error. What the constructor reads, such as the section, the step-end shift or the cell
 * areas, has to be in the rig before Make. Messages are read back from the rig's console or
 * diagnostics text.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/ModelError.h"
#include "core/SubmodelSections.h"
#include "core/teilmodellklasse.h"
#include "support/SubmodelRig.h"

using kavro_test::CodeOf;
using kavro_test::SubmodelRig;

namespace {

// A rig of rows x columns with the control text and the step-end shift.
std::unique_ptr<SubmodelRig> Rig(const std::string& control, double shiftMinutes, int32_t rows = 2,
                                 int32_t columns = 2) {
  // Section and shift are stored before the rig is handed out, because the checks on both run
  // while Make builds the model.
  auto rig = std::make_unique<SubmodelRig>(rows, columns);
  rig->Section(control);
  rig->Settings().stepEndShiftMinutes = shiftMinutes;
  return rig;
}

}  // namespace

// Covers construction: which control texts and shifts are accepted, and what flow control and
// steps per day follow from them.
TEST(SubmodelBase, ReadsSectionAndChecksStepEndShift) {
  struct Case {
    std::string control;
    double shift;
    int code;
    int flow;
    double perDay;
  };
  // Steps per day are 1440 divided by the interval: 60 minutes give 24, 1440 give 1. A shift as
  // long as the step passes (60 of 60), one minute more ends in code 63. A section switched off
  // still yields its 24 steps. A missing section, an interval of zero or below, one too large for
  // the count and an unreadable switch share code 17.
  const Case cases[] = {
      {"[snow_model]\n1 # on\n60 minutes\n", 60, 0, 1, 24},
      {"[snow_model]\n1\n1440\n", 0, 0, 1, 1},
      {"[snow_model]\n1\n60\n", 61, 63, 0, 0},
      {"[snow_model]\n0\n60\n", 0, 0, 0, 24},
      {"[other]\n1\n60\n", 0, 17, 0, 0},
      {"[snow_model]\n1\n0\n", 0, 17, 0, 0},
      {"[snow_model]\n1\n-60\n", 0, 17, 0, 0},
      // the step's whole minutes are a 32-bit count
      {"[snow_model]\n1\n2147483647\n", 0, 0, 1, 1440.0 / 2147483647.0},
      {"[snow_model]\n1\n6.7e40\n", 0, 17, 0, 0},
      {"[snow_model]\nx\n60\n", 0, 17, 0, 0},
  };
  for (const Case& c : cases) {
    auto rig = Rig(c.control, c.shift);
    std::unique_ptr<teilmodellklasse> model;
    // The assignment stands inside the lambda, so the model stays null when construction fails;
    // the checks further down may run only for code 0.
    EXPECT_EQ(CodeOf([&] { model = rig->Make<teilmodellklasse>("snow_model"); }), c.code) << c.control;
    // Picks out the row with interval 0, the only text with a 1 line followed by a 0 line, since
    // code 17 alone would not tell which value was refused.
    if (c.control.find("\n1\n0\n") != std::string::npos) {
      EXPECT_NE(rig->Console().find("[snow_model] time interval in minutes is 0; it must be above 0"),
                std::string::npos)
          << rig->Console();
    }
    if (c.code != 0) continue;
    EXPECT_EQ(model->GetFlowControl(), c.flow);
    EXPECT_DOUBLE_EQ(model->StepsPerDay(), c.perDay);
    // a module switched off has its control file closed
    EXPECT_EQ(model->ControlFile().IsOpen(), c.flow != 0);
  }
}

// The last argument false makes the section optional: its absence gives flow control 0 where the
// test above gets code 17. The control file itself is not optional, so even the present section x
// fails with 28 once the file name leads nowhere.
TEST(SubmodelBase, MissingOptionalSectionSwitchesOffMissingControlFileIs28) {
  auto rig = Rig("[x]\n1\n60\n", 0);
  EXPECT_EQ(rig->Make<teilmodellklasse>("special_output", 1, false)->GetFlowControl(), 0);

  rig->Settings().controlFileName = rig->Dir() / "missing.ini";
  EXPECT_EQ(CodeOf([&] { rig->Make<teilmodellklasse>("x", 1, false); }), 28);
  EXPECT_NE(rig->Console().find("error opening " + rig->Settings().controlFileName), std::string::npos);
}

TEST(SubmodelBase, ProgressLinesAndArithmetic) {
  auto rig = Rig("[m]\n1\n60\n", 60);
  auto model = rig->Make<teilmodellklasse>("m");
  // Runs one whole day of hourly steps, hours 0 to 23. The progress line naming hour 23 must
  // appear and the one naming hour 22 must not, so lines come at an interval and not at every
  // step.
  for (int h = 0; h < 24; ++h) model->RunStep(StepDate{2001, 4, 3, h});
  model->SetLogInterval(0);  // no progress lines, no division by zero
  model->RunStep(StepDate{2001, 4, 3, 5});
  const std::string diag = rig->Diagnostics();
  EXPECT_EQ(diag.find("m 3.4.2001 22. h"), std::string::npos);
  EXPECT_NE(diag.find("m 3.4.2001 23. h (time of meteo data)"), std::string::npos);
  // Weights 1 and 1 on the values 1 and 3 give (1 + 3) / 2 = 2. Weights that sum to zero give 0
  // instead of a division by zero.
  EXPECT_EQ(model->WeightedMeanBySignedWeights(1, 3, 1, 1), 2.0);
  EXPECT_EQ(model->WeightedMeanBySignedWeights(1, 3, 0, 0), 0.0);
  // Equal second and third arguments are the special case that returns 0; with 2, 4, 2 the result
  // is 4.
  EXPECT_EQ(model->ScaledRatio(2, 4, 4), 0.0);
  EXPECT_EQ(model->ScaledRatio(2, 4, 2), 4.0);
}

// The flag is raised once and reported twice with the same arguments; only the first call may
// write.
TEST(SubmodelBase, FloatingPointErrorReportedOnce) {
  auto rig = Rig("[m]\n1\n60\n", 0);
  auto model = rig->Make<teilmodellklasse>("m");
  model->FlagFloatingPointError();
  model->ReportFloatingPointError(1, 2, 3, 4, 0.5, 0, 0, 0, 0);
  model->ReportFloatingPointError(1, 2, 3, 4, 0.5, 0, 0, 0, 0);
  const std::string diag = rig->Diagnostics();
  const size_t first = diag.find("fpe in i1: 1, i2: 2");
  ASSERT_NE(first, std::string::npos);
  // Searches on from just behind the first hit, and with a shorter text, so that a second report
  // with other indices would be found as well.
  EXPECT_EQ(diag.find("fpe in i1", first + 1), std::string::npos);
}

// Codes are ranked in ascending order from row 1, while record 0 stands for the whole area. The
// grid has five valid cells: one of code 3, three of code 5 and one of code 9.
TEST(SubmodelBase, BuildZoneTableRanksSoilModelZones) {
  auto rig = Rig("[m]\n1\n60\n", 0, 2, 3);
  const std::vector<std::vector<double>> values = {{5, 3, 5}, {9, -9999, 5}};
  rig->SetZones(values);
  const Matrix zones = rig->Input(
      "zonegrid_soilmodel", [&](int32_t r, int32_t c) { return values[size_t(r - 1)][size_t(c - 1)]; },
      "soilzones.asc");
  auto model = rig->Make<teilmodellklasse>("m");
  Matrix grid = nullptr;
  ZoneTable table;
  model->BuildZoneTable(grid, table);
  // The table works on the very grid that was put in, not on a copy; the changes made through
  // zones further down rely on this.
  EXPECT_EQ(grid, zones);
  ASSERT_EQ(table.zoneCount, 3);  // 3, 5 and 9
  EXPECT_EQ(table.maxCode, 9);
  EXPECT_EQ(table.codeToRow[3], 1);
  EXPECT_EQ(table.codeToRow[5], 2);
  EXPECT_EQ(table.codeToRow[9], 3);
  // Code 5 has rank 2, so record 2 counts its three cells and holds 3 / 5 of the area. Record 0
  // holds the total area in km2 instead of a share.
  EXPECT_EQ(table.records[2].cellCount, 3.0);
  EXPECT_EQ(table.records[0].zoneCode, 1.0);
  EXPECT_DOUBLE_EQ(table.records[0].areaShare, 5.0 * 1e6 / 1e6);  // five cells of 1 km2 weighted alike
  EXPECT_DOUBLE_EQ(table.records[2].areaShare, 3.0 / 5.0);

  // One above the highest permitted code, 32767.
  zones[1][1] = 32768;
  EXPECT_EQ(CodeOf([&] { model->BuildZoneTable(grid, table); }), 3);
  // Overwrites the bad code too; otherwise the call would end in code 3 again before the case of
  // no valid cell could show.
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) zones[r][c] = -9999;
  EXPECT_EQ(CodeOf([&] { model->BuildZoneTable(grid, table); }), 7);
  // worded apart from the set-up's zone grid ("all cells in the zone grid ...")
  EXPECT_NE(rig->Console().find("all cells in soilzones.asc are NODATA!"), std::string::npos)
      << rig->Console();
}

// The sub-model's relative cell areas weight the zones; the zone limits are
// checked while ranking, the sub-basin limit once the table is built.
TEST(SubmodelBase, BuildZoneTableWeightsAndLimits) {
  struct Case {
    const char* name;
    int32_t distinct;  // codes 0 .. distinct - 1, then repeated
    double extra;      // value of the last cell
    int code;
    std::string message;
  };
  // Both limits on the number of zones end in code 4, so only the message tells which one was hit.
  // 10001 zones pass the ranking and fail as sub-basins; 16001 already fail in the ranking.
  const Case cases[] = {
      {"weights", 4, 3.0, 0, ""},
      {"negative code", 4, -1.0, 3, "wrong zone index in soilzones.asc!\n Zones have to range from 0 to 32767!"},
      {"10001 zones", 10001, 0.0, 4, "too much subbasins (10001) in m (max. 10000). Ende!"},
      {"16001 zones", 16001, 0.0, 4, "too much zones in soilzones.asc, (max. 16000!)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves at least one cell more than there are codes, so the last cell can take the extra
    // value without a code being lost. 4 codes give 1 row of 100 cells, 10001 give 101 rows and
    // 10100 cells.
    const int32_t ncols = 100, nrows = std::max(1, (c.distinct + ncols) / ncols);
    auto rig = Rig("[m]\n1\n60\n", 0, nrows, ncols);
    rig->Input("RelCellArea", 0.5);
    rig->Input(
        "zonegrid_soilmodel",
        [&](int32_t r, int32_t col) {
          return r == nrows && col == ncols ? c.extra : ((r - 1) * ncols + col - 1) % c.distinct;
        },
        "soilzones.asc");
    auto model = rig->Make<teilmodellklasse>("m");  // finds RelCellArea
    Matrix grid = nullptr;
    ZoneTable table;
    EXPECT_EQ(CodeOf([&] { model->BuildZoneTable(grid, table); }), c.code);
    if (c.code == 0) {
      // 100 cells of codes 0..3, the last one moved to zone 3: 25, 25, 25 and 25 cells
      ASSERT_EQ(table.zoneCount, 4);
      // 25 cells of weight 0.5 sum to 12.5. The share stays 12.5 / 50 = 0.25, as it would with
      // full cells.
      EXPECT_DOUBLE_EQ(table.records[1].weightSum, 12.5);
      EXPECT_DOUBLE_EQ(table.records[4].weightSum, 12.5);
      EXPECT_DOUBLE_EQ(table.records[0].areaShare, 50.0);  // 100 half cells of 1 km2
      EXPECT_DOUBLE_EQ(table.records[2].areaShare, 0.25);
    } else {
      EXPECT_NE(rig->Console().find(c.message), std::string::npos) << rig->Console();
    }
  }
}

// The sub-model's solar operations work at its own place and the given step.
TEST(SubmodelBase, DaylightOfTheCurrentStepAtTheModulesPlace) {
  // At 78 degrees north the sun stays below the horizon on 21 December and above it on 21 June, so
  // the expected fractions are exactly 0 and 1 and need no tolerance.
  auto rig = Rig("[m]\n1\n1440\n", 0);
  SubmodelSettings& s = rig->Settings();
  s.latitude = 78.0;
  s.longitude = 15.0;
  s.referenceMeridian = 15.0;
  auto model = rig->Make<teilmodellklasse>("m");
  model->DaylightFraction(StepDate{});  // no date: nothing to compute
  EXPECT_EQ(model->DaylightFields().nightFlag, 0);
  struct Case {
    int64_t day, month;
    double daylight;
    int32_t nightFlag;
  };
  // December comes first on the same model, so June also shows that the night flag is taken back.
  for (const Case& c : {Case{21, 12, 0.0, 1}, Case{21, 6, 1.0, 0}}) {
    model->DaylightFraction(StepDate{2001, c.month, c.day, 24});
    EXPECT_EQ(model->DaylightFields().daylightFraction, c.daylight) << c.month;
    EXPECT_EQ(model->DaylightFields().nightFlag, c.nightFlag) << c.month;
  }
  double rise = 0.0, set = 0.0;
  model->SunriseSunset(21, 6, rise, set, 78.0, 15.0);
  // On a day without sunset the pair is rise 24 and set 0, so rise is later than set; a day length
  // taken as set minus rise would be wrong here.
  EXPECT_EQ(rise, 24.0);
  EXPECT_EQ(set, 0.0);
}

namespace {

// A sub-model that declares three grids of others it looks up by name.
class DeclaringModel : public teilmodellklasse {
 public:
  // The three entries cover the ways a name can match: exactly, with a layer number appended
  // (real_transpiration2), and by a pattern filled with a number and the owner's section name.
  // concflux_tracer_1_irrigation therefore matches, concflux_tracer_1_snow_model does not.
  static constexpr HandOff Inputs[] = {ReadsGrid(section::kSoil, "directflow"),
                                       WritesLayers(section::kEvapotranspiration, "real_transpiration"),
                                       ReadsGrid(section::kIrrigation, "concflux_tracer_%d_%s")};
  using teilmodellklasse::teilmodellklasse;
  using teilmodellklasse::FindPosition;
  // The span points into a static array and so stays valid for as long as the program runs.
  std::span<const HandOff> DeclaredInputs() const override { return Inputs; }
};

}  // namespace

// A grid of another sub-model is reached only as declared: another name, or
// a write of a grid declared as read, is a programming error (a code of its
// own) that names the sub-model and the grid, whether the grid is there or
// not. Every lookup of another's grid is noted for GridUsesRunTest, a plain
// one (the store's walk included) as such.
TEST(SubmodelBase, FindInputRefusesANameTheDeclarationsDoNotListAndEveryLookupIsNoted) {
  using Need = teilmodellklasse::Need;
  using Access = teilmodellklasse::Access;
  using Lookup = std::function<int32_t(DeclaringModel&, const std::string&)>;
  const auto input = [](Need need, Access access) -> Lookup {
    // Captures by value, since need and access are gone once input has returned while the lookup
    // is called later.
    return [=](DeclaringModel& m, const std::string& name) { return m.FindInput(name, need, access); };
  };
  const Lookup walk = [](DeclaringModel& m, const std::string& name) { return m.FindPosition(name, true); };
  const Lookup find = [](DeclaringModel& m, const std::string& name) { return m.FindGrid(name, true); };
  const Lookup require = [](DeclaringModel& m, const std::string& name) { return m.RequireGrid(name); };
  constexpr int kUndeclared = errc::kUndeclaredInput;
  struct Case {
    std::string name;
    Lookup lookup;
    int code;
    std::string message;
    std::string noted;  // the line of the uses ("": none)
  };
  // The rig holds only directflow of these grids. An optional input that is declared but absent is
  // noted as absent, whereas a refused lookup, a missing required grid and a plain lookup that
  // finds nothing leave no line.
  const Case cases[] = {
      {"directflow", input(Need::kRequired, Access::kRead), 0, "", "input snow_model directflow unsatzon_model"},
      {"interflow", input(Need::kOptional, Access::kRead), kUndeclared,
       "the sub-model snow_model reads the grid interflow of another sub-model, but its declared inputs (Inputs) do "
       "not list it: a programming error",
       ""},
      {"directflow", input(Need::kRequired, Access::kReadWrite), kUndeclared,
       "the sub-model snow_model writes the grid directflow of another sub-model, but its declared inputs (Inputs) "
       "do not list it as written: a programming error",
       ""},
      {"real_transpiration2", input(Need::kOptional, Access::kReadWrite), 0, "",
       "in-out snow_model real_transpiration2 (absent)"},
      {"real_transpiration", input(Need::kOptional, Access::kRead), kUndeclared, "reads the grid real_transpiration of",
       ""},
      {"real_transpiration3", input(Need::kRequired, Access::kRead), errc::kGridMissing,
       "real_transpiration3 not found", ""},
      {"concflux_tracer_1_irrigation", input(Need::kOptional, Access::kRead), 0, "",
       "input snow_model concflux_tracer_1_irrigation (absent)"},
      {"concflux_tracer_1_snow_model", input(Need::kOptional, Access::kRead), kUndeclared,
       "concflux_tracer_1_snow_model of", ""},
      // plain lookups: refused by nothing, noted all the same
      {"directflow", walk, 0, "", "looked-up snow_model directflow unsatzon_model"},
      {"directflow", find, 0, "", "looked-up snow_model directflow unsatzon_model"},
      {"directflow", require, 0, "", "looked-up snow_model directflow unsatzon_model"},
      {"interflow", walk, 0, "", ""},
  };
  for (const Case& c : cases) {
    auto rig = Rig("[snow_model]\n1\n60\n", 0);
    rig->Input("directflow", 1.0);
    // Position 3 has to be the entry of directflow just put in. Giving it to the soil model makes
    // it a grid of another sub-model and supplies the owner's name at the end of the noted line.
    rig->Store()[3].owner = section::kSoil;
    const std::string uses = rig->Dir() / "uses.txt";
    rig->Store().Uses().Start(uses);
    auto model = rig->Make<DeclaringModel>("snow_model");
    int32_t p = -1;
    EXPECT_EQ(CodeOf([&] { p = c.lookup(*model, c.name); }), c.code) << c.name;
    if (c.code == 0) {
      // A successful lookup of an absent grid returns no positive position, so callers have to
      // test for p > 0 before using it.
      EXPECT_EQ(p > 0, c.name == "directflow") << c.name;
    }
    if (!c.message.empty()) {
      EXPECT_NE(rig->Console().find(c.message), std::string::npos) << rig->Console();
    }
    ASSERT_TRUE(rig->Store().Uses().WriteTo());
    // The file is compared whole, so a second or stray line fails the case just as a missing one
    // does.
    EXPECT_EQ(kavro_test::ReadFile(uses), c.noted.empty() ? "" : c.noted + "\n") << c.name;
  }
}
