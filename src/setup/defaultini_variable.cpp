// Variable grids, periodic grids and the outputs and statistics of the set-up object's grids.
#include <algorithm>
#include <cstring>
#include <new>

#include "base/Calendar.h"
#include "core/Parallel.h"
#include "core/StoredSpans.h"
#include "io/StatisticsTable.h"
#include "io/zonalstatistic.h"
#include "setup/GridDefinitionValues.h"
#include "setup/SetupGridNames.h"
#include "setup/defaultini.h"
#include "tables/LanduseCodeCheck.h"
#include "tables/LanduseTable.h"
#include "tables/MultilayerLanduseTable.h"
#include "tables/SoilTable.h"

namespace {

// Fills the grid store from the section [variable_grids], exchanges periodic grids while time
// advances, and drives the outputs and zonal statistics of the stored grids. The variable grids
// stand in one consecutive block behind the grids registered earlier, which lets the two output
// methods split the store at firstVariableGrid_. UpdatePeriodicGrids keeps its counters in the
// store entries and passes a reloaded grid through RecodeReplacedGrid before DistributeGrid. The
// statistics methods act only on entries for which CreateGridStatistics has made an object, so it
// must run first.
constexpr int32_t kBeforeFirstCall = 9999;
constexpr size_t kMaxInternalName = 100;

// kNone makes UpdatePeriodicGrids leave the counters of the entry alone; it does not skip the
// entry.
enum class PeriodUnit { kNone, kDay, kMonth, kYear };

// "H" and "D" both count days: the first of H, D, M, Y found in the word.
PeriodUnit UnitOf(const std::string& word) {
  // The letters are tested by rank, not by their place in the word: "MD" gives kDay although the M
  // stands first. Only capitals match, so "d" ends as kNone.
  if (word.find('H') != std::string::npos || word.find('D') != std::string::npos) return PeriodUnit::kDay;
  if (word.find('M') != std::string::npos) return PeriodUnit::kMonth;
  if (word.find('Y') != std::string::npos) return PeriodUnit::kYear;
  return PeriodUnit::kNone;
}

}  // namespace

void defaultini::ReadVariableGrids() {
  GridStore& store = *store_;
  OpenControl("error opening ");
  FindSection("[variable_grids]", true);
  int32_t count = 0;
  ReadChecked(count, " number of variable grids ", "number of variable grids");
  // Taken now because the reader moves on, while the messages about missing or surplus grids still
  // point to the line of the count.
  const int64_t countLine = control_.LineOf(control_.LastNumber());
  const std::string counted =
      control_.Counted(count, "variable grid of three lines", "variable grids of three lines each", countLine);
  // Reset ahead of the early return, so that a section without grids leaves an empty block for the
  // output methods.
  variableGridCount_ = 0;
  firstVariableGrid_ = 0;
  // Element 0 is a filler: the read flag of grid k then stands at index k.
  variableReadFlags_.assign(1, 0);
  if (count < 1) {
    control_.WarnLinesPastCount(*log_, counted);
    CloseControl();
    return;
  }
  // The control file is closed before the throw, as nothing after the call gets a chance to do it.
  const auto storeFull = [&]() {
    CloseControl();
    ThrowFatal(*log_, errc::kGridStoreFull, "no free grid found in memory (an Position ", GridStore::kFull, ")\n");
  };
  if (FirstFreeFrom(1) >= GridStore::kFull) storeFull();
  const int32_t rows = geometry_.nrows, cols = geometry_.ncols;
  const double nodata = geometry_.nodata;
  // behind everything the set-up registered so far: the first free position
  const int32_t base = gridCount_ + 2;
  // Fixed before the loop because gridCount_ grows inside it. With gridCount_ at 10 the base is
  // 12, and the grids take positions 13, 14 and so on.
  firstVariableGrid_ = base + 1;
  for (int32_t k = 1; k <= count; ++k) {
    std::string file, internal;
    int32_t fill = 0;
    double value = 0.0;
    // a header where a grid belongs: the count asks for more grids than the section holds
    const bool ended = control_.NextItemEndsSection();
    if (ended || !control_.Scan(file) || !control_.Scan(internal) || !control_.Scan(fill) || !control_.Scan(value) ||
        internal.size() > kMaxInternalName)
      ControlFileError("\nfile for vargrid " + std::to_string(k) +
                           " or the identifier or the fillcode or the defaultvalue (which is new in version 7.7) in ",
                       name_, ended ? CountPlace(control_, k, "variable grid", countLine) : ValuePlace(control_));
    // Must be taken while the reader still stands behind the default value; both checks below
    // report this place.
    sectionlines::Place valuePlace = sectionlines::PlaceOf(control_);
    valuePlace.section = "[variable_grids]";
    griddefinition::CheckFillCode(*log_, internal, fill, valuePlace);
    // Drops what is left on the line, so that the write code and the read flag come from the lines
    // below it.
    control_.RestOfLine();
    const int32_t p = base + k;
    if (p >= GridStore::kFull) storeFull();
    int32_t writeCode = 0, readFlag = 0;
    ReadValue(writeCode, "Writegrid for a variable grid ");
    ReadValue(readFlag, "Readgrid for a variable grid ");
    variableReadFlags_.push_back(readFlag);
    // the cells take it where the file is not read, or for its holes
    griddefinition::Check(*log_, internal, value, valuePlace, readFlag != 1 || fill == 2);

    Matrix grid = nullptr;
    if (readFlag == 1) {
      // holes of fill code 2 take the line's default value
      ClaimGridFile(file, "the variable grid \"" + internal + "\"");
      BeforeReadingState(file);
      ReadGrid(file, grid, fill, true, true, value, true, true, 0, false);
    } else {
      // Without a file the grid is built from the zones: the default value where the zone code
      // lies above nodata, nodata in the other held cells.
      grid = matrix(1, rows, 1, cols, rows);
      const Matrix zones = zoneGrid_;
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{rows} * cols))
      for (int32_t r = 1; r <= rows; ++r)
        for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, cols); c <= cHeld; ++c)
          grid[r][c] = zones[r][c] > nodata ? value : nodata;
    }
    GridStoreEntry& entry = store[p];
    // Kept in the entry because UpdatePeriodicGrids hands the fill code and the default value to
    // ReadGrid again at a reload.
    entry.fillCode = fill;
    entry.defaultValue = value;
    entry.readCode = readFlag;
    RegisterGrid(p, file, grid, nullptr, 1, internal, writeCode, 1, rows);
    // Has to follow each registration: the loops over the store in the methods below end at
    // gridCount_ + 2.
    ++gridCount_;
    ++variableGridCount_;
  }
  control_.WarnLinesPastCount(*log_, counted);
  CloseControl();
}

// Reloads an entry in the step where periodCounter and stepCounter both reach their set numbers.
// Take unit "D", periodicityCount 2, periodicityStep 6, hourly calls from hour 0 and counters at
// 0. Day 1 raises periodCounter to 1 and day 2 to 2; at hour 5 of day 2 stepCounter is 6 and the
// file is read. Both counters then restart, and the next reload falls on hour 5 of day 4.
void defaultini::UpdatePeriodicGrids(const StepDate& date) {
  const int64_t year = date.year, month = date.month, day = date.day, hour = date.hour;
  GridStore& store = *store_;
  for (int32_t p = 3; p <= gridCount_ + 2 && p < GridStore::kFull; ++p) {
    GridStoreEntry& e = store[p];
    if (e.periodicityCount < 1 || e.data == nullptr) continue;

    // Periods are counted by the calendar, so a step as long as the period
    // (daily steps for a daily grid) still begins a new period every time.
    int64_t period = 0, step = 0;
    bool counts = true;
    switch (UnitOf(e.periodicityUnit)) {
      case PeriodUnit::kDay:
        // The period key leaves the hour out and the step key holds it, so a new day opens a
        // period and a new hour within it counts as a step.
        period = DateKey(year, month, day, 0);
        step = DateKey(year, month, day, hour);
        break;
      case PeriodUnit::kMonth:
        // For months a step is a calendar day: of 24 hourly calls on one day only the first raises
        // stepCounter, the others find the step key unchanged. Years count months in the same way.
        period = DateKey(year, month, 0, 0);
        step = DateKey(year, month, day, 0);
        break;
      case PeriodUnit::kYear:
        period = DateKey(year, 0, 0, 0);
        step = DateKey(year, month, 0, 0);
        break;
      case PeriodUnit::kNone:
        counts = false;
        break;
    }
    if (counts) {
      const bool firstCall = e.lastTimeValue == kBeforeFirstCall;
      // time running backwards (a spin-up repetition) starts a new period too
      if (firstCall || period != e.lastTimeValue || step < e.secondTimeWord) {
        e.stepCounter = 1;
        ++e.periodCounter;
      } else if (step > e.secondTimeWord) {
        ++e.stepCounter;
      }
      // Both keys must fit into 32 bits, because the next call compares its full 64-bit key with
      // the stored value. A cut key would never match and each call would open a new period.
      e.lastTimeValue = static_cast<int32_t>(period);
      e.secondTimeWord = static_cast<int32_t>(step);
    }

    if (e.periodCounter == e.periodicityCount && e.stepCounter == e.periodicityStep) {
      e.datedFileName = e.Replacements()->NameAt(date);
      // The file is read into the matrix the entry already has; the steps after it reach the new
      // values through e.data.
      Matrix grid = e.data;
      ReadGrid(e.datedFileName, grid, e.fillCode, false, true, e.defaultValue, true, true, 0, false);
      // Comes before DistributeGrid, so that the grid passed on holds table positions and not the
      // codes of the file.
      RecodeReplacedGrid(p);
      // For the rest of this period stepCounter runs up again from 0, but periodCounter stays 0
      // and cannot equal a periodicityCount of 1 or more.
      e.periodCounter = 0;
      e.stepCounter = 0;
      // A replacement that is not persistent is counted from the next call on. With a
      // persistenceDuration of 3 it is in force for this call and two more, and the third call
      // after this one ends it. A reload that falls due earlier starts the count afresh.
      if (!e.persistent) {
        e.stepsSinceReplacement = 0;
        e.temporaryReplacement = 1;
      }
      DistributeGrid(p, e.data);
    } else if (e.temporaryReplacement) {
      ++e.stepsSinceReplacement;
      // a duration of 0 or less still ends the replacement after its step
      if (e.stepsSinceReplacement >= e.persistenceDuration) {
        // Without a copy only the flag is cleared, and the replaced values stay in the grid.
        if (e.persistentCopy) {
          const Matrix target = e.data, copy = e.persistentCopy;
          const ModelDomain domain = Domain();
          domain.ForEachRow([&](int32_t r) {
            const int32_t from = domain.FirstColumn(r), to = domain.LastColumn(r);
            // The test keeps a row without domain columns out: its negative length would become a
            // huge size_t.
            if (to >= from)
              std::memcpy(target[r] + from, copy[r] + from, sizeof(double) * static_cast<size_t>(to - from + 1));
          });
          // the copy was taken before the codes became table positions
          RecodeReplacedGrid(p);
          DistributeGrid(p, e.data);
        }
        e.temporaryReplacement = 0;
      }
    }
  }
}

// Turns the codes of a grid that was just overwritten into table positions, if it is the land-use
// or the soil grid. The land-use grid is known by its matrix, the soil grid by its internal name.
// Other grids are only marked as rewritten.
void defaultini::RecodeReplacedGrid(int32_t position) {
  GridStoreEntry& e = (*store_)[position];
  store_->MarkRewritten(e.data);
  const bool landuseGrid = !landuseLayerGrids_.empty() && landuseLayerGrids_[0] == e.data;
  if (landuseGrid && landuse_table_) {
    if (multilayer_table_) {
      // the check compares the layer codes as written in the table; the
      // set-up's table already holds land-use positions
      MultilayerLanduseTable asWritten = *multilayer_table_;
      for (int32_t m = 1; m <= asWritten.Count(); ++m) asWritten[m].LayerCodes() = asWritten[m].LayerCodesAsRead();
      ::CheckLanduseCodes(*this, position, *landuse_table_, &asWritten);
      // Layer 0 is the land-use grid itself; the layers from 1 on are derived from it and would
      // keep the old land use if they were not filled again. The second bound covers a list that
      // holds fewer grids than landuseLayers_.
      for (int32_t k = 1; k <= landuseLayers_ && k < static_cast<int32_t>(landuseLayerGrids_.size()); ++k) {
        FillLanduseLayer(k);
        store_->MarkRewritten(landuseLayerGrids_[static_cast<size_t>(k)]);
      }
    } else {
      ::CheckLanduseCodes(*this, position, *landuse_table_, nullptr);
    }
  } else if (e.internalName == gridname::kSoilTypes && soil_table_) {
    soilGrid_ = soil_table_->CheckSoilCodes(*this, position);
  }
}

void defaultini::WriteStandardGridOutputs(const StepDate& date) {
  // WritePeriodOutputs is given no date, so the date has to be set before the loop.
  SetDate(date);
  const int32_t last = variableGridCount_ > 0 ? firstVariableGrid_ - 1 : gridCount_;
  for (int32_t p = 2; p <= last && p < GridStore::kFull; ++p) WritePeriodOutputs(p, 1, false);
}

void defaultini::WriteVariableGridOutputs(const StepDate& date) {
  SetDate(date);
  for (int32_t k = 0; k < variableGridCount_; ++k) WritePeriodOutputs(firstVariableGrid_ + k, 1, false);
}

// Makes one statistic for each entry that names a statistics file. Entries that already have one
// are passed over, so a repeated call adds only what is new.
void defaultini::CreateGridStatistics() {
  GridStore& store = *store_;
  const int32_t zoneCount = zoneTable_.zoneCount;
  // Element 0 of outputCodes_ is used as the number of listed codes.
  const int32_t listed = outputCodes_.empty() ? 0 : outputCodes_[0];
  for (int32_t p = 2; p <= gridCount_ + 2 && p < GridStore::kFull; ++p) {
    GridStoreEntry& e = store[p];
    if (e.statisticsFileName.empty() || e.statistic != nullptr) continue;
    e.statisticsZoneGrid = zoneGrid_;
    e.statisticsCodeMap = zoneTable_.codeToRow.data();
    try {
      // Every statistic gets its own records, one more than zoneCount because index 0 is copied
      // too. Only the code and two weights are taken over; sums of the set-up's table do not come
      // along.
      std::vector<ZoneRecord> records(static_cast<size_t>(zoneCount) + 1);
      for (int32_t i = 0; i <= zoneCount && i < static_cast<int32_t>(zoneTable_.records.size()); ++i) {
        const ZoneRecord& own = zoneTable_.records[static_cast<size_t>(i)];
        ZoneRecord& copy = records[static_cast<size_t>(i)];
        copy.zoneCode = own.zoneCode;
        copy.areaShare = own.areaShare;
        copy.weightSum2 = own.weightSum2;
      }
      statisticsRecords_.push_back(std::move(records));
    } catch (const std::bad_alloc&) {
      allocation_error(p, TakeRefusedAllocation().bytes);
    }
    // A bare pointer into statisticsRecords_, which therefore has to outlive the entry's use of
    // it. Adding further records may move the vectors, but not the buffers they own.
    e.zoneRecordCopy = statisticsRecords_.back().data();
    uint32_t error = 0;
    std::string file = e.statisticsFileName;
    e.statistic = new zonalstatistic(error, *log_, relCellArea_, geometry_.nrows, geometry_.ncols, e.zoneRecordCopy,
                                     zoneCount, e.statisticsCode, 5, file, &outputDir_, listed,
                                     listed > 0 ? outputCodes_.data() : nullptr);
    if (error != 0) throw ModelError(static_cast<int>(error));
    e.statistic->WriteHeader(e.internalName, "(default)", *statistics_, statisticsSize_);
  }
}

void defaultini::BeginGridStatistics() {
  for (int32_t p = 2; p <= gridCount_ + 2 && p < GridStore::kFull; ++p)
    if (zonalstatistic* s = (*store_)[p].statistic) s->BeginStep();
}

void defaultini::AddGridStatistics() {
  const int32_t rows = geometry_.nrows, cols = geometry_.ncols;
  const double nodata = geometry_.nodata;
  for (int32_t p = 2; p <= gridCount_ + 2 && p < GridStore::kFull; ++p) {
    GridStoreEntry& e = (*store_)[p];
    zonalstatistic* s = e.statistic;
    // IsOn is asked once per grid, before any cell is visited.
    if (s == nullptr || !s->IsOn() || e.data == nullptr) continue;
    const Matrix zone = e.statisticsZoneGrid ? e.statisticsZoneGrid : zoneGrid_;
    const int32_t* rank = e.statisticsCodeMap;
    const Matrix data = e.data;
    const RowExtent* extents = rowExtents_;
    s->AddCells(
        1, rows,
        [&](int32_t r, int32_t& from, int32_t& to) {
          // The extents are clipped to the columns 1 to cols. An extent of {0, 0} gives from 1 and
          // to 0, so the row is empty; without extents the whole row is walked.
          from = extents ? std::max(extents[r].first, 1) : 1;
          to = extents ? std::min(extents[r].last, cols) : cols;
        },
        [&](int32_t r, int32_t c, int32_t& z, double& v) {
          const double code = zone[r][c];
          v = data[r][c];
          // holes left unfilled are no values of their zone
          if (code == nodata || v == nodata) return false;
          // The zone code itself is the index into the map, so the nodata test above must come
          // first.
          z = rank[static_cast<int32_t>(code)];
          return true;
        });
  }
}

void defaultini::EndGridStatistics(const StepDate& date) {
  for (int32_t p = 2; p <= gridCount_ + 2 && p < GridStore::kFull; ++p)
    if (zonalstatistic* s = (*store_)[p].statistic) s->EndStep(date);
}

void defaultini::FlushGridStatistics() {
  for (int32_t p = 2; p <= gridCount_ + 2 && p < GridStore::kFull; ++p)
    if (zonalstatistic* s = (*store_)[p].statistic) s->FlushRows();
}
