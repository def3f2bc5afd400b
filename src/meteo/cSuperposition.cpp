/*
 * Mixes several input grids into one output grid, with input weights per region and region weights
 * per cell. The constructor reads the entity's text block, checks codes and weights, registers the
 * output grid, opens the statistics and checks the region codes of the cells, so that the step
 * code can rely on them. In a step, Compute fills output_ and WriteOutputs then passes it to the
 * grid files and the zone statistics. Grids, geometry and log belong to the owner, which must
 * outlive the object because Release still calls it.
 */
#include "meteo/cSuperposition.h"
#include "core/Parallel.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <optional>

#include "core/ControlFileReader.h"
#include "core/CoreGridNames.h"
#include "core/StoredSpans.h"
#include "core/TextUtilities.h"
#include "io/StatisticsTable.h"
#include "io/zonalstatistic.h"
#include "meteo/RegionalSuperposition.h"
#include "setup/SetupGridNames.h"

namespace {

constexpr std::string_view kSpace = " \t\r\n";
constexpr std::string_view kListDelimiters = "\n\r\t ;,";
constexpr std::string_view kInputKey = "entityinputgrid";

// The result is a view into the argument, so the text behind it must stay alive; blank text gives
// an empty view.
std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::string FirstWord(std::string_view text) {
  text = Trimmed(text);
  return std::string(text.substr(0, text.find_first_of(kSpace)));
}

// The first occurrence of key from position from that stands as a key: not
// inside a longer word and followed by "=", so a file name holding a key's
// letters is not taken for it.
size_t FindKey(std::string_view text, std::string_view key, size_t from) {
  const auto wordCharacter = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  // The character after the key needs no test of its own: in "weights2 = 1" the first non-blank
  // after "weights" is "2", not "=", so the search moves on.
  for (size_t at = text.find(key, from); at != std::string_view::npos; at = text.find(key, at + 1)) {
    if (at > 0 && wordCharacter(text[at - 1])) continue;
    const size_t next = text.find_first_not_of(kSpace, at + key.size());
    if (next != std::string_view::npos && text[next] == '=') return at;
  }
  return std::string_view::npos;
}

// The whole trimmed text has to be consumed: "12" is accepted, while "12a", "1.5", an empty text
// and a number beyond 64 bits give no value.
std::optional<int64_t> WholeInteger(std::string_view text) {
  text = Trimmed(text);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> WholeNumber(std::string_view text) {
  // std::from_chars does not take a leading plus, so it is removed; a lone "+" is kept and then
  // fails.
  if (text.size() > 1 && text.front() == '+') text.remove_prefix(1);
  double value = 0.0;
  // std::from_chars also reads "inf" and "nan", hence the finite test below. Blanks are not
  // trimmed, as the words come from a split at blanks.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

}  // namespace

cSuperposition::cSuperposition(RegionalSuperposition& owner, const std::string& blockText)
    : owner_(&owner), blockText_(blockText) {
  try {
    const RegionalSuperposition& o = owner;
    firstRow_ = o.firstRow_;
    lastRow_ = o.lastRow_;
    zoneGrid_ = (*o.store_)[GridStore::kZoneGrid].data;
    // This grid is optional; without it instanceRegions_ stays unset and Computed does not
    // restrict the cells by instance.
    if (const int32_t p = o.FindGrid(gridname::kMpiRegions, true); p > 0) instanceRegions_ = (*o.store_)[p].data;

    const size_t brace = blockText_.find('{');
    name_ = FirstWord(std::string_view(blockText_).substr(0, brace));
    // Has to precede the substr below, because brace + 1 would wrap to 0 for a block without a
    // brace and the name would be read as content.
    if (brace == std::string::npos || name_.empty())
      ThrowFatal(owner.Log(), errc::kValueMissing, "error in control file, section [", owner.Name(),
                 "]: the block of an entity has to begin with the entity's name and \"{\"");
    const std::string_view text = std::string_view(blockText_).substr(brace + 1);
    size_t rest = 0;
    // ReadInputs sets rest to the position after the last input group, so the output keys are
    // looked for only behind the inputs.
    ReadInputs(text, rest);
    CheckWeightSums();
    ReadOutputKeys(text.substr(rest));
    RegisterOutput();
    OpenStatistics();
    FindRegionGrids();
    CheckCellRegions();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the matrix, the grid
    // position and the statistics are given back here.
    Release();
    throw;
  }
}

cSuperposition::~cSuperposition() { Release(); }

// Delivers the raw text between "=" and the next ";", blanks included: "regions = 1 2;" gives " 1
// 2". On success end points just past the semicolon, where the next search can begin; when false
// is returned, value and end are untouched.
bool cSuperposition::KeyValue(std::string_view text, std::string_view key, size_t from, size_t limit,
                              std::string& value, size_t& end) const {
  const size_t at = FindKey(text, key, from);
  // A key at or beyond limit belongs to the next group and counts as missing here, so a group
  // cannot borrow its neighbour's entry. The semicolon is held to the same limit below.
  if (at == std::string_view::npos || at >= limit) return false;
  const size_t equals = text.find('=', at + key.size());
  if (equals == std::string_view::npos) return false;
  const size_t semicolon = text.find(';', equals + 1);
  if (semicolon == std::string_view::npos || semicolon >= limit) return false;
  value.assign(text.substr(equals + 1, semicolon - equals - 1));
  // names are kept in buffers of this size by the statistics and grid files
  if (value.size() > ControlFileReader::kMaxText)
    ThrowFatal(owner_->Log(), errc::kValueMissing, "error in control file, section [", owner_->Name(), "], entity ",
               name_, ": the value of \"", std::string(key), "\" is longer than ", ControlFileReader::kMaxText,
               " characters");
  end = semicolon + 1;
  return true;
}

// Callers go on as if the value had been read, so this must not return.
void cSuperposition::MissingKey(std::string_view key) const {
  ThrowFatal(owner_->Log(), errc::kValueMissing, "error in control file, section [", owner_->Name(), "], entity ",
             name_.empty() ? std::string("(no name)") : name_, ": the item \"", std::string(key),
             " = value;\" is missing or incomplete");
}

// ------------------------------------------------------------------ the block

void cSuperposition::ReadInputs(std::string_view text, size_t& end) {
  const RegionalSuperposition& o = *owner_;
  size_t position = 0;
  // Takes one group per pass. A block without any group leaves end at 0 and inputs_ empty, which
  // CheckWeightSums then refuses for the first region, since the sum is 0.
  for (size_t at; (at = FindKey(text, kInputKey, position)) != std::string_view::npos;) {
    // the keys of a group stand before the next group
    const size_t next = FindKey(text, kInputKey, at + kInputKey.size());
    std::string value;
    size_t after = 0;
    SuperpositionInput input;
    // Each key is searched from where the previous one ended, so a group has to list
    // entityinputgrid, regions and weights in this order.
    if (!KeyValue(text, kInputKey, at, next, value, after)) MissingKey(kInputKey);
    input.gridName = FirstWord(value);
    if (input.gridName.empty()) MissingKey(kInputKey);
    input.position = o.RequireGrid(input.gridName);
    input.data = (*o.store_)[input.position].data;
    if (input.data == nullptr)
      ThrowFatal(o.Log(), errc::kGridMissing, "\n", input.gridName, " holds no grid data; it cannot be an input of ",
                 o.Name(), " entity: ", name_, "\n");

    if (!KeyValue(text, "regions", after, next, value, after)) MissingKey("regions");
    std::vector<std::string> codes;
    SplitString(value, kListDelimiters, codes);
    // Must come before the conversion below, which dereferences WholeInteger without a test and
    // relies on unreadable codes having been refused.
    CheckRegionCodes(input, codes);
    for (const std::string& code : codes) input.regionCodes.push_back(static_cast<int32_t>(*WholeInteger(code)));

    if (!KeyValue(text, "weights", after, next, value, after)) MissingKey("weights");
    std::vector<std::string> weights;
    SplitString(value, kListDelimiters, weights);
    // Weights belong to regions by position alone; equal lengths guarantee that weights[k - 1]
    // exists for each region index k.
    if (weights.size() != codes.size())
      ThrowFatal(o.Log(), RegionalSuperposition::kBadWeights, "\nerror reading weights for regions in ", o.Name(),
                 " entity: ", name_, ", inputgrid ", input.gridName, "\nThe number of regions (",
                 static_cast<int64_t>(codes.size()), ") does not equal the number of weights (",
                 static_cast<int64_t>(weights.size()), ")\n");
    for (size_t p = 0; p < weights.size(); ++p) {
      const std::optional<double> weight = WholeNumber(weights[p]);
      if (!weight)
        ThrowFatal(o.Log(), RegionalSuperposition::kBadWeights, "\nerror reading weights for regions in ", o.Name(),
                   " entity: ", name_, ", inputgrid ", input.gridName, "\nthe weight on position ",
                   static_cast<int64_t>(p + 1), " was read as ", weights[p], ", which is no number\n");
      input.weights.push_back(*weight);
    }
    inputs_.push_back(std::move(input));
    // The next search starts behind this group's weights.
    position = after;
  }
  end = position;
}

// Requires the code at list position p to have region index p, which forces a complete list in the
// region grid's order. With region codes 3, 7, 12 the list "3 12 7" fails at position 2, because
// 12 has index 3 and 7 was expected; "3 5 12" fails there because 5 has index 0.
void cSuperposition::CheckRegionCodes(const SuperpositionInput& input, const std::vector<std::string>& codes) const {
  const RegionalSuperposition& o = *owner_;
  const int32_t count = o.regionCount_;
  if (static_cast<int64_t>(codes.size()) != count)
    ThrowFatal(o.Log(), RegionalSuperposition::kBadRegions, "\nerror reading regions in ", o.Name(), " entity: ", name_,
               ", inputgrid ", input.gridName, "\nThe number of regions here (", static_cast<int64_t>(codes.size()),
               ") does not equal the number of", "\nregions in the regiongrid (", count, ")\n");
  for (int32_t p = 1; p <= count; ++p) {
    const std::string& code = codes[static_cast<size_t>(p - 1)];
    const std::optional<int64_t> value = WholeInteger(code);
    // An unreadable, negative or too large code becomes index 0 without a call to RegionIndex.
    const int32_t index =
        value && *value >= 0 && *value <= o.largestRegionCode_ ? o.RegionIndex(static_cast<double>(*value)) : 0;
    if (index == p) continue;
    if (index == 0)
      ThrowFatal(o.Log(), RegionalSuperposition::kBadRegions, "\nerror reading regions in ", o.Name(),
                 " entity: ", name_, ", inputgrid ", input.gridName, "\nregion on position ", p, " was read as ", code,
                 "\nThere is now region with this code in the region grid\n",
                 "\nOnly the region codes from the region grid must be listet in ascending order here\n",
                 "regardless of their actual weight for this superposition instance\n");
    ThrowFatal(o.Log(), RegionalSuperposition::kBadRegions, "\nerror reading regions in ", o.Name(), " entity: ", name_,
               ", inputgrid ", input.gridName, "\nregion on position ", p, " in the region list should have value ",
               o.RegionCode(p), "\nbut was read as ", code, "\nAll regions must be listet in ascending order here\n",
               "regardless of their actual weight for this superposition instance\n");
  }
}

// Adds the weights of one region across all inputs, not along one input's list. Two inputs with
// 0.7 and 0.3 pass, three with 0.33 each sum to 0.99 and are refused; the tolerance of 0.0001 lets
// 0.33333 three times through.
void cSuperposition::CheckWeightSums() const {
  const RegionalSuperposition& o = *owner_;
  for (int32_t k = 1; k <= o.regionCount_; ++k) {
    double sum = 0.0;
    for (const SuperpositionInput& input : inputs_) sum += input.weights[static_cast<size_t>(k - 1)];
    if (!(std::fabs(sum - 1.0) <= 0.0001))
      ThrowFatal(o.Log(), RegionalSuperposition::kBadWeights, "\nerror reading weights for regions in ", o.Name(),
                 "\nentity: ", name_, "\nregion ", k, ": The sum of all weights is not 1.0 but ", sum, " \n");
  }
}

void cSuperposition::ReadOutputKeys(std::string_view text) {
  std::string value;
  size_t end = 0;
  // Every search starts at the beginning of the remaining text, so the four output keys may stand
  // in any order.
  const auto read = [&](std::string_view key) {
    if (!KeyValue(text, key, 0, std::string_view::npos, value, end)) MissingKey(key);
  };
  const auto integer = [&](std::string_view key) {
    read(key);
    const std::optional<int64_t> number = WholeInteger(value);
    // The number is parsed with 64 bits and compared with the 32-bit range before it is narrowed;
    // otherwise a large entry could silently turn into another code.
    if (!number || *number < INT32_MIN || *number > INT32_MAX)
      ThrowFatal(owner_->Log(), errc::kValueMissing, "error in control file, section [", owner_->Name(), "], entity ",
                 name_, ": \"", std::string(key), "\" has to be an integer, not ", value);
    return static_cast<int32_t>(*number);
  };
  read("outputgrid");
  outputFile_ = FirstWord(value);
  if (outputFile_.empty()) MissingKey("outputgrid");
  writeCode_ = integer("writecode");
  read("outputtable");
  outputTable_ = FirstWord(value);
  if (outputTable_.empty()) MissingKey("outputtable");
  statisticsCode_ = integer("statcode");
}

// ------------------------------------------------------------------ grids and statistics

void cSuperposition::RegisterOutput() {
  RegionalSuperposition& o = *owner_;
  const int32_t p = o.store_->FirstFree();
  if (p >= GridStore::kFull)
    ThrowFatal(o.Log(), errc::kGridStoreFull, "no free grid anymore, allowed number of grids is ", GridStore::kFull,
               "!");
  const int32_t nrows = o.geometry_.nrows, ncols = o.geometry_.ncols;
  const double nodata = o.geometry_.nodata;
  output_ = o.matrix(firstRow_, lastRow_, 1, ncols, nrows);
  // output_ and position_ are both set before RegisterGrid is called, so that Release finds them
  // if that call or a later set-up step throws.
  position_ = p;
  o.RegisterGrid(p, outputFile_, output_, nullptr, 0, name_, writeCode_, firstRow_, lastRow_);
  // Cells outside the zones get nodata and the others 0. Compute skips cells for which Computed is
  // false, so those keep this starting value for the whole run.
  for (int32_t r = firstRow_; r <= lastRow_; ++r)
    for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c)
      output_[r][c] = zoneGrid_ && zoneGrid_[r][c] == nodata ? nodata : 0.0;
}

void cSuperposition::OpenStatistics() {
  RegionalSuperposition& o = *owner_;
  // The entity works on its own copy of the zone records with the sums cleared, which keeps its
  // totals apart from those of the owner.
  zoneRecords_ = o.zones_->records;
  for (ZoneRecord& record : zoneRecords_) record.weightSum = record.cellCount = record.weightSum2 = 0.0;
  uint32_t error = 0;
  std::string file = outputTable_;
  // The statistics object is handed a pointer into zoneRecords_, so the vector must not grow or be
  // cleared while statistic_ exists.
  statistic_ = std::make_unique<zonalstatistic>(error, o.Log(), o.relCellArea_, o.geometry_.nrows, o.geometry_.ncols,
                                                zoneRecords_.data(), o.zones_->zoneCount, statisticsCode_, 3, file,
                                                &o.outputDir_, o.outputListCount_, o.outputList_);
  // Leaves through the constructor's catch block, which releases the output grid registered just
  // before.
  if (error != 0) throw ModelError(static_cast<int>(error));
  if (o.statisticsTable_ != nullptr)
    statistic_->WriteHeader(name_, o.Name(), *o.statisticsTable_, StatisticsTable::kUsable);
}

void cSuperposition::FindRegionGrids() {
  const RegionalSuperposition& o = *owner_;
  static const char* const kRegions[4] = {"", gridname::kRegressionRegions, gridname::kRegressionRegions2,
                                          gridname::kRegressionRegions3};
  static const char* const kWeights[4] = {"", gridname::kRegressionWeights1, gridname::kRegressionWeights2,
                                          gridname::kRegressionWeights3};
  // Up to three regions can share a cell, but no more levels are fetched than there are regions:
  // with two regions the third pair of grids is not required. CheckCellRegions and CellValue use
  // the same bound and so do not touch an unfetched level. Entry 0 of the arrays is a filler that
  // lets level count from 1.
  for (int32_t level = 1; level <= 3 && level <= o.regionCount_; ++level) {
    regionGrids_[level] = (*o.store_)[o.RequireGrid(kRegions[level])].data;
    weightGrids_[level] = (*o.store_)[o.RequireGrid(kWeights[level])].data;
  }
}

// Decides which cells this entity handles: those inside a zone and, where an instance grid exists,
// those of the owner's instance. The region check, Compute and the statistics all ask here, so a
// change affects the three alike.
bool cSuperposition::Computed(int32_t row, int32_t col) const {
  const double nodata = owner_->geometry_.nodata;
  if (zoneGrid_ != nullptr && zoneGrid_[row][col] == nodata) return false;
  return instanceRegions_ == nullptr || instanceRegions_[row][col] == owner_->instance_;
}

// Checks the cells once during set-up, where an error can still be thrown; an exception must not
// leave the parallel loop in which Compute calls CellValue.
void cSuperposition::CheckCellRegions() const {
  const RegionalSuperposition& o = *owner_;
  const RowExtent* extents = o.rowExtents_;
  const int32_t ncols = o.geometry_.ncols;
  static const char* const kRegions[4] = {"", gridname::kRegressionRegions, gridname::kRegressionRegions2,
                                          gridname::kRegressionRegions3};
  for (int32_t r = firstRow_; r <= lastRow_; ++r) {
    // Row extents, where given, narrow the columns to be visited and are clipped to 1..ncols;
    // Compute and WriteOutputs form the same limits.
    const int32_t first = extents ? std::max(extents[r].first, 1) : 1;
    const int32_t last = extents ? std::min(extents[r].last, ncols) : ncols;
    for (int32_t c = first; c <= last; ++c) {
      if (!Computed(r, c)) continue;
      // Raised only when a computed cell is met, so an entity with no cells to compute passes
      // without region grids.
      if (regionGrids_[1] == nullptr)
        ThrowFatal(o.Log(), RegionalSuperposition::kBadRegions, "\nerror in ", o.Name(), " entity: ", name_,
                   "\nthere are no regions to superpose by (no region table of the set-up)\n");
      for (int32_t level = 1; level <= 3 && level <= o.regionCount_; ++level) {
        const double code = regionGrids_[level][r][c];
        // cells without a neighbouring region hold 0 in the second and third grid
        if (level > 1 && !(code > 0.0)) continue;
        if (o.RegionIndex(code) == 0)
          ThrowFatal(o.Log(), RegionalSuperposition::kBadRegions, "\nerror in ", o.Name(), " entity: ", name_,
                     "\nthe cell at row ", r, ", column ", c, " of ", kRegions[level], " holds ", code,
                     ", which is no region code of the region grid\n");
      }
    }
  }
}

// ------------------------------------------------------------------ per step

double cSuperposition::CellValue(int32_t row, int32_t col) const {
  const RegionalSuperposition& o = *owner_;
  const double nodata = o.geometry_.nodata;
  // Every region level adds input value * input weight in that region * region weight of the cell.
  // Take region weights 0.6 and 0.4, a first input of 10 with weights 0.5 and 1, and a second of
  // 20 with weights 0.5 and 0: level 1 gives 3 + 6, level 2 gives 4 + 0, together 13.
  double sum = 0.0;
  for (int32_t level = 1; level <= 3 && level <= o.regionCount_; ++level) {
    const double code = regionGrids_[level][row][col];
    // A level without a neighbouring region adds nothing; level 1 is not skipped, since it has to
    // name a region.
    if (level > 1 && !(code > 0.0)) continue;
    const int32_t k = o.RegionIndex(code);
    if (k == 0) return nodata;  // refused at set-up; no weight to read
    const double w = weightGrids_[level][row][col];
    for (const SuperpositionInput& input : inputs_) {
      const double value = input.data[row][col];
      const double weight = input.weights[static_cast<size_t>(k - 1)];
      // a missing input counts only where it has a share
      if (value == nodata) {
        // One missing input with a share makes the whole cell nodata, because the remaining
        // weights would no longer add up to 1 and the sum would come out wrong. If its weight or
        // the region's is 0, it is passed over and the other inputs still count.
        if (weight != 0.0 && w != 0.0) return nodata;
        continue;
      }
      sum += value * weight * w;
    }
  }
  return sum;
}

void cSuperposition::Compute(const StepDate& date) {
  // WriteOutputs closes the statistics step with this date, and BeginStep below opens it, so one
  // Compute has to precede each WriteOutputs.
  date_ = date;
  if (statistic_) statistic_->BeginStep();
  const RowExtent* extents = owner_->rowExtents_;
  const int32_t ncols = owner_->geometry_.ncols;
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{lastRow_ - firstRow_ + 1} * ncols))
  // Rows are independent: an iteration reads the shared inputs and writes only to its own row of
  // output_, so the result does not depend on the number of threads.
  for (int32_t r = firstRow_; r <= lastRow_; ++r) {
    const int32_t first = extents ? std::max(extents[r].first, 1) : 1;
    const int32_t last = extents ? std::min(extents[r].last, ncols) : ncols;
    for (int32_t c = first; c <= last; ++c)
      if (Computed(r, c)) output_[r][c] = CellValue(r, c);
  }
}

void cSuperposition::WriteOutputs() {
  RegionalSuperposition& o = *owner_;
  // The grid output comes before the statistics test, so it is handled even when the statistics
  // are switched off.
  o.WritePeriodOutputs(position_, 1, false);
  if (!statistic_ || !statistic_->IsOn()) return;
  const RowExtent* extents = o.rowExtents_;
  const int32_t ncols = o.geometry_.ncols;
  const double nodata = o.geometry_.nodata;
  const std::vector<int32_t>& codeToRow = o.zones_->codeToRow;
  // Two callbacks drive the summation: the first gives the column limits of a row, the second a
  // cell's value and zone record, or false to leave the cell out.
  statistic_->AddCells(
      firstRow_, lastRow_,
      [&](int32_t r, int32_t& first, int32_t& last) {
        first = extents ? std::max(extents[r].first, 1) : 1;
        last = extents ? std::min(extents[r].last, ncols) : ncols;
      },
      [&](int32_t r, int32_t c, int32_t& record, double& value) {
        value = output_[r][c];
        // Nodata results are left out, so a cell with a missing input does not distort the zone's
        // mean.
        if (!Computed(r, c) || value == nodata) return false;
        const double zone = zoneGrid_[r][c];
        // The zone code is used as an index into codeToRow, so its range is tested before the
        // cast; with 8 entries, code 7 is accepted and 8 is not. NaN fails as well.
        if (!(zone >= 0.0 && zone < static_cast<double>(codeToRow.size()))) return false;
        record = codeToRow[static_cast<size_t>(zone)];
        return true;
      });
  statistic_->EndStep(date_);
}

void cSuperposition::FlushStatistics() {
  // After Release there is no statistics object left, and the call does nothing.
  if (statistic_) statistic_->FlushRows();
}

// Gives back what set-up has obtained so far, which after a failed constructor may be only a part;
// each item is therefore tested first.
void cSuperposition::Release() {
  if (released_) return;
  // Set before anything is freed, so a repeated call, such as the destructor's after an earlier
  // Release, returns at once.
  released_ = true;
  RegionalSuperposition& o = *owner_;
  if (output_ != nullptr) {
    // The bounds must be those with which RegisterOutput allocated the matrix.
    o.free_matrix(output_, firstRow_, lastRow_, 1, o.geometry_.ncols);
    output_ = nullptr;
  }
  if (position_ > 0) o.ReleaseGrid(position_);
  position_ = 0;
  if (statistic_) {
    // Finish and reset come before zoneRecords_ is cleared below, since the statistics object was
    // given a pointer into that vector.
    statistic_->Finish();
    statistic_.reset();
  }
  zoneRecords_.clear();
}
