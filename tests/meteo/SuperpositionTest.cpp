// Regional superposition of input grids into entity grids.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "MeteoFixture.h"
#include "meteo/RegionalSuperposition.h"
#include "setup/RegionTable.h"
#include "setup/SetupDriver.h"

using kavro_test::MeteoFixture;
using kavro_test::OwnedGrid;

namespace superposition_test {

namespace {

constexpr double kNodata = -9999.0;
constexpr int kRows = 4, kCols = 6;

// Two regions, code 3 in the east (region 1) and code 7 in the west (region 2),
// meeting between columns 3 and 4; the cells next to the border share their
// weight with the other region.
struct Domain : MeteoFixture {
  // regions and weights1 hold a cell's first region and its share, regions2 and weights2 the
  // second. In each valid cell the two shares add up to 1: 0.75 + 0.25 in columns 3 and 4, 1 + 0
  // elsewhere.
  OwnedGrid regions, weights1, regions2, weights2, instances, a, b;
  RegionTable table;

  Domain()
      : MeteoFixture(kRows, kCols, 1000.0),
        regions(kRows, kCols, 0.0),
        weights1(kRows, kCols, 1.0),
        regions2(kRows, kCols, 0.0),
        weights2(kRows, kCols, 0.0),
        instances(kRows, kCols, 0.0),
        a(kRows, kCols, 0.0),
        b(kRows, kCols, 0.0) {
    zoneGrid.rows[1][1] = kNodata;  // outside the catchment
    zoneGrid.rows[3][3] = kNodata;  // a hole inside the row's extent
    // Rows and columns count from 1, as in the model's matrices, so both loops include the upper
    // bound.
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) {
        const bool valid = zoneGrid.rows[static_cast<size_t>(r)][c] != kNodata;
        Cell(regions, r, c) = valid ? (c <= 3 ? 7.0 : 3.0) : kNodata;
        const bool border = c == 3 || c == 4;
        Cell(weights1, r, c) = valid ? (border ? 0.75 : 1.0) : kNodata;
        // The second region of a border cell is the one across the border: 3 for column 3, 7 for
        // column 4. Code 0 goes with weight 0 and stands for no second region.
        Cell(regions2, r, c) = valid ? (c == 3 ? 3.0 : c == 4 ? 7.0 : 0.0) : kNodata;
        Cell(weights2, r, c) = valid ? (border ? 0.25 : 0.0) : kNodata;
        Cell(instances, r, c) = valid ? 0.0 : kNodata;
        // a differs in every cell (46 at row 4, column 6) and b only by row (104 there), so a
        // mixed-up cell or input changes the expected sum. Both also hold numbers where the zone
        // grid is missing, so a missing output there cannot stem from the inputs.
        Cell(a, r, c) = 10.0 * r + c;
        Cell(b, r, c) = 100.0 + r;
      }
    table.regionCount = 2;
    table.largestCode = 7;
    // The map is indexed by the code itself, so it needs largestCode + 1 = 8 entries. An entry of
    // 0 means that the code belongs to no region; the region numbers start at 1.
    table.codeMap.assign(8, 0);
    table.codeMap[3] = 1;
    table.codeMap[7] = 2;
    for (const auto& [grid, name] :
         std::initializer_list<std::pair<OwnedGrid*, const char*>>{{&regions, "regression_regions"},
                                                                   {&weights1, "regression_weights1"},
                                                                   {&regions2, "regression_regions2"},
                                                                   {&weights2, "regression_weights2"},
                                                                   {&instances, "MPIRegions"},
                                                                   {&a, "gridA"},
                                                                   {&b, "gridB"}})
      Register(store.FirstFree(), name, grid->data(), name);
  }
  static double& Cell(OwnedGrid& g, int r, int c) { return g.rows[static_cast<size_t>(r)][c]; }

  // The section that follows gives the tested one a definite end, which the case of the unclosed
  // block relies on. The head is a parameter of its own so that a test can switch the flow control
  // off. Call this before Make, which reads the file.
  void WriteControl(const std::string& body, const std::string& head = "1   flow control\n60  minutes\n") {
    kavro_test::WriteFile(Path("control.ini"), "[RegionalSuperposition]\n" + head + body + "\n[next_section]\n1\n");
  }
  std::unique_ptr<RegionalSuperposition> Make() {
    return std::make_unique<RegionalSuperposition>(*log, "RegionalSuperposition",
                                                   settings.ForSubmodels(&store, &statistics), &table);
  }
  // The code a construction fails with, 0 when it succeeds.
  int Failure() {
    try {
      // Release gives the registered grids back before the temporary object is destroyed at the
      // end of the statement. Exceptions other than ModelError are not caught here and fail the
      // test.
      Make()->Release();
      return 0;
    } catch (const ModelError& e) {
      return e.code();
    }
  }
};

// A's weights for regions 3 and 7, then B's; B takes the rest.
std::string Block(const std::string& regionsA = "3 7", const std::string& weightsA = "0.3, 1",
                  const std::string& weightsB = "0.7 0", const std::string& name = "mixed") {
  // The sum is checked per region across the inputs: region 3 gets 0.3 + 0.7 and region 7 gets 1 +
  // 0, so the defaults are valid. The default lists also mix comma and blank as separators, and
  // both have to be accepted.
  return name + " {\n  entityinputgrid = gridA; regions = " + regionsA + "; weights = " + weightsA +
         ";\n  entityinputgrid = gridB;\n  regions = 3 7; weights = " + weightsB +
         ";\n  outputgrid = mixed.asc; writecode = 0; outputtable = " + name + ".tab; statcode = 2001;\n}\n";
}

}  // namespace

TEST(Superposition, SumsTheWeightedInputsOfUpToTwoRegionsPerCell) {
  Domain d;
  d.WriteControl("NumberOfEntities = 1;\n" + Block());
  auto s = d.Make();
  ASSERT_EQ(s->EntityCount(), 1);
  const cSuperposition& e = s->Entity(0);
  EXPECT_EQ(e.Name(), "mixed");
  // The check has to stop the test when it fails, because the next lines index both inputs.
  ASSERT_EQ(e.Inputs().size(), 2u);
  EXPECT_EQ(e.Inputs()[1].regionCodes, (std::vector<int32_t>{3, 7}));
  EXPECT_EQ(e.Inputs()[0].weights, (std::vector<double>{0.3, 1.0}));
  // The output grid is found in the store under the entity's name, while outputgrid supplies the
  // file name.
  EXPECT_EQ(d.store[e.OutputPosition()].internalName, "mixed");
  EXPECT_EQ(d.store[e.OutputPosition()].fileName, "mixed.asc");

  s->RunStep(StepDate{2000, 1, 1, 0});
  s->WriteOutputs();
  s->FlushStatistics();
  const Matrix out = e.Output();
  double sum = 0.0;
  int count = 0;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      // An exact comparison is enough, since the missing value is stored as it is and does not
      // come out of a calculation.
      if (Domain::Cell(d.zoneGrid, r, c) == kNodata) {
        EXPECT_EQ(out[r][c], kNodata) << r << "," << c;
        continue;
      }
      const double av = Domain::Cell(d.a, r, c), bv = Domain::Cell(d.b, r, c);
      // At row 2, column 4, a is 24 and b is 102, so east = 7.2 + 71.4 = 78.6 and west = 24. The
      // cell belongs to region 3 with 0.75 and to region 7 with 0.25, which gives 58.95 + 6 =
      // 64.95.
      const double east = 0.3 * av + 0.7 * bv, west = av;  // regions 3 and 7
      double expected = (c <= 3 ? west : east) * Domain::Cell(d.weights1, r, c);
      // the transition cells get the other region's sum on top
      if (c == 3) expected += east * 0.25;
      if (c == 4) expected += west * 0.25;
      EXPECT_NEAR(out[r][c], expected, 1e-12) << r << "," << c;
      sum += out[r][c];
      ++count;
    }
  // The first statistics value is the mean over the valid cells; the missing ones enter neither
  // sum nor count.
  EXPECT_NEAR(d.LastStatistics("mixed.tab").at(0), sum / count, 1e-3);
  // The position is copied first because e refers to an entity inside s, which is released in the
  // next line.
  const int32_t position = e.OutputPosition();
  s->Release();
  EXPECT_FALSE(d.store[position].InUse());
}

TEST(Superposition, KeysAreFoundAsWholeWordsInAnyOrder) {
  Domain d;
  // The same data gets a second entry whose name contains two of the keys. A search for the bare
  // text "regions" or "weights" would hit inside this grid name instead of at the key.
  d.Register(d.store.FirstFree(), "w.asc", d.a.data(), "regions_weights");
  // The file names contain keys as well, outputtable stands before outputgrid, and a tab separates
  // the name from the brace. With a single input its weight has to be 1 for both regions.
  d.WriteControl(
      "NumberOfEntities = 1;\n"
      "named\t{ entityinputgrid = regions_weights ; regions=3,7;weights=1,1;\n"
      "  outputtable = writecode.tab; statcode = 0;\n  outputgrid = statcode.asc; writecode = 11; }\n");
  auto s = d.Make();
  const cSuperposition& e = s->Entity(0);
  EXPECT_EQ(e.Name(), "named");
  EXPECT_EQ(e.Inputs().at(0).gridName, "regions_weights");
  EXPECT_EQ(e.OutputTable(), "writecode.tab");
  EXPECT_EQ(e.OutputFileName(), "statcode.asc");
  EXPECT_EQ(e.WriteCode(), 11);
  EXPECT_EQ(e.StatisticsCode(), 0);
  s->Release();
}

TEST(Superposition, MissingInputCellsStayMissingWhereTheyHaveAShare) {
  Domain d;
  Domain::Cell(d.a, 2, 5) = kNodata;  // east: A has the weight 0.3 there
  Domain::Cell(d.b, 2, 1) = kNodata;  // west: B has the weight 0 there
  Domain::Cell(d.b, 4, 3) = kNodata;  // west border cell: B counts through the east's share
  d.WriteControl("NumberOfEntities = 1;\n" + Block());
  auto s = d.Make();
  s->RunStep(StepDate{2000, 1, 1, 0});
  const Matrix out = s->Entity(0).Output();
  // A missing input with a share makes the whole cell missing; the rest is not scaled up from B's
  // 0.7.
  EXPECT_EQ(out[2][5], kNodata);
  // B's missing value has the weight 0 here, so the result is A's 21 alone.
  EXPECT_DOUBLE_EQ(out[2][1], Domain::Cell(d.a, 2, 1));
  // Region 7 alone would not need B, but the cell takes 0.25 of region 3, where B has the weight
  // 0.7.
  EXPECT_EQ(out[4][3], kNodata);
  EXPECT_DOUBLE_EQ(out[4][6], 0.3 * 46.0 + 0.7 * 104.0);
  s->Release();
}

TEST(Superposition, FlowControlZeroReadsAndComputesNothing) {
  Domain d;
  // The body would be refused if it were parsed, so a successful construction shows that reading
  // stops at the flow control of 0.
  d.WriteControl("no further lines are read\n", "0\n60\n");
  // Taken before the construction, so that the comparison below shows that no output grid was
  // registered.
  const int32_t free = d.store.FirstFree();
  auto s = d.Make();
  EXPECT_EQ(s->EntityCount(), 0);
  s->RunStep(StepDate{2000, 1, 1, 0});
  s->WriteOutputs();
  s->FlushStatistics();
  EXPECT_EQ(d.store.FirstFree(), free);
  s->Release();
}

TEST(Superposition, BadBlocksEndWithTheirCode) {
  struct Case {
    const char* name;
    std::string body;
    int code;
    const char* message;
  };
  const std::string one = "NumberOfEntities = 1;\n";
  // Code 133 stands for the entity count, 134 for region lists, 135 for weights, 33 for an input
  // grid that is not in the store and 17 for the form of a block. Sums are per region: 0.3 + 0.6
  // gives the 0.9 for region 1, and in the last case 1 + 1 gives 2. In "regions missing" the
  // second input has the key, which must not count for the first.
  const Case cases[] = {
      {"no entity count", Block(), 133,
       "could not read \"NumberOfEntities\" keyword in section [RegionalSuperposition]\n\n"},
      {"count unreadable", "NumberOfEntities = two;\n" + Block(), 133, "could not read \"NumberOfEntities\""},
      {"regions out of order", one + Block("7 3"), 134,
       "\nerror reading regions in RegionalSuperposition entity: mixed, inputgrid gridA\nregion on position 1 in the "
       "region list should have value 3\nbut was read as 7\nAll regions must be listet in ascending order here\n"},
      {"one region too few", one + Block("3", "1"), 134,
       "inputgrid gridA\nThe number of regions here (1) does not equal the number of\nregions in the regiongrid (2)\n"},
      {"no such region", one + Block("3 5"), 134,
       "region on position 2 was read as 5\nThere is now region with this code in the region grid\n"},
      {"weights adding up to 0.9", one + Block("3 7", "0.3 1", "0.6 0"), 135,
       "\nerror reading weights for regions in RegionalSuperposition\nentity: mixed\nregion 1: The sum of all weights "
       "is not 1.0 but 0.9 \n"},
      {"one weight too few", one + Block("3 7", "1"), 135,
       "The number of regions (2) does not equal the number of weights (1)\n"},
      {"weight no number", one + Block("3 7", "0.3 one"), 135, "the weight on position 2 was read as one"},
      {"input grid missing",
       one + "mixed {\n entityinputgrid = gridC; regions = 3 7; weights = 1 1;\n outputgrid = m.asc; writecode = 0;"
             " outputtable = m.tab; statcode = 0;\n}\n",
       33, "gridC not found in memory"},
      {"key missing",
       one + "mixed {\n entityinputgrid = gridA; regions = 3 7; weights = 1 1;\n outputgrid = m.asc; writecode = 0;"
             " statcode = 0;\n}\n",
       17, "entity mixed: the item \"outputtable = value;\" is missing or incomplete"},
      {"regions missing",
       one +
           "mixed {\n entityinputgrid = gridA; weights = 1 1;\n entityinputgrid = gridB; regions = 3 7; weights = 0 0;"
           "\n outputgrid = m.asc; writecode = 0; outputtable = m.tab; statcode = 0;\n}\n",
       17, "the item \"regions = value;\" is missing"},
      {"no entity name", one + "  {\n entityinputgrid = gridA; regions = 3 7; weights = 1 1;\n}\n", 17,
       "the block of an entity has to begin with the entity's name and \"{\""},
      {"block not closed", one + "mixed {\n entityinputgrid = gridA; regions = 3 7; weights = 1 1;\n", 17,
       "the section ends inside the block of entity 1 of 1"},
      {"second entity bad", "NumberOfEntities = 2;\n" + Block() + Block("3 7", "1 1", "1 0", "other"), 135,
       "entity: other\nregion 1: The sum of all weights is not 1.0 but 2"},
  };
  for (const Case& c : cases) {
    // A new Domain per case keeps the console text and the store free of what the previous case
    // left.
    Domain d;
    d.WriteControl(c.body);
    const int32_t free = d.store.FirstFree();
    EXPECT_EQ(d.Failure(), c.code) << c.name;
    EXPECT_NE(d.Console().find(c.message), std::string::npos) << c.name << "\n" << d.Console();
    // what the entities before the failure registered is given back
    EXPECT_EQ(d.store.FirstFree(), free) << c.name;
  }
}

TEST(Superposition, CellsWhoseRegionIsNoRegionAreRefused) {
  struct Case {
    const char* name;
    // A pointer to member names the grid to spoil, because the Domain it belongs to is created
    // only inside the loop.
    OwnedGrid Domain::*grid;
    double code;
    const char* message;
  };
  // Code 5 lies inside the map of 8 entries but maps to 0; 9 and 1e9 lie beyond its end, so the
  // range has to be checked before the map is indexed.
  const Case cases[] = {
      {"first region", &Domain::regions, 5.0, "of regression_regions holds 5, which is no region code"},
      {"second region", &Domain::regions2, 9.0, "of regression_regions2 holds 9, which is no region code"},
      {"beyond every code", &Domain::regions, 1e9, "of regression_regions holds 1e+09, which is no region code"},
  };
  for (const Case& c : cases) {
    Domain d;
    // This is a border cell with the weights 0.75 and 0.25, so both its first and its second
    // region count.
    Domain::Cell(d.*c.grid, 2, 4) = c.code;
    d.WriteControl("NumberOfEntities = 1;\n" + Block());
    EXPECT_EQ(d.Failure(), 134) << c.name;
    EXPECT_NE(d.Console().find("the cell at row 2, column 4 " + std::string(c.message)), std::string::npos)
        << c.name << "\n"
        << d.Console();
  }
  // without a region table no cell has a region
  Domain d;
  // The lists are empty to agree with a region count of 0.
  d.WriteControl(
      "NumberOfEntities = 1;\nmixed {\n entityinputgrid = gridA; regions = ; weights = ;\n"
      " outputgrid = m.asc; writecode = 0; outputtable = m.tab; statcode = 0;\n}\n");
  try {
    // Built directly instead of through Make, which would pass the region table.
    RegionalSuperposition s(*d.log, "RegionalSuperposition", d.settings.ForSubmodels(&d.store, &d.statistics));
    FAIL();
  } catch (const ModelError& e) {
    EXPECT_EQ(e.code(), 134);
  }
}

TEST(Superposition, FullGridStoreEndsWithCode12) {
  Domain d;
  OwnedGrid filler(kRows, kCols, 0.0);
  // One filler grid serves all remaining positions, each under its own name. The inputs are
  // already registered, so the entity finds them and fails only when its output grid needs a
  // position.
  for (int32_t p = d.store.FirstFree(); p < GridStore::kFull; ++p)
    d.Register(p, "filler", filler.data(), "filler" + std::to_string(p));
  d.WriteControl("NumberOfEntities = 1;\n" + Block());
  EXPECT_EQ(d.Failure(), 12);
  EXPECT_NE(d.Console().find("no free grid anymore, allowed number of grids is 1000!"), std::string::npos);
}

TEST(Superposition, TransitionWeightsOfTheSetUpAddUpToOne) {
  // three regions meeting in the east of the example's rectangle, d = 4 cells
  kavro_test::SetupDriver run([](kavro_test::SetupDriver& s) {
    s.MakeRectangle();
    // Region 4 fills columns 1 to 6; east of it region 8 lies above region 9, with the border
    // between rows 5 and 6. Cells near the corner are close to two foreign regions, although a
    // cell stores just one second region.
    kavro_test::SetupDriver::WriteGrid(s.Path("grids/regions.asc"), [](int r, int c) {
      return c <= 6 ? 4.0 : r <= 5 ? 8.0 : 9.0;
    });
    s.AddStandardGrids(1, "grids/regions.asc regression_regions fillcode = 0;\n");
    s.SetSection("[region_transition_distance]", std::to_string(4.0 * kavro_test::SetupDriver::kCellSize) + "\n");
    // The weights of each region add up to 1 over the two inputs: 0.2 + 0.8, 0.5 + 0.5 and 0 + 1.
    // A deviation in the output can then come only from the cells' transition weights.
    s.SetSection("[RegionalSuperposition]",
                 "1\n60\nNumberOfEntities = 1;\n"
                 "level {\n"
                 "  entityinputgrid = CoordX; regions = 4 8 9; weights = 0.2 0.5 0;\n"
                 "  entityinputgrid = CoordY; regions = 4,8,9; weights = 0.8 0.5 1;\n"
                 "  outputgrid = level.asc; writecode = 0; outputtable = level.tab; statcode = 0;\n"
                 "}\n");
  });
  ASSERT_EQ(run.Run(), 0) << run.Console();
  ModelSettings settings;
  run.setup->HandOverSettings(settings);
  ASSERT_EQ(settings.regions->regionCount, 3);
  RegionalSuperposition s(*run.log, "RegionalSuperposition", settings.ForSubmodels(&run.store, &run.statistics),
                          settings.regions);
  // every input set to the same value: the weights of a cell have to add up to 1
  const Matrix x = run.Grid("CoordX"), y = run.Grid("CoordY");
  const Matrix w2 = run.Grid("regression_weights2");
  std::vector<double> keepX, keepY;
  for (int r = 1; r <= kavro_test::SetupDriver::kRows; ++r)
    for (int c = 1; c <= kavro_test::SetupDriver::kColumns; ++c) {
      keepX.push_back(x[r][c]);
      keepY.push_back(y[r][c]);
      // With equal inputs a cell's result is 123.25 times the sum of its two transition weights,
      // so a sum other than 1 shows up directly.
      x[r][c] = y[r][c] = 123.25;
    }
  s.RunStep(StepDate{2021, 7, 1, 1});
  const Matrix out = s.Entity(0).Output();
  int transition = 0;
  for (int r = 1; r <= kavro_test::SetupDriver::kRows; ++r)
    for (int c = 1; c <= kavro_test::SetupDriver::kColumns; ++c) {
      ASSERT_TRUE(run.Valid(r, c));
      EXPECT_NEAR(out[r][c], 123.25, 1e-9) << r << "," << c;
      if (w2[r][c] > 0.0) ++transition;
    }
  // Without transition cells each first weight would simply be 1 and the check above would prove
  // nothing about sharing.
  EXPECT_GT(transition, 10);
  // k follows the same order of rows and columns in which the values were pushed.
  size_t k = 0;
  for (int r = 1; r <= kavro_test::SetupDriver::kRows; ++r)
    for (int c = 1; c <= kavro_test::SetupDriver::kColumns; ++c, ++k) {
      x[r][c] = keepX[k];
      y[r][c] = keepY[k];
    }
  s.Release();
}

}  // namespace superposition_test
