/*
 * Keeps the running water account of a run and judges whether it closes. Start stores a
 * sub-model's opening storage, Take adds a step's flows to its sums and replaces its storage, and
 * EndStep, called once the step's accounts are in, holds the run's error against a bound that
 * grows with the water moved. The first step beyond the bound is frozen in past_, while an inflow
 * reported as impossible is gathered in impossible_. Totals, checks and texts are worked out anew
 * from submodels_ at each call, and the failure texts share Cause.
 */
#include "core/WaterBalance.h"

#include <algorithm>
#include <cmath>

#include "base/FormatText.h"
#include "core/TextUtilities.h"

// Positive when the flows brought more than the storage gained, negative when the storage holds
// water that no flow explains: with net flows of 3.5 mm and a storage going from 100 to 103 mm the
// error is 0.5 mm.
double WaterBalance::Submodel::Error() const {
  WaterAccount total;
  total.flow = sums;
  return total.Net() - (storage - start);
}

// The name is the key. An unknown one is appended, so submodels_ keeps the order of first mention,
// which the texts and BelowZero follow. The reference holds only until the next append, when the
// vector may move its elements.
WaterBalance::Submodel& WaterBalance::Find(const std::string& name) {
  for (Submodel& s : submodels_)
    if (s.name == name) return s;
  submodels_.push_back(Submodel{name});
  return submodels_.back();
}

void WaterBalance::Start(const std::string& submodel, const WaterAccount& account, bool storage) {
  Submodel& s = Find(submodel);
  s.keeps = storage;
  // Both begin equal, so the change of storage is 0 until the first Take. The sums are not reset
  // here, so this call belongs before the sub-model's first Take.
  s.start = s.storage = account.storage;
  s.capacity = account.capacity;
  s.fromChanges = account.fromChanges;
}

// Flows add up over the steps, but storage is a level, so the newest value replaces the old one. A
// sub-model that Start has not seen enters with a start of 0, and its whole storage then counts as
// change.
void WaterBalance::Take(const std::string& submodel, const WaterAccount& account) {
  Submodel& s = Find(submodel);
  for (size_t f = 0; f < s.sums.size(); ++f) s.sums[f] += account.flow[f];
  s.storage = account.storage;
  s.fromChanges = account.fromChanges;
  // pores that can grow during the run (a coefficient another sub-model sets) count at their largest
  s.capacity = std::max(s.capacity, account.capacity);
}

double WaterBalance::Sum(WaterAccount::Flow f) const {
  double sum = 0.0;
  for (const Submodel& s : submodels_) sum += s.sums[static_cast<size_t>(f)];
  return sum;
}

double WaterBalance::Error() const {
  // what came into the catchment less what left it and what it holds more: the water handed between the
  // sub-models counts out of one and into another
  double change = 0.0;
  for (const Submodel& s : submodels_) change += s.storage - s.start;
  const Totals t = Total();
  return t.in - t.out - change;
}

double WaterBalance::Unmatched() const { return Sum(WaterAccount::kReceived) - Sum(WaterAccount::kGiven); }

double WaterBalance::Bound() const {
  using F = WaterAccount::Flow;
  // through leaves out kReceived and kGiven, so water handed between sub-models does not widen the
  // bound; change is the largest single storage change, not their sum. With 2000 mm through and a
  // change of 500 mm the bound is 0.05 + 1e-5 * 2500 = 0.075 mm.
  double through = 0.0, change = 0.0;
  for (const F f : {F::kPrecipitation, F::kInflow, F::kIceMelt, F::kSource, F::kFromGlaciers, F::kEvapotranspiration,
                    F::kOutflow, F::kAbstraction, F::kSink, F::kToGlaciers, F::kLeftModel})
    through += Sum(f);
  for (const Submodel& s : submodels_) change = std::max(change, std::fabs(s.storage - s.start));
  return kBoundMm + kBoundShare * (through + change);
}

void WaterBalance::ImpossibleInflow(const std::string& term, double mm, const std::string& where,
                                    const StepDate& date) {
  // An empty term means nothing was reported yet. The first report fixes term, place and date;
  // later ones of the same term only add to mm and steps, and those of another term are dropped.
  if (impossible_.term.empty()) impossible_ = {term, where, date, 0.0, 0};
  if (term != impossible_.term) return;
  impossible_.mm += mm;
  ++impossible_.steps;
}

std::string WaterBalance::Cause() const {
  std::vector<std::string> causes;
  if (!impossible_.term.empty())
    causes.push_back("the " + impossible_.term + " is impossible (" + FormatText("%.4f", impossible_.mm) +
                     " mm over the catchment, the first at " + ShownDate(impossible_.first) + ": " +
                     impossible_.where + ")");
  // A bound of 0.075 mm makes this limit 0.0075 mm.
  const double most = kOwnShare * Bound();
  std::vector<const Submodel*> open;
  for (const Submodel& s : submodels_)
    if (std::fabs(s.Error()) > most) open.push_back(&s);
  // Equal errors stay in the order of submodels_. The pointers hold because nothing is appended to
  // submodels_ in this method.
  std::stable_sort(open.begin(), open.end(), [](const Submodel* a, const Submodel* b) {
    return std::fabs(a->Error()) > std::fabs(b->Error());
  });
  for (const Submodel* s : open)
    causes.push_back("the balance of " + s->name + " does not close (" + FormatText("%.3g", s->Error()) + " mm)");
  if (std::fabs(Unmatched()) > most)
    causes.push_back("the water handed from one sub-model to the next does not match (" +
                     FormatText("%.3g", Unmatched()) + " mm more taken than given)");
  if (causes.empty())
    return "the balance of every sub-model and of the water handed between them closes (within " +
           FormatText("%.3g", most) + " mm)";
  std::string text;
  for (const std::string& c : causes) text += (text.empty() ? "" : "; ") + c;
  return text;
}

void WaterBalance::EndStep(const StepDate& date) {
  if (past_.reached || submodels_.empty()) return;
  const double error = Error();
  // An error equal to the bound still passes, while a NaN fails the comparison and is recorded as
  // beyond it.
  if (std::fabs(error) <= Bound()) return;
  // The cause is kept as text now, because the sums go on growing and a later call to Cause could
  // name other sub-models.
  past_ = {true, date, error, Cause()};
}

WaterBalance::Totals WaterBalance::Total() const {
  Totals t;
  WaterAccount all;
  for (const Submodel& s : submodels_) {
    // A storage counts with the larger of its opening content and its capacity, and with no less
    // than 0: a start of 20 mm and a capacity of 50 mm give 50 mm.
    t.held += std::max({s.start, s.capacity, 0.0});
    for (size_t f = 0; f < s.sums.size(); ++f) all.flow[f] += s.sums[f];
  }
  t.in = all.In();
  t.out = all.Out();
  return t;
}

bool WaterBalance::OutflowBeyondEverything() const {
  const Totals t = Total();
  // The bound serves as slack: with 10 mm in, 50 mm held and a bound of 0.051 mm, the outflow must
  // pass 60.051 mm.
  return t.out > t.in + t.held + Bound();
}

// Does not test the condition itself, so the text holds only where OutflowBeyondEverything is true
// for the same accounts.
std::string WaterBalance::MadeWater(const StepDate& date) const {
  const Totals t = Total();
  return "the water balance of the run: by the end of the step " + ShownDate(date) + ", " + FormatText("%.4f", t.out) +
         " mm left the catchment, more than the " + FormatText("%.4f", t.in) + " mm that came in and the " +
         FormatText("%.4f", t.held) + " mm its storages held at the start or could hold: water made from nothing; " +
         Cause() + "; the run ends here, without states";
}

double WaterBalance::RoundOff() const {
  const Totals t = Total();
  double held = 0.0;
  for (const Submodel& s : submodels_) held += std::max({std::fabs(s.start), std::fabs(s.storage), s.capacity});
  // The 1.0 leaves a limit of 1e-9 mm when no water has moved yet. With 900 mm in, 700 mm out and
  // 400 mm held it is 2001 * 1e-9, about 2e-6 mm.
  return kRoundOffShare * (1.0 + t.in + t.out + held);
}

const WaterBalance::Submodel* WaterBalance::BelowZero() const {
  // an inflow no catchment can have (rain below 0) that the sub-models passed on takes its stores below 0
  // with it: named as the cause in its own WARNING, the run going on
  if (!impossible_.term.empty()) return nullptr;
  const double most = RoundOff();
  // Returns the first match in the order of submodels_, not the lowest storage.
  for (const Submodel& s : submodels_)
    if (s.keeps && !s.fromChanges && s.storage < -most) return &s;
  return nullptr;
}

bool WaterBalance::StorageBelowZero() const { return BelowZero() != nullptr; }

std::string WaterBalance::NegativeStorage(const StepDate& date) const {
  const Submodel* s = BelowZero();
  if (s == nullptr) return "";
  return "the water balance of the run: by the end of the step " + ShownDate(date) + ", " + s->name + " holds " +
         FormatText("%.4f", s->storage) + " mm over the catchment (" + FormatText("%.4f", s->start) +
         " mm at the start), less than nothing: it gave water it never had, water made from nothing; " + Cause() +
         "; the run ends here, without states";
}

std::string WaterBalance::Entry() const {
  using F = WaterAccount::Flow;
  const auto mm = [](double v) { return FormatText("%.4f", v); };
  // the sub-models a term of theirs comes from, where it is not 0
  const auto from = [&](F f) {
    std::string list;
    for (const Submodel& s : submodels_)
      if (s.sums[static_cast<size_t>(f)] != 0.0)
        list += (list.empty() ? " (" : ", ") + s.name + " " + mm(s.sums[static_cast<size_t>(f)]);
    return list.empty() ? list : list + ")";
  };
  // the terms that only some runs have, where they are not 0
  const auto term = [&](F f, const char* label) {
    return Sum(f) != 0.0 ? ", " + std::string(label) + " " + mm(Sum(f)) + from(f) : std::string();
  };
  const Totals t = Total();
  std::string text = "INFO: water balance of the run [mm over the catchment]: in " + mm(t.in) + " (precipitation " +
                     mm(Sum(F::kPrecipitation)) + ", inflows " + mm(Sum(F::kInflow)) + ", ice and firn melt " +
                     mm(Sum(F::kIceMelt)) + ", sources " + mm(Sum(F::kSource)) + from(F::kSource) +
                     term(F::kFromGlaciers, "freed by the glaciers' yearly update") + "); out " + mm(t.out) +
                     " (evapotranspiration " + mm(Sum(F::kEvapotranspiration)) + ", outflow " + mm(Sum(F::kOutflow)) +
                     ", abstractions " + mm(Sum(F::kAbstraction)) + ", sinks " + mm(Sum(F::kSink)) + from(F::kSink) +
                     term(F::kToGlaciers, "taken by the glaciers' yearly update") +
                     term(F::kLeftModel, "left the model where its sub-models end") + "); change of storage";
  double change = 0.0;
  std::string storages;
  // A term set up as keeping no water is still listed once its start or storage is not 0, so the
  // parts shown account for the whole change printed before them.
  for (const Submodel& s : submodels_) {
    change += s.storage - s.start;
    // every sub-model that keeps water, 0 or not: none is left out
    if (s.keeps || s.start != 0.0 || s.storage != 0.0)
      storages += (storages.empty() ? "" : ", ") + s.name + " " + mm(s.storage - s.start);
  }
  return text + " " + mm(change) + " (" + storages + "); error " + FormatText("%.3g", Error()) + " mm (bound " +
         FormatText("%.3g", Bound()) + " mm)";
}

std::string WaterBalance::InflowWarning() const {
  if (impossible_.term.empty()) return "";
  return "WARNING: the " + impossible_.term + " of the run is impossible: " + FormatText("%.4f", impossible_.mm) +
         " mm over the catchment in " + std::to_string(impossible_.steps) + " steps, the first at " +
         ShownDate(impossible_.first) + ": " + impossible_.where + "; the sub-models took it as it was";
}

// States error and cause as they are at the call. Warning sets them beside the ones frozen in
// past_, and the two may differ.
std::string WaterBalance::Beyond() const {
  return "its error is " + FormatText("%.3g", Error()) + " mm over the catchment, beyond the bound of " +
         FormatText("%.3g", Bound()) + " mm; " + Cause();
}

std::string WaterBalance::Warning() const {
  if (!past_.reached) return "";
  return "WARNING: the water balance of the run does not close: " + Beyond() +
         ", and the error first lay beyond the bound after the step " + ShownDate(past_.date) + " (" +
         FormatText("%.3g", past_.error) + " mm: " + past_.cause + ")";
}

std::string WaterBalance::Failure() const {
  // Rests on the flag EndStep set, not on a fresh comparison, so one step beyond the bound is
  // enough.
  return past_.reached ? "the water balance of the run failed: " + Beyond() : std::string();
}
