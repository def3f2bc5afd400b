// The routing sub-basin's part of the storage content file: delay lines,
// sub-channel storages and river records of its channels, in a text layout
// that names every block.
#include <algorithm>
#include <cmath>

#include "core/ModelError.h"
#include "routing/ChannelRouting.h"
#include "routing/routingclass.h"

namespace {

constexpr int32_t kStateMismatch = 71;
// how a river record's line begins after its values
constexpr char kRiverRecordLabel[] = "(riverflow_table[";

void WriteValues(std::FILE* file, const FlowArray& flow, int32_t k) {
  for (int32_t v = 1; v <= flow.length; ++v) {
    std::fprintf(file, "%.17g ", flow.At(k, v));
    if (v % 10 == 0) std::fprintf(file, "\n");
  }
}

}  // namespace

void routingclass::WriteState(std::FILE* file) const {
  const int32_t nT = context_.tracerCount, T = context_.timeSplitting;
  std::fprintf(file, "%d (routing subbasin with tributaries", code_);
  for (int32_t i = 1; i <= counts_.tributaries; ++i) std::fprintf(file, " %d", channels_[static_cast<size_t>(i)].code);
  std::fprintf(file, "\n");

  const auto subChannels = [&](const WaterLevelDischargeTable& table, int32_t label) {
    for (int32_t s = 1; s <= table.SubChannelCount(); ++s) {
      for (int32_t j = 1; j <= T; ++j) std::fprintf(file, "%.17g ", table.StorageMemory(s, j));
      std::fprintf(file, " (wqtab[local tributary %d].Qaus[subchannel %d][1..%d])\n", label, s, T);
      std::fprintf(file, "%.17g (wqtab[local tributary %d].qvzuq[subchannel %d])\n",
                   table.previousFloodShare[static_cast<size_t>(s)], label, s);
    }
  };
  for (int32_t l = 1; l <= counts_.tributaries + counts_.summed; ++l) {
    const RoutingChannel& channel = channels_[static_cast<size_t>(l)];
    const auto block = [&](int32_t x, const FlowArray& flow) {
      for (int32_t k = 0; k <= nT; ++k) {
        std::fprintf(file, "%d %d (tracer/flow index and tributary subbasin)\n", k, x);
        WriteValues(file, flow, k);
        std::fprintf(file, "\n");
      }
      subChannels(channel.table, l);
      if (riverRecords_ == nullptr) return;
      const RiverExchangeRecord& record = riverRecords_[x];
      for (int32_t k = 0; k <= nT; ++k) std::fprintf(file, "%.17g ", record.flow_mm[k]);
      std::fprintf(file, "%s%d].flow_mm[%d])\n", kRiverRecordLabel, x, nT + 1);
      std::fprintf(file, "%.17g %.17g (riverflow_table[%d].flowm3s/speed\n", record.flowm3s, record.speed, x);
    };
    for (size_t m = 0; m < channel.furtherInputs.size(); ++m) block(channel.furtherInputs[m], channel.flows[m + 1]);
    block(channel.input, channel.flows[0]);
  }
  for (int32_t j = 1; j <= counts_.inflows; ++j) {
    const RoutingChannel& channel = channels_[static_cast<size_t>(counts_.tributaries + counts_.summed + j)];
    for (int32_t k = 0; k <= nT; ++k) {
      std::fprintf(file, "%d %d (tracer/flow index and external inflow)\n", k, channel.input);
      WriteValues(file, channel.flows[0], k);
    }
    std::fprintf(file, "\n");
    subChannels(channel.table, j);
  }
  std::fprintf(file, "%d (number of reservoirs)\n", counts_.reservoirs);
  for (int32_t r = 1; r <= counts_.reservoirs; ++r) {
    for (const double v : Reservoir(r).State()) std::fprintf(file, "%.17g ", v);
    std::fprintf(file, " (reservoir %d)\n", r);
  }
  std::fprintf(file, "\n\n");
}

namespace {

// Calls f(value, weight) for every value of a routed channel that holds water
// past the step's outflow, weight times the value being water: the delay
// lines' positions past the outflow, and the sub-channels' linear storages,
// one per sub-interval, each letting out e of its last outflow and (1 - e) of
// what comes in, so holding e / (1 - e) of its outflow, e the main channel's
// and the flood plain's blended by the flood share of the step.
template <class Channel, class F>
void ForEachHeldValue(Channel& channel, int32_t T, F f) {
  auto& t = channel.table;
  auto& flow = channel.flows[0];
  const int32_t span = SubChannelSpan(t);
  for (int32_t s = 1; s <= t.SubChannelCount(); ++s) {
    const int32_t segment = (s - 1) * span;
    for (int32_t pos = segment + T + 1; pos <= std::min(segment + span, flow.length); ++pos) f(flow.At(0, pos), 1.0);
    const double b = t.previousFloodShare[static_cast<size_t>(s)];
    const double e = b * channel.values.floodStorageFactor + (1.0 - b) * channel.values.mainStorageFactor;
    const double factor = e < 1.0 ? e / (1.0 - e) : 0.0;
    for (int32_t j = 1; j <= T; ++j) f(t.StorageMemory(s, j), factor);
  }
}

}  // namespace

double routingclass::ChannelArea(const RoutingChannel& channel) const {
  if (channel.input > context_.subbasinCount) return channel.values.catchmentArea;
  // a group carries the mean of its sub-basins' depths weighted by their areas
  double area = UpstreamArea(channel.input);
  for (const int32_t x : channel.furtherInputs) area += UpstreamArea(x);
  return area;
}

double routingclass::ChannelWater(const RoutingChannel& channel) const {
  if (Bypassed(channel) || channel.flows.empty()) return 0.0;
  double water = 0.0;
  ForEachHeldValue(channel, context_.timeSplitting, [&](const double& v, double w) { water += w * v; });
  return water / context_.timeSplitting * ChannelArea(channel) * 1000.0;
}

double routingclass::TakeFromChannel(RoutingChannel& channel, double wanted, bool withOutflow) {
  const int32_t T = context_.timeSplitting;
  const bool holds = !Bypassed(channel) && !channel.flows.empty();
  double* out = ChannelRow(0);
  double water = 0.0;
  if (withOutflow)
    for (int32_t j = 1; j <= T; ++j) water += out[j];
  if (holds) ForEachHeldValue(channel, T, [&](const double& v, double w) { water += w * v; });
  if (!(water > 0.0) || !(wanted > 0.0)) return 0.0;
  // the same share of every part keeps the shape of the flood wave and the
  // storages' outflows as they were, only smaller
  const double taken = std::min(wanted, water);
  const double keep = 1.0 - taken / water;
  if (withOutflow)
    for (int32_t j = 1; j <= T; ++j) out[j] *= keep;
  if (holds) ForEachHeldValue(channel, T, [&](double& v, double) { v *= keep; });
  return taken;
}

double routingclass::TakeFromChannelStores(double m3) {
  const int32_t T = context_.timeSplitting;
  double taken = 0.0;
  for (int32_t i = 1; i <= ChannelCount() && taken < m3; ++i) {
    RoutingChannel& channel = channels_[static_cast<size_t>(i)];
    const double area = ChannelArea(channel) * 1000.0;  // m3 per mm of the channel's rows
    if (!(area > 0.0)) continue;
    const double wanted = std::min(m3 - taken, ChannelWater(channel));
    taken += TakeFromChannel(channel, wanted * T / area, false) / T * area;
  }
  return taken;
}

double routingclass::WaterHeld() const {
  double held = 0.0;
  for (int32_t l = 1; l <= ChannelCount(); ++l) held += ChannelWater(channels_[static_cast<size_t>(l)]);
  for (int32_t r = 1; r <= counts_.reservoirs; ++r) held += reservoirs_[static_cast<size_t>(r)].State()[0];
  return held;
}

double routingclass::RoutedWater() const { return tables_->Q(0)[own_] * area_ / factor_ * 1000.0; }

bool routingclass::FindNonFiniteState(std::string& where, double& value) const {
  const auto sum = [](const std::vector<double>& v) {
    double s = 0.0;
    for (const double x : v) s += x;
    return s;
  };
  const int32_t nT = context_.tracerCount;
  // the records of a channel's inputs, as WriteState writes them
  const auto records = [&](const RoutingChannel& channel, auto&& f) {
    for (const int32_t x : channel.furtherInputs) f(riverRecords_[x]);
    f(riverRecords_[channel.input]);
  };
  double all = 0.0;
  for (int32_t l = 1; l <= ChannelCount(); ++l) {
    const RoutingChannel& channel = channels_[static_cast<size_t>(l)];
    for (const FlowArray& flow : channel.flows) all += sum(flow.values);
    all += sum(channel.table.storageMemory) + sum(channel.table.previousFloodShare);
  }
  if (riverRecords_ != nullptr)
    for (int32_t l = 1; l <= counts_.tributaries + counts_.summed; ++l)
      records(channels_[static_cast<size_t>(l)], [&](const RiverExchangeRecord& record) {
        for (int32_t k = 0; k <= nT; ++k) all += record.flow_mm[k];
        all += record.flowm3s + record.speed;
      });
  for (int32_t r = 1; r <= counts_.reservoirs; ++r) all += sum(reservoirs_[static_cast<size_t>(r)].State());
  if (std::isfinite(all)) return false;

  const auto first = [&](const std::vector<double>& v, const std::string& what) {
    for (const double x : v)
      if (!std::isfinite(x)) {
        where = "the routing sub-basin " + std::to_string(code_) + ": " + what;
        value = x;
        return true;
      }
    return false;
  };
  for (int32_t l = 1; l <= ChannelCount(); ++l) {
    const RoutingChannel& channel = channels_[static_cast<size_t>(l)];
    const std::string name =
        (IsInflowChannel(l) ? "the channel of its inflow " + std::to_string(l - counts_.tributaries - counts_.summed)
                            : "its channel " + std::to_string(l));
    for (const FlowArray& flow : channel.flows)
      if (first(flow.values, "the water on its way in " + name)) return true;
    if (first(channel.table.storageMemory, "the sub-channel storages of " + name) ||
        first(channel.table.previousFloodShare, "the flood plain's share of " + name))
      return true;
    if (riverRecords_ == nullptr || IsInflowChannel(l)) continue;
    bool found = false;
    records(channel, [&](const RiverExchangeRecord& record) {
      std::vector<double> values(record.flow_mm, record.flow_mm + nT + 1);
      values.insert(values.end(), {record.flowm3s, record.speed});
      found = found || first(values, "the river record of " + name);
    });
    if (found) return true;
  }
  for (int32_t r = 1; r <= counts_.reservoirs; ++r)
    if (first(reservoirs_[static_cast<size_t>(r)].State(), "the state of its reservoir " + std::to_string(r)))
      return true;
  return false;
}

void routingclass::ReadState(ControlFileReader& in, const std::string& path) {
  const int32_t nT = context_.tracerCount, T = context_.timeSplitting;
  int32_t position = 1;
  const auto fail = [&](const char* message, int32_t at) {
    ThrowFatal(*log_, kStateMismatch, message, path, " (position ", at, ")");
  };
  // every value must be there and be a number: a cut or garbled file restores nothing
  const auto value = [&]() {
    double v = 0.0;
    if (!in.Scan(v) || !std::isfinite(v)) fail("error reading a value in file ", position);
    return v;
  };
  const auto values = [&](FlowArray& flow, int32_t k) {
    for (int32_t v = 1; v <= flow.length; ++v) flow.At(k, v) = value();
  };
  const auto header = [&](int32_t k, int32_t x) {
    int32_t readK = 0, readX = 0;
    const bool read = in.Scan(readK) && in.Scan(readX);
    in.RestOfLine();
    ++position;
    if (!read || readK != k) fail("error reading tracer code in file ", position);
    if (readX != x) fail("error reading tributary index in file ", position);
  };
  const auto subChannels = [&](WaterLevelDischargeTable& table) {
    for (int32_t s = 1; s <= table.SubChannelCount(); ++s) {
      for (int32_t j = 1; j <= T; ++j) table.StorageMemory(s, j) = value();
      in.RestOfLine();
      table.previousFloodShare[static_cast<size_t>(s)] = value();
      in.RestOfLine();
      position += 2;
    }
  };

  int32_t code = 0;
  if (!in.Scan(code) || code != code_) fail("error reading subbasin code in file ", position);
  in.RestOfLine();
  for (int32_t l = 1; l <= counts_.tributaries + counts_.summed; ++l) {
    RoutingChannel& channel = channels_[static_cast<size_t>(l)];
    const auto block = [&](int32_t x, FlowArray& flow) {
      for (int32_t k = 0; k <= nT; ++k) {
        header(k, x);
        values(flow, k);
      }
      subChannels(channel.table);
      // a run without the river records (no groundwater model, as under response units) skips those a run
      // with them wrote: they are the exchange of a model it does not run
      RiverExchangeRecord skipped;
      if (riverRecords_ == nullptr && in.LineAt(in.NextItemPosition()).find(kRiverRecordLabel) == std::string::npos)
        return;
      RiverExchangeRecord& record = riverRecords_ != nullptr ? riverRecords_[x] : skipped;
      for (int32_t k = 0; k <= nT; ++k) record.flow_mm[k] = value();
      in.RestOfLine();
      record.flowm3s = value();
      record.speed = value();
      in.RestOfLine();
      position += 2;
    };
    for (size_t m = 0; m < channel.furtherInputs.size(); ++m) block(channel.furtherInputs[m], channel.flows[m + 1]);
    block(channel.input, channel.flows[0]);
    RestoreLinePositions(channel.table, channel.flows[0]);
  }
  for (int32_t j = 1; j <= counts_.inflows; ++j) {
    RoutingChannel& channel = channels_[static_cast<size_t>(counts_.tributaries + counts_.summed + j)];
    for (int32_t k = 0; k <= nT; ++k) {
      header(k, channel.input);
      values(channel.flows[0], k);
    }
    subChannels(channel.table);
    RestoreLinePositions(channel.table, channel.flows[0]);
  }
  int32_t reservoirs = 0;
  if (!in.Scan(reservoirs) || reservoirs != counts_.reservoirs)
    fail("error reading reservoir code in file ", position + 1);
  in.RestOfLine();
  for (int32_t r = 1; r <= counts_.reservoirs; ++r) {
    SP_class& reservoir = reservoirs_[static_cast<size_t>(r)];
    for (double& v : reservoir.State()) v = value();
    in.RestOfLine();
    // the set-up put the description's V0 on a lake's cells; the stored volume stands there instead, as at the
    // end of the run that wrote it (else the first step would gather V0 as water from the soil)
    reservoir.SetLakeLevel(reservoir.State()[0]);
  }
  SetRiverReserves();
}
