// Every run states its water balance at its end; over every configuration
// the run tests share (the kept runs), the balance closes within its bound
// and no run warns that it does not. A sub-model that takes water another
// one also keeps, or that drops water handed to it, shows here.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/RunConfigurations.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

TEST(WaterBalanceRun, EveryConfigurationsBalanceClosesWithinItsBound) {
  const std::vector<Configuration> configurations = EveryRunConfiguration();
  const std::vector<KeptRun> runs = RecordedRuns(configurations);
  for (size_t i = 0; i < configurations.size(); ++i) {
    const Configuration& c = configurations[i];
    const std::string& o = runs[i].output;
    ExpectCleanRun(c, runs[i]);
    const double error = BalanceFigure(o, "error"), bound = BalanceFigure(o, "(bound");
    ASSERT_FALSE(std::isnan(error) || std::isnan(bound)) << c.name << "\n" << Tail(o);
    EXPECT_GT(bound, 0.0) << c.name;
    EXPECT_LE(std::fabs(error), bound) << c.name;
    EXPECT_EQ(o.find("WARNING: the water balance"), std::string::npos) << c.name << "\n" << Tail(o);
  }
}

}  // namespace
}  // namespace kavro_test
