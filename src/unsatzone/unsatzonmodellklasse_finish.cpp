// The end of a run: the soil model releases its grids and files.
#include "unsatzone/unsatzonmodellklasse.h"

void unsatzonmodellklasse::FinishRun(bool routingWroteStorage) {
  (void)routingWroteStorage;
  if (flowControl_ > 0) {
    for (auto& [key, statistic] : statistics_)
      if (statistic.file) statistic.file->Finish();
    statistics_.clear();
    for (const auto& [internalName, position] : positions_) ReleaseGrid(position);
    positions_.clear();
    const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
    for (OwnMatrix& m : owned_) {
      if (m.grid) free_matrix(m.grid, 1, nrows, 1, ncols);
      if (m.stack) free_matrix_3d(m.stack, 1, nrows);
    }
    owned_.clear();
    grids_ = SoilGrids{};
    controlPoint_ = ControlPointOutput{};
  }
  modelobject::Release();
}
