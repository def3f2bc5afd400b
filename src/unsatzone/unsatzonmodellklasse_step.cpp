// The soil model in the time loop: the start of a step, one soil sub-step
// (the column solver, the response-unit copy, the serial sums into the
// flow-time zones and statistics, the control-point rows) and the end of a
// step (runoff concentration, statistics and grid outputs).
#include <algorithm>
#include <iomanip>

#include "core/CoreGridNames.h"
#include "core/HydrologicResponseUnit.h"
#include "core/ModelDomain.h"
#include "core/Parallel.h"
#include "core/StoredSpans.h"
#include "setup/IrrigationTable.h"
#include "unsatzone/UnsatzoneGridNames.h"
#include "unsatzone/unsatzonmodellklasse.h"

// Carries the soil model through a time step in three stages: BeginStep resets the sums and sets
// first temperatures, RunStep solves one soil sub-step and adds its results, and FinishStep
// concentrates the runoff, closes the statistics and writes the grids. RunStep is meant to be
// called once per sub-step between the other two, and soilSubstep_ counts these calls. Within it
// the cell grids are solved, copied to the members of response units and only then summed by
// AccumulateCells, which feeds the flow-time zones, baseflow and tracer rows and the statistics
// found by key here. A statistic that is not configured comes back as null and is skipped.
zonalstatistic* unsatzonmodellklasse::Statistic(const std::string& key) const {
  const auto it = statistics_.find(key);
  return it == statistics_.end() ? nullptr : it->second.writer.get();
}

// Prepares the sums that the sub-steps add to, so it has to run before the first RunStep of a
// step. With flow control 0 the three stage methods return at once and leave all state untouched.
void unsatzonmodellklasse::BeginStep(const StepDate& date) {
  if (flowControl_ == 0) return;
  // The region grid is looked up once, on the first step that gets here; if it is absent, the
  // pointer stays null for the rest of the run.
  if (!regionsLinked_) {
    grids_.mpiRegions = FindGrid(gridname::kMpiRegions, true) > 0 ? Link(gridname::kMpiRegions) : nullptr;
    mpiRegions_ = grids_.mpiRegions;
    regionsLinked_ = true;
  }
  SetDate(date);
  // RunStep raises this before use, so the first sub-step of the step gets number 1.
  soilSubstep_ = 0;
  if (clearsRealEvapotranspiration_) ClearRealEvapotranspiration();
  const int32_t interval = GetLogInterval();
  const auto stepHours = static_cast<int64_t>(GetTimeStep());
  // Longer intervals log the step whose end falls on a multiple of the interval: with 6 and a step
  // of 1, those starting at hours 5, 11, 17 and 23. An interval of 0 or less logs nothing, and the
  // test for greater than 1 also keeps the remainder from dividing by zero.
  if (interval == 1 || (interval > 1 && (date.hour + stepHours) % interval == 0))
    *log_ << std::setw(20) << name_ << " " << date.day << "." << date.month << "." << date.year << " " << date.hour
          << ". h "
          << "(time of meteo data)" << progressText_ << DiagnosticsLog::kEndMarker;
  // The first profile needs the air temperature of a running step, so it is set here and not
  // during set-up. Clearing the flag keeps later steps from overwriting the computed temperatures.
  if (settings_.heat.active != 0 && initialTemperaturesPending_) {
    InitSoilTemperatureRows();
    initialTemperaturesPending_ = false;
  }
  // the snow profile starts from the soil's top layer
  if (settings_.heat.active != 0 && layeredSnow_ != 0 && initialSnowPending_) {
    InitSnowLayerRows();
    initialSnowPending_ = false;
  }
  // The zones move on before any sub-step of the new step adds water to them in AddFlowTimeCell.
  flowTimes_.Move();
  // The old glacier fractions exist only when glaciers can change size. The statistic \"immo\"
  // depends on them and is begun, fed and ended under this same condition.
  const bool resizing = grids_.glacierizedCellsOld != nullptr;
  for (const char* key : {"GWSTAND", "GWN", "MACRO", "SUBSTEPS", "INFILT", "SB_1_", "SB_2_", "immo", "ROOT", "INFEX",
                          "QD", "QI", "QB", "GWIN", "GWEX", "Qg", "QDRAIN", "POND"})
    if (zonalstatistic* s = Statistic(key); s != nullptr && (resizing || std::string(key) != "immo")) s->BeginStep();
  // AddBaseflowCell adds to these rows in every sub-step, so they are emptied once per step and
  // not per sub-step.
  for (ZoneRecord& row : baseflowRows_) row.weightSum = row.cellCount = row.weightSum2 = 0.0;
  for (int32_t k = 1; k <= tracerCount_; ++k) tracerRecords_[static_cast<size_t>(k)].statistic->BeginStep();
  if (settings_.heat.active > 0)
    if (zonalstatistic* s = Statistic("temper")) s->BeginStep();
}

// Sets the real transpiration grids and the real evaporation to zero, leaving out grids that do
// not exist. Cells the domain does not visit keep what they hold.
void unsatzonmodellklasse::ClearRealEvapotranspiration() {
  const SoilGrids& g = grids_;
  const ModelDomain domain(firstRow_, lastRow_, geometry_.ncols, rowExtents_, g.zone, geometry_.nodata);
  const std::vector<Matrix>& transpiration = g.realTranspiration;
  const Matrix evaporation = g.realEvaporation;
  domain.ForEachCell([&](int32_t r, int32_t c) {
    for (const Matrix m : transpiration)
      if (m) m[r][c] = 0.0;
    if (evaporation) evaporation[r][c] = 0.0;
  });
}

// Sets the first soil temperatures as a straight line between air and lower boundary. The domain
// is made without row extents and zone grid, so inactive cells are reached too and get nodata in
// layers 1 to n.
void unsatzonmodellklasse::InitSoilTemperatureRows() {
  SoilGrids& g = grids_;
  const int32_t n = layers_, ncols = geometry_.ncols;
  const double nodata = geometry_.nodata;
  const ModelDomain rows(firstRow_, lastRow_, ncols, nullptr, nullptr, nodata);
  rows.ForEachRow([&](int32_t r) {
    for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c) {
      double* T = g.soilTemperature[r][c];
      if (!IsActiveCell(r, c)) {
        for (int32_t k = 1; k <= n; ++k) T[k] = nodata;
        continue;
      }
      const double* z = g.geodeticHeads[r][c];
      const double bottom = g.tLowerBoundary[r][c];
      const double air = g.temperature[r][c];
      // Level 0 is no layer; it keeps the temperature of the lower boundary.
      T[0] = bottom;
      // linear in the depth of the layer middles, from the air to the lower boundary
      for (int32_t k = 1; k <= n; ++k) {
        // The weight is the depth of the layer middle divided by the depth of the column.
        // Boundaries at 100, 99 and 98 give 0.25 and 0.75, so a lower boundary of 8 and air at 0
        // lead to 2 and 6. The column must have a thickness above zero.
        const double w = (z[0] - (z[k - 1] + z[k]) * 0.5) / (z[0] - z[n]);
        T[k] = w * bottom + (1.0 - w) * air;
      }
    }
  });
}

// Runs one soil sub-step. The order matters: the water is prepared before the columns are solved,
// and the sums and the control-point rows read the grids the solver has left.
void unsatzonmodellklasse::RunStep(const StepDate& date) {
  if (flowControl_ == 0) return;
  SetDate(date);
  // Counts from 1 to the number of sub-steps and starts over: with 4 sub-steps, 0 and 4 both lead
  // to 1. The lower limit of 1 avoids a remainder by zero.
  soilSubstep_ = soilSubstep_ % std::max(substeps_, 1) + 1;
  // The starting amounts of the water balance are taken once per step, before the first sub-step
  // changes ponds or pack.
  if (soilSubstep_ == 1) {
    water_.lakePondsStart = LakePonds();
    water_.packBeforeSubsteps = PackWater(true);
  }
  PrepareSubstepWater();
  PrepareColumnWater();
  SolveCellColumns(date);
  // Member cells get their results by this copy, so it must precede all sums; otherwise they would
  // add values that do not belong to the current sub-step.
  if (hruMode_ != 0) CopyHruMasterState(true);
  SumWaterOfSubstep();
  AccumulateCells();
  AppendControlPointStepRows();
}

// Gives every member cell of a response unit the results of its master cell. The grids and stacks
// are first collected in lists, then copied row by row. A new result grid of the column solver
// that is summed or written later has to be added to these lists, or the member cells keep old
// values. With sumSubstep the row sums are made in the same pass.
void unsatzonmodellklasse::CopyHruMasterState(bool sumSubstep) {
  SoilGrids& g = grids_;
  std::vector<Matrix> grids = {g.pondingStorage, g.drainageLevel, g.irrigationAmounts, g.permafrostThawDepth,
                               g.maxPumping, g.thawDepthTMod, g.frozenSoilInGroundwater, g.etr2etp, g.waterInput,
                               g.realEvaporation, g.directFlowSource, g.groundwaterDistance, g.groundwaterLevel,
                               g.baseflow, g.drainageFlow, g.directflow, g.interflow, g.macroporeInfiltration,
                               g.groundwaterRecharge, g.percolation, g.capillarUprise, g.infiltrationExcess,
                               g.totalInfiltration, g.thetaInGwLevel, g.sb1, g.sb2, g.rootGrid, g.numberOfSubsteps,
                               g.balance};
  grids.insert(grids.end(), g.realTranspiration.begin(), g.realTranspiration.end());
  if (groundwaterActive_) grids.insert(grids.end(), {g.riverExfiltration, g.riverInfiltration});
  // Grids that are not in use are null and must leave the list, since the loop below does not test
  // the pointers.
  grids.erase(std::remove(grids.begin(), grids.end(), nullptr), grids.end());
  std::vector<Matrix3D> stacks = {g.soilTemperature, g.theta, g.geodeticHeads, g.hydraulicHeads, g.qDown};
  stacks.erase(std::remove(stacks.begin(), stacks.end(), nullptr), stacks.end());
  // the layered snow pack on the column, and the water the member's pack and column took in the step: its
  // master's
  const LayeredSnowGrids& p = snowGrids_;
  std::vector<Matrix3D> packStacks;
  // Without layered snow there is no swes stack, and the pack lists stay empty.
  if (p.swes != nullptr) {
    packStacks = {p.swes,           p.swel,  p.temperature, p.theta,  p.hydraulicHeads,
                  p.geodeticHeight, p.qDown, p.thickness,   p.density};
    packStacks.erase(std::remove(packStacks.begin(), packStacks.end(), nullptr), packStacks.end());
    for (Matrix m : {p.upperIndex, p.handOver, p.ground})
      if (m) grids.push_back(m);
  }
  // The pack has its own number of layers, so its stacks are copied in a loop separate from the
  // soil stacks.
  const int32_t packLevels = p.layers;
  const Matrix units = g.hydrologicResponseUnits, masters = g.masterHydrologicResponseUnits;
  const int32_t n = layers_;
  const double nodata = geometry_.nodata;
  const ModelDomain domain(firstRow_, lastRow_, geometry_.ncols, rowExtents_, g.zone, nodata);
  // the unit numbers were checked against the list at set-up
  // the sub-step's water of a row once its member cells hold their masters' results
  domain.ForEachRow([&](int32_t r) {
    for (int32_t c = domain.FirstColumn(r), last = domain.LastColumn(r); c <= last; ++c) {
      // A cell with a value in the master grid is a master and keeps its own results; nodata there
      // marks a member. Masters are thus not written in this loop, so a row can read a master from
      // another row whatever order the rows run in.
      if (!domain.IsValid(r, c) || !IsActiveCell(r, c) || masters[r][c] != nodata) continue;
      // The unit number is used directly as an index into the list, so units and list must stay in
      // step.
      const HydrologicResponseUnit& unit = (*hruList_)[static_cast<size_t>(units[r][c])];
      const int32_t mr = unit.row, mc = unit.col;
      for (Matrix m : grids) m[r][c] = m[mr][mc];
      for (Matrix3D s : stacks)
        for (int32_t k = 0; k <= n; ++k) s[r][c][k] = s[mr][mc][k];
      for (Matrix3D s : packStacks)
        for (int32_t k = 0; k <= packLevels; ++k) s[r][c][k] = s[mr][mc][k];
    }
    if (sumSubstep) SumRowOfSubstep(r);
  });
  // SolveCellColumns sets the same flag when there are no response units, so the row sums are
  // marked as done on either route.
  if (sumSubstep) substepRowsSummed_ = true;
}

// Adds the cell results of one sub-step to the flow-time zones, the baseflow and tracer rows and
// the statistics. It gathers what has to be summed, then runs one task per pair of sub-basin and
// record set.
void unsatzonmodellklasse::AccumulateCells() {
  const SoilGrids& g = grids_;
  const double s = substeps_;
  const Matrix weights = g.relCellArea;
  // a statistic that writes no file takes no values
  const auto on = [&](const char* key) {
    zonalstatistic* z = Statistic(key);
    return z != nullptr && z->IsOn() ? z : nullptr;
  };
  struct Source {
    zonalstatistic* file;
    Matrix grid;
    double factor;  // fluxes count s times, states once
  };
  std::vector<Source> sources;
  // A source is taken only if its statistic is switched on and its grid exists, so the task loop
  // can use both without testing them.
  const auto add = [&](const char* key, Matrix grid, double factor) {
    if (zonalstatistic* z = on(key); z != nullptr && grid != nullptr) sources.push_back({z, grid, factor});
  };
  add("SB_1_", g.sb1, 1.0);
  add("SB_2_", g.sb2, 1.0);
  add("ROOT", g.rootGrid, 1.0);
  add("INFEX", g.infiltrationExcess, s);
  add("GWN", g.groundwaterRecharge, s);
  add("MACRO", g.macroporeInfiltration, s);
  add("SUBSTEPS", g.numberOfSubsteps, 1.0);
  add("INFILT", g.totalInfiltration, s);
  add("GWSTAND", g.groundwaterDistance, 1.0);
  if (groundwaterActive_) {
    add("GWIN", g.riverInfiltration, s);
    add("GWEX", g.riverExfiltration, s);
  }
  add("POND", g.pondingStorage, 1.0);
  add("QDRAIN", g.drainageFlow, s);
  zonalstatistic* resizing = g.glacierizedCellsOld != nullptr ? on("immo") : nullptr;
  zonalstatistic* thaw = settings_.heat.active > 0 ? on("temper") : nullptr;
  // The last value tells AddFlowTimeCell to put all water of the ice-free part into zone 1, which
  // applies without a flow-time grid or with active surface routing.
  const CellSums step{s, weights, g.flowTimes == nullptr || surfaceRoutingActive_ != 0};

  // Every sum below belongs to one sub-basin and one record set (flow-time
  // zones, baseflow and tracer rows, one statistic), so each pair of them is
  // a task of its own that adds its basin's cells in row order: the sums
  // come out as a single row-by-row pass would make them, at any thread count.
  if (basinCells_.Empty())
    basinCells_.Build(firstRow_, lastRow_, rowExtents_,
                      [&](int32_t r, int32_t c) { return IsActiveCell(r, c) ? SubbasinOf(r, c) : -1; });
  // The first four kinds are fixed, and the numbers from kFirstSource on index the sources list. A
  // new fixed kind must go before kFirstSource and get its own case in the switch.
  enum Kind : int32_t { kFlowTimes, kBaseflow, kResized, kThaw, kFirstSource };
  const int32_t kinds = kFirstSource + static_cast<int32_t>(sources.size());
  const int64_t tasks = int64_t{basinCells_.Basins()} * kinds;
  const int threads = ParallelThreads(basinCells_.Cells());
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (int64_t task = 0; task < tasks; ++task) {
    // Task numbers run through the kinds of one basin before the next basin starts. With 10 kinds,
    // task 23 is basin 2 and kind 3, the thaw depth.
    const auto b = static_cast<int32_t>(task / kinds);
    const auto kind = static_cast<int32_t>(task % kinds);
    if ((kind == kResized && resizing == nullptr) || (kind == kThaw && thaw == nullptr)) continue;
    for (const auto* cell = basinCells_.Begin(b); cell != basinCells_.End(b); ++cell) {
      const int32_t r = cell->first, c = cell->second;
      // The clamp turns negative entries into no ice and keeps both area shares between 0 and 1.
      const double glacier = g.glacier != nullptr ? std::clamp(g.glacier[r][c], 0.0, 1.0) : 0.0;
      const double u = 1.0 - glacier;
      switch (kind) {
        case kFlowTimes:
          AddFlowTimeCell(step, b, r, c, glacier);
          break;
        case kBaseflow:
          AddBaseflowCell(step, b, r, c, glacier);
          break;
        case kResized: {
          double resized = 0.0;
          const double before = g.glacierizedCellsOld[r][c], now = g.glacier[r][c];
          // Water freed by a shrinking glacier counts as positive: a change from 0.4 to 0.3 with
          // 200 in sb2 gives 20. A negative fraction before or now leaves the value at 0.
          if (before != now && before >= 0.0 && now >= 0.0) resized = (before - now) * g.sb2[r][c];
          // The same value is booked for the ice-free and the ice part, so together they carry the
          // weight of the whole cell.
          if (glacier < 1.0) resizing->AddCellValue(r, c, b, resized, u);
          if (glacier > 0.0) resizing->AddCellValue(r, c, b, resized, glacier);
          break;
        }
        case kThaw:
          // The thaw depth counts with full weight wherever some ground is free of ice; cells
          // fully under ice are left out.
          if (glacier < 1.0) thaw->AddCellValue(r, c, b, g.thawDepthTMod[r][c], 1.0);
          break;
        default: {
          const Source& source = sources[static_cast<size_t>(kind - kFirstSource)];
          if (glacier < 1.0) source.file->AddCellValue(r, c, b, source.factor * source.grid[r][c], u);
          // The ice part enters with value 0 and its own share as weight, so the statistic refers
          // to the whole cell and not just to its ice-free part.
          if (glacier > 0.0) source.file->AddCellValue(r, c, b, 0.0, glacier);
        }
      }
    }
  }
}

// Books direct flow and interflow of one cell into the zone of its travel time. It writes only to
// the queues of basin b, which is what lets AccumulateCells run the basins side by side.
void unsatzonmodellklasse::AddFlowTimeCell(const CellSums& step, int32_t b, int32_t r, int32_t c, double glacier) {
  const SoilGrids& g = grids_;
  const double s = step.substeps;
  const int32_t T = tracerCount_;
  const double u = 1.0 - glacier;
  const double a = step.weights != nullptr ? step.weights[r][c] : 1.0;
  // zones below 1 would lose water: the set-up keeps travel times at 1 or more
  const int32_t last = flowTimes_.ZoneCount(b);
  // The travel time is cut to a whole number and held within the zones of the basin: 3.7 goes to
  // zone 3, and a time beyond the last zone goes to the last one.
  const int32_t travel = g.flowTimes != nullptr ? std::clamp(static_cast<int32_t>(g.flowTimes[r][c]), 1, last) : 1;
  if (glacier < 1.0) {
    const int32_t z = step.ownZone ? 1 : travel;
    const double direct = g.directflow[r][c], inter = g.interflow[r][c];
    // Queue 0 is the water itself, and queues 1 to T belong to the tracers.
    FlowTimeZone& qd = flowTimes_.DirectFlow(0, b)[z];
    FlowTimeZone& qi = flowTimes_.Interflow(0, b)[z];
    // The factor s balances the repeated count of the area. With 4 sub-steps of 0.5 each and full
    // weights, sum grows to 4 * 0.5 * 4 = 8 and relCellSum to 4, and their ratio is 2.0, the flow
    // of the whole step.
    qd.sum += direct * a * u * s;
    qd.count += u;
    qd.relCellSum += a * u;
    qi.sum += inter * a * u * s;
    qi.count += u;
    qi.relCellSum += a * u;
    // Tracer zones are weighted with the flow, so count and relCellSum hold flow times area here.
    // For an evaporating tracer the grid value is multiplied by the flow as well; for the others
    // it is added as it stands.
    for (int32_t k = 1; k <= T; ++k) {
      const SoilTracerGrids& t = g.tracers[static_cast<size_t>(k)];
      const bool evaporating = tracerEvaporating_[static_cast<size_t>(k)];
      FlowTimeZone& tqd = flowTimes_.DirectFlow(k, b)[z];
      tqd.count += direct * u;
      tqd.relCellSum += a * direct * u;
      tqd.sum += a * t.concentrationQD[r][c] * u * s * (evaporating ? direct : 1.0);
      FlowTimeZone& tqi = flowTimes_.Interflow(k, b)[z];
      tqi.count += inter * u;
      tqi.relCellSum += a * inter * u;
      tqi.sum += a * t.concentrationQI[r][c] * u * s * (evaporating ? inter : 1.0);
    }
  }
  // The ice part brings area but no water. It is counted in the travel-time zone even when the
  // ice-free part went to zone 1.
  if (glacier > 0.0)
    for (FlowTimeZone* queue : {flowTimes_.DirectFlow(0, b), flowTimes_.Interflow(0, b)}) {
      queue[travel].count += glacier;
      queue[travel].relCellSum += a * glacier;
    }
}

// Adds the baseflow of one cell to the row of its sub-basin and the tracer carried by it to the
// tracer rows. With the groundwater model the river exfiltration takes the place of the baseflow
// of the column.
void unsatzonmodellklasse::AddBaseflowCell(const CellSums& step, int32_t b, int32_t r, int32_t c, double glacier) {
  const SoilGrids& g = grids_;
  const double s = step.substeps;
  const double u = 1.0 - glacier;
  const double a = step.weights != nullptr ? step.weights[r][c] : 1.0;
  ZoneRecord& rows = baseflowRows_[static_cast<size_t>(b)];
  if (glacier < 1.0) {
    // groundwater pumped for irrigation has left the columns already (TakePumpedWater)
    const double base = groundwaterActive_ ? s * g.riverExfiltration[r][c] : s * g.baseflow[r][c];
    zonalstatistic::AddWeighted(rows, step.weights, geometry_.nrows, geometry_.ncols, r, c, base, u);
    for (int32_t k = 1; k <= tracerCount_; ++k) {
      const double flow = groundwaterActive_ ? g.riverExfiltration[r][c] : g.baseflow[r][c];
      // With the groundwater model, a cell that gives no water to the river carries no tracer
      // there and must not add weight either.
      if (groundwaterActive_ && !(flow > 0.0)) continue;
      // The groundwater level serves as a layer index: 12.6 becomes 12, and the clamp below keeps
      // it between 0 and the number of layers so that the store is not read outside its range.
      const auto level = static_cast<int32_t>(g.groundwaterLevel[r][c]);
      const double stored = g.tracers[static_cast<size_t>(k)].store[r][c][std::clamp(level, 0, layers_)];
      ZoneRecord& row = tracerRecords_[static_cast<size_t>(k)].zoneSums[static_cast<size_t>(b)];
      // In these rows cellCount carries the tracer sum, while weightSum and weightSum2 hold the
      // weights without and with the cell area. Evaporating tracers are weighted with the flow,
      // the others with the area share alone.
      if (tracerEvaporating_[static_cast<size_t>(k)]) {
        row.weightSum += flow * u;
        row.cellCount += stored * a * flow * u * s;
        row.weightSum2 += a * flow * u;
      } else {
        row.weightSum += u;
        row.cellCount += stored * a * u * s;
        row.weightSum2 += a * u;
      }
    }
  }
  // The ice part enters with baseflow 0, so that the row covers the whole cell.
  if (glacier > 0.0)
    zonalstatistic::AddWeighted(rows, step.weights, geometry_.nrows, geometry_.ncols, r, c, 0.0, glacier);
}

// Appends the profile of the control cell for this sub-step and writes out buffers that have
// become full. It runs after the response-unit copy, so a control cell that is a member shows its
// master's results.
void unsatzonmodellklasse::AppendControlPointStepRows() {
  ControlPointOutput& p = controlPoint_;
  if (!p.active) return;
  const int32_t r = settings_.controlRow, c = settings_.controlColumn, n = layers_;
  const auto layers = [&](ControlPointBuffer& buffer, Matrix3D stack) {
    // AppendRow can return null, and the row is then left out.
    double* row = buffer.AppendRow(date_);
    if (row != nullptr)
      for (int32_t k = 1; k <= n; ++k) row[k] = stack[r][c][k];
  };
  layers(p.qBottom, grids_.qDown);
  layers(p.theta, grids_.theta);
  layers(p.hhyd, grids_.hydraulicHeads);
  const bool temperatures = settings_.heat.active > 0 && settings_.heat.method > 0;
  if (temperatures) layers(p.temperature, grids_.soilTemperature);
  // A full buffer is written right after its last row was added. This also covers the buffers for
  // evapotranspiration, interflow and other data, whose rows SolveCellColumns appends.
  const auto full = [&](ControlPointBuffer& buffer, int32_t first, int32_t last) {
    if (buffer.Allocated() && buffer.Full()) AppendControlPointRows(buffer, first, last);
  };
  full(p.qBottom, 1, 0);
  full(p.theta, 1, 0);
  full(p.hhyd, 1, 0);
  if (temperatures) full(p.temperature, 1, 0);
  full(p.otherData, 1, 18 + 6 * landuseLayers_);
  full(p.etrDetail, 0, 0);
  full(p.interflow, 1, 0);
  const double* D = profiles_.Thickness(static_cast<int32_t>(grids_.soilTypes[r][c]));
  for (int32_t k = 1; k <= tracerCount_; ++k) {
    ControlPointBuffer& buffer = p.tracers[static_cast<size_t>(k)];
    double* row = buffer.AppendRow(date_);
    const double* store = grids_.tracers[static_cast<size_t>(k)].store[r][c];
    for (int32_t l = 1; row != nullptr && l <= n; ++l) {
      const double theta = grids_.theta[r][c][l];
      // Evaporating tracers are shown as stored; for the others the store is divided by the water
      // of the layer. A store of 6 with theta 0.3 and a thickness of 0.2 gives 6 / 60 = 0.1.
      // Layers with almost no water get 1e9 in place of a division by nearly zero.
      row[l] = tracerEvaporating_[static_cast<size_t>(k)] ? store[l]
                                                          : (theta > 1e-5 ? store[l] / (theta * D[l] * 1000.0) : 1e9);
    }
    full(buffer, 1, 0);
  }
}

// Closes the step after its last sub-step. The runoff is concentrated first, so that the checks,
// the statistics and the written grids see the finished values.
void unsatzonmodellklasse::FinishStep(const StepDate&) {  // the date of the step's start holds
  if (flowControl_ == 0) return;
  water_.lakePondsEnd = LakePonds();
  ConcentrateRunoff();
  const SoilGrids& g = grids_;
  CheckWatchedGrids(SolverDomain(), {{"", nullptr, g.theta, 1, layers_},
                                     {"", g.directflow},
                                     {"", g.interflow},
                                     {"", g.baseflow},
                                     {"", g.pondingStorage},
                                     {"", g.groundwaterDistance}});
  // The basin totals and the flow-time queues are checked by instance 0 alone.
  if (instance_ == 0) {
    CheckSubbasinValues("the total runoff", (*qg_)[0], subbasins_);
    // what the storage file keeps of the runoff concentration
    if (!flowTimes_.Empty()) CheckFlowTimeQueues(flowTimes_, *qdd_, *qii_, subbasins_);
  }
  const bool resizing = grids_.glacierizedCellsOld != nullptr;
  const bool temperatures = settings_.heat.active > 0 && settings_.heat.method > 0;
  // These are the keys begun in BeginStep, with the thaw statistic added to the list. A key added
  // to one list has to be added to the other.
  for (const char* key : {"GWSTAND", "GWN", "INFILT", "MACRO", "SUBSTEPS", "SB_1_", "SB_2_", "immo", "ROOT", "INFEX",
                          "QD", "QI", "QB", "GWIN", "GWEX", "Qg", "QDRAIN", "POND", "temper"}) {
    const std::string k = key;
    if ((k == "immo" && !resizing) || (k == "temper" && !temperatures)) continue;
    if (zonalstatistic* s = Statistic(key)) s->EndStep(date_);
  }
  WriteStepGrids();
  FinishTracerStep();
}

// Writes the result grids and stacks by name. A name without a grid has no position above 0 and is
// passed over, so the lists may hold grids that exist only in some configurations.
void unsatzonmodellklasse::WriteStepGrids() {
  const auto grid = [&](const char* name) {
    if (const int32_t p = GridPosition(name); p > 0) WritePeriodOutputs(p, 1, false);
  };
  const auto stack = [&](const char* name) {
    if (const int32_t p = GridPosition(name); p > 0) WriteStoredStack(p, 0);
  };
  for (const char* name : {"SB_1_grid", "SB_2_grid", "ROOTgrid"}) grid(name);
  for (const char* name : {"theta", "hydraulic_heads", "geodetic_heads", "q_down"}) stack(name);
  for (const char* name : {"groundwater_distance", "Theta_in_GWLEVEL", "groundwater_recharge", "macropore_infiltration",
                           "number_of_substeps", "Capillar_Uprise", "Percolation", "groundwater_level",
                           "infiltration_excess", "infiltration_saturation", "directflow", "interflow", "baseflow",
                           "river_infiltration", "river_exfiltration", "ponding_storage", "drainage_flow"})
    grid(name);
  const bool temperatures = settings_.heat.active > 0 && settings_.heat.method > 0;
  if (temperatures) {
    stack("Soil_Temperature_Stack");
    grid("ThawDepthTMod");
  }
  // The snow stacks are written along with the soil so that a later run can read the pack back in
  // SetupLayeredSnowGrids; the names must match those registered there.
  if (layeredSnow_ > 0) {
    grid(gridname::kUpperSnowLayer);
    for (const char* name : {gridname::kSnowWaterEquivalentSolid, gridname::kSnowWaterEquivalentLiquid, "theta_Snow",
                             "hydraulic_heads_Snow", "geodetic_height_Snow", "q_down_Snow",
                             gridname::kSnowLayerThickness, gridname::kSnowDensity})
      stack(name);
    if (settings_.heat.method > 0) stack(gridname::kSnowTemperatureStack);
  }
}
