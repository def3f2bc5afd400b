/*
 * Builds one routing sub-basin, settles its areas and prints the tables of its channels. The
 * constructor sizes the arrays from the element counts, SetupChannel then fills one channel at a
 * time and builds its table, and CheckBasinArea turns the shares of everything flowing in into
 * fractions. Elements share one numbering: 0 is the own area, followed by tributaries, groups and
 * inflows. The area shares live in the context and are common to the sub-basins, so upstream ones
 * must be settled before those downstream. Release empties the arrays, after which the channel
 * methods can no longer be used.
 */
#include "routing/routingclass.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "core/ModelError.h"
#include "files/OutputFile.h"
#include "files/RunFiles.h"

// The context is kept by reference and has to outlive this object.
routingclass::routingclass(DiagnosticsLog& log, const std::string& controlFileName, const RoutingContext& context,
                           const RoutingElementCounts& counts, int32_t code, double area, double factor,
                           int32_t description)
    : modelobject(log, controlFileName),
      context_(context),
      counts_(counts),
      code_(code),
      own_(context.IndexOf(code)),
      description_(description),
      area_(area),
      factor_(factor) {
  name_ = "routingmodel";
  const int32_t n = context.tracerCount;
  channels_.resize(static_cast<size_t>(ChannelCount()) + 1);
  channels_[0].code = code;
  channels_[0].input = own_;
  // Inflows bring no area, so the fractions end with the groups.
  areaFraction_.assign(static_cast<size_t>(counts.tributaries + counts.summed) + 1, 0.0);
  areaFraction_[0] = context.shares->share[static_cast<size_t>(own_)];
  inflows_.resize(static_cast<size_t>(counts.inflows) + 1);
  for (RoutingInflow& inflow : inflows_) inflow.values.assign(static_cast<size_t>(n) + 1, 0.0);
  // One block holds a row of timeSplitting + 1 values per tracer, with water as row 0. Two tracers
  // and 4 sub-intervals need 3 * 5 = 15 values, and row 2 starts at 10.
  const size_t rows = static_cast<size_t>(n + 1) * static_cast<size_t>(context.timeSplitting + 1);
  outflowRows_.assign(rows, 0.0);
  channelRows_.assign(rows, 0.0);
  // These pointers lead into channelRows_, which therefore must not be resized later.
  for (int32_t k = 0; k <= n; ++k) channelRowPointers_.push_back(ChannelRow(k));
  mixed_.assign(static_cast<size_t>(n) + 1, 0.0);
  irrigationRest_.assign(static_cast<size_t>(ChannelCount()) + 1, 0.0);
  irrigationTakes_.reserve(static_cast<size_t>(ChannelCount()) * 10 + 1);
  AttachStorages();
  state_ = 0;
}

// Throws when the table cannot be built; ready is set last, so it marks only channels whose table
// and decay factors are both complete.
void routingclass::SetupChannel(int32_t i, int32_t code, const std::vector<int32_t>& furtherCodes,
                                const std::array<double, 10>& line) {
  RoutingChannel& channel = channels_[static_cast<size_t>(i)];
  channel.code = code;
  // Further codes given for a tributary or an inflow are dropped, which leaves furtherInputs empty
  // for them as well.
  channel.furtherCodes = IsSummedChannel(i) ? furtherCodes : std::vector<int32_t>{};
  channel.values = ChannelValues::FromLine(line);
  channel.bounds = context_.bounds;
  // The routing tables hold the sub-basins first and the inflows after them: with 12 sub-basins,
  // inflow 3 reads column 15. The other channels use the index of their code.
  channel.input = IsInflowChannel(i) ? context_.subbasinCount + code : context_.IndexOf(code);
  channel.furtherInputs.clear();
  for (const int32_t further : channel.furtherCodes) channel.furtherInputs.push_back(context_.IndexOf(further));
  int32_t row = 0;
  const auto status = channel.table.Build(channel.values, channel.bounds, context_.timeSplitting,
                                          context_.stepMinutes, context_.tracerCount, &row);
  if (status == WaterLevelDischargeTable::BuildStatus::kNoVelocity)
    ThrowFatal(*log_, errc::kValueMissing, "routing subbasin ", code_, ": the channel of element ", i, " (code ",
               code, ") has no flow velocity at row ", row,
               " of its waterlevel-discharge-table; check its width, Manning-coefficient, slope and catchment area");
  if (status == WaterLevelDischargeTable::BuildStatus::kTooLong)
    ThrowFatal(*log_, errc::kValueMissing, "routing subbasin ", code_, ": the channel of element ", i, " (code ",
               code, ") has travel times too long for its delay line (row ", row,
               "); check its length, width, Manning-coefficient and slope");
  // Derived from the finished table, so it has to follow the checks of the build status.
  channel.decay = DelayDecayFactors(channel.table, context_.halfTimes.data(), context_.tracerCount);
  channel.ready = true;
}

// Only the pointers are kept; the tables belong to the caller and must stay alive while irrigation
// is routed.
void routingclass::SetMaxIrrigArrays(TracerSubbasinTable* maxIrrig, TracerSubbasinTable* fromReservoirs) {
  maxIrrig_ = maxIrrig;
  maxIrrigFromReservoirs_ = fromReservoirs;
}

// Reads from index 1 on; row[0] takes no part, and row[1] must exist whatever the time splitting
// is.
double routingclass::MaxOverSubintervals(const double* row) const {
  double largest = row[1];
  for (int32_t j = 2; j <= context_.timeSplitting; ++j) largest = std::max(largest, row[j]);
  return largest;
}

// The argument is a lower limit, with negative values counting as 0, so passing in an earlier
// result extends the maximum over several sub-basins.
int32_t routingclass::MaxDelayLength(int32_t a) const {
  int32_t largest = std::max(a, 0);
  for (int32_t i = 1; i <= ChannelCount(); ++i)
    largest = std::max(largest, channels_[static_cast<size_t>(i)].table.delayLength);
  return largest;
}

// Run once per sub-basin, from upstream to downstream: it reads the accumulated shares of the
// tributaries and overwrites its own, so a second run would add the tributaries again. Own share
// 0.1, a tributary of 0.3 and a group of 0.05 + 0.05 give a total of 0.5 and, with factor 1,
// fractions of 0.2, 0.6 and 0.2.
void routingclass::CheckBasinArea() {
  std::vector<double>& share = context_.shares->share;
  std::vector<double>& factor = context_.shares->factor;
  const int32_t summedEnd = counts_.tributaries + counts_.summed;
  // areas of the own area, the tributaries and the groups, summed in this order
  double total = 0.0;
  for (int32_t i = 0; i <= summedEnd; ++i) {
    const RoutingChannel& channel = channels_[static_cast<size_t>(i)];
    const int32_t index = context_.IndexOf(channel.code);
    // A channel that names this sub-basin itself counts as 0, since element 0 has already
    // contributed that share.
    double a = i >= 1 && index == own_ ? 0.0 : share[static_cast<size_t>(index)];
    if (IsSummedChannel(i))
      for (const int32_t further : channel.furtherCodes) a += share[static_cast<size_t>(context_.IndexOf(further))];
    areaFraction_[static_cast<size_t>(i)] = a;
    total += a;
  }
  for (int32_t i = 0; i <= summedEnd; ++i) {
    double& fraction = areaFraction_[static_cast<size_t>(i)];
    // The fractions add up to factor_, not to 1; a total of 0 gives zeros instead of a division by
    // zero.
    fraction = total > 0.0 ? fraction / total * factor_ : 0.0;
  }
  // downstream routing sub-basins see the accumulated share
  share[static_cast<size_t>(own_)] = total;
  factor[static_cast<size_t>(own_)] = factor_;
  // share[0] scales shares to km2: 200 times a total of 0.5 is 100 km2, which replaces a stated
  // area of 98. Where it is 0, the stated area stays.
  if (share[0] > 0.0) {
    const double gridArea = share[0] * total;
    if (std::fabs(area_ - gridArea) > 0.001) {
      *log_ << "INFO: Basin " << code_ << ": area in contr.file: " << area_ << " <-> zone-grid " << gridArea
            << " (adjusted to the latter)" << DiagnosticsLog::kEndMarker;
      for (size_t a = 1; a < abstractions_.size(); ++a) abstractions_[a].SetArea(gridArea);
      area_ = gridArea;
    }
  }
}

void routingclass::WriteWaterLevelTables() {
  for (int32_t i = 1; i <= ChannelCount(); ++i) WriteWaterLevelTable(i);
}

void routingclass::WriteWaterLevelTable(int32_t i) {
  const RoutingChannel& channel = channels_[static_cast<size_t>(i)];
  const WaterLevelDischargeTable& table = channel.table;
  const ChannelValues& c = channel.values;
  // Inflow files are numbered by inflow, the others by sub-basin index rather than code, padded to
  // three digits: inflow 7 gives wq_tabZL.007.
  char name[101];
  if (IsInflowChannel(i))
    std::snprintf(name, sizeof name, "wq_tabZL.%.3d", channel.code);
  else
    std::snprintf(name, sizeof name, "wq_table.%.3d", context_.IndexOf(channel.code));
  std::FILE* file = ClaimRunFile(name, std::string("the channel table ") + name).OpenStream("wt");
  if (file == nullptr) {
    WriteFatal(*log_, "error opening file ", name, " (check user rights or disk space) (", FailureReason(errno), ")");
    return;
  }
  // Cleared so that a value found after the writes comes from them and not from an earlier call.
  errno = 0;
  if (IsTributaryChannel(i)) {
    std::fprintf(file, "waterlevel-discharge-table for the channel of subbasin %d to the outlet of subbasin %d\n",
                 channel.code, code_);
  } else if (IsInflowChannel(i)) {
    std::fprintf(file, "waterlevel-discharge-table for the channel of inflow %d to the outlet of subbasin %d\n",
                 channel.code, code_);
  } else {
    const std::vector<int32_t>& list = channel.furtherCodes;
    std::fprintf(file, "waterlevel-discharge-table for the channel of subbasins %d", channel.code);
    // The last code is left for the line after the loop: code 4 with further codes 5 and 6 prints
    // "4, 5 and 6".
    for (size_t k = 0; k + 1 < list.size(); ++k) std::fprintf(file, ", %d", list[k]);
    if (list.empty())
      std::fprintf(file, " to the outlet of subbasin %d\n", code_);
    else
      std::fprintf(file, " and %d to the outlet of subbasin %d\n", list.back(), code_);
  }
  // storage constants printed back in hours from their factors
  const auto hours = [](double e) { return e == 1.0 ? 0.0 : e > 0.0 ? -1.0 / std::log(e) : -9999.0; };
  std::fprintf(file, "input parameters from the control file:\n%s\n", std::string(42, '-').c_str());
  // Inverts e = exp(-1/k): a factor of 0.9 prints 9.49 h. A factor of 1 prints 0, and one not
  // above 0 prints -9999, as it has no usable logarithm.
  std::fprintf(file, "storage constant mean channel [h] : %7.2f\n", hours(c.mainStorageFactor));
  std::fprintf(file, "storage constant flood plain [h]  : %7.2f\n", hours(c.floodStorageFactor));
  std::fprintf(file, "width of the mean channel [m]     : %7.2f\n", c.mainWidth);
  std::fprintf(file, "width of flood plains  [m]        : %7.2f\n", c.floodWidth);
  std::fprintf(file, "depth of mean channel  [m]        : %7.2f\n", c.mainDepth);
  std::fprintf(file, "Manning-coef. mean chan[m^(1/3)/s]: %7.2f\n", c.mainRoughness);
  std::fprintf(file, "Manning-ceof. flood pl.[m^(1/3)/s]: %7.2f\n", c.floodRoughness);
  // The channel keeps the root of the slope, so 0.05 is printed as 0.0025.
  std::fprintf(file, "slope angle            [1/1]      : %7.4f\n", c.sqrtSlope * c.sqrtSlope);
  std::fprintf(file, "channel length         [m]        : %7.1f\n", c.channelLength);
  std::fprintf(file, "catchment area         [km^2]     : %7.2f\n", c.catchmentArea);
  std::fprintf(file, "min. spec. discharge   [l/s/km^2] : %7.1f\n", channel.bounds.qMin);
  std::fprintf(file, "max. spec. discharge   [l/s/km^2] : %7.1f\n", channel.bounds.qMax);
  std::fprintf(file, "intervals for w-q-table[-]        : %7.0f\n", channel.bounds.intervalCount + 1.0);
  std::fprintf(file, "sub-intervals (time)   [-]        : %7d  \n", context_.timeSplitting);
  std::fprintf(file, "number of sub-channels            : %7.0f\n", table.subChannels);
  // The sub-intervals of one step plus the delay line: 4 and a delay length of 6 give 10.
  std::fprintf(file, "total number of storage elements  : %7d  \n", context_.timeSplitting + table.delayLength);
  const std::string rule(79, '-');
  std::fprintf(file, "%s\n", rule.c_str());
  std::fprintf(file, "  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q \n");
  std::fprintf(file, "     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]\n");
  std::fprintf(file, "%s\n", rule.c_str());
  for (int32_t j = 1; j <= table.RowCount(); ++j) {
    const size_t r = static_cast<size_t>(j);
    std::fprintf(file, "%3d  %5.3f %6.1f %7.2f  %5.2f %5.2f %5.2f  %5.2f  %5.2f  %5.2f  %3d   %5.3f\n", j,
                 table.qDepth[r], table.qSpecific[r], table.Q[r], table.dm[r], table.df[r], table.v[r], table.vm[r],
                 table.vf[r], table.t[r], table.delta[r], table.floodShare[r]);
  }
  // the reason of a write that failed, else of the close
  const int failed = std::ferror(file) != 0 ? (errno != 0 ? errno : EIO) : 0;
  errno = 0;
  // fclose stands first in the condition so that the file is closed even after a failed write; the
  // error of the write is then the one reported.
  if (std::fclose(file) != 0 || failed != 0) ThrowWriteError(*log_, name, failed != 0 ? failed : errno);
}

// Logs each element before its array is cleared. The counts keep their values, so ChannelCount()
// still returns the old number afterwards and a loop over the channels would run into empty
// vectors.
void routingclass::Release() {
  *log_ << " free memory TG " << code_;
  for (int32_t i = 1; i <= ChannelCount(); ++i) {
    const RoutingChannel& channel = channels_[static_cast<size_t>(i)];
    if (IsInflowChannel(i)) {
      *log_ << ", (only ZL's)";
    } else {
      *log_ << ", OL " << i << " (Subb. " << channel.code;
      for (const int32_t further : channel.furtherCodes) *log_ << ", " << further;
      *log_ << ")";
    }
  }
  if (counts_.inflows > 0) {
    *log_ << ", --> ZLs...";
    for (int32_t z = 1; z <= counts_.inflows; ++z) {
      RoutingInflow& inflow = inflows_[static_cast<size_t>(z)];
      *log_ << " " << inflow.number << ",";
      inflow.reader.reset();
    }
  }
  ReleaseStorages();
  *log_ << " Rest...";
  channels_.clear();
  inflows_.clear();
  areaFraction_.clear();
  modelobject::Release();
  *log_ << " ok" << DiagnosticsLog::kEndMarker;
}
