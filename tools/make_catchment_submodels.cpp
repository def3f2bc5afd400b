// The valley with every sub-model switched on: radiation correction,
// evapotranspiration, snow with a small glacier, interception, irrigation, silting-up, the soil
// model with heat transfer, surface routing, groundwater and the channel
// routing with a reservoir, an inflow and an abstraction. The weather of the
// period (from the middle of March) brings a cold front with snow, frosty
// clear days and a warm spell with rain on the snow, so that snow comes and
// goes. Every state a later run starts from is written at the end, the terms
// of the water balance every hour.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "make_catchment.h"

namespace catchment {
namespace {

// Writes the input files of a catchment run with every sub-model on, from a Catchment whose grids
// are already filled. WriteEverySubmodel drives it: MakeExtraGrids derives five more grids from
// zones, land use and elevation, WriteMeteo turns formulas over a day pattern into five station
// files, and WriteControlFile joins the text sections into valley.ini. The section functions
// return plain text and share no state; what ties them together is names, since file names, grid
// names, type codes and line counts in one section must agree with another section or with the
// files written here. The order of lines within a section is part of the format.
constexpr double kPi = 3.14159265358979;

// The weather of one day of a twelve-day pattern (repeated for longer runs).
struct DayWeather {
  // The mean belongs to hour 0 of the day; Temperature moves from it towards the next day's mean
  // as the hours pass.
  double temperature;  // daily mean at 300 m [deg C]
  double amplitude;    // half the diurnal range [K]
  double rain;         // precipitation at 300 m [mm/h] ...
  // Both ends count, so 15 to 17 is three wet hours. Dry days hold 0 and 0, which has no effect
  // because their rain is 0.
  int from, to;        // ... from hour to hour
  // A factor, not a cloud cover: 0.95 is a bright day and 0.3 a dull one. Radiation multiplies the
  // clear-sky value by it.
  double clouds;       // share of the clear-sky radiation that arrives
};

// Fields stand in the order temperature, amplitude, rain, from, to, clouds. Days 1, 3, 4 and 10
// are wet, and Humidity and Wind also take their wet-day values from rain being above 0. Day 3
// brings 1.6 mm/h from hour 6 to 20, which is 15 hours and 24 mm at 300 m. The number of rows must
// stay equal to the divisor in Weather.
const DayWeather kWeather[] = {
    {7, 5, 1.0, 15, 17, 0.6},  {5, 4, 0, 0, 0, 0.8},      {-1, 2, 1.6, 6, 20, 0.3},  {-3, 2, 0.8, 1, 8, 0.4},
    {-4, 5, 0, 0, 0, 0.95},    {-3, 6, 0, 0, 0, 0.95},    {0, 6, 0, 0, 0, 0.9},      {4, 6, 0, 0, 0, 0.9},
    {8, 5, 0, 0, 0, 0.8},      {10, 4, 2.5, 10, 18, 0.3}, {12, 6, 0, 0, 0, 0.9},     {13, 6, 0, 0, 0, 0.9},
};

// Days count from 1, so day 1 is row 0, day 12 is row 11 and day 13 is row 0 again. A day of 0
// would give index -1, so callers must start at 1.
const DayWeather& Weather(int day) { return kWeather[(day - 1) % 12]; }

// Adds three parts: a daily mean sliding towards the next day's, a sine over the day and a drop
// with height. Day 3 at hour 12 and 300 m: the mean is halfway between -1 and -3, so -2, plus 2
// times sin(45 degrees), about 1.41, gives -0.59 deg C.
double Temperature(const Station& s, int day, int hour) {
  // the daily means blend over the day, so that the front does not come as a step
  const double blend = hour / 24.0;
  // At hour 24 the blend is 1 and the mean is wholly that of the next day, which is where the next
  // day starts. Weather wraps round, so day + 1 also works on the last day of the pattern: day 12
  // slides from 13 to 7.
  const double mean = (1.0 - blend) * Weather(day).temperature + blend * Weather(day + 1).temperature;
  // The sine peaks at hour 15 and is lowest at hour 3. The amplitude is that day's own and is not
  // blended. The last term cools by 6.5 K per 1000 m above 300 m and warms stations below it.
  return mean + Weather(day).amplitude * std::sin((hour - 9) * kPi / 12.0) - 0.0065 * (s.z - 300.0);
}

// Gives the day's constant rate inside its wet hours and 0 outside them, scaled by station height.
// Rain or snow is not decided here: the values are total precipitation, and the snow section of
// the control file holds the temperature threshold.
double Precipitation(const Station& s, int day, int hour) {
  const DayWeather& w = Weather(day);
  const double p = hour >= w.from && hour <= w.to ? w.rain : 0.0;
  // Adds 8 percent per 100 m above 300 m: a station at 1000 m gets 1.56 times the rate, so 1.6
  // mm/h becomes about 2.5 mm/h. Stations below 300 m get less.
  return p * (1.0 + 0.0008 * (s.z - 300.0));
}

// Global radiation of the hour ending at `hour` [Wh/m2].
double Radiation(const Station&, int day, int hour) {
  // The half hour moves the sine to the middle of the hour that ends at `hour`. The curve crosses
  // zero at 6 and 18 o'clock, so hours 7 to 18 are positive: hour 12 gives 650 times sin(82.5
  // degrees), about 644, and hour 7 about 85.
  const double clear = 650.0 * std::sin((hour - 0.5 - 6.0) * kPi / 12.0);
  // The sine is negative at night, so the clamp to 0 is what makes the night dark. It comes before
  // the cloud factor, which is positive and leaves the 0 as it is.
  return std::max(0.0, clear) * Weather(day).clouds;
}

// The station is unnamed because height plays no part, but the parameter must stay:
// WriteStationFile takes one signature for all variables.
double Humidity(const Station&, int day, int hour) {
  // A day with any rain is humid in all its hours, also in those outside the from-to window.
  if (Weather(day).rain > 0.0) return 0.95;
  // On dry days the value swings between 0.80 at hour 5 and 0.50 at hour 17, close to opposite in
  // phase to the temperature.
  return 0.65 + 0.15 * std::cos((hour - 5) * kPi / 12.0);
}

// At 300 m the speed runs between 1 and 3 m/s on dry days, highest at hour 6 and lowest at hour
// 18, and between 3.5 and 5.5 m/s on days with rain. Each 1000 m of height adds 1 m/s.
double Wind(const Station& s, int day, int hour) {
  const double front = Weather(day).rain > 0.0 ? 2.5 : 0.0;
  return 2.0 + front + std::sin(hour * kPi / 12.0) + 0.001 * (s.z - 300.0);
}

// Takes the catchment as non-const because Stations asks for it that way. All five files share one
// station list, so their station columns describe the same places.
void WriteMeteo(const std::string& folder, Catchment& k) {
  const std::vector<Station> stations = Stations(k);
  // The five file names in this function are repeated in the MeteoSection calls of
  // WriteControlFile, so a renamed file has to be changed in both places. The units in the titles
  // match the descriptions there too.
  WriteStationFile(folder + "/meteo/temperature.dat", "air temperature [deg C]", k, stations, Temperature);
  WriteStationFile(folder + "/meteo/precipitation.dat", "precipitation [mm/h]", k, stations, Precipitation);
  WriteStationFile(folder + "/meteo/global_radiation.dat", "global radiation [Wh/m2]", k, stations, Radiation);
  WriteStationFile(folder + "/meteo/air_humidity.dat", "relative air humidity [1/1]", k, stations, Humidity);
  WriteStationFile(folder + "/meteo/wind_speed.dat", "wind speed [m/s]", k, stations, Wind);
}

// Grids beside the four of the plain example: the irrigated fields (the
// arable land of the lowest sub-basin), the river along the valley floor with
// its depth, width and sub-basin, and a small glacier at the head of the
// valley (ice above 1060 m, firn above 1095 m).
struct ExtraGrids {
  // Each grid has the size and row order of the catchment's own, row 0 in the north. Outside the
  // catchment all five hold kNodata. Inside it, irrigation and glacier hold a code of 0 or more,
  // while the river grids keep kNodata away from the river.
  std::vector<double> irrigation, riverDepth, riverWidth, riverLinks, glacier;
};

// Needs dem, zones and landuse already filled and of equal size, as the cell index is used on each
// of them. Changes nothing in the catchment; Valid is called on it as it stands.
ExtraGrids MakeExtraGrids(Catchment& k) {
  const size_t n = k.dem.size();
  // Starting from kNodata means the loop can simply skip cells outside the catchment and need not
  // touch the river grids of cells off the river.
  ExtraGrids g{std::vector<double>(n, kNodata), std::vector<double>(n, kNodata), std::vector<double>(n, kNodata),
               std::vector<double>(n, kNodata), std::vector<double>(n, kNodata)};
  // The river is two cells wide, columns cc - 1 and cc. With 50 columns these are 24 and 25, the
  // pair on either side of the middle line.
  const int cc = k.ncols / 2;
  for (int r = 0; r < k.nrows; ++r)
    for (int c = 0; c < k.ncols; ++c) {
      if (!k.Valid(r, c)) continue;
      const size_t i = static_cast<size_t>(r * k.ncols + c);
      // The 1 is the code of the single type in the irrigation table, and land use 4 is arable.
      // Other cells of the catchment get 0, which stands for not irrigated.
      g.irrigation[i] = k.zones[i] == 3 && k.landuse[i] == 4 ? 1 : 0;
      // Reads from left to right: outside sub-basin 1 or below 1060 m gives 0, then below 1095 m
      // gives 1 for ice, and the rest 2 for firn. In sub-basin 1 a cell at 1080 m becomes 1 and
      // one at exactly 1095 m becomes 2; in sub-basin 2 a cell at 1100 m stays 0.
      g.glacier[i] = k.zones[i] != 1 || k.dem[i] < 1060.0 ? 0 : k.dem[i] < 1095.0 ? 1 : 2;
      if (c == cc - 1 || c == cc) {
        g.riverDepth[i] = 1.0;
        g.riverWidth[i] = 2.0;
        // A river cell belongs to the channel of the sub-basin it lies in, so the link is the zone
        // code itself.
        g.riverLinks[i] = k.zones[i];
      }
    }
  return g;
}

// Areas of the three sub-basins [km2].
std::vector<double> SubbasinAreas(const Catchment& k) {
  // Four entries let the zone code 1 to 3 serve as the index; entry 0 stays 0. A zone code above 3
  // would need a longer vector, and further lines in RoutingSections.
  std::vector<double> area(4, 0.0);
  // Each cell adds 100 m x 100 m x 1e-6 = 0.01 km2, so 500 cells make 5 km2. The test against
  // kNodata must come before the index: -9999 turned into a size_t would point far outside the
  // vector.
  for (double z : k.zones)
    if (z != kNodata) area[static_cast<size_t>(z)] += k.cellSize * k.cellSize * 1e-6;
  return area;
}

// Fixed notation with four decimals, so areas appear in the routing lines without an exponent:
// 12.34 becomes 12.3400.
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", v);
  return text;
}

// The statistics code of a file: hourly sums for the terms of the water
// balance (`hourly`), `otherwise` for the rest.
std::string Code(const std::string& name, std::initializer_list<const char*> hourly, const char* otherwise) {
  // Compares whole names, not prefixes, and case counts. The left side is a std::string, so this
  // compares the characters and not the pointers.
  for (const char* h : hourly)
    if (name == h) return "4001";
  return otherwise;
}

// A grid or stack written at the end of the run: its name line with what it holds, then its write code.
std::string Grid(const char* name, const char* holds) {
  // The result holds two complete lines and ends in a line break, so the next piece of a section
  // can follow directly. Turning the name into a std::string first is what allows the + with the
  // literals after it.
  return std::string(name) + "   " + holds + "\n3       written at the end of the run\n";
}

// A grid not written: its name line with what it holds, then the write code 0.
std::string Unwritten(const char* name, const char* holds) {
  // Same two-line shape as Grid. A grid therefore keeps its place in the section even when it is
  // not written, and switching it on is a matter of swapping the function, not of adding lines.
  return std::string(name) + "   " + holds + "\n0       not written\n";
}

// Builds a fixed head, then a grid entry and a statistics line for each of six outputs, then the
// radiation and cloud parameters. The factors of methods 2 and 4 are written although method 1 is
// chosen, because they hold a place in the section.
std::string EvapotranspirationSection() {
  std::string s =
      "[evapotranspiration]\n"
      "1       on\n$time   time interval in minutes\n"
      "1       method: Penman-Monteith\n"
      // the monthly factors are read on past their line: their comments stand after "#"
      "1 1 1 1 1 1 1 1 1 1 1 1   # HAMON factors of January to December (method 2)\n"
      "0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2   # HAUDE factors of January to December (method 4)\n"
      "1.0     coast factor (WENDLING)\n";
  // One row of the table below. The name serves twice, as name.asc for the grid and name.tab for
  // the statistics; the other two are only descriptions.
  struct Output {
    const char* name;
    const char* grid;
    const char* statistics;
  };
  // The order of the rows is the order of the lines in the file. For etp the loop writes the line
  // etp.asc, its code 0 and then etp.tab 4024. Code picks 4001 for etr and snowevap, and the
  // descriptions say hourly for the same two: change both together, as nothing derives one from
  // the other.
  for (const Output& o : std::initializer_list<Output>{
           {"etp", "potential evapotranspiration grid: transpiration of the layers and soil evaporation [mm per step]",
            "daily sums per zone [mm]"},
           {"etr", "real evapotranspiration grid: transpiration, interception, soil and snow evaporation [mm per step]",
            "hourly sums per zone [mm]"},
           {"evap", "potential soil evaporation grid [mm per step]", "daily sums per zone [mm]"},
           {"evar", "real soil evaporation grid [mm per step]", "daily sums per zone [mm]"},
           {"snowevap", "snow evaporation grid [mm per step]", "hourly sums per zone [mm]"},
           {"eip", "potential interception evaporation grid [mm per step]", "daily sums per zone [mm]"}})
    s += Unwritten((std::string(o.name) + ".asc").c_str(), o.grid) + o.name + ".tab " +
         Code(o.name, {"etr", "snowevap"}, "4024") + "   " + o.statistics + "\n";
  s += "rgex.tab 0   statistics of the radiation corrected for slope and aspect: none\n"
       "0.25 0.5 0.25 0   RC: radiation ratio from relative sunshine s, RC0 + RC1 s + RC2 s^2 + RC3 s^3\n"
       "0.072 -0.808 1.749 -0.239   CS: relative sunshine from radiation ratio x, CS0 + CS1 x + CS2 x^2 + CS3 x^3\n"
       "0.7 0.05   mean and amplitude of the transmissivity of the atmosphere [-]\n"
       "1000   scale height of the temperature amplitude [m]\n"
       "0 0 0 0 0 0 0 0 0 0 0 0   daily temperature amplitude of January to December [K] (steps above 12 h)\n"
       "0.6 0.0   share of the amplitude added by day [-], its annual variability\n"
       "cloud.tab 0   statistics of the cloud factor: none\n";
  return s;
}

// The parameter lines come first and the outputs after them. The grids written at the end are the
// snow cover's own state (solid, liquid and total water, surface age) and the days of snow cover;
// rain, snowfall and outflow are only summed into tables.
std::string SnowSection() {
  std::string s =
      "[snow_model]\n"
      "1       on\n$time   time interval in minutes\n"
      "1       method: temperature index\n"
      "1.0     transition zone of rain and snow [K]\n"
      "0.5     T0R: rain above, snow below [deg C]\n"
      "0.0     T0: melt above [deg C]\n"
      "0.1     CWH: water holding capacity\n"
      "0.5     CRFR: refreezing coefficient\n"
      "3.0     C0: degree-day factor [mm/(K d)]\n"
      "2.0     C1\n0.5     C2\n0.01    z0\n1.0     RMFMIN\n3.0     RMFMAX\n"
      "0.45    ALBsnow_min\n0.85    ALBsnow_max\n";
  // Grid and Unwritten end their own lines, while the table lines between them carry their line
  // break in the literal. A break left out would join two entries into one line. The closing 0
  // starts the run without snow, whatever grids an earlier run has left.
  s += Unwritten("rain.asc", "rainfall grid [mm per step]") + "p_rain.tab 4001   hourly sums per zone [mm]\n" + Unwritten("snow.asc", "snowfall grid [mm per step]") + "p_snow.tab 4001   hourly sums per zone [mm]\n" +
       Grid("snowdays.asc", "days of snow cover in the step [d]: 1/24 a snow-covered hour") +
       "p_snowdays.tab 2024   daily means per zone [d per step]\n" +
       Grid("snowage.asc", "age of the snow surface [d]") + "p_snowage.tab 2024   daily means per zone [d]\n" +
       "albedo.tab 2024   albedo of the snow: daily means per zone [-]\n" +
       Unwritten("snow_outflow.asc", "water leaving the snow cover, rain included [mm per step]") +
       "snow_outflow.tab 4001   hourly sums per zone [mm]\n" +
       Unwritten("snow_meltonly.asc",
                 "that outflow in the steps in which snow melted, not the melt alone [mm per step]") +
       "snow_meltonly.tab 4024   daily sums per zone [mm]\n" +
       Grid("snow_solid.asc", "frozen water of the snow cover [mm]") +
       Grid("snow_liquid.asc", "liquid water of the snow cover [mm]") +
       "snow_storage.tab 2001   water of the snow cover: hourly means per zone [mm]\n" +
       Grid("snow_total.asc", "all water of the snow cover [mm]") +
       "0       initial snow storages: empty\n";
  return s;
}

// Static glaciers melting by temperature index; their melt leaves through
// linear storages into the routing.
std::string GlacierSection() {
  // The glacier cells come from the grid ice_firn, where 1 is ice and 2 is firn. The storage
  // constants count steps, so with hourly steps 50 for firn is about two days; a change of step
  // length changes their meaning. All three storages start empty.
  return "[ice_firn]\n"
         "1       method: static glaciers, temperature index\n"
         "6.0     DDFice [mm/(K d)]\n4.0     DDFfirn\n3.0     DDFsnow\n2.0     MF\n"
         "0.01    Aice_min\n0.02    Aice_max\n0.005   Asnow_min\n0.01    Asnow_max\n"
         "10      kice_els [steps]\n50      kfirn_els\n5       ksnow_els\n"
         "0       initial Qice_els\n0       initial Qfirn_els\n0       initial Qsnow_els\n"
         "glacier_firnmelt.asc   melt of the firn grid [mm per step]\n0       not written\n"
         "glacier_qfirn.tab 4001   firn melt: hourly sums per sub-basin [mm]\n"
         "glacier_icemelt.asc   melt of the ice grid [mm per step]\n0       not written\n"
         "glacier_qice.tab 4001   ice melt: hourly sums per sub-basin [mm]\n"
         "glacier_runoff.tab 4001   glacier runoff out of the three storages: hourly sums per sub-basin [mm]\n";
}

// The capacity grows with the leaf area: at 0.2 mm per unit, a leaf area index of 5 holds 1 mm.
// The stored water is the state of this section and is the one grid here written at the end.
std::string InterceptionSection() {
  return "[interception_model]\n"
         "1       on\n$time   time interval in minutes\n"
         "1       method: after the snow model, evaporating within the potential transpiration\n"
         "throughfall.asc   water falling through the canopy [mm per step]\n0       not written\n"
         "throughfall.tab 4001   hourly sums per zone [mm]\n"
         "interception_evaporation.asc   evaporation from the leaves [mm per step]\n0       not written\n"
         "interception_evaporation.tab 4001   hourly sums per zone [mm]\n" +
         Grid("interception_storage.asc", "water held on the leaves [mm]") +
         "interception_storage.tab 2001   hourly means per zone [mm]\n"
         "0.2     storage per unit of leaf area [mm]\n"
         "0       initial storage: empty\n";
}

// With four sub-intervals an hourly step is looked at in quarters of an hour. The slope factor is
// not written here as a grid; the variable grid radiation_correction in WriteControlFile is what
// carries it to the end of the run.
std::string RadiationSection() {
  return "[radiation_correction]\n"
         "1       on\n$time   time interval in minutes\n"
         "1       method: slopes and shadows, no temperature correction\n"
         "corrected_temperature.asc   air temperature corrected by the radiation (methods 2 and 4) [deg C]\n"
         "0       not written\n"
         "2.0     temperature correction scale [K]\n"
         "radiation_correction.asc   factor of the radiation for slope, aspect and shadow [-]\n"
         "0       not written\n"
         "shadow.asc   shadow: 1 in the shadow of the terrain, else 0\n"
         "0       not written\n"
         "1       recomputed every step\n"
         "4       sub-intervals per step\n";
}

// Returns two sections, the switch with its tables and the list of types, parted by the blank line
// in the text. Type code 1 is the value MakeExtraGrids puts on irrigated cells.
std::string IrrigationSections() {
  // Each date is a triple of month, day and amount, so 3 24 6 and 3 25 6 give 12 mm in all, and
  // the 2 before them must equal the number of triples. The dates fall in the run only if the
  // catchment's start is set to suit: its default start of 1 July with 31 days never reaches
  // March.
  return "[irrigation]\n"
         "1       on\n$time   time interval in minutes\n"
         "irrigation_groundwater.tab 4024   water taken from the groundwater: daily sums per zone [mm]\n"
         "irrigation_surface.tab 4024   water taken from the rivers: daily sums per zone [mm]\n"
         "\n"
         "[irrigation_table]\n"
         "1       number of irrigation types\n"
         // the next type is read right after a type's values: the comment stands after "#"
         "1 sprinkler 1 2 20 3.45 2  3 24 6  3 25 6   # code, name, method 1: on fixed dates, water from the rivers (2), "
         "suction limits dry 20 m and wet 3.45 m, 2 dates: 24 March 6 mm, 25 March 6 mm\n";
}

// The two codes 1 and 3 are followed by a line of two values, one for each column. Four grids are
// written at the end as state; the runoff is only summed into its table.
std::string SiltingUpSection() {
  return "[SiltingUpModel]\n"
         "1       silting-up of the soil surface on\n$time   time interval in minutes\n"
         "1       method: built-in formulas\n"
         "siltingup_disposition.tab 2024   statistics of the silting-up disposition: daily zone means\n"
         "siltingup_runoff.tab 4024        statistics of the runoff from the silted surface (QDSU)\n"
         "disposition.asc  silting-up disposition grid\n3        written at the end of the run\n"
         "rainpause.asc    rain pause grid\n3        written at the end of the run\n"
         "ekin.asc         rain energy grid\n3        written at the end of the run\n"
         "tsbb.asc         days since the last tillage grid\n3        written at the end of the run\n"
         "qdsu.asc         runoff from the silted surface grid\n0        not written\n"
         "1 3      sub-basin codes of the minimum rain pause\n"
         "0.25 0.5 minimum rain pause in days\n"
         "0        storage grids are not read\n";
}

// The switches at the top depend on grids listed in WriteControlFile: ponding uses
// max_ponding_storage, 0.005 m or 5 mm. Drainage and the clay layer are off, so drainage_depth and
// clay_depth are 0 there and soil_qdrain.tab has code 0. Turning either on means setting its depth
// as well.
std::string SoilSection() {
  std::string s =
      "[unsatzon_model]\n"
      "1       on\n$time   time interval in minutes\n"
      "2       method: finite differences with a fixed time step\n"
      "2       surface water interaction: rivers drain the soil and seep into it\n"
      "1       ponding with the grid max_ponding_storage\n"
      "0       drainage\n"
      "0       clay layer\n"
      "1e-9    k_sat of the clay layer (m/s)\n"
      "2       ini_gw_level: the groundwater table at half the profile\n"
      "soil_qdrain.tab 0           drainage statistics: none (drainage is off)\n"
      "soil_gwstand.tab 2024       depth of the groundwater table: daily means per sub-basin [m, negative below the "
      "surface]\n"
      "soil_gwn.tab 4024           groundwater recharge: daily sums per sub-basin [mm]\n"
      "soil_sb1.tab 2024           relative soil moisture of the root zone, its mean water content: daily means "
      "per sub-basin [m3/m3]\n"
      "soil_sb2.tab 2001           soil water of the whole profile: hourly means per sub-basin [mm]\n"
      "soil_root.tab 0             root depth statistics: none\n"
      "soil_infex.tab 4024         infiltration excess: daily sums per sub-basin [mm]\n"
      "soil_pond.tab 2001          water in the ponds: hourly means per sub-basin [mm]\n"
      "soil_qd.tab 4024            direct flow: daily sums per sub-basin [mm]\n"
      "soil_qi.tab 4024            interflow: daily sums per sub-basin [mm]\n"
      "soil_qb.tab 4024            baseflow: daily sums per sub-basin [mm]\n"
      "soil_qg.tab 4024            total runoff: daily sums per sub-basin [mm]\n"
      "soil_gwin.tab 4024          river water seeping into the soil: daily sums per sub-basin [mm]\n"
      "soil_gwex.tab 4024          groundwater leaving into the rivers: daily sums per sub-basin [mm]\n"
      "soil_macro.tab 0            macropore infiltration statistics: none\n"
      "soil_infilt.tab 4024        total infiltration: daily sums per sub-basin [mm]\n" +
      Unwritten("soil_sb1.asc", "relative soil moisture of the root zone, its mean water content [m3/m3]") +
      Unwritten("soil_sb2.asc", "soil water of the whole profile [mm]") +
      Unwritten("soil_root.asc", "root depth [mm]") +
      Grid("soil_theta.stk", "water content of each layer [m3/m3]") +
      Grid("soil_hh.stk", "hydraulic head of each layer [m]") +
      Grid("soil_hgeo.stk", "elevation of the surface and of each layer's bottom [m]") +
      Grid("soil_qdown.stk", "water flux through each layer's bottom [m/s]") +
      Grid("soil_gwstand.asc", "depth of the groundwater table [m, negative below the surface]") +
      Grid("soil_gwtheta.asc", "water content of the layer of the groundwater table [m3/m3]") +
      Unwritten("soil_gwn.asc", "groundwater recharge [mm per step]") +
      Grid("soil_gwlevel.asc", "number of the layer of the groundwater table") +
      Unwritten("soil_qdrain.asc", "drainage flow [mm per step]") +
      Unwritten("soil_satt.asc", "mark of saturated infiltration") +
      Unwritten("soil_infex.asc", "infiltration excess [mm per step]") +
      Unwritten("soil_qd.asc", "direct flow [mm per step]") + Unwritten("soil_qi.asc", "interflow [mm per step]") +
      Grid("soil_baseflow.asc", "exchange with the groundwater model, negative rising into the profile [m/s]") +
      Unwritten("soil_gwin.asc", "river water seeping into the soil [mm per step]") +
      Unwritten("soil_gwex.asc", "groundwater leaving into the rivers [mm per step]") +
      Grid("soil_pond.asc", "water in the pond [mm]") +
      Unwritten("soil_uprise.asc", "capillary rise into the root zone [mm per step]") +
      Unwritten("soil_percol.asc", "percolation out of the root zone [mm per step]") +
      Unwritten("soil_macro.asc", "macropore infiltration [mm per step]") +
      Unwritten("soil_irrig.asc", "irrigation water [mm per step]") +
      "0 0                         control point: none\n"
      "soil_qbottom.txt            control-point file: flux through each layer's bottom\n"
      "soil_theta.txt              control-point file: water content of each layer\n"
      "soil_hhyd.txt               control-point file: hydraulic head of each layer\n"
      "soil_other.txt              control-point file: the cell's other values\n"
      "soil_etr.txt                control-point file: evaporation and transpiration of each layer\n"
      "soil_interflow.txt          control-point file: interflow of each layer\n"
      "1 3                         sub-basin codes\n"
      "3 3                         kelsqd (h)\n"
      "8 8                         kelsqi (h)\n"
      "14 14                       drainage density\n"
      "0.4 0.4                     kelsqlat (m)\n"
      "0.01 0.01                   maximum baseflow (mm per step)\n"
      "0.1 0.1                     surface-runoff fraction of snowmelt\n"
      "0                           storage read mode: cold start\n"
      "state.txt                   storage content file\n";
  return s;
}

// The lower boundary follows the height of the cell: 10.5 - 0.006 x 300 gives 8.7 deg C at 300 m
// and 4.5 deg C at 1000 m. The longest heat step of 1800 s means at least two heat steps in an
// hour, and the shortest of 60 s at most sixty.
std::string HeatTransferSection() {
  return "[heat_transfer]\n"
         "1       on\n"
         "12      method: implicit, heat carried by water\n"
         "7       read and not used\n8       read and not used\n"
         "10.5    dTModLowBoundBase: temperature of the lower boundary at sea level [deg C]\n"
         "-0.006  dTModLapseRate: its change with elevation [K/m]\n"
         "810     dTModCDrySoil: heat capacity of dry soil [J/(kg K)]\n"
         "1510    dTModRhoDrySoil: density of dry soil [kg/m3]\n"
         "0.6     dTModLamDrySoil: heat conductivity of dry soil [W/(m K)]\n"
         "2e-10   dTModKmin: smallest hydraulic conductivity of frozen soil [m/s]\n"
         "0.56    dTModLamWat: heat conductivity of water [W/(m K)]\n"
         "2.3     dTModLamIce: heat conductivity of ice [W/(m K)]\n"
         "4180    dTModCWater: heat capacity of water [J/(kg K)]\n"
         "1950    dTModCIce20: heat capacity of ice at -20 deg C [J/(kg K)]\n"
         "2100    dTModCIce0: heat capacity of ice at 0 deg C [J/(kg K)]\n"
         "333000  dTModLatHeat: latent heat of fusion [J/kg]\n"
         "999     dTModRhoWater: density of water [kg/m3]\n"
         "1.3     dTModFactor: factor of the unfrozen share of frozen soil [-]\n"
         "0.4     dTModSEForStat: unfrozen share that marks the thaw front [-]\n"
         "60      dTModShortestStep: shortest heat step [s]\n"
         "1800    dTModLongestStep: longest heat step [s]\n"
         "0.8     dTModNFactorFreezing: n-factor of freezing where the land use gives none [-]\n"
         "1.2     dTModNFactorThawing: n-factor of thawing where the land use gives none [-]\n"
         "soil_temperature.txt   control-point file\n"
         "soil_thaw.tab 2024     thaw depth statistics\n" +
         Grid("soil_temperature.stk", "soil temperature of each layer [deg C]") +
         Grid("soil_thaw.asc", "depth of the thaw front [m, negative below the surface; 0 without frost]");
}

// The velocity entry is written out by hand in the two-line shape of Grid because its second line
// says more. Sub-steps between 60 and 600 s split an hour into 6 to 60 parts. Direct runoff is
// summed by day, while interflow, baseflow and total runoff are summed by hour.
std::string SurfaceRoutingSection() {
  return "[SurfaceRoutingModel]\n"
         "1       on\n$time   time interval in minutes\n"
         "2       flow paths: eight neighbours by slope\n"
         "surface_qd.tab 4024   direct runoff to the rivers: daily sums per sub-basin [mm]\n"
         "surface_qi.tab 4001   interflow to the rivers: hourly sums per sub-basin [mm]\n"
         "surface_qb.tab 4001   baseflow to the rivers: hourly sums per sub-basin [mm]\n"
         "surface_qg.tab 4001   total runoff to the rivers: hourly sums per sub-basin [mm]\n"
         "surface_velocity.stk   flow velocity towards the eight neighbours [m/s]\n"
         "3       written at the end of the run: the velocities the next run starts from\n"
         "surface_flux.stk   flux towards the eight neighbours\n0       not written\n"
         "0.001   maximum iteration error of the drag [m]\n20      its iteration steps\n"
         "1e-9    maximum iteration error of the velocity [m/s]\n100     its iteration steps\n"
         "60      shortest sub-step [s]\n600     longest sub-step [s]\n"
         "0.01    smallest depth with crop roughness [m]\n"
         "1       concentration factor [-]\n"
         "0       start state: cold\n"
         "surface_storage.tab 2001   water on the surface: hourly means per sub-basin [mm]\n";
}

// One layer goes with the single set of outputs ending in _1 here and the grids ending in _1 among
// the standard grids; the layer number is part of those names. The heads start from the soil
// model's groundwater table, so its ini_gw_level setting also fixes the start of this section.
std::string GroundwaterSection() {
  return "[groundwater_flow]\n"
         "1       on\n$time   time interval in minutes\n"
         "1       method: point iteration with over-relaxation\n"
         "200     maximum iterations\n1e-6    maximum error [m]\n1.0     alpha: time weight of the solver [-]\n"
         "1.2     SOR parameter: over-relaxation [-]\n"
         "0       heads: computed from the soil model's groundwater table\n"
         "1       layers\n"
         "0 0     control point: none\n"
         "gw_point.txt   control-point file\n" +
         Grid("gw_head_1.asc", "groundwater head of layer 1 [m]") +
         Unwritten("gw_flow_x_1.asc", "flow of layer 1 to the east neighbour") +
         Unwritten("gw_flow_y_1.asc", "flow of layer 1 to the south neighbour") +
         Unwritten("gw_balance_1.asc", "balance of layer 1");
}

// The three sub-basins routed down the valley (1 into 2 into 3): a constant
// inflow from a neighbouring valley at the head, a reservoir at the outlet of
// the middle sub-basin and an abstraction at the outlet.
std::string RoutingSections(const Catchment& k) {
  // Index 1 to 3 are the areas of the sub-basins alone. The routing needs the area drained at each
  // outlet, so they are summed downstream below: areas of 5, 7 and 6 km2 would be written as 5, 12
  // and 18.
  const std::vector<double> a = SubbasinAreas(k);
  // One channel for the inflow and both links between sub-basins, so a change here reaches all
  // three lines. The leading blank parts it from the text before it, and each user adds its own A=
  // after it.
  const std::string channel = " kh=2 kv=10 bm=5 bf=40 dmax=1 Mm=30 Mf=15 I=0.01 L=2000";
  // Each TG line opens a sub-basin, and the lines up to the next TG belong to it, so the reservoir
  // sits in the middle one. An OL line repeats the drained area of the sub-basin it names. The
  // reservoir starts at 50000 m3, a row of its rule table, and so lets out 0.02 m3/s, as much as
  // the constant inflow at the head. The 3 above that table must match its rows.
  return "[routing_model]\n"
         "1       on\n$time   time interval in minutes\n"
         "1 1000 20 4    qMin, qMax [l/s/km2], discharge intervals, time splitting\n"
         "discharge.tab 4001   routed discharge of every hour per routing sub-basin [m3/s]\n"
         "none.txt       no observed discharge\n"
         "0              observed columns\n"
         "0              goodness-of-fit offset\n"
         // a routing description reads every "=" and keyword of its lines: the comments stand after "#"
         "TG 1 (head) A=" + Number(a[1]) + " F=1   # routing sub-basin 1: area [km2] and area factor\n"
         "ZL 1 mode = constant 0.02 (spring from the neighbouring valley)" + channel +
         " A=1   # inflow 1 [m3/s] and its channel: storage constants of channel and flood plain [h], their widths [m], "
         "channel depth [m], their Manning-Strickler coefficients, slope [-], length [m], catchment [km2]\n"
         "TG 2 (middle) A=" + Number(a[1] + a[2]) + " F=1   # routing sub-basin 2: area [km2] and area factor\n"
         "OL 1" + channel + " A=" + Number(a[1]) +
         "   # the outflow of sub-basin 1 through a channel with the values of the ZL line\n"
         "SP 1 file = reservoir_1.txt V0 = 50000 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 600   # reservoir 1: its result file, "
         "volume at the start [m3], tracer concentrations, shortest internal step [s]\n"
         "TG 3 (outlet) A=" + Number(a[1] + a[2] + a[3]) + " F=1   # routing sub-basin 3: area [km2] and area factor\n"
         "OL 2" + channel + " A=" + Number(a[1] + a[2]) + "   # the outflow of sub-basin 2 through a channel\n"
         "AL 1 (mode = extern water_works.txt 0.01 0.5 0.05 m3/s)   # abstraction 1 out of the model into its result "
         "file: above the threshold 0.01 it takes the share 0.5, at most 0.05\n"
         "\n"
         "[abstraction_rule_reservoir_1]\n"
         "3              rows of volume [m3] and outflow [m3/s]\n"
         "0 0            empty: no outflow\n"
         "50000 0.02     the volume at the start\n"
         "200000 0.5     full\n";
}

// Works out the first and last day, joins all sections in memory and writes the file in one go.
// The sections take their blank separating line from here, except those from the shared helpers
// that bring their own.
void WriteControlFile(const std::string& file, const Catchment& k) {
  std::ostringstream out;
  char period[512];
  // The run begins with hour 1 because an hour marks the end of its step: hour 1 of the first day
  // is the first step, and hour 24 of the last day closes the period.
  std::snprintf(period, sizeof period,
                "[model_time]\n1       start hour\n%d       start day\n%d       start month\n%d    start year\n",
                k.startDay, k.startMonth, k.startYear);
  // the end of the period
  int y = k.startYear, m = k.startMonth, d = k.startDay;
  // Steps one day at a time, days - 1 times, as the first day counts too: 31 days from 15 March
  // end on 14 April. After the last day of a month d returns to 1; in December the comma
  // expression raises the year and gives month 1. With one day the end is the start.
  for (int i = 1; i < k.days; ++i)
    if (++d > MonthLength(y, m)) d = 1, m = m == 12 ? (++y, 1) : m + 1;
  char end[256];
  std::snprintf(end, sizeof end, "24      end hour\n%d       end day\n%d       end month\n%d    end year\n", d, m, y);
  // Several counts are written as text and must follow the lines below them: 5 variables, each
  // with a name line and a MeteoSection, 19 standard grids and 4 variable grids of three lines.
  // The lines with readcode = 1 name files under grids, which have to be those written by
  // WriteEverySubmodel and its caller; those with readcode = 0 carry a constant default instead.
  out << ControlFileHead(k, " with every sub-model", "1       discharge in m3/s\n")
      << "[meteo_data_count]\n5       number of meteorological variables, one section each\n"
      << "\n"
      << "[meteo_names]\n"
      << "temperature        air temperature [deg C]\n"
      << "precipitation      precipitation [mm per step]\n"
      << "global_radiation   global radiation [Wh/m2 per step]\n"
      << "air_humidity       relative air humidity [0..1]\n"
      << "wind_speed         wind speed [m/s]\n"
      << "\n"
      << MeteoSection("temperature", "temperature.dat", "air temperature in deg C", -60, 60) << "\n"
      << MeteoSection("precipitation", "precipitation.dat", "precipitation in mm per step", 0, 500) << "\n"
      << MeteoSection("global_radiation", "global_radiation.dat", "global radiation in Wh/m2", 0, 1400) << "\n"
      << MeteoSection("air_humidity", "air_humidity.dat", "relative humidity", 0.01, 1) << "\n"
      << MeteoSection("wind_speed", "wind_speed.dat", "wind speed in m/s", 0.1, 60) << "\n"
      << period << end << "\n"
      << DomainGridSections()
      << "[standard_grids]\n"
      << "19      number of grid lines that follow\n"
      // a grid line is searched for its keys: the comments stand after "#"
      << "$grids//zones.asc zonegrid_soilmodel fillcode = 0; readcode = 1; writecode = 0;   # sub-basins of the soil "
         "model\n"
      << "$grids//landuse.asc landuse fillcode = 1; readcode = 1; writecode = 0;   # land-use codes of [landuse_table]\n"
      << "$grids//soil.asc soil_types fillcode = 1; readcode = 1; writecode = 0;   # soil codes of [soil_table]\n"
      << "$grids//irrigation.asc irrigation_codes fillcode = 0; readcode = 1; writecode = 0;   # irrigation types of "
         "[irrigation_table], 0 not irrigated\n"
      << "$grids//river_depth.asc river_depth fillcode = 0; readcode = 1; writecode = 0;   # depth of the river bed "
         "below the surface [m]\n"
      << "$grids//river_width.asc river_width fillcode = 0; readcode = 1; writecode = 0;   # width of the river [m]\n"
      << "$grids//river_links.asc river_links fillcode = 0; readcode = 1; writecode = 0;   # sub-basin whose channel "
         "a river cell belongs to\n"
      << "$grids//glacier.asc ice_firn fillcode = 0; readcode = 1; writecode = 0;   # glacier: 0 none, 1 ice, 2 firn\n"
      << "kol kolmation fillcode = 0; readcode = 0; defaultValue = 1e-6; writecode = 0;   # leakage coefficient of the "
         "river bed [1/s]\n"
      << "albedo albedo fillcode = 0; readcode = 0; defaultValue = 0.2; writecode = 0;   # albedo of the ground [-]\n"
      << "pond max_ponding_storage fillcode = 0; readcode = 0; defaultValue = 0.005; writecode = 0;   # largest depth "
         "of the ponds [m]\n"
      << "at aquifer_thickness_1 fillcode = 0; readcode = 0; defaultValue = 10; writecode = 0;   # thickness of aquifer "
         "layer 1 [m]\n"
      << "kx gw_k_x_1 fillcode = 0; readcode = 0; defaultValue = 1e-4; writecode = 0;   # its hydraulic conductivity "
         "west-east [m/s]\n"
      << "ky gw_k_y_1 fillcode = 0; readcode = 0; defaultValue = 1e-4; writecode = 0;   # its hydraulic conductivity "
         "north-south [m/s]\n"
      << "sc gw_storage_coeff_1 fillcode = 0; readcode = 0; defaultValue = 0.1; writecode = 0;   # its storage "
         "coefficient [-]\n"
      << "fh gw_boundary_fix_h_1 fillcode = 0; readcode = 0; defaultValue = -9999; writecode = 0;   # fixed head [m], "
         "-9999 none\n"
      << "fq gw_boundary_fix_q_1 fillcode = 0; readcode = 0; defaultValue = -9999; writecode = 0;   # fixed inflow "
         "[m/s], -9999 none\n"
      << "dd drainage_depth fillcode = 0; readcode = 0; defaultValue = 0; writecode = 0;   # depth of the drains [m] "
         "(drainage off)\n"
      << "cd clay_depth fillcode = 0; readcode = 0; defaultValue = 0; writecode = 0;   # depth of a clay layer [m] "
         "(clay layer off)\n"
      << "\n"
      << "[variable_grids]\n4       number of variable grids, three lines each\n"
      << "surface_storage SurfStorSiltingUp 0 0   water stored on the surface [mm], starting at 0\n"
      << "3       written at the end of the run\n0       not read\n"
      << "sunshine SSDTemp 0 0.5   mean sunshine of the last daylight period, lighting the night\n"
      << "3       written at the end of the run\n0       not read\n"
      << "sunshine_steps SSDTempSteps 0 0   daylight steps summed in SSDTemp (0 in the dark)\n"
      << "3       written at the end of the run\n0       not read\n"
      << "radiation_factor radiation_correction 0 1   slope factor of the radiation, held through the night\n"
      << "3       written at the end of the run\n0       not read\n"
      << "\n"
      << TableSections()
      << IrrigationSections() << "\n"
      << RadiationSection() << "\n"
      << PrecipitationCorrectionSection()
      << "\n"
      << "[RegionalSuperposition]\n0       regional superposition off\n$time   time interval in minutes\n"
      << "\n"
      << EvapotranspirationSection() << "\n"
      << SnowSection() << "\n"
      << GlacierSection() << "\n"
      << InterceptionSection() << "\n"
      << SiltingUpSection() << "\n"
      << SoilSection() << "\n"
      << HeatTransferSection() << "\n"
      << SurfaceRoutingSection() << "\n"
      << GroundwaterSection() << "\n"
      << RoutingSections(k) << "\n"
      << ClosingSections()
      << "[special_output]\n0       no point output\n$time   time interval in minutes\n";
  // Nothing touches the disk before this point. A failure to write surfaces as WriteFailure and is
  // passed on to the caller.
  WriteText(file, out.str());
}

}  // namespace

// Expects a catchment with its grids made and its start date set, and writes the five extra grids,
// the weather and the control file. The elevation, zone, land-use and soil grids are not written
// here, though the control file refers to them, so the caller has to supply them under the same
// folder.
void WriteEverySubmodel(const std::string& folder, Catchment& k) {
  const ExtraGrids g = MakeExtraGrids(k);
  // Codes are written with no decimals and the river's depth and width with one. The file names
  // must match the $grids lines of WriteControlFile.
  WriteAscii(folder + "/grids/irrigation.asc", k, g.irrigation, 0);
  WriteAscii(folder + "/grids/river_depth.asc", k, g.riverDepth, 1);
  WriteAscii(folder + "/grids/river_width.asc", k, g.riverWidth, 1);
  WriteAscii(folder + "/grids/river_links.asc", k, g.riverLinks, 0);
  WriteAscii(folder + "/grids/glacier.asc", k, g.glacier, 0);
  WriteMeteo(folder, k);
  // The control file comes last: if an earlier write throws, no new valley.ini is made that points
  // to files not yet there.
  WriteControlFile(folder + "/valley.ini", k);
}

}  // namespace catchment
