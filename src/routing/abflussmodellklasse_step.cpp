// The routing model's time step and network initialisation: runoff into the
// tables, every routing sub-basin upstream first, irrigation water
// along the rivers, observed discharge and the statistics.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "core/FileRefusal.h"
#include "core/ModelError.h"
#include "files/OutputFile.h"
#include "files/RunFiles.h"
#include "routing/abflussmodellklasse.h"

namespace {

// Carries one routing step from runoff to statistics and builds the starting state it continues
// from. RunStep copies runoff into the shared tables_, spreads it over the sub-steps, lets the
// routings change those tables in their order, then compares the result with observations and
// hands it to the statistics. InitialiseNetwork must come before the steps, because it links the
// routings to the same tables and repeats the routing until the channels settle. Observations pass
// through window_, whose rows move up by one per step while the reader stays one record ahead of
// the newest row. observedEndCount_ is shared by the observation methods: 0 while data lasts,
// above 9 when pairing stops.
constexpr uint64_t kObservedBufferBytes = 1000000;
// With fewer passes than this no comparison is ever made, and all of them are run.
constexpr int32_t kSteadyCheck = 8;  // passes

}  // namespace

// The order matters: demand is settled before routing, because the routings draw on it, and new
// offers are worked out afterwards from the routed discharge. The checks for impossible values
// come before observations and statistics, so a bad value ends the step before it is summed.
void abflussmodellklasse::RunStep(const StepDate& date) {
  SetDate(date);
  CopyLakePrecipitation();
  if (flowControl_ == 0) return;
  // Inside a parallel region the base step is left out, but the routing below still runs.
  if (!omp_in_parallel()) teilmodellklasse::RunStep(date);
  const int32_t n = context_.subbasinCount, nT = context_.tracerCount, T = context_.timeSplitting;
  const int32_t inputs = n + totals_.inflows;

  if (irrigationDemand_ != nullptr) {
    std::fill(tables_.irrigationTaken.begin(), tables_.irrigationTaken.end(), 0);
    for (int32_t i = 1; i <= n; ++i) {
      for (int32_t k = 0; k <= nT; ++k) maxIrrig_[k][i] = 0.0;
      ZoneRecord& row = irrigationDemand_[i];
      // On entry cellCount holds a weighted sum of demand; here it becomes the mean, less what the
      // reservoirs already offer. A sum of 6 with weight 3 gives 2, and an offer of 0.5 leaves
      // 1.5. A zero weight gives no demand instead of a division by zero, and an offer above the
      // demand leaves 0.
      row.cellCount = row.weightSum2 > 0.0 ? row.cellCount / row.weightSum2 : 0.0;
      row.cellCount = std::max(0.0, row.cellCount - maxIrrigFromReservoirs_[0][i]);
    }
  }
  // Index 0 of a row is unused, so both sides start at 1. Only the n sub-basins are overwritten;
  // the inflow entries behind them stay as they are.
  for (int32_t k = 0; k <= nT; ++k) std::copy_n((*totalRunoff_)[k] + 1, n, tables_.Q(k) + 1);
  runoffReceived_ = 0.0;
  if (zoneTable_ != nullptr)
    for (int32_t i = 1; i <= std::min(n, zoneTable_->zoneCount); ++i)
      runoffReceived_ += (*totalRunoff_)[0][i] * zoneTable_->records[static_cast<size_t>(i)].areaShare;
  // A loop of its own, so that the water of the last step is cleared in all routings before the
  // first of them reads its inflow.
  for (int32_t d = 1; d <= RoutingCount(); ++d) Routing(d).ClearWaterOfStep();
  for (int32_t d = 1; d <= RoutingCount(); ++d) Routing(d).ReadInflowStep(tables_, date);
  // The sub-steps start from the step's value, T equal copies of it. This has to follow
  // ReadInflowStep, which is handed the same tables, and precede RouteStep.
  for (int32_t k = 0; k <= nT; ++k)
    for (int32_t i = 1; i <= inputs; ++i) std::fill_n(tables_.Sub(k, i) + 1, T, tables_.Q(k)[i]);
  for (int32_t d = 1; d <= RoutingCount(); ++d) {
    Routing(d).RouteStep(date);
    if (riverExchange_ != nullptr) Routing(d).UpdateRiverRecords();
  }
  // Both calls need the finished routing: the unmet demand is derived from the routed discharge,
  // and the offers can be capped only once that demand has been added.
  if (irrigationDemand_ != nullptr) {
    AddUnmetDemand();
    for (int32_t d = 1; d <= RoutingCount(); ++d) Routing(d).CapIrrigationOffers();
  }
  // a value no channel can carry ends the run before the tables take it
  if (zoneTable_ != nullptr) CheckSubbasinValues("the routed discharge", tables_.Q(0), *zoneTable_);
  // and one the storage file would keep: of the channels, the inflows, the reservoirs and the water offered to
  // the irrigation of the next step
  std::string where;
  double value = 0.0;
  for (int32_t d = 1; d <= RoutingCount(); ++d)
    if (Routing(d).FindNonFiniteState(where, value)) ThrowImpossibleValue(where, value, "");
  const auto subbasin = [&](int32_t i) { return "the routing's sub-basin " + std::to_string(i); };
  for (int32_t k = 0; k <= nT && !maxIrrig_.Empty(); ++k) {
    CheckWatchedValues("the river water offered to irrigation", maxIrrig_[k], 1, maxIrrig_.SubbasinCount(), subbasin);
    CheckWatchedValues("the reservoir water offered to irrigation", maxIrrigFromReservoirs_[k], 1,
                       maxIrrigFromReservoirs_.SubbasinCount(), subbasin);
  }
  if (observedReader_) {
    // Pairing comes before the window moves on, as the row at kCurrent belongs to the step just
    // routed.
    if (observedEndCount_ <= 9) PairObserved(date);
    AdvanceObservedWindow(date);
  }
  WriteStatistics(date);
}

// Puts the inputs back to the start date. Without a marked start record, which is the case when
// the observation file held no such date, the observations are left alone.
void abflussmodellklasse::RewindInputs() {
  for (int32_t d = 1; d <= RoutingCount(); ++d) Routing(d).RewindInputs();
  // the observations of the start date meet the discharge of that date again
  if (!observedReader_ || !observedStart_) return;
  observedReader_->ReturnToStart();
  observedEndCount_ = 0;
  observedDate_ = observedStart_->first;
  FillObservedWindow(observedStart_->second);
}

void abflussmodellklasse::TakeIrrigationFromLakes() {
  if (flowControl_ == 0 || irrigationDemand_ == nullptr) return;
  for (int32_t d = 1; d <= RoutingCount(); ++d) Routing(d).TakeIrrigationFromLake();
}

// Passes the demand a sub-basin cannot meet to all sub-basins downstream of it, each being asked
// for the full amount. The walk ends at a target of 0 or less, so the target chain must not
// contain a loop.
void abflussmodellklasse::AddUnmetDemand() {
  const std::vector<int32_t>& order = targets_.order;
  // The list starts at index 1 and ends at its first entry that is not positive.
  for (size_t p = 1; p < order.size() && order[p] > 0; ++p) {
    const int32_t i = order[p];
    const ZoneRecord& row = irrigationDemand_[i];
    // With a positive description the whole remaining demand counts as unmet. Otherwise the routed
    // discharge, converted to the sub-basin's own area, is taken off the base demand, and a
    // surplus is cut to 0 below.
    double unmet = targets_.description[static_cast<size_t>(i)] > 0
                       ? row.cellCount
                       : unmetDemandBase_[static_cast<size_t>(i)] -
                             (row.areaShare > 0.0 ? tables_.Q(0)[i] * shares_.share[static_cast<size_t>(i)] / row.areaShare
                                                  : 0.0);
    unmet = std::max(0.0, unmet);
    for (int32_t t = targets_.target[static_cast<size_t>(i)]; t > 0; t = targets_.target[static_cast<size_t>(t)]) {
      const double area = irrigationDemand_[t].areaShare;
      // The demand is a depth, so it is rescaled by area: 2 units on an area share of 0.1 become
      // 0.5 on a share of 0.4.
      if (area > 0.0) maxIrrig_[0][t] += unmet * row.areaShare / area;
    }
  }
}

// Gives the discharge in the unit used for both the comparison and the statistic. For unit 1, a
// routed value of 3.6, shares that multiply to 10 and a step of 60 minutes give 3.6 * 10 *
// 16.6666667 / 60 = 10.
double abflussmodellklasse::RoutedValue(int32_t i) const {
  const double routed = tables_.Q(0)[i];
  if (dischargeUnit_ != 1) return routed;
  double rate = routed * shares_.share[0] * shares_.share[static_cast<size_t>(i)] * 16.6666667 / context_.stepMinutes;
  if (targets_.description[static_cast<size_t>(i)] > 0) rate /= shares_.factor[static_cast<size_t>(i)];
  return rate;
}

// Adds the routed discharge of this step to the goodness-of-fit sums, once for each time shift,
// and hands observations to the statistic. It must run once per step, since it counts the steps
// itself.
void abflussmodellklasse::PairObserved(const StepDate&) {
  ++observedStepCount_;
  const int32_t n = context_.subbasinCount;
  const int32_t code = qstatCode_;
  double* published = dischargeStatistic_ ? dischargeStatistic_->ObservedValues() : nullptr;
  const int64_t publishedCount = dischargeStatistic_ ? dischargeStatistic_->ObservedColumnCount() : 0;
  // the statistic's columns are the listed sub-basins: the first one's observation
  const int32_t listed = outputListCount_ > 0 ? context_.IndexOf(outputList_[1]) : 0;
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t c = observedColumn_[static_cast<size_t>(i)];
    // The row after the current one, because the window is shifted before WriteStatistics stores
    // the discharge row; by then this row is the current one.
    const double next = window_.Value(ObservedWindow::kCurrent + 1, c);
    if (published != nullptr) {
      if (((code >= 2000 && code <= 2999) || (code >= 4000 && code <= 4999)) && i <= publishedCount)
        published[i] = next;
      else if (code >= 5000 && code <= 6999 && i == listed && publishedCount >= 1)
        published[1] = next;
    }
    // Column 0 means that the sub-basin has no observation. With an offset of 3 the first three
    // steps are left out and the fourth is the first to count.
    if (c <= 0 || observedStepCount_ <= rSquareOffset_) continue;
    const double routed = RoutedValue(i);
    // pairs, sum and square sum of the differences, pairs, sum and square sum of the observations
    const auto add = [](double* sums, double difference, double observed) {
      sums[0] += 1.0;
      sums[1] += difference;
      sums[2] += difference * difference;
      sums[3] += 1.0;
      sums[4] += observed;
      sums[5] += observed * observed;
    };
    for (int32_t r = 0; r < kShifts; ++r) {
      const double observed = window_.Value(r, c);
      // Zero also marks steps past the end of the data, so only positive observations are paired.
      // Written as a negation, the test turns away NaN as well.
      if (!(observed > 0.0)) continue;
      // Each sub-basin owns six consecutive sums, so those of sub-basin 2 start at 12.
      add(linearFitSums_[static_cast<size_t>(r)].data() + 6 * static_cast<size_t>(i), routed - observed, observed);
      // The logarithm needs both values positive; a dry routed step therefore counts in the linear
      // sums but not in the logarithmic ones.
      if (!(routed > 0.0)) continue;
      const double logObserved = std::log(observed);
      add(logFitSums_[static_cast<size_t>(r)].data() + 6 * static_cast<size_t>(i), std::log(routed) - logObserved,
          logObserved);
    }
  }
}

void abflussmodellklasse::TakeObservedRecord(std::vector<double>& row) const {
  const TimeSeriesReader& reader = *observedReader_;
  // past the end of the data the reader keeps its last record: that is no observation
  const bool atEnd = reader.State() == TimeSeriesReader::kEndOfData;
  for (int32_t c = 1; c <= window_.columns; ++c)
    row[static_cast<size_t>(c)] = atEnd ? 0.0 : reader.GetValue(c - 1);
}

void abflussmodellklasse::AdvanceObservedWindow(const StepDate& date) {
  if (observedEndCount_ > 9)
    *log_ << "INFO: observed runoff: actual date " << date.day << "." << date.month << "." << date.year << " "
          << date.hour << "h not found (end of discharge file at " << observedDate_.day << "."
          << observedDate_.month << "." << observedDate_.year << ", " << observedDate_.hour << "h)"
          << DiagnosticsLog::kEndMarker;
  // The oldest row comes round to the last place and must be overwritten, or its old observation
  // would return as the newest.
  std::rotate(window_.rows.begin(), window_.rows.begin() + 1, window_.rows.end());
  std::vector<double>& newest = window_.rows[ObservedWindow::kRows - 1];
  if (observedEndCount_ > 9) {
    std::fill(newest.begin(), newest.end(), 0.0);
    return;
  }
  // Take first, then advance: the reader already stands on the record that follows the window.
  TakeObservedRecord(newest);
  NextObservedRecord();
  if (observedReader_->State() == TimeSeriesReader::kEndOfData) {
    *log_ << "INFO: end of discharge file reached!" << DiagnosticsLog::kEndMarker;
    ++observedEndCount_;
  }
}

// Moves the reader on by one record and insists on an unbroken sequence of dates. At a normal end
// it returns early, so observedDate_ and observedRow_ keep describing the last record read.
void abflussmodellklasse::NextObservedRecord() {
  TimeSeriesReader& reader = *observedReader_;
  reader.NextRecord();
  // the reader ends its data at a record it cannot take: that is no end of the observations
  if (reader.State() == TimeSeriesReader::kEndOfData && !reader.Failure().empty())
    ThrowFatal(*log_, kObservedUnreadable, "error analysing or reading ", reader.Failure());
  if (reader.State() == TimeSeriesReader::kEndOfData) return;
  ++observedRow_;
  observedDate_ = routingclass::RecordDate(reader);
  // a record left out or repeated would pair every later observation with
  // the routed discharge of another step
  if (!observedSteps_.Take(observedDate_))
    ThrowFatal(*log_, kObservedUnreadable, "error analysing or reading ", observedFileName_, " at row ", observedRow_,
               ": ", observedSteps_.Refusal(observedDate_, "row " + std::to_string(observedPreviousRow_)));
  observedPreviousRow_ = observedRow_;
}

// The records are filled between BeginStep and the call that stores the step. Each sub-basin adds
// weight 1 and its value in cellCount; discharge goes through RoutedValue, while tracers are
// summed as they stand in the tables.
void abflussmodellklasse::WriteStatistics(const StepDate& date) {
  const int32_t n = context_.subbasinCount;
  if (dischargeStatistic_) {
    dischargeStatistic_->BeginStep();
    for (int32_t i = 1; i <= n; ++i) {
      ZoneRecord& record = zoneRecords_[static_cast<size_t>(i)];
      record.weightSum += 1.0;
      record.weightSum2 += 1.0;
      record.cellCount += RoutedValue(i);
    }
    dischargeStatistic_->StoreDischargeRow(date);
  }
  for (int32_t k = 1; k <= tracerCount_ && k < static_cast<int32_t>(tracerRecords_.size()); ++k) {
    TracerRecord& tracer = tracerRecords_[static_cast<size_t>(k)];
    if (!tracer.statistic) continue;
    tracer.statistic->BeginStep();
    for (int32_t i = 1; i <= n; ++i) {
      ZoneRecord& record = tracer.zoneSums[static_cast<size_t>(i)];
      record.weightSum += 1.0;
      record.weightSum2 += 1.0;
      record.cellCount += tables_.Q(k)[i];
    }
    tracer.statistic->EndStep(date);
  }
}

// Opens the observations and searches for the start date. A file that cannot be opened only
// switches the comparison off, whereas one that opens but cannot be read ends the run.
void abflussmodellklasse::OpenObservedDischarge() {
  observedReader_ = std::make_unique<TimeSeriesReader>();
  TimeSeriesReader& reader = *observedReader_;
  const int32_t skipped = reader.Open(observedFileName_, 0, kObservedBufferBytes);
  if (reader.State() == TimeSeriesReader::kOpenFailed) {
    *log_ << "INFO: error opening " << observedFileName_
          << FileRefusalText(controlFileName_, observedFileName_, reader.OpenError())
          << "\nRouting will be done without comparison to observed discharge data!" << DiagnosticsLog::kEndMarker;
    observedReader_.reset();
    // Above the limit of 9, so the observations count as ended.
    observedEndCount_ = 10;
    context_.useObservedDischarge = 0;
    return;
  }
  ClaimInputFile(observedFileName_, "the observed discharge");
  int64_t row = skipped + 1;
  const auto unreadable = [&] {
    ThrowFatal(*log_, kObservedUnreadable, "error analysing or reading ", observedFileName_, " at row ", row,
               " or before \n(e.g. due to wrong formatting or wrong number of columns or start date not found)");
  };
  if (reader.Columns() < 1 || reader.RecordsInBuffer() < 1) unreadable();
  window_.columns = static_cast<int32_t>(reader.Columns());
  // A column the file does not have becomes 0, which PairObserved reads as no observation.
  for (int32_t& column : observedColumn_)
    if (column > window_.columns || column < 0) column = 0;
  for (std::vector<double>& windowRow : window_.rows) windowRow.assign(static_cast<size_t>(window_.columns) + 1, 0.0);
  observedEndCount_ = 0;
  observedDate_ = StepDate{};

  // Set before the first record, so that the first NextRecord of the search lands on it.
  reader.SetRecord(-1);
  const StepDate& start = context_.start;
  std::optional<StepDate> first;
  while (observedDate_ != start) {
    // Has to be read before NextRecord, which replaces the state.
    const bool cut = reader.State() == TimeSeriesReader::kBadRecord;
    reader.NextRecord();
    ++row;
    if (reader.State() == TimeSeriesReader::kEndOfData) {
      // a file that breaks off before the start date is unreadable, one that ends is not
      if (cut) unreadable();
      ++observedEndCount_;
      break;
    }
    observedDate_ = routingclass::RecordDate(reader);
    if (!first) first = observedDate_;
  }
  // every step would log that its date is not found, as if the file had ended
  if (observedEndCount_ > 0)
    *log_ << "WARNING: the observed discharge file " << observedFileName_ << " holds no record of the start date "
          << StepSequence::Text(start) << " of the run (its records run from "
          << StepSequence::Text(first.value_or(observedDate_)) << " to " << StepSequence::Text(observedDate_)
          << "): the routed discharge is compared with none of them, and no goodness of fit is computed"
          << DiagnosticsLog::kEndMarker;
  if (observedEndCount_ == 0) {
    // Marked while the reader still stands on the start record, since filling the window moves it
    // on. RewindInputs needs both the mark and the saved date and row.
    reader.MarkStart();
    observedStart_.emplace(observedDate_, row);
  }
  // Also called when the start date was not found: the rows then become zeros, which PairObserved
  // skips.
  FillObservedWindow(row);
}

void abflussmodellklasse::FillObservedWindow(int64_t row) {
  TimeSeriesReader& reader = *observedReader_;
  // from the start record on the records fill the window one per step
  observedSteps_.Restart(observedDate_);
  // The count handed in is one past the start record. With 5 rows skipped it begins at 6 and is 7
  // once the first record is read, so that record is row 6.
  observedRow_ = observedPreviousRow_ = row - 1;
  for (int32_t r = ObservedWindow::kCurrent; r < ObservedWindow::kRows; ++r) {
    TakeObservedRecord(window_.rows[static_cast<size_t>(r)]);
    if (reader.State() == TimeSeriesReader::kEndOfData) ++observedEndCount_;
    NextObservedRecord();
  }
  // Nothing older than the start record is held, so the earlier rows repeat its observation.
  for (int32_t r = 0; r < ObservedWindow::kCurrent; ++r)
    window_.rows[static_cast<size_t>(r)] = window_.rows[ObservedWindow::kCurrent];
}

// Links the routings to the tables, then routes the initial runoff repeatedly so that the first
// real step does not begin with unsettled channels. Linking precedes pairing and the channel
// states, and these precede the passes.
void abflussmodellklasse::InitialiseNetwork() {
  if (flowControl_ == 0) return;
  const int32_t n = context_.subbasinCount, nT = context_.tracerCount, T = context_.timeSplitting;
  const int32_t inputs = n + totals_.inflows;
  if (totalRunoff_ == nullptr) return;
  for (int32_t k = 0; k <= nT; ++k) {
    std::copy_n((*totalRunoff_)[k] + 1, n, tables_.Q(k) + 1);
    std::fill_n(tables_.Q(k) + n + 1, totals_.inflows, 0.0);
  }
  const int32_t* columns = observedColumn_.data();
  for (int32_t d = 1; d <= RoutingCount(); ++d)
    Routing(d).LinkRoutingArrays(tables_, window_.Exists() ? &window_ : nullptr, columns);
  for (int32_t k = 0; k <= nT; ++k)
    for (int32_t i = 1; i <= inputs; ++i) std::fill_n(tables_.Sub(k, i) + 1, T, tables_.Q(k)[i]);
  *log_ << "checking connection of internal inflows and abstractions" << DiagnosticsLog::kEndMarker;
  PairInternalInflows();
  for (int32_t d = 1; d <= RoutingCount(); ++d) Routing(d).InitialiseChannelStates();

  // as many passes as the slowest channels of all routing sub-basins take
  double hours = 0.0;
  for (int32_t d = 1; d <= RoutingCount(); ++d) {
    const routingclass& routing = Routing(d);
    double longest = 0.0;
    // The longest times are added up over the routings, as water may have to cross them one after
    // another. Longest times of 5.7 and 3.2 hours count as 5 + 3 = 8 hours, which is 8 passes at a
    // 60-minute step and a single one at 1440 minutes.
    for (int32_t i = 1; i <= routing.ChannelCount(); ++i)
      longest = std::max(longest, std::floor(routing.Channel(i).table.t[1]));
    hours += longest;
  }
  const int32_t passes = std::max(1, static_cast<int32_t>(std::ceil(hours / context_.stepMinutes * 60.0)));
  passesMade_ = 0;
  if (context_.readGridsFlag != 0) return;

  *log_ << "routing the initialization discharges (" << passes << " times)";
  // the runoff of the sub-basins stays; what the passes write into the rest is carried on
  std::vector<double> saved(tables_.discharge);
  std::vector<double> before, after;
  for (int32_t pass = 1; pass <= passes; ++pass) {
    // Taken anew in each pass, before routing overwrites the sub-basin entries. Restoring only
    // entries 1 to n of each row afterwards gives the next pass the same runoff again, and keeps
    // what was written behind them.
    saved = tables_.discharge;
    for (int32_t k = 0; k <= nT; ++k)
      for (int32_t i = 1; i <= inputs; ++i) std::fill_n(tables_.Sub(k, i) + 1, T, tables_.Q(k)[i]);
    for (int32_t d = 1; d <= RoutingCount(); ++d) Routing(d).RouteStep(StepDate{});
    *log_ << ".";
    for (int32_t k = 0; k <= nT; ++k) std::copy_n(saved.data() + static_cast<size_t>(k) * tables_.dischargeWidth + 1, n,
                                                  tables_.Q(k) + 1);
    ++passesMade_;
    // a pass that changes nothing is followed only by passes that change
    // nothing; looked for every few passes, as it costs about one pass
    if (pass % kSteadyCheck != 0 && pass % kSteadyCheck != kSteadyCheck - 1) continue;
    after.assign(tables_.discharge.begin(), tables_.discharge.end());
    // The routings' own state belongs to the comparison, since the discharge could repeat while
    // the channels are still changing.
    for (int32_t d = 1; d <= RoutingCount(); ++d) Routing(d).AppendState(after);
    // The sizes are compared first so that memcmp stays within both buffers. The match is bit for
    // bit, without a tolerance, so stopping here gives the same result as running the remaining
    // passes.
    if (pass % kSteadyCheck == 0 && after.size() == before.size() &&
        std::memcmp(after.data(), before.data(), after.size() * sizeof(double)) == 0)
      break;
    std::swap(before, after);
  }
  if (passesMade_ < passes) *log_ << " (steady after " << passesMade_ << ")";
  *log_ << DiagnosticsLog::kEndMarker;
}
