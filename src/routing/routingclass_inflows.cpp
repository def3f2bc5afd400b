// Inflows of a routing sub-basin: constant, from a dated file, or fed by an
// internal abstraction.
#include <algorithm>

#include "core/FileRefusal.h"
#include "core/ModelError.h"
#include "files/OutputFile.h"
#include "files/RunFiles.h"
#include "routing/RoutingUnits.h"
#include "routing/routingclass.h"

namespace {

// Sets up the inflows entering a routing sub-basin and, for those read from files, puts discharge
// and tracers into the routing tables step by step. SetupInflow comes first: it opens the file,
// searches for the start date and marks that record. ReadInflowStep then uses one record per
// inflow and step and leaves the reader on the next, so steps have to follow the file's dates
// without a gap. RewindInputs goes back to the marked records for another pass. The member
// inflowDate_ is shared by the inflows and holds the date read last.
constexpr uint64_t kInflowBufferBytes = 100000;

// A missing record value is no inflow.
double OrZero(double value) { return value <= kMissingValueMark ? 0.0 : value; }

}  // namespace

// Years below 1000 count from 1900, so 95 becomes 1995. Both the start search and the check in
// each step use this, so the two agree on a record's date.
StepDate routingclass::RecordDate(const TimeSeriesReader& reader) {
  StepDate date = reader.Date();
  if (date.year < 1000) date.year += 1900;
  return date;
}

void routingclass::SetupInflow(int32_t element, int32_t number, int32_t mode, const std::string& fileName,
                               int32_t startRow, double value, int32_t column, const StepDate& start) {
  // Elements count tributaries first, then summed channels, then inflows, and z starts at 1: with
  // 3 tributaries and 1 summed channel, element 5 is inflow 1.
  const int32_t z = element - counts_.tributaries - counts_.summed;
  RoutingInflow& inflow = inflows_[static_cast<size_t>(z)];
  inflow.number = number;
  inflow.mode = mode;
  // Only an extern inflow gets a reader; the others keep the given value and return before any
  // file is touched.
  if (mode != RoutingInflow::kExtern) {
    inflow.values[0] = value;
    return;
  }
  inflow.fileName = fileName;
  inflow.startRow = startRow;
  inflow.column = column;
  inflow.reader = std::make_unique<TimeSeriesReader>();
  TimeSeriesReader& reader = *inflow.reader;
  ClaimInputFile(fileName, "the table of inflow " + std::to_string(z));
  const int32_t skipped = reader.Open(fileName, 0, kInflowBufferBytes);
  if (reader.State() == TimeSeriesReader::kOpenFailed)
    ThrowFatal(*log_, kInflowOpen, "error opening ", fileName, " for inflow ", z,
               FileRefusalText(controlFileName_, fileName, reader.OpenError()));
  // the reader ends its data at a record it cannot take: say which
  const auto notFound = [&] {
    ThrowFatal(*log_, kInflowSearch, "starting date ", start.day, ".", start.month, ".", start.year, ", ", start.hour,
               ". h in ", fileName, " not found (", "search started at row ", startRow, ")",
               reader.Failure().empty() ? "" : "\n" + reader.Failure());
  };
  if (reader.State() == TimeSeriesReader::kBadRecord) notFound();
  // With 2 rows skipped and startRow 5, NextRecord runs for rows 3 and 4. A startRow up to skipped
  // + 1 moves nothing.
  for (int32_t row = skipped + 1; row < startRow; ++row) {
    reader.NextRecord();
    if (reader.State() == TimeSeriesReader::kEndOfData)
      ThrowFatal(*log_, kInflowSearch, "error searching in ", fileName, " for row ", startRow,
                 "\nactual reached row: ", row);
  }
  // The date may be left over from another inflow; if it equalled start, the search below would
  // end without reading a record.
  inflowDate_ = StepDate{};
  // The search loop advances before it looks, so one step back keeps the record of the start row
  // from being passed over.
  reader.MoveRecord(-1);
  while (inflowDate_ != start) {
    reader.NextRecord();
    if (reader.State() == TimeSeriesReader::kEndOfData) notFound();
    inflowDate_ = RecordDate(reader);
  }
  // the discharge column counts the four date columns: 5 is the first value
  const int32_t first = column - 5;
  const int32_t tracers = context_.tracerCount;
  // Column 7 with 2 tracers gives first = 2 and needs 5 value columns: two before the discharge,
  // the discharge and the tracers.
  if (first < 0 || reader.Columns() < static_cast<int64_t>(first) + 1 + tracers)
    ThrowFatal(*log_, kInflowSearch, "there is not the required number of columns in ", fileName, " for reading ZL[",
               z, "] and the follwoing ", tracers, " tracer values starting from column ", column);
  for (int32_t k = 0; k <= tracers; ++k) inflow.values[static_cast<size_t>(k)] = OrZero(reader.GetValue(first + k));
  reader.MarkStart();
}

void routingclass::RewindInputs() {
  for (RoutingInflow& inflow : inflows_)
    if (inflow.reader) inflow.reader->ReturnToStart();
  for (int32_t a = 1; a <= counts_.abstractions; ++a) Abstraction(a).RewindInput();
}

void routingclass::ReadInflowStep(RoutingTables& tables, const StepDate& date) {
  const int32_t n = context_.subbasinCount;
  for (int32_t z = 1; z <= counts_.inflows; ++z) {
    RoutingInflow& inflow = inflows_[static_cast<size_t>(z)];
    if (inflow.mode != RoutingInflow::kExtern) continue;
    TimeSeriesReader& reader = *inflow.reader;
    // the reader also ends its data at a record it cannot take (out of time order)
    if (reader.State() == TimeSeriesReader::kEndOfData)
      ThrowFatal(*log_, kInflowEnd, "error reading from ", inflow.fileName, " (or from its buffer) for inflow ",
                 inflow.number, reader.Failure().empty() ? "\nreached end of file!" : "\n" + reader.Failure());
    // The record was fetched by the previous step or by the set-up. Hence the end of the data is
    // an error only once a further step needs a record.
    inflowDate_ = RecordDate(reader);
    if (inflowDate_ != date)
      ThrowFatal(*log_, kInflowDate, "error comparing dates in ", inflow.fileName, ":\n     read: ", inflowDate_.year,
                 ".", inflowDate_.month, ".", inflowDate_.day, ", ", inflowDate_.hour, ". h,\nshould be: ", date.year,
                 ".", date.month, ".", date.day, ", ", date.hour, ". h.\n");
    const int32_t first = inflow.column - 5;
    // Inflows have their table entries behind those of the sub-basins, placed by their number and
    // not by z.
    const int32_t entry = n + inflow.number;
    for (int32_t k = 1; k <= context_.tracerCount; ++k) tables.Q(k)[entry] = OrZero(reader.GetValue(first + k));
    const double rate = OrZero(reader.GetValue(first));
    const RoutingChannel& channel = channels_[static_cast<size_t>(counts_.tributaries + counts_.summed + z)];
    // a discharge below 0 takes water out of the river rather than carrying water of less than none
    const double depth = RateToDepth(rate, channel.values.catchmentArea, context_.stepMinutes);
    tables.Q(0)[entry] = std::max(depth, 0.0);
    // A depth of -0.3 gives a discharge of 0 and a withdrawal of 0.3; at most one of the two is
    // above 0.
    inflow.withdrawal = std::max(-depth, 0.0);
    reader.NextRecord();
  }
}
