#pragma once
// A tiny model domain (3 x 4 cells) with the grids an interpolation object
// needs, a control file section written from parts, and station files.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/DiagnosticsLog.h"
#include "core/GridStore.h"
#include "core/ModelError.h"
#include "core/ZoneTable.h"
#include "io/StatisticsTable.h"
#include "meteo/meteointerpol.h"
#include "setup/ModelSettings.h"
#include "support/OwnedGrid.h"
#include "support/TestSupport.h"

namespace kavro_test {

// Exposes what the base keeps to itself.
class TestInterpolator : public meteointerpol {
 public:
  using meteointerpol::meteointerpol;
  double ImageXll() const { return imageXll_; }
  double ImageYll() const { return imageYll_; }
  double ImageCellSize() const { return imageCellSize_; }
  Matrix ImageMask() const { return imageMask_; }
};

// The lines of a section; each part is written on its own line.
struct SectionLines {
  std::string method = "1    method";
  std::vector<std::string> stationLines;  // filled by the fixture when empty
  std::string methodLine = "regression.txt   regression file";
  std::string resultGrid = "temperature.grd";
  std::string writeCode = "0";
  std::string scaling = "1.0";
  std::string statistics = "temperature.stat 0";
  std::string nodata = "9999";
  std::string idwWeight = "2";
  std::string idwFraction = "0.5";
  std::string maxDistance = "50000";
  std::string axisSlope = "30";
  std::string anisotropy = "1";
  std::string limits = "-100\n-100\n100\n100";
  std::string scenarios = "0    SzenUse";
};

struct MeteoFixture {
  int32_t nrows, ncols;
  double cellSize;
  TempDir dir;
  std::ostringstream console;
  std::unique_ptr<DiagnosticsLog> log;
  GridStore store;
  ZoneTable zones;
  std::vector<RowExtent> extents;
  StatisticsTable statistics;
  ModelSettings settings;
  OwnedGrid zoneGrid, elevation, relCellArea, coordX, coordY;

  // A grid of rows x cols cells of the given size, its lower-left corner at (0, 0).
  explicit MeteoFixture(int32_t rows = 3, int32_t cols = 4, double size = 1000.0)
      : nrows(rows),
        ncols(cols),
        cellSize(size),
        log(std::make_unique<DiagnosticsLog>(dir / "diag.xml", kDebug, console)),
        extents(static_cast<size_t>(rows) + 1),
        zoneGrid(rows, cols, 1.0),
        elevation(rows, cols, 500.0),
        relCellArea(rows, cols, 1.0),
        coordX(rows, cols, 0.0),
        coordY(rows, cols, 0.0) {
    for (int32_t r = 1; r <= nrows; ++r) {
      extents[static_cast<size_t>(r)] = {1, ncols};
      for (int32_t c = 1; c <= ncols; ++c) {
        coordX.rows[static_cast<size_t>(r)][c] = cellSize * (c - 0.5);
        coordY.rows[static_cast<size_t>(r)][c] = cellSize * (nrows - r + 0.5);
      }
    }
    zones.records.assign(2, ZoneRecord{});
    zones.records[1].zoneCode = 1.0;
    zones.records[1].areaShare = 1.0;
    zones.records[0].areaShare = nrows * ncols * cellSize * cellSize / 1e6;
    zones.zoneCount = 1;
    zones.maxCode = 1;
    zones.codeToRow.assign(2, 0);
    zones.codeToRow[1] = 1;
    Register(1, "zones.asc", zoneGrid.data(), "zonegrid");
    Register(2, "dem.asc", elevation.data(), "elevation_model");
    Register(3, "RelCellArea", relCellArea.data(), "RelCellArea");
    Register(4, "CoordX", coordX.data(), "CoordX");
    Register(5, "CoordY", coordY.data(), "CoordY");

    settings.controlFileName = dir / "control.ini";
    settings.logInterval = 24;
    settings.geometry = {ncols, nrows, 0.0, 0.0, cellSize, -9999.0};
    settings.firstRow = 1;
    settings.lastRow = nrows;
    settings.zones = &zones;
    settings.rowExtents = extents.data();
    settings.outputList = {0};
    settings.outputDir = dir.path().string() + "/";
    // grids named without a folder (those of a grid list) lie beside the control file
    settings.initialStateDir = dir.path().string() + "/";
    SetStart(StepDate{2000, 1, 1, 0});
    SetEnd(StepDate{2000, 12, 31, 23});
  }

  void Register(int32_t p, const std::string& file, Matrix data, const std::string& name) {
    store[p].fileName = file;
    store[p].internalName = name;
    store[p].data = data;
  }
  void SetStart(const StepDate& date) { settings.startDate = date; }
  void SetEnd(const StepDate& date) { settings.endDate = date; }

  std::string Path(const std::string& name) const { return dir / name; }

  // The section of a variable, each part on its line.
  static std::string SectionText(const std::string& variable, const SectionLines& lines) {
    std::string text = "[" + variable + "]\n" + lines.method + "\n";
    for (const std::string& line : lines.stationLines) text += line + "\n";
    if (!lines.methodLine.empty()) text += lines.methodLine + "\n";
    for (const std::string* part : {&lines.resultGrid, &lines.writeCode, &lines.scaling, &lines.statistics, &lines.nodata,
                                    &lines.idwWeight, &lines.idwFraction, &lines.maxDistance, &lines.axisSlope,
                                    &lines.anisotropy, &lines.limits, &lines.scenarios})
      text += *part + "\n";
    return text;
  }
  // Writes the control file with the section of a variable.
  void WriteSection(const std::string& variable, SectionLines lines, const std::string& extra = "",
                    bool nextSection = true) {
    if (lines.stationLines.empty()) lines.stationLines.push_back(Path("stations.dat"));
    const std::string text = "[meteo_names]\n" + variable + "\n\n" + SectionText(variable, lines);
    WriteFile(Path("control.ini"), text + extra + (nextSection ? "\n[next_section]\n1\n" : ""));
  }

  // A station file: header lines 1 to 5 for the given stations, then the records.
  static std::string StationText(const std::vector<double>& elevations, const std::vector<double>& xs,
                                 const std::vector<double>& ys, const std::string& records,
                                 const std::string& extraCaptions = "") {
    std::ostringstream out;
    out.precision(17);
    out << "station data of the test\n";
    const auto line = [&](const std::vector<double>& values) {
      out << "YY MM DD HH" << extraCaptions;
      for (double v : values) out << " " << v;
      out << "\n";
    };
    line(elevations);
    line(xs);
    line(ys);
    out << "YY MM DD HH" << extraCaptions;
    for (size_t k = 0; k < elevations.size(); ++k) out << " st" << k + 1;
    out << "\n" << records;
    return out.str();
  }
  // Three stations inside the domain.
  void WriteStations(const std::string& records, const std::string& name = "stations.dat") {
    WriteFile(Path(name), StationText({400, 800, 1200}, {500, 2500, 3500}, {500, 1500, 2500}, records));
  }

  // A station file with the given stations (all at 500 m) and records.
  void WriteStationFile(const std::string& name, const std::vector<double>& xs, const std::vector<double>& ys,
                        const std::string& records) {
    WriteFile(Path(name), StationText(std::vector<double>(xs.size(), 500.0), xs, ys, records));
  }

  // The values of the last row of a statistics file in the output folder (after the date columns).
  std::vector<double> LastStatistics(const std::string& name) const {
    std::istringstream in(ReadFile(Path(name)));
    std::string line, last;
    while (std::getline(in, line))
      if (!line.empty()) last = line;
    std::istringstream row(last);
    double v;
    for (int k = 0; k < 4; ++k) row >> v;  // the date
    std::vector<double> values;
    while (row >> v) values.push_back(v);
    return values;
  }

  std::unique_ptr<TestInterpolator> Make(const std::string& variable = "temperature", int32_t spinUp = 0) {
    int32_t code = -1;
    auto object = std::make_unique<TestInterpolator>(code, *log, statistics, 200, variable, settings, &store,
                                                     store.FirstFree(), spinUp);
    return object;
  }

  // The code a construction fails with, 0 when it succeeds.
  int32_t FailureCode(const std::string& variable = "temperature") {
    int32_t code = -1;
    try {
      TestInterpolator object(code, *log, statistics, 200, variable, settings, &store, store.FirstFree());
      object.Release();
      return 0;
    } catch (const ModelError& error) {
      EXPECT_EQ(code, error.code());
      return error.code();
    }
  }

  // The numbers printed by a python script (needing numpy) run in the fixture's folder.
  std::vector<double> Python(const std::string& script) {
    WriteFile(Path("oracle.py"), script);
    const CommandResult run = RunPython("oracle.py", dir.path().string(), "python3-numpy");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::istringstream in(run.output);
    std::vector<double> values;
    for (double v; in >> v;) values.push_back(v);
    return values;
  }

  std::string Console() const { return console.str(); }
  // The lines of the diagnostics file so far.
  std::string Diagnostics() const { return ReadFile(dir / "diag.xml"); }
};

// Hourly records "y m d h v1 v2 v3" from the given start for count hours, the
// values rising by one per hour.
inline std::string HourlyRecords(int year, int month, int day, int firstHour, int count) {
  std::ostringstream out;
  for (int i = 0; i < count; ++i) {
    const int h = firstHour + i;
    out << year << " " << month << " " << day + h / 24 << " " << h % 24 << " " << h << ".5 " << h + 1 << " "
        << -h << "\n";
  }
  return out.str();
}

// An object's records walked to the end of its data as the time loop walks
// them: before each read it looks whether a record follows, which neither
// moves its date nor disagrees with the read, and at the last record it is
// ended there.
struct LookAheadWalk {
  int delivered = 0;    // records after the start record
  int32_t failure = 0;  // the code the reading ended with, 0 none
};
inline LookAheadWalk WalkLookingAhead(meteointerpol& t) {
  LookAheadWalk walk;
  while (walk.delivered < 1000) {
    const StepDate date = t.Date();
    const bool next = t.HasNextRecord();
    EXPECT_TRUE(t.Date() == date);
    if (!next) t.EndWithCurrentRecord();
    if ((walk.failure = CodeOf([&] { t.ReadNextRecord(); })) != 0) {
      EXPECT_TRUE(next);
      break;
    }
    EXPECT_EQ(next, !t.IsAtEnd()) << walk.delivered;
    if (t.IsAtEnd()) break;
    ++walk.delivered;
  }
  return walk;
}

}  // namespace kavro_test
