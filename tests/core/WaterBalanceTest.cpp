// The run's water balance from the sub-models' accounts: the error of the
// catchment and of each sub-model, the water handed between them, the bound
// and its first step, and water given out beyond everything.
#include <gtest/gtest.h>

#include <string>

#include "core/WaterBalance.h"

namespace water_balance_test {
namespace {

WaterAccount Account(double storage, std::initializer_list<std::pair<WaterAccount::Flow, double>> flows) {
  WaterAccount a;
  a.storage = storage;
  for (const auto& [f, v] : flows) a.Add(f, v);
  return a;
}

// rain onto a store that hands water on to a river, 10 mm a step; the store
// holds 100 mm and keeps `kept` of each step's rain
struct Catchment {
  WaterBalance balance;
  double store = 100.0, river = 0.0;
  Catchment() {
    balance.Start("store", Account(store, {}));
    balance.Start("river", Account(river, {}));
  }
  // the store gives `given`, the river takes `taken` and lets out `out`, and holds `river` less `lost`
  void Step(int hour, double kept, double given, double taken, double out, double lost = 0.0) {
    store += kept;
    river += taken - out - lost;
    balance.Take("store", Account(store, {{WaterAccount::kPrecipitation, 10.0}, {WaterAccount::kGiven, given}}));
    balance.Take("river", Account(river, {{WaterAccount::kReceived, taken}, {WaterAccount::kOutflow, out}}));
    balance.EndStep(StepDate{2021, 3, 15, hour});
  }
};

}  // namespace

TEST(WaterBalance, ErrorsOfTheCatchmentItsSubmodelsAndTheHandOver) {
  struct Case {
    const char* what;
    double given, taken, lost;
    double error;        // of the catchment after three steps
    const char* cause;   // "" within the bound
  };
  const Case cases[] = {
      {"closed", 6.0, 6.0, 0.0, 0.0, ""},
      {"the river loses water", 6.0, 6.0, 0.5, 1.5, "the balance of river does not close (1.5 mm)"},
      {"more taken than given", 6.0, 7.0, 0.0, -3.0,
       "the water handed from one sub-model to the next does not match (3 mm more taken than given)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Catchment k;
    for (int h = 1; h <= 3; ++h) k.Step(h, 10.0 - c.given, c.given, c.taken, 3.0, c.lost);
    EXPECT_NEAR(k.balance.Error(), c.error, 1e-12);
    EXPECT_EQ(k.balance.PastBound(), std::string(c.cause) != "");
    if (!k.balance.PastBound()) {
      EXPECT_EQ(k.balance.Warning(), "");
      continue;
    }
    // the cause, and the first step past the bound with the cause then; the store, whose balance closes, is
    // not named
    EXPECT_EQ(k.balance.Cause(), c.cause);
    EXPECT_NE(k.balance.Warning().find(std::string("; ") + c.cause + ", and the error first lay beyond the bound after "
                                       "the step 15.3.2021 1 h"),
              std::string::npos)
        << k.balance.Warning();
    EXPECT_EQ(k.balance.Warning().find("store"), std::string::npos) << k.balance.Warning();
  }
  // the entry: what came in and left, and the change of every storage
  Catchment k;
  k.Step(1, 4.0, 6.0, 6.0, 3.0);
  EXPECT_EQ(k.balance.Entry().rfind("INFO: water balance of the run [mm over the catchment]: in 10.0000 (precipitation "
                                    "10.0000, inflows 0.0000, ice and firn melt 0.0000, sources 0.0000); out 3.0000 "
                                    "(evapotranspiration 0.0000, outflow 3.0000, abstractions 0.0000, sinks 0.0000); "
                                    "change of storage 7.0000 (store 4.0000, river 3.0000); error 0 mm (bound ",
                                    0),
            0u)
      << k.balance.Entry();

  // the glaciers' yearly update and the water no sub-model takes are named as what they are, never as sinks;
  // the precipitation as it falls keeps no water and is no storage of the entry
  WaterBalance b;
  b.Start("meteorology", Account(0.0, {}), false);
  b.Start("snow", Account(5.0, {}));
  b.Start("end", Account(0.0, {}), false);
  b.Take("meteorology", Account(0.0, {{WaterAccount::kPrecipitation, 10.0}, {WaterAccount::kGiven, 10.0}}));
  b.Take("snow", Account(5.0, {{WaterAccount::kReceived, 10.0}, {WaterAccount::kToGlaciers, 2.0}, {WaterAccount::kGiven, 8.0}}));
  b.Take("end", Account(0.0, {{WaterAccount::kReceived, 8.0}, {WaterAccount::kLeftModel, 8.0}}));
  b.EndStep(StepDate{2021, 3, 19, 24});
  EXPECT_EQ(b.Error(), 0.0);
  EXPECT_NE(b.Entry().find("out 10.0000 (evapotranspiration 0.0000, outflow 0.0000, abstractions 0.0000, sinks 0.0000, "
                           "taken by the glaciers' yearly update 2.0000 (snow 2.0000), left the model where its "
                           "sub-models end 8.0000 (end 8.0000)); change of storage 0.0000 (snow 0.0000); error 0 mm"),
            std::string::npos)
      << b.Entry();
}

// Water out of the catchment beyond what came in and what its storages held
// at the start or could hold is water made from nothing. Its cause is named:
// a sub-model whose balance does not close, or an inflow no catchment can
// have (rain below 0) while every balance closes; never a sub-model whose
// balance closes.
TEST(WaterBalance, OutflowBeyondWhatCameInAndWasHeldIsWaterMade) {
  WaterBalance b;
  WaterAccount soil = Account(50.0, {});
  soil.capacity = 80.0;  // its pores
  b.Start("soil", soil);
  b.Take("soil", Account(40.0, {{WaterAccount::kPrecipitation, 10.0}, {WaterAccount::kOutflow, 85.0}}));
  EXPECT_FALSE(b.OutflowBeyondEverything());  // 85 out of 10 in and 80 held
  b.Take("soil", Account(40.0, {{WaterAccount::kOutflow, 10.0}}));
  EXPECT_TRUE(b.OutflowBeyondEverything());
  EXPECT_EQ(b.MadeWater(StepDate{2021, 3, 15, 2}).rfind("the water balance of the run: by the end of the step "
                                                        "15.3.2021 2 h, 95.0000 mm left the catchment, more than the "
                                                        "10.0000 mm that came in and the 80.0000 mm its storages "
                                                        "held at the start or could hold: water made from nothing; "
                                                        "the balance of soil does not close",
                                                        0),
            0u);

  // rain of -9999 mm on a soil that lets out what it holds: its own balance closes
  WaterBalance rain;
  rain.Start("soil", Account(50.0, {}));
  rain.Start("river", Account(0.0, {}));
  rain.ImpossibleInflow("precipitation", -9999.0, "its cell at row 1, column 2 held -9999 below 0", StepDate{2021, 3, 15, 1});
  rain.Take("soil", Account(50.0 - 9999.0 - 1.0, {{WaterAccount::kPrecipitation, -9999.0}, {WaterAccount::kGiven, 1.0}}));
  rain.Take("river", Account(1e-9, {{WaterAccount::kReceived, 1.0}, {WaterAccount::kOutflow, 1.0}}));
  rain.EndStep(StepDate{2021, 3, 15, 1});
  EXPECT_TRUE(rain.OutflowBeyondEverything());
  const std::string made = rain.MadeWater(StepDate{2021, 3, 15, 1});
  EXPECT_NE(made.find("water made from nothing; the precipitation is impossible (-9999.0000 mm over the catchment, "
                      "the first at 15.3.2021 1 h: its cell at row 1, column 2 held -9999 below 0); the run ends here"),
            std::string::npos)
      << made;
  EXPECT_EQ(made.find("river"), std::string::npos) << made;
  EXPECT_EQ(made.find("soil"), std::string::npos) << made;
}

// The guard counts every store at what it held at the start or could hold:
// an aquifer that a sink empties while every balance closes makes no water,
// and a store whose pores grow during the run (a storage coefficient that
// another sub-model sets) counts at their largest.
TEST(WaterBalance, TheGuardCountsEveryStoreAtTheMostItHeldOrCouldHold) {
  WaterBalance b;
  WaterAccount soil = Account(50.0, {});
  soil.capacity = 80.0;
  b.Start("soil", soil);
  WaterAccount aquifer = Account(2000.0, {});
  aquifer.capacity = 2000.0;
  b.Start("aquifer", aquifer);
  b.Take("soil", Account(50.0, {}));
  b.Take("aquifer", Account(500.0, {{WaterAccount::kSink, 1500.0}}));
  b.EndStep(StepDate{2021, 3, 15, 1});
  EXPECT_FALSE(b.OutflowBeyondEverything());
  // drained with a larger coefficient it could hold 4000 mm, and gives 2500 mm more
  WaterAccount grown = Account(-2000.0, {{WaterAccount::kSink, 2500.0}});
  grown.capacity = 4000.0;
  b.Take("soil", Account(50.0, {}));
  b.Take("aquifer", grown);
  b.EndStep(StepDate{2021, 3, 15, 2});
  EXPECT_FALSE(b.OutflowBeyondEverything());
  EXPECT_FALSE(b.PastBound());
  // a later account without its capacity keeps the largest; beyond it water is made
  b.Take("soil", Account(50.0, {}));
  b.Take("aquifer", Account(-2100.0, {{WaterAccount::kSink, 100.0}}));
  b.EndStep(StepDate{2021, 3, 15, 3});
  EXPECT_TRUE(b.OutflowBeyondEverything());
  EXPECT_NE(b.MadeWater(StepDate{2021, 3, 15, 3})
                .find("4100.0000 mm left the catchment, more than the 0.0000 mm that came in and the 4080.0000 mm its "
                      "storages held at the start or could hold: water made from nothing; the balance of every "
                      "sub-model"),
            std::string::npos)
      << b.MadeWater(StepDate{2021, 3, 15, 3});
}

// A store that gives more than it holds falls below 0: water made from
// nothing, even where the balance books the negative store as water and no
// water leaves the catchment. Round-off below 0 passes, and so does a store
// counted from its changes (an aquifer drained with a coefficient that grew).
TEST(WaterBalance, AStoreBelowZeroIsWaterMadeFromNothing) {
  struct Case {
    const char* what;
    double storage;  // of the surface after the step
    bool fromChanges;
    bool made;
  };
  const Case cases[] = {
      {"holding what came", 10.0, false, false},
      {"round-off below 0", -1e-12, false, false},
      {"below 0", -20.0, false, true},
      {"counted from its changes", -20.0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WaterBalance b;
    b.Start("soil", Account(50.0, {}));
    b.Start("surface", Account(0.0, {}));
    // the surface hands the soil 30 mm of the 10 mm of rain it got: the balance closes
    const double handed = 10.0 - c.storage;
    b.Take("soil", Account(50.0 + handed, {{WaterAccount::kReceived, handed}}));
    WaterAccount surface = Account(c.storage, {{WaterAccount::kPrecipitation, 10.0}, {WaterAccount::kGiven, handed}});
    surface.fromChanges = c.fromChanges;
    b.Take("surface", surface);
    b.EndStep(StepDate{2021, 3, 15, 1});
    EXPECT_FALSE(b.PastBound());
    EXPECT_FALSE(b.OutflowBeyondEverything());
    EXPECT_EQ(b.StorageBelowZero(), c.made);
    if (c.made)
      EXPECT_EQ(b.NegativeStorage(StepDate{2021, 3, 15, 1})
                    .rfind("the water balance of the run: by the end of the step 15.3.2021 1 h, surface holds -20.0000 "
                           "mm over the catchment (0.0000 mm at the start), less than nothing: it gave water it never "
                           "had, water made from nothing; the balance of every sub-model and of the water handed "
                           "between them closes",
                           0),
                0u)
          << b.NegativeStorage(StepDate{2021, 3, 15, 1});
  }
  // rain below 0 passed on takes the store below 0 with it: named by its own warning, the run goes on
  WaterBalance rain;
  rain.Start("surface", Account(0.0, {}));
  rain.ImpossibleInflow("precipitation", -5.0, "its cell at row 1, column 2 held -5 below 0", StepDate{2021, 3, 15, 1});
  rain.Take("surface", Account(-5.0, {{WaterAccount::kPrecipitation, -5.0}}));
  rain.EndStep(StepDate{2021, 3, 15, 1});
  EXPECT_FALSE(rain.StorageBelowZero());
}

}  // namespace water_balance_test
