// Tracer records of a sub-model: per tracer a statistics file of zone
// concentrations and the stored concentration and flux grids.
#include "core/teilmodellklasse.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/CoreGridNames.h"
#include "core/Parallel.h"
#include "core/StoredSpans.h"
#include "core/TextUtilities.h"

namespace {

constexpr const char* kNoFreeGrid =
    "no free grid left. Please contact the author to set the number of available grids to a larger value ";

// path, tag, the first five characters of the module name, ".", the first
// three characters of the extension
std::string TracerFileName(const TracerDefinition& d, const std::string& module, const std::string& extension) {
  // Only the first three characters of the tag reach the name, so tags have to differ within them
  // to get separate files. For example path "out/", tag "xyz1", module "abcdefg" and extension
  // "grid" give "out/xyzabcde.gri"; shorter strings are taken whole.
  return d.path + d.tag.substr(0, 3) + module.substr(0, 5) + "." + extension.substr(0, 3);
}

}  // namespace

// Sets up records 1 to count in one pass: decay factor, statistic, then the two grids, each filled
// or created before it is registered in the grid store. tracerCount_ is set before anything can
// fail, so FinishTracers can clean up after a partial set-up.
void teilmodellklasse::InitTracers(int32_t count, const tracer_info_table* table, StatisticsTable* statistics,
                                   int32_t statisticsSize) {
  tracerCount_ = count;
  if (count <= 0) return;
  RunWithErrorCode([&] {
    // Tracers are numbered from 1 and element 0 is unused, so three tracers need a table of at
    // least four entries.
    if (table == nullptr || table->size() <= static_cast<size_t>(count) || statistics == nullptr)
      throw std::invalid_argument("tracer table smaller than the tracer count");
    tracerTable_ = table;
    // Clearing before resizing gives every record its default state, with nothing left from an
    // earlier set-up.
    tracerRecords_.clear();
    tracerRecords_.resize(static_cast<size_t>(count) + 1);
    const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
    const double nodata = geometry_.nodata;
    const int32_t zoneCount = zones_ ? zones_->zoneCount : 0;
    for (int32_t k = 1; k <= count; ++k) {
      const TracerDefinition& d = (*table)[static_cast<size_t>(k)];
      // The constant in the decay factor is 1 / ln 2, which turns the half-life into a mean
      // lifetime. With half_time 10 and a timeInterval_ of 1440 minutes the factor is exp(-1 /
      // 14.427) = 0.933, and ten such steps leave one half.
      TracerRecord& t = tracerRecords_[static_cast<size_t>(k)];
      // each sub-model decays with its own time interval (in days)
      if (d.radioactive) t.decayFactor = std::exp(-(timeInterval_ / 60.0 / 24.0) / (d.half_time * 1.442695041111));

      MakeTracerStatistic(t, k, d, zones_ ? zones_->records.data() : nullptr, zoneCount, relCellArea_, *statistics,
                          statisticsSize);

      // Position p is not registered until the storage grid is ready, so the second search has to
      // start at p + 1; starting at 1 again could return p twice.
      const int32_t p = FreePosition(1, kNoFreeGrid, GridStore::kFull);
      // the flux grid takes the next free position: p + 1 may belong to another module
      const int32_t q = FreePosition(p + 1, kNoFreeGrid, GridStore::kFull);

      t.storageFileName = TracerFileName(d, name_, d.gridext);
      if (readStartState_ == 1) {
        BeforeReadingState(t.storageFileName);
        ReadGrid(t.storageFileName, t.storage, 1, true, true, 0.0, true, true, 0, true);
      } else {
        // Without a stored state the tracer starts at zero concentration. Cells whose zone is
        // nodata get nodata, and without a zone grid every cell visited gets 0.0.
        Matrix storage = matrix(1, nrows, 1, ncols, 0);
        t.storage = storage;
        const Matrix zones = zoneGrid_;
        const StoredSpans& spans = StoredSpans::InForce();
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{lastRow_ - firstRow_ + 1} * ncols))
        for (int32_t r = firstRow_; r <= lastRow_; ++r)
          for (int32_t c = spans.First(r), last = spans.Last(r, ncols); c <= last; ++c)
            storage[r][c] = zones && zones[r][c] == nodata ? nodata : 0.0;
      }
      RegisterGrid(p, t.storageFileName, t.storage, nullptr, 0, FormatText(gridname::kTracerStorage, k, name_.c_str()),
                   d.gridcode, 1, nrows);
      // The position is noted only after the registration, because FinishTracers releases every
      // position above 0.
      t.storagePosition = p;
      // The flux grid is created anew even when the storage was read from a stored state.
      t.flux = matrix(1, nrows, 1, ncols, 0);
      RegisterGrid(q, t.storageFileName, t.flux, nullptr, 0, FormatText(gridname::kTracerFlux, k, name_.c_str()), 0, 1,
                   nrows);
      t.fluxPosition = q;
    }
  });
}

// Opens the zone statistic of one tracer and writes its header. The context is a local copy, so
// replacing its cell weights affects this statistic only. InitTracers passes null zones with a
// zoneCount of 0 when the sub-model has no zone table.
void teilmodellklasse::MakeTracerStatistic(TracerRecord& t, int32_t k, const TracerDefinition& d,
                                           const ZoneRecord* zones, int32_t zoneCount, Matrix weights,
                                           StatisticsTable& statistics, int32_t statisticsSize) {
  t.statisticsFileName = TracerFileName(d, name_, d.statext);
  StatisticContext context = StatisticsContext();
  context.relCellArea = weights;
  t.statistic = OpenZoneStatistic(context, zones, zoneCount, d.statcode, 99, t.statisticsFileName, t.zoneSums);
  t.statistic->WriteHeader("tracer concentration for tracer " + std::to_string(k) + " (" + d.tag + ") ", name_,
                           statistics, statisticsSize);
}

// Undoes InitTracers record by record. Each pointer and position is reset once it is given up, so
// a second call finds nothing left to free or release.
void teilmodellklasse::FinishTracers() {
  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
  // The record vector holds one unused element at the front, hence the - 1. If the set-up stopped
  // before the resize, the vector is empty, the count becomes -1 and the loop does not run.
  const int32_t count = std::min<int32_t>(tracerCount_, static_cast<int32_t>(tracerRecords_.size()) - 1);
  // records of a set-up that failed half-way may be empty
  for (int32_t k = 1; k <= count; ++k) {
    TracerRecord& t = tracerRecords_[static_cast<size_t>(k)];
    // The bounds must be the same as in the matrix call that made the grid.
    if (t.storage) free_matrix(t.storage, 1, nrows, 1, ncols);
    t.storage = nullptr;
    if (t.storagePosition > 0) ReleaseGrid(t.storagePosition);
    t.storagePosition = 0;
    if (t.flux) free_matrix(t.flux, 1, nrows, 1, ncols);
    t.flux = nullptr;
    if (t.fluxPosition > 0) ReleaseGrid(t.fluxPosition);
    t.fluxPosition = 0;
    t.storageFileName.clear();
    if (t.statistic) {
      // The statistic has to finish while the object still exists; the reset then destroys it.
      t.statistic->Finish();
      t.statistic.reset();
    }
    t.statisticsFileName.clear();
    t.zoneSums = {};
  }
}
