#include "meteo/precicorrclass.h"

#include <algorithm>
#include <cmath>

#include "core/CoreGridNames.h"
#include "meteo/MeteoGridNames.h"
#include "meteo/meteointerpol.h"

precicorrclass::precicorrclass(DiagnosticsLog& log, const ModelSettings& settings, GridStore* store,
                               std::vector<meteointerpol*> interpolations)
    : modelobject(log, settings.controlFileName, settings.writeAsciiGrids, settings.writeDoubleGrids,
                  settings.writeNetcdfGrids, settings.initialStateDir, settings.outputDir),
      interpolations_(std::move(interpolations)) {
  name_ = "precipitation_correction";
  *log_ << "file " << "precicorr" << ", compiled at " << __DATE__ << ", " << __TIME__ << DiagnosticsLog::kEndMarker;
  store_ = store;
  SetGeometry(settings.geometry);
  SetRowBand(settings.firstRow, settings.lastRow);
  SetZoneTable(settings.zones, settings.rowExtents);
  if (!OpenControlFile()) ThrowFatal(*log_, errc::kControlOpen, "error opening ", controlFileName_);
  FindSection("[precipitation_correction]", true);
  ReadChecked(switch_, "do_it fuer " + name_, "switch");
  ReadValue(thresholdTemperature_, "Grenztemperatur fuer " + name_);
  // a factor below 0 would make precipitation negative
  ReadChecked(rainConstant_, "Konstante Regen fuer " + name_, "rain constant");
  ReadChecked(rainSlope_, "Anstieg Regen fuer " + name_, "rain slope");
  ReadChecked(snowConstant_, "Konstante Schnee fuer " + name_, "snow constant");
  ReadChecked(snowSlope_, "Anstieg Schnee fuer " + name_, "snow slope");
  control_.Close();
  if (switch_ == 0) return;

  // a precipitation grid of another origin is judged by the last interpolation's N
  if (!interpolations_.empty()) precipitationNodata_ = interpolations_.back()->Section().nodata;
  if (!FindVariable(gridname::kPrecipitation, precipitationIndex_, precipitationGrid_)) {
    switch_ = 0;
    WriteModelLog(
        0, "no precipitation correction will be done since precipitation was not found in " + controlFileName_ + "!\n");
    return;
  }
  temperatureMissing_ = !FindVariable(gridname::kTemperature, temperatureIndex_, temperatureGrid_);
  windMissing_ = !FindVariable(gridname::kWindSpeed, windIndex_, windGrid_);
  if (const meteointerpol* p = Interpolation(precipitationIndex_)) precipitationNodata_ = p->Section().nodata;
  if (const meteointerpol* t = Interpolation(temperatureIndex_)) temperatureNodata_ = t->Section().nodata;
  if (const meteointerpol* w = Interpolation(windIndex_)) windNodata_ = w->Section().nodata;

  // grids read from files can only be corrected as grids
  for (const meteointerpol* m : {Interpolation(temperatureIndex_), Interpolation(windIndex_)})
    if (m != nullptr && m->Method() == 9) gridMode_ = true;
  if (gridMode_) return;

  const meteointerpol& precipitation = *Interpolation(precipitationIndex_);
  precipitationMethod_ = precipitation.Method();
  if (precipitationMethod_ == 9) {
    gridMode_ = true;
    return;
  }
  stationCount_ = precipitationMethod_ == 2 || precipitationMethod_ == 10 ? 1 : precipitation.Station(0).stationCount;
  stationTemperature_.assign(static_cast<size_t>(stationCount_) + 1, 0.0);
  stationWind_.assign(static_cast<size_t>(stationCount_) + 1, 0.0);
}

bool precicorrclass::FindVariable(const char* name, int32_t& index, Matrix& grid) {
  for (size_t i = 0; i < interpolations_.size(); ++i)
    if (interpolations_[i]->Name() == name) {
      index = static_cast<int32_t>(i) + 1;
      grid = (*store_)[RequireGrid(name)].data;
      return true;
    }
  if (const int32_t p = FindGrid(name, true); p > 0 && (*store_)[p].data != nullptr) {
    gridMode_ = true;
    index = 0;
    grid = (*store_)[p].data;
    return true;
  }
  index = -1;
  grid = nullptr;
  return false;
}

// ------------------------------------------------------------------ stations

void precicorrclass::CorrectStationValues() {
  if (switch_ == 0 || gridMode_) return;
  meteointerpol& precipitation = *Interpolation(precipitationIndex_);
  int32_t size = stationCount_;
  for (const meteointerpol* m : {Interpolation(temperatureIndex_), Interpolation(windIndex_)})
    if (m != nullptr)
      for (int32_t f = 0; f < m->StationFileCount(); ++f) size = std::max(size, m->Station(f).stationCount);
  std::vector<double> scratch(static_cast<size_t>(size) + 1, 0.0);

  const int32_t method = precipitationMethod_;
  if (method != 2 && method != 10) CorrectStations(precipitation, scratch.data());
  if (method == 2 || method == 3 || method == 10 || method == 11) CorrectRegression(precipitation, scratch.data());
}

double precicorrclass::TemperatureAt(double* scratch, double x, double y, double z) const {
  const double rain = thresholdTemperature_ + 1.0;
  meteointerpol* t = Interpolation(temperatureIndex_);
  if (t == nullptr) return rain;
  const double value = t->InterpolateAtPoint(scratch, x, y, z);
  return value >= -temperatureNodata_ ? value : rain;
}

double precicorrclass::WindAt(double* scratch, double x, double y, double z) const {
  meteointerpol* w = Interpolation(windIndex_);
  if (w == nullptr) return 0.0;
  const double value = w->InterpolateAtPoint(scratch, x, y, z);
  return value >= -windNodata_ ? value : 0.0;
}

void precicorrclass::CorrectStations(meteointerpol& precipitation, double* scratch) {
  const StationInput& in = precipitation.Station(0);
  double* values = precipitation.StationValues(0);
  const double lowest = -precipitationNodata_;
  for (int32_t i = 1; i <= stationCount_; ++i) {
    const size_t k = static_cast<size_t>(i);
    // without a temperature every station gets the rain factor
    const double t = TemperatureAt(scratch, in.x[k], in.y[k], in.elevation[k]);
    const double w = WindAt(scratch, in.x[k], in.y[k], in.elevation[k]);
    stationTemperature_[k] = t;
    stationWind_[k] = w;
    if (values[k] >= lowest) values[k] *= Factor(t, w);
  }
  // equal values may differ once corrected, and different ones become equal
  precipitation.RefreshUniformFlag(0);
}

// ------------------------------------------------------------------ regression

void precicorrclass::RefitBand(int32_t band, double from, double step, double to, double* scratch, double& factorSum,
                               double& samples) {
  const double nodata = geometry_.nodata;
  const double intervals = std::floor((to - from) / step + 1e-9);
  const size_t k = static_cast<size_t>(band);
  double n = 0.0, sz = 0.0, sp = 0.0, szz = 0.0, szp = 0.0, sf = 0.0;
  for (int32_t j = 0; j <= static_cast<int32_t>(intervals); ++j) {
    const double z = from + j * step;
    const double t = TemperatureAt(scratch, nodata, nodata, z);
    const double w = WindAt(scratch, nodata, nodata, z);
    const double factor = Factor(t, w);
    const double p = factor * (intercepts_[k] + gradients_[k] * z);
    sf += factor;
    n += 1.0;
    sz += z;
    sp += p;
    szz += z * z;
    szp += z * p;
  }
  const double denominator = szz * n - sz * sz;
  if (!(denominator != 0.0) || n < 2.0) return;  // one elevation gives no line: the band stays
  gradients_[k] = (szp * n - sz * sp) / denominator;
  intercepts_[k] = (sp - gradients_[k] * sz) / n;
  factorSum += sf;
  samples += n;
}

void precicorrclass::CorrectRegression(meteointerpol& precipitation, double* scratch) {
  std::array<double, 4>& a = intercepts_;
  std::array<double, 4>& b = gradients_;
  precipitation.GetRegressionParameters(1, lowerBandLimit_, upperBandLimit_, a.data(), b.data());
  if (!(a[1] >= -precipitationNodata_)) return;  // no regression in this record
  const double z1 = lowerBandLimit_;
  double z2 = upperBandLimit_;
  const double top = maxElevation_;
  const double firstIntercept = a[1];  // the trend plane is relative to it

  // a constant band is corrected too: the factors change with elevation
  double factorSum = 0.0, samples = 0.0;
  if (z1 > 0.0)
    RefitBand(1, 0.0, z1 / 10.0, z1, scratch, factorSum, samples);
  else if (z2 > 0.0)  // an upper limit of 0 leaves no range to sample
    RefitBand(2, 0.0, z2 / 10.0, z2, scratch, factorSum, samples);
  // no cell lies above the top: factors sampled there (a snow line above the catchment) would only bend the line
  if (z2 < top) RefitBand(3, z2, (top - z2) / 10.0, top, scratch, factorSum, samples);

  if (z1 > 0.0) {
    // the middle band joins the lower line at z1 and the upper line at z2
    if (z2 != z1) {
      b[2] = ((b[3] * z2 + a[3]) - (b[1] * z1 + a[1])) / (z2 - z1);
      a[2] = (b[1] - b[2]) * z1 + a[1];
    }
  } else if (std::fabs(b[3] - b[2]) > 0.0001) {
    z2 = (a[2] - a[3]) / (b[3] - b[2]);
  }
  upperBandLimit_ = z2;
  precipitation.SetRegressionParameters(1, a.data(), b.data(), z2);

  // The trend plane adds c0 - a1 + cx x + cy y to the band line at every
  // elevation; left as it is, that part would escape the correction. It takes
  // the mean of the factors sampled above: one factor for every elevation,
  // the one nearest to them all in the least-squares sense of the refits.
  const double base = precipitation.TrendBase(1);
  if (samples > 0.0 && base >= -precipitationNodata_) {
    const double scale = factorSum / samples;
    precipitation.SetRegressionTrend(1, a[1] + scale * (base - firstIntercept), scale * precipitation.TrendX(1),
                                     scale * precipitation.TrendY(1));
  }
}

// ------------------------------------------------------------------ grid

void precicorrclass::CorrectGrid() {
  if (switch_ == 0 || precipitationGrid_ == nullptr) return;
  if (mpiRegions_ == nullptr)
    if (const int32_t p = FindGrid(gridname::kMpiRegions, true); p > 0) mpiRegions_ = (*store_)[p].data;
  const Matrix regions = mpiRegions_, precipitation = precipitationGrid_;
  const Matrix temperature = temperatureMissing_ ? nullptr : temperatureGrid_;
  const Matrix wind = windMissing_ ? nullptr : windGrid_;
  const double nodata = geometry_.nodata, instance = instance_;
  const double rain = thresholdTemperature_ + 1.0;
  const double lowestP = -precipitationNodata_, lowestT = -temperatureNodata_, lowestW = -windNodata_;
  Domain().ForEachCell([&](int32_t r, int32_t c) {
    if (regions != nullptr && regions[r][c] != instance) return;
    double& p = precipitation[r][c];
    if (p == nodata || !(p >= lowestP)) return;
    // missing temperature and wind count as at the stations: rain, no wind
    double t = temperature ? temperature[r][c] : rain;
    if (t == nodata || !(t >= lowestT)) t = rain;
    double w = wind ? wind[r][c] : 0.0;
    if (w == nodata || !(w >= lowestW)) w = 0.0;
    p *= Factor(t, w);
  });
}

void precicorrclass::Release() {
  if (switch_ > 0) {
    stationTemperature_ = {};
    stationWind_ = {};
  }
  modelobject::Release();
}
