#pragma once
// The cells of a hydrologic response unit take their master cell's results:
// the open part of a cell its master's open part, a glacier part its
// master's glacier part. A cell with a part that its master does not compute
// would take water no step computed, or lose what it receives.
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/DiagnosticsLog.h"
#include "core/ModelDomain.h"
#include "core/memory_handling.h"

struct HydrologicResponseUnitList;

// Ends the set-up with 1030 at the first member cell (in row order) whose glacier share and its master's make
// lacks(member's share, master's share) true, both clamped to 0..1. The entry names the definition of the units,
// the unit, both cells and shares, why (what the master does not compute) and the remedies.
void RefuseUnitCellsWithoutTheirPart(DiagnosticsLog& log, const HydrologicResponseUnitList& list, Matrix units,
                                     Matrix masters, Matrix glacier, std::string_view glacierName,
                                     const ModelDomain& domain, const std::function<bool(double, double)>& lacks,
                                     std::string_view why);
