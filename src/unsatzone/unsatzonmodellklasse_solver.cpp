// The column solver of the soil model: one soil sub-step over every active
// cell, the river water the cells drew, the iterations log and the rows of
// the control cell.
#include <cstdio>

#include "core/ModelError.h"
#include "tables/LanduseParameterSeries.h"
#include "tables/LanduseTable.h"
#include "unsatzone/unsatzonmodellklasse.h"

SoilSolverSettings unsatzonmodellklasse::SolverSettings() {
  SoilSolverSettings s;
  SoilColumnSettings& c = s.column;
  c.soilLayers = layers_;
  c.snowLayers = 0;
  c.cellSize = geometry_.cellSize;
  c.nodata = geometry_.nodata;
  c.groundwaterModel = groundwaterActive_;
  c.externalTable = externalTable_;
  c.lakeMode = lakeSwitch_;
  if (layeredSnow_ > 0 && snowGrids_.layers > 0) {
    c.snowLayers = snowGrids_.layers;
    c.iceEffectSoil = snowSection_.seEffectivenessSoil;
    c.iceEffectSnow = snowSection_.seEffectiveness;
    c.snowDrainageDensity = snowSection_.drainageDensity;
    s.snow = &snowGrids_;
    s.snowTypes = snowTypes_.data();
    s.layeredSnowSwitch = layeredSnow_;
    s.snowWaterHolding = snowSection_.waterHolding;
  }
  s.model = &settings_;
  s.subbasins = &subbasinParameters_;
  s.soils = &profiles_;
  if (landuse_ != nullptr) {
    s.landuseRoots.resize(static_cast<size_t>(landuse_->Count()) + 1);
    for (int32_t t = 1; t <= landuse_->Count(); ++t) {
      const LanduseTableEntry& e = (*landuse_)[t];
      s.landuseRoots[static_cast<size_t>(t)] = {e.GetRootDist(), e.GetHReduDry(), e.GetTReduWet(), e.GetLimitReduWet()};
    }
  }
  s.codeToRow = subbasins_.codeToRow.data();
  s.maxCode = subbasins_.maxCode;
  s.rivers = riverExchange_.empty() ? nullptr : riverExchange_.data();
  s.soilSubsteps = substeps_;
  s.timeIntervalMinutes = timeInterval_;
  s.riverIntervalMinutes = riverInterval_ > 0.0 ? riverInterval_ : timeInterval_;
  s.landuseLayers = landuseLayers_;
  s.instance = instance_;
  s.hruMode = hruMode_ != 0;
  s.layeredSnow = layeredSnow_ > 0;
  s.lakeModel = lakeSwitch_ != 0;
  s.irrigationTable = irrigation_ != nullptr;
  s.dump = dump_;
  if (tracerTable_ != nullptr && tracerCount_ > 0) {
    s.tracers.resize(static_cast<size_t>(tracerCount_) + 1);
    for (int32_t j = 1; j <= tracerCount_; ++j) {
      const TracerDefinition& d = (*tracerTable_)[static_cast<size_t>(j)];
      s.tracers[static_cast<size_t>(j)] = {d.evaporating == 1, d.radioactive == 1, d.max_conc,
                                           tracerRecords_[static_cast<size_t>(j)].decayFactor};
    }
  }
  return s;
}

ModelDomain unsatzonmodellklasse::SolverDomain() const {
  return ModelDomain(firstRow_, lastRow_, geometry_.ncols, rowExtents_, grids_.zone, geometry_.nodata);
}

void unsatzonmodellklasse::SolveCellColumns(const StepDate& date) {
  const ModelDomain domain = SolverDomain();
  if (!solver_) {
    solver_ = std::make_unique<CellColumnSolver>(SolverSettings(), grids_);
    solver_->PrepareRivers(*log_, domain);
    solver_->WatchWith(&finiteWatch_);
  }
  if (settings_.heat.On() && landuse_ != nullptr) {
    // the n-factors of the day, once per land-use type
    std::vector<CellColumnSolver::NFactors>& nf = solver_->DayNFactors();
    nf.assign(static_cast<size_t>(landuse_->Count()) + 1, CellColumnSolver::NFactors{});
    for (int32_t t = 1; t <= landuse_->Count(); ++t) {
      const LanduseParameterSeries series((*landuse_)[t]);
      nf[static_cast<size_t>(t)] = {series.GetNFactor(log_, date), series.GetNFactorFreezing(),
                                    series.GetNFactorThawing()};
    }
  }
  // from the second sub-step on, the water the surface routing left on the
  // surface has reached neither the silting-up model nor the water input
  solver_->TakeSurfaceStorage(surfaceRoutingActive_ != 0 && soilSubstep_ > 1);
  solver_->SetSoilSubstep(soilSubstep_);
  // with response units the member cells take their masters' results after the solver: their rows are
  // summed then (CopyHruMasterState)
  if (hruMode_ == 0) {
    solver_->Solve(domain, date, solverScratch_, [this](int32_t r) { SumRowOfSubstep(r); });
    substepRowsSummed_ = true;
  } else {
    solver_->Solve(domain, date, solverScratch_);
  }
  solver_->AddRiverDraws();
  solver_->FinishDumps(*log_, solverScratch_);

  // sub-steps that needed more than 100 iterations, in row order
  for (const CellColumnSolver::ConvergenceNote& note : solver_->TakeConvergenceNotes(solverScratch_)) {
    char line[160];
    std::snprintf(line, sizeof line, "%2d.%2d., %2d h r=%3d, c=%3d : ziter=%3d, max_err = %lg \n",
                  static_cast<int>(date.day), static_cast<int>(date.month), static_cast<int>(date.hour), note.row,
                  note.column, note.iterations, note.error);
    if (!AppendModelLog(line)) ThrowFatal(*log_, errc::kLogOpen, "error opening log-file ", ModelLogName());
  }

  // the rows of the control cell
  const CellColumnSolver::ControlPointRows& rows = solver_->ControlPoint();
  if (rows.filled && controlPoint_.active) {
    if (double* etr = controlPoint_.etrDetail.AppendRow(date))
      for (size_t k = 0; k < rows.etr.size(); ++k) etr[k] = rows.etr[k];
    if (double* interflow = controlPoint_.interflow.AppendRow(date))
      for (size_t k = 0; k < rows.interflow.size(); ++k) interflow[k + 1] = rows.interflow[k];
    if (double* other = controlPoint_.otherData.AppendRow(date))
      for (size_t k = 0; k < rows.other.size(); ++k) other[k + 1] = rows.other[k];
  }
}
