// The routing step of one routing sub-basin: its own area, the channels of
// its tributaries, groups and inflows, irrigation and the river records.
#include <algorithm>
#include <cmath>

#include "core/ModelError.h"
#include "routing/RoutingUnits.h"
#include "routing/routingclass.h"

namespace {

// Calls f(index, flow array) for the "&" codes of a channel, then its own input.
template <class F>
void ForEachInput(RoutingChannel& channel, F f) {
  // Slot 0 of flows belongs to the channel's own input and slot m + 1 to further input m, so flows
  // must hold furtherInputs.size() + 1 entries before either overload is called; LinkRoutingArrays
  // sizes it.
  for (size_t m = 0; m < channel.furtherInputs.size(); ++m) f(channel.furtherInputs[m], channel.flows[m + 1]);
  f(channel.input, channel.flows[0]);
}

template <class F>
void ForEachInput(const RoutingChannel& channel, F f) {
  for (size_t m = 0; m < channel.furtherInputs.size(); ++m) f(channel.furtherInputs[m], channel.flows[m + 1]);
  f(channel.input, channel.flows[0]);
}

}  // namespace

// Gives the observed discharge of x for the current step, or the fallback when observations are
// off, x lies beyond the sub-basins, the window is absent, no column is assigned or the value is
// no data. The range test comes before the lookup, so observedColumn_ needs entries only up to
// subbasinCount.
double routingclass::ObservedOr(int32_t x, double fallback) const {
  if (context_.useObservedDischarge != 1 || x > context_.subbasinCount || window_ == nullptr || !window_->Exists())
    return fallback;
  const int32_t column = observedColumn_[x];
  if (column == 0) return fallback;
  const double observed = window_->Value(ObservedWindow::kCurrent, column);
  return observed > kNodata ? observed : fallback;
}

// Keeps pointers to the tables, window and columns, so all three must outlive their use here.
// Start values of the inflows are written first, because the second loop reads them back when it
// fills the channels' flow arrays.
void routingclass::LinkRoutingArrays(RoutingTables& tables, const ObservedWindow* window,
                                     const int32_t* observedColumn) {
  tables_ = &tables;
  window_ = window;
  observedColumn_ = observedColumn;
  const int32_t n = context_.subbasinCount, nT = context_.tracerCount, T = context_.timeSplitting;
  for (int32_t z = 1; z <= counts_.inflows; ++z) {
    const RoutingInflow& inflow = inflows_[static_cast<size_t>(z)];
    // Channels are numbered from 1: tributaries, then groups, then inflows. With 3 tributaries and
    // 2 groups, inflow 1 is channel 6.
    const RoutingChannel& channel = channels_[static_cast<size_t>(counts_.tributaries + counts_.summed + z)];
    // a channel fed by a withdrawal starts empty
    tables.Q(0)[n + inflow.number] =
        std::max(RateToDepth(inflow.values[0], channel.values.catchmentArea, context_.stepMinutes), 0.0);
  }
  for (int32_t i = 1; i <= ChannelCount(); ++i) {
    RoutingChannel& channel = channels_[static_cast<size_t>(i)];
    // The array holds the step's T sub-intervals plus the delay, so that water can still be under
    // way at the end of a step. T = 4 and a delay of 3 give 7 positions.
    const int32_t positions = T + channel.table.delayLength;
    channel.flows.resize(channel.furtherInputs.size() + 1);
    ForEachInput(channel, [&](int32_t x, FlowArray& flow) {
      flow.Resize(nT, positions);
      for (int32_t k = 0; k <= nT; ++k) {
        double start = tables.Q(k)[x];
        // Only water has observations; tracers (k > 0) and inflow channels keep their table value.
        // Every position gets the same start, as if the flow had been steady before.
        if (k == 0 && !IsInflowChannel(i)) start = ObservedOr(x, start);
        for (int32_t pos = 1; pos <= positions; ++pos) flow.At(k, pos) = start;
      }
    });
  }
}

// Derives each channel's steady state from the start discharge of its main input. It reads
// tables_, so LinkRoutingArrays has to run first.
void routingclass::InitialiseChannelStates() {
  for (int32_t i = 1; i <= ChannelCount(); ++i) {
    RoutingChannel& channel = channels_[static_cast<size_t>(i)];
    if (channel.flows.empty())
      SetSteadyChannelState(channel.table, tables_->Q(0)[channel.input]);
    else
      SetSteadyChannelState(channel.table, tables_->Q(0)[channel.input], channel.flows[0]);
  }
}

// Appends bare values with no lengths or separators. Whoever compares or splits the vector relies
// on this order of channels and arrays and on unchanged array sizes.
void routingclass::AppendState(std::vector<double>& state) const {
  for (int32_t i = 1; i <= ChannelCount(); ++i) {
    const RoutingChannel& channel = channels_[static_cast<size_t>(i)];
    for (const FlowArray& flow : channel.flows) state.insert(state.end(), flow.values.begin(), flow.values.end());
    const WaterLevelDischargeTable& t = channel.table;
    state.insert(state.end(), t.storageMemory.begin(), t.storageMemory.end());
    state.insert(state.end(), t.previousFloodShare.begin(), t.previousFloodShare.end());
    state.insert(state.end(), t.translationBalance.begin(), t.translationBalance.end());
    state.insert(state.end(), t.lastPosition.begin(), t.lastPosition.end());
  }
}

// Takes the irrigation demand of input x out of its sub-interval water and notes the pair for
// CapIrrigationOffers. The flag in the shared tables makes the first caller the only one to take,
// so an input that feeds several channels is not charged twice.
void routingclass::TakeForIrrigation(int32_t x, int32_t i) {
  RoutingTables& tables = *tables_;
  if (tables.irrigationTaken[static_cast<size_t>(x)] != 0) return;
  tables.irrigationTaken[static_cast<size_t>(x)] = 1;
  irrigationTakes_.emplace_back(x, i);
  // The offer is recorded before the demand is removed, so it shows the water as it arrived, taken
  // from the first sub-interval.
  for (int32_t k = 0; k <= context_.tracerCount; ++k) (*maxIrrig_)[k][x] = tables.Sub(k, x)[1];
  // the demand is taken from the water there is, never more
  const int32_t T = context_.timeSplitting;
  // The demand applies to each sub-interval in full, and the sums are divided by T later. With T =
  // 2, demand 3 and water 5 and 1, the rows become 2 and 0, taken is 4, the mean withdrawal is 2
  // and a mean of 1 is left for the channel.
  const double demand = irrigationDemand_[x].cellCount;
  double* water = tables.Sub(0, x);
  double taken = 0.0;
  for (int32_t j = 1; j <= T; ++j)
    if (water[j] > 0.0) {
      const double left = std::max(0.0, water[j] - demand);
      taken += water[j] - left;
      water[j] = left;
    }
  stepWater_.irrigated += taken / T * UpstreamArea(x) * 1000.0;
  // irrigation has applied the whole demand: what this step's water lacks, the channel gives
  if (demand > 0.0)
    irrigationRest_[static_cast<size_t>(i)] += std::max(0.0, demand * T - taken) / T * UpstreamArea(x) * 1000.0;
}

// Does for the routing sub-basin itself what TakeForIrrigation does for an input. It works on the
// finished outflow, so RouteStep calls it only after the sub-interval rows and the step mean are
// back in the tables.
void routingclass::TakeOwnForIrrigation() {
  RoutingTables& tables = *tables_;
  const int32_t T = context_.timeSplitting;
  tables.irrigationTaken[static_cast<size_t>(own_)] = 1;
  irrigationTakes_.emplace_back(own_, 0);
  const ZoneRecord& demand = irrigationDemand_[own_];
  const double area = demand.areaShare;
  const double own = context_.shares->share[static_cast<size_t>(own_)];
  (*maxIrrig_)[0][own_] = area > 0.0 ? own / area * tables.Q(0)[own_] / factor_ : 0.0;
  for (int32_t k = 1; k <= context_.tracerCount; ++k) (*maxIrrig_)[k][own_] = tables.Q(k)[own_];
  // Converts the demand from depth over the irrigated area to depth of the outflow, the reverse of
  // the offer above. With area 0.2, own 0.5, factor_ 0.5 and demand 5 the withdrawal is 1; an
  // outflow of 1 is offered as 5.
  const double withdrawal = area / own * demand.cellCount * factor_;
  double* sub = tables.Sub(0, own_);
  const double before = tables.Q(0)[own_];
  bool short_ = false;
  // Shortage has to be tested before the rows are reduced, since the clamp at 0 hides it
  // afterwards.
  for (int32_t j = 1; j <= T; ++j) short_ = short_ || sub[j] < withdrawal;
  for (int32_t j = 1; j <= T; ++j) sub[j] = std::max(0.0, sub[j] - withdrawal);
  if (!short_) {
    tables.Q(0)[own_] = std::max(0.0, before - withdrawal);
  } else {
    // Where a sub-interval ran dry, the mean falls by less than the withdrawal and must be rebuilt
    // from the rows. Rows 3 and 1 with a withdrawal of 2 become 1 and 0: the mean goes from 2 to
    // 0.5, so 1.5 is taken and 0.5 is sought in the channels.
    double total = 0.0;
    for (int32_t j = 1; j <= T; ++j) total += sub[j];
    tables.Q(0)[own_] = total / T;
  }
  const double taken = before - tables.Q(0)[own_];
  stepWater_.irrigated += taken * area_ / factor_ * 1000.0;
  // irrigation has applied the whole withdrawal: what the outflow lacks, the channels give
  if (withdrawal > 0.0 && short_)
    stepWater_.irrigated += TakeFromChannelStores(std::max(0.0, withdrawal - taken) * area_ / factor_ * 1000.0);
}

// Limits each offer noted in the last step to what the channels still hold. RouteStep clears the
// list when it starts, so this has to run between two steps.
void routingclass::CapIrrigationOffers() {
  for (const auto& [x, i] : irrigationTakes_) {
    double held = 0.0;
    // Channel 0 marks the routing sub-basin's own take, which may draw on all its channels. Other
    // takes get an equal part of their one channel, divided by its number of inputs.
    if (i == 0) {
      for (int32_t l = 1; l <= ChannelCount(); ++l) held += ChannelWater(channels_[static_cast<size_t>(l)]);
    } else {
      const RoutingChannel& channel = channels_[static_cast<size_t>(i)];
      held = ChannelWater(channel) / static_cast<double>(channel.furtherInputs.size() + 1);
    }
    // Volume per mm over the zone: 5000 m3 held over 2 km2 allow an offer of 2.5 mm. A zone
    // without area is offered nothing.
    const double zone = ZoneArea(x) * 1000.0;
    double& offer = (*maxIrrig_)[0][x];
    offer = std::min(offer, zone > 0.0 ? held / zone : 0.0);
  }
  irrigationTakes_.clear();
}

// Removes the river water drawn by the soil from input x and returns what was lacking, as depth
// times area summed over the sub-intervals, not yet divided by T. With a draw of 2 and water 3 and
// 1, taken is 3 and unmet is 1 times the area.
double routingclass::TakeReinfiltration(int32_t x) {
  RiverExchangeRecord& record = riverRecords_[x];
  // the river gives what the soil drew [m3/s], whatever the A of the reach's line
  const double area = UpstreamArea(x);
  // Overwrites the record's rate with a depth, so a second call on the same record would convert
  // it again. FillRiverRecord sets it back to 0.
  record.drawn = RateToDepth(record.drawn, area, context_.stepMinutes);
  double* water = tables_->Sub(0, x);
  double taken = 0.0, unmet = 0.0;
  for (int32_t j = 1; j <= context_.timeSplitting; ++j) {
    const double has = std::max(water[j], 0.0);
    if (has < record.drawn) unmet += record.drawn - has;
    if (water[j] > 0.0) {
      const double left = std::max(0.0, water[j] - record.drawn);
      taken += water[j] - left;
      water[j] = left;
    }
  }
  stepWater_.drawn += taken / context_.timeSplitting * area * 1000.0;
  return unmet * area;
}

// Routes one step: irrigation is taken from the inputs, the own runoff opens the outflow rows, and
// each channel is then prepared, routed and added to them. The totals go back to the tables before
// the own irrigation and the storages, which work on the finished outflow. Without a date,
// irrigation and reinfiltration are left out.
void routingclass::RouteStep(const StepDate& date) {
  RoutingTables& tables = *tables_;
  const int32_t T = context_.timeSplitting, nT = context_.tracerCount;
  const bool dated = date.HasDate();
  const bool irrigation = dated && irrigationDemand_ != nullptr && maxIrrig_ != nullptr;
  const std::vector<double>& share = context_.shares->share;
  const std::vector<double>& factor = context_.shares->factor;
  const double f = factor_;

  irrigationTakes_.clear();
  if (irrigation)
    for (int32_t i = 1; i <= counts_.tributaries + counts_.summed; ++i)
      ForEachInput(channels_[static_cast<size_t>(i)], [&](int32_t x, FlowArray&) { TakeForIrrigation(x, i); });

  for (int32_t k = 0; k <= nT; ++k) {
    const double* own = tables.Sub(k, own_);
    double* out = OutflowRow(k);
    // Only water is scaled by the area fraction; tracers are concentrations and do not change with
    // the reference area.
    const double scale = k == 0 ? areaFraction_[0] : 1.0;
    for (int32_t j = 1; j <= T; ++j) out[j] = own[j] * scale;
  }

  for (int32_t i = 1; i <= ChannelCount(); ++i) {
    RoutingChannel& channel = channels_[static_cast<size_t>(i)];
    const int32_t h = channel.input;
    const bool inflowChannel = IsInflowChannel(i);
    // the soil drew on the discharge of the step before; what this step's
    // inflow cannot give comes out of the channel once it has routed its step
    double unmet = 0.0;
    if (!inflowChannel && dated && riverRecords_ != nullptr)
      ForEachInput(channel, [&](int32_t x, FlowArray&) { unmet += TakeReinfiltration(x); });

    // the water an inflow brings from outside the catchment (an internal one is an abstraction's)
    if (inflowChannel &&
        inflows_[static_cast<size_t>(i - counts_.tributaries - counts_.summed)].mode != RoutingInflow::kIntern)
      stepWater_.inflow += tables.Q(0)[h] * channel.values.catchmentArea * 1000.0;
    if (inflowChannel &&
        inflows_[static_cast<size_t>(i - counts_.tributaries - counts_.summed)].mode == RoutingInflow::kIntern) {
      // an abstraction wrote it in m3/s
      double* water = tables.Sub(0, h);
      // The sub-intervals become depths first, then the step value is taken from the first of
      // them, so both tables hold the same unit.
      for (int32_t j = 1; j <= T; ++j) water[j] = RateToDepth(water[j], channel.values.catchmentArea, context_.stepMinutes);
      for (int32_t k = 0; k <= nT; ++k) tables.Q(k)[h] = tables.Sub(k, h)[1];
    }

    // a group carries the area-weighted mean of its sub-basins
    double weights = 0.0;
    // Tracers are weighted by water as well as area, which keeps their mass. Weights 1 and 3,
    // water 4 and 2, and concentrations 5 and 10 give a group depth of 10 / 4 = 2.5 and a
    // concentration of 80 / 10 = 8.
    if (IsSummedChannel(i)) {
      for (int32_t j = 1; j <= T; ++j) {
        double summedWeights = 0.0, water = 0.0;
        std::fill(mixed_.begin(), mixed_.end(), 0.0);
        ForEachInput(channel, [&](int32_t x, FlowArray&) {
          const double w = share[static_cast<size_t>(x)] / factor[static_cast<size_t>(x)];
          const double v = ObservedOr(x, tables.Sub(0, x)[j]);
          summedWeights += w;
          water += w * v;
          for (int32_t k = 1; k <= nT; ++k) mixed_[static_cast<size_t>(k)] += w * v * tables.Sub(k, x)[j];
        });
        tables.Sub(0, h)[j] = water / summedWeights;
        // a dry group carries no substance
        for (int32_t k = 1; k <= nT; ++k) tables.Sub(k, h)[j] = water != 0.0 ? mixed_[static_cast<size_t>(k)] / water : 0.0;
        weights = summedWeights;
      }
    }

    // Routing works in place on the channel rows, so they get a copy and the tables keep the
    // unrouted input.
    for (int32_t k = 0; k <= nT; ++k) std::copy_n(tables.Sub(k, h) + 1, T, ChannelRow(k) + 1);
    if (IsTributaryChannel(i)) {
      // Passing kNodata as the fallback shows whether there is an observation at all. Groups have
      // already used the observations of their members while mixing.
      const double observed = ObservedOr(h, kNodata);
      if (observed > kNodata) std::fill_n(ChannelRow(0) + 1, T, observed);
    }
    if (Bypassed(channel)) {
      for (int32_t k = 0; k <= nT; ++k)
        for (int32_t j = 1; j <= T; ++j) channel.flows[0].At(k, j) = tables.Sub(k, h)[j];
    } else {
      RouteChannel(channel.table, channel.values.mainStorageFactor, channel.values.floodStorageFactor,
                   channel.flows[0], channelRowPointers_.data(), channel.decay.data(), nT);
    }
    if (unmet > 0.0) {
      // unmet is depth times area over the inputs; dividing by the channel's area turns it into a
      // depth of the channel's own rows. As it is a sum over the sub-intervals, the amount taken
      // is divided by T.
      const double area = ChannelArea(channel);
      stepWater_.drawn += TakeFromChannel(channel, unmet / area) / T * area * 1000.0;
    }
    // Reverses the conversion in TakeForIrrigation, from a volume back to a sum of sub-interval
    // depths. The rest is cleared even if the channel could not give it all, so no shortage passes
    // to the next step.
    if (double& rest = irrigationRest_[static_cast<size_t>(i)]; rest > 0.0) {
      const double m3 = ChannelArea(channel) * 1000.0;  // per mm of the channel's rows
      if (m3 > 0.0) stepWater_.irrigated += TakeFromChannel(channel, rest * T / m3) / T * m3;
      rest = 0.0;
    }

    // the channel's outflow as a depth over this routing sub-basin
    const double scale = inflowChannel        ? channel.values.catchmentArea / area_ * f
                         : IsTributaryChannel(i) ? areaFraction_[static_cast<size_t>(i)] /
                                                     factor[static_cast<size_t>(context_.IndexOf(channel.code))]
                                                 : f / share[static_cast<size_t>(own_)] * weights;
    double* out = OutflowRow(0);
    const double* routed = ChannelRow(0);
    for (int32_t j = 1; j <= T; ++j) {
      // The tracers need the water as it was before this channel was added, so out[j] is updated
      // last. Water 2 at concentration 10 joined by 3 at 20 mixes to 16.
      const double before = out[j];
      const double added = routed[j] * scale;
      for (int32_t k = 1; k <= nT; ++k)
        OutflowRow(k)[j] = WeightedMeanByAbsoluteWeights(OutflowRow(k)[j], ChannelRow(k)[j], before, added);
      out[j] = before + added;
    }
    if (inflowChannel) {
      // an inflow below 0 takes from what the routing sub-basin carries, in each sub-interval at most that
      RoutingInflow& inflow = inflows_[static_cast<size_t>(i - counts_.tributaries - counts_.summed)];
      // Inflow channels come last in the loop, so the water of all tributaries and groups is
      // already in the rows. With 2 wanted from rows of 3 and 1, the parts are 2 and 1, and a mean
      // of 1.5 is booked.
      const double wanted = inflow.withdrawal * scale;
      double taken = 0.0;
      if (wanted > 0.0)
        for (int32_t j = 1; j <= T; ++j) {
          const double part = std::min(wanted, std::max(out[j], 0.0));
          out[j] -= part;
          taken += part;
        }
      stepWater_.withdrawn += taken / T * area_ / f * 1000.0;
      // Cleared once used, so a withdrawal counts for one step only.
      inflow.withdrawal = 0.0;
    }
  }

  double total = 0.0;
  const double* water = OutflowRow(0);
  for (int32_t k = 0; k <= nT; ++k) {
    double* row = OutflowRow(k);
    // Position 0 collects the step's tracer mean, weighted by water. Water 1 and 3 with
    // concentrations 8 and 4 give 0.25 * 8 + 0.75 * 4 = 5; without water it stays 0.
    row[0] = 0.0;
    std::copy_n(row + 1, T, tables.Sub(k, own_) + 1);
  }
  for (int32_t j = 1; j <= T; ++j) total += water[j];
  for (int32_t k = 1; k <= nT; ++k) {
    double* row = OutflowRow(k);
    if (total > 0.0)
      for (int32_t j = 1; j <= T; ++j) row[0] += (water[j] / total) * row[j];
    tables.Q(k)[own_] = row[0];
  }
  tables.Q(0)[own_] = total / T;

  if (irrigation && tables.irrigationTaken[static_cast<size_t>(own_)] == 0) TakeOwnForIrrigation();
  RouteStorages(date);
}

void routingclass::FillRiverRecord(int32_t i, int32_t x) {
  const RoutingChannel& channel = channels_[static_cast<size_t>(i)];
  RiverExchangeRecord& record = riverRecords_[x];
  const double water = tables_->Q(0)[x];
  record.flow_mm[0] = water;
  // The limit keeps the tracers inside flow_mm, whose entry 0 is the water; tracers beyond it are
  // not recorded.
  for (int32_t k = 1; k <= std::min(context_.tracerCount, RiverExchangeRecord::kValues - 1); ++k)
    record.flow_mm[k] = tables_->Q(k)[x];
  // Both draws start from 0 again, so TakeReinfiltration finds only what is written after this
  // point.
  record.drawn = 0.0;
  record.secondDraw = 0.0;
  record.flowm3s = DepthToRate(water, channel.values.catchmentArea, context_.stepMinutes);
  record.speed = channel.table.v[static_cast<size_t>(channel.table.RowFor(water))];
}

// Ties the records to the channels of routing sub-basin d and fills them for the first time;
// inflow channels get none. A null pointer switches the river exchange off. The tables must be
// linked before, otherwise the pointer is stored but nothing is filled.
void routingclass::LinkRiverRecords(RiverExchangeRecord* records, int32_t d) {
  riverRecords_ = records;
  if (records == nullptr || tables_ == nullptr) return;
  for (int32_t i = 1; i <= counts_.tributaries + counts_.summed; ++i)
    ForEachInput(channels_[static_cast<size_t>(i)], [&](int32_t x, const FlowArray&) {
      RiverExchangeRecord& record = records[x];
      record.reach = i;
      record.routingSubbasin = d;
      record.area = channels_[static_cast<size_t>(i)].values.catchmentArea;
      FillRiverRecord(i, x);
    });
  SetRiverReserves();
}

// Refreshes flows, speeds and reserves from the current tables; reach, routing sub-basin and area
// stay as LinkRiverRecords set them.
void routingclass::UpdateRiverRecords() {
  if (riverRecords_ == nullptr) return;
  for (int32_t i = 1; i <= counts_.tributaries + counts_.summed; ++i)
    ForEachInput(channels_[static_cast<size_t>(i)], [&](int32_t x, const FlowArray&) { FillRiverRecord(i, x); });
  SetRiverReserves();
}

void routingclass::SetRiverReserves() {
  if (riverRecords_ == nullptr) return;
  const double step = 60.0 * context_.stepMinutes;
  for (int32_t i = 1; i <= counts_.tributaries + counts_.summed; ++i) {
    const RoutingChannel& channel = channels_[static_cast<size_t>(i)];
    // The stored water as a rate that would empty the channel within one step, split evenly among
    // its inputs. With 7200 m3, a 60 minute step and one further input, each record gets 7200 /
    // 3600 / 2 = 1 m3/s.
    const double share = ChannelWater(channel) / step / static_cast<double>(channel.furtherInputs.size() + 1);
    ForEachInput(channel, [&](int32_t x, const FlowArray&) { riverRecords_[x].reserve = share; });
  }
}
