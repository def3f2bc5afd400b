#pragma once
// The substances a run transports with the water, as declared once in the
// control file and read by every sub-model that sets up tracer records.
#include <cstdint>
#include <string>
#include <vector>

struct TracerDefinition {
  static constexpr double kNoHalfTime = -9999.0;

  std::string tag;  // three characters, lower case, padded with "_"
  int32_t radioactive = 0;
  int32_t evaporating = 0;
  double min_conc = 0.0;
  double max_conc = 0.0;
  double half_time = kNoHalfTime;  // days
  double gwini = 0.0;
  double soilini = 0.0;
  // The decay per time step depends on each sub-model's own interval, so it
  // lives in the sub-model's tracer record, not here.
  std::string path;  // prefix of the tracer's output file names
  std::string statext;
  std::string gridext;
  int32_t statcode = 0;
  int32_t gridcode = 0;
};

// Tracers 1..count; element 0 is not used.
using tracer_info_table = std::vector<TracerDefinition>;
