#include "tables/LanduseCodeCheck.h"
#include "core/Parallel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/StoredSpans.h"
#include "core/ZoneRanking.h"
#include "core/modelobject.h"
#include "tables/CodePositions.h"
#include "tables/LanduseTable.h"
#include "tables/MultilayerLanduseTable.h"
#include "tables/TableErrors.h"

namespace {

const std::string kDashes(71, '-');

// Codes of a table with the position each code's cells take
// (CellPositionsByCode).
class CodeMap {
 public:
  explicit CodeMap(const std::vector<int32_t>& codes) {  // codes[m], m = 1..K
    for (const auto& [code, target] : CellPositionsByCode(codes)) {
      codes_.push_back(code);
      targets_.push_back(target);
    }
  }

  // Index of a cell value among the codes; -1 when the value is no code.
  // Only whole values are codes: a fraction is neither accepted nor replaced.
  int64_t Find(double value) const {
    if (!(value == std::trunc(value)) || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max())
      return -1;
    const int32_t code = static_cast<int32_t>(value);
    const auto it = std::lower_bound(codes_.begin(), codes_.end(), code);
    if (it == codes_.end() || *it != code) return -1;
    return it - codes_.begin();
  }
  bool Contains(double value) const { return Find(value) >= 0; }
  int32_t Target(int64_t index) const { return targets_[static_cast<size_t>(index)]; }

 private:
  std::vector<int32_t> codes_;
  std::vector<int32_t> targets_;
};

std::vector<int32_t> LanduseCodes(const LanduseTable& table) {
  std::vector<int32_t> codes(static_cast<size_t>(table.Count()) + 1, 0);
  for (int32_t m = 1; m <= table.Count(); ++m) codes[static_cast<size_t>(m)] = table[m].GetCode();
  return codes;
}

std::vector<int32_t> MultilayerCodes(const MultilayerLanduseTable& table) {
  std::vector<int32_t> codes(static_cast<size_t>(table.Count()) + 1, 0);
  for (int32_t m = 1; m <= table.Count(); ++m) codes[static_cast<size_t>(m)] = table[m].GetCode();
  return codes;
}

void CheckLayerCodes(DiagnosticsLog& log, const MultilayerLanduseTable& multilayer, const CodeMap& landuse,
                     double nodata) {
  for (int32_t p = 1; p <= multilayer.Count(); ++p) {
    const MultilayerLanduseEntry& entry = multilayer[p];
    const std::vector<int32_t>& layers = entry.LayerCodes();
    // a type without a first layer could not be read; it never reaches here
    for (size_t l = 1; l < layers.size(); ++l) {
      const int32_t c = layers[l];
      if (c > nodata) {
        if (!landuse.Contains(c))
          ThrowFatal(
              log, errc::kLayerCode, "\n", kDashes, "\nError: not all layer codes from landuse ", entry.GetCode(),
              " from MultiLayer_Landuse-Table\nare present in the landuse-table in the control file: Here, code ", c,
              " is missing.\n", kDashes, "\n\n");
      } else if (l == 1) {
        ThrowFatal(log, errc::kLayerCode, "\n\n", kDashes,
                   "\nError: the first Layer code of each MultiLayer-Landuse Entry \nmust be a valid entry (not 9999 "
                   "or larger):\nHere, line ",
                   p, " contains ", c, " as first layer code.\n", kDashes, "\n\n");
      }
    }
  }
}

void ReplaceLayerCodes(DiagnosticsLog& log, MultilayerLanduseTable& multilayer, const LanduseTable& landuse) {
  // the codes as read are compared, so a replaced code is never replaced again
  for (int32_t r = 1; r <= landuse.Count(); ++r) {
    const int32_t u = landuse[r].GetCode();
    if (u == r) continue;
    for (int32_t p = 1; p <= multilayer.Count(); ++p) {
      MultilayerLanduseEntry& entry = multilayer[p];
      const std::vector<int32_t>& asRead = entry.LayerCodesAsRead();
      std::vector<int32_t>& codes = entry.LayerCodes();
      for (size_t l = 1; l < asRead.size() && l < codes.size(); ++l) {
        if (asRead[l] != u) continue;
        codes[l] = r;
        log << "Code replacement in MultiLayer-Landuse " << p << ": changed Layer-Code #" << static_cast<int32_t>(l)
            << " from " << u << " to " << r << DiagnosticsLog::kEndMarker;
      }
    }
  }
}

}  // namespace

void CheckLanduseCodes(modelobject& setup, int32_t position, const LanduseTable& landuse,
                       MultilayerLanduseTable* multilayer, Matrix* firstLayerGrid) {
  if (position == 0) return;
  DiagnosticsLog& log = setup.Log();
  GridStore& store = *setup.Store();
  const GridStoreEntry& grid = store[position];
  const Matrix data = grid.data;
  if (firstLayerGrid) *firstLayerGrid = data;
  const double nodata = setup.Geometry().nodata;
  const int32_t ncols = setup.Geometry().ncols;
  const int32_t firstRow = setup.FirstRow(), lastRow = setup.LastRow();
  const ModelDomain domain = setup.Domain();

  const std::vector<int32_t> tableCodes = multilayer ? MultilayerCodes(*multilayer) : LanduseCodes(landuse);
  const CodeMap codes(tableCodes);

  log << "1.: checking codes in land use grid" << DiagnosticsLog::kEndMarker;
  // the first unknown code in row order is reported, whatever the number of threads
  const int32_t code = multilayer ? errc::kMultilayerCode : errc::kLanduseCode;
  FirstFailure unknown;
  domain.ForEachCell([&](int32_t r, int32_t c) {
    // a fraction is no code, and no unknown code either (value2 1)
    const double v = data[r][c];
    if (!codes.Contains(v)) unknown.Record(r, c, code, v, v != std::trunc(v) ? 1.0 : 0.0);
  });
  if (unknown.Failed() && unknown.Value2() != 0.0)
    RefuseFraction(log, code, grid.fileName, grid.internalName, {unknown.Row(), unknown.Column(), unknown.Value1()});
  if (unknown.Failed()) {
    const char* tableName = multilayer ? "multilayer-landuse-table" : "land use table";
    ThrowFatal(log, code, "\n", kDashes, "\nland use ", unknown.Value1(), " in grid ", grid.fileName, " (",
               grid.internalName, ")\nis not present in the ", tableName, " in the control file \n", kDashes, "\n\n");
  }
  // the layer codes are checked before anything changes, so any failure
  // leaves grid and table as they were
  const CodeMap landuseCodes(LanduseCodes(landuse));
  if (multilayer) CheckLayerCodes(log, *multilayer, landuseCodes, nodata);

  log << "2.:replacing codes in land use grid " << grid.fileName << DiagnosticsLog::kEndMarker;
  for (size_t m = 1; m < tableCodes.size(); ++m)
    if (tableCodes[m] != static_cast<int32_t>(m))
      log << tableCodes[m] << " replaced by " << static_cast<int32_t>(m) << " ..." << DiagnosticsLog::kEndMarker;
      // every cell of the band, valid or not; each cell is read and written once,
      // so a code equal to another entry's position is never replaced twice
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{lastRow - firstRow + 1} * ncols))
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    double* row = data[r];
    for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c) {
      const int64_t index = codes.Find(row[c]);
      if (index >= 0) row[c] = codes.Target(index);
    }
  }
  if (multilayer) ReplaceLayerCodes(log, *multilayer, landuse);
  setup.DistributeGrid(position, data);
  setup.ExchangeGridBorders(position, data);
}
