/*
 * Connects the channel routing with the rest of the model: it takes in runoff, irrigation demand
 * and river records, hands out its result tables, sets up the tracer decay and closes everything
 * at the end. With flowControl_ at 0 the setters do nothing and the table getters return nullptr,
 * so callers must test what they get. Inputs are kept as pointers, and demand and river records
 * are also passed on to the routings that exist at that moment. Release saves the state before it
 * takes the routings and statistics down.
 */
#include "routing/abflussmodellklasse.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "core/ModelError.h"
#include "routing/RoutingDescriptionText.h"

abflussmodellklasse::~abflussmodellklasse() {
  // a model given up without its release (a failed set-up) still frees its grid
  if (precOnLakes_ != nullptr) free_matrix(precOnLakes_, 1, geometry_.nrows, 1, geometry_.ncols);
}

int32_t abflussmodellklasse::CountOccurrences(const std::string& text, const std::string& pattern) {
  // The leading :: selects the free function; without it the method would call itself.
  return ::CountOccurrences(text, pattern);
}

void abflussmodellklasse::StorageMismatchError(const std::string& label, double controlValue,
                                               double storageValue) const {
  ThrowFatal(*log_, 72, "error in storage file content reading ", label, ":\nvalue in actual control is:   ",
             controlValue, "\nbut value in storage file is: ", storageValue, "\nKavro throws...");
}

// Keeps the pointer without copying, so the table must outlive its use here. totalRunoff_ is set
// only after the checks, which rely on ThrowFatal not returning: the table is dereferenced right
// after the null test.
void abflussmodellklasse::SetTotalRunoff(TracerSubbasinTable* table) {
  if (flowControl_ == 0) return;
  if (table == nullptr)
    ThrowFatal(*log_, kNoRunoff,
               "No valid discharges for discharge routing!\nYou have to run the model including at least "
               "precipitation interpolation and soil model\nif discharges are wished.");
  // every step copies n sub-basins of every tracer out of the table: a
  // smaller one (the surface routing counts by the zones of the zone grid)
  // would be read past its end
  const int32_t n = context_.subbasinCount, nT = context_.tracerCount;
  // A larger table is accepted; only missing sub-basins or tracers are fatal.
  if (table->SubbasinCount() < n || table->TracerCount() < nT) {
    const std::string tracers = table->TracerCount() < nT ? " and " + std::to_string(table->TracerCount()) +
                                                                " tracers (the run has " + std::to_string(nT) + ")"
                                                          : std::string();
    ThrowFatal(*log_, kNoRunoff, "the total runoff handed to the channel routing (", section::kRouting, ") holds ",
               table->SubbasinCount(), " sub-basins", tracers, ", but the channel routing counts ", n,
               " sub-basins of ", gridname::kSoilModelZones, ": the surface routing (", section::kSurfaceRouting,
               ") counts its runoff by the zones of the zone grid, so ", gridname::kSoilModelZones,
               " needs as many sub-basins as the zone grid has zones (best the same file)");
  }
  totalRunoff_ = table;
}

void abflussmodellklasse::SetIrrigationDemand(ZoneRecord* demand) {
  if (flowControl_ == 0) return;
  irrigationDemand_ = demand;
  // Routings are numbered from 1. One created after this call does not get the demand from here.
  for (int32_t d = 1; d <= RoutingCount(); ++d) Routing(d).SetIrrigationDemand(demand);
}

void abflussmodellklasse::SetRiverExchange(RiverExchangeRecord* records) {
  if (flowControl_ == 0) return;
  riverExchange_ = records;
  for (int32_t d = 1; d <= RoutingCount(); ++d) Routing(d).LinkRiverRecords(records, Routing(d).Description());
}

// The address of a member, valid only as long as this model object exists.
TracerSubbasinTable* abflussmodellklasse::GetMaxIrrig() { return flowControl_ != 0 ? &maxIrrig_ : nullptr; }

TracerSubbasinTable* abflussmodellklasse::GetMaxIrrigFromReservoirs() {
  return flowControl_ != 0 ? &maxIrrigFromReservoirs_ : nullptr;
}

RoutingTargetTable* abflussmodellklasse::GetRoutingTarget() { return flowControl_ != 0 ? &targets_ : nullptr; }

SubbasinAreaShares* abflussmodellklasse::GetAreaShares() { return flowControl_ != 0 ? &shares_ : nullptr; }

void abflussmodellklasse::SetDischargeUnit(int32_t unit) {
  if (flowControl_ != 0) dischargeUnit_ = unit;
}

void abflussmodellklasse::InitTracers(int32_t count, const tracer_info_table* table, StatisticsTable* statistics,
                                      int32_t statisticsSize) {
  if (flowControl_ == 0) return;
  tracerCount_ = count;
  tracerTable_ = table;
  // Entry 0 is unused, hence the extra element, and 1.0 means no decay. Both arrays are filled
  // before the return below, so they have a valid size without tracers too.
  subintervalDecay_.assign(static_cast<size_t>(std::max(count, 0)) + 1, 1.0);
  context_.stepDecay.assign(static_cast<size_t>(std::max(count, 0)) + 1, 1.0);
  if (count <= 0) return;
  RunWithErrorCode([&] {
    // Tracers are read at 1 to count, so the table needs at least count + 1 entries.
    if (table == nullptr || table->size() <= static_cast<size_t>(count) || statistics == nullptr)
      throw std::invalid_argument("tracer table smaller than the tracer count");
    tracerRecords_.clear();
    tracerRecords_.resize(static_cast<size_t>(count) + 1);
    const double days = timeInterval_ / 60.0 / 24.0;
    for (int32_t k = 1; k <= count; ++k) {
      const TracerDefinition& d = (*table)[static_cast<size_t>(k)];
      TracerRecord& t = tracerRecords_[static_cast<size_t>(k)];
      if (d.radioactive == 1) {
        const double h = d.half_time;
        // The half-life is in days, as the step length was converted above. A step as long as the
        // half-life gives exp(-1 / 1.4427) = 0.5. A half-life of 0 or less gives 0, so nothing is
        // left after one step.
        t.decayFactor = h <= 0.0 ? 0.0 : std::exp(-days / (h * 1.442695041111));
        // The same decay for one of timeSplitting parts of the step, so that the parts multiply up
        // to the step factor: with 4 parts and a step factor of 0.5 each is about 0.84, and 0.84
        // to the fourth power is about 0.5.
        subintervalDecay_[static_cast<size_t>(k)] =
            h <= 0.0 ? 0.0 : std::exp(-(days / context_.timeSplitting) / (h * 1.442695041111));
      }
      context_.stepDecay[static_cast<size_t>(k)] = t.decayFactor;
      MakeTracerStatistic(t, k, d, zoneRecords_.data(), context_.subbasinCount, nullptr, *statistics, statisticsSize);
    }
  });
}

void abflussmodellklasse::FinishTracers() {
  if (flowControl_ == 0 || tracerCount_ <= 0) return;
  teilmodellklasse::FinishTracers();
}

void abflussmodellklasse::FlushOutputs() {
  if (flowControl_ == 0) return;
  if (dischargeStatistic_) dischargeStatistic_->FlushRows();
  // Tracers may have no statistic, so the pointer is tested first.
  for (size_t k = 1; k < tracerRecords_.size(); ++k)
    if (tracerRecords_[k].statistic) tracerRecords_[k].statistic->FlushRows();
  for (int32_t d = 1; d <= RoutingCount(); ++d) Routing(d).FlushFiles();
}

void abflussmodellklasse::Release() {
  if (flowControl_ > 0) {
    const bool initialised = state_ != 0;
    // Must come before the routings are released and cleared below. A model whose set-up did not
    // get as far as a state writes no storage file.
    if (initialised) WriteStorageFile();
    storageFileName_.clear();
    FinishTracers();
    // The fit tables need observed values and are written by instance 0 only. This has to happen
    // before the reader is reset and the statistic finished.
    if (initialised && observedReader_ && instance_ == 0 && dischargeStatistic_) {
      const double* linear[kShifts];
      const double* logarithmic[kShifts];
      for (int32_t r = 0; r < kShifts; ++r) {
        linear[r] = linearFitSums_[static_cast<size_t>(r)].data();
        logarithmic[r] = logFitSums_[static_cast<size_t>(r)].data();
      }
      dischargeStatistic_->WriteFitTables(linear, logarithmic);
    }
    observedReader_.reset();
    if (dischargeStatistic_) {
      dischargeStatistic_->Finish();
      dischargeStatistic_.reset();
    }
    for (int32_t d = 1; d <= RoutingCount(); ++d) Routing(d).Release();
    routings_.clear();
  }
  // Outside the condition, so that the grid and the base class are released even when the routing
  // is switched off.
  ReleaseLakePrecipitation();
  modelobject::Release();
}
