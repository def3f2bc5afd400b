// Reservoirs and lakes on their own: the keys of an SP element, lake cells
// and their level, the step against the analytic solution of a linear
// reservoir, the volume balance over a year, the hydraulic connection, the
// rule sections and the result file.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "routing/ReservoirReference.h"
#include "routing/ReservoirRig.h"

using routing_test::ReservoirRig;
namespace ref = reservoir_reference;

namespace {

// Builds a reservoir from the text of its SP element, gives it a rule section, drives it hour by
// hour and checks what it reports. ReservoirRig supplies the grids, the tables and the captured
// console; its grids have to be prepared before the reservoir is made, because the lake cells are
// read then. After ReadRules, each BalanceStep moves the volume in State() and refills the terms
// in Balance(), which the tests compare with formulas or with the volume before the step. Hour
// turns a step count into a valid date by using months of 28 days.
StepDate Hour(int64_t t) { return StepDate{2001, 1 + (t / 24) / 28 % 12, 1 + (t / 24) % 28, t % 24}; }

// Writes 17 significant digits so that a double survives the way through the rule text unchanged.
// With the stream's default of 6 digits, 1e12 / 86400 would arrive as 1.15741e+07 and the tests
// that compare with exact formulas would work with another slope.
std::string Number(double v) {
  std::ostringstream text;
  text.precision(17);
  text << v;
  return text.str();
}

}  // namespace

TEST(Reservoir, ElementKeysAreReadInTheirOrder) {
  struct Case {
    std::string text;
    int32_t code;
    const char* message;
    // These are compared only for accepted texts; the zeros of the rejected cases are fillers. A
    // case without dTmin expects a sub-step of 60 s, which is the default.
    double volume, concentration, substep;
  };
  const Case cases[] = {
      {"SP 1 file = res1.txt V0 = 5000 C0 = 1.5 2.5 0 0 0 0 0 0 0 dTmin = 30", 0, "", 5000, 1.5, 30},
      {"SP 1 (lake) file=res1.txt V0=7 C0=2", 0, "", 7, 2, 60},
      {"SP 1 V0 = 5 C0 = 0", 35, "for reservoir 1: no \"file =\" found!", 0, 0, 0},
      {"SP 1 file = res.txt C0 = 0 V1 = 3", 35, "for reservoir 1: no \"V0 =\" found!", 0, 0, 0},
      {"SP 1 file = a.txt V0 = 5", 35, "for reservoir 1: no \"C0 =\" found!", 0, 0, 0},
      {"SP 1 file = a.txt V0 = 5 C0 = 0 dTmin = 0", 35, "\"dTmin =\" must be above 0", 0, 0, 0},
      // a reservoir of less than no water: the balance would start negative
      {"SP 1 file = a.txt V0 = -50000 C0 = 0", 35, "for reservoir 1: \"V0 =\" is -50000; the volume at the start must be 0 m3 or more", 0, 0, 0},
      // the keys of the next reservoir are not this one's
      {"SP 1 file = a.txt C0 = 0SP 2 file = b.txt V0 = 9 C0 = 0", 35, "for reservoir 1: no \"V0 =\" found!", 0, 0, 0},
      {"SP 1 file = a.txt V0 = 4 C0 = 0SP 2 file = b.txt V0 = 9 C0 = 0 dTmin = 20", 0, "", 4, 0, 60},
      // a file name holding the letters of the keyword is still this element's
      {"SP 1 file = SPILL.txt V0 = 3 C0 = 1", 0, "", 3, 1, 60},
  };
  for (const Case& c : cases) {
    // A new rig for each case starts with an empty console, so a message found below cannot stem
    // from an earlier case.
    ReservoirRig rig(1);
    // Starting from -1 keeps a code that was never written from passing as the 0 of success.
    int32_t code = -1;
    auto r = rig.Reservoir(c.text, &code);
    EXPECT_EQ(code, c.code) << c.text;
    // The message of an accepted case is empty, and find returns 0 for an empty text, so this line
    // tests something only for the rejected cases.
    EXPECT_NE(rig.Console().find(c.message), std::string::npos) << c.text << "\n" << rig.Console();
    if (c.code != 0) continue;
    EXPECT_EQ(r->State()[0], c.volume) << c.text;
    EXPECT_EQ(r->State()[1], c.concentration) << c.text;
    EXPECT_EQ(r->SubstepSeconds(), c.substep) << c.text;
  }
}

TEST(Reservoir, ResultFileNamesAndBlockSizes) {
  {
    // The first argument is the number of tracers. None here and nine further down give two
    // different row sizes in the output buffer.
    ReservoirRig rig(0);
    int32_t code = -1;
    auto r = rig.Reservoir("SP 3 file = out.txt V0 = 1 C0 = 0", &code);
    ASSERT_EQ(code, 0);
    // A plain file name is put behind the output directory, while the absolute path below is kept
    // as it was typed.
    EXPECT_EQ(r->ResultFile(), rig.context.outputDir + "out.txt");
    EXPECT_EQ(r->Buffer().Capacity(), 7489);
    const std::string text = kavro_test::ReadFile(r->ResultFile());
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "YY\tMM\tDD\tHH\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\tQout[m3s]\tIrrig[m3]"
              "\tIrrig[mm]\tIrrig[m3s]\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]\tETR[m3s]\tPREC[m3]\tPREC[mm]"
              "\tPREC[m3s]\tdV[m3]\tdV[mm]\tdV[m3s]\tAbstr[m3]\tAbstr[mm]\tAbstr[m3s]\tErr[m3]\tErr[mm]\tErr[m3s]");
    // Two more lines follow the column names: the reservoir's own number and a second line that
    // begins with YY. These three lines are the 3 that the buffer test counts before the first
    // row.
    EXPECT_NE(text.find("\nreservoir_3\nYY\t"), std::string::npos);
  }
  ReservoirRig rig(9);
  int32_t code = -1;
  const std::string absolute = rig.dir / "abs.txt";
  auto r = rig.Reservoir("SP 3 file = " + absolute + " V0 = 1 C0 = 0", &code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(r->ResultFile(), absolute);
  // Nine tracers make each row longer, so fewer fit into the same buffer of 2097152 bytes. A row
  // of 352 bytes gives 2097152 / 352 = 5957.8, thus 5957 rows; without tracers 280 bytes give
  // 7489.
  EXPECT_EQ(r->Buffer().Capacity(), 5957);
  EXPECT_NE(kavro_test::ReadFile(absolute).find("Err[m3s]\ttr1\ttr2\t"), std::string::npos);
  // A path that cannot be opened ends with its own code. The message names the path as typed and
  // the element's number, here 4, so that the SP line can be found in the control file.
  auto home = rig.Reservoir("SP 4 file = ~nowhere/x.txt V0 = 1 C0 = 0", &code);
  EXPECT_EQ(code, SP_class::kResultFile);
  EXPECT_NE(rig.Console().find("error opening ~nowhere/x.txt for reservoir 4"), std::string::npos);
}

TEST(Reservoir, FullBufferIsWrittenBeforeItsNextRow) {
  ReservoirRig rig(0);
  int32_t code = -1;
  auto r = rig.Reservoir("SP 1 file = out.txt V0 = 100 C0 = 0", &code);
  ASSERT_EQ(code, 0);
  rig.ReadRules(*r, "[abstraction_rule_reservoir_1]\n2\n0 0\n1000 0.001\n");
  // Taken from the buffer itself, so the test still meets the exact edge if the row or the buffer
  // changes its size.
  const int64_t capacity = r->Buffer().Capacity();
  const auto lines = [&] {
    const std::string text = kavro_test::ReadFile(r->ResultFile());
    return std::count(text.begin(), text.end(), '\n');
  };
  // Fills the buffer to its last row. Steps count from 1, so the first row carries hour 1 of the
  // first day.
  for (int64_t t = 1; t <= capacity; ++t) {
    r->BalanceStep(rig.tables, 0.0, {}, 60, 0, 0, Hour(t));
    r->AppendOutputRow(Hour(t));
  }
  // A buffer that is exactly full is still not written; the file holds its three head lines only.
  EXPECT_EQ(lines(), 3);
  r->BalanceStep(rig.tables, 0.0, {}, 60, 0, 0, Hour(capacity + 1));
  r->AppendOutputRow(Hour(capacity + 1));
  // The row that no longer fits sends the full block to disk first: 3 + 7489 = 7492 lines. The new
  // row then stands alone in the buffer, as the next check confirms.
  EXPECT_EQ(lines(), 3 + capacity);
  EXPECT_EQ(r->Buffer().RowsInUse(), 1);
  // The last, partly filled block reaches the file only through this call. Without it the rows
  // appended since the last full block would be absent.
  r->FlushOutput(1);
  EXPECT_EQ(lines(), 4 + capacity);
  EXPECT_NE(rig.Console().find("flushing to disk: " + r->ResultFile() + " (2097152 buffersize)"), std::string::npos);
  // rows: the date, then W A V and the balance columns with "%lg"
  const std::string text = kavro_test::ReadFile(r->ResultFile());
  // Month, day and hour are padded to two places. Level and area are 0 because this reservoir has
  // no lake cells, though it does hold water.
  EXPECT_NE(text.find("\n2001\t 1\t 1\t 1\t0\t0\t"), std::string::npos) << text.substr(0, 1200);
}

TEST(Reservoir, LinearRuleFollowsTheExponentialApproach) {
  ReservoirRig rig;
  int32_t code = -1;
  // The volume tends to inflow * K = 864000 m3 from the 2e6 m3 at the start. The table's upper end
  // lies far above both, so the release stays on the single straight segment between its two rows.
  const double V0 = 2e6, K = 86400.0, inflow = 10.0, top = 1e12;
  auto r = rig.Reservoir("SP 1 file = r1.txt V0 = " + Number(V0) + " C0 = 0", &code);
  ASSERT_EQ(code, 0);
  // outflow = volume / K: a linear reservoir of one day
  ASSERT_EQ(rig.ReadRules(*r, "[abstraction_rule_reservoir_1]\n2\n0 0\n" + Number(top) + " " + Number(top / K) + "\n"),
            0);
  for (int64_t t = 1; t <= 24 * 10; ++t) {
    // The 60 is the step length in minutes, which is why the formula below counts 3600 s for each
    // t.
    r->BalanceStep(rig.tables, inflow, {}, 60, 0, 0, Hour(t));
    const double exact = inflow * K + (V0 - inflow * K) * std::exp(-static_cast<double>(t) * 3600.0 / K);
    // The tolerance is relative since the reservoir moves on in finite sub-steps and the formula
    // is continuous. After one day the exact value is 864000 + 1136000 / e, about 1.282e6 m3,
    // which allows a difference of some 1280 m3.
    ASSERT_NEAR(r->State()[0], exact, 1e-3 * exact) << "step " << t;
  }
}

// Checks that each change of volume is explained by the reported terms, with table release, a
// drawing abstraction and a varying inflow all at work. The balance is tested for each step and
// again for the whole run, since small errors of one sign could hide within the tolerance of a
// step.
TEST(Reservoir, StorageBalanceClosesOverAYear) {
  ReservoirRig rig(1);
  int32_t code = -1;
  auto r = rig.Reservoir("SP 1 file = r1.txt V0 = 3e6 C0 = 1 dTmin = 120", &code);
  ASSERT_EQ(code, 0);
  ASSERT_EQ(rig.ReadRules(*r,
                          "[abstraction_rule_reservoir_1]\n"
                          "3 1 120 250\n"
                          "0 0 0 0\n"
                          "1e6 2 8 1\n"
                          "1e7 40 90 25\n"
                          "WeekDays = 12345 -1 67\n"
                          "start_hour = 6 -1 -1\n"
                          "TargetCap = 60 -1 -1\n"),
            0);
  auto fromReservoir = rig.Abstraction("AL 4 mode = intern_with_rule_from_reservoir", &code,
                                       "[abstraction_rule_abstraction_4]\n2\n0 0\n5e6 4\nWeekDays = 135\n");
  // The view does not own the abstraction; fromReservoir has to live as long as the loop hands the
  // span to BalanceStep.
  std::span<AL_class> abstractions(fromReservoir.get(), 1);
  double V = r->State()[0], sumIn = 0.0, sumOut = 0.0;
  const double start = V;
  for (int64_t t = 1; t <= 24 * 365; ++t) {
    // Swings between 2 and 22 m3/s, so that the volume both rises and falls through the table
    // during the year.
    const double inflow = 12.0 + 10.0 * std::sin(static_cast<double>(t) / 500.0);
    rig.tables.Q(1)[2] = 3.0;  // tracer concentration of the inflow
    // Month and day run independently of each other, which keeps the date valid and the month from
    // starting over. The last step, t = 8760, is day 365: 365 / 31 = 11 gives month 12, and 365 %
    // 28 = 1 gives day 2.
    const StepDate date{2001, 1 + (t / 24) / 31 % 12, 1 + (t / 24) % 28, t % 24};
    r->BalanceStep(rig.tables, inflow, abstractions, 60, 0.001 * V, 50.0, date);
    const ReservoirBalance& b = r->Balance();
    const double now = r->State()[0];
    // Without lake cells there is no rain, evaporation or groundwater term, so these four explain
    // the whole change. The lower limit of 1.0 keeps the tolerance from shrinking to nothing when
    // the reservoir is almost empty.
    ASSERT_NEAR(now - V, b.Qin.volume - b.Qout.volume - b.Irrig.volume - b.Abstr.volume, 1e-9 * std::max(V, 1.0))
        << "step " << t;
    ASSERT_GE(now, 0.0);
    ASSERT_GE(b.Qout.rate, 0.0);
    sumIn += b.Qin.volume;
    sumOut += b.Qout.volume + b.Irrig.volume + b.Abstr.volume;
    V = now;
  }
  EXPECT_NEAR(V - start, sumIn - sumOut, 1e-9 * sumIn);
  // A reservoir that only stored its inflow would close its balance too; this makes sure that a
  // good part of the water really passed through the outlets.
  EXPECT_GT(sumOut, 0.5 * sumIn);
}

// A lake with a level bed keeps its full wet area at any depth above zero, which makes the
// expected terms simple products. First a year in which the cells explain everything, then one
// step whose grid terms are known by hand.
TEST(Reservoir, FlatLakeBalanceHasNoErrorAndItsTermsComeFromTheCells) {
  ReservoirRig rig(0, 1, 6, 5, 100.0);
  // Nine cells of 100 m by 100 m make 9e4 m2. The bed lies at 100 m and the common top at 103 m.
  rig.MarkLake(1, 2, 4, 2, 4, 100.0, 103.0);
  int32_t code = -1;
  auto r = rig.Reservoir("SP 1 file = lake.txt V0 = 1e5 C0 = 0", &code);
  ASSERT_EQ(code, 0) << rig.Console();
  EXPECT_EQ(r->LakeCellCount(), 9);
  // 1e5 m3 on 9e4 m2 stand 1.111 m deep, so the level is 101.111 m. The ponding grid carries the
  // same depth in mm, 1111.1.
  EXPECT_NEAR(r->Level(), 100.0 + 1e5 / 9e4, 1e-12);
  EXPECT_NEAR(rig.ponding(3, 3), 1e5 / 9e4 * 1000.0, 1e-9);
  EXPECT_EQ(rig.ponding(1, 1), 0.0);
  EXPECT_NE(kavro_test::ReadFile(rig.dir / "W_V_Table_01.dat").find("waterlevel-volume-table lake 1\n"),
            std::string::npos);
  ASSERT_EQ(rig.ReadRules(*r, "[abstraction_rule_reservoir_1]\n2\n0 0\n1e6 2\n"), 0);
  double V = r->State()[0];
  for (int64_t t = 1; t <= 24 * 365; ++t) {
    r->BalanceStep(rig.tables, 0.05 + 0.04 * std::sin(static_cast<double>(t) / 100.0), {}, 60, 10.0, 0.0, Hour(t));
    const ReservoirBalance& b = r->Balance();
    // The error term sets the change seen in the cells against the sum of the other terms, so it
    // vanishes as long as the flows alone move the level.
    ASSERT_NEAR(b.Err.volume, 0.0, 1e-9 * V) << "step " << t;
    ASSERT_NEAR(r->State()[0] - V, b.dV.volume, 1e-9 * V) << "step " << t;
    ASSERT_DOUBLE_EQ(b.wetArea, 9e4);
    ASSERT_NEAR(b.Qin.depth, b.Qin.volume / 9e4 * 1000.0, 1e-12);
    V = r->State()[0];
  }

  // evaporation, precipitation and groundwater of the wet cells enter the terms
  rig.evaporation(2, 2) = 2.0;
  // Rain is given in mm: 5 mm on one cell of 1e4 m2 are 50 m3. The 2 mm of evaporation take 20 m3
  // in the same way.
  rig.precipitation(3, 3) = 5.0;
  // Groundwater is a rate in m/s. One cell gains 1e-8 and another loses 2e-9; 8e-9 * 1e4 m2 * 3600
  // s give 0.288 m3 in the hour.
  rig.qDown(4, 4) = 1e-8;
  rig.baseflow(2, 3) = 2e-9;
  // With no inflow, the error expected at the end is -(0.288 + 50 - 20) = -30.288 m3, because the
  // step books the grid terms without moving the water of the cells itself.
  r->BalanceStep(rig.tables, 0.0, {}, 60, 0.0, 0.0, Hour(1));
  const ReservoirBalance& b = r->Balance();
  EXPECT_DOUBLE_EQ(b.ETR.volume, 2.0 * 1e4 / 1000.0);
  EXPECT_DOUBLE_EQ(b.PREC.volume, 5.0 * 1e4 / 1000.0);
  // q_down where it flows, else the baseflow taken away
  EXPECT_NEAR(b.QGW.volume, (1e-8 - 7 * 0.0 - 2e-9) * 1e4 * 3600.0, 1e-12);
  EXPECT_DOUBLE_EQ(b.ETR.rate, b.ETR.volume / 3600.0);
  // the cells did not change: what the terms say happened shows as the error
  EXPECT_NEAR(b.Err.volume, -(b.QGW.volume + b.PREC.volume - b.ETR.volume), 1e-9);
}

TEST(Reservoir, LakeCellsMustShareTheirTopAndSubbasin) {
  struct Case {
    const char* name;
    // Applied to a lake that is valid by itself, so that each case differs from a good one in a
    // single respect.
    std::function<void(ReservoirRig&)> grid;
    int32_t code;
    const char* message;
  };
  // Maximum ponding is in mm: 30 more lift a top by 3 cm and are refused, 9 more stay within 1 cm.
  // A cell of another sub-basin matters only while it bears the lake's code, and a lake cell whose
  // zone is -9999 is accepted.
  const Case cases[] = {
      {"tops differ", [](ReservoirRig& g) { g.maxPonding(3, 4) += 30.0; }, SP_class::kLakeTops,
       "All Cells for a lake must have the same Altitude value for DEM + MAXPOND\nValue at row 3, col 4 is 100"},
      {"tops within 1 cm", [](ReservoirRig& g) { g.maxPonding(3, 4) += 9.0; }, 0, ""},
      {"other sub-basin", [](ReservoirRig& g) { g.zones(4, 2) = 3.0; }, SP_class::kLakeSubbasin,
       "Lake 1 must be located completely within subbasin 2."},
      {"other sub-basin without lake code",
       [](ReservoirRig& g) { g.zones(2, 2) = 3.0, g.lakeCodes(2, 2) = g.lakeCodes(3, 3) = -9999; }, 0, ""},
      {"outside the zone grid", [](ReservoirRig& g) { g.zones(2, 2) = -9999.0; }, 0, ""},
  };
  for (const Case& c : cases) {
    ReservoirRig rig(0, 1);
    rig.MarkLake(1, 2, 4, 2, 4, 100.0, 102.0);
    // Has to come before the reservoir is made, since the cells are checked there.
    c.grid(rig);
    int32_t code = -1;
    rig.Reservoir("SP 1 file = lake.txt V0 = 10 C0 = 0", &code);
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_NE(rig.Console().find(c.message), std::string::npos) << c.name << "\n" << rig.Console();
  }
  // a lake code that marks no cell has no table to work on
  ReservoirRig rig(0, 1);
  rig.MarkLake(1, 2, 4, 2, 4, 100.0, 102.0);
  int32_t code = -1;
  rig.Reservoir("SP 5 file = lake.txt V0 = 10 C0 = 0", &code);
  // An absent lake ends with the same code as a lake in two sub-basins; only the message tells
  // them apart.
  EXPECT_EQ(code, SP_class::kLakeSubbasin);
  EXPECT_NE(rig.Console().find("Lake 5 has no cell in the grid lake_codes"), std::string::npos);
}

TEST(Reservoir, LakeLevelGoesOntoItsCellsAndBack) {
  ReservoirRig rig(1, 1);
  // a bowl: the centre 1 m deeper than its ring
  rig.MarkLake(7, 2, 4, 2, 4, 100.0, 103.0);
  rig.elevation(3, 3) = 99.0;
  // The deeper cell needs 1 m more of ponding, 99 + 4 = 103, to share the ring's top. Otherwise
  // the lake would be refused.
  rig.maxPonding(3, 3) = 4000.0;
  int32_t code = -1;
  auto r = rig.Reservoir("SP 7 file = lake.txt V0 = 500 C0 = 4", &code);
  ASSERT_EQ(code, 0) << rig.Console();
  // 500 m3 on the 100 m2 centre cell alone: 5 m would be too much, so the ring is wet too
  const double level = r->Level();
  // The level solves 100 (L - 99) + 800 (L - 100) = 500, so L = 100.444 m: 144.4 m3 stand in the
  // centre and 355.6 m3 on the ring.
  EXPECT_NEAR(r->VolumeFromLevel(level), 500.0, 1e-9);
  EXPECT_NEAR(rig.ponding(3, 3), (level - 99.0) * 1000.0, 1e-9);
  EXPECT_NEAR(rig.ponding(2, 2), (level - 100.0) * 1000.0, 1e-9);
  EXPECT_EQ((*rig.tracerGrids[0])(2, 2), 4.0);
  std::vector<double> state(2);
  // The volume is the return value, and the tracer goes into the vector from index 1 on, as in
  // State().
  EXPECT_NEAR(r->CollectLakeWater(state), 500.0, 1e-9);
  EXPECT_DOUBLE_EQ(state[1], 4.0);

  // the state of a restart comes from the first wet cell's level
  rig.ponding(2, 2) = 0.0;
  // With cell (2, 2) dry, (2, 3) is the first wet one. Its 500 mm mean a level of 100.5 m and 150
  // + 400 = 550 m3, whatever depth the other cells still hold.
  rig.ponding(2, 3) = 500.0;
  (*rig.tracerGrids[0])(2, 3) = 6.0;
  r->TakeStateFromGrids();
  EXPECT_NEAR(r->State()[0], r->VolumeFromLevel(100.5), 1e-9);
  EXPECT_EQ(r->State()[1], 6.0);
  for (int32_t row = 1; row <= rig.nrows; ++row)
    for (int32_t col = 1; col <= rig.ncols; ++col) rig.ponding(row, col) = 0.0;
  // A dry lake must reset volume and concentration; keeping the 550 m3 and the 6 from before would
  // invent water.
  r->TakeStateFromGrids();
  EXPECT_EQ(r->State()[0], 0.0);
  EXPECT_EQ(r->State()[1], 0.0);
}

TEST(Reservoir, ShortStepStillReleases) {
  ReservoirRig rig;
  int32_t code = -1;
  auto r = rig.Reservoir("SP 1 file = r.txt V0 = 1000 C0 = 0 dTmin = 600", &code);
  ASSERT_EQ(code, 0);
  rig.ReadRules(*r, "[abstraction_rule_reservoir_1]\n2\n0 0\n2000 2\n");
  // a step of 5 minutes is shorter than dTmin: one sub-step of 300 s
  r->BalanceStep(rig.tables, 0.5, {}, 5.0, 0, 0, Hour(1));
  // The inflow is added before the release is looked up: F = 1150 m3, the table gives 1.15 m3/s,
  // and 1150 - 345 = 805 m3 remain.
  const double F = 1000.0 + 0.5 * 300.0;
  EXPECT_DOUBLE_EQ(r->Outflow(), F / 1000.0);
  EXPECT_DOUBLE_EQ(r->State()[0], F - F / 1000.0 * 300.0);
}

TEST(Reservoir, AbstractionsTakeNoMoreThanTheWaterThere) {
  ReservoirRig rig;
  int32_t code = -1;
  auto r = rig.Reservoir("SP 1 file = r.txt V0 = 1000 C0 = 0", &code);
  ASSERT_EQ(code, 0);
  rig.ReadRules(*r, "[abstraction_rule_reservoir_1]\n2\n0 0\n2000 1\n");
  // the rule asks for 100 m3/s whatever the volume
  auto greedy = rig.Abstraction("AL 4 mode = intern_with_rule_from_reservoir", &code,
                                "[abstraction_rule_abstraction_4]\n2\n-1 100\n1e9 100\n");
  // The table begins at -1 so that an empty reservoir still lies within it and the demand stays at
  // 100 m3/s, 360000 m3 an hour, against 1720 m3 there in the first step.
  std::span<AL_class> abstractions(greedy.get(), 1);
  for (int64_t t = 1; t <= 3; ++t) {
    const double before = r->State()[0];
    r->BalanceStep(rig.tables, 0.2, abstractions, 60, 0, 0, Hour(t));
    const ReservoirBalance& b = r->Balance();
    EXPECT_GE(r->Outflow(), 0.0) << t;
    EXPECT_GE(r->State()[0], 0.0) << t;
    EXPECT_LE(b.Abstr.volume, before + 0.2 * 3600.0 + 1e-9) << t;
    // Rate() tells what was delivered, not what the rule asked for; otherwise the user of the
    // water would receive more than the reservoir lost.
    EXPECT_NEAR(greedy->Rate() * 3600.0, b.Abstr.volume, 1e-9) << t;
    EXPECT_NEAR(r->State()[0] - before, b.Qin.volume - b.Qout.volume - b.Abstr.volume, 1e-9) << t;
  }
  // all water of the first step went to the abstraction
  EXPECT_NEAR(r->State()[0], 0.0, 1e-9);
}

TEST(Reservoir, RuleSectionsAndConnections) {
  const std::string head = "[abstraction_rule_reservoir_1]\n";
  struct Case {
    std::string rules;
    // Switches lake modelling for the rig. The same connection text is accepted with 1 and refused
    // with 0.
    int32_t lake;
    int32_t code;
    const char* message;
  };
  // A value may end at a semicolon or at the closing brace. Stored volumes may stay equal from row
  // to row but not fall; with TableIndex = Flow they stand in the columns instead of the first
  // entry of a row, so each column is checked.
  const Case cases[] = {
      {"[abstraction_rule_reservoir_2]\n1\n0 0\n", 0, 34, "section [abstraction_rule_reservoir_1] not found"},
      {head + "0\nfree text\n", 0, 0, "has neither a rule table nor a HydraulicConnection"},
      {head + "0\nHydraulicConnection {\nTargetReservoir = 2; ChannelWidth = 5;\nChannelBottom = 98;\n", 1, 29,
       "reading HydraulicConnection parameters for SP 1: some values could not be read\nHydraulicConnection {"},
      {head + "0\nHydraulicConnection { TargetReservoir = 2; ChannelWidth = 5; ChannelBottom = 98; ChannelLength = "
              "200; }\n",
       1, 29, "some values could not be read"},
      {head + "0\nHydraulicConnection { TargetReservoir = 2; ChannelWidth = ; ChannelBottom = 98; ChannelLength = 200; "
              "RoughnessCoeff = 30; }\n",
       1, 29, "some values could not be read"},
      {head + "0\nHydraulicConnection {\nTargetReservoir = 2; ChannelWidth = 5; ChannelBottom = 98;\n"
              "ChannelLength = 200;\nRoughnessCoeff = 30 }\n",
       1, 0, ""},
      // a value that runs on is no value that could not be read, but a wrong number
      {head + "0\nHydraulicConnection { TargetReservoir = 2; ChannelWidth = 5,5; ChannelBottom = 98; "
              "ChannelLength = 200; RoughnessCoeff = 30; }\n",
       1, 17, "\"5,5\" where a number was expected"},
      {head + "0\nHydraulicConnection { TargetReservoir = 2; ChannelWidth = 5 m; ChannelBottom = 98; "
              "ChannelLength = 200; RoughnessCoeff = 30; }\n",
       1, 17, "\" 5 m\" where a number was expected"},
      {head +
           "0\nHydraulicConnection { TargetReservoir = 2; ChannelWidth = 5; ChannelBottom = 98; ChannelLength = 200; "
           "RoughnessCoeff = 30; }\n",
       0, 29, "has a HydraulicConnection, but lake modelling is off"},
      // the spill level of a lake is the level table's entry at the row count
      {head + "5\n0 0\n1 1\n2 2\n3 3\n4 4\n", 1, 29,
       "its rule table has 5 rows, but its waterlevel-volume-table only 2 levels"},
      // volumes that fall make the release search the wrong segment ("5000" typed for "50000" before 20000)
      {head + "3\n0 0\n50000 0.02\n20000 0.5\n", 0, 29,
       "line 5: [abstraction_rule_reservoir_1] row 3: the stored volume 20000 m3 lies below the 50000 m3 of the row "
       "before; the volumes of a release table have to rise from row to row"},
      {head + "3\n0 0\n5000 0.02\n5000 0.5\n", 0, 0, ""},
      {head + "3 1 182\n0 0 0\n1 1000 900\n2 2000 800\nTableIndex = Flow\n", 0, 29,
       "line 5: [abstraction_rule_reservoir_1] row 3, column 2: the stored volume 800 m3 lies below the 900 m3"},
      {head + "3 1 182\n0 0 0\n1 1000 900\n2 2000 900\nTableIndex = Flow\n", 0, 0, ""},
  };
  for (const Case& c : cases) {
    ReservoirRig rig(0, c.lake);
    // Two cells that are only 2 cm deep give a level table of 2 entries, fewer than the 5 rows of
    // the rule table in one case.
    rig.MarkLake(1, 2, 3, 2, 2, 100.0, 100.02);
    int32_t code = -1;
    auto r = rig.Reservoir("SP 1 file = r.txt V0 = 10 C0 = 0", &code);
    ASSERT_EQ(code, 0) << rig.Console();
    EXPECT_EQ(rig.ReadRules(*r, c.rules), c.code) << c.rules;
    EXPECT_NE(rig.Console().find(c.message), std::string::npos) << c.rules << "\n" << rig.Console();
  }
}

TEST(Reservoir, WithoutTableOrConnectionTheInflowPassesOn) {
  ReservoirRig rig;
  int32_t code = -1;
  auto r = rig.Reservoir("SP 1 file = r.txt V0 = 500 C0 = 0", &code);
  ASSERT_EQ(code, 0);
  rig.ReadRules(*r, "[abstraction_rule_reservoir_1]\n0\n");
  // No inflow is known before the first step, so the outflow starts at 0 and takes on the inflow
  // only with BalanceStep.
  r->StartOutflow(60, StepDate{});
  EXPECT_EQ(r->Outflow(), 0.0);
  r->BalanceStep(rig.tables, 4.0, {}, 60, 0, 0, Hour(1));
  EXPECT_NEAR(r->Outflow(), 4.0, 1e-12);
  EXPECT_NEAR(r->State()[0], 500.0, 1e-9);
}

TEST(Reservoir, ConnectionFlowMatchesTheManningLaw) {
  for (const ref::ConnectionCase& c : ref::kConnectionFlows) {
    const HydraulicConnection link{2, c.width, c.bottom, c.length, c.roughness};
    // Relative for flows above 1 m3/s and absolute below, since a relative limit would demand an
    // exact zero where no water flows.
    EXPECT_NEAR(link.Flow(c.level, c.target), c.flow, 1e-12 * std::max(1.0, std::fabs(c.flow))) << c.level;
  }
}

TEST(Reservoir, ConnectedLakesExchangeWaterByTheirLevels) {
  ReservoirRig rig(0, 1, 6, 7, 100.0);
  rig.MarkLake(1, 2, 5, 2, 3, 100.0, 104.0);
  rig.MarkLake(2, 2, 5, 5, 6, 100.0, 104.0);
  int32_t code = -1;
  auto upper = rig.Reservoir("SP 1 file = a.txt V0 = 2e5 C0 = 0", &code);  // 2.5 m deep
  ASSERT_EQ(code, 0);
  auto lower = rig.Reservoir("SP 2 file = b.txt V0 = 0 C0 = 0", &code);  // dry
  ASSERT_EQ(code, 0);
  const auto rules = [&](int32_t own, int32_t target, double bottom) {
    return "[abstraction_rule_reservoir_" + std::to_string(own) +
           "]\n0\nHydraulicConnection { TargetReservoir = " + std::to_string(target) +
           "; ChannelWidth = 3; ChannelBottom = " + Number(bottom) + "; ChannelLength = 300; RoughnessCoeff = 25; }\n";
  };
  // The bottoms differ on purpose: 100.5 m holds back the lowest half metre of the upper lake,
  // while 99 m lies under the lower lake's bed and lets water reach it when it is dry.
  ASSERT_EQ(rig.ReadRules(*upper, rules(1, 2, 100.5)), 0);
  ASSERT_EQ(rig.ReadRules(*lower, rules(2, 1, 99.0)), 0);
  ReservoirRegistry registry;
  // Both lakes must be registered before the target is checked or a step is made, since each finds
  // the other's level through the registry.
  upper->RegisterReservoir(registry);
  lower->RegisterReservoir(registry);
  upper->CheckConnectionTarget();
  // before the first step a lake has no wet area to move its level with
  upper->StartOutflow(60, StepDate{});
  EXPECT_EQ(upper->Outflow(), 0.0);

  // the dry lake takes its level from its table: water flows back into it, no NaN
  lower->BalanceStep(rig.tables, 0.0, {}, 60, 0, 0, Hour(1));
  EXPECT_EQ(lower->WetArea(), 0.0);
  EXPECT_TRUE(std::isfinite(lower->Outflow()));
  // A negative outflow is water coming in through the connection, which is why the next line
  // expects the volume to grow by its opposite.
  EXPECT_LT(lower->Outflow(), 0.0);
  EXPECT_NEAR(lower->State()[0], -lower->Outflow() * 3600.0, 1e-9);  // what flows back fills it

  // the upper lake drains towards the lower one, never below the channel bottom
  const double start = upper->Level();
  double previous = start;
  for (int64_t t = 1; t <= 200; ++t) {
    upper->BalanceStep(rig.tables, 0.0, {}, 60, 0, 0, Hour(t));
    ASSERT_GE(upper->Outflow(), 0.0) << t;
    ASSERT_LE(upper->Level(), previous + 1e-12) << t;
    ASSERT_GE(upper->Level(), 100.5 - 1e-9) << t;
    previous = upper->Level();
  }
  // More than 1 m of the 2 m above the channel bottom has to drain, so a connection that barely
  // flows would not pass.
  EXPECT_LT(upper->Level(), start - 1.0);

  // a target that is no reservoir
  ReservoirRegistry alone;
  // Registering again puts the reservoir into a registry without its target, and the check then
  // looks there.
  upper->RegisterReservoir(alone);
  EXPECT_EQ(kavro_test::CodeOf([&] { upper->CheckConnectionTarget(); }), SP_class::kConnectionError);
  EXPECT_NE(rig.Console().find("the TargetReservoir 2 of its HydraulicConnection is no reservoir"), std::string::npos);
}

TEST(Reservoir, RegistriesKeepTheFirstEntry) {
  ReservoirRig rig;
  int32_t code = -1;
  auto first = rig.Reservoir("SP 1 file = a.txt V0 = 1 C0 = 0", &code);
  auto second = rig.Reservoir("SP 1 file = b.txt V0 = 2 C0 = 0", &code);
  ReservoirRegistry reservoirs;
  SubbasinRegistry subbasins;
  first->RegisterReservoir(reservoirs);
  // Both elements carry the number 1; the later one must leave the earlier pointer in place.
  second->RegisterReservoir(reservoirs);
  first->RegisterSubbasin(subbasins);
  EXPECT_EQ(reservoirs.at(1), first.get());
  EXPECT_FALSE(subbasins.at(2));
}
