#pragma once
// Per-zone statistics file: per step the owner adds every contributing cell,
// the statistic folds the zone means over an averaging interval and buffers
// one row per interval, appended to a tab-separated file when the buffer is
// full, on request and at the end of the run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/DiagnosticsLog.h"
#include "core/ModelDomain.h"
#include "core/Parallel.h"
#include "core/ZoneTable.h"
#include "core/memory_handling.h"
#include "files/OutputFile.h"
#include "io/StatisticsTable.h"

class zonalstatistic {
 public:
  static constexpr int64_t kBufferBytes = 2097152;
  // a file that cannot be created or opened, one whose last bytes cannot be
  // written as it is closed: the codes of any output's
  static constexpr int32_t kOpenError = errc::kOutputCreate;
  static constexpr int32_t kCloseError = errc::kWrite;

  // errorCode becomes 1 when the statistic cannot be set up; it never throws.
  // fileName is completed with the output directory unless it begins with
  // "/" or "~"; listedCodes holds listedCount zone codes.
  zonalstatistic(uint32_t& errorCode, DiagnosticsLog& log, Matrix weights, int32_t weightRows, int32_t weightCols,
                 ZoneRecord* records, int32_t zoneCount, int32_t code, int32_t precision, std::string& fileName,
                 const std::string* outputDir, int32_t listedCount = 0, const int32_t* listedCodes = nullptr);
  virtual ~zonalstatistic() = default;
  zonalstatistic(const zonalstatistic&) = delete;
  zonalstatistic& operator=(const zonalstatistic&) = delete;

  virtual void AddCellValue(int32_t row, int32_t col, int32_t zone, double value, double weight) {
    if (mode_ < 0) return;
    AddWeighted(records_[zone], weights_, weightRows_, weightCols_, row, col, value, weight);
  }
  // A cell's weight: from the weight grid where it holds one, else 1.
  static double CellWeight(Matrix weights, int32_t weightRows, int32_t weightCols, int32_t row, int32_t col) {
    double g;
    return weights && row >= 1 && col >= 1 && row <= weightRows && col <= weightCols &&
                   (g = weights[row][col]) > kThreshold
               ? g
               : 1.0;
  }
  // The same sums into a zone record of the caller's, for rows kept whether
  // or not a file is written.
  static void AddWeighted(ZoneRecord& record, Matrix weights, int32_t weightRows, int32_t weightCols, int32_t row,
                          int32_t col, double value, double weight) {
    const double g = CellWeight(weights, weightRows, weightCols, row, col);
    record.weightSum += weight;
    record.weightSum2 += g * weight;
    record.cellCount += value * g * weight;
  }
  // Adds the cells of rows firstRow..lastRow, in parallel over fixed blocks
  // of rows: columns(r, first, last) gives a row's columns, take(r, c, zone,
  // value) a cell's record and value (false: the cell does not count). The
  // sums of each block are added in block order, so the records come out the
  // same at any thread count. take must not throw, allocate or log.
  template <class Columns, class Take>
  void AddCells(int32_t firstRow, int32_t lastRow, Columns&& columns, Take&& take);
  virtual void BeginStep();
  virtual void EndStep(const StepDate& date);
  // Index of the table entry filled, 0 when none, -1 when the statistic is off.
  virtual int32_t WriteHeader(const std::string& description, const std::string& module, StatisticsTable& table,
                              int32_t size);
  virtual void FlushRows();
  virtual void Finish();

  // What a row shows for a zone (and the whole) without any cell counted in
  // its steps: 0 unless set (an interpolated variable shows its nodata value).
  void SetEmptyZoneValue(double value) { emptyValue_ = value; }

  bool IsOn() const { return mode_ >= 0; }
  int32_t Mode() const { return mode_; }
  int32_t Interval() const { return interval_; }
  int64_t Capacity() const { return capacity_; }
  int64_t ColumnCount() const { return columnCount_; }
  const std::string& FileName() const { return fileName_; }
  const double* RowValues() const { return rowValues_.data(); }

 protected:
  double emptyValue_ = 0.0;
  static constexpr double kThreshold = -9999.0;
  // block sums kept at most (blocks x records)
  static constexpr int64_t kLargestBlockSums = int64_t{1} << 21;
  // Fields a zone record lends to the statistic: weight sum, weighted value
  // sum (cellCount) and effective weight sum (weightSum2).
  // The file, claimed at the first call for this run's statistic
  // (registeredName_).
  const OutputFile& Output();
  // Creates the file with its header lines; codes 15, 16 and 18.
  void CreateFile(const std::string& header);
  // Appends rows; codes 15 and 18.
  void AppendText(const std::string& text);
  // The next row of the buffer, dated, its values to be written from column
  // 1 on (columnCursor_ starts again at 0).
  double* NextRow(const StepDate& date);
  bool SumsFold() const { return mode_ == 1 || mode_ == 2 || mode_ == 5; }
  bool ZoneColumns() const { return mode_ == 2 || mode_ == 4 || mode_ == 5 || mode_ == 6; }
  bool ListedColumns() const { return mode_ == 5 || mode_ == 6; }
  // Whether the row ends with the step of date: by the clock of the table
  // the header was registered with, else when the interval's steps are counted.
  bool RowEnds(const StepDate& date) const {
    return clockTable_ ? clockTable_->Clock().RowEnds(interval_, stepsCounted_, date) : stepsCounted_ == interval_;
  }

  DiagnosticsLog* log_;
  ZoneRecord* records_ = nullptr;
  int32_t zoneCount_ = 0;
  int32_t precision_ = 2;
  int32_t mode_ = -1;
  int32_t interval_ = 0;
  int32_t listedCount_ = 0;
  std::vector<int32_t> columnMap_;  // from index 1: zone record of each listed column
  std::string fileName_;
  OutputFile file_;
  Matrix weights_ = nullptr;
  int32_t weightRows_ = 0, weightCols_ = 0;
  int32_t stepsCounted_ = 0;
  const StatisticsTable* clockTable_ = nullptr;  // the run's table, from WriteHeader
  int64_t capacity_ = 0;
  int64_t rowsStored_ = 0;
  int64_t columnCursor_ = 0;
  int64_t columnCount_ = 0;
  // rows: capacity x (columnCount values) in one block, with the date of each
  std::vector<double> rowBlock_;
  std::vector<StepDate> rowDates_;
  std::vector<double> rowValues_, columnAccumulator_, areaFractions_;
  std::vector<uint64_t> zoneCodes_;
  std::string registeredName_;
  std::vector<double> carryWeight_, carrySum_, carryEffective_;
  bool ready_ = false;
  std::vector<double> blockSums_;  // per block and record: weight, effective weight, weighted value
};

template <class Columns, class Take>
void zonalstatistic::AddCells(int32_t firstRow, int32_t lastRow, Columns&& columns, Take&& take) {
  if (mode_ < 0 || lastRow < firstRow) return;
  const int64_t entries = int64_t{zoneCount_} + 1;
  const int64_t rows = int64_t{lastRow} - firstRow + 1;
  // very many zones: one block (the rows in order), so the sums stay small
  const int32_t blockRows = (rows + ModelDomain::kBlockRows - 1) / ModelDomain::kBlockRows * entries > kLargestBlockSums
                                ? static_cast<int32_t>(rows)
                                : ModelDomain::kBlockRows;
  const int32_t blocks = static_cast<int32_t>((rows + blockRows - 1) / blockRows);
  blockSums_.resize(static_cast<size_t>(blocks * entries * 3));
  double* const sums = blockSums_.data();
  int64_t cells = 0;
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    int32_t first = 1, last = 0;
    columns(r, first, last);
    cells += std::max(0, last - first + 1);
  }
#pragma omp parallel for schedule(runtime) num_threads(blocks > 1 ? ParallelThreads(cells) : 1)
  for (int32_t b = 0; b < blocks; ++b) {
    double* const s = sums + b * entries * 3;
    std::fill(s, s + entries * 3, 0.0);
    const int32_t end = static_cast<int32_t>(std::min<int64_t>(lastRow, firstRow + int64_t{b + 1} * blockRows - 1));
    for (int32_t r = firstRow + b * blockRows; r <= end; ++r) {
      int32_t first = 1, last = 0;
      columns(r, first, last);
      for (int32_t c = first; c <= last; ++c) {
        int32_t zone = 0;
        double value = 0.0;
        if (!take(r, c, zone, value)) continue;
        double* const z = s + int64_t{zone} * 3;
        const double g = CellWeight(weights_, weightRows_, weightCols_, r, c);
        z[0] += 1.0;
        z[1] += g;
        z[2] += value * g;
      }
    }
  }
  for (int32_t b = 0; b < blocks; ++b) {
    const double* s = sums + b * entries * 3;
    for (int64_t k = 0; k < entries; ++k, s += 3) {
      ZoneRecord& record = records_[k];
      record.weightSum += s[0];
      record.weightSum2 += s[1];
      record.cellCount += s[2];
    }
  }
}
