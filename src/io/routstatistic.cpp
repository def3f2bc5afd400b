/*
 * Turns the per-zone sums of a step into rows without a total column, and rates the run at its end
 * by comparing routed and observed sums. WriteHeader puts this object's arrays and, right behind
 * them, a set of observed arrays into the shared statistics table, then creates the file.
 * BeginStep of the base clears the records, the caller fills them, and StoreDischargeRow folds
 * them into the interval and stores a row. WriteFitTables appends its tables after the last rows
 * and has to run before Finish, which switches the object off.
 */
#include "io/routstatistic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/MemoryExhaustion.h"
#include "core/ModelError.h"
#include "core/SignalHandling.h"

routstatistic::routstatistic(uint32_t& errorCode, DiagnosticsLog& log, Matrix weights, int32_t weightRows,
                             int32_t weightCols, ZoneRecord* records, const double* headerValues, int32_t zoneCount,
                             int32_t code, int32_t precision, std::string& fileName, const std::string* outputDir,
                             int32_t listedCount, const int32_t* listedCodes)
    : zonalstatistic(errorCode, log, weights, weightRows, weightCols, records, zoneCount, code, precision, fileName,
                     outputDir, listedCount, listedCodes),
      headerValues_(headerValues) {
  if (mode_ < 0) return;
  // The base sized its buffers with a total column. NextRow takes the row width from this count,
  // so it has to change before the first row is stored; the narrower rows fit into the memory
  // already reserved.
  --columnCount_;  // no total column
  const bool totalOnly = mode_ == 1 || mode_ == 3;
  const int64_t m = totalOnly ? 1 : columnCount_;
  // Columns count from 1, so slot 0 stays unused and the arrays are longer than the number of
  // columns.
  const size_t room = totalOnly ? 2 : static_cast<size_t>(m) + 2;
  try {
    observedValues_.assign(room, 0.0);
    observedAccumulator_.assign(room, 0.0);
    observedFractions_.assign(room, 0.0);
    observedCodes_.assign(room, 0);
  } catch (const std::bad_alloc&) {
    WriteFatal(*log_, "no free memory in zonalstatistik::zonalstatistik ", "for the statistics file ", fileName_,
               AskedForText(TakeRefusedAllocation()));
    errorCode = 1;
    // The base had finished its own setup by now, so its state is taken back here; with a negative
    // mode the later calls return at once.
    mode_ = -1;
    ready_ = false;
    return;
  }
  observedColumnCount_ = m;
  FindValueColumns();
}

// Copies the record numbers out of columnMap_, so header, rows and fit tables run through the same
// columns in the same order. With neither all zones nor a list chosen, the list stays empty.
void routstatistic::FindValueColumns() {
  valueColumns_.clear();
  if (mode_ == 2 || mode_ == 4) {
    for (int32_t i = 1; i <= zoneCount_; ++i) valueColumns_.push_back(i);
  } else if (ListedColumns()) {
    for (int32_t k = 1; k <= listedCount_; ++k) valueColumns_.push_back(columnMap_[static_cast<size_t>(k)]);
  }
}

int32_t routstatistic::WriteHeader(const std::string& description, const std::string& module,
                                   StatisticsTable& table, int32_t size) {
  if (mode_ < 0) return 0;
  clockTable_ = &table;
  InterruptGuard guard;
  registeredName_ = description + "_submodel:" + module;

  // The observed entry lies behind the object's own and so has at least index 1, which leaves 0
  // free to mean that it was not registered.
  int32_t result = 0;
  int32_t k = 0;
  size = std::min(size, table.Size());  // the table holds no more
  while (k < size && table[k].InUse()) ++k;
  const auto fill = [](StatisticsTableEntry& entry, int64_t columns, double* values, double* accumulator,
                       double* fractions, const char* name, uint64_t* codes) {
    entry.date = {};
    entry.columnCount = columns;
    entry.rowValues = values;
    entry.columnAccumulator = accumulator;
    entry.areaFractions = fractions;
    entry.name = name;
    entry.zoneCodes = codes;
  };
  // Both entries need neighbouring free places. With entries 0 to 2 in use, this object takes 3
  // and the observed values 4, and 4 is returned; if 4 is taken as well, entry 3 is still filled
  // but the result is 0.
  if (k < size && !rowValues_.empty()) {
    fill(table[k], columnCount_, rowValues_.data(), columnAccumulator_.data(), areaFractions_.data(),
         registeredName_.c_str(), zoneCodes_.data());
    if (k + 1 < size && !table[k + 1].InUse() && !observedValues_.empty()) {
      fill(table[k + 1], observedColumnCount_, observedValues_.data(), observedAccumulator_.data(),
           observedFractions_.data(), observedName_.c_str(), observedCodes_.data());
      result = k + 1;
    }
  }

  std::string text = "YY\tMM\tDD\tHH";
  std::string values = "--\t--\t--\t--";
  char number[64];
  size_t column = 0;
  for (const int32_t record : ValueColumns()) {
    ++column;
    const ZoneRecord& r = records_[record];
    const auto code = static_cast<uint64_t>(r.zoneCode);
    // Without header values the third header line shows zeros, and both area fractions get the
    // same zero.
    const double headerValue = headerValues_ ? headerValues_[record] : 0.0;
    rowValues_[column] = observedValues_[column] = 0.0;
    zoneCodes_[column] = observedCodes_[column] = code;
    areaFractions_[column] = observedFractions_[column] = headerValue;
    std::snprintf(number, sizeof number, "\t\"%.0lf\"", r.zoneCode);
    text += number;
    std::snprintf(number, sizeof number, "\t%.7lf", headerValue);
    values += number;
  }
  text += "\n" + registeredName_ + "\n" + values + "\n";
  CreateFile(text);
  return result;
}

void routstatistic::StoreDischargeRow(const StepDate& date) {
  if (mode_ < 0) return;
  const int32_t n = zoneCount_;
  const bool complete = RowEnds(date);
  // The records hold this step alone, as BeginStep cleared them, and the carry holds the earlier
  // steps of the interval. Cell counts of 3, 4 and 5 leave a carry of 3, then 7, and the third
  // step ends with 12.
  if (interval_ > 1) {
    for (int32_t i = 1; i <= n; ++i) {
      const size_t at = static_cast<size_t>(i);
      records_[i].cellCount += carrySum_[at];
      if (SumsFold()) {
        records_[i].weightSum += carryWeight_[at];
        records_[i].weightSum2 += carryEffective_[at];
      }
    }
    // An unfinished interval only hands its sums on to the next step; no row is begun, so the
    // published row values stay those of the last finished row.
    if (!complete) {
      for (int32_t i = 0; i <= n; ++i) {
        const size_t at = static_cast<size_t>(i);
        carryWeight_[at] = records_[i].weightSum;
        carrySum_[at] = records_[i].cellCount;
        carryEffective_[at] = records_[i].weightSum2;
      }
      return;
    }
  } else if (!complete) {
    return;
  }

  double* row = NextRow(date);
  const auto value = [&](int32_t i) {
    const ZoneRecord& r = records_[i];
    // Apart from rounding this is cellCount / weightSum2: with weightSum 4, weightSum2 2 and
    // cellCount 10 it gives 2 * 2.5 = 5. Both divisors are tested first, and a zone without weight
    // yields 0 here, not the base's emptyValue_.
    return r.weightSum > 0.0 && r.weightSum2 != 0.0 ? (r.weightSum / r.weightSum2) * (r.cellCount / r.weightSum)
                                                     : 0.0;
  };
  for (const int32_t record : ValueColumns()) {
    const double v = value(record);
    // NextRow has set the cursor to 0, so the first value lands in column 1, under the first code
    // of the header.
    row[++columnCursor_] = v;
    rowValues_[static_cast<size_t>(columnCursor_)] = v;
  }
  // The interval is written, so the next one must not start with its sums.
  if (interval_ > 1) {
    std::fill(carryWeight_.begin(), carryWeight_.end(), 0.0);
    std::fill(carrySum_.begin(), carrySum_.end(), 0.0);
    std::fill(carryEffective_.begin(), carryEffective_.end(), 0.0);
  }
  stepsCounted_ = 0;
  // Flushing as soon as the buffer is full keeps the next row within the reserved memory.
  if (rowsStored_ >= capacity_) FlushRows();
}

namespace {

// Sample variance of the observations, or a negative number when it is not
// defined: too few observations, or observations that do not vary beyond
// the rounding of their sums.
double ObservedVariance(const double* s) {
  const double count = s[3], sum = s[4], squares = s[5];
  // Written as a negated comparison so that a count that is not a number is refused too.
  if (!(count > 2.0)) return -1.0;
  // Observations 1, 2 and 3 have sum 6 and square sum 14: the spread is 14 - 36 / 3 = 2 and the
  // variance 2 / 2 = 1.
  const double spread = squares - sum * sum / count;
  // The limit grows with the square sum, because the rounding left by subtracting two nearly equal
  // sums grows with it too.
  if (!(spread > 1e-10 * std::fabs(squares))) return -1.0;
  return spread / (count - 1.0);
}

}  // namespace

double routstatistic::RSquare(const double* s) {
  const double pairs = s[0], squares = s[2];
  const double variance = ObservedVariance(s);
  if (!(pairs > 2.0) || variance < 0.0) return kUndefined;
  // Pairs and observations are counted separately, so each square sum is divided by its own count
  // less one. Three pairs with squares 0.5 against a variance of 1 give 1 - 0.25 = 0.75.
  const double value = 1.0 - (squares / (pairs - 1.0)) / variance;
  return std::isfinite(value) ? value : kUndefined;
}

// Takes the mean difference out before comparing, so a constant offset costs nothing. Three
// differences of 1 have sum 3 and square sum 3, the residual is 0 and the result 1, where RSquare
// with variance 1 gives 1 - 1.5 = -0.5.
double routstatistic::CoefficientOfVariation(const double* s) {
  const double pairs = s[0], sum = s[1], squares = s[2];
  const double variance = ObservedVariance(s);
  if (!(pairs > 2.0) || variance < 0.0) return kUndefined;
  // a constant difference leaves nothing but rounding here
  const double residual = std::max(0.0, (squares - sum * sum / pairs) / (pairs - 1.0));
  const double value = 1.0 - residual / variance;
  return std::isfinite(value) ? value : kUndefined;
}

void routstatistic::WriteFitTables(const double* const linear[kShifts], const double* const logarithmic[kShifts]) {
  if (mode_ < 0) return;
  // Rows still in the buffer have to reach the file before the tables do.
  FlushRows();
  InterruptGuard guard;

  const std::vector<int32_t>& columns = ValueColumns();
  const int decimals = std::clamp(precision_ - 1, 0, 17);
  const std::string separator(22, '-');
  struct Table {
    const char* label;
    const char* shiftZeroLabel;
    const double* const* sums;
    double (*measure)(const double*);
    bool keptInRecords;
  };
  const Table tables[] = {
      {"lin. R-square", "LIN. R-SQUARE", linear, &RSquare, false},
      {"log. R-square", "LOG. R-SQUARE", logarithmic, &RSquare, false},
      {"coeff.var.lin", "COEFF.VAR.LIN", linear, &CoefficientOfVariation, true},
      {"coeff.var.log", "COEFF.VAR.LOG", logarithmic, &CoefficientOfVariation, false},
  };
  // A shift without sums gives kUndefined instead of reading through a null pointer. Records count
  // from 1, so record 3 reads elements 18 to 23.
  const auto measureOf = [](const Table& table, int32_t shiftIndex, int32_t record) {
    const double* sums = table.sums ? table.sums[shiftIndex] : nullptr;
    return sums ? table.measure(sums + 6 * static_cast<size_t>(record)) : kUndefined;
  };

  std::string text;
  char number[512];  // a fit of a blown-up run may need 300 digits
  for (const Table& table : tables) {
    text += separator + "\n";
    for (int32_t t = -10; t <= 10; ++t) {
      const int32_t k = t + 10;
      std::snprintf(number, sizeof number, "%s\t%d", t == 0 ? table.shiftZeroLabel : table.label, t);
      text += number;
      for (const int32_t record : columns) {
        std::snprintf(number, sizeof number, "\t%.*lf", decimals, measureOf(table, k, record));
        text += number;
      }
      text += "\n";
      // the owner reads the bias-free fit of shift 0 back from its records
      if (t == 0 && table.keptInRecords) {
        // Every zone gets its fit, not just the listed ones that have a column. This overwrites
        // the sums of the last step, and an undefined fit is stored as -9999 with weight 1 like
        // any other value.
        for (int32_t i = 1; i <= zoneCount_; ++i) {
          records_[i].weightSum = 1.0;
          records_[i].cellCount = measureOf(table, k, i);
        }
      }
    }
  }
  text += separator + "\n";
  AppendText(text);
}

void routstatistic::Finish() {
  // The observed arrays stay until the object goes: table entries may still
  // point at them.
  zonalstatistic::Finish();
}
