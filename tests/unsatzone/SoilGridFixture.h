#pragma once
// A small grid of soil columns for the tests of the cell column solver:
// every grid and stack the solver touches, owned here, one soil type and one
// land-use type, without files or a model object.
#include <cmath>
#include <memory>
#include <vector>

#include "core/ModelDomain.h"
#include "base/StepDate.h"
#include "unsatzone/CellColumnSolver.h"
#include "unsatzone/SoilColumnFixture.h"

namespace soiltest {

// 1-based grids and stacks of rows x cols cells, all owned.
class GridStorage {
 public:
  GridStorage(int32_t rows, int32_t cols) : rows_(rows), cols_(cols) {}
  Matrix Grid(double fill = 0.0) {
    auto data = std::make_unique<std::vector<double>>(static_cast<size_t>((rows_ + 1) * (cols_ + 1)), fill);
    auto rows = std::make_unique<std::vector<double*>>(static_cast<size_t>(rows_ + 1), nullptr);
    for (int32_t r = 0; r <= rows_; ++r) (*rows)[static_cast<size_t>(r)] = data->data() + r * (cols_ + 1);
    Matrix m = rows->data();
    data_.push_back(std::move(data));
    rows_of_.push_back(std::move(rows));
    return m;
  }
  Matrix3D Stack(int32_t levels, double fill = 0.0) {
    const size_t per = static_cast<size_t>(levels + 1);
    auto data = std::make_unique<std::vector<double>>(static_cast<size_t>((rows_ + 1) * (cols_ + 1)) * per, fill);
    auto rows = std::make_unique<std::vector<double*>>(static_cast<size_t>(rows_ + 1), nullptr);
    for (int32_t r = 0; r <= rows_; ++r)
      (*rows)[static_cast<size_t>(r)] = data->data() + static_cast<size_t>(r * (cols_ + 1)) * per;
    const Matrix3D m(rows->data(), static_cast<ptrdiff_t>(per));
    data_.push_back(std::move(data));
    rows_of_.push_back(std::move(rows));
    return m;
  }

 private:
  int32_t rows_, cols_;
  std::vector<std::unique_ptr<std::vector<double>>> data_;
  std::vector<std::unique_ptr<std::vector<double*>>> rows_of_;
};

// Every cell valid, zone 1 (sub-basin 1), one soil type (position 1) and one
// land-use type (position 1) in one land-use layer.
struct SoilWorld {
  int32_t rows, cols;
  std::vector<SoilTableEntry> soils;
  SoilTypeProfiles types;
  SoilModelSettings model;
  SubbasinParameters subbasins;
  std::vector<int32_t> codeToRow;
  std::vector<RowExtent> extents;
  GridStorage store;
  SoilSolverSettings settings;
  SoilGrids view;
  std::unique_ptr<CellColumnSolver> solver;
  PerThread<CellColumnSolver::Scratch> scratch;
  StepDate date{2004, 7, 1, 6};

  SoilWorld(int32_t nrows, int32_t ncols, SoilTableEntry soil, double surface = 500.0)
      : rows(nrows), cols(ncols), extents(static_cast<size_t>(nrows) + 1), store(nrows, ncols) {
    soils.resize(2);
    soils[1] = std::move(soil);
    const int32_t n = soils[1].LayerCount;
    types.Build(soils.data(), 1, n);
    codeToRow.assign(10, 0);
    codeToRow[1] = 1;
    for (int32_t r = 1; r <= rows; ++r) extents[static_cast<size_t>(r)] = {1, cols};
    settings.column.soilLayers = n;
    settings.column.cellSize = 100.0;
    settings.soilSubsteps = 1;
    settings.timeIntervalMinutes = 60.0;
    settings.landuseLayers = 1;
    model.method = SoilModelSettings::kFixedStep;
    settings.model = &model;
    subbasins.Resize(1);
    settings.subbasins = &subbasins;
    settings.codeToRow = codeToRow.data();
    settings.maxCode = 9;
    settings.soils = &types;
    settings.landuseRoots = {RootParameters{}, RootParameters{0.0, 10.0, 1.0, 1.0}};

    SoilGrids& v = view;
    v.zone = store.Grid(1.0);
    v.soilTypes = store.Grid(1.0);
    v.landuse = {nullptr, store.Grid(1.0)};
    v.potTranspiration = {store.Grid(), store.Grid()};
    v.realTranspiration = {store.Grid(), store.Grid()};
    v.vegetationCoverage = {nullptr, store.Grid(0.8)};
    v.rootDepth = {nullptr, store.Grid(0.5)};
    v.potentialEvaporation = store.Grid();
    v.realEvaporation = store.Grid();
    v.waterInput = store.Grid();
    v.tangensBeta = store.Grid(0.1);
    v.groundwaterLevel = store.Grid();
    v.groundwaterDistance = store.Grid();
    v.thetaInGwLevel = store.Grid();
    v.baseflow = store.Grid();
    v.theta = store.Stack(n);
    v.hydraulicHeads = store.Stack(n);
    v.geodeticHeads = store.Stack(n);
    v.qDown = store.Stack(n);
    for (Matrix* m : {&v.drainageFlow, &v.directflow, &v.interflow, &v.macroporeInfiltration,
                      &v.groundwaterRecharge, &v.percolation, &v.capillarUprise, &v.infiltrationExcess,
                      &v.totalInfiltration, &v.sb1, &v.meanThetaInRootZone, &v.sb2, &v.rootGrid, &v.qDownExt})
      *m = store.Grid();
    for (int32_t r = 1; r <= rows; ++r)
      for (int32_t c = 1; c <= cols; ++c) {
        double* z = v.geodeticHeads[r][c];
        z[0] = surface;
        for (int32_t k = 1; k <= n; ++k) z[k] = z[k - 1] - soils[1].thickness[static_cast<size_t>(k)];
      }
  }

  const SoilTableEntry& Soil() const { return soils[1]; }
  int32_t N() const { return settings.column.soilLayers; }
  ModelDomain Domain() const { return ModelDomain(1, rows, cols, extents.data(), view.zone); }
  double Mid(int32_t r, int32_t c, int32_t k) const {
    return 0.5 * (view.geodeticHeads[r][c][k - 1] + view.geodeticHeads[r][c][k]);
  }

  // The model's own rest state: layers g+1..N saturated, the table in layer g
  // at the height its water content gives, every layer above at the water
  // content of equilibrium with it (so at the head of the table).
  void Rest(int32_t r, int32_t c, int32_t g, double thetaG) {
    const SoilTableEntry& e = Soil();
    double* z = view.geodeticHeads[r][c];
    const double fc = types.FieldCapacity(1)[g];
    const double egw = z[g] + e.thickness[static_cast<size_t>(g)] * (thetaG - fc) / (e.theta_sat[g] - fc);
    double* theta = view.theta[r][c];
    double* hh = view.hydraulicHeads[r][c];
    theta[0] = e.theta_sat[1];
    hh[0] = z[0];
    for (int32_t k = 1; k <= N(); ++k) {
      if (k < g) theta[k] = e.GetWaterContentFromSuction(k, Mid(r, c, k) - egw);
      else if (k == g) theta[k] = thetaG;
      else theta[k] = e.theta_sat[k];
      // as a cold start gives them; the solver never changes that of layer N
      hh[k] = Mid(r, c, k) - e.GetSuctionFromWaterContent(k, theta[k]);
    }
    view.groundwaterLevel[r][c] = g;
    view.groundwaterDistance[r][c] = egw - z[0];
    view.thetaInGwLevel[r][c] = thetaG;
  }
  void RestEverywhere(int32_t g, double thetaG) {
    for (int32_t r = 1; r <= rows; ++r)
      for (int32_t c = 1; c <= cols; ++c) Rest(r, c, g, thetaG);
  }

  // Water of the column and the pond (mm).
  double Storage(int32_t r, int32_t c) const {
    double s = 0.0;
    for (int32_t k = 1; k <= N(); ++k) s += view.theta[r][c][k] * Soil().thickness[static_cast<size_t>(k)] * 1000.0;
    return s + (view.pondingStorage ? view.pondingStorage[r][c] : 0.0);
  }

  // Heat transfer on (method 2 explicit, above 10 implicit) with the soil's
  // frozen-soil tables, air and lower boundary temperatures and a uniform
  // starting profile.
  void EnableHeat(int32_t method, double air, double lower, double start) {
    model.heat.active = 1;
    model.heat.method = method;
    for (int32_t k = 0; k <= N(); ++k) soils[1].BuildFrozenSoilTables(k, model.heat.dTModFactor);
    view.temperature = store.Grid(air);
    view.tLowerBoundary = store.Grid(lower);
    view.soilTemperature = store.Stack(N(), start);
    view.thawDepthTMod = store.Grid();
  }
  void MakeSolver() {
    solver = std::make_unique<CellColumnSolver>(settings, view);
    if (model.heat.On()) solver->DayNFactors().assign(2, CellColumnSolver::NFactors{});
  }
  // One soil sub-step over the grid.
  void Step() {
    if (!solver) MakeSolver();
    solver->Solve(Domain(), date, scratch);
  }
};

}  // namespace soiltest
