// The end of the snow model's step: response-unit copies, statistics, grid
// outputs.
#include "core/HydrologicResponseUnit.h"
#include "io/zonalstatistic.h"
#include "snow/schneemodellklasse.h"

namespace {
// The statistics of the snow cover in the order of their rows.
constexpr schneemodellklasse::Statistic kEndOrder[] = {
    schneemodellklasse::kStorageStatistic,          schneemodellklasse::kOutflowStatistic,
    schneemodellklasse::kMeltOutflowStatistic,      schneemodellklasse::kSnowDaysStatistic,
    schneemodellklasse::kSnowAgeStatistic,          schneemodellklasse::kSnowfallStatistic,
    schneemodellklasse::kRainfallStatistic,         schneemodellklasse::kAlbedoStatistic,
    schneemodellklasse::kSnowTemperatureStatistic,  schneemodellklasse::kSurfaceTemperatureStatistic,
    schneemodellklasse::kInputMassStatistic,        schneemodellklasse::kMobileMassStatistic,
    schneemodellklasse::kDepositionStatistic,       schneemodellklasse::kThawDepthStatistic};
}  // namespace

void schneemodellklasse::FinishStep(const StepDate& date) {
  RunStep(date);
  if (flowControl_ == 0) return;
  if (hruMode_ != 0) CopyResponseUnits();
  AccumulateStatistics();
  for (Statistic s : kEndOrder)
    if (statistics_[s].writer) statistics_[s].writer->EndStep(date);
  WriteGridOutputs();
  for (int32_t k = 1; k <= tracerCount_; ++k) {
    TracerRecord& t = tracerRecords_[static_cast<size_t>(k)];
    t.statistic->EndStep(date);
    WritePeriodOutputs(t.storagePosition, 1, false);
  }
}

void schneemodellklasse::CopyResponseUnits() {
  const Matrix regions = mpiRegions_, masters = masterHru_, units = hruGrid_;
  const double instance = instance_, nodata = geometry_.nodata;
  const HydrologicResponseUnitList& list = *hruList_;
  std::vector<Matrix> grids{total_.data,   solid_.data,        liquid_.data,        daysSnow_.data, snowAge_.data,
                            snowFraction_.data, rainFraction_.data, albedo_, outflow_.data, meltOutflow_.data};
  if (p_.EnergyBalance()) {
    grids.push_back(snowTemperature_.data);
    grids.push_back(surfaceTemperature_.data);
  }
  domain_.ForEachCell([&](int32_t r, int32_t c) {
    if ((regions && regions[r][c] != instance) || masters[r][c] != nodata) return;
    // the units were checked against the list at set-up
    const HydrologicResponseUnit& u = list[static_cast<size_t>(units[r][c])];
    for (Matrix g : grids) g[r][c] = g[u.row][u.col];
  });
}

void schneemodellklasse::AccumulateStatistics() {
  // the values each statistic takes from a cell, for the statistics that write a file
  struct Item {
    Statistic statistic;
    Matrix grid;
    bool validOnly;  // only values above nodata + 1
  };
  Item items[kStatisticCount];
  int32_t count = 0;
  const auto add = [&](Statistic s, Matrix grid, bool validOnly = false) {
    if (statistics_[s].writer && statistics_[s].writer->IsOn()) items[count++] = {s, grid, validOnly};
  };
  add(kStorageStatistic, nullptr);  // solid + liquid
  add(kOutflowStatistic, outflow_.data);
  add(kMeltOutflowStatistic, meltOutflow_.data);
  add(kSnowDaysStatistic, daysSnow_.data);
  add(kSnowAgeStatistic, snowAge_.data);
  add(kSnowfallStatistic, snowFraction_.data);
  add(kRainfallStatistic, rainFraction_.data);
  add(kAlbedoStatistic, albedo_);
  add(kSnowTemperatureStatistic, snowTemperature_.data, true);
  add(kSurfaceTemperatureStatistic, surfaceTemperature_.data, true);
  if (permafrost_.snowFreeDays) add(kThawDepthStatistic, permafrost_.thawDepth);
  const int32_t tracers = tracerCount_;
  if (count == 0 && tracers == 0) return;

  if (!zoneSums_.Built()) {
    const Matrix zone = zoneGrid_, regions = mpiRegions_;
    const double instance = instance_;
    const std::vector<int32_t>& codeToRow = zones_->codeToRow;
    zoneSums_.Build(domain_, geometry_.nrows, geometry_.ncols, [&](int32_t r, int32_t c) {
      if (regions && regions[r][c] != instance) return -1;
      const double code = zone[r][c];
      if (!(code >= 0.0 && code < static_cast<double>(codeToRow.size()))) return -1;
      const int32_t z = codeToRow[static_cast<size_t>(code)];
      return z >= 1 ? z : -1;
    });
  }
  const Matrix weights = relCellArea_, solid = solid_.data, liquid = liquid_.data;
  const double nodata = geometry_.nodata;
  const int32_t width = 3 * (count + tracers);
  const std::vector<TracerRecord>& records = tracerRecords_;
  const tracer_info_table* definitions = tracerTable_;
  zoneSums_.Accumulate(width, zoneValues_, [&](int32_t r, int32_t first, int32_t last, double* sums) {
    // weighted as a statistic weighs a cell: by its relative area where that is known
    const double* areas = weights ? weights[r] : nullptr;
    const double* s = solid[r];
    const double* l = liquid[r];
    const auto g = [&](int32_t c) { return areas && areas[c] > nodata ? areas[c] : 1.0; };
    const double cells = last - first + 1;
    double areaSum = 0.0;
    for (int32_t c = first; c <= last; ++c) areaSum += g(c);
    for (int32_t i = 0; i < count; ++i) {
      const Item& item = items[i];
      const double* values = item.grid ? item.grid[r] : nullptr;
      double* sum = sums + 3 * i;
      if (item.validOnly) {
        // only the cells with a value count
        for (int32_t c = first; c <= last; ++c) {
          if (!(values[c] > nodata + 1.0)) continue;
          sum[0] += 1.0;
          sum[1] += values[c] * g(c);
          sum[2] += g(c);
        }
        continue;
      }
      double weighted = 0.0;
      if (values && areas)
        for (int32_t c = first; c <= last; ++c) weighted += values[c] * g(c);
      else if (values)
        for (int32_t c = first; c <= last; ++c) weighted += values[c];
      else
        for (int32_t c = first; c <= last; ++c) weighted += (s[c] + l[c]) * g(c);
      sum[0] += cells;
      sum[1] += weighted;
      sum[2] += areaSum;
    }
    for (int32_t k = 1; k <= tracers; ++k) {
      const double* stored = records[static_cast<size_t>(k)].storage[r];
      const bool evaporating = (*definitions)[static_cast<size_t>(k)].evaporating != 0;
      double* sum = sums + 3 * (count + k - 1);
      for (int32_t c = first; c <= last; ++c) {
        const double area = areas ? areas[c] : 1.0;
        // an evaporating tracer weighs its concentration by the snow mass
        const double m = evaporating ? s[c] + l[c] : 1.0;
        sum[0] += m;
        sum[1] += m * stored[c] * area;
        sum[2] += m * area;
      }
    }
  });
  std::vector<ZoneRecord*> rows;
  for (int32_t i = 0; i < count; ++i) rows.push_back(statistics_[items[i].statistic].records.data());
  for (int32_t k = 1; k <= tracers; ++k) rows.push_back(tracerRecords_[static_cast<size_t>(k)].zoneSums.data());
  zoneSums_.AddToRecords(zoneValues_, width, rows);
}

void schneemodellklasse::WriteGridOutputs() {
  std::vector<const OwnGrid*> grids{&total_, &solid_, &liquid_, &daysSnow_, &snowAge_, &snowFraction_,
                                    &rainFraction_, &outflow_, &meltOutflow_};
  if (p_.EnergyBalance()) {
    grids.push_back(&snowTemperature_);
    grids.push_back(&surfaceTemperature_);
  }
  // a grid linked from another module is written by that module
  for (const OwnGrid* g : grids)
    if (!g->linked && g->position > 0) WritePeriodOutputs(g->position, 1, false);
}
