// The layered snow model of the soil model: its section, the snow types,
// the snow stacks with their cold start, and the first snow temperatures.
#include <algorithm>

#include "core/ModelError.h"
#include "core/StoredSpans.h"
#include "tables/RepeatedDefinitions.h"
#include "snow/SnowGridNames.h"
#include "unsatzone/UnsatzoneGridNames.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace {
// Reads the switch, parameters and snow types of a layered snow pack from the control file, sets
// up its stacks and gives it its first temperatures. ReadLayeredSnowModel drives the set-up: with
// the section switched on it runs ReadLayeredSnowProperties and then SetupLayeredSnowGrids, which
// needs the layer count and the first snow type from it. The stacks are either read back from
// stored states or built as a pack without snow. A cold start with heat transfer leaves
// initialSnowPending_ set, and InitSnowLayerRows fills the temperatures once a time step begins.
// Layer N lies on the soil, and lower indices lie higher in the pack.
constexpr int32_t kNeedsHeat = 1041;
constexpr int32_t kSnowTable = 30;
}  // namespace

// The switch is cleared first, so a control file without the section leaves the snow model off and
// the method returns false. The values are read by position, so the order of the reads below must
// match the order of the lines in the section.
bool unsatzonmodellklasse::ReadLayeredSnowModel() {
  LayeredSnowSection& s = snowSection_;
  s.active = 0;
  if (!OpenControlFile()) ThrowFatal(*log_, errc::kControlOpen, "error opening ", controlFileName_);
  if (FindSection("[LayeredSnowModel]", false) == 1) {
    ReadChecked(s.active, "", "switch");
    if (s.active > 0) {
      // Heat transfer must be configured before this runs, because the check reads its settings.
      // The control file is closed by hand before the throw, as the common Close further down is
      // not reached.
      if (!settings_.heat.On()) {
        *log_ << "ERROR:\n-----------------\n Error in model configuration: when using [LayeredSnowModel], "
                 "[heat_transfer] must be used as well.\n"
              << "It is currently not implemented to rout water through the snow without accounting\n"
              << "for the temperature of the snow pack. So you need to either switch heat_transfer on or "
                 "LayeredSnowModel off\n-----------------\n"
              << DiagnosticsLog::kEndMarker;
        control_.Close();
        throw ModelError(kNeedsHeat);
      }
      ReadValue(s.method, " method of layered snow model ");
      ReadValue(s.maxDensity1, " dLayeredSnowMaxDensity");
      ReadValue(s.maxDensity2, " dLayeredSnowMaxDensity");
      ReadValue(s.freshSnowOffset, " dTOffsetFreshSnow");
      ReadChecked(s.drainageDensity, " dDrainageDensitiySnow", "dDrainageDensitiySnow");
      ReadChecked(s.waterHolding, " dWaterHoldingCapacity", "dWaterHoldingCapacity");
      ReadChecked(s.seEffectiveness, " dSEeffectiveness", "dSEeffectiveness");
      ReadChecked(s.seEffectivenessSoil, " dSEeffectivenessSoil", "dSEeffectivenessSoil");
      // The position in this list is the index into s.files, and SetupLayeredSnowGrids picks its
      // files by these numbers, for example 3 for theta and 9 for the upper index. A new entry in
      // the middle would shift the files of the stacks behind it.
      const char* labels[10][2] = {
          {"name of the SWES-stack in ", "Writecode swes-stack in "},
          {"name of the SWEL-stack in ", "Writecode swel-stack in "},
          {"name of the temperSnow-stack in ", "Writecode temperSnow-stack in "},
          {"name of the thetaSnow-stack in ", "Writecode thetaSnow-stack in "},
          {"name of the hhydSnow-stack in ", "Writecode hhydSnow-stack in "},
          {"name of the hgeoSnow-stack in ", "Writecode hgeoSnow-stack in "},
          {"name of the quSnow-stack in ", "Writecode quSnow-stack in "},
          {"name of the thickSnow-stack in ", "Writecode thickSnow-stack in "},
          {"name of the densSnow-stack in ", "Writecode densSnow-stack in "},
          {"name of the upperIndexSnow_grid in ", "Writecode upperIndexSnow_writegrid in "}};
      for (int32_t i = 0; i < 10; ++i) {
        ReadValue(s.files[i].fileName, labels[i][0]);
        ReadValue(s.files[i].writeCode, labels[i][1]);
      }
    }
  }
  // Closed here because ReadLayeredSnowProperties opens the control file again to look for its own
  // section.
  control_.Close();
  layeredSnow_ = s.active;
  freshSnowTemperatureOffset_ = s.freshSnowOffset;
  if (s.On()) {
    ReadLayeredSnowProperties();
    SetupLayeredSnowGrids();
  }
  return s.On();
}

// Reads one key-value block per snow type, fills gaps from the heat-transfer settings and hands
// the result on in snowProperties_. An unreadable block or differing layer counts end the run
// through ThrowFatal.
void unsatzonmodellklasse::ReadLayeredSnowProperties() {
  if (!OpenControlFile()) ThrowFatal(*log_, errc::kControlOpen, "error opening ", controlFileName_);
  FindSection("[LayeredSnowProperties]", true);
  int32_t types = 0;
  ReadValue(types, "number of snow types in [LayeredSnowProperties]");
  // Types count from 1, and entry 0 carries the number of types in its code field. A negative
  // count still yields that one entry, and the loops from 1 to types then do nothing.
  snowTypes_.assign(static_cast<size_t>(std::max(types, 0)) + 1, SoilTableEntry());
  snowTypes_[0].code = types;
  std::string line;
  for (int32_t j = 1; j <= types; ++j) {
    SoilTableEntry& e = snowTypes_[static_cast<size_t>(j)];
    e.code = j;
    // Taken before ReadLine moves the position, so the place handed to the table reader is where
    // the block starts and not where it ends.
    const int64_t firstLine = control_.LineOf(control_.Position());
    const bool read = control_.ReadLine(line);
    // One of the three marks in the first line is enough to accept the block; a line with none of
    // them, or the end of the file, is fatal.
    if (!read || (line.find("MultipleHorizons") == std::string::npos && line.find("method") == std::string::npos &&
                  line.find('{') == std::string::npos))
      ThrowFatal(*log_, kSnowTable,
                 "entries in [LayeredSnowProperties] must use the MultipleHorizons syntax, i.e. no very-old-style "
                 "soil table entries are allowed here\n\n");
    // The lines are joined until one holds the closing brace. A first line that already holds it
    // is a complete block, and the end of the file also ends the loop.
    std::string block = line + "\n";
    while (block.find('}') == std::string::npos && control_.ReadLine(line)) block += line + "\n";
    e.ReadKeyValueBlock(*log_, block, TablePlace{control_.Name(), firstLine, "[LayeredSnowProperties]"});
    if (j >= 2) {
      // Comparing each type with the one before it is enough to make all counts equal, which lets
      // the stacks use one layer count for every cell.
      const SoilTableEntry& previous = snowTypes_[static_cast<size_t>(j) - 1];
      if (e.LayerCount != previous.LayerCount)
        ThrowFatal(*log_, kSnowTable, "the numbers of snow layers has to be equal for all snow types\n(here: snow type ",
                   e.code, ": ", e.LayerCount, " layers, but snow type ", previous.code, ": ", previous.LayerCount,
                   " layers)\n\n");
    }
  }
  control_.Close();
  const HeatTransferSettings& h = settings_.heat;
  int32_t layers = 0;
  for (int32_t j = 1; j <= types; ++j) {
    SoilTableEntry& e = snowTypes_[static_cast<size_t>(j)];
    // Vectors that are too short are filled up with -1, the mark for a missing value that the next
    // loop replaces. With 3 layers and a DryDensity of two entries the size becomes 4, and indices
    // 2 and 3 get dTModRhoDrySoil. Negative values from the control file are replaced in the same
    // way.
    for (std::vector<double>* v : {&e.DryHeatCapacity, &e.DryDensity, &e.DryThermalConduct})
      v->resize(static_cast<size_t>(e.LayerCount) + 1, -1.0);
    for (int32_t k = 0; k <= e.LayerCount; ++k) {
      const size_t i = static_cast<size_t>(k);
      if (e.DryHeatCapacity[i] < 0.0) e.DryHeatCapacity[i] = h.dTModCDrySoil;
      if (e.DryDensity[i] < 0.0) e.DryDensity[i] = h.dTModRhoDrySoil;
      if (e.DryThermalConduct[i] < 0.0) e.DryThermalConduct[i] = h.dTModLamDrySoil;
    }
    // The defaults are settled before BuildFrozenSoilTables is called, so the tables are built
    // from a complete entry.
    if (e.KMinFrozenSoil < 0.0) e.KMinFrozenSoil = h.dTModKmin;
    for (int32_t k = 0; k <= e.LayerCount; ++k) e.BuildFrozenSoilTables(k, h.dTModFactor);
    layers = std::max(layers, e.LayerCount);
  }
  // This keeps a pointer into snowTypes_, so the vector must not be resized or reassigned
  // afterwards without renewing snowProperties_.
  snowProperties_ = LayeredSnowProperties{snowTypes_.data(), types, layers};
  if (!settings_.StartsFromStates()) snowProperties_.coldStart = settings_.storageReadModePlace;
}

void unsatzonmodellklasse::SetupLayeredSnowGrids() {
  LayeredSnowGrids& s = snowGrids_;
  s.surfaceTemperature = InputGrid(gridname::kSnowSurfaceTemperature, Need::kOptional);
  s.energyBalance = InputGrid(gridname::kSnowEnergyBalance, Need::kOptional);
  s.rainFraction = InputGrid(gridname::kRainFraction, Need::kOptional);
  s.storageSolid = InputGrid(gridname::kSolidSnowStorage, Need::kOptional);
  s.storageLiquid = InputGrid(gridname::kLiquidSnowStorage, Need::kOptional);
  s.storageTotal = InputGrid(gridname::kTotalSnowStorage, Need::kOptional);
  ownGrids_.Restart("no more free grids in memeory, (max. " + std::to_string(GridStore::kFull) + ")!");
  const int32_t N = snowProperties_.layerCount;
  s.layers = N;
  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
  const double nodata = geometry_.nodata;
  const auto newStack = [&]() { return ownGrids_.NewStack(1, nrows, N); };
  const SoilGridName* f = snowSection_.files;
  const auto reg = [&](Matrix3D stack, const char* name, const SoilGridName& file) {
    // Registers a stack under its name together with a fresh level grid, its file name and its
    // write code.
    Register(file.fileName, NewGrid(0.0), stack, name, file.writeCode, N);
  };
  const bool heat = settings_.heat.On();
  const int32_t mode = settings_.storageReadMode;
  // These two modes take the pack from stored files; any other value builds a cold start.
  if (mode == 1 || mode == 3) {
    s.theta = ReadStoredStack(f[3].fileName, "level", N, "wrong number of snow levels in stack ");
    reg(s.theta, "theta_Snow", f[3]);
    // Each number is an index into the file list of the section, and names below runs parallel to
    // these pairs, so both must be changed together.
    const std::pair<Matrix3D*, int32_t> stored[] = {{&s.geodeticHeight, 5}, {&s.hydraulicHeads, 4}, {&s.swes, 0},
                                                     {&s.swel, 1}, {&s.thickness, 7}, {&s.density, 8}};
    const char* names[] = {"geodetic_height_Snow",           "hydraulic_heads_Snow",
                           gridname::kSnowWaterEquivalentSolid, gridname::kSnowWaterEquivalentLiquid,
                           gridname::kSnowLayerThickness,       gridname::kSnowDensity};
    for (size_t i = 0; i < 6; ++i) {
      const SoilGridName& file = f[stored[i].second];
      *stored[i].first = ReadStoredStack(file.fileName, "level", N);
      reg(*stored[i].first, names[i], file);
    }
    // A copy goes through BeforeReadingState, and the registration below still uses the file name
    // as it stands in the section.
    std::string grid = f[9].fileName;
    BeforeReadingState(grid);
    ReadGrid(grid, s.upperIndex, 2, true, true, static_cast<double>(N), true, true, 0, false);
    ownGrids_.Adopt(s.upperIndex, 1, nrows);
    Register(f[9].fileName, s.upperIndex, nullptr, gridname::kUpperSnowLayer, f[9].writeCode);
    if (heat) {
      s.temperature = ReadStoredStack(f[2].fileName, "level", N);
      reg(s.temperature, gridname::kSnowTemperatureStack, f[2]);
    }
  } else {
    // The cold start gives every active cell the geometry and residual water content of snow type
    // 1, whatever other types were read.
    const SoilTableEntry& type = snowTypes_[1];
    s.geodeticHeight = newStack();
    s.theta = newStack();
    s.hydraulicHeads = newStack();
    s.swes = newStack();
    s.swel = newStack();
    s.thickness = newStack();
    s.density = newStack();
    s.upperIndex = NewGrid(N, nodata);
    if (heat) s.temperature = newStack();
    for (int32_t r = 1; r <= nrows; ++r)
      for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c) {
        const bool valid = IsActiveCell(r, c);
        // All levels start as nodata, in active cells too. Thickness, density and temperature stay
        // so here, while heights, heads, water content and water equivalents are filled below. The
        // temperature stack is null without heat transfer.
        for (Matrix3D m : {s.geodeticHeight, s.theta, s.hydraulicHeads, s.swes, s.swel, s.thickness, s.density,
                           s.temperature}) {
          if (m == nullptr) continue;
          for (int32_t l = 0; l <= N; ++l) m[r][c][l] = nodata;
        }
        if (!valid) continue;
        double* z = s.geodeticHeight[r][c];
        // The lowest snow boundary is the soil surface, and the heights are added up from there,
        // so the loop has to run towards index 0. With N = 3, a surface at 100.0 and 0.1 for each
        // thickness, z[3] to z[0] become 100.0, 100.1, 100.2 and 100.3.
        z[N] = grids_.geodeticHeads[r][c][0];
        for (int32_t j = N - 1; j >= 0; --j) z[j] = z[j + 1] + type.thickness[static_cast<size_t>(j)];
        double* theta = s.theta[r][c];
        double* h = s.hydraulicHeads[r][c];
        for (int32_t l = 1; l <= N; ++l) theta[l] = type.theta_res[static_cast<size_t>(l)];
        // The head is the height of the layer middle minus the suction at the residual water
        // content. Boundaries at 100.3 and 100.2 give a middle of 100.25. Heights and theta must
        // be filled before this loop.
        for (int32_t l = N; l >= 1; --l)
          h[l] = 0.5 * (z[l - 1] + z[l]) - type.GetSuctionFromWaterContent(l, theta[l]);
        h[0] = h[1] + type.thickness[1] / 2.0;
        for (int32_t l = 0; l <= N; ++l) s.swes[r][c][l] = s.swel[r][c][l] = 0.0;
      }
    reg(s.geodeticHeight, "geodetic_height_Snow", f[5]);
    reg(s.theta, "theta_Snow", f[3]);
    reg(s.hydraulicHeads, "hydraulic_heads_Snow", f[4]);
    reg(s.swes, gridname::kSnowWaterEquivalentSolid, f[0]);
    reg(s.swel, gridname::kSnowWaterEquivalentLiquid, f[1]);
    reg(s.thickness, gridname::kSnowLayerThickness, f[7]);
    reg(s.density, gridname::kSnowDensity, f[8]);
    Register(f[9].fileName, s.upperIndex, nullptr, gridname::kUpperSnowLayer, f[9].writeCode);
    if (heat) {
      reg(s.temperature, gridname::kSnowTemperatureStack, f[2]);
      // The temperatures need the air and soil temperatures of a running step, so BeginStep calls
      // InitSnowLayerRows once and clears this flag. Stored states bring their own temperature
      // stack and leave it alone.
      initialSnowPending_ = true;
    }
  }
  s.handOver = NewGrid(0.0, 0.0);
  s.ground = NewGrid(0.0, 0.0);
  // The outcome grids exist only when the total snow storage grid was found, so their users have
  // to expect null.
  if (s.storageTotal) {
    LayeredSnowOutcome& o = s.outcome;
    for (Matrix* m : {&o.solved, &o.outflow, &o.solid, &o.liquid, &o.total, &o.melt, &o.energyBalance})
      *m = NewGrid(0.0, 0.0);
  }
  // Stored fluxes are taken when there are any; otherwise a new stack starts with zero flux in
  // active cells and nodata elsewhere.
  s.qDown = StoredLayerFluxes(f[6].fileName, N);
  if (s.qDown == nullptr) {
    s.qDown = newStack();
    for (int32_t r = 1; r <= nrows; ++r)
      for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c)
        for (int32_t l = 0; l <= N; ++l) s.qDown[r][c][l] = IsActiveCell(r, c) ? 0.0 : nodata;
  }
  Matrix level = NewGrid(0.0);
  Register(f[6].fileName, level, s.qDown, "q_down_Snow", f[6].writeCode, N);
}

// Finds the top snow layer of each cell and spreads the temperatures between air and top soil
// layer over the pack. It needs the temperature stack and soil temperatures that are already set.
void unsatzonmodellklasse::InitSnowLayerRows() {
  LayeredSnowGrids& s = snowGrids_;
  const int32_t N = s.layers, ncols = geometry_.ncols;
  const double nodata = geometry_.nodata;
  SolverDomain().ForEachRow([&](int32_t r) {
    for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c) {
      double* T = s.temperature[r][c];
      if (!IsActiveCell(r, c)) {
        s.upperIndex[r][c] = nodata;
        for (int32_t l = 0; l <= N; ++l) T[l] = nodata;
        continue;
      }
      // N + 1 stands for no snow. The scan climbs from the soil and stops at the first layer
      // without solid water: with N = 4 and snow in layers 4 and 3 but not in 2, u becomes 3, and
      // anything in layer 1 is not looked at.
      int32_t u = N + 1;
      for (int32_t k = N; k > 0 && s.swes[r][c][k] > 0.0; --k) u = k;
      s.upperIndex[r][c] = u;
      if (u <= N) {
        const double* d = s.thickness[r][c];
        const double* z = s.geodeticHeight[r][c];
        // z[u] is the lower boundary of layer u, so its own thickness is added to reach the snow
        // surface.
        const double depth = d[u] + z[u] - z[N];
        const double air = grids_.temperature[r][c];
        const double soil = grids_.soilTemperature[r][c][1];
        double above = 0.0;  // depth of the top of layer k below the snow surface
        for (int32_t k = u; k <= N; ++k) {
          // Weights follow the depth of the layer middle. Two layers of 0.2 make a depth of 0.4
          // with middles at 0.1 and 0.3, so w is 0.25 and 0.75. Air at -8 and soil at 2 then give
          // -5.5 and -0.5.
          const double middle = above + d[k] * 0.5;
          const double w = depth > 0.0 ? middle / depth : 0.0;
          const double t = (1.0 - w) * air + w * soil;
          // Snow cannot be warmer than its melting point, so positive results are cut to 0.
          T[k] = t <= 0.0 ? t : 0.0;
          above += d[k];
        }
      }
      // Levels above the snow hold nodata. Without snow u is N + 1, and the loop clears the whole
      // column.
      for (int32_t l = 0; l < u; ++l) T[l] = nodata;
    }
  });
}
