// The irrigation table and the codes of the irrigation grid.
#include <cmath>
#include <vector>

#include "setup/IrrigationTable.h"
#include "base/Calendar.h"
#include "core/Parallel.h"
#include "core/SectionLines.h"
#include "core/StoredSpans.h"
#include "core/ZoneRanking.h"
#include "setup/defaultini.h"

namespace {

// Loads the irrigation types from the control file and then brings the irrigation grid into line
// with them. ReadIrrigationTable builds a table whose entries sit at index 1 and up, reading
// different fields according to each entry's method, and stores it in irrigation_table_ only when
// every entry has passed. check_irrig_Codes needs that table, so it has to run afterwards: it
// refuses positive cell codes the table lacks and replaces the others by the index of their entry.
// Input that cannot be used ends in a fatal log entry that tells the user where the fault lies.
constexpr int kTableError = 29;
constexpr int kUnknownCode = 31;
// Counted after the line end is stripped: a rule text of 1200 characters is still accepted, one of
// 1201 is refused whole rather than cut.
constexpr size_t kMaxRuleText = 1200;

constexpr const char* kRuleHelp =
    "there are 4 possible ways to define irrigation rules:\ntwo schedule variants:\n1.: "
    "\"starting from MM DD with XX mm to MM DD with YY mm every ZZ day\"\n2.: "
    "\"starting from MM DD with XX mm AA times every ZZ days\"\n"
    " where MM and DD are Month and day, XX is the first irrigation amount \n"
    " per irrigation event in mm/day, ZZ is the time step (e.g. every 4 days..),\n"
    " YY is the last irrigation amount in mm/day (it is linearly interpolated)\n"
    " and AA is a repeat counter (only in the secound format).\n"
    " The model recognises both formats by the different formats by analysing the\n"
    " key-words \"starting from\", \"to\" and \"times\"\n"
    " note: there may be defined multiple irrigation schemes in one row,\n"
    " but they have to be of the same type (1. or 2.) \n"
    " and they have to be seperated by a semicolon (;)\n"
    " 3.: irrigation control by demand (1): suction (psi) for start and end of irrigation must be provided\n"
    " 4.: irrigation control by demand (2): ratio between ETR and ETP for irrigation start must be provided\n";

// The code a cell value stands for: its whole part; values of 0 and below
// are no irrigation type and match only themselves.
double CodeOfCell(double value) { return value > 0.0 ? std::trunc(value) : value; }

}  // namespace

// Ends the run for rule text that is too long or cannot be understood, and appends the full format
// help so that the user can correct the entry from the message alone.
void defaultini::IrrigationRuleError(int32_t entry) {
  ThrowFatal(*log_, kTableError, "irrigation description for irrigation type ", entry, " is wrong ", kRuleHelp);
}

// Serves both schedule forms: where carries "date k" for a listed date and "a rule" for rule text.
// The entry must already hold its code and name, since the message identifies the type by them.
void defaultini::RefuseIrrigationDate(int64_t line, const IrrigationTableEntry& entry, int64_t month, int64_t day,
                                      const std::string& where) {
  const std::string file = ControlFileReader::OriginOf(controlFileName_, line);
  ThrowFatal(*log_, kTableError, "error in control file ", file, ", line ", line, ": [irrigation_table] type ",
             entry.code, " (", entry.name, "), ", where, ": month ", month, ", day ", day,
             " is no date of the calendar (months 1 to 12, days 1 to the month's length, 29 February included)");
}

// A model variant of 1 or below, or a switch of 0, returns with irrigation_table_ untouched, so a
// control file without irrigation needs no table section. Otherwise the count comes first and then
// that many entries, each read in the order code, name, method, water source, followed by the
// fields its method calls for.
void defaultini::ReadIrrigationTable(int32_t modelVariant) {
  if (modelVariant <= 1) return;
  FindSection("[irrigation]", true);
  // the irrigation model holds its switch to its values
  ReadValue(irrigationSwitch_, "irrigation switch");
  if (irrigationSwitch_ == 0) return;

  FindSection("[irrigation_table]", true);
  int32_t n = 0;
  ReadValue(n, "number of irrigation types");
  // Taken before the entries are read, because LastNumber moves on with later reads and the
  // closing warning has to point at the count.
  const int64_t countLine = control_.LineOf(control_.LastNumber());
  auto table = std::make_shared<IrrigationTable>();
  // Entry 0 is a placeholder that holds the number of types in its code field. It makes the index
  // of an entry equal to its place in the list, counted from 1, which the grid replacement relies
  // on.
  table->entries.emplace_back();
  table->entries[0].code = n;
  for (int32_t i = 1; i <= n; ++i) {
    // entries grow as they are read, so a wrong count cannot claim memory first
    IrrigationTableEntry& e = table->entries.emplace_back();
    e.code = i;
    // a method of no schedule irrigates never, water of no source comes from nowhere
    const auto checked = [&](auto& target, const char* field) {
      // False means only that the value could not be read, which the caller reports with the
      // irrigation code. A value that was read goes on to CheckLine, which tests it against the
      // rules for that field.
      if (!ScanLine(control_, target, field)) return false;
      CheckLine(control_, field, target);
      return true;
    };
    if (!control_.Scan(e.code) || !control_.Scan(e.name, IrrigationTableEntry::kMaxName) ||
        !checked(e.method, "method") || !checked(e.origin, "water source")) {
      RefuseValue(control_, kTableError, "for irrigation code ", i,
                 ": code, name, method, or origin could not be read correctly\n");
    }
    // Method 4 is steered by the ETR/ETP ratio, so its row has no suction fields. Both suction
    // values are set to constants here, and the continue keeps the reads below from taking the
    // next items of the file for psi_dry and psi_wet.
    if (e.method == 4) {
      if (!checked(e.minEtrEtp, "min ETR/ETP")) {
        RefuseValue(control_, kTableError, "for irrigation code ", i,
                   ": min(ETR/ETP) could not be read correctly\n");
      }
      e.psi_dry = 20.0;
      e.psi_wet = 3.45;
      continue;
    }
    if (!checked(e.psi_dry, "psi_dry") || !checked(e.psi_wet, "psi_wet")) {
      RefuseValue(control_, kTableError, "for irrigation code ", i,
                 ": psi_dry or psi_wet could not be read correctly\n");
    }
    if (e.method == 1) {
      int32_t count = 0;
      // A count of 0 is accepted and leaves a started schedule without points; a negative one is
      // refused.
      if (!control_.Scan(count) || count < 0) {
        RefuseValue(control_, kTableError, "for irrigation code ", i,
                   ": tabcnt could not be read correctly\n");
      }
      e.StartSchedule();
      for (int32_t k = 1; k <= count; ++k) {
        int64_t month = 0, day = 0;
        double amount = 0.0;
        // The position must be taken before the scans move past the date. The points of one entry
        // may run over several lines, so each date gets its own line number for the error message.
        const int64_t line = control_.LineOf(control_.NextItemPosition());
        if (!control_.Scan(month) || !control_.Scan(day) || !checked(amount, "amount")) {
          RefuseValue(control_, kTableError, "for irrigation code ", i, " month[", k, "] or day[", k,
                     "] or amount[", k, "] could not be read\n");
        }
        // a date no calendar has ("3 42" for 24 March) would never be irrigated
        if (!IsDayOfTheCalendar(month, day)) RefuseIrrigationDate(line, e, month, day, "date " + std::to_string(k));
        e.AddSchedulePoint(month, day, amount);
      }
    } else if (e.method == 2) {
      // Noted before RestOfLine consumes the text, so that every message about the rules names the
      // line they stand on.
      const int64_t rulesLine = control_.LineOf(control_.Position());
      std::string_view rules = control_.RestOfLine();
      while (!rules.empty() && (rules.back() == '\n' || rules.back() == '\r')) rules.remove_suffix(1);
      if (rules.size() > kMaxRuleText) IrrigationRuleError(i);
      e.StartSchedule();
      IrrigationRuleFault fault;
      const IrrigationRuleStatus status = e.AppendScheduleRules(rules, monthLengths_, &fault);
      if (status == IrrigationRuleStatus::kNoDate) RefuseIrrigationDate(rulesLine, e, fault.month, fault.day, "a rule");
      if (status == IrrigationRuleStatus::kRefusedNumber) {
        const ControlFileReader::Refusal& refused = fault.refused;
        WriteRefusedNumber(rulesLine, refused.text, refused.expected, rules);
        ThrowFatal(*log_, errc::kValueMissing, "irrigation description for irrigation type ", i, " is wrong ",
                   kRuleHelp);
      }
      // This only logs the more precise reason; the status is still not kOk, so the next statement
      // ends the run with the general rule error.
      if (status == IrrigationRuleStatus::kNoKeyword)
        WriteFatal(*log_, "none of the keywords ", "\"to\"", " or ", "\"times\"", " could be found!\n");
      if (status != IrrigationRuleStatus::kOk) IrrigationRuleError(i);
      // an amount below 0 would take water out of the soil
      int64_t line = rulesLine;
      const std::string origin = ControlFileReader::OriginOf(controlFileName_, line);
      // Rule text yields its amounts only once it has been expanded, so they are checked here,
      // whereas the amounts of method 1 are checked as they are read.
      for (double amount : e.scheduleAmounts)
        sectionlines::Check(*log_, sectionlines::Find("[irrigation_table]", "amount"), amount,
                            {"[irrigation_table]", origin + ", line " + std::to_string(line), {}});
    }
  }
  control_.WarnLinesPastCount(*log_, control_.Counted(n, "irrigation type", "irrigation types", countLine));
  // Published last: an exception in any entry above leaves the member as it was, never with a
  // half-read table.
  irrigation_table_ = std::move(table);
}

// Position 0 stands for no grid and is skipped. Afterwards a positive cell holds the index of its
// table entry instead of the code from the file: with the codes 5 and 3 in that order, a cell of 5
// becomes 1 and a cell of 3 becomes 2. Cells of 0 and below keep their value.
void defaultini::check_irrig_Codes(int32_t position) {
  if (position == 0) return;
  GridStoreEntry& entry = (*store_)[position];
  const Matrix grid = entry.data;
  if (instance_ == 0 && grid != nullptr) {
    const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
    const double nodata = geometry_.nodata;
    const IrrigationTable empty;
    const IrrigationTable& table = irrigation_table_ ? *irrigation_table_ : empty;
    // Index 0 is no type, hence the minus 1. The smaller of the two numbers keeps the loops inside
    // the vector, and for a table without entries it falls below 1, so every positive cell counts
    // as unknown.
    const int32_t n = std::min<int32_t>(table.Count(), static_cast<int32_t>(table.entries.size()) - 1);

    // replacements compare with the codes as they were before any of them
    std::vector<double> copy(static_cast<size_t>(nrows) * static_cast<size_t>(ncols));
    // Turns the grid's indices, which start at 1, into an offset from 0: with 10 columns, row 2
    // and column 3 give 1 * 10 + 2 = 12. Only held cells are copied, and the replacement loop
    // visits the same spans.
    const auto original = [&](int32_t r, int32_t c) -> double& {
      return copy[static_cast<size_t>(r - 1) * static_cast<size_t>(ncols) + static_cast<size_t>(c - 1)];
    };
    for (int32_t r = 1; r <= nrows; ++r)
      for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c)
        original(r, c) = grid[r][c];
    *log_ << "1.: checking codes in irrigation grid" << DiagnosticsLog::kEndMarker;

    // the first unknown code in row order, over every row of the grid; 1.5 would pass as type 1
    const ModelDomain wholeGrid(1, nrows, ncols, nullptr, zoneGrid_, nodata);
    RefuseFractions(*log_, kUnknownCode, entry.fileName, entry.internalName, grid, wholeGrid);
    FirstFailure unknown;
    wholeGrid.ForEachCell([&](int32_t r, int32_t c) {
      const double value = grid[r][c];
      if (!(value > 0.0)) return;
      const double code = CodeOfCell(value);
      bool known = false;
      for (int32_t j = 1; j <= n && !known; ++j) known = table[j].code == code;
      if (!known) unknown.Record(r, c, kUnknownCode, value);
    });
    if (unknown.Failed()) {
      ThrowFatal(*log_, kUnknownCode,
                 "\n-----------------------------------------------------------------------\nirrigation type ",
                 unknown.Value1(), " in grid ", entry.fileName, " (", entry.internalName,
                 ")\nis not present in the irrigation table in the control file \n"
                 "-----------------------------------------------------------------------\n\n");
    }

    *log_ << "2.:replacing codes in irrigation grid " << entry.fileName << DiagnosticsLog::kEndMarker;
    // Comparing with the copy matters when codes and indices overlap. For the codes 2 and 1,
    // replacing in place would turn 2 into 1 and then every 1 into 2, merging both types; with the
    // copy they simply swap.
    for (int32_t j = 1; j <= n; ++j) {
      const int32_t code = table[j].code;
      if (code == j) continue;
      *log_ << code << " replaced by " << j << " ..." << DiagnosticsLog::kEndMarker;
      const double target = j;
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{nrows} * ncols))
      for (int32_t r = 1; r <= nrows; ++r)
        for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c)
          if (CodeOfCell(original(r, c)) == code) grid[r][c] = target;
    }
  }
  // Outside the block above because only instance 0 checks and recodes, while every instance has
  // to take part in the distribution. The borders are exchanged after it, so that they carry the
  // new codes.
  DistributeGrid(position, grid);
  ExchangeGridBorders(position, grid);
}
