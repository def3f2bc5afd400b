#pragma once
// Ranking of a zone grid into a ZoneTable, shared by the set-up object and
// the sub-models that keep a zone grid of their own.
#include <cstdint>
#include <string>

#include "core/ModelDomain.h"
#include "core/ZoneTable.h"
#include "core/memory_handling.h"

enum class ZoneRankStatus { kOk, kCodeOutOfRange, kTooManyZones, kAllNodata, kNotWhole };

// A cell of a grid and the value it holds.
struct GridCell {
  int32_t row = 0;
  int32_t column = 0;
  double value = 0.0;
};

struct ZoneRankInput {
  Matrix grid = nullptr;
  const RowExtent* rowExtents = nullptr;
  int32_t firstRow = 1;
  int32_t lastRow = 0;
  double nodata = -9999.0;
  Matrix weights = nullptr;  // per-cell weight, 1 when null
  double cellSize = 0.0;
  double totalsZoneCode = 0.0;  // zone-code field of record 0
  bool roundCodes = true;       // else codes are the truncated values
  RowExtent* buildExtents = nullptr;  // when set, filled for rows firstRow..lastRow
  int32_t ncols = 0;                  // columns scanned when building extents
};

// Codes are whole numbers: the first cell (in row order) that holds a
// fraction fails the ranking (kNotWhole, the cell in *fractional). On failure
// *offendingCode holds the code that broke a limit.
ZoneRankStatus RankZones(const ZoneRankInput& input, ZoneTable& table, int32_t* offendingCode = nullptr,
                         GridCell* fractional = nullptr);

// Whose zone grid was ranked: the set-up's and a sub-model's own word their
// failures apart, and users' scripts look for either as it stands.
enum class ZoneGridOwner { kSetUp, kSubmodel };

// A ranking of `file` that failed ends here: its FATAL entry, then code 3 (a
// code out of range or a fraction at `fractional`), 4 (too many zones) or 7
// (no valid cell). Nothing for kOk.
void ThrowIfRankFailed(DiagnosticsLog& log, ZoneRankStatus status, const std::string& file, ZoneGridOwner owner,
                       const GridCell& fractional = {});

// Code grids (zones, soil types, land uses, irrigation types, glaciers, ...)
// hold whole numbers: 2.5 is no code. The FATAL entry of a cell of the code
// grid `file` (internal name `name`) that holds a fraction, its value with
// every digit it has, then `code`.
[[noreturn]] void RefuseFraction(DiagnosticsLog& log, int code, const std::string& file, const std::string& name,
                                 const GridCell& cell);
// The same for the first cell of `domain` (in row order) where `grid` holds
// a fraction; nothing when every value is whole (or nodata).
void RefuseFractions(DiagnosticsLog& log, int code, const std::string& file, const std::string& name, Matrix grid,
                     const ModelDomain& domain);
