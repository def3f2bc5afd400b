// Snow evaporation takes the potentials first; the totals of real
// evapotranspiration after the soil model's sub-steps.
#include <gtest/gtest.h>

#include "EvapFixture.h"
#include "evapotranspiration/verdunstungsmodellklasse.h"

using kavro_test::EvapFixture;

namespace {

struct SnowCatchment : EvapFixture {
  Matrix snow;
  SnowCatchment() : EvapFixture(2, 3), snow(Add("snowstorage_solid", 0.0)) {
    Add("temperature", 0.0);
    Add("landuse1", 1.0);
  }
  // HAMON, daily: simple potentials that the test then sets by hand
  std::unique_ptr<verdunstungsmodellklasse> Make(bool snowEvaporatesItself = false) {
    std::string t = "[evapotranspiration]\n1\n1440\n2\n1 1 1 1 1 1 1 1 1 1 1 1\n1 1 1 1 1 1 1 1 1 1 1 1\n1\n";
    for (const char* name : {"etp", "etr", "evap", "evar", "snow", "eip"}) t += std::string(name) + ".asc\n0\nx 0\n";
    t += "x 0\n0.25 0.5 0.25 0\n0.072 -0.808 1.749 -0.239\n0.7 0.05\n1000\n0 0 0 0 0 0 0 0 0 0 0 0\n0.6 0\nx 0\n";
    Section(t);
    auto m = SubmodelRig::Make<verdunstungsmodellklasse>("evapotranspiration");
    m->SetSolidSnowStorage(snow);
    m->SetSnowEvaporatesItself(snowEvaporatesItself);
    return m;
  }
};

// Snow of 3 mm under 2 mm of transpiration potential and 4 mm of soil
// evaporation potential: 3 mm evaporate, 0 and 3 mm of the potentials are
// left, and the snow storage falls by the snow evaporation.
TEST(SnowEvaporation, TakesTranspirationThenSoilPotentialAndBalances) {
  struct Case {
    double snow, transpiration, soil;
  };
  for (const Case& k : {Case{3.0, 2.0, 4.0}, Case{1.5, 2.0, 4.0}, Case{10.0, 2.0, 4.0}, Case{0.0, 2.0, 4.0}}) {
    SnowCatchment s;
    auto m = s.Make();
    s.snow[1][2] = k.snow;
    m->PotentialTranspiration(1)[1][2] = k.transpiration;
    m->PotentialEvaporationGrid()[1][2] = k.soil;
    m->ComputeSnowEvaporation({2020, 1, 10, 24});
    const double evaporated = m->SnowEvaporationGrid()[1][2];
    EXPECT_DOUBLE_EQ(evaporated, std::min(k.snow, k.transpiration + k.soil)) << k.snow;
    EXPECT_DOUBLE_EQ(k.snow - s.snow[1][2], evaporated) << "snow storage change = -snow evaporation";
    EXPECT_DOUBLE_EQ(m->PotentialTranspiration(1)[1][2] + m->PotentialEvaporationGrid()[1][2],
                     k.transpiration + k.soil - evaporated);
    EXPECT_DOUBLE_EQ(m->PotentialTranspiration(1)[1][2], std::max(0.0, k.transpiration - k.snow));
    m->Release();
  }
}

TEST(SnowEvaporation, GlacierShareAndSnowMethodsThatEvaporateThemselves) {
  {  // a glacier share above 1 counts as 1: the snow-free storage is left alone
    SnowCatchment s;
    s.Add("GlacierizedCells", 1.4);
    auto m = s.Make();
    s.snow[1][1] = 3.0;
    m->PotentialEvaporationGrid()[1][1] = 4.0;
    m->ComputeSnowEvaporation({2020, 1, 10, 24});
    EXPECT_EQ(s.snow[1][1], 3.0);
    EXPECT_EQ(m->SnowEvaporationGrid()[1][1], 0.0);
    m->Release();
  }
  {  // an energy-balance snow method: potentials under snow are shut, no snow evaporation here
    SnowCatchment s;
    auto m = s.Make(true);
    s.snow[1][1] = 3.0;
    m->PotentialTranspiration(1)[1][1] = 2.0;
    m->PotentialEvaporationGrid()[1][1] = 4.0;
    m->ComputeSnowEvaporation({2020, 1, 10, 24});
    EXPECT_EQ(m->PotentialTranspiration(1)[1][1], 0.0);
    EXPECT_EQ(m->PotentialEvaporationGrid()[1][1], 0.0);
    EXPECT_EQ(m->SnowEvaporationGrid()[1][1], 0.0);
    EXPECT_EQ(s.snow[1][1], 3.0);
    m->Release();
  }
}

// Without an interception model the total is the soil model's value plus the
// snow evaporation; with it, the sum of its parts.
TEST(SnowEvaporation, TotalRealEvapotranspiration) {
  SnowCatchment s;
  auto m = s.Make();
  m->BeginRealEvapotranspiration({2020, 1, 10, 24});
  m->RealTranspiration(0)[1][1] = 1.0;
  m->SnowEvaporationGrid()[1][1] = 0.5;
  m->FinishRealEvapotranspiration({2020, 1, 10, 24});
  EXPECT_DOUBLE_EQ(m->RealTranspiration(0)[1][1], 1.5);
  m->Release();
  // the interception's grid, there before the first step (the model looks it up then)
  SnowCatchment with;
  with.Add("interception_evaporation0", 0.25);
  m = with.Make();
  m->BeginRealEvapotranspiration({2020, 1, 11, 24});
  m->RealTranspiration(1)[1][1] = 0.75;
  m->SnowEvaporationGrid()[1][1] = 0.5;
  m->RealEvaporationGrid()[1][1] = 0.125;
  m->FinishRealEvapotranspiration({2020, 1, 11, 24});
  EXPECT_DOUBLE_EQ(m->RealTranspiration(0)[1][1], 0.25 + 0.5 + 0.125 + 0.75);
  m->Release();
}

}  // namespace
