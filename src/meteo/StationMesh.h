#pragma once
// Stations that form a regular, possibly tilted mesh (for example the grid
// points of a weather model): the tilt of the mesh, its mean spacing, the four
// mesh stations around every cell and the bilinear value between them.
//
// The corners of a cell and its position between them depend only on the
// station coordinates, so both are found once; a step reads the four corner
// values of each cell. Where a corner has no valid value the caller falls back
// to inverse-distance weighting.
#include <cstdint>
#include <vector>

#include "core/memory_handling.h"

class InterpolationCells;

class StationMesh {
 public:
  static constexpr double kTolerance = 0.25;  // share of the spacing a neighbour may be off the mesh
  static constexpr double kNoSpacing = -9999.0;

  // The tilt of the mesh in degrees and the axis ratio for the rotated frame
  // (0.995 for a tilted mesh, 1 for an upright one), from the directions to
  // the nearest neighbours; unrotated coordinates, 1-based.
  static void DetectOrientation(const double* xs, const double* ys, int32_t n, double& thetaDegrees, double& ratio);
  // Mean distance to the next station to the right and above (rotated
  // coordinates); kNoSpacing when no station has such a neighbour.
  static void ComputeSpacing(const double* xr, const double* yr, int32_t n, double& horizontal, double& vertical);
  // The first station strictly inside the box (x + x1, x + x2) x (y + y1, y + y2); 0 when none.
  static int32_t FindStationInBox(const double* xr, const double* yr, int32_t n, double x, double y, double x1,
                                  double x2, double y1, double y2);
  static int32_t AnyNonZero(const int32_t* entries, int32_t count);

  struct Corners {
    int32_t upperRight = 0, upperLeft = 0, lowerLeft = 0, lowerRight = 0;  // 0: not found
  };

  // Finds the corners of every computed cell; xGrid, yGrid hold the cells'
  // coordinates in the rotated frame of xr, yr.
  void ChooseLookupStations(const InterpolationCells& cells, Matrix xGrid, Matrix yGrid, const double* xr,
                            const double* yr, int32_t n, double horizontal, double vertical);
  bool Chosen() const { return !corners_.empty(); }
  const Corners& CornersOf(int64_t slot) const { return corners_[static_cast<size_t>(slot)]; }

  // The bilinear value of a computed cell from the four corner values; false
  // when the mesh gives none (a corner missing or invalid), so that the
  // caller falls back to inverse-distance weighting.
  bool CellValue(int64_t slot, const double* values, double lowest, double& value) const {
    const size_t i = static_cast<size_t>(slot);
    const Corners& k = corners_[i];
    switch (kind_[i]) {
      case kSingle:
        if (!(values[k.upperLeft] >= lowest)) return false;
        value = values[k.upperLeft];
        return true;
      case kBilinear: {
        const double ul = values[k.upperLeft], ur = values[k.upperRight];
        const double ll = values[k.lowerLeft], lr = values[k.lowerRight];
        if (!(ul >= lowest && ur >= lowest && ll >= lowest && lr >= lowest)) return false;
        const double u = u_[i], w = w_[i];
        value = (1.0 - u) * (1.0 - w) * ul + u * (1.0 - w) * ur + (1.0 - u) * w * ll + u * w * lr;
        return true;
      }
      default:
        return false;
    }
  }
  // The same at an arbitrary point of the rotated frame, for given corners.
  static bool PointValue(const Corners& k, const double* xr, const double* yr, const double* values, double lowest,
                         double x, double y, double& value);

 private:
  enum Kind : uint8_t { kFallback = 0, kSingle = 1, kBilinear = 2 };
  std::vector<Corners> corners_;
  std::vector<uint8_t> kind_;
  std::vector<double> u_, w_;  // position between the left and right, the upper and lower corners
};
