#include <gtest/gtest.h>

#include <string>

#include "tables/KeyBlockReader.h"

namespace {

using Occurrence = KeyBlockReader::Occurrence;

TEST(KeyBlockReader, FindsWholeKeyNamesOnly) {
  // Each key below is part of a longer key standing before it.
  const std::string block =
      "{ ksat_topmodel = 5; ksat = 1e-5 2e-6;\n"
      "  SR_rough_coeff1x = 9; SR_rough_coeff1 = 1 2 3;\n"
      "  nLAI = 7; LAI = 1 2 3 4;\n"
      "  Albedo2 = 0.9; Albedo = 0.2 0.2 0.2 0.2; }";
  const KeyBlockReader r(block);
  EXPECT_EQ(r.ReadDoubleList("ksat"), (std::vector<double>{1e-5, 2e-6}));
  EXPECT_EQ(r.ReadDouble("ksat_topmodel"), 5.0);
  EXPECT_EQ(r.ReadDoubles("SR_rough_coeff1", 3), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(r.ReadDoubles("LAI", 4), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(r.ReadDoubles("Albedo", 4), (std::vector<double>{0.2, 0.2, 0.2, 0.2}));
  EXPECT_FALSE(r.Has("sat"));
  EXPECT_FALSE(r.Has("Albedo3"));
  // A key name inside a value is not an item.
  const KeyBlockReader words("{ SR_cultivation = conserving; other = 3; }");
  EXPECT_FALSE(words.Has("conserving"));
  EXPECT_EQ(words.ReadText("SR_cultivation"), "conserving");
}

TEST(KeyBlockReader, KeyNamesWithSpecialCharacters) {
  const KeyBlockReader r("{F*=12.5;n-factor = 0.5 0.6;DP1_T_Bf\t=\n-3; F = 1;}");
  EXPECT_EQ(r.ReadDouble("F*"), 12.5);
  EXPECT_EQ(r.ReadDouble("F"), 1.0);
  EXPECT_EQ(r.ReadDoubles("n-factor", 2), (std::vector<double>{0.5, 0.6}));
  EXPECT_EQ(r.ReadDouble("factor", -1.0), -1.0);  // only part of "n-factor"
  EXPECT_EQ(r.ReadInt("DP1_T_Bf"), -3);
}

TEST(KeyBlockReader, FirstOrLastOccurrence) {
  const KeyBlockReader r("{ a = 1; b = 2; a = 3; }");
  EXPECT_EQ(r.ReadDouble("a"), 1.0);
  EXPECT_EQ(r.ReadDouble("a", Occurrence::kLast), 3.0);
  EXPECT_EQ(r.ReadDouble("b", Occurrence::kLast), 2.0);
}

// Only keys whose value was taken are reported, with every item of the key
// and the one taken; longer keys holding the name are no items of it.
TEST(KeyBlockReader, RepeatedKeysNameEveryItemAndTheOneTaken) {
  const std::string text = "{ a = 1; LAI_scale = 4; b = 2; LAI = 5; a = 3;\n a = 6; LAI = 7; c = 8; c = 9; }";
  const KeyBlockReader r(text);
  EXPECT_TRUE(r.Has("c"));  // asked for, not taken
  EXPECT_EQ(r.ReadDouble("a"), 1.0);
  EXPECT_EQ(r.ReadDouble("b"), 2.0);
  EXPECT_EQ(r.ReadDouble("LAI", Occurrence::kLast), 7.0);
  const std::vector<KeyBlockReader::Repeat> repeats = r.RepeatedKeys();
  ASSERT_EQ(repeats.size(), 2u);
  EXPECT_EQ(repeats[0].key, "a");  // in the order of their first items
  EXPECT_EQ(repeats[0].items, (std::vector<size_t>{text.find("a ="), text.find("a = 3"), text.find("a = 6")}));
  EXPECT_EQ(repeats[0].used, text.find("a ="));
  EXPECT_EQ(repeats[1].key, "LAI");
  EXPECT_EQ(repeats[1].items, (std::vector<size_t>{text.find("LAI ="), text.find("LAI = 7")}));
  EXPECT_EQ(repeats[1].used, text.find("LAI = 7"));
}

TEST(KeyBlockReader, ValueEndsAtSemicolonBraceOrEnd) {
  const KeyBlockReader r("{ a = 1 2\n 3; b = 4 }");
  EXPECT_EQ(r.ReadDoubles("a", 3), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(r.ReadDouble("b"), 4.0);
  EXPECT_EQ(KeyBlockReader("c = 5").ReadDouble("c"), 5.0);
  EXPECT_EQ(*r.Find("a"), " 1 2\n 3");
}

TEST(KeyBlockReader, DefaultsOnlyForAbsentKeys) {
  const KeyBlockReader r("{ x = 0.5; n = 12.9; m = -7.9; }");
  EXPECT_EQ(r.ReadDouble("y", 7.0), 7.0);
  EXPECT_EQ(r.ReadDouble("x", 7.0), 0.5);
  EXPECT_EQ(r.ReadInt("n", 3), 12);  // integer part
  EXPECT_EQ(r.ReadInt("m"), -7);
  EXPECT_EQ(r.ReadInt("k", 3), 3);
  // Further tokens of a single value are not read.
  EXPECT_EQ(KeyBlockReader("{ x = 0.5 mm; }").ReadDouble("x"), 0.5);
}

TEST(KeyBlockReader, ListsOfAnyLength) {
  const KeyBlockReader r("{ days = 1 90 -180\t366; empty = ; d = 1e-3 +2 -4.5; }");
  EXPECT_EQ(r.ReadIntList("days"), (std::vector<int32_t>{1, 90, -180, 366}));
  EXPECT_TRUE(r.ReadIntList("empty").empty());
  EXPECT_TRUE(r.ReadDoubleList("empty").empty());
  EXPECT_EQ(r.ReadDoubleList("d"), (std::vector<double>{1e-3, 2, -4.5}));
  double out[2] = {-1, -1};
  r.ReadDoubles("d", out, 2);
  EXPECT_EQ(out[0], 1e-3);
  EXPECT_EQ(out[1], 2.0);
  EXPECT_TRUE(r.ReadDoubles("days", 0).empty());
}

// Reads that must fail with code 29, naming the key.
struct BadRead {
  const char* block;
  const char* key;
  int what;  // 0 double, 1 int, 2 three doubles, 3 double list, 4 int list, 5 text
};

TEST(KeyBlockReader, UnreadableOrShortValuesFailWithCode29) {
  const BadRead cases[] = {
      {"{ a = 1; }", "b", 0},              // missing required key
      {"{ ab = 1; }", "a", 0},             // only a longer key
      {"{ a = ; }", "a", 0},               // empty value
      {"{ a = x1; }", "a", 0},             // not a number
      {"{ a = 1,5; }", "a", 0},            // decimal comma
      {"{ a = 0.5x; }", "a", 0},           // trailing junk in the token
      {"{ a = nan; }", "a", 0},            // not finite
      {"{ a = 1e999; }", "a", 0},          // out of range
      {"{ a = 3e9; }", "a", 1},            // beyond 32 bits
      {"{ a = 1 2; }", "a", 2},            // too few values
      {"{ a = 1,2,3; }", "a", 2},          // commas are no separators
      {"{ a = 1 two 3; }", "a", 2},        // a word among numbers
      {"{ a = 1 2 x; }", "a", 3},          // list with a word
      {"{ a = 1 2.5; }", "a", 4},          // integer list with a fraction
      {"{ a = 1 99999999999; }", "a", 4},  // integer list beyond 32 bits
      {"{ a = ++1; }", "a", 0},            // two signs
      {"{ b = 1; }", "a", 5},              // text of a missing key
  };
  for (const BadRead& c : cases) {
    SCOPED_TRACE(c.block);
    const KeyBlockReader r(c.block);
    try {
      switch (c.what) {
        case 0:
          r.ReadDouble(c.key);
          break;
        case 1:
          r.ReadInt(c.key);
          break;
        case 2:
          r.ReadDoubles(c.key, 3);
          break;
        case 3:
          r.ReadDoubleList(c.key);
          break;
        case 4:
          r.ReadIntList(c.key);
          break;
        default:
          r.ReadText(c.key);
          break;
      }
      ADD_FAILURE() << "no failure";
    } catch (const KeyBlockError& e) {
      EXPECT_EQ(e.code(), 29);
      EXPECT_EQ(e.Key(), c.key);
      EXPECT_FALSE(e.Detail().empty());
    }
  }
}

TEST(KeyBlockReader, ShortListFailureIsAModelError) {
  // Callers that do not catch the block error still see code 29.
  try {
    KeyBlockReader("{ rsc = 50 60 70; }").ReadDoubles("rsc", 4);
    FAIL();
  } catch (const ModelError& e) {
    EXPECT_EQ(e.code(), 29);
  }
}

TEST(KeyBlockReader, FromBraceAndTokens) {
  EXPECT_EQ(KeyBlockReader::FromBrace("10 grass method = VariableDayCount { a = 1; }"), "{ a = 1; }");
  EXPECT_TRUE(KeyBlockReader::FromBrace("no brace").empty());
  size_t pos = 0;
  EXPECT_EQ(keyblock::NextToken("  ab\tcd ", pos), "ab");
  EXPECT_EQ(keyblock::NextToken("  ab\tcd ", pos), "cd");
  EXPECT_EQ(keyblock::NextToken("  ab\tcd ", pos), "");
  EXPECT_TRUE(keyblock::IsBlank(" \n\t"));
}

}  // namespace
