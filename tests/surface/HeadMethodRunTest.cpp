// Surface routing method 6 in a whole run: the river cells take the water the
// land's heads lost, so the balance closes although the sweeps stop at their
// tolerance, and the sums by sub-basin give the same outputs on any number of
// threads. Before, the river cells took the faces' discharges and lost their
// own water: 1.24 mm lost in four days of the small catchment.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

std::string HeadMethod(std::string s) { return Replaced(s, "\n2       flow paths", "\n6       flow paths"); }

TEST(HeadMethodRun, TheBalanceClosesAndTheThreadsDoNotMatter) {
  TempDir one, four;
  const CommandResult a = RunSmallCatchment(one, HeadMethod, 1);
  const CommandResult b = RunSmallCatchment(four, HeadMethod, 4);
  ASSERT_EQ(a.exitCode, 0) << Tail(a.output);
  ASSERT_EQ(b.exitCode, 0) << Tail(b.output);
  const double error = BalanceFigure(a.output, "error");
  ASSERT_FALSE(std::isnan(error)) << Tail(a.output);
  // measured 4e-6 mm
  EXPECT_LE(std::fabs(error), 4e-5) << Tail(a.output);
  EXPECT_EQ(BalanceFigure(b.output, "error"), error);
  const auto first = OutputFiles(one.path() / "output"), second = OutputFiles(four.path() / "output");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.size(), second.size());
  for (const auto& [name, content] : first) {
    const auto other = second.find(name);
    ASSERT_NE(other, second.end()) << name;
    EXPECT_EQ(other->second, content) << name;
  }
}

}  // namespace
}  // namespace kavro_test
