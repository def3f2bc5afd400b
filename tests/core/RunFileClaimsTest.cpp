// Files the run reads only during its time loop (the grids of a grid list)
// and names an output takes only as it is written (date stamps, ".nc", the
// soil model's lower boundary) are claimed at set-up: an output on a file
// the run reads ends the set-up with code 26, the file unchanged, before the
// run has written anything over it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

const char kReads[] = "an output of this run would replace a file the run reads, ";
const char kPrecipitationGrid[] = "precipitation.asc                    result grid\n0 ";
const char kTemperatureGrid[] = "temperature.asc                    result grid\n0 ";

// The July valley's first six hours, its precipitation from the grid list.
std::string ListedValley(const TempDir& dir) {
  std::string control = WithModelTime(CopyExample(dir), 1, 1, 1, 6);
  WithGridList(dir, control);
  return control;
}

// The grid list naming, for hours 1 to 3, files named as date-stamped
// outputs of a grid "rain" in its folder would be.
std::string StampNamedList(const TempDir& dir) {
  std::string control = ListedValley(dir);
  std::string list = "precipitation grids\nYY MM DD HH 100\nYY MM DD HH 3500000\nYY MM DD HH 5200000\nYY MM DD HH grid\n";
  for (int hour = 1; hour <= 6; ++hour) {
    const std::string name = "meteo/rain_20210701.00" + std::to_string(hour);
    std::filesystem::copy_file(dir / "meteo/rain_0.4.asc", dir / name);
    list += "2021 7 1 " + std::to_string(hour) + " " + name + "\n";
  }
  WriteFile(dir / "meteo/precipitation.lst", list);
  return control;
}

// The July valley's six hours reading a netCDF grid that a first run wrote
// (its precipitation of the last hour, grids/rain.nc) as a standard grid.
std::string WithNetcdfInput(const TempDir& dir) {
  std::string control = Replaced(WithModelTime(CopyExample(dir), 1, 1, 1, 6), "WriteNetcdfGrids = 0",
                                 "WriteNetcdfGrids = 1");
  WriteFile(dir / "first.ini", Replaced(control, kPrecipitationGrid, "../grids/rain result grid\n3 "));
  const CommandResult first = RunExample(dir, "first.ini", 2);
  EXPECT_EQ(first.exitCode, 0) << Tail(first.output);
  EXPECT_TRUE(std::filesystem::exists(dir / "grids/rain.nc"));
  return WithStandardGrids(control, "grids/rain.nc<rain>0 rain_of_before fillcode = 0; readcode = 1; writecode = 0;\n");
}

// The example's first hour has run (it left the soil model's lower boundary
// temperature in its output folder); a second hour reads that grid.
std::string ReadingLowerBoundary(const TempDir& dir) {
  std::filesystem::copy(std::filesystem::path(KAVRO_SOURCE_DIR) / "examples/valley", dir.path(),
                        std::filesystem::copy_options::recursive);
  const std::string control = WithModelTime(ReadFile(dir / "valley.ini"), 15, 1, 15, 1);
  WriteFile(dir / "first.ini", control);
  const CommandResult first = RunExample(dir, "first.ini", 2);
  EXPECT_EQ(first.exitCode, 0) << Tail(first.output);
  return WithStandardGrids(control, "output/T_Lower_Boundary_Condition_000 lower_boundary_of_before fillcode = 0; "
                                    "readcode = 1; writecode = 0;\n");
}

TEST(RunFileClaims, AnOutputOnAFileTheTimeLoopReadsEndsTheSetUp) {
  struct Case {
    const char* what;
    std::function<std::string(const TempDir&)> control;
    std::string file;   // the input that must stay as it was
    std::string named;  // in the FATAL entry
  };
  const Case cases[] = {
      {"a result grid named as a grid of the list",
       [](const TempDir& dir) {
         return Replaced(ListedValley(dir), kTemperatureGrid, "../meteo/rain_1.3.asc result grid\n1 ");
       },
       "meteo/rain_1.3.asc", "meteo/rain_1.3.asc: a grid read by precipitation and the grid \"temperature\""},
      {"date-stamped grids written into the folder of the list",
       [](const TempDir& dir) {
         return Replaced(StampNamedList(dir), kTemperatureGrid, "../meteo/rain.asc result grid\n2 ");
       },
       "meteo/rain_20210701.003", "meteo/rain_20210701.001: a grid read by precipitation and the grid \"temperature\""},
      {"a netCDF result grid on a netCDF input",
       [](const TempDir& dir) { return Replaced(WithNetcdfInput(dir), kPrecipitationGrid, "../grids/rain result grid\n3 "); },
       "grids/rain.nc", "grids/rain.nc: the standard grid \"rain_of_before\" and the grid \"precipitation\""},
      {"a result grid named as a replacement of a periodic grid",
       [](const TempDir& dir) {
         const std::string listed = ListedValley(dir);
         for (const char* name : {"grids/periodic.asc", "grids/periodic.asc_2021070103"})
           std::filesystem::copy_file(dir / "grids/dem.asc", dir / name);
         const std::string control = WithStandardGrids(
             listed, "grids/periodic.asc periodic_grid fillcode = 0; readcode = 1; writecode = 0; periodicity = 1 D "
                     "3;\n");
         return Replaced(control, kTemperatureGrid, "../grids/periodic.asc_2021070103 result grid\n1 ");
       },
       "grids/periodic.asc_2021070103",
       "grids/periodic.asc_2021070103: the standard grid \"periodic_grid\" (its periodic replacements) and the grid "
       "\"temperature\""},
      {"the day's total of a coupling export grid on a grid the run reads",
       [](const TempDir& dir) {
         const std::string listed = ListedValley(dir);
         std::filesystem::copy_file(dir / "grids/dem.asc", dir / "grids/SumTotal_EndOf_Day_2021_07_01_total.asc");
         return WithStandardGrids(listed, "grids/SumTotal_EndOf_Day_2021_07_01_total.asc read_total "
                                                     "fillcode = 0; readcode = 1; writecode = 0;\n") +
                "\n[ExternalCoupling]\n1\nto_kavro.sem\n20\nD\n60\n0\n1\n../grids/total.asc temperature "
                "SumTotal_D\n0\nfrom_kavro.sem\nGo\n";
       },
       "grids/SumTotal_EndOf_Day_2021_07_01_total.asc",
       "grids/SumTotal_EndOf_Day_2021_07_01_total.asc: the standard grid \"read_total\" and the coupling export "
       "grid of \"temperature\""},
      {"the lower boundary temperature of the soil model on an input", ReadingLowerBoundary,
       "output/T_Lower_Boundary_Condition_000",
       "output/T_Lower_Boundary_Condition_000: the standard grid \"lower_boundary_of_before\" and a grid written by "
       "unsatzon_model"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "run.ini", c.control(dir));
    const std::string before = ReadFile(dir / c.file);
    ASSERT_FALSE(before.empty()) << c.what;
    const CommandResult run = RunExample(dir, "run.ini", 2);
    EXPECT_EQ(run.exitCode, 26) << c.what << Tail(run.output);
    EXPECT_NE(run.output.find(kReads), std::string::npos) << c.what << Tail(run.output);
    EXPECT_NE(run.output.find(c.named), std::string::npos) << c.what << Tail(run.output);
    EXPECT_EQ(run.output.find("end of initialization reached"), std::string::npos) << c.what;
    EXPECT_TRUE(ReadFile(dir / c.file) == before) << c.what << ": " << c.file << " changed";
  }
}

// A date-stamped output beside files of its stem whose dates the run never
// writes, and a grid list in a folder of outputs, are no clash.
TEST(RunFileClaims, DatedOutputsBesideFilesOfOtherDatesAreAllowed) {
  TempDir dir;
  std::string control = Replaced(StampNamedList(dir), kTemperatureGrid, "../meteo/rain.asc result grid\n2 ");
  // the list names dates of another year
  std::string list = ReadFile(dir / "meteo/precipitation.lst");
  for (int hour = 1; hour <= 6; ++hour) {
    const std::string old = "meteo/rain_20210701.00" + std::to_string(hour), other = "meteo/rain_20200701.00" +
                                                                                    std::to_string(hour);
    std::filesystem::rename(dir / old, dir / other);
    list = Replaced(list, old, other);
  }
  WriteFile(dir / "meteo/precipitation.lst", list);
  WriteFile(dir / "run.ini", control);
  const CommandResult run = RunExample(dir, "run.ini", 2);
  EXPECT_EQ(run.exitCode, 0) << Tail(run.output);
  EXPECT_TRUE(std::filesystem::exists(dir / "meteo/rain_20210701.006"));
}

// "-diagfile:" naming a file the run reads (the control file, a grid, a
// station file, under a hard or a symbolic link, a grid of a list read only
// during the time loop) ends the set-up with code 26 and leaves the file as
// it was; the diagnostics are then in the default Kavro_Diag.xml. A file the
// run does not read (a table of an earlier run) takes the diagnostics.
TEST(RunFileClaims, DiagnosticsFileNeverReplacesAFileTheRunReads) {
  struct Case {
    const char* what;
    std::string diag;
    std::string file;   // the file the name reaches
    std::string named;  // in the FATAL entry
  };
  const std::string reads = kReads;
  const std::string station = "meteo/temperature.dat: a data file read by the interpolation of temperature and the "
                              "diagnostics file";
  const Case cases[] = {
      {"the control file", "run.ini", "run.ini", reads + "run.ini: the control file and the diagnostics file"},
      {"the elevation model", "grids/dem.asc", "grids/dem.asc",
       reads + "./grids/dem.asc: the elevation model and the diagnostics file"},
      {"a station file", "meteo/temperature.dat", "meteo/temperature.dat", reads + station},
      {"a hard link of a station file", "hard.dat", "meteo/temperature.dat", reads + "hard.dat ("},
      {"a symbolic link of a station file", "soft.dat", "meteo/temperature.dat", reads + station},
      {"a grid of the list", "meteo/rain_1.3.asc", "meteo/rain_1.3.asc",
       reads + "./meteo/rain_1.3.asc: a grid read by precipitation and the diagnostics file"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "run.ini", ListedValley(dir));
    std::filesystem::create_hard_link(dir / "meteo/temperature.dat", dir / "hard.dat");
    std::filesystem::create_symlink("meteo/temperature.dat", dir / "soft.dat");
    const std::string before = ReadFile(dir / c.file);
    const CommandResult run = RunExample(dir, "run.ini -diagfile:" + c.diag, 2);
    EXPECT_EQ(run.exitCode, 26) << c.what << Tail(run.output);
    EXPECT_NE(run.output.find(c.named), std::string::npos) << c.what << Tail(run.output);
    EXPECT_TRUE(ReadFile(dir / c.file) == before) << c.what << ": " << c.file << " changed";
    EXPECT_NE(run.output.find("the diagnostics are in Kavro_Diag.xml"), std::string::npos) << c.what;
    std::string report;
    EXPECT_TRUE(ValidatesAgainstPiDiag(dir / "Kavro_Diag.xml", &report)) << c.what << report;
    EXPECT_NE(ReadFile(dir / "Kavro_Diag.xml").find(c.named), std::string::npos) << c.what;
  }
  // a table an earlier run left, which this run does not read
  TempDir dir;
  WriteFile(dir / "run.ini", ListedValley(dir));
  WriteFile(dir / "output/earlier.tab", "YY\tMM\tDD\tHH\t1\n");
  const CommandResult run = RunExample(dir, "run.ini -diagfile:output/earlier.tab", 2);
  EXPECT_EQ(run.exitCode, 0) << Tail(run.output);
  std::string report;
  EXPECT_TRUE(ValidatesAgainstPiDiag(dir / "output/earlier.tab", &report)) << report;
  EXPECT_FALSE(std::filesystem::exists(dir / "Kavro_Diag.xml"));
}

}  // namespace
}  // namespace kavro_test
