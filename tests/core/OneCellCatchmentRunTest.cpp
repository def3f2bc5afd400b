// Runs of the program on a catchment of one cell: the valley with every
// sub-model (5 x 5 cells, 10 days from mid-March) cut down to one cell of
// sub-basin 3, its routing and per-sub-basin lines to that sub-basin. With
// no neighbour the cell's slope came out as nodata, which the soil took as a
// slope of -174 and turned into an interflow below 0: the run lost
// 1,700-2,500 mm. Its balance closes, whichever sub-models take the water.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

// Every grid of the catchment nodata but the cell (row, column from 1).
void KeepOneCell(const std::filesystem::path& dir, int row, int column) {
  for (const auto& file : std::filesystem::directory_iterator(dir / "grids")) {
    std::istringstream in(ReadFile(file.path().string()));
    std::string out, line;
    for (int i = 0; i < 6 && std::getline(in, line); ++i) out += line + "\n";
    for (int r = 1; std::getline(in, line); ++r) {
      std::istringstream cells(line);
      std::string cell;
      for (int c = 1; cells >> cell; ++c) out += (c > 1 ? " " : "") + (r == row && c == column ? cell : "-9999");
      out += "\n";
    }
    WriteFile(file.path().string(), out);
  }
}

// The control text of the valley for sub-basin 3 alone: listed alone, the
// per-sub-basin lines of the silting-up and the soil model cut to its
// value, and only its routing block, without the channel from sub-basin 2.
std::string SubbasinThreeAlone(std::string s) {
  s = Replaced(s,
               "3       number of sub-basins listed\n1       listed sub-basin code: a column of the statistics of "
               "codes 5xxx and 6xxx\n2       listed sub-basin code, above the one before\n3       listed sub-basin "
               "code, above the one before\n",
               "1       number of sub-basins listed\n3       listed sub-basin code\n");
  s = Replaced(s, "1 3      sub-basin codes of the minimum rain pause\n0.25 0.5 ",
               "3        sub-basin codes of the minimum rain pause\n0.5      ");
  for (const char* line : {" sub-basin codes\n", " kelsqd (h)\n", " kelsqi (h)\n", " drainage density\n",
                           " kelsqlat (m)\n", " maximum baseflow (mm per step)\n",
                           " surface-runoff fraction of snowmelt\n"}) {
    // "<first> <second>   <comment>": the second value, sub-basin 3's
    const size_t at = s.find(line);
    EXPECT_NE(at, std::string::npos) << line;
    if (at == std::string::npos) continue;
    const size_t start = s.rfind('\n', at) + 1;
    const size_t gap = s.find(' ', start);
    s.erase(start, gap + 1 - start);
  }
  const std::regex others("\\n(TG 1|ZL 1|TG 2|OL 1|SP 1|OL 2) [^\\n]*");
  return std::regex_replace(s, others, "");
}

// The error of the run's balance from its INFO entry [mm]; NaN without one.
double BalanceError(const std::string& output) {
  std::smatch m;
  static const std::regex error("INFO: water balance of the run [^\\n]*; error ([-0-9.e+]+) mm \\(bound");
  return std::regex_search(output, m, error) ? std::stod(m[1]) : std::nan("");
}

TEST(OneCellCatchmentRun, ItsWaterBalanceCloses) {
  struct Case {
    const char* what;
    int row, column;
    const char* off;  // a section switched off, or ""
  };
  const Case cases[] = {
      {"a cell off the river", 4, 1, ""},
      {"a river cell", 4, 3, ""},
      {"a cell off the river, the soil's own runoff concentration", 4, 1, "[SurfaceRoutingModel]\n1 "},
      {"a cell off the river, without groundwater", 4, 1, "[groundwater_flow]\n1 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    MakeCatchment(dir.path().string(), 5, 5, 10, true);
    KeepOneCell(dir.path(), c.row, c.column);
    std::string control = SubbasinThreeAlone(ReadFile(dir / "valley.ini"));
    if (*c.off) control = Replaced(control, c.off, Replaced(c.off, "\n1 ", "\n0 "));
    WriteFile(dir / "one.ini", control);
    const CommandResult run = RunCommand("OMP_NUM_THREADS=2 '" + KavroBinary() + "' one.ini", dir.path().string());
    EXPECT_EQ(run.exitCode, 0) << Tail(run.output);
    EXPECT_NE(run.output.find("no neighbour to derive a slope from (the first in row " + std::to_string(c.row) +
                              ", column " + std::to_string(c.column) + "): they count as flat"),
              std::string::npos)
        << Tail(run.output);
    const double error = BalanceError(run.output);
    EXPECT_LE(std::fabs(error), 1e-3) << Tail(run.output);
  }
}

}  // namespace
}  // namespace kavro_test
