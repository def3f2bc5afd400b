/*
 * Checks how the special output section is parsed, how points are turned into grid cells and how
 * the sampled rows reach their files. PointRig supplies small grids whose values spell out their
 * own row and column, so an expected number shows which cell was read. A test builds the output
 * from a section text, changes grid cells between calls of SampleStep, and reads the files back
 * after Release. Rows are buffered until the buffer is full, a flush is asked for or the output is
 * released, so reading a file earlier may miss some.
 */
#include "io/SpecialOutputClass.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/ModelError.h"
#include "support/SubmodelRig.h"

using kavro_test::ReadFile;
using kavro_test::SubmodelRig;

namespace {

// The grid of the examples: lower-left corner (0, 0), cells of 100, 10
// columns and 8 rows. Cell (row 1, column 10) lies outside the domain.
struct PointRig {
  SubmodelRig rig{8, 10, 100.0};
  // Tests write through these handles to change what the next SampleStep reads. Indices start at 1
  // with the row first: temperature[8][2] is the cell of x = 150, y = 50.
  Matrix temperature = nullptr, baseflow = nullptr;
  Matrix3D stack = nullptr;
  std::string outDir;

  // 8 x 10 cells of 100 m from (0, 0), the north-eastern one outside the domain.
  explicit PointRig(bool withRegions = true) {
    // These vectors count from 0, unlike the grids: zones[0][9] is row 1, column 10.
    std::vector<std::vector<double>> zones(8, std::vector<double>(10, 1.0));
    zones[0][9] = SubmodelRig::kNodata;
    rig.SetZones(zones);
    SubmodelSettings& s = rig.Settings();
    s.geometry.xll = s.geometry.yll = 0.0;
    outDir = s.outputDir;
    // Without the region grid the zone grid alone has to tell which cells belong to the domain.
    if (withRegions) rig.Input("MPIRegions", 0.0);
    // Row 7, column 10 holds 710. The stack adds 1000 per level, so row 8, column 2 of level 2
    // holds 2802.
    temperature = rig.Input("temperature", [](int32_t r, int32_t c) { return r * 100.0 + c; }, "t.asc");
    baseflow = rig.Input("baseflow", 0.0, "b.asc");
    stack = rig.InputStack(
        "soil_moisture", 2, [](int32_t r, int32_t c, int32_t l) { return 1000.0 * l + r * 100 + c; }, "s.asc");
  }

  // "[special_output]" with flow control 1, interval 60, then the text.
  std::unique_ptr<SpecialOutputClass> Make(const std::string& text, int32_t substeps = 1) {
    // The section in front has the same two standard values, so the reader has to find its own
    // section by name instead of taking the first one.
    rig.Section("[other]\n0\n60\n\n[special_output]\n1\n60\n" + text);
    return rig.Make<SpecialOutputClass>("special_output", substeps);
  }
  // The code a construction fails with, 0 when it succeeds.
  int32_t Failure(const std::string& text, int32_t substeps = 1) {
    // The object built here is dropped at once; a test that needs the output calls Make itself.
    return kavro_test::CodeOf([&] { Make(text, substeps); });
  }
  std::vector<std::string> Lines(const std::string& name) {
    return kavro_test::SplitLines(ReadFile(rig.Dir() / name));
  }
  std::string Console() const { return rig.Console(); }
};

// The braces and semicolons are part of the format under test. With empty entities the block
// describes a file that holds dates only.
std::string Block(const std::string& file, const std::string& entities, const std::string& header = "points") {
  return "{\nheader=" + header + ";\nfilename=" + file + ";\n" + entities + "}\n";
}

}  // namespace

TEST(SpecialOutput, HeaderLinesCellsLevelsAndRows) {
  PointRig rig;
  // The lists mix commas, blanks and a tab as separators. Columns follow from x / 100 and rows
  // from (800 - y) / 100, both rounded up: x = 1000 is still column 10, y = 100 is row 7 and y = 0
  // is row 8.
  auto out = rig.Make("numfiles=2;\n" +
                      Block("points.txt",
                            "entity{ID=temperature; Symbol=T; Xcoords=150, 950 ,1000; Ycoords=50,750 100;}\n"
                            "entity {\n  Symbol=SM;\n  ID=soil_moisture;\n  Xcoords=100 200\t300;\n"
                            "  Ycoords=799,0,400;\n  Level=0,2,3;\n}\n",
                            "Soil moisture") +
                      Block("dates.txt", ""));
  ASSERT_EQ(out->FileCount(), 2);
  const SpecialOutputFile& file = out->File(0);
  EXPECT_EQ(file.FileName(), rig.outDir + "points.txt");
  EXPECT_EQ(file.ValueCount(), 6);
  // The buffer has 2097152 bytes and a row is reckoned at 40 bytes plus 8 per value, so a file
  // without values has room for 2097152 / 40 = 52428 rows.
  EXPECT_EQ(out->File(1).Capacity(), 52428);

  // More digits than the file keeps: values are written with six significant ones, here 0.123457,
  // and 1e7 below turns into 1e+07.
  rig.temperature[8][2] = 0.123456789;
  out->SampleStep(StepDate{2001, 3, 4, 1}, 0, 0);
  // A cell that holds -9999 is passed on as it is, while the other points of the row keep their
  // values.
  rig.temperature[8][2] = -9999.0;
  rig.stack[1][1][0] = 1e7;
  out->SampleStep(StepDate{2001, 3, 4, 2}, 0, 0);
  out->FlushFiles();
  out->Release();

  const auto lines = rig.Lines("points.txt");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH\tT/2/8\tT/10/1\tT/10/7\tSM/1/1/0\tSM/2/8/2\tSM/3/4/3");
  // Only the first word of the header "Soil moisture" is written.
  EXPECT_EQ(lines[1], "Soil");
  // The third line repeats the labels with the coordinates as given in the section, where the
  // first line has column and row.
  EXPECT_EQ(lines[2], "YY\tMM\tDD\tHH\tT/150/50\tT/950/750\tT/1000/100\tSM/100/799/0\tSM/200/0/2\tSM/300/400/3");
  // (1, 10) is outside the domain; level 3 is above the stack's levels
  EXPECT_EQ(lines[3], "2001\t3\t4\t1\t0.123457\t-9999\t710\t101\t2802\t-9999");
  EXPECT_EQ(lines[4], "2001\t3\t4\t2\t-9999\t-9999\t710\t1e+07\t2802\t-9999");
  EXPECT_EQ(rig.Lines("dates.txt"), (std::vector<std::string>{"YY\tMM\tDD\tHH", "points", "YY\tMM\tDD\tHH",
                                                               "2001\t3\t4\t1", "2001\t3\t4\t2"}));
  EXPECT_NE(rig.Console().find("write " + rig.outDir + "points.txt"), std::string::npos);
  // The bytes reported are 32 plus 8 per value for each row: 2 * (32 + 6 * 8) = 160.
  EXPECT_NE(rig.Console().find("(160 of 2097152 buffer-bytes)"), std::string::npos);
}

// A flux grid adds up over the sub-steps; anything else is taken at the end
// of the step. A sub-step without a value keeps the sum from meaning more
// than it does.
TEST(SpecialOutput, FluxSumsOverSubsteps) {
  struct Case {
    const char* name;
    int32_t substeps;
    std::vector<double> baseflow;  // cell value after each sub-step
    std::string values;            // baseflow, temperature
  };
  // The cell is set to 7 after the last sub-step. A flux shows the sum 1 + 2 + 3 = 6 and ignores
  // that 7; with one sub-step nothing is summed and the 7 itself is written. One nodata value
  // spoils the sum, whether it comes first or later.
  const Case cases[] = {
      {"three sub-steps", 3, {1, 2, 3}, "\t6\t802"},
      {"nodata in one sub-step", 3, {1, -9999, 3}, "\t-9999\t802"},
      {"nodata in the first sub-step", 3, {-9999, 2, 3}, "\t-9999\t802"},
      {"one sub-step: no flux", 1, {5}, "\t7\t802"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointRig rig;
    auto out = rig.Make("numfiles=1;\n" + Block("flux.txt",
                                                "entity{ID=baseflow; Symbol=B; Xcoords=150; Ycoords=50;}\n"
                                                "entity{ID=temperature; Symbol=T; Xcoords=150; Ycoords=50;}\n"),
                        c.substeps);
    EXPECT_EQ(out->File(0).Entities()[0].IsFlux(), c.substeps > 1);
    // The second hour repeats the same input and expects the same values, which proves that the
    // sum and its nodata mark start afresh with each step.
    for (int hour : {1, 2}) {
      for (size_t k = 0; k < c.baseflow.size(); ++k) {
        rig.baseflow[8][2] = c.baseflow[k];
        rig.temperature[8][2] = -1.0;  // only the end of the step counts
        // Sub-steps pass 1 and their number counted from 1; the call with 0, 0 further down closes
        // the step and completes its row.
        out->SampleStep(StepDate{2001, 3, 4, hour}, 1, static_cast<int32_t>(k + 1));
        // a flush asked for between the sub-steps keeps the open row
        if (k == 0) out->FlushFiles();
      }
      rig.baseflow[8][2] = 7.0;
      rig.temperature[8][2] = 802.0;
      out->SampleStep(StepDate{2001, 3, 4, hour}, 0, 0);
    }
    out->Release();
    const auto lines = rig.Lines("flux.txt");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], "2001\t3\t4\t1" + c.values);
    EXPECT_EQ(lines[4], "2001\t3\t4\t2" + c.values);
  }
}

// A point that cannot be sampled shows -9999 whatever nodata value the model
// grids carry; a flux sub-step holding the grids' nodata leaves no sum.
TEST(SpecialOutput, UnsampledPointsAreMinus9999WithAnyGridNodata) {
  PointRig rig;
  rig.rig.Section("[special_output]\n1\n60\nnumfiles=1;\n" +
                  Block("nd.txt", "entity{ID=baseflow; Symbol=B; Xcoords=150,950; Ycoords=50,750;}\n"
                                  "entity{ID=no_such_grid; Symbol=N; Xcoords=150; Ycoords=50;}\n"));
  // The settings are copied so that the changed nodata value reaches only the object built here,
  // which is why this test does not use Make.
  SubmodelSettings settings = rig.rig.Settings();
  settings.geometry.nodata = -1.0;
  SpecialOutputClass out(rig.rig.Log(), "special_output", settings, 3);
  // The middle value equals the grids' nodata of -1. Taken as a number it would give the sum 3
  // instead of -9999.
  const double substeps[3] = {1.0, -1.0, 3.0};
  for (int k = 1; k <= 3; ++k) {
    rig.baseflow[8][2] = substeps[k - 1];
    out.SampleStep(StepDate{2001, 3, 4, 1}, 1, k);
  }
  out.SampleStep(StepDate{2001, 3, 4, 1}, 0, 0);
  out.Release();
  // Three different causes give the same -9999: a sub-step without a value, a cell outside the
  // domain and a name no grid has.
  EXPECT_EQ(rig.Lines("nd.txt").at(3), "2001\t3\t4\t1\t-9999\t-9999\t-9999");
  // the misspelt name is told, the known one is not
  EXPECT_NE(rig.Console().find("no grid has the internal name \"no_such_grid\""), std::string::npos);
  EXPECT_EQ(rig.Console().find("internal name \"baseflow\""), std::string::npos);
}

TEST(SpecialOutput, FullBufferIsWrittenAndLaterRowsFollow) {
  PointRig rig;
  auto out = rig.Make("numfiles=1;\n" +
                      Block("many.txt", "entity{ID=temperature; Symbol=T; Xcoords=" + std::string(9, ' ') +
                                            "150,150,150,150,150,150,150,150,150,150; Ycoords=50,50,50,50,50,50,50,"
                                            "50,50,50;}\n"));
  const SpecialOutputFile& file = out->File(0);
  // 2097152 / (40 + 10 * 8) = 17476.27, rounded down to whole rows.
  ASSERT_EQ(file.Capacity(), 17476);
  const auto step = [&](int i) {
    rig.temperature[8][2] = i;
    // Months have 28 days here, so 672 steps make one: step 700 is month 2, day 2, hour 4. The
    // year stays fixed and the dates repeat after 8064 steps, so a row is identified by its value
    // and not by its date.
    out->SampleStep(StepDate{2001, 1 + i / 672 % 12, 1 + i / 24 % 28, i % 24}, 0, 0);
  };
  for (int i = 0; i < 17476; ++i) step(i);
  // The buffer is written by the very step that fills it, not by the one after, so no row is left
  // waiting.
  EXPECT_EQ(file.RowsUsed(), 0);
  // 17476 rows of 32 + 10 * 8 = 112 bytes are reported, somewhat less than the room reckoned with
  // for the capacity.
  EXPECT_NE(rig.Console().find("(1957312 of 2097152 buffer-bytes)"), std::string::npos);
  EXPECT_EQ(rig.Lines("many.txt").size(), 3u + 17476u);
  for (int i = 17476; i < 17479; ++i) step(i);
  out->FlushFiles();  // cancel-menu option 3
  for (int i = 17479; i < 17481; ++i) step(i);
  out->Release();
  const auto lines = rig.Lines("many.txt");
  ASSERT_EQ(lines.size(), 3u + 17481u);
  // Rows on both sides of each write: 17475 and 17476 around the full buffer, 17478 and 17479
  // around the flush, besides the first and the last. A row lost or written twice would shift
  // those after it.
  for (int i : {0, 17475, 17476, 17478, 17479, 17480}) {
    std::istringstream row(lines[static_cast<size_t>(3 + i)]);
    int64_t y, m, d, h;
    double value;
    row >> y >> m >> d >> h >> value;
    EXPECT_EQ(value, i) << i;
    EXPECT_EQ(h, i % 24);
  }
}

TEST(SpecialOutput, CellsOutsideTheDomainOrTheStore) {
  for (bool withRegions : {true, false}) {
    SCOPED_TRACE(withRegions ? "region grid" : "no region grid: the zone grid tells the domain");
    PointRig rig(withRegions);
    // The same column is asked for in row 1, which is outside the domain, and in row 8, which is
    // inside and holds 810.
    auto out = rig.Make("numfiles=1;\n" +
                        Block("cells.txt", "entity{ID=temperature; Symbol=T; Xcoords=950,950; Ycoords=750,50;}\n"
                                           "entity{ID=no_such_grid; Symbol=N; Xcoords=950; Ycoords=50;}\n"));
    // Position 0 stands for a name that was not found; such an entity keeps its column in the file
    // and shows -9999 there.
    EXPECT_EQ(out->File(0).Entities()[1].GridPosition(), 0);
    out->SampleStep(StepDate{2001, 3, 4, 1}, 0, 0);
    out->Release();
    EXPECT_EQ(rig.Lines("cells.txt").at(3), "2001\t3\t4\t1\t-9999\t810\t-9999");
  }
}

// Keys are taken by their whole names wherever they stand, and values may
// hold other keys' names or the word "entity".
TEST(SpecialOutput, KeysInAnyOrderAndValuesThatLookLikeKeys) {
  PointRig rig;
  // The name contains both a key and the word that opens an entity, so a plain text search would
  // take it for a Level list or a new entity.
  rig.rig.Input("Level_entity", [](int32_t r, int32_t c) { return r * 100.0 + c; }, "l.asc");
  std::string longList = "Xcoords=";
  std::string longY = "Ycoords=";
  // 3000 points make the X list alone about 12000 characters long, so the test also covers an
  // entry of that length.
  for (int i = 0; i < 3000; ++i) {
    longList += (i ? "," : "") + std::string("950");
    longY += (i ? " " : "") + std::string("50");
  }
  // The text also has words before an opening brace, blanks around equal signs and one closing
  // brace too many, and is still accepted.
  auto out = rig.Make(
      "\nnumfiles=2;\n"
      "file one {\n"
      "filename=entity_points.txt; header=entity_values; \n"
      "entity{ Symbol=IDXcoords;Ycoords = 750 ; ID = Level_entity ;Xcoords=150;}\n"
      "entity{" + longList + ";" + longY + "; Symbol=long; ID=temperature;}\n"
      "}\n"
      "{ header=entity;\n"
      "filename=second.txt; }\n"
      "}\n");
  ASSERT_EQ(out->FileCount(), 2);
  const SpecialOutputFile& first = out->File(0);
  EXPECT_EQ(first.FileName(), rig.outDir + "entity_points.txt");
  EXPECT_EQ(first.HeaderWord(), "entity_values");
  ASSERT_EQ(first.Entities().size(), 2u);
  EXPECT_EQ(first.Entities()[0].Id(), "Level_entity");
  EXPECT_EQ(first.Entities()[0].Symbol(), "IDXcoords");
  // No levels were given: the word Level inside the ID must not count as the key.
  EXPECT_TRUE(first.Entities()[0].Levels().empty());
  EXPECT_EQ(first.Entities()[0].Rows(), std::vector<int32_t>{1});
  EXPECT_EQ(first.Entities()[1].PointCount(), 3000);
  EXPECT_EQ(first.ValueCount(), 3001);
  EXPECT_EQ(out->File(1).FileName(), rig.outDir + "second.txt");
  // The word "entity" as the header value opens no entity.
  EXPECT_TRUE(out->File(1).Entities().empty());
  out->SampleStep(StepDate{2001, 3, 4, 1}, 0, 0);
  out->Release();
  // 102 is row 1, column 2 of the first entity; the two 810 begin the 3000 repeated points.
  EXPECT_EQ(rig.Lines("entity_points.txt").at(3).substr(0, 22), "2001\t3\t4\t1\t102\t810\t810");
}

TEST(SpecialOutput, BadSectionsFailWithTheirCodes) {
  const std::string t = "entity{ID=temperature; Symbol=T; ";
  struct Case {
    const char* name;
    std::string text;
    int32_t code;
    std::string message;
  };
  // Messages are matched letter for letter as parts of the console text, so a change of wording in
  // the program has to be repeated here. Code 1007 stands for two different errors and 104 for
  // many, so the code alone would not tell the cases apart. The edge cases fix the valid range: x
  // = 0 and y = 800 are refused, while the first test accepts x = 1000 and y = 0. Points are
  // numbered from 0 in the messages.
  const Case cases[] = {
      {"x and y counts differ", "numfiles=1;\n" + Block("p.txt", t + "Xcoords=150,250; Ycoords=50;}\n"), 1006,
       "Error in section [special_output]: count of X coordinates dos not match the number of Y "
       "coordinates for entity temperature"},
      {"one level for two points", "numfiles=1;\n" + Block("p.txt", t + "Xcoords=150,250; Ycoords=50,50; Level=1;}\n"),
       1007,
       "Error in section [special_output]: number of levels dos not match the number of X and Y "
       "coordinates for entity temperature. EIther each point has a level or none has."},
      {"west edge", "numfiles=1;\n" + Block("p.txt", t + "Xcoords=0; Ycoords=50;}\n"), 1008,
       "Error in section [special_output]: x-coordinate 0, defined as point 0 for entity temperature, is "
       "located outside the actual grid."},
      {"east of the grid", "numfiles=1;\n" + Block("p.txt", t + "Xcoords=150,1000.5; Ycoords=50,50;}\n"), 1008,
       "x-coordinate 1000.5, defined as point 1 for entity temperature"},
      {"north edge", "numfiles=1;\n" + Block("p.txt", t + "Xcoords=150; Ycoords=800;}\n"), 1008,
       "Error in section [special_output]: y-coordinate 800, defined as point 0"},
      {"south of the grid", "numfiles=1;\n" + Block("p.txt", t + "Xcoords=150; Ycoords=-0.01;}\n"), 1008,
       "y-coordinate -0.01, defined as point 0"},
      {"far away", "numfiles=1;\n" + Block("p.txt", t + "Xcoords=1e300; Ycoords=50;}\n"), 1008, "x-coordinate 1"},
      {"file cannot be created", "numfiles=1;\n" + Block("missing/p.txt", ""), 1007,
       "error opening file for special output of file\n/"},
      {"no numfiles", "header=x;\n", 104, "numfiles"},
      {"numfiles not a number", "numfiles=two;\n", 104, "numfiles"},
      {"negative numfiles", "numfiles=-1;\n", 104, "numfiles"},
      {"no header", "numfiles=1;\n{\nfilename=p.txt;\n}\n", 104, "no value for the key header"},
      {"no filename", "numfiles=1;\n{\nheader=p;\n}\n", 104, "no value for the key filename"},
      {"no ID", "numfiles=1;\n" + Block("p.txt", "entity{Symbol=T; Xcoords=150; Ycoords=50;}\n"), 104,
       "no value for the key ID"},
      {"no Symbol", "numfiles=1;\n" + Block("p.txt", "entity{ID=T; Xcoords=150; Ycoords=50;}\n"), 104,
       "no value for the key Symbol"},
      {"text as coordinate", "numfiles=1;\n" + Block("p.txt", t + "Xcoords=150,x; Ycoords=50,50;}\n"), 104,
       "\"x\" in Xcoords of entity temperature is not a number"},
      {"not a finite coordinate", "numfiles=1;\n" + Block("p.txt", t + "Xcoords=nan; Ycoords=50;}\n"), 104,
       "\"nan\" in Xcoords"},
      {"fractional level", "numfiles=1;\n" + Block("p.txt", t + "Xcoords=150; Ycoords=50; Level=1.5;}\n"), 104,
       "\"1.5\" in Level"},
      {"control file ends", "numfiles=2;\n" + Block("p.txt", ""), 104, "ends inside file block 2 of 2"},
      {"control file ends inside a block", "numfiles=1;\n{\nheader=p;\n", 104, "ends inside file block 1"},
      {"next section inside a block", "numfiles=1;\n{\nheader=p;\n[routing_model]\n0\n60\n}\n", 104,
       "ends inside file block 1"},
      {"nothing after the standard values", "", 104, "numfiles"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointRig rig;
    // Construction itself has to fail; no step is sampled.
    EXPECT_EQ(rig.Failure(c.text), c.code);
    EXPECT_NE(rig.Console().find(c.message), std::string::npos) << rig.Console();
    EXPECT_NE(rig.rig.Diagnostics().find("<line level=\"0\""), std::string::npos) << "a FATAL entry";
  }
}

TEST(SpecialOutput, OffWithoutSectionFlowControlZeroOrNoFiles) {
  struct Case {
    const char* name;
    std::string control;
  };
  // With flow control 0 the rest of the section is not evaluated, so the unusable numfiles raises
  // no error. The same word under flow control 1 would end with code 104.
  const Case cases[] = {
      {"no section", "[other]\n0\n60\n"},
      {"flow control 0", "[special_output]\n0\n60\nnumfiles=oops\n"},
      {"no files", "[special_output]\n1\n60\nnumfiles=0;\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointRig rig;
    rig.rig.Section(c.control);
    SpecialOutputClass out(rig.rig.Log(), "special_output", rig.rig.Settings(), 3);
    EXPECT_EQ(out.FileCount(), 0);
    // The owner may go through the whole sequence of calls without asking first whether the output
    // is switched on.
    out.SampleStep(StepDate{2001, 3, 4, 1}, 1, 1);
    out.SampleStep(StepDate{2001, 3, 4, 1}, 0, 0);
    out.FlushFiles();
    out.Release();
    EXPECT_EQ(rig.Console().find("FATAL"), std::string::npos);
  }
}

TEST(SpecialOutput, OutputDirectoryGoesInFrontOfRelativeNames) {
  struct Case {
    std::string dir, name, result;
  };
  // The directory is joined as plain text without adding a separator, so "out" and "points.txt"
  // give "outpoints.txt" and the setting has to end in a slash. Names that begin with / or ~ stay
  // as they are.
  const Case cases[] = {
      {"out/", "points.txt", "out/points.txt"}, {"out", "points.txt", "outpoints.txt"},
      {"out/", "/abs/p.txt", "/abs/p.txt"},     {"out/", "~/p.txt", "~/p.txt"},
      {"", "points.txt", "points.txt"},
  };
  for (const Case& c : cases) {
    // The name is changed in place, so each case works on a copy.
    std::string name = c.name;
    SpecialOutputFile::PrefixOutputDirectory(c.dir, name);
    EXPECT_EQ(name, c.result);
  }
}
