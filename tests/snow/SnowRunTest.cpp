// The snow model inside a whole run of the example catchment: wired by the
// application, stepped, its statistics written and its water balance kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "snow/SnowRig.h"
#include "support/ExampleControl.h"

namespace {

// The values of a statistics file's total column, one per row.
std::vector<double> Totals(const std::string& text) {
  std::vector<double> totals;
  std::istringstream in(text);
  std::string line;
  for (int i = 0; i < 3; ++i) std::getline(in, line);
  while (std::getline(in, line)) totals.push_back(std::stod(line.substr(line.rfind('\t') + 1)));
  return totals;
}

}  // namespace

TEST(SnowRun, ExampleCatchmentWithSnowKeepsItsWaterBalance) {
  kavro_test::TempDir dir;
  const std::filesystem::path example = std::filesystem::path(KAVRO_SOURCE_DIR) / "tests/data/valley";
  std::filesystem::copy(example, dir.path(), std::filesystem::copy_options::recursive);
  // a July cold enough for snow: rain and snow part at 17 degC, melt from 14 degC on
  const snow_test::SnowSection s{.transzone = 1.0, .t0r = 17.0, .t0 = 14.0, .c0 = 4.0, .statisticsCode = 4001};
  std::string control = kavro_test::ReadFile(dir / "valley.ini");
  const std::string off = "[snow_model]\n0\n$time\n";
  ASSERT_NE(control.find(off), std::string::npos);
  control.replace(control.find(off), off.size(), s.Text());
  // the example's "zonegrid_soilmodel" gives the snow model its sub-basins
  ASSERT_NE(control.find(" zonegrid_soilmodel "), std::string::npos);
  kavro_test::WriteFile(dir / "valley.ini", control);

  const auto run = kavro_test::RunCommand("OMP_NUM_THREADS=3 '" + kavro_test::KavroBinary() + "' valley.ini",
                                          dir.path().string());
  ASSERT_EQ(run.exitCode, 0) << run.output.substr(run.output.size() > 3000 ? run.output.size() - 3000 : 0);
  const std::vector<double> snow = Totals(kavro_test::ReadFile(dir / "output/p_snow.txt"));
  const std::vector<double> rain = Totals(kavro_test::ReadFile(dir / "output/p_rain.txt"));
  const std::vector<double> outflow = Totals(kavro_test::ReadFile(dir / "output/outflow.txt"));
  const std::vector<double> storage = Totals(kavro_test::ReadFile(dir / "output/storage.txt"));
  ASSERT_EQ(snow.size(), 31u * 24u);
  ASSERT_EQ(storage.size(), snow.size());
  double in = 0.0, out = 0.0, snowfall = 0.0, peak = 0.0;
  for (size_t i = 0; i < snow.size(); ++i) {
    in += snow[i] + rain[i];
    snowfall += snow[i];
    out += outflow[i];
    peak = std::max(peak, storage[i]);
  }
  EXPECT_GT(snowfall, 1.0);
  EXPECT_GT(peak, 1.0);
  // the rows hold 3 or 4 decimals: their rounding is all that is left
  EXPECT_NEAR(in - out - storage.back(), 0.0, 0.05);
}

// The snow model on the soil model's layered snow pack (heat transfer on):
// it finds the pack's stacks, hands them its snowfall, and the whole run
// gives the same snow and soil statistics at one and four threads.
TEST(SnowRun, SnowModelFeedsTheLayeredPackOfTheSoilModel) {
  // all precipitation falls as snow; the pack's heat decides its melt
  const snow_test::SnowSection snow{.t0r = 30.0, .t0 = 25.0, .statisticsCode = 2024};
  std::string outputs[2][3];
  const int threads[2] = {1, 4};
  for (int t = 0; t < 2; ++t) {
    kavro_test::TempDir dir;
    std::string control = kavro_test::WithEvapotranspirationStandIns(kavro_test::CopyExample(dir));
    control = kavro_test::Replaced(control, "[snow_model]\n0\n$time\n", snow.Text());
    control = kavro_test::WithSoilModel(control, 1, 2, 0) + kavro_test::kHeatTransferSection + "\n" +
              kavro_test::LayeredSnowSections();
    kavro_test::WriteFile(dir / "layered.ini", control);
    const kavro_test::CommandResult run = kavro_test::RunExample(dir, "layered.ini", threads[t]);
    ASSERT_EQ(run.exitCode, 0) << kavro_test::Tail(run.output);
    EXPECT_EQ(run.output.find("FATAL"), std::string::npos) << kavro_test::Tail(run.output);
    const char* files[3] = {"p_snow.txt", "storage.txt", "soil_qg.tab"};
    for (int f = 0; f < 3; ++f) outputs[t][f] = kavro_test::ReadFile(dir / (std::string("output/") + files[f]));
    double snowfall = 0.0;
    for (double v : Totals(outputs[t][0])) snowfall += v;
    EXPECT_GT(snowfall, 0.0) << outputs[t][0];
  }
  for (int f = 0; f < 3; ++f) EXPECT_EQ(outputs[0][f], outputs[1][f]) << f;
}

// The pack takes its water from the snow model's storages only: without the
// snow model the precipitation would never reach the soil, so the set-up
// refuses the pair instead of a run that ends "o.k." without it.
TEST(SnowRun, LayeredPackWithoutTheSnowModelEndsTheSetUp) {
  kavro_test::TempDir dir;
  std::string control = kavro_test::WithEvapotranspirationStandIns(kavro_test::CopyExample(dir));
  ASSERT_NE(control.find("[snow_model]\n0\n$time\n"), std::string::npos);
  control = kavro_test::WithSoilModel(control, 1, 2, 0) + kavro_test::kHeatTransferSection + "\n" +
            kavro_test::LayeredSnowSections();
  kavro_test::WriteFile(dir / "layered.ini", control);
  const kavro_test::CommandResult run = kavro_test::RunExample(dir, "layered.ini", 1);
  EXPECT_EQ(run.exitCode, 57) << kavro_test::Tail(run.output);
  const std::string refusal =
      "the sub-model unsatzon_model is on but gets no total snow storage grid [mm] (from snow_model)";
  EXPECT_NE(run.output.find(refusal), std::string::npos) << kavro_test::Tail(run.output);
  EXPECT_FALSE(std::filesystem::exists(dir / "output/soil_qg.tab"));
}

// The example catchment (every sub-model, a March of frost and thaw) with the
// soil model's layered snow pack under the snow model: its own temperature-
// index snow, or an energy-balance snow in its place. Runs in dir on three
// threads.
kavro_test::CommandResult RunLayeredExample(const kavro_test::TempDir& dir, const snow_test::SnowSection* snow) {
  std::filesystem::copy(std::filesystem::path(KAVRO_SOURCE_DIR) / "examples/valley", dir.path(),
                        std::filesystem::copy_options::recursive);
  std::string control = kavro_test::ReadFile(dir / "valley.ini");
  if (snow != nullptr) {
    const size_t from = control.find("[snow_model]\n");
    const size_t to = control.find("\n[", from);
    EXPECT_NE(to, std::string::npos);
    control.replace(from, to + 1 - from, snow->Text());
  }
  kavro_test::WriteFile(dir / "valley.ini", control + "\n" + kavro_test::LayeredSnowSections());
  // every cell loop forks, so the threads share the rows of the apply too
  const std::string command = "KAVRO_PARALLEL_CELLS=1 OMP_NUM_THREADS=3 '" + kavro_test::KavroBinary() + "' valley.ini";
  return kavro_test::RunCommand(command, dir.path().string());
}

// What the layered pack makes of the snow model's grids (outflow, storages,
// melt, the energy balance it limits) reaches the snow model's statistics and
// states and the soil's water exactly as the files kept beside this test
// (made before the record existed, by loops that did not fork; made again
// when a snow layer came to keep its ice within its pores).
// Each case a whole run of the layered example, an entry of ctest of its own so that they run side by side.
class SnowRunLayeredPack : public ::testing::TestWithParam<std::string> {};

TEST_P(SnowRunLayeredPack, LayeredPackRunsEqualTheExpectedFiles) {
  const std::filesystem::path data = std::filesystem::path(KAVRO_SOURCE_DIR) / "tests/snow/data";
  static const snow_test::SnowSection energy{.method = 5, .t0r = 0.5, .statisticsCode = 4001};
  const std::string name = GetParam();
  const snow_test::SnowSection* snow = name == "layered_energy" ? &energy : nullptr;
  kavro_test::TempDir dir;
  const kavro_test::CommandResult run = RunLayeredExample(dir, snow);
  ASSERT_EQ(run.exitCode, 0) << name << kavro_test::Tail(run.output);
  size_t compared = 0;
  for (const auto& file : std::filesystem::directory_iterator(data / name)) {
    const std::string file_name = file.path().filename().string();
    EXPECT_EQ(kavro_test::ReadFile(dir / ("output/" + file_name)), kavro_test::ReadFile(file.path()))
        << name << " " << file_name;
    ++compared;
  }
  EXPECT_GE(compared, 5u) << name;
}

INSTANTIATE_TEST_SUITE_P(Cases, SnowRunLayeredPack,
                         ::testing::Values(std::string("layered_index"), std::string("layered_energy")),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });
