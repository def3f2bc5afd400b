#pragma once
// Multi-layer groundwater flow: the heads of a stack of aquifer layers (layer
// 1 on top: the soil column of the unsaturated zone) on the model grid,
// solved once per soil sub-step by point iteration with over-relaxation
// (method 1) or row by row with a line solver (method 2). The model meets the
// soil model through grids only: the top layer starts each sub-step at the
// soil model's "groundwater_distance" below the elevation model and hands
// the change of its head back as a rate in "baseflow"; the soil model reads
// "gw_head_1".
//
// Files: set-up and lake check (gwflowclass.cpp); transmissivities, leakage,
// exchange with the soil, flows and balances (gwflowclass_exchange.cpp); the
// sub-step with both solvers (gwflowclass_solver.cpp); control-point file,
// outputs, tracers and release (gwflowclass_outputs.cpp).
//
// Threads: the cell loops of a sub-step run in parallel over rows; each cell
// writes only its own entries, the point iteration sweeps even rows before
// odd rows and sums are added in row order, so every result is the same for
// any number of threads. Nothing is allocated, logged or thrown inside them.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/BasinCells.h"
#include "core/ControlPointBuffer.h"
#include "core/ModelDomain.h"
#include "core/ModuleGrids.h"
#include "base/StepDate.h"
#include "core/SubmodelLinks.h"
#include "core/SubmodelSections.h"
#include "core/UnconvergedSteps.h"
#include "core/ZoneBlockSums.h"
#include "core/teilmodellklasse.h"
#include "setup/SetupGridNames.h"
#include "snow/SnowGridNames.h"
#include "surface/SurfaceGridNames.h"
#include "unsatzone/UnsatzoneGridNames.h"
#include "groundwater/HeadSweep.h"
#include "groundwater/LineCell.h"
#include "groundwater/TridiagonalRun.h"

class gwflowclass : public teilmodellklasse {
 public:
  // What it takes from the other sub-models and offers them (see the application's wiring table).
  static constexpr Water kWater = Water::kKept;
  static constexpr HandOff Inputs[] = {
      {"river exchange", "record", "SetRiverExchange", "m3/s"},
      {"total runoff", "record", "SetTotalRunoff", "m3/s"},
      // the exchange with the soil columns is handed as a rate over the soil's sub-step
      {"time interval of the soil", "value", "SetSoilTimeInterval", "min"},
      ReadsGrid(section::kSoil, gridname::kGroundwaterRecharge),
      ReadsGrid(section::kSoil, gridname::kGroundwaterDistance),
      // the exchange of its top layer with the soil column, and the most the column can give to it
      WritesGrid(section::kSoil, gridname::kBaseflow),
      ReadsGrid(section::kSoil, gridname::kDrainableGroundwater),
      ReadsGrid(section::kSoil, gridname::kThawDepthTMod),
      ReadsGrid(section::kSoil, gridname::kFrozenSoilInGroundwater),
      ReadsGrid(section::kSoil, gridname::kPondingStorage),
      ReadsGrid(section::kSiltingUp, gridname::kDirectRunoffSiltingUp),
      ReadsGrid(section::kSnow, gridname::kSnowFreeDays),
      // the thickness of its top layer is the soil column's
      WritesLayers("", gridname::kAquiferThickness),
      // shared grids others rewrite: the snow's step comes before the soil's sub-steps, its glaciers' yearly
      // update after them; the soil and the surface routing take their sub-steps before this one's; the
      // surface storage is read only without the silting-up
      ReadsRewritten(section::kSnow, gridname::kPermafrostThawDepth, Sees::kThisStep),
      ReadsRewritten(section::kSnow, gridname::kGlacierizedCells, Sees::kStepBefore),
      ReadsRewrittenLayers(section::kSoil, gridname::kAquiferStorageCoefficient, Sees::kThisStep),
      ReadsRewritten(section::kSiltingUp, gridname::kSurfaceStorageSiltingUp, Sees::kNothing),
      ReadsRewritten(section::kSurfaceRouting, gridname::kSurfaceStorageSiltingUp, Sees::kThisStep)};
  static constexpr HandOff Outputs[] = {
      {"groundwater model active", "flag", "GetFlowControl", "-"}};
  std::span<const HandOff> DeclaredInputs() const override { return Inputs; }

  static constexpr int32_t kControlRowOutOfRange = 8;
  static constexpr int32_t kControlColumnOutOfRange = 9;
  static constexpr int32_t kControlPointFileCreate = 62;
  static constexpr int32_t kControlPointFileAppend = 65;
  static constexpr int32_t kLakeSettings = 214;
  static constexpr int32_t kStorageCoefficient = 216;
  static constexpr int32_t kSoilTypeUnknown = 32;
  // a neighbour of the control cell outside the grid
  static constexpr double kOutsideGrid = -8888.0;
  // How far a head may lie above the highest surface or below the bottom of
  // the deepest layer of the catchment [m]: artesian heads stand metres to
  // tens of metres above the ground, the deepest cones of pumping some
  // hundreds of metres down; a kilometre beyond the aquifer's own geometry
  // is a solver that diverged.
  static constexpr double kHeadMargin = 1000.0;

  // Reads "[groundwater_flow]" (and "[groundwater_tuning]"), links the input
  // grids and registers its own; a failure throws its code after freeing the
  // grids made so far.
  gwflowclass(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings, int32_t substeps);
  ~gwflowclass() override;

  // --- operations of the bases
  void Release() override;
  void SetSubsteps(int32_t n) override { substeps_ = n; }
  void InitTracers(int32_t count, const tracer_info_table* table, StatisticsTable* statistics,
                   int32_t statisticsSize) override;
  void FinishTracers() override;
  // One sub-step of every layer at the date that BeginStep stored.
  void RunStep(const StepDate& date) override;

  // --- own operations
  virtual void ReadLakeSettings(const std::string& header);
  virtual void ComputeTransmissivities();
  // Rows of the control-point file: the date and six values per layer l at
  // 6(l-1)+1 .. 6l (index 0 unused).
  virtual void WriteControlPointRows(ControlPointBuffer& rows);
  virtual void ComputeFlows();
  void ComputeLayerFlows(int32_t layer);
  // the flows over the east and south faces of (r, c) of a layer from its heads [m/s]: nodata towards a cell
  // outside the zones, 0 towards a full glacier or beyond the grid; a cell outside the zones or under a full
  // glacier has none. CellFlows writes both and is false where the head is beyond its bounds or not a number.
  struct LayerFlows {
    Matrix h, kx, ky, fx, fy;
  };
  bool HasFlows(int32_t r, int32_t c) const { return ZoneValid(r, c) && !GlacierFull(r, c); }
  double EastFlow(const LayerFlows& layer, int32_t r, int32_t c) const;
  double SouthFlow(const LayerFlows& layer, int32_t r, int32_t c) const;
  bool CellFlows(const LayerFlows& layer, int32_t r, int32_t c) const;
  // One sweep of the point iteration over a layer; its largest change.
  virtual double SolvePointIteration(int32_t layer);
  // One pass of the line solver over a layer; its largest change.
  virtual double SolveLineIteration(int32_t layer);
  // One line sweep of row r of layer l, the largest change of a head. Writes
  // only the heads of row r and reads the other rows' old heads, so rows
  // may run on any number of threads, each with its own work arrays.
  double SolveLineRow(int32_t layer, int32_t r, groundwater::TridiagonalRun& work) const;
  // The cells whose head turned against its last change by more than the largest error; with shiftedLayer,
  // first the common change of KeepWaterOfIteration for that layer's solved cells (in the same pass).
  virtual int64_t CountOscillations(Matrix head, Matrix headOld, Matrix headOldOld, int32_t shiftedLayer = 0);
  virtual void BeginStep(const StepDate& date);
  virtual void WriteStepOutputs(const StepDate& date);
  virtual void SetTotalRunoff(TracerSubbasinTable* table);
  virtual void SetRiverExchange(RiverExchangeRecord* records);
  void SetSoilTimeInterval(double minutes) { soilInterval_ = minutes; }
  virtual void FlushOutputs();
  // The WARNINGs on the steps whose point iteration stopped at its most
  // iterations above its maximum error, and on those whose cut of the
  // exchange was still growing at its last pass, once, when the run ends.
  void ReportUnconvergedSteps();

  // --- read access (tests, point output)
  int32_t LayerCount() const { return layerCount_; }
  int32_t Method() const { return method_; }
  int32_t MaxIter() const { return maxIter_; }
  double MaxErrorAllowed() const { return maxErrorAllowed_; }
  double Alpha() const { return alpha_; }
  double SorParameter() const { return sorParameter_; }
  bool AdaptiveSor() const { return adaptiveSor_ != 0; }
  int32_t UsePondFlag() const { return usePondFlag_; }
  bool PondsUsed() const { return pondsUsed_ != 0; }
  int32_t ControlRow() const { return controlRow_; }
  int32_t ControlColumn() const { return controlColumn_; }
  const std::string& ControlPointFileName() const { return controlPointFileName_; }
  uint64_t ControlPointCapacity() const { return static_cast<uint64_t>(controlPoint_.Capacity()); }
  uint64_t ControlPointCount() const { return static_cast<uint64_t>(controlPoint_.FillCount()); }
  double FrozenDepthScaling() const { return frozenDepthScaling_; }
  const std::string& HeadFileName(int32_t l) const { return headFileName_[static_cast<size_t>(l)]; }
  const std::string& HeadOldFileName(int32_t l) const { return headOldFileName_[static_cast<size_t>(l)]; }
  int32_t IterationCount() const { return iterationCount_; }
  const UnconvergedSteps& Unconverged() const { return unconverged_; }
  // The sub-steps whose cut of the exchange with the soil was still growing at
  // its last pass; the error is the most water a column was left to give
  // beyond what it holds [mm].
  const UnconvergedSteps& UnfinishedCuts() const { return unfinishedCuts_; }
  // The most passes of that cut: a chain of cuts down the heads grows by a
  // cell a pass (the example's gravel aquifer needs up to 27).
  static constexpr int32_t kCutPasses = 1000;
  // the heads a cell may hold [m] (kHeadMargin)
  double LowestHead() const { return lowestHead_; }
  double HighestHead() const { return highestHead_; }
  double LastError() const { return lastError_; }
  int64_t OscillationCount() const { return oscillationCount_; }
  double OscillationSum() const { return oscillationSum_; }
  double OscillationMax() const { return oscillationMax_; }
  double SorFactorSum() const { return sorFactorSum_; }
  double SorFactorCount() const { return sorFactorCount_; }
  double SubstepSeconds() const { return 60.0 * timeInterval_ / substeps_; }
  // the soil's sub-step, over which it makes the exchange handed to it [s]
  double ExchangeSeconds() const { return 60.0 * (soilInterval_ > 0.0 ? soilInterval_ : timeInterval_) / substeps_; }
  TracerSubbasinTable* TotalRunoff() const { return totalRunoff_; }
  RiverExchangeRecord* RiverExchange() const { return riverExchange_; }
  Matrix Head(int32_t l) const { return head_[static_cast<size_t>(l)]; }
  Matrix HeadOld(int32_t l) const { return headOld_[static_cast<size_t>(l)]; }
  Matrix HeadOldOld(int32_t l) const { return headOldOld_[static_cast<size_t>(l)]; }
  Matrix HeadStart(int32_t l) const { return headStart_[static_cast<size_t>(l)]; }
  Matrix Balance(int32_t l) const { return balance_[static_cast<size_t>(l)]; }
  Matrix TransmissivityX(int32_t l) const { return transmissivityX_[static_cast<size_t>(l)]; }
  Matrix TransmissivityY(int32_t l) const { return transmissivityY_[static_cast<size_t>(l)]; }
  Matrix FlowX(int32_t l) const { return flowX_[static_cast<size_t>(l)]; }
  Matrix FlowY(int32_t l) const { return flowY_[static_cast<size_t>(l)]; }
  Matrix Leakage(int32_t l) const { return leakage_[static_cast<size_t>(l)]; }
  Matrix AquiferUpperLimit(int32_t l) const { return aquiferUpperLimit_[static_cast<size_t>(l)]; }
  Matrix AquiferThickness(int32_t l) const { return aquiferThickness_[static_cast<size_t>(l)]; }
  // tracer t (from 1) in layer l: concentration grid and statistic
  Matrix TracerStorage(int32_t t, int32_t l) const;
  const zonalstatistic* TracerStatistic(int32_t t, int32_t l) const;
  const std::vector<ZoneRecord>& TracerZoneSums(int32_t t, int32_t l) const;

  // The water the soil columns gave the top layer and took from it (as they
  // made the exchange), what the layers below held at the start and hold
  // more since, and the fixed heads and fluxes as sources or sinks
  // (gwflowclass_water.cpp).
  bool AccountWater(const WaterScale& scale, bool start, WaterAccount& account) override;
 protected:
  // steps of the sub-step
  void ComputeLeakage(int32_t layer);
  void BeginSubstep(int32_t layer);
  void HandBaseflowToSoil();
  // Where the top layer gave a soil column's neighbours more than the column
  // can give, the outflows of that column are cut to what it holds and the
  // cells they reach receive that much less; the flows of the faces of the
  // heads it changed follow them. A cut still growing after kCutPasses passes
  // is noted for the run's end (ReportUnconvergedSteps).
  void KeepExchangeWithinSoilWater();
  void ComputeBalance(int32_t layer);
  void CloseLayer(int32_t layer);
  void RecordControlPoint();
  void AppendControlPointRows(ControlPointBuffer& rows);
  // the end of a step: heads beyond their bounds or storages and fluxes that
  // are not finite end the run before the outputs
  void CheckStepValues();
  // folds the coefficients of a layer's point iteration (after its fixed heads)
  void PrepareSweep(int32_t layer);
  // the fixed fluxes of a layer for the sub-step (appliedFlux_), after its start heads; the top layer's also
  // sums the exchange the soil columns made with it in their last sub-step, for the balance
  void ApplyFixedFluxes(int32_t layer);

 private:
  // --- set-up (gwflowclass.cpp)
  void SetUp();
  void ReadSection();
  void CheckControlPoint() const;
  void ReadUsePondFlag();
  void ReadLayerFiles();
  void ReadTuning();
  void LinkGrids();
  void CheckStorageCoefficients() const;
  void SetSoilColumnThickness();
  void SetHeadBounds();
  void RegisterHeads();
  void RegisterWorkGrids();
  // a zero grid of the band (widened: with a row on either side); what the
  // list makes is freed with it
  Matrix NewGrid(ModuleGrids& list, bool widened);
  // its store position
  int32_t RegisterOwn(ModuleGrids& list, const std::string& fileName, Matrix m, const std::string& name, int32_t code,
                      bool widened);
  void FreeOwnGrids(bool releaseEntries);
  void FreeTracerGrids(bool releaseEntries);
  // --- control point (gwflowclass_outputs.cpp)
  void SetUpControlPoint();
  bool ControlPointActive() const;

  // --- cells: a byte per cell of the grid and a frame of one cell around it
  // (outside the grid: no bit set); the glacier bits follow the glacier grid
  // at the start of every sub-step
  enum CellBit : uint8_t { kZoneValid = 1, kComputed = 2, kGlacierAny = 4, kGlacierFull = 8 };
  uint8_t State(int32_t r, int32_t c) const {
    return cellState_[static_cast<size_t>(r) * static_cast<size_t>(geometry_.ncols + 2) + static_cast<size_t>(c)];
  }
  void SetUpCellStates();
  void RefreshGlacierStates();
  double Nodata() const { return geometry_.nodata; }
  bool InGrid(int32_t r, int32_t c) const { return r >= 1 && r <= geometry_.nrows && c >= 1 && c <= geometry_.ncols; }
  bool OwnRegion(int32_t r, int32_t c) const { return !mpiRegions_ || mpiRegions_[r][c] == instance_; }
  bool ZoneValid(int32_t r, int32_t c) const { return (State(r, c) & kZoneValid) != 0; }
  bool Computed(int32_t r, int32_t c) const { return (State(r, c) & kComputed) != 0; }
  bool GlacierFull(int32_t r, int32_t c) const { return (State(r, c) & kGlacierFull) != 0; }
  // glacier fraction clamped to 0..1, 0 without a glacier grid
  double Glacier(int32_t r, int32_t c) const {
    return glacierFraction_ ? std::clamp(glacierFraction_[r][c], 0.0, 1.0) : 0.0;
  }
  bool Active(int32_t r, int32_t c) const { return (State(r, c) & (kComputed | kGlacierFull)) == kComputed; }

  double Dx(int32_t r, int32_t c) const { return cellSizeXGrid_ ? cellSizeXGrid_[r][c] : cellSizeX_; }
  double Dy(int32_t r, int32_t c) const { return cellSizeYGrid_ ? cellSizeYGrid_[r][c] : cellSizeY_; }
  // layer-1 thickness after the frozen-ground or thaw rule
  double EffectiveThickness(int32_t r, int32_t c, double thickness) const;
  // initial or start-of-sub-step head of layer 1 from the soil model's table
  double SoilHead(int32_t r, int32_t c) const;
  bool ProgressDue() const;
  // the row band widened by one row on each side where the grid has one
  int32_t WideFirst() const { return firstRow_ > 1 ? firstRow_ - 1 : firstRow_; }
  int32_t WideLast() const { return lastRow_ < geometry_.nrows ? lastRow_ + 1 : lastRow_; }
  size_t Index(int32_t l) const { return static_cast<size_t>(l); }

  // --- linked grids
  Matrix elevation_ = nullptr;
  Matrix groundwaterRecharge_ = nullptr;
  Matrix groundwaterDistance_ = nullptr;
  Matrix soilTypes_ = nullptr;
  Matrix baseflow_ = nullptr;
  Matrix drainableGroundwater_ = nullptr;  // mm; without it the exchange is not cut
  std::vector<Matrix> boundaryFixedHead_, boundaryFixedFlux_;
  // the fixed fluxes as the sub-step applies them [m/s]: 0 where none, and a sink no more than the cell holds
  std::vector<Matrix> appliedFlux_;
  // with layers below the top one and the point iteration: per cell the largest coefficient they drained with
  // so far (kept in the top layer's ComputeBalance)
  Matrix largestDrained_ = nullptr;
  // --- per layer (index 0 unused)
  std::vector<Matrix> head_, headOld_, headStart_, headOldOld_, balance_;
  std::vector<Matrix> aquiferThickness_, conductivityX_, conductivityY_;
  std::vector<Matrix> transmissivityX_, transmissivityY_, flowX_, flowY_;
  std::vector<Matrix> storageCoefficient_, leakage_, aquiferUpperLimit_, kolmation_;
  Matrix glacierFraction_ = nullptr;
  Matrix pondingStorage_ = nullptr;
  Matrix thawDepth_ = nullptr;
  Matrix frozenSoil_ = nullptr;
  Matrix surfaceStorageSiltingUp_ = nullptr;
  Matrix cellSizeXGrid_ = nullptr, cellSizeYGrid_ = nullptr;
  // --- control point
  ControlPointBuffer controlPoint_;
  std::string controlPointFileName_;
  int32_t controlRow_ = 0, controlColumn_ = 0;
  int64_t controlPointLine_ = 0;  // of the preprocessed control file
  // --- settings and solver state
  int32_t layerCount_ = 0;
  int32_t adaptiveSor_ = 0;
  int32_t usePondFlag_ = 0, pondsUsed_ = 0;
  int64_t oscillationCount_ = 0;
  double cellSizeX_ = 0.0, cellSizeY_ = 0.0;
  double alpha_ = 0.0;
  double sorParameter_ = 0.0;
  double sorFactorSum_ = 0.0, sorFactorCount_ = 0.0, oscillationSum_ = 0.0, oscillationMax_ = 0.0, lastError_ = 0.0;
  double maxErrorAllowed_ = 0.0;
  int32_t iterationCount_ = 0;
  int32_t maxIter_ = 0;
  std::vector<std::string> flowXFileName_, flowYFileName_, balanceFileName_, headFileName_, headOldFileName_;
  std::vector<int32_t> flowXWriteCode_, flowYWriteCode_, headWriteCode_, balanceWriteCode_;
  // store positions per layer
  // each registration searches on from the last one
  ModuleGrids ownGrids_{*this,
                        "no free grid (gridmaxanzahl must be larger than " + std::to_string(GridStore::kFull) + ")!\n",
                        ModuleGrids::kInOrder};
  // a tracer's flux after its last storage grid
  ModuleGrids tracerGrids_{*this, "no free grid left " + std::to_string(GridStore::kFull), ModuleGrids::kInOrder};
  std::vector<int32_t> transmissivityXPosition_, transmissivityYPosition_, flowXPosition_, flowYPosition_,
      leakagePosition_, aquiferUpperLimitPosition_, headPosition_, headOldPosition_, headStartPosition_,
      headOldOldPosition_, balancePosition_;
  int32_t groundwaterDistancePosition_ = 0, baseflowPosition_ = 0, pondingStoragePosition_ = 0;
  int32_t thawDepthPosition_ = -1, frozenSoilPosition_ = -1;
  TracerSubbasinTable* totalRunoff_ = nullptr;
  RiverExchangeRecord* riverExchange_ = nullptr;
  int32_t method_ = 0;
  double frozenDepthScaling_ = 1.0;
  UnconvergedSteps unconverged_, unfinishedCuts_;
  double lowestHead_ = 0.0, highestHead_ = 0.0;

  // --- tracers: [tracer][layer], both from 1; of each record a layer uses
  // its zone sums, statistic, file names and storage grid, while the
  // tracer's mixed concentration and decay stay in the base's records
  std::vector<std::vector<TracerRecord>> layerTracers_;

  // --- work
  ModelDomain domain_;
  groundwater::HeadSweep sweep_;
  int32_t preparedLayer_ = 0;  // layer whose sweep coefficients are folded
  PerThread<groundwater::TridiagonalRun> lineWork_;
  // per row of the band: largest change of a line-solver pass or sum of oscillating changes
  std::vector<double> rowChange_;
  std::vector<int64_t> rowOscillations_;
  std::vector<double> rowLargest_;
  std::vector<double> mixedVolume_;      // per cell of the band: total volume O of the balance, NaN: no mixing
  BasinCells zoneCells_;  // the own cells of each statistics zone, in row order (built at the first mixing)
  std::vector<std::pair<Matrix, double>> decayWork_;  // radioactive storages of a layer and their factors
  std::vector<uint8_t> cellState_;
  // --- the cut of the exchange with the soil (KeepExchangeWithinSoilWater), allocated at the first sub-step
  // that has one. Its passes run in one parallel region; each phase below is a loop shared by the region's
  // threads (an orphaned omp for over the rows of the band), called by all of them, writes only the entries of
  // its own rows, and ends at a barrier, with the sum or largest value it hands back added in by every thread.
  //
  // A list of columns per row of the band: the row's slice of ncols + 1 entries and its count.
  struct ColumnLists {
    std::vector<int32_t> columns, count;
    int32_t* Row(size_t row, size_t width) { return columns.data() + row * width; }
    const int32_t* Row(size_t row, size_t width) const { return columns.data() + row * width; }
  };
  // [pass % 2]: the columns a pass takes; the other, those of the pass after it. Pass 0 takes the overdrawn
  // columns (listed by HandBaseflowToSoil), a later pass the cells the cuts grown in the one before give to.
  ColumnLists passColumns_[2];
  // the columns whose cut grew in the last pass, and (entry for entry) the cut they grew to
  ColumnLists grownColumns_;
  std::vector<double> grownCut_;
  // every column the cut reached (its faces taken)
  ColumnLists reachedColumns_;
  // the columns whose head the cut changed
  ColumnLists changedColumns_;
  // Per cell of the band: the share of its outflows cut, and its marks (kCutReached, kCutListed: listed for
  // the next pass, kCutChanged: its head changed); both back at 0 when the cut ends.
  std::vector<double> outflowCut_;
  std::vector<uint8_t> cutMark_;
  static constexpr uint8_t kCutReached = 1, kCutListed = 2, kCutChanged = 4;
  // A reached cell's faces, taken once when the cut reaches it: the heads stay as the solver left them until
  // the passes end, and a cell is taken again in many passes.
  struct CutFaces {
    double leaving[4];  // [m3] towards north, east, south, west
    double outflow;     // [m3] what leaves over all faces
    uint8_t inflow;     // bit d: face d brings water from a cell of the band, whose cut counts against it
    uint8_t outflowFaces;  // bit d: water leaves over face d; only those neighbours feel the cell's cut
  };
  std::vector<CutFaces> cutFaces_;
  // the grids the phases read and write, taken once a sub-step
  struct CutGrids {
    Matrix h, hy, s, tx, ty, fx, fy, baseflow, drainable, fixedHead;
    double dt, nodata;
  };
  size_t CutAt(int32_t r, int32_t c) const {
    return static_cast<size_t>(r - firstRow_) * static_cast<size_t>(geometry_.ncols + 1) + static_cast<size_t>(c);
  }
  double& OutflowCut(int32_t r, int32_t c) { return outflowCut_[CutAt(r, c)]; }
  void PrepareExchangeCut();
  // the phases, in their order: the overdrawn columns are the first reached
  void ReachOverdrawnColumns(const CutGrids& g);
  // each listed cell's cut from the cuts of the pass before; the most water by which a cut grew [mm]
  void GrowCuts(const CutGrids& g, const ColumnLists& pass, double& largestExcess);
  // the grown cuts take effect; the cells they give to are listed for the next pass (and reached)
  void ListCellsOfGrownCuts(const CutGrids& g, ColumnLists& next, int64_t& listed);
  // the exchange and the head of every reached cell follow the cuts; the cells changed
  void ChangeExchange(const CutGrids& g, int64_t& changed);
  void TakeFlowsOfChangedHeads(const CutGrids& g);
  void ClearCut();
  void ReachCell(const CutGrids& g, int32_t r, int32_t c, int32_t* reached, int32_t& count);
  // what a cell's givers cut of what it receives [m3]
  double LostOf(int32_t r, int32_t c, const CutFaces& f) const;
  // What a solved cell takes from its fixed-head neighbours, in the solver's own terms: the inflow [m3/s] at
  // its head h is heads - conductance * h + constant. Per layer, per cell of the band; written by the solver
  // (each cell by its own row) and read by the balance.
  struct BoundaryInflow {
    double conductance = 0.0, heads = 0.0, constant = 0.0;
  };
  std::vector<std::vector<BoundaryInflow>> boundaryInflow_;
  // Per layer and row of the band: the row's inflows were written (a fixed head lies in it or a row beside
  // it); elsewhere they are 0 and neither written nor read. Per row of the band: a fixed head lies in it.
  std::vector<std::vector<uint8_t>> boundaryRows_;
  std::vector<uint8_t> fixedHeadRows_;
  bool BoundaryRow(int32_t l, int32_t r) const {
    return boundaryRows_[static_cast<size_t>(l)][static_cast<size_t>(r - firstRow_)] != 0;
  }
  BoundaryInflow& BoundaryAt(int32_t l, int32_t r, int32_t c) const {
    return const_cast<BoundaryInflow&>(boundaryInflow_[static_cast<size_t>(l)][static_cast<size_t>(r - firstRow_) *
                                                                            static_cast<size_t>(geometry_.ncols + 1) +
                                                                        static_cast<size_t>(c)]);
  }
  // the water of the step's sub-steps so far, what the layers below the top one hold more than at the
  // start, and what they held at it [weighted sums over the cells, mm]
  double waterDrawn_ = 0.0, waterPushed_ = 0.0, waterSources_ = 0.0, waterStored_ = 0.0, lowerLayersAtStart_ = 0.0;
  std::vector<double> waterBlocks_;
  // f(r, c, values) for every computed cell, adding the cell's share of n sums of the balance (fixed row blocks
  // in row order, added in block order): a loop over the cells that sums for the balance as it goes
  template <class F>
  void SumComputedCells(F&& f, int32_t n, double* sums) {
    SumRowsInBlocks(
        domain_, n,
        [&](int32_t r, double* v) {
          for (int32_t c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c)
            if (Computed(r, c)) f(r, c, v);
        },
        waterBlocks_, sums);
  }
  // The top layer's exchange of a cell is the water of its head's change over the whole cell in its own
  // sub-step, while a soil column is the cell's open part (without its glacier share) and makes the exchange
  // over the soil's sub-step (a sub-model of another time interval computes its step as if it were of that
  // length): the rates handed become those that give the columns that water. The rate of each cell is turned
  // in the top layer's ComputeBalance, the first loop after the cut to visit the cells (none reads another
  // cell's rate); this prepares it and tells whether the rates turn, and by what factor.
  bool HandExchangeToColumns(double& factor);
  // one cell's rate (an active cell: it has a column)
  void HandExchangeOfCell(int32_t r, int32_t c, double factor) {
    const double open = OpenShare(r, c);
    baseflow_[r][c] *= factor / open;
    if (glacierFraction_ != nullptr) HandedOpen(r, c) = open;
  }
  // the share of a cell a soil column covers
  double OpenShare(int32_t r, int32_t c) const { return 1.0 - Glacier(r, c); }
  // With glaciers: per cell of the band the open share the last exchange was handed for, and the water of the
  // exchanges that a glacier's yearly update left without their column (taken with it or given by it, as
  // weighted sums over the cells, mm).
  std::vector<double> handedOpen_;
  double waterToGlaciers_ = 0.0, waterFromGlaciers_ = 0.0;
  double& HandedOpen(int32_t r, int32_t c) {
    return handedOpen_[static_cast<size_t>(r - firstRow_) * static_cast<size_t>(geometry_.ncols + 1) +
                       static_cast<size_t>(c)];
  }
  // A glacier's yearly update changes the open part of a cell between the exchange handed and the soil's
  // sub-step that makes it: the rate follows, so that the column still makes the water handed; where no
  // column is left, that water went with the glacier's change.
  void FollowGlacierChange();
  double soilInterval_ = 0.0;  // minutes; 0: the model's own
  // The sub-step's water of a layer, summed in ComputeBalance's loop over its cells: what the fixed heads and
  // fluxes brought [0] and the storage change of a layer below the top one [1] (the top layer's storage is the
  // soil columns'), weighted mm.
  struct SubstepWater {
    Matrix weights, h, old, fixedHead, fixedFlux, fixedAbove, fixedUnder, leakageAbove, leakageUnder;
    double nodata, dt, exchange;
    int32_t layer;
  };
  SubstepWater SubstepWaterOf(int32_t l) const;
  // an active cell's share of the sums
  [[gnu::always_inline]] inline void AddSubstepWater(const SubstepWater& g, int32_t r, int32_t c, double* v) const;
  // The point iteration stops at its most iterations, or at its maximum error, with the equations of its
  // cells still open (over-relaxed past them in a sweep of one cell's source): their heads then hold more or
  // less water than the flows, boundaries and sources of the sub-step brought. That water is given back, or
  // taken, by one common change of the heads of the layer's solved cells (of each sub-basin where no water
  // flows between them): it leaves the heads' gradients, and so the flows, as the iteration left them. Whether
  // a change is due; CountOscillations makes it.
  bool KeepWaterOfIteration(int32_t layer);
  ZoneBlockSums solvedGroups_;  // the solved cells' groups: the sub-basins under flow control 3, else one
  std::vector<double> groupSums_, groupWater_, groupShift_;
  // What the layers below the top one hold above their bottoms, or (full) could hold [weighted sum over the
  // cells, mm]: the top layer's water is the soil columns'.
  double WaterOfLowerLayers(bool full);
  // The storage coefficient the solver takes for a cell of layer l whose head stood at old at the start of
  // the sub-step: the line solver the layer's own; the point iteration the layer's own at or above its top,
  // below it the one it drains with.
  double SolverStorage(int32_t l, int32_t r, int32_t c, double old) const {
    return method_ == 2 || old >= aquiferUpperLimit_[Index(l)][r][c] ? storageCoefficient_[Index(l)][r][c]
                                                                     : DrainedStorage(l, r, c);
  }
  // below its top a layer of the point iteration drains like the soil column, with the top layer's
  // coefficient (which the soil model sets each sub-step)
  double DrainedStorage(int32_t l, int32_t r, int32_t c) const {
    return method_ == 2 ? storageCoefficient_[Index(l)][r][c] : storageCoefficient_[1][r][c];
  }
  // A fixed head of the top layer holds its soil column's table there (at the ground when it lies above):
  // the rate [m/s] at which the column gives water (positive) to the boundary or takes it, no more than the
  // column can give.
  double FixedHeadExchange(int32_t r, int32_t c) const;
  // the exchange handed to the soil that it has not made yet [weighted sum over the cells, mm]
  double ExchangeDue();
  // a cell's term of it [mm]: (a run that starts from states finds the exchange its predecessor handed over the
  // open parts of now)
  double ExchangeDueOfCell(int32_t r, int32_t c, double mm) {
    return -(relCellArea_ ? relCellArea_[r][c] : 1.0) * (handedOpen_.empty() ? OpenShare(r, c) : HandedOpen(r, c)) *
           baseflow_[r][c] * mm;
  }
  // The same sum, made in the top layer's ComputeBalance of the step's last sub-step (the cells and row blocks
  // of ExchangeDue, in its order: the same bits), when the exchange it sums is final: the soil makes it in the
  // next step's sub-steps, and BeginStep, which may change it, clears it. The sub-steps of the step so far.
  bool exchangeDueSummed_ = false;
  double exchangeDue_ = 0.0;
  int32_t substepOfStep_ = 0;
};

inline void gwflowclass::AddSubstepWater(const SubstepWater& g, int32_t r, int32_t c, double* v) const {
  const int32_t l = g.layer;
  const bool below = l > 1;
  const double w = g.weights ? g.weights[r][c] : 1.0;
  if (g.fixedHead[r][c] != g.nodata) {
    // a fixed head of the top layer gives its soil column what it takes
    if (!below) v[0] -= w * OpenShare(r, c) * baseflow_[r][c] * g.exchange * 1000.0;
    return;
  }
  // the fixed flux and the fixed heads' water as the solver took them
  // per square metre; 0 outside the rows beside a fixed head (0 over the area there too)
  double inflow = 0.0;
  if (BoundaryRow(l, r)) {
    const BoundaryInflow& b = BoundaryAt(l, r, c);
    inflow = (b.heads - b.conductance * g.h[r][c] + b.constant) / (Dx(r, c) * Dy(r, c));
  }
  double leaked = 0.0;
  if (g.fixedAbove && g.fixedAbove[r][c] != g.nodata) leaked -= g.leakageAbove[r][c];
  if (g.fixedUnder && g.fixedUnder[r][c] != g.nodata) leaked += g.leakageUnder[r][c];
  v[0] += w * (g.fixedFlux[r][c] + leaked + inflow) * g.dt * 1000.0;
  if (below) v[1] += w * SolverStorage(l, r, c, g.old[r][c]) * (g.h[r][c] - g.old[r][c]) * 1000.0;
}
