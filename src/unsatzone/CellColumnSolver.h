#pragma once
// One soil sub-step of every active cell: the column of each cell is loaded
// from the stacks, split into water sub-steps (fixed, or from the
// conductivities for the dynamic method), and in every water sub-step the
// inputs, root uptake and baseflow are applied, the Richards equation is
// solved by the fixed-point iteration of the column routines, the
// groundwater table moves, the surface water is split and the fluxes are
// added to the output grids; the column is then written back.
//
// Cells are independent: river water is shared out among the cells of a
// reach by fixed shares, and what they draw is summed after the loop in row
// order, so the results do not depend on the number of threads. Nothing is
// allocated, logged or thrown inside the parallel loop: the work arrays are
// made once per thread, and the rare events that need a log line are kept
// and written afterwards by the caller.
#include <cstdint>
#include <vector>

#include "core/ModelDomain.h"
#include "core/StepDate.h"
#include "unsatzone/ColumnWork.h"
#include "unsatzone/SoilColumn.h"
#include "unsatzone/SoilGrids.h"
#include "unsatzone/SoilModelSettings.h"
#include "unsatzone/SoilTypeProfiles.h"

class DiagnosticsLog;

// Root-water parameters of one land-use type (table position).
struct RootParameters {
  double rootDist = 0.0;      // RootDist
  double hReduDry = 0.0;      // HReduDry (m)
  double tReduWet = 0.0;      // TReduWet
  double limitReduWet = 0.0;  // LimitReduWet
};

// What the solver takes of a run besides the grids: the settings of the
// sections, the sub-basin parameters, the soil types, and the constants of
// the model object. clayKsat, the reduced conductivity and the interaction
// parameter of the column come from the model settings.
struct SoilSolverSettings {
  SoilColumnSettings column;
  const SoilModelSettings* model = nullptr;
  const SubbasinParameters* subbasins = nullptr;
  const SoilTypeProfiles* soils = nullptr;          // per soil table position
  std::vector<RootParameters> landuseRoots;          // per land-use table position
  const int32_t* codeToRow = nullptr;                // zone code -> sub-basin row
  int32_t maxCode = 0;
  RiverExchangeRecord* rivers = nullptr;             // per sub-basin row (groundwater model on)
  int32_t soilSubsteps = 1;                          // soil sub-steps per time step
  double timeIntervalMinutes = 60.0;
  int32_t landuseLayers = 1;                         // L
  int32_t instance = 0;
  bool hruMode = false;
  bool layeredSnow = false;
  bool lakeModel = false;                            // the lake model's flow control is not 0
  bool irrigationTable = false;
};

class CellColumnSolver {
 public:
  static constexpr int32_t kRiverLinkError = 199;
  static constexpr int32_t kExcessPasses = 10;

  // A water sub-step that needed more than 100 iterations.
  struct ConvergenceNote {
    int32_t row = 0;
    int32_t column = 0;
    int32_t iterations = 0;
    double error = 0.0;
  };
  // Per-thread workspace, made once.
  struct Scratch {
    ColumnWork w;
    std::vector<double> tp;  // potential transpiration of the sub-step per land-use layer 0..m (mm)
    std::vector<double> ta;  // real transpiration per land-use layer 0..m (mm)
    std::vector<ConvergenceNote> notes;
  };
  // The rows of the control-point files that the solver fills.
  struct ControlPointRows {
    bool filled = false;
    std::vector<double> etr;        // Usum[0] x F, Usum[1..N] x F
    std::vector<double> interflow;  // I[1..N] x F
    std::vector<double> other;      // the other-data values in file order
  };

  CellColumnSolver(const SoilSolverSettings& settings, const SoilGrids& grids);

  const SoilSolverSettings& Settings() const { return s_; }
  const SoilColumn& Column() const { return column_; }
  Scratch MakeScratch() const;

  // Checks the river links of the active cells and counts the cells of
  // every reach that may draw river water; a positive link without a
  // sub-basin ends with a FATAL entry and code 199. Call once the river
  // grids and records are linked, outside a parallel region.
  void PrepareRivers(DiagnosticsLog& log, const ModelDomain& domain);

  // One soil sub-step over every cell of the domain, parallel over rows.
  void Solve(const ModelDomain& domain, const StepDate& date, PerThread<Scratch>& scratch);
  // After Solve: adds what the cells drew from their reaches to the records
  // (as a rate over the whole time step), in row order.
  void AddRiverDraws() const;
  // After Solve: the sub-steps that needed more than 100 iterations, in row
  // and column order.
  std::vector<ConvergenceNote> TakeConvergenceNotes(PerThread<Scratch>& scratch) const;
  const ControlPointRows& ControlPoint() const { return control_; }

  // One soil sub-step of one cell (row, column of the domain).
  void SolveRow(int32_t row, const ModelDomain& domain, const StepDate& date, Scratch& scratch);
  void SolveCell(int32_t row, int32_t column, const StepDate& date, Scratch& scratch);

 private:
  struct CellState;
  void ZeroOutputs(int32_t r, int32_t c) const;
  void ZeroUncomputed(int32_t r, int32_t c) const;
  void LoadColumn(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const;
  int32_t WaterSubsteps(int32_t r, int32_t c, const CellState& cs, const ColumnWork& w, double ts) const;
  void WaterSubstep(int32_t r, int32_t c, CellState& cs, Scratch& scratch) const;
  // steps of a water sub-step
  void SubstepInputs(int32_t r, int32_t c, CellState& cs, Scratch& scratch) const;
  void RootUptake(int32_t r, int32_t c, CellState& cs, Scratch& scratch) const;
  void Baseflow(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const;
  void Iterate(int32_t r, int32_t c, CellState& cs, Scratch& scratch) const;
  void GroundwaterTable(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const;
  void SurfaceAndPond(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const;
  void Accumulate(int32_t r, int32_t c, CellState& cs, Scratch& scratch) const;
  void FinishCell(int32_t r, int32_t c, CellState& cs, ColumnWork& w);
  void RecordControlPoint(int32_t r, int32_t c, const CellState& cs, const ColumnWork& w);

  struct RiverCell {
    int32_t row = 0;
    int32_t column = 0;
    int32_t reach = 0;
  };

  SoilSolverSettings s_;
  SoilGrids g_;
  const SoilModelSettings& m_;
  SoilColumn column_;
  double ts_ = 0.0;       // soil sub-step (s)
  double nodata_ = -9999.0;
  std::vector<int32_t> reachCells_;   // per sub-basin row: cells that may draw river water
  std::vector<RiverCell> riverCells_;  // those cells in row order
  ControlPointRows control_;
};
