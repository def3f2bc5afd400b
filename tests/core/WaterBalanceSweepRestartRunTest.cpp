// The restart sweep: each row of the water balance sweep that closes, run
// split in two after the periodic events of the valley (the dynamic
// glaciers' yearly update, the irrigation rules' dates; a spin-up of two
// passes between its passes) and resumed from every state its first part
// wrote as double grids, prints after the split what its continuous run
// prints, to the last digit; or it starts again without a state that the
// guide names among those a restart does not carry. The pairs of the rows
// that carry state are a longer sweep (tools/balance_sweep.sh ... restarts).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#ifndef KAVRO_CHECKED_BUILD
#include "WaterBalanceSweepRows.h"

namespace kavro_test::water_balance_sweep {
namespace {

// The rows a split run is made of: those that close (a refused row has no run to split), but a row that is a
// restart itself.
bool Splittable(const Row& row) { return row.refusal.empty() && !row.restarts; }

// The rows whose sub-models carry state from one step to the next beyond what the rows of the meteorology,
// the set-up and the sub-models left out change: their pairs are split in the longer sweep.
bool CarriesState(const Row& row) {
  static const std::set<std::string> groups = {"snow_and_glaciers",
                                               "interception_and_siltingup",
                                               "soil",
                                               "irrigation",
                                               "surface_routing",
                                               "groundwater",
                                               "routing"};
  return Splittable(row) && !row.dimension.empty() && groups.count(row.group) > 0;
}

std::string Told(const Split& s) { return s.where + (s.failure.empty() ? "" : ": " + s.failure); }

}  // namespace

class WaterBalanceSweepRestart : public ::testing::TestWithParam<std::string> {};

TEST_P(WaterBalanceSweepRestart, EveryRowSplitInTwoContinuesAsItsWholeRun) {
  std::vector<const Row*> rows;
  for (const Row& row : SweepRows())
    if (row.group == GetParam() && Splittable(row) && Chosen(row.name)) rows.push_back(&row);
  std::cout << "sweep rows: " << rows.size() << " split in the group " << GetParam() << std::endl;
  for (const Row* row : rows) {
    const Split s = SplitRunOf(row->change);
    const std::string failure = SplitFailureOf(*row, s);
    const auto [verdict, fails] =
        Verdict("restarts", row->name, failure, s.failure.empty() ? "continues" : "does not carry " + row->notCarried);
    std::cout << "sweep row " << verdict << ": " << row->name << " | split " << Told(s) << std::endl;
    EXPECT_EQ(fails, "") << row->name << " split " << Told(s);
  }
}

INSTANTIATE_TEST_SUITE_P(Groups, WaterBalanceSweepRestart, ::testing::ValuesIn(SweepGroups()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// Every pair of the rows that carry state, of different dimensions, split in two, when
// KAVRO_BALANCE_SWEEP_PAIRS=<k>/<n> asks for the k-th of n shares (tools/balance_sweep.sh ... restarts).
TEST(WaterBalanceSweepRestartPairs, EveryPairSplitInTwoContinues) {
  std::vector<std::pair<const Row*, const Row*>> mine;
  std::string announced;
  if (!PairsOfShare(CarriesState, &mine, &announced))
    GTEST_SKIP() << "the pairs run when KAVRO_BALANCE_SWEEP_PAIRS=<k>/<n> asks for them (tools/balance_sweep.sh)";
  std::cout << announced << std::endl;
  for (const auto& [a, b] : mine) {
    const std::string name = a->name + " + " + b->name;
    const Split s = SplitRunOf(All({a->change, b->change}));
    Row pair = *a;
    pair.notCarried = !a->notCarried.empty() ? a->notCarried : b->notCarried;
    const std::string failure = SplitFailureOf(pair, s);
    // a pair whose continuous run or first part is refused is no split to judge: the balance sweep judges it
    const bool refused = s.failure.rfind("the continuous run ended", 0) == 0;
    const std::string verdict = !s.applies ? "not applicable"
                                : refused  ? "refused"
                                : failure.empty()
                                    ? (s.failure.empty() ? "continues" : "does not carry " + pair.notCarried)
                                    : "FAILS";
    if (verdict == "FAILS") ADD_FAILURE() << name << " split " << Told(s);
    std::cout << "sweep pair " << verdict << ": " << name << " | split " << Told(s) << std::endl;
  }
}

}  // namespace kavro_test::water_balance_sweep
#endif
