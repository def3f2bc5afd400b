/*
 * Checks the silting-up model from the reading of its section through single steps to zone
 * statistics and the water account. A test fills the rig's grids, gets a model from Make or
 * WithTracer, runs hours through Step and compares grids. The precipitation grid is input and
 * output at once: after a step it holds the water left to infiltrate, so tests write it anew
 * before the next step. Refused input is recognised by the code from CodeOf and, in most such
 * cases, by the console text. A model that was built ends with Release, preceded by FinishTracers
 * where it carries a tracer.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>

#include "SiltingUpRig.h"
#include "core/HydrologicResponseUnit.h"
#include "core/Parallel.h"

using namespace kavro_test;

namespace {

// hour h (1-based) of 1 July 2021, day of the year 182
StepDate Hour(int32_t h) { return StepDate{2021, 7, 1 + (h - 1) / 24, (h - 1) % 24 + 1}; }

void Step(siltingupclass& m, const StepDate& d) { m.RunStep(d); }

// The built-in formulas written as expressions, with the defaults 65 and -0.19 spelled out, so
// that one table of expected values serves both ways of computing. V uses X, Y and Z and therefore
// stands after them. At P = 10, W is 8.73 * 1 + 11.89 = 20.62, the value RainEnergyPerMm(10.0)
// gives as well.
const char* kExample =
    "SiltingUpExpressions\n{\n"
    "Y = 12.2 * K^0.52 * (100*L)^-0.64;\n"
    "X = 65;\n"
    "Z = 0.013 * (100*L)^-1.03 * K^0.7 * O^-0.19;\n"
    "W = 8.73 * LOG10(P) + 11.89;\n"
    "V = (Y + (X - Y) * EXP(-Z*Q)) * R / 60;\n"
    "}\n";

// a method-3 section with the formulas of block
SiltingSection Formulas(const std::string& block) {
  SiltingSection s;
  s.methodLine = "3";
  s.rest = block;
  return s;
}

// a model with one tracer whose water arrives with the concentrations of input
std::unique_ptr<siltingupclass> WithTracer(SiltingUpRig& rig, const SiltingSection& s, OwnedGrid& input,
                                           int32_t statisticsCode = 0) {
  // Follows the order of SiltingUpRig::Make, but with the tracer's input grid registered and its
  // definition in the list before InitTracers is told to expect one tracer. The limit of 1e6 is
  // far above the concentrations used here, which reach 3 at most, so it does not shape the
  // results.
  rig.Register("concflux_tracer_1_input", input);
  TracerDefinition d;
  d.tag = "cl_";
  d.max_conc = 1e6;
  d.statcode = statisticsCode;
  rig.tracers.push_back(d);
  rig.Prepare(s.Text(), rig.zone);
  rig.Register("SurfStorSiltingUp", rig.surfaceStorage);
  auto m = std::make_unique<siltingupclass>(*rig.log, "SiltingUpModel", rig.settings);
  m->LinkWaterInput(false);
  m->InitTracers(1, &rig.tracers, &rig.statistics, StatisticsTable::kUsable);
  return m;
}

}  // namespace

TEST(SiltingUp, SectionMethodLineAndParameters) {
  struct Case {
    std::string name, methodLine, rest;
    int method;
    double a, h;
  };
  // The second row leaves a 70 in the section that must stay unread: a keeps its default 65. In
  // the last row the eight numbers replace the defaults in order, so a becomes 60 and h becomes
  // -0.2, which shows that the first and the last of them arrive in their places.
  const Case cases[] = {
      {"no method line", "", "", 1, 65, -0.19},
      {"method 1 reads no parameters", "1", "70\n", 1, 65, -0.19},
      {"method 4 behaves as 1", "4", "", 4, 65, -0.19},
      {"method 2 reads A to H", "2", "60\n12\n0.5\n-0.6\n0.01\n-1\n0.6\n-0.2\n", 2, 60, -0.2},
  };
  for (const Case& c : cases) {
    SiltingUpRig rig(2, 2);
    SiltingSection s;
    s.methodLine = c.methodLine;
    s.rest = c.rest;
    auto m = rig.Make(s);
    EXPECT_EQ(m->Method(), c.method) << c.name;
    EXPECT_EQ(m->FormulaParameters().a, c.a) << c.name;
    EXPECT_EQ(m->FormulaParameters().h, c.h) << c.name;
    EXPECT_EQ(m->GridOf(siltingupclass::kRainPause)[1][1], 0.0);
    m->Release();
  }
  // a statistics file name that begins with a digit is read as a method line
  SiltingUpRig rig(2, 2);
  // "2disp.stat 0" takes the place of the method line and selects method 2. Both real statistics
  // lines therefore travel in the second entry, so that the grid names and everything after them
  // are still read from the right lines.
  SiltingSection s;
  s.statistics[0] = "2disp.stat 0";
  s.statistics[1] = "sdisp.stat 0\nqdsu.stat 0";
  s.rest = "60\n12\n0.5\n-0.6\n0.01\n-1\n0.6\n-0.2\n";
  auto m = rig.Make(s);
  EXPECT_EQ(m->Method(), 2);
  EXPECT_EQ(m->FormulaParameters().a, 60.0);
  m->Release();
}

TEST(SiltingUp, MinimumRainPauseTable) {
  struct Case {
    std::string table;
    std::vector<double> expected;  // sub-basins 1..8 (codes 1..8), or the code of the failure
    int code = 0;
    std::string message;
  };
  // The codes are listed upwards and end with the highest zone code; the values follow in the same
  // order. A value holds from its code up to the one before the next code: with codes 1 4 8 and
  // values 2 3 5, zones 1 to 3 get 2, zones 4 to 7 get 3 and zone 8 gets 5. Zones below the first
  // code take the first value, as 1 and 2 do in the table that starts at 3. A listed code that no
  // zone has is refused, as is text in place of a number.
  const Case cases[] = {
      {"1 8\n2.5 7\n", {2.5, 2.5, 2.5, 2.5, 2.5, 2.5, 2.5, 7}, 0, ""},
      {"1 4 8\n2.0 3.0 5.0\n", {2, 2, 2, 3, 3, 3, 3, 5}, 0, ""},
      {"3\n8\n1.5\n4\n", {1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5, 4}, 0, ""},
      {"0 8\n1 2\n", {}, 10, "error! there is no code 0"},
      {"1 9\n1 2\n", {}, 10, "error! there is no code 9"},
      {"1 x\n", {}, 10, "error reading code[1] for SiltingUpModel"},
      {"1 8\n2.5 x\n", {}, 10, "error reading RainPause[8] for SiltingUpModel (minimum rainpause)"},
  };
  for (const Case& c : cases) {
    SiltingUpRig rig(2, 4);
    // Gives the eight cells the codes 1 to 8 row by row: i = 5 lands in row 2, column 2 with code
    // 6.
    for (int32_t i = 0; i < 8; ++i) rig.zone[1 + i / 4][1 + i % 4] = i + 1;
    SiltingSection s;
    s.rainPause = c.table;
    std::unique_ptr<siltingupclass> m;
    // On a failure the assignment inside the lambda does not happen, so m stays null and the loop
    // must move on before using it.
    EXPECT_EQ(CodeOf([&] { m = rig.Make(s); }), c.code) << c.table;
    if (c.code != 0) {
      EXPECT_NE(rig.Console().find(c.message), std::string::npos) << c.table << rig.Console();
      EXPECT_NE(rig.Console().find("to all subcatchments with zone-codes ranging from 1 to 7"), std::string::npos);
      continue;
    }
    for (int32_t i = 1; i <= 8; ++i) EXPECT_EQ(m->MinimumRainPause(i), c.expected[static_cast<size_t>(i - 1)]) << i;
    m->Release();
  }
  // the smallest sub-basin code may be 0
  SiltingUpRig rig(1, 3);
  // The argument of MinimumRainPause counts sub-basins from 1, whatever the smallest code is: here
  // 1 stands for code 0 and 3 for code 2. Codes 0 and 1 share the pause 0.5, because the next
  // listed code is 2.
  rig.zone[1][1] = 0, rig.zone[1][2] = 1, rig.zone[1][3] = 2;
  SiltingSection s;
  s.rainPause = "0 2\n0.5 3\n";
  auto m = rig.Make(s);
  EXPECT_EQ(m->MinimumRainPause(1), 0.5);
  EXPECT_EQ(m->MinimumRainPause(2), 0.5);
  EXPECT_EQ(m->MinimumRainPause(3), 3.0);
  m->Release();
}

// Three separate situations: an active glacier grid ends with 2, a missing storage grid with 33,
// and flow control 0 is no failure but a model that is switched off. The last one creates no
// RainPause grid, so the lookup gives 0, and a step leaves the water as it was.
TEST(SiltingUp, Refusals) {
  {
    SiltingUpRig rig(2, 2);
    rig.Register("GlacierCodes", rig.zone);
    EXPECT_EQ(CodeOf([&] { rig.Make(SiltingSection{}); }), 2);
    EXPECT_NE(rig.Console().find("Silting-Up module cannot be used when glacier model is active"), std::string::npos);
  }
  {
    SiltingUpRig rig(2, 2);
    EXPECT_EQ(CodeOf([&] { rig.Make(SiltingSection{}, false); }), 33);
  }
  {
    SiltingUpRig rig(2, 2);
    SiltingSection s;
    s.flowControl = 0;
    auto m = rig.Make(s);
    EXPECT_EQ(m->GetFlowControl(), 0);
    EXPECT_EQ(m->FindGrid("RainPause", false), 0);
    rig.precipitation[1][1] = 5.0;
    Step(*m, Hour(1));
    EXPECT_EQ(rig.precipitation[1][1], 5.0);
    m->Release();
  }
}

TEST(SiltingUp, StepsAgreeWithTheFormulas) {
  // numpy transcription of the published formulas: tools/siltingup_reference.py
  struct Row {
    double rain;
    double v[6];  // TSBB, rain pause, C_v, EKIN, IC, QDSU
  };
  // The 16 hours all fall on day 182, so the time since the tillage on day 100 stays 82 and C_v
  // does not change. Each dry hour adds 1/24 day to the pause, and 0.02 mm still counts as dry.
  // Energy survives four dry hours (0.167) and returns to 0 in the fifth (0.208), past the minimum
  // of 0.2. The capacity already includes the energy of the current step: 30 mm meet a capacity of
  // 23.518, and the remaining 6.482 become runoff.
  const Row rows[] = {
      {0, {82, 0.041666666666666664, 0.0019053308410861565, 0, 65, 0}},
      {12, {82, 0, 0.0019053308410861565, 179.01451913516442, 48.717356229236572, 0}},
      {30, {82, 0, 0.0019053308410861565, 699.50515876292013, 23.518076401217876, 6.4819235987821244}},
      {4, {82, 0, 0.0019053308410861565, 747.5139131909408, 22.219150041727055, 0}},
      {0, {82, 0.041666666666666664, 0.0019053308410861565, 747.5139131909408, 22.219150041727055, 0}},
      {0, {82, 0.083333333333333329, 0.0019053308410861565, 747.5139131909408, 22.219150041727055, 0}},
      {0, {82, 0.125, 0.0019053308410861565, 747.5139131909408, 22.219150041727055, 0}},
      {0, {82, 0.16666666666666666, 0.0019053308410861565, 747.5139131909408, 22.219150041727055, 0}},
      {25, {82, 0, 0.0019053308410861565, 1169.1591980158114, 14.731191638475794, 10.268808361524206}},
      {0.02, {82, 0.041666666666666664, 0.0019053308410861565, 1169.1591980158114, 14.731191638475794, 0}},
      {0, {82, 0.083333333333333329, 0.0019053308410861565, 1169.1591980158114, 14.731191638475794, 0}},
      {0, {82, 0.125, 0.0019053308410861565, 1169.1591980158114, 14.731191638475794, 0}},
      {0, {82, 0.16666666666666666, 0.0019053308410861565, 1169.1591980158114, 14.731191638475794, 0}},
      {0, {82, 0.20833333333333331, 0.0019053308410861565, 0, 65, 0}},
      {0, {82, 0.24999999999999997, 0.0019053308410861565, 0, 65, 0}},
      {60, {82, 0, 0.0019053308410861565, 1151.3569374656668, 14.940704320670607, 45.059295679329395}},
  };
  const bool expressions[] = {false, true};
  // The same rows are run through the built-in formulas and through kExample, so a change to one
  // of the two that the other does not follow shows up here.
  for (bool formulas : expressions) {
    SiltingUpRig rig(1, 2);
    rig.landuse1[1][2] = 2;  // never tilled: the water passes
    SiltingSection s;
    if (formulas) {
      s.methodLine = "3";
      s.rest = kExample;
    }
    auto m = rig.Make(s);
    int32_t h = 1;
    for (const Row& row : rows) {
      rig.precipitation[1][1] = rig.precipitation[1][2] = row.rain;
      Step(*m, Hour(h++));
      // The fifth place is only a filler that keeps the indexes in line with the rows. The
      // capacity is not read from a grid, and the loop below leaves out index 4.
      const double got[6] = {m->GridOf(siltingupclass::kTillageTime)[1][1], m->GridOf(siltingupclass::kRainPause)[1][1],
                             m->GridOf(siltingupclass::kDisposition)[1][1],
                             m->GridOf(siltingupclass::kKineticEnergy)[1][1], 0.0,
                             m->GridOf(siltingupclass::kDirectRunoff)[1][1]};
      // The tolerance is relative for values above 1 and absolute below, so that expected zeros
      // can be compared too.
      for (int32_t i : {0, 1, 2, 3, 5})
        EXPECT_NEAR(got[i], row.v[i], 1e-12 * std::max(1.0, std::fabs(row.v[i])))
            << (formulas ? "formulas " : "built-in ") << h - 1 << " value " << i;
      // w + S = infiltration + QDSU
      EXPECT_NEAR(rig.precipitation[1][1] + m->GridOf(siltingupclass::kDirectRunoff)[1][1], row.rain, 1e-12);
      EXPECT_EQ(rig.precipitation[1][2], row.rain);
      EXPECT_EQ(m->GridOf(siltingupclass::kDirectRunoff)[1][2], 0.0);
      EXPECT_EQ(m->GridOf(siltingupclass::kKineticEnergy)[1][2], 0.0);
      EXPECT_EQ(m->GridOf(siltingupclass::kDisposition)[1][2], 0.0);
    }
    m->Release();
  }
}

// Fix points that move with the altitude give each cell the residue cover
// of its own elevation (fix days 30 120 240 330, SR_ResidCovrg 0.1 0.5 0.1 0.1).
TEST(SiltingUp, ResidueCoverOfTheCellsAltitude) {
  SiltingUpRig rig(1, 3);
  BlockKeys tilled;
  tilled.altDep = "0.1 0.1 0.1 0.1";
  tilled.more = "  SoilTillage = 100 250;\n  SR_ResidCovrg = 0.1 0.5 0.1 0.1;\n";
  rig.landuseText = std::make_unique<TableText>(std::vector<std::string>{Block(1, "VariableDayCount", tilled)});
  // The table the rig built first is gone once landuseText is replaced, so the settings must point
  // to the new one before Make.
  rig.settings.landuse = rig.landuseText->table.get();
  // The higher cell stands between two lower ones, so a cover carried over from the neighbouring
  // cell instead of computed for its own altitude would show in the second or the third cell.
  rig.dem[1][1] = rig.dem[1][3] = 400.0;  // no shift
  rig.dem[1][2] = 600.0;                  // every fix day 20 days later
  auto m = rig.Make(SiltingSection{});
  rig.precipitation[1][1] = rig.precipitation[1][2] = rig.precipitation[1][3] = 10.0;
  Step(*m, Hour(1));  // day 182, 10 mm/h: e = 20.62, vegetation cover 0.2
  // Day 182 lies between the fix days 120 and 240, where the cover falls from 0.5 to 0.1: 62 of
  // 120 days have passed, which gives 0.293. In the higher cell the fix days are 140 and 260, only
  // 42 days have passed, and the cover is 0.36. The expected energies are thus about 104.5 and
  // 90.7.
  const double residue[3] = {0.5 - 0.4 * 62.0 / 120.0, 0.5 - 0.4 * 42.0 / 120.0, 0.5 - 0.4 * 62.0 / 120.0};
  for (int32_t c = 1; c <= 3; ++c)
    EXPECT_NEAR(m->GridOf(siltingupclass::kKineticEnergy)[1][c], (1.0 - (residue[c - 1] + 0.2)) * 10.0 * 20.62, 1e-9)
        << c;
  m->Release();
}

TEST(SiltingUp, TillageTimeFollowsTheCalendar) {
  // The array holds one entry more than the count passed with it: entry 0 is the previous year's
  // last tillage, counted back from this year, here -116. On day 50 no tillage of this year has
  // happened yet, so the time is 50 + 116 = 166.
  const int32_t days[3] = {250 - 366, 100, 250};
  EXPECT_EQ(siltingup::TillageTime(2, days, 50), 166.0);
  EXPECT_EQ(siltingup::TillageTime(2, days, 120), 20.0);
  EXPECT_EQ(siltingup::TillageTime(2, days, 300), 50.0);
  // The day of tillage itself gives 0.3 rather than 0, which keeps it apart from the 0 returned
  // for land without tillage.
  EXPECT_EQ(siltingup::TillageTime(2, days, 100), 0.3);
  const int32_t none[1] = {-9999};
  EXPECT_EQ(siltingup::TillageTime(0, none, 100), 0.0);
  // numpy: tools/siltingup_reference.py
  EXPECT_EQ(siltingup::RainEnergyPerMm(0.05), 0.0);
  EXPECT_NEAR(siltingup::RainEnergyPerMm(10.0), 20.62, 1e-12);
  EXPECT_NEAR(siltingup::RainEnergyPerMm(0.5), 9.262008137853444, 1e-12);
  // The logarithmic formula would give 28.32 here, so 28.33 shows that the constant for heavy rain
  // already applies at 76.2 itself.
  EXPECT_EQ(siltingup::RainEnergyPerMm(76.2), 28.33);
  const double fractions[7] = {0.4, 0.35, 0.15, 0.05, 0.05, 0, 0};
  EXPECT_NEAR(siltingup::GeometricMeanGrainSize(fractions), 48.460809970356017, 1e-12);
}

TEST(SiltingUp, FormulaBlocks) {
  struct Case {
    std::string name, block;
    int code;
    std::vector<std::string> expressions;
  };
  // Blanks inside a formula are removed and each semicolon closes one formula, so an empty formula
  // between two semicolons is kept as an empty string. It is accepted at this stage and fails only
  // when a step evaluates it. The keyword has to be on the first line of the block (402
  // otherwise); a missing opening brace gives 400, a missing closing brace 401.
  const Case cases[] = {
      {"keyword and brace on one line", "SiltingUpExpressions {\n Z = K;\n V = 5 ;\n}\n", 0, {"Z=K", "V=5"}},
      {"text after the last semicolon is dropped", "SiltingUpExpressions\n{ Z = K; V = 5 }\n", 0, {"Z=K"}},
      {"blank lines before the brace", "SiltingUpExpressions\n\n  \n{Z=1;;}\n", 0, {"Z=1", ""}},
      {"a block without formulas is passed over", "SiltingUpExpressions{ }\nSiltingUpExpressions{X=2;}\n", 0,
       {"X=2"}},
      {"closing brace on the last line without line feed", "SiltingUpExpressions\n{\nZ=3;\n}", 0, {"Z=3"}},
      {"an empty line before the keyword", "\nSiltingUpExpressions{Z=1;}\n", 402, {}},
      {"no keyword", "Z = 1;\n", 402, {}},
      {"no opening brace", "SiltingUpExpressions Z=1;\n", 400, {}},
      {"no closing brace", "SiltingUpExpressions {\nZ=1;\n", 401, {}},
  };
  for (const Case& c : cases) {
    SiltingUpRig rig(2, 2);
    SiltingSection s;
    s.methodLine = "3";
    s.rest = c.block;
    std::string text = s.Text();
    // Cuts off the section's end line, so that the text stops directly at the closing brace.
    if (c.name.find("without line feed") != std::string::npos) text.resize(text.size() - std::string("[end]\n").size());
    rig.Prepare(text, rig.zone);
    rig.Register("SurfStorSiltingUp", rig.surfaceStorage);
    std::unique_ptr<siltingupclass> m;
    // The constructor alone splits the block into formulas, so neither the water input nor the
    // tracers are set up here.
    const int code =
        CodeOf([&] { m = std::make_unique<siltingupclass>(*rig.log, "SiltingUpModel", rig.settings); });
    EXPECT_EQ(code, c.code) << c.name << rig.Console();
    if (code == 0) {
      EXPECT_EQ(m->Expressions(), c.expressions) << c.name;
      m->Release();
    }
  }
}

TEST(SiltingUp, FormulaFailuresEndTheRun) {
  struct Case {
    std::string name, block;
    std::string message;
  };
  // The first two cases fail when the formulas are parsed, the third only by its result, since 0/0
  // can be parsed but gives no number for V.
  const Case cases[] = {
      {"empty expression", "SiltingUpExpressions{Z = K; ; V = 1;}\n",
       "Parser message: Error: Empty expression (col 1)"},
      {"unknown variable", "SiltingUpExpressions{Z = K * foo; V = 1;}\n",
       "expression Z=K*foo could not be parsed correctly. Parser message: Error: Unknown variable foo (col 5)"},
      {"capacity not a number", "SiltingUpExpressions{Z = 0.001; W = 10; V = 0/0;}\n", "the formulas give V = "},
  };
  for (const Case& c : cases) {
    SiltingUpRig rig(1, 1);
    // Make stands outside CodeOf because bad formulas do not stop the construction; the failure
    // with 403 comes in the first step.
    auto m = rig.Make(Formulas(c.block));
    rig.precipitation[1][1] = 5.0;
    EXPECT_EQ(CodeOf([&] { Step(*m, Hour(1)); }), 403) << c.name;
    EXPECT_NE(rig.Console().find(c.message), std::string::npos) << c.name << rig.Console();
    EXPECT_NE(rig.Console().find("in instance SiltingUpModel"), std::string::npos);
    m->Release();
  }
  {
    // two cells fail in different formulas: the entry names the formula of the first cell
    SiltingUpRig rig(1, 2);
    // With 2 mm the first cell divides by zero in Z (2 - 2). The second cell, with 5 mm, gets
    // through Z as 1 % 3 and fails in Y (5 - 5). The report must name Z and stay silent about Y,
    // whichever cell is worked on first.
    auto m = rig.Make(Formulas("SiltingUpExpressions{Z = 1 % (P - 2); Y = 1 % (P - 5); V = 1;}\n"));
    rig.precipitation[1][1] = 2.0;
    rig.precipitation[1][2] = 5.0;
    EXPECT_EQ(CodeOf([&] { Step(*m, Hour(1)); }), 403);
    EXPECT_NE(rig.Console().find("expression Z=1%(P-2) could not be parsed correctly"), std::string::npos)
        << rig.Console();
    EXPECT_EQ(rig.Console().find("expression Y=1%(P-5)"), std::string::npos);
    m->Release();
  }
  // the example's formulas in a dry step and on untilled land give no NaN: no rain, no energy
  SiltingUpRig rig(1, 2);
  rig.landuse1[1][2] = 2;
  auto m = rig.Make(Formulas(kExample));
  rig.precipitation[1][1] = rig.precipitation[1][2] = 20.0;
  Step(*m, Hour(1));
  const double energy = m->GridOf(siltingupclass::kKineticEnergy)[1][1];
  EXPECT_GT(energy, 0.0);
  // Without rain, LOG10(P) has no finite value, and multiplying it by zero rain would give NaN.
  // The energy must therefore stay exactly what the wet hour left; one dry hour is too short to
  // reset it.
  rig.precipitation[1][1] = rig.precipitation[1][2] = 0.0;
  Step(*m, Hour(2));
  EXPECT_EQ(m->GridOf(siltingupclass::kKineticEnergy)[1][1], energy);
  EXPECT_EQ(m->GridOf(siltingupclass::kDisposition)[1][2], 0.0);
  m->Release();
}

TEST(SiltingUp, FormulasWithoutCapacityMakeEverythingRunoff) {
  // no "V=": everything is the first group, V stays 0, all water is QDSU on tilled land
  SiltingUpRig rig(1, 1);
  // Names are read without regard to case, so v = 3 sets the capacity to 3 mm: of the 7 mm, 3
  // infiltrate and 4 run off. With a capacity of 0 all 7 would be runoff.
  auto m = rig.Make(Formulas("SiltingUpExpressions{Z = 0.001; W = 10; v = 3; DV = 4;}\n"));
  rig.precipitation[1][1] = 7.0;
  Step(*m, Hour(1));
  EXPECT_EQ(m->GridOf(siltingupclass::kDirectRunoff)[1][1], 4.0);  // DV= starts the second group, v is read as V
  EXPECT_EQ(rig.precipitation[1][1], 3.0);
  m->Release();
}

TEST(SiltingUp, MemberCellsTakeTheirMasterCellsValues) {
  SiltingUpRig rig(1, 3);
  // Cells 1 and 2 form unit 1, and the -9999 in the master grid marks cell 2 as a member of it.
  // Cell 3 is unit 2 and its own master. The list names the master cell of each unit, in the order
  // of the unit numbers.
  OwnedGrid units(1, 3, 1.0), masters(1, 3, -9999.0);
  masters[1][1] = 1.0;
  units[1][3] = 2.0;
  masters[1][3] = 1.0;  // a second unit, its own master
  HydrologicResponseUnitList list;
  list.Add("a", 1, 1);
  list.Add("b", 1, 3);
  rig.Register("HydrologicResponseUnits", units);
  rig.Register("MasterHydrologicResponseUnits", masters);
  rig.settings.hruMode = 1;
  rig.settings.hruList = &list;
  auto m = rig.Make(SiltingSection{});
  // 40 mm exceed the capacity, which this much energy brings down to about 23 mm, so the master
  // has runoff. The member's own 1 mm would give none, so equal values can come only from the
  // copy.
  rig.precipitation[1][1] = 40.0;
  rig.precipitation[1][2] = 1.0;  // a member: not computed, takes the master's values
  rig.precipitation[1][3] = 2.0;
  Step(*m, Hour(1));
  for (siltingupclass::Grid g : {siltingupclass::kDisposition, siltingupclass::kRainPause,
                                 siltingupclass::kKineticEnergy, siltingupclass::kDirectRunoff})
    EXPECT_EQ(m->GridOf(g)[1][2], m->GridOf(g)[1][1]) << g;
  EXPECT_EQ(rig.precipitation[1][2], rig.precipitation[1][1]);
  EXPECT_GT(m->GridOf(siltingupclass::kKineticEnergy)[1][1], m->GridOf(siltingupclass::kKineticEnergy)[1][3]);
  m->Release();
}

TEST(SiltingUp, TracerLeavesWithTheRunoff) {
  SiltingUpRig rig(1, 1);
  // The water arrives with concentration 3, so 90 mm bring an amount of 270. The flux grid holds a
  // concentration and has to be multiplied by the runoff, while the storage grid already holds an
  // amount.
  OwnedGrid input(1, 1, 3.0);
  auto model = WithTracer(rig, SiltingSection{}, input);
  siltingupclass& m = *model;
  rig.precipitation[1][1] = 90.0;  // more than the capacity of 65 mm
  Step(m, Hour(1));
  const double runoff = m.GridOf(siltingupclass::kDirectRunoff)[1][1];
  ASSERT_GT(runoff, 0.0);
  const double flux = rig.store[m.FindGrid("concflux_tracer_1_SiltingUpModel", false)].data[1][1];
  const double stored = rig.store[m.FindGrid("concstor_tracer_1_SiltingUpModel", false)].data[1][1];
  // what left with the runoff plus what stayed is what came with the water
  EXPECT_NEAR(flux * runoff + stored, 90.0 * 3.0, 1e-9);
  m.FinishTracers();
  m.Release();
}

TEST(SiltingUp, SurfaceRoutingKeepsTheWaterLeftOnTheSurface) {
  // with the surface routing's weights in the store, the water the routing
  // left on the surface joins the next step's input; without them it is
  // reset. The weights sit behind an entry that has no data matrix yet.
  for (bool routing : {true, false}) {
    SiltingUpRig rig(1, 1);
    rig.landuse1[1][1] = 2;  // never tilled: all of it may infiltrate
    OwnedGrid weights(1, 1, 0.0);
    if (routing) {
      // Takes the first free place before the weights are registered, so a search for the weights
      // by name meets this entry first and has to get past it without touching its data.
      const int32_t p = rig.store.FirstFree();
      rig.store[p].internalName = "stack_without_grid";
      rig.store[p].fileName = "stack_without_grid.stk";
      rig.Register("SurfaceRoutingWeights", weights);
    }
    auto m = rig.Make(SiltingSection{});
    rig.surfaceStorage[1][1] = 2.0;
    rig.precipitation[1][1] = 1.0;
    Step(*m, Hour(1));
    // On untilled land nothing runs off, so the whole input stays visible: 2 left on the surface
    // plus 1 of rain make 3 with routing, and the rain alone makes 1 without it.
    EXPECT_EQ(rig.precipitation[1][1], routing ? 3.0 : 1.0) << routing;
    m->Release();
  }
}

TEST(SiltingUp, ZoneStatisticsDoNotDependOnTheThreadCount) {
  // 40 rows: three blocks of rows, two sub-basins meeting inside a block;
  // some cells untilled, rain above and below the capacity; with response
  // units (every cell its own master) the sums take another path
  const int32_t rows = 40, cols = 6;
  const int saved = omp_get_max_threads();
  std::vector<double> results[4];
  // the water balance's sums, made in the cell loop (with the statistics: in their blocks; with response units
  // what the cells give in a pass after the members' copy): the same bits on either path and at any thread count
  std::vector<double> water[4];
  for (int run = 0; run < 4; ++run) {
    // Runs 0 and 2 use one thread, runs 1 and 3 eight; runs 2 and 3 add the response units. The
    // low threshold makes even these small loops run in parallel, without which the thread count
    // would not matter.
    omp_set_num_threads(run % 2 == 0 ? 1 : 8);
    ScopedParallelThreshold everyLoopForks(1);
    SiltingUpRig rig(rows, cols);
    OwnedGrid input(rows, cols, 0.0), units(rows, cols, 1.0), masters(rows, cols, 1.0);
    HydrologicResponseUnitList list;
    list.Add("a", 1, 1);
    if (run >= 2) {
      rig.Register("HydrologicResponseUnits", units);
      rig.Register("MasterHydrologicResponseUnits", masters);
      rig.settings.hruMode = 1;
      rig.settings.hruList = &list;
    }
    for (int32_t r = 1; r <= rows; ++r)
      for (int32_t c = 1; c <= cols; ++c) {
        // Zone 1 has 23 rows and zone 2 has 17, which is where the 138 and 102 cells of the
        // expected means come from.
        rig.zone[r][c] = r <= 23 ? 1.0 : 2.0;
        rig.landuse1[r][c] = (r + c) % 5 == 0 ? 2.0 : 1.0;
        input[r][c] = 0.5 + 0.1 * ((r * 3 + c) % 7);
      }
    SiltingSection s;
    s.statistics[0] = "sdisp.stat 2001";
    s.statistics[1] = "qdsu.stat 2001";
    s.rainPause = "1 2\n0.2 0.3\n";
    auto model = WithTracer(rig, s, input, 2001);
    siltingupclass& m = *model;
    const Matrix flux = rig.store[m.FindGrid("concflux_tracer_1_SiltingUpModel", false)].data;
    for (int32_t h = 1; h <= 3; ++h) {
      for (int32_t r = 1; r <= rows; ++r)
        for (int32_t c = 1; c <= cols; ++c) rig.precipitation[r][c] = 40.0 + 7.0 * ((r * 5 + c * 3 + h) % 11);
      Step(m, Hour(h));
      WaterScale scale;
      scale.weightSum = 1.0;
      WaterAccount account;
      ASSERT_TRUE(m.AccountWater(scale, false, account));
      ASSERT_GT(account.flow[WaterAccount::kGiven], 0.0);
      water[run].insert(water[run].end(),
                        {account.flow[WaterAccount::kReceived], account.flow[WaterAccount::kGiven], account.storage});
      // zone means from the grids, summed here cell by cell
      double sums[3][3] = {};  // zone: disposition, runoff, tracer carried
      const Matrix disposition = m.GridOf(siltingupclass::kDisposition);
      const Matrix runoff = m.GridOf(siltingupclass::kDirectRunoff);
      for (int32_t r = 1; r <= rows; ++r)
        for (int32_t c = 1; c <= cols; ++c) {
          double* z = sums[static_cast<int>(rig.zone[r][c])];
          z[0] += disposition[r][c];
          z[1] += runoff[r][c];
          // A zone's tracer value is a mean weighted by runoff: carried amounts are summed and
          // later divided by the zone's runoff, not by its cells. That is why each zone must have
          // runoff before the comparison.
          z[2] += flux[r][c] * runoff[r][c];
        }
      const double* dispositionRow = m.StatisticOf(siltingupclass::kDisposition)->RowValues();
      const double* runoffRow = m.StatisticOf(siltingupclass::kDirectRunoff)->RowValues();
      const double* tracerRow = m.TracerRecords()[1].statistic->RowValues();
      for (int32_t z = 1; z <= 2; ++z) {
        const double cells = z == 1 ? 23.0 * cols : 17.0 * cols;
        ASSERT_GT(sums[z][1], 0.0) << "zone " << z << " step " << h;
        EXPECT_NEAR(dispositionRow[z], sums[z][0] / cells, 1e-12) << "zone " << z << " step " << h;
        EXPECT_NEAR(runoffRow[z], sums[z][1] / cells, 1e-12) << "zone " << z << " step " << h;
        EXPECT_NEAR(tracerRow[z], sums[z][2] / sums[z][1], 1e-12) << "zone " << z << " step " << h;
        for (const double* row : {dispositionRow, runoffRow, tracerRow}) results[run].push_back(row[z]);
      }
    }
    m.FinishTracers();
    m.Release();
  }
  omp_set_num_threads(saved);
  // The statistics must match bit for bit between one and eight threads, but only within the same
  // path. With response units the additions run in another order, which may change the last bits.
  // The water sums are held to more: all four runs must agree exactly.
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[2], results[3]);
  for (int run = 1; run < 4; ++run) EXPECT_EQ(water[0], water[run]) << "run " << run;
}
