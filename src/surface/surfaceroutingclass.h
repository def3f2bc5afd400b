#pragma once
// Two-dimensional routing of surface runoff over the grid: within each soil
// sub-step the water on the surface moves from cell to cell over the
// elevation model (explicit methods 1 to 5, implicit heads 6) until it
// reaches a river cell; the direct runoff and interflow of each sub-basin
// then pass flow-time zones and single linear storages into the total runoff
// that the channel routing takes.
//
// Files: set-up and wiring (surfaceroutingclass.cpp), geometry
// (_geometry), flow-time zones and runoff (_zones), state file and end of
// the run (_state), the sub-step (_step; the explicit methods run in
// ExplicitRouting), the head method (_heads).
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/BasinCells.h"
#include "core/FlowTimeQueues.h"
#include "core/ModelDomain.h"
#include "core/ModuleGrids.h"
#include "core/RowBlockSums.h"
#include "core/SectionLines.h"
#include "base/StepDate.h"
#include "core/CoreGridNames.h"
#include "core/DumpOptions.h"
#include "core/SubmodelLinks.h"
#include "core/SubmodelSections.h"
#include "core/UnconvergedSteps.h"
#include "core/teilmodellklasse.h"
#include "files/DatedFamily.h"
#include "io/zonalstatistic.h"
#include "surface/ExplicitRouting.h"
#include "surface/ExplicitStackSource.h"
#include "surface/OverlandFlow.h"
#include "surface/SurfaceGeometry.h"
#include "surface/SurfaceGridNames.h"
#include "unsatzone/UnsatzoneGridNames.h"

class surfaceroutingclass : public teilmodellklasse {
 public:
  // What it takes from the other sub-models and offers them (see the application's wiring table).
  static constexpr Water kWater = Water::kKept;
  static constexpr HandOff Inputs[] = {
      {"baseflow", "record", "SetBaseflowInput", "m3/s"},
      {"glacier runoff", "record", "SetGlacierRunoff", "m3/s"},
      {"direct runoff recession constants", "record", "SetDirectRunoffRecession", "min"},
      {"interflow recession constants", "record", "SetInterflowRecession", "min"},
      // it takes the soil's direct flow off the cells it routes
      WritesGrid(section::kSoil, gridname::kDirectflow),
      ReadsGrid(section::kSoil, gridname::kInterflow),
      WritesGrid(section::kSoil, gridname::kDirectflowConcentration),
      ReadsGrid(section::kSoil, gridname::kInterflowConcentration),
      // the silting-up's tracer storage of the surface water, which it routes
      WritesGrid(section::kSiltingUp, gridname::kTracerStorage),
      // the water left on the surface, a variable grid of the set-up: it writes over what the silting-up
      // left there before it reads it
      WritesGrid("", gridname::kSurfaceStorageSiltingUp),
      ReadsRewritten(section::kSiltingUp, gridname::kSurfaceStorageSiltingUp, Sees::kNothing)};
  static constexpr HandOff Outputs[] = {
      {"total runoff", "record", "GetTotalRunoff", "m3/s"},
      {"surface routing active", "flag", "GetFlowControl", "-"}};
  std::span<const HandOff> DeclaredInputs() const override { return Inputs; }

  static constexpr int32_t kStackLevels = 10;  // levels 0..9
  static constexpr int32_t kStatisticsCount = 5;
  static constexpr int32_t kGlacierActive = 2;
  static constexpr int32_t kNoZones = 6;
  static constexpr int32_t kEmptyFirstZone = 61;
  static constexpr int32_t kNotInitialised = 57;
  // as the land-use table's value checks
  static constexpr int32_t kBadLanduse = 29;
  // as the channel routing's missing runoff
  static constexpr int32_t kSubbasinsDiffer = 43;
  static constexpr int32_t kStorageOpen = 64;
  static constexpr int32_t kStorageMismatch = 71;
  static constexpr int32_t kHeadNotFinite = 199;

  // Reads "[SurfaceRoutingModel]" (a missing section is fatal) and sets the
  // model up; a failure throws its code after freeing the grids made so far.
  surfaceroutingclass(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings,
                      int32_t substeps);
  ~surfaceroutingclass() override;

  // --- wiring
  void SetSubsteps(int32_t n) override { substeps_ = n; }
  void SetDumpOptions(const DumpOptions& options);
  static constexpr const char* kDumpUse = "a dump file of the surface routing";
  // The dump files the model may write in dump mode (a head of method 6
  // that is no number), in the working folder; none when it writes none.
  // DumpFamily: the names of the dump files; DumpName: the file of a cell at
  // an iteration of the step of date.
  std::vector<DatedFamily> DumpFamilies() const;
  static DatedFamily DumpFamily();
  static std::string DumpName(int32_t row, int32_t column, int32_t iteration, const StepDate& date);
  void SetBaseflowInput(TracerSubbasinTable* table);
  // the soil model's glacier runoff per sub-basin, part of the total runoff
  void SetGlacierRunoff(const std::vector<double>* runoff) { glacierRunoff_ = runoff; }
  void SetInterflowInput(TracerSubbasinTable* table);
  void SetDirectRunoffInput(TracerSubbasinTable* table);
  void SetDirectRunoffRecession(double* constants);
  void SetInterflowRecession(double* constants);
  void InitTracers(int32_t count, const tracer_info_table* table, StatisticsTable* statistics,
                   int32_t statisticsSize) override;
  void FinishTracers() override;

  // --- time step
  // start of a time step: statistics step and the shift of the zone queues
  void BeginStep(const StepDate& date);
  // one soil sub-step of surface flow
  void RunStep(const StepDate& date) override;
  // end of a time step: runoff concentration, Qg, outputs
  void FinishStep(const StepDate& date);
  TracerSubbasinTable* GetTotalRunoff();

  // --- state and end of the run
  // modePlace: where the read mode is written, for the entry of a file that cannot be read
  void ReadStorageFile(const std::string* fileName, int32_t readMode, std::string_view modePlace = {});
  // The velocities a run left start the velocity iteration of the next one:
  // read from the velocity stack's file when the start state is read.
  void ReadVelocityState();
  void WriteStorageFile(bool append);
  void CheckStoredValue(double current, const std::string& description);
  [[noreturn]] void ReportStorageMismatch(const std::string& description, double current, double stored);
  void FlushOutputs();
  // The WARNING on the steps whose velocity (methods 1 to 4) or head (method
  // 6) iteration stopped at its most iterations above its tolerance, and the
  // one on those whose vegetation drag law did, each once, when the run ends.
  void ReportUnconvergedSteps();
  const UnconvergedSteps& Unconverged() const { return unconverged_; }
  const UnconvergedSteps& UnconvergedDrag() const { return dragUnconverged_; }
  // takes the place of FinishTracers and Release at the end of the run
  void FinishRun(bool append);

  // --- geometry of one cell (also used by the tests)
  surface::SlopeAspect SlopeAndAspect(int32_t row, int32_t column) const;
  void ComputePlanCurvature();
  // neighbour mean of a nodata cell; returns the number of neighbours used
  double FillHole(int32_t row, int32_t column, Matrix m, double& mean) const;
  // method 6: the shortest time the face velocities take across a cell
  double StableTimeStep() const;
  // method 6: face conductances, one sweep of the heads (largest change), face discharges
  void ComputeConductances();
  double HeadSweep(int32_t iteration, double dt);
  void FaceVelocities();
  int64_t DumpCount() const { return dumpCount_; }

  // --- read access for tests and the other models
  int32_t FlowPathMethod() const { return flowPathMethod_; }
  double MinSubTimeStep() const { return minSubTimeStep_; }
  double MaxSubTimeStep() const { return maxSubTimeStep_; }
  double InternalTimeStep() const { return internalTimeStep_; }
  int32_t InternalStepCount() const { return internalStepCount_; }
  double MaxZeit(int32_t subbasin) const { return maxzeit_[static_cast<size_t>(subbasin)]; }
  // zone z of sub-basin s in the direct-runoff (queue 0) or interflow (1) queue of tracer t
  const FlowTimeZone& Zone(int32_t queue, int32_t tracer, int32_t subbasin, int32_t zone) const;
  FlowTimeZone& Zone(int32_t queue, int32_t tracer, int32_t subbasin, int32_t zone);
  TracerSubbasinTable& DirectRunoffIn() { return QD_; }
  TracerSubbasinTable& DirectRunoffOut() { return QDd_; }
  TracerSubbasinTable& InterflowIn() { return QI_; }
  TracerSubbasinTable& InterflowOut() { return QIi_; }
  // level l of cell (r, c) of a stack as its readers see it (held by method 6, else made when read)
  double VelocityLevel(int32_t r, int32_t c, int32_t l) const { return StackLevel(kVelocity, velocityStack_, r, c, l); }
  double FluxLevel(int32_t r, int32_t c, int32_t l) const { return StackLevel(kFluxes, fluxStack_, r, c, l); }
  double WeightLevel(int32_t r, int32_t c, int32_t l) const { return StackLevel(kWeights, weightStack_, r, c, l); }
  Matrix Head() const { return head_; }
  Matrix HeadOld() const { return headOld_; }
  Matrix RoughnessX() const { return roughnessX_; }
  Matrix RoughnessY() const { return roughnessY_; }
  Matrix PlanCurvature() const { return planCurvature_; }
  Matrix ManningCoefficient() const { return manningCoeff_; }
  Matrix QIn() const { return qIn_; }
  Matrix QOut() const { return qOut_; }
  const ModelDomain& Domain() const { return domain_; }
  // Its water on the way (flow-time zones and linear storages); what the soil
  // gives it in, the water left on the surface and the runoff to the rivers
  // out (surfaceroutingclass_water.cpp).
  bool AccountWater(const WaterScale& scale, bool start, WaterAccount& account) override;

 private:
  enum GridSlot { kVelocity, kFluxes, kWeights, kHead, kHeadOld, kRoughX, kRoughY, kManning, kCurvature, kQIn,
                  kQOut, kCritical, kGridSlots };
  double StackLevel(GridSlot slot, Matrix3D held, int32_t r, int32_t c, int32_t l) const {
    return held ? held[r][c][l] : stackSources_[slot]->Level(r, c, l);
  }
  struct StatisticsFile : ZoneStatisticFile {
    std::string fileName;
    int32_t code = 0;
  };
  // the cell's sub-basin row
  int32_t SubbasinOf(int32_t row, int32_t column) const {
    return zones_->codeToRow[static_cast<size_t>(static_cast<int32_t>(zoneGrid_[row][column]))];
  }
  bool InGrid(int32_t row, int32_t column) const {
    return row >= 1 && row <= geometry_.nrows && column >= 1 && column <= geometry_.ncols;
  }
  bool IsRiver(int32_t row, int32_t column) const {
    return riverDepth_[row][column] > 0.0 && riverWidth_[row][column] > 0.0;
  }
  // zone value above 0 (the neighbours of the slope search and of the water depths)
  bool Counts(int32_t row, int32_t column) const {
    return InGrid(row, column) && zoneGrid_[row][column] > 0.0;
  }
  int32_t FlowTimeZoneOf(int32_t row, int32_t column) const;
  void SetUp();
  // Frees the matrices the model made (and, with releaseEntries, their
  // grid-store entries).
  void ReleaseOwnGrids(bool releaseEntries = true);
  void ReadSection();
  // Both bounds divide the sub-step; the pair is held together after the rounding.
  void RoundSubstepBounds();
  void RegisterOwnGrids();
  void MakeStatistics();
  void PrepareLanduse();
  void RefreshDateValues(const StepDate& date);
  void BuildFlowTimeZones();
  // methods 1 to 5: one sub-step of t seconds
  void RunExplicit(double t);
  // method 6: one sub-step of t seconds
  void RunHeads(double t);
  // method 6: conductances, head sweeps and face velocities of one internal step
  void HeadKernel(int32_t step);
  void HeadBalance();
  // method 6: the cells by sub-basin; the water on the surface of each sub-basin [m3 times the cells'
  // relative areas], and what its river cells took in the internal step (the shares of its loss)
  void BuildBasinCells();
  void SumSurfaceWater(std::vector<double>& basins) const;
  std::vector<double> surfaceBefore_, surfaceAfter_, riverIntake_;
  // method 6 cell kinds: river (both river grids above 0), land (a river grid nodata), or neither
  bool IsLand(int32_t row, int32_t column) const {
    return riverWidth_[row][column] == geometry_.nodata || riverDepth_[row][column] == geometry_.nodata;
  }
  // a neighbour that takes part in method 6 (inside, active, same zone under flow control 3)
  bool HeadNeighbour(int32_t row, int32_t column, int32_t nrow, int32_t ncolumn) const {
    return InGrid(nrow, ncolumn) && zoneGrid_[nrow][ncolumn] != geometry_.nodata &&
           (flowControl_ != 3 || zoneGrid_[nrow][ncolumn] == zoneGrid_[row][column]);
  }
  double CellSizeX(int32_t row, int32_t column) const { return cellSizeX_ ? cellSizeX_[row][column] : geometry_.cellSize; }
  double CellSizeY(int32_t row, int32_t column) const { return cellSizeY_ ? cellSizeY_[row][column] : geometry_.cellSize; }
  // a cell's surface as the balance weighs it: its area times its relative area
  double CellMeasure(int32_t row, int32_t column) const {
    return CellSizeX(row, column) * CellSizeY(row, column) * (relCellArea_ ? relCellArea_[row][column] : 1.0);
  }
  struct HeadStencil;
  HeadStencil Stencil(int32_t row, int32_t column, double h) const;
  void WriteDump(const std::vector<double>& record, int32_t row, int32_t column, int32_t iteration) const;
  struct HeadDump;
  std::vector<double> HeadDumpValues(int32_t row, int32_t column, const HeadStencil& s, double h, double next,
                                     double divisor, double dt) const;
  void WriteHeadDumps(std::vector<HeadDump>& dumps, int32_t iteration);
  void FinalPass();
  // A grid held by ownGrids_ (halo: with the rows around the band): on the
  // band's cells activeValue where valid, else otherValue; zero elsewhere.
  Matrix NewGrid(double activeValue, double otherValue, bool halo);
  // The same rule for any cell.
  double StartValue(int32_t row, int32_t column, double activeValue, double otherValue) const {
    if (row < firstRow_ || row > lastRow_ || column < domain_.FirstColumn(row) || column > domain_.LastColumn(row))
      return 0.0;
    return domain_.IsValid(row, column) ? activeValue : otherValue;
  }
  // The grid another module registered under the name (negative position),
  // else a new one of ours (its position).
  int32_t LinkOrRegister(const std::string& name, Matrix& grid, double activeValue, double otherValue, bool halo);

  // --- settings
  int32_t flowPathMethod_ = 0;
  bool tracerStorageFromSiltingUp_ = false;
  int32_t landuseLayerCount_ = 1;
  int32_t maxIterStepsDrag_ = 0, maxIterStepsVelocity_ = 0;
  double maxIterErrorDrag_ = 0.0, maxIterErrorVelocity_ = 0.0;
  double minSubTimeStep_ = 0.0, maxSubTimeStep_ = 0.0;
  sectionlines::Place minSubTimeStepPlace_, maxSubTimeStepPlace_;  // where the bounds stand, for the set-up's entries
  double concentrationFactor_ = 1.0;
  double minCropRoughnessDepth_ = 0.0;
  int32_t velocityWriteCode_ = 0, fluxWriteCode_ = 0;
  std::string velocityStackFile_, fluxStackFile_;
  surface::VelocitySettings velocitySettings_;  // the section's values of the velocity laws
  DumpOptions dump_;
  int64_t dumpCount_ = 0;

  // --- links
  ModelDomain domain_;
  Matrix elevation_ = nullptr;
  std::vector<Matrix> landuseGrids_, vegetationCoverageGrids_;  // 1..layers
  Matrix soilTypes_ = nullptr;
  Matrix siltingUpStorage_ = nullptr;
  Matrix directFlow_ = nullptr, interFlow_ = nullptr;
  std::vector<Matrix> tracerConcQD_, tracerConcQI_, tracerStorage_;  // 1..tracers
  std::vector<int32_t> tracerStoragePositions_;
  Matrix riverDepth_ = nullptr, riverWidth_ = nullptr, riverLinks_ = nullptr;
  Matrix flowTimes_ = nullptr;
  std::string flowTimesFile_;
  Matrix cellSizeX_ = nullptr, cellSizeY_ = nullptr;

  // --- own grids and their store positions (negative: linked)
  Matrix3D velocityStack_ = nullptr, fluxStack_ = nullptr, weightStack_ = nullptr;
  Matrix velocityGrid_ = nullptr, fluxGrid_ = nullptr, weightGrid_ = nullptr;
  Matrix head_ = nullptr, headOld_ = nullptr;
  Matrix roughnessX_ = nullptr, roughnessY_ = nullptr, manningCoeff_ = nullptr;
  Matrix planCurvature_ = nullptr, qIn_ = nullptr, qOut_ = nullptr, criticalShearStress_ = nullptr;
  int32_t positions_[kGridSlots] = {};
  // the tracer storages are released with the tracers, before the others
  ModuleGrids ownGrids_{*this,
                        "no free grid anymore, allowed number of grids is " + std::to_string(GridStore::kFull) + "!"};
  ModuleGrids tracerGrids_{
      *this, "no free grid anymore, allowed number of grids is " + std::to_string(GridStore::kFull) + "!"};
  int32_t firstHaloRow_ = 1, lastHaloRow_ = 0;

  // --- land use of each cell, kept for the run; the day's values per step
  std::vector<surface::RoughnessParameters> landuseLaws_;  // 0: a cell without land use, then one per entry
  std::vector<int32_t> cellLanduse_;                       // per cell (row-major over the grid): entry or 0
  std::vector<double> cellDateValue_;                      // residue coverage or stem diameter of the day
  int64_t dateValuesKey_ = -1;
  surface::ExplicitRouting explicit_;  // methods 1 to 5
  // methods 1 to 5: the three stacks made from explicit_ when read (method 6 holds them)
  std::unique_ptr<surface::ExplicitStackSource> stackSources_[3];
  // a restart's velocity stack, until explicit_ took it
  Matrix3D startVelocities_ = nullptr;
  // revisions of the river grids at the last sub-step (river cells may change with them)
  int32_t riverPositions_[2] = {0, 0};
  uint64_t riverRevisions_[2] = {0, 0};
  // method 6, per cell: kHeadLand, kHeadRiver, and per face f (N, E, S, W) whether the neighbour
  // lies inside the grid (bit 2 + f) and is a river cell (bit 6 + f)
  enum HeadFlag : uint16_t { kHeadLand = 1, kHeadRiver = 2, kHeadOpen = 1u << 10 };
  std::vector<uint16_t> headFlags_;
  // method 6, per land cell with an open face (kHeadOpen): what stays fixed over the sweeps of
  // one internal step, folded at the first sweep after ComputeConductances
  struct HeadCell {
    double conductance[4];  // N, E, S, W
    double divisor;         // D = ax ay / dt + the conductances
    double stored;          // ax ay hOld / dt
  };
  std::vector<HeadCell> headCells_;
  bool headCellsFolded_ = false;
  double headCellsDt_ = 0.0;
  void FoldHeadCells(double dt);

  // --- sub-step working state
  double internalTimeStep_ = 0.0;
  int32_t internalStepCount_ = 0;
  UnconvergedSteps unconverged_;
  UnconvergedSteps dragUnconverged_;  // its length A_NL (m), its factor B the other
  std::vector<double> tracerSubstepDecay_;  // 1..tracers

  // --- flow-time zones and runoff tables
  int32_t subbasinCount_ = 0;
  std::vector<double> maxzeit_;               // 1..subbasins
  BasinCells basinCells_;  // the valid cells by sub-basin (built at the first step)
  FlowTimeQueues zoneQueues_;                 // direct runoff (0) and interflow (1) per tracer and sub-basin
  // the water of the step's sub-steps so far (weighted sums over the cells) and what left to the rivers
  double waterReceived_ = 0.0, waterLeft_ = 0.0, waterToRivers_ = 0.0, baseflowReceived_ = 0.0;
  // a sub-step's: the water handed over (0) and left on the surface (1), summed in the routing's own row loops
  RowBlockSums substepWater_;
  TracerSubbasinTable* QBb_ = nullptr;
  const std::vector<double>* glacierRunoff_ = nullptr;
  TracerSubbasinTable QD_, QDd_, QI_, QIi_, Qg_;
  TracerSubbasinTable* externalQD_ = nullptr;
  TracerSubbasinTable* externalQI_ = nullptr;
  bool tablesMade_ = false;
  double* kelsqd_ = nullptr;
  double* kelsqi_ = nullptr;

  // --- statistics: direct runoff, interflow, baseflow, total runoff, surface storage
  StatisticsFile statistics_[kStatisticsCount];

  // --- state file
  std::string storageFileName_;
  FILE* storageFile_ = nullptr;
};
