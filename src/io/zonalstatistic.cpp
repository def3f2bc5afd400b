/*
 * Gathers weighted sums per zone, turns them into one row per interval and writes the rows to a
 * tab-separated text file. WriteHeader publishes the current-row arrays in a shared table and
 * creates the file. For each step BeginStep clears the records, the caller adds its sums to them,
 * and EndStep either carries them on or completes a row. Rows collect in one block that FlushRows
 * appends to the file when it is full, and Finish writes the remainder. A negative mode_ marks a
 * failed or finished object, whose step and output methods then do nothing.
 */
#include "io/zonalstatistic.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>

#include "base/MemoryExhaustion.h"
#include "core/ModelError.h"
#include "files/OutputFile.h"
#include "core/SignalHandling.h"

zonalstatistic::zonalstatistic(uint32_t& errorCode, DiagnosticsLog& log, Matrix weights, int32_t weightRows,
                               int32_t weightCols, ZoneRecord* records, int32_t zoneCount, int32_t code,
                               int32_t precision, std::string& fileName, const std::string* outputDir,
                               int32_t listedCount, const int32_t* listedCodes)
    : log_(&log) {
  errorCode = 0;
  // Codes up to 1000 request no statistic: neither the records nor the file name are touched.
  if (code <= 1000) {
    ready_ = true;
    return;
  }
  weights_ = weights;
  weightRows_ = weightRows;
  weightCols_ = weightCols;
  records_ = records;
  zoneCount_ = zoneCount;
  precision_ = precision;
  // The thousands choose the columns and the remainder the interval: 2024 means mode 2 with
  // interval 24.
  mode_ = code / 1000;
  interval_ = code % 1000;
  // a list longer than the zones holds a code without a zone: it is looked up, not cut off
  listedCount_ = std::max(listedCount, 0);
  // The caller's string is changed as well, so it holds the full path afterwards. The directory is
  // put in front without a separator and has to end in one: "out/" and "q.txt" give "out/q.txt".
  if (outputDir && !fileName.empty() && fileName[0] != '/' && fileName[0] != '~') fileName = *outputDir + fileName;
  fileName_ = fileName;

  // every listed code maps to its zone, in whatever order the list gives them
  columnMap_.assign(static_cast<size_t>(listedCount_) + 1, 0);
  // List and zones both count from 1, which lets 0 in columnMap_ mean not found. If two zones
  // share a code, the first one is taken.
  for (int32_t k = 1; k <= listedCount_; ++k) {
    const int32_t wanted = listedCodes[k];
    for (int32_t i = 1; i <= zoneCount_; ++i)
      if (static_cast<int32_t>(records_[i].zoneCode) == wanted) {
        columnMap_[static_cast<size_t>(k)] = i;
        break;
      }
    if (columnMap_[static_cast<size_t>(k)] == 0) {
      // the run ends on it: an entry of its own level, not a trace line the file may leave out
      *log_ << "FATAL: \n\n ------ error ------\n\n there is a code in the output list which no zone exists for ("
            << wanted << ")" << DiagnosticsLog::kEndMarker;
      errorCode = 1;
      mode_ = -1;
      return;
    }
  }

  if (mode_ == 1 || mode_ == 3) {
    columnCount_ = 2;
    capacity_ = 43690;
  } else {
    // The extra column holds the total behind the zones.
    columnCount_ = (mode_ == 2 || mode_ == 4) ? zoneCount_ + 1 : listedCount_ + 1;
    // A row is reckoned as 8 bytes per column plus 32: 9 zones and the total make 112 bytes. At
    // least one row is kept, even if it alone exceeds the buffer.
    capacity_ = std::max<int64_t>(1, kBufferBytes / (columnCount_ * 8 + 32));
  }
  try {
    // Columns count from 1, so each row has an unused slot 0.
    const size_t width = static_cast<size_t>(columnCount_) + 1;
    // the rows' memory is taken now and filled as rows are stored
    // (NextRow): a run of few rows touches few pages of it
    rowBlock_.reserve(static_cast<size_t>(capacity_ + 1) * width);
    // Row 0 is a placeholder too; stored rows begin at 1, hence the capacity + 1 above.
    rowBlock_.assign(width, 0.0);
    rowDates_.reserve(static_cast<size_t>(capacity_ + 1));
    rowDates_.assign(1, StepDate{});
    rowValues_.assign(width, 0.0);
    columnAccumulator_.assign(width, 0.0);
    areaFractions_.assign(width, 0.0);
    zoneCodes_.assign(width, 0);
    // With an interval of 0 or 1 nothing is carried between steps, and the carry arrays stay
    // empty.
    if (interval_ > 1) {
      carryWeight_.assign(static_cast<size_t>(zoneCount_) + 1, 0.0);
      carrySum_.assign(static_cast<size_t>(zoneCount_) + 1, 0.0);
      carryEffective_.assign(static_cast<size_t>(zoneCount_) + 1, 0.0);
    }
  } catch (const std::bad_alloc&) {
    WriteFatal(*log_, "no free memory in zonalstatistik::zonalstatistik ", "for the statistics file ", fileName_,
               AskedForText(TakeRefusedAllocation()));
    errorCode = 1;
    mode_ = -1;
    return;
  }
  // Index 0 is cleared along with the zones, so the caller's array needs zoneCount + 1 records.
  for (int32_t i = 0; i <= zoneCount_; ++i) records_[i].weightSum = records_[i].cellCount = records_[i].weightSum2 = 0.0;
  ready_ = true;
}

const OutputFile& zonalstatistic::Output() {
  // The claim is made once, at the first use, and its text contains registeredName_; WriteHeader
  // therefore sets the name before it creates the file.
  if (!file_.IsSet()) file_ = OutputFile::Claim(fileName_, "the statistics \"" + registeredName_ + "\"");
  return file_;
}

void zonalstatistic::CreateFile(const std::string& header) {
  std::FILE* file = Output().OpenStream("w");
  if (!file) ThrowFatal(*log_, kOpenError, "error opening \n", fileName_, " (", FailureReason(errno), ")");
  // A stale errno would be reported as the cause of a short write; cleared, it lets a failure that
  // sets no errno fall back to EIO.
  errno = 0;
  const bool written = std::fwrite(header.data(), 1, header.size(), file) == header.size();
  // Saved before fclose, which may change errno itself.
  const int error = errno != 0 ? errno : EIO;
  errno = 0;
  // The stream is closed in either case. Buffered data may reach the disk only here, so a full
  // disk can show up first in fclose; after a failed write the earlier error is the one reported.
  if (std::fclose(file) != 0 && written)
    ThrowFatal(*log_, kCloseError, "cannot close ", fileName_, " (", FailureReason(errno), ")");
  if (!written) ThrowWriteError(*log_, fileName_, error);
}

void zonalstatistic::AppendText(const std::string& text) {
  Output().Append(*log_, text, kOpenError, "error opening \n");
}

// Has to run before the caller adds the step's sums; otherwise the previous step, already held in
// the carry, would count twice.
void zonalstatistic::BeginStep() {
  if (mode_ < 0) return;
  ++stepsCounted_;
  for (int32_t i = 0; i <= zoneCount_; ++i) records_[i].weightSum = records_[i].cellCount = records_[i].weightSum2 = 0.0;
}

void zonalstatistic::EndStep(const StepDate& date) {
  if (mode_ < 0) return;
  const int32_t n = zoneCount_;
  if (interval_ > 1) {
    for (int32_t i = 0; i <= n; ++i) {
      records_[i].cellCount += carrySum_[static_cast<size_t>(i)];
      // Whether the weights add up decides between mean and sum. Cell counts 10, 20 and 30 with
      // weightSum2 5 in each step give 60 / 15 = 4 when they fold, and 60 / 5 = 12 when the
      // weights of the last step stand alone.
      if (SumsFold()) {
        records_[i].weightSum += carryWeight_[static_cast<size_t>(i)];
        records_[i].weightSum2 += carryEffective_[static_cast<size_t>(i)];
      }
    }
  }
  const bool complete = RowEnds(date);
  // A row is begun only when it will be completed, since NextRow already counts it as stored; row
  // stays null otherwise and is not used.
  double* row = complete ? NextRow(date) : nullptr;
  // zone value: the weight actually divided by guards the division
  const auto value = [&](int32_t i) {
    const ZoneRecord& r = records_[i];
    return r.weightSum > 0.0 && r.weightSum2 != 0.0 ? r.cellCount / r.weightSum2 : emptyValue_;
  };
  // The total covers all zones, listed or not, and weights them: 10 / 2 = 5 and 30 / 3 = 10 give
  // 40 / 5 = 8, not the plain mean 7.5.
  double sum = 0.0, effective = 0.0;
  for (int32_t i = 1; i <= n; ++i) {
    sum += records_[i].cellCount;
    effective += records_[i].weightSum2;
  }
  if (complete) {
    if (mode_ == 2 || mode_ == 4) {
      for (int32_t i = 1; i <= n; ++i) row[++columnCursor_] = value(i);
    } else if (ListedColumns()) {
      for (int32_t k = 1; k <= listedCount_; ++k) row[++columnCursor_] = value(columnMap_[static_cast<size_t>(k)]);
    }
    // The published array changes only with a complete row, so between rows it keeps the values of
    // the last one.
    for (int64_t c = 1; c <= columnCursor_; ++c) rowValues_[static_cast<size_t>(c)] = row[c];
  }
  const double total = effective > 0.0 ? sum / effective : emptyValue_;
  if (interval_ > 1) {
    for (int32_t i = 0; i <= n; ++i) {
      carryWeight_[static_cast<size_t>(i)] = records_[i].weightSum;
      carrySum_[static_cast<size_t>(i)] = records_[i].cellCount;
      carryEffective_[static_cast<size_t>(i)] = records_[i].weightSum2;
    }
  }
  if (!complete) return;
  // The cursor stands on the last zone column, so the total follows directly behind it, as in the
  // header.
  ++columnCursor_;
  row[columnCursor_] = total;
  rowValues_[static_cast<size_t>(columnCursor_)] = total;
  if (interval_ > 1) {
    std::fill(carryWeight_.begin(), carryWeight_.end(), 0.0);
    std::fill(carrySum_.begin(), carrySum_.end(), 0.0);
    std::fill(carryEffective_.begin(), carryEffective_.end(), 0.0);
  }
  stepsCounted_ = 0;
  if (rowsStored_ >= capacity_) FlushRows();
}

// Counts the row as stored before it is filled, so the caller has to write its columns through
// columnCursor_ before anything flushes. With a width of 11, row 3 begins at element 33 of the
// block.
double* zonalstatistic::NextRow(const StepDate& date) {
  columnCursor_ = 0;
  ++rowsStored_;
  const size_t width = static_cast<size_t>(columnCount_) + 1;
  const auto rows = static_cast<size_t>(rowsStored_) + 1;
  // within the capacity reserved at construction: nothing is reallocated
  if (rowDates_.size() < rows) {
    rowBlock_.resize(rows * width);
    rowDates_.resize(rows);
  }
  rowDates_[rows - 1] = date;
  return rowBlock_.data() + (rows - 1) * width;
}

void zonalstatistic::FlushRows() {
  if (mode_ < 0 || rowsStored_ == 0) return;
  InterruptGuard guard;
  *log_ << "write " << fileName_;
  const size_t width = static_cast<size_t>(columnCount_) + 1;
  std::string text;
  // Only an estimate to spare reallocations; longer numbers still fit, as the string grows.
  text.reserve(static_cast<size_t>(rowsStored_) * (16 + static_cast<size_t>(columnCursor_) * 12));
  // room for the widest fixed-point double (309 digits) with 98 decimals
  char number[512];
  for (int64_t r = 1; r <= rowsStored_; ++r) {
    const StepDate& date = rowDates_[static_cast<size_t>(r)];
    const int n =
        std::snprintf(number, sizeof number, "%2ld\t%2ld\t%2ld\t%2ld", static_cast<long>(date.year),
                      static_cast<long>(date.month), static_cast<long>(date.day), static_cast<long>(date.hour));
    text.append(number, static_cast<size_t>(n));
    const double* row = rowBlock_.data() + static_cast<size_t>(r) * width;
    // One cursor serves all buffered rows, because each row is filled with the same number of
    // columns.
    for (int64_t c = 1; c <= columnCursor_; ++c) {
      number[0] = '\t';
      // The tab already stands in number[0], so the digits go behind it and both are appended
      // together. Precision 2 prints 3.14159 as 3.14; from 99 on, six significant digits are used
      // and 1234567 becomes 1.23457e+06.
      const auto result = precision_ < 99
                              ? std::to_chars(number + 1, number + sizeof number, row[c], std::chars_format::fixed,
                                              precision_)
                              : std::to_chars(number + 1, number + sizeof number, row[c], std::chars_format::general, 6);
      text.append(number, static_cast<size_t>(result.ptr - number));
    }
    text += '\n';
  }
  AppendText(text);
  *log_ << "(" << static_cast<long>((columnCursor_ * 8 + 32) * rowsStored_) << " of " << kBufferBytes
        << " buffer-bytes)" << DiagnosticsLog::kEndMarker;
  // Reset only after the text was appended; the next row then starts again at 1.
  rowsStored_ = 0;
  columnCursor_ = 0;
}

int32_t zonalstatistic::WriteHeader(const std::string& description, const std::string& module,
                                    StatisticsTable& table, int32_t size) {
  if (mode_ < 0) return -1;
  clockTable_ = &table;
  InterruptGuard guard;
  registeredName_ = description + "_submodel:" + module;
  int32_t registered = 0;
  bool found = false;
  // The search below takes the first free entry. A full table does not stop the output: the file
  // is still created, and 0 is returned.
  size = std::min(size, table.Size());  // the table holds no more
  for (int32_t i = 0; i < size && !found; ++i) {
    if (table[i].InUse()) continue;
    StatisticsTableEntry& entry = table[i];
    entry.date = {};
    entry.columnCount = columnCount_;
    // The table gets pointers into this object's arrays, which were sized at construction and must
    // not be reallocated while the entry is in use.
    entry.rowValues = rowValues_.data();
    entry.columnAccumulator = columnAccumulator_.data();
    entry.areaFractions = areaFractions_.data();
    entry.name = registeredName_.c_str();
    entry.zoneCodes = zoneCodes_.data();
    registered = i;
    found = true;
  }
  std::string text = "YY\tMM\tDD\tHH";
  std::string shares = "--\t--\t--\t--";
  char number[64];
  size_t column = 0;
  // Runs through the zones in the order EndStep stores them, so codes and shares stand above their
  // values.
  const auto zoneColumn = [&](int32_t record) {
    ++column;
    const ZoneRecord& r = records_[record];
    rowValues_[column] = 0.0;
    columnAccumulator_[column] = 0.0;
    zoneCodes_[column] = static_cast<uint64_t>(r.zoneCode);
    areaFractions_[column] = r.areaShare;
    std::snprintf(number, sizeof number, "\t\"%.0lf\"", r.zoneCode);
    text += number;
    std::snprintf(number, sizeof number, "\t%.7lf", r.areaShare);
    shares += number;
  };
  if (mode_ == 2 || mode_ == 4) {
    for (int32_t i = 1; i <= zoneCount_; ++i) zoneColumn(i);
  } else if (ListedColumns()) {
    for (int32_t k = 1; k <= listedCount_; ++k) zoneColumn(columnMap_[static_cast<size_t>(k)]);
  }
  // The total comes last, with code 0 because it belongs to no zone, and with the full share of 1.
  ++column;
  rowValues_[column] = 0.0;
  columnAccumulator_[column] = 0.0;
  zoneCodes_[column] = 0;
  areaFractions_[column] = 1.0;
  text += "\ttot_average\n" + registeredName_ + "\n" + shares + "\t1.0000\n";
  CreateFile(text);
  return found ? registered : 0;
}

void zonalstatistic::Finish() {
  if (mode_ < 0) return;
  // The rows have to go out before the buffers are emptied and the mode is switched off, as
  // FlushRows needs both.
  if (rowsStored_ > 0 && ready_) FlushRows();
  rowBlock_ = {};
  rowDates_ = {};
  columnMap_ = {};
  // The arrays published in the table are left alone, so its entries still find the last row.
  carryWeight_ = carrySum_ = carryEffective_ = {};
  // A second Finish, or a step that comes too late, now returns at its first line.
  mode_ = -1;
}
