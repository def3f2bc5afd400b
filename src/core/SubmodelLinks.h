#pragma once
// Records that the sub-models hand to one another through the application.
#include <cctype>
#include <cstdint>
#include <string_view>

#include "core/FlowTimeZone.h"
#include "core/LayeredSnowProperties.h"
#include "core/RiverExchangeRecord.h"
#include "core/RoutingTargetTable.h"
#include "core/SubbasinAreaShares.h"
#include "core/TracerSubbasinTable.h"
#include "core/ZoneTable.h"

// A sub-model's place in the run's water balance (core/WaterBalance.h), as
// its header declares it (`kWater`) beside what it takes and offers: one that
// keeps water of its own (stores, or hands it on) accounts for it in every
// step (teilmodellklasse::AccountWater), and the balance takes every such
// sub-model of the application's list; one that only computes rates does not.
// The list holds the two to each other when it is compiled.
enum class Water : uint8_t {
  kNone,  // computes rates and corrections: no water of its own
  kKept,
};

// How a declared input reaches its sub-model.
enum class Reach : uint8_t {
  kHanded,  // the application's wiring table hands it (a row names it)
  kByName,  // the sub-model looks the grid up in the store (teilmodellklasse::FindInput)
};

// What a sub-model that reads a shared grid sees of the values another
// sub-model writes into it during the run; the order of the time loop
// decides. Between the soil, the surface routing and the groundwater, which
// take their sub-steps in turn, a step is a sub-step.
enum class Sees : uint8_t {
  kThisStep,    // it reads after the writer wrote in the step
  kStepBefore,  // it reads before the writer writes: what the writer left in the step before
  kBoth,        // the step before in a part of its step before the writer's, this step in one after
  kSetUp,       // the writer changes it once, while it is set up: what every step reads
  kNothing,     // it looks the grid up but never reads what the writer left there
};

// One item a sub-model takes from others or offers them, as its header
// declares it (`Inputs`, `Outputs`): handed by the application's wiring
// table, or a grid another sub-model registered that the sub-model looks up
// by name. A sub-model that changes a grid it does not own (another's, or a
// shared input of the set-up or the meteorology) declares it as written; one
// that reads a shared grid another sub-model declares written names that
// writer and what it sees of its values.
struct HandOff {
  const char* what;  // as the wiring table names it; by name: the grid's name
  const char* form;  // "grid", "record", "flag" or "value"
  const char* name;  // the grid's name constant, else the getter or setter
  const char* unit;
  Reach reach = Reach::kHanded;
  bool writes = false;        // the sub-model changes the grid too (in-out)
  const char* producer = "";  // by name: the section that registers the grid ("": the set-up or the meteorology)
  bool perLayer = false;      // by name: the name followed by a layer number
  const char* writer = "";    // a shared grid: the section of the sub-model that rewrites it during the run
  Sees sees = Sees::kNothing;  // ... and what this one sees of the writer's values
};

// A grid of producer the sub-model looks up by name and reads.
constexpr HandOff ReadsGrid(const char* producer, const char* name) {
  return {name, "grid", name, "", Reach::kByName, false, producer};
}
// The same for the grids of every layer (name + layer number).
constexpr HandOff ReadsLayers(const char* producer, const char* name) {
  return {name, "grid", name, "", Reach::kByName, false, producer, true};
}
// A grid of producer the sub-model looks up by name, reads and changes.
constexpr HandOff WritesGrid(const char* producer, const char* name) {
  return {name, "grid", name, "", Reach::kByName, true, producer};
}
constexpr HandOff WritesLayers(const char* producer, const char* name) {
  return {name, "grid", name, "", Reach::kByName, true, producer, true};
}
// A shared grid of the set-up or the meteorology that the sub-model `writer`
// declares it writes during the run, which this one looks up by name (a
// plain lookup or FindInput) and reads: the writer's values it sees.
constexpr HandOff ReadsRewritten(const char* writer, const char* name, Sees sees) {
  return {name, "grid", name, "", Reach::kByName, false, "", false, writer, sees};
}
constexpr HandOff ReadsRewrittenLayers(const char* writer, const char* name, Sees sees) {
  return {name, "grid", name, "", Reach::kByName, false, "", true, writer, sees};
}

// Whether the grid `grid` is the one a by-name declaration means: its name,
// its name with a layer number (perLayer), or its form with a number for each
// "%d" and the producer's section for "%s".
inline bool NamesGrid(const HandOff& declared, std::string_view grid) {
  std::string_view name = declared.name;
  if (declared.perLayer) {
    if (grid.size() <= name.size() || grid.substr(0, name.size()) != name) return false;
    for (const char ch : grid.substr(name.size()))
      if (!std::isdigit(static_cast<unsigned char>(ch))) return false;
    return true;
  }
  size_t g = 0;
  for (size_t n = 0; n < name.size(); ++n) {
    if (name[n] == '%' && n + 1 < name.size() && (name[n + 1] == 'd' || name[n + 1] == 's')) {
      const size_t start = g;
      if (name[++n] == 'd') {
        while (g < grid.size() && std::isdigit(static_cast<unsigned char>(grid[g]))) ++g;
        if (g == start) return false;
        continue;
      }
      const std::string_view producer = declared.producer;
      if (producer.empty() || grid.substr(g, producer.size()) != producer) return false;
      g += producer.size();
      continue;
    }
    if (g >= grid.size() || grid[g] != name[n]) return false;
    ++g;
  }
  return g == grid.size();
}
