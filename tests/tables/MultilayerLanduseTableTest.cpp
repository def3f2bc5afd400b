/*
 * Checks how the multilayer land-use section of a control file is turned into a table, and which
 * error code and message come back when it can't be. Each test writes a control text, usually
 * through Section, and hands it to a MultilayerRun, which reads it at once and keeps the table,
 * the error code and the log for the expectations. Well-formed input is tested first, then
 * separators and repeated keys, then a list of malformed texts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/ModelFixture.h"
#include "tables/MultilayerLanduseTable.h"

namespace multilayer_landuse_table_test {

namespace {

using Codes = std::vector<int32_t>;

// A ModelError ends as its code with table left null, so a test must assert that code is 0 before
// it dereferences table. The model is declared before the table and so outlives it.
struct MultilayerRun {
  kavro_test::TinyModel model;
  std::unique_ptr<MultilayerLanduseTable> table;
  int code = 0;
  explicit MultilayerRun(const std::string& text) : model(2, 2, text) {
    try {
      table = MultilayerLanduseTable::Read(*model.object);
    } catch (const ModelError& e) {
      code = e.code();
    }
  }
  std::string Log() const { return model.console.str(); }
};

// The count m is written as given and not derived from types, so a test can make the two disagree.
std::string Section(int m, const std::string& types) {
  return "[landuse_table]\n0\n[multilayer_landuse]\n" + std::to_string(m) + " types\n" + types + "[soil_table]\n";
}

// An absent section is no error: code 0, a null table and an empty log. A section that is present
// with a count of 0 fails with 17 instead.
TEST(MultilayerLanduseTable, MissingSectionGivesNoTable) {
  MultilayerRun run("[landuse_table]\n0\n");
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.table, nullptr);
  EXPECT_TRUE(run.Log().empty()) << run.Log();
}

TEST(MultilayerLanduseTable, ReadsLayersAndCoefficients) {
  MultilayerRun run(Section(2,
                            "5 orchard { Landuse_Layers = 3, 7, 12; k_extinct = 0.5; LAI_scale = 8; }\n"
                            "6 park { Landuse_Layers = 3, -9999,\n  12;\n}\n"));
  ASSERT_EQ(run.code, 0) << run.Log();
  const MultilayerLanduseTable& t = *run.table;
  ASSERT_EQ(t.Count(), 2);
  // Entry 0 carries the number of types as its code; the types themselves start at index 1.
  EXPECT_EQ(t[0].GetCode(), 2);
  EXPECT_EQ(t.LayerCount(), 3);
  EXPECT_EQ(t[1].GetCode(), 5);
  EXPECT_EQ(t[1].GetCodeAsRead(), 5);
  EXPECT_EQ(t[1].GetName(), "orchard");
  // Element 0 is the number of layers and the codes follow, so the first 3 is the count and the
  // second is the code of layer 1.
  EXPECT_EQ(t[1].LayerCodes(), (Codes{3, 3, 7, 12}));
  EXPECT_EQ(t[1].LayerCodesAsRead(), (Codes{3, 3, 7, 12}));
  EXPECT_EQ(t[1].GetExtinctionCoefficient(), 0.5);
  EXPECT_EQ(t[1].GetLAIScale(), 8.0);
  // -9999 keeps its place and counts as a layer, and the list runs on over the line break.
  EXPECT_EQ(t[2].LayerCodes(), (Codes{3, 3, -9999, 12}));
  // Type 6 gives neither coefficient, so 0.3 and 10 are the defaults.
  EXPECT_EQ(t[2].GetExtinctionCoefficient(), 0.3);
  EXPECT_EQ(t[2].GetLAIScale(), 10.0);
}

TEST(MultilayerLanduseTable, LayerListSeparators) {
  const struct {
    const char* list;
    Codes codes;
  } cases[] = {
      {"3, 7, 12", {3, 3, 7, 12}},  {"3 7 12", {3, 3, 7, 12}},    // blanks separate too, not one layer of code 3
      {"3,7,,12", {3, 3, 7, 12}},   {"3, a word, 7", {2, 3, 7}},  // a piece without a number is skipped
      {"+4\t-9999", {2, 4, -9999}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    // No ";" follows the list here: the closing brace ends it as well.
    MultilayerRun run(Section(1, std::string("5 x { Landuse_Layers = ") + c.list + " }\n"));
    ASSERT_EQ(run.code, 0) << run.Log();
    EXPECT_EQ((*run.table)[1].LayerCodes(), c.codes);
    EXPECT_EQ((*run.table)[1].GetLayerCount(), c.codes[0]);
  }
}

// Blank lines between the types do not count; a key given twice keeps its
// first value and gets one WARNING naming both lines.
TEST(MultilayerLanduseTable, BlankLinesAndAKeyGivenTwice) {
  MultilayerRun run(Section(2,
                            "\n5 a { Landuse_Layers = 1, 2; k_extinct = 0.4;\n k_extinct = 0.6; }\n  \n"
                            "6 b { Landuse_Layers = 3, 4; }\n"));
  ASSERT_EQ(run.code, 0) << run.Log();
  ASSERT_EQ(run.table->Count(), 2);
  EXPECT_EQ((*run.table)[1].GetExtinctionCoefficient(), 0.4);
  EXPECT_EQ((*run.table)[2].LayerCodes(), (Codes{2, 3, 4}));
  EXPECT_NE(
      run.Log().find("multilayer landuse type 5 in [multilayer_landuse]: key \"k_extinct\" is given twice (" +
                     (run.model.dir / "control.ini") + ", lines 6 and 7); the first (line 6) is used"),
      std::string::npos)
      << run.Log();
}

// For code 110 the message names the type's position until its code has been read from a complete
// block: the unclosed block of type 5 is reported as code 1, a closed one without layers as code
// 5. Landuse_Layers must stand on the type's first line, otherwise the code is 112.
TEST(MultilayerLanduseTable, MalformedTablesFailWithTheirCode) {
  const struct {
    const char* name;
    std::string control;
    int code;
    std::string message;
  } cases[] = {
      {"unequal layer counts", Section(2, "5 a { Landuse_Layers = 1, 2; }\n6 b { Landuse_Layers = 1, 2, 3; }\n"), 111,
       "\nThe numbers of landuse layers has to be equal for all multilayer-landuse types\n(here: multilayer-landuse "
       "type 6: 3 layers, but multilayer-landuse type 5: 2 layers)\n\n"},
      {"type line without Landuse_Layers",
       Section(2, "5 a { Landuse_Layers = 1, 2; }\n6 b {\n Landuse_Layers = 1, 2; }\n"), 112,
       "multiple landuse table: parameter Landuse_Layers not found 6 b {"},
      {"count zero", Section(0, ""), 17, "is below 1"},
      {"count not a number", "[multilayer_landuse]\nsome\n", 17, "number of multilayer land use types"},
      {"fewer types than counted", "[multilayer_landuse]\n2\n5 a { Landuse_Layers = 1; }\n", 110,
       "multilayer_landuse_table code 2: some parameters could not be read\n(EOF)"},
      {"block without closing brace", "[multilayer_landuse]\n1\n5 a { Landuse_Layers = 1;\n k_extinct = 0.4;\n", 110,
       "multilayer_landuse_table code 1: some parameters could not be read\n5 a { Landuse_Layers = 1;"},
      {"no layer code", Section(1, "5 a { Landuse_Layers = ; }\n"), 110,
       "multilayer_landuse_table code 5: some parameters could not be read\n5 a {"},
      {"only words", Section(1, "5 a { Landuse_Layers = grass, trees; }\n"), 110, "code 5: some parameters"},
      {"fractional layer code", Section(1, "5 a { Landuse_Layers = 3, 7.5; }\n"), 110, "code 5: some parameters"},
      {"only a longer key", Section(1, "5 a { Landuse_LayersX = 3; }\n"), 110, "code 5: some parameters"},
      {"unreadable k_extinct", Section(1, "5 a { Landuse_Layers = 3; k_extinct = O.5; }\n"), 110,
       "code 5: some parameters"},
      {"unreadable LAI_scale", Section(1, "5 a { Landuse_Layers = 3; LAI_scale = ; }\n"), 110,
       "code 5: some parameters"},
      {"code not a number", Section(1, "a5 x { Landuse_Layers = 3; }\n"), 110, "code 1: some parameters"},
      {"no name", Section(1, "5 { Landuse_Layers = 3; }\n"), 110, "code 5: some parameters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MultilayerRun run(c.control);
    EXPECT_EQ(run.code, c.code) << run.Log();
    // Only a part of the log has to match, so the table may hold fragments of a message.
    EXPECT_NE(run.Log().find(c.message), std::string::npos) << run.Log();
  }
}

}  // namespace

}  // namespace multilayer_landuse_table_test
