// Who hands what to whom: the sub-models in one ordered list, the one table
// of hand-offs from a producer's output to a consumer's input, the choice of
// the water reaching the ground, and the check that every active consumer got
// what it needs before the first step.
#include <algorithm>
#include <type_traits>

#include "core/ModelError.h"
#include "app/ModellApplication.h"
#include "base/MemoryExhaustion.h"
#include "core/SubmodelSections.h"
#include "core/WaterPath.h"
#include "evapotranspiration/expokorrklasse.h"
#include "evapotranspiration/interzeptionsmodellklasse.h"
#include "evapotranspiration/irrigationclass.h"
#include "evapotranspiration/verdunstungsmodellklasse.h"
#include "groundwater/gwflowclass.h"
#include "io/SpecialOutputClass.h"
#include "meteo/RegionalSuperposition.h"
#include "meteo/InterpolationCellsPool.h"
#include "meteo/meteointerpol.h"
#include "meteo/precicorrclass.h"
#include "routing/abflussmodellklasse.h"
#include "setup/defaultini.h"
#include "setup/tracer_ini_class.h"
#include "snow/schneemodellklasse.h"
#include "surface/siltingupclass.h"
#include "surface/surfaceroutingclass.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace {

// Builds a model object; a failure that is no error code of ours becomes 103,
// except exhausted memory, which the set-up reports charged to `what`.
template <class T, class... Args>
std::unique_ptr<T> Construct(const std::string& what, Args&&... args) {
  // This has to be a named local: it lives until the function returns and so covers the whole
  // construction. An unnamed temporary would be gone before the object is built.
  const AllocationStage stage(what);
  std::unique_ptr<T> made;
  // The lambda returns nothing, so the new object leaves through `made`, captured by reference.
  // The arguments are forwarded, which may move from them, so the lambda is good for one run only.
  RunWithErrorCode([&] { made = std::make_unique<T>(std::forward<Args>(args)...); });
  return made;
}

// Text for the allocation stage of a sub-model: "special_output" gives: the model object
// "special_output".
std::string ModelObject(const char* section) { return std::string("the model object \"") + section + "\""; }

// Section names: how the table names producers and consumers.
using namespace section;

// What a row hands when the value is a flag or a number, not a pointer.
const void* Value() {
  // Static, so that the address stays valid after the return. The number itself is not read: Wire
  // only tests the pointer for null, and NoteHandedGrids finds no grid whose data lie at this
  // address.
  static const int handed = 1;
  return &handed;
}

// The hand of a row: what the producer's getter gives, given to the
// consumer's setter; it reports what it handed (Value() for a flag or a value).
template <class P, class C, class Get, class Set>
std::function<const void*()> Pass(const std::unique_ptr<P>& producer, Get get, const std::unique_ptr<C>& consumer,
                                  Set set) {
  // The unique_ptrs are captured by reference, not the models they hold: the table is made before
  // the sub-models are built, and both pointers are followed only when the hand runs. The
  // unique_ptrs must therefore outlive the row, and both models must exist by the time its stage
  // is wired.
  return [&producer, get, &consumer, set] {
    const auto handed = ((*producer).*get)();
    ((*consumer).*set)(handed);
    // A pointer is reported as it is, so a producer that gives null leaves the row marked as not
    // handed. A flag or a number always counts as handed, even false or 0, since the consumer did
    // learn the value.
    if constexpr (std::is_pointer_v<std::remove_const_t<decltype(handed)>>)
      return static_cast<const void*>(handed);
    else
      return Value();
  };
}

// Whether a sub-model of the list keeps water, as its class declares: one
// that does accounts for it, one that does not leaves AccountWater alone.
template <class Model>
constexpr bool KeepsWater() {
  // The type of a pointer to a member function names the class that declares the function. A model
  // that only inherits AccountWater therefore gives the base's type, and one that declares its own
  // gives a different type.
  constexpr bool accounts =
      !std::is_same_v<decltype(&Model::AccountWater), decltype(&teilmodellklasse::AccountWater)>;
  // Checked while compiling, for each model named in ListSubmodels: declaring kWater as kept
  // without an own AccountWater, or the reverse, stops the build.
  static_assert((Model::kWater == Water::kKept) == accounts,
                "a sub-model that keeps water (kWater) accounts for it (AccountWater), and only such a one");
  return Model::kWater == Water::kKept;
}

// Gives every model class the same function signature, so that the list can hold a plain function
// pointer. The cast is not checked at run time: an entry must pair its model with the Flush of
// that very class, as snow_ with Flush<schneemodellklasse>.
template <class Model>
void Flush(teilmodellklasse& model) {
  // The choice is made while compiling: a class with a callable FlushOutputs gets that, any other
  // must have FlushStatistics.
  if constexpr (requires(Model & m) { m.FlushOutputs(); })
    static_cast<Model&>(model).FlushOutputs();
  else
    static_cast<Model&>(model).FlushStatistics();
}

}  // namespace

// ------------------------------------------------------------------ the ordered list

void ModellApplication::ListSubmodels() {
  // the order of set-up: tracer records are made in it (irrigation first: the
  // snow takes the irrigation's tracer flux)
  submodels_ = {{
      {radiation_.get(), kRadiation, nullptr, false, true, KeepsWater<expokorrklasse>()},
      {superposition_.get(), "RegionalSuperposition", &Flush<RegionalSuperposition>, false, false,
       KeepsWater<RegionalSuperposition>()},
      {evapotranspiration_.get(), kEvapotranspiration, &Flush<verdunstungsmodellklasse>, false, true,
       KeepsWater<verdunstungsmodellklasse>()},
      {irrigation_.get(), kIrrigation, &Flush<irrigationclass>, true, true, KeepsWater<irrigationclass>()},
      {snow_.get(), kSnow, &Flush<schneemodellklasse>, true, true, KeepsWater<schneemodellklasse>()},
      {interception_.get(), kInterception, &Flush<interzeptionsmodellklasse>, true, true,
       KeepsWater<interzeptionsmodellklasse>()},
      {siltingUp_.get(), kSiltingUp, &Flush<siltingupclass>, true, false, KeepsWater<siltingupclass>()},
      {groundwater_.get(), kGroundwater, &Flush<gwflowclass>, true, true, KeepsWater<gwflowclass>()},
      {unsatzone_.get(), kSoil, &Flush<unsatzonmodellklasse>, true, true, KeepsWater<unsatzonmodellklasse>()},
      {surfaceRouting_.get(), kSurfaceRouting, &Flush<surfaceroutingclass>, true, false,
       KeepsWater<surfaceroutingclass>()},
      {routing_.get(), kRouting, &Flush<abflussmodellklasse>, false, true, KeepsWater<abflussmodellklasse>()},
  }};
}

// ------------------------------------------------------------------ the water reaching the ground

void ModellApplication::ChooseWaterPath() {
  // Fills one choice: the candidates are tried in their order and the first one found in the store
  // wins. With the names "", A, B and C, where A is not found and B stands at 17, position becomes
  // 17 and C is not looked up. If none is found, position is not above 0, which is what the
  // readers of a choice test.
  const auto choose = [this](WaterChoice& choice, const waterpath::Candidates& names) {
    choice.candidates = names;
    choice.position = 0;
    // The return in this loop leaves only the lambda, so the remaining choices are still made.
    for (const std::string& name : names)
      if (!name.empty() && (choice.position = setup_->FindGrid(name, true)) > 0) return;
  };
  // interceptionFirst_ must be set and interception_ built by now. The canopy's candidates depend
  // on RunsAfterSnow, a question of its own, and not on the negation of interceptionFirst_.
  choose(water_.ground, waterpath::Ground(interceptionFirst_));
  choose(water_.snow, waterpath::Snow(interceptionFirst_));
  choose(water_.canopy, waterpath::Canopy(interception_->RunsAfterSnow()));
}

// Names the water for the log and the error text: the internal name of the grid found, or else the
// list of what was tried. Candidates A, "", ungueltiger_Name and B give "none of A or B"; the
// placeholder name is left out here, though ChooseWaterPath does look it up.
std::string ModellApplication::WaterName(const WaterChoice& choice) const {
  if (choice.position > 0) return (*store_)[choice.position].internalName;
  std::string text;
  for (const std::string& name : choice.candidates)
    if (!name.empty() && name != "ungueltiger_Name") text += (text.empty() ? "" : " or ") + name;
  return "none of " + text;
}

// Rows with a water choice have an empty producer in the table, because which grid supplies them
// is known only after ChooseWaterPath.
std::string ModellApplication::ProducerName(const WiringRow& row) const {
  return row.water ? WaterName(*row.water) : std::string(row.producer);
}

// ------------------------------------------------------------------ the table

void ModellApplication::MakeWiringTable() {
  // `on` and `above` differ for a negative flow control: with -1 the model counts as on but not as
  // above. Both ask the model at the moment of the call, so a switch is not frozen when the table
  // is made, but the model must exist by then.
  const auto on = [](const auto& model) { return [&model] { return model->GetFlowControl() != 0; }; };
  const auto above = [](const auto& model) { return [&model] { return model->GetFlowControl() > 0; }; };
  const auto always = [] { return true; };
  const auto routingOn = [this] { return routing_->GetFlowControl() > 0; };
  const auto surfaceOn = [this] { return surfaceRouting_->GetFlowControl() > 0; };
  const auto layeredSnow = [this] { return unsatzone_->IsLayeredSnowActive(); };
  // the water path's rows hand the grid ChooseWaterPath found
  const auto water = [this](const WaterChoice& choice, auto model) {
    // The choice is captured by reference because its position is still unset when the table is
    // made; a copy would keep that state. `model` is a pointer to the member that holds the
    // consumer, so one lambda serves snow, canopy, silting-up and soil.
    return [this, &choice, model] {
      const Matrix grid = choice.position > 0 ? (*store_)[choice.position].data : nullptr;
      (this->*model)->SetWaterInput(grid);
      // The setter has been called with null too if no grid was found. Returning that null marks
      // the row as not handed, and the rows made with this lambda carry kGrid, so an active
      // consumer then ends the set-up in CheckRequiredInputs.
      return static_cast<const void*>(grid);
    };
  };
  using W = WiringStage;
  const int32_t kGrid = errc::kGridMissing;
  using et = verdunstungsmodellklasse;
  using snow = schneemodellklasse;
  using soil = unsatzonmodellklasse;
  using surface = surfaceroutingclass;
  using routing = abflussmodellklasse;
  using irrigation = irrigationclass;
  using groundwater = gwflowclass;
  // After the consumer, a row states when it applies, whether the consumer is on, the error code
  // if an active consumer gets nothing (0: it can do without) and the hand. A water choice and the
  // mark of a pure check may follow. Rows of one stage run in the order they stand here, so a new
  // row belongs after those it relies on.
  wiring_ = {
      {W::kEvapotranspiration, kRadiation, "radiation correction grid [-]", kEvapotranspiration, always,
       on(evapotranspiration_), 0,
       Pass(radiation_, &expokorrklasse::GetRadiationCorrectionGrid, evapotranspiration_,
            &et::SetRadiationCorrectionGrid)},
      {W::kSnow, kRadiation, "radiation correction grid [-]", kSnow, always, on(snow_), 0,
       Pass(radiation_, &expokorrklasse::GetRadiationCorrectionGrid, snow_, &snow::SetRadiationCorrectionGrid)},
      {W::kSnow, kSnow, "solid snow storage grid [mm]", kEvapotranspiration, always, on(evapotranspiration_), 0,
       Pass(snow_, &snow::GetSolidSnowStorage, evapotranspiration_, &et::SetSolidSnowStorage)},
      {W::kSnow, kSnow, "snow evaporates itself (value)", kEvapotranspiration, always, on(evapotranspiration_), 0,
       Pass(snow_, &snow::EvaporatesItsOwnSnow, evapotranspiration_, &et::SetSnowEvaporatesItself)},
      {W::kInterception, "", "water reaching the snow grid [mm]", kSnow, always, on(snow_), kGrid,
       water(water_.snow, &ModellApplication::snow_), &water_.snow},
      {W::kInterception, "", "water reaching the canopy grid [mm]", kInterception, always,
       on(interception_), kGrid, water(water_.canopy, &ModellApplication::interception_), &water_.canopy},
      {W::kSiltingUp, "", "water reaching the ground grid [mm]", kSiltingUp, always, above(siltingUp_),
       kGrid, water(water_.ground, &ModellApplication::siltingUp_), &water_.ground},
      {W::kSoil, "", "water reaching the ground grid [mm]", kSoil, always, on(unsatzone_), kGrid,
       water(water_.ground, &ModellApplication::unsatzone_), &water_.ground},
      // the glaciers' ice without the snow model: it takes the water the snow model would
      {W::kSoil, "", "water reaching the glaciers grid [mm]", kSoil,
       [this] { return snow_->GetFlowControl() <= 0 || snow_->GetGlacierShares() == nullptr; },
       [this] { return unsatzone_->GetFlowControl() != 0 && unsatzone_->HasStaticGlaciers(); }, 0,
       [this] {
         // The snow model's choice is used, not the soil's own ground water. The required code is
         // 0, so the glaciers may be left with a null grid without ending the run.
         const Matrix grid = water_.snow.position > 0 ? (*store_)[water_.snow.position].data : nullptr;
         unsatzone_->SetGlacierWaterInput(grid);
         return static_cast<const void*>(grid);
       },
       &water_.snow},
      {W::kLayeredSnow, kSoil, "heat transfer active (flag)", kSnow, always, on(snow_), 0,
       Pass(unsatzone_, &soil::IsHeatTransferActive, snow_, &snow::SetHeatTransferActive)},
      {W::kLayeredSnow, kSoil, "layered snow pack (record)", kSnow, always, on(snow_), 0,
       [this] {
         // The link is made in both cases, so that the snow model also learns that the pack is
         // inactive. Only an active pack counts as handed; otherwise the log shows "-" for this
         // row, which is no error as its code is 0.
         const bool active = unsatzone_->IsLayeredSnowActive();
         snow_->LinkLayeredSnow(active, unsatzone_->GetLayeredSnowProperties(),
                                unsatzone_->GetFreshSnowTemperatureOffset());
         return active ? Value() : nullptr;
       }},
      // a check, no hand-off: the pack takes its water from the snow model's storages alone (it looks the
      // grid up itself)
      {W::kLayeredSnow, kSnow, "total snow storage grid [mm]", kSoil, always, layeredSnow, soil::kNotLinked,
       [this] { return snow_->GetFlowControl() != 0 ? Value() : nullptr; }, nullptr, true},
      {W::kLayeredSnow, kSoil, "layered snow outcome (record) [mm]", kSnow, layeredSnow, on(snow_), 0,
       Pass(unsatzone_, &soil::GetLayeredSnowOutcome, snow_, &snow::SetLayeredSnowOutcome)},
      {W::kGroundwater, kGroundwater, "groundwater model active (flag)", kSoil, always, on(unsatzone_), 0,
       [this] {
         // Told in both cases, so that the soil model also learns of an inactive groundwater
         // model; the row therefore always counts as handed.
         unsatzone_->SetGroundwaterModelActive(groundwater_->GetFlowControl() != 0);
         return Value();
       }},
      {W::kGroundwater, kSoil, "time interval of the soil (value) [min]", kGroundwater, on(unsatzone_),
       on(groundwater_), 0, Pass(unsatzone_, &soil::TimeIntervalMinutes, groundwater_, &groundwater::SetSoilTimeInterval)},
      {W::kRunoffToSurface, kSoil, "baseflow (record) [m3/s]", kSurfaceRouting, surfaceOn, surfaceOn, 57,
       Pass(unsatzone_, &soil::GetBaseflow, surfaceRouting_, &surface::SetBaseflowInput)},
      {W::kRunoffToSurface, kSoil, "glacier runoff (record) [m3/s]", kSurfaceRouting, surfaceOn, surfaceOn, 0,
       Pass(unsatzone_, &soil::GetGlacierRunoff, surfaceRouting_, &surface::SetGlacierRunoff)},
      {W::kRunoffToSurface, kSoil, "direct runoff recession constants (record) [min]", kSurfaceRouting, surfaceOn,
       surfaceOn, 57, Pass(unsatzone_, &soil::GetDirectRunoffRecession, surfaceRouting_, &surface::SetDirectRunoffRecession)},
      {W::kRunoffToSurface, kSoil, "interflow recession constants (record) [min]", kSurfaceRouting, surfaceOn,
       surfaceOn, 57, Pass(unsatzone_, &soil::GetInterflowRecession, surfaceRouting_, &surface::SetInterflowRecession)},
      {W::kRunoffToRouting, kSurfaceRouting, "surface routing active (flag)", kSoil, surfaceOn, on(unsatzone_), 0,
       [this] {
         // The constant 1 is enough because the row applies only with surface routing on. With it
         // off the setter is not called, and the soil model keeps the state it had.
         unsatzone_->SetSurfaceRoutingActive(1);
         return Value();
       }},
      {W::kRunoffToRouting, kSurfaceRouting, "total runoff (record) [m3/s]", kRouting,
       [surfaceOn, routingOn] { return surfaceOn() && routingOn(); }, routingOn, routing::kNoRunoff,
       Pass(surfaceRouting_, &surface::GetTotalRunoff, routing_, &routing::SetTotalRunoff)},
      {W::kRunoffToRouting, kSoil, "total runoff (record) [m3/s]", kRouting,
       [surfaceOn, routingOn] { return !surfaceOn() && routingOn(); }, routingOn, routing::kNoRunoff,
       Pass(unsatzone_, &soil::GetTotalRunoff, routing_, &routing::SetTotalRunoff)},
      {W::kLakes, "", "water reaching the ground grid (lakes) [mm]", kRouting, always, routingOn, 0,
       [this] {
         // the lakes ask for their water only when they are on
         routing_->InitLakes(water_.ground.candidates, water_.ground.position);
         // InitLakes received the names and the position, not the data. The grid is returned only
         // for the record: it shows the row as handed and lets NoteHandedGrids count the routing
         // as a reader of it.
         return water_.ground.position > 0 ? static_cast<const void*>((*store_)[water_.ground.position].data)
                                           : nullptr;
       },
       &water_.ground},
      {W::kRiver, kIrrigation, "irrigation demand (record) [m3/s]", kRouting, routingOn, routingOn, 0,
       Pass(irrigation_, &irrigation::GetIrrigationDemand, routing_, &routing::SetIrrigationDemand)},
      {W::kRiver, kSoil, "river exchange (record) [m3/s]", kGroundwater, routingOn, on(groundwater_), 0,
       Pass(unsatzone_, &soil::GetRiverExchange, groundwater_, &groundwater::SetRiverExchange)},
      {W::kRiver, kSoil, "river exchange (record) [m3/s]", kRouting, routingOn, routingOn, 0,
       Pass(unsatzone_, &soil::GetRiverExchange, routing_, &routing::SetRiverExchange)},
      {W::kRiver, kRouting, "time interval of the rivers (value) [min]", kSoil, routingOn, on(unsatzone_), 0,
       Pass(routing_, &routing::TimeIntervalMinutes, unsatzone_, &soil::SetRiverTimeInterval)},
      {W::kIrrigationFromSoil, kSoil, "river exchange (record) [m3/s]", kIrrigation, always, on(irrigation_), 0,
       Pass(unsatzone_, &soil::GetRiverExchange, irrigation_, &irrigation::SetRiverExchange)},
      {W::kIrrigationFromSoil, kSoil, "total runoff (record) [m3/s]", kIrrigation, always, on(irrigation_), 0,
       Pass(unsatzone_, &soil::GetTotalRunoff, irrigation_, &irrigation::SetTotalRunoff)},
      {W::kIrrigationFromRouting, kRouting, "maximum irrigation from rivers and reservoirs (record) [m3/s]",
       kIrrigation, always, on(irrigation_), irrigation::kRoutingMissing,
       [this] {
         // Both tables travel in one call, the rivers' first. If either is null the row counts as
         // not handed, although the setter has run, and active irrigation then ends the set-up
         // with kRoutingMissing.
         TracerSubbasinTable* fromReservoirs = routing_->GetMaxIrrigFromReservoirs();
         TracerSubbasinTable* fromRivers = routing_->GetMaxIrrig();
         irrigation_->SetMaxIrrig(fromRivers, fromReservoirs);
         return fromRivers && fromReservoirs ? Value() : nullptr;
       }},
      {W::kIrrigationFromRouting, kRouting, "routing targets (record)", kIrrigation, always, on(irrigation_),
       irrigation::kRoutingMissing, Pass(routing_, &routing::GetRoutingTarget, irrigation_, &irrigation::SetRoutingTarget)},
      {W::kIrrigationFromRouting, kRouting, "sub-basin area shares (record) [-]", kIrrigation, always,
       on(irrigation_), irrigation::kRoutingMissing,
       Pass(routing_, &routing::GetAreaShares, irrigation_, &irrigation::SetAreaShares)},
      {W::kGroundwaterRunoff, kSoil, "total runoff (record) [m3/s]", kGroundwater, always, on(groundwater_), 0,
       Pass(unsatzone_, &soil::GetTotalRunoff, groundwater_, &groundwater::SetTotalRunoff)},
      {W::kSnowRunoff, kSoil, "total runoff (record) [m3/s]", kSnow, above(snow_), above(snow_), 0,
       Pass(unsatzone_, &soil::GetTotalRunoff, snow_, &snow::SetTotalRunoff)},
      {W::kSnowRunoff, kSnow, "glacier shares of the sub-basins (record) [-]", kSoil, above(snow_), on(unsatzone_),
       0,
       [this] {
         // the sub-basins whose glacier runoff the soil model adds to
         const SubbasinGlacierShares* shares = snow_->GetGlacierShares();
         // Null shares are not passed on, so the soil model keeps what it had. The row then shows
         // as not handed, without an error.
         if (shares) unsatzone_->SetGlacierShares(shares);
         return static_cast<const void*>(shares);
       }},
  };
}

// Lists the hand-offs without needing a single sub-model: making the table only stores lambdas and
// references, and nothing here runs them. The producer is taken as it stands in the row, so water
// rows have an empty one.
std::vector<ModellApplication::WiringLink> ModellApplication::WiringLinks() {
  if (wiring_.empty()) MakeWiringTable();
  std::vector<WiringLink> links;
  for (const WiringRow& row : wiring_)
    links.push_back({row.producer, row.output, row.consumer, StageName(row.stage), row.requiredCode, row.check});
  return links;
}

// The names are for readers and not unique: both irrigation stages give "irrigation". The switch
// has no default, so a compiler with that warning on can point out a stage without a name.
const char* ModellApplication::StageName(WiringStage stage) {
  switch (stage) {
    case WiringStage::kEvapotranspiration: return "after evapotranspiration";
    case WiringStage::kSnow: return "after snow";
    case WiringStage::kInterception: return "after interception";
    case WiringStage::kSiltingUp: return "after silting-up";
    case WiringStage::kSoil: return "after soil";
    // Named after its place in the set-up: BuildModelObjects wires this stage once the lakes of
    // the evapotranspiration and the snow model have been read.
    case WiringStage::kLayeredSnow: return "after the lakes";
    case WiringStage::kGroundwater: return "after groundwater";
    case WiringStage::kRunoffToSurface: return "runoff (surface routing on)";
    case WiringStage::kRunoffToRouting: return "runoff (routing on)";
    case WiringStage::kLakes: return "lakes";
    case WiringStage::kRiver: return "river (routing on)";
    case WiringStage::kIrrigationFromSoil:
    case WiringStage::kIrrigationFromRouting: return "irrigation";
    case WiringStage::kGroundwaterRunoff: return "groundwater";
    case WiringStage::kSnowRunoff: return "snow (snow on)";
  }
  return "";
}

// Performs the hand-offs of one stage and notes the outcome in the rows, which the log, the check
// and the grid uses read afterwards. The caller must have built every model that the rows of this
// stage touch, including those asked only whether a row applies.
void ModellApplication::Wire(WiringStage stage) {
  for (WiringRow& row : wiring_) {
    // The stage is compared first on purpose: applies() may ask a model that is not built yet.
    // While evapotranspiration is wired, for example, the glacier row of the soil stage would
    // follow a null snow_. A row that does not apply keeps `made` unset and drops out of the log
    // and the check.
    if (row.stage != stage || !row.applies()) continue;
    row.made = true;
    // Despite its name this may also be the address of a record or the marker of Value(). It
    // serves as an identity to compare with, not as data to read.
    row.handedGrid = row.hand();
    row.handed = row.handedGrid != nullptr;
  }
}

void ModellApplication::WriteWiringTable() {
  *log_ << "DEBUG: wiring of the sub-models (producer: output -> consumer; -: nothing handed)";
  // "(off)" marks a consumer that is switched off, a closing "-" a row that handed nothing. Both
  // together are harmless, since the check passes over inactive consumers.
  for (const WiringRow& row : wiring_) {
    if (!row.made) continue;
    *log_ << "\n  " << ProducerName(row) << ": " << row.output << (row.check ? " (check)" : "") << " -> "
          << row.consumer << (row.consumerActive() ? "" : " (off)") << (row.handed ? "" : " -");
  }
  *log_ << DiagnosticsLog::kEndMarker;
}

// The first offending row in table order ends the set-up, so several missing inputs come to light
// one at a time. It can run only after all stages are wired, because a row not yet made is passed
// over in silence.
void ModellApplication::CheckRequiredInputs() {
  for (const WiringRow& row : wiring_) {
    // All four conditions must let the row through. Active snow with no water grid found, for
    // instance, was made, not handed, has kGridMissing and an active consumer: the error names the
    // candidates through ProducerName. With snow off the same row is ignored.
    if (!row.made || row.handed || row.requiredCode == 0 || !row.consumerActive()) continue;
    ThrowFatal(*log_, row.requiredCode, "the sub-model ", row.consumer, " is on but gets no ", row.output, " (from ",
               ProducerName(row), "): switch on what provides it or switch ", row.consumer, " off");
  }
}

// ------------------------------------------------------------------ set-up

int32_t ModellApplication::ResponseUnitMode() const {
  // 1 needs both a spin-up and a list with entries; a null or empty list gives 0. The
  // interpolations and the sub-models both take their mode from here, so spinUp_ and hruList_ must
  // be settled before either is built.
  return spinUp_ > 0 && hruList_ && hruList_->Count() > 0 ? 1 : 0;
}

// Builds one interpolation per variable, in the order of the settings. That order matters beyond
// here: OutboundExchange takes the date of the next record from the first of them.
void ModellApplication::BuildInterpolations() {
  // the station data drive the clock: without them there is no time step
  if (settings_.meteoCount < 1)
    ThrowFatal(*log_, errc::kValueMissing,
               "[meteo_data_count]: a run needs at least one meteorological variable, whose station data give the "
               "dates of the time steps");
  // One pool serves all interpolations. They get it as a raw pointer, while the application keeps
  // the ownership.
  interpolationCells_ = std::make_unique<InterpolationCellsPool>();
  // The names are counted from 1, so the last one is at meteoCount itself.
  for (int32_t i = 1; i <= settings_.meteoCount; ++i) {
    // Asked anew for every variable and tested before anything is built, so that no interpolation
    // is given a position at or beyond kFull.
    const int32_t p = store_->FirstFree();
    if (p >= GridStore::kFull)
      ThrowFatal(*log_, errc::kGridStoreFull, "no more free grids in memeory, (max. ", GridStore::kFull, ")!");
    const std::string& name = settings_.meteoNames[static_cast<size_t>(i)];
    // Passed on by reference, so that the constructor can report a failure without throwing. The
    // object exists even then, which is why the code must be tested before it is used.
    int32_t error = 0;
    auto object =
        Construct<meteointerpol>("the interpolation of " + name, error, *log_, *statistics_, StatisticsTable::kUsable,
                                 name, settings_, store_.get(), p, ResponseUnitMode(), hruList_.get());
    if (error != 0) throw ModelError(error);
    object->SetNoStationWarning(settings_.stationWarning);
    object->SetCellsPool(interpolationCells_.get());
    // Minutes become hours, and the decimal divisor keeps the fraction: 90 minutes give 1.5.
    object->SetTimeStep(settings_.stepEndShiftMinutes / 60.0);
    // the irrigation model writes the amounts: a cell without one is allowed; every other variable is computed with
    const bool amounts = name.find("irrigation_amounts") != std::string::npos;
    // Must come after the general station warning above, which it overrides for the irrigation
    // amounts. The name is searched for anywhere in the variable's name, so a longer name that
    // contains it counts as well.
    if (amounts) object->SetNoStationWarning(0);
    object->SetCellsWithoutValueRefused(!amounts);
    object->SetInitialised(1);
    meteo_.push_back(std::move(object));
  }
}

// Repeats one pattern: build a model, note its changes to the grids, then wire the stage whose
// models now all exist. The order carries meaning, since the rows follow pointers that stay null
// until their model is built. Moving a constructor means checking the rows of every stage in
// between.
void ModellApplication::BuildModelObjects(int argc, char** argv) {
  SubmodelSettings common = settings_.ForSubmodels(store_.get(), statistics_.get());
  common.hruList = hruList_.get();
  common.hruMode = ResponseUnitMode();
  // Needed before the first Wire: with an empty table Wire would hand nothing and report nothing.
  // The table is assigned as a whole, so a call of WiringLinks beforehand leaves no double rows.
  MakeWiringTable();

  int32_t error = 0;
  tracers_ =
      Construct<tracer_ini_class>("the tracer definitions", error, *log_, settings_.controlFileName, tracerCount_,
                                  tracerTable_, settings_.writeAsciiGrids, settings_.writeDoubleGrids,
                                  settings_.writeNetcdfGrids, settings_.initialStateDir, settings_.outputDir);
  if (error != 0) throw ModelError(error);
  tracers_->SetInitialised(1);

  superposition_ = Construct<RegionalSuperposition>(ModelObject("RegionalSuperposition"), *log_,
                                                    "RegionalSuperposition", common, settings_.regions);
  // Borrowed pointers; meteo_ remains the owner. BuildInterpolations must have run, or the
  // correction is given an empty list.
  std::vector<meteointerpol*> interpolations;
  for (auto& object : meteo_) interpolations.push_back(object.get());
  precipitationCorrection_ =
      Construct<precicorrclass>("the precipitation correction", *log_, settings_, store_.get(), interpolations);
  precipitationCorrection_->SetMaxElevation(setup_->GetMaxElevation());
  precipitationCorrection_->SetInitialised(1);

  // when a test keeps the grid uses: what a sub-model changed of the grids of others while it was set up
  const auto setUp = [this](const char* section) {
    if (store_->Uses().On()) store_->Uses().Checkpoint(*store_, section);
  };
  setUp("");  // what the set-up changed of the grids it looked up itself
  // each constructor may rely on the grids the ones before registered
  radiation_ = Construct<expokorrklasse>(ModelObject(kRadiation), *log_, kRadiation, common);
  radiation_->SetInitialised(1);
  setUp(kRadiation);
  evapotranspiration_ =
      Construct<verdunstungsmodellklasse>(ModelObject(kEvapotranspiration), *log_, kEvapotranspiration, common);
  setUp(kEvapotranspiration);
  Wire(WiringStage::kEvapotranspiration);
  snow_ = Construct<schneemodellklasse>(ModelObject(kSnow), *log_, kSnow, common);
  setUp(kSnow);
  Wire(WiringStage::kSnow);
  // Waits until here because the snow stage still hands evapotranspiration the snow storage and
  // the flag for snow that evaporates itself.
  evapotranspiration_->SetInitialised(1);

  interception_ = Construct<interzeptionsmodellklasse>(ModelObject(kInterception), *log_, kInterception, common);
  setUp(kInterception);
  // Must precede ChooseWaterPath, which picks the candidates for the ground and the snow by it.
  interceptionFirst_ = interception_->RunsBeforeSnow();
  // snow, canopy and the ground's water all exist now
  ChooseWaterPath();
  // Only now can the snow model, built earlier, get its water: which grid reaches it depends on
  // whether the canopy comes first.
  Wire(WiringStage::kInterception);
  siltingUp_ = Construct<siltingupclass>(ModelObject(kSiltingUp), *log_, kSiltingUp, common);
  setUp(kSiltingUp);
  Wire(WiringStage::kSiltingUp);

  // Read once and given to the soil, surface routing, groundwater, evapotranspiration and special
  // output, so that all of them divide the time step alike.
  const int32_t substeps = setup_->ReadSubstepCount();
  unsatzone_ = Construct<unsatzonmodellklasse>(ModelObject(kSoil), *log_, kSoil, common, substeps);
  unsatzone_->UpdateMaxPumping();
  setUp(kSoil);
  Wire(WiringStage::kSoil);
  dump_ = ReadDumpOptions(*log_, argc, argv);
  unsatzone_->SetDumpOptions(dump_);

  evapotranspiration_->ReadLakeParameters("[lake_model]");
  setUp(kEvapotranspiration);
  snow_->InitLakes("[lake_model]");
  setUp(kSnow);
  // Links soil and snow in both directions, so it needs both models. The table first tells the
  // snow model about the pack and only then hands it the pack's outcome.
  Wire(WiringStage::kLayeredSnow);
  setUp(kSnow);
  snow_->SetDumpOptions(dump_);

  surfaceRouting_ =
      Construct<surfaceroutingclass>(ModelObject(kSurfaceRouting), *log_, kSurfaceRouting, common, substeps);
  setUp(kSurfaceRouting);
  surfaceRouting_->SetDumpOptions(dump_);
  // irrigation, groundwater and routing count by the soil model's sub-basins
  // (without the soil model: the zones of the zone grid, the routing its own)
  ZoneTable* const soilZones = unsatzone_->GetZoneTable();
  // A copy, so that the exchange of the zones does not reach `common`, which the routing and the
  // special output still use unchanged.
  SubmodelSettings bySubbasin = common;
  if (soilZones != nullptr) bySubbasin.zones = soilZones;
  irrigation_ =
      Construct<irrigationclass>(ModelObject(kIrrigation), *log_, kIrrigation, bySubbasin, settings_.irrigation);
  setUp(kIrrigation);
  groundwater_ = Construct<gwflowclass>(ModelObject(kGroundwater), *log_, kGroundwater, bySubbasin, substeps);
  setUp(kGroundwater);
  evapotranspiration_->SetSubsteps(substeps);
  Wire(WiringStage::kGroundwater);
  // Filled already, although routing_ is still null, because the loop below needs the other
  // models. The routing's entry must therefore stay without the tracer mark; the routing gets its
  // tracers through RoutingSetup instead.
  ListSubmodels();
  for (const SubmodelEntry& entry : submodels_) {
    if (!entry.tracers) continue;
    entry.model->InitTracers(tracerCount_, tracerTable_, statistics_.get(), StatisticsTable::kUsable);
    setUp(entry.section);
  }
  for (teilmodellklasse* model : std::initializer_list<teilmodellklasse*>{interception_.get(), siltingUp_.get(),
                                                                          unsatzone_.get(), surfaceRouting_.get()})
    model->SetInitialised(1);

  // The soil model's read mode and storage file also govern the surface routing, the routing and
  // the snow, so that all start from the same stored state.
  const int32_t readMode = unsatzone_->GetStorageReadMode();
  const std::string& readModePlace = unsatzone_->GetStorageReadModePlace();
  const RoutingSetup routingSetup{settings_.startDate, tracerCount_, tracerTable_, readMode, soilZones};
  routing_ = Construct<abflussmodellklasse>(ModelObject(kRouting), *log_, kRouting, common, routingSetup);
  setUp(kRouting);
  // The entries hold plain pointers copied when the list is made. Without this second call the
  // routing's entry would stay null.
  ListSubmodels();
  const bool routingOn = routing_->GetFlowControl() > 0;
  // The surface routing gets the soil's runoff and recession constants before it reads its stored
  // state.
  Wire(WiringStage::kRunoffToSurface);
  if (surfaceRouting_->GetFlowControl() > 0)
    surfaceRouting_->ReadStorageFile(unsatzone_->GetStorageFileName(), readMode, readModePlace);
  setUp(kSurfaceRouting);
  // Exactly one source feeds an active routing: the surface routing if that is on, otherwise the
  // soil model. The two rows exclude each other.
  Wire(WiringStage::kRunoffToRouting);
  Wire(WiringStage::kLakes);
  setUp(kRouting);
  // The network is set up before the river stage, which takes the rivers' time interval from the
  // routing, and the stored state is read after it.
  if (routingOn) {
    routing_->InitialiseNetwork();
    Wire(WiringStage::kRiver);
    routing_->ReadStorageFile(unsatzone_->GetStorageFileName(), readMode, readModePlace);
    routing_->SetInitialised(1);
    setUp(kRouting);
  }
  // Outside the routing's condition, because irrigation takes the soil's records whether or not
  // there is routing. It is marked initialised only after the second irrigation stage.
  Wire(WiringStage::kIrrigationFromSoil);
  irrigation_->LinkSoilTracerStorage();
  setUp(kIrrigation);
  Wire(WiringStage::kIrrigationFromRouting);
  irrigation_->SetInitialised(1);
  Wire(WiringStage::kGroundwaterRunoff);
  groundwater_->SetInitialised(1);
  // Above 0, not merely different from 0: a snow model with a negative flow control gets its
  // earlier links but is neither wired here nor given a stored state.
  if (snow_->GetFlowControl() > 0) {
    Wire(WiringStage::kSnowRunoff);
    snow_->ReadStorageFile(unsatzone_->GetStorageFileName(), readMode, readModePlace);
    snow_->SetInitialised(1);
    setUp(kSnow);
  }

  specialOutput_ =
      Construct<SpecialOutputClass>(ModelObject("special_output"), *log_, "special_output", common, substeps);
  // Written before the check, so that the log already holds the whole wiring when a missing input
  // ends the run.
  WriteWiringTable();
  CheckRequiredInputs();
  NoteHandedGrids();
}

// Records which consumer was handed which grid of the store, and does nothing unless the uses are
// being kept. Only the pointer noted by Wire is at hand, so the grid is found by comparing
// addresses.
void ModellApplication::NoteHandedGrids() {
  GridUses& uses = store_->Uses();
  if (!uses.On()) return;
  for (const WiringRow& row : wiring_) {
    if (!row.made || row.handedGrid == nullptr) continue;
    // Covers the positions from 1 to kFull - 1. Records and the marker of Value() match no entry
    // and leave no trace; a grid is noted once per row, at its first match.
    for (int32_t p = 1; p < GridStore::kFull; ++p) {
      const GridStoreEntry& e = (*store_)[p];
      // Released entries are passed over, so that a use is not charged to a grid that has been
      // given up.
      if (e.InUse() && !e.released && e.data == row.handedGrid) {
        uses.Reach(GridUses::Kind::kHanded, row.consumer, *store_, p);
        break;
      }
    }
  }
}
