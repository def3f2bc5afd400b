#pragma once
// The value a grid's definition line gives the cells of its grid (the
// default value of a standard or a variable grid): a number a catchment's grid
// can hold, and for a few grids a value their sub-models can compute with.
#include <cstdint>
#include <string_view>

#include "core/DiagnosticsLog.h"
#include "core/SectionLines.h"

namespace griddefinition {

// Beyond this size a double no longer resolves the unit: a storage of it
// loses every millimetre the run adds, and no grid of a catchment holds one.
inline constexpr double kLargest = 1e15;

// The values a grid of this internal name takes ("0 or above" for the most
// water that ponds on a cell); everything for the other grids.
sectionlines::Values Accepted(std::string_view internalName);

// Ends the set-up (code 17) on a value beyond kLargest, or, where the cells
// take it (used), outside the grid's values; the entry names the control
// file, the line, the grid and the value.
void Check(DiagnosticsLog& log, std::string_view internalName, double value, const sectionlines::Place& place,
           bool used);

// Ends the set-up (code 17) on a fill code other than 0, 1 and 2: the grid
// reader fills no hole for one, as for 0, and the holes it was meant to fill
// would meet the sub-models as nodata. The entry names the control file, the
// line, the grid and the code, and the three codes.
void CheckFillCode(DiagnosticsLog& log, std::string_view internalName, int32_t fillCode,
                   const sectionlines::Place& place);

}  // namespace griddefinition
