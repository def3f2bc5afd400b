// The files a run writes under names it makes only as it writes them, the
// dump files of dump mode and the states it leaves (the state manifest, the
// storage file, the phenology state), are claimed at the set-up: each name
// aimed at a file the run reads, at another output, or through a symbolic or
// a hard link ends the set-up with code 26 naming it, the file unchanged;
// the writers write under the names claimed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test::state_and_dump_claims_run_test {
namespace {

const char kReads[] = "an output of this run would replace a file the run reads, ";
const char kTwoOutputs[] = "two outputs of this run are written to one file, ";
const char kStatistics[] = "temperature.tab 2024               statistics file";
const char kStation[] = "meteo/temperature.dat   AdditionalColumns";

// A scratch copy of the example of `make run`, its control text over the
// first hours of 15 March.
std::string CopyValleyExample(const TempDir& dir, int lastHour = 3) {
  std::filesystem::copy(std::filesystem::path(KAVRO_SOURCE_DIR) / "examples/valley", dir.path(),
                        std::filesystem::copy_options::recursive);
  return WithModelTime(ReadFile(dir / "valley.ini"), 15, 1, 15, lastHour);
}

// Air of 500 degC in hours 2 and 3 (the results no longer held below 60
// degC): the soil's upper layer leaves its range, and dump mode dumps it.
std::string WithHotHours(const TempDir& dir, std::string control) {
  control = Replaced(control, "60                        results above ...\n60                        ... become this",
                     "1000                        results above ...\n1000                        ... become this");
  std::string station = ReadFile(dir / "meteo/temperature.dat");
  for (const char* hour : {"2021 03 15 02 ", "2021 03 15 03 "}) {
    const size_t at = station.find(hour), end = station.find('\n', at);
    station.replace(at, end - at, std::string(hour) + "500 500 500 500");
  }
  WriteFile(dir / "meteo/temperature.dat", station);
  return control;
}

// The grassland of the example as a land use of dynamic phenology, whose
// state "TemperatureMOVAVG7_End" the run leaves in its output folder.
std::string WithDynamicGrassland(std::string control) {
  const size_t from = control.find("2 grassland method = VariableDayCount {"), to = control.find("}\n", from) + 2;
  return control.replace(from, to - from,
                         "2 grassland method = DynamicPhenology_1 {\n  JulDays = 1 100 -1 30 366;\n"
                         "  RootDist = 1.0; TReduWet = 0.95; HReduDry = 345;\n  Albedo = 0.2 0.2 0.2 0.2 0.2;\n"
                         "  rsc = 60 60 60 60 60;\n  LAI = 2 4 4 4 2;\n  Z0 = 0.03 0.05 0.05 0.05 0.03;\n"
                         "  VCF = 0.9 0.95 0.95 0.95 0.9;\n  RootDepth = 0.3 0.4 0.4 0.4 0.3;\n  AltDep = 0 0 0 0 0;\n"
                         "  F* = 20; DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300;\n"
                         "  maxStartJDforDP1 = 200;\n}\n");
}

// The July valley's first hours with the temperature grid written by a
// write code, its only state if any.
std::string JulyWithTemperatureCode(const TempDir& dir, int code) {
  return Replaced(WithModelTime(CopyExample(dir), 1, 1, 1, 4), "temperature.asc                    result grid\n0 ",
                  "temperature.asc                    result grid\n" + std::to_string(code) + " ");
}

std::vector<std::string> FilesEndingIn(const TempDir& dir, const std::string& ending) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    if (entry.path().filename().string().ends_with(ending)) names.push_back(entry.path().filename().string());
  return names;
}

// The set-up ended with code 26 naming the file, nothing run, the file it
// reaches (when there is one) as it was.
void ExpectRefused(const CommandResult& run, const std::string& what, const std::vector<std::string>& named,
                   const TempDir& dir, const std::string& file, const std::string& before) {
  EXPECT_EQ(run.exitCode, 26) << what << Tail(run.output);
  for (const std::string& piece : named)
    EXPECT_NE(run.output.find(piece), std::string::npos) << what << ": " << piece << Tail(run.output);
  EXPECT_EQ(run.output.find("end of initialization reached"), std::string::npos) << what;
  if (!file.empty()) EXPECT_TRUE(ReadFile(dir / file) == before) << what << ": " << file << " changed";
}

TEST(StateAndDumpClaims, DumpModeWritesItsDumpsUnderTheNamesClaimed) {
  TempDir dir;
  WriteFile(dir / "run.ini", WithHotHours(dir, CopyValleyExample(dir)));
  const CommandResult run = RunExample(dir, "run.ini -dumpmode:3", 2);
  ASSERT_EQ(run.exitCode, 0) << Tail(run.output);
  EXPECT_EQ(run.output.find("FATAL"), std::string::npos) << Tail(run.output);
  // the binary files and, with heat transfer, their readable twins
  const std::vector<std::string> binary = FilesEndingIn(dir, ".dmp"), readable = FilesEndingIn(dir, ".dmp_asc");
  EXPECT_EQ(binary.size(), 3u);
  EXPECT_EQ(readable.size(), 3u);
  for (const std::string& name : binary) {
    EXPECT_EQ(name.rfind("MPI_0_heat(", 0), 0u) << name;
    EXPECT_NE(std::find(readable.begin(), readable.end(), name + "_asc"), readable.end()) << name;
  }
}

// A name of a dump aimed at a file the run reads or writes ends the set-up
// in dump mode; without it no dump is written and the name is free.
TEST(StateAndDumpClaims, DumpNamesOnFilesOfTheRunEndTheSetUp) {
  const std::string soilDump = "MPI_0_heat(1)_dump_row_1_col_1_substep_1_2021031502.dmp";
  const std::string snowDump = "MPI_0_swes(1)_dump_row_1_col_1_2021031502.dmp";
  const std::string surfaceDump = "surfrout_dump_row_1_col_1_iteration_1_2021031502.dmp";
  const std::string station = "a data file read by the interpolation of temperature";
  struct Case {
    const char* what;
    std::string name;  // in the working folder
    std::function<std::string(const TempDir&, const std::string&)> control;
    std::string file;  // the file the name reaches
    std::vector<std::string> named;
  };
  const auto renamedStation = [](const std::string& name) {
    return [name](const TempDir& dir, const std::string& control) {
      std::filesystem::rename(dir / "meteo/temperature.dat", dir / name);
      return Replaced(control, kStation, name + "   AdditionalColumns");
    };
  };
  const auto linked = [](const std::string& name, bool symbolic) {
    return [name, symbolic](const TempDir& dir, const std::string& control) {
      if (symbolic)
        std::filesystem::create_symlink("meteo/temperature.dat", dir / name);
      else
        std::filesystem::create_hard_link(dir / "meteo/temperature.dat", dir / name);
      return control;
    };
  };
  const Case cases[] = {
      {"a station file", soilDump, renamedStation(soilDump), soilDump,
       {kReads, soilDump + ": " + station + " and a dump file of the soil model"}},
      {"a statistics file",
       soilDump,
       [&](const TempDir&, const std::string& control) {
         return Replaced(control, kStatistics, "../" + soilDump + " 2024               statistics file");
       },
       "",
       {kTwoOutputs, soilDump + ": ", " and a dump file of the soil model"}},
      {"a symbolic link of a station file", soilDump, linked(soilDump, true), "meteo/temperature.dat",
       {kReads, soilDump + " (", "meteo/temperature.dat): " + station + " and a dump file of the soil model"}},
      {"a hard link of a station file", soilDump, linked(soilDump, false), "meteo/temperature.dat",
       {kReads, soilDump + " (", "meteo/temperature.dat): " + station + " and a dump file of the soil model"}},
      {"the readable twin on a station file", soilDump + "_asc", renamedStation(soilDump + "_asc"),
       soilDump + "_asc", {kReads, soilDump + "_asc: " + station + " and a dump file of the soil model"}},
      {"a snow dump on a station file", snowDump,
       [&](const TempDir& dir, const std::string& control) {
         return renamedStation(snowDump)(dir, control) + "\n" + LayeredSnowSections();
       },
       snowDump, {kReads, snowDump + ": " + station + " and a dump file of the snow model"}},
      {"a dump of the surface routing's heads on a station file", surfaceDump,
       [&](const TempDir& dir, const std::string& control) {
         return renamedStation(surfaceDump)(
             dir, Replaced(control, "2       flow paths: eight neighbours by slope", "6       flow paths: heads"));
       },
       surfaceDump, {kReads, surfaceDump + ": " + station + " and a dump file of the surface routing"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "run.ini", c.control(dir, CopyValleyExample(dir)));
    const std::string before = c.file.empty() ? std::string() : ReadFile(dir / c.file);
    ExpectRefused(RunExample(dir, "run.ini -dumpmode", 2), c.what, c.named, dir, c.file, before);
    if (c.file.empty()) EXPECT_FALSE(std::filesystem::exists(dir / c.name)) << c.what;
    // without dump mode nothing is written under the name
    const CommandResult plain = RunExample(dir, "run.ini", 2);
    EXPECT_EQ(plain.exitCode, 0) << c.what << Tail(plain.output);
    if (!c.file.empty()) EXPECT_TRUE(ReadFile(dir / c.file) == before) << c.what;
  }
}

// Every write code that leaves a grid as a state at the end of the run has
// it listed in the state manifest: the manifest is claimed for it.
TEST(StateAndDumpClaims, TheManifestListsTheStateOfEveryWriteCodeThatLeavesOne) {
  struct Case {
    int code;
    bool state;
  };
  for (const Case c : {Case{1, true}, Case{2, true}, Case{3, true}, Case{4, false}, Case{5, true}, Case{6, true},
                       Case{7, true}, Case{8, true}}) {
    TempDir dir;
    WriteFile(dir / "run.ini", JulyWithTemperatureCode(dir, c.code));
    const CommandResult run = RunExample(dir, "run.ini", 2);
    EXPECT_EQ(run.exitCode, 0) << c.code << Tail(run.output);
    const std::filesystem::path manifest = dir / "output/state_manifest.txt";
    EXPECT_EQ(std::filesystem::exists(manifest), c.state) << c.code;
    if (c.state) EXPECT_NE(ReadFile(manifest).find(" temperature.asc\n"), std::string::npos) << c.code;
  }
}

// The names of the states a run leaves (the manifest, the storage file, the
// phenology state) aimed at a file the run reads, at another output, or
// through a link of a file the run reads end the set-up.
TEST(StateAndDumpClaims, StateNamesOnFilesOfTheRunEndTheSetUp) {
  struct Family {
    const char* what;
    std::string name;  // in the output folder
    std::string use;
    std::function<std::string(const TempDir&)> control;
  };
  const Family families[] = {
      {"the state manifest", "state_manifest.txt", "the state manifest",
       [](const TempDir& dir) { return JulyWithTemperatureCode(dir, 6); }},
      {"the storage file", "state.txt_0", "the storage (state) file",
       [](const TempDir& dir) { return CopyValleyExample(dir); }},
      {"the phenology state", "TemperatureMOVAVG7_End", "the phenology state of \"TemperatureMOVAVG7\"",
       [](const TempDir& dir) { return WithDynamicGrassland(CopyValleyExample(dir)); }},
  };
  enum class Aim { kInput, kOutput, kSymbolic, kHard };
  for (const Family& f : families)
    for (const Aim aim : {Aim::kInput, Aim::kOutput, Aim::kSymbolic, Aim::kHard}) {
      TempDir dir;
      std::string control = f.control(dir);
      const std::string output = "output/" + f.name;
      std::string file = "grids/dem.asc";
      std::vector<std::string> named = {kReads, f.name, ": the elevation model and " + f.use};
      switch (aim) {
        case Aim::kInput:
          std::filesystem::copy_file(dir / "grids/dem.asc", dir / output);
          control = WithStandardGrids(control, output + " read_before fillcode = 0; readcode = 1; writecode = 0;\n");
          file = output;
          named = {kReads, output + ": the standard grid \"read_before\" and " + f.use};
          break;
        case Aim::kOutput:
          control = Replaced(control, "temperature.tab 2024", f.name + " 2024");
          file.clear();
          named = {kTwoOutputs, f.name + ": ", f.use};
          break;
        case Aim::kSymbolic:
          std::filesystem::create_symlink("../grids/dem.asc", dir / output);
          break;
        case Aim::kHard:
          std::filesystem::create_hard_link(dir / "grids/dem.asc", dir / output);
          named.push_back("dem.asc)");
          break;
      }
      WriteFile(dir / "run.ini", control);
      const std::string before = file.empty() ? std::string() : ReadFile(dir / file);
      const std::string what = std::string(f.what) + " aimed " + std::to_string(static_cast<int>(aim));
      ExpectRefused(RunExample(dir, "run.ini", 2), what, named, dir, file, before);
      if (aim == Aim::kOutput) EXPECT_FALSE(std::filesystem::exists(dir / output)) << what;
    }
}

// The storage file's name is made once: the longest name a run keeps takes
// every section, one character more ends the set-up naming it.
TEST(StateAndDumpClaims, TheStorageFileTakesEverySectionUnderItsOneName) {
  for (const size_t length : {size_t{1198}, size_t{1199}}) {
    TempDir dir;
    std::string control = CopyValleyExample(dir);
    // folders of 99 characters below the output folder, then the file
    std::string name;
    while (name.size() + 100 < length) name += std::string(99, 'f') + "/";
    std::filesystem::create_directories(dir / ("output/" + name));
    name += std::string(length - name.size(), 's');
    WriteFile(dir / "run.ini", Replaced(control, "state.txt                   storage content file", name));
    const CommandResult run = RunExample(dir, "run.ini", 2);
    if (length == 1198) {
      ASSERT_EQ(run.exitCode, 0) << Tail(run.output);
      const std::string state = ReadFile(dir / ("output/" + name + "_0"));
      for (const char* section : {"[routing_model]", "[unsatzon_model]", "[SurfaceRoutingModel]", "[snow_model]"})
        EXPECT_NE(state.find(section), std::string::npos) << section;
      EXPECT_FALSE(std::filesystem::exists(dir / ("output/" + name + "_")));
      EXPECT_NE(ReadFile(dir / "output/state_manifest.txt").find(name + "_0\n"), std::string::npos);
    } else {
      ExpectRefused(run, "1199 characters",
                    {"the name of the storage content file is longer than 1200 characters (1201 with the instance "
                     "number appended): " + name + "_0"},
                    dir, "", "");
      EXPECT_TRUE(std::filesystem::is_empty(dir / ("output/" + name.substr(0, name.rfind('/')))));
    }
  }
}

// The phenology state is the run's end: a run refused at its set-up leaves
// none (and none over an input of its name), a run that ran leaves it listed.
TEST(StateAndDumpClaims, OnlyARunThatRanLeavesItsPhenologyState) {
  TempDir dir;
  std::string control = WithDynamicGrassland(CopyValleyExample(dir));
  // refused for another output on an input: the soil model's ponds on a grid the run reads
  std::filesystem::copy_file(dir / "grids/dem.asc", dir / "output/soil_pond.asc");
  WriteFile(dir / "refused.ini", WithStandardGrids(control, "output/soil_pond.asc read_before fillcode = 0; "
                                                             "readcode = 1; writecode = 0;\n"));
  const std::string pond = ReadFile(dir / "output/soil_pond.asc");
  ExpectRefused(RunExample(dir, "refused.ini", 2), "refused", {kReads, "output/soil_pond.asc: "}, dir,
                "output/soil_pond.asc", pond);
  EXPECT_FALSE(std::filesystem::exists(dir / "output/TemperatureMOVAVG7_End"));
  WriteFile(dir / "run.ini", control);
  const CommandResult run = RunExample(dir, "run.ini", 2);
  ASSERT_EQ(run.exitCode, 0) << Tail(run.output);
  EXPECT_TRUE(std::filesystem::exists(dir / "output/TemperatureMOVAVG7_End"));
  EXPECT_NE(ReadFile(dir / "output/state_manifest.txt").find(" TemperatureMOVAVG7_End\n"), std::string::npos);
}

}  // namespace
}  // namespace kavro_test::state_and_dump_claims_run_test
