/*
 * Tests which files a registered grid leaves behind for a given write code, under which names, at
 * which steps and with which values. The small model struct below sets up a 2 x 2 domain. A test
 * registers its grid under a code, changes the shared values with Set and moves through dates with
 * Step, then reads the files back from the model's directory. The end date matters throughout,
 * because several codes write only when the current step equals it. The last test swaps the stack
 * writer for a recorder and checks names only.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "GridFileHelpers.h"
#include "support/ModelFixture.h"

using namespace gridtest;
using kavro_test::TinyModel;

namespace {

namespace fs = std::filesystem;

// A 2 x 2 domain whose south-west cell lies outside the zone grid, with one
// grid "g" at store position 2 written to out/.
struct WriteCodeModel {
  TinyModel m{2, 2};
  Matrix zones = nullptr;
  Matrix data = nullptr;

  // The directory out/ has to exist before a test lists it or a grid is written there. The zone
  // grid takes store position 1, so the grids under test start at 2.
  WriteCodeModel() {
    fs::create_directories(m.dir / "out");
    zones = MakeGrid(*m.object, {1, 1, N, 1});
    data = MakeGrid(*m.object, {1, 2, 3, 4});
    m.object->RegisterGrid(1, "zones.asc", zones, nullptr, 1, "zonegrid", 0, 1, 2);
    m.object->SetEndDate(StepDate{2005, 12, 31, 24});
  }
  ~WriteCodeModel() {
    // The store entries go first, while the matrices they were registered with still exist. Tests
    // may register `data` at several positions, but it is freed once.
    for (int p = 2; p < 10; ++p) m.object->ReleaseGrid(p);
    m.object->free_matrix(zones, 1, 2, 1, 2);
    m.object->free_matrix(data, 1, 2, 1, 2);
  }
  // Every position registered here shares the one matrix `data`, so a single Set changes the input
  // of all of them. The internal name carries the position, "g2" by default.
  int Register(int code, const std::string& name = "out/g.asc", int position = 2) {
    m.object->RegisterGrid(position, name, data, nullptr, 1, "g" + std::to_string(position), code, 1, 2);
    return position;
  }
  void Set(std::vector<double> values) {
    // Row by row from index 1: i = 2 lands in [2][1], the south-west cell. Fewer than four values
    // would read past the vector.
    for (int i = 0; i < 4; ++i) data[1 + i / 2][1 + i % 2] = values[static_cast<size_t>(i)];
  }
  // One step at the given date.
  void Step(int64_t year, int64_t month, int64_t day, int64_t hour, int position = 2) {
    // The date is set before the write, since the write is decided by the current date. Calling
    // this twice with one date counts as two steps.
    m.object->SetDate(StepDate{year, month, day, hour});
    m.object->WritePeriodOutputs(position, 1, false);
  }
  bool Exists(const std::string& name) const { return fs::exists(m.dir / name); }
  std::vector<double> Values(const std::string& name) const { return ReadAsciiValues(m.dir / name); }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& f : fs::directory_iterator(m.dir / "out")) names.push_back(f.path().filename().string());
    // Directory iteration has no fixed order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace

TEST(WriteCodes, EndDateKey) {
  TinyModel m(1, 1);
  m.object->SetEndDate(StepDate{2005, 12, 31, 24});
  // The exact number is pinned, so a change in how a date becomes a key shows here even if dates
  // still sort the same.
  EXPECT_EQ(m.object->EndDateKey(), 186565774);
}

TEST(WriteCodes, UnitsOneWritesEveryCallAndThreeAtTheEndOfTheRun) {
  WriteCodeModel w;
  w.Register(1);
  w.Step(2005, 1, 1, 1);
  // The third cell keeps its 3 although it lies outside the zone grid; the sums, means and
  // extremes in the later tests give N there.
  EXPECT_EQ(w.Values("out/g.asc"), (std::vector<double>{1, 2, 3, 4}));
  w.Set({5, 6, 7, 8});
  w.Step(2005, 1, 1, 2);
  EXPECT_EQ(w.Values("out/g.asc"), (std::vector<double>{5, 6, 7, 8}));

  w.Register(3, "out/end.asc", 3);
  w.Step(2005, 12, 31, 23, 3);
  EXPECT_FALSE(w.Exists("out/end.asc"));
  w.Step(2005, 12, 31, 24, 3);
  EXPECT_TRUE(w.Exists("out/end.asc"));
  // a cancel with saving moves the end to the current step
  fs::remove(w.m.dir / "out/end.asc");
  // The end is first moved well past the step, so that the missing file shows the step alone does
  // not trigger the write.
  w.m.object->SetEndDate(StepDate{2006, 12, 31, 24});
  w.Step(2006, 3, 1, 5, 3);
  EXPECT_FALSE(w.Exists("out/end.asc"));
  w.m.object->SetEndDate(StepDate{2006, 3, 1, 5});
  w.Step(2006, 3, 1, 5, 3);
  EXPECT_TRUE(w.Exists("out/end.asc"));
}

TEST(WriteCodes, DateStampedNamesCountRepeatedDates) {
  WriteCodeModel w;
  w.m.object->SetEndDate(StepDate{2005, 1, 2, 24});
  w.Register(2);
  w.Step(2005, 1, 1, 24);
  w.Step(2005, 1, 1, 24);
  w.Step(2005, 1, 1, 24);
  // The first file of a date has no counter, repeats get _001 and _002. The hour is written in
  // three digits, 24 as 024.
  EXPECT_EQ(w.Files(), (std::vector<std::string>{"g_20050101.024", "g_20050101.024_001", "g_20050101.024_002"}));
  w.Step(2005, 1, 2, 24);
  EXPECT_TRUE(w.Exists("out/g_20050102.024"));
  EXPECT_TRUE(w.Exists("out/g.asc")) << "the end of the run also writes the plain output name";
}

TEST(WriteCodes, EndOfDayFollowsTheStepEndShift) {
  for (double shift : {0.0, 60.0}) {
    // A new model for each shift, so the listing holds the files of one shift only. With 60, the
    // hourly step 23 closes the day and step 24 writes nothing more.
    WriteCodeModel w;
    w.m.object->SetStepEndShift(shift);
    w.Register(5);
    for (int hour = 1; hour <= 24; ++hour) w.Step(2005, 1, 1, hour);
    EXPECT_EQ(w.Files(), (std::vector<std::string>{shift == 0.0 ? "g_20050101.024" : "g_20050101.023"})) << shift;
  }
}

TEST(WriteCodes, MonthlyAndYearlyMeans) {
  WriteCodeModel w;
  w.Register(70, "out/m.asc", 2);
  w.Register(60, "out/y.asc", 3);
  const auto step = [&](int month, int day, double value) {
    w.Set({value, value, value, value});
    w.Step(2005, month, day, 24, 2);
    w.Step(2005, month, day, 24, 3);
  };
  step(11, 30, 10.0);  // end of November: the November file resets the monthly sum
  EXPECT_TRUE(w.Exists("out/m_0511.mit"));
  step(12, 30, 2.0);
  step(12, 31, 4.0);
  // (2 + 4) / 2 = 3: the 10 of November is gone from the monthly sum, while the yearly mean still
  // holds it, (10 + 2 + 4) / 3.
  EXPECT_EQ(w.Values("out/m_0512.mit"), (std::vector<double>{3, 3, N, 3}));
  const std::vector<double> year = w.Values("out/y_0500.mit");  // 16 / 3 in six digits
  EXPECT_EQ(year, (std::vector<double>{5.33333, 5.33333, N, 5.33333}));
}

TEST(WriteCodes, FebruaryEndsOnTheTwentyNinthInLeapYears) {
  WriteCodeModel w;
  w.Register(30);
  w.Set({1, 1, 1, 1});
  w.Step(2004, 2, 27, 24);
  w.Step(2004, 2, 28, 24);
  EXPECT_FALSE(w.Exists("out/g_0402.sum"));
  w.Step(2004, 2, 29, 24);
  // Three daily steps of 1 give 3. The March file below holds 1, so writing February also cleared
  // the sum.
  EXPECT_EQ(w.Values("out/g_0402.sum"), (std::vector<double>{3, 3, N, 3}));
  w.Step(2004, 3, 31, 24);
  EXPECT_EQ(w.Values("out/g_0403.sum"), (std::vector<double>{1, 1, N, 1}));
  w.Step(2005, 2, 28, 24);
  EXPECT_TRUE(w.Exists("out/g_0502.sum"));
}

TEST(WriteCodes, RunAndDailyPeriodFiles) {
  WriteCodeModel w;
  w.m.object->SetEndDate(StepDate{2005, 1, 2, 24});
  w.Register(10, "out/s.asc", 2);
  w.Register(40, "out/d.asc", 3);
  w.Register(50, "out/r.asc", 4);
  for (int day = 1; day <= 2; ++day)
    for (int hour = 12; hour <= 24; hour += 12) {
      // The first cell gets 12 and 24 on each day: 36 a day, 72 over the run, and a mean of 72 / 4
      // = 18.
      w.Set({double(hour), 1, 1, 1});
      for (int p = 2; p <= 4; ++p) w.Step(2005, 1, day, hour, p);
    }
  EXPECT_EQ(w.Files(), (std::vector<std::string>{"d_0501.01s", "d_0501.02s", "r.mit", "s.sum"}));
  EXPECT_EQ(w.Values("out/s.sum"), (std::vector<double>{72, 4, N, 4}));
  EXPECT_EQ(w.Values("out/d_0501.02s"), (std::vector<double>{36, 2, N, 2}));
  EXPECT_EQ(w.Values("out/r.mit"), (std::vector<double>{18, 1, N, 1}));
}

TEST(WriteCodes, MinimumAndMaximumAtTheEndOfTheRun) {
  WriteCodeModel w;
  w.m.object->SetEndDate(StepDate{2005, 1, 1, 3});
  w.Register(300);
  w.Set({5, -1, 7, 2});
  w.Step(2005, 1, 1, 1);
  w.Set({3, 4, 0, 9});
  w.Step(2005, 1, 1, 2);
  EXPECT_FALSE(w.Exists("out/g.min"));
  w.Set({4, 0, 0, 1});
  w.Step(2005, 1, 1, 3);
  // The first cell saw 5, 3, 4 and the second -1, 4, 0, so the extremes may come from any step,
  // not just the last.
  EXPECT_EQ(w.Values("out/g.min"), (std::vector<double>{3, -1, N, 1}));
  EXPECT_EQ(w.Values("out/g.max"), (std::vector<double>{5, 4, N, 9}));
}

TEST(WriteCodes, UnitsEightWritesTheFilledGridAtRegistration) {
  WriteCodeModel w;
  w.m.object->SetDate(StepDate{2005, 1, 1, 1});
  w.Register(8);
  // No Step is called: registering alone writes the file.
  EXPECT_EQ(w.Files(), (std::vector<std::string>{"g.asc.filled"}));
}

TEST(WriteCodes, OnlyOwnCellsWhenRegionsAreStored) {
  WriteCodeModel w;
  Matrix regions = MakeGrid(*w.m.object, {0, 1, 0, 0});
  w.m.object->RegisterGrid(3, "regions.asc", regions, nullptr, 1, "MPIRegions", 0, 1, 2);
  w.Register(10);
  w.m.object->SetDate(StepDate{2005, 12, 31, 24});
  w.m.object->WritePeriodOutputs(2, 1, false);
  // The second cell is N because its region is 1, the third because it is outside the zone grid.
  // The others hold one step's values.
  EXPECT_EQ(w.Values("out/g.sum"), (std::vector<double>{1, N, N, 4}));
  w.m.object->free_matrix(regions, 1, 2, 1, 2);
}

TEST(WriteCodes, VegetationPeriodSum) {
  WriteCodeModel w;
  w.Register(1000, "out/g_Layer_2.asc");
  EXPECT_EQ(CodeOf([&] { w.Step(2005, 6, 1, 24); }), 33);
  EXPECT_NE(w.m.console.str().find("VegetationStart2 not found in memory"), std::string::npos);

  // Cell by cell with the stop grid: [1][1] has started and not stopped, [1][2] has start -1, and
  // [2][2] has a positive stop.
  Matrix start = MakeGrid(*w.m.object, {0, -1, 0, 3});
  Matrix stop = MakeGrid(*w.m.object, {-2, -2, -2, 1});
  w.m.object->RegisterGrid(3, "a", start, nullptr, 1, "VegetationStart2", 0, 1, 2);
  w.m.object->RegisterGrid(4, "b", stop, nullptr, 1, "VegetationStop2", 0, 1, 2);
  w.m.object->RegisterGrid(5, "c", stop, nullptr, 1, "VegetationDuration2", 0, 1, 2);
  // Registered a second time, now that the three grids exist; the message checked below must still
  // appear only once.
  w.Register(1000, "out/g_Layer_2.asc");
  w.Step(2005, 6, 1, 24);
  w.Step(2005, 6, 2, 24);
  const Matrix sum = w.m.store[2].vegetationSum;
  // Two steps of the value 1 that this cell holds.
  EXPECT_EQ(sum[1][1], 2.0);
  EXPECT_EQ(sum[1][2], 0.0) << "before the start";
  EXPECT_EQ(sum[2][2], 0.0) << "after the stop";
  EXPECT_TRUE(w.Files().empty()) << "no vegetation file without its write flag";
  // that the digit writes nothing is said, once
  EXPECT_EQ(kavro_test::Occurrences(w.m.console.str(),
                                    "write code 1000 of out/g_Layer_2.asc (g2): its thousands digit 1 keeps a "
                                    "vegetation-period sum over VegetationStart2 to VegetationStop2, but no file of it "
                                    "is ever written; leave the digit 0"),
            1u)
      << w.m.console.str();
  w.m.object->free_matrix(start, 1, 2, 1, 2);
  w.m.object->free_matrix(stop, 1, 2, 1, 2);
}

namespace {
// Keeps the names passed to the stack writer, in call order, instead of writing files, so the test
// needs no stack contents.
class StackRecorder : public kavro_test::TestModelObject {
 public:
  using TestModelObject::TestModelObject;
  std::vector<std::string> written;
  void WriteStack(const std::string& name, Matrix3D, int32_t, bool, bool, bool) override { written.push_back(name); }
};
}  // namespace

TEST(WriteCodes, StacksWithACommonBeginningKeepTheirOwnNames) {
  TinyModel m(1, 1);
  auto o = SiblingObject<StackRecorder>(m, m.dir.path().string() + "/");
  Matrix3D moisture = o->matrix_3d(1, 1, 1, 1, 3, 1);
  Matrix3D temperature = o->matrix_3d(1, 1, 1, 1, 3, 1);
  o->RegisterGrid(2, "out/soil_moisture.asc", nullptr, moisture, 3, "moisture", 2, 1, 1);
  o->RegisterGrid(3, "out/soil_temperature.asc", nullptr, temperature, 3, "temperature", 2, 1, 1);
  // The end equals the current step, so code 2 asks for two names per stack: the dated one, then
  // the plain one.
  o->SetEndDate(StepDate{2005, 1, 1, 24});
  o->SetDate(StepDate{2005, 1, 1, 24});
  o->WriteStoredStack(2, 0);
  o->WriteStoredStack(3, 0);
  EXPECT_EQ(o->written, (std::vector<std::string>{"out/soil_moisture_20050101.024", "out/soil_moisture.asc",
                                                  "out/soil_temperature_20050101.024", "out/soil_temperature.asc"}));
  o->free_matrix_3d(moisture, 1, 1);
  o->free_matrix_3d(temperature, 1, 1);
}
