#pragma once
// Runs of the whole program over the example catchment: a scratch copy of
// it, changes to its control file (one text replaced, grids added, the soil
// model switched on over a range of days with its state written at the end,
// stand-ins for the evapotranspiration grids, groundwater and routing under
// it, heat transfer and the layered snow pack), the run itself and a run's
// soil state put where the next run reads it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/TestSupport.h"

namespace kavro_test {

// The text with the first `from` replaced (a failure when it is missing).
inline std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The control text writing its grids as binary grids of 8-byte values
// instead of ASCII grids, so that a run started from them continues to the
// last printed digit.
inline std::string WithDoubleGrids(std::string text) {
  text = Replaced(text, "WriteAsciiGrids = 1", "WriteAsciiGrids = 0");
  return Replaced(text, "WriteDoubleGrids = 0", "WriteDoubleGrids = 1");
}

// Grid lines added to "[standard_grids]", its count raised by their number.
inline std::string WithStandardGrids(std::string s, const std::string& lines) {
  const std::string header = "[standard_grids]\n";
  const size_t at = s.find(header);
  EXPECT_NE(at, std::string::npos);
  if (at == std::string::npos) return s;
  const size_t countAt = at + header.size(), countEnd = s.find('\n', countAt);
  int count = std::stoi(s.substr(countAt, countEnd - countAt));
  for (char ch : lines) count += ch == '\n' ? 1 : 0;
  return s.substr(0, countAt) + std::to_string(count) + "\n" + lines + s.substr(countEnd + 1);
}

// One groundwater layer under the soil model and the three sub-basins routed
// to the outlet (sub-basins 1 and 2 flow into 3).
inline std::string WithGroundwaterAndRouting(std::string s) {
  s = WithStandardGrids(s,
                        "at aquifer_thickness_1 fillcode = 0; readcode = 0; defaultValue = 10; writecode = 0;\n"
                        "kx gw_k_x_1 fillcode = 0; readcode = 0; defaultValue = 1e-4; writecode = 0;\n"
                        "ky gw_k_y_1 fillcode = 0; readcode = 0; defaultValue = 1e-4; writecode = 0;\n"
                        "sc gw_storage_coeff_1 fillcode = 0; readcode = 0; defaultValue = 0.1; writecode = 0;\n"
                        "fh gw_boundary_fix_h_1 fillcode = 0; readcode = 0; defaultValue = -9999; writecode = 0;\n"
                        "fq gw_boundary_fix_q_1 fillcode = 0; readcode = 0; defaultValue = -9999; writecode = 0;\n");
  s = Replaced(s, "[groundwater_flow]\n0\n$time\n",
               "[groundwater_flow]\n1\n$time\n1 method\n200 maxiter\n1e-6 maxerror\n1.0 alpha\n1.2 sor\n"
               "0 grid read parameter\n1 layers\n0 0 control point\ngw_point.txt\n"
               "gw_head_1.asc\n0\ngw_flow_x_1.asc\n0\ngw_flow_y_1.asc\n0\ngw_balance_1.asc\n0\n");
  const std::string channel = " kh=2 kv=10 bm=5 bf=40 dmax=1 Mm=30 Mf=15 I=0.001 L=3000";
  return Replaced(s, "[routing_model]\n0\n$time\n",
                  "[routing_model]\n1\n$time\n1 1000 20 4\nqstat.tab 2024\nnone.txt\n0\n0\n"
                  "TG 3 (outlet) A=15.72 F=1\nOL 1" + channel + " A=4.9\nOL 2" + channel + " A=6.4\n");
}

// Aquifer layers 2 to `layers` under the only one of the control text, each
// 20 m thick with k 1e-4 m/s, storage coefficient 0.1 and no fixed heads or
// fluxes, `kolmation` [1/s] between each layer and the next: their grids and
// their lines of "[groundwater_flow]".
inline std::string WithLowerLayers(std::string s, int layers = 2, const std::string& kolmation = "1e-7") {
  std::string grids, lines;
  for (int l = 2; l <= layers; ++l) {
    const std::string n = std::to_string(l), above = std::to_string(l - 1);
    const auto grid = [&](const std::string& key, const std::string& name, const std::string& value) {
      return key + " " + name + " fillcode = 0; readcode = 0; defaultValue = " + value + "; writecode = 0;\n";
    };
    grids += grid("at" + n, "aquifer_thickness_" + n, "20") + grid("kx" + n, "gw_k_x_" + n, "1e-4") +
             grid("ky" + n, "gw_k_y_" + n, "1e-4") + grid("sc" + n, "gw_storage_coeff_" + n, "0.1") +
             grid("fh" + n, "gw_boundary_fix_h_" + n, "-9999") + grid("fq" + n, "gw_boundary_fix_q_" + n, "-9999") +
             grid("kol" + above, "gw_kolmation_" + above, kolmation);
    lines += "gw_head_" + n + ".asc\n0\ngw_flow_x_" + n + ".asc\n0\ngw_flow_y_" + n + ".asc\n0\ngw_balance_" + n +
             ".asc\n0\n";
  }
  s = WithStandardGrids(s, grids);
  s = Replaced(s, "1       layers\n", std::to_string(layers) + "       layers\n");
  const std::string layer1 = "gw_balance_1.asc   balance of layer 1\n0       not written\n";
  return Replaced(s, layer1, layer1 + lines);
}

// The example's control file with the soil model on, from day `firstDay`
// to `lastDay` of its month, reading its storage file with `readMode` and
// writing the grids a later run starts from.
inline std::string WithSoilModel(std::string s, int firstDay, int lastDay, int readMode) {
  s = Replaced(s, "[unsatzon_model]\n0 ", "[unsatzon_model]\n1 ");
  s = Replaced(s, "1       start day\n", std::to_string(firstDay) + "       start day\n");
  s = Replaced(s, "31      end day\n", std::to_string(lastDay) + "      end day\n");
  s = Replaced(s, "0                           storage read mode",
               std::to_string(readMode) + "                           storage read mode");
  for (const char* name : {"soil_theta.stk", "soil_hh.stk", "soil_hgeo.stk", "soil_gwstand.asc", "soil_gwlevel.asc",
                           "soil_gwtheta.asc", "soil_baseflow.asc"}) {
    const size_t at = s.find(std::string(name) + " ");
    EXPECT_NE(at, std::string::npos) << name;
    if (at == std::string::npos) continue;
    const size_t code = s.find("\n0 ", at);
    s.replace(code, 3, "\n3 ");
  }
  return s;
}

// A grid like the zone grid with a river in columns 25 and 26 (the valley
// floor): value(zone code) on the river's cells, nodata elsewhere.
inline void WriteRiverGrid(const std::filesystem::path& folder, const std::string& name,
                           const std::function<std::string(const std::string&)>& value) {
  std::istringstream in(ReadFile(folder / "grids/zones.asc"));
  std::string out, line;
  for (int i = 0; i < 6 && std::getline(in, line); ++i) out += line + "\n";
  while (std::getline(in, line)) {
    std::istringstream cells(line);
    std::string cell;
    for (int c = 1; cells >> cell; ++c) {
      const bool river = (c == 25 || c == 26) && cell != "-9999";
      out += (c > 1 ? " " : "") + (river ? value(cell) : std::string("-9999"));
    }
    out += "\n";
  }
  WriteFile(folder / ("grids/" + name + ".asc"), out);
}

// The rivers of the valley floor that WithEveryWaterPathSubmodel reads: 1 m
// deep, 2 m wide, each cell linked to the reach of its sub-basin.
inline void WriteValleyFloorRivers(const std::filesystem::path& folder) {
  WriteRiverGrid(folder, "river_depth", [](const std::string&) { return "1"; });
  WriteRiverGrid(folder, "river_width", [](const std::string&) { return "2"; });
  WriteRiverGrid(folder, "river_links", [](const std::string& zone) { return zone; });
}

// The July valley's control file with every sub-model of the water path on
// (Penman-Monteith, interception, snow, silting-up, soil, surface routing,
// groundwater and routing), the soil model from day `firstDay` to
// `lastDay`; the rivers of WriteValleyFloorRivers.
inline std::string WithEveryWaterPathSubmodel(const std::string& example, int firstDay, int lastDay, int readMode) {
  std::string s = example;
  s = WithStandardGrids(s,
                        "ws wind_speed fillcode = 0; readcode = 0; defaultValue = 2; writecode = 0;\n"
                        "rh air_humidity fillcode = 0; readcode = 0; defaultValue = 0.7; writecode = 0;\n"
                        "gr global_radiation fillcode = 0; readcode = 0; defaultValue = 150; writecode = 0;\n"
                        "$grids//river_depth.asc river_depth fillcode = 0; readcode = 1; writecode = 0;\n"
                        "$grids//river_width.asc river_width fillcode = 0; readcode = 1; writecode = 0;\n"
                        "$grids//river_links.asc river_links fillcode = 0; readcode = 1; writecode = 0;\n");
  std::string et = "[evapotranspiration]\n1\n$time\n1 Penman-Monteith\n1 1 1 1 1 1 1 1 1 1 1 1\n"
                   "0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2\n1.0\n";
  for (const char* name : {"etp", "etr", "evap", "evar", "snowevap", "eip"})
    et += std::string(name) + ".asc\n0\n" + name + ".tab 2024\n";
  et += "rgex.tab 0\n0.25 0.5 0.25 0\n0.072 -0.808 1.749 -0.239\n0.7 0.05\n1000\n0 0 0 0 0 0 0 0 0 0 0 0\n0.6 0.0\n"
        "cloud.tab 0\n";
  s = Replaced(s, "[evapotranspiration]\n0\n$time\n", et);
  s = Replaced(s, "[interception_model]\n0\n$time\n",
               "[interception_model]\n1\n$time\n1\ntf.asc\n0\ntf.tab 2024\nei.asc\n0\nei.tab 2024\nsi.asc\n0\n"
               "si.tab 2024\n0.2\n0\n");
  // a July cold enough for snow: rain and snow part at 17 degC, melt from 14 degC on
  std::string snow = "[snow_model]\n1\n$time\n1\n1.0\n17.0\n14.0\n0.1\n0.5\n4.0\n2.0\n0.5\n0.01\n1.0\n3.0\n0.45\n0.85\n";
  for (const char* name : {"rain", "snow", "snowdays", "snowage"})
    snow += std::string(name) + ".asc\n0\np_" + name + ".tab 2024\n";
  snow += "albedo.tab 2024\noutflow.asc\n0\noutflow.tab 2024\nmeltonly.asc\n0\nmeltonly.tab 2024\nsolid.asc\n0\n"
          "liquid.asc\n0\nstorage.tab 2024\ntotal.asc\n0\n0\n";
  s = Replaced(s, "[snow_model]\n0\n$time\n", snow);
  s = Replaced(s, "[SurfaceRoutingModel]\n0\n$time\n",
               "[SurfaceRoutingModel]\n1\n$time\n2\nqdsr.tab 2024\nqisr.tab 2024\nqbsr.tab 2024\nqgsr.tab 2024\n"
               "velocity.stk\n0\nflux.stk\n0\n0.001\n20\n1e-9\n100\n60\n600\n0.01\n1\n0\n");
  return WithSoilModel(WithGroundwaterAndRouting(s), firstDay, lastDay, readMode);
}

// [heat_transfer] for the example's soil: implicit (method 12), a control-
// point file, thaw-depth statistics, the temperature stack and the thaw-depth
// grid written at the end.
inline constexpr char kHeatTransferSection[] =
    "\n[heat_transfer]\n1 switch\n12 method of heat transfer modelling\n7 discarded\n8 discarded\n"
    "10.5 dTModLowBoundBase\n-0.006 dTModLapseRate\n810 dTModCDrySoil\n1510 dTModRhoDrySoil\n"
    "0.6 dTModLamDrySoil\n2e-10 dTModKmin\n0.56 dTModLamWat\n2.3 dTModLamIce\n4180 dTModCWater\n"
    "1950 dTModCIce20\n2100 dTModCIce0\n333000 dTModLatHeat\n999 dTModRhoWater\n1.3 dTModFactor\n"
    "0.4 dTModSEForStat\n60 dTModShortestStep\n1800 dTModLongestStep\n0.8 dTModNFactorFreezing\n"
    "1.2 dTModNFactorThawing\ntemperature.txt control-point file\nsoil_thaw.tab 2024 statistics\n"
    "soil_temper.stk stack\n3 write code\nsoil_thaw.asc grid\n3 write code\n";

// "[LayeredSnowModel]" (switched on with "1") with cold-started stacks and
// "[LayeredSnowProperties]" with one snow type of three layers.
inline std::string LayeredSnowSections(const std::string& switchValue = "1") {
  std::string text = "[LayeredSnowModel]\n" + switchValue +
                     " switch\n1 method\n400 max density\n500 max density\n0.5 dTOffsetFreshSnow\n"
                     "0 dDrainageDensitiySnow\n0.1 dWaterHoldingCapacity\n0 dSEeffectiveness\n0 dSEeffectivenessSoil\n";
  for (const char* s : {"swes", "swel", "tsnow", "thsnow", "hhsnow", "hgsnow", "qusnow", "thick", "dens", "upper"})
    text += std::string(s) + ".stk stack\n0 write code\n";
  text +=
      "\n[LayeredSnowProperties]\n1 snow types\n1 snow {\n  method = MultipleHorizons;\n  layers = 3;\n"
      "  ksat = 1e-4;\n  theta_sat = 0.9;\n  theta_res = 0.02;\n  alpha = 5;\n  Par_n = 2.5;\n"
      "  thickness = 0.1;\n  DryDensity = 300;\n}\n";
  return text;
}

// Stand-ins for the grids of the evapotranspiration model the soil model reads.
inline std::string WithEvapotranspirationStandIns(const std::string& s) {
  return WithStandardGrids(
      s,
      "pt0 pot_transpiration0 fillcode = 0; readcode = 0; defaultValue = 0.1; writecode = 0;\n"
      "pt1 pot_transpiration1 fillcode = 0; readcode = 0; defaultValue = 0.1; writecode = 0;\n"
      "rt0 real_transpiration0 fillcode = 0; readcode = 0; defaultValue = 0; writecode = 0;\n"
      "rt1 real_transpiration1 fillcode = 0; readcode = 0; defaultValue = 0; writecode = 0;\n"
      "pe potential_evaporation fillcode = 0; readcode = 0; defaultValue = 0.02; writecode = 0;\n"
      "re real_evaporation fillcode = 0; readcode = 0; defaultValue = 0; writecode = 0;\n");
}

// A scratch copy of the July valley (tests/data/valley: temperature and
// precipitation, the sub-models off but the silting-up) in dir; returns its
// control text.
inline std::string CopyExample(const TempDir& dir) {
  std::filesystem::copy(std::filesystem::path(KAVRO_SOURCE_DIR) / "tests/data/valley", dir.path(),
                        std::filesystem::copy_options::recursive);
  return ReadFile(dir / "valley.ini");
}

// The July valley's precipitation read from a list of grids (method 9,
// meteo/precipitation.lst) with a record every hour of the first three
// days: meteo/rain_0.4.asc at the odd hours, meteo/rain_1.3.asc at the even.
inline void WithGridList(const TempDir& dir, std::string& control) {
  control = Replaced(control, "1                         interpolation method: inverse-distance weighting\nmeteo/precipitation.dat",
                     "9 grids\nmeteo/precipitation.lst");
  control.replace(control.find("none ", control.find("[precipitation]")), 4, "8.916787e-5 0.0767528404 127 6.00e-006 0.098");
  // two fields on the zone grid's raster, for the odd and the even hours
  const std::vector<std::string> zone = SplitLines(ReadFile(dir / "grids/zones.asc"));
  for (const std::string value : {"0.4", "1.3"}) {
    std::string grid;
    for (size_t i = 0; i < 6; ++i) grid += zone[i] + "\n";
    for (int row = 0; row < 40; ++row) {
      for (int col = 0; col < 50; ++col) grid += (col ? " " : "") + value;
      grid += "\n";
    }
    WriteFile(dir / ("meteo/rain_" + value + ".asc"), grid);
  }
  std::string list = "precipitation grids\nYY MM DD HH 100\nYY MM DD HH 3500000\nYY MM DD HH 5200000\nYY MM DD HH grid\n";
  for (int day = 1; day <= 3; ++day)
    for (int hour = 1; hour <= 24; ++hour)
      list += "2021 7 " + std::to_string(day) + " " + std::to_string(hour) + " meteo/rain_" +
              (hour % 2 ? "0.4" : "1.3") + ".asc\n";
  WriteFile(dir / "meteo/precipitation.lst", list);
}

// Runs the program on control file `ini` of dir with that many threads.
inline CommandResult RunExample(const TempDir& dir, const std::string& ini, int threads) {
  return RunCommand("OMP_NUM_THREADS=" + std::to_string(threads) + " '" + KavroBinary() + "' " + ini,
                    dir.path().string());
}

// The end of a run's output, where its failure stands.
inline std::string Tail(const std::string& output) {
  return output.substr(output.size() > 3000 ? output.size() - 3000 : 0);
}

// The number after `label` in a run's water-balance entry ("error", "(bound", "ice and firn melt"); NaN
// without one.
inline double BalanceFigure(const std::string& output, const std::string& label) {
  const size_t entry = output.find("INFO: water balance of the run [mm over the catchment]: ");
  if (entry == std::string::npos) return std::nan("");
  // a label stands after a space or an opening bracket ("(precipitation 102.4")
  size_t at = entry;
  while ((at = output.find(label + " ", at + 1)) != std::string::npos) {
    const char before = output[at - 1];
    if (before == ' ' || (before == '(' && label[0] != '(')) break;
  }
  if (at == std::string::npos || at > output.find('\n', entry)) return std::nan("");
  return std::stod(output.substr(at + label.size() + 1));
}

// The control text with the switch of a sub-model (the line after its section header) set to 0.
inline std::string SwitchedOff(const std::string& text, const std::string& section) {
  return Replaced(text, "[" + section + "]\n1 ", "[" + section + "]\n0 ");
}

// A run of the catchment of `make run` made small (30 x 20 cells, 4 days), its control text changed.
inline CommandResult RunSmallCatchment(const TempDir& dir, const std::function<std::string(std::string)>& change,
                                       int threads = 2) {
  MakeCatchment(dir.path().string(), 30, 20, 4, true);
  WriteFile(dir / "valley.ini", change(ReadFile(dir / "valley.ini")));
  return RunExample(dir, "valley.ini", threads);
}

// The control text with the number at the start of the line whose text
// after it is `label` (as "start hour") replaced (a failure when missing).
inline std::string WithLineValue(std::string text, const std::string& label, int value) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("(^|\\n)(\\d+)(\\s+" + label + "\\n)"))) {
    ADD_FAILURE() << label;
    return text;
  }
  return text.replace(static_cast<size_t>(m.position(2)), static_cast<size_t>(m.length(2)), std::to_string(value));
}

// The control text of the example of `make run` (examples/valley) with its
// model time from an hour of a day of its month to another.
inline std::string WithModelTime(std::string s, int startDay, int startHour, int endDay, int endHour) {
  s = WithLineValue(s, "start hour", startHour);
  s = WithLineValue(s, "start day", startDay);
  s = WithLineValue(s, "end hour", endHour);
  return WithLineValue(s, "end day", endDay);
}

// The same control text reading every state its runs write at their end:
// the storage file, the state grids and stacks of the sub-models and the
// variable grids.
inline std::string ReadingEveryState(std::string s) {
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"0       initial snow storages: empty", "1       initial snow storages: read"},
           {"0       initial storage: empty", "1       initial storage: read"},
           {"0        storage grids are not read", "1        storage grids are read"},
           {"0                           storage read mode: cold start", "1                           storage read"},
           {"0       start state: cold", "1       start state: read"},
           {"0       heads: computed from the soil model's groundwater table", "1       heads: read"}})
    s = Replaced(s, from, to);
  const std::string variable = "3       written at the end of the run\n0       not read";
  EXPECT_NE(s.find(variable), std::string::npos);
  for (size_t at; (at = s.find(variable)) != std::string::npos;)
    s.replace(at, variable.size(), "3       written at the end of the run\n1       read");
  return s;
}

// Puts the soil model's state files of a run where the next run reads them.
inline void KeepSoilState(const TempDir& dir) {
  for (const auto& file : std::filesystem::directory_iterator(dir.path() / "output"))
    if (file.path().filename().string().rfind("soil_", 0) == 0)
      std::filesystem::copy_file(file.path(), dir.path() / file.path().filename(),
                                 std::filesystem::copy_options::overwrite_existing);
}

// Every state a run wrote into dir/output where the next run reads them (its
// initial-state folder dir), an empty output folder for it.
inline void KeepEveryState(const std::filesystem::path& dir) {
  for (const auto& file : std::filesystem::directory_iterator(dir / "output"))
    if (file.is_regular_file()) std::filesystem::rename(file.path(), dir / file.path().filename());
}

// Every file a run wrote under its output folder, by its path there.
inline std::map<std::string, std::string> OutputFiles(const std::filesystem::path& output) {
  std::map<std::string, std::string> files;
  for (const auto& file : std::filesystem::recursive_directory_iterator(output))
    if (file.is_regular_file())
      files[std::filesystem::relative(file.path(), output).string()] = ReadFile(file.path().string());
  return files;
}

// A station data file with its records (from line 6 on) kept where
// keep(record number from 0) says so.
inline void KeepRecords(const std::string& path, const std::function<bool(int)>& keep) {
  const std::vector<std::string> lines = SplitLines(ReadFile(path));
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i)
    if (i < 5 || keep(static_cast<int>(i) - 5)) text += lines[i] + "\n";
  WriteFile(path, text);
}

}  // namespace kavro_test
