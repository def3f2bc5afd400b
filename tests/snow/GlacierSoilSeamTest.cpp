// Glacier runoff and the soil model in one run of the example catchment:
// the soil model adds its runoff to the glacier runoff of every sub-basin
// with glaciers, dynamic ones included, and of a sub-basin whose first
// glacier forms during the run; other sub-basins keep the soil runoff alone.
// The state file carries the glacier storages to the next run.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "snow/SnowRig.h"
#include "support/ExampleControl.h"

namespace {

using kavro_test::Replaced;

// The rows of a statistics file of zone columns: per zone code, one value per step.
std::map<int, std::vector<double>> Columns(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  std::vector<int> codes;
  for (size_t at = line.find('"'); at != std::string::npos; at = line.find('"', line.find('"', at + 1) + 1))
    codes.push_back(std::stoi(line.substr(at + 1)));
  std::getline(in, line);
  std::getline(in, line);
  std::map<int, std::vector<double>> columns;
  while (std::getline(in, line)) {
    std::istringstream values(line);
    double v;
    for (int i = 0; i < 4; ++i) values >> v;
    for (int code : codes) {
      values >> v;
      columns[code].push_back(v);
    }
  }
  return columns;
}

// An ASCII grid of the example's geometry.
void WriteGrid(const std::filesystem::path& path, const std::vector<std::vector<double>>& rows) {
  std::ofstream f(path);
  f << "ncols 50\nnrows 40\nxllcorner 3500000\nyllcorner 5200000\ncellsize 100\nNODATA_value -9999\n";
  for (const auto& row : rows) {
    for (double v : row) f << v << " ";
    f << "\n";
  }
}

std::vector<std::vector<double>> ReadAscii(const std::filesystem::path& path) {
  std::ifstream f(path);
  std::string skip;
  for (int i = 0; i < 12; ++i) f >> skip;
  std::vector<std::vector<double>> rows(40, std::vector<double>(50));
  for (auto& row : rows)
    for (double& v : row) f >> v;
  return rows;
}

}  // namespace

TEST(GlacierSoilSeam, SoilRunoffIsAddedToTheGlacierRunoffOfGlacierSubbasins) {
  kavro_test::TempDir dir;
  std::string control = kavro_test::CopyExample(dir);
  const auto zones = ReadAscii(dir / "grids/zones.asc"), dem = ReadAscii(dir / "grids/dem.asc");
  // a glacier on the highest cells of sub-basin 1; one cell of sub-basin 3 under 1500 mm of snow
  std::vector<std::vector<double>> fraction = zones, codes = zones, snow = zones, none = zones;
  int glacierCells = 0, deepRow = -1, deepColumn = -1;
  for (int r = 0; r < 40; ++r)
    for (int c = 0; c < 50; ++c) {
      if (zones[r][c] == -9999.0) continue;
      const bool glacier = zones[r][c] == 1.0 && dem[r][c] > 1000.0;
      glacierCells += glacier;
      fraction[r][c] = glacier ? 1.0 : 0.0;
      codes[r][c] = glacier ? 7.0 : 0.0;
      none[r][c] = 0.0;
      if (deepRow < 0 && zones[r][c] == 3.0) {
        deepRow = r;
        deepColumn = c;
      }
      snow[r][c] = 0.0;
    }
  ASSERT_GT(glacierCells, 3);
  snow[static_cast<size_t>(deepRow)][static_cast<size_t>(deepColumn)] = 1500.0;
  WriteGrid(dir / "glacier.asc", fraction);
  WriteGrid(dir / "codes.asc", codes);
  for (const char* name : {"solid.asc", "total.asc"}) WriteGrid(dir / name, snow);
  for (const char* name : {"liquid.asc", "snowdays.asc", "snowage.asc"}) WriteGrid(dir / name, none);

  snow_test::SnowSection s;
  s.t0r = 1.0;
  s.t0 = 0.0;
  s.c0 = 0.5;
  s.readGrid = 1;
  snow_test::IceFirnSection g = snow_test::Glacier(11);
  g.statisticsCode = 4001;
  g.line26 = "2 7  GMBEvalDay GMBEvalMonth: 2 July";
  control = Replaced(control, "[snow_model]\n0\n$time\n", s.Text() + g.Text());
  control = kavro_test::WithStandardGrids(control,
                                          "glacier.asc GlacierizedCells fillcode = 0; readcode = 1; writecode = 0;\n"
                                          "codes.asc GlacierCodes fillcode = 0; readcode = 1; writecode = 0;\n");
  control = kavro_test::WithEvapotranspirationStandIns(control);
  // silting-up refuses dynamic glaciers
  control = Replaced(control, "[SiltingUpModel]\n1 ", "[SiltingUpModel]\n0 ");
  control = Replaced(control, "[unsatzon_model]\n0 ", "[unsatzon_model]\n1 ");
  control = Replaced(control, "31      end day\n", "3      end day\n");
  for (const char* name : {"soil_qd.tab", "soil_qi.tab", "soil_qb.tab", "soil_qg.tab"})
    control = Replaced(control, std::string(name) + " 2024", std::string(name) + " 4001");
  kavro_test::WriteFile(dir / "seam.ini", control);

  const auto run = kavro_test::RunExample(dir, "seam.ini", 3);
  ASSERT_EQ(run.exitCode, 0) << kavro_test::Tail(run.output);
  const auto qd = Columns(kavro_test::ReadFile(dir / "output/soil_qd.tab"));
  const auto qi = Columns(kavro_test::ReadFile(dir / "output/soil_qi.tab"));
  const auto qb = Columns(kavro_test::ReadFile(dir / "output/soil_qb.tab"));
  const auto qg = Columns(kavro_test::ReadFile(dir / "output/soil_qg.tab"));
  const auto glacier = Columns(kavro_test::ReadFile(dir / "output/qglac.txt"));
  ASSERT_EQ(qg.at(1).size(), 72u);
  ASSERT_EQ(glacier.at(1).size(), 72u);
  double glacierRunoff[4] = {};
  for (int zone = 1; zone <= 3; ++zone)
    for (size_t i = 0; i < 72; ++i) {
      const double soil = qd.at(zone)[i] + qi.at(zone)[i] + qb.at(zone)[i];
      // statistics rows of 3 to 5 decimals
      ASSERT_NEAR(qg.at(zone)[i], soil + glacier.at(zone)[i], 2e-3) << "zone " << zone << " step " << i;
      glacierRunoff[zone] += glacier.at(zone)[i];
    }
  EXPECT_GT(glacierRunoff[1], 1.0);
  EXPECT_EQ(glacierRunoff[2], 0.0);
  // sub-basin 3 has a glacier from the update on 2 July on, and its runoff
  EXPECT_EQ(glacier.at(3)[24], 0.0);
  EXPECT_GT(glacier.at(3).back(), 0.0);
  EXPECT_NE(run.output.find("glaciers changed, updating glaicerlist now"), std::string::npos);

  // the glacier storages reach the state file after the other sections
  const std::string state = kavro_test::ReadFile(dir / "output/soil_state.txt_0");
  const size_t section = state.find("[snow_model]\n3 (number of subasins)\n1\t");
  ASSERT_NE(section, std::string::npos) << state.substr(0, 200);
  EXPECT_GT(section, state.find("[unsatzon_model]"));
}
