#pragma once
// A sub-model's state of one tracer: stored concentration and flux grids in
// the grid store and a statistics file of per-zone concentrations.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/ZoneTable.h"
#include "core/memory_handling.h"
#include "io/zonalstatistic.h"

struct TracerRecord {
  std::vector<ZoneRecord> zoneSums;  // 0..zone count; lent to the statistic
  std::unique_ptr<zonalstatistic> statistic;
  std::string statisticsFileName;
  std::string storageFileName;
  int32_t storagePosition = 0;
  int32_t fluxPosition = 0;
  Matrix storage = nullptr;  // registered as "concstor_tracer_<k>_<module>"
  Matrix flux = nullptr;     // registered as "concflux_tracer_<k>_<module>"
  // Concentration of the water reaching the sub-model, linked by its own
  // tracer set-up (another module's flux grid or the input data); not owned.
  Matrix input = nullptr;
  // Remaining share after one of this sub-model's time steps; 1 for a
  // tracer that does not decay.
  double decayFactor = 1.0;
};
