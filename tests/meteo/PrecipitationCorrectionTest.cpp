// Correction of precipitation for wind and phase, on the station values
// before the interpolation or on the grid after it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "MeteoFixture.h"
#include "meteo/precicorrclass.h"

using kavro_test::MeteoFixture;
using kavro_test::OwnedGrid;
using kavro_test::SectionLines;
using kavro_test::TestInterpolator;

namespace precipitation_correction_test {

namespace {

// Marks a cell without a value. The grid test writes it into the zone, precipitation, temperature
// and wind grids, and each reacts differently: a cell outside the zones or without precipitation
// stays as it is, no temperature counts as rain, and no wind counts as calm. Values below it, such
// as -10000, are missing too.
constexpr double kNodata = -9999.0;
// threshold 0.5; rain 1.05 + 0.02 W; snow 1.2 + 0.15 W
const char* const kCorrection =
    "[precipitation_correction]\n1 switch\n0.5 threshold\n1.05 rain constant\n0.02 rain slope\n"
    "1.2 snow constant\n0.15 snow slope\n";

// The expected factors are computed here from the coefficients in kCorrection, apart from the
// class under test. A change to that section must be repeated here and in the numbers written out
// in the tests. Rain(5) is 1.05 + 0.10 = 1.15 and Snow(2) is 1.2 + 0.30 = 1.5.
double Rain(double w) { return 1.05 + 0.02 * w; }
double Snow(double w) { return 1.2 + 0.15 * w; }

// Several interpolated variables in one control file with the correction section.
struct Variables : MeteoFixture {
  // Add collects both texts and Build writes them out, so a test calls Add for its variables
  // first, then Build once, then registers any grids of its own, and then calls Correction. A
  // second Build would append a second set of objects.
  std::string names, sections;
  std::vector<std::unique_ptr<TestInterpolator>> objects;

  // Three rows and four columns with cells of 1000. The tests address cells from 1, as rows 1 to 3
  // and columns 1 to 4.
  Variables() : MeteoFixture(3, 4, 1000.0) {}
  ~Variables() {
    // The destructor's body runs before the members are destroyed, so Release still meets live
    // objects. The tests release their correction, which was given pointers to these objects,
    // before the fixture goes out of scope.
    for (auto& object : objects) object->Release();
  }

  // Three stations at (500, 500, 400), (2500, 1500, 800), (3500, 2500, 1200) with one record.
  void Add(const std::string& variable, SectionLines lines, const std::string& record) {
    const std::string file = variable + ".dat";
    // A caller that names its own input, as the grid list of method 9 does, keeps it; otherwise
    // the variable reads the station file written on the next line.
    if (lines.stationLines.empty()) lines.stationLines.push_back(Path(file));
    WriteStations(record, file);
    lines.resultGrid = variable + ".grd";
    lines.statistics = variable + ".stat 0";
    // The order of the Add calls becomes the order of the objects, and the index tests rely on it:
    // the variable added first has index 1.
    names += variable + "\n";
    sections += SectionText(variable, lines) + "\n";
  }
  // Writes the control file and makes the interpolation objects in order.
  void Build(const std::string& correction = kCorrection) {
    // The control file has to be complete before the loop below makes the objects whose sections
    // it holds.
    kavro_test::WriteFile(Path("control.ini"), "[meteo_names]\n" + names + "\n" + sections + correction + "\n");
    std::istringstream list(names);
    for (std::string name; list >> name;) objects.push_back(Make(name));
  }
  // The list holds plain pointers and the fixture keeps the ownership, so a correction must not be
  // used after its Variables object is gone. Call it after Build, since before that the list is
  // empty, and after registering the grids a case depends on.
  std::unique_ptr<precicorrclass> Correction() {
    std::vector<meteointerpol*> list;
    for (auto& object : objects) list.push_back(object.get());
    return std::make_unique<precicorrclass>(*log, settings, &store, list);
  }
  TestInterpolator& Object(const std::string& name) {
    for (auto& object : objects)
      if (object->Name() == name) return *object;
    // An unknown name ends the test with that name as the message, so a returned reference is
    // always to an existing object.
    throw std::runtime_error(name);
  }
};

// The method line carries whatever the method needs: the path of the regression file for methods 2
// and 3, parameters for method 9, and "none" where nothing is given.
SectionLines Method(const char* method, const std::string& methodLine = "none") {
  SectionLines lines;
  lines.method = method;
  lines.methodLine = methodLine;
  lines.limits = "-1000\n-1000\n1000\n1000";
  return lines;
}

}  // namespace

TEST(PrecipitationCorrection, FactorByPhaseAndWind) {
  Variables f;
  f.Add("precipitation", Method("1"), "2000 1 1 0 1 1 1\n");
  f.Build();
  auto correction = f.Correction();
  struct Case {
    double t, w, factor;
  };
  // a temperature equal to the threshold is snow
  const Case cases[] = {{0.6, 0.0, 1.05}, {0.6, 5.0, 1.15}, {0.5, 5.0, 1.95}, {-3.0, 2.0, 1.5}, {20.0, 10.0, 1.25}};
  // Worked through the section's numbers: 0.6 degrees with wind 5 is rain, 1.05 + 0.02 * 5 = 1.15,
  // while 0.5 degrees with the same wind is snow, 1.2 + 0.15 * 5 = 1.95.
  for (const Case& c : cases) EXPECT_NEAR(correction->Factor(c.t, c.w), c.factor, 1e-15) << c.t << " " << c.w;
  correction->Release();
}

TEST(PrecipitationCorrection, StationModeCorrectsEveryStationWithTheWeatherAtIt) {
  Variables f;
  // Gauge 1 has 5 degrees and wind 1, so 2 becomes 2 * 1.07 = 2.14. Gauge 3 has -2 degrees and
  // wind 4, so 3 becomes 3 * 1.8 = 5.4. Gauge 2 reports a missing value, which is expected as
  // -10000 afterwards.
  f.Add("precipitation", Method("1"), "2000 1 1 0 2 -20000 3\n");
  f.Add("temperature", Method("4"), "2000 1 1 0 5 0.5 -2\n");
  f.Add("wind_speed", Method("4"), "2000 1 1 0 1 3 4\n");
  f.Build();
  auto correction = f.Correction();
  EXPECT_FALSE(correction->WorksOnGrids());
  // The indices count from 1 in the order of the Add calls.
  EXPECT_EQ(correction->PrecipitationIndex(), 1);
  EXPECT_EQ(correction->TemperatureIndex(), 2);
  EXPECT_EQ(correction->WindIndex(), 3);
  correction->CorrectStationValues();
  const StationInput& p = f.Object("precipitation").Station(0);
  EXPECT_NEAR(p.values[1], 2.0 * Rain(1.0), 1e-14);
  EXPECT_EQ(p.values[2], -10000.0);  // a missing value is never multiplied
  EXPECT_NEAR(p.values[3], 3.0 * Snow(4.0), 1e-14);
  // Gauge 2 has no precipitation, yet its temperature is still determined. The three variables
  // share their station positions, so the weather expected at a gauge is exactly the value in its
  // own column.
  EXPECT_EQ(correction->StationTemperatures()[2], 0.5);
  EXPECT_EQ(correction->StationWinds()[3], 4.0);
  // the interpolation then spreads the corrected values
  f.Object("precipitation").InterpolateStep(StepDate{2000, 1, 1, 0});
  const Matrix grid = f.Object("precipitation").ResultGrid();
  // Rows count from the north: station 1 at y = 500 lies in row 3 of 3. The bound is 2.14 - 0.1 =
  // 2.04, already above the gauge's raw value of 2.
  EXPECT_GT(grid[3][1], 2.0 * Rain(1.0) - 0.1);  // the cell of station 1
  correction->Release();
}

TEST(PrecipitationCorrection, MissingWeatherFallsBackToRainWithoutWind) {
  struct Case {
    const char* name;
    bool temperature, wind;
    const char* temperatureRecord;
    // The factors expected at gauges 1 and 3. Gauge 2 reports 0, which stays 0 under any factor.
    double factor1, factor3;
  };
  const Case cases[] = {
      // no temperature anywhere: the rain factor for every station
      {"no temperature", false, true, "", Rain(1.0), Rain(4.0)},
      // no wind anywhere: the constant of the phase
      {"no wind", true, false, "2000 1 1 0 5 0.5 -2\n", 1.05, 1.2},
      // every temperature station missing: no value at the gauges means rain
      {"temperature missing", true, true, "2000 1 1 0 -9999.5 99999 -20000\n", Rain(1.0), Rain(4.0)},
  };
  for (const Case& c : cases) {
    Variables f;
    f.Add("precipitation", Method("1"), "2000 1 1 0 2 0 3\n");
    if (c.temperature) f.Add("temperature", Method("4"), c.temperatureRecord);
    if (c.wind) f.Add("wind_speed", Method("4"), "2000 1 1 0 1 3 4\n");
    f.Build();
    auto correction = f.Correction();
    // The flag tells whether the variable exists, not whether it has values: in the last case each
    // temperature is missing, but the flag is expected to be false and the rain factor comes from
    // the missing values at the gauges.
    EXPECT_EQ(correction->TemperatureMissing(), !c.temperature) << c.name;
    EXPECT_EQ(correction->WindMissing(), !c.wind) << c.name;
    correction->CorrectStationValues();
    const StationInput& p = f.Object("precipitation").Station(0);
    EXPECT_NEAR(p.values[1], 2.0 * c.factor1, 1e-14) << c.name;
    EXPECT_EQ(p.values[2], 0.0) << c.name;
    EXPECT_NEAR(p.values[3], 3.0 * c.factor3, 1e-14) << c.name;
    correction->Release();
  }
}

TEST(PrecipitationCorrection, EqualStationValuesAreJudgedAfterTheCorrection) {
  // equal gauges in different winds differ once corrected: the grid is not the first station's value
  Variables f;
  f.Add("precipitation", Method("1"), "2000 1 1 0 1 2 3\n2000 1 1 1 2 2 2\n");
  f.Add("temperature", Method("4"), "2000 1 1 0 5 5 5\n2000 1 1 1 5 5 5\n");
  f.Add("wind_speed", Method("4"), "2000 1 1 0 0 10 20\n2000 1 1 1 0 10 20\n");
  f.Build();
  // Every object has to move on together, so that the equal gauges of hour 1 meet the wind and
  // temperature of the same hour.
  for (auto& object : f.objects) object->ReadNextRecord();
  // The precondition of the test: before the correction the record 2 2 2 is marked as uniform. If
  // the mark outlived the correction, the grid would be filled from one station.
  ASSERT_EQ(f.Object("precipitation").Station(0).uniform, 1);
  auto correction = f.Correction();
  correction->CorrectStationValues();
  EXPECT_EQ(f.Object("precipitation").Station(0).uniform, 0);
  f.Object("precipitation").InterpolateStep(StepDate{2000, 1, 1, 1});
  const Matrix grid = f.Object("precipitation").ResultGrid();
  // With rain the gauges become 2 * 1.05 = 2.1, 2 * 1.25 = 2.5 and 2 * 1.45 = 2.9. The bounds 2.3
  // and 2.7 lie halfway between neighbouring gauges, so a grid of one constant value fails at
  // least one of the two checks.
  EXPECT_LT(grid[3][1], 2.0 * Rain(5.0));   // near the calm gauge
  EXPECT_GT(grid[1][4], 2.0 * Rain(15.0));  // near the windy one
  correction->Release();
}

TEST(PrecipitationCorrection, ModeFollowsWhereTheVariablesComeFrom) {
  const std::string header = "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1000\nNODATA_value -9999\n";
  struct Case {
    const char* name;
    bool temperatureFromList, temperatureGridOnly, precipitationGridOnly;
    bool gridMode;
  };
  const Case cases[] = {
      {"all interpolated from stations", false, false, false, false},
      {"temperature read from grids", true, false, false, true},
      {"temperature only a grid", false, true, false, true},
      {"precipitation only a grid", false, false, true, true},
  };
  for (const Case& c : cases) {
    Variables f;
    // Serves as the grid that is registered without an interpolation object behind it; it has to
    // outlive the correction, which works with the registered data.
    OwnedGrid extra(3, 4, 1.0);
    if (!c.precipitationGridOnly) f.Add("precipitation", Method("1"), "2000 1 1 0 1 1 1\n");
    if (c.temperatureFromList) {
      kavro_test::WriteFile(f.Path("t.asc"), header + "1 2 3 4\n5 6 7 8\n9 10 11 12\n");
      kavro_test::WriteFile(f.Path("grids.lst"),
                            "grids\nYY MM DD HH 1000\nYY MM DD HH 0\nYY MM DD HH 0\nx\n"
                            "2000 1 1 0 " +
                                f.Path("t.asc") + "\n");
      SectionLines lines = Method("9", "8.9e-5 0.0767 127 6.0e-6 0.098");
      // Setting the station line here keeps Add from putting its default station file in place of
      // the grid list.
      lines.stationLines = {f.Path("grids.lst")};
      f.Add("temperature", lines, "");
    } else if (!c.temperatureGridOnly) {
      f.Add("temperature", Method("4"), "2000 1 1 0 1 1 1\n");
    }
    f.Build();
    // The grids are registered before the correction is made, because the mode is expected to be
    // settled as soon as Correction returns.
    if (c.temperatureGridOnly) f.Register(f.store.FirstFree(), "t.asc", extra.data(), "temperature");
    if (c.precipitationGridOnly) f.Register(f.store.FirstFree(), "p.asc", extra.data(), "precipitation");
    auto correction = f.Correction();
    // None of the cases has a wind variable, and the correction still stays switched on: the lack
    // of wind neither disables it nor decides the mode.
    EXPECT_EQ(correction->Switch(), 1) << c.name;
    EXPECT_EQ(correction->WorksOnGrids(), c.gridMode) << c.name;
    correction->Release();
  }
}

TEST(PrecipitationCorrection, SwitchedOffOrNothingToCorrect) {
  Variables f;
  f.Add("precipitation", Method("1"), "2000 1 1 0 2 2 3\n");
  std::string off = kCorrection;
  // Turns "1 switch" into "0 switch" and leaves the coefficients in place, so the switch alone
  // makes the difference.
  off.replace(off.find("1 switch"), 1, "0");
  f.Build(off);
  auto correction = f.Correction();
  EXPECT_EQ(correction->Switch(), 0);
  // Both entry points are called whatever the mode is, and with the switch at 0 neither may touch
  // the values.
  correction->CorrectStationValues();
  correction->CorrectGrid();
  EXPECT_EQ(f.Object("precipitation").Station(0).values[3], 3.0);
  correction->Release();

  // neither an interpolation nor a grid of precipitation: the run goes on uncorrected
  Variables g;
  g.Add("temperature", Method("4"), "2000 1 1 0 1 1 1\n");
  g.Build();
  const std::filesystem::path previous = std::filesystem::current_path();
  // The log is looked for below under the fixture's directory, so that directory is made current
  // while the correction is constructed and the previous one is restored right after.
  std::filesystem::current_path(g.dir.path());
  auto none = g.Correction();
  std::filesystem::current_path(previous);
  // The control file still says 1; the missing precipitation turns the switch to 0, which makes
  // the two calls below do nothing.
  EXPECT_EQ(none->Switch(), 0);
  none->CorrectStationValues();
  none->CorrectGrid();
  EXPECT_NE(kavro_test::ReadFile(g.Path("modell_0.log"))
                .find("no precipitation correction will be done since precipitation was not found in " +
                      g.Path("control.ini") + "!\n\n"),
            std::string::npos);
  none->Release();
}

TEST(PrecipitationCorrection, GridCorrectionMultipliesEveryValidCellByItsFactor) {
  // grids of another origin: precipitation, temperature and wind are not interpolated here
  Variables f;
  // Humidity plays no part in the correction. It gives the fixture an interpolated variable while
  // the three that matter come in as registered grids.
  f.Add("humidity", Method("4"), "2000 1 1 0 1 1 1\n");
  f.Build();
  OwnedGrid p(3, 4, 0.0), t(3, 4, 0.0), w(3, 4, 0.0);
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) {
      p.rows[static_cast<size_t>(r)][c] = 0.5 * r + 0.25 * c;
      // Temperature runs from -1.6 at (1,1) to 2.8 at (3,4), with snow up to r * c = 6 and rain
      // from r * c = 8, so both phases occur.
      t.rows[static_cast<size_t>(r)][c] = -2.0 + r * c * 0.4;  // rain and snow
      w.rows[static_cast<size_t>(r)][c] = 0.5 * (r + c);
    }
  // a hole inside the row's extent: whatever its precipitation cell holds, it is no cell of the model
  f.zoneGrid.rows[2][2] = kNodata;
  t.rows[2][2] = w.rows[2][2] = kNodata;
  p.rows[2][2] = 5.0;
  t.rows[1][3] = kNodata;   // no temperature: rain
  t.rows[2][3] = 0.5;       // the threshold itself: snow
  w.rows[3][1] = kNodata;   // no wind: calm
  p.rows[3][4] = kNodata;   // no precipitation: stays
  p.rows[1][1] = -10000.0;  // below -N: stays
  // The correction writes into the registered grid itself, so the originals have to be copied
  // before it runs.
  const std::vector<double> before = p.cells;
  f.Register(f.store.FirstFree(), "p.asc", p.data(), "precipitation");
  f.Register(f.store.FirstFree(), "t.asc", t.data(), "temperature");
  f.Register(f.store.FirstFree(), "w.asc", w.data(), "wind_speed");
  auto correction = f.Correction();
  ASSERT_TRUE(correction->WorksOnGrids());
  correction->CorrectGrid();

  // The cells lie in one block of five per row, because column 0 and row 0 exist but are not used:
  // cell (1,1) is element 6.
  const auto at = [](const std::vector<double>& cells, int r, int c) { return cells[static_cast<size_t>(r * 5 + c)]; };
  double sumExpected = 0.0, sumCorrected = 0.0;
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) {
      const double original = at(before, r, c), corrected = p.rows[static_cast<size_t>(r)][c];
      // The same three reasons to leave a cell alone as set up above: outside the zones, no
      // precipitation, or a value below the nodata mark. The comparison is exact, since such a
      // cell must not be multiplied at all.
      if (f.zoneGrid.rows[static_cast<size_t>(r)][c] == kNodata || original == kNodata || original < -9999.0) {
        EXPECT_EQ(corrected, original) << r << "," << c;
        continue;
      }
      double tc = at(t.cells, r, c), wc = at(w.cells, r, c);
      // Any temperature above the threshold would do here; 10 simply selects the rain branch
      // below.
      if (tc == kNodata) tc = 10.0;
      if (wc == kNodata) wc = 0.0;
      const double factor = tc > 0.5 ? 1.05 + 0.02 * wc : 1.2 + 0.15 * wc;
      EXPECT_NEAR(corrected, original * factor, 1e-14) << r << "," << c;
      sumExpected += original * factor;
      sumCorrected += corrected;
    }
  EXPECT_NEAR(sumCorrected, sumExpected, 1e-12);
  // Cell (1,3) has no temperature and wind 0.5 * (1 + 3) = 2, so 1.25 is multiplied by 1.09.
  EXPECT_NEAR(p.rows[1][3], at(before, 1, 3) * (1.05 + 0.02 * 2.0), 1e-14);
  EXPECT_NEAR(p.rows[3][1], at(before, 3, 1) * (1.2 + 0.15 * 0.0), 1e-14);  // t = -0.8: snow
  correction->Release();
}

TEST(PrecipitationCorrection, RegressionIsRefittedToTheCorrectedBands) {
  // temperature 5 - 0.0065 z (rain up to 692 m), wind 2 + 0.002 z, both as regressions
  struct Case {
    const char* name;
    const char* precipitation;  // a1 b1 z1 a2 b2 z2 a3 b3 c0 cx cy
  };
  const Case cases[] = {
      {"three bands", "1 0.002 500 1.5 0.001 1500 0.75 0.0015 -10000 0 0"},
      {"two bands", "1 0 0 1 0.002 1200 3.4 0.0 -10000 0 0"},
      {"upper limit at 0", "1 0 0 1 0.002 0 1.2 0.003 -10000 0 0"},
      {"upper limit above half the top", "1 0 0 1 0.002 2000 1 0.0025 -10000 0 0"},
  };
  for (const Case& c : cases) {
    Variables f;
    kavro_test::WriteFile(f.Path("p.reg"), std::string("jr mo\n2000 1 1 0 ") + c.precipitation + "\n");
    kavro_test::WriteFile(f.Path("t.reg"), "jr mo\n2000 1 1 0 5 -0.0065 0 5 -0.0065 9000 5 -0.0065 -10000 0 0\n");
    kavro_test::WriteFile(f.Path("w.reg"), "jr mo\n2000 1 1 0 2 0.002 0 2 0.002 9000 2 0.002 -10000 0 0\n");
    f.Add("precipitation", Method("2", f.Path("p.reg")), "");
    f.Add("temperature", Method("2", f.Path("t.reg")), "");
    f.Add("wind_speed", Method("2", f.Path("w.reg")), "");
    f.Build();
    auto correction = f.Correction();
    // Has to match H in the script below, because the top band is fitted from its lower limit up
    // to this height.
    correction->SetMaxElevation(3000.0);
    correction->CorrectStationValues();
    double z1, z2, a[4], b[4];
    f.Object("precipitation").GetRegressionParameters(1, z1, z2, a, b);

    std::ostringstream script;
    script.precision(17);
    // The script repeats the refit independently. A band is sampled at 11 heights, each value is
    // multiplied by its factor, and a line is fitted. With z1 above 0, the lowest and top bands
    // are fitted and the middle one joins their ends at z1 and z2. Otherwise the middle band is
    // fitted from 0 to z2, if z2 is above 0, and z2 moves to where the two lines cross, unless
    // their slopes differ by 0.0001 or less.
    script << "import numpy as np\n"
              "p=[float(v) for v in '"
           << c.precipitation
           << "'.split()]\n"
              "a=[0,p[0],p[3],p[6]]; b=[0,p[1],p[4],p[7]]; z1=p[2]; z2=p[5]; H=3000.0\n"
              "def f(z):\n"
              "    t=5-0.0065*z; w=2+0.002*z\n"
              "    return np.where(t>0.5,1.05+0.02*w,1.2+0.15*w)\n"
              "def refit(k,zs):\n"
              "    zs=np.array(zs); q=f(zs)*(a[k]+b[k]*zs); g,i=np.polyfit(zs,q,1); return i,g\n"
              "A=list(a); B=list(b)\n"
              "if z1>0: A[1],B[1]=refit(1,[z1*j/10 for j in range(11)])\n"
              "elif z2>0: A[2],B[2]=refit(2,[z2*j/10 for j in range(11)])\n"
              "if z2<H:\n"
              "    A[3],B[3]=refit(3,[z2+j*(H-z2)/10 for j in range(11)])\n"
              "if z1>0:\n"
              "    B[2]=((B[3]*z2+A[3])-(B[1]*z1+A[1]))/(z2-z1); A[2]=(B[1]-B[2])*z1+A[1]\n"
              "elif abs(B[3]-B[2])>0.0001: z2=(A[2]-A[3])/(B[3]-B[2])\n"
              "for v in A[1:]+B[1:]+[z2]: print(repr(float(v)))\n";
    const std::vector<double> expected = f.Python(script.str());
    ASSERT_EQ(expected.size(), 7u) << c.name;
    // The order must match the script's output: three intercepts, three slopes, then the upper
    // limit. Element 0 of a and b is not used.
    const double got[7] = {a[1], a[2], a[3], b[1], b[2], b[3], z2};
    // The tolerance is relative for large values such as z2 and absolute below 1, where a relative
    // one would be too strict for the small slopes.
    for (size_t k = 0; k < 7; ++k)
      EXPECT_NEAR(got[k], expected[k], 1e-9 * std::max(1.0, std::fabs(expected[k]))) << c.name << " " << k;
    std::istringstream given(c.precipitation);
    double p[11];
    for (double& v : p) given >> v;
    EXPECT_EQ(z1, p[2]) << c.name;  // the lower limit is not written back
    correction->Release();
  }
}

TEST(PrecipitationCorrection, BlendedMethodGetsStationsAndRegressionCorrected) {
  Variables f;
  // The lower limit 0 leaves two bands, and the one up to 5000 m, 1 + 0.001 z, is the one checked
  // below.
  kavro_test::WriteFile(f.Path("p.reg"), "jr mo\n2000 1 1 0 1 0 0 1 0.001 5000 6 0 -10000 0 0\n");
  f.Add("precipitation", Method("3", f.Path("p.reg")), "2000 1 1 0 2 2 3\n");
  f.Add("temperature", Method("4"), "2000 1 1 0 5 5 5\n");
  f.Build();
  auto correction = f.Correction();
  correction->CorrectStationValues();
  const meteointerpol& p = f.Object("precipitation");
  // Method 3 draws on the gauges and on the regression, so one call has to correct both;
  // correcting just one would blend corrected with uncorrected precipitation.
  EXPECT_NEAR(p.Station(0).values[3], 3.0 * 1.05, 1e-14);
  double z1, z2, a[4], b[4];
  p.GetRegressionParameters(1, z1, z2, a, b);
  // without wind and always rain every band is scaled by 1.05
  EXPECT_NEAR(a[2], 1.05, 1e-12);
  EXPECT_NEAR(b[2], 0.00105, 1e-15);
  correction->Release();
}

TEST(PrecipitationCorrection, CorrectedRegressionIsTheUncorrectedTimesTheFactors) {
  // cells from 210 to 1040 m, bands below 300 m and above 900 m; always rain
  struct Case {
    const char* name;
    const char* precipitation;  // a1 b1 z1 a2 b2 z2 a3 b3 c0 cx cy
    const char* wind;           // regression of the wind speed, none without wind
    const char* temperature;
    double lowest, highest;     // the factors from 0 m to the top of 1100 m
  };
  const char* const rising = "2 0.002 0 2 0.002 9000 2 0.002 -10000 0 0";
  const char* const warm = "20 -0.0065 0 20 -0.0065 9000 20 -0.0065 -10000 0 0";
  // The wind rises from 2 at 0 m to 4.2 at 1100 m, so the rain factor goes from 1.09 to 1.134.
  const double low = Rain(2.0), high = Rain(2.0 + 0.002 * 1100);
  // the trend plane raises the bands by 5 + 0.0005 x - 0.001 y - a1: 0.75 to 4.25 mm over the grid
  const char* const trend = "2 0.002 300 2.3 0.001 900 2.75 0.0005 5 0.0005 -0.001";
  const char* const bands = "2 0.002 300 2.3 0.001 900 2.75 0.0005 -10000 0 0";
  const Case cases[] = {
      {"trend, no wind: one factor", trend, nullptr, warm, 1.05, 1.05},
      {"trend, wind rising with elevation", trend, rising, warm, low, high},
      {"constant top band", "2 0.002 300 2.3 0.001 900 3.2 0 -10000 0 0", rising, warm, low, high},
      {"constant lower band", "2.6 0 300 2.3 0.001 900 2.75 0.0005 -10000 0 0", rising, warm, low, high},
      // snow from 1250 m: above the top, where no cell lies
      {"snow line above the top", bands, rising, "13 -0.01 0 13 -0.01 9000 13 -0.01 -10000 0 0", low, high},
  };
  for (const Case& c : cases) {
    Variables f;
    for (int32_t r = 1; r <= 3; ++r)
      for (int32_t col = 1; col <= 4; ++col)
        f.elevation.rows[static_cast<size_t>(r)][col] = 200.0 + 400.0 * (r - 1) + 10.0 * col;
    kavro_test::WriteFile(f.Path("p.reg"), std::string("jr mo\n2000 1 1 0 ") + c.precipitation + "\n");
    kavro_test::WriteFile(f.Path("t.reg"), std::string("jr mo\n2000 1 1 0 ") + c.temperature + "\n");
    f.Add("precipitation", Method("2", f.Path("p.reg")), "");
    f.Add("temperature", Method("2", f.Path("t.reg")), "");
    // Without a wind variable the factor is that of calm rain, 1.05, at any height, so lowest and
    // highest coincide and the ratio has to be 1.05 in every cell.
    if (c.wind != nullptr) {
      kavro_test::WriteFile(f.Path("w.reg"), std::string("jr mo\n2000 1 1 0 ") + c.wind + "\n");
      f.Add("wind_speed", Method("2", f.Path("w.reg")), "");
    }
    f.Build();
    auto correction = f.Correction();
    correction->SetMaxElevation(1100.0);
    TestInterpolator& p = f.Object("precipitation");
    p.InterpolateStep(StepDate{2000, 1, 1, 0});
    // The uncorrected results are copied out, because the same object interpolates the same step
    // again after the correction.
    std::vector<double> uncorrected;
    for (int32_t r = 1; r <= 3; ++r)
      for (int32_t col = 1; col <= 4; ++col) uncorrected.push_back(p.ResultGrid()[r][col]);
    // No new record is read between the two interpolations, so the changed regression parameters
    // are what makes the second grid differ from the first.
    correction->CorrectStationValues();
    p.InterpolateStep(StepDate{2000, 1, 1, 0});
    for (int32_t r = 1; r <= 3; ++r)
      for (int32_t col = 1; col <= 4; ++col) {
        // The copy holds four cells per row counted from 0: row 2, column 3 is element 4 + 2 = 6.
        const double ratio = p.ResultGrid()[r][col] / uncorrected[static_cast<size_t>(4 * (r - 1) + col - 1)];
        // A corrected line is a fit and need not equal the product at each height, but its ratio
        // must stay within the factors that occur. A part of the sum left uncorrected, such as the
        // trend plane, would pull the ratio below the lowest factor.
        EXPECT_GE(ratio, c.lowest - 1e-12) << c.name << " " << r << "," << col;
        EXPECT_LE(ratio, c.highest + 1e-12) << c.name << " " << r << "," << col;
      }
    correction->Release();
  }
}

}  // namespace precipitation_correction_test
