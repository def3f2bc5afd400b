#pragma once
// A set-up object over a control file of the fuzz input, released when the
// read ends.
#include <functional>
#include <string>

#include "core/GridStore.h"
#include "fuzz/FuzzSupport.h"
#include "io/StatisticsTable.h"
#include "setup/defaultini.h"

namespace kavro_fuzz {

// Makes the set-up object over the control file and runs read on it under
// the rule of ExpectCleanEnd.
inline void ReadSetup(const std::string& control, const std::function<void(defaultini&)>& read) {
  ExpectCleanEnd([&] {
    GridStore store;
    StatisticsTable statistics;
    int32_t error = 0;
    defaultini setup(error, Log(), control, &statistics, 200, 2, &store);
    ReleaseAtEnd release(setup);
    read(setup);
  });
}

}  // namespace kavro_fuzz
