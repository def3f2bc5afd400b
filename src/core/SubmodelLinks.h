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

// The dump options of the command line.
struct DumpOptions {
  bool dumpMode = false;
  bool closeAfterDump = false;
  bool repairAfterDump = false;
  int64_t maxDumpFiles = 0;
};

// How a declared input reaches its sub-model.
enum class Reach : uint8_t {
  kHanded,  // the application's wiring table hands it (a row names it)
  kByName,  // the sub-model looks the grid up in the store (teilmodellklasse::FindInput)
};

// One item a sub-model takes from others or offers them, as its header
// declares it (`Inputs`, `Outputs`): handed by the application's wiring
// table, or a grid another sub-model registered that the sub-model looks up
// by name. A sub-model that changes a grid it does not own (another's, or a
// shared input of the set-up or the meteorology) declares it as written.
struct HandOff {
  const char* what;  // as the wiring table names it; by name: the grid's name
  const char* form;  // "grid", "record", "flag" or "value"
  const char* name;  // the grid's name constant, else the getter or setter
  const char* unit;
  Reach reach = Reach::kHanded;
  bool writes = false;        // the sub-model changes the grid too (in-out)
  const char* producer = "";  // by name: the section that registers the grid ("": the set-up or the meteorology)
  bool perLayer = false;      // by name: the name followed by a layer number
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
