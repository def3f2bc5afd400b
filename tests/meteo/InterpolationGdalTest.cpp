// Inverse-distance and nearest-station grids compared with GDAL's gdal_grid
// on the same station set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "MeteoFixture.h"

using kavro_test::MeteoFixture;
using kavro_test::RunCommand;
using kavro_test::SectionLines;

namespace interpolation_gdal_test {

namespace {

// Interpolates one set of synthetic stations twice, with the model and with the gdal_grid command,
// and compares the results cell by cell. WriteStationFiles puts the same stations into a model
// station file and into a CSV with a VRT wrapper, and GdalGrid runs the tool on the latter and
// reads its raster back as text. The station files must exist before GdalGrid is called. Both
// tests skip themselves when the GDAL tools are not installed.
constexpr int32_t kRows = 24, kCols = 30;
constexpr double kCell = 1000.0;

struct Station {
  double x, y, value;
  bool valid;
};

// 25 stations at irrational offsets (no station on a cell centre, no two at
// the same distance from a centre); every seventh has no valid value.
std::vector<Station> Stations() {
  std::vector<Station> stations;
  for (int k = 0; k < 25; ++k) {
    // The remainder folds the positions back into the 30000 by 24000 raster: k = 3 gives an x of
    // about 34832, which becomes about 4832.
    const double x = std::fmod(1234.5678 + k * 7919.0 * std::sqrt(2.0), kCols * kCell);
    const double y = std::fmod(987.6543 + k * 4513.0 * std::sqrt(3.0), kRows * kCell);
    stations.push_back({x, y, 20.0 * std::sin(k * 1.7) + 0.1 * k, k % 7 != 3});
  }
  return stations;
}

std::string Number(double v) {
  char text[40];
  // Seventeen significant digits bring a double back unchanged from text, which the exact
  // comparison with the nearest station needs.
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

void WriteStationFiles(MeteoFixture& f, const std::vector<Station>& stations) {
  std::vector<double> xs, ys, zs;
  std::string record = "2000 1 1 0", csv = "x,y,z\n";
  for (const Station& s : stations) {
    xs.push_back(s.x);
    ys.push_back(s.y);
    zs.push_back(500.0);
    // A station without a value keeps its column as 99999 in the model's record, but is left out
    // of the CSV, so 21 of the 25 stations reach GDAL.
    record += " " + (s.valid ? Number(s.value) : std::string("99999"));
    if (s.valid) csv += Number(s.x) + "," + Number(s.y) + "," + Number(s.value) + "\n";
  }
  std::ostringstream text;
  text << "stations\n";
  const auto line = [&](const std::vector<double>& values) {
    text << "YY MM DD HH";
    for (double v : values) text << " " << Number(v);
    text << "\n";
  };
  // The header lines go in the order elevation, x, y. The elevation is the same for all stations.
  line(zs);
  line(xs);
  line(ys);
  text << "YY MM DD HH";
  for (size_t k = 1; k <= stations.size(); ++k) text << " s" << k;
  text << "\n" << record << "\n";
  kavro_test::WriteFile(f.Path("stations.dat"), text.str());
  kavro_test::WriteFile(f.Path("stations.csv"), csv);
  kavro_test::WriteFile(f.Path("stations.vrt"),
                        "<OGRVRTDataSource><OGRVRTLayer name=\"stations\"><SrcDataSource>stations.csv</SrcDataSource>"
                        "<GeometryType>wkbPoint</GeometryType><GeometryField encoding=\"PointFromColumns\" x=\"x\" "
                        "y=\"y\" z=\"z\"/></OGRVRTLayer></OGRVRTDataSource>\n");
}

// Runs gdal_grid with the algorithm on the model raster; rows from north, -9999 where it finds nothing.
std::vector<std::vector<double>> GdalGrid(MeteoFixture& f, const std::string& algorithm) {
  const std::string raster = "-txe 0 " + Number(kCols * kCell) + " -tye 0 " + Number(kRows * kCell) + " -outsize " +
                             std::to_string(kCols) + " " + std::to_string(kRows);
  // The file names in the command are bare, as is the CSV name inside the VRT, so it has to run in
  // the fixture's directory.
  const auto grid = RunCommand("gdal_grid -q -a " + algorithm + " -ot Float64 " + raster +
                                   " -of GTiff -l stations stations.vrt gdal.tif && gdal_translate -q -of AAIGrid -co "
                                   "SIGNIFICANT_DIGITS=17 gdal.tif gdal.asc",
                               f.dir.path().string());
  // EXPECT instead of ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_EQ(grid.exitCode, 0) << grid.output;
  std::istringstream in(kavro_test::ReadFile(f.Path("gdal.asc")));
  std::string key;
  double value;
  // Passes over the six header pairs; the values begin right after them.
  for (int k = 0; k < 6; ++k) in >> key >> value;
  std::vector<std::vector<double>> rows(kRows + 1, std::vector<double>(kCols + 1, 0.0));
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c) in >> rows[static_cast<size_t>(r)][static_cast<size_t>(c)];
  EXPECT_FALSE(in.fail());
  return rows;
}

bool HaveGdal() { return RunCommand("command -v gdal_grid && command -v gdal_translate").exitCode == 0; }

}  // namespace

TEST(InterpolationGdal, InverseDistanceAgreesWithGdalGrid) {
  if (!HaveGdal()) GTEST_SKIP() << "gdal_grid is not installed (Debian package gdal-bin)";
  for (const char* power : {"1", "2", "2.5"}) {
    MeteoFixture f(kRows, kCols, kCell);
    WriteStationFiles(f, Stations());
    SectionLines lines;
    lines.idwWeight = power;
    lines.maxDistance = "7000";
    // Station values stay within about 22.4 in magnitude, so these limits do not touch a weighted
    // mean and the comparison sees the plain interpolation.
    lines.limits = "-1000\n-1000\n1000\n1000";
    f.WriteSection("temperature", lines);
    auto t = f.Make();
    t->InterpolateStep(StepDate{2000, 1, 1, 0});
    const auto gdal =
        GdalGrid(f, std::string("invdist:power=") + power +
                        ":smoothing=0:radius1=7000:radius2=7000:angle=0:max_points=0:min_points=1:nodata=-9999");
    // Both counts are checked at the end, so that the test cannot pass with nearly all of the 720
    // cells on one side of the radius.
    int32_t compared = 0, empty = 0;
    for (int32_t r = 1; r <= kRows; ++r)
      for (int32_t c = 1; c <= kCols; ++c) {
        const double ours = t->ResultGrid()[r][c], theirs = gdal[static_cast<size_t>(r)][static_cast<size_t>(c)];
        if (theirs == -9999.0) {
          // no station within reach: the cell stays missing
          EXPECT_EQ(ours, -9999.0) << power << " " << r << " " << c;
          ++empty;
          continue;
        }
        // The tolerance is relative for values above 1 in magnitude and 1e-10 absolute below,
        // where a relative one would become too strict near zero.
        EXPECT_NEAR(ours, theirs, 1e-10 * std::max(1.0, std::fabs(theirs))) << power << " " << r << " " << c;
        ++compared;
      }
    // the set has cells on both sides of the radius
    EXPECT_GT(compared, 500) << power;
    EXPECT_GT(empty, 0) << power;
  }
}

TEST(InterpolationGdal, ThiessenAgreesWithGdalNearest) {
  if (!HaveGdal()) GTEST_SKIP() << "gdal_grid is not installed (Debian package gdal-bin)";
  MeteoFixture f(kRows, kCols, kCell);
  WriteStationFiles(f, Stations());
  SectionLines lines;
  lines.method = "4";
  lines.limits = "-1000\n-1000\n1000\n1000";
  f.WriteSection("temperature", lines);
  auto t = f.Make();
  t->InterpolateStep(StepDate{2000, 1, 1, 0});
  // A radius of 0 makes GDAL search all points. The nearest station's value is copied, not
  // averaged, so the cells are compared for equality.
  const auto gdal = GdalGrid(f, "nearest:radius1=0:radius2=0:angle=0:nodata=-9999");
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c)
      EXPECT_EQ(t->ResultGrid()[r][c], gdal[static_cast<size_t>(r)][static_cast<size_t>(c)]) << r << " " << c;
}

}  // namespace interpolation_gdal_test
