// Reading [routing_model]: control values, routing descriptions, the shared
// records handed to irrigation, and the rejected inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "routing/RoutingDescriptionText.h"
#include "routing/RoutingRig.h"

using routing_test::ChannelValuesText;
using routing_test::RoutingHead;
using routing_test::RoutingRig;
using routing_test::Subbasins;

namespace {

// Composes control texts, lets RoutingRig build an abflussmodellklasse from them and checks either
// the network that results or the code and message that end the run. RoutingHead supplies the
// control values, and the TG, OL, SUMTRIB, ZL, AL and SP lines behind it describe the elements. A
// code of 0 means the text was accepted; only then are the routings, target tables and result
// files looked at. Most networks use these six sub-basins, codes 101 to 106, whose areas add up to
// 140.
const Subbasins& kSix = routing_test::kSixSubbasins;

// Two blocks in a row: 103 collects 101 and 102, and 106 collects 103, the summed pair and inflow
// 1. The parameters change just the piece a test is about, the SUMTRIB list or the area written
// for 103, and leave the rest valid.
std::string TwoDescriptions(const std::string& summed = "SUMTRIB 104&105", const std::string& middleArea = "60") {
  return "TG 103 (middle) A=" + middleArea + " F=1\n" +           //
         "OL 101" + ChannelValuesText() + "\n" +                   //
         "OL 102" + ChannelValuesText() + "\n" +                   //
         "TG 106 (outlet) A=140 F=1.0\n" +                         //
         "OL 103" + ChannelValuesText() + "\n" +                   //
         summed + ChannelValuesText() + "\n" +                     //
         "ZL 1 mode = constant 2.5" + ChannelValuesText() + "\n";  //
}

}  // namespace

TEST(RoutingDescriptions, CountOccurrencesCountsOverlappingMatches) {
  struct Case {
    const char* text;
    const char* pattern;
    int32_t count;
  };
  // The search moves on by one character after a match, so "LLL" holds "LL" at 0 and at 1. It
  // knows no word borders either: the "OL" in "SOL" counts, which is why a remark such as "(GOLF)"
  // upsets the count of tributaries further down.
  const Case cases[] = {
      {"SUMTRIB 3&4", "SUMTRIB", 1}, {"SUMTRIB 3&4", "OL", 0}, {"LLL", "LL", 2},     {"OL 1 OL 2 SOL", "OL", 3},
      {"12&13&14", "&", 2},         {"", "OL", 0},            {"TG 1 ZL 2", "ZL", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(abflussmodellklasse::CountOccurrences(c.text, c.pattern), c.count) << c.text;
}

TEST(RoutingDescriptions, NetworkWithTributariesGroupsAndInflow) {
  RoutingRig rig(kSix);
  int32_t code = -1;
  auto model = rig.Build(RoutingHead() + TwoDescriptions(), &code);
  ASSERT_EQ(code, 0) << rig.Console();
  ASSERT_EQ(model->RoutingCount(), 2);

  // order of processing, downstream targets, descriptions (all by index)
  const RoutingTargetTable& t = *model->GetRoutingTarget();
  // Only sub-basins that flow into another are listed, upstream ones first. The outlet 6 is not
  // among them, so the last slot stays 0.
  EXPECT_EQ(std::vector<int32_t>(t.order.begin(), t.order.begin() + 7), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 0}));
  // 101 and 102 flow into 103; 103, 104 and 105 into 106. The outlet has target 0.
  EXPECT_EQ(t.target, (std::vector<int32_t>{0, 3, 3, 6, 6, 6, 0}));
  // Sub-basins that receive tributaries hold the number of their TG block, the others 0.
  EXPECT_EQ(t.description, (std::vector<int32_t>{0, 0, 0, 1, 0, 0, 2}));

  // the middle sub-basin's share accumulates into the outlet's
  const SubbasinAreaShares& s = *model->GetAreaShares();
  // Slot 0 holds the total area; the other slots are fractions of it, each including what lies
  // upstream. 103 thus counts 10 + 20 + 30 = 60 of 140, and the outlet reaches 1.
  EXPECT_DOUBLE_EQ(s.share[0], 140.0);
  EXPECT_DOUBLE_EQ(s.share[3], 60.0 / 140.0);
  EXPECT_NEAR(s.share[6], 1.0, 1e-15);
  EXPECT_DOUBLE_EQ(s.share[1], 10.0 / 140.0);
  const routingclass& middle = model->Routing(1);
  // Fraction 0 is the sub-basin's own land, the area that remains without its tributaries: 60 - 10
  // - 20 = 30. The fractions from 1 on follow the channels.
  EXPECT_NEAR(middle.AreaFraction(0), 30.0 / 60.0, 1e-15);
  EXPECT_NEAR(middle.AreaFraction(1), 10.0 / 60.0, 1e-15);
  EXPECT_NEAR(middle.AreaFraction(2), 20.0 / 60.0, 1e-15);
  const routingclass& outlet = model->Routing(2);
  // For the outlet 140 - 60 - 40 leaves 40. The summed pair counts as one channel with the area of
  // both sub-basins.
  EXPECT_NEAR(outlet.AreaFraction(0), 40.0 / 140.0, 1e-15);
  EXPECT_NEAR(outlet.AreaFraction(1), 60.0 / 140.0, 1e-15);
  EXPECT_NEAR(outlet.AreaFraction(2), 40.0 / 140.0, 1e-15);
  EXPECT_DOUBLE_EQ(outlet.Area(), 140.0);

  // element numbering: OL, then SUMTRIB, then ZL
  ASSERT_EQ(outlet.ChannelCount(), 3);
  EXPECT_EQ(outlet.Channel(1).code, 103);
  EXPECT_EQ(outlet.Channel(2).code, 104);
  // The first code of a SUMTRIB list stands in code and only the rest here, so a list of two
  // leaves one entry.
  EXPECT_EQ(outlet.Channel(2).furtherCodes, std::vector<int32_t>{105});
  EXPECT_EQ(outlet.Channel(3).code, 1);
  // Inflows take the input slots behind the sub-basins: 6 sub-basins plus inflow number 1 give 7.
  EXPECT_EQ(outlet.Channel(3).input, 7);
  EXPECT_EQ(outlet.Inflow(1).mode, RoutingInflow::kConstant);
  EXPECT_DOUBLE_EQ(outlet.Inflow(1).values[0], 2.5);
  EXPECT_EQ(model->InflowTotal(), 1);

  // one table per channel, named by sub-basin index (not code) or inflow number
  for (const char* name : {"wq_table.001", "wq_table.002", "wq_table.003", "wq_table.004", "wq_tabZL.001"})
    EXPECT_TRUE(std::filesystem::exists(rig.dir / name)) << name;
  const std::string console = rig.Console();
  EXPECT_NE(console.find("number inbetween areas (routings)    : 2"), std::string::npos);
  // Sub-basins and channels are counted apart: five tributaries, but four channels since 104 and
  // 105 run together. The inflow's channel is in neither number.
  EXPECT_NE(console.find("number tributaries  total      (OL)  : 5"), std::string::npos);
  EXPECT_NE(console.find("so the total of routingchannels is   : 4"), std::string::npos);
  EXPECT_EQ(console.find("adjusted to the latter"), std::string::npos);
}

TEST(RoutingDescriptions, AreaOfTheZoneGridReplacesADifferentControlFileArea) {
  // A difference of 1 is corrected to the area of the zone grid, one of 0.0005 is left as written.
  for (const auto& [area, adjusted] : {std::pair<const char*, bool>{"61", true}, {"60.0005", false}}) {
    RoutingRig rig(kSix);
    int32_t code = -1;
    auto model = rig.Build(RoutingHead() + TwoDescriptions("SUMTRIB 104&105", area), &code);
    ASSERT_EQ(code, 0) << rig.Console();
    EXPECT_DOUBLE_EQ(model->Routing(1).Area(), adjusted ? 60.0 : std::stod(area));
    // The comparison with adjusted works both ways: the message must appear when the area was
    // replaced and must be absent when it was not.
    EXPECT_EQ(rig.Console().find("Basin 103: area in contr.file: 61 <-> zone-grid 60 (adjusted to the latter)") !=
                  std::string::npos,
              adjusted)
        << rig.Console();
  }
}

TEST(RoutingDescriptions, SummedCodesNeedNoBlanksAroundTheirSigns) {
  RoutingRig rig(kSix);
  int32_t code = -1;
  // The list ends at the first blank, so only 104 is read and the channel has no further codes.
  auto model = rig.Build(RoutingHead() + TwoDescriptions("SUMTRIB 104 & 105"), &code);
  ASSERT_EQ(code, 0) << rig.Console();
  EXPECT_TRUE(model->Routing(2).Channel(2).furtherCodes.empty());
  // 105 is then no tributary of anything
  EXPECT_EQ(model->GetRoutingTarget()->target[5], 0);
}

TEST(RoutingDescriptions, ColumnPairsOnOneLineStillReadEveryDescription) {
  // two pairs per line used to make the second pass skip description lines
  for (const char* columns : {"2\n101 3\n102 4", "2\n101 3 102 4"}) {
    // A new rig for each spelling keeps the files and the console of the first run out of the
    // second.
    RoutingRig rig(kSix);
    int32_t code = -1;
    // The pairs give a sub-basin code and a column, and the last argument is the offset read back
    // below as 7.
    auto model = rig.Build(RoutingHead(1, "1 1000 20 4", 60, columns, 7) + TwoDescriptions(), &code);
    ASSERT_EQ(code, 0) << rig.Console();
    EXPECT_EQ(model->RoutingCount(), 2) << columns;
    EXPECT_EQ(model->ObservedColumn(1), 3);
    EXPECT_EQ(model->ObservedColumn(2), 4);
    // A sub-basin without a pair has column 0, which means that nothing was observed for it.
    EXPECT_EQ(model->ObservedColumn(3), 0);
    EXPECT_EQ(model->RSquareOffset(), 7);
  }
}

TEST(RoutingDescriptions, DischargeUnitFromTheOutputSection) {
  // The leading whole number of the line counts and the text behind it is ignored. A line without
  // a number gives 0 and does not end the run.
  for (const auto& [line, unit] : {std::pair<const char*, int32_t>{"1   m3/s", 1}, {"0", 0}, {"no number", 0}}) {
    RoutingRig rig(kSix);
    int32_t code = -1;
    auto model = rig.Build(RoutingHead() + TwoDescriptions(), &code, line);
    ASSERT_EQ(code, 0) << rig.Console();
    EXPECT_EQ(model->DischargeUnit(), unit) << line;
  }
}

TEST(RoutingDescriptions, DescriptionsEndAtTheFirstLineWithoutKeyword) {
  RoutingRig rig(kSix);
  int32_t code = -1;
  // a blank line after the first block hides the second; the end of the file ends them too
  const std::string blocks = TwoDescriptions();
  const size_t second = blocks.find("TG 106");
  // The added line break makes an empty line between the blocks, which is enough to end the
  // descriptions.
  auto model = rig.Build(RoutingHead() + blocks.substr(0, second) + "\n" + blocks.substr(second), &code);
  ASSERT_EQ(code, 0) << rig.Console();
  EXPECT_EQ(model->RoutingCount(), 1);
  // the hidden block is named, so that the network is not cut short unnoticed
  const std::string console = rig.Console();
  // The message quotes the line that ended the descriptions; here it is empty, hence the two
  // quotes with nothing between them.
  const size_t warning = console.find("the routing descriptions of [routing_model] end at the line \"\"");
  ASSERT_NE(warning, std::string::npos) << console;
  // The search starts at the warning, so an earlier echo of the TG line on the console cannot
  // satisfy it.
  EXPECT_NE(console.find("the later line \"TG 106", warning), std::string::npos) << console;

  // a block-like line of a later section is none of the descriptions' business
  RoutingRig other(kSix);
  // The search for hidden blocks stops at the next section head; a TG line under [notes] must not
  // raise the warning.
  model = other.Build(RoutingHead() + blocks + "\n[notes]\nTG 106 was moved\n", &code);
  ASSERT_EQ(code, 0) << other.Console();
  EXPECT_EQ(model->RoutingCount(), 2);
  EXPECT_EQ(other.Console().find("the routing descriptions of"), std::string::npos) << other.Console();

  // a section that ends with the file before any description has nothing to route
  RoutingRig bare(kSix);
  // Written by hand so that [routing_model] is the last section and the file ends straight after
  // its control values. The end of the file must lead to a code of its own and not to a model
  // without routings.
  kavro_test::WriteFile(bare.dir / "control.ini", "[output_interval]\n24\n1\n0\n\n" + RoutingHead());
  EXPECT_EQ(kavro_test::CodeOf([&] { abflussmodellklasse cut(*bare.log, "routing_model", bare.settings, bare.setup); }),
            abflussmodellklasse::kDescriptionEnd);
  EXPECT_NE(bare.Console().find("error reading a routing description from control file! (eof reached)."),
            std::string::npos)
      << bare.Console();
}

// With 0 as its first value the head switches routing off. The descriptions are there but must
// leave no trace: no tables for other modules, no files, and a count of -1.
TEST(RoutingDescriptions, OffRoutingHandsOutNothing) {
  RoutingRig rig(kSix);
  int32_t code = -1;
  auto model = rig.Build(RoutingHead(0) + TwoDescriptions(), &code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(model->GetMaxIrrig(), nullptr);
  EXPECT_EQ(model->GetMaxIrrigFromReservoirs(), nullptr);
  EXPECT_EQ(model->GetRoutingTarget(), nullptr);
  EXPECT_EQ(model->GetAreaShares(), nullptr);
  EXPECT_EQ(model->RoutingCount(), -1);
  model->SetTotalRunoff(nullptr);  // nothing to route, nothing to complain about
  model->Release();
  EXPECT_FALSE(std::filesystem::exists(rig.dir / "wq_table.001"));
}

TEST(RoutingDescriptions, ActiveRoutingHandsOutPerTracerTables) {
  RoutingRig rig(kSix, 2);
  int32_t code = -1;
  auto model = rig.Build(RoutingHead() + TwoDescriptions(), &code);
  ASSERT_EQ(code, 0) << rig.Console();
  // Both tables must be sized at construction, since other modules take the pointers before the
  // first step. Each has a row set for both tracers and all six sub-basins.
  for (TracerSubbasinTable* table : {model->GetMaxIrrig(), model->GetMaxIrrigFromReservoirs()}) {
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->TracerCount(), 2);
    EXPECT_EQ(table->SubbasinCount(), 6);
  }
  // The null pointer that is harmless with routing off ends the run here, because active routing
  // has to read the runoff in its steps.
  EXPECT_EQ(kavro_test::CodeOf([&] { model->SetTotalRunoff(nullptr); }), abflussmodellklasse::kNoRunoff);
  EXPECT_NE(rig.Console().find("No valid discharges for discharge routing!"), std::string::npos);
}

TEST(RoutingDescriptions, RejectedInputsEndWithTheirCodes) {
  // Twelve sub-basins are needed for a list that is too long: 1 to 11 are one first code and 10
  // further ones, one above the limit of 9. Code 13 is the one that does not exist.
  const Subbasins twelve = {{1, 10}, {2, 10}, {3, 10}, {4, 10},  {5, 10},  {6, 10},
                            {7, 10}, {8, 10}, {9, 10}, {10, 10}, {11, 10}, {12, 10}};
  const std::string ol = ChannelValuesText();
  struct Case {
    // Separate from the descriptions, so that the control values can be wrong while the blocks are
    // right, and the other way round.
    std::string head;
    std::string descriptions;
    // The code tells which part refused: 17 mostly stands for numbers that cannot be read or used,
    // 41 for sub-basins and tributaries, 42 for inflows, 44 for abstractions, 35 for reservoirs
    // and 40 for a text that is too long.
    int32_t code;
    const char* message;
  };
  const std::string head = RoutingHead();
  // Some cases hinge on small details. "(GOLF)" contains "OL" and so counts as a second tributary.
  // The long line has 14 + 1190 = 1204 characters, 4 above the limit. In the circle 2 flows into
  // 1, 3 into 2 and 1 into 3, so no sub-basin could be the first to be computed.
  const Case cases[] = {
      {RoutingHead(1, "0 1000 20 4"), "TG 3 A=10 F=1\n", 17, "[routing_model] qMin is 0; it must be above 0"},
      {RoutingHead(1, "1 1000 0 4"), "TG 3 A=10 F=1\n", 17, "[routing_model] discharge intervals is 0; it must be 1 to 100000"},
      {RoutingHead(1, "1 1000 2.5 4"), "TG 3 A=10 F=1\n", 17, "whole numbers"},
      {RoutingHead(1, "1 1000 20 0"), "TG 3 A=10 F=1\n", 17, "[routing_model] time splitting is 0; it must be 1 to 10000"},
      // rows or sub-intervals beyond any memory (the count overflowed the row index)
      {RoutingHead(1, "1 1000 56666666000 40"), "TG 3 A=10 F=1\n", 17, "discharge intervals is 56666666000; it must be 1 to 100000"},
      {RoutingHead(1, "1 1000 20 2000000000"), "TG 3 A=10 F=1\n", 17, "time splitting is 2000000000; it must be 1 to 10000"},
      {RoutingHead(1, "1 1000 20"), "TG 3 A=10 F=1\n", 17, "time interval splitting   \nnot found"},
      {RoutingHead(1, "1 1000 20 4", 60, "1\n99 3"), "TG 3 A=10 F=1\n", 41, "there is no subbasin with code 99"},
      {RoutingHead(1, "1 1000 20 4", 60, "1\nx 3"), "TG 3 A=10 F=1\n", 17, "error reading a subbasin index"},
      {head, "TG 13 A=10 F=1\n", 41, "there is no subbasin with code 13"},
      {head, "TG 3 A=0 F=1\n", 41, "the area (0) and the factor (1) of its TG line must be above 0"},
      {head, "TG 3 A=10 F=0\n", 41, "must be above 0"},
      {head, "TG 3 A=10\n", 41, "must be above 0"},
      {head, "TG 3 A=10 F=1\nOL 13" + ol + "\n", 41, "there cant be a tributary with code 13"},
      {head, "TG 3 A=10 F=1\nOL 3" + ol + "\n", 41, "code of tributary 1 (3) is equal to subbasin code!"},
      {head, "TG 3 (GOLF) A=10 F=1\nOL 2" + ol + "\n", 41, "2 times \"OL\", but only 1"},
      {head, "TG 12 A=10 F=1\nSUMTRIB 1&2&3&4&5&6&7&8&9&10&11" + ol + "\n", 41, "lists 10 further codes (max. 9)"},
      {head, "TG 3 A=10 F=1\nSUMTRIB 1&13" + ol + "\n", 41, "there cant be a tributary with code 13"},
      {head, "TG 3 A=10 F=1\nZL 2 mode = constant 1" + ol + "\n", 42, "there is/are only 1 inflow(s)"},
      {head, "TG 3 A=10 F=1\nZL 0 mode = constant 1" + ol + "\n", 42, "inflow number 0 is below 1"},
      {head, "TG 3 A=10 F=1\nZL 1 mode = constant 1" + ol + "\nZL 1 mode = intern" + ol + "\n", 42,
       "inflow number 1 is used by another inflow too"},
      {head, "TG 3 A=10 F=1\nZL 1 mode = daily 1" + ol + "\n", 42,
       "the modus \"daily\" is not supported for inflow 1"},
      {head, "TG 3 A=10 F=1\nZL 1 mode = constant" + ol + "\n", 42, "cannot be read"},
      {head, "TG 3 A=10 F=1\nAL 1 mode = inside\n", 44, "the modus \"inside\" is not supported for abstraction 1"},
      {head, "TG 3 A=10 F=1\nSP 1 V0 = 100\n", 35, "for reservoir 1: no \"file =\" found!"},
      {head, "TG 3 A=10 F=1 " + std::string(1190, 'x') + "\n", 40, "string is too long (max. 1200 chars):"},
      {head, "TG 1 A=10 F=1\nOL 2" + ol + "\nTG 2 A=10 F=1\nOL 3" + ol + "\nTG 3 A=10 F=1\nOL 1" + ol + "\n", 41,
       "route subbasins in a circle: 1 -> 3 -> 2 -> 1 (1 into 3: "},
      {head, "TG 3 A=10 F=1\nOL 2" + ChannelValuesText(2, 10, 5, 40, 1, 30, 15, 0.001, 1e14) + "\n", 17,
       "travel times too long for its delay line"},
      // numbers no channel, inflow or abstraction computes with
      {head, "TG 3 A=10 F=1\nOL 2" + ChannelValuesText(2, 10, 5, 40, 1, 30, 15, 0.001, 1e17) + "\n", 17,
       "\"1e+17\" is not a number of at most 1e15 in size"},
      {head, "TG 3 A=10 F=1\nZL 1 mode = constant nan" + ol + "\n", 17, "\"nan\" is not a finite number"},
      {head, "TG 3 A=10 F=1\nZL 1 mode = constant 1e300" + ol + "\n", 17,
       "\"1e300\" is not a number of at most 1e15 in size"},
      {head, "TG 3 A=10 F=1\nZL 1 mode = constant -0.5" + ol + "\n", 42,
       "inflow 1: the constant discharge -0.5 m3/s lies below 0; it must be 0 or above"},
      {head, "TG 3 A=10 F=1\nOL 2 kh=inf kv=10 bm=5 bf=40 dmax=1 Mm=30 Mf=15 I=0.001 L=2000 A=10\n", 17,
       "\"inf\" is not a finite number"},
      {head, "TG 3 A=10 F=1\nAL 1 (mode = extern out.txt 0.5 0.8 -20 m3s)\n", 44,
       "abstraction 1: the maximum -20 lies below 0; it must be 0 or above"},
  };
  for (const Case& c : cases) {
    RoutingRig rig(twelve);
    int32_t code = -1;
    rig.Build(c.head + c.descriptions, &code);
    EXPECT_EQ(code, c.code) << c.descriptions;
    // Many cases share a code, so only the message proves that the intended check ended the run
    // and not one before it.
    EXPECT_NE(rig.Console().find(c.message), std::string::npos) << c.descriptions << "\n" << rig.Console();
  }
}

// Every value of a routing description ends at a blank, the end of its line
// or the next keyword; the "&" list of a SUMTRIB line goes on to a blank,
// "(" or "k". A value that runs on into other text ends the run with 17.
TEST(RoutingDescriptions, NumbersEndWhereTheirTextEnds) {
  const Subbasins three = {{1, 10}, {2, 10}, {3, 10}};
  const std::string ol = ChannelValuesText();
  const std::string comma = " kh=2 kv=10 bm=5 bf=40 dmax=1 Mm=30 Mf=15 I=0,01 L=5000 A=10";
  struct Case {
    std::string descriptions;
    // The text the message must quote, complete up to the point where the value ends, and not just
    // the part that could not be read.
    const char* refused;  // nullptr: read
    const char* expected;
  };
  // The accepted cases at the end mark the border: a remark in brackets may follow a SUMTRIB list
  // directly, and the next line may begin with a bracket after the last value of a TG line.
  const Case cases[] = {
      {"TG 3 A=10 F=1\nOL 2" + comma + "\n", "0,01", "a number"},
      {"TG 3 A=10,5 F=1\n", "10,5", "a number"},
      {"TG 3x A=10 F=1\n", "3x", "a whole number"},
      {"TG 3 A=10 F=1\nSUMTRIB 1&2,5" + ol + "\n", "2,5", "a whole number"},
      {"TG 3 A=10 F=1\nZL 1 mode = constant 0x10" + ol + "\n", "0x10", "a number"},
      {"TG 3 A=10 F=1\nAL 1 mode = intern 0 0.5 5mm\n", "5mm", "a number"},
      {"TG 3 A=10 F=1\nSP 1 file = r.txt V0 = 1.2.3 C0 = 0\n", "1.2.3", "a number"},
      // a line's last value ends with its line, whatever the next one begins with
      {"TG 3 A=10 F=1\n(gauge) OL 2" + ol + "\n", nullptr, nullptr},
      {"TG 3 A=10 F=1\nSUMTRIB 1&2(both)" + ol + "\n", nullptr, nullptr},
      {"TG 3 A=10 F=1\nZL 1 mode = constant 0.5" + ol + "\n", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    RoutingRig rig(three);
    int32_t code = -1;
    rig.Build(RoutingHead() + c.descriptions, &code);
    if (c.refused == nullptr) {
      EXPECT_EQ(code, 0) << c.descriptions << rig.Console();
      continue;
    }
    EXPECT_EQ(code, 17) << c.descriptions;
    const std::string message = std::string("\"") + c.refused + "\" where " + c.expected + " was expected";
    EXPECT_NE(rig.Console().find(message), std::string::npos) << c.descriptions << "\n" << rig.Console();
    // The message also names the file and the line, since the same number may occur in many
    // elements.
    EXPECT_NE(rig.Console().find("control.ini, line "), std::string::npos) << rig.Console();
  }
  // the cursor alone: a keyword directly after a value ends it
  DescriptionCursor cursor("V0 = 4 C0 = 0SP 2 file = b.txt");
  cursor.SetPosition(cursor.Find("C0", 0));
  EXPECT_EQ(cursor.NumberAfterEquals(), 0.0);
  // Reading the 0 must leave the position at the keyword behind it; had the cursor passed over
  // "SP", the next reservoir would be lost.
  EXPECT_EQ(cursor.Text().substr(cursor.Position(), 2), "SP");
  EXPECT_EQ(kavro_test::CodeOf([] { DescriptionCursor("A=4,9").NumberAfterEquals(); }), 17);
}

// The lines of a block are read as one text, but the last word of a line
// ends with its line, whatever word or keyword the next line begins with:
// an abstraction's unit, mode or file name used to run on into the next
// line ("mm)AL") and take its keyword with it, so that the next element was
// dropped without a word; and the end of one line and the start of the next
// made a keyword of neither ("A" + "Long": an abstraction that is none).
TEST(RoutingDescriptions, EveryLineEndsWhereItsLineEnds) {
  // Appended to each case, whether or not its elements use a rule, so that a missing rule section
  // cannot be the reason for a code other than 0.
  const std::string rules = "\n[abstraction_rule_abstraction_1]\n2\n0 0\n1000 4\n"
                            "\n[abstraction_rule_abstraction_2]\n2\n0 0\n1000 4\n"
                            "\n[abstraction_rule_reservoir_1]\n2\n0 0\n1e7 50\n";
  struct Case {
    std::string lines;  // after "TG 106 A=140 F=1"
    // Also sets the expected number of abstractions, so an element that was dropped or invented
    // shows up in the count.
    std::vector<int32_t> modes;         // of abstractions 1, 2, ...
    std::vector<std::string> files;     // their result files, "" none
    int32_t tributaries, reservoirs;
  };
  const std::string ol = "OL 103" + ChannelValuesText();
  // The last two cases join letters across a line end: "A" and "Long" would give the keyword AL,
  // and "RIVERS" and "Pump" would give SP. No abstraction and no reservoir may come of them, while
  // the OL or AL later on that second line must still be found.
  const Case cases[] = {
      {"\nAL 1 (mode = intern 0 0.5 5 mm)\nAL 2 (mode = extern out2.txt 0 0.5 0.1 m3/s)",
       {AL_class::kIntern, AL_class::kExtern}, {"", "out2.txt"}, 0, 0},
      {"\nAL 1 (mode = intern_with_rule)\nAL 2 (mode = intern_with_rule_from_reservoir)\nSP 1 file = r1.txt V0 = 0 "
       "C0 = 0",
       {AL_class::kInternWithRule, AL_class::kFromReservoir}, {"", ""}, 0, 1},
      {"\nAL 1 mode = extern_with_rule out1.txt\nSP 1 file = r1.txt V0 = 0 C0 = 0", {AL_class::kExternWithRule},
       {"out1.txt"}, 0, 1},
      {"\nAL 1 mode = from_file input_file = in.txt column = 0 output = o1.txt\n" + ol, {AL_class::kFromFile},
       {"o1.txt"}, 1, 0},
      {" (gauge A\nLong reach: " + ol, {}, {}, 1, 0},
      {" (two RIVERS\nPump house: AL 1 mode = extern o1.txt 0 1 5 mm", {AL_class::kExtern}, {"o1.txt"}, 0, 0},
  };
  for (const Case& c : cases) {
    // The lines begin either with a line break or with text that still belongs to the TG line, so
    // nothing is put between the two parts.
    const std::string text = "TG 106 A=140 F=1" + c.lines + "\n";
    SCOPED_TRACE(text);
    RoutingRig rig(kSix);
    // Needed by the from_file case, which reads its column from this file; the other cases leave
    // it alone.
    kavro_test::WriteFile(rig.dir / "in.txt", "YY MM DD HH a\n2001 1 1 0 0.5\n");
    int32_t code = -1;
    auto model = rig.Build(RoutingHead() + text + rules, &code);
    ASSERT_EQ(code, 0) << rig.Console();
    ASSERT_EQ(model->RoutingCount(), 1);
    routingclass& routing = model->Routing(1);
    EXPECT_EQ(routing.Counts().tributaries, c.tributaries);
    EXPECT_EQ(routing.Counts().reservoirs, c.reservoirs);
    // An assertion that ends the test, because the loop below takes its indexes into modes and
    // files from this count.
    ASSERT_EQ(routing.Counts().abstractions, static_cast<int32_t>(c.modes.size()));
    for (int32_t a = 1; a <= routing.Counts().abstractions; ++a) {
      EXPECT_EQ(routing.Abstraction(a).Number(), a);
      EXPECT_EQ(routing.Abstraction(a).Mode(), c.modes[static_cast<size_t>(a - 1)]);
      const std::string& file = c.files[static_cast<size_t>(a - 1)];
      // An abstraction without a result file keeps an empty name; a name that was given gets the
      // rig's directory in front.
      EXPECT_EQ(routing.Abstraction(a).ResultFile(), file.empty() ? file : rig.dir.path().string() + "/" + file);
    }
    for (int32_t r = 1; r <= routing.Counts().reservoirs; ++r)
      EXPECT_EQ(routing.Reservoir(r).ResultFile(), rig.dir.path().string() + "/r1.txt");
  }
}

TEST(RoutingDescriptions, WaterLevelTablesPrintTheirChannels) {
  // The codes differ from their places, so a file named by code would be 012 and one named by
  // place 001.
  const Subbasins subbasins = {{12, 10}, {15, 10}, {17, 10}, {20, 10}};
  RoutingRig rig(subbasins);
  int32_t code = -1;
  rig.Build(RoutingHead() + "TG 20 A=40 F=1\nSUMTRIB 12&15&17" + ChannelValuesText() + "\nZL 1 mode = intern" +
                ChannelValuesText() + "\n",
            &code);
  ASSERT_EQ(code, 0) << rig.Console();
  std::vector<std::string> lines;
  std::istringstream summed(kavro_test::ReadFile(rig.dir / "wq_table.001"));
  for (std::string line; std::getline(summed, line);) lines.push_back(line);
  // A title block of 3 lines, 16 lines of channel values, 4 lines of column heads and 21 rows. The
  // indexes used below follow from this: values start at 3, the heads at 19 and the rows at 23.
  ASSERT_EQ(lines.size(), 3u + 16u + 4u + 21u);
  EXPECT_EQ(lines[0], "waterlevel-discharge-table for the channel of subbasins 12, 15 and 17 to the outlet of subbasin 20");
  EXPECT_EQ(lines[2], std::string(42, '-'));
  EXPECT_EQ(lines[3], "storage constant mean channel [h] :    2.00");
  EXPECT_EQ(lines[4], "storage constant flood plain [h]  :   10.00");
  EXPECT_EQ(lines[10], "slope angle            [1/1]      :  0.0010");
  // The control value of 20 intervals gives 21 rows, as both ends of the discharge range are
  // tabulated.
  EXPECT_EQ(lines[15], "intervals for w-q-table[-]        :      21");
  EXPECT_EQ(lines[16], "sub-intervals (time)   [-]        :       4  ");
  EXPECT_EQ(lines[20], "  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q ");
  // The first row stands at the lowest discharge, 1, and the last at the highest, 1000. The second
  // column is proportional to it: 3.6 / 1000 = 0.0036, printed as 0.004.
  EXPECT_EQ(lines[23].substr(0, 19), "  1  0.004    1.0  ");
  EXPECT_EQ(lines.back().substr(0, 19), " 21  3.600 1000.0  ");
  // An inflow has no sub-basin of its own, so its file and its title carry the inflow number
  // instead of a code.
  const std::string inflow = kavro_test::ReadFile(rig.dir / "wq_tabZL.001");
  EXPECT_EQ(inflow.substr(0, inflow.find('\n')),
            "waterlevel-discharge-table for the channel of inflow 1 to the outlet of subbasin 20");
}
