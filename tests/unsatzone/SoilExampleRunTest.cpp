// The example catchment with the soil model switched on (evapotranspiration
// grids given as constant stand-ins): the run ends normally, its soil
// statistics equal the expected files kept beside this test, and a second
// run started from its state continues without a report. After an intended
// change of the soil model, copy the soil_*.tab files of the first run into
// tests/unsatzone/data/valley_soil.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/TestSupport.h"

namespace kavro_test {
namespace {

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The example's control file with the soil model on, from day 1 to `lastDay`.
std::string SoilRunControl(const std::string& example, int firstDay, int lastDay, int readMode) {
  std::string s = example;
  s = Replaced(s, "[standard_grids]\n4\n",
               "[standard_grids]\n10\n"
               "pt0 pot_transpiration0 fillcode = 0; readcode = 0; defaultValue = 0.1; writecode = 0;\n"
               "pt1 pot_transpiration1 fillcode = 0; readcode = 0; defaultValue = 0.1; writecode = 0;\n"
               "rt0 real_transpiration0 fillcode = 0; readcode = 0; defaultValue = 0; writecode = 0;\n"
               "rt1 real_transpiration1 fillcode = 0; readcode = 0; defaultValue = 0; writecode = 0;\n"
               "pe potential_evaporation fillcode = 0; readcode = 0; defaultValue = 0.02; writecode = 0;\n"
               "re real_evaporation fillcode = 0; readcode = 0; defaultValue = 0; writecode = 0;\n");
  s = Replaced(s, "[unsatzon_model]\n0 ", "[unsatzon_model]\n1 ");
  s = Replaced(s, "1       start day\n", std::to_string(firstDay) + "       start day\n");
  s = Replaced(s, "31      end day\n", std::to_string(lastDay) + "      end day\n");
  s = Replaced(s, "0                           storage read mode",
               std::to_string(readMode) + "                           storage read mode");
  // the state a later run starts from, written at the end of the run
  for (const char* name : {"soil_theta.stk", "soil_hh.stk", "soil_hgeo.stk", "soil_gwstand.asc", "soil_gwlevel.asc",
                           "soil_gwtheta.asc", "soil_baseflow.asc"}) {
    const size_t at = s.find(std::string(name) + " ");
    EXPECT_NE(at, std::string::npos) << name;
    const size_t code = s.find("\n0 ", at);
    s.replace(code, 3, "\n3 ");
  }
  return s;
}

TEST(SoilExampleRun, StatisticsEqualTheExpectedFilesAndARestartContinues) {
  TempDir dir;
  const std::filesystem::path source = std::filesystem::path(KAVRO_SOURCE_DIR);
  std::filesystem::copy(source / "examples/valley", dir.path(), std::filesystem::copy_options::recursive);
  const std::string example = ReadFile(dir / "valley.ini");
  const std::string command = "OMP_NUM_THREADS=3 '" + KavroBinary() + "' soil.ini";

  WriteFile(dir / "soil.ini", SoilRunControl(example, 1, 3, 0));
  const CommandResult first = RunCommand(command, dir.path().string());
  ASSERT_EQ(first.exitCode, 0) << first.output.substr(first.output.size() > 3000 ? first.output.size() - 3000 : 0);
  size_t compared = 0;
  for (const auto& file : std::filesystem::directory_iterator(source / "tests/unsatzone/data/valley_soil")) {
    const std::string name = file.path().filename().string();
    EXPECT_EQ(ReadFile(dir / ("output/" + name)), ReadFile(file.path().string())) << name;
    ++compared;
  }
  EXPECT_GE(compared, 4u);
  const std::string state = ReadFile(dir / "output/soil_state.txt_0");
  EXPECT_EQ(state.rfind("[unsatzon_model]\n3 (number of subasins)\n", 0), 0u) << state.substr(0, 100);

  // the next run starts from the state files of the first
  for (const auto& file : std::filesystem::directory_iterator(dir.path() / "output"))
    if (file.path().filename().string().rfind("soil_", 0) == 0)
      std::filesystem::copy_file(file.path(), dir.path() / file.path().filename(),
                                 std::filesystem::copy_options::overwrite_existing);
  WriteFile(dir / "soil.ini", SoilRunControl(example, 4, 5, 1));
  const CommandResult second = RunCommand(command, dir.path().string());
  ASSERT_EQ(second.exitCode, 0) << second.output.substr(second.output.size() > 3000 ? second.output.size() - 3000 : 0);
  EXPECT_EQ(second.output.find("error in storage file content reading"), std::string::npos);
  EXPECT_NE(second.output.find("reading ./soil_theta.stk"), std::string::npos) << second.output.substr(0, 3000);
}

}  // namespace
}  // namespace kavro_test
