/*
 * Builds the list of configurations that a sweep of the water balance runs. Each group function
 * returns rows made of a group, a dimension, a name and a Change, a function that takes the run's
 * directory and control text and gives back the changed text, writing input files where it needs
 * them. SweepRows joins the groups once and keeps them; SweepGroups takes the group names from
 * that list, and ForEachPair and PairsOfShare hand out references and pointers into it. Verdict
 * weighs a row's outcome against a list of names expected to fail, so a row's name is also its
 * key.
 */
#pragma once
// The rows of the sweep of the water balance, group by group: each group is
// an entry of ctest.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "WaterBalanceSweep.h"

namespace kavro_test::water_balance_sweep {
namespace {

// A row whose change makes a run of its own from the states of a first one: no split of it is run.
Row Restarting(Row row) {
  // The row comes in by value, so the mark is set on a copy. That lets the call wrap a Closes(...)
  // right inside a list of rows.
  row.restarts = true;
  return row;
}

// A row whose split run starts again without a state that its sub-model does not carry over (as the guide
// names it).
Row NotCarrying(Row row, std::string state) {
  // The text is kept with the row, so it has to be the guide's own wording and not a paraphrase.
  row.notCarried = std::move(state);
  return row;
}

// One text for the rows whose irrigation table line has rule 3 (suction) or 4
// (evapotranspiration). They share the constant so that the wording handed to NotCarrying cannot
// drift apart between them.
constexpr char kRunningIrrigation[] =
    "the amount of a running irrigation by soil moisture or by the ratio of real to potential evapotranspiration";

// The dynamic glaciers as a user sets them beside the other sub-models: heat transfer left on (the
// permafrost section is then the soil's own business), the surface routing and the silting-up off, which the
// guide refuses beside them.
std::string WithDynamicGlaciers(const std::filesystem::path& dir, const std::string& s) {
  // The swap has to come after WithDynamicGlaciersOnPermafrost, whose text holds the heat transfer
  // switched off. The section header is part of the searched text, so the 0 of another section's
  // switch is not taken for this one.
  return Swapped(WithDynamicGlaciersOnPermafrost(dir, s), "[heat_transfer]\n0 ", "[heat_transfer]\n1 ");
}

// The second argument of Closes, Refused and Exchanges is the dimension, the thing a row sets.
// ForEachPair never pairs two rows of the same dimension, so the rows of "precipitation method",
// which all write the same line, do not meet in one run. A new row that writes a line already
// changed here belongs to the dimension of the rows that change it. Refused also takes the exit
// code and a piece of the message expected of the run.
std::vector<Row> Meteorology() {
  const std::string g = "meteorology", p = "[precipitation]";
  std::vector<Row> rows = {
      Closes(g, "", "the valley as made", Unchanged()),
      Closes(g, "precipitation method", "precipitation by Thiessen polygons", Line(p, "interpolation method", "4")),
      Closes(g, "precipitation method", "precipitation by bilinear interpolation",
             Line(p, "interpolation method", "5")),
      // the valley's four stations make no mesh of equally spaced stations
      Refused(g, "precipitation method", "precipitation by bicubic splines", Line(p, "interpolation method", "7"), 70,
              "station meshs"),
      Closes(g, "precipitation method", "precipitation by an elevation regression of each step",
             All({Line(p, "interpolation method", "10"), Line(p, "regression file", "400 900 0.5 1 300")})),
      Closes(g, "precipitation method", "precipitation by an elevation regression of each step and IDW",
             All({Line(p, "interpolation method", "11"), Line(p, "regression file", "400 900 0.5 1 300")})),
      Closes(g, "precipitation method", "precipitation of the nearest station with a lapse rate",
             All({Line(p, "interpolation method", "12"), Line(p, "regression file", "0.0005 2000 0 P-type")})),
      Closes(g, "precipitation method", "precipitation from a regression file",
             [](const std::filesystem::path& dir, const std::string& s) {
               // Four columns of date and hour come first, then eleven values from a1 to ty. Each
               // line made below has to fill all fifteen.
               std::string table = "jr mo dy hr a1 b1 z1 a2 b2 z2 a3 b3 t0 tx ty\n";
               // Days 14 to 31 make 18 * 24 = 432 lines, which reach over both ends of the run of
               // 15 to 26 March. The coefficients differ from zero on the days divisible by 3 (15,
               // 18, 21, 24, 27 and 30), so the run sees wet and dry days in turn.
               for (int day = 14; day <= 31; ++day)
                 for (int hour = 1; hour <= 24; ++hour)
                   table += FormatText("2021 3 %d %d ", day, hour) +
                            (day % 3 == 0 ? "0.1 0.0005 500 0.2 0.0003 900 0.3 0.0001 0 0 0\n"
                                          : "0 0 500 0 0 900 0 0 0 0 0\n");
               // The file is written under the run's directory, while the control text names it by
               // the relative path; the two have to stay the same.
               WriteFile(dir / "meteo/precipitation_regression.txt", table);
               // The inner call sets the method and the outer one the file name in the text it
               // gives back. Both lines are needed, as the method alone would leave the section
               // with the file it named before.
               return WithLine(WithLine(s, "[precipitation]", "interpolation method", "2"), "[precipitation]",
                               "regression file", "meteo/precipitation_regression.txt");
             }),
      Closes(g, "precipitation method", "precipitation by IDW and a regression file",
             [](const std::filesystem::path& dir, const std::string& s) {
               // The same fifteen columns as in the row before, but with the same coefficients in
               // every hour, so that this method has a regression part at each step.
               std::string table = "jr mo dy hr a1 b1 z1 a2 b2 z2 a3 b3 t0 tx ty\n";
               // Days 15 to 26 are just the days of the run: 12 * 24 = 288 lines, without any to
               // spare at either end.
               for (int day = 15; day <= 26; ++day)
                 for (int hour = 1; hour <= 24; ++hour)
                   table += FormatText("2021 3 %d %d 0.1 0.0005 500 0.2 0.0003 900 0.3 0.0001 0 0 0\n", day, hour);
               WriteFile(dir / "meteo/precipitation_regression.txt", table);
               // Method 3 differs from the row before in the code alone. Both rows write a file of
               // the same name, which does no harm as they share a dimension and are never paired.
               return WithLine(WithLine(s, "[precipitation]", "interpolation method", "3"), "[precipitation]",
                               "regression file", "meteo/precipitation_regression.txt");
             }),
      Closes(g, "precipitation method", "precipitation by bilinear gradients and residuals of two station files",
             BilinearGradients()),
      Closes(g, "precipitation method", "precipitation from a list of grids",
             [](const std::filesystem::path& dir, const std::string& s) {
               // The header takes its size from kColumns and kRows, so the loops below have to
               // write just that many values. The cell size of 250 and the corner are those the
               // grid needs to lie on the valley.
               std::string grid = FormatText(
                   "ncols %d\nnrows %d\nxllcorner 3500000\nyllcorner 5200000\ncellsize 250\n"
                   "NODATA_value -9999\n",
                   kColumns, kRows);
               // The value depends on the row alone and repeats every four rows: rows 0 to 3 get
               // 0, 0.1, 0.2 and 0.3, row 4 gets 0 again. The rain thus differs between cells, and
               // some cells stay dry under the grid.
               for (int r = 0; r < kRows; ++r) {
                 // The blank goes before each value but the first, so no line starts or ends with
                 // one.
                 for (int c = 0; c < kColumns; ++c) grid += (c ? " " : "") + FormatText("%g", 0.1 * (r % 4));
                 grid += "\n";
               }
               // The list of grids written below names this same relative path.
               WriteFile(dir / "meteo/rain.asc", grid);
               // Five lines of header stand before the first record: a title, three lines ending
               // in 9999 and the line that names the columns.
               std::string list =
                   "precipitation grids\nYY MM DD HH 9999\nYY MM DD HH 9999\nYY MM DD HH 9999\n"
                   "YY MM DD HH grid\n";
               // Hours divisible by 3 name the grid and the others hold -9999, so a day has eight
               // hours with a grid (3, 6, ... 24) and sixteen without.
               for (int day = 15; day <= 26; ++day)
                 for (int hour = 1; hour <= 24; ++hour)
                   list += FormatText("2021 3 %d %d ", day, hour) + (hour % 3 ? "-9999" : "meteo/rain.asc") + "\n";
               // a grid at the first hour of the run and of the second part of a split run (a run starts with a
               // value)
               list.replace(list.find("2021 3 15 1 -9999"), 17, "2021 3 15 1 meteo/rain.asc");
               // The length given to replace is that of the searched text: 18 characters here, 17
               // above, where the hour has one digit. Both records hold -9999 because neither 14
               // nor 1 is divisible by 3. If the rule of the hours changes so that one of them
               // names the grid already, find gives npos and replace throws std::out_of_range.
               list.replace(list.find("2021 3 24 14 -9999"), 18, "2021 3 24 14 meteo/rain.asc");
               // Written after both replacements, so that the file holds the two added grids.
               WriteFile(dir / "meteo/precipitation.lst", list);
               // The line found by "AdditionalColumns=0" is the one that takes the path of the
               // list.
               std::string c = WithLine(WithLine(s, "[precipitation]", "interpolation method", "9"), "[precipitation]",
                                        "AdditionalColumns=0", "meteo/precipitation.lst");
               // For this method the line of the regression file carries five numbers in place of
               // a path.
               return WithLine(c, "[precipitation]", "regression file", "8.916787e-5 0.0767528404 127 6.00e-006 0.098");
             }),
      Closes(g, "IDW weight", "precipitation by IDW of weight 0", Line(p, "IDW weight", "0")),
      Closes(g, "anisotropy", "precipitation by IDW in an anisotropy of b/a 0.3 along 45 degrees",
             All({Line(p, "slope of the anisotropy main axis", "45"), Line(p, "anisotropy b/a", "0.3")})),
      Closes(g, "scaling", "precipitation scaled by 1.5", Line(p, "scaling factor", "1.5")),
      Closes(g, "scenario", "precipitation changed by a scenario of monthly changes in per cent",
             All({Line(p, "SzenUse", "1"),
                  [](const std::filesystem::path&, const std::string& s) {
                    // Inserted below the line "SzenUse", which the change before it has just
                    // switched to 1; this relies on that line keeping its label. The last of the
                    // three lines has two coordinates and then twelve values, one for each month,
                    // all 10.
                    return WithLinesAfter(s, "[precipitation]", "SzenUse",
                                          "3 SzenMeth\n1 rows\n3502500 5202000 10 10 10 10 10 10 10 10 10 10 10 10\n");
                  }})),
      Closes(g, "precipitation correction", "no precipitation correction", Off("[precipitation_correction]")),
      Closes(g, "precipitation correction", "a precipitation correction switch of 2 (as 1)",
             Line("[precipitation_correction]", "switch", "2")),
      Closes(g, "superposition", "a regional superposition of no grids",
             Text("[RegionalSuperposition]\n0       regional superposition off\n$time   time interval in minutes\n",
                  "[RegionalSuperposition]\n1\n$time\nNumberOfEntities = 0;\n")),
      Closes(g, "temperature method", "temperature of the nearest station with a lapse rate",
             All({Line("[temperature]", "interpolation method", "12"),
                  Line("[temperature]", "regression file", "-0.0065")})),
      Closes(g, "temperature method", "temperature by an elevation regression of each step and IDW",
             TemperatureRegressionWithIdw()),
  };
  // the reach of the stations against stations that agree and that do not
  for (const char* variable : {"precipitation", "temperature", "global_radiation", "air_humidity"}) {
    // The variable's name serves three times: in brackets as the section, in the row's name and at
    // the end of the expected message. Each of the four variables gets four rows, three refused
    // and one that closes.
    const std::string v = variable, section = "[" + v + "]";
    // The three refused rows share the distance of 1000 m, the code 199 and the message, and
    // differ only in the records of the stations. Together they show that the refusal depends on
    // the reach and not on whether the stations agree.
    rows.push_back(Refused(g, "", v + ": a maximum distance of 1000 m, the stations as recorded",
                           All({Line(section, "maximum distance", "1000"), UnequalStations(v)}), 199, kNoValue + v));
    // With equal values everywhere a cell out of reach could seem to need no station at all; the
    // run has to be refused all the same.
    rows.push_back(Refused(g, "", v + ": a maximum distance of 1000 m, every station with the same values",
                           All({Line(section, "maximum distance", "1000"), EqualStations(v)}), 199, kNoValue + v));
    // One valid station is a case of its own beside many, and has to end in the same refusal.
    rows.push_back(Refused(g, "", v + ": a maximum distance of 1000 m, one station valid",
                           All({Line(section, "maximum distance", "1000"), OneStation(v)}), 199, kNoValue + v));
    // The counterpart to the refused rows: the same equal stations with the maximum distance left
    // as it was, so a failure here would point at the equal values and not at the reach.
    rows.push_back(Closes(g, "", v + ": every station with the same values, all within reach", EqualStations(v)));
  }
  // A distance of 50 is read as metres, less than the 250 m of a cell, and few if any cells have a
  // station that near.
  rows.push_back(Refused(g, "", "global radiation: a maximum distance of 50 (km typed for m)",
                         Line("[global_radiation]", "maximum distance", "50"), 199,
                         "got no value of global_radiation"));
  // A distance close to zero but not zero, so that it is still a limit to be applied.
  rows.push_back(Refused(g, "", "air humidity: a maximum distance of 0.001",
                         Line("[air_humidity]", "maximum distance", "0.001"), 199, "got no value of air_humidity"));
  return rows;
}

// Codes without a meaning of their own, such as radiation method 7, are rows too: they pin down
// which method such a code falls back to, as the row's name says. The row recomputed every 5 steps
// is marked by NotCarrying, because a split run starts its count of steps anew.
std::vector<Row> RadiationAndEvapotranspiration() {
  const std::string g = "radiation_and_evapotranspiration", r = "[radiation_correction]", e = "[evapotranspiration]";
  std::vector<Row> rows = {
      Closes(g, "radiation correction", "the radiation correction off", Off(r)),
      Closes(g, "radiation correction", "the radiation correction computed, taken by none", Line(r, "on", "2")),
      Closes(g, "radiation correction method", "the radiation correction with the corrected temperature",
             Line(r, "method", "2")),
      Closes(g, "radiation correction method", "the radiation correction of slopes alone", Line(r, "method", "3")),
      Closes(g, "radiation correction method", "the radiation correction of slopes and the temperature",
             Line(r, "method", "4")),
      Closes(g, "radiation correction method", "a radiation correction method of no number (as 2)",
             Line(r, "method", "7")),
      NotCarrying(Closes(g, "radiation correction steps", "the radiation correction every 5 steps, in one part",
                         All({Line(r, "recomputed every step", "5"), Line(r, "sub-intervals per step", "1")})),
                  "the step count of a radiation correction recomputed every few steps"),
      Closes(g, "evapotranspiration method", "evapotranspiration by HAMON", Line(e, "method", "2")),
      Closes(g, "evapotranspiration method", "evapotranspiration by WENDLING", Line(e, "method", "3")),
      Refused(g, "evapotranspiration method", "evapotranspiration by HAUDE without its variables",
              Line(e, "method", "4"), 46, "HAUDE"),
      Closes(g, "lake", "a lake at the reservoir",
             [](const std::filesystem::path& dir, const std::string& s) { return WithLake(dir, s, 11, 10); }),
      Closes(g, "lake", "lake cells whose lake model is off",
             [](const std::filesystem::path& dir, const std::string& s) {
               // WithLake has to come first, as the text swapped here, the lake model switched on,
               // is what it leaves behind. The cells stay lake cells in the grids while only the
               // model's switch goes to 0.
               return Swapped(WithLake(dir, s, 11, 10), "[lake_model]\n1 on", "[lake_model]\n0 off");
             }),
      Closes(g, "lake", "a lake at the reservoir, its elevations lowered",
             [](const std::filesystem::path& dir, const std::string& s) {
               // Here too the searched line is looked for in the text that WithLake gives back, so
               // the order of the two calls matters.
               return Swapped(WithLake(dir, s, 11, 10), "1 initialization method", "2 initialization method");
             }),
  };
  return rows;
}

// The snow by its energy balance with its lines, its method made `method`.
Change EnergyBalanceSnow(const std::string& method) {
  // The method is captured by value: the Change is stored in a row and runs long after the
  // caller's string, often a temporary made from a literal, is gone.
  return [method](const std::filesystem::path&, const std::string& s) {
    // The lines of the energy balance are put in first and the method is set last, so whatever
    // method the first step leaves is overruled. Callers may therefore pass codes that are not an
    // energy balance, such as 8 or 12, and still get those lines.
    return WithLine(WithEnergyBalanceSnow(s), "[snow_model]", "method", method);
  };
}

// A quarter of the snow sliding off in each direction.
Change Slides() {
  // The four fractions add up to 1. With readcode = 0 the grids take their default value on every
  // cell and need no file, unlike the grid that Boundary reads with readcode = 1.
  return Grids(
      "s1 slidefraction1 fillcode = 0; readcode = 0; defaultValue = 0.25; writecode = 0;\n"
      "s2 slidefraction2 fillcode = 0; readcode = 0; defaultValue = 0.25; writecode = 0;\n"
      "s3 slidefraction3 fillcode = 0; readcode = 0; defaultValue = 0.25; writecode = 0;\n"
      "s4 slidefraction4 fillcode = 0; readcode = 0; defaultValue = 0.25; writecode = 0;\n");
}

// A uniform index of 1.2. The rows that use it are made by Exchanges and not by Closes, with or
// without the slides; a new row with this grid should follow them.
Change DepositionIndex() {
  return Grids("di deposition_index fillcode = 0; readcode = 0; defaultValue = 1.2; writecode = 0;\n");
}

// The rows of the snow methods share one dimension, and so do those of the glaciers, so a pair can
// hold one of each but never two of a kind. The changes for slides and deposition are built once
// and copied into the rows that need them.
std::vector<Row> SnowAndGlaciers() {
  const std::string g = "snow_and_glaciers", snow = "[snow_model]";
  // A short name for the function, not a call of it. The rows pass it codes from 5 to 15; it is
  // used beyond the energy balance methods because the slides and the deposition index are tried
  // with the other methods through the same added lines.
  const auto energyBalance = EnergyBalanceSnow;
  const Change slides = Slides(), deposition = DepositionIndex();
  std::vector<Row> rows = {
      Closes(g, "snow method", "snow by temperature and wind", Line(snow, "method", "2")),
      Closes(g, "snow method", "snow by temperature, wind and refreezing", Line(snow, "method", "3")),
      Refused(g, "snow method", "snow by temperature, wind and the vapour pressure, without it",
              Line(snow, "method", "4"), 33, "vapor_pressure"),
      Closes(g, "snow method", "snow by its energy balance", energyBalance("5")),
      Closes(g, "snow method", "snow by its energy balance with slides", All({energyBalance("6"), slides})),
      Exchanges(g, "snow method", "snow by its energy balance with slides and the deposition index",
                All({energyBalance("7"), slides, deposition})),
      Closes(g, "snow method", "snow by the temperature index with slides", All({energyBalance("8"), slides})),
      Exchanges(g, "snow method", "snow by the temperature index with slides and the deposition index",
                All({energyBalance("9"), slides, deposition})),
      Exchanges(g, "snow method", "snow by the temperature index with the deposition index",
                All({energyBalance("10"), deposition})),
      Exchanges(g, "snow method", "snow by its energy balance with the deposition index",
                All({energyBalance("11"), deposition})),
      Closes(g, "snow method", "snow by temperature and wind with slides", All({energyBalance("12"), slides})),
      Exchanges(g, "snow method", "snow by temperature and wind with the deposition index",
                All({energyBalance("13"), deposition})),
      Exchanges(g, "snow method", "snow by temperature and wind with slides and the deposition index",
                All({energyBalance("14"), slides, deposition})),
      Closes(g, "snow method", "a snow method beyond 14 (snow that never melts outside the glaciers)",
             energyBalance("15")),
      Closes(g, "snow transition", "rain and snow without a transition zone",
             Line(snow, "transition zone of rain and snow", "0")),
      Closes(g, "glacier method", "static glaciers melting by the radiation", Line("[ice_firn]", "method", "2")),
      Closes(g, "glacier method", "static glaciers of ice and firn",
             GridFrom("glacier.asc", "glacier.asc",
                      [](const std::string& v, int r, int) { return v == "1" && r <= 3 ? std::string("2") : v; })),
      Closes(g, "glacier method", "dynamic glaciers on permafrost", WithDynamicGlaciersOnPermafrost),
      Closes(g, "glacier method", "dynamic glaciers by the temperature index",
             [](const std::filesystem::path& dir, const std::string& s) {
               // The code of the glacier method is swapped in the text that WithDynamicGlaciers
               // has already made, where it stands as 12. The label is part of the searched text,
               // so no other 12 is touched.
               return Swapped(WithDynamicGlaciers(dir, s), "12 dynamic glaciers", "11 dynamic glaciers");
             }),
      Closes(g, "glacier method", "dynamic glaciers whose snow melts by the snow method",
             [](const std::filesystem::path& dir, const std::string& s) {
               // Built as the row before, with 13 in place of 12; if WithDynamicGlaciers comes to
               // set another code, both rows have to follow.
               return Swapped(WithDynamicGlaciers(dir, s), "12 dynamic glaciers", "13 dynamic glaciers");
             }),
      Closes(g, "permafrost", "permafrost under the static glaciers",
             All({Grids("tc ThawCoeffPermaFrost fillcode = 0; readcode = 0; defaultValue = 0.02; writecode = 0;\n"
                        "td PermafrostThawDepth fillcode = 0; readcode = 0; defaultValue = 0.5; writecode = 0;\n"),
                  Off("[heat_transfer]"),
                  Appended("[permafrost]\n1 method\n3 Min_Snow_Age_Refreeze\n5 Max_SWE_SnowFree\nthaw.tab 0\n"
                           "1e-7 reduced k_sat\n")})),
      Closes(g, "layered snow", "the layered snow pack", Appended(LayeredSnowSections())),
      // thin layers of ice, melting by day and freezing at night, on a few cells: a layer shrunk below its ice
      // entered the column solver denser than its pores, which pressed the ice into the thin layer under it
      Closes(g, "", "the layered snow pack under precipitation by bilinear gradients and residuals",
             All({BilinearGradients(), Appended(LayeredSnowSections())})),
      Closes(g, "", "the layered snow pack under temperature by an elevation regression of each step and IDW",
             All({TemperatureRegressionWithIdw(), Appended(LayeredSnowSections())})),
  };
  return rows;
}

// The silting-up by formulas of one's own.
Change OwnSiltingUpFormulas() {
  // The method is set to 3 first, then the block of formulas is inserted below the line on the
  // storage grids, in the same section. Within the block the order counts as well: the last
  // formula takes Y, X and Z from the lines above it.
  return [](const std::filesystem::path&, const std::string& s) {
    return WithLinesAfter(WithLine(s, "[SiltingUpModel]", "method", "3"), "[SiltingUpModel]",
                          "storage grids are not read",
                          "SiltingUpExpressions\n{\nY = 12.2 * K^0.52 * (100*L)^-0.64;\nX = 65;\n"
                          "Z = 0.013 * (100*L)^-1.03 * K^0.7 * O^-0.19;\nW = 8.73 * LOG10(P) + 11.89;\n"
                          "V = (Y + (X - Y) * EXP(-Z*Q)) * R / 60;\n}\n");
  };
}

// Method 5 of the interception and method 7 of the silting-up have no meaning of their own and are
// kept as rows to hold what the model does with them. Methods 11 and 12 put the interception
// before the snow.
std::vector<Row> InterceptionAndSiltingUp() {
  const std::string g = "interception_and_siltingup", i = "[interception_model]", su = "[SiltingUpModel]";
  return {
      Closes(g, "interception method", "interception evaporating at the potential interception evaporation",
             Line(i, "method", "2")),
      Closes(g, "interception method", "interception before the snow", Line(i, "method", "11")),
      Closes(g, "interception method", "interception before the snow, at the potential interception evaporation",
             Line(i, "method", "12")),
      Closes(g, "interception method", "an interception method of no number (no evaporation from the leaves)",
             Line(i, "method", "5")),
      Closes(g, "silting-up method", "silting-up by the built-in formulas with parameters A to H",
             [](const std::filesystem::path&, const std::string& s) {
               // Eight values follow, one to a line, for the parameters A to H in that order. A
               // value left out would move each one after it to the wrong parameter.
               return WithLinesAfter(WithLine(s, "[SiltingUpModel]", "method", "2"), "[SiltingUpModel]",
                                     "storage grids are not read", "30\n5\n0.1\n0.01\n0.5\n0.5\n0.5\n0.5\n");
             }),
      Closes(g, "silting-up method", "silting-up by formulas of one's own", OwnSiltingUpFormulas()),
      Closes(g, "silting-up method", "a silting-up method of no number (as 1)", Line(su, "method", "7")),
  };
}

// The layered snow pack whose stacks and grid are written at the end of the run.
std::string LayeredSnowKeptAtTheEnd() {
  // Works on a copy of the usual sections, so the rows with the layered pack that take
  // LayeredSnowSections directly keep their write codes of 0.
  std::string text = LayeredSnowSections();
  // The searched text and its replacement both have 18 characters. The position is not moved on
  // after a replacement, and need not be: the text there now holds a 3, no longer matches, and the
  // next find goes on to the following stack. The loop ends when find gives npos.
  for (size_t at = 0; (at = text.find("stack\n0 write code", at)) != std::string::npos;)
    text.replace(at, 18, "stack\n3 write code");
  // The pack's own states are on disk at the end of the first run only with these write codes,
  // which the restart from every state needs.
  return text;
}

// The run of the last six days started from the states of a run of the first six (made here), the soil model
// reading them in its storage read mode `mode`.
Change Restart(const std::string& mode) {
  // The first run is made inside the Change, while the row is being set up, from the text as it
  // stands at that moment. Changes listed before Restart in an All are thus in both runs, and
  // changes after it only in the second. That is why Restart stands last wherever it is combined.
  return [mode](const std::filesystem::path& dir, const std::string& s) {
    // Hour 1 of 15 March to hour 24 of 20 March: six whole days. The second run has to start at
    // hour 1 of the 21st, or the states would belong to another time.
    WriteFile(dir / "first.ini", WithModelTime(s, 15, 1, 20, 24));
    // One thread keeps the first run the same from one sweep to the next. The path of the program
    // is in single quotes, so blanks in it do no harm, and the run takes place in the row's
    // directory, where its states are then found.
    const CommandResult first = RunCommand("OMP_NUM_THREADS=1 '" + KavroBinary() + "' first.ini", dir.string());
    // Without its first run there are no states to start from, so the row is given up here with
    // the exit code instead of going on to a second run that would fail for another reason.
    if (first.exitCode != 0) throw NotApplicable("the first run ended with " + std::to_string(first.exitCode));
    // Has to stand between the two runs: the states exist only once the first has ended, and the
    // second is about to run in the same directory.
    KeepEveryState(dir);
    // the reading text's line of the mode says "storage read"
    return WithLine(WithModelTime(ReadingEveryState(s), 21, 1, 26, 24), "[unsatzon_model]", "storage read", mode);
  };
}

// Many rows need more than one change to mean anything. The drains, for example, need the switch,
// a depth and a distance: the depth grid is in the valley's text already with a default of 0 and
// is swapped to 1, while the distance grid is added. Rows that call Restart are wrapped in
// Restarting, except the one that is refused, as it has no run to compare.
std::vector<Row> Soil() {
  const std::string g = "soil", u = "[unsatzon_model]";
  return {
      Closes(g, "soil method", "the soil with a time step it shortens where the water moves fast",
             [](const std::filesystem::path&, const std::string& s) {
               // Method 3 needs four more lines after the line of the storage content file: a
               // shortest sub-step, two outputs and a write code in the order given. They are
               // inserted after the method is set, which does not move the label they are placed
               // by.
               return WithLinesAfter(WithLine(s, "[unsatzon_model]", "method", "3"), "[unsatzon_model]",
                                     "storage content file", "60\nsubsteps.tab 0\nsubsteps.asc\n0\n");
             }),
      Closes(g, "river interaction", "no exchange of soil and rivers", Line(u, "surface water interaction", "0")),
      Closes(g, "river interaction", "groundwater leaving into the rivers alone",
             Line(u, "surface water interaction", "1")),
      Closes(g, "ponding", "no ponding", Line(u, "ponding", "0")),
      Closes(g, "drainage", "drains 1 m deep, 20 m apart",
             All({Line(u, "drainage", "1"),
                  Text("dd drainage_depth fillcode = 0; readcode = 0; defaultValue = 0;",
                       "dd drainage_depth fillcode = 0; readcode = 0; defaultValue = 1;"),
                  Grids("ds drainage_distance fillcode = 0; readcode = 0; defaultValue = 20; writecode = 0;\n")})),
      Closes(g, "clay layer", "a clay layer 0.5 m deep",
             All({Line(u, "clay layer", "1"), Text("cd clay_depth fillcode = 0; readcode = 0; defaultValue = 0;",
                                                   "cd clay_depth fillcode = 0; readcode = 0; defaultValue = 0.5;")})),
      Closes(g, "start table", "the groundwater table starting at the bottom of the profile",
             Line(u, "ini_gw_level", "1")),
      Closes(g, "snowmelt runoff", "all the water under snow running off, without ponding",
             All({Line(u, "ponding", "0"), Line(u, "surface-runoff fraction of snowmelt", "1 1")})),
      Closes(g, "sub-steps", "four soil, surface and groundwater sub-steps a step",
             Appended("[soil_surface_groundwater_substeps]\n4\n")),
      Closes(g, "heat", "no heat transfer", Off("[heat_transfer]")),
      Closes(g, "heat method", "explicit heat sub-steps", Line("[heat_transfer]", "method", "1")),
      Closes(g, "heat method", "implicit heat without the heat the water carries",
             Line("[heat_transfer]", "method", "11")),
      Closes(g, "soil tuning", "the soil solver run once in each sub-step",
             Appended("[unsatzon_tuning]\nmax_error = 0\nmax_iterations = 0\n")),
      Closes(g, "groundwater tuning", "frozen soil impermeable to twice its depth",
             Appended("[groundwater_tuning]\nfrozenDepthScaling = 2\n")),
      Closes(g, "storage read mode", "a cold start that leaves the lake cells unsaturated",
             Line(u, "storage read mode", "4")),
      Refused(g, "storage read mode", "a cold start whose other sub-models read a storage file that is not there",
              Line(u, "storage read mode", "-1"), 64, "storage read mode -1"),
      Closes(g, "", "the groundwater model off, the soil's baseflow as given",
             All({Off("[groundwater_flow]"), Line(u, "maximum baseflow", "1 1")})),
      Restarting(Closes(g, "storage read mode", "a restart from every state of the first six days", Restart("1"))),
      Restarting(Closes(g, "storage read mode", "a restart from the groundwater table and ponds of the first six days",
                        Restart("2"))),
      Restarting(Closes(g, "storage read mode",
                        "a restart from the states of the first six days but the soil's section", Restart("3"))),
      // the snow storages read are the pack's totals: the pack that would start without them is refused
      Restarting(Closes(g, "", "the layered snow pack restarted from every state of the first six days, its own too",
                        All({Appended(LayeredSnowKeptAtTheEnd()), Restart("1")}))),
      Refused(g, "", "the layered snow pack restarted from the groundwater table and ponds, the snow storages read",
              All({Appended(LayeredSnowSections()), Restart("2")}), 17, "starts the pack without snow"),
  };
}

// The type line of the irrigation table: 50 mm from `source` on 24 and 25 March.
Change FiftyMillimetresFrom(const std::string& source) {
  // Reads, after the source and the two numbers that follow it: 2 entries, then month, day and
  // millimetres for each, so "3 24 50" is 50 mm on 24 March. Callers pass "1" for the groundwater
  // and "2" for the rivers.
  return Line("[irrigation_table]", "code, name", "1 sprinkler 1 " + source + " 20 3.45 2  3 24 50  3 25 50");
}

// The land uses' HReduDry at 0.3 m instead of 345 m: the valley's root zone is then drier than the water content
// at that suction from the start, so irrigation by the transpiration ratio gives water (at 345 m it never does).
std::string DrierThanHReduDry(const std::filesystem::path&, const std::string& s) {
  // The value is swapped once here and once more below, as a second land use may hold the same
  // text. A value of 0.3 left at 345 in one of them would keep its cells from being irrigated by
  // the transpiration ratio.
  std::string c = Swapped(s, "HReduDry = 345;", "HReduDry = 0.3;");
  // This call is the lenient one because a second place with that value need not exist in the
  // text.
  return SwappedWherePresent(c, "HReduDry = 345;", "HReduDry = 0.3;");
}

// In the table's line the number after the name is the rule and the next one the source: "1
// sprinkler 4 2 0.9" is rule 4 from the rivers. Rules 3 and 4 decide from the state of the soil,
// and an irrigation under way is not carried over a split, so those rows are wrapped in
// NotCarrying; rules 1 and 2 follow the calendar and are not.
std::vector<Row> Irrigation() {
  const std::string g = "irrigation", t = "[irrigation_table]";
  std::vector<Row> rows = {
      Closes(g, "irrigation", "no irrigation", Off("[irrigation]")),
      Closes(g, "irrigation source", "irrigation from the groundwater",
             Line(t, "code, name", "1 sprinkler 1 1 20 3.45 2  3 24 6  3 25 6")),
      Closes(g, "irrigation method", "irrigation by rules from the rivers",
             Line(t, "code, name", "1 sprinkler 2 2 20 3.45 starting from 03 18 with 10 mm 3 times every 2 days")),
      Closes(g, "irrigation method", "irrigation by rules from the groundwater",
             Line(t, "code, name",
                  "1 sprinkler 2 1 20 3.45 starting from 03 18 with 10 mm to 03 25 with 2 mm every 2 day")),
      NotCarrying(Closes(g, "irrigation method", "irrigation by suction from the rivers",
                         Line(t, "code, name", "1 sprinkler 3 2 0.5 0.1")),
                  kRunningIrrigation),
      NotCarrying(Closes(g, "irrigation method", "irrigation by suction from the groundwater",
                         Line(t, "code, name", "1 sprinkler 3 1 0.5 0.1")),
                  kRunningIrrigation),
      NotCarrying(Closes(g, "irrigation method", "irrigation by evapotranspiration from the rivers",
                         Line(t, "code, name", "1 sprinkler 4 2 0.9")),
                  kRunningIrrigation),
      NotCarrying(Closes(g, "irrigation method", "irrigation by evapotranspiration from the groundwater",
                         Line(t, "code, name", "1 sprinkler 4 1 0.9")),
                  kRunningIrrigation),
      Closes(g, "irrigation method", "an irrigation method of no rule",
             Line(t, "code, name", "1 sprinkler 5 2 20 3.45")),
  };
  // irrigation by the transpiration ratio where it gives water, from each source
  const auto zone = [](const std::string& z) {
    // Irrigates the cells of one sub-basin. IrrigatedCells hands its test the code of the cell's
    // zone and that of its glacier, both as text, and z is captured by value because the test
    // outlives this call.
    return IrrigatedCells([z](const std::string& cell, const std::string&) { return cell == z; });
  };
  // The lake is placed at the same cell, 11 and 10, as in the other rows with a lake, which is
  // where the reservoir of sub-basin 2 lies.
  const Change lake = [](const std::filesystem::path& dir, const std::string& s) { return WithLake(dir, s, 11, 10); };
  // Four rows, each with a source code and the cells that go with it. Source 2 stands for whatever
  // open water the sub-basin has: the river in the first, the reservoir in the second and, once
  // the lake is added, the lake. These rows have no dimension, since they are combinations
  // already.
  for (const auto& [from, origin, where] :
       std::vector<std::tuple<std::string, std::string, Change>>{
           {"the groundwater of every cell", "1", IrrigatedCells([](const std::string&, const std::string&) {
              return true;
            })},
           {"the river of the head sub-basin", "2", zone("1")},
           {"the reservoir of sub-basin 2", "2", zone("2")},
           {"the lake of sub-basin 2", "2", All({zone("2"), lake})}})
    rows.push_back(NotCarrying(
        Closes(g, "", "irrigation by evapotranspiration from " + from + ", the root zone drier than at HReduDry",
               All({Line(t, "code, name", "1 sprinkler 4 " + origin + " 0.9"), DrierThanHReduDry, where})),
        kRunningIrrigation));
  // each source on each kind of cell
  const std::vector<std::pair<std::string, std::function<bool(const std::string&, const std::string&)>>> cells = {
      {"the glacier's cells", [](const std::string&, const std::string& glacier) { return glacier != "0"; }},
      {"the reservoir's sub-basin", [](const std::string& zone, const std::string&) { return zone == "2"; }},
      {"the head sub-basin", [](const std::string& zone, const std::string&) { return zone == "1"; }},
      {"every cell", [](const std::string&, const std::string&) { return true; }},
  };
  // Two sources on four sets of cells give eight rows. The set of the glacier looks at the second
  // argument of the test and the sets of the sub-basins at the first, so the order of the two must
  // be kept when a set is added.
  for (const auto& [where, on] : cells)
    for (const auto& [source, from] :
         {std::pair<std::string, std::string>{"1", "the groundwater"}, {"2", "the rivers"}})
      rows.push_back(Closes(g, "", "50 mm twice from " + from + " on " + where,
                            All({FiftyMillimetresFrom(source), IrrigatedCells(on)})));
  return rows;
}

// The flow path rows change a single code and share one dimension. The other two rows set two
// lines at once, because one alone would not give the case: with both the shortest and the longest
// sub-step at 0, no limit is left that would divide the step.
std::vector<Row> SurfaceRouting() {
  const std::string g = "surface_routing", sr = "[SurfaceRoutingModel]";
  return {
      Closes(g, "flow paths", "surface flow by the main direction and its sides", Line(sr, "flow paths", "1")),
      Closes(g, "flow paths", "surface flow by the main direction and its sides over the water depth",
             Line(sr, "flow paths", "3")),
      Closes(g, "flow paths", "surface flow to the steepest neighbour over the water depth",
             Line(sr, "flow paths", "4")),
      Closes(g, "flow paths", "surface flow over the water depth with a fixed roughness", Line(sr, "flow paths", "5")),
      Closes(g, "flow paths", "surface flow by implicit heads", Line(sr, "flow paths", "6")),
      Closes(g, "surface iterations", "no drag iteration, a concentration factor of 2",
             All({Line(sr, "maximum iteration error of the drag / its iteration steps", "0"),
                  Line(sr, "concentration factor", "2")})),
      Closes(g, "surface sub-steps", "surface sub-steps of the whole step",
             All({Line(sr, "shortest sub-step", "0"), Line(sr, "longest sub-step", "0")})),
  };
}

// A second aquifer layer (20 m, storage 0.1, k 1e-4) below the first.
Change SecondLayer() {
  // Three parts that belong together: the grids of layer 2 with the leakage grid of layer 1
  // towards it, the number of layers, and the four output grids of layer 2, each with write code
  // 0. The boundary grids start at -9999, no boundary, which is the text Boundary looks for. So
  // SecondLayer has to come before Boundary(2, ...) in an All, and before a change that swaps one
  // of its write codes.
  return All({Grids("at2 aquifer_thickness_2 fillcode = 0; readcode = 0; defaultValue = 20; writecode = 0;\n"
                    "kx2 gw_k_x_2 fillcode = 0; readcode = 0; defaultValue = 1e-4; writecode = 0;\n"
                    "ky2 gw_k_y_2 fillcode = 0; readcode = 0; defaultValue = 1e-4; writecode = 0;\n"
                    "sc2 gw_storage_coeff_2 fillcode = 0; readcode = 0; defaultValue = 0.1; writecode = 0;\n"
                    "fh2 gw_boundary_fix_h_2 fillcode = 0; readcode = 0; defaultValue = -9999; writecode = 0;\n"
                    "fq2 gw_boundary_fix_q_2 fillcode = 0; readcode = 0; defaultValue = -9999; writecode = 0;\n"
                    "kol1 gw_kolmation_1 fillcode = 0; readcode = 0; defaultValue = 1e-6; writecode = 0;\n"),
              Line("[groundwater_flow]", "layers", "2"), [](const std::filesystem::path&, const std::string& s) {
                // below layer 1's balance grid and its write code, wherever other changes put them (the ponds)
                return WithLinesAfter(
                    s, "[groundwater_flow]", "balance of layer 1 / not written",
                    "gw_head_2.asc\n0\ngw_flow_x_2.asc\n0\ngw_flow_y_2.asc\n0\ngw_balance_2.asc\n0\n");
              }});
}

// A boundary of an aquifer layer: a fixed head of 2000 m on the catchment's cells of column 10 ("h"), or a
// fixed flux on every cell ("q").
Change Boundary(int layer, const std::string& kind, const std::string& value) {
  // The layer's number becomes part of the grid's name in the control text, as in
  // gw_boundary_fix_h_2.
  const std::string l = std::to_string(layer);
  if (kind == "h")
    return All({GridFrom("zones.asc", "fixhead.asc",
                         [value](const std::string&, int, int c) { return c == 10 ? value : std::string("-9999"); }),
                [l](const std::filesystem::path&, const std::string& s) {
                  // The blanks around the name make it match as a whole word, so that layer 1 is
                  // not found in a longer name that starts alike.
                  const size_t at = s.find(" gw_boundary_fix_h_" + l + " ");
                  if (at == std::string::npos) throw NotApplicable("no layer " + l);
                  // From the name back to the start of its line and on to its end. On the first
                  // line rfind gives npos, and npos + 1 wraps to 0, the start of the text. The
                  // newline at the end stays out of the range and so survives the replacement.
                  const size_t begin = s.rfind('\n', at) + 1, end = s.find('\n', at);
                  // The whole line is replaced, since the grid now has to be read: readcode = 1
                  // and the file that GridFrom has just written, in place of a default value.
                  return std::string(s).replace(
                      begin, end - begin,
                      "$grids//fixhead.asc gw_boundary_fix_h_" + l + " fillcode = 0; readcode = 1; writecode = 0;");
                }});
  // The flux is the same on every cell, so no file is needed and only the default value of the
  // line is changed.
  return [l, value](const std::filesystem::path&, const std::string& s) {
    // Throws NotApplicable when the layer is not in the text, as happens for layer 2 without
    // SecondLayer before it.
    const size_t at = s.find(" gw_boundary_fix_q_" + l + " ");
    if (at == std::string::npos) throw NotApplicable("no layer " + l);
    // The search starts at the grid's name but does not stop at the end of its line. The line
    // therefore has to hold the default of -9999 still; two flux boundaries on one layer cannot be
    // stacked.
    const size_t begin = s.find("defaultValue = -9999;", at);
    // The 21 characters replaced are the length of "defaultValue = -9999;". With the value 1e-8
    // the line then reads "defaultValue = 1e-8;".
    return std::string(s).replace(begin, 21, "defaultValue = " + value + ";");
  };
}

Change GroundwaterTakesThePonds() {
  return [](const std::filesystem::path&, const std::string& s) {
    // The switch is a line that the section does not have otherwise; its place right after the
    // control-point file is what gives it its meaning. SecondLayer finds its own place by a label
    // and not by a count of lines, so the two can be combined.
    return WithLinesAfter(s, "[groundwater_flow]", "control-point file", "1       the ponds of the soil model\n");
  };
}

// Rows that only change how the heads are solved are made by Closes, while those with a fixed head
// or flux are made by Exchanges, because the boundary brings in or takes out water.
std::vector<Row> Groundwater() {
  const std::string g = "groundwater", gw = "[groundwater_flow]";
  std::vector<Row> rows = {
      Closes(g, "groundwater switch", "no groundwater flow between the sub-basins", Line(gw, "on", "3")),
      Closes(g, "groundwater method", "groundwater by the line solver", Line(gw, "method", "2")),
      Closes(g, "groundwater method", "a groundwater method that solves nothing", Line(gw, "method", "0")),
      Closes(g, "groundwater iterations", "one sweep of the heads a sub-step", Line(gw, "maximum iterations", "0")),
      Closes(g, "groundwater alpha", "the mean of old and new heads", Line(gw, "alpha", "0.5")),
      Closes(g, "over-relaxation", "an over-relaxation chosen for each cell", Line(gw, "SOR parameter", "0")),
      Closes(g, "groundwater ponds", "the soil's ponds at the top layer", GroundwaterTakesThePonds()),
  };
  // aquifer layers, each kind of boundary in each layer
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"h", "2000"}, {"q", "1e-8"}, {"q", "-1e-8"}, {"q", "-1e-6"}};
  // Makes the words for a boundary from its kind and value. The sign of a flux turns into a word:
  // "-1e-8" gives "a fixed outflow of 1e-8 m/s on every cell" and "1e-8" the same with inflow. The
  // rows' names are built from this, so a change of wording here renames them.
  const auto named = [](const std::string& kind, const std::string& value) {
    return kind == "h" ? "a fixed head of " + value + " m on one column"
                       : std::string(value[0] == '-' ? "a fixed outflow of " : "a fixed inflow of ") +
                             value.substr(value[0] == '-' ? 1 : 0) + " m/s on every cell";
  };
  // The plain case of two layers, without boundaries, against which the failures of the rows below
  // can be read.
  rows.push_back(Closes(g, "aquifer layers", "two aquifer layers", SecondLayer()));
  // the leakage between the layers beside the soil columns' exchange: soil and groundwater of other steps, and
  // columns that cover only the open part of a cell under a glacier
  rows.push_back(Closes(g, "", "two aquifer layers, the groundwater at steps of 2 h",
                        All({SecondLayer(), Interval("[groundwater_flow]", 120)})));
  // 1440 minutes are a day: the soil now takes longer steps than the groundwater, the reverse of
  // the row before.
  rows.push_back(Closes(g, "", "two aquifer layers, the soil at daily steps",
                        All({SecondLayer(), Interval("[unsatzon_model]", 1440)})));
  // SecondLayer comes first and the glaciers change the text after it, the order the restarted row
  // below keeps as well.
  rows.push_back(Closes(g, "", "two aquifer layers under dynamic glaciers", All({SecondLayer(), WithDynamicGlaciers})));
  // the states of both layers and the exchange handed to the columns open beside a glacier (the pairs with a
  // restart make its first run without the second layer)
  rows.push_back(Restarting(Closes(g, "", "two aquifer layers under dynamic glaciers, a restart from every state",
                                   All({SecondLayer(), Text("gw_head_2.asc\n0\n", "gw_head_2.asc\n3\n"),
                                        WithDynamicGlaciersOnPermafrost, Restart("1")}))));
  // (the layers with their boundaries are one dimension: the longer sweep pairs each with the other sub-models)
  for (const auto& [kind, value] : kinds) {
    // Each of the four kinds gives three rows: layer 1 alone, then either layer of two. That makes
    // twelve rows of one dimension, which are not paired with each other.
    rows.push_back(
        Exchanges(g, "aquifer layers", "one aquifer layer, " + named(kind, value), Boundary(1, kind, value)));
    // The boundary follows SecondLayer in the list, because the line it rewrites for layer 2 is
    // put in by that change.
    for (int layer : {1, 2})
      rows.push_back(Exchanges(g, "aquifer layers",
                               "two aquifer layers, " + named(kind, value) + " in layer " + std::to_string(layer),
                               All({SecondLayer(), Boundary(layer, kind, value)})));
  }
  // a method that solves nothing leaves the heads as they are: no flux may act on them
  rows.push_back(Exchanges(g, "", "a groundwater method that solves nothing, " + named("q", "-1e-6"),
                           All({Line(gw, "method", "0"), Boundary(1, "q", "-1e-6")})));
  return rows;
}

// Sub-basins 1 and 2 into 3 through one channel.
Change TwoIntoOne() {
  // Turns the chain 1 to 2 to 3 into a fork: sub-basin 1 loses its channel, the channel of 2 takes
  // in both, and the area of 2 is rewritten to go with it.
  return [](const std::filesystem::path&, const std::string& s) {
    std::string c = s;
    // The newline in the searched text ties the match to the start of a line.
    const size_t ol1 = c.find("\nOL 1 ");
    if (ol1 == std::string::npos) throw NotApplicable("no channel out of sub-basin 1");
    // Erases from the newline before the line up to the one after it, which stays. One line goes
    // with one newline, and no empty line is left behind. The search for the end starts one
    // character on, or it would find the first newline again.
    c.erase(ol1, c.find('\n', ol1 + 1) - ol1);
    // The channel that carried sub-basin 2 alone now names both tributaries and keeps its other
    // values.
    c = Swapped(c, "OL 2 kh=2", "SUMTRIB 1&2 kh=2");
    // The searched text has 16 characters, so a2 + 16 below is the first digit of the area, and
    // the blank after it ends the number.
    const size_t a2 = c.find("TG 2 (middle) A=");
    if (a2 == std::string::npos) throw NotApplicable("no block of sub-basin 2");
    // The new area of 6.125 is that of 98 cells of 250 m by 250 m, at 0.0625 km2 each.
    return c.replace(a2, c.find(' ', a2 + 16) - a2, "TG 2 (middle) A=6.125");
  };
}

// Has to match the text of the valley's control file to the character, comments in it included, as
// Text looks for it as a whole. Both rows that change the table depend on it. The 3 is the number
// of lines of the table.
constexpr char kReservoirTable[] =
    "[abstraction_rule_reservoir_1]\n3              rows of volume [m3] and outflow [m3/s]\n"
    "0 0            empty: no outflow\n50000 0.02     the volume at the start\n200000 0.5     full\n";

// The reservoir's table giving the volume of each outflow.
Change ReservoirTableByOutflow() {
  // The same three points with the columns exchanged: 50000 m3 at 0.02 m3/s becomes "0.02 50000".
  // The line TableIndex = Flow says that the first column is now the outflow; without it the
  // numbers would be read as volumes.
  return Text(kReservoirTable, "[abstraction_rule_reservoir_1]\n3\n0 0\n0.02 50000\n0.5 200000\nTableIndex = Flow\n");
}

// Most rows here rewrite a line of a routing block by its exact text, so a change to the valley's
// blocks has to be followed here. Rows that move water within the catchment are made of two ends,
// the abstraction in one block and the inflow in another.
std::vector<Row> Routing() {
  const std::string g = "routing";
  std::vector<Row> rows;
  // the blocks of the chain 1 -> 2 -> 3 in every order
  std::vector<std::string> order = {"1", "2", "3"};
  // The order starts sorted, and so the loop passes through all six orders of the three blocks
  // before next_permutation gives false. Started from another order it would leave out those that
  // sort before it.
  do {
    // The order goes into both the name and the change before it is permuted again, so the two
    // agree.
    rows.push_back(Closes(g, "", "the routing blocks in the order " + order[0] + ", " + order[1] + ", " + order[2],
                          BlocksInOrder(order)));
  } while (std::next_permutation(order.begin(), order.end()));
  // sub-basins 1 and 2 into 3 through one channel, the outlet's block first
  const Change twoIntoOne = TwoIntoOne();
  // Reuses the change held above, as does the row after it, so both run the same network and
  // differ only in the order of the blocks.
  rows.push_back(Closes(g, "", "sub-basins 1 and 2 into 3 through one channel", twoIntoOne));
  // The blocks are put in order after the channels have been rewritten. With block 3 first, the
  // outlet is listed before either of the sub-basins that drain into it.
  rows.push_back(Closes(g, "", "sub-basins 1 and 2 into 3 through one channel, the outlet's block first",
                        All({twoIntoOne, BlocksInOrder({"3", "1", "2"})})));
  // A switch beyond the known values, kept as a row to hold that it acts as 1.
  rows.push_back(Closes(g, "routing switch", "a routing switch of 3 (as 1)", Line("[routing_model]", "on", "3")));
  // The depth goes from 1 to 0.01, so that even the small discharge of the valley rises over the
  // banks. The other values of the line are in the searched text only to make it unique.
  rows.push_back(Closes(g, "channel", "a channel whose flood plain fills",
                        Text("OL 2 kh=2 kv=10 bm=5 bf=40 dmax=1 ", "OL 2 kh=2 kv=10 bm=5 bf=40 dmax=0.01 ")));
  // the inflows
  rows.push_back(
      Closes(g, "inflow", "an inflow read from a table", [](const std::filesystem::path& dir, const std::string& s) {
        // The table is written before the control text names it, with the same rate of 0.05 m3/s
        // in each hour.
        WriteHourlyTable(dir / "inflow.txt", "inflow [m3/s]", "0.05");
        return Swapped(s, "ZL 1 mode = constant 0.02 ", "ZL 1 mode = extern inflow.txt 2 5 ");
      }));
  // Made by Exchanges because the inflow is negative: it takes out more than the river may hold,
  // where the row before only adds water.
  rows.push_back(Exchanges(g, "inflow", "an inflow table taking 5 m3/s",
                           [](const std::filesystem::path& dir, const std::string& s) {
                             // The same table and the same line as for the positive inflow; the
                             // sign of the value is the whole difference.
                             WriteHourlyTable(dir / "inflow.txt", "inflow [m3/s]", "-5");
                             return Swapped(s, "ZL 1 mode = constant 0.02 ", "ZL 1 mode = extern inflow.txt 2 5 ");
                           }));
  // the abstractions
  const std::string al = "AL 1 (mode = extern water_works.txt 0.01 0.5 0.05 m3/s)";
  // The searched text is the valley's one abstraction, held in al, which the next two rows replace
  // as well.
  rows.push_back(Closes(g, "abstraction", "an abstraction in mm per step",
                        Text(al, "AL 1 (mode = extern water_works.txt 0 0.5 0.1 mm)")));
  rows.push_back(Closes(
      g, "abstraction", "an abstraction of rates read from a table",
      [al](const std::filesystem::path& dir, const std::string& s) {
        // A steady rate of 0.02 m3/s. The line below names this file as the input and a second one
        // for what was in fact taken.
        WriteHourlyTable(dir / "wells.txt", "abstracted [m3/s]", "0.02");
        return Swapped(s, al, "AL 1 (mode = from_file input_file = wells.txt column = 0 output = wells_out.txt)");
      }));
  // The mode with a rule needs a section of its own, whose name ends in the number of the
  // abstraction, 1 here. Its table has two lines, after the count that comes first.
  rows.push_back(Closes(g, "abstraction", "an abstraction by its rule",
                        All({Text(al, "AL 1 (mode = extern_with_rule water_works.txt)"),
                             Appended("[abstraction_rule_abstraction_1]\n2\n0 0\n1 0.05\n")})));
  // The abstraction goes into the block of sub-basin 2 and the inflow that receives it into that
  // of 3, tied together by the number 2. With one end missing the water would leave the river
  // without arriving anywhere.
  rows.push_back(Closes(g, "abstraction", "water taken from the middle sub-basin into the outlet's",
                        All({InBlock("2", "AL 2 (mode = intern 0.01 0.5 0.05 m3/s)"), InternalInflow("3", "2")})));
  // The receiving sub-basin now lies upstream of the one that gives, so the water passes the
  // middle sub-basin again, which the order of the routing has to cope with.
  rows.push_back(Closes(g, "abstraction", "water taken from the middle sub-basin up to the head",
                        All({InBlock("2", "AL 2 (mode = intern 0.01 0.5 0.05 m3/s)"), InternalInflow("1", "2")})));
  // As the rows above, with the fixed numbers replaced by the table of a rule; the section is
  // named by the abstraction's number 2, not by the receiving sub-basin 3.
  rows.push_back(Closes(g, "abstraction", "water taken by a rule into the outlet's sub-basin",
                        All({InBlock("2", "AL 2 (mode = intern_with_rule)"), InternalInflow("3", "2"),
                             Appended("[abstraction_rule_abstraction_2]\n2\n0 0\n1 0.05\n")})));
  // Here the first column of the rule is the volume of the reservoir and not a discharge, which is
  // why it goes up to 100000 in place of 1.
  rows.push_back(Closes(g, "abstraction", "water taken out of the reservoir by its volume",
                        All({InBlock("2", "AL 2 (mode = intern_with_rule_from_reservoir)"), InternalInflow("3", "2"),
                             Appended("[abstraction_rule_abstraction_2]\n2\n0 0\n100000 0.05\n")})));
  // the reservoir
  rows.push_back(
      Closes(g, "reservoir", "a reservoir whose table gives the volume of each outflow", ReservoirTableByOutflow()));
  // A count of 0 and no lines after it: the section itself has to stay, only its table is empty.
  rows.push_back(Closes(g, "reservoir", "a reservoir without a table",
                        Text(kReservoirTable, "[abstraction_rule_reservoir_1]\n0\n")));
  rows.push_back(Closes(g, "observed discharge", "the observed discharge in the outlet's channel",
                        [](const std::filesystem::path& dir, const std::string& s) {
                          // A steady 0.3 m3/s, written to the file that the control text is made
                          // to name below.
                          WriteHourlyTable(dir / "observed.txt", "observed discharge [m3/s]", "0.3");
                          // Four steps in one section: the switch, the file, the number of columns
                          // and then a line that says where the column goes.
                          std::string c = WithLine(s, "[routing_model]", "on", "2");
                          c = WithLine(c, "[routing_model]", "no observed discharge", "observed.txt");
                          c = WithLine(c, "[routing_model]", "observed columns", "1");
                          // Inserted below the line set just before, found by its label "observed
                          // columns", which that step has to leave in place. The number in that
                          // line is 1, so one line follows.
                          return WithLinesAfter(c, "[routing_model]", "observed columns", "3 1\n");
                        }));
  return rows;
}

// The rows on the spin-up replace the whole section, and most share the dimension "spin-up", as
// only one of them can find the section in its first state. The rows without a dimension at the
// end put response units beside other sub-models; whether they close or are refused depends on
// whether the units keep glacier cells apart from open ones.
std::vector<Row> SetUp() {
  // The searched text of each row that turns on the spin-up; some spell it out in place, and all
  // of them have to follow when the valley's section changes.
  const std::string g = "setup", noSpinUp = "[SpinUp]\n0       no spin-up\n";
  // units of the elevation alone hold open master cells with glacier cells among their members
  const Change unitsOfElevation =
      Text(noSpinUp, "[SpinUp]\n1 spin-up\n0 2 passes\n1 definition\nelevation_model 100 linear\n");
  // units of one glacier share each
  const Change unitsOfElevationAndGlaciers =
      Text(noSpinUp, "[SpinUp]\n1 spin-up\n0 2 passes\n2 definitions\nelevation_model 100 linear\nice_firn 1 linear\n");
  // For the units read from a grid three things must agree: the file made from the zones, the line
  // that reads it with readcode = 1, and the code 0 in the section, where -1 stands for every cell
  // and a positive number for a count of definitions.
  std::vector<Row> rows = {
      Closes(g, "spin-up", "two passes of the spin-up",
             Text("[SpinUp]\n0       no spin-up\n", "[SpinUp]\n1 spin-up\n0 2 passes\n-1 every cell\n")),
      Closes(g, "spin-up", "two passes of the spin-up over response units of the elevation", unitsOfElevation),
      Closes(g, "spin-up", "the temperature's pre-spin-up",
             Text("[SpinUp]\n0       no spin-up\n", "[SpinUp]\n1 spin-up\n1 1 pre-spin-up, one pass\n-1 every cell\n")),
      Closes(g, "tracer", "a tracer", [](const std::filesystem::path&, const std::string& s) { return WithTracer(s); }),
      Closes(g, "point output", "point output",
             Text("[special_output]\n0       no point output\n$time   time interval in minutes\n",
                  "[special_output]\n1\n$time\nnumfiles=1;\n{\nheader=points;\nfilename=points.txt;\n"
                  "entity{ID=precipitation; Symbol=P; Xcoords=3502550; Ycoords=5200250;}\n}\n")),
      Closes(g, "step end", "the hour of a record marking the start of its step",
             Text("0       min_to_int_end", "60      min_to_int_end")),
      Closes(g, "discharge unit", "the discharge in mm per step",
             Text("1       discharge in m3/s", "0       discharge")),
      Closes(g, "spin-up", "a spin-up switch of 2 (no repetition)",
             Text("[SpinUp]\n0       no spin-up\n", "[SpinUp]\n2 spin-up\n0 2 passes\n-1 every cell\n")),
      Closes(g, "spin-up", "two passes of the spin-up over response units of the elevation and the glaciers",
             unitsOfElevationAndGlaciers),
      Closes(g, "spin-up", "two passes of the spin-up over the response units of a grid",
             All({GridFrom("zones.asc", "units.asc", [](const std::string& zone, int, int) { return zone; }),
                  Grids("$grids//units.asc HydrologicResponseUnits fillcode = 0; readcode = 1; writecode = 0;\n"),
                  Text("[SpinUp]\n0       no spin-up\n", "[SpinUp]\n1 spin-up\n0 2 passes\n0 units of a grid\n")})),
      Exchanges(g, "coupling", "the groundwater table of another model, read once", WithExternalTable),
  };
  // the routing's tables read step by step start again with each pass (they ended the second pass with code 36)
  rows.push_back(
      Closes(g, "", "two passes of the spin-up with an inflow table and an abstraction table",
             [noSpinUp](const std::filesystem::path& dir, const std::string& s) {
               // Both tables cover the run just once, so the second pass has to find its first
               // record again.
               WriteHourlyTable(dir / "inflow.txt", "inflow [m3/s]", "0.05");
               WriteHourlyTable(dir / "wells.txt", "abstracted [m3/s]", "0.02");
               std::string c = Swapped(s, "ZL 1 mode = constant 0.02 ", "ZL 1 mode = extern inflow.txt 2 5 ");
               // Starts from the text in which the inflow has been swapped already; the two lines
               // are independent, but the changes have to build on each other or the first would
               // be lost.
               c = Swapped(c, "AL 1 (mode = extern water_works.txt 0.01 0.5 0.05 m3/s)",
                           "AL 1 (mode = from_file input_file = wells.txt column = 0 output = wells_out.txt)");
               // The spin-up itself comes last; without it the tables would be read through only
               // once and the row would show nothing of its own.
               return Swapped(c, noSpinUp, "[SpinUp]\n1 spin-up\n0 2 passes\n-1 every cell\n");
             }));
  // response units beside the sub-models that pairs of the longer sweep found failing with them
  rows.push_back(Closes(g, "", "the layered snow pack spun up over response units of the elevation and the glaciers",
                        All({Appended(LayeredSnowSections()), unitsOfElevationAndGlaciers})));
  // Made by Exchanges, as is the row with the external table alone, since that table hands water
  // to the model and takes it away.
  rows.push_back(Exchanges(g, "",
                           "the groundwater table of another model spun up over response units of the elevation and "
                           "the glaciers",
                           All({WithExternalTable, unitsOfElevationAndGlaciers})));
  // Elevation alone is enough here, where the layered pack below is refused with it: the
  // interception is set by method 11 without any change to the snow.
  rows.push_back(Closes(g, "", "interception before the snow spun up over response units of the elevation",
                        All({Line("[interception_model]", "method", "11"), unitsOfElevation})));
  // a cell with a part its master does not compute
  constexpr int kUnitCellWithoutItsPart = 1030 & 255;
  // The code is given as 1030 & 255 because a process hands back only the low eight bits of its
  // exit status: 1030 - 4 * 256 = 6 is what the sweep sees. A piece of the message is checked as
  // well, which tells this row from the two others with the same code.
  rows.push_back(Refused(g, "", "the layered snow pack spun up over response units of the elevation",
                         All({Appended(LayeredSnowSections()), unitsOfElevation}), kUnitCellWithoutItsPart,
                         "such a cell cannot take the pack of that master"));
  // Refused for the same reason as the pack, but with a message of its own, as here it is the
  // glacier part that the master cell lacks.
  rows.push_back(Refused(g, "", "dynamic glaciers spun up over response units of the elevation",
                         All({WithDynamicGlaciersOnPermafrost, unitsOfElevation}), kUnitCellWithoutItsPart,
                         "which a master without glacier does not compute"));
  // The same glaciers accepted, because the second definition of the units, GlacierizedCells,
  // keeps cells with and without glacier in different units.
  rows.push_back(Closes(
      g, "", "dynamic glaciers spun up over response units of the elevation and the glaciers",
      All({WithDynamicGlaciersOnPermafrost, Text(noSpinUp,
                                                 "[SpinUp]\n1 spin-up\n0 2 passes\n2 definitions\nelevation_model 100 "
                                                 "linear\nGlacierizedCells 1 linear\n")})));
  // The opposite of the two rows above: units by row, unit 1 from row 3 on and unit 2 above it,
  // put open cells under a master that has no open part.
  rows.push_back(
      Refused(g, "", "two passes of the spin-up over response units whose master cell lies under a glacier",
              All({GridFrom("zones.asc", "units.asc",
                            [](const std::string&, int r, int) { return std::string(r >= 3 ? "1" : "2"); }),
                   Grids("$grids//units.asc HydrologicResponseUnits fillcode = 0; readcode = 1; writecode = 0;\n"),
                   Text(noSpinUp, "[SpinUp]\n1 spin-up\n0 2 passes\n0 units of a grid\n")}),
              kUnitCellWithoutItsPart, "a master wholly under a glacier has none"));
  return rows;
}

// The sub-models that a run can leave out, each with its section.
const std::vector<std::pair<std::string, std::string>>& Leavable() {
  // Built at the first call and kept, so the reference handed out stays valid for the rest of the
  // program. The evapotranspiration, the soil model and the channel routing are not in it:
  // SubmodelsOff has rows of their own for them, since they cannot simply be left out.
  static const std::vector<std::pair<std::string, std::string>> sections = {
      {"radiation correction", "[radiation_correction]"},
      {"snow model", "[snow_model]"},
      {"interception", "[interception_model]"},
      {"silting-up", "[SiltingUpModel]"},
      {"heat transfer", "[heat_transfer]"},
      {"surface routing", "[SurfaceRoutingModel]"},
      {"groundwater model", "[groundwater_flow]"},
      {"irrigation", "[irrigation]"},
  };
  return sections;
}

// Crosses the sub-models of Leavable with three states of the glaciers, then adds the sub-models
// that others depend on. Those are either refused or switched off together with what needs them.
std::vector<Row> SubmodelsOff() {
  const std::string g = "submodels_off";
  // The grid without glacier sets every cell to 0; the static glaciers are the valley as it is,
  // hence the change that does nothing.
  const std::vector<std::pair<std::string, Change>> glaciers = {
      {"no glacier",
       GridFrom("glacier.asc", "glacier.asc", [](const std::string&, int, int) { return std::string("0"); })},
      {"static glaciers", Unchanged()},
      {"dynamic glaciers", WithDynamicGlaciers},
  };
  std::vector<Row> rows;
  // Three kinds of glaciers and eight sub-models give 24 combinations, less the two skipped below,
  // so 22 rows.
  for (const auto& [kind, glacier] : glaciers)
    for (const auto& [submodel, section] : Leavable()) {
      // the dynamic glaciers run without these already
      const bool without = section == "[SiltingUpModel]" || section == "[SurfaceRoutingModel]";
      // The glaciers' change comes before the switch in the list. WithDynamicGlaciers turns the
      // heat transfer on, so the other way round the row without heat transfer would run with it.
      if (kind != "dynamic glaciers" || !without)
        rows.push_back(Closes(g, "", "the " + submodel + " off, " + kind, All({glacier, Off(section)})));
    }
  // Code 33 comes with the name of the first grid that another sub-model looks for in vain. The
  // name is in the expected message, so a change in the order of the sub-models can change this
  // row.
  rows.push_back(Refused(g, "", "the evapotranspiration off", Off("[evapotranspiration]"), 33,
                         "pot_transpiration0 not found in memory"));
  // Off alone, the soil model leaves others looking for its grids; the row below shows the set
  // that has to go with it.
  rows.push_back(Refused(g, "", "the soil model off", Off("[unsatzon_model]"), 33, "directflow not found in memory"));
  // the water reaching the ground leaves the model where no sub-model takes it (irrigation and the channel
  // routing need the soil model)
  rows.push_back(Closes(g, "", "every sub-model below the silting-up off",
                        All({Off("[unsatzon_model]"), Off("[SurfaceRoutingModel]"), Off("[groundwater_flow]"),
                             Off("[irrigation]"), Off("[routing_model]")})));
  // The irrigation goes off too, as it takes its water from the rivers that the routing would have
  // made.
  rows.push_back(Closes(g, "", "the channel routing off", All({Off("[routing_model]"), Off("[irrigation]")})));
  return rows;
}

// The sub-models with a time interval of their own.
std::vector<Row> Intervals() {
  // Ten sections at two intervals each, and one row that sets three of them together. The
  // dimension holds the section's name, so the daily and the 2 h row of one section are not
  // paired, while rows of two sections are.
  const std::string g = "intervals";
  std::vector<Row> rows;
  // The list holds plain character pointers. They are turned into std::string before each
  // comparison below, because == on the pointers would compare addresses and not text.
  for (const char* section :
       {"[radiation_correction]", "[evapotranspiration]", "[snow_model]", "[interception_model]", "[SiltingUpModel]",
        "[unsatzon_model]", "[SurfaceRoutingModel]", "[groundwater_flow]", "[routing_model]", "[irrigation]"}) {
    // Gives names such as "[snow_model] at daily steps"; the brackets are kept, so the name shows
    // the section as the control file has it.
    const std::string name = std::string(section) + " at daily steps";
    // a daily step needs the night's temperature, which the radiation correction makes at daily steps
    if (std::string(section) == "[evapotranspiration]" || std::string(section) == "[snow_model]")
      rows.push_back(Refused(g, "interval " + std::string(section), name, Interval(section, 1440), 33,
                             "temperature_night not found in memory"));
    else
      rows.push_back(Closes(g, "interval " + std::string(section), name, Interval(section, 1440)));
    // Every section is expected to close at 120 minutes, the two that are refused at daily steps
    // included, since no night temperature is asked for there.
    rows.push_back(Closes(g, "interval " + std::string(section), std::string(section) + " at steps of 2 h",
                          Interval(section, 120)));
  }
  // Shows that the two refused rows fail for want of the night's temperature alone: with the
  // radiation correction at daily steps as well, all three sub-models run.
  rows.push_back(Closes(g, "", "the radiation correction, the evapotranspiration and the snow at daily steps",
                        All({Interval("[radiation_correction]", 1440), Interval("[evapotranspiration]", 1440),
                             Interval("[snow_model]", 1440)})));
  return rows;
}

// Every row of the sweep, group by group.
// Rows of three and more switches along the hand-offs of water the wiring table declares (the water reaching
// the snow, the canopy and the ground; the pack beside the soil's heat; the glaciers' runoff shares; the runoff
// handed to the surface routing and the rivers; the rivers and the groundwater handing water to irrigation;
// lakes), each with methods that change what is handed: configurations no pair shows.
std::vector<Row> Crossings() {
  // No row here has a dimension, as each sets several things at once. Changes that serve in more
  // than one row are held in constants first.
  const std::string g = "crossings";
  // Glacier cells of code 1 in rows up to 3 become code 2, and all others keep their value, nodata
  // included.
  const Change staticIceAndFirn = GridFrom("glacier.asc", "glacier.asc", [](const std::string& v, int r, int) {
    return v == "1" && r <= 3 ? std::string("2") : v;
  });
  // Tests the zone's code alone, so the glacier cells of sub-basin 2 are irrigated too, if it has
  // any.
  const Change onTheReservoirsSubbasin =
      IrrigatedCells([](const std::string& zone, const std::string&) { return zone == "2"; });
  // Units by elevation and by GlacierizedCells, the pair of definitions under which dynamic
  // glaciers can be spun up; elevation alone is refused for them in SetUp.
  const Change unitsOfElevationAndGlacierizedCells =
      Text("[SpinUp]\n0       no spin-up\n",
           "[SpinUp]\n1 spin-up\n0 2 passes\n2 definitions\nelevation_model 100 "
           "linear\nGlacierizedCells 1 linear\n");
  // The sections of the pack are appended at the end of the text, so this change can be combined
  // with those that rewrite lines in the other sections.
  const Change layered = Appended(LayeredSnowSections());
  // The base of four rows below, each adding one more thing to it. When all four fail together,
  // the base is the place to look.
  const Change glaciersWithThePack = All({WithDynamicGlaciers, layered});
  // Within each All the order follows the needs of the changes: what adds lines or sections comes
  // before what rewrites them. The row with the deposition index is made by Exchanges, as in
  // SnowAndGlaciers; the rows with rule 3 of the irrigation are again wrapped in NotCarrying.
  return {
      Closes(g, "", "interception before the snow, the layered snow pack and silting-up by formulas of one's own",
             All({Line("[interception_model]", "method", "11"), layered, OwnSiltingUpFormulas()})),
      Closes(g, "", "the layered snow pack with explicit heat sub-steps under snow by temperature, wind and refreezing",
             All({layered, Line("[heat_transfer]", "method", "1"), Line("[snow_model]", "method", "3")})),
      Closes(
          g, "",
          "snow by its energy balance with slides on static glaciers of ice and firn, surface flow by "
          "implicit heads",
          All({EnergyBalanceSnow("6"), Slides(), staticIceAndFirn, Line("[SurfaceRoutingModel]", "flow paths", "6")})),
      Closes(g, "", "dynamic glaciers under snow by temperature and wind with slides, two aquifer layers",
             All({WithDynamicGlaciers, EnergyBalanceSnow("12"), Slides(), SecondLayer()})),
      Closes(g, "", "drains 1 m deep, surface flow over the water depth, the routing blocks in the order 3, 1, 2",
             All({Line("[unsatzon_model]", "drainage", "1"),
                  Text("dd drainage_depth fillcode = 0; readcode = 0; defaultValue = 0;",
                       "dd drainage_depth fillcode = 0; readcode = 0; defaultValue = 1;"),
                  Grids("ds drainage_distance fillcode = 0; readcode = 0; defaultValue = 20; writecode = 0;\n"),
                  Line("[SurfaceRoutingModel]", "flow paths", "3"), BlocksInOrder({"3", "1", "2"})})),
      Closes(g, "", "the soil at daily steps, the surface routing and the rivers at steps of 2 h",
             All({Interval("[unsatzon_model]", 1440), Interval("[SurfaceRoutingModel]", 120),
                  Interval("[routing_model]", 120)})),
      Closes(g, "",
             "groundwater leaving into the rivers alone, groundwater by the line solver, sub-basins 1 and 2 "
             "into 3 through one channel",
             All({Line("[unsatzon_model]", "surface water interaction", "1"), Line("[groundwater_flow]", "method", "2"),
                  TwoIntoOne()})),
      Closes(g, "",
             "irrigation by rules from the rivers on the reservoir's sub-basin, water taken from it by a rule "
             "into the outlet's, the reservoir's table by outflow",
             All({Line("[irrigation_table]", "code, name",
                       "1 sprinkler 2 2 20 3.45 starting from 03 18 with 10 mm 3 times every 2 days"),
                  onTheReservoirsSubbasin, InBlock("2", "AL 2 (mode = intern_with_rule)"), InternalInflow("3", "2"),
                  Appended("[abstraction_rule_abstraction_2]\n2\n0 0\n1 0.05\n"), ReservoirTableByOutflow()})),
      NotCarrying(Closes(g, "",
                         "irrigation by suction from the groundwater, two aquifer layers, the groundwater at "
                         "steps of 2 h",
                         All({Line("[irrigation_table]", "code, name", "1 sprinkler 3 1 0.5 0.1"), SecondLayer(),
                              Interval("[groundwater_flow]", 120)})),
                  kRunningIrrigation),
      Closes(g, "",
             "a lake at the reservoir, its ponds taken by the groundwater, 50 mm from the rivers on the reservoir's "
             "sub-basin",
             All({[](const std::filesystem::path& dir, const std::string& s) { return WithLake(dir, s, 11, 10); },
                  FiftyMillimetresFrom("2"), onTheReservoirsSubbasin})),
      // the glaciers' yearly update beside the layered pack and the soil's heat
      Closes(g, "", "dynamic glaciers beside the layered snow pack", glaciersWithThePack),
      Closes(g, "", "dynamic glaciers beside the layered snow pack, two aquifer layers",
             All({glaciersWithThePack, SecondLayer()})),
      Exchanges(g, "",
                "dynamic glaciers beside the layered snow pack under snow by temperature and wind with slides "
                "and the deposition index",
                All({glaciersWithThePack, EnergyBalanceSnow("14"), Slides(), DepositionIndex()})),
      Closes(g, "",
             "dynamic glaciers beside the layered snow pack spun up over response units of the elevation and "
             "the glaciers",
             All({glaciersWithThePack, unitsOfElevationAndGlacierizedCells})),
      Closes(g, "", "permafrost beside the layered snow pack",
             All({Grids("tc ThawCoeffPermaFrost fillcode = 0; readcode = 0; defaultValue = 0.02; writecode = 0;\n"
                        "td PermafrostThawDepth fillcode = 0; readcode = 0; defaultValue = 0.5; writecode = 0;\n"),
                  Appended("[permafrost]\n1 method\n3 Min_Snow_Age_Refreeze\n5 Max_SWE_SnowFree\nthaw.tab 0\n"
                           "1e-7 reduced k_sat\n"),
                  layered})),
  };
}

// The valley reduced to one cell of sub-basin 3 (the first in row order): every grid nodata elsewhere, the
// routing that sub-basin's block alone without the channel from sub-basin 2, the lines per sub-basin of
// sub-basin 3 alone.
Change OneCell() {
  // Works on the files and on the text: it finds the cell, blanks all grids around it, cuts the
  // lists per sub-basin down to sub-basin 3, and last rewrites the routing. It expects the text of
  // the valley nearly untouched, so it stands first wherever it is combined with another change.
  return [](const std::filesystem::path& dir, const std::string& s) {
    // Row 0 stands for "not found yet". The first cell of sub-basin 3 therefore must not lie in a
    // row counted as 0, or the search would go on and take a later cell.
    int row = 0, column = 0;
    // The grid is written back unchanged; the call serves only to visit the cells in row order. It
    // has to run before the loop below, which blanks this very grid along with the others.
    WriteGridFrom(dir, "zones.asc", "zones.asc", [&](const std::string& v, int r, int c) {
      // Once the row is set the condition is false for the cells that follow, so the first match
      // stays.
      if (v == "3" && row == 0) row = r, column = c;
      return v;
    });
    // Goes through whatever .asc files lie in the directory, so a grid added to the valley is
    // reduced without a change here. Grids written by changes that come later are not.
    for (const auto& file : std::filesystem::directory_iterator(dir / "grids"))
      if (file.path().extension() == ".asc")
        WriteGridFrom(
            dir, file.path().filename().string(), file.path().filename().string(),
            [&](const std::string& v, int r, int c) { return r == row && c == column ? v : std::string("-9999"); });
    // The count goes from 3 to 1 and the first code listed from 1 to 3, in one swap.
    std::string c = Swapped(s, "3       number of sub-basins listed\n1       listed sub-basin code",
                            "1       number of sub-basins listed\n3       listed sub-basin code");
    // The inner search finds the header just rewritten, 39 characters from its newline to the
    // blank after the 3. Adding 40 lands inside the line that lists sub-basin 3, so the outer
    // search gives the newline at the end of that line and not an earlier one.
    const size_t second = c.find("\n", c.find("\n1       number of sub-basins listed\n3 ") + 40);
    c.erase(second, c.find('\n', second + 1) - second);  // the line listing sub-basin 2
    // The lists give a code and a value for each sub-basin, in the same order. Of "1 3" and "0.25
    // 0.5" the second of each stays, so sub-basin 3 keeps its own 0.5.
    c = Swapped(c, "1 3      sub-basin codes of the minimum rain pause\n0.25 0.5 ",
                "3        sub-basin codes of the minimum rain pause\n0.5      ");
    // Here both values are 3, so it does not matter which one goes; the width of the blanks is
    // part of the searched text.
    c = Swapped(c, "1 3                         sub-basin codes\n3 3 ",
                "3                           sub-basin codes\n3 ");
    // Each of these lines holds the same value twice, once for each code, and loses one. The
    // newline at the start keeps "8 8 " from matching inside a longer number such as 18, and the
    // blank at the end does so on the other side.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{{"\n8 8 ", "\n8 "},
                                                                                   {"\n14 14 ", "\n14 "},
                                                                                   {"\n0.4 0.4 ", "\n0.4 "},
                                                                                   {"\n0.01 0.01 ", "\n0.01 "},
                                                                                   {"\n0.1 0.1 ", "\n0.1 "}})
      c = Swapped(c, from, to);
    // Taken only after the swaps above, because d holds positions in c: any change of length
    // before the blocks would make them point to the wrong place.
    const Descriptions d = RoutingDescriptions(c);
    std::string block;
    // Picks the text of sub-basin 3's block; the blocks of 1 and 2 are dropped by not being
    // copied.
    for (const auto& [code, text] : d.blocks)
      if (code == "3") block = text;
    // Removes the line of the channel from sub-basin 2, from its first letter through its newline,
    // hence the + 1. The channel would otherwise ask for the discharge of a sub-basin that is no
    // longer there.
    block.erase(block.find("OL 2 "), block.find('\n', block.find("OL 2 ")) + 1 - block.find("OL 2 "));
    // " A=" has three characters, so this is the first digit of the area; the number runs to the
    // next blank.
    const size_t area = block.find(" A=") + 3;
    // One cell of 250 m by 250 m is 0.0625 km2.
    block.replace(area, block.find(' ', area) - area, "0.0625");
    // The text before and after the blocks is kept as it is, with the one block between them.
    return c.substr(0, d.begin) + block + c.substr(d.end);
  };
}

// OneCell comes first in each list, before the switch of a sub-model is changed, since it looks
// for the valley's own text. The rows have no dimension.
std::vector<Row> OneCellCatchment() {
  const std::string g = "one_cell";
  return {
      Closes(g, "", "a catchment of one cell", OneCell()),
      Closes(g, "", "a catchment of one cell without the surface routing",
             All({OneCell(), Off("[SurfaceRoutingModel]")})),
      Closes(g, "", "a catchment of one cell without the groundwater model",
             All({OneCell(), Off("[groundwater_flow]")})),
  };
}

// The list is built at the first call and never changed afterwards. That matters to ForEachPair
// and PairsOfShare, which keep pointers to its rows: they stay valid for as long as the program
// runs.
const std::vector<Row>& SweepRows() {
  static const std::vector<Row> rows = [] {
    std::vector<Row> all;
    // The order of the groups here is the order of the rows, and through it the number each pair
    // gets in PairsOfShare. A row or group put in the middle moves later pairs to other shares. A
    // new group function runs only once it is named in this list.
    for (const auto& group : {Meteorology(), RadiationAndEvapotranspiration(), SnowAndGlaciers(),
                              InterceptionAndSiltingUp(), Soil(), Irrigation(), SurfaceRouting(), Groundwater(),
                              Routing(), SetUp(), SubmodelsOff(), Intervals(), Crossings(), OneCellCatchment()})
      all.insert(all.end(), group.begin(), group.end());
    return all;
  }();
  return rows;
}

// The groups of the rows, in their order: one entry of ctest each.
std::vector<std::string> SweepGroups() {
  // Groups are kept in the order in which they first appear, which a set would lose. A group whose
  // rows are not next to each other is still listed once.
  std::vector<std::string> groups;
  for (const Row& row : SweepRows())
    if (std::find(groups.begin(), groups.end(), row.group) == groups.end()) groups.push_back(row.group);
  return groups;
}

// Calls `pair` for every pair of the rows `single` takes that set different things (of other dimensions), in
// the rows' order; `singles` gets the number of rows taken.
void ForEachPair(const std::function<bool(const Row&)>& single, const std::function<void(const Row&, const Row&)>& pair,
                 size_t* singles) {
  // Pointers into the list of SweepRows, so no row is copied.
  std::vector<const Row*> rows;
  // An empty dimension is compared below like any other: two rows without one are not paired, but
  // such a row would be paired with one that has a dimension. Rows that should stay out of the
  // pairs have to be turned away by `single`.
  for (const Row& row : SweepRows())
    if (single(row)) rows.push_back(&row);
  *singles = rows.size();
  // Starting j at i + 1 gives each pair once and never a row with itself. For rows of the
  // dimensions A, A and B the pairs are the first with the third and the second with the third.
  // The number of pairs grows with the square of the rows, which is why the sweep is cut into
  // shares.
  for (size_t i = 0; i < rows.size(); ++i)
    for (size_t j = i + 1; j < rows.size(); ++j)
      if (rows[i]->dimension != rows[j]->dimension) pair(*rows[i], *rows[j]);
}

// The pairs (of the rows `single` takes) of the share KAVRO_BALANCE_SWEEP_PAIRS=<k>/<n> asks for, the k-th
// (from 0) of n, chosen by KAVRO_BALANCE_SWEEP_ROWS; false without such a share. `announced` gets the line a
// share prints first, so that one that dies is seen.
bool PairsOfShare(const std::function<bool(const Row&)>& single, std::vector<std::pair<const Row*, const Row*>>* mine,
                  std::string* announced) {
  // Without the variable, or with one that does not read as k/n with k from 0 to n - 1, the
  // function returns false and leaves both outputs alone. "2/8" is a share, "8/8" is none, as the
  // last of eight is 7.
  const char* share = std::getenv("KAVRO_BALANCE_SWEEP_PAIRS");
  int k = 0, n = 0;
  if (share == nullptr || std::sscanf(share, "%d/%d", &k, &n) != 2 || n < 1 || k < 0 || k >= n) return false;
  // Numbers the pairs over the whole sweep. At the end it is the count of all pairs, not just of
  // this share's, and is printed as such in the announced line.
  int64_t index = 0;
  size_t singles = 0;
  ForEachPair(
      single,
      [&](const Row& a, const Row& b) {
        // The counter stands on the left of && so that it moves on for every pair, whether or not
        // Chosen takes it. The share of a pair is thus the same with and without a choice of rows.
        // Share 2 of 8 gets the pairs 2, 10, 18 and so on, which spreads neighbouring pairs over
        // the shares. The addresses are those of rows in SweepRows.
        if (index++ % n == k && Chosen(a.name + " + " + b.name)) mine->emplace_back(&a, &b);
      },
      &singles);
  *announced = FormatText("sweep pairs: %zu of %lld pairs of %zu rows in share %d of %d", mine->size(),
                          static_cast<long long>(index), singles, k, n);
  // True even when the share came out empty: it says that a share was asked for, not that it holds
  // pairs.
  return true;
}

// The rows that fail today by a fault being mended on its own: in the balance sweep ("rows") or split in two
// ("restarts"). Such a row must fail, and one of them that passes fails too: its name leaves this list with
// its mend.
const std::vector<std::pair<std::string, std::string>>& FailingUntilMended() {
  // An entry is the sweep and the full name of the row, matched to the character. A row that is
  // renamed drops out of the list without notice and its failure then counts again, so the name
  // has to be changed in both places. The same row may fail in one sweep and hold in the other; an
  // entry covers only the sweep it names.
  static const std::vector<std::pair<std::string, std::string>> rows = {
      // no mend under way: a spin-up over response units beside dynamic glaciers or another model's groundwater
      // table, continued between its passes, departs in the fifth digit
      {"restarts", "dynamic glaciers spun up over response units of the elevation and the glaciers"},
      {"restarts",
       "dynamic glaciers beside the layered snow pack spun up over response units of the elevation and the glaciers"},
      {"restarts",
       "the groundwater table of another model spun up over response units of the elevation and the glaciers"},
      // no mend under way: another model's groundwater table read once is read again by the second part
      {"restarts", "the groundwater table of another model, read once"},
      // no mend under way: the tracer's restart reads chlsnow_.grd, which no run writes as a state; the
      // temperature's pre-spin-up beside a restart; static glaciers without the soil model lose their runoff
      // storages; a first part started cold by storage read mode 4 writes a storage file without the snow's section
      {"restarts", "a tracer"},
      {"restarts", "the temperature's pre-spin-up"},
      {"restarts", "every sub-model below the silting-up off"},
      {"restarts", "a cold start that leaves the lake cells unsaturated"},
  };
  return rows;
}

// Both strings have to match in the same entry: "a tracer" is expected to fail in "restarts", but
// not in "rows".
bool FailsUntilMended(const std::string& sweep, const std::string& row) {
  const auto& rows = FailingUntilMended();
  return std::find(rows.begin(), rows.end(), std::pair{sweep, row}) != rows.end();
}

// A row's verdict as the sweep prints it, and the failure of its test ("" when it holds): a row failing until
// its mend is in fails as expected, or fails the test when it passes.
std::pair<std::string, std::string> Verdict(const std::string& sweep, const std::string& row,
                                            const std::string& failure, const std::string& passed) {
  // An empty failure means that the row holds. A row not on the list gives `passed` and an empty
  // failure when it holds, and "FAILS" with its failure when it does not.
  if (!FailsUntilMended(sweep, row)) return {failure.empty() ? passed : "FAILS", failure};
  // The failure of a listed row is dropped, so the test goes through, while the printed verdict
  // still shows that the row does not hold.
  if (!failure.empty()) return {"fails until mended", ""};
  // Reached only by a listed row that holds. It fails on purpose: were it let through, the entry
  // would stay on the list and hide the next time the row breaks.
  return {"FAILS", "passes although listed as failing until mended: take it off that list"};
}

}  // namespace
}  // namespace kavro_test::water_balance_sweep
