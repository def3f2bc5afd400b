#pragma once
// A small aquifer for the groundwater tests: zone grid and elevation model,
// the soil model's grids ("groundwater_distance", "groundwater_recharge",
// "baseflow", "soil_types" with one soil type of 1.5 m), the grids of every
// layer, and a "[groundwater_flow]" section written from its values.
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/ModelError.h"
#include "groundwater/gwflowclass.h"
#include "support/GridRig.h"
#include "tables/SoilTable.h"

namespace kavro_test {

inline constexpr double kSoilDepth = 1.5;
// The step the tests run, a summer noon.
inline constexpr StepDate kDate{2003, 7, 14, 12};

// True when part stands in text.
inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct GroundwaterSection {
  int flowControl = 1;
  int interval = 60;
  int method = 1;
  int maxIter = 500;
  double maxError = 1e-10;
  double alpha = 1.0;
  double sor = 1.0;
  int readGrids = 0;
  int layers = 1;
  std::string controlPoint = "0 0";
  std::string controlFile = "gw_point.txt";
  std::string pondLine;  // the optional Use-Pond-Flag line, absent when empty
  std::vector<int> headCodes, flowCodes, balanceCodes;  // per layer (0 when not given)
  std::vector<std::string> headNames;  // per layer ("gw_head_<l>.asc" when not given; "-": no line)
  std::string more;  // further sections after this one

  std::string Text() const {
    std::ostringstream s;
    s.precision(17);
    s << "[groundwater_flow]\n"
      << flowControl << "  flow control\n"
      << interval << "  time interval\n"
      << method << "  method\n"
      << maxIter << "  maxiter\n"
      << maxError << "  maxerror\n"
      << alpha << "  alpha\n"
      << sor << "  sor\n"
      << readGrids << "  grid read parameter\n"
      << layers << "  layers\n"
      << controlPoint << "  control point\n"
      << controlFile << "  control point file\n";
    if (!pondLine.empty()) s << pondLine << "\n";
    for (int l = 1; l <= layers; ++l) {
      const auto code = [&](const std::vector<int>& v) { return l <= static_cast<int>(v.size()) ? v[l - 1] : 0; };
      const std::string head = l <= static_cast<int>(headNames.size()) ? headNames[l - 1]
                                                                        : "gw_head_" + std::to_string(l) + ".asc";
      if (head != "-") s << head << "\n";
      s << code(headCodes) << "\n"
        << "gw_flow_x_" << l << ".asc\n" << code(flowCodes) << "\n"
        << "gw_flow_y_" << l << ".asc\n" << code(flowCodes) << "\n"
        << "gw_balance_" << l << ".asc\n" << code(balanceCodes) << "\n";
    }
    s << more;
    s << "[soil_table]\n1 soil types\n"
      << "1 loam {\n  method = MultipleHorizons;\n  layers = 1 1;\n  ksat = 1e-5 2e-6;\n  theta_sat = 0.45;\n"
      << "  theta_res = 0.05 0.08;\n  alpha = 1.5 0.9;\n  Par_n = 1.6 1.3;\n  thickness = 0.5 1.0;\n}\n"
      << "[end]\n0\n";
    return s.str();
  }
};

class GroundwaterRig : public GridRig {
 public:
  using Value = std::function<double(int32_t, int32_t)>;

  // nrows x ncols cells of cellSize m, one zone, flat ground at 100 m with
  // the water table 0.5 m below; each layer 10 m thick with k 1e-4 m/s,
  // storage coefficient 0.1, no fixed heads or fluxes and no leakage.
  GroundwaterRig(int32_t nrows, int32_t ncols, int32_t layers, double cellSize = 50.0)
      : GridRig(nrows, ncols, cellSize), layers_(layers),
        zone(nrows, ncols, 1.0), dem(nrows, ncols, 100.0), soil(nrows, ncols, 1.0), recharge(nrows, ncols, 0.0),
        distance(nrows, ncols, -0.5), baseflow(nrows, ncols, 0.0) {
    settings.soil = &soilTable;
    for (int32_t l = 0; l <= std::max(layers, 1); ++l) {
      thickness.emplace_back(nrows, ncols, 10.0);
      kx.emplace_back(nrows, ncols, 1e-4);
      ky.emplace_back(nrows, ncols, 1e-4);
      storage.emplace_back(nrows, ncols, 0.1);
      fixedHead.emplace_back(nrows, ncols, -9999.0);
      fixedFlux.emplace_back(nrows, ncols, -9999.0);
      kolmation.emplace_back(nrows, ncols, 0.0);
    }
    Put(GridStore::kZoneGrid, "zonegrid_soilmodel", zone);
    Put(GridStore::kElevation, "[elevation_model]", dem);
  }

  static void Fill(OwnedGrid& g, int32_t nrows, int32_t ncols, const Value& f) {
    for (int32_t r = 1; r <= nrows; ++r)
      for (int32_t c = 1; c <= ncols; ++c) g[r][c] = f(r, c);
  }
  void Fill(OwnedGrid& g, const Value& f) const { Fill(g, nrows_, ncols_, f); }

  // Writes the control file, ranks the zones, registers the grids and builds the model (or a test's class
  // derived from it).
  template <class Model = gwflowclass>
  std::unique_ptr<Model> Make(const GroundwaterSection& section, int32_t substeps = 1) {
    Prepare(section.Text(), zone);
    if (soilTable.Empty()) {
      modelobject reader(*log, settings.controlFileName);
      soilTable.Read(reader, 2);
    }
    if (!registered_) {
      Register("soil_types", soil);
      Register("groundwater_recharge", recharge);
      Register("groundwater_distance", distance);
      Register("baseflow", baseflow);
      for (int32_t l = 1; l <= layers_; ++l) {
        const std::string n = std::to_string(l);
        Register("aquifer_thickness_" + n, thickness[l]);
        Register("gw_k_x_" + n, kx[l]);
        Register("gw_k_y_" + n, ky[l]);
        Register("gw_storage_coeff_" + n, storage[l]);
        Register("gw_boundary_fix_h_" + n, fixedHead[l]);
        Register("gw_boundary_fix_q_" + n, fixedFlux[l]);
        if (l < layers_) Register("gw_kolmation_" + n, kolmation[l]);
      }
      registered_ = true;
    }
    return std::make_unique<Model>(*log, "groundwater_flow", settings, substeps);
  }

  // An optional grid of another module ("GlacierizedCells", "ponding_storage", ...).
  OwnedGrid& Optional(const std::string& name, double value) {
    extra.push_back(std::make_unique<OwnedGrid>(nrows_, ncols_, value));
    Register(name, *extra.back());
    return *extra.back();
  }

  void InitTracers(gwflowclass& m, int32_t count) {
    m.InitTracers(count, &tracers, &statistics, StatisticsTable::kUsable);
  }

  // One time step of n sub-steps; before each the soil model's table
  // follows the top layer's head when follow is set.
  void Step(gwflowclass& m, const StepDate& d, int32_t substeps = 1, bool follow = false) {
    m.BeginStep(d);
    for (int32_t j = 1; j <= substeps; ++j) {
      if (follow && m.LayerCount() >= 1)
        Fill(distance, [&](int32_t r, int32_t c) { return m.Head(1)[r][c] - dem[r][c]; });
      m.RunStep(d);
    }
    m.WriteStepOutputs(d);
  }

  // An ASCII grid of the model's geometry in the scratch folder.
  void WriteAscii(const std::string& name, const Value& f) const {
    std::ostringstream s;
    s.precision(17);
    s << "ncols " << ncols_ << "\nnrows " << nrows_ << "\nxllcorner 3500000\nyllcorner 5200000\ncellsize "
      << settings.geometry.cellSize << "\nNODATA_value -9999\n";
    for (int32_t r = 1; r <= nrows_; ++r) {
      for (int32_t c = 1; c <= ncols_; ++c) s << f(r, c) << (c < ncols_ ? " " : "\n");
    }
    WriteFile(dir / name, s.str());
  }

  std::string Diagnostics() {
    log->Finish();
    return ReadFile(dir / "diag.xml");
  }

  void Register(const std::string& name, OwnedGrid& grid) {
    if (name != skip) GridRig::Register(name, grid);
  }

  int32_t layers_;
  SoilTable soilTable;
  OwnedGrid zone, dem, soil, recharge, distance, baseflow;
  // per layer, index 0 unused
  std::vector<OwnedGrid> thickness, kx, ky, storage, fixedHead, fixedFlux, kolmation;
  std::vector<std::unique_ptr<OwnedGrid>> extra;
  std::string skip;  // a grid Make leaves out

 private:
  bool registered_ = false;
};

// Runs f with n threads and restores the previous count.
inline void WithThreads(int n, const std::function<void()>& f) {
  const ScopedThreadCount threads(n);
  f();
}

}  // namespace kavro_test
