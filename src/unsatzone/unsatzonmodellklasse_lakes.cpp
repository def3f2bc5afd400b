// Lake cells: saturated ground under ponded water from the start.
#include "setup/SetupGridNames.h"
#include "tables/SoilTable.h"
#include "unsatzone/unsatzonmodellklasse.h"

// Level 1 and distance 0 put the groundwater table at the surface. Layers 1 to n - 1 are filled to
// saturation, while the bottom layer keeps its content. The hydraulic heads are not touched here.
void unsatzonmodellklasse::SaturateLakeCell(int32_t row, int32_t column) {
  SoilGrids& g = grids_;
  g.groundwaterDistance[row][column] = 0.0;
  g.groundwaterLevel[row][column] = 1.0;
  const double* thetaSat = profiles_.ThetaSat(static_cast<int32_t>(g.soilTypes[row][column]));
  for (int32_t k = 1; k <= layers_ - 1; ++k) g.theta[row][column][k] = thetaSat[k];
}

// The ponding storage and the soil state must exist before this is called, since lake cells are
// changed in place. The switch and the method are read in this order from the section, and the
// control file is closed on each regular way out.
void unsatzonmodellklasse::InitLakes(const std::string& section) {
  if (FindGrid(gridname::kLakeCodes, true) == 0) {
    *log_ << "INFO: no LAKE-grid was found in " << name_ << "\n"
          << "Lake modelling is switched off for " << name_ << "." << DiagnosticsLog::kEndMarker;
    return;
  }
  if (!OpenControlFile()) ThrowFatal(*log_, errc::kControlOpen, "error opening ", controlFileName_);
  FindSection(section, true);
  ReadChecked(lakeSwitch_, "flow control parameter for " + section, "switch");
  // With response units the lakes are switched off whatever the control file says, and the method
  // is then not read.
  if (hruMode_ != 0) lakeSwitch_ = 0;
  if (lakeSwitch_ == 0) {
    control_.Close();
    return;
  }
  // lake cells work on the ponding grids, which only pond parameter 1 makes
  if (settings_.pond != 1) {
    *log_ << "ERROR:\n\n=======================================\n" << "!!!! ERROR !!!! \n\n"
          << "Error in initialization method for " << section << ".\n" << "pond_use must be set in " << name_ << "\n"
          << "for using the " << section << "\n\n=======================================\n"
          << DiagnosticsLog::kEndMarker;
    control_.Close();
    throw ModelError(kLakeSetting);
  }
  // the soil model reads the method first in a run, and ends it with its own code
  ReadChecked(lakeMethod_, "initialization method for " + section, "initialization method");
  control_.Close();
  SoilGrids& g = grids_;
  g.lakeCodes = Link(gridname::kLakeCodes);
  const int32_t mode = settings_.storageReadMode;
  // a restart keeps lakes that have run dry
  const double wet = lakeMethod_ == 1 ? 1.0 : 0.3;
  for (int32_t r = firstRow_; r <= lastRow_; ++r)
    for (int32_t c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c) {
      if (!IsActiveCell(r, c) || !(g.lakeCodes[r][c] >= 0.0)) continue;
      // Mode 0 saturates every lake cell. Positive modes do so only where enough water is ponded:
      // with 0.5 stored, method 1 leaves the cell as it is, while method 2 saturates it.
      const bool saturate = mode == 0 || (mode > 0 && g.pondingStorage[r][c] > wet);
      if (saturate) {
        if (lakeMethod_ == 2) {
          if (g.drainageLevel != nullptr) g.drainageLevel[r][c] = -1.0;
          g.slopeAngle[r][c] = 0.0;
          if (g.irrigationAmounts != nullptr) g.irrigationAmounts[r][c] = 0.0;
        }
        SaturateLakeCell(r, c);
      }
      // The storage is in millimetres and the elevation in metres, so 2000 lowers the cell by 2.
      // This applies to dry lake cells as well.
      if (lakeMethod_ == 2) g.elevation[r][c] -= g.maxPondingStorage[r][c] / 1000.0;
    }
  // The elevations were changed in place, so the new grid has to be distributed afterwards.
  if (lakeMethod_ == 2) DistributeGrid(GridStore::kElevation, g.elevation);
}
