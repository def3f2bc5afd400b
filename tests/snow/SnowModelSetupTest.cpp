// Set-up of the snow model: its section, grids, statistics files, the
// permafrost section and the wiring by the application.
#include <gtest/gtest.h>

#include "io/zonalstatistic.h"
#include "snow/SnowRig.h"

using snow_test::Method;
using snow_test::SnowRig;
using snow_test::SnowSection;

namespace snow_model_setup_test {

namespace {

// Gives the six header lines of an ASCII grid. The caller appends nrows lines of ncols values to
// it, and a -9999 among them marks a cell without a value.
std::string AsciiHeader(int ncols, int nrows) {
  return "ncols " + std::to_string(ncols) + "\nnrows " + std::to_string(nrows) +
         "\nxllcorner 3500000\nyllcorner 5200000\ncellsize 100\nNODATA_value -9999\n";
}

// The rig with the grids every method may read.
void AddMeteorology(SnowRig& rig) {
  // These grids must be in the store before rig.Code runs: the set-up looks its inputs up by name
  // and ends with code 33 when one that the method needs is not there.
  rig.AddSlideGrids(0.0);
  rig.AddGrid("vapor_pressure", 5.0);
  rig.AddGrid("deposition_index", 0.0);
  rig.AddGrid("cloudiness", 0.5);
  rig.AddGrid("air_humidity", 0.7);
  rig.AddGrid("AspectCorrectedGlobalRadiation", 100.0);
  rig.AddGrid("temperature_night", 0.0);
}

}  // namespace

// With the switch at 0 the set-up succeeds and leaves the model empty: the method stays 0 instead
// of the 99 in the section, and there is no storage grid to hand out.
TEST(SnowModelSetup, SwitchedOffReadsNothing) {
  SnowSection s;
  s.flow = 0;
  s.method = 99;  // never read
  SnowRig rig(2, 2, s);
  // Noted before the set-up, so that a single grid registered by the switched-off model would show
  // as a moved first free position.
  const int32_t free = rig.store.FirstFree();
  std::unique_ptr<schneemodellklasse> model;
  ASSERT_EQ(rig.Code(model), 0) << rig.Console();
  EXPECT_EQ(model->GetMethod(), 0);
  EXPECT_EQ(model->GetSolidSnowStorage(), nullptr);
  EXPECT_EQ(rig.store.FirstFree(), free);
  model->Release();
  EXPECT_NE(rig.Console().find("deleting module snow_model"), std::string::npos);
}

// Each case writes a section, with or without the lines after 41, and puts the text of `after`
// directly behind it. The result is either code 404 or a model whose scaling factor is the one
// read or the fallback of 1.0.
TEST(SnowModelSetup, ReadsFortyOneOrSixtyTwoLines) {
  struct Case {
    int method;
    bool extraLines;
    // line42 names the grid file of the pack temperature and line63 holds the optional scaling
    // factor; `after` is whatever text follows the section.
    std::string line42, line63, after;
    int code;
    double scaling;
    bool warning;
  };
  // A reader that takes one line too many meets this header instead of a parameter, which is how
  // the cases tell a short section from a complete one.
  const std::string next = "[next_section]\n1\n";
  const Case cases[] = {
      // methods 1 to 4 stop after line 41: the next section follows at once
      {3, true, "", "", next, 0, 1.0, false},
      {5, true, "st.asc", "1.5  EnBalScaling", next, 0, 1.5, false},
      {6, true, "st.asc", "abc", next, 0, 1.0, true},
      // no line 63 at all: the next section's header is no number
      {5, true, "st.asc", "", next, 0, 1.0, true},
      // the line of the pack temperature grid too short, or missing
      {5, true, "x", "1.0", next, 404, 1.0, false},
      {11, false, "", "", "", 404, 1.0, false},
      // only 41 lines before a section: its header is no file name, the lines of the method are missing
      {7, false, "", "", next, 404, 1.0, false},
  };
  for (const Case& c : cases) {
    SnowSection s = Method(c.method);
    s.extraLines = c.extraLines;
    s.line42 = c.line42;
    s.line63 = c.line63;
    SnowRig rig(2, 2, s, c.after);
    AddMeteorology(rig);
    std::unique_ptr<schneemodellklasse> model;
    ASSERT_EQ(rig.Code(model), c.code) << c.method << " " << c.line42 << "\n" << rig.Console();
    if (c.code == 404) {
      EXPECT_NE(rig.Console().find("cannot read additional parameters for snow model methods 5 to 11 from"),
                std::string::npos);
      // Both cases with an empty line42 that end in 404 lack the whole block of extra lines, so
      // the message must also name the method and the lines it reads. The case with the short name
      // "x" is held to the general message alone.
      if (c.line42.empty()) {
        EXPECT_NE(rig.Console().find("method " + std::to_string(c.method) + " (" ), std::string::npos) << rig.Console();
        EXPECT_NE(rig.Console().find("reads lines 44 to 65 of the section"), std::string::npos) << rig.Console();
      }
    }
    if (c.code != 0) continue;
    EXPECT_EQ(model->Parameters().enBalScaling, c.scaling);
    // Compared as two truth values, so the message must appear for "abc" and for the missing line,
    // and must stay away when 1.5 was read. An unreadable factor does not end the set-up: the code
    // is still 0 and the factor 1.0.
    EXPECT_EQ(rig.Console().find("Could not read the optional parameter EnBalScaling") != std::string::npos,
              c.warning);
    EXPECT_EQ(model->GetMethod(), c.method);
    // the energy-balance methods evaporate their own snow, the combination method does not
    EXPECT_EQ(model->EvaporatesItsOwnSnow(), c.method != 3) << c.method;
  }
}

// The limits as the cases show them: both slopes lie in 0 to 90 with the ends allowed, the
// deposition factor must be above 0 and may be as large as 1e6, the mass fraction lies above 0 and
// up to 1, and the two longwave factors lie above 0 and up to 3.
TEST(SnowModelSetup, BoundsOfTheSlideAndLongwaveParameters) {
  struct Case {
    // A pointer to member lets one table row name the field it changes, so a new bound needs only
    // a new row.
    double SnowSection::*field;
    double value;
    int code;
  };
  const SnowSection s = Method(5);
  const Case cases[] = {
      {&SnowSection::maxDepositionSlope, 0.0, 0},     {&SnowSection::maxDepositionSlope, 90.0, 0},
      {&SnowSection::maxDepositionSlope, -0.1, 405},  {&SnowSection::maxDepositionSlope, 90.5, 405},
      {&SnowSection::maxDepositionFactor, 0.0, 406},  {&SnowSection::maxDepositionFactor, 1e6, 0},
      {&SnowSection::minSlideSlope, 0.0, 0},          {&SnowSection::minSlideSlope, 90.0, 0},
      {&SnowSection::minSlideSlope, 91.0, 407},       {&SnowSection::slideMassFrac, 1.0, 0},
      {&SnowSection::slideMassFrac, 0.0, 408},        {&SnowSection::slideMassFrac, 1.01, 408},
      {&SnowSection::lwIn, 3.0, 0},                   {&SnowSection::lwIn, 0.0, 408},
      {&SnowSection::lwIn, 3.2, 408},                 {&SnowSection::lwOut, 3.0, 0},
      {&SnowSection::lwOut, 0.0, 408},                {&SnowSection::lwOut, -1.0, 408},
  };
  // Every case starts again from the valid section s, so exactly one value differs and the code
  // returned belongs to that value.
  for (const Case& c : cases) {
    SnowSection t = s;
    t.*c.field = c.value;
    SnowRig rig(2, 2, t);
    AddMeteorology(rig);
    std::unique_ptr<schneemodellklasse> model;
    EXPECT_EQ(rig.Code(model), c.code) << c.value << "\n" << rig.Console();
  }
  // Code 408 is shared by the mass fraction and both longwave factors, so the code alone does not
  // tell which one was refused. This part checks that the message names the parameter, its range
  // and the value.
  SnowSection t = s;
  t.lwIn = 4.0;
  SnowRig rig(2, 2, t);
  AddMeteorology(rig);
  std::unique_ptr<schneemodellklasse> model;
  EXPECT_EQ(rig.Code(model), 408);
  EXPECT_NE(rig.Console().find("incoming long wave radiation correction factor LWINcorr not within parameter "
                               "bounds of (0...3.0]. Here: 4"),
            std::string::npos);
}

// A method outside the table is one: its cover accumulates the snow and
// never melts it, and the rain passes through; a WARNING says so.
TEST(SnowModelSetup, MethodOutsideTheTableAccumulatesAndNeverMelts) {
  // The values just below and just above the table of 1 to 14, and a negative one. The 0 here is
  // the method, not the switch of the section, so the model is on and computes.
  for (int method : {0, 15, -2}) {
    SCOPED_TRACE(method);
    SnowRig rig(1, 1, Method(method));
    AddMeteorology(rig);
    std::unique_ptr<schneemodellklasse> model;
    ASSERT_EQ(rig.Code(model), 0) << rig.Console();
    EXPECT_NE(rig.Console().find("[snow_model] method is " + std::to_string(method) +
                                 ", outside the advised 1 to 14; the run goes on with it: the snow accumulates and "
                                 "never melts"),
              std::string::npos)
        << rig.Console();
    // At -5 degC the 37 mm fall wholly as snow. This is the amount that must still lie there after
    // the 23 warm hours that follow.
    rig.Fill("temperature", -5.0);
    rig.Fill("precipitation", 37.0);
    model->RunSnowStep({2001, 1, 5, 1});
    model->FinishStep({2001, 1, 5, 1});
    rig.Fill("temperature", 12.0);
    double out = 0.0;
    for (int hour = 2; hour <= 24; ++hour) {
      // One pulse of 5 mm of rain at 12 degC in hour 12, and dry hours before and after it, so any
      // other water in the outflow could only come from the pack.
      rig.Fill("precipitation", hour == 12 ? 5.0 : 0.0);
      model->RunSnowStep({2001, 1, 5, hour});
      model->FinishStep({2001, 1, 5, hour});
      // Checked in every hour: a lower value would mean melt, a higher one would mean rain counted
      // as snow or liquid water frozen into the pack.
      EXPECT_EQ(rig.Grid("snowstorage_solid")[1][1], 37.0) << hour;
      out += rig.Grid("snowcover_outflow")[1][1];
    }
    // the rain leaves but what the pack holds as liquid water
    EXPECT_GT(out, 0.0);
    // The water balance of the warm hours: 5 mm of rain came in, so the outflow of all hours and
    // the liquid water left in the pack add up to 5 mm.
    EXPECT_NEAR(out + rig.Grid("snowstorage_liquid")[1][1], 5.0, 1e-12);
    model->Release();
  }
}

TEST(SnowModelSetup, RainSnowThresholdBelowTheMeltThresholdIsRaised) {
  struct Case {
    double t0r, t0;
    bool entry;
  };
  for (const Case& c : {Case{-1.0, 0.0, true}, Case{0.0, 0.0, false}, Case{1.0, 0.0, false}}) {
    SnowSection s;
    s.t0r = c.t0r;
    s.t0 = c.t0;
    SnowRig rig(2, 2, s);
    std::unique_ptr<schneemodellklasse> model;
    ASSERT_EQ(rig.Code(model), 0);
    EXPECT_EQ(model->Parameters().t0r, std::max(c.t0r, c.t0));
    EXPECT_EQ(rig.Console().find("T0R was set to T0!") != std::string::npos, c.entry);
  }
}

// The first four cases each take away a grid that belongs to the method chosen; the last three
// take away grids that even method 1 cannot do without. All end with the same code, so the removed
// name is printed when a case fails.
TEST(SnowModelSetup, MissingInputGridsAreFatal) {
  struct Case {
    int method;
    const char* removed;
  };
  for (const Case& c : {Case{2, "wind_speed"}, Case{4, "vapor_pressure"}, Case{10, "deposition_index"},
                        Case{5, "cloudiness"}, Case{1, "albedo"}, Case{1, "landuse1"}, Case{1, "temperature"}}) {
    SnowRig rig(2, 2, Method(c.method));
    AddMeteorology(rig);
    // Renaming hides the grid from a search by name while its place in the store stays taken, so
    // the other grids keep their positions.
    for (int32_t p = 1; p < GridStore::kFull; ++p)
      if (rig.store[p].internalName == c.removed) rig.store[p].internalName = "gone";
    std::unique_ptr<schneemodellklasse> model;
    EXPECT_EQ(rig.Code(model), 33) << c.removed;
  }
}

TEST(SnowModelSetup, RegistersItsGridsWithTheirInitialValues) {
  SnowRig rig(3, 2, Method(5));
  AddMeteorology(rig);
  // A cell outside the zones. The storages, fractions and fluxes must carry -9999 there and 0 in
  // the other cells.
  rig.Grid("[zone_grid]")[2][1] = -9999.0;
  // a grid the control file already defines is taken over, not registered again
  Matrix predefined = rig.AddGrid("snowstorage_solid", 7.0);
  // Taken after the predefined grid was added, so the first grid the model registers lands here.
  // As the solid storage is already defined, that is the liquid storage.
  const int32_t free = rig.store.FirstFree();
  std::unique_ptr<schneemodellklasse> model;
  ASSERT_EQ(rig.Code(model), 0) << rig.Console();
  EXPECT_EQ(model->GetSolidSnowStorage(), predefined);
  EXPECT_EQ(rig.store[free].internalName, "snowstorage_liquid");
  for (const char* name : {"snowstorage_liquid", "snow_storage_total", "days_snow", "snow_age", "snow_fraction",
                           "rain_fraction", "snowcover_outflow", "melt_from_snowcover"}) {
    const Matrix m = rig.Grid(name);
    ASSERT_NE(m, nullptr) << name;
    EXPECT_EQ(m[1][1], 0.0) << name;
    EXPECT_EQ(m[2][1], -9999.0) << name;
  }
  // The two temperatures hold -9999 even in a valid cell, since 0 would be a real temperature and
  // not the absence of one.
  for (const char* name : {"snowtemp", "surftemp"}) EXPECT_EQ(rig.Grid(name)[1][1], -9999.0) << name;
  // The energy balance differs from the grids above: it starts at 0 in the cell outside the zones
  // too.
  EXPECT_EQ(rig.Grid("EnergyBalance")[2][1], 0.0);
  // positions follow the order of registration
  const char* order[] = {"snowstorage_liquid", "snow_storage_total", "days_snow",     "snow_age",
                         "snowtemp",           "surftemp",           "EnergyBalance", "snow_fraction",
                         "rain_fraction",      "snowcover_outflow",  "melt_from_snowcover"};
  // Eleven grids in one unbroken run from the first free position. A grid added or moved in the
  // model's registration shifts the later ones and needs the same change in this list.
  for (int32_t i = 0; i < 11; ++i) EXPECT_EQ(rig.store[free + i].internalName, order[i]);
  model->Release();
  // the predefined grid stays with its owner
  EXPECT_EQ(rig.Grid("snowstorage_solid"), predefined);
  EXPECT_EQ(rig.Grid("snowstorage_liquid"), nullptr);
}

// With readGrid at 1 the state comes from files. The storages have a hole at row 2, column 3's
// neighbour in column 2, which must be filled with some value; which one is left open here.
TEST(SnowModelSetup, InitialStateFromFiles) {
  SnowSection s = Method(5);
  s.readGrid = 1;
  s.line42 = "st.asc";
  SnowRig rig(2, 3, s);
  AddMeteorology(rig);
  const std::string header = AsciiHeader(3, 2);
  for (const char* name : {"solid.asc", "liquid.asc", "total.asc", "snowdays.asc", "snowage.asc"})
    kavro_test::WriteFile(rig.dir / name, header + "1 2 3\n4 -9999 6\n");
  // holes of the temperatures are filled from neighbours, or else take the melting point
  kavro_test::WriteFile(rig.dir / "st.asc", header + "260 -9999 -9999\n-9999 -9999 -9999\n");
  kavro_test::WriteFile(rig.dir / "surftemp.asc", header + "-9999 -9999 -9999\n-9999 -9999 -9999\n");
  std::unique_ptr<schneemodellklasse> model;
  ASSERT_EQ(rig.Code(model), 0) << rig.Console();
  EXPECT_EQ(rig.Grid("snowstorage_solid")[2][3], 6.0);
  EXPECT_NE(rig.Grid("snowstorage_solid")[2][2], -9999.0);
  // The file's only value is 260 at row 1, column 1, so the far corner can get 260 only by filling
  // from the neighbours. The surface temperature file has no value at all and falls back to
  // 273.16.
  EXPECT_EQ(rig.Grid("snowtemp")[2][3], 260.0);
  EXPECT_EQ(rig.Grid("surftemp")[1][1], 273.16);
  model->Release();
}

// A response unit's member holds its master's snow from the start, as after
// every step: its own state read would be water no step computed.
TEST(SnowModelSetup, AResponseUnitMemberStartsWithTheStateItsMasterRead) {
  // the deposition index's method copies the water input too, which is linked after the set-up
  for (const int method : {1, 10}) {
    SnowSection s = Method(method);
    s.readGrid = 1;
    SnowRig rig(1, 2, s);
    AddMeteorology(rig);
    rig.settings.hruMode = 1;
    rig.units.Add("a", 1, 1);
    rig.AddGrid("HydrologicResponseUnits", 1.0);
    // Only column 1 is entered as the master of unit 1, while both cells carry the unit's code,
    // which makes column 2 a member.
    rig.AddGrid("MasterHydrologicResponseUnits", -9999.0)[1][1] = 1.0;
    // The files give the master 3 and the member 8. After the set-up the member must hold 3 in
    // each of the five state grids.
    const std::string header = AsciiHeader(2, 1);
    for (const char* name : {"solid.asc", "liquid.asc", "total.asc", "snowdays.asc", "snowage.asc"})
      kavro_test::WriteFile(rig.dir / name, header + "3 8\n");
    std::unique_ptr<schneemodellklasse> model;
    ASSERT_EQ(rig.Code(model), 0) << rig.Console();
    for (const char* name : {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total", "days_snow", "snow_age"})
      EXPECT_EQ(rig.Grid(name)[1][2], 3.0) << method << " " << name;
    model->Release();
  }
}

// A storage has no fallback value as the temperatures have: when the whole file is -9999 there is
// no neighbour to fill from, and the set-up ends with code 25.
TEST(SnowModelSetup, UnfillableHoleInAStorageFileIsFatal) {
  SnowSection s = Method(1);
  s.readGrid = 1;
  SnowRig rig(2, 2, s);
  const std::string header = AsciiHeader(2, 2);
  for (const char* name : {"solid.asc", "liquid.asc", "total.asc", "snowdays.asc", "snowage.asc"})
    kavro_test::WriteFile(rig.dir / name, header + "-9999 -9999\n-9999 -9999\n");
  std::unique_ptr<schneemodellklasse> model;
  EXPECT_EQ(rig.Code(model), 25);
}

// The two grids together switch permafrost on, and only then is its section required: without it
// the set-up ends with 17, and with a method other than 1 with 80.
TEST(SnowModelSetup, PermafrostSection) {
  const std::string section = "[permafrost]\n1 method\n1.0 days\n5.0 mm\nthaw.txt 0 statistics\n1e-7 k_sat\n";
  struct Case {
    bool coefficient, depth;
    std::string text;
    int code;
    bool permafrost;
  };
  const Case cases[] = {
      {true, true, section, 0, true},
      // one grid alone needs no section
      {true, false, "", 0, false},
      {true, true, "", 17, false},
      {true, true, "[permafrost]\n2 method\n1.0\n5.0\nthaw.txt 0\n1e-7\n", 80, false},
  };
  for (const Case& c : cases) {
    SnowRig rig(2, 2, Method(1), c.text);
    if (c.coefficient) rig.AddGrid("ThawCoeffPermaFrost", 0.1);
    if (c.depth) rig.AddGrid("PermafrostThawDepth", 0.0);
    rig.AddGrid("root_depth1", 1.0);
    std::unique_ptr<schneemodellklasse> model;
    ASSERT_EQ(rig.Code(model), c.code) << c.text << rig.Console();
    if (c.code == 80) {
      EXPECT_NE(rig.Console().find("method for permafrost melt must be 1 (alpha*sqrt(time))"), std::string::npos);
    }
    if (c.code != 0) continue;
    EXPECT_EQ(model->HasPermafrost(), c.permafrost);
    // The grid of snow-free days is registered along with permafrost, so its absence shows that a
    // single grid left the whole part off.
    EXPECT_EQ(rig.Grid("SnowFreeDaysGrid") != nullptr, c.permafrost);
  }
}

TEST(SnowModelSetup, LakesAndWaterInput) {
  const std::string lakes = "[lake_model]\n1 lakes on\n";
  {
    SnowRig rig(2, 2, Method(1), lakes);
    std::unique_ptr<schneemodellklasse> model;
    ASSERT_EQ(rig.Code(model), 0);
    // Lakes switched on without a grid of lake codes are no error for this model: it reports that
    // and goes on without them. A lake grid without its pond grid, in the next block, is fatal.
    model->InitLakes("[lake_model]");
    EXPECT_NE(rig.Console().find("no LAKE-grid was found in snow_model\nLake modelling is switched off for "
                                 "snow_model."),
              std::string::npos);
  }
  {
    SnowRig rig(2, 2, Method(1), lakes);
    rig.AddGrid("lake_codes", 1.0);
    std::unique_ptr<schneemodellklasse> model;
    ASSERT_EQ(rig.Code(model), 0);
    EXPECT_EQ(kavro_test::CodeOf([&] { model->InitLakes("[lake_model]"); }), 28);
    EXPECT_NE(rig.Console().find("LAKE-grid was found, but no POND-Grid."), std::string::npos);
  }
  {
    // interception first: its throughfall, and a second call keeps the first grid
    SnowRig rig(2, 2, Method(1));
    Matrix throughfall = rig.AddGrid("throughfall0", 0.0);
    auto model = std::make_unique<schneemodellklasse>(*rig.log, "snow_model", rig.settings);
    model->LinkWaterInput(true);
    model->LinkWaterInput(false);
    rig.Fill("temperature", -5.0);
    // Filled after the grid was linked, so the model must read the grid itself at each step. At -5
    // degC the 4 mm fall as snow, and the solid storage shows which input was used.
    throughfall[1][1] = 4.0;
    model->RunSnowStep({2001, 1, 10, 12});
    EXPECT_EQ(rig.Grid("snowstorage_solid")[1][1], 4.0);
  }
}

// Unit 1 has its master at row 1, column 1; the code 5 at row 2, column 2 appears in no master
// cell. The message must give the code with its row and column so that the cell can be found in
// the grid.
TEST(SnowModelSetup, ResponseUnitWithoutMasterIsFatal) {
  SnowRig rig(2, 2, Method(1));
  rig.settings.hruMode = 1;
  rig.units.Add("a", 1, 1);
  Matrix units = rig.AddGrid("HydrologicResponseUnits", 1.0);
  Matrix masters = rig.AddGrid("MasterHydrologicResponseUnits", -9999.0);
  masters[1][1] = 1.0;
  units[2][2] = 5.0;
  std::unique_ptr<schneemodellklasse> model;
  EXPECT_EQ(rig.Code(model), 1030);
  EXPECT_NE(rig.Console().find("hydrologic response unit 5 at row=2 and col=2 has no master cell"),
            std::string::npos);
}

TEST(SnowModelSetup, TracerInputPrefersTheIrrigationModule) {
  // Three entries for two tracers: they are counted from 1, in this table as in the model's
  // records.
  tracer_info_table tracers(3);
  tracers[1].tag = "cl_";
  tracers[2].tag = "o18";
  tracers[1].path = tracers[2].path = "";
  SnowRig rig(2, 2, Method(1));
  Matrix irrigation = rig.AddGrid("concflux_tracer_1_irrigation", 3.0);
  rig.AddGrid("concflux_tracer_1_input", 2.0);
  Matrix input2 = rig.AddGrid("concflux_tracer_2_input", 5.0);
  std::unique_ptr<schneemodellklasse> model;
  ASSERT_EQ(rig.Code(model), 0);
  model->InitTracers(2, &tracers, &rig.statistics, StatisticsTable::kUsable);
  // The grids themselves are compared, not their values. Tracer 1 has both inputs and must take
  // the irrigation module's; tracer 2 has only the plain input and falls back to it.
  EXPECT_EQ(model->TracerRecords()[1].input, irrigation);
  EXPECT_EQ(model->TracerRecords()[2].input, input2);
  model->FinishTracers();

  // A second rig without either input grid: the same call now ends with code 33.
  SnowRig bare(2, 2, Method(1));
  std::unique_ptr<schneemodellklasse> without;
  ASSERT_EQ(bare.Code(without), 0);
  EXPECT_EQ(kavro_test::CodeOf([&] {
              without->InitTracers(1, &tracers, &bare.statistics, StatisticsTable::kUsable);
            }),
            33);
  without->FinishTracers();
  EXPECT_NE(bare.Console().find("!!_no_entry_!!"), std::string::npos);
}

// The section is written for modes 0 and 1 and left out for 2 and 4. The last case has a writing
// mode but skips the initialisation, and the file must stay as it was.
TEST(SnowModelSetup, StorageSectionAppendedOnlyByAnInitialisedModel) {
  struct Case {
    int mode;
    bool initialised;
    bool written;
  };
  for (const Case& c : {Case{0, true, true}, Case{1, true, true}, Case{2, true, false}, Case{4, true, false},
                        Case{0, false, false}}) {
    SnowRig rig(2, 2, Method(1));
    // A second code in the zone grid makes two sub-basins. The expected text counts them as 1 and
    // 2, not by the code 3.
    rig.Grid("zonegrid_soilmodel")[2][2] = 3.0;
    std::unique_ptr<schneemodellklasse> model;
    ASSERT_EQ(rig.Code(model), 0);
    // The file already holds another section, which must survive in front of the new one.
    kavro_test::WriteFile(rig.dir / "state.txt", "[routing_model]\n");
    const std::string name = "state.txt";
    model->ReadStorageFile(&name, c.mode);
    // This call is what makes the model count as initialised here; a null table is enough for it.
    if (c.initialised) model->SetTotalRunoff(nullptr);
    model->Release();
    const std::string text = kavro_test::ReadFile(rig.dir / "state.txt");
    if (!c.written) {
      EXPECT_EQ(text, "[routing_model]\n") << c.mode;
      continue;
    }
    // Three lines for each sub-basin, for ice, firn and snow, all 0 because no step was run.
    EXPECT_EQ(text,
              "[routing_model]\n[snow_model]\n2 (number of subasins)\n"
              "1\t0(TG code and Qice_slr value)\n1\t0(TG code and Qfirn_slr value)\n"
              "1\t0(TG code and Qsnow_slr value)\n2\t0(TG code and Qice_slr value)\n"
              "2\t0(TG code and Qfirn_slr value)\n2\t0(TG code and Qsnow_slr value)\n\n")
        << c.mode;
  }
}

TEST(SnowModelSetup, StatisticsFilesCarryTheirTitles) {
  // Method 7 has the files of the pack and surface temperatures as well as those of the slides, so
  // one set-up covers the whole list.
  SnowSection s = Method(7);
  s.statisticsCode = 4001;
  SnowRig rig(2, 2, s);
  AddMeteorology(rig);
  std::unique_ptr<schneemodellklasse> model;
  ASSERT_EQ(rig.Code(model), 0) << rig.Console();
  model->Release();
  struct File {
    const char* name;
    const char* title;
  };
  // No step is run before the files are read, so the titles do not depend on any results.
  for (const File& f : {File{"outflow.txt", "snow_melt_(effective_outflow_from_snow_cover)___"},
                        File{"meltonly.txt", "snow_melt_only(effective_outflow_from_snow_cover)___"},
                        File{"storage.txt", "snow_storage_in_mm___"}, File{"snowdays.txt", "snow_days____"},
                        File{"snowage.txt", "snow_age____"}, File{"p_snow.txt", "p_snow____"},
                        File{"p_rain.txt", "p_rain____"}, File{"albedo.txt", "albedo____"},
                        File{"snowtemp.txt", "snowtemp____"}, File{"surftemp.txt", "surftemp____"},
                        File{"inputmass.txt", "input_mass____"}, File{"mobilemass.txt", "mobile_mass____"},
                        File{"deposition.txt", "deposition____"}}) {
    const std::string text = kavro_test::ReadFile(rig.dir / f.name);
    // The underscores count: "snow_days____" and "_submodel:snow_model" join to five in a row, and
    // one fewer in the file fails the search.
    EXPECT_NE(text.find(std::string(f.title) + "_submodel:snow_model"), std::string::npos) << f.name;
  }
}

// A switch below 0 would leave the model half on: computing, but neither
// wired to the others nor writing its state (in a whole run the glaciers'
// water then went to the soil model as well). It ends the set-up, naming the
// line and the value.
TEST(SnowModelSetup, ANegativeSwitchIsRefused) {
  SnowSection s = Method(1);
  s.flow = -1;
  SnowRig rig(2, 2, s);
  std::unique_ptr<schneemodellklasse> model;
  // A missing permafrost section gives 17 too, so the message is checked as well as the code.
  ASSERT_EQ(rig.Code(model), 17) << rig.Console();
  EXPECT_NE(rig.Console().find("[snow_model] switch is -1; it must be 0 or more"), std::string::npos)
      << rig.Console();
}

}  // namespace snow_model_setup_test
