#pragma once
// Rows of one control-point file held in memory until they are appended to
// the file in a block: per row the date of the step and c values (indices
// 0..c-1). The capacity follows the 2 MiB budget of every output buffer.
// The soil and groundwater models keep their control cells' rows in it.
//
// Thread contract: only the thread that computes the control cell appends;
// writing out happens on the main thread after the parallel region.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/DiagnosticsLog.h"
#include "files/OutputFile.h"
#include "base/StepDate.h"

class ControlPointBuffer {
 public:
  static constexpr int64_t kBufferBytes = 2097152;

  // Rows of c values that fit the budget (8 bytes a value, 32 a row), at least 1.
  static int64_t CapacityFor(int32_t values) {
    const int64_t rows = kBufferBytes / (8 * static_cast<int64_t>(values) + 32);
    return rows < 1 ? 1 : rows;
  }

  // Claims the file at fileName for use, creates it with its header and
  // makes room for rows of c values; false when the file cannot be created
  // (for the caller's own FATAL entry, *createError the system's error
  // number), code 18 when it cannot be written.
  bool Create(DiagnosticsLog& log, const std::string& fileName, const std::string& use, int32_t values,
              const std::string& header, int* createError = nullptr) {
    Allocate(values);
    file_ = OutputFile::Claim(fileName, use);
    return file_.Write(log, header, createError);
  }
  void Allocate(int32_t values) {
    values_ = values;
    capacity_ = CapacityFor(values);
    fill_ = 0;
    dates_.assign(static_cast<size_t>(capacity_), StepDate{});
    data_.assign(static_cast<size_t>(capacity_) * static_cast<size_t>(values), 0.0);
  }
  void Release() {
    std::vector<StepDate>().swap(dates_);
    std::vector<double>().swap(data_);
    capacity_ = fill_ = 0;
  }

  bool Allocated() const { return capacity_ > 0; }
  const std::string& FileName() const { return file_.Name(); }
  int32_t ValueCount() const { return values_; }
  int64_t Capacity() const { return capacity_; }
  int64_t FillCount() const { return fill_; }
  bool Full() const { return fill_ >= capacity_; }

  // The value array of a new row (zeroed), or null when the buffer is full.
  double* AppendRow(const StepDate& date) {
    if (fill_ >= capacity_) return nullptr;
    dates_[static_cast<size_t>(fill_)] = date;
    double* row = data_.data() + static_cast<size_t>(fill_) * static_cast<size_t>(values_);
    for (int32_t i = 0; i < values_; ++i) row[i] = 0.0;
    ++fill_;
    return row;
  }
  // rows 1..FillCount()
  const StepDate& DateOf(int64_t row) const { return dates_[static_cast<size_t>(row - 1)]; }
  const double* ValuesOf(int64_t row) const {
    return data_.data() + static_cast<size_t>(row - 1) * static_cast<size_t>(values_);
  }
  void Empty() { fill_ = 0; }

  // Appends the rows to the file, each as "year month day hour" and the
  // values first..last, tab-separated, and empties the buffer once they are
  // written; a buffer without rows leaves the file alone. A file that cannot
  // be opened ends with openCode after the FATAL entry openText and the name,
  // one that cannot be written with code 18 (keeping the rows it had).
  void AppendToFile(DiagnosticsLog& log, int32_t first, int32_t last, int openCode, const char* openText);

 private:
  OutputFile file_;
  int32_t values_ = 0;
  int64_t capacity_ = 0;
  int64_t fill_ = 0;
  std::vector<StepDate> dates_;
  std::vector<double> data_;
};
