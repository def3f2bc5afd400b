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
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "make_catchment.h"

namespace catchment {
namespace {

constexpr double kPi = 3.14159265358979;

// The weather of one day of a twelve-day pattern (repeated for longer runs).
struct DayWeather {
  double temperature;  // daily mean at 300 m [deg C]
  double amplitude;    // half the diurnal range [K]
  double rain;         // precipitation at 300 m [mm/h] ...
  int from, to;        // ... from hour to hour
  double clouds;       // share of the clear-sky radiation that arrives
};

const DayWeather kWeather[] = {
    {7, 5, 1.0, 15, 17, 0.6},  {5, 4, 0, 0, 0, 0.8},      {-1, 2, 1.6, 6, 20, 0.3},  {-3, 2, 0.8, 1, 8, 0.4},
    {-4, 5, 0, 0, 0, 0.95},    {-3, 6, 0, 0, 0, 0.95},    {0, 6, 0, 0, 0, 0.9},      {4, 6, 0, 0, 0, 0.9},
    {8, 5, 0, 0, 0, 0.8},      {10, 4, 2.5, 10, 18, 0.3}, {12, 6, 0, 0, 0, 0.9},     {13, 6, 0, 0, 0, 0.9},
};

const DayWeather& Weather(int day) { return kWeather[(day - 1) % 12]; }

double Temperature(const Station& s, int day, int hour) {
  // the daily means blend over the day, so that the front does not come as a step
  const double blend = hour / 24.0;
  const double mean = (1.0 - blend) * Weather(day).temperature + blend * Weather(day + 1).temperature;
  return mean + Weather(day).amplitude * std::sin((hour - 9) * kPi / 12.0) - 0.0065 * (s.z - 300.0);
}

double Precipitation(const Station& s, int day, int hour) {
  const DayWeather& w = Weather(day);
  const double p = hour >= w.from && hour <= w.to ? w.rain : 0.0;
  return p * (1.0 + 0.0008 * (s.z - 300.0));
}

// Global radiation of the hour ending at `hour` [Wh/m2].
double Radiation(const Station&, int day, int hour) {
  const double clear = 650.0 * std::sin((hour - 0.5 - 6.0) * kPi / 12.0);
  return std::max(0.0, clear) * Weather(day).clouds;
}

double Humidity(const Station&, int day, int hour) {
  if (Weather(day).rain > 0.0) return 0.95;
  return 0.65 + 0.15 * std::cos((hour - 5) * kPi / 12.0);
}

double Wind(const Station& s, int day, int hour) {
  const double front = Weather(day).rain > 0.0 ? 2.5 : 0.0;
  return 2.0 + front + std::sin(hour * kPi / 12.0) + 0.001 * (s.z - 300.0);
}

void WriteMeteo(const std::string& folder, Catchment& k) {
  const std::vector<Station> stations = Stations(k);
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
  std::vector<double> irrigation, riverDepth, riverWidth, riverLinks, glacier;
};

ExtraGrids MakeExtraGrids(Catchment& k) {
  const size_t n = k.dem.size();
  ExtraGrids g{std::vector<double>(n, kNodata), std::vector<double>(n, kNodata), std::vector<double>(n, kNodata),
               std::vector<double>(n, kNodata), std::vector<double>(n, kNodata)};
  const int cc = k.ncols / 2;
  for (int r = 0; r < k.nrows; ++r)
    for (int c = 0; c < k.ncols; ++c) {
      if (!k.Valid(r, c)) continue;
      const size_t i = static_cast<size_t>(r * k.ncols + c);
      g.irrigation[i] = k.zones[i] == 3 && k.landuse[i] == 4 ? 1 : 0;
      g.glacier[i] = k.zones[i] != 1 || k.dem[i] < 1060.0 ? 0 : k.dem[i] < 1095.0 ? 1 : 2;
      if (c == cc - 1 || c == cc) {
        g.riverDepth[i] = 1.0;
        g.riverWidth[i] = 2.0;
        g.riverLinks[i] = k.zones[i];
      }
    }
  return g;
}

// Areas of the three sub-basins [km2].
std::vector<double> SubbasinAreas(const Catchment& k) {
  std::vector<double> area(4, 0.0);
  for (double z : k.zones)
    if (z != kNodata) area[static_cast<size_t>(z)] += k.cellSize * k.cellSize * 1e-6;
  return area;
}

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", v);
  return text;
}

// The statistics code of a file: hourly sums for the terms of the water
// balance (`hourly`), `otherwise` for the rest.
std::string Code(const std::string& name, std::initializer_list<const char*> hourly, const char* otherwise) {
  for (const char* h : hourly)
    if (name == h) return "4001";
  return otherwise;
}

std::string Grid(const char* name) { return std::string(name) + "\n3       written at the end of the run\n"; }

std::string EvapotranspirationSection() {
  std::string s =
      "[evapotranspiration]\n"
      "1       on\n$time   time interval in minutes\n"
      "1       method: Penman-Monteith\n"
      "1 1 1 1 1 1 1 1 1 1 1 1\n"          // monthly HAMON factors
      "0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2\n"  // monthly HAUDE factors
      "1.0     coast factor (WENDLING)\n";
  for (const char* name : {"etp", "etr", "evap", "evar", "snowevap", "eip"})
    s += std::string(name) + ".asc\n0\n" + name + ".tab " + Code(name, {"etr", "snowevap"}, "4024") + "\n";
  s += "rgex.tab 0\n0.25 0.5 0.25 0\n0.072 -0.808 1.749 -0.239\n0.7 0.05\n1000\n0 0 0 0 0 0 0 0 0 0 0 0\n0.6 0.0\n"
       "cloud.tab 0\n";
  return s;
}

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
  for (const char* name : {"rain", "snow", "snowdays", "snowage"})
    s += (name[0] == 's' && name[4] ? Grid((std::string(name) + ".asc").c_str()) : std::string(name) + ".asc\n0\n") +
         "p_" + name + ".tab " + Code(name, {"rain", "snow"}, "2024") + "\n";
  s += "albedo.tab 2024\n"
       "snow_outflow.asc\n0\nsnow_outflow.tab 4001\n"
       "snow_meltonly.asc\n0\nsnow_meltonly.tab 4024\n" +
       Grid("snow_solid.asc") + Grid("snow_liquid.asc") +
       "snow_storage.tab 2001\n" +
       Grid("snow_total.asc") +
       "0       initial snow storages: empty\n";
  return s;
}

// Static glaciers melting by temperature index; their melt leaves through
// linear storages into the routing.
std::string GlacierSection() {
  return "[ice_firn]\n"
         "1       method: static glaciers, temperature index\n"
         "6.0     DDFice [mm/(K d)]\n4.0     DDFfirn\n3.0     DDFsnow\n2.0     MF\n"
         "0.01    Aice_min\n0.02    Aice_max\n0.005   Asnow_min\n0.01    Asnow_max\n"
         "10      kice_els [steps]\n50      kfirn_els\n5       ksnow_els\n"
         "0       initial Qice_els\n0       initial Qfirn_els\n0       initial Qsnow_els\n"
         "glacier_firnmelt.asc\n0\nglacier_qfirn.tab 4001\n"
         "glacier_icemelt.asc\n0\nglacier_qice.tab 4001\n"
         "glacier_runoff.tab 4001\n";
}

std::string InterceptionSection() {
  return "[interception_model]\n"
         "1       on\n$time   time interval in minutes\n"
         "1       method: after the snow model, evaporating within the potential transpiration\n"
         "throughfall.asc\n0\nthroughfall.tab 4001\n"
         "interception_evaporation.asc\n0\ninterception_evaporation.tab 4001\n" +
         Grid("interception_storage.asc") +
         "interception_storage.tab 2001\n"
         "0.2     storage per unit of leaf area [mm]\n"
         "0       initial storage: empty\n";
}

std::string RadiationSection() {
  return "[radiation_correction]\n"
         "1       on\n$time   time interval in minutes\n"
         "1       method: slopes and shadows, no temperature correction\n"
         "corrected_temperature.asc\n0\n"
         "2.0     temperature correction scale\n"
         "radiation_correction.asc\n0\n"
         "shadow.asc\n0\n"
         "1       recomputed every step\n"
         "4       sub-intervals per step\n";
}

std::string IrrigationSections() {
  return "[irrigation]\n"
         "1       on\n$time   time interval in minutes\n"
         "irrigation_groundwater.tab 4024\n"
         "irrigation_surface.tab 4024\n"
         "\n"
         "[irrigation_table]\n"
         "1\n"
         "1 sprinkler 1 2 20 3.45 2  3 24 6  3 25 6\n";
}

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
         "qdsu.asc         runoff from the silted surface grid\n0\n"
         "1 3      sub-basin codes of the minimum rain pause\n"
         "0.25 0.5 minimum rain pause in days\n"
         "0        storage grids are not read\n";
}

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
      "soil_qdrain.tab 0\n"
      "soil_gwstand.tab 2024\n"
      "soil_gwn.tab 4024\n"
      "soil_sb1.tab 2024\n"
      "soil_sb2.tab 2001\n"
      "soil_root.tab 0\n"
      "soil_infex.tab 4024\n"
      "soil_pond.tab 2001\n"
      "soil_qd.tab 4024\n"
      "soil_qi.tab 4024\n"
      "soil_qb.tab 4024\n"
      "soil_qg.tab 4024\n"
      "soil_gwin.tab 4024\n"
      "soil_gwex.tab 4024\n"
      "soil_macro.tab 0\n"
      "soil_infilt.tab 4024\n"
      "soil_sb1.asc\n0\nsoil_sb2.asc\n0\nsoil_root.asc\n0\n" +
      Grid("soil_theta.stk") + Grid("soil_hh.stk") + Grid("soil_hgeo.stk") +
      Grid("soil_qdown.stk") + Grid("soil_gwstand.asc") + Grid("soil_gwtheta.asc") + "soil_gwn.asc\n0\n" +
      Grid("soil_gwlevel.asc") +
      "soil_qdrain.asc\n0\nsoil_satt.asc\n0\nsoil_infex.asc\n0\nsoil_qd.asc\n0\nsoil_qi.asc\n0\n" +
      Grid("soil_baseflow.asc") + "soil_gwin.asc\n0\nsoil_gwex.asc\n0\n" + Grid("soil_pond.asc") +
      "soil_uprise.asc\n0\nsoil_percol.asc\n0\nsoil_macro.asc\n0\nsoil_irrig.asc\n0\n"
      "0 0                         control point: none\n"
      "soil_qbottom.txt\nsoil_theta.txt\nsoil_hhyd.txt\nsoil_other.txt\nsoil_etr.txt\nsoil_interflow.txt\n"
      "1 3                         sub-basin codes\n"
      "3 3                         kelsqd (h)\n"
      "8 8                         kelsqi (h)\n"
      "14 14                       drainage density\n"
      "0.4 0.4                     kelsqlat (h)\n"
      "0.01 0.01                   maximum baseflow\n"
      "0.1 0.1                     surface-runoff fraction of snowmelt\n"
      "0                           storage read mode: cold start\n"
      "state.txt                   storage content file\n";
  return s;
}

std::string HeatTransferSection() {
  return "[heat_transfer]\n"
         "1       on\n"
         "12      method: implicit, heat carried by water\n"
         "7\n8\n"
         "10.5    dTModLowBoundBase\n-0.006  dTModLapseRate\n810     dTModCDrySoil\n1510    dTModRhoDrySoil\n"
         "0.6     dTModLamDrySoil\n2e-10   dTModKmin\n0.56    dTModLamWat\n2.3     dTModLamIce\n"
         "4180    dTModCWater\n1950    dTModCIce20\n2100    dTModCIce0\n333000  dTModLatHeat\n"
         "999     dTModRhoWater\n1.3     dTModFactor\n0.4     dTModSEForStat\n60      dTModShortestStep\n"
         "1800    dTModLongestStep\n0.8     dTModNFactorFreezing\n1.2     dTModNFactorThawing\n"
         "soil_temperature.txt   control-point file\n"
         "soil_thaw.tab 2024     thaw depth statistics\n" +
         Grid("soil_temperature.stk") + Grid("soil_thaw.asc");
}

std::string SurfaceRoutingSection() {
  return "[SurfaceRoutingModel]\n"
         "1       on\n$time   time interval in minutes\n"
         "2       flow paths: eight neighbours by slope\n"
         "surface_qd.tab 4024\nsurface_qi.tab 4001\nsurface_qb.tab 4001\nsurface_qg.tab 4001\n"
         "surface_velocity.stk\n3       written at the end of the run: the velocities the next run starts from\n"
         "surface_flux.stk\n0\n"
         "0.001   maximum iteration error of the drag [m]\n20      its iteration steps\n"
         "1e-9    maximum iteration error of the velocity [m/s]\n100     its iteration steps\n"
         "60      shortest sub-step [s]\n600     longest sub-step [s]\n"
         "0.01    smallest depth with crop roughness [m]\n"
         "1       concentration factor\n"
         "0       start state: cold\n"
         "surface_storage.tab 2001\n";
}

std::string GroundwaterSection() {
  return "[groundwater_flow]\n"
         "1       on\n$time   time interval in minutes\n"
         "1       method\n200     maximum iterations\n1e-6    maximum error\n1.0     alpha\n1.2     SOR parameter\n"
         "0       heads: computed from the soil model's groundwater table\n"
         "1       layers\n"
         "0 0     control point: none\n"
         "gw_point.txt\n" +
         Grid("gw_head_1.asc") + "gw_flow_x_1.asc\n0\ngw_flow_y_1.asc\n0\ngw_balance_1.asc\n0\n";
}

// The three sub-basins routed down the valley (1 into 2 into 3): a constant
// inflow from a neighbouring valley at the head, a reservoir at the outlet of
// the middle sub-basin and an abstraction at the outlet.
std::string RoutingSections(const Catchment& k) {
  const std::vector<double> a = SubbasinAreas(k);
  const std::string channel = " kh=2 kv=10 bm=5 bf=40 dmax=1 Mm=30 Mf=15 I=0.01 L=2000";
  return "[routing_model]\n"
         "1       on\n$time   time interval in minutes\n"
         "1 1000 20 4    qMin, qMax [l/s/km2], discharge intervals, time splitting\n"
         "discharge.tab 4001\n"
         "none.txt       no observed discharge\n"
         "0              observed columns\n"
         "0              goodness-of-fit offset\n"
         "TG 1 (head) A=" + Number(a[1]) + " F=1\n"
         "ZL 1 mode = constant 0.02 (spring from the neighbouring valley)" + channel + " A=1\n"
         "TG 2 (middle) A=" + Number(a[1] + a[2]) + " F=1\n"
         "OL 1" + channel + " A=" + Number(a[1]) + "\n"
         "SP 1 file = reservoir_1.txt V0 = 50000 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 600\n"
         "TG 3 (outlet) A=" + Number(a[1] + a[2] + a[3]) + " F=1\n"
         "OL 2" + channel + " A=" + Number(a[1] + a[2]) + "\n"
         "AL 1 (mode = extern water_works.txt 0.01 0.5 0.05 m3/s)\n"
         "\n"
         "[abstraction_rule_reservoir_1]\n"
         "3              rows of volume [m3] and outflow [m3/s]\n"
         "0 0\n50000 0.02\n200000 0.5\n";
}

void WriteControlFile(const std::string& file, const Catchment& k) {
  std::ofstream out(file);
  char period[512];
  std::snprintf(period, sizeof period,
                "[model_time]\n1       start hour\n%d       start day\n%d       start month\n%d    start year\n",
                k.startDay, k.startMonth, k.startYear);
  // the end of the period
  int y = k.startYear, m = k.startMonth, d = k.startDay;
  for (int i = 1; i < k.days; ++i)
    if (++d > MonthLength(y, m)) d = 1, m = m == 12 ? (++y, 1) : m + 1;
  char end[256];
  std::snprintf(end, sizeof end, "24      end hour\n%d       end day\n%d       end month\n%d    end year\n", d, m, y);
  out << ControlFileHead(k, " with every sub-model", "1       discharge in m3/s\n")
      << "[meteo_data_count]\n5\n"
      << "\n"
      << "[meteo_names]\ntemperature\nprecipitation\nglobal_radiation\nair_humidity\nwind_speed\n"
      << "\n"
      << MeteoSection("temperature", "temperature.dat", "air temperature in deg C", -60, 60) << "\n"
      << MeteoSection("precipitation", "precipitation.dat", "precipitation in mm per step", 0, 500) << "\n"
      << MeteoSection("global_radiation", "global_radiation.dat", "global radiation in Wh/m2", 0, 1400) << "\n"
      << MeteoSection("air_humidity", "air_humidity.dat", "relative humidity", 0.01, 1) << "\n"
      << MeteoSection("wind_speed", "wind_speed.dat", "wind speed in m/s", 0.1, 60) << "\n"
      << period << end << "\n"
      << DomainGridSections()
      << "[standard_grids]\n"
      << "19\n"
      << "$grids//zones.asc zonegrid_soilmodel fillcode = 0; readcode = 1; writecode = 0;\n"
      << "$grids//landuse.asc landuse fillcode = 1; readcode = 1; writecode = 0;\n"
      << "$grids//soil.asc soil_types fillcode = 1; readcode = 1; writecode = 0;\n"
      << "$grids//irrigation.asc irrigation_codes fillcode = 0; readcode = 1; writecode = 0;\n"
      << "$grids//river_depth.asc river_depth fillcode = 0; readcode = 1; writecode = 0;\n"
      << "$grids//river_width.asc river_width fillcode = 0; readcode = 1; writecode = 0;\n"
      << "$grids//river_links.asc river_links fillcode = 0; readcode = 1; writecode = 0;\n"
      << "$grids//glacier.asc ice_firn fillcode = 0; readcode = 1; writecode = 0;\n"
      << "kol kolmation fillcode = 0; readcode = 0; defaultValue = 1e-6; writecode = 0;\n"
      << "albedo albedo fillcode = 0; readcode = 0; defaultValue = 0.2; writecode = 0;\n"
      << "pond max_ponding_storage fillcode = 0; readcode = 0; defaultValue = 0.005; writecode = 0;\n"
      << "at aquifer_thickness_1 fillcode = 0; readcode = 0; defaultValue = 10; writecode = 0;\n"
      << "kx gw_k_x_1 fillcode = 0; readcode = 0; defaultValue = 1e-4; writecode = 0;\n"
      << "ky gw_k_y_1 fillcode = 0; readcode = 0; defaultValue = 1e-4; writecode = 0;\n"
      << "sc gw_storage_coeff_1 fillcode = 0; readcode = 0; defaultValue = 0.1; writecode = 0;\n"
      << "fh gw_boundary_fix_h_1 fillcode = 0; readcode = 0; defaultValue = -9999; writecode = 0;\n"
      << "fq gw_boundary_fix_q_1 fillcode = 0; readcode = 0; defaultValue = -9999; writecode = 0;\n"
      << "dd drainage_depth fillcode = 0; readcode = 0; defaultValue = 0; writecode = 0;\n"
      << "cd clay_depth fillcode = 0; readcode = 0; defaultValue = 0; writecode = 0;\n"
      << "\n"
      << "[variable_grids]\n4\n"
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
      << "[RegionalSuperposition]\n0\n$time\n"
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
      << "[special_output]\n0       no point output\n$time\n";
}

}  // namespace

void WriteEverySubmodel(const std::string& folder, Catchment& k) {
  const ExtraGrids g = MakeExtraGrids(k);
  WriteAscii(folder + "/grids/irrigation.asc", k, g.irrigation, 0);
  WriteAscii(folder + "/grids/river_depth.asc", k, g.riverDepth, 1);
  WriteAscii(folder + "/grids/river_width.asc", k, g.riverWidth, 1);
  WriteAscii(folder + "/grids/river_links.asc", k, g.riverLinks, 0);
  WriteAscii(folder + "/grids/glacier.asc", k, g.glacier, 0);
  WriteMeteo(folder, k);
  WriteControlFile(folder + "/valley.ini", k);
}

}  // namespace catchment
