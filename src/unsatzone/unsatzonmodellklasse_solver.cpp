// The column solver of the soil model: one soil sub-step over every active
// cell, the river water the cells drew, the iterations log and the rows of
// the control cell.
#include <cstdio>

#include "core/ModelError.h"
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
  s.landuseLayers = landuseLayers_;
  s.instance = instance_;
  s.hruMode = hruMode_ != 0;
  s.layeredSnow = layeredSnow_ > 0;
  s.lakeModel = lakeSwitch_ != 0;
  s.irrigationTable = irrigation_ != nullptr;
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
  }
  solver_->Solve(domain, date, solverScratch_);
  solver_->AddRiverDraws();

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
