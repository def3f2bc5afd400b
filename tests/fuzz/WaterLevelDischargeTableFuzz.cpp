// The water level-discharge table of a channel: line 1 the table bounds as
// "[routing_model]" gives them (qmin qmax intervals splitting), line 2 the
// step in minutes, then a channel line ("kh=2 kv=10 bm=5 ..."). Bounds the
// model refuses are passed over; a built table must find each depth's row
// by its look-up as by the logarithm, and a steady inflow must route.
#include <cmath>
#include <iostream>

#include "core/ControlFileReader.h"
#include "core/ModelError.h"
#include "fuzz/FuzzSupport.h"
#include "routing/ChannelRouting.h"
#include "routing/RoutingDescriptionText.h"
#include "routing/WaterLevelDischargeTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ControlFileReader file;
  file.SetContent(std::string(reinterpret_cast<const char*>(data), size));
  TableBounds bounds;
  int32_t splitting = 0;
  double minutes = 0.0;
  if (!file.Scan(bounds.qMin) || !file.Scan(bounds.qMax) || !file.Scan(bounds.intervalCount) ||
      !file.Scan(splitting) || !file.Scan(minutes))
    return 0;
  if (!bounds.Usable(splitting) || !(minutes > 0.0) || !std::isfinite(minutes)) return 0;
  DescriptionCursor cursor(std::string(reinterpret_cast<const char*>(data) + file.Position(), size - file.Position()));
  std::array<double, 10> line{};
  // a value that runs on into other text is refused (code 17): no table
  try {
    for (double& value : line) value = cursor.NumberAfterEquals();
  } catch (const ModelError&) {
    return 0;
  }
  ChannelValues values = ChannelValues::FromLine(line);
  WaterLevelDischargeTable table;
  int32_t row = 0;
  if (table.Build(values, bounds, splitting, minutes, 1, &row) != WaterLevelDischargeTable::BuildStatus::kOk) return 0;
  for (const double depth : {0.0, 1e-9, 1e-3, 0.1, 1.0, 10.0, 1e3, 1e9, table.qDepth[1], table.qDepth.back()}) {
    const int32_t byLookUp = table.RowFor(depth), byLogarithm = table.RowByLogarithm(depth);
    if (byLookUp != byLogarithm || byLookUp < 1 || byLookUp > table.RowCount()) {
      std::cerr << "depth " << depth << ": row " << byLookUp << " by look-up, " << byLogarithm << " by logarithm\n";
      std::abort();
    }
  }
  SetSteadyChannelState(table, table.qDepth[1]);
  return 0;
}
