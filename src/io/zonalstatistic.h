#pragma once
// Per-zone statistics file: per step the owner adds every contributing cell,
// the statistic folds the zone means over an averaging interval and buffers
// one row per interval, appended to a tab-separated file when the buffer is
// full, on request and at the end of the run.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/DiagnosticsLog.h"
#include "core/ZoneTable.h"
#include "core/memory_handling.h"
#include "io/StatisticsTable.h"

class zonalstatistic {
 public:
  static constexpr int64_t kBufferBytes = 2097152;
  static constexpr int32_t kOpenError = 15;
  static constexpr int32_t kCloseError = 16;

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
  // The same sums into a zone record of the caller's, for rows kept whether
  // or not a file is written.
  static void AddWeighted(ZoneRecord& record, Matrix weights, int32_t weightRows, int32_t weightCols, int32_t row,
                          int32_t col, double value, double weight) {
    record.weightSum += weight;
    double g;
    if (weights && row >= 1 && col >= 1 && row <= weightRows && col <= weightCols &&
        (g = weights[row][col]) > kThreshold) {
      record.weightSum2 += g * weight;
      record.cellCount += value * g * weight;
    } else {
      record.cellCount += value * weight;
      record.weightSum2 += weight;
    }
  }
  virtual void BeginStep();
  virtual void EndStep(const StepDate& date);
  // Index of the table entry filled, 0 when none, -1 when the statistic is off.
  virtual int32_t WriteHeader(const std::string& description, const std::string& module, StatisticsTable& table,
                              int32_t size);
  virtual void FlushRows();
  virtual void Finish();

  bool IsOn() const { return mode_ >= 0; }
  int32_t Mode() const { return mode_; }
  int32_t Interval() const { return interval_; }
  int64_t Capacity() const { return capacity_; }
  int64_t ColumnCount() const { return columnCount_; }
  const std::string& FileName() const { return fileName_; }
  const double* RowValues() const { return rowValues_.data(); }

 protected:
  static constexpr double kThreshold = -9999.0;
  // Fields a zone record lends to the statistic: weight sum, weighted value
  // sum (cellCount) and effective weight sum (weightSum2).
  void OpenFile(const char* mode);
  void CloseFile();
  bool SumsFold() const { return mode_ == 1 || mode_ == 2 || mode_ == 5; }
  bool ZoneColumns() const { return mode_ == 2 || mode_ == 4 || mode_ == 5 || mode_ == 6; }
  bool ListedColumns() const { return mode_ == 5 || mode_ == 6; }

  DiagnosticsLog* log_;
  ZoneRecord* records_ = nullptr;
  int32_t zoneCount_ = 0;
  int32_t precision_ = 2;
  int32_t mode_ = -1;
  int32_t interval_ = 0;
  int32_t listedCount_ = 0;
  std::vector<int32_t> columnMap_;  // from index 1: zone record of each listed column
  std::string fileName_;
  Matrix weights_ = nullptr;
  int32_t weightRows_ = 0, weightCols_ = 0;
  std::FILE* file_ = nullptr;
  int32_t stepsCounted_ = 0;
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
};
