#pragma once
// The water of a run, sub-model by sub-model. Each sub-model tells what it
// holds before the first step, then after every step its account of the
// step (core/WaterAccount.h). What a sub-model holds at the end less what it
// held at the start must equal what it took in less what it gave out: the
// difference is its error, and the sum of the errors is the run's (the
// water the sub-models hand each other counts out of one and into the next).
// The run states the whole at its end; an error beyond the bound names its
// causes (an inflow that no catchment can have, and the sub-models whose own
// balance does not close) and the first step past the bound, and water given
// out of the catchment beyond what came in and what every storage held and
// could hold is water made.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/StepDate.h"
#include "core/WaterAccount.h"

class WaterBalance {
 public:
  // The most a run's error may reach [mm over the catchment]: kBoundMm, and
  // beyond it kBoundShare of the water that went through the catchment (in
  // and out of it) and of the largest storage change of a sub-model.
  static constexpr double kBoundMm = 0.05;
  static constexpr double kBoundShare = 1e-5;
  // A sub-model's own balance (or the hand-over's) does not close when its
  // error passes this share of the run's bound: with the run's error beyond
  // the bound, at least one of them does.
  static constexpr double kOwnShare = 0.1;
  // A storage may fall below 0 by round-off: at most this share of the water
  // the run took in, gave out and held (and 1 mm).
  static constexpr double kRoundOffShare = 1e-9;

  // A sub-model's storages before the first step (once per run, in the order
  // of the step); without storage, a term of the run that keeps no water
  // (the precipitation as it falls), left out of the entry's storages.
  void Start(const std::string& submodel, const WaterAccount& account, bool storage = true);
  // A sub-model's account of the step just made; a capacity above the one
  // it had raises it.
  void Take(const std::string& submodel, const WaterAccount& account);
  // An inflow term no catchment can have (precipitation below 0, a nodata
  // value), mm over the catchment, with where it came from; the first of the
  // run is named as the cause of a balance that does not close.
  void ImpossibleInflow(const std::string& term, double mm, const std::string& where, const StepDate& date);
  bool HasImpossibleInflow() const { return !impossible_.term.empty(); }
  // After every account of a step: the run's error against the bound.
  void EndStep(const StepDate& date);

  bool Started() const { return !submodels_.empty(); }
  // the run's error so far [mm]
  double Error() const;
  double Bound() const;
  // The first step whose error lay beyond the bound, and its cause then;
  // false while none did.
  bool PastBound() const { return past_.reached; }
  // Water given out of the catchment beyond what came in and what every
  // storage held at the start or could hold, whichever is more.
  bool OutflowBeyondEverything() const;
  // Its FATAL entry's text, at the step of the date (no level word, no end marker).
  std::string MadeWater(const StepDate& date) const;
  // A sub-model that holds less than nothing beyond round-off (one whose
  // storage is counted from its changes aside): what it gave beyond what it
  // had is water made from nothing, whatever the balance says.
  bool StorageBelowZero() const;
  // Its FATAL entry's text, as MadeWater's, naming the sub-model.
  std::string NegativeStorage(const StepDate& date) const;
  // What makes the balance fail: the impossible inflow, then every sub-model
  // whose own balance does not close, largest first ("the balance of <name>
  // does not close (<error> mm)"), and the hand-over; else that each closes.
  std::string Cause() const;
  // what the sub-models took from each other less what they gave each other
  double Unmatched() const;

  // The INFO entry of the run's balance and, past the bound, its WARNING (no end markers).
  std::string Entry() const;
  std::string Warning() const;
  // Past the bound: "the water balance of the run failed: its error is ..., beyond the bound of ...; <cause>".
  std::string Failure() const;
  // The WARNING on an impossible inflow of the run, told even where the
  // balance closes (the sub-models passed it on); "" without one.
  std::string InflowWarning() const;

 private:
  struct Submodel {
    std::string name;
    bool keeps = true;
    double start = 0.0, storage = 0.0, capacity = 0.0;
    bool fromChanges = false;
    std::array<double, WaterAccount::kFlows> sums{};
    double Error() const;
  };
  struct Past {
    bool reached = false;
    StepDate date;
    double error = 0.0;
    std::string cause;
  };
  struct Impossible {
    std::string term, where;
    StepDate first;
    double mm = 0.0;
    int64_t steps = 0;
  };
  struct Totals {
    double in = 0.0, out = 0.0, held = 0.0;
  };
  Totals Total() const;
  // the storage below 0 that round-off can leave [mm]: a share of all the water the run saw
  double RoundOff() const;
  const Submodel* BelowZero() const;
  // "its error is <error> mm over the catchment, beyond the bound of <bound> mm; <cause>"
  std::string Beyond() const;
  Submodel& Find(const std::string& name);
  double Sum(WaterAccount::Flow f) const;

  std::vector<Submodel> submodels_;
  Past past_;
  Impossible impossible_;
};
