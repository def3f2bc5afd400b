/*
 * Checks how the [landuse_table] section of a control file becomes land-use entries, and which
 * failure code and log text a bad section produces. Each section is put together as text from the
 * shared constants and helpers and read through TableRun, after which a test looks either at the
 * entries or at the code and log. A type is written as one line of positional numbers or as a
 * brace block whose method word decides which keys are needed. Types are counted from 1, because
 * entry 0 holds values for the whole table, and slot 0 of a series repeats its last value. The
 * shared texts are edited by search and replace and their line positions appear in expected
 * messages, so rewording or reordering them affects tests far below.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/ModelFixture.h"
#include "tables/LanduseTable.h"

namespace {

using Series = LanduseSeries;
using V = std::vector<double>;

// Reads "[landuse_table]" from a control file text; keeps the failure code.
struct TableRun {
  // Declared before the table because members are destroyed in reverse order: the table goes
  // first, while the model it was read from still exists. The tests also take the console text,
  // the diagnostics and the folder of the control file from it.
  kavro_test::TinyModel model;
  std::unique_ptr<LanduseTable> table;
  // Stays 0 when Read ends without a ModelError. The tests expect 17 when the section or its count
  // cannot be read and 29 when one of its types cannot.
  int code = 0;
  explicit TableRun(const std::string& text, int32_t variant = 2) : model(2, 2, text) {
    try {
      // When Read throws a ModelError, the assignment does not happen: the table pointer stays
      // null and only the code is kept, so a test can still examine the log. An exception of
      // another type is not caught here and reaches the test itself.
      table = LanduseTable::Read(*model.object, variant);
    } catch (const ModelError& e) {
      code = e.code();
    }
  }
  std::string Log() const { return model.console.str(); }
  // Needs a table that was read, since a failed read leaves a null pointer that would be
  // dereferenced here. That is why tests assert that the code is 0 before they index. Index 0 is
  // the table-wide entry, so the first land-use type is index 1.
  const LanduseTableEntry& operator[](int32_t i) const { return (*table)[i]; }
};

// The numbers stand by position: code, name, one albedo, twelve monthly resistances (81 to 92),
// four fix-point days, then four values each for LAI, Z0, VCF and root depth, and last RootDist
// (0.25) and HReduDry (300). Several tests replace pieces such as "10 grass 0.2", "85 86" or "1
// 120 240 366" or cut it at a fixed character, so the spelling and the two-digit code matter.
const std::string kOldLine =
    "10 grass 0.2 81 82 83 84 85 86 87 88 89 90 91 92 1 120 240 366 1 2 3 4 0.01 0.02 0.03 0.04 "
    "0.5 0.6 0.7 0.8 0.1 0.2 0.3 0.4 0.25 300 extra values are ignored\n";

// The keys every block needs, with four fix points.
const std::string kRequired =
    "  JulDays = 1 100 200 366;\n"
    "  RootDist = 1.5; TReduWet = 0.9; HReduDry = 345;\n"
    "  Albedo = 0.15 0.16 0.17 0.18;\n"
    "  rsc = 70 71 72 73;\n"
    "  LAI = 2 5 6 3;\n"
    "  Z0 = 1 1.1 1.2 1.3;\n"
    "  VCF = 0.8 0.81 0.82 0.83;\n"
    "  RootDepth = 1 1.2 1.4 1.6;\n"
    "  AltDep = 0.01 0.02 -0.01 -0.02;\n";

std::string Block(const std::string& head, const std::string& keys) { return head + " {\n" + keys + "}\n"; }

std::string Section(int n, const std::string& types) {
  return "[other_section]\n1\n[landuse_table]\n" + std::to_string(n) + " number of land use types\n" + types +
         "[next_section]\n";
}

TEST(LanduseTable, OldFormatLine) {
  TableRun run(Section(1, kOldLine));
  ASSERT_EQ(run.code, 0) << run.Log();
  ASSERT_EQ(run.table->Count(), 1);
  // The code of entry 0 is the number of types in the table, here 1, and not the code of a land
  // use.
  EXPECT_EQ(run[0].GetCode(), 1);
  const LanduseTableEntry& e = run[1];
  EXPECT_EQ(e.GetCode(), 10);
  EXPECT_EQ(e.GetName(), "grass");
  EXPECT_EQ(e.GetMethod(), 1);
  EXPECT_EQ(e.GetFixPointCount(), 4);
  // The day list also has a slot 0, but it holds 0 and does not repeat the last day as the value
  // series do. The four days 1, 120, 240 and 366 thus sit at indices 1 to 4.
  EXPECT_EQ(e.FixPointDays(), (std::vector<int32_t>{0, 1, 120, 240, 366}));
  EXPECT_EQ(e.ShiftedFixPointDays(), e.FixPointDays());
  // The line gives a single albedo, which fills the slots of all four fix points and slot 0, five
  // in total. Exact comparison of doubles works here because the number is read from the same
  // decimal text as the literal and not calculated.
  EXPECT_EQ(e.Series(Series::kAlbedo), V(5, 0.2));
  // Monthly values take 14 slots, so that the year closes at both ends: slot 0 repeats December
  // (92), slots 1 to 12 are the months, and slot 13 repeats January (81).
  const V monthly{92, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 81};
  EXPECT_EQ(e.Series(Series::kRsc), monthly);
  EXPECT_EQ(e.Series(Series::kRsEvaporation), monthly);  // repeats the canopy values
  // Four fix points give five slots: the last value, 4, is put in front of 1 2 3 4. The three
  // series below follow the same pattern.
  EXPECT_EQ(e.Series(Series::kLAI), (V{4, 1, 2, 3, 4}));
  EXPECT_EQ(e.Series(Series::kZ0), (V{0.04, 0.01, 0.02, 0.03, 0.04}));
  EXPECT_EQ(e.Series(Series::kVCF), (V{0.8, 0.5, 0.6, 0.7, 0.8}));
  EXPECT_EQ(e.Series(Series::kRootDepth), (V{0.4, 0.1, 0.2, 0.3, 0.4}));
  // The line holds no AltDep numbers, so the reader supplies them: 0.025 at the first two fix
  // points and -0.025 at the last two, with slot 0 repeating the last.
  EXPECT_EQ(e.Series(Series::kAltDep), (V{-0.025, 0.025, 0.025, -0.025, -0.025}));
  EXPECT_EQ(e.GetRootDist(), 0.25);
  EXPECT_EQ(e.GetHReduDry(), 300.0);
  EXPECT_EQ(e.GetTReduWet(), 0.95);
  EXPECT_EQ(e.GetLimitReduWet(), 0.0);
  EXPECT_EQ(e.GetCultivation(), 0);
  EXPECT_EQ(e.GetStricklerCoefficient(), 0.0);
  EXPECT_EQ(e.GetInternalParameterMask(), 255);
  EXPECT_EQ(e.GetStopVegetationPeriodForBalance(), 1000);
  EXPECT_EQ(e.GetForcingThreshold(1), -1.0);
  // values the old format does not give are defined all the same
  EXPECT_EQ(e.Series(Series::kRsInterception), V(14, 20.0));
  EXPECT_EQ(e.Series(Series::kNFactor), V(5, -9999.9));
  // Starting from -1 and a null pointer shows that the call writes both outputs. Even with a count
  // of 0 the pointer must lead to a readable slot 0, which is read just below.
  int32_t count = -1;
  const int32_t* days = nullptr;
  e.GetSoilTillageDays(count, days);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(days[0], -9999);
  double a = 0, b = 0, c = 0;
  e.GetRoughCoeff2(a, b, c);
  EXPECT_EQ(V({a, b, c}), (V{0.0198, 0.712, 0.142}));
  // an old-format first type sets the table-wide reset day 1
  EXPECT_EQ(run[0].GetJDVegetationResetForBalance(), 1);
  EXPECT_EQ(run[0].GetJDVegetationWriteForBalance(), 365);
}

TEST(LanduseTable, OldFormatOtherModelVariantEndsAfterRootDepth) {
  // Ends after the four root depths (4 4 4 4), so the two numbers for RootDist and HReduDry are
  // absent. Variant 1 accepts this and leaves RootDist at 0.
  const std::string line = "7 bare 0.3 1 2 3 4 5 6 7 8 9 10 11 12 1 2 3 4 1 1 1 1 2 2 2 2 0.3 0.3 0.3 0.3 4 4 4 4\n";
  TableRun run(Section(1, line), 1);
  ASSERT_EQ(run.code, 0) << run.Log();
  EXPECT_EQ(run[1].GetRootDist(), 0.0);
  EXPECT_EQ(run[1].Series(Series::kRootDepth), V(5, 4.0));
  EXPECT_EQ(TableRun(Section(1, line), 2).code, 29);  // variant 2 needs two more values
}

// The block holds nothing but the required keys, so the values checked in the second half come
// from the reader's defaults. A changed default must be changed here too.
TEST(LanduseTable, VariableDayCountBlockWithDefaults) {
  TableRun run(Section(1, Block("20 forest method = VariableDayCount", kRequired)));
  ASSERT_EQ(run.code, 0) << run.Log();
  const LanduseTableEntry& e = run[1];
  EXPECT_EQ(e.GetCode(), 20);
  EXPECT_EQ(e.GetName(), "forest");
  EXPECT_EQ(e.GetMethod(), 2);
  EXPECT_EQ(e.GetTStart(), -1);
  EXPECT_FALSE(e.GetPhenologyStartFlag());
  EXPECT_EQ(e.FixPointDays(), (std::vector<int32_t>{0, 1, 100, 200, 366}));
  EXPECT_EQ(e.Series(Series::kAlbedo), (V{0.18, 0.15, 0.16, 0.17, 0.18}));
  EXPECT_EQ(e.Series(Series::kRsc), (V{73, 70, 71, 72, 73}));
  EXPECT_EQ(e.Series(Series::kAltDep), (V{-0.02, 0.01, 0.02, -0.01, -0.02}));
  EXPECT_EQ(e.GetRootDist(), 1.5);
  EXPECT_EQ(e.GetTReduWet(), 0.9);
  EXPECT_EQ(e.GetHReduDry(), 345.0);
  // defaults of the optional keys
  EXPECT_EQ(e.Series(Series::kRsInterception), V(5, 20.0));
  EXPECT_EQ(e.Series(Series::kRsEvaporation), V(5, 200.0));
  EXPECT_EQ(e.Series(Series::kStemDiameter), V(5, 0.01));
  EXPECT_EQ(e.Series(Series::kResidueCoverage), V(5, 0.01));
  EXPECT_EQ(e.Series(Series::kNFactor), V(5, -9999.9));
  // A method without forcing thresholds leaves this series empty instead of filling it with a
  // default, unlike the optional series above.
  EXPECT_TRUE(e.Series(Series::kForcingThreshold).empty());
  EXPECT_EQ(e.GetLimitReduWet(), 0.0);
  EXPECT_EQ(e.GetInternalParameterMask(), 255);
  // The default text has a 1 for each of the eight parameters; read as binary, it gives the mask
  // 255 checked above.
  EXPECT_EQ(e.GetInternalParameterText(), "11111111");
  EXPECT_EQ(e.GetStartVegetationPeriodForBalance(), 0);
  EXPECT_EQ(e.GetStopVegetationPeriodForBalance(), 0);
  EXPECT_EQ(e.GetJDVegetationResetForBalance(), -1);
  EXPECT_EQ(e.GetJDVegetationWriteForBalance(), -1);
  EXPECT_EQ(e.GetIntercepCap(), -1.0);
  EXPECT_EQ(e.GetStressFactorDynPhen(), 0.0);
  EXPECT_EQ(e.GetCultivation(), 3);
  EXPECT_EQ(e.GetCropDistX(), 0.3);
  EXPECT_EQ(e.GetCropDistY(), 0.3);
  EXPECT_EQ(e.GetStricklerCoefficient(), 10.0);
  EXPECT_EQ(e.GetDragCoefficient(), 1.5);
  EXPECT_EQ(e.GetNFactorFreezing(), -9999.9);
  EXPECT_EQ(e.GetNFactorThawing(), -9999.9);
  double a = 0, b = 0, c = 0;
  e.GetRoughCoeff1(a, b, c);
  EXPECT_EQ(V({a, b, c}), (V{0.0198, 0.712, 0.142}));
  int32_t count = -1;
  const int32_t* days = nullptr;
  e.GetSoilTillageDays(count, days);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(days[0], -9999);
  EXPECT_EQ(e.GetDynamicFixPoint(), 0);
  // without a positive balance day anywhere the table takes 1 and 365
  EXPECT_EQ(run[0].GetJDVegetationResetForBalance(), 1);
  EXPECT_EQ(run[0].GetJDVegetationWriteForBalance(), 365);
}

// The optional values differ from the defaults checked in the previous test, so a key that was
// ignored would show up as its default instead of passing unnoticed.
TEST(LanduseTable, OptionalKeysGiven) {
  const std::string keys = kRequired +
                           "  LimitReduWet = 0.4; StartVegetationPeriodForBalance = 2;\n"
                           "  StopVegetationPeriodForBalance = 4; IntercepCap = 0.35; StressFactorDynPhen = 0.7;\n"
                           "  useInternalParameters = 10100000;\n"
                           "  rs_interception = 21 22 23 24; rs_evaporation = 201 202 203 204;\n"
                           "  SoilTillage = 100 250;\n"
                           "  SR_cultivation = nonconserving; SR_CropDistX = 0.5; SR_CropDistY = 0.6;\n"
                           "  SR_K_ST = 12; SR_C_WR = 1.7; SR_rough_coeff1 = 0.1 0.2 0.3; SR_rough_coeff2 = 1 2 3;\n"
                           "  SR_StemDiameter = 0.02 0.03 0.04 0.05; SR_ResidCovrg = 0.1 0.2 0.3 0.4;\n"
                           "  n-factor = 0.5 0.6 0.7 0.8; nf_freezing = 0.9; nf_thawing = 1.1;\n";
  TableRun run(Section(1, Block("21 field method = VariableDayCount", keys)));
  ASSERT_EQ(run.code, 0) << run.Log();
  const LanduseTableEntry& e = run[1];
  EXPECT_EQ(e.GetLimitReduWet(), 0.4);
  EXPECT_EQ(e.GetStartVegetationPeriodForBalance(), 2);
  EXPECT_EQ(e.GetStopVegetationPeriodForBalance(), 4);
  EXPECT_EQ(e.GetIntercepCap(), 0.35);
  EXPECT_EQ(e.GetStressFactorDynPhen(), 0.7);
  // The first character is the highest of eight bits, so 10100000 gives 128 + 32 = 160.
  EXPECT_EQ(e.GetInternalParameterMask(), 160);
  EXPECT_TRUE(e.UsesInternalParameters(LanduseTableEntry::kBitZ0 | LanduseTableEntry::kBitVCF));
  EXPECT_FALSE(e.UsesInternalParameters(LanduseTableEntry::kBitLAI));
  EXPECT_EQ(e.Series(Series::kRsInterception), (V{24, 21, 22, 23, 24}));
  EXPECT_EQ(e.Series(Series::kRsEvaporation), (V{204, 201, 202, 203, 204}));
  int32_t count = 0;
  const int32_t* days = nullptr;
  e.GetSoilTillageDays(count, days);
  ASSERT_EQ(count, 2);
  // The count covers the two given days only, but three slots are read: slot 0 holds the last
  // tillage day moved back by one year of 366 days, 250 - 366 = -116. It stands before day 100, so
  // the list still rises.
  EXPECT_EQ(std::vector<int32_t>(days, days + 3), (std::vector<int32_t>{250 - 366, 100, 250}));
  EXPECT_EQ(e.GetCultivation(), 2);
  EXPECT_EQ(e.GetCropDistX(), 0.5);
  EXPECT_EQ(e.GetCropDistY(), 0.6);
  EXPECT_EQ(e.GetStricklerCoefficient(), 12.0);
  EXPECT_EQ(e.GetDragCoefficient(), 1.7);
  double a = 0, b = 0, c = 0;
  e.GetRoughCoeff1(a, b, c);
  EXPECT_EQ(V({a, b, c}), (V{0.1, 0.2, 0.3}));
  e.GetRoughCoeff2(a, b, c);
  EXPECT_EQ(V({a, b, c}), (V{1, 2, 3}));
  EXPECT_EQ(e.Series(Series::kStemDiameter), (V{0.05, 0.02, 0.03, 0.04, 0.05}));
  EXPECT_EQ(e.Series(Series::kResidueCoverage), (V{0.4, 0.1, 0.2, 0.3, 0.4}));
  EXPECT_EQ(e.Series(Series::kNFactor), (V{0.8, 0.5, 0.6, 0.7, 0.8}));
  EXPECT_EQ(e.GetNFactorFreezing(), 0.9);
  EXPECT_EQ(e.GetNFactorThawing(), 1.1);
}

// The decoys extend a key name on either side: maxLAI and xrsc in front, Albedo_snow and
// RootDistance behind. Because they come first in the block, a plain text search would take LAI as
// 9 or RootDist as 7 rather than the values from kRequired.
TEST(LanduseTable, KeysAreMatchedAsWholeNames) {
  // Longer keys that contain a key's name stand first; they must not be taken for it.
  const std::string keys =
      "  maxLAI = 9 9 9 9; Albedo_snow = 0.9 0.9 0.9 0.9; xrsc = 1 1 1 1; RootDistance = 7;\n" + kRequired;
  TableRun run(Section(1, Block("22 meadow method = VariableDayCount", keys)));
  ASSERT_EQ(run.code, 0) << run.Log();
  EXPECT_EQ(run[1].Series(Series::kLAI), (V{3, 2, 5, 6, 3}));
  EXPECT_EQ(run[1].Series(Series::kAlbedo), (V{0.18, 0.15, 0.16, 0.17, 0.18}));
  EXPECT_EQ(run[1].Series(Series::kRsc), (V{73, 70, 71, 72, 73}));
  EXPECT_EQ(run[1].GetRootDist(), 1.5);
}

TEST(LanduseTable, FixPointCountSetsTheSeriesLength) {
  // Five days instead of four: the number of values in JulDays sets how many each other series
  // must have, and the stored series get six slots, including optional ones filled by default.
  std::string keys =
      "JulDays = 1 60 120 240 366; RootDist = 1; TReduWet = 1; HReduDry = 1;\n"
      "Albedo = 0.1 0.2 0.3 0.4 0.5; rsc = 1 2 3 4 5; LAI = 1 2 3 4 5; Z0 = 1 2 3 4 5; VCF = 0.1 0.2 0.3 0.4 0.5;\n"
      "RootDepth = 1 2 3 4 5; AltDep = 1 2 3 4 5;\n";
  TableRun five(Section(1, Block("23 x method = VariableDayCount", keys)));
  ASSERT_EQ(five.code, 0) << five.Log();
  EXPECT_EQ(five[1].GetFixPointCount(), 5);
  EXPECT_EQ(five[1].Series(Series::kVCF), (V{0.5, 0.1, 0.2, 0.3, 0.4, 0.5}));
  EXPECT_EQ(five[1].Series(Series::kRsEvaporation), V(6, 200.0));
  // An index outside the fix points is answered with a fixed value rather than a failure: -1 for a
  // day past the fifth, and 0 for AltDep at -1. Index 5 is still valid, as the values are counted
  // from 1.
  EXPECT_EQ(five[1].GetFixPointDay(6), -1);
  EXPECT_EQ(five[1].GetAltDep(5), 5.0);
  EXPECT_EQ(five[1].GetAltDep(-1), 0.0);
  // a series of four values is short of the fifth
  keys.replace(keys.find("LAI = 1 2 3 4 5"), 15, "LAI = 1 2 3 4");
  // LAI now has four values against five days. The type is refused as a whole, and the logged
  // entry shows its code and then the block's text from the opening brace on.
  TableRun short4(Section(1, Block("23 x method = VariableDayCount", keys)));
  EXPECT_EQ(short4.code, 29);
  EXPECT_NE(short4.Log().find("landuse table code 23: some values could not be read\n{"), std::string::npos)
      << short4.Log();
}

// The keys that the tests of DynamicPhenology_1, _2 and _4 add to kRequired. The
// DynamicPhenology_3 test writes its own list, which has no F* and is still accepted.
const std::string kPhenology1 =
    "F* = 150; DP1_t1_dorm = 300; DP1_T_Bf = 5; JDReset_TStart = 280; maxStartJDforDP1 = 170;\n";

TEST(LanduseTable, DynamicPhenology1FindsTheDynamicFixPoint) {
  std::string keys = kRequired + kPhenology1;
  // The 13 is the length of the text being replaced, "1 100 200 366". A negative day marks the fix
  // point whose date is dynamic.
  keys.replace(keys.find("1 100 200 366"), 13, "1 -30 40 366");
  TableRun run(Section(1, Block("30 beech method = DynamicPhenology_1", keys)));
  ASSERT_EQ(run.code, 0) << run.Log();
  const LanduseTableEntry& e = run[1];
  EXPECT_EQ(e.GetMethod(), 3);
  // Counted from 1 like the fix points themselves: in 1 -30 40 366 the negative day is the second
  // value.
  EXPECT_EQ(e.GetDynamicFixPoint(), 2);
  EXPECT_EQ(e.GetFStar(), 150.0);
  EXPECT_EQ(e.GetDP1_t1_dorm(), 300);
  EXPECT_EQ(e.GetDP1_T_Bf(), 5.0);
  EXPECT_EQ(e.GetJDResetTStart(), 280);
  EXPECT_EQ(e.GetMaxStartJDforDP1(), 170);

  // a negative last day is not the dynamic fix point but a day, and no day
  // of the year
  keys.replace(keys.find("1 -30 40 366"), 12, "1 30 40 -366");
  TableRun last(Section(1, Block("31 oak method = DynamicPhenology_1", keys)));
  EXPECT_EQ(last.code, 29);
  EXPECT_NE(last.Log().find("landuse type 31: key \"JulDays\": day -366 (value 4) is not a day of the year"),
            std::string::npos)
      << last.Log();
}

TEST(LanduseTable, DynamicPhenology2OffsetsDefaultWithInformation) {
  // The two offsets are left out on purpose. Unlike the other DP2 keys they are not required: the
  // reader falls back to -3.4 and 12 and says so in the log, naming the land use.
  const std::string keys =
      kRequired + kPhenology1 +
      "DP2_t0_dorm = 1; DP2_t1_dorm = 2; DP2_T_Bf = 3; DP2_T_Bc = 4; DP2_Par_a = 5; DP2_Par_b = 6;\n";
  TableRun run(Section(1, Block("40 spruce method = DynamicPhenology_2", keys)));
  ASSERT_EQ(run.code, 0) << run.Log();
  const LanduseTableEntry& e = run[1];
  EXPECT_EQ(e.GetMethod(), 4);
  EXPECT_EQ(e.GetDP2_t0_dorm(), 1);
  EXPECT_EQ(e.GetDP2_t1_dorm(), 2);
  EXPECT_EQ(e.GetDP2_T_Bf(), 3.0);
  EXPECT_EQ(e.GetDP2_T_Bc(), 4.0);
  EXPECT_EQ(e.GetDP2_Par_a(), 5.0);
  EXPECT_EQ(e.GetDP2_Par_b(), 6.0);
  EXPECT_EQ(e.GetDP2_Offset_1(), -3.4);
  EXPECT_EQ(e.GetDP2_Offset_2(), 12.0);
  EXPECT_NE(run.Log().find("parameter \"DP2_Offset_1\" not found for land use 40; Using default of -3.4"),
            std::string::npos)
      << run.Log();
  EXPECT_NE(run.Log().find("parameter \"DP2_Offset_2\" not found for land use 40; Using default of 12"),
            std::string::npos);

  // With both offsets given, their values must be used and the log must hold no word of a default.
  TableRun given(
      Section(1, Block("41 pine method = DynamicPhenology_2", keys + "DP2_Offset_1 = -2; DP2_Offset_2 = 10;\n")));
  ASSERT_EQ(given.code, 0) << given.Log();
  EXPECT_EQ(given[1].GetDP2_Offset_1(), -2.0);
  EXPECT_EQ(given[1].GetDP2_Offset_2(), 10.0);
  EXPECT_EQ(given.Log().find("Using default"), std::string::npos);
}

TEST(LanduseTable, DynamicPhenology3And4ReadTheirKeys) {
  // Written out in full and not built on kRequired. For this method the days must begin with 1 and
  // end with 366, and ForcingThreshold must have one value per fix point.
  const std::string dp3 =
      "JulDays = 1 100 200 366; RootDist = 1; TReduWet = 1; HReduDry = 1; ForcingThreshold = 0 50 100 0;\n"
      "Albedo = 0.1 0.2 0.3 0.4; rsc = 1 2 3 4; LAI = 1 2 3 4; Z0 = 1 2 3 4; VCF = 0.1 0.2 0.3 0.4;\n"
      "RootDepth = 1 2 3 4;\n"
      "AltDep = 0 0 0 0; DP1_t1_dorm = 1; DP1_T_Bf = 2; JDReset_TStart = 3; maxStartJDforDP1 = 4;\n";
  TableRun three(Section(1, Block("50 crop method = DynamicPhenology_3", dp3)));
  ASSERT_EQ(three.code, 0) << three.Log();
  EXPECT_EQ(three[1].GetMethod(), 5);
  // The given values 0 50 100 0 take slots 1 to 4, and the leading 0 is the repeated last value.
  // Threshold 2 is therefore 50, while index 5 lies past the fourth fix point and yields -1.
  EXPECT_EQ(three[1].Series(Series::kForcingThreshold), (V{0, 0, 50, 100, 0}));
  EXPECT_EQ(three[1].GetForcingThreshold(2), 50.0);
  EXPECT_EQ(three[1].GetForcingThreshold(5), -1.0);
  EXPECT_EQ(three[1].GetDynamicFixPoint(), 0);

  const std::string dp4 = kRequired + kPhenology1 +
                          "DP4_t0_dorm = 1; DP4_t1_dorm = 2; DP4_T0 = 3.5; DP4_T1 = 4.5; DP4_Par_a = 5.5;\n"
                          "DP4_Par_b = 6.5; DP4_T_xylstop = 7.5; DP4_t_xs1 = 8; DP4_SPSLF = 9;\n";
  TableRun four(Section(1, Block("60 larch method = DynamicPhenology_4", dp4)));
  ASSERT_EQ(four.code, 0) << four.Log();
  const LanduseTableEntry& e = four[1];
  EXPECT_EQ(e.GetMethod(), 6);
  // No day in kRequired is negative, so this method finds no dynamic fix point and reports -1. The
  // methods VariableDayCount and DynamicPhenology_3 report 0 instead, so code that reads the value
  // must tell the two apart.
  EXPECT_EQ(e.GetDynamicFixPoint(), -1);
  // The whole-number parameters are cast to double so that all nine can be compared in one list,
  // in the order in which the block gives them.
  EXPECT_EQ(std::vector<double>({double(e.GetDP4_t0_dorm()), double(e.GetDP4_t1_dorm()), e.GetDP4_T0(), e.GetDP4_T1(),
                                 e.GetDP4_Par_a(), e.GetDP4_Par_b(), e.GetDP4_T_xylstop(), double(e.GetDP4_t_xs1()),
                                 double(e.GetDP4_SPSLF())}),
            (V{1, 2, 3.5, 4.5, 5.5, 6.5, 7.5, 8, 9}));
  EXPECT_EQ(e.GetForcingThreshold(1), -1.0);
}

TEST(LanduseTable, CultivationWordsAndParameterMask) {
  // Each case adds a single item to a complete block, so the other expected number is the default:
  // 3 for the cultivation or 255 for the mask. Mask texts are filled from the left: a lone 1 sets
  // the highest bit, 128, and "1 0 1" has its ones at the first and fifth characters, 128 + 8 =
  // 136. A leading x is skipped, so x01000001 gives 64 + 1 = 65, and the ninth 1 of a longer text
  // adds nothing.
  const struct {
    const char* item;
    int32_t cultivation;
    int32_t mask;
  } cases[] = {
      {"SR_cultivation = nonconserving;", 2, 255},   {"SR_cultivation = conserving;", 1, 255},
      {"SR_cultivation = other;", 3, 255},           {"useInternalParameters = 1;", 3, 128},
      {"useInternalParameters = 1 0 1;", 3, 136},  // blanks count as 0
      {"useInternalParameters = x01000001;", 3, 65}, {"useInternalParameters = 111111111;", 3, 255},
      {"useInternalParameters = 00000000;", 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    TableRun run(Section(1, Block("70 t method = VariableDayCount", kRequired + c.item + "\n")));
    ASSERT_EQ(run.code, 0) << run.Log();
    EXPECT_EQ(run[1].GetCultivation(), c.cultivation);
    EXPECT_EQ(run[1].GetInternalParameterMask(), c.mask);
  }
  // The stored text is the bare digits, without the x in front and the blank before the semicolon.
  // It is not filled up to eight characters, although the mask made from it counts eight bits.
  TableRun text(Section(1, Block("70 t method = VariableDayCount", kRequired + "useInternalParameters = x101 ;")));
  EXPECT_EQ(text[1].GetInternalParameterText(), "101");
}

TEST(LanduseTable, MixedTableAndTableWideBalanceDays) {
  // Mixes the layouts to show that each type takes exactly its own text: two blocks over several
  // lines, one block closed on its first line, and a one-line type directly after it. If the third
  // type read on past its brace, it would swallow the fourth.
  const std::string types = Block("1 a method = VariableDayCount", kRequired) +
                            Block("2 b method = VariableDayCount",
                                  kRequired + "JDVegetationResetForBalance = 100; JDVegetationWriteForBalance = 0;") +
                            "3 c method = VariableDayCount { JulDays = 1 100 200 366;"
                            " RootDist = 1; TReduWet = 1; HReduDry = 1; Albedo = 1 1 1 1; rsc = 1 1 1 1; "
                            "LAI = 1 1 1 1; Z0 = 1 1 1 1; VCF = 1 1 1 1; RootDepth = 1 1 1 1; AltDep = 0 0 0 0; "
                            "JDVegetationResetForBalance = 200; JDVegetationWriteForBalance = 300; }\n" +
                            kOldLine;
  TableRun run(Section(4, types));
  ASSERT_EQ(run.code, 0) << run.Log();
  ASSERT_EQ(run.table->Count(), 4);
  EXPECT_EQ(run[0].GetCode(), 4);
  EXPECT_EQ(run[3].GetCode(), 3);  // a block on one line takes no further lines
  EXPECT_EQ(run[3].GetJDVegetationResetForBalance(), 200);
  EXPECT_EQ(run[4].GetCode(), 10);
  EXPECT_EQ(run[4].GetMethod(), 1);
  // The two table-wide days are settled independently of each other. The first type gives neither,
  // so the reset day is the second type's 100. The second type's write day of 0 is not positive
  // and is passed over, which leaves the third type's 300. The one-line type at the end does not
  // replace either of them.
  EXPECT_EQ(run[0].GetJDVegetationResetForBalance(), 100);
  EXPECT_EQ(run[0].GetJDVegetationWriteForBalance(), 300);
}

TEST(LanduseTable, EmptyTable) {
  // A count of 0 is valid. Entry 0 exists even then, with the code 0 for no types and the balance
  // days 1 and 365 as in a table that sets none.
  TableRun run(Section(0, ""));
  ASSERT_EQ(run.code, 0) << run.Log();
  EXPECT_EQ(run.table->Count(), 0);
  EXPECT_EQ(run[0].GetCode(), 0);
  EXPECT_EQ(run[0].GetJDVegetationResetForBalance(), 1);
  EXPECT_EQ(run[0].GetJDVegetationWriteForBalance(), 365);
}

// Malformed tables: the code and a piece of the message that must be logged.
struct Malformed {
  // Passed to SCOPED_TRACE, so a failed check in the loop tells which case it belongs to.
  const char* name;
  std::string control;
  int code;
  // Searched for as a piece of the log, so it need not be the whole entry. The test of value
  // ranges puts "landuse type 80: " in front unless the text already begins with "landuse type".
  std::string message;
};

// Builds a type 80 with one edit to kRequired. The first occurrence is replaced, and a text that
// does not occur makes std::string::replace throw std::out_of_range, so the search texts must
// follow any change to kRequired. To add a key, cases replace "AltDep" with the new item followed
// by "AltDep", which leaves the required key in place.
std::string WithRequired(const std::string& find, const std::string& replace) {
  std::string keys = kRequired;
  keys.replace(keys.find(find), find.size(), replace);
  return Section(1, Block("80 bad method = VariableDayCount", keys));
}

TEST(LanduseTable, MalformedTablesFailWithTheirCode) {
  // The start of the entry for a block that was refused: the type's code, then the block's text
  // from its brace. A one-line type is quoted by its line instead.
  const std::string m1 = "landuse table code 80: some values could not be read\n{";
  const std::string name200(200, 'n');
  // Faults in the heading or count give 17, those inside a type 29. When no code could be read
  // from a type, the entry names the type's position instead: a count of 2 with only one type
  // fails as code 2 at the end of the file, and "x8" in the first type fails as code 1. Optional
  // keys are no more lenient than required ones once present: a wrong number of values or an
  // unreadable word ends the read rather than bringing in the default.
  const Malformed cases[] = {
      {"no section", "[other]\n1\n", 17, "error in control file, [landuse_table]; (EOF)not found!"},
      {"count not a number", "[landuse_table]\nmany\n" + kOldLine, 17, "number of land use types"},
      {"negative count", "[landuse_table]\n-2\n", 17, "is negative"},
      {"fewer types than counted", Section(2, kOldLine).substr(0, Section(2, kOldLine).find("[next")), 29,
       "landuse table code 2: some values could not be read\n(EOF)"},
      {"block without closing brace", "[landuse_table]\n1\n80 x method = VariableDayCount {\n" + kRequired, 29,
       "landuse table code 80: some values could not be read\n{"},
      {"old line too short", Section(1, "10 grass 0.2 1 2 3\n"), 29,
       "landuse table code 10: some values could not be read\n10 grass 0.2 1 2 3"},
      {"old line with a bad value",
       Section(1,
               "10 grass 0.2 81 82 83 84 85 8O 87 88 89 90 91 92 1 120 240 366 "
               "1 2 3 4 0.01 0.02 0.03 0.04 0.5 0.6 0.7 0.8 0.1 0.2 0.3 0.4 0.25 300\n"),
       29, "landuse table code 10: some values could not be read"},
      {"old line with a fractional day",
       Section(1,
               "10 grass 0.2 81 82 83 84 85 86 87 88 89 90 91 92 1 120.5 240 366 "
               "1 2 3 4 0.01 0.02 0.03 0.04 0.5 0.6 0.7 0.8 0.1 0.2 0.3 0.4 0.25 300\n"),
       29, "landuse table code 10: some values"},
      {"method word without brace", Section(1, "grass VariableDayCount method\n"), 29,
       "landuse table code 1: some values could not be read\ngrass VariableDayCount method"},
      {"name too long", Section(1, "10 " + name200 + kOldLine.substr(8)), 29, "landuse table code 10: some values"},
      {"block without RootDist", WithRequired("RootDist = 1.5;", ""), 29, m1},
      {"only a longer key", WithRequired("RootDist = 1.5;", "RootDistance = 1.5;"), 29, m1},
      {"unreadable scalar", WithRequired("RootDist = 1.5;", "RootDist = 1.5.2;"), 29, m1},
      {"short series", WithRequired("LAI = 2 5 6 3;", "LAI = 2 5 6;"), 29, m1},
      {"series longer than the fix points", WithRequired("LAI = 2 5 6 3;", "LAI = 2 5 6 3 4;"), 29, m1},
      {"word in a series", WithRequired("LAI = 2 5 6 3;", "LAI = 2 5 x 3;"), 29, m1},
      {"commas in a series", WithRequired("LAI = 2 5 6 3;", "LAI = 2,5,6,3;"), 29, m1},
      {"no fix points", WithRequired("JulDays = 1 100 200 366;", "JulDays = ;"), 29, m1},
      {"fractional fix point", WithRequired("1 100 200", "1 100.5 200"), 29, m1},
      {"short optional series", WithRequired("AltDep", "rs_evaporation = 1 2 3; AltDep"), 29, m1},
      {"short rough coefficients", WithRequired("AltDep", "SR_rough_coeff1 = 1 2; AltDep"), 29, m1},
      {"four rough coefficients", WithRequired("AltDep", "SR_rough_coeff2 = 1 2 3 4; AltDep"), 29, m1},
      {"bad tillage day", WithRequired("AltDep", "SoilTillage = 100 2OO; AltDep"), 29, m1},
      {"bad optional scalar", WithRequired("AltDep", "SR_K_ST = fast; AltDep"), 29, m1},
      {"bad mask", WithRequired("AltDep", "useInternalParameters = yes; AltDep"), 29, m1},
      {"bad cultivation word", WithRequired("AltDep", "SR_cultivation = ploughed; AltDep"), 29,
       "no valid value for parameter \"SR_cultivation\" for land use 80"},
      {"code not a number", Section(1, Block("x8 bad method = VariableDayCount", kRequired)), 29,
       "landuse table code 1: some values could not be read\n{"},
      // the value that is not finite is named before the type's entry
      {"nan in a series", WithRequired("LAI = 2 5 6 3;", "LAI = 2 nan 6 3;"), 29,
       "landuse type 80: key \"LAI\": value \"nan\" is not a number"},
      {"infinite scalar", WithRequired("RootDist = 1.5;", "RootDist = inf;"), 29,
       "landuse type 80: key \"RootDist\": value \"inf\" is not a number"},
      {"infinite old line value",
       Section(1,
               "10 grass 0.2 81 82 83 84 85 -inf 87 88 89 90 91 92 1 120 240 366 "
               "1 2 3 4 0.01 0.02 0.03 0.04 0.5 0.6 0.7 0.8 0.1 0.2 0.3 0.4 0.25 300\n"),
       29, "landuse table code 10: some values could not be read\n10 grass 0.2 81 82 83 84 85 -inf"},
  };
  for (const Malformed& c : cases) {
    SCOPED_TRACE(c.name);
    TableRun run(c.control);
    EXPECT_EQ(run.code, c.code) << run.Log();
    EXPECT_NE(run.Log().find(c.message), std::string::npos) << run.Log();
  }
}

// A value the relations cannot take ends the set-up with an entry naming the
// land use, the key and the value, before the type's own entry.
TEST(LanduseTable, ValuesOutsideTheirRangeFailNamingTypeKeyAndValue) {
  const std::string type = "landuse type 80: ";
  // Replaces only the fix-point days of a DynamicPhenology_1 type, the method for which one
  // negative day is allowed.
  const auto dynamic = [](const std::string& days) {
    std::string keys = kRequired + kPhenology1;
    keys.replace(keys.find("1 100 200 366"), 13, days);
    return Section(1, Block("80 beech method = DynamicPhenology_1", keys));
  };
  // Changes one piece of the one-line type and wraps it in a section, so these cases fail as type
  // 10 and not as type 80.
  const auto oldLine = [](const std::string& from, const std::string& to) {
    std::string line = kOldLine;
    line.replace(line.find(from), from.size(), to);
    return Section(1, line);
  };
  // Positions in the messages count from 1 within the key's values. With a dynamic start, the
  // order is still checked across it: in 100 -1 40 80 the 40 right after the start may be lower
  // than 100, but the 80 that follows may not, and it is reported against value 1. Only one
  // negative day is accepted, so the -5 in 1 -1 40 -5 is treated as an ordinary day and refused.
  const Malformed cases[] = {
      {"negative albedo", WithRequired("0.16 0.17", "-0.16 0.17"), 29, "key \"Albedo\": -0.16 (value 2) is below 0"},
      {"fix-point days out of order", WithRequired("1 100 200 366", "1 240 120 366"), 29,
       "key \"JulDays\": day 120 (value 3) comes before day 240 (value 2); the days must not fall"},
      {"day 0", WithRequired("1 100 200 366", "0 100 200 366"), 29,
       "key \"JulDays\": day 0 (value 1) is not a day of the year (1 to 366)"},
      {"day 367", WithRequired("1 100 200 366", "1 100 200 367"), 29,
       "key \"JulDays\": day 367 (value 4) is not a day of the year"},
      {"negative day of a fixed method", WithRequired("1 100 200 366", "1 -1 200 366"), 29,
       "key \"JulDays\": day -1 (value 2) is not a day of the year"},
      {"day after the dynamic start before an earlier day", dynamic("100 -1 40 80"), 29,
       "key \"JulDays\": day 80 (value 4) comes before day 100 (value 1)"},
      {"a second negative day after the dynamic one", dynamic("1 -1 40 -5"), 29,
       "key \"JulDays\": day -5 (value 4) is not a day of the year"},
      {"TReduWet above 1", WithRequired("TReduWet = 0.9", "TReduWet = 1.5"), 29, "key \"TReduWet\": 1.5 is above 1"},
      {"negative LimitReduWet", WithRequired("AltDep", "LimitReduWet = -0.1; AltDep"), 29,
       "key \"LimitReduWet\": -0.1 is below 0"},
      {"Strickler coefficient 0", WithRequired("AltDep", "SR_K_ST = 0; AltDep"), 29,
       "key \"SR_K_ST\": 0 is not above 0"},
      {"negative crop distance", WithRequired("AltDep", "SR_CropDistY = -0.3; AltDep"), 29,
       "key \"SR_CropDistY\": -0.3 is not above 0"},
      {"negative drag coefficient", WithRequired("AltDep", "SR_C_WR = -1; AltDep"), 29,
       "key \"SR_C_WR\": -1 is below 0"},
      {"negative stem diameter", WithRequired("AltDep", "SR_StemDiameter = 0.01 -0.01 0 0; AltDep"), 29,
       "key \"SR_StemDiameter\": -0.01 (value 2) is below 0"},
      {"residue cover above 1", WithRequired("AltDep", "SR_ResidCovrg = 0 0 1.5 0; AltDep"), 29,
       "key \"SR_ResidCovrg\": 1.5 (value 3) is above 1"},
      {"tillage days out of order", WithRequired("AltDep", "SoilTillage = 280 110; AltDep"), 29,
       "key \"SoilTillage\": day 110 (value 2) comes before day 280 (value 1)"},
      {"tillage day 400", WithRequired("AltDep", "SoilTillage = 400; AltDep"), 29,
       "key \"SoilTillage\": day 400 (value 1) is not a day of the year"},
      {"one-line albedo above 1", oldLine("10 grass 0.2", "10 grass 1.2"), 29,
       "landuse type 10: key \"Albedo\": 1.2 (value 1) is above 1"},
      {"one-line days out of order", oldLine("1 120 240 366", "1 240 120 366"), 29,
       "landuse type 10: key \"JulDays\": day 120 (value 3) comes before day 240 (value 2)"},
  };
  for (const Malformed& c : cases) {
    SCOPED_TRACE(c.name);
    TableRun run(c.control);
    EXPECT_EQ(run.code, c.code);
    const std::string log = run.Log();
    // Messages for the one-line cases already name type 10 and are used as they are; the others
    // get the prefix for type 80.
    const std::string own = c.message.rfind("landuse type", 0) == 0 ? c.message : type + c.message;
    const size_t at = log.find(own);
    ASSERT_NE(at, std::string::npos) << log;
    // Searching from the position of the first entry checks the order as well: the cause must be
    // logged before the general entry for the type.
    EXPECT_NE(log.find(": some values could not be read\n", at), std::string::npos) << log;
  }
}

// A one-line type's value that is refused, or that is no number, is named
// with the control file and its line, in the type's one entry.
TEST(LanduseTable, AOneLineTypesRefusedValueNamesItsLineInOneEntry) {
  const auto oldLine = [](const std::string& from, const std::string& to) {
    std::string line = kOldLine;
    line.replace(line.find(from), from.size(), to);
    return line;
  };
  // Each pair holds a changed line and the cause expected for it. The last line stops after three
  // of its monthly values, so there is no bad value to quote and the message speaks of the line's
  // end.
  const std::pair<std::string, std::string> cases[] = {
      {oldLine("10 grass 0.2", "10 grass -0.2"), "key \"Albedo\": -0.2 (value 1) is below 0"},
      {oldLine("85 86", "85 nan"), "value \"nan\" is not a number"},
      {oldLine("1 120 240", "1 120.5 240"), "value \"120.5\" is not an integer"},
      {"10 grass 0.2 1 2 3\n", "the line ends before its last value"},
  };
  for (const auto& [line, cause] : cases) {
    SCOPED_TRACE(line);
    TableRun run(Section(1, line));
    EXPECT_EQ(run.code, 29);
    // the type stands on line 5 of the section's text
    const std::string entry = "landuse type 10: " + cause + " (" + (run.model.dir / "control.ini") +
                              ", line 5)\nlanduse table code 10: some values could not be read\n10 grass";
    // The expected text runs from the cause straight into the table message and the quoted line,
    // so it matches only if they are logged together. The diagnostics count of one then rules out
    // a second entry for the same fault.
    EXPECT_EQ(kavro_test::Occurrences(run.Log(), entry), 1u) << run.Log();
    EXPECT_EQ(kavro_test::Occurrences(run.model.Diagnostics(), "level=\"0\""), 1u) << run.Log();
  }
}

TEST(LanduseTable, ValuesAtTheirLimitsAndDaysFromTheDynamicStartAreAccepted) {
  // kRequired with its items replaced, keys added after it
  const auto keys = [](std::vector<std::pair<std::string, std::string>> replace, const std::string& more) {
    // Starts from a fresh copy of kRequired for each case. Every search text must occur in it,
    // since replacing at a position that was not found throws.
    std::string text = kRequired;
    for (const auto& [from, to] : replace) text.replace(text.find(from), from.size(), to);
    return text + more;
  };
  const std::string fixed = "80 t method = VariableDayCount", dynamic = "80 t method = DynamicPhenology_1";
  // The limits themselves are allowed: 0 and 1 for cover, albedo and residue, 1 for TReduWet.
  // Equal days in a row pass too, as in 1 100 100 366, because days must only not fall. In the
  // dynamic cases the day after the negative one may be lower than those before it: 40 after 100
  // is accepted, and so is a 280 after that, which is not below 100.
  const std::pair<std::string, std::string> cases[] = {
      {fixed, keys({{"VCF = 0.8 0.81 0.82 0.83", "VCF = 0 1 1 0"},
                    {"Albedo = 0.15 0.16 0.17 0.18", "Albedo = 0 0 1 1"},
                    {"LAI = 2 5 6 3", "LAI = 0 0 0 0"},
                    {"RootDepth = 1 1.2 1.4 1.6", "RootDepth = 0 0 0 0"},
                    {"Z0 = 1 1.1 1.2 1.3", "Z0 = 0 0 0 0"}},
                   "")},
      {fixed, keys({{"TReduWet = 0.9", "TReduWet = 1"}}, "LimitReduWet = 0; SR_C_WR = 0; SR_ResidCovrg = 0 1 0 1;")},
      {fixed, keys({{"1 100 200 366", "1 100 100 366"}}, "SoilTillage = 1 110 110 366;")},
      {dynamic, keys({{"1 100 200 366", "100 -1 40 280"}}, kPhenology1)},
      {dynamic, keys({{"1 100 200 366", "1 100 -1 40"}}, kPhenology1)},
  };
  for (const auto& [head, items] : cases) {
    SCOPED_TRACE(items);
    TableRun run(Section(1, Block(head, items)));
    EXPECT_EQ(run.code, 0) << run.Log();
  }
}

// Values the cells hold to their limits (leaf area and cover, roughness
// length, root depth) are taken, with a WARNING that names the key, the
// value, its line and what the cells take.
TEST(LanduseTable, ValuesTheCellsHoldToTheirLimitsAreTakenWithAWarning) {
  const std::pair<std::string, std::string> cases[] = {
      {WithRequired("LAI = 2 5 6 3;", "LAI = -4 5 6 3;"),
       "key \"LAI\": -4 (value 1) lies outside the advised 0 or above (%, line 10); the run goes on with it: the "
       "cells take 0"},
      {WithRequired("VCF = 0.8", "VCF = 1.9"),
       "key \"VCF\": 1.9 (value 1) lies outside the advised 0 to 1 (%, line 12); the run goes on with it: the cells "
       "take 1"},
      {WithRequired("Z0 = 1", "Z0 = 0"),
       "key \"Z0\": 0 (value 1) lies outside the advised above 0 (%, line 11); the run goes on with it: the cells "
       "take 0.01 m"},
      {WithRequired("1.4 1.6", "1.4 -1.6"),
       "key \"RootDepth\": -1.6 (value 4) lies outside the advised 0 to 10 (%, line 13); the run goes on with it: "
       "the cells take 0.01 m"},
  };
  for (const auto& [control, warning] : cases) {
    SCOPED_TRACE(warning);
    TableRun run(control);
    ASSERT_EQ(run.code, 0) << run.Log();
    std::string expected = "landuse type 80: " + warning;
    // Replaces the first percent sign only, so a warning text must contain exactly one.
    expected.replace(expected.find('%'), 1, run.model.dir / "control.ini");
    EXPECT_EQ(kavro_test::Occurrences(run.Log(), expected), 1u) << run.Log();
  }
}

TEST(LanduseTable, BlankLinesBetweenTypesDoNotCount) {
  // Blank lines, including those holding only spaces or a tab, appear before, between and inside
  // the types. If they were counted as types, the count of 3 would be used up before the last
  // block.
  TableRun run(Section(3, "\n  \t\n" + kOldLine + "\n\n" + Block("20 forest method = VariableDayCount", kRequired) +
                              " \n" + Block("30 meadow method = VariableDayCount", "\n" + kRequired + "\n")));
  ASSERT_EQ(run.code, 0) << run.Log();
  ASSERT_EQ(run.table->Count(), 3);
  EXPECT_EQ(run[1].GetCode(), 10);
  EXPECT_EQ(run[2].GetCode(), 20);
  EXPECT_EQ(run[3].GetCode(), 30);
  EXPECT_EQ(run[3].Series(Series::kLAI), (V{3, 2, 5, 6, 3}));
}

// A key given twice: the first value counts, and one WARNING names both
// lines of the control file and the one used.
TEST(LanduseTable, KeyGivenTwiceWarnsWithBothLines) {
  // the block's first line is line 5 of the control file, kRequired's LAI line 10
  TableRun run(Section(1, Block("80 twice method = VariableDayCount",
                                kRequired + "  LAI = 1 1 1 1; F* = 3;\n  RootDist = 2; RootDist = 3;\n")));
  ASSERT_EQ(run.code, 0) << run.Log();
  EXPECT_EQ(run[1].Series(Series::kLAI), (V{3, 2, 5, 6, 3}));
  // The later values 2 and 3 share a line, and neither replaces the 1.5 from kRequired.
  EXPECT_EQ(run[1].GetRootDist(), 1.5);
  const std::string log = run.Log();
  const std::string file = (run.model.dir / "control.ini");
  EXPECT_NE(log.find("landuse type 80 in [landuse_table]: key \"LAI\" is given twice (" + file +
                     ", lines 10 and 15); the first (line 10) is used"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("key \"RootDist\" is given 3 times (" + file + ", lines 7 and 16); the first (line 7) is used"),
            std::string::npos)
      << log;
  // a WARNING entry of the diagnostics file
  EXPECT_NE(run.model.Diagnostics().find("level=\"2\" description= \"landuse type 80 in [landuse_table]: key "
                                         "&quot;LAI&quot; is given twice"),
            std::string::npos);
  // a key of another method is not read, and not warned about
  EXPECT_EQ(log.find("\"F*\""), std::string::npos) << log;
  EXPECT_EQ(log.find("\"Albedo\" is given"), std::string::npos) << log;
}

// A code given to two types: the cells of the code take the later type,
// unless that one stands at the position equal to the code (the code check
// then leaves its cells and the earlier type's replacement stands).
TEST(LanduseTable, CodeGivenTwiceWarnsNamingTheDefinitionUsed) {
  // Cuts the two characters of the code 10 from kOldLine and puts another code in their place; the
  // rest of the line, with its newline, is unchanged.
  const auto line = [](int code) { return std::to_string(code) + kOldLine.substr(2); };
  struct Case {
    std::string types;  // the first type on line 5
    int count;
    std::string warning;  // after "control.ini, "
  };
  const Case cases[] = {
      {line(10) + "\n" + line(10), 2, "lines 5 and 7); the definition of line 7 is used"},
      {line(2) + line(2), 2, "lines 5 and 6); the definition of line 5 is used"},
      {line(7) + line(3) + line(7) + line(7), 4, "lines 5, 7 and 8); the definition of line 8 is used"},
      {line(1) + line(2), 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.types);
    TableRun run(Section(c.count, c.types));
    ASSERT_EQ(run.code, 0) << run.Log();
    const std::string log = run.Log();
    if (c.warning.empty()) {
      EXPECT_EQ(log.find("is defined"), std::string::npos) << log;
      continue;
    }
    // The position is kept so that the list of lines is looked for after this heading, and not in
    // some earlier entry that names the same file.
    const size_t at = log.find("[landuse_table]: land-use code ");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find((run.model.dir / "control.ini") + ", " + c.warning, at), std::string::npos) << log;
    // The search has to begin behind the words of the entry just found. The heading text is 31
    // characters long, and the offset of 40 leaves room for the code that comes after it.
    EXPECT_EQ(log.find("is defined", at + 40), std::string::npos) << log;  // one per code
  }
}

TEST(LanduseTable, PhenologyFailuresWriteTheirEntryBeforeTheTableEntry) {
  // Most cases leave out one key of the method or break its rule for the first and last day. The
  // two blocks with wrong days also lack Albedo and the other series, yet the message about the
  // day is expected, so the days must be checked before the missing series end the read. The last
  // case has no message of its own and expects just the entry for the type.
  const Malformed cases[] = {
      {"missing DP2_T_Bc",
       Section(1, Block("40 spruce method = DynamicPhenology_2",
                        kRequired + kPhenology1 +
                            "DP2_t0_dorm = 1; DP2_t1_dorm = 2; DP2_T_Bf = 3; DP2_Par_a = 5; "
                            "DP2_Par_b = 6;\n")),
       29, "parameter \"DP2_T_Bc\" not found for land use 40"},
      {"missing F*", Section(1, Block("41 beech method = DynamicPhenology_1", kRequired)), 29,
       "parameter \"F*\" not found for land use 41"},
      {"missing DP4_SPSLF",
       Section(1, Block("42 larch method = DynamicPhenology_4",
                        kRequired + kPhenology1 +
                            "DP4_t0_dorm = 1; DP4_t1_dorm = 2; DP4_T0 = 3.5; DP4_T1 = 4.5; "
                            "DP4_Par_a = 5.5; DP4_Par_b = 6.5; DP4_T_xylstop = 7.5; DP4_t_xs1 = 8;\n")),
       29, "parameter \"DP4_SPSLF\" not found for land use 42"},
      {"first day not 1",
       Section(1, Block("43 crop method = DynamicPhenology_3",
                        "JulDays = 15 366; RootDist = 1; TReduWet = 1; HReduDry = 1;")),
       29,
       "Error in Landuse Table (Code: 43): for Method DynamicPhenology_3 the first sample day (JulDay) must be 1 "
       "and not 15"},
      {"last day not 366",
       Section(1, Block("44 crop method = DynamicPhenology_3",
                        "JulDays = 1 365; RootDist = 1; TReduWet = 1; HReduDry = 1;")),
       29,
       "Error in Landuse Table (Code: 44): for Method DynamicPhenology_3 the last sample day (JulDay) must be 366 "
       "and not 365"},
      {"ForcingThreshold missing",
       Section(1, Block("45 crop method = DynamicPhenology_3",
                        "JulDays = 1 366; RootDist = 1; TReduWet = 1; HReduDry = 1; DP1_t1_dorm = 1; DP1_T_Bf = 2; "
                        "JDReset_TStart = 3; maxStartJDforDP1 = 4; Albedo = 1 1;")),
       29, "landuse table code 45: some values could not be read\n{"},
  };
  for (const Malformed& c : cases) {
    SCOPED_TRACE(c.name);
    TableRun run(c.control);
    EXPECT_EQ(run.code, c.code);
    const std::string log = run.Log();
    const size_t own = log.find(c.message);
    const size_t table = log.find(": some values could not be read\n{");
    ASSERT_NE(own, std::string::npos) << log;
    ASSERT_NE(table, std::string::npos) << log;
    // Less or equal on positions in the log: the specific cause must not come after the general
    // entry. In the last case both searches meet the same entry, the first at its beginning and
    // the second further along in it, so the check holds there too.
    EXPECT_LE(own, table);
  }
}

TEST(LanduseTable, EntriesMadeInCode) {
  // A table can be built without a control file. Each Add appends a type with the given code and
  // raises the count, which is kept in the code of entry 0 as well.
  LanduseTable table;
  EXPECT_EQ(table.Count(), 0);
  table.Add(10);
  table.Add(20);
  EXPECT_EQ(table.Count(), 2);
  EXPECT_EQ(table[0].GetCode(), 2);
  // The list from Entries includes entry 0, so its indices match those of the table's own
  // operator: the second type added is at 2.
  EXPECT_EQ(table.Entries()[2].GetCode(), 20);
  // Method numbers run from 2 for VariableDayCount to 6 for DynamicPhenology_4, with 1 left for
  // one-line types. The word must match in full: "Dynamic", a mere beginning of several names,
  // gives 0 for unknown.
  EXPECT_EQ(LanduseTableEntry::MethodNumber("DynamicPhenology_4"), 6);
  EXPECT_EQ(LanduseTableEntry::MethodNumber("Dynamic"), 0);
}

}  // namespace
