#pragma once
// The catchment the generator writes: its size, period and grids, shared by
// the plain example and the one with every sub-model.
#include <functional>
#include <string>
#include <vector>

namespace catchment {

constexpr double kNodata = -9999.0;

struct Catchment {
  int ncols = 50;
  int nrows = 40;
  int days = 31;
  // first day of the period (the plain example starts on 1 July)
  int startYear = 2021, startMonth = 7, startDay = 1;
  double cellSize = 100.0;
  double xll = 3500000.0;
  double yll = 5200000.0;
  std::vector<double> dem, zones, landuse, soil;  // row-major, row 0 = north

  double& At(std::vector<double>& grid, int r, int c) { return grid[static_cast<size_t>(r * ncols + c)]; }
  double At(const std::vector<double>& grid, int r, int c) const { return grid[static_cast<size_t>(r * ncols + c)]; }
  bool Valid(int r, int c) const { return At(zones, r, c) != kNodata; }
};

struct Station {
  const char* name;
  double x, y, z;
};

// Writes text as a new file; a file that cannot be made or written whole
// (a folder of that name, a full disk) throws WriteFailure naming it and
// the system's reason.
void WriteText(const std::string& file, const std::string& text);
struct WriteFailure {
  std::string message;
};

void WriteAscii(const std::string& file, const Catchment& k, const std::vector<double>& grid, int decimals);
// The valley's elevation, sub-basins, land use and soil.
void MakeGrids(Catchment& k);
// Four land-use types (forest, grassland, settlement, arable) and two soils of ten layers.
std::string LanduseTable();
std::string SoilTable();
std::vector<Station> Stations(Catchment& k);
// Hourly station values from the first day of the period on; the hour of a
// record marks the end of its step. `day` counts from 1.
void WriteStationFile(const std::string& file, const char* title, const Catchment& k,
                      const std::vector<Station>& stations,
                      const std::function<double(const Station&, int day, int hour)>& value);
// The title line, the settings, [output_interval] (its third switch given),
// [output_list] and [coordinates].
std::string ControlFileHead(const Catchment& k, const char* title, const char* thirdSwitch);
std::string PrecipitationCorrectionSection();
// The zone grid and elevation model sections, each followed by a blank line.
std::string DomainGridSections();
// The land-use and soil tables (soil types 1 and 2, land-use types 1 to 4).
std::string TableSections();
// The transition distance, spin-up and tracer sections, each followed by a blank line.
std::string ClosingSections();
int MonthLength(int year, int month);
std::string MeteoSection(const char* name, const char* stationFile, const char* description, double lower,
                         double upper);

// The catchment with every sub-model switched on (make_catchment_submodels.cpp).
void WriteEverySubmodel(const std::string& folder, Catchment& k);

}  // namespace catchment
