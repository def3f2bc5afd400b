/*
 * Scans the model domain row by row and compares each member cell's glacier share with that of its
 * unit's master cell. The caller's predicate decides which pairs are unacceptable, and the first
 * such pair ends the set-up with a FATAL entry.
 */
#include "core/ResponseUnitParts.h"

#include <algorithm>

#include "core/HydrologicResponseUnit.h"
#include "core/ModelError.h"

namespace {
constexpr int kUnitCellWithoutItsPart = 1030;
}

void RefuseUnitCellsWithoutTheirPart(DiagnosticsLog& log, const HydrologicResponseUnitList& list, Matrix units,
                                     Matrix masters, Matrix glacier, std::string_view glacierName,
                                     const ModelDomain& domain, const std::function<bool(double, double)>& lacks,
                                     std::string_view why) {
  if (units == nullptr || masters == nullptr || glacier == nullptr) return;
  const double nodata = domain.Nodata();
  // The clamp turns a negative nodata value into a share of 0.
  const auto share = [&](int32_t r, int32_t c) { return std::clamp(glacier[r][c], 0.0, 1.0); };
  for (int32_t r = domain.FirstRow(); r <= domain.LastRow(); ++r)
    for (int32_t c = domain.FirstColumn(r); c <= domain.LastColumn(r); ++c) {
      // Only cells that hold nodata in the masters grid are checked as members.
      if (!domain.IsValid(r, c) || masters[r][c] != nodata) continue;
      const double unit = units[r][c];
      // a cell without a unit is refused where the units are copied
      if (!(unit >= 1.0 && unit < static_cast<double>(list.Count()) + 1.0)) continue;
      const HydrologicResponseUnit& u = list[static_cast<size_t>(unit)];
      const double own = share(r, c), master = share(u.row, u.col);
      if (!lacks(own, master)) continue;
      ThrowFatal(log, kUnitCellWithoutItsPart, "the hydrologic response unit ", unit, " (its classes or code \"",
                 u.name, "\") of [SpinUp]", list.origin,
                 " holds the cell at row=", r, " and col=", c, " with a glacier share of ", own, " (", glacierName,
                 "), but its master cell at row=", u.row, " and col=", u.col, " has ", master, ": ", why,
                 ". Make ", glacierName, " a definition of [SpinUp] as well (as \"", glacierName,
                 " 1 linear\"), with a class width that keeps such cells in units of their own, or, with the units "
                 "of a grid, give them units of their own");
    }
}
