// Inflows from dated files: positioning at the start, reading each step.
#include <gtest/gtest.h>

#include <chrono>

#include "routing/RoutingRig.h"
#include "routing/RoutingUnits.h"

using routing_test::ChannelValuesText;
using routing_test::RoutingHead;
using routing_test::RoutingRig;

namespace {

// two header lines, then hourly records of a discharge and one tracer
const char* kInflowFile =
    "inflow of the pumped storage\n"
    "YY MM DD HH Q C\n"
    "2000 12 31 23 1.0 10\n"
    "2001 1 1 0 2.0 11\n"
    "2001 1 1 1 -9999 -9999\n"
    "2001 1 1 2 4.0 13\n";

// The network has sub-basin 1 flowing into sub-basin 2 and one inflow read from a file.
// `inflowValues` holds the file name, the row where the search for the start date begins and the
// column of the discharge, both counted from 1: "inflow.txt 3 5" skips the two header lines and
// the four date columns. The last channel value, 12, is the area that turns the inflow's discharge
// into a depth.
std::string InflowNetwork(const std::string& inflowValues) {
  return RoutingHead() + "TG 2 A=30 F=1\nOL 1" + ChannelValuesText() + "\nZL 1 mode = extern " + inflowValues +
         ChannelValuesText(2, 10, 5, 40, 1, 30, 15, 0.001, 5000, 12) + "\n";
}

}  // namespace

// The search begins at row 3, the record of 2000 12 31 23, and has to pass it to reach the start
// at 2001 1 1 0, so the set-up holds 2.0 and 11.
TEST(Inflows, ExternFileIsReadStepByStep) {
  RoutingRig rig({{1, 10}, {2, 20}}, 1);
  kavro_test::WriteFile(rig.dir / "inflow.txt", kInflowFile);
  int32_t code = -1;
  auto model = rig.Build(InflowNetwork("inflow.txt 3 5"), &code);
  ASSERT_EQ(code, 0) << rig.Console();
  routingclass& routing = model->Routing(1);
  // the start record's values, as read
  EXPECT_EQ(routing.Inflow(1).values, (std::vector<double>{2.0, 11.0}));

  RoutingTables& tables = model->Tables();
  const int32_t entry = 2 + 1;  // n + inflow number
  struct Step {
    int64_t hour;
    double rate;
    double concentration;
  };
  // Hour 0 comes from the file again although the set-up already took its values. The -9999 of
  // hour 1 must arrive as no water and no tracer, not as a negative inflow.
  for (const Step& s : {Step{0, 2.0, 11.0}, Step{1, 0.0, 0.0}, Step{2, 4.0, 13.0}}) {
    routing.ReadInflowStep(tables, StepDate{2001, 1, 1, s.hour});
    EXPECT_DOUBLE_EQ(tables.Q(0)[entry], RateToDepth(s.rate, 12.0, 60.0)) << s.hour;
    // The concentration goes into the table as read; only the discharge is converted.
    EXPECT_EQ(tables.Q(1)[entry], s.concentration) << s.hour;
  }
  // the step after the last record
  EXPECT_EQ(kavro_test::CodeOf([&] { routing.ReadInflowStep(tables, StepDate{2001, 1, 1, 3}); }), 39);
  EXPECT_NE(rig.Console().find("error reading from inflow.txt (or from its buffer) for inflow 1\nreached end "
                               "of file!"),
            std::string::npos);
}

// Records are taken in sequence, not looked up by date: after hour 0 the next record is hour 1, so
// asking for hour 2 ends with code 36.
TEST(Inflows, ARecordOfAnotherDateStopsTheRun) {
  RoutingRig rig({{1, 10}, {2, 20}});
  kavro_test::WriteFile(rig.dir / "inflow.txt", kInflowFile);
  int32_t code = -1;
  auto model = rig.Build(InflowNetwork("inflow.txt 1 5"), &code);
  ASSERT_EQ(code, 0) << rig.Console();
  routingclass& routing = model->Routing(1);
  routing.ReadInflowStep(model->Tables(), StepDate{2001, 1, 1, 0});
  EXPECT_EQ(kavro_test::CodeOf([&] { routing.ReadInflowStep(model->Tables(), StepDate{2001, 1, 1, 2}); }), 36);
  EXPECT_NE(rig.Console().find("error comparing dates in inflow.txt:\n     read: 2001.1.1, 1. h,\nshould be: "
                               "2001.1.1, 2. h.\n"),
            std::string::npos)
      << rig.Console();
}

// The reader ends its data at a record out of time order; the run has to
// say which rather than report a missing start or the end of the file. A
// block of the reader holds 3125 records of two values.
TEST(Inflows, ARecordBackInTimeStopsTheRunNamingItsLine) {
  // hourly from 1.1.2001 0 h
  const auto date = [](int32_t t) {
    using namespace std::chrono;
    // Adding whole days to a calendar date carries over month ends: t = 3200 is 133 days and 8
    // hours, thus 14 May, 8 h.
    const year_month_day d{sys_days{year{2001} / January / 1} + days{t / 24}};
    return StepDate{int(d.year()), unsigned(d.month()), unsigned(d.day()), t % 24};
  };
  // With 1 the faulty record is in the reader's first block; with 3200 there are 3201 good records
  // before it, more than the 3125 of a block, so it comes to light only during the run.
  for (const int32_t before : {1, 3200}) {
    SCOPED_TRACE(before);
    RoutingRig rig({{1, 10}, {2, 20}});
    std::string text = "YY MM DD HH Q C\n";
    for (int32_t t = 0; t <= before; ++t) {
      const StepDate d = date(t);
      text += std::to_string(d.year) + " " + std::to_string(d.month) + " " + std::to_string(d.day) + " " +
              std::to_string(d.hour) + " 2.0 11\n";
    }
    text += "2001 1 1 0 4.0 13\n";
    kavro_test::WriteFile(rig.dir / "inflow.txt", text);
    const std::string failure =
        "inflow.txt, line " + std::to_string(before + 3) + ": the date 2001 1 1 0 does not follow";
    int32_t code = -1;
    auto model = rig.Build(InflowNetwork("inflow.txt 1 5"), &code);
    if (before == 1) {
      // within the first block: the set-up fails
      EXPECT_EQ(code, 38);
      EXPECT_NE(rig.Console().find("not found (search started at row 1)\n" + failure), std::string::npos)
          << rig.Console();
      continue;
    }
    ASSERT_EQ(code, 0) << rig.Console();
    routingclass& routing = model->Routing(1);
    // Every good record must be read in turn, since each step's date is compared with the next
    // record. The step after them gives 39, the code of a file that ends, so only the message
    // tells the two apart.
    for (int32_t t = 0; t <= before; ++t) routing.ReadInflowStep(model->Tables(), date(t));
    EXPECT_EQ(kavro_test::CodeOf([&] { routing.ReadInflowStep(model->Tables(), date(before + 1)); }), 39);
    EXPECT_NE(rig.Console().find("error reading from inflow.txt (or from its buffer) for inflow 1\n" + failure),
              std::string::npos)
        << rig.Console().substr(0, 3000);
  }
}

// The start has to be set before `Build`, which positions the file. It falls on the -9999 record,
// which must give 0.0.
TEST(Inflows, StartRecordWithoutValueStartsWithoutInflow) {
  RoutingRig rig({{1, 10}, {2, 20}});
  kavro_test::WriteFile(rig.dir / "inflow.txt", kInflowFile);
  rig.setup.start = StepDate{2001, 1, 1, 1};
  int32_t code = -1;
  auto model = rig.Build(InflowNetwork("inflow.txt 3 5"), &code);
  ASSERT_EQ(code, 0) << rig.Console();
  EXPECT_EQ(model->Routing(1).Inflow(1).values[0], 0.0);
}

TEST(Inflows, FilesThatCannotServeTheInflowAreRejected) {
  struct Case {
    int32_t tracers;
    std::string values;
    int32_t code;
    const char* message;
  };
  // The file has six rows and six columns. Row 9 is past its end; row 5 is already past the start
  // record in row 4, and the search only goes forward. Column 4 still belongs to the date. The
  // discharge and its tracers need adjacent columns: one tracer from column 6 or two from column 5
  // would need a seventh, while one from column 5 just fits. Without tracers column 6 can serve as
  // the discharge.
  const Case cases[] = {
      {0, "missing.txt 1 5", 37, "error opening missing.txt for inflow 1"},
      {0, "inflow.txt 9 5", 38, "error searching in inflow.txt for row 9\nactual reached row: "},
      {0, "inflow.txt 5 5", 38, "starting date 1.1.2001, 0. h in inflow.txt not found (search started at row 5)"},
      {0, "inflow.txt 1 4", 38, "there is not the required number of columns in inflow.txt for reading ZL[1] and the "
                                "follwoing 0 tracer values starting from column 4"},
      {1, "inflow.txt 1 6", 38, "required number of columns"},
      {2, "inflow.txt 1 5", 38, "required number of columns"},
      {1, "inflow.txt 1 5", 0, ""},
      {0, "inflow.txt 1 6", 0, ""},
  };
  for (const Case& c : cases) {
    RoutingRig rig({{1, 10}, {2, 20}}, c.tracers);
    kavro_test::WriteFile(rig.dir / "inflow.txt", kInflowFile);
    int32_t code = -1;
    rig.Build(InflowNetwork(c.values), &code);
    EXPECT_EQ(code, c.code) << c.values;
    EXPECT_NE(rig.Console().find(c.message), std::string::npos) << c.values << "\n" << rig.Console();
  }
}
