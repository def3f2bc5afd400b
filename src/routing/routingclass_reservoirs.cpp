// Abstractions and reservoirs of a routing sub-basin: their elements of the
// description, their rules and registries, and their part of the routing
// step after the channels: the abstractions take their water, then the
// reservoirs store and release it one after the other.
#include <span>

#include "core/ModelError.h"
#include "routing/RoutingUnits.h"
#include "routing/routingclass.h"

// Manages the abstractions and reservoirs of a routing sub-basin and routes its water through
// them. AttachStorages sizes both lists first, with slot 0 unused, because the other methods index
// from 1. Parameters, rules and registries follow, then the steps. In RouteStorages the
// abstractions draw on the last reservoir, or on the channel water if there is none; the
// reservoirs then pass water on through the sub-basin's own table entry, each outflow being the
// next one's inflow. ReleaseStorages empties both lists, so no step may follow it.
void routingclass::AttachStorages() {
  abstractions_.resize(static_cast<size_t>(counts_.abstractions) + 1);
  for (size_t a = 1; a < abstractions_.size(); ++a) abstractions_[a].AttachContext(context_, code_, area_, factor_);
  reservoirs_.resize(static_cast<size_t>(counts_.reservoirs) + 1);
  for (size_t r = 1; r < reservoirs_.size(); ++r) reservoirs_[r].AttachContext(context_, code_);
  exchangeRow_.assign(static_cast<size_t>(context_.tracerCount) + 1, 0.0);
}

void routingclass::SetAblaufModus(int32_t element, DescriptionCursor& stream, const StepDate& start) {
  int32_t number = 0;
  stream.IntegerAt(stream.Find("AL", stream.Position()) + 2, number);
  // Elements run on from the channels: abstractions first, then reservoirs. With 4 channels and 2
  // abstractions, element 6 is abstraction 2 and element 7 reservoir 1. Numbers outside the range
  // are ignored.
  const int32_t a = element - ChannelCount();
  if (a < 1 || a > counts_.abstractions) return;
  abstractions_[static_cast<size_t>(a)].ReadParameters(number, stream, start);
}

void routingclass::SetSpeicherParams(int32_t element, DescriptionCursor& stream) {
  int32_t code = 0;
  stream.IntegerAt(stream.Find("SP", stream.Position()) + 2, code);
  const int32_t r = element - ChannelCount() - counts_.abstractions;
  if (r < 1 || r > counts_.reservoirs) return;
  SP_class& reservoir = reservoirs_[static_cast<size_t>(r)];
  reservoir.ReadParameters(code, stream);
  reservoir.SetupLake();
  reservoir.OpenOutputFile();
  if (context_.readGridsFlag != 0) reservoir.TakeStateFromGrids();
  // This has to stay last, since the state taken from the grids may replace the volume the lake
  // level is derived from.
  reservoir.SetLakeLevel(reservoir.State()[0]);
}

void routingclass::ReadReservoirRules(ControlFileReader& file) {
  for (size_t r = 1; r < reservoirs_.size(); ++r) reservoirs_[r].ReadRules(file);
}

void routingclass::RegisterReservoirs(ReservoirRegistry& registry) {
  for (size_t r = 1; r < reservoirs_.size(); ++r) reservoirs_[r].RegisterReservoir(registry);
}

void routingclass::RegisterSubbasin(SubbasinRegistry& registry) {
  // Only the pointer is kept, for Bypassed, so the registry must outlive its use here.
  subbasinRegistry_ = &registry;
  // The last reservoir alone registers, as its outflow is what leaves the sub-basin.
  if (counts_.reservoirs > 0) reservoirs_.back().RegisterSubbasin(registry);
}

void routingclass::StepReservoirs() {
  const StepDate& date = Date();
  for (size_t r = 1; r < reservoirs_.size(); ++r) {
    reservoirs_[r].CheckConnectionTarget();
    reservoirs_[r].StartOutflow(context_.stepMinutes, date);
  }
}

void routingclass::ReadAbstractionRules(ControlFileReader& file) {
  for (size_t a = 1; a < abstractions_.size(); ++a) abstractions_[a].ReadRules(file);
}

bool routingclass::Bypassed(const RoutingChannel& channel) const {
  // The index comes from the address, so the argument must be an element of channels_ itself,
  // never a copy.
  const int32_t i = static_cast<int32_t>(&channel - channels_.data());
  // the registry holds routing sub-basins by code: an inflow is none of them
  if (subbasinRegistry_ == nullptr || IsInflowChannel(i)) return false;
  const auto it = subbasinRegistry_->find(channel.code);
  // A code that is not in the registry counts as not bypassed.
  return it != subbasinRegistry_->end() && it->second;
}

void routingclass::RouteStorages(const StepDate& date) {
  RoutingTables& tables = *tables_;
  const int32_t n = context_.subbasinCount, nT = context_.tracerCount, T = context_.timeSplitting;
  const double dt = context_.stepMinutes;
  const double area = area_ / factor_;  // the routing sub-basin's discharges are depths over it
  const bool dated = date.HasDate();
  const bool demand = dated && irrigationDemand_ != nullptr && maxIrrigFromReservoirs_ != nullptr;
  const std::span<AL_class> abstractions(abstractions_.data() + 1, abstractions_.size() - 1);
  const int32_t nSP = counts_.reservoirs;
  // irrigation's depths lie over the sub-basin's own cells, not over the routing sub-basin with its tributaries
  const double irrigatedArea = ZoneArea(own_);
  // the water irrigation took from the last reservoir in this step [m3]; a lake gave it at the step's start
  const bool lake = nSP > 0 && reservoirs_.back().IsLake();
  // Depth in mm times area in km2 times 1000 gives m3: 2 mm over 5 km2 are 10000 m3.
  const double irrigated = !demand ? 0.0
                           : lake  ? reservoirs_.back().IrrigatedAtStart()
                                   : (*maxIrrigFromReservoirs_)[0][own_] * irrigatedArea * 1000.0;
  // A lake's volume is already lower by the irrigation water; any other reservoir still contains
  // it, so it is held back from the abstractions below.
  const double pending = lake ? 0.0 : irrigated;
  double* ownWater = tables.Sub(0, own_);
  // an internal abstraction hands its water to the inflow it feeds, in m3/s
  const auto feedInflow = [&](const AL_class& abstraction) {
    const int32_t z = n + abstraction.Number();
    // The inflow gets the same rate in all T parts of the step.
    std::fill_n(tables.Sub(0, z) + 1, T, exchangeRow_[0]);
    for (int32_t k = 1; k <= nT; ++k) std::fill_n(tables.Sub(k, z) + 1, T, tables.Q(k)[own_]);
    // an inflow routed before this routing sub-basin takes it from here in the next step, tracers too
    for (int32_t k = 0; k <= nT; ++k) tables.Q(k)[z] = tables.Sub(k, z)[1];
  };

  // Cleared for each step, as the last reservoir is charged with this sum further down.
  abstractedSum_ = 0.0;
  if (!abstractions.empty()) {
    // The stored volume is spread over the step: 36000 m3 at 60 minutes are 10 m3/s, then turned
    // into a depth. The figure is not lowered within the loop; each abstraction is handed the
    // running sum besides.
    availableForAbstraction_ =
        nSP > 0 ? RateToDepth((reservoirs_.back().State()[0] - pending) / dt / 60.0, area, dt) : tables.Q(0)[own_];
    for (AL_class& abstraction : abstractions) {
      // These get their rate from the reservoir balance, so they wait for the loop over the
      // reservoirs.
      if (abstraction.Mode() == AL_class::kFromReservoir) continue;
      const double x = abstraction.Abstract(tables, abstractedSum_, availableForAbstraction_, date);
      exchangeRow_[0] = DepthToRate(x, area, dt);
      if (!abstraction.IsInternal()) stepWater_.abstracted += exchangeRow_[0] * dt * 60.0;
      for (int32_t k = 1; k <= nT; ++k)
        exchangeRow_[static_cast<size_t>(k)] =
            nSP > 0 ? reservoirs_.back().State()[static_cast<size_t>(k)] : tables.Q(k)[own_];
      if (dated) abstraction.AppendOutputRow(date, exchangeRow_.data());
      // with reservoirs the last one's balance takes the abstracted water
      if (nSP == 0) {
        // Taking the same depth from the step's value and from every part keeps them consistent:
        // parts of 3 and 5 less 1 become 2 and 4, and their mean falls from 4 to 3.
        tables.Q(0)[own_] -= x;
        for (int32_t j = 1; j <= T; ++j) ownWater[j] -= x;
      }
      if (abstraction.Mode() == AL_class::kIntern || abstraction.Mode() == AL_class::kInternWithRule)
        feedInflow(abstraction);
    }
  }

  for (int32_t r = 1; r <= nSP; ++r) {
    SP_class& reservoir = reservoirs_[static_cast<size_t>(r)];
    const bool last = r == nSP;
    const double abstracted = last && dated ? DepthToRate(abstractedSum_, area, dt) * dt * 60.0 : 0.0;
    const double inflow = DepthToRate(tables.Q(0)[own_], area, dt);
    // The balance must run before state, outflow and abstraction rates are read below. Irrigation
    // and the summed abstractions are charged to the last reservoir only, so a chain does not pay
    // them twice.
    reservoir.BalanceStep(tables, inflow, abstractions, dt, last ? irrigated : 0.0, abstracted, date);
    if (last) stepWater_.irrigated += irrigated;
    if (reservoir.IsLake()) stepWater_.fromLakeCells += reservoir.Gathered();
    const std::vector<double>& state = reservoir.State();
    for (AL_class& abstraction : abstractions) {
      if (abstraction.Mode() != AL_class::kFromReservoir) continue;
      exchangeRow_[0] = abstraction.Rate();
      for (int32_t k = 1; k <= nT; ++k) exchangeRow_[static_cast<size_t>(k)] = state[static_cast<size_t>(k)];
      feedInflow(abstraction);
      if (date.year > 0) abstraction.AppendOutputRow(date, exchangeRow_.data());
    }
    // The outflow replaces the inflow in the table, where the next reservoir of the chain finds
    // it.
    tables.Q(0)[own_] = RateToDepth(reservoir.Outflow(), area, dt);
    for (int32_t k = 1; k <= nT; ++k) tables.Q(k)[own_] = state[static_cast<size_t>(k)];
    // The outflow is even over the step, so all T parts take the same value.
    for (int32_t k = 0; k <= nT; ++k) std::fill_n(tables.Sub(k, own_) + 1, T, tables.Q(k)[own_]);
    if (!dated) continue;
    // The volume left is offered to irrigation as a depth: 10000 m3 over 5 km2 are 2 mm, and 0
    // without any area. RouteStorages reads this same entry as the amount taken, so that amount
    // has to replace the offer before the next call.
    if (last && maxIrrigFromReservoirs_ != nullptr) {
      (*maxIrrigFromReservoirs_)[0][own_] = irrigatedArea > 0.0 ? state[0] / (irrigatedArea * 1000.0) : 0.0;
      for (int32_t k = 1; k <= nT; ++k) (*maxIrrigFromReservoirs_)[k][own_] = state[static_cast<size_t>(k)];
    }
    reservoir.AppendOutputRow(date);
  }
}

// Must run once the table holds the amount taken and before RouteStorages, which asks the lake for
// what it gave at the start. Other reservoirs give theirs in the balance.
void routingclass::TakeIrrigationFromLake() {
  if (counts_.reservoirs == 0 || irrigationDemand_ == nullptr || maxIrrigFromReservoirs_ == nullptr) return;
  SP_class& last = reservoirs_.back();
  if (last.IsLake()) last.TakeForIrrigation((*maxIrrigFromReservoirs_)[0][own_] * ZoneArea(own_) * 1000.0);
}

void routingclass::FlushFiles() {
  for (size_t a = 1; a < abstractions_.size(); ++a) abstractions_[a].FlushOutput(1);
  for (size_t r = 1; r < reservoirs_.size(); ++r) reservoirs_[r].FlushOutput(1);
}

void routingclass::ReleaseStorages() {
  if (counts_.abstractions > 0) {
    *log_ << ", --> ALs...";
    for (size_t a = 1; a < abstractions_.size(); ++a) {
      // Buffered rows have to be written before the lists are cleared below.
      abstractions_[a].FlushOutput(1);
      *log_ << " " << abstractions_[a].Number() << ",";
    }
  }
  if (counts_.reservoirs > 0) {
    *log_ << ", --> SPs...";
    for (size_t r = 1; r < reservoirs_.size(); ++r) {
      reservoirs_[r].FlushOutput(1);
      *log_ << " " << static_cast<int32_t>(r) << " ";
    }
  }
  abstractions_.clear();
  reservoirs_.clear();
}
