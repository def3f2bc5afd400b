#pragma once
// Reads a dated table (year month day hour value...) block by block within a
// memory budget; the file is open only while a block is read, so a run can
// keep a reader per gauge without holding a file per gauge.
#include <cstdint>
#include <string>
#include <vector>

#include "base/StepDate.h"

namespace errc {
inline constexpr int kTimeSeriesLine = 201;      // first record line cannot be read
inline constexpr int kTimeSeriesPosition = 202;  // file offers no byte positions
}  // namespace errc

class TimeSeriesReader {
 public:
  enum ReaderState : uint32_t {
    kNotOpened = 0,
    kMoreInFile = 1,
    kFileExhausted = 2,
    kOpenFailed = 3,
    kEndOfData = 4,
    kBadRecord = 5,
  };

  TimeSeriesReader();
  // Opens at once; throws ModelError 201 or 202 as Open does.
  TimeSeriesReader(const std::string& fileName, uint32_t flag, uint64_t memoryBudget);
  ~TimeSeriesReader();
  TimeSeriesReader(const TimeSeriesReader&) = delete;
  TimeSeriesReader& operator=(const TimeSeriesReader&) = delete;

  // Only in state 0 (else 0). Returns the header lines skipped, or 3 when the
  // file failed to open, or 5 without a record line; callers test State().
  int32_t Open(const std::string& fileName, uint32_t flag, uint64_t memoryBudget);

  void NextRecord();
  // Outside the records of the block (index -1 in the first block, or the
  // records in buffer) the date is all zero and every value -9999.
  StepDate Date() const;
  double GetValue(int32_t column) const;
  void SetRecord(int64_t index);
  void MoveRecord(int64_t offset);
  void Refill();
  void ReleaseBuffers();
  // A spin-up runs the time range again: the owner marks the record of the
  // start date once it stands there, and each later pass returns to it, the
  // block around it read again from the file (state, order check and the
  // record before it as they were at the mark).
  void MarkStart();
  void ReturnToStart();

  uint32_t State() const { return state_; }
  // Why the file could not be opened (an errno value), after kOpenFailed.
  int OpenError() const { return openError_; }
  int64_t CurrentRecord() const { return currentRecord_; }
  int64_t RecordsInBuffer() const { return recordsInBuffer_; }
  int64_t Capacity() const { return capacity_; }
  int64_t Columns() const { return columns_; }
  uint32_t Flag() const { return flag_; }
  const std::string& FileName() const { return fileName_; }
  // Why the reader stopped in state 5 at a record: file, line, the record and
  // what is wrong with it (a value that is no finite number, a date that does
  // not follow the one before); empty otherwise. The owner writes it into
  // its FATAL entry.
  const std::string& Failure() const { return failure_; }

  static constexpr double kNoValue = -9999.0;

 private:
  // Four whole numbers of 4 bytes: with the values that is exactly the
  // columns x 8 + 16 bytes per record the budget is divided by.
  struct RecordDate {
    int32_t year = 0, month = 0, day = 0, hour = 0;
  };

  int64_t FillBuffer();
  void NextBlock();
  const RecordDate* CurrentDate() const;
  const double* CurrentValues() const;

  std::string fileName_;
  int openError_ = 0;
  std::vector<RecordDate> dates_;
  std::vector<double> values_;  // capacity x columns, record after record
  // The last record of the block before, reachable as index -1 so that a
  // step back from the first record of a block still finds its predecessor.
  RecordDate previousDate_;
  std::vector<double> previousValues_;
  bool hasPrevious_ = false;
  // The first record of a fill lands here until it is known to be whole, so
  // a fill that finds nothing leaves the block as it was.
  RecordDate spareDate_;
  std::vector<double> spareValues_;
  // the date of the last record read, which the next one has to follow
  RecordDate lastDate_;
  bool hasLastDate_ = false;
  std::string failure_;
  uint64_t memoryBudget_ = 0;
  // where the block in memory begins in the file
  int64_t blockPosition_ = 0;
  struct Mark {
    bool set = false;
    int64_t blockPosition = 0;
    int64_t record = 0;
    bool hasPrevious = false;
    RecordDate previousDate;
    std::vector<double> previousValues;
  } start_;
  int64_t currentRecord_ = 0;
  int64_t recordsInBuffer_ = 0;
  int64_t capacity_ = 0;
  int64_t columns_ = 0;
  int64_t fileEnd_ = 0;
  int64_t readPosition_ = 0;
  uint32_t flag_ = 0;
  uint32_t state_ = kNotOpened;
};
