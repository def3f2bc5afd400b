// Coupling with an external model: its settings, the binding of the
// exchanged grids and statistics, and the exchange itself.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "core/CouplingSemaphores.h"
#include "files/OutputFile.h"
#include "files/RunFiles.h"
#include "core/SignalHandling.h"
#include "core/StoredSpans.h"
#include "io/GridFileFormat.h"
#include "io/StatisticsTable.h"
#include "setup/ExternalCouplingSettings.h"
#include "setup/GridDefinitionValues.h"
#include "setup/defaultini.h"

namespace {

// Codes 14 and 10 serve the reading of the section, 1003 to 1005 the binding of its names, and
// 1001 and 1002 the exchange itself.
constexpr int kCouplingOpen = 14;
constexpr int kCouplingEntry = 10;
constexpr int kExternalRead = 1001;
constexpr int kExternalFile = 1002;
constexpr int kNoReadEntity = 1003;
constexpr int kNoWriteEntity = 1004;
constexpr int kNoStatistic = 1005;
// Checked only for the dated names of the period totals, just before each is written.
constexpr size_t kPeriodNameLength = 1023;
// Longer statistic names are cut in the export text: one of 200 characters shows its first 150 and
// three dots.
constexpr size_t kShownNameLength = 150;

constexpr const char* kErrorHead = "-----------------error------------\n";
constexpr const char* kMissingReason =
    "\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block";
// Begins with the closing quote of the entity name, so a message has to open that quote right
// before the name.
constexpr const char* kWrongGridName = "\"\npossible reason: internal name of the grid is wrong (case sensitive!)";

// The getters return references, so the answer given while no settings exist has to be an object
// that outlives the call.
const std::string kNoName;


// The cells an exchange works on: the rows of the entity's store entry, the
// valid columns of each row, those of this instance's partition.
struct CellBand {
  ModelDomain domain;
  Matrix regions = nullptr;  // partition; null: every cell is this instance's
  // A double because it is compared directly with the cells of the partition matrix.
  double instance = 0.0;
};

// op(accumulation cell, grid value) on the cells that take part; the others
// of each row's extent become nodata.
template <class Op>
void ForValidCells(const CellBand& b, Matrix accumulation, Matrix grid, Op op) {
  // With a null grid, op gets 0.0 as its value, which is how the accumulations are reset. Cells
  // outside a row's extent are not touched at all, neither by op nor by the nodata value.
  const ModelDomain& d = b.domain;
  d.ForEachRow([&](int32_t r) {
    double* acc = accumulation[r];
    const double* value = grid ? grid[r] : nullptr;
    const int32_t to = d.LastColumn(r);
    for (int32_t c = d.FirstColumn(r); c <= to; ++c) {
      if (d.IsValid(r, c) && (b.regions == nullptr || b.regions[r][c] == b.instance))
        op(acc[c], value ? value[c] : 0.0);
      else
        acc[c] = d.Nodata();
    }
  });
}

// Searching backwards from position 0 can only match at the very start, so the rest of the text is
// not scanned.
bool StartsWith(const std::string& text, const char* head) { return text.rfind(head, 0) == 0; }

// The totals a "SumTotal..." code writes at the end of the periods it names, each a family of the file's folder:
// "SumTotal_EndOf_Day_YYYY_MM_DD_", "SumTotal_EndOf_Month_YYYY_MM_" or "SumTotal_EndOf_Year_YYYY_" and the file's name.
std::vector<OutputDescriptor> TotalOutputs(const std::string& fileName, const std::string& code) {
  using Phase = OutputDescriptor::Phase;
  using Form = DatedFamily::Form;
  // Holds one descriptor for each period the code names, and stays empty for codes that are no
  // running total. "SumTotal_DMY" passes all three tests below and gives a day, a month and a year
  // family.
  std::vector<OutputDescriptor> totals;
  if (!coupling::IsSumTotal(code)) return totals;
  // The period goes between folder and file name: "out/gw.grd" splits into "out/" and "gw.grd",
  // and its day family gets the stem "out/SumTotal_EndOf_Day" and the tail "_gw.grd".
  const size_t slash = fileName.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : fileName.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  const auto add = [&](const char* period, Form form, Phase phase) {
    DatedFamily family;
    family.stem = directory + "SumTotal_EndOf_" + period;
    family.form = form;
    family.tail = "_" + base;
    totals.push_back(OutputDescriptor::Dated(std::move(family), phase));
  };
  if (StartsWith(code, "SumTotal_D")) add("Day", Form::kEndOfDay, Phase::kDayEnd);
  // M may follow a D, so both beginnings are tested; "SumTotal_MY" and "SumTotal_DMY" match here
  // as well.
  if (StartsWith(code, "SumTotal_M") || StartsWith(code, "SumTotal_DM"))
    add("Month", Form::kEndOfMonth, Phase::kMonthEnd);
  // Y comes last in a code, after differing beginnings, so whole codes are compared here instead
  // of their heads.
  if (code == "SumTotal_Y" || code == "SumTotal_MY" || code == "SumTotal_DMY")
    add("Year", Form::kEndOfYear, Phase::kYearEnd);
  return totals;
}

}  // namespace

// ------------------------------------------------------------------ settings

void defaultini::GetCouplingParameters() {
  // Has to come before the settings are replaced: the accumulation matrices are freed through the
  // pointers the old settings hold.
  ReleaseCoupling();
  coupling_ = std::make_shared<ExternalCouplingSettings>();
  ExternalCouplingSettings& s = *coupling_;
  // Set before the section is looked for, so that a control file without [ExternalCoupling] leaves
  // the coupling off while the settings object exists.
  s.mode = 0;
  control_.Close();
  if (!control_.Open(controlFileName_)) ThrowFatal(*log_, kCouplingOpen, "error opening ", controlFileName_);
  if (!FindSection("[ExternalCoupling]", false)) return;
  ReadChecked(s.mode, "Coupling mode ", "coupling mode");
  // Mode 0 ends the reading here with empty lists. Any other value has the whole section read,
  // though only mode 1 counts as switched on.
  if (s.mode == 0) return;

  const auto tooLong = [&](const std::string& label, size_t length, size_t limit) {
    ThrowFatal(*log_, errc::kValueMissing, "error in control file, [ExternalCoupling]: ", label, " of ",
               static_cast<long>(length), " characters (at most ", static_cast<long>(limit), ")");
  };
  // A single word on its own line, the rest of the line free text.
  const auto readName = [&](std::string& target, const char* label) {
    // The position is kept because a failed Scan does not tell why it failed. The word is read
    // again without a limit to single out one that is too long, then the position is restored once
    // more so that the general report starts at the value.
    const size_t at = control_.Position();
    if (!control_.Scan(target, ExternalCouplingSettings::kMaxName)) {
      control_.Seek(at);
      const std::string token = control_.NextToken();
      if (token.size() > ExternalCouplingSettings::kMaxName)
        tooLong(label, token.size(), ExternalCouplingSettings::kMaxName);
      control_.Seek(at);
      ReportUnreadableValue(control_, label);
    }
    control_.RestOfLine();
  };
  // One word of a list entry; missing() reports an incomplete entry.
  const auto readWord = [&](std::string& target, size_t limit, const char* label, const auto& missing) {
    // Read without a limit first, so that an overlong word is refused with its real length. The
    // target is set only after both checks have passed.
    std::string token = control_.NextToken();
    if (token.empty()) missing();
    if (token.size() > limit) tooLong(label, token.size(), limit);
    target = std::move(token);
  };
  const auto readNumber = [&](int32_t& target, const auto& missing) {
    // The refused number is reported first; missing() follows only if that report returns.
    if (!control_.Scan(target)) {
      ReportRefusedNumber(control_);
      missing();
    }
  };

  // The values are read strictly in the order of the section: mode, inbound semaphore, wait
  // interval, rhythm, external time step, the three counted lists, outbound semaphore and its
  // content. A new value needs its place in this sequence, and existing control files would have
  // to follow.
  readName(s.inboundSemaphore, "name of the semaphore file ");
  ReadChecked(s.waitInterval, "wait interval for scanning for external grids ", "wait interval");
  // the letter is the first character of its line, as a blank is no letter
  std::string line;
  if (!control_.ReadLine(line)) ReportUnreadableValue(control_, "Coupling mode for external grids (I, H, D, M or Y) ");
  // An empty line becomes a line feed, which is none of the permitted letters and so is refused
  // below.
  const char letter = line.empty() ? '\n' : line[0];
  // The zero character is tested separately because strchr also finds the terminator of its string
  // and would accept it as a letter.
  if (letter == '\0' || std::strchr("DHIMY", letter) == nullptr)
    ThrowFatal(*log_, control_.FailureCode(kCouplingEntry), kErrorHead,
               "error reading Coupling Mode (I, H, D, M or Y) for external gw table grid ", name_, kMissingReason);
  s.rhythm = letter;
  ReadChecked(s.externalTimeStep, "the external model's timestep in minutes ", "external time step");

  int32_t count = 0;
  ReadChecked(count, "number external grids (to read)", "number of grids to read");
  // A count of zero or less skips the list without consuming any line for it.
  if (count > 0) {
    const auto missing = [&] {
      ThrowFatal(*log_, control_.FailureCode(kCouplingEntry), kErrorHead,
                 "error reading external (read) grid name/entity/fill code/rename code ", name_, kMissingReason);
    };
    for (int32_t i = 0; i < count; ++i) {
      // An entry is four words: file name, entity, fill code and rename code. It joins the list
      // only when all of them have been read.
      CouplingReadGrid g;
      readWord(g.fileName, ExternalCouplingSettings::kMaxName, "external (read) grid name", missing);
      readWord(g.entity, ExternalCouplingSettings::kMaxName, "external (read) grid entity", missing);
      readNumber(g.fillCode, missing);
      // Taken right after the fill code was read and before the rename code, so that a refused
      // fill code is reported at its own place.
      sectionlines::Place fillPlace = sectionlines::PlaceOf(control_);
      fillPlace.section = "[ExternalCoupling]";
      griddefinition::CheckFillCode(*log_, g.entity, g.fillCode, fillPlace);
      readNumber(g.renameCode, missing);
      s.readGrids.push_back(std::move(g));
    }
    // The entries are read word by word, which leaves the end of the last entry's line pending; it
    // is skipped before the next count is read.
    control_.RestOfLine();
  }

  ReadValue(count, "number external grids (to write)");
  if (count > 0) {
    const auto missing = [&] {
      ThrowFatal(*log_, control_.FailureCode(kCouplingEntry), kErrorHead,
                 "error reading external (write) grid name/entity/Writecode", name_, kMissingReason);
    };
    const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
    // Read from the store here, so the zone grid has to be in place before this set-up step for
    // the accumulations to start with its nodata cells.
    const Matrix zone = (*store_)[GridStore::kZoneGrid].data;
    const double nodata = geometry_.nodata;
    for (int32_t i = 0; i < count; ++i) {
      CouplingWriteGrid g;
      readWord(g.fileName, ExternalCouplingSettings::kMaxName, "external (write) grid name", missing);
      readWord(g.entity, ExternalCouplingSettings::kMaxName, "external (write) grid entity", missing);
      readWord(g.writeCode, ExternalCouplingSettings::kMaxWriteCode, "external (write) grid write code", missing);
      g.totals = TotalOutputs(g.fileName, g.writeCode);
      // Only codes that accumulate get a matrix. For the others the pointer stays null, and the
      // export writes the grid of the store directly.
      if (coupling::Accumulates(g.writeCode)) {
        g.accumulation = matrix(1, nrows, 1, ncols, nrows);
        // Clipped to the matrix bounds 1..nrows, so a row range of the instance reaching beyond
        // the grid is cut off.
        const int32_t first = std::max(firstRow_, 1), last = std::min(lastRow_, nrows);
        // Only the stored columns of the instance's rows are set. Cells outside the zones start as
        // nodata and the others at 0; without a zone grid every one of these cells starts at 0.
        for (int32_t r = first; r <= last; ++r)
          for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c)
            g.accumulation[r][c] = zone && zone[r][c] == nodata ? nodata : 0.0;
      }
      // The accumulation pointer goes along with the entry into the list, from where
      // ReleaseCoupling frees it.
      s.writeGrids.push_back(std::move(g));
    }
    control_.RestOfLine();
  }

  ReadValue(count, "number external Stats (to write)");
  if (count > 0) {
    const auto missing = [&] {
      ThrowFatal(*log_, control_.FailureCode(kCouplingEntry), kErrorHead,
                 "error reading external (write) Statfile name/entity/writecode", name_, kMissingReason);
    };
    for (int32_t i = 0; i < count; ++i) {
      CouplingStatistic st;
      readWord(st.fileName, ExternalCouplingSettings::kMaxName, "external statistics file name", missing);
      readWord(st.entity, ExternalCouplingSettings::kMaxName, "external statistics entity", missing);
      readWord(st.writeCode, ExternalCouplingSettings::kMaxWriteCode, "external statistics write code", missing);
      s.statistics.push_back(std::move(st));
    }
    control_.RestOfLine();
  }

  readName(s.outboundSemaphore, "semaphore file name for informing the external model ");
  readName(s.semaphoreContent, "semaphore Content for informing the external model ");
  control_.WarnLinesPastCount(*log_, "its lists up to the semaphore file's content");
}

// Stricter than a mode other than 0: with mode 2 the lists are read and their entities bound, yet
// the coupling counts as off, so no input file or semaphore is claimed as consumed.
bool defaultini::IsCouplingOn() const { return coupling_ && coupling_->mode == 1; }

// The reference points into the settings object and must not be kept across another
// GetCouplingParameters, which replaces that object.
const std::string& defaultini::GetInboundSemaphoreFile() const {
  return coupling_ ? coupling_->inboundSemaphore : kNoName;
}

const std::string& defaultini::GetOutboundSemaphoreFile() const {
  return coupling_ ? coupling_->outboundSemaphore : kNoName;
}

const std::string& defaultini::GetSemaphoreContent() const { return coupling_ ? coupling_->semaphoreContent : kNoName; }

// Before the settings exist the interval is 100 and, in the getter below, the rhythm 'I'.
int64_t defaultini::GetWaitInterval() const { return coupling_ ? coupling_->waitInterval : 100; }

char defaultini::GetCouplingRhythm() const { return coupling_ ? coupling_->rhythm : 'I'; }

int32_t defaultini::GetExternalTimeStep() const { return coupling_ ? coupling_->externalTimeStep : 0; }

// The entity has to match exactly, including case. With mode 0 the list is empty and the answer is
// false.
bool defaultini::HasExternalGroundwaterTable() const {
  if (!coupling_) return false;
  return std::any_of(coupling_->readGrids.begin(), coupling_->readGrids.end(),
                     [](const CouplingReadGrid& g) { return g.entity == "GWTableExtern"; });
}

void defaultini::ResolveCouplingEntities(StatisticsTable& table, int32_t size) {
  // Makes an object where the coupling step of the set-up has not made one, so the code below can
  // rely on it.
  if (!coupling_) coupling_ = std::make_shared<ExternalCouplingSettings>();
  ExternalCouplingSettings& s = *coupling_;
  // Only the address is kept; the table stays the caller's and has to outlive its use here.
  s.table = &table;
  s.tableSize = size;
  // a name registered without a data matrix (a stack) is no grid to exchange
  const auto data = [&](const std::string& entity) -> Matrix {
    const int32_t p = FindGrid(entity, true);
    return p > 0 ? (*store_)[p].data : nullptr;
  };
  // Binding all entities now makes a wrong name end the initialisation instead of the first
  // exchange in the middle of a run.
  for (CouplingReadGrid& g : s.readGrids)
    if ((g.grid = data(g.entity)) == nullptr)
      ThrowFatal(*log_, kNoReadEntity, kErrorHead, "error looking for internal grid to read from ", g.fileName,
                 ", with internal name \"", g.entity, kWrongGridName);
  for (CouplingWriteGrid& g : s.writeGrids)
    if ((g.grid = data(g.entity)) == nullptr)
      ThrowFatal(*log_, kNoWriteEntity, kErrorHead, "error looking for internal grid to write to ", g.fileName,
                 " with internal name \"", g.entity, kWrongGridName);
  // Claiming files and binding statistics are left to instance 0, the one instance that writes the
  // exports and removes the input files.
  if (instance_ != 0) return;
  ClaimCouplingFiles();
  for (CouplingStatistic& st : s.statistics) {
    for (int32_t i = 0;; ++i) {
      // The search ends at the table size or at the first entry without row values, whichever
      // comes first. The size is tested first, so no entry past the end is looked at.
      if (i >= size || table[i].rowValues == nullptr)
        ThrowFatal(*log_, kNoStatistic, kErrorHead, "error looking for zonal statistic with internal name \"",
                   st.entity, "\"\npossible reason: name of the statistic entity is wrong (case sensitive!)");
      // An entity is a single word in the control file, so blanks in the table's names are
      // compared as underscores. Part of a name is enough and the first match wins: "ground_water"
      // finds "ground water level", but also an earlier "deep ground water".
      std::string name = table[i].name ? table[i].name : "";
      std::replace(name.begin(), name.end(), ' ', '_');
      if (name.find(st.entity) != std::string::npos) {
        // Assigned by value: if the table's own entry is later given other arrays, this record
        // does not follow.
        st.record = table[i];
        break;
      }
    }
  }
}

namespace {

// The names a coupling's input grid takes when renamed once read.
DatedFamily ExchangedFamily(const std::string& file, const StepDate& first, const StepDate& last) {
  // The dates bound the names of the family: the claim passes the whole run, the renaming just the
  // date of its step.
  DatedFamily family;
  family.stem = file;
  family.form = DatedFamily::Form::kExchanged;
  family.first = first;
  family.last = last;
  return family;
}

}  // namespace

// The exchange files are written in place, every exchange: none may be a
// file the run reads; a grid or semaphore the coupling deletes or renames
// once read may be none the run reads otherwise.
void defaultini::ClaimCouplingFiles() {
  const ExternalCouplingSettings& s = *coupling_;
  // Input files are claimed for reading in any case, but as consumed only while the coupling is
  // on, since only then are they deleted or renamed.
  const bool on = IsCouplingOn();
  RunFiles::Place place = GridPlace();
  place.first = startDate_;
  place.last = endDate_;
  for (const CouplingReadGrid& g : s.readGrids) {
    const std::string file = ExchangedGridFile(g);
    const std::string use = "the coupling input grid of \"" + g.entity + "\"";
    ClaimInputFile(file, use);
    // Rename code 0 deletes the file after reading and 1 renames it, so for 1 the new names over
    // the whole run are claimed too. With any other code the file stays and needs no such claim.
    if (on && g.renameCode == 0) ClaimConsumedFile(file, use);
    if (on && g.renameCode == 1)
      ClaimConsumedFile(file, use, ExchangedFamily(RunFiles::StemKey(file), startDate_, endDate_));
  }
  for (const CouplingWriteGrid& g : s.writeGrids) {
    const std::string use = "the coupling export grid of \"" + g.entity + "\"";
    ClaimRunFile(gridfile::PrefixDirectory(outputDir_, g.fileName), use, WriteManner::kRewritten);
    // Without a current register of run files the period totals go unclaimed; the plain export
    // grid above is claimed through ClaimRunFile.
    if (RunFiles* outputs = CurrentRunFiles())
      for (const OutputDescriptor& total : g.totals) outputs->ClaimDescribed(total, use, place);
  }
  for (const CouplingStatistic& st : s.statistics)
    ClaimRunFile(st.fileName, "the coupling export statistics of \"" + st.entity + "\"", WriteManner::kRewritten);
  if (!on) return;
  ClaimConsumedFile(s.inboundSemaphore, "the coupling's inbound semaphore");
  // An empty name means no outbound semaphore. Otherwise three names are claimed: the semaphore,
  // the same name with "_Done" and the temporary name.
  if (s.outboundSemaphore.empty()) return;
  ClaimRunFile(s.outboundSemaphore, "the coupling's semaphore", WriteManner::kRenamed);
  ClaimRunFile(s.outboundSemaphore + "_Done", "the coupling's semaphore \"_Done\"", WriteManner::kRenamed);
  ClaimRunFile(CouplingSemaphores::TemporaryNameFor(s.outboundSemaphore), "the coupling's temporary semaphore");
}

std::string defaultini::ExchangedGridFile(const CouplingReadGrid& g) const {
  // Claiming, renaming and deleting all take the path from here, so they act on the same file. A
  // change to how ReadGrid finds its input has to be matched here.
  return gridfile::PrefixDirectory(initialStateDir_, gridfile::FilePart(g.fileName));
}

void defaultini::ReleaseCoupling() {
  if (!coupling_) return;
  for (CouplingWriteGrid& g : coupling_->writeGrids)
    if (g.accumulation) {
      // The bounds have to equal those of the allocation in GetCouplingParameters, so the grid
      // geometry must not change in between.
      free_matrix(g.accumulation, 1, geometry_.nrows, 1, geometry_.ncols);
      g.accumulation = nullptr;
    }
  // The object itself remains, with its mode, rhythm and intervals: IsCouplingOn answers as
  // before, while the lists and names are empty.
  coupling_->readGrids.clear();
  coupling_->writeGrids.clear();
  coupling_->statistics.clear();
  coupling_->inboundSemaphore.clear();
  coupling_->outboundSemaphore.clear();
  coupling_->semaphoreContent.clear();
  coupling_->table = nullptr;
}

// ------------------------------------------------------------------ exchange

void defaultini::ReadExternalGrids(const StepDate& date) {
  if (!coupling_) return;
  ExternalCouplingSettings& s = *coupling_;
  for (CouplingReadGrid& g : s.readGrids) {
    // Normally bound by ResolveCouplingEntities; an entry still unbound is looked up here once and
    // then kept.
    if (g.grid == nullptr) {
      const int32_t p = FindGrid(g.entity, true);
      g.grid = p > 0 ? (*store_)[p].data : nullptr;
      if (g.grid == nullptr)
        ThrowFatal(*log_, kNoReadEntity, kErrorHead, "error looking for internal grid to read from ", g.fileName,
                   ", with internal name \"", g.entity, kWrongGridName);
    }
    try {
      // Reads straight into the matrix of the store, so the new values replace the old ones in
      // place; the store is then told that the grid was rewritten.
      ReadGrid(g.fileName, g.grid, g.fillCode, false, true, 0.0, true, true, 0, true);
      store_->MarkRewritten(g.grid);
    } catch (const ModelError&) {
      // Handlers are tried in order, so these two have to stand before the general one. A
      // ModelError keeps its own code and a lack of memory stays recognisable; other standard
      // exceptions become code 1001.
      throw;
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      ThrowFatal(*log_, kExternalRead, "error reading external grid ", g.fileName);
    }
    InstallInterruptHandler();
    // Every instance reads the grid, but only instance 0 may rename or delete the file.
    if (instance_ != 0) continue;
    // the file the reader opened, not the name as written in the section
    const std::string file = ExchangedGridFile(g);
    const std::string use = "the coupling input grid of \"" + g.entity + "\"";
    if (g.renameCode == 1) {
      const std::string renamed = ExchangedFamily(file, date, date).NameAt(date, std::clock());
      if (!RenameRunFile(file, renamed, use))
        ThrowFatal(*log_, kExternalFile, "error renaming external grid ", file, " nach ", renamed);
    } else if (g.renameCode == 0) {
      if (!RemoveRunFile(file, use)) ThrowFatal(*log_, kExternalFile, "error deleting external grid ", file);
    }
  }
  if (instance_ != 0) return;
  const std::string& semaphore = s.inboundSemaphore;
  // The semaphore goes last, after all grids were read and their files handled, so its
  // disappearance tells that the exchange is complete. If the first removal fails, one more
  // attempt follows after a wait; a second failure ends the run.
  if (!RemoveRunFile(semaphore, "the coupling's inbound semaphore")) {
    CouplingSemaphores::BusyWait(100);
    if (!RemoveRunFile(semaphore, "the coupling's inbound semaphore"))
      ThrowFatal(*log_, kExternalRead, "error deleting semaphore file ", semaphore);
  }
}

namespace {

CellBand BandOf(const GridStoreEntry& entry, const GridStore& store, const GridGeometry& geometry,
                const RowExtent* extents, Matrix regions, int32_t instance) {
  CellBand b;
  // The row range of the entry is clipped to the grid: rows 0 to 120 in a grid of 100 rows become
  // 1 to 100.
  b.domain = ModelDomain(static_cast<int32_t>(std::max<int64_t>(entry.firstRow, 1)),
                         static_cast<int32_t>(std::min<int64_t>(entry.lastRow, geometry.nrows)), geometry.ncols,
                         extents, store[GridStore::kZoneGrid].data, geometry.nodata);
  b.regions = regions;
  b.instance = instance;
  return b;
}

// The statistics export file's text; updates the accumulator as the write
// code asks.
std::string StatisticsExportText(CouplingStatistic& st, const StepDate& date, int32_t zoneCount, int32_t steps) {
  // A reference, because the loop below changes the accumulators and the next export builds on
  // them.
  StatisticsTableEntry& record = st.record;
  const std::string& code = st.writeCode;
  // A code that is none of the three exports the current values and leaves the accumulators alone.
  const bool sum = code == "Sum", total = coupling::IsSumTotal(code), mean = code == "Mean";
  char line[128];
  std::string text;
  std::snprintf(line, sizeof line, "date: %04d-%02d-%02d\nhour: %02dh\n", static_cast<int32_t>(date.year),
                static_cast<int32_t>(date.month), static_cast<int32_t>(date.day), static_cast<int32_t>(date.hour));
  text += line;
  std::string name = record.name ? record.name : "";
  if (name.size() > kShownNameLength) name = name.substr(0, kShownNameLength) + "...";
  text += name + "; " + std::to_string(zoneCount) + " zones\n";
  double average = 0.0;
  // Column 0 holds no zone, so a columnCount of 4 gives three lines.
  for (int64_t m = 1; m < record.columnCount; ++m) {
    const double current = record.rowValues[m];
    double& accumulator = record.columnAccumulator[m];
    const double fraction = record.areaFractions[m];
    double value = current;
    if (sum || total || mean) {
      // With 6 accumulated, a current value of 2 and 4 steps, "Sum" writes 8 and "Mean" writes 2,
      // and both start again at 0. A running total writes 8 and keeps it.
      const double added = accumulator + current;
      value = mean ? added / steps : added;
      // Weighted with the undivided sum, also for "Mean"; the division by the steps follows once
      // after the loop. Fractions 0.25 and 0.75 with sums 8 and 4 give 5, and over 4 steps 1.25.
      average += fraction * added;
      accumulator = total ? added : 0.0;
    } else {
      average += fraction * current;
    }
    std::snprintf(line, sizeof line, "%llu\t%g\n", static_cast<unsigned long long>(record.zoneCodes[m]), value);
    text += line;
  }
  if (mean) average /= steps;
  std::snprintf(line, sizeof line, "average\t%g\n", average);
  text += line;
  return text;
}

}  // namespace

void defaultini::AccumulateExportGrids() {
  if (!coupling_) return;
  ExternalCouplingSettings& s = *coupling_;
  // a running total adds every step, as the statistics of the same code do
  for (CouplingWriteGrid& g : s.writeGrids) {
    // Codes that export current values need nothing between exports.
    if (!coupling::Accumulates(g.writeCode) || g.accumulation == nullptr) continue;
    // Looked up anew in every step, so the values come from the matrix the store holds now, even
    // if it was replaced since the last step.
    const GridStoreEntry& entry = (*store_)[RequireGrid(g.entity)];
    g.grid = entry.data;
    ForValidCells(BandOf(entry, *store_, geometry_, rowExtents_, mpiRegions_, instance_), g.accumulation, g.grid,
                  [](double& acc, double value) { acc += value; });
  }
  for (CouplingStatistic& st : s.statistics) {
    StatisticsTableEntry& record = st.record;
    // A record with at most column 0 has no zones to add up.
    if (!coupling::Accumulates(st.writeCode) || record.columnCount <= 1) continue;
    for (int64_t m = 1; m < record.columnCount; ++m) record.columnAccumulator[m] += record.rowValues[m];
  }
  // Counts each step once, whatever the lists hold; "Mean" divides by it at the next export.
  ++s.exportStepCount;
}

void defaultini::WriteExportGrids(const StepDate& date, bool, bool dayChanged, bool monthChanged, bool yearChanged) {
  if (!coupling_) return;
  ExternalCouplingSettings& s = *coupling_;
  // The exporting step is not passed to AccumulateExportGrids, so it is counted here and its
  // values are added below. After three accumulated steps the divisor is 4, and it is never 0.
  ++s.exportStepCount;
  const double steps = s.exportStepCount;
  const bool ascii = writeAsciiGrids_ != 0, doubles = writeDoubleGrids_ != 0, netcdf = writeNetcdfGrids_ != 0;
  // Every instance updates its accumulations, but only instance 0 calls WriteGrid.
  const auto write = [&](const std::string& name, Matrix grid) {
    if (instance_ == 0) WriteGrid(name, grid, ascii, doubles, netcdf);
  };
  for (CouplingWriteGrid& g : s.writeGrids) {
    const GridStoreEntry& entry = (*store_)[RequireGrid(g.entity)];
    g.grid = entry.data;
    const CellBand band = BandOf(entry, *store_, geometry_, rowExtents_, mpiRegions_, instance_);
    const std::string& code = g.writeCode;
    const bool total = coupling::IsSumTotal(code);
    if (g.accumulation && (code == "Sum" || total)) {
      // The values of the current step are added before writing, so the export includes the step
      // it is made in.
      ForValidCells(band, g.accumulation, g.grid, [](double& acc, double value) { acc += value; });
      write(g.fileName, g.accumulation);
      const OutputDescriptor::StepEnds ends{dayChanged, monthChanged, yearChanged, false};
      // The period files get the same running total as the plain export, not the sum of the period
      // alone, as nothing resets it at the end of a day, month or year.
      for (const OutputDescriptor& period : g.totals) {
        if (!period.WrittenAt(ends)) continue;
        const std::string name = period.family->NameAt(date);
        if (name.size() > kPeriodNameLength)
          ThrowFatal(*log_, errc::kOutputCreate, "file name longer than ", static_cast<long>(kPeriodNameLength),
                     " characters: ", name);
        write(name, g.accumulation);
      }
    } else if (g.accumulation && code == "Mean") {
      // Adds the last values and divides in one pass: 9 accumulated, a value of 3 and 4 steps give
      // 3. The matrix then holds means and no sums, so the reset below has to follow before the
      // next accumulation.
      ForValidCells(band, g.accumulation, g.grid, [steps](double& acc, double value) { acc = (acc + value) / steps; });
      write(g.fileName, g.accumulation);
    } else {
      write(g.fileName, g.grid);
    }
    // Only after writing, and not for the running totals, which go on over all exports.
    if (g.accumulation && (code == "Mean" || code == "Sum"))
      ForValidCells(band, g.accumulation, nullptr, [](double& acc, double) { acc = 0.0; });
  }

  if (instance_ == 0) {
    for (CouplingStatistic& st : s.statistics) {
      // Building the text also resets the accumulators of "Sum" and "Mean", so it may be called
      // only once per export and statistic.
      const std::string text =
          StatisticsExportText(st, date, zoneTable_.zoneCount, s.exportStepCount);
      InterruptGuard guard;
      int error = 0;
      switch (WriteOutputFile(st.fileName, "the coupling export statistics of \"" + st.entity + "\"", text, &error)) {
        // the external model would go on with the values of an earlier export
        case AppendResult::kOpenFailed:
          ThrowFatal(*log_, errc::kOutputCreate, "error opening \n", st.fileName, " (", FailureReason(error), ")");
        case AppendResult::kWriteFailed:
          WriteError(st.fileName, error);
        case AppendResult::kWritten:
          break;
      }
    }
  }
  // Cleared last, since the grid means and the statistics above both divide by this count.
  s.exportStepCount = 0;
}
