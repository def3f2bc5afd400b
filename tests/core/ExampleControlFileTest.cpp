// The example of `make run` (examples/valley) is what the catchment
// generator writes, and its control file says what every value is.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "support/TestSupport.h"

namespace kavro_test {
namespace {

namespace fs = std::filesystem;

const fs::path kExample = fs::path(KAVRO_SOURCE_DIR) / "examples/valley";

// The example's inputs under folder, by their paths there: the control file,
// the grids and the station files (not what a run of it left there).
std::map<std::string, std::string> InputsUnder(const fs::path& folder) {
  std::map<std::string, std::string> files{{"valley.ini", ReadFile((folder / "valley.ini").string())}};
  for (const char* sub : {"grids", "meteo"})
    for (const auto& file : fs::directory_iterator(folder / sub))
      if (file.is_regular_file()) files[fs::relative(file.path(), folder).string()] = ReadFile(file.path().string());
  return files;
}

// The committed example and the generator cannot drift apart: a change made
// to one alone shows here.
TEST(ExampleControlFile, IsWhatTheGeneratorWrites) {
  TempDir dir;
  MakeCatchment(dir.path().string(), 50, 40, 12, true);
  const std::map<std::string, std::string> written = InputsUnder(dir.path()), committed = InputsUnder(kExample);
  EXPECT_GE(committed.size(), 15u);
  for (const auto& [name, bytes] : committed) {
    ASSERT_TRUE(written.count(name)) << name << " is not written by the generator";
    EXPECT_TRUE(written.at(name) == bytes) << name << " differs from what the generator writes";
  }
  for (const auto& [name, bytes] : written) EXPECT_TRUE(committed.count(name)) << name << " is not in the example";
}

// A value line holds a comment: text after "#", or words after its values
// (a run of blanks before them, or a word after leading numbers). Section
// headers, symbol definitions, comment lines and closing braces hold no value.
TEST(ExampleControlFile, EveryValueLineSaysWhatItIs) {
  const std::regex noValue(R"(^\s*$|^\[|^\$set|^#|^\s*\}\s*$)");
  const std::regex comment(R"(#|\S(\s{2,}|\t)\S|^[-+0-9.e ]+ [A-Za-z(])");
  std::istringstream in(ReadFile((kExample / "valley.ini").string()));
  int lineNumber = 0, values = 0;
  for (std::string line; std::getline(in, line);) {
    ++lineNumber;
    if (std::regex_search(line, noValue)) continue;
    ++values;
    EXPECT_TRUE(std::regex_search(line, comment)) << "line " << lineNumber << " carries no comment: " << line;
  }
  EXPECT_GT(values, 400);
}

}  // namespace
}  // namespace kavro_test
