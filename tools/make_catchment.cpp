// Writes a small but plausible catchment ("valley") at any size: grids,
// tables, station files and the control file that runs it.
//
//   kavro_make_catchment <folder> [columns rows [days]] [--every-submodel]
//
// Plain, it runs the meteorology and the silting-up over July; with
// --every-submodel every sub-model runs from the middle of March, when snow
// comes and goes. The folder must be new or hold no files; a write that
// fails ends it with code 1, naming the file and the system's reason. An
// argument it does not know, or a number that is none or out of range, ends
// it with code 2 before anything is written, naming the argument.
#include "make_catchment.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace catchment {

// The text goes out through the system calls themselves, so that a failure, even one that shows at
// close, carries errno and reaches main as a WriteFailure with the file's name. An existing file
// is emptied first; an empty text leaves an empty file.
void WriteText(const std::string& file, const std::string& text) {
  const auto fail = [&](int error) { throw WriteFailure{"cannot write " + file + ": " + std::strerror(error)}; };
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail(errno);
  // write may take fewer bytes than asked for. Of 10000 bytes a first call may store 4096; done
  // then stands at 4096 and the next call offers the other 5904.
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is kept before close can overwrite it. A return of 0 sets no errno, so it is taken
      // as a full device; without that case the loop might never end.
      const int error = n < 0 ? errno : ENOSPC;
      ::close(fd);
      fail(error);
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write no earlier than at close, so its result counts as
  // well.
  if (::close(fd) != 0) fail(errno);
}

// The grid is put together in memory, row 0 at the top, and written in one go. The corner
// coordinates are cast to whole numbers because a stream would print large doubles in exponent
// form, 1234567 as 1.23457e+06.
void WriteAscii(const std::string& file, const Catchment& k, const std::vector<double>& grid, int decimals) {
  std::ostringstream out;
  out << "ncols " << k.ncols << "\nnrows " << k.nrows << "\nxllcorner " << static_cast<long long>(k.xll)
      << "\nyllcorner " << static_cast<long long>(k.yll) << "\ncellsize " << k.cellSize << "\nNODATA_value -9999\n";
  char number[32];
  for (int r = 0; r < k.nrows; ++r) {
    for (int c = 0; c < k.ncols; ++c) {
      const double v = k.At(grid, r, c);
      if (v == kNodata)
        std::snprintf(number, sizeof number, "%s-9999", c ? " " : "");
      else
        std::snprintf(number, sizeof number, "%s%.*f", c ? " " : "", decimals, v);
      out << number;
    }
    out << "\n";
  }
  WriteText(file, out.str());
}

// A valley running north to south, its outlet at the southern edge; the
// catchment is an ellipse, split into three sub-basins along the valley.
void MakeGrids(Catchment& k) {
  const size_t n = static_cast<size_t>(k.ncols * k.nrows);
  // All four grids start as no-data and end with the same outline, since each is set for the cells
  // inside the ellipse and for no others.
  k.dem.assign(n, kNodata);
  k.zones.assign(n, kNodata);
  k.landuse.assign(n, kNodata);
  k.soil.assign(n, kNodata);
  const double cx = (k.ncols - 1) / 2.0, cy = (k.nrows - 1) / 2.0;
  for (int r = 0; r < k.nrows; ++r) {
    for (int c = 0; c < k.ncols; ++c) {
      // dx and dy run from about -1 to 1 across the grid, measured from its middle to the centre
      // of a cell. In a grid of 4 by 4 the corner cell has dx = dy = -0.75, and 0.5625 + 0.5625 is
      // more than 1: the four corners fall outside and twelve cells remain.
      const double dx = (c - cx) / (k.ncols / 2.0), dy = (r - cy) / (k.nrows / 2.0);
      if (dx * dx + dy * dy > 1.0) continue;
      // Row 0 is the northern edge. The divisor cannot be zero, as main asks for at least 4 rows.
      const double north = 1.0 - static_cast<double>(r) / (k.nrows - 1);  // 1 at the top
      // The valley floor rises from 300 m at the southern edge to 750 m at the northern one, and
      // the sides climb with the distance from the axis, more steeply in the north. Halfway up, at
      // dx = 0.5, the height is 300 + 225 + 600 * 0.5 * 0.8 = 765 m before the relief.
      const double valley = 300.0 + 450.0 * north + 600.0 * std::fabs(dx) * (0.6 + 0.4 * north);
      const double relief = 15.0 * std::sin(0.9 * c) * std::cos(0.7 * r);
      const double z = valley + relief;
      k.At(k.dem, r, c) = z;
      k.At(k.zones, r, c) = north > 2.0 / 3.0 ? 1 : north > 1.0 / 3.0 ? 2 : 3;
      const double slope = std::fabs(dx);
      // slope is the distance from the valley axis, not an inclination. The codes are those of
      // LanduseTable and must stay in step with it, as the soil codes below with SoilTable.
      int lu = slope > 0.45 ? 1 : slope > 0.2 ? 4 : 2;  // forest, arable, grassland
      // On small grids the settlement can be absent: with 4 columns the cells lie at 0.25 and 0.75
      // from the axis, beyond 0.15.
      if (north < 0.12 && slope < 0.15) lu = 3;         // settlement at the outlet
      k.At(k.landuse, r, c) = lu;
      k.At(k.soil, r, c) = slope > 0.35 ? 2 : 1;  // sandy slopes, loamy valley
    }
  }
}

// The comments stand after "#": a key block would read a "key =" of free text.
const char* const kLanduseKeys =
    "  JulDays = 1 120 240 366;   # days of the year the four values of each key below hold for\n"
    "  RootDist = 1.0; TReduWet = 0.95; HReduDry = 345;   # root distribution [-]; share of saturation above which "
    "wetness reduces transpiration [-]; suction at which drought reduces it [m]\n"
    "  Albedo = %s;   # albedo [-]\n"
    "  rsc = %s;   # surface resistance of the canopy [s/m]\n"
    "  LAI = %s;   # leaf area index [m2/m2]\n"
    "  Z0 = %s;   # roughness length [m]\n"
    "  VCF = %s;   # vegetation cover fraction [-]\n"
    "  RootDepth = %s;   # root depth [m]\n"
    "  AltDep = 0 0 0 0;   # shift of each day per metre of altitude above 400 m [d/m]\n";

std::string LanduseBlock(int code, const char* name, const char* albedo, const char* rsc, const char* lai,
                         const char* z0, const char* vcf, const char* roots, const char* more = "") {
  // The six %s of kLanduseKeys take the values in the order of this call, so a new key needs both
  // changed together. Text beyond 1023 characters would be cut off without a message; more is
  // added outside the buffer, before the closing brace.
  char keys[1024];
  std::snprintf(keys, sizeof keys, kLanduseKeys, albedo, rsc, lai, z0, vcf, roots);
  return std::to_string(code) + " " + name + " method = VariableDayCount {   # code, name; values on the days of JulDays\n" +
         keys + more + "}\n";
}

// Each parameter text holds two numbers, one per horizon. With 4 layers of 0.05 m over 6 of 0.2 m,
// every soil has 10 layers and is 0.2 + 1.2 = 1.4 m deep.
std::string SoilBlock(int code, const char* name, const char* ksat, const char* thetaSat, const char* thetaRes,
                      const char* alpha, const char* n) {
  return std::to_string(code) + " " + name + " {   # code and name\n" +
         "  method = MultipleHorizons;   # two horizons, each with its own values below\n" +
         "  layers = 4 6;   # number of computation layers of each horizon\n" +
         "  ksat = " + ksat + ";   # saturated hydraulic conductivity [m/s]\n" +
         "  theta_sat = " + thetaSat + ";   # water content at saturation [m3/m3]\n" +
         "  theta_res = " + thetaRes + ";   # residual water content [m3/m3]\n" +
         "  alpha = " + alpha + ";   # van Genuchten alpha [1/m]\n" +
         "  Par_n = " + n + ";   # van Genuchten n [-]\n" +
         "  thickness = 0.05 0.2;   # thickness of each layer of the horizon [m]\n}\n";
}

std::string LanduseTable() {
  return LanduseBlock(1, "forest", "0.12 0.12 0.12 0.12", "70 70 70 70", "8 9 9 8", "1.5 1.5 1.5 1.5",
                      "0.95 0.95 0.95 0.95", "1.2 1.2 1.2 1.2")
         + LanduseBlock(2, "grassland", "0.2 0.2 0.2 0.2", "60 60 60 60", "2 4 4 2", "0.03 0.05 0.05 0.03",
                      "0.9 0.95 0.95 0.9", "0.3 0.4 0.4 0.3")
         + LanduseBlock(3, "settlement", "0.15 0.15 0.15 0.15", "150 150 150 150", "1 1 1 1",
                      "0.5 0.5 0.5 0.5", "0.3 0.3 0.3 0.3", "0.2 0.2 0.2 0.2")
         + LanduseBlock(4, "arable", "0.2 0.2 0.25 0.2", "70 55 60 70", "0.5 3 4 0.5", "0.01 0.1 0.2 0.01",
                      "0.3 0.8 0.9 0.3", "0.2 0.6 0.8 0.2", "  SoilTillage = 110 280;   # days of the year the soil is tilled\n");
}

std::string SoilTable() {
  return SoilBlock(1, "loam", "5e-6 2e-6", "0.43 0.41", "0.08 0.07", "3.6 2.5", "1.56 1.4")
         + SoilBlock(2, "sandy_loam", "1.2e-5 6e-6", "0.41 0.39", "0.065 0.05", "7.5 5.0", "1.89 1.6");
}

// Stations at the outlet, on the valley floor and on the ridges.
std::vector<Station> Stations(Catchment& k) {
  std::vector<Station> stations;
  const int cc = k.ncols / 2;
  // Row and column, counted from the top left. The least size of 4 by 4 that main accepts keeps
  // all of them in the grid: nrows - 3 is then 1, and row 3 is the last one.
  const std::pair<int, int> places[] = {{k.nrows - 3, cc}, {k.nrows / 2, cc}, {k.nrows / 4, cc / 3}, {3, cc}};
  const char* const names[] = {"Outlet", "Valley", "Ridge", "Head"};
  for (int i = 0; i < 4; ++i) {
    const auto [r, c] = places[i];
    double z = k.At(k.dem, r, c);
    if (z == kNodata) z = 500.0;
    // Cell centres in map coordinates. Rows count from the top but yll is the lower edge, hence
    // nrows - r - 0.5: the outlet station at row nrows - 3 lies 2.5 cells above that edge.
    stations.push_back({names[i], k.xll + (c + 0.5) * k.cellSize, k.yll + (k.nrows - r - 0.5) * k.cellSize, z});
  }
  return stations;
}

int MonthLength(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Full centuries are leap years when 400 divides them: 2000 has 29 days in February, 1900 has
  // 28. month must be 1 to 12, or the table is read past its ends.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

void WriteStationFile(const std::string& file, const char* title, const Catchment& k,
                      const std::vector<Station>& stations,
                      const std::function<double(const Station&, int day, int hour)>& value) {
  // Below the title stand four lines with a column per station: altitude, x, y and name, all in
  // the order of the vector. The rows of values keep that order, which is what ties a column to
  // its station.
  std::ostringstream out;
  out << title << ", hourly, " << stations.size() << " stations\n";
  out << "YY MM DD HH";
  for (const Station& s : stations) out << " " << static_cast<long long>(std::lround(s.z));
  out << "\nYY MM DD HH";
  for (const Station& s : stations) out << " " << static_cast<long long>(std::lround(s.x));
  out << "\nYY MM DD HH";
  for (const Station& s : stations) out << " " << static_cast<long long>(std::lround(s.y));
  out << "\nYY MM DD HH";
  for (const Station& s : stations) out << " " << s.name;
  out << "\n";
  char line[64];
  int year = k.startYear, month = k.startMonth, day = k.startDay;
  for (int d = 1; d <= k.days; ++d) {
    // Hours run from 1 to 24 and name the end of the hour, so midnight is hour 24 of the old day.
    // The control file's min_to_int_end says the same.
    for (int h = 1; h <= 24; ++h) {
      std::snprintf(line, sizeof line, "%04d %02d %02d %02d", year, month, day, h);
      out << line;
      for (const Station& s : stations) {
        // value gets d, the day since the start counted from 1, not the day of the month.
        std::snprintf(line, sizeof line, " %.1f", value(s, d, h));
        out << line;
      }
      out << "\n";
    }
    if (++day > MonthLength(year, month)) {
      day = 1;
      if (++month > 12) month = 1, ++year;
    }
  }
  WriteText(file, out.str());
}

std::string MeteoSection(const char* name, const char* stationFile, const char* description, double lower,
                         double upper) {
  char text[2048];
  // The arguments must follow the order of the %s and %g in the text. lower and upper go in twice
  // each, as limit and as replacement, so results are clamped: with -60 and 60 a result of 75
  // becomes 60.
  std::snprintf(text, sizeof text,
                "[%s]\n"
                "1                         interpolation method: inverse-distance weighting\n"
                "meteo/%s   AdditionalColumns=0   station data file, no columns besides date and stations\n"
                "none                      regression file (methods 2 and 3 only)\n"
                "%s.asc                    result grid\n"
                "0                         write code of the result grid\n"
                "1.0                       scaling factor\n"
                "%s.tab 2024               statistics file and code: daily zone means\n"
                "9999                      station values outside -9999..9999 are missing (%s)\n"
                "2                         IDW weight\n"
                "0.5                       fraction of IDW (method 3 only)\n"
                "50000                     maximum distance\n"
                "0                         slope of the anisotropy main axis (degrees)\n"
                "1                         anisotropy b/a\n"
                "%g                        results below ...\n"
                "%g                        ... become this\n"
                "%g                        results above ...\n"
                "%g                        ... become this\n"
                "0                         SzenUse: no scenarios\n",
                name, stationFile, name, name, description, lower, lower, upper, upper);
  return text;
}

std::string ControlFileHead(const Catchment& k, const char* title, const char* thirdSwitch) {
  char head[256];
  std::snprintf(head, sizeof head, "# Example catchment \"valley\"%s: %d x %d cells of %g m, hourly steps over %d days\n",
                title, k.ncols, k.nrows, k.cellSize, k.days);
  // The pieces are joined as they are, so thirdSwitch must be a complete line with its line break,
  // or the next setting would land on the same line.
  return std::string(head) +
         "$set $grids = grids/\n"
         "$set $time = 60\n"
         "\n"
         "[output_interval]\n"
         "24      log interval in hours\n"
         "1       warn about cells without station in the search radius\n" +
         thirdSwitch +
         "0       min_to_int_end: the hour of a record marks the end of its step\n"
         "WriteAsciiGrids = 1   # result grids as ASCII grids\n"
         "WriteDoubleGrids = 0   # 1: binary grids of 8-byte values where ASCII is off (else 4-byte)\n"
         "WriteNetcdfGrids = 0   # 1: netCDF instead of both\n"
         "InitialStateDirectory = ./   # folder the start states are read from\n"
         "DefaultOutputDirectory = output/   # folder of every output file\n"
         "\n"
         "[output_list]\n3       number of sub-basins listed\n"
         "1       listed sub-basin code: a column of the statistics of codes 5xxx and 6xxx\n"
         "2       listed sub-basin code, above the one before\n"
         "3       listed sub-basin code, above the one before\n"
         "\n"
         "[coordinates]\n"
         "47.8    latitude\n8.6     longitude\n15      reference meridian\n0       time shift to local time\n"
         "\n";
}

std::string DomainGridSections() {
  return "[zone_grid]\n$grids//zones.asc   sub-basin codes; the header of this grid sets the model grid\n"
         "\n"
         "[elevation_model]\n$grids//dem.asc   elevation [m]\n"
         "\n";
}

std::string TableSections() {
  // The counts 4 and 2 are written by hand and must match the number of blocks in LanduseTable and
  // SoilTable.
  return "[landuse_table]\n4 land-use types\n" + LanduseTable() + "\n" +
         "[soil_table]\n2 soil types\n" + SoilTable() + "\n";
}

std::string ClosingSections() {
  return "[region_transition_distance]\n5000    transition distance in m\n"
         "\n"
         "[SpinUp]\n0       no spin-up\n"
         "\n"
         "[substance_transport]\n0       no tracers\n"
         "\n";
}

std::string PrecipitationCorrectionSection() {
  return "[precipitation_correction]\n"
         "1       switch: gauge undercatch corrected on the station values\n"
         "0.5     threshold temperature in deg C: rain above it, snow at or below\n"
         "1.04    rain constant\n0.015   rain slope per m/s of wind speed\n"
         "1.15    snow constant\n0.12    snow slope per m/s of wind speed\n";
}

}  // namespace catchment

namespace {

using namespace catchment;

// The first file below folder (anything but a folder, links included), by
// its path there; empty when there is none or no folder yet.
std::string FirstFile(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  // A missing path can set error as well, so not_found must be asked for first: a folder that does
  // not exist yet is a normal case. status follows links, so a link to a folder is taken as the
  // folder.
  const fs::file_status status = fs::status(folder, error);
  if (status.type() == fs::file_type::not_found) return {};
  if (error) throw WriteFailure{"cannot look into " + folder.string() + ": " + error.message()};
  if (status.type() != fs::file_type::directory) throw WriteFailure{folder.string() + " is no folder"};
  // symlink_status does not follow links, so a link counts as a file even if it points to a
  // folder. Empty subfolders are passed over. After an error the loop ends, and the check below it
  // tells a failed walk from a finished one.
  for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
    if (entry->symlink_status(error).type() != fs::file_type::directory)
      return entry->path().lexically_relative(folder).string();
  if (error) throw WriteFailure{"cannot look into " + folder.string() + ": " + error.message()};
  return {};
}

// Warm days with a diurnal cycle, cooler with height; two rain events.
void WriteMeteo(const std::string& folder, Catchment& k) {
  const std::vector<Station> stations = Stations(k);
  WriteStationFile(folder + "/meteo/temperature.dat", "air temperature [deg C]", k, stations,
                   [](const Station& s, int d, int h) {
                     // The sine peaks at hour 15 and is lowest at hour 3: at 300 m that is 23 and
                     // 11 degrees, before the slow wave from day to day. Each 100 m of height
                     // takes off 0.65 degrees.
                     return 17.0 + 6.0 * std::sin((h - 9) * 3.14159265 / 12.0) - 0.0065 * (s.z - 300.0) +
                            1.5 * std::sin(d * 0.7);
                   });
  WriteStationFile(folder + "/meteo/precipitation.dat", "precipitation [mm/h]", k, stations,
                   [](const Station& s, int d, int h) {
                     const double event = (d % 7 == 2 && h >= 14 && h <= 20) ? 2.0 + 0.5 * std::sin(h) : 0.0;
                     // Showers come on days 4, 9, 14 and so on, the longer events on days 2, 9,
                     // 16; on day 9 both fall together in hours 16 and 17.
                     const double shower = (d % 5 == 4 && h >= 16 && h <= 17) ? 6.0 : 0.0;
                     // Rain grows by 4 % per 100 m above 300 m: a shower of 6 mm is 7.2 mm at 800
                     // m.
                     return std::max(0.0, (event + shower) * (1.0 + 0.0004 * (s.z - 300.0)));
                   });
}

// Time series of the cells of the outlet and valley stations.
std::string SpecialOutputSection(const Catchment& k) {
  // These formulas and the rows below must follow Stations; changing one alone would move the
  // points off the stations.
  const auto x = [&](int c) { return std::to_string(std::lround(k.xll + (c + 0.5) * k.cellSize)); };
  const auto y = [&](int r) { return std::to_string(std::lround(k.yll + (k.nrows - r - 0.5) * k.cellSize)); };
  const int cc = k.ncols / 2;
  const std::string xs = x(cc) + "," + x(cc), ys = y(k.nrows - 3) + "," + y(k.nrows / 2);
  return "[special_output]\n"
         "1       point output on\n"
         "$time   time interval in minutes\n"
         "numfiles=1;\n"
         "{\n"
         "header=valley_points;\n"
         "filename=points.txt;\n"
         "entity{ID=[elevation_model]; Symbol=dem; Xcoords=" + xs + "; Ycoords=" + ys + ";}\n"
         "entity{ID=temperature; Symbol=T; Xcoords=" + xs + "; Ycoords=" + ys + ";}\n"
         "entity{ID=precipitation; Symbol=P; Xcoords=" + x(cc) + "; Ycoords=" + y(k.nrows / 2) + ";}\n"
         "}\n";
}

// The dates of July 2021 stand fixed in the text below, while the station files start at the date
// in k. Both must name the same day, and more than 31 days would give an end date that does not
// exist.
void WriteControlFile(const std::string& file, const Catchment& k) {
  std::ostringstream out;
  out << ControlFileHead(k, "", "0       third output switch\n")
      << "[meteo_data_count]\n2\n"
      << "\n"
      << "[meteo_names]\ntemperature\nprecipitation\n"
      << "\n"
      << MeteoSection("temperature", "temperature.dat", "air temperature in deg C", -60, 60) << "\n"
      << MeteoSection("precipitation", "precipitation.dat", "precipitation in mm per step", 0, 500) << "\n"
      << "[model_time]\n"
      << "1       start hour\n1       start day\n7       start month\n2021    start year\n"
      << "24      end hour\n" << k.days << "      end day\n7       end month\n2021    end year\n"
      << "\n"
      << DomainGridSections()
      << "[standard_grids]\n"
      << "3\n"
      << "$grids//landuse.asc landuse fillcode = 1; readcode = 1; writecode = 0;\n"
      << "$grids//soil.asc soil_types fillcode = 1; readcode = 1; writecode = 0;\n"
      << "albedo albedo fillcode = 0; readcode = 0; defaultValue = 0.2; writecode = 0;\n"
      << "\n"
      << "[variable_grids]\n1\n"
      << "surface_storage SurfStorSiltingUp 0 0   water stored on the surface [mm], starting at 0\n"
      << "0       not written\n0       not read\n"
      << "\n"
      << TableSections()
      << "[irrigation]\n0       irrigation off\n$time   time interval in minutes\n"
      << "\n"
      << "[radiation_correction]\n0       switch\n$time   time interval in minutes\n"
      << "\n"
      << PrecipitationCorrectionSection()
      << "\n"
      << "[RegionalSuperposition]\n0\n$time\n"
      << "\n"
      << "[evapotranspiration]\n0\n$time\n"
      << "\n"
      << "[snow_model]\n0\n$time\n"
      << "\n"
      << "[interception_model]\n0\n$time\n"
      << "\n"
      << "[SiltingUpModel]\n"
      << "1       silting-up of the soil surface on\n$time   time interval in minutes\n"
      << "1       method: built-in formulas\n"
      << "siltingup_disposition.tab 2024   statistics of the silting-up disposition: daily zone means\n"
      << "siltingup_runoff.tab 2024        statistics of the runoff from the silted surface (QDSU)\n"
      << "disposition.asc  silting-up disposition grid\n0        not written\n"
      << "rainpause.asc    rain pause grid\n0\n"
      << "ekin.asc         rain energy grid\n0\n"
      << "tsbb.asc         days since the last tillage grid\n0\n"
      << "qdsu.asc         runoff from the silted surface grid\n0\n"
      << "1 3      sub-basin codes of the minimum rain pause\n"
      << "0.25 0.5 minimum rain pause in days\n"
      << "0        storage grids are not read\n"
      << "\n"
      << "[unsatzon_model]\n0\n$time\n"
      << "\n"
      << "[SurfaceRoutingModel]\n0\n$time\n"
      << "\n"
      << "[groundwater_flow]\n0\n$time\n"
      << "\n"
      << "[routing_model]\n0\n$time\n"
      << "\n"
      << ClosingSections()
      << SpecialOutputSection(k);
  WriteText(file, out.str());
}

// A whole number and nothing else: atoi read "12abc" as 12 and "x" as 0.
bool WholeNumber(const std::string& text, long long& value) {
  // from_chars takes no leading blank or plus sign and reports an empty text or a number too large
  // for long long as an error. For "12abc" it stops at the "a" without an error, which the
  // comparison with end catches.
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc{} && stop == end;
}

int Refuse(const std::string& message) {
  std::cerr << "kavro_make_catchment: " << message << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage = "usage: kavro_make_catchment <folder> [columns rows [days]] [--every-submodel]";
  std::vector<std::string> args;
  bool everySubmodel = false;
  for (int i = 1; i < argc; ++i) {
    // The option may stand anywhere among the arguments; what remains is folder, columns, rows and
    // days by position. A folder name that starts with a minus and no digit after it is refused as
    // an unknown argument.
    const std::string arg = argv[i];
    if (arg == "--every-submodel")
      everySubmodel = true;
    // a negative number is a value, refused below by its range
    else if (arg.starts_with('-') && (arg.size() < 2 || !std::isdigit(static_cast<unsigned char>(arg[1]))))
      return Refuse("unknown argument " + arg + "; " + usage);
    else
      args.push_back(arg);
  }
  if (args.empty()) {
    std::cerr << usage << "\n";
    return 2;
  }
  // an empty name would put the grids into the current folder and the rest at the root
  if (args[0].empty()) return Refuse("an empty folder name: give a new or empty folder");
  if (args.size() == 2) return Refuse("columns " + args[1] + " without rows; " + usage);
  if (args.size() > 4) return Refuse("one argument too many: " + args[4] + "; " + usage);
  Catchment k;
  // Set before the numbers are read, so that days on the command line replace the 12.
  if (everySubmodel) {
    k.startMonth = 3;
    k.startDay = 15;
    k.days = 12;
  }
  // The plain control file covers July alone, hence 31 days.
  const int maxDays = everySubmodel ? 366 : 31;
  // from 5000 columns on the cells are 1 m and the valley no longer keeps its width
  const int maxSide = 5000;
  const std::string ranges = "columns and rows must be 4 to " + std::to_string(maxSide) + ", days 1 to " +
                             std::to_string(maxDays);
  const struct {
    const char* name;
    size_t index;
    // A reference into k, so an assignment through the table changes the catchment although the
    // table is const.
    int& value;
    int least, most;
  } numbers[] = {
      {"columns", 1, k.ncols, 4, maxSide}, {"rows", 2, k.nrows, 4, maxSide}, {"days", 3, k.days, 1, maxDays}};
  for (const auto& number : numbers) {
    if (number.index >= args.size()) continue;
    const std::string& text = args[number.index];
    long long value = 0;
    const std::string named = std::string(number.name) + " " + text + ": ";
    if (!WholeNumber(text, value)) return Refuse(named + "no whole number");
    // The range is checked on the long long, before the cast, so a number beyond int cannot wrap
    // round into the permitted range.
    if (value < number.least || value > number.most) return Refuse(named + ranges);
    number.value = static_cast<int>(value);
  }
  // keep the catchment's extent plausible at every size: about 5 x 4 km
  k.cellSize = std::max(1.0, std::round(5000.0 / k.ncols));
  const std::filesystem::path folder = args[0];
  // a write past `ulimit -f` fails as on a full disk, instead of killing the tool
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    // another catchment's files would be replaced by some of this one's and
    // mixed with the rest: only a folder without files is written into
    const std::string held = FirstFile(folder);
    // Nothing has been made yet at this point, so a refused folder stays as it was.
    if (!held.empty())
      throw WriteFailure{"the folder " + folder.string() + " holds files (" + held +
                         "): give a new or empty folder"};
    // derived grids are written under the output folder with the input's relative names
    for (const char* sub : {"grids", "output/grids", "meteo"}) {
      std::error_code error;
      std::filesystem::create_directories(folder / sub, error);
      if (error) throw WriteFailure{"cannot make the folder " + (folder / sub).string() + ": " + error.message()};
    }
    // The grids come first: Stations reads heights from k.dem, and the cell size and the number of
    // days must be final by now.
    MakeGrids(k);
    WriteAscii((folder / "grids/dem.asc").string(), k, k.dem, 1);
    WriteAscii((folder / "grids/zones.asc").string(), k, k.zones, 0);
    WriteAscii((folder / "grids/landuse.asc").string(), k, k.landuse, 0);
    WriteAscii((folder / "grids/soil.asc").string(), k, k.soil, 0);
    if (everySubmodel) {
      WriteEverySubmodel(folder.string(), k);
    } else {
      WriteMeteo(folder.string(), k);
      WriteControlFile((folder / "valley.ini").string(), k);
    }
    WriteText((folder / "output/grids/.keep").string(), "");
  } catch (const WriteFailure& failure) {
    std::cerr << "kavro_make_catchment: " << failure.message << "\n";
    return 1;
  }
  return 0;
}
