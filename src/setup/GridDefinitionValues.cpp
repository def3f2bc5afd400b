/*
 * Judges the numbers of a grid definition line and ends the set-up through ThrowFatal when one
 * cannot be used. Check tests the size of the value first, whatever the grid, and then compares it
 * with the range that Accepted finds in the constant table kGrids. CheckFillCode does not consult
 * that table. No state is kept between calls.
 */
#include "setup/GridDefinitionValues.h"

#include <cmath>
#include <string>
#include <utility>

#include "core/ModelError.h"
#include "setup/SetupGridNames.h"
#include "surface/SurfaceGridNames.h"
#include "tables/TablesGridNames.h"

namespace griddefinition {

namespace {

using sectionlines::Values;

// Grids whose name begins with the key (the aquifer grids carry their layer's number).
constexpr std::pair<std::string_view, Values> kGrids[] = {
    // a negative depth of ponds, aquifer or conductivity would make water where the cell has none
    {gridname::kMaxPondingStorage, Values::AtLeast(0)},
    {gridname::kAquiferThickness, Values::AtLeast(0)},
    {gridname::kAquiferConductivityX, Values::AtLeast(0)},
    {gridname::kAquiferConductivityY, Values::AtLeast(0)},
    {gridname::kAlbedo, Values::Between(0, 1)},
    // water on the surface below 0 is water taken from nowhere
    {gridname::kSurfaceStorageSiltingUp, Values::AtLeast(0)},
};

}  // namespace

// A key ending in "_" matches as a prefix, so "gw_k_x_3" takes the range of "gw_k_x_"; other keys
// must match the whole name.
Values Accepted(std::string_view internalName) {
  for (const auto& [name, values] : kGrids)
    if (internalName == name || (name.back() == '_' && internalName.starts_with(name))) return values;
  return {};
}

void Check(DiagnosticsLog& log, std::string_view internalName, double value, const sectionlines::Place& place,
           bool used) {
  // Separators at the end are cut from the quoted text: "0.5;" is shown as "0.5".
  std::string_view shown = place.shown;
  while (!shown.empty() && (shown.back() == ';' || shown.back() == ',')) shown.remove_suffix(1);
  const std::string head = "error in control file " + place.where + ": " + place.section + " default value of " +
                           std::string(internalName) + " is " + std::string(shown.substr(0, 60));
  // Written as a negated comparison so that NaN is refused too; this test does not depend on used.
  if (!(std::fabs(value) <= kLargest))
    ThrowFatal(log, errc::kValueMissing, head, "; no grid holds a value beyond 1e15 in size");
  const Values accepted = Accepted(internalName);
  // A default that no cell takes may lie outside the range: an albedo of 1.5 passes when used is
  // false.
  if (used && !accepted.Any() && !accepted.Holds(value))
    ThrowFatal(log, errc::kValueMissing, head, "; it must be ", accepted.Text());
}

void CheckFillCode(DiagnosticsLog& log, std::string_view internalName, int32_t fillCode,
                   const sectionlines::Place& place) {
  if (fillCode >= 0 && fillCode <= 2) return;
  ThrowFatal(log, errc::kValueMissing, "error in control file ", place.where, ": ", place.section, " fill code of ",
             internalName, " is ", fillCode,
             "; it must be 0, 1 or 2 (fill code: 0 no hole filling, 1 fill from neighbours, 2 fill with the default "
             "value)");
}

}  // namespace griddefinition
