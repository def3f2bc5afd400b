/*
 * Checks how SoilTable reads the [soil_table] section of a control file in its formats: key-value
 * blocks, the older one-line types and the short lines of the other model variant. The helpers
 * build the control text, Reading reads it in its constructor and keeps the resulting error code,
 * and the tests then look at the filled entries. Failures are judged by that code together with
 * the FATAL entries of the diagnostics file, warnings by the console text. Several expected line
 * numbers depend on the exact line layout that Table, Block and kRequired produce, so a line added
 * to one of them shifts those numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "core/ModelError.h"
#include "support/ModelFixture.h"
#include "tables/SoilTable.h"

using kavro_test::CodeOf;

using kavro_test::TinyModel;

namespace soil_table_test {

namespace {

struct Entry {
  int level;
  std::string text;
};

// Undoes the XML escapes one kind at a time. "&amp;" has to come last: "&amp;lt;" stands for the
// text "&lt;", and decoding the ampersand first would turn it into "<". The search goes on behind
// the character just put in, so that "&amp;amp;" ends as "&amp;".
std::string Unescape(std::string text) {
  const std::pair<const char*, const char*> codes[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : codes)
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
      text.replace(at, std::string(from).size(), to);
  return text;
}

// The entries of the diagnostics file, without the start and end lines.
std::vector<Entry> Entries(TinyModel& m) {
  std::vector<Entry> entries;
  const std::string xml = m.Diagnostics();
  const std::string open = "<line level=\"", desc = "description= \"";
  for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
    // Takes a single character, so this holds for levels of one digit.
    const int level = xml[at + open.size()] - '0';
    // The search starts at the line element found above, which ties the description to the level
    // of the same entry. The end is the quote followed by "/>".
    const size_t begin = xml.find(desc, at) + desc.size();
    const size_t end = xml.find("\"/>", begin);
    const std::string text = Unescape(xml.substr(begin, end - begin));
    if (text.rfind("Kavro start", 0) == 0 || text.rfind("Kavro finished", 0) == 0) continue;
    entries.push_back({level, text});
  }
  return entries;
}

// Keeps the order of the file, which the tests with more than one expected entry rely on.
std::vector<std::string> Fatals(TinyModel& m) {
  std::vector<std::string> texts;
  for (const Entry& e : Entries(m))
    if (e.level == kFatal) texts.push_back(e.text);
  return texts;
}

// How a text shows in the diagnostics file: line ends as ";".
std::string Shown(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ';';
  return text;
}

std::string Table(const std::vector<std::string>& types) {
  std::string text = "[other]\n1\n[soil_table]\n" + std::to_string(types.size()) + " soil types\n";
  for (const std::string& t : types) text += t + "\n";
  return text + "[next_section]\n0\n";
}

// A key-value block of the given items, two horizons of 3 and 5 layers
// unless the items give their own layers.
std::string Block(int code, const std::string& items) {
  return std::to_string(code) + " loam_" + std::to_string(code) + " {\n  method = MultipleHorizons;\n" + items + "\n}";
}

// Holds the keys a block cannot do without, on seven lines. The last one ends with ";" but no line
// end, so a test can append further keys to the same line. The single theta_sat stands for both
// horizons.
const std::string kRequired =
    "  layers = 3 5;\n  ksat = 1e-5 2e-6;\n  theta_sat = 0.45;\n  theta_res = 0.05 0.08;\n"
    "  alpha = 1.5 0.9;\n  Par_n = 1.6 1.3;\n  thickness = 0.1 0.2;";

// Reads the table while it is constructed. A failed read does not throw out of the constructor but
// leaves its error code in code, so tests look at code before they use the table.
struct Reading {
  TinyModel m;
  SoilTable table;
  int code = 0;
  // Variant 2 reads the blocks and the long one-line types, variant 1 only the short lines. The
  // model is declared first because the read in the body needs its control file.
  explicit Reading(const std::string& control, int32_t variant = 2) : m(2, 2, control) {
    code = CodeOf([&] { table.Read(*m.object, variant); });
  }
};

TEST(SoilTableReader, KeyValueBlockWithDefaults) {
  Reading r(Table({Block(7, kRequired)}));
  ASSERT_EQ(r.code, 0);
  ASSERT_EQ(r.table.Count(), 1);
  // Element 0 of the table is a header whose code holds the number of types; the types themselves
  // start at 1.
  EXPECT_EQ(r.table[0].code, 1);
  const SoilTableEntry& e = r.table[1];
  EXPECT_EQ(e.code, 7);
  EXPECT_EQ(e.name, "loam_7");
  EXPECT_EQ(e.HorizonCount, 2);
  // Element 0 is the sum of the layers of all horizons, here 3 + 5.
  EXPECT_EQ(e.HorizonLayers, (std::vector<int32_t>{8, 3, 5}));
  EXPECT_EQ(e.LayerCount, 8);
  // per-horizon lists: horizon 1 = layers 1..3, horizon 2 = layers 4..8,
  // element 0 repeats layer 1; one value serves every horizon
  EXPECT_EQ(e.ksat, (std::vector<double>{1e-5, 1e-5, 1e-5, 1e-5, 2e-6, 2e-6, 2e-6, 2e-6, 2e-6}));
  EXPECT_EQ(e.theta_sat, std::vector<double>(9, 0.45));
  EXPECT_EQ(e.theta_res[3], 0.05);
  EXPECT_EQ(e.theta_res[4], 0.08);
  EXPECT_EQ(e.thickness, (std::vector<double>{0.1, 0.1, 0.1, 0.1, 0.2, 0.2, 0.2, 0.2, 0.2}));
  // 3 * 0.1 + 5 * 0.2 = 1.3. Element 0 of the thicknesses is a repeat of layer 1 and must not be
  // added, or the sum would be 1.4.
  EXPECT_DOUBLE_EQ(e.TotalDepth, 1.3);
  // Without a key of its own the evaporation depth is the thickness of the first layer.
  EXPECT_EQ(e.EvapMaxDepth, 0.1);
  EXPECT_EQ(e.Par_tau, std::vector<double>(9, 0.5));
  EXPECT_EQ(e.k_recession[5], 1.0);
  // Par_m is derived from Par_n of the same layer as 1 - 1 / n, which gives 0.375 for n = 1.6.
  EXPECT_DOUBLE_EQ(e.Par_m[1], 1.0 - 1.0 / 1.6);
  EXPECT_DOUBLE_EQ(e.Par_m[8], 1.0 - 1.0 / 1.3);
  EXPECT_EQ(e.PMacroThresh, 1000.0 / 3600000.0);
  EXPECT_EQ(e.MacroCapacity, 0.0);
  EXPECT_EQ(e.CapacityRedu, 1.0);
  EXPECT_EQ(e.MacroDepth, 1.0);
  EXPECT_EQ(e.DryDensity, std::vector<double>(9, -1.0));
  EXPECT_EQ(e.KMinFrozenSoil, -1.0);
  // This default stands on its own: it is not computed from the default of KMinFrozenSoil, which
  // is negative and has no logarithm.
  EXPECT_EQ(e.LogKMinFrozenSoil, -20.0);
  EXPECT_EQ(e.maxratio, 1000.0);
  EXPECT_EQ(e.FCap, 25.0);
  EXPECT_EQ(e.mSB, 35.0);
  EXPECT_EQ(e.ksat_topmodel, 0.00001);
  EXPECT_EQ(e.suction, 300.0);
  // A hundredth of the distance from FCap to mSB: (35 - 25) / 100.
  EXPECT_DOUBLE_EQ(e.mSBFCapStep, 0.1);
  EXPECT_EQ(e.MaxInterflowDepth, 2.0);
  EXPECT_EQ(e.GrainSizeDist, (std::array<double, 7>{0.3333, 0.3333, 0.3334, 0, 0, 0, 0}));
  EXPECT_EQ(e.SU_PAR, (std::array<double, 11>{}));
  // tables of every layer 0..8; frozen-soil rows are there but not filled
  EXPECT_EQ(e.SuctionTableRows, 30);
  EXPECT_EQ(e.ConductivityTableRows, 30);
  EXPECT_EQ(e.SuctionThetaTable.Rows(), 9);
  EXPECT_EQ(e.SuctionThetaTable[8][1], 0.45);
  EXPECT_EQ(e.SuctionThetaTable[8][30], 0.08);
  EXPECT_EQ(e.UnfrozenFractionTable.Rows(), 9);
  // 1000 temperature steps and the element for step 0.
  EXPECT_EQ(e.UnfrozenFractionTable.Width(), 1001);
  EXPECT_EQ(e.FrozenTableSteps, 1000);
}

TEST(SoilTableReader, OptionalKeysAndWholeKeyNames) {
  // ksat_topmodel written after ksat, keys in free order and on one line
  const std::string items =
      "  layers = 2; ksat = 3e-5; ksat_topmodel = 7e-4; theta_sat = 0.4; theta_res = 0.1;\n"
      "  Par_n = 2; alpha = 2; thickness = 0.25; EvapMaxDepth = 0.3; GrainSizeDist = 0.5 0.2 0.1 0.1 0.1 0 0;\n"
      "  SU_PAR03 = 3.5; SU_PAR10 = -1; Par_tau = -0.3; k_recession = 1; PMacroThresh = 36;\n"
      "  MacroCapacity = 7.2; CapacityRedu = 0.5; MacroDepth = 0.8; DryHeatCapacity = 840;\n"
      "  DryDensity = 1600; DryThermalConduct = 0.25; KMinFrozenSoil = 1e-9; maxratio = 12;\n"
      "  FCap = 10; mSB = 40; suction = 250; Par_m = 0.4; MaxInterflowDepth = 1.5; MacroDepthX = 9;";
  Reading r(Table({Block(3, items)}));
  ASSERT_EQ(r.code, 0);
  const SoilTableEntry& e = r.table[1];
  EXPECT_EQ(e.ksat[1], 3e-5);
  // A search for "ksat" that also accepted longer names would mix up these two keys. In the same
  // way MacroDepthX = 9 must not change the MacroDepth of 0.8 tested below.
  EXPECT_EQ(e.ksat_topmodel, 7e-4);
  EXPECT_EQ(e.EvapMaxDepth, 0.3);
  EXPECT_EQ(e.GrainSizeDist, (std::array<double, 7>{0.5, 0.2, 0.1, 0.1, 0.1, 0, 0}));
  // The two digits of the key are the index in the array, and elements without a key stay 0.
  EXPECT_EQ(e.SU_PAR[3], 3.5);
  EXPECT_EQ(e.SU_PAR[10], -1.0);
  EXPECT_EQ(e.SU_PAR[4], 0.0);
  EXPECT_EQ(e.Par_tau[2], -0.3);
  // The value in the file is divided by 3600000, so 36 becomes 1e-5. MacroCapacity is converted in
  // the same way, CapacityRedu and MacroDepth are taken as they are.
  EXPECT_EQ(e.PMacroThresh, 36.0 / 3600000.0);
  EXPECT_EQ(e.MacroCapacity, 7.2 / 3600000.0);
  EXPECT_EQ(e.CapacityRedu, 0.5);
  EXPECT_EQ(e.MacroDepth, 0.8);
  EXPECT_EQ(e.DryHeatCapacity[2], 840.0);
  EXPECT_EQ(e.DryDensity[0], 1600.0);
  EXPECT_EQ(e.DryThermalConduct[1], 0.25);
  EXPECT_EQ(e.LogKMinFrozenSoil, std::log(1e-9));
  EXPECT_EQ(e.maxratio, 12.0);
  EXPECT_EQ(e.FCap, 10.0);
  EXPECT_EQ(e.mSB, 40.0);
  EXPECT_EQ(e.suction, 250.0);
  EXPECT_DOUBLE_EQ(e.mSBFCapStep, 0.3);
  // A given Par_m wins over the derived one, which would be 1 - 1 / 2 = 0.5 here.
  EXPECT_EQ(e.Par_m[1], 0.4);
  EXPECT_EQ(e.MaxInterflowDepth, 1.5);

  // KMinFrozenSoil 0 has no logarithm; "key = ;" keeps the default
  Reading zero(Table({Block(3, kRequired + " KMinFrozenSoil = 0; MacroDepth = ;")}));
  ASSERT_EQ(zero.code, 0);
  // A fixed number stands in for the logarithm of 0, which would be minus infinity.
  EXPECT_EQ(zero.table[1].LogKMinFrozenSoil, -27.631);
  EXPECT_EQ(zero.table[1].MacroDepth, 1.0);
}

// A key given twice: the per-horizon lists take their last item and single
// values their first, as ever; one WARNING names both lines and the one used.
TEST(SoilTableReader, KeyGivenTwiceWarnsWithBothLines) {
  // the block's first line is line 5 of the control file, kRequired's ksat line 8
  Reading r(Table({Block(7, kRequired + "\n  ksat = 3e-5;\n  FCap = 20; FCap = 30;")}));
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.table[1].ksat[8], 3e-5);
  EXPECT_EQ(r.table[1].FCap, 20.0);
  const std::string log = r.m.console.str(), file = (r.m.dir / "control.ini");
  EXPECT_NE(log.find("soil type 7 in [soil_table]: key \"ksat\" is given twice (" + file +
                     ", lines 8 and 14); the last (line 14) is used"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("key \"FCap\" is given twice (" + file + ", line 15); the first (line 15) is used"),
            std::string::npos)
      << log;
}

// Blank lines between the types do not count. Of two types with one code the
// cells take the later (CellPositionsByCode); one WARNING names both.
TEST(SoilTableReader, BlankLinesAndACodeGivenTwice) {
  std::string control = Table({"", Block(7, kRequired), " \t", Block(7, kRequired), Block(8, kRequired)});
  control.replace(control.find("5 soil types"), 1, "3");  // the blank lines are no types
  Reading r(control);
  ASSERT_EQ(r.code, 0) << r.m.console.str();
  ASSERT_EQ(r.table.Count(), 3);
  // Both types stay in the table and count as positions; only the look-up by code prefers the
  // later one.
  EXPECT_EQ(r.table.PositionOfCode(7), 2);
  EXPECT_EQ(r.table.PositionOfCode(8), 3);
  const std::string log = r.m.console.str();
  EXPECT_NE(log.find("[soil_table]: soil code 7 is defined twice (" + (r.m.dir / "control.ini") +
                     ", lines 6 and 17); the definition of line 17 is used"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("soil code 8"), std::string::npos) << log;
}

TEST(SoilTableReader, ThicknessScaling) {
  // A factor of 1 changes nothing and so must not leave an entry about scaling.
  Reading one(Table({Block(4, kRequired + " ThicknessScaling = 1;")}));
  ASSERT_EQ(one.code, 0);
  for (const Entry& e : Entries(one.m)) EXPECT_EQ(e.text.find("scaled"), std::string::npos);

  Reading two(Table({Block(4, kRequired + " ThicknessScaling = 2;")}));
  ASSERT_EQ(two.code, 0);
  const SoilTableEntry& e = two.table[1];
  EXPECT_EQ(e.thickness, (std::vector<double>{0.2, 0.2, 0.2, 0.2, 0.4, 0.4, 0.4, 0.4, 0.4}));
  // The total is formed from the scaled layers: 3 * 0.2 + 5 * 0.4.
  EXPECT_DOUBLE_EQ(e.TotalDepth, 2.6);
  EXPECT_EQ(e.EvapMaxDepth, 0.1);  // the first thickness as read
  bool info = false;
  // The number in the text is the code of the soil type, not its position, which would be 1.
  for (const Entry& entry : Entries(two.m))
    info |= entry.level == kInfo && entry.text == "Soil layers for landuse 4 will be scaled by a factor of 2";
  EXPECT_TRUE(info);
}

TEST(SoilTableReader, KsatRecedesWithDepthInsideHorizons) {
  // 10 layers at k 0.9, then 20 at k 0.8, all 0.1 m: centres at 0.05, 0.15, ...
  Reading r(Table({Block(5,
                         "  layers = 10 20; ksat = 1e-5 4e-6; theta_sat = 0.4; theta_res = 0.05; alpha = 2;"
                         " Par_n = 1.5; thickness = 0.1; k_recession = 0.9 0.8; MaxInterflowDepth = 2;")}));
  ASSERT_EQ(r.code, 0);
  const SoilTableEntry& e = r.table[1];
  // The exponent is the depth of the layer's centre below the top of its horizon, so layer 1 has
  // 0.05 and layer 10 has 0.95.
  EXPECT_DOUBLE_EQ(e.ksat[1], 1e-5 * std::pow(0.9, 0.05));
  EXPECT_DOUBLE_EQ(e.ksat[2], 1e-5 * std::pow(0.9, 0.15));
  EXPECT_DOUBLE_EQ(e.ksat[10], 1e-5 * std::pow(0.9, 0.95));
  // depth below the top of horizon 2 starts again
  EXPECT_DOUBLE_EQ(e.ksat[11], 4e-6 * std::pow(0.8, 0.05));
  // Two depths are at work here. The exponent is 0.95, counted from the top of horizon 2, while
  // the comparison with MaxInterflowDepth uses the depth from the surface, 1.95, which is still
  // within 2.
  EXPECT_DOUBLE_EQ(e.ksat[20], 4e-6 * std::pow(0.8, 0.95));
  // layer 21's centre lies at 2.05 m: it and every deeper layer keep ksat
  for (int32_t j = 21; j <= 30; ++j) EXPECT_EQ(e.ksat[j], 4e-6) << j;
  // Element 0 keeps the value as read and no longer equals layer 1 once the recession has been
  // applied.
  EXPECT_EQ(e.ksat[0], 1e-5);
  // the tables were built before the recession, from the values as read
  EXPECT_EQ(e.SuctionThetaTable.Rows(), 31);
}

TEST(SoilTableReader, OldFormatLine) {
  // code name FCap mSB ksat_topmodel suction method theta_s theta_r alpha n L d maxratio KReduction
  Reading r(Table({"12 sandy 20 30 2e-5 150 1 0.41 0.06 3.5 1.8 5 0.1 800 0.5",
                   "13 flat { method = MultipleHorizons; layers = 5; ksat = 1e-5; theta_sat = 0.45;"
                   " theta_res = 0.05; alpha = 1; Par_n = 2; thickness = 0.1; }"}));
  // The block after the one-line type has 5 layers as well, because types with different layer
  // counts are refused.
  ASSERT_EQ(r.code, 0);
  const SoilTableEntry& e = r.table[1];
  EXPECT_EQ(e.code, 12);
  EXPECT_EQ(e.name, "sandy");
  EXPECT_EQ(e.method, 1);
  EXPECT_EQ(e.FCap, 20.0);
  EXPECT_EQ(e.ksat_topmodel, 2e-5);
  EXPECT_DOUBLE_EQ(e.mSBFCapStep, 0.1);
  EXPECT_EQ(e.LayerCount, 5);
  // The one-line format knows no horizons, so code that goes through HorizonLayers finds it empty
  // for such a type, even though LayerCount is set.
  EXPECT_EQ(e.HorizonCount, 0);
  EXPECT_TRUE(e.HorizonLayers.empty());
  EXPECT_EQ(e.thickness[0], 0.1);
  // The top layer of thickness d is split into two halves, and both count towards the 5 layers.
  // Only element 0 keeps the full 0.1.
  EXPECT_DOUBLE_EQ(e.thickness[1], 0.05);
  EXPECT_DOUBLE_EQ(e.thickness[2], 0.05);
  EXPECT_EQ(e.thickness[3], 0.1);
  EXPECT_EQ(e.thickness[5], 0.1);
  EXPECT_EQ(e.theta_sat[0], 0.41);
  EXPECT_EQ(e.alpha[5], 3.5);
  EXPECT_DOUBLE_EQ(e.Par_m[3], 1.0 - 1.0 / 1.8);
  EXPECT_EQ(e.Par_tau[4], 0.5);
  EXPECT_EQ(e.maxratio, 800.0);
  EXPECT_EQ(e.KReduction, 0.5);
  // KReduction is raised to the power 0.025 for layer 1 and to (k - 1.5) * 0.1 from layer 2 on,
  // which gives 0.05, 0.15 and, for layer 5, 0.35.
  EXPECT_DOUBLE_EQ(e.ksat[1], 2e-5 * std::pow(0.5, 0.025));
  EXPECT_DOUBLE_EQ(e.ksat[2], 2e-5 * std::pow(0.5, 0.05));
  EXPECT_DOUBLE_EQ(e.ksat[3], 2e-5 * std::pow(0.5, 0.15));
  EXPECT_DOUBLE_EQ(e.ksat[5], 2e-5 * std::pow(0.5, 0.35));
  // These two differ from the defaults of a block, which are 1000 / 3600000 for the threshold and
  // 1.0 for the depth.
  EXPECT_EQ(e.PMacroThresh, 1.0);
  EXPECT_EQ(e.MacroDepth, 0.0);
  EXPECT_EQ(e.EvapMaxDepth, 0.1);
  // what only blocks read gets the block defaults
  EXPECT_EQ(e.k_recession, std::vector<double>(6, 1.0));
  EXPECT_EQ(e.DryDensity, std::vector<double>(6, -1.0));
  // 0.05 + 0.05 + 3 * 0.1, again without element 0.
  EXPECT_DOUBLE_EQ(e.TotalDepth, 0.4);
  EXPECT_EQ(e.SuctionThetaTable[5][1], 0.41);
  // the one-line block after it read no further line
  EXPECT_EQ(r.table[2].code, 13);
  // The next token shows that the reader stopped right behind the closing brace and took nothing
  // from the following section.
  EXPECT_EQ(r.m.object->ControlFile().NextToken(), "[next_section]");
}

TEST(SoilTableReader, OldFormatDepthBeyondTwoMetresKeepsKsat) {
  Reading r(Table({"1 deep 20 30 1e-5 150 1 0.41 0.06 3.5 1.8 8 0.5 800 0.5"}));
  ASSERT_EQ(r.code, 0);
  const SoilTableEntry& e = r.table[1];
  // centres (k - 1.5) * 0.5: layer 5 at 1.75 m, layer 6 at 2.25 m
  EXPECT_DOUBLE_EQ(e.ksat[5], 1e-5 * std::pow(0.5, 1.75));
  // Deeper layers take over the reduced value of layer 5. This is unlike the blocks, where layers
  // below the limit keep ksat as read.
  EXPECT_EQ(e.ksat[6], e.ksat[5]);
  EXPECT_EQ(e.ksat[8], e.ksat[5]);
}

TEST(SoilTableReader, OtherModelVariantReadsTheTopmodelValuesOnly) {
  Reading r(Table({"4 short 10 20 3e-5 100"}), 1);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.table[1].code, 4);
  // The short line has no soil layers, so only the single values are filled; the step below is (20
  // - 10) / 100.
  EXPECT_EQ(r.table[1].LayerCount, 0);
  EXPECT_DOUBLE_EQ(r.table[1].mSBFCapStep, 0.1);
}

TEST(SoilTableReader, EmptyTableHasTheHeaderOnly) {
  Reading r(Table({}));
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.table.Count(), 0);
  // The header exists even without types and holds the count 0.
  EXPECT_EQ(r.table[0].code, 0);
}

struct BadCase {
  const char* what;
  std::string control;
  // The expected error code: 29 where the text of a block is refused, 30 for a refused one-line
  // type, for a wrong number of types and for blocks with differing layer counts, 17 for a missing
  // section or an unreadable count.
  int code;
  std::vector<std::string> fatals;  // the FATAL entries in order, by their start
};

TEST(SoilTableReader, BadInputFailsWithItsEntryAndCode) {
  const std::string oldLine = "1 sandy 20 30 2e-5 150 1 0.41 0.06 3.5 1.8 5 0.1 800 0.5";
  // Changes the first match of from in the good line. Patterns such as " 1 0.41" carry a
  // neighbouring value because a lone "1" would match the code at the start. A pattern that is not
  // found makes replace throw.
  const auto old = [&](const std::string& from, const std::string& to) {
    std::string line = oldLine;
    line.replace(line.find(from), from.size(), to);
    return line;
  };
  // Does the same with the required keys and wraps them as type 2. An empty from leaves them
  // unchanged.
  const auto block = [&](const std::string& from, const std::string& to) {
    std::string items = kRequired;
    if (!from.empty()) items.replace(items.find(from), from.size(), to);
    return Block(2, items);
  };
  // The closing message of a refused type goes on with the text of the type itself. The expected
  // texts stop soon after that text begins, and they differ in the first letter between the two
  // formats.
  const std::string someValues = "Soil table code 2: some values could not be read\n{";
  const std::string oldValues = "soil table code 1: some values could not be read\n1 sandy";
  const std::vector<BadCase> cases = {
      {"missing section", "[other]\n1\n", 17, {"error in control file, [soil_table]; (EOF)not found!"}},
      {"unreadable count", "[soil_table]\nmany\n", 17, {"error in control file, number of soil types"}},
      {"negative count", "[soil_table]\n-2\n", 30,
       {"the number of soil types in [soil_table] must not be negative (here: -2)"}},
      {"fewer types than announced", "[soil_table]\n2\n" + oldLine + "\n", 30,
       {"the control file ends in [soil_table] after 1 of 2 soil types"}},
      {"file ends inside a block", "[soil_table]\n1\n2 loam { method = MultipleHorizons;\n layers = 3;\n", 29,
       {"the control file ends before the closing \"}\" of soil type 1"}},
      {"line too long", Table({oldLine + std::string(1200, ' ')}), 30,
       {"a line of soil type 1 in [soil_table] is longer than 1199 characters"}},
      {"old method 2", Table({old(" 1 0.41", " 2 0.41")}), 30,
       {"error reading soil parameters for soil type 1: only old method 1 (van-Genuchten Parameter) is supported "
        "in this version of Kavro.\nUse the new soil type table format instead.\n"
        "soil table code 1: some values could not be read\n" + old(" 1 0.41", " 2 0.41")}},
      {"old layer thickness below 0.1", Table({old("5 0.1", "5 0.08")}), 30,
       {"\nerror soil type 1:\nthickness of single layers (here 0.08 m)\nhas to be at minimum twice as thick as "
        "the\nthickness of the top layer (here 0.05 m)\n"
        "soil table code 1: some values could not be read"}},
      {"old unreadable number", Table({old("3.5", "3.5x")}), 30,
       {"soil type 1: value \"3.5x\" is not a number\n" + oldValues}},
      {"old line cut short", Table({"1 sandy 20 30 2e-5 150 1 0.41 0.06 3.5 1.8 5 0.1"}), 30,
       {"soil type 1: the line ends before its last value\nsoil table code 1: some values could not be read"}},
      {"old single layer", Table({old(" 5 0.1", " 1 0.1")}), 30,
       {"soil type 1: the one-line soil format needs at least 2 layers (here: 1)\n" + oldValues}},
      {"old zero alpha", Table({old("3.5", "0")}), 30,
       {"soil type 1: alpha must be greater than 0 (here: 0)\n" + oldValues}},
      {"old n of 1", Table({old("1.8", "1")}), 30, {"soil type 1: Par_n must be greater than 1 (here: 1)\n" + oldValues}},
      {"old zero ksat", Table({old("2e-5", "0")}), 30,
       {"soil type 1: the saturated conductivity must be greater than 0 (here: 0)\n" + oldValues}},
      {"old name too long", Table({old("sandy", std::string(200, 's'))}), 30,
       {"soil table code 1: some values could not be read"}},
      {"layer counts differ",
       Table({Block(10, "  layers = 10; ksat = 1e-5; theta_sat = 0.4; theta_res = 0.05; alpha = 2; Par_n = 1.5;"
                        " thickness = 0.1;"),
              Block(20, "  layers = 12; ksat = 1e-5; theta_sat = 0.4; theta_res = 0.05; alpha = 2; Par_n = 1.5;"
                        " thickness = 0.1;")}),
       30,
       {"the numbers of soil layers has to be equal for all soil types\n(here: soil type 20: 12 layers, but soil "
        "type 10: 10 layers)\n\n"}},
      {"method unknown", Table({"2 loam { method = Horizons;\n layers = 3; }"}), 29,
       {"soil table definition method unknown 2 loam { method = Horizons;\n layers = 3; }"}},
      {"no brace", Table({"2 loam method = MultipleHorizons; layers = 3; }"}), 29,
       {"Soil table code 2: some values could not be read\n2 loam method"}},
      {"required key missing", Table({block("  alpha = 1.5 0.9;\n", "")}), 29,
       {"soil type 2: the key \"alpha\" is missing; the soil type needs it\n" + someValues}},
      {"required key misspelt", Table({block("  alpha = 1.5 0.9;\n", "  alpah = 1.5 0.9;\n")}), 29,
       {"soil type 2: the key \"alpha\" is missing; the soil type needs it (the closest key of the block is "
        "alpah)\n"}},
      {"unreadable list value", Table({block("alpha = 1.5 0.9", "alpha = 1.5 abc")}), 29,
       {"soil type 2: key \"alpha\": value \"abc\" is not a number\n" + someValues}},
      {"list without a number", Table({block("alpha = 1.5 0.9", "alpha = ")}), 29,
       {"soil type 2: key \"alpha\" holds no value\n" + someValues}},
      {"more values than horizons", Table({block("thickness = 0.1 0.2", "thickness = 0.1 0.2 0.3")}), 29,
       {"soil type 2: key \"thickness\" holds 3 values for 2 horizons\n" + someValues}},
      {"zero alpha", Table({block("alpha = 1.5 0.9", "alpha = 1.5 0")}), 29,
       {"soil type 2: alpha of horizon 2 must be greater than 0 (here: 0)\n" + someValues}},
      // six digits would show it as -1
      {"alpha just beyond -1", Table({block("alpha = 1.5 0.9", "alpha = 1.5 -1.0000001")}), 29,
       {"soil type 2: alpha of horizon 2 must be greater than 0 (here: -1.0000001)\n" + someValues}},
      {"negative ksat", Table({block("ksat = 1e-5 2e-6", "ksat = -1e-5")}), 29,
       {"soil type 2: ksat of horizon 1 must be greater than 0 (here: -1e-05)\n" + someValues}},
      {"n of 1", Table({block("Par_n = 1.6 1.3", "Par_n = 1.6 1")}), 29,
       {"soil type 2: Par_n of horizon 2 must be greater than 1 (here: 1)\n" + someValues}},
      {"theta_sat below theta_res", Table({block("theta_sat = 0.45", "theta_sat = 0.45 0.07")}), 29,
       {"soil type 2: theta_sat of horizon 2 must be greater than theta_res (here: 0.07)\n" + someValues}},
      {"zero thickness", Table({block("thickness = 0.1 0.2", "thickness = 0.1 0")}), 29,
       {"soil type 2: thickness of horizon 2 must be greater than 0 (here: 0)\n" + someValues}},
      {"layers with commas", Table({block("layers = 3 5", "layers = 3,5")}), 29,
       {"soil type 2: key \"layers\": value \"3,5\" is not an integer\n" + someValues}},
      {"layers without value", Table({block("layers = 3 5", "layers = ")}), 29,
       {"soil type 2: key \"layers\" holds no layer count\n" + someValues}},
      {"too many layers", Table({block("layers = 3 5", "layers = 3 2000000000")}), 29,
       {"soil type 2: key \"layers\" gives more than 1000 layers\n" + someValues}},
      {"old too many layers", Table({old(" 5 0.1", " 2000000000 0.1")}), 30,
       {"soil type 1: more than 1000 layers (here: 2000000000)\n" + oldValues}},
      {"horizon without layers", Table({block("layers = 3 5", "layers = 3 0")}), 29,
       {"soil type 2: horizon 2 of key \"layers\" has 0 layers; at least 1 is needed\n" + someValues}},
      {"unreadable code", Table({"x2 loam { method = MultipleHorizons; layers = 3; }"}), 29,
       {"soil type 1: the soil type code at the start of the block cannot be read\n"
        "Soil table code 1: some values could not be read"}},
      {"grain size sand", Table({block("", "") + " GrainSizeDist = 0 0.5 0.5 0 0 0 0;"}), 29,
       {"Grainsize distribution: fraction of sand must be > 0 \nsoil type: 2\n{", someValues}},
      {"grain size negative", Table({block("", "") + " GrainSizeDist = 0.6 0.5 -0.1 0 0 0 0;"}), 29,
       {"Grainsize distribution: all grain size fractions must be >= 0 (sand must be >0)\nsoil type: 2\n{",
        someValues}},
      {"grain size sum", Table({block("", "") + " GrainSizeDist = 0.6 0.5 0.1 0 0 0 0;"}), 29,
       {"Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) must be 1.0\n soil type: 2\n{",
        someValues}},
      {"grain size short", Table({block("", "") + " GrainSizeDist = 0.6 0.4;"}), 29,
       {"soil type 2: key \"GrainSizeDist\": 7 values expected, 2 found\n" + someValues}},
  };
  // a value is refused in its type's entry, which names its line: " (<file>, line <n>)"
  const std::regex place(R"( \([^()]*control\.ini, line [0-9]+\))");
  for (const BadCase& c : cases) {
    Reading r(c.control);
    EXPECT_EQ(r.code, c.code) << c.what;
    const std::vector<std::string> fatals = Fatals(r.m);
    // Stops the test on a different number of entries, since the loop below uses one index for
    // both lists.
    ASSERT_EQ(fatals.size(), c.fatals.size()) << c.what << ": " << (fatals.empty() ? "" : fatals.front());
    for (size_t i = 0; i < fatals.size(); ++i) {
      // The place holds the path of the model's directory, so it is cut out here;
      // ARefusedValueNamesItsLine tests it in full.
      const std::string text = std::regex_replace(fatals[i], place, "");
      // Only the start is compared, over the length of the expected text. That text goes through
      // Shown first because the file has ";" where the message has a line end.
      EXPECT_EQ(text.substr(0, Shown(c.fatals[i]).size()), Shown(c.fatals[i])) << c.what;
    }
  }
}

// The entry of a value a soil type refuses names the control file and the
// line of its key (of the type, in the one-line format), in one entry.
TEST(SoilTableReader, ARefusedValueNamesItsLine) {
  const std::string oneLine = "1 sandy 20 30 2e-5 150 1 0.41 0.06 3.5 1.8 5 0.1 800 0.5";
  struct Case {
    std::string from, to, cause;
    // True for a change to the keys of a block, false for one to the one-line type; the error code
    // and the wording of the entry depend on it.
    bool block;
  };
  for (const Case& c :
       {Case{"alpha = 1.5 0.9", "alpha = 1.5 0", "alpha of horizon 2 must be greater than 0 (here: 0)", true},
        Case{"layers = 3 5", "layers = 4.5 5", "key \"layers\": value \"4.5\" is not an integer", true},
        Case{"Par_n = 1.6 1.3", "Par_n = nan 1.3", "key \"Par_n\": value \"nan\" is not a number", true},
        Case{"3.5 1.8", "0 1.8", "alpha must be greater than 0 (here: 0)", false},
        Case{"3.5 1.8", "3.5 inf", "value \"inf\" is not a number", false}}) {
    // For a block this is only the list of keys; the head and the braces are added when the
    // control text is built.
    std::string type = c.block ? kRequired : oneLine;
    type.replace(type.find(c.from), c.from.size(), c.to);
    const std::string control = Table({c.block ? Block(2, type) : type});
    Reading r(control);
    EXPECT_EQ(r.code, c.block ? 29 : 30) << c.to;
    const std::vector<std::string> fatals = Fatals(r.m);
    ASSERT_EQ(fatals.size(), 1u) << c.to;
    const std::vector<std::string> lines = kavro_test::SplitLines(control);
    const size_t line = static_cast<size_t>(std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
                                              return l.find(c.to) != std::string::npos;
                                            }) - lines.begin()) + 1;
    const std::string own = c.block ? "Soil table code 2" : "soil table code 1";
    // rfind with position 0 can match only at the start, so the cause must open the entry,
    // followed by its place and then the closing message.
    EXPECT_EQ(fatals[0].rfind("soil type " + std::string(c.block ? "2" : "1") + ": " + c.cause + " (" +
                                  (r.m.dir / "control.ini") + ", line " + std::to_string(line) + ");" + own +
                                  ": some values could not be read",
                              0),
              0u)
        << fatals[0];
  }
}

TEST(SoilTableReader, UnreadableSingleValuesAreNoSilentZero) {
  // These keys are optional, so a value that cannot be read could pass unnoticed as 0 or as the
  // default. "1.5x" and "1,5" begin with a number and must still be refused as a whole.
  for (const char* item : {" MacroDepth = 1.5x;", " KMinFrozenSoil = abc;", " ThicknessScaling = two;",
                           " MaxInterflowDepth = 1,5;", " SU_PAR02 = ?;"}) {
    Reading r(Table({Block(2, kRequired + item)}));
    EXPECT_EQ(r.code, 29) << item;
    const std::vector<std::string> fatals = Fatals(r.m);
    // One entry carries both the cause and the closing message, which is why the two searches
    // below look at the same text.
    ASSERT_EQ(fatals.size(), 1u) << item;
    EXPECT_NE(fatals[0].find("is not a number"), std::string::npos) << item;
    EXPECT_NE(fatals[0].find("Soil table code 2: some values could not be read"), std::string::npos) << item;
  }
}

}  // namespace

}  // namespace soil_table_test
