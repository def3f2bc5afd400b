// Abstractions on their own: the modes of an AL element, the amounts of the
// threshold rule, the dated input file, the rule sections with their week
// days, hours and target capacity, and the result file.
#include <gtest/gtest.h>

#include "routing/ReservoirRig.h"
#include "routing/RoutingUnits.h"

using routing_test::ReservoirRig;

namespace {

// Reservoir rig without tracers; Make builds an abstraction of its routing sub-basin 2.
struct AbstractionRig : ReservoirRig {
  // The argument 0 is the number of tracers.
  AbstractionRig() : ReservoirRig(0) {}
  // The result of reading the element arrives in code, 0 for success. rules is the text of the
  // rule sections, which the modes with a rule need.
  std::unique_ptr<AL_class> Make(const std::string& element, int32_t* code, const std::string& rules = "") {
    return Abstraction(element, code, rules);
  }
};

StepDate At(int64_t day, int64_t hour) { return StepDate{2001, 1, day, hour}; }

}  // namespace

TEST(Abstraction, ModesAndValuesOfTheElement) {
  struct Case {
    std::string text;
    int32_t code;
    int32_t mode;
    double threshold, fraction, maximum;
    bool file;
  };
  // 1 m3/s gives 3600 m3 in 60 minutes; spread over 20 km2 that is 0.18 mm.
  const double toDepth = 0.06 * 60.0 / 20.0;  // 1 m3/s over 20 km2 for an hour, in mm
  // With m3s or m^3/s, threshold and maximum become depths (1 and 3 turn into 0.18 and 0.54 mm),
  // while the fraction has no unit and stays as it is. The modes with a rule leave all three at 0,
  // since their amounts come from the rule section. A closing bracket after the values or the unit
  // is accepted.
  const Case cases[] = {
      {"AL 1 mode = intern 2 0.5 10 mm", 0, AL_class::kIntern, 2, 0.5, 10, false},
      {"AL 1 (mode = intern) 2 0.5 10 mm)", 0, AL_class::kIntern, 2, 0.5, 10, false},
      {"AL 2 mode = extern out.txt 1 0.5 3 m3s", 0, AL_class::kExtern, toDepth, 0.5, 3 * toDepth, true},
      {"AL 2 mode = extern out.txt 1 0.5 3 m^3/s)", 0, AL_class::kExtern, toDepth, 0.5, 3 * toDepth, true},
      {"AL 3 mode = intern_with_rule", 0, AL_class::kInternWithRule, 0, 0, 0, false},
      {"AL 3 mode = extern_with_rule out3.txt", 0, AL_class::kExternWithRule, 0, 0, 0, true},
      {"AL 3 mode = intern_with_rule_from_reservoir", 0, AL_class::kFromReservoir, 0, 0, 0, false},
      {"AL 6 mode = pump 1 1 1 mm", AL_class::kUnknownMode, 0, 0, 0, 0, false},
      // more than the water above the threshold, or a threshold below 0, takes water the channel has not
      {"AL 1 mode = intern 2 2 10 mm", AL_class::kUnknownMode, 0, 0, 0, 0, false},
      {"AL 1 mode = extern out.txt -1 0.5 10 mm", AL_class::kUnknownMode, 0, 0, 0, 0, false},
  };
  // The messages stand in the order of the refused cases above; a new refused case needs its
  // message at the matching place.
  const char* refusals[] = {"the modus \"pump\" is not supported for abstraction 6",
                            "abstraction 1: the share 2 of the water above the threshold lies outside 0 to 1",
                            "abstraction 1: the threshold -1 lies below 0; it must be 0 or above"};
  const char* const* refusal = refusals;
  for (const Case& c : cases) {
    AbstractionRig rig;
    // The section name ends in the number of the abstraction, so the cases with a rule all use AL
    // 3. The first number is the count of table rows, followed by the rows themselves.
    const std::string rules = "[abstraction_rule_abstraction_3]\n1\n0 1\n";
    // Starting from -1 shows whether Make has set the code at all.
    int32_t code = -1;
    auto a = rig.Make(c.text, &code, rules);
    EXPECT_EQ(code, c.code) << c.text;
    if (code != 0) {
      // The pointer moves on only for a refused case, which keeps it in step with the list.
      EXPECT_NE(rig.Console().find(*refusal++), std::string::npos) << rig.Console();
      continue;
    }
    EXPECT_EQ(a->Mode(), c.mode) << c.text;
    EXPECT_DOUBLE_EQ(a->Threshold(), c.threshold) << c.text;
    EXPECT_DOUBLE_EQ(a->Fraction(), c.fraction) << c.text;
    EXPECT_DOUBLE_EQ(a->Maximum(), c.maximum) << c.text;
    EXPECT_EQ(a->WritesFile(), c.file) << c.text;
    if (!c.file) continue;
    EXPECT_EQ(a->Buffer().Capacity(), 52428);
    const std::string text = kavro_test::ReadFile(a->ResultFile());
    // The file already has its three heading lines right after the construction, before a result
    // row exists.
    EXPECT_EQ(text, "YY\tMM\tDD\tHH\tm^3/s\nabstraction_" + std::to_string(a->Number()) + "\nYY\tMM\tDD\tHH\tm^3/s\n");
  }
  // values that are not there are 0, with a warning
  {
    AbstractionRig rig;
    int32_t code = -1;
    // The one value present is taken as the threshold; the missing ones do not make the element
    // fail.
    auto a = rig.Make("AL 7 mode = intern 3", &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(a->Threshold(), 3.0);
    EXPECT_EQ(a->Fraction(), 0.0);
    EXPECT_NE(rig.Console().find("abstraction 7: threshold, fraction and maximum cannot be read"), std::string::npos);
  }
  // the area of the zone grid replaces the routing description's: depths from m3/s follow it
  AbstractionRig rig;
  int32_t code = -1;
  auto a = rig.Make("AL 2 mode = extern out.txt 1 0.5 3 m3s", &code);
  // Twice the area halves the depth of the same rate: 0.18 becomes 0.09 mm and 0.54 becomes 0.27
  // mm.
  a->SetArea(40.0);
  EXPECT_DOUBLE_EQ(a->Threshold(), toDepth / 2);
  EXPECT_DOUBLE_EQ(a->Maximum(), 3 * toDepth / 2);
}

TEST(Abstraction, ThresholdFractionAndMaximum) {
  AbstractionRig rig;
  int32_t code = -1;
  auto half = rig.Make("AL 1 mode = intern 2 0.5 10 mm", &code);
  auto all = rig.Make("AL 1 mode = intern 2 1 100 mm", &code);
  auto capped = rig.Make("AL 1 mode = intern 2 1 5 mm", &code);
  auto second = rig.Make("AL 1 mode = intern 1 0.5 100 mm", &code);
  auto negative = rig.Make("AL 1 mode = intern 0 1 -3 mm", &code);
  struct Case {
    AL_class* a;
    double available, taken, amount;
  };
  // The share refers to the water above the threshold before others took theirs, and the result is
  // then cut to what is left. For second, 0.5 * (10 - 1) = 4.5, but after 8 were taken only 10 - 8
  // - 1 = 1 remains above the threshold. With 9.5 taken that rest is negative and the amount is 0.
  // For capped, 10 - 2 = 8 is cut to the maximum of 5.
  const Case cases[] = {
      {half.get(), 1.0, 0.0, 0.0},   // below the threshold
      {half.get(), 10.0, 0.0, 4.0},  // half of what lies above the threshold
      {all.get(), 10.0, 0.0, 8.0},   // all above the threshold
      {capped.get(), 10.0, 0.0, 5.0},
      // after another abstraction took 8 of 10: only down to its own threshold
      {second.get(), 10.0, 8.0, 1.0},
      {second.get(), 10.0, 9.5, 0.0},
      {negative.get(), 10.0, 0.0, 0.0},  // a negative maximum adds no water
  };
  for (const Case& c : cases) {
    // Abstract adds its amount to this argument, so it works on a copy of the constant case.
    double taken = c.taken;
    EXPECT_DOUBLE_EQ(c.a->Abstract(rig.tables, taken, c.available, At(1, 1)), c.amount)
        << c.available << " " << c.taken;
    EXPECT_DOUBLE_EQ(taken, c.taken + c.amount);
  }
}

TEST(Abstraction, InputFileGivesRatesOfItsDates) {
  AbstractionRig rig;
  // Two heading lines come first, then a record from before the start date that has to be passed
  // over. Columns count from 0 after the date, so column 1 is b; the 7 in column a would give away
  // a wrong column.
  kavro_test::WriteFile(rig.dir / "in.txt",
                        "amounts\nYY MM DD HH a b\n"
                        "2000 12 31 23 9 9\n"
                        "2001 1 1 0 7 0.5\n"
                        "2001 1 1 1 7 -9999\n"
                        "2001 1 1 2 7 2.0\n"
                        "2001 1 1 4 7 1.0\n");
  int32_t code = -1;
  auto a =
      rig.Make("AL 5 mode = from_file input_file = " + (rig.dir / "in.txt") + " column = 1 output = o5.txt", &code);
  ASSERT_EQ(code, 0) << rig.Console();
  const double depth = 0.06 * 60.0 / 20.0;  // of 1 m3/s
  double taken = 0.0;
  // a step without a date reads the start record and stays on it
  EXPECT_DOUBLE_EQ(a->Abstract(rig.tables, taken, 100.0, StepDate{}), 0.5 * depth);
  // Reset before the next call, because Abstract has added its amount and would treat it as water
  // already taken.
  taken = 0.0;
  EXPECT_DOUBLE_EQ(a->Abstract(rig.tables, taken, 100.0, At(1, 0)), 0.5 * depth);
  taken = 0.0;
  EXPECT_EQ(a->Abstract(rig.tables, taken, 100.0, At(1, 1)), 0.0);  // missing value: nothing
  taken = 0.0;
  // The record asks for 2 m3/s, which is 0.36 mm, so the 0.1 mm available is the limit.
  EXPECT_DOUBLE_EQ(a->Abstract(rig.tables, taken, 0.1, At(1, 2)), 0.1);  // no more than there is
  // the next record is of hour 4: a gap in the file
  EXPECT_EQ(kavro_test::CodeOf([&] { a->Abstract(rig.tables, taken, 100.0, At(1, 3)); }), AL_class::kRecordDate);
  EXPECT_NE(rig.Console().find(":\n     read: 2001.1.1, 4. h,\nshould be: 2001.1.1, 3. h.\n"), std::string::npos);
  // The refused step has not used up the record of hour 4, so its own step still finds it. It is
  // the last one, hence the end of the file at hour 5.
  a->Abstract(rig.tables, taken, 100.0, At(1, 4));
  EXPECT_EQ(kavro_test::CodeOf([&] { a->Abstract(rig.tables, taken, 100.0, At(1, 5)); }), AL_class::kFileEnd);
  EXPECT_NE(rig.Console().find("(or from its buffer) for abstraction 5\nreached end of file!"), std::string::npos);

  struct Failure {
    std::string element;
    int32_t code;
    const char* message;
  };
  kavro_test::WriteFile(rig.dir / "late.txt", "99 1 1 0 1\n");  // two-digit years count from 1900
  // late.txt has only a record of 1999, so the start in 2001 is not found in it. in.txt has the
  // columns 0 and 1, so column 2 is one too many.
  const Failure failures[] = {
      {"AL 5 mode = from_file input_file = none.txt column = 0 output = o.txt", 37,
       "error opening none.txt for abstraction 5"},
      {"AL 5 mode = from_file input_file = " + (rig.dir / "late.txt") + " column = 0 output = o.txt", 38,
       "starting date 1.1.2001, 0. h in"},
      {"AL 5 mode = from_file input_file = " + (rig.dir / "in.txt") + " column = 2 output = o.txt", 38,
       "there is not the required number of columns"},
      // a column is counted, not measured: 2.5 was read as column 2
      {"AL 5 mode = from_file input_file = " + (rig.dir / "in.txt") + " column = 1.5 output = o.txt", 17, ""},
  };
  for (const Failure& f : failures) {
    // A rig of its own keeps the messages of the failures apart; the input files still come from
    // the first rig's directory.
    AbstractionRig other;
    int32_t failed = -1;
    other.Make(f.element, &failed);
    EXPECT_EQ(failed, f.code) << f.element;
    EXPECT_NE(other.Console().find(f.message), std::string::npos) << f.element << "\n" << other.Console();
  }
  AbstractionRig nineties;
  AL_class old;
  // Set up by hand instead of through Make, so that the start date can be 1999, the year the
  // record 99 stands for.
  old.AttachContext(nineties.context, 2, 20.0, 1.0);
  DescriptionCursor cursor("AL 5 mode = from_file input_file = " + (rig.dir / "late.txt") +
                           " column = 0 output = o.txt");
  // Position 4 lies just behind "AL 5"; the number 5 is passed separately to ReadParameters.
  cursor.SetPosition(4);
  EXPECT_EQ(kavro_test::CodeOf([&] { old.ReadParameters(5, cursor, StepDate{1999, 1, 1, 0}); }), 0);
}

TEST(Abstraction, RulesWithoutRestrictionsActAlways) {
  AbstractionRig rig;
  int32_t code = -1;
  // Two rows, 0 to 0 and 1000 to 4, with straight lines between them: 500 gives 2. Beyond the last
  // row its value holds, so 2000 gives 4.
  const std::string table = "2\n0 0\n1000 4\n";
  auto open =
      rig.Make("AL 1 mode = intern_with_rule_from_reservoir", &code, "[abstraction_rule_abstraction_1]\n" + table);
  ASSERT_EQ(code, 0);
  auto late = rig.Make("AL 2 mode = intern_with_rule_from_reservoir", &code,
                       "[abstraction_rule_abstraction_2]\n" + table + "stop_hour = 17\n");
  auto weekdays = rig.Make("AL 3 mode = intern_with_rule_from_reservoir", &code,
                           "[abstraction_rule_abstraction_3]\n" + table + "WeekDays = 1\nstart_hour = 6\n");
  // 6 January 2001 was a Saturday and 8 January a Monday; the hours are 3 and 10.
  const StepDate saturday{2001, 1, 6, 3}, monday{2001, 1, 8, 10};
  EXPECT_DOUBLE_EQ(open->EvaluateRules(saturday, 500), 2.0);
  EXPECT_DOUBLE_EQ(open->EvaluateRules(monday, 2000), 4.0);
  // A step without a date gives 0 even for a rule without restrictions.
  EXPECT_EQ(open->EvaluateRules(StepDate{}, 500), 0.0);
  // With a stop hour alone there is no lower limit, so hour 3 acts, while hour 18 in the next line
  // lies past 17.
  EXPECT_DOUBLE_EQ(late->EvaluateRules(saturday, 500), 2.0);
  EXPECT_EQ(late->EvaluateRules(StepDate{2001, 1, 6, 18}, 500), 0.0);
  EXPECT_EQ(weekdays->EvaluateRules(saturday, 500), 0.0);
  EXPECT_EQ(weekdays->EvaluateRules(StepDate{2001, 1, 8, 5}, 500), 0.0);
  EXPECT_DOUBLE_EQ(weekdays->EvaluateRules(monday, 500), 2.0);
}

TEST(Abstraction, TargetCapacityCapsOnlyWhereItIsGiven) {
  AbstractionRig rig;
  int32_t code = -1;
  // The table gives 0.8 of the available rate: 5 m3/s available yields 4 m3/s.
  const std::string table = "2\n0 0\n10 8\n";
  auto uncapped = rig.Make("AL 1 mode = intern_with_rule", &code, "[abstraction_rule_abstraction_1]\n" + table);
  auto capped =
      rig.Make("AL 1 mode = intern_with_rule", &code, "[abstraction_rule_abstraction_1]\n" + table + "TargetCap = 5\n");
  auto external = rig.Make("AL 2 mode = extern_with_rule out.txt", &code,
                           "[abstraction_rule_abstraction_2]\n" + table + "TargetCap = 5\n");
  auto fromReservoir = rig.Make("AL 3 mode = intern_with_rule_from_reservoir", &code,
                                "[abstraction_rule_abstraction_3]\n" + table + "TargetCap = 5\n");
  // the receiving routing sub-basin 3 (30 km2) has its first tributary 1 carrying 3 m3/s
  const double tributary = RateToDepth(3.0, 30.0, 60.0);
  // The flow is stored in the tables and in the linked array. EvaluateRules gets no tables as an
  // argument, so there the tributary can only come from the array.
  rig.tables.Q(0)[1] = tributary;
  FlowArray flow;
  flow.Resize(0, 4);
  flow.At(0, 1) = tributary;
  for (AL_class* a : {uncapped.get(), capped.get(), fromReservoir.get()}) a->LinkInflow(3, 1, 30.0, 1.0, 30.0, &flow);
  const double toDepth = 0.06 * 60.0 / 20.0;
  const StepDate date{2001, 3, 1, 12};
  // 5 m3/s available: the rule gives 4 m3/s
  // (the rate-depth conversions round 1000/60 to 16.6666667)
  EXPECT_NEAR(uncapped->RuleAmount(rig.tables, date, 5.0), 4.0 * toDepth, 1e-8);
  // The receiver already gets 3 m3/s, so a target of 5 leaves room for 2 of the rule's 4 m3/s.
  EXPECT_NEAR(capped->RuleAmount(rig.tables, date, 5.0), 2.0 * toDepth, 1e-8);
  // The external abstraction has no linked inflow, and its target capacity leaves the 4 m3/s
  // unchanged.
  EXPECT_NEAR(external->RuleAmount(rig.tables, date, 5.0), 4.0 * toDepth, 1e-8);
  // EvaluateRules returns a rate in m3/s, whereas RuleAmount returns it as a depth in mm.
  EXPECT_NEAR(fromReservoir->EvaluateRules(date, 5.0), 2.0, 1e-8);
  // the amount taken is also bounded by the water available
  double taken = 0.0;
  // Abstract takes the available water as a depth, unlike RuleAmount with its rate: 0.36 mm is 2
  // m3/s, for which the table gives 1.6 m3/s or 0.288 mm.
  EXPECT_NEAR(uncapped->Abstract(rig.tables, taken, 2.0 * toDepth, date), 1.6 * toDepth, 1e-8);
}

TEST(Abstraction, ResultRowsAreWrittenOnFlush) {
  AbstractionRig rig;
  int32_t code = -1;
  auto a = rig.Make("AL 2 mode = extern out.txt 0 1 100 mm", &code);
  auto internal = rig.Make("AL 3 mode = intern 0 1 100 mm", &code);
  const double values[] = {1.25};
  a->AppendOutputRow(At(1, 1), values);
  a->AppendOutputRow(At(1, 2), values);
  // An abstraction without a result file must ignore the row, so its buffer stays empty.
  internal->AppendOutputRow(At(1, 1), values);
  EXPECT_EQ(internal->Buffer().RowsInUse(), 0);
  // With 0 the two rows stay in the buffer; the call with 1 below writes them to the file.
  a->FlushOutput(0);
  EXPECT_EQ(a->Buffer().RowsInUse(), 2);
  a->FlushOutput(1);
  // The rows follow the three heading lines; month, day and hour are padded to two characters
  // after the tab.
  EXPECT_EQ(
      kavro_test::ReadFile(a->ResultFile()),
      "YY\tMM\tDD\tHH\tm^3/s\nabstraction_2\nYY\tMM\tDD\tHH\tm^3/s\n2001\t 1\t 1\t 1\t1.25\n2001\t 1\t 1\t 2\t1.25\n");
}
