// Runs of the example whose water enters or leaves through the groundwater:
// fixed fluxes and heads of the aquifer, irrigation pumped from it, and the
// soil's baseflow without the groundwater model. Each run ends 0 and its
// balance closes to round-off; water a boundary brings or takes is booked
// as a source or a sink, and a sink stops at an empty store.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/ExampleControl.h"
#include "support/KeptRuns.h"
#include "support/RunConfigurations.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace groundwater_water_run {

namespace fs = std::filesystem;

// The number after `label` in the run's balance entry (NaN without one).
double BalanceFigure(const std::string& output, const std::string& label) {
  const size_t entry = output.find("INFO: water balance of the run [mm over the catchment]: ");
  if (entry == std::string::npos) return std::nan("");
  const size_t at = output.find(" " + label + " ", entry);
  if (at == std::string::npos || at > output.find('\n', entry)) return std::nan("");
  return std::stod(output.substr(at + label.size() + 2));
}

std::string GroundwaterOff(const std::string& s) {
  return Replaced(s, "[groundwater_flow]\n1       on", "[groundwater_flow]\n0       on");
}

std::string FixedFlux(const std::string& s, const std::string& value) {
  return Replaced(s, "fq gw_boundary_fix_q_1 fillcode = 0; readcode = 0; defaultValue = -9999;",
                  "fq gw_boundary_fix_q_1 fillcode = 0; readcode = 0; defaultValue = " + value + ";");
}

std::string Pumping(const std::string& s) {
  // the example's sprinkler, from the groundwater (1) instead of the rivers, 50 mm on each of its days
  return WithModelTime(Replaced(s, "1 sprinkler 1 2 20 3.45 2  3 24 6  3 25 6", "1 sprinkler 1 1 20 3.45 2  3 24 50  3 25 50"),
                       23, 1, 25, 24);
}

std::string TwoDays(const std::string& s) { return WithModelTime(s, 15, 1, 16, 24); }

// fixed heads half a metre below the ground on two columns, the solver's method and its time weight alpha
std::string FixedHeadsBelowTheGround(const fs::path& dir, const std::string& s, const std::string& method,
                                     const std::string& alpha) {
  WriteGridFrom(dir, "dem.asc", "fixed_heads.asc", [](const std::string& v, int, int c) {
    return v == "-9999" || (c != 21 && c != 36) ? std::string("-9999") : std::to_string(std::stod(v) - 0.5);
  });
  std::string t = Replaced(s, "fh gw_boundary_fix_h_1 fillcode = 0; readcode = 0; defaultValue = -9999;",
                           "$grids//fixed_heads.asc gw_boundary_fix_h_1 fillcode = 0; readcode = 1;");
  t = Replaced(t, "1       method: point iteration", method + "       method: point iteration");
  return TwoDays(Replaced(t, "1.0     alpha", alpha + "     alpha"));
}

struct Case {
  const char* name;
  std::function<std::string(const fs::path&, const std::string&)> control;
  double tolerance;  // of the balance's error [mm], about ten times what the run shows
  bool sources, sinks;  // booked by the groundwater model (a fixed head gives in some steps, takes in others)
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"irrigation pumped from the groundwater", [](const fs::path&, const std::string& s) { return Pumping(s); },
       5e-6, false, false},
      {"irrigation pumped from the soil columns without the groundwater model",
       [](const fs::path&, const std::string& s) { return GroundwaterOff(Pumping(s)); }, 1e-6, false, false},
      {"baseflow of 100 mm a step without the groundwater model",
       [](const fs::path&, const std::string& s) {
         return TwoDays(GroundwaterOff(Replaced(s, "0.01 0.01                   maximum baseflow",
                                                "100 100                   maximum baseflow")));
       },
       1e-5, false, false},
      {"baseflow of 1e6 mm a step, not falling with depth, without the groundwater model",
       [](const fs::path&, const std::string& s) {
         std::string c = Replaced(s, "0.01 0.01                   maximum baseflow", "1e6 1e6                   maximum baseflow");
         return TwoDays(GroundwaterOff(Replaced(c, "0.4 0.4                     kelsqlat", "-1 -1                     kelsqlat")));
       },
       1e-5, false, false},
      {"a fixed inflow of 1e-7 m/s on every cell",
       [](const fs::path&, const std::string& s) { return TwoDays(FixedFlux(s, "1e-7")); }, 1e-4, true, false},
      {"a fixed outflow of 1e-6 m/s on every cell, more than the aquifer holds",
       [](const fs::path&, const std::string& s) { return TwoDays(FixedFlux(s, "-1e-6")); }, 1e-4, false, true},
      {"a fixed head of 2000 m on one column",
       [](const fs::path& dir, const std::string& s) {
         WriteGridFrom(dir, "dem.asc", "fixed_head.asc", [](const std::string& v, int, int c) {
           return v == "-9999" || c != 21 ? std::string("-9999") : std::string("2000");
         });
         return TwoDays(Replaced(s, "fh gw_boundary_fix_h_1 fillcode = 0; readcode = 0; defaultValue = -9999;",
                                 "$grids//fixed_head.asc gw_boundary_fix_h_1 fillcode = 0; readcode = 1;"));
       },
       1e-4, true, false},
      {"a fixed head below every column on every cell: each column's table is drawn to it, no further than it holds",
       [](const fs::path&, const std::string& s) {
         return TwoDays(Replaced(s, "fh gw_boundary_fix_h_1 fillcode = 0; readcode = 0; defaultValue = -9999;",
                                 "fh gw_boundary_fix_h_1 fillcode = 0; readcode = 0; defaultValue = 250;"));
       },
       1e-4, false, true},
      {"fixed heads below the ground, point iteration, alpha 0.5",
       [](const fs::path& dir, const std::string& s) { return FixedHeadsBelowTheGround(dir, s, "1", "0.5"); }, 1e-4,
       true, true},
      {"fixed heads below the ground, line solver, alpha 0.5",
       [](const fs::path& dir, const std::string& s) { return FixedHeadsBelowTheGround(dir, s, "2", "0.5"); }, 1e-4,
       true, true}};
  return cases;
}

// The runs of one share of the cases (positions in Cases()), each kept in the build folder.
std::vector<KeptRun> Runs(const std::vector<size_t>& share) {
  std::vector<RunToKeep> toKeep;
  for (const Case& c : Cases())
    toKeep.push_back({[&c](const fs::path& folder) {
                        fs::copy(fs::path(KAVRO_SOURCE_DIR) / "examples/valley", folder, fs::copy_options::recursive);
                        WriteFile((folder / "case.ini").string(),
                                  c.control(folder, ReadFile((folder / "valley.ini").string())));
                      },
                      "OMP_NUM_THREADS=2 '" + KavroBinary() + "' case.ini"});
  return KeptRuns("groundwater-water", toKeep, share);
}

// The cases in shares, each an entry of ctest that runs beside the others.
constexpr size_t kShares = 4;

class GroundwaterWaterRun : public ::testing::TestWithParam<size_t> {};

TEST_P(GroundwaterWaterRun, EveryCaseClosesItsBalanceAndBooksItsBoundaries) {
  const std::vector<size_t> share = ShareOf(Cases().size(), GetParam(), kShares);
  const std::vector<KeptRun> runs = Runs(share);
  ASSERT_EQ(runs.size(), share.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    const Case& c = Cases()[share[i]];
    const std::string& o = runs[i].output;
    EXPECT_EQ(runs[i].exitCode, 0) << c.name << "\n" << Tail(o);
    EXPECT_EQ(o.find("WARNING: the water balance"), std::string::npos) << c.name << "\n" << Tail(o);
    const double error = BalanceFigure(o, "error");
    ASSERT_FALSE(std::isnan(error)) << c.name << "\n" << Tail(o);
    EXPECT_LE(std::fabs(error), c.tolerance) << c.name;
    // the boundaries' water is the groundwater model's source or sink, never a mismatch elsewhere
    const bool sources = o.find("sources 0.0000") == std::string::npos;
    const bool sinks = o.find("sinks 0.0000") == std::string::npos;
    EXPECT_EQ(sources, c.sources) << c.name << "\n" << Tail(o);
    EXPECT_EQ(sinks, c.sinks) << c.name << "\n" << Tail(o);
    if (c.sources) {
      EXPECT_NE(o.find("(groundwater_flow "), std::string::npos) << c.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shares, GroundwaterWaterRun, ::testing::Range<size_t>(0, kShares));

}  // namespace groundwater_water_run
}  // namespace kavro_test
