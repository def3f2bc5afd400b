// The example with its radiation corrected for slope and shadow and a net
// radiation given once, as a standard grid of 100 Wh/m2, under weather that
// is the same every hour. The slope correction writes the corrected
// radiation back into the radiation grid for the sub-models after it; a
// grid read once must still give every step the value read, not the
// previous step's correction corrected again, so the potential
// evapotranspiration of one day is that of the next.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

// The station file with every station's value replaced by `value` on every record.
void WriteSteadyStations(const std::filesystem::path& file, const std::string& value) {
  std::istringstream in(ReadFile(file.string()));
  std::string out, line;
  while (std::getline(in, line)) {
    if (line.rfind("20", 0) != 0) {
      out += line + "\n";
      continue;
    }
    std::istringstream fields(line);
    std::string field;
    for (int k = 0; fields >> field; ++k) out += (k > 0 ? " " : "") + (k < 4 ? field : value);
    out += "\n";
  }
  WriteFile(file.string(), out);
}

// The zone average of each day of a daily statistics file (its last column).
std::vector<double> DailyAverages(const std::filesystem::path& file) {
  std::istringstream in(ReadFile(file.string()));
  std::string line;
  std::vector<double> days;
  for (int k = 0; std::getline(in, line); ++k) {
    if (k < 3) continue;
    std::istringstream fields(line);
    std::string field, last;
    while (fields >> field) last = field;
    days.push_back(std::stod(last));
  }
  return days;
}

TEST(ReadOnceRadiationRun, EveryDayOfSteadyWeatherEvaporatesTheSame) {
  TempDir dir;
  std::filesystem::copy(std::filesystem::path(KAVRO_SOURCE_DIR) / "examples/valley", dir.path(),
                        std::filesystem::copy_options::recursive);
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"temperature", "8.0"}, {"air_humidity", "0.6"}, {"wind_speed", "2.0"}, {"global_radiation", "150"}})
    WriteSteadyStations(dir / ("meteo/" + name + ".dat"), value);
  std::string control = WithModelTime(ReadFile(dir / "valley.ini"), 15, 1, 19, 24);
  control = WithStandardGrids(control,
                              "nr net_radiation fillcode = 0; readcode = 0; defaultValue = 100; writecode = 0;\n");
  WriteFile(dir / "steady.ini", control);
  const CommandResult run = RunExample(dir, "steady.ini", 2);
  ASSERT_EQ(run.exitCode, 0) << Tail(run.output);

  // potential evapotranspiration per day, zone average [mm]
  const std::vector<double> days = DailyAverages(dir / "output/etp.tab");
  ASSERT_EQ(days.size(), 5u);
  for (size_t d = 0; d < days.size(); ++d) {
    SCOPED_TRACE("day " + std::to_string(d + 1));
    // 100 Wh/m2 an hour evaporate some 3.5 mm a day, the dry air a little more
    EXPECT_GT(days[d], 0.5);
    EXPECT_LT(days[d], 10.0);
    // the first day's dark hours take the starting sunshine, not that of a day before
    if (d >= 2) EXPECT_NEAR(days[d], days[1], 0.02 * days[1]);
  }
}

}  // namespace
}  // namespace kavro_test
