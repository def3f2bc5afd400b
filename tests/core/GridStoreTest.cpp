/*
 * Registers grids at chosen positions of a model's grid store and checks what a registration
 * leaves there: the decoded write code, the matrices allocated for it, the position a lookup by
 * name returns and the outputs the entry describes. The tests act through the model object and
 * read the entries back from the model's store. A data matrix stays the test's own: releasing a
 * grid leaves it usable, and the test frees it at the end. The period matrices belong to the entry
 * and go with its release or its next registration.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/GridStore.h"
#include "core/ModelError.h"
#include "files/OutputDescriptor.h"
#include "support/ModelFixture.h"

using kavro_test::CodeOf;

using kavro_test::TinyModel;

TEST(GridStore, RegisterDecodesWriteCode) {
  TinyModel m(3, 4);
  auto& o = *m.object;
  Matrix data = o.matrix(1, 3, 1, 4, 3);
  struct Case {
    int code, units, tens, minFlag, maxFlag, thousands;
  };
  // A write code is read digit by digit. 1325 gives units 5, tens 2 and thousands 1, and its
  // hundreds digit 3 sets both flags. Hundreds 1 sets the minimum alone, 2 the maximum alone, and
  // 4 neither.
  const Case cases[] = {{1325, 5, 2, 1, 1, 1}, {10, 0, 1, 0, 0, 0}, {200, 0, 0, 0, 1, 0}, {400, 0, 0, 0, 0, 0},
                        {100, 0, 0, 1, 0, 0}};
  int p = 3;
  for (const Case& c : cases) {
    o.RegisterGrid(p, "grid.asc", data, nullptr, 1, "g" + std::to_string(p), c.code, 1, 3);
    const GridStoreEntry& e = m.store[p];
    EXPECT_EQ(e.units, c.units) << c.code;
    EXPECT_EQ(e.tens, c.tens) << c.code;
    EXPECT_EQ(e.minimumFlag, c.minFlag) << c.code;
    EXPECT_EQ(e.maximumFlag, c.maxFlag) << c.code;
    EXPECT_EQ(e.thousands, c.thousands) << c.code;
    // A period matrix exists just when its digit asks for it, so code that uses one must test the
    // pointer or the flag first.
    EXPECT_EQ(e.periodSum != nullptr, c.tens != 0);
    EXPECT_EQ(e.minimum != nullptr, c.minFlag == 1);
    EXPECT_EQ(e.maximum != nullptr, c.maxFlag == 1);
    EXPECT_EQ(e.vegetationSum != nullptr, c.thousands != 0);
    // The same data matrix is registered again for the next case, so the release must not free it.
    o.ReleaseGrid(p);
    ++p;
  }
  o.free_matrix(data, 1, 3, 1, 4);
}

TEST(GridStore, LookupsAndRelease) {
  TinyModel m(2, 2);
  auto& o = *m.object;
  Matrix data = o.matrix(1, 2, 1, 2, 2);
  o.RegisterGrid(1, "zones.asc", nullptr, nullptr, 1, "zonegrid", 0, 1, 2);
  o.RegisterGrid(2, "dem.asc", data, nullptr, 1, "dem", 0, 1, 2);
  // This entry without data sits between dem and later, and the lookups below depend on that gap.
  o.RegisterGrid(3, "nodata.asc", nullptr, nullptr, 1, "nodata_grid", 0, 1, 2);
  o.RegisterGrid(4, "later.asc", data, nullptr, 1, "later", 0, 1, 2);
  o.RegisterGrid(7, "seven.asc", data, nullptr, 1, "seven", 0, 1, 2);
  EXPECT_EQ(o.FindGrid("zonegrid", false), 1);  // position 1 even without data
  EXPECT_EQ(o.FindGrid("dem", false), 2);
  EXPECT_EQ(o.FindGrid("later", false), 0);  // walk stops at an entry without data
  // With true as second argument the search goes on past the entry without data; RequireGrid
  // reaches position 4 as well.
  EXPECT_EQ(o.FindGrid("later", true), 4);
  EXPECT_EQ(o.RequireGrid("later"), 4);

  // a released entry neither frees twice nor hides the grids behind it
  o.RegisterGrid(3, "p.asc", data, nullptr, 1, "with_period", 13, 1, 2);
  // Code 13 has tens digit 1, so the entry owned a period sum that the first release had to free.
  // The null pointer is what makes the second release harmless.
  o.ReleaseGrid(3);
  o.ReleaseGrid(3);
  EXPECT_EQ(m.store[3].periodSum, nullptr);
  EXPECT_EQ(o.FindGrid("later", false), 4);
  EXPECT_EQ(o.RequireGrid("later"), 4);

  // the first name found wins, whatever its position
  o.RegisterGrid(5, "a", data, nullptr, 1, "five", 0, 1, 2);
  o.RegisterGrid(6, "a", data, nullptr, 1, "six", 0, 1, 2);
  // The order of the arguments decides: seven is named before dem, so 7 is returned although dem
  // sits at the lower position 2.
  EXPECT_EQ(o.RequireAnyGrid3("absent", "seven", "dem"), 7);
  EXPECT_EQ(CodeOf([&] { o.RequireGrid("missing"); }), 33);
  EXPECT_EQ(CodeOf([&] { o.RequireAnyGrid4("a1", "a2", "a3", "a4"); }), 33);
  // Position 1000 is already refused, with a code of its own.
  EXPECT_EQ(CodeOf([&] { o.RegisterGrid(1000, "f", data, nullptr, 1, "full", 0, 1, 2); }), 12);
  const std::string diag = m.Diagnostics();
  EXPECT_NE(diag.find("missing not found in memory,;These data are needed within test_module"), std::string::npos);
  EXPECT_NE(diag.find("Wether a1, a2, a3 or a4 ;where found in memory"), std::string::npos);
  EXPECT_NE(diag.find("no free grid in memory,(max. 1000)!"), std::string::npos);
  o.free_matrix(data, 1, 2, 1, 2);
}

TEST(GridStore, ReRegistrationKeepsFirstOutputName) {
  TinyModel m(2, 2);
  auto& o = *m.object;
  o.RegisterGrid(1, "zones.asc", nullptr, nullptr, 1, "zonegrid", 0, 1, 2);
  o.RegisterGrid(2, "first.asc", nullptr, nullptr, 1, "g", 0, 1, 2);
  o.RegisterGrid(2, "second.asc", nullptr, nullptr, 1, "g", 0, 1, 2);
  // The output name stays with the first registration while the file name follows the latest one.
  EXPECT_EQ(m.store[2].outputName, "first.asc");
  EXPECT_EQ(m.store[2].fileName, "second.asc");
  EXPECT_EQ(m.store.FirstFree(), 3);

  // period matrices of the earlier registration are freed with their own rows,
  // and dropped when the new write code no longer asks for them
  o.RegisterGrid(3, "p.asc", nullptr, nullptr, 1, "period", 1310, 1, 2);
  // Code 1310 asks for all four period matrices. The second registration covers rows 2 to 2
  // instead of 1 to 2, so row 1 has no storage afterwards.
  o.RegisterGrid(3, "p.asc", nullptr, nullptr, 1, "period", 1310, 2, 2);
  EXPECT_NE(m.store[3].periodSum[2], nullptr);
  EXPECT_EQ(m.store[3].periodSum[1], nullptr);
  o.RegisterGrid(3, "p.asc", nullptr, nullptr, 1, "period", 0, 1, 2);
  EXPECT_EQ(m.store[3].periodSum, nullptr);
  EXPECT_EQ(m.store[3].minimum, nullptr);
  EXPECT_EQ(m.store[3].vegetationSum, nullptr);
  o.ReleaseGrid(3);
}

// What each write code asks of a grid, one descriptor per file or family: the
// writers take their names from these and the set-up claims these.
TEST(GridStore, WriteCodeDescribesEachOutputOnce) {
  TinyModel m(2, 2);
  auto& o = *m.object;
  o.RegisterGrid(1, "zones.asc", nullptr, nullptr, 1, "zonegrid", 0, 1, 2);
  const auto text = [](const OutputDescriptor& d) {
    // Indexed by the numeric value of the phase, so the order here must match that of the
    // enumeration.
    static const char* const kPhases[] = {"set-up", "step", "day", "month", "year", "run", "request"};
    return (d.family ? d.family->Pattern() : d.name) + "@" + kPhases[static_cast<int>(d.phase)];
  };
  struct Case {
    int code;
    const char* outputs;
  };
  // The digits add their outputs independently, units first. 2313 gives the grid itself (3), the
  // sum (10), minimum and maximum (300) and the vegetation period mean (2000), while units digit 9
  // gives nothing.
  const Case cases[] = {
      {0, ""},
      {1, "out/snow.age.asc@step "},
      {2, "out/snow.age.asc@run out/snow_YYYYMMDD.HHH@step "},
      {3, "out/snow.age.asc@run "},
      {4, "out/snow.age.asc@day "},
      {5, "out/snow.age.asc@run out/snow_YYYYMMDD.HHH@day "},
      {6, "out/snow.age.asc@run out/snow_YYYYMMDD.HHH@month "},
      {7, "out/snow.age.asc@run out/snow_YYYYMMDD.HHH@year "},
      {8, "out/snow.age.asc@run out/snow.age.asc.filled@step "},
      {9, ""},
      {10, "out/snow.sum@run "},
      {20, "out/snow_YY00.sum@year "},
      {30, "out/snow_YYMM.sum@month "},
      {40, "out/snow_YYMM.DDs@day "},
      {50, "out/snow.mit@run "},
      {60, "out/snow_YY00.mit@year "},
      {70, "out/snow_YYMM.mit@month "},
      {80, "out/snow_YYMM.DDm@day "},
      {100, "out/snow.min@run "},
      {300, "out/snow.min@run out/snow.max@run "},
      {1000, "out/snow_00YY_vegper.sum@request "},
      {2000, "out/snow_00YY_vegper.mit@request "},
      {2313, "out/snow.age.asc@run out/snow.sum@run out/snow.min@run out/snow.max@run out/snow_00YY_vegper.mit@request "},
  };
  for (const Case& c : cases) {
    o.RegisterGrid(2, "out/snow.age.asc", nullptr, nullptr, 1, "snow_age", c.code, 1, 2);
    std::string outputs;
    // Each descriptor is followed by a space, hence the trailing one in the expected texts.
    for (const OutputDescriptor& d : m.store[2].Outputs()) outputs += text(d) + " ";
    EXPECT_EQ(outputs, c.outputs) << c.code;
    // what a later run may start from: the grid under its own name
    for (const OutputDescriptor& d : m.store[2].Outputs())
      EXPECT_EQ(d.state.name, !d.family && d.name == "out/snow.age.asc" ? "out/snow.age.asc" : "") << c.code;
    o.ReleaseGrid(2);
  }
}
