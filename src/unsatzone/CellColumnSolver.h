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
#include <functional>
#include <memory>
#include <vector>

#include "core/FiniteWatch.h"
#include "core/ModelDomain.h"
#include "base/StepDate.h"
#include "core/DumpOptions.h"
#include "core/RiverExchangeRecord.h"
#include "unsatzone/DumpFile.h"
#include "unsatzone/LayeredSnowGrids.h"
#include "unsatzone/LayeredSnowPack.h"
#include "unsatzone/ColumnWork.h"
#include "unsatzone/SoilColumn.h"
#include "unsatzone/SoilGrids.h"
#include "unsatzone/SoilHeat.h"
#include "unsatzone/SoluteTransport.h"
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
  // the channel routing's, over whose step the river records give their rates and take the soil's draws
  double riverIntervalMinutes = 60.0;
  int32_t landuseLayers = 1;                         // L
  int32_t instance = 0;
  bool hruMode = false;
  bool layeredSnow = false;
  bool lakeModel = false;                            // the lake model's flow control is not 0
  bool irrigationTable = false;
  DumpOptions dump;                                  // of the command line
  std::vector<SoluteTracer> tracers;                 // 1..T (element 0 unused); none without tracers
  // layered snow: the snow stacks, the snow types (type 1 at [1]) and the switch
  const LayeredSnowGrids* snow = nullptr;
  const SoilTableEntry* snowTypes = nullptr;
  int32_t layeredSnowSwitch = 0;
  double snowWaterHolding = 0.1;
};

class CellColumnSolver {
 public:
  static constexpr int32_t kRiverLinkError = 199;
  static constexpr int32_t kDumpStop = 199;  // close after dump
  static constexpr int32_t kExcessPasses = 10;

  // A water sub-step that needed more than 100 iterations.
  struct ConvergenceNote {
    int32_t row = 0;
    int32_t column = 0;
    int32_t iterations = 0;
    double error = 0.0;
  };
  // A sub-step whose result left the valid range (dump mode).
  struct DumpEvent {
    int32_t row = 0;
    int32_t column = 0;
    int32_t substep = 0;
    DumpFindings findings;
    DumpRecord start;    // at the start of the sub-step
    DumpRecord current;  // when the test found it
  };
  // Per-thread workspace, made once; a cache line of its own, so that the
  // scalars one thread writes never share a line with another's.
  struct alignas(64) Scratch {
    DumpRecord dump;                // the start of the current sub-step (dump mode)
    std::vector<DumpEvent> dumps;   // found in this thread, written after the loop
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
  // rowSolved(r), where given, runs in the row loop after row r's columns, on the thread that solved them
  void Solve(const ModelDomain& domain, const StepDate& date, PerThread<Scratch>& scratch,
             const std::function<void(int32_t)>& rowSolved = {});
  // The watch that each solved cell's water contents, runoff, pond and
  // groundwater table are handed to.
  void WatchWith(FiniteWatch* watch) { watch_ = watch; }
  // Whether the next Solve takes the water the surface routing left in
  // SoilGrids::surfaceStorage: not in a time step's first soil sub-step, whose
  // water input already holds it (the silting-up model added it).
  void TakeSurfaceStorage(bool take) { takeSurfaceStorage_ = take; }
  // After Solve: adds what the cells drew from their reaches to the records
  // (as a rate over the whole time step), in row order.
  void AddRiverDraws() const;
  // After Solve: the sub-steps that needed more than 100 iterations, in row
  // and column order.
  std::vector<ConvergenceNote> TakeConvergenceNotes(PerThread<Scratch>& scratch) const;
  const ControlPointRows& ControlPoint() const { return control_; }
  // After Solve, in dump mode: writes the dump files of the sub-steps found,
  // in row, column and sub-step order, counts them and writes the repair
  // entries; with close-after-dump ends with code 199.
  void FinishDumps(DiagnosticsLog& log, PerThread<Scratch>& scratch);
  int64_t DumpCount() const { return dumpCount_; }

  // The n-factors of each land-use type (table position) on the day of the
  // step; below -9999 where the type gives none. The caller fills them
  // before Solve when heat transfer is on.
  struct NFactors {
    double date = -10000.0;
    double freezing = -10000.0;
    double thawing = -10000.0;
  };
  std::vector<NFactors>& DayNFactors() { return nFactors_; }
  // The soil sub-step of the time step that the next Solve computes (from 1);
  // the first takes the snow model's water for the layered snow pack.
  void SetSoilSubstep(int32_t j) { soilSubstep_ = j; }
  // Freezing temperature of a soil type's layer k (thaw depth), from its unfrozen-share table.
  double FreezingThreshold(int32_t type, int32_t k) const {
    return freezingThreshold_[static_cast<size_t>(type) * static_cast<size_t>(s_.column.soilLayers + 1) +
                              static_cast<size_t>(k)];
  }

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
  // What the baseflow could draw from the column now (mm): the water above
  // field capacity from the groundwater layer down.
  double DrainableWater(const ColumnWork& w) const;
  void Iterate(int32_t r, int32_t c, CellState& cs, Scratch& scratch) const;
  void GroundwaterTable(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const;
  void SurfaceAndPond(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const;
  void Accumulate(int32_t r, int32_t c, CellState& cs, Scratch& scratch) const;
  void FinishCell(int32_t r, int32_t c, CellState& cs, ColumnWork& w);
  // heat (CellColumnSolver_heat.cpp)
  void LoadHeat(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const;
  // f for every layer; lambda, the latent term and Ch through layer `last`.
  void HeatProperties(CellState& cs, ColumnWork& w, int32_t last = INT32_MAX) const;
  // Whether the properties HeatProperties made last (at the temperatures
  // HeatSubsteps kept in w.propertyT) still hold for the temperatures now in
  // w (water contents unchanged).
  bool HeatPropertiesStand(ColumnWork& w) const;
  void SurfaceCondition(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const;
  int32_t HeatSubstepCount(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const;
  void HeatSubsteps(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const;
  void FinishHeat(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const;
  // Fully glaciated cells take the profile of the nearest cell that is not,
  // lifted by the difference in height.
  void CopyGlacierProfiles(const ModelDomain& domain);
  struct GlacierSource {
    int32_t row = 0, column = 0;
    int32_t sourceRow = 0, sourceColumn = 0;  // row 0: no cell to take a profile from
  };
  // a cell of this instance whose column is solved or held (not outside the HRU master grid)
  bool HoldsColumn(const ModelDomain& domain, int32_t r, int32_t c) const {
    return domain.IsValid(r, c) && (g_.mpiRegions == nullptr || g_.mpiRegions[r][c] == s_.instance) &&
           (!s_.hruMode || g_.masterHydrologicResponseUnits[r][c] != nodata_);
  }
  bool TakesGlacierProfile(const ModelDomain& domain, int32_t r, int32_t c) const;
  GlacierSource FindGlacierSource(const ModelDomain& domain, int32_t r, int32_t c) const;
  // layered snow (CellColumnSolver_snow.cpp)
  void LoadSnow(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const;
  int32_t SnowTop(int32_t r, int32_t c) const;
  void SnowSurface(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const;
  double UpdateSnow(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const;
  void SnowIntoSoil(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const;
  void SnowAfterIteration(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const;
  void FinishSnow(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const;
  // solutes (CellColumnSolver_solutes.cpp)
  void LoadTracers(int32_t r, int32_t c, ColumnWork& w) const;
  // water: the new water of the sub-step (mm); pond: the pond before it
  void TracerInputs(int32_t r, int32_t c, const CellState& cs, ColumnWork& w, double water, double pond) const;
  void MoveTracers(int32_t r, int32_t c, CellState& cs, ColumnWork& w) const;
  void TracerSurface(int32_t r, int32_t c, CellState& cs, ColumnWork& w, double overflowShare) const;
  void StoreTracers(int32_t r, int32_t c, const ColumnWork& w) const;
  // dump mode (CellColumnSolver_dump.cpp)
  void KeepSubstepStart(int32_t r, int32_t c, const CellState& cs, const ColumnWork& w, DumpRecord& d) const;
  void KeepSnow(int32_t r, int32_t c, DumpRecord& d) const;
  DumpFindings TestState(int32_t r, int32_t c, const CellState& cs, const ColumnWork& w) const;
  void Repair(int32_t r, int32_t c, const CellState& cs, ColumnWork& w, const DumpFindings& f) const;
  void RecordControlPoint(int32_t r, int32_t c, const CellState& cs, const ColumnWork& w);

  struct RiverCell {
    int32_t row = 0;
    int32_t column = 0;
    int32_t reach = 0;
  };

  SoilSolverSettings s_;
  SoilGrids g_;
  FiniteWatch* watch_ = nullptr;
  const SoilModelSettings& m_;
  SoilColumn column_;
  double ts_ = 0.0;       // soil sub-step (s)
  double nodata_ = -9999.0;
  std::vector<int32_t> reachCells_;   // per sub-basin row: cells that may draw river water
  std::vector<RiverCell> riverCells_;  // those cells in row order
  // the fully glaciated cells in row order with their sources, and where
  // each row's sources begin (by row from the domain's first; one more at the end)
  std::vector<GlacierSource> glacierSources_;
  std::vector<int64_t> glacierRowStart_;
  ControlPointRows control_;
  bool heatOn_ = false;
  bool takeSurfaceStorage_ = false;
  std::unique_ptr<SoilHeat> heat_;
  std::vector<double> freezingThreshold_;  // per soil type, layers 0..N
  std::vector<NFactors> nFactors_;
  int64_t dumpCount_ = 0;  // for the whole run
  int32_t soilSubstep_ = 1;
  std::unique_ptr<SoluteTransport> solutes_;
  bool snowOn_ = false;
  std::unique_ptr<LayeredSnowPack> snowPack_;
  SoilTypeProfiles snowProfile_;  // the snow type: field capacity per layer
};
