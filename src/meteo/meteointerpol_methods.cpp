// Set-up of the interpolation methods at construction (mesh tilt, rotated
// frame of anisotropy, station spacing, look-up stations of the mesh) and the
// values of the methods at a single point.
#include <algorithm>
#include <cmath>
#include <string>

#include "meteo/meteointerpol.h"
#include "core/StoredSpans.h"

namespace {

constexpr double kHalfPi = 1.570796326795;

// Rotation about the lower-left corner (x0, y0) of the grid by -theta.
void Rotate(double x, double y, double x0, double y0, double theta, double& xr, double& yr, double& radius) {
  // Length and angle of the offset are taken apart, the angle is reduced by theta and the point
  // rebuilt, so distances to the corner stay the same. With theta = pi/2, a point 10 m north of
  // the corner (phi = pi/2, turned = 0) lands 10 m east of it.
  const double dx = x - x0, dy = y - y0;
  radius = std::sqrt(dx * dx + dy * dy);
  // A point on the corner itself has dx = dy = 0 and gets -kHalfPi; the angle is irrelevant there
  // because the radius is 0.
  const double phi = dx != 0.0 ? std::atan2(dy, dx) : (dy > 0.0 ? kHalfPi : -kHalfPi);
  const double turned = phi - theta;
  xr = x0 + radius * std::cos(turned);
  yr = y0 + radius * std::sin(turned);
}

// Methods that take part in anisotropy (all with station data).
bool UsesAnisotropy(int32_t method) { return method != 2 && method != 9 && method >= 1 && method <= 12; }

}  // namespace

// The order of the steps matters. The rotated station positions come from the slope, the spacing
// from those positions, and the look-up stations and the spline mesh from the spacing.
// ConfigureKernels hands the rotated arrays on, so it has to follow PrepareAnisotropy.
void meteointerpol::PrepareMethods() {
  const int32_t method = section_.method;
  // the mesh orientation sees the axis slope in degrees; everything after it works in radians
  if (method >= 5 && method <= 8) DetectMeshOrientation();
  // Converted in place (90 becomes about 1.5708), so this method may run only once per section
  // read; a second pass would scale the slope again.
  section_.axisSlope *= 0.017453292519944444;
  MakeRotatedCoordinates();
  PrepareAnisotropy();
  ComputeStationSpacing();
  ConfigureKernels();
  if (method == 5 || method == 6) ChooseLookupStations(stationFileCount_);
  if (method == 7 || method == 8) BuildStationMesh(0);
  // no regression until the first fit
  if (method == 10 || method == 11) {
    ElevationRegression::Parameters none;
    const double missing = MissingValue();
    none.a.fill(missing);
    none.b.fill(missing);
    none.lowerLimit = none.upperLimit = none.trendBase = none.trendX = none.trendY = missing;
    // Region 1 is the one FitElevationRegression writes and RegressionValue reads, so a value
    // asked for before the first fit meets missing parameters instead of stale ones.
    SetRegression(1, none);
  }
}

// Station positions are given to the kernels here because later calls of PointValue on the members
// pass only the values and the point. Inverse distance gets one kernel per station file in the
// rotated frame; the Thiessen and lapse kernels get the first file in its own unrotated
// coordinates.
void meteointerpol::ConfigureKernels() {
  InverseDistanceWeighting::Settings settings;
  settings.power = section_.idwWeight;
  settings.maxDistance = section_.maxDistance;
  settings.ratio = section_.anisotropy;
  // The negated nodata serves as the lower bound of real values: InterpolateAtPoint accepts a
  // result only if it is at or above it. A section nodata of 9999 gives a bound of -9999.
  settings.lowest = -section_.nodata;
  settings.missing = MissingValue();
  for (int32_t i = 0; i < stationFileCount_; ++i) {
    const StationInput& in = stations_[static_cast<size_t>(i)];
    idw_[static_cast<size_t>(i)].Configure(settings, in.xRotated.data(), in.yRotated.data(), in.stationCount);
  }
  const StationInput& first = stations_[0];
  thiessen_.Configure(first.x.data(), first.y.data(), first.stationCount, -section_.nodata, MissingValue());
  lapse_.Configure(LapseSettings(), first.x.data(), first.y.data(), first.elevation.data(), first.stationCount);
  kernelsAttached_ = false;
}

// Without a fixed upper lapse rate (-9998 or below, such as the marker -9999) both upper fields
// keep the defaults of Settings. GradientStationValue starts from this result and replaces the
// three lapse fields with its arguments.
NearestStationLapse::Settings meteointerpol::LapseSettings() const {
  const InterpolationSection& s = section_;
  NearestStationLapse::Settings settings;
  settings.lapseRate = s.lapseRate;
  // the inversion height counts only with the upper lapse rate
  if (s.fixedUpperLapseRate > -9998.0) {
    settings.inversionHeight = s.upperInversion;
    settings.upperLapseRate = s.fixedUpperLapseRate;
  }
  settings.precipitationType = s.precipitationType == 1;
  settings.lowest = -s.nodata;
  settings.missing = MissingValue();
  return settings;
}

ElevationRegression::Settings meteointerpol::RegressionSettings() const {
  const InterpolationSection& s = section_;
  ElevationRegression::Settings settings;
  settings.lowerInversion = s.lowerInversion;
  settings.upperInversion = s.upperInversion;
  settings.tolerance = s.tolerance;
  settings.overlap = s.overlap;
  settings.clusterRange = s.clusterRange;
  settings.upperLapseRate = s.lapseRate;
  return settings;
}

// Gathers the parameters of one region from the separate member arrays; SetRegression is the exact
// inverse. A field added to one has to be added to the other, or it is lost between fit and
// evaluation.
ElevationRegression::Parameters meteointerpol::RegressionOf(int32_t region) const {
  const size_t r = static_cast<size_t>(region);
  ElevationRegression::Parameters p;
  for (size_t k = 0; k <= 3; ++k) {
    p.a[k] = bandIntercepts_[r][k];
    p.b[k] = bandGradients_[r][k];
  }
  p.lowerLimit = lowerBandLimit_[r];
  p.upperLimit = upperBandLimit_[r];
  p.trendBase = trendBase_[r];
  p.trendX = trendX_[r];
  p.trendY = trendY_[r];
  return p;
}

void meteointerpol::SetRegression(int32_t region, const ElevationRegression::Parameters& p) {
  const size_t r = static_cast<size_t>(region);
  for (size_t k = 0; k <= 3; ++k) {
    bandIntercepts_[r][k] = p.a[k];
    bandGradients_[r][k] = p.b[k];
  }
  lowerBandLimit_[r] = p.lowerLimit;
  upperBandLimit_[r] = p.upperLimit;
  trendBase_[r] = p.trendBase;
  trendX_[r] = p.trendX;
  trendY_[r] = p.trendY;
}

// Other methods return before anything is touched, so parameters they hold in region 1 survive the
// call.
void meteointerpol::FitElevationRegression(int32_t file) {
  if (section_.method != 10 && section_.method != 11) return;
  const StationInput& in = stations_[static_cast<size_t>(file)];
  ElevationRegression::Parameters p;
  ElevationRegression::Fit(RegressionSettings(), section_.nodata, in.values.data(), in.elevation.data(), in.x.data(),
                           in.y.data(), in.stationCount, p);
  SetRegression(1, p);
}

// Needs the rotated positions and both spacings, hence its place at the end of PrepareMethods. A
// station layout that Build rejects ends in a fatal error.
void meteointerpol::BuildStationMesh(int32_t file) {
  const StationInput& in = stations_[static_cast<size_t>(file)];
  if (!splineMesh_.Build(in.xRotated.data(), in.yRotated.data(), in.stationCount, horizontalSpacing_, verticalSpacing_,
                         StationMesh::kTolerance))
    ThrowFatal(*log_, kMeshColumns,
               "Error converting the station coordinates into a grid:\nThe actual version of Kavro-Qix accepts only "
               "station meshs\nwith an equal number of more or less equally spaced stations\nin each column, whereas "
               "the total number of both, rows \nand columns, are each virtually unlimited\n");
  meshValues_.assign(splineMesh_.station.size(), 0.0);
  // The splines are constructed from splineMesh_, so they can be made only after Build has filled
  // it.
  splines_ = std::make_unique<TSplines>(splineMesh_, geometry_.cellSize, 1.0);
}

// Works on the unrotated coordinates, since the rotated ones are derived later from the slope
// settled here.
void meteointerpol::DetectMeshOrientation() {
  const StationInput& in = stations_[0];
  StationMesh::DetectOrientation(in.x.data(), in.y.data(), in.stationCount, section_.axisSlope, section_.anisotropy);
}

// Without anisotropy, or for a method that does not take part in it, no grids are claimed and
// xGrid_ and yGrid_ stay as they are. The negated test also leaves early for a ratio that is NaN.
void meteointerpol::MakeRotatedCoordinates() {
  if (!(section_.anisotropy < 1.0) || !UsesAnisotropy(section_.method)) return;
  // Zero means "none found", which works because the search starts at position 1. With 1, 2 and 4
  // in use the result is 3 and 5; with a single free position the second entry stays 0 and the
  // fatal error follows, before any memory is taken.
  int32_t positions[2] = {0, 0};
  for (int32_t p = 1, found = 0; p < GridStore::kFull && found < 2; ++p)
    if (!(*store_)[p].InUse()) positions[found++] = p;
  if (positions[1] == 0)
    ThrowFatal(*log_, errc::kGridStoreFull, "no more free grids in memeory, (max. ", GridStore::kFull, ")!");

  const int32_t ncols = geometry_.ncols, nrows = geometry_.nrows;
  // Until they are registered, this method alone holds the two matrices, so if the second
  // allocation fails the first must be freed before the exception goes on.
  Matrix grids[2] = {matrix(firstRow_, lastRow_, 1, ncols, nrows), nullptr};
  try {
    grids[1] = matrix(firstRow_, lastRow_, 1, ncols, nrows);
  } catch (...) {
    free_matrix(grids[0], firstRow_, lastRow_, 1, ncols);
    throw;
  }
  const std::string names[2] = {"CoordXRot_" + name_, "CoordYRot_" + name_};
  for (int32_t i = 0; i < 2; ++i)
    RegisterGrid(positions[i], names[i], grids[i], nullptr, 0, names[i], 0, firstRow_, lastRow_);
  rotatedXPosition_ = positions[0];
  rotatedYPosition_ = positions[1];

  const double nodata = geometry_.nodata, theta = section_.axisSlope;
  Matrix xr = grids[0], yr = grids[1];
  for (int32_t r = firstRow_; r <= lastRow_; ++r)
    for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c) {
      // Rotating the nodata marker would turn it into an ordinary-looking coordinate, so such
      // cells are marked in both grids. Only the x grid is tested; the y grid is taken to have its
      // holes in the same cells.
      if (coordX_[r][c] == nodata) {
        xr[r][c] = yr[r][c] = nodata;
        continue;
      }
      double radius;
      Rotate(coordX_[r][c], coordY_[r][c], geometry_.xll, geometry_.yll, theta, xr[r][c], yr[r][c], radius);
    }
  // From here on the look-up search sees cells in the same frame as the rotated stations; coordX_
  // and coordY_ keep the original positions.
  xGrid_ = xr;
  yGrid_ = yr;
}

// Only the rotation is done here; the ratio itself does not scale the coordinates but reaches the
// inverse distance kernels through their settings.
void meteointerpol::PrepareAnisotropy() {
  exponentCode_ = InverseDistanceWeighting::ExponentCode(section_.idwWeight);
  const double theta = section_.axisSlope, ratio = section_.anisotropy;
  for (int32_t i = 0; i < stationFileCount_; ++i) {
    StationInput& in = stations_[static_cast<size_t>(i)];
    // Stations count from 1, so the arrays hold one element more and element 0 is unused: 5
    // stations need 6 elements.
    const size_t size = static_cast<size_t>(in.stationCount) + 1;
    in.xRotated.assign(size, 0.0);
    in.yRotated.assign(size, 0.0);
    // slope and ratio were held to their ranges as read (the station meshes find their own)
    if (!UsesAnisotropy(section_.method)) continue;
    if (ratio < 1.0) {
      // The fourth column receives each station's distance from the grid corner, a by-product of
      // Rotate.
      in.fourth.resize(size, 0.0);
      for (size_t k = 1; k < size; ++k)
        Rotate(in.x[k], in.y[k], geometry_.xll, geometry_.yll, theta, in.xRotated[k], in.yRotated[k], in.fourth[k]);
    } else {
      // With a ratio of 1 the rotated arrays are plain copies, so code that reads them needs no
      // case of its own.
      in.xRotated = in.x;
      in.yRotated = in.y;
    }
  }
}

void meteointerpol::ComputeStationSpacing() {
  *log_ << "calculating average horizontal and vertical distance to the next station..."
        << DiagnosticsLog::kEndMarker;
  const StationInput& in = stations_[0];
  StationMesh::ComputeSpacing(in.xRotated.data(), in.yRotated.data(), in.stationCount, horizontalSpacing_,
                              verticalSpacing_);
  *log_ << "avg. horizontal distance: " << horizontalSpacing_ << " m"
        << DiagnosticsLog::kEndMarker;
  *log_ << "avg. vertical   distance: " << verticalSpacing_ << " m"
        << DiagnosticsLog::kEndMarker;
}

// The count affects only the number of progress lines in the log; the search runs once, for the
// first file. EnsureCells has to come first because cells_ is dereferenced below.
void meteointerpol::ChooseLookupStations(int32_t count) {
  EnsureCells();
  *log_ << "choosing look-up-stations...";
  // the second file lists the same stations at the same places (checked with
  // its header), so its corners are those of the first
  const StationInput& in = stations_[0];
  mesh_.ChooseLookupStations(*cells_, xGrid_, yGrid_, in.xRotated.data(), in.yRotated.data(), in.stationCount,
                             horizontalSpacing_, verticalSpacing_);
  // One dot per row held, so rows 1 to 50 give 50 dots. The limit at 0 keeps an empty range from
  // becoming a huge unsigned length.
  const std::string dots(static_cast<size_t>(std::max(0, lastRow_ - firstRow_ + 1)), '.');
  for (int32_t k = 0; k < count; ++k) *log_ << dots << DiagnosticsLog::kEndMarker;
}

// The point and the box must be given in the rotated frame, as they are compared with the rotated
// stations.
int32_t meteointerpol::FindStationInBox(double x, double y, double x1, double x2, double y1, double y2) const {
  const StationInput& in = stations_[0];
  return StationMesh::FindStationInBox(in.xRotated.data(), in.yRotated.data(), in.stationCount, x, y, x1, x2, y1, y2);
}

int32_t meteointerpol::AnyNonZero(const int32_t* entries, int32_t count) const {
  return StationMesh::AnyNonZero(entries, count);
}

// ------------------------------------------------------------------ point values

double meteointerpol::InverseDistanceValue(int32_t file, double* weights, double x, double y) const {
  const StationInput& in = stations_[static_cast<size_t>(file)];
  // A local kernel keeps power and maximum distance of the configured one but works with ratio 1
  // on the unrotated stations, leaving the member kernel unchanged.
  InverseDistanceWeighting plain;
  InverseDistanceWeighting::Settings settings = idw_[static_cast<size_t>(file)].Configuration();
  settings.ratio = 1.0;
  plain.Configure(settings, in.x.data(), in.y.data(), in.stationCount);
  return plain.PointValue(in.values.data(), weights, x, y);
}

// Expects x and y already rotated; InterpolateAtPoint does this before the call.
double meteointerpol::AnisotropicInverseDistanceValue(int32_t file, double* weights, double x, double y) const {
  return idw_[static_cast<size_t>(file)].PointValue(stations_[static_cast<size_t>(file)].values.data(), weights, x, y);
}

double meteointerpol::ThiessenValue(int32_t file, double* distances, double x, double y) const {
  const StationInput& in = stations_[static_cast<size_t>(file)];
  // The member kernel knows only the first file, while method 8 also asks for the second, so a
  // kernel is set up for the file requested.
  ThiessenPolygons nearest;
  nearest.Configure(in.x.data(), in.y.data(), in.stationCount, -section_.nodata, MissingValue());
  return nearest.PointValue(in.values.data(), distances, x, y);
}

double meteointerpol::BilinearValue(int32_t file, int32_t row, int32_t col, double* weights, double x, double y) const {
  const StationInput& in = stations_[static_cast<size_t>(file)];
  // The order of the test keeps cells_ from being dereferenced before look-up stations were
  // chosen. A slot of -1, or corners that yield no value, leads to inverse distance weighting at
  // the same rotated point.
  const int64_t slot = mesh_.Chosen() ? cells_->Slot(row, col) : -1;
  double value;
  if (slot >= 0 && StationMesh::PointValue(mesh_.CornersOf(slot), in.xRotated.data(), in.yRotated.data(),
                                           in.values.data(), -section_.nodata, x, y, value))
    return value;
  return AnisotropicInverseDistanceValue(file, weights, x, y);
}

double meteointerpol::RegressionValue(int32_t, int32_t, double x, double y, double z) const {
  // Row and column are ignored: the whole grid shares region 1.
  return ElevationRegression::Value(RegressionOf(1), section_.nodata, geometry_.nodata, x, y, z);
}

double meteointerpol::GradientStationValue(double x, double y, double z, double lapseRate, double inversionHeight,
                                           double upperLapseRate) const {
  NearestStationLapse::Settings settings = LapseSettings();
  settings.lapseRate = lapseRate;
  settings.inversionHeight = inversionHeight;
  settings.upperLapseRate = upperLapseRate;
  // The kernel was configured with the positions of the first file, so the values must come from
  // that file too.
  return lapse_.PointValue(settings, stations_[0].values.data(), x, y, z);
}

double meteointerpol::Determinant3(const double* p, const double* q, const double* r) const {
  return ElevationRegression::Determinant3(p, q, r);
}
