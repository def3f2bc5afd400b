// The land-use parameter grids of the example catchment: made by set-up
// step 14 and kept up to date by the daily update.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "SetupObjects.h"
#include "core/ModelError.h"
#include "tables/LanduseParameterGrids.h"
#include "tables/LanduseTable.h"

using kavro_test::ReadFile;
using kavro_test::TempDir;
using kavro_test::WriteFile;

namespace landuse_parameter_grids_test {

namespace {

// Compared with == and !=, which is exact here because a double holds -9999 without rounding.
constexpr double kNodata = -9999.0;

// The example catchment with an "albedo" standard grid made from its default.
struct Catchment : kavro_test::SetupObjects {
  // Initialised before the constructor body runs, so it holds the working directory from before
  // the change to the catchment's directory.
  std::filesystem::path previous = std::filesystem::current_path();

  // The order matters: the catchment is made first, then its valley.ini is edited, and only then
  // does the process move into the directory, where the relative names "diag.xml" and "valley.ini"
  // are resolved.
  explicit Catchment(bool albedo = true) {
    kavro_test::MakeCatchment(dir.path().string(), 12, 10, 2);
    SetAlbedoLine(albedo);
    std::filesystem::current_path(dir.path());
    OpenLog("diag.xml");
  }
  // setup is null when SetUp() was not called. The old working directory is restored here because
  // the base class members are destroyed only after this body.
  ~Catchment() {
    if (setup) {
      setup->ReleaseLanduseParameters();
      setup->Release();
    }
    std::filesystem::current_path(previous);
  }
  // Adds or removes the standard grid "albedo", made from its default value.
  void SetAlbedoLine(bool present) {
    const std::string line = "albedo albedo fillcode = 0; readcode = 0; defaultValue = 0.2; writecode = 0;\n";
    std::string text = ReadFile(dir / "valley.ini");
    const std::string head = "[standard_grids]\n";
    const size_t at = text.find(head);
    if (at == std::string::npos) throw std::runtime_error("no [standard_grids] in the example");
    // The line after the header holds the number of grid lines; std::stoi takes its leading digits
    // and stops at any text behind them.
    const size_t number = at + head.size(), end = text.find('\n', number);
    int count = std::stoi(text.substr(number, end - number));
    // Only a match at the start of a line counts as the entry; the loop passes over matches
    // further along a line.
    size_t old = text.find("albedo albedo ", end);
    while (old != std::string::npos && old > 0 && text[old - 1] != '\n') old = text.find("albedo albedo ", old + 1);
    if (present && old == std::string::npos) {
      text.insert(end + 1, line);
      ++count;
    } else if (!present && old != std::string::npos) {
      text.erase(old, text.find('\n', old) - old + 1);
      --count;
    }
    // Done last, since the edits above lie behind end and leave number and end valid. The whole
    // count line is replaced, with any text after the number.
    text.replace(number, end - number, std::to_string(count));
    WriteFile(dir / "valley.ini", text);
  }
  // All set-up steps; the code of a failure, 0 after completion.
  int SetUp() {
    MakeSetup("valley.ini");
    try {
      for (int32_t done = 0; !done;) setup->RunInitStep(done);
    } catch (const ModelError& e) {
      return e.code();
    }
    return 0;
  }
  // Gives nullptr when FindGrid returns no positive index, so callers check for it before reading
  // cells.
  Matrix Grid(const std::string& name) const {
    const int p = setup->FindGrid(name, true);
    return p > 0 ? store[p].data : nullptr;
  }
};

}  // namespace

// 1 July 2021 is day 182, between the fix points 120 and 240 of the example's types.
TEST(LanduseParameterGridsSetUp, StepFourteenFillsTheGridsForTheStartDate) {
  Catchment k;
  ASSERT_EQ(k.SetUp(), 0) << k.console.str();
  const std::string text = k.console.str();
  // "...ok" is searched from this position on, so that one printed by an earlier step does not
  // satisfy the check.
  const size_t step = text.find("generateMultiLayerParameterGrids...");
  ASSERT_NE(step, std::string::npos);
  EXPECT_NE(text.find("...ok", step), std::string::npos);
  ASSERT_NE(k.setup->LanduseParameters(), nullptr);
  EXPECT_FALSE(k.setup->LanduseParameters()->HasDynamicPhenology());

  const Matrix zone = k.store[GridStore::kZoneGrid].data, landuse = k.Grid("landuse1");
  const Matrix lai = k.Grid("leaf_area_index1"), rsc = k.Grid("SurfaceCanopyResistance1");
  ASSERT_NE(lai, nullptr);
  ASSERT_NE(k.Grid("SurfaceEvaporationResistance"), nullptr);
  // the example's land uses 1 forest, 2 grassland, 3 settlement, 4 arable
  const double expectedLai[] = {0, 9.0, 4.0, 1.0, (3.0 * 58 + 4.0 * 62) / 120};
  // Linear between the fix points: day 182 is 62 days after 120 and 58 before 240, so arable gets
  // (55 * 58 + 60 * 62) / 120 = 57.58. Index 0 is a filler, as the codes start at 1.
  const double expectedRsc[] = {0, 70.0, 60.0, 150.0, (55.0 * 58 + 60.0 * 62) / 120};
  int valid = 0;
  const GridGeometry& g = k.setup->Geometry();
  for (int r = 1; r <= g.nrows; ++r)
    for (int c = 1; c <= g.ncols; ++c) {
      if (zone[r][c] == kNodata) {
        EXPECT_EQ(kavro_test::SetupObjects::Cell(lai, r, c), kNodata);
        continue;
      }
      ++valid;
      // The grid cell holds an index into the land-use table, not the code, so the code is looked
      // up before the expected values are indexed.
      const int u = static_cast<int>(landuse[r][c]);
      const int code = (*k.setup->Landuse())[u].GetCode();
      EXPECT_NEAR(lai[r][c], expectedLai[code], 1e-12) << r << "," << c;
      EXPECT_NEAR(rsc[r][c], expectedRsc[code], 1e-12) << r << "," << c;
    }
  // Without a single valid cell the loop would have compared no parameters and still passed.
  EXPECT_GT(valid, 0);
}

// Hourly steps stamped 1..24: the day ends with hour 24; every step inside
// the balance period counts.
TEST(LanduseParameterGridsSetUp, DailyUpdateThroughTheSetUpObject) {
  Catchment k;
  ASSERT_EQ(k.SetUp(), 0) << k.console.str();
  const Matrix lai = k.Grid("leaf_area_index1"), duration = k.Grid("VegetationDuration1");
  const Matrix zone = k.store[GridStore::kZoneGrid].data;
  int r0 = 0, c0 = 0;
  const GridGeometry& g = k.setup->Geometry();
  // The break leaves only the inner loop; the outer one stops on r0, which can serve as a flag
  // because rows count from 1.
  for (int r = 1; r <= g.nrows && !r0; ++r)
    for (int c = 1; c <= g.ncols; ++c)
      if (zone[r][c] != kNodata) {
        r0 = r, c0 = c;
        break;
      }
  // A marker no real leaf area index can equal: it must survive hours 1 to 23 and be overwritten
  // by the call for hour 24.
  lai[r0][c0] = -1;
  for (int h = 1; h <= 23; ++h) k.setup->UpdateLanduseParameters(StepDate{2021, 7, 1, h}, 60);
  EXPECT_EQ(lai[r0][c0], -1.0);
  EXPECT_EQ(k.console.str().find("actual parameters"), std::string::npos);
  k.setup->UpdateLanduseParameters(StepDate{2021, 7, 1, 24}, 60);
  EXPECT_GE(lai[r0][c0], 0.0);
  EXPECT_EQ(duration[r0][c0], 24.0);
  EXPECT_NE(k.console.str().find("actual parameters 1.7.2021 24. h"), std::string::npos) << k.console.str();
}

TEST(LanduseParameterGridsSetUp, ExampleWithoutAlbedoStopsAtStepFourteen) {
  Catchment k(false);
  EXPECT_EQ(k.SetUp(), 12);
  // The counter stays at the step that threw, which shows that the failure came from step 14 and
  // not an earlier one.
  EXPECT_EQ(k.setup->StepCounter(), 14);
  EXPECT_NE(k.console.str().find("Albedo Grid not found for use within Landuse-Table."), std::string::npos);
}

}  // namespace landuse_parameter_grids_test
