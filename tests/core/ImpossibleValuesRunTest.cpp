// Runs of the program on a small valley with every sub-model (8 x 6 cells,
// 24 days of hourly steps) whose values go where no catchment goes: a value
// that is not a number put into one cell by the test hook
// KAVRO_TEST_VALUE_AT, groundwater heads that diverge, and solvers held to
// one iteration. A run must not end "o.k." with such values, and a solver
// that stops unconverged says so once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

constexpr int kImpossibleValue = 199;

// The valley in dir; its control text.
std::string SmallValley(const TempDir& dir) {
  MakeCatchment(dir.path().string(), 8, 6, 24, true);
  return ReadFile(dir / "valley.ini");
}

// The run of the control text in dir, with the hook's value when one is given.
CommandResult RunValley(const TempDir& dir, const std::string& control, const std::string& value = "") {
  WriteFile(dir / "run.ini", control);
  const std::string hook = value.empty() ? "" : "KAVRO_TEST_VALUE_AT=" + value + " ";
  return RunCommand(hook + "OMP_NUM_THREADS=2 '" + KavroBinary() + "' run.ini", dir.path().string());
}

// The entries of a level in the diagnostics file, in order.
std::vector<std::string> Entries(const TempDir& dir, const char* level) {
  const std::string xml = ReadFile(dir / "Kavro_Diag.xml");
  const std::regex line(std::string("<line level=\"") + level + "\" description= \"([^\"]*)\"");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), line); it != std::sregex_iterator(); ++it)
    found.push_back((*it)[1]);
  return found;
}

// A run ended by a value no catchment can have: its code, the cause as the
// first FATAL entry, no "o.k.", and no state written as if the run were good.
void ExpectEndedByImpossibleValue(const TempDir& dir, const CommandResult& run, const std::string& cause) {
  EXPECT_EQ(run.exitCode, kImpossibleValue) << Tail(run.output);
  const std::vector<std::string> fatal = Entries(dir, "0");
  ASSERT_FALSE(fatal.empty()) << Tail(run.output);
  EXPECT_EQ(fatal[0].rfind(cause, 0), 0u) << fatal[0];
  EXPECT_EQ(run.output.find("o.k."), std::string::npos) << Tail(run.output);
  EXPECT_FALSE(std::filesystem::exists(dir / "output/state_manifest.txt"));
}

TEST(ImpossibleValuesRun, ANumberThatIsNotFiniteEndsTheRunNamingSubmodelGridCellAndStep) {
  struct Case {
    const char* value;  // of the hook: grid, row, column, step, value
    std::string cause;  // the start of the FATAL entry
  };
  const Case cases[] = {
      {"snowstorage_solid,3,4,5,nan",
       "snow_model: the grid snowstorage_solid at row 3, column 4 (the first such cell) holds nan at the end of the "
       "step 15.3.2021 5 h, a value no catchment can have"},
      // a full canopy passes what it cannot hold: the infinity falls through
      {"interception_storage1,2,5,7,inf",
       "interception_model: the grid throughfall1 at row 2, column 5 (the first such cell) holds inf at the end of "
       "the step 15.3.2021 7 h"},
      {"SurfStorSiltingUp,3,4,5,nan",
       "SiltingUpModel: the grid SurfStorSiltingUp at row 3, column 4 (the first such cell) holds nan at the end of "
       "the step 15.3.2021 5 h"},
      // the soil's water contents take the pond's infinity
      {"ponding_storage,4,2,30,inf",
       "unsatzon_model: the grid theta at row 4, column 2, level 1 (the first such cell) holds "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    TempDir dir;
    const CommandResult run = RunValley(dir, SmallValley(dir), c.value);
    ExpectEndedByImpossibleValue(dir, run, c.cause);
  }
  // the rows of the days before stand, none of the day of the failure (15 March, the valley's first day, whole;
  // the failure at 6 h of the 16th)
  TempDir dir;
  const CommandResult run = RunValley(dir, SmallValley(dir), "snowstorage_solid,3,4,30,nan");
  ExpectEndedByImpossibleValue(dir, run, "snow_model: the grid snowstorage_solid at row 3, column 4");
  const std::string discharge = ReadFile(dir / "output/discharge.tab");
  EXPECT_NE(discharge.find("2021\t 3\t15\t24\t"), std::string::npos) << discharge;
  EXPECT_EQ(discharge.find("2021\t 3\t16\t"), std::string::npos) << discharge;
}

// Values no sub-model's step looks at but a state keeps: the run ends with
// the value named where the state would hold it, and no manifest vouches for
// a state of the run. The age of the snow, put into the last step, reaches
// its state grid; a relative cell area that is not a number reaches the
// soil's flow-time zones, which its storage file keeps.
TEST(ImpossibleValuesRun, AStateIsNeverLeftWithAValueNoCatchmentCanHave) {
  struct Case {
    const char* value;
    std::string cause;
  };
  const Case cases[] = {
      {"snow_age,3,4,576,nan",
       "snow_model: the state snowage.asc would hold nan at row 3, column 4 of the grid snow_age (the first such "
       "cell), a value no catchment can have; the run ends here, without states"},
      {"RelCellArea,3,4,30,nan", "unsatzon_model: the flow-time zone "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    TempDir dir;
    const CommandResult run = RunValley(dir, SmallValley(dir), c.value);
    ExpectEndedByImpossibleValue(dir, run, c.cause);
    EXPECT_FALSE(std::filesystem::exists(dir / "output/state.txt_0"));
  }
}

// Water that no input brought, put into a cell by the hook: snow that stays
// on the cell is an error of the run's balance beyond its bound, named once
// with the sub-model and the step, and the run, though whole, fails (198); a
// pond that runs off takes more water out of the catchment than came in and
// every storage held or could hold, and ends the run.
TEST(ImpossibleValuesRun, WaterMadeFromNothingIsNamedOrEndsTheRun) {
  {
    TempDir dir;
    const CommandResult run = RunValley(dir, SmallValley(dir), "snowstorage_solid,3,4,5,1e7");
    EXPECT_EQ(run.exitCode, 198) << Tail(run.output);
    EXPECT_TRUE(std::filesystem::exists(dir / "output/state_manifest.txt"));
    std::vector<std::string> balance;
    for (const std::string& w : Entries(dir, "2"))
      if (w.find("water balance") != std::string::npos) balance.push_back(w);
    ASSERT_EQ(balance.size(), 1u) << Tail(run.output);
    const std::regex warning(
        "^the water balance of the run does not close: its error is -[0-9.e+]+ mm over the catchment, beyond the "
        "bound of [0-9.e+-]+ mm; the balance of snow_model does not close \\(-[0-9.e+]+ mm\\), and the error first "
        "lay beyond the bound after the step 15.3.2021 5 h \\(");
    EXPECT_TRUE(std::regex_search(balance[0], warning)) << balance[0];
  }
  TempDir dir;
  const CommandResult run = RunValley(dir, SmallValley(dir), "ponding_storage,3,4,5,1e7");
  ExpectEndedByImpossibleValue(dir, run, "the water balance of the run: by the end of the step 15.3.2021 ");
  EXPECT_NE(Entries(dir, "0")[0].find(" mm left the catchment, more than the "), std::string::npos)
      << Entries(dir, "0")[0];
}

// A store below 0, put into a cell by the hook: the snow model hands on
// water it never had while its storage books the hole as water. However the
// balance then stands, the run ends at that step naming the store.
TEST(ImpossibleValuesRun, AStoreBelowZeroEndsTheRun) {
  TempDir dir;
  const CommandResult run = RunValley(dir, SmallValley(dir), "snowstorage_solid,3,4,5,-1e5");
  ExpectEndedByImpossibleValue(dir, run, "the water balance of the run: by the end of the step 15.3.2021 5 h, snow_model holds -");
  EXPECT_NE(Entries(dir, "0")[0].find(" mm over the catchment (0.0000 mm at the start), less than nothing: it gave "
                                      "water it never had, water made from nothing; "),
            std::string::npos)
      << Entries(dir, "0")[0];
}

TEST(ImpossibleValuesRun, GroundwaterThatDivergesEndsTheRun) {
  struct Case {
    const char* value;
    std::string cause;
    bool beyondBound;  // else not finite
  };
  // the head of the lower layer blows up as a diverging solver's do: the first cell in row order carries it
  const Case cases[] = {
      {"gw_head_2,3,4,5,1e30", "groundwater_flow: the grid gw_head_2 at row 1, column 3 (the first such cell) holds ",
       true},
      {"gw_head_2,3,4,5,nan", "groundwater_flow: the grid gw_head_1 at row 1, column 3 (the first such cell) holds nan",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    TempDir dir;
    const CommandResult run = RunValley(dir, WithLowerLayers(SmallValley(dir)), c.value);
    ExpectEndedByImpossibleValue(dir, run, c.cause);
    const std::string cause = Entries(dir, "0").empty() ? "" : Entries(dir, "0")[0];
    EXPECT_NE(cause.find("at the end of the step 15.3.2021 5 h, a value no catchment can have"), std::string::npos)
        << cause;
    // beyond the bound: the reason and the bound; not finite: no bound
    EXPECT_EQ(cause.find("m below the bottom of its deepest layer and above its highest surface or fixed head): the "
                         "solver of the heads diverged") != std::string::npos,
              c.beyondBound)
        << cause;
  }

  // over-relaxation beyond 2 diverges: refused at the set-up, or ended by the bound in the first step, never "o.k."
  TempDir dir;
  const CommandResult run =
      RunValley(dir, Replaced(SmallValley(dir), "1.2     SOR parameter", "2.5     SOR parameter"));
  EXPECT_NE(run.exitCode, 0) << Tail(run.output);
  EXPECT_EQ(run.output.find("o.k."), std::string::npos) << Tail(run.output);
  if (run.output.find("end of initialization reached") != std::string::npos) {
    ExpectEndedByImpossibleValue(dir, run, "groundwater_flow: the grid gw_head_1 at row ");
    EXPECT_NE(Entries(dir, "0")[0].find("at the end of the step 15.3.2021 1 h"), std::string::npos);
    EXPECT_NE(Entries(dir, "0")[0].find("the solver of the heads diverged"), std::string::npos);
    // what the iteration did until then comes with it
    const std::vector<std::string> warnings = Entries(dir, "2");
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                            [](const std::string& w) { return w.find("groundwater_flow: the point iteration") == 0; }),
              1);
  }
}

// Land uses of crops: surface routing by the vegetation drag law, whose
// iterations of its length A_NL and its factor B stop at their most steps.
std::string WithCrops(std::string s) {
  const std::string last = "  AltDep = 0 0 0 0;   # shift of each day per metre of altitude above 400 m [d/m]\n";
  const std::string crops = "  SR_cultivation = nonconserving; SR_StemDiameter = 0.01 0.01 0.01 0.01; SR_CropDistX = 0.3; "
                            "SR_CropDistY = 0.3; SR_C_WR = 1.5; SR_K_ST = 10;\n";
  for (size_t at = s.find(last); at != std::string::npos; at = s.find(last, at + last.size() + crops.size()))
    s.insert(at + last.size(), crops);
  return s;
}

// One WARNING per run, with the count of the steps that stopped unconverged,
// the first of them and the largest error left; none where the solvers converge.
TEST(UnconvergedSolverRun, OneWarningWithTheStepsTheFirstAndTheLargestErrorLeft) {
  struct Case {
    const char* what;
    std::string (*change)(std::string);
    std::string warning;  // its start; "" none
  };
  const Case cases[] = {
      {"as generated", [](std::string s) { return s; }, ""},
      {"groundwater held to one iteration",
       [](std::string s) {
         s = Replaced(s, "200     maximum iterations", "1       maximum iterations");
         return Replaced(s, "1e-6    maximum error [m]", "1e-12   maximum error [m]");
       },
       "groundwater_flow: the point iteration of the heads (method 1) stopped at its most iterations (maxiter, 1) "
       "above the maximum error of 1e-12 m in 576 steps of the run, the first 15.3.2021 1 h; the largest error left "
       "was "},
      {"surface heads held to one sweep",
       [](std::string s) {
         s = Replaced(s, "2       flow paths", "6       flow paths");
         s = Replaced(s, "1e-9    maximum iteration error of the velocity", "1e-12   maximum iteration error of the velocity");
         return Replaced(s, "100     its iteration steps", "1       its iteration steps");
       },
       "SurfaceRoutingModel: the iteration of the water heads (method 6) stopped at its most iterations (its "
       "iteration steps of the velocity, 1) above the maximum iteration error of the velocity of 1e-12 m in "},
      {"crops with room to converge", [](std::string s) { return WithCrops(s); }, ""},
      {"the drag of crops held to one iteration",
       [](std::string s) {
         s = Replaced(WithCrops(s), "0.001   maximum iteration error of the drag", "1e-30   maximum iteration error of the drag");
         return Replaced(s, "20      its iteration steps", "1       its iteration steps");
       },
       "SurfaceRoutingModel: the vegetation drag law stopped at its most iterations (its iteration steps of the drag, "
       "1) above the maximum iteration error of the drag of 1e-30 m in "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const CommandResult run = RunValley(dir, c.change(SmallValley(dir)));
    EXPECT_EQ(run.exitCode, 0) << Tail(run.output);
    std::vector<std::string> unconverged;
    for (const std::string& w : Entries(dir, "2"))
      if (w.find("stopped at its most iterations") != std::string::npos) unconverged.push_back(w);
    if (c.warning.empty()) {
      EXPECT_TRUE(unconverged.empty()) << unconverged.front();
      continue;
    }
    ASSERT_EQ(unconverged.size(), 1u);
    EXPECT_EQ(unconverged[0].rfind(c.warning, 0), 0u) << unconverged[0];
    // n steps, the first at a date, an error above the bound (the drag law's of both its iterations)
    const std::regex tail(" in ([0-9]+) steps of the run, the first ([0-9.]+ [0-9]+ h); the largest error left was "
                          "([0-9.e+-]+) m( in its length A_NL and [0-9.e+-]+ in its factor B, whose bound is "
                          "0.0001)? \\(");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(unconverged[0], m, tail)) << unconverged[0];
    EXPECT_GE(std::stoi(m[1]), 1);
    EXPECT_GT(std::stod(m[3]), 1e-12);
  }
}

}  // namespace
}  // namespace kavro_test
