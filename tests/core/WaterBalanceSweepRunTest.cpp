// The water balance over the paths a user can take: on a valley small enough
// for a run of about a second (20 x 16 cells of 250 m, 12 days, every
// sub-model), one run for every switch, method and water source the guide's
// values columns list, one at a time, and for the pairs that cross
// sub-models: the routing blocks in every order, irrigation from each source
// on each kind of cell, aquifer layers with each kind of boundary, sub-models
// off beside glaciers, the interpolation's reach with stations that agree
// and that do not, sub-models of another time step. Each run closes within
// its tolerance or is refused with its entry; a run that fails names the
// sub-model whose own balance fails. Every pair of the rows is a longer
// sweep, run by tools/balance_sweep.sh.
//
// The sanitizer build leaves the sweep out, as it leaves out the balance
// table's edges: its two hundred whole runs would take it some fifteen
// minutes, the water balance does not depend on the checks, and each
// sub-model's paths run under the sanitizers in its own tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#ifndef KAVRO_CHECKED_BUILD
#include "WaterBalanceSweepRows.h"

namespace kavro_test::water_balance_sweep {

class WaterBalanceSweepRun : public ::testing::TestWithParam<std::string> {};

TEST_P(WaterBalanceSweepRun, EveryRowClosesWithinItsToleranceOrIsRefused) {
  std::vector<const Row*> rows;
  for (const Row& row : SweepRows())
    if (row.group == GetParam() && Chosen(row.name)) rows.push_back(&row);
  std::cout << "sweep rows: " << rows.size() << " in the group " << GetParam() << std::endl;
  for (const Row* row : rows) {
    const Outcome o = RunOf(row->change, row->name);
    const auto [verdict, failure] =
        Verdict("rows", row->name, FailureOf(*row, o), row->refusal.empty() ? "closes" : "refused");
    std::cout << "sweep row " << verdict << ": " << row->name << " | " << Summary(row->name, o) << std::endl;
    EXPECT_EQ(failure, "") << row->name << "\n" << Summary(row->name, o) << "\n" << Tail(o.output);
  }
}

// The exit codes of the program's own refusals of a configuration it cannot run (README, "Exit codes"; the
// codes above 255 as they arrive): any other code, 67 (a fault of the program) and a crash among them, fails.
bool DocumentedRefusal(int code) {
  static const std::set<int> codes = {17, 19, 21, 22, 24, 26, 33,        36,         45,         46,
                                      49, 51, 63, 64, 70, 71, 404 & 255, 1030 & 255, 1035 & 255, 1041 & 255};
  return codes.count(code) > 0;
}

// Every pair of rows that set different things, neither of them refused alone, when
// KAVRO_BALANCE_SWEEP_PAIRS=<k>/<n> asks for the k-th (from 0) of n shares of them: tools/balance_sweep.sh runs
// them all, n at a time. A pair closes within the larger tolerance of its rows, or is refused with a FATAL entry
// and a documented code of a refusal; one that ends otherwise fails, and so does one that ends with the balance
// failed (198), with water made from nothing or a value no catchment can have (199) or with a fault of the
// program (67): those are no refusal. The share first says how many pairs it runs, so that one that dies is
// seen.
TEST(WaterBalanceSweepPairs, EveryPairClosesOrIsRefused) {
  std::vector<std::pair<const Row*, const Row*>> mine;
  std::string announced;
  if (!PairsOfShare([](const Row& row) { return !row.dimension.empty() && row.refusal.empty(); }, &mine, &announced))
    GTEST_SKIP() << "the pairs run when KAVRO_BALANCE_SWEEP_PAIRS=<k>/<n> asks for them (tools/balance_sweep.sh)";
  std::cout << announced << std::endl;
  for (const auto& [pa, pb] : mine) {
    const Row &a = *pa, &b = *pb;
    const std::string name = a.name + " + " + b.name;
    const Outcome o = RunOf(All({a.change, b.change}), name);
    std::string verdict;
    if (!o.applies) {
      verdict = "not applicable";
    } else if (DocumentedRefusal(o.exitCode) && !o.fatal.empty() &&
               o.output.find("Program aborted with exit code ") != std::string::npos) {
      // a configuration refused after the set-up took it is seen apart: a spin-up with an inflow table ended
      // so, counted among the refusals, until each pass read its tables again
      verdict =
          o.output.find("end of initialization reached") == std::string::npos ? "refused" : "refused during the run";
    } else {
      const std::string failure = FailureOfClosing(o, std::max(a.tolerance, b.tolerance), a.exchange || b.exchange);
      verdict = failure.empty() ? "closes" : "FAILS";
      EXPECT_EQ(failure, "") << Summary(name, o) << "\n" << Tail(o.output);
    }
    std::cout << "sweep pair " << verdict << ": " << name << " | " << Summary(name, o) << std::endl;
  }
}

// A row finds the line it changes by the start of its comment, in its section alone, and keeps the comment; a
// key that finds no line or several makes the change not apply, so a line added later cannot make a row change
// another value.
TEST(WaterBalanceSweepLines, AKeyFindsOneLineOfItsSectionOrTheChangeDoesNotApply) {
  const std::string text =
      "[soil]\n1       on\n0       drainage\nqdrain.tab 0   drainage statistics: none\n20      its iteration steps\n"
      "0.01    maximum error of the drag [m]\n20      its iteration steps\n"
      "1 a 2  3 4   # code, name, dates\n\n[other]\n5       maximum distance\n";
  struct Case {
    const char* key;
    const char* values;
    const char* changed;  // the line as changed ("": the change does not apply)
  };
  for (const Case& c : std::initializer_list<Case>{
           {"on", "0", "0   on"},
           {"drainage", "1", "1   drainage"},  // the comment that is the key alone, not the one it begins
           {"drainage statistics", "q.tab 4024", "q.tab 4024   drainage statistics: none"},
           {"maximum error of the drag / its iteration steps", "0", "0   its iteration steps"},
           {"code, name", "1 b 5  6 7", "1 b 5  6 7   # code, name, dates"},
           {"its iteration steps", "0", ""},  // two lines
           {"maximum distance", "9", ""},     // another section's line
           {"maxim", "9", ""},                // no comment begins with it as a word
       }) {
    SCOPED_TRACE(c.key);
    try {
      const std::string changed = WithLine(text, "[soil]", c.key, c.values);
      EXPECT_NE(changed.find("\n" + std::string(c.changed) + "\n"), std::string::npos) << changed;
      EXPECT_EQ(SplitLines(changed).size(), SplitLines(text).size());
    } catch (const NotApplicable& e) {
      EXPECT_STREQ(c.changed, "") << e.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Groups, WaterBalanceSweepRun, ::testing::ValuesIn(SweepGroups()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace kavro_test::water_balance_sweep
#endif
