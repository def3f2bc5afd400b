// The water of the glaciers' yearly update where the cells' open parts are
// not the snow model's alone: beside the layered snow pack with heat transfer
// on (the pack lies on the open parts the update moves, and gives its snow
// above the limit to the glacier parts), and spun up over response units (a
// member cell takes its master's snow, so its glacier share must follow the
// master's). On the generated valley of 12 days from the middle of March, the
// update on 19 March makes new glacier cells of the open cells with more than
// 80 mm of snow; each run closes its balance to round-off.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "support/ExampleControl.h"
#include "support/RunConfigurations.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

// far above the round-off of these runs (below 2e-6 mm), far below what the update moves (15 to 60 mm)
constexpr double kTolerance = 1e-4;  // [mm over the catchment]

const std::filesystem::path& Valley() {
  static const std::unique_ptr<TempDir> folder = std::make_unique<TempDir>();
  static const std::filesystem::path valley = [] {
    const std::filesystem::path path = folder->path() / "valley";
    MakeCatchment(path.string(), 20, 16, 12, true);
    return path;
  }();
  return valley;
}

// Dynamic glaciers on permafrost, updated on 19 March, with heat transfer on and the layered snow pack.
std::string WithGlaciersAndPack(const std::filesystem::path& dir, const std::string& s) {
  const std::string c = WithDynamicGlaciersOnPermafrost(dir, s);
  return Replaced(c, "[heat_transfer]\n0 ", "[heat_transfer]\n1 ") + "\n" + LayeredSnowSections();
}

std::string WithSecondAquiferLayer(std::string s) {
  s = WithStandardGrids(s,
                        "at2 aquifer_thickness_2 fillcode = 0; readcode = 0; defaultValue = 20; writecode = 0;\n"
                        "kx2 gw_k_x_2 fillcode = 0; readcode = 0; defaultValue = 1e-4; writecode = 0;\n"
                        "ky2 gw_k_y_2 fillcode = 0; readcode = 0; defaultValue = 1e-4; writecode = 0;\n"
                        "sc2 gw_storage_coeff_2 fillcode = 0; readcode = 0; defaultValue = 0.1; writecode = 0;\n"
                        "fh2 gw_boundary_fix_h_2 fillcode = 0; readcode = 0; defaultValue = -9999; writecode = 0;\n"
                        "fq2 gw_boundary_fix_q_2 fillcode = 0; readcode = 0; defaultValue = -9999; writecode = 0;\n"
                        "kol1 gw_kolmation_1 fillcode = 0; readcode = 0; defaultValue = 1e-6; writecode = 0;\n");
  s = Replaced(s, "\n1       layers\n", "\n2       layers\n");
  const std::string balance = "gw_balance_1.asc   balance of layer 1\n0       not written\n";
  return Replaced(s, balance,
                  balance + "gw_head_2.asc\n0\ngw_flow_x_2.asc\n0\ngw_flow_y_2.asc\n0\ngw_balance_2.asc\n0\n");
}

// Snow by temperature and wind with slides of 0.25 and a deposition index of 1.2: snow piles up on some cells.
std::string WithSlidesAndDeposition(const std::string& s) {
  const std::string c =
      Replaced(WithEnergyBalanceSnow(s), "5       method: energy balance\n", "14      method: slides, deposition\n");
  std::string grids = "di deposition_index fillcode = 0; readcode = 0; defaultValue = 1.2; writecode = 0;\n";
  for (const char* k : {"1", "2", "3", "4"})
    grids += std::string("s") + k + " slidefraction" + k +
             " fillcode = 0; readcode = 0; defaultValue = 0.25; writecode = 0;\n";
  return WithStandardGrids(c, grids);
}

// Two passes over response units of the elevation and the glacier shares.
std::string SpunUpOverUnits(const std::string& s) {
  return Replaced(s, "[SpinUp]\n0       no spin-up\n",
                  "[SpinUp]\n1 spin-up\n0 2 passes\n2 definitions\nelevation_model 100 linear\n"
                  "GlacierizedCells 1 linear\n");
}

struct Case {
  const char* name;
  std::function<std::string(const std::filesystem::path&, const std::string&)> control;
};

const Case kCases[] = {
    {"pack", WithGlaciersAndPack},
    {"pack_second_aquifer_layer",
     [](const std::filesystem::path& d, const std::string& s) { return WithSecondAquiferLayer(WithGlaciersAndPack(d, s)); }},
    {"pack_slides_deposition",
     [](const std::filesystem::path& d, const std::string& s) { return WithGlaciersAndPack(d, WithSlidesAndDeposition(s)); }},
    {"pack_response_units",
     [](const std::filesystem::path& d, const std::string& s) { return SpunUpOverUnits(WithGlaciersAndPack(d, s)); }},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class GlacierUpdateBalanceRun : public ::testing::TestWithParam<Case> {};

TEST_P(GlacierUpdateBalanceRun, TheUpdateKeepsTheWater) {
  TempDir dir;
  std::filesystem::copy(Valley(), dir.path(), std::filesystem::copy_options::recursive);
  WriteFile(dir / "valley.ini", GetParam().control(dir.path(), ReadFile(dir / "valley.ini")));
  const CommandResult r = RunCommand("OMP_NUM_THREADS=2 '" + KavroBinary() + "' valley.ini", dir.path().string());
  ASSERT_EQ(r.exitCode, 0) << Tail(r.output);
  EXPECT_EQ(r.output.find("FATAL"), std::string::npos) << Tail(r.output);
  EXPECT_EQ(r.output.find("WARNING: the water balance"), std::string::npos) << Tail(r.output);
  // the update ran and moved water between the snow and the glaciers
  EXPECT_GT(BalanceFigure(r.output, "taken by the glaciers' yearly update"), 0.1) << Tail(r.output);
  const double error = BalanceFigure(r.output, "error");
  EXPECT_LE(std::fabs(error), kTolerance) << Tail(r.output);
}

INSTANTIATE_TEST_SUITE_P(Glaciers, GlacierUpdateBalanceRun, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavro_test
