#pragma once
// Result rows of a reservoir or an abstraction, kept in memory and appended
// to their file in blocks of at most 2 MiB: per row the four date values
// ("%2.0lf", TAB-separated) and then every value ("\t%lg").
#include <cstdint>
#include <string>
#include <vector>

#include "core/DiagnosticsLog.h"
#include "base/StepDate.h"
#include "files/OutputFile.h"

class ResultRowBuffer {
 public:
  static constexpr int64_t kBufferBytes = 2097152;
  static constexpr int32_t kFlushOpen = 65;

  // capacity rows (at least 1) of width reals each, the four dates included.
  void Allocate(int64_t capacity, int32_t width);
  bool Allocated() const { return capacity_ > 0; }

  // Claims the file at path for the series and creates it with its three
  // header lines: the column names, the name of the series, the column
  // names again. False when it cannot be created (*createError the
  // system's error number), code 18 when it cannot be written.
  bool CreateFile(DiagnosticsLog& log, const std::string& path, const std::string& columns, const std::string& name,
                  int* createError = nullptr);

  // The values of the next row after its date (valueCount of them); a full
  // buffer is written first and its first row used again.
  double* NextRow(DiagnosticsLog& log, const StepDate& date, int32_t valueCount);

  // Appends the buffered rows to the file (SIGINT ignored meanwhile) and
  // empties the buffer; code 65 when the file cannot be opened, 18 when it
  // cannot be written (the file then keeps the rows it had).
  void Flush(DiagnosticsLog& log);

  int64_t Capacity() const { return capacity_; }
  int64_t RowsInUse() const { return rowsInUse_; }

 private:
  int64_t capacity_ = 0;
  int64_t rowsInUse_ = 0;
  int32_t width_ = 0;
  int32_t valuesPerRow_ = 0;
  std::vector<double> rows_;  // rows 1..capacity
  OutputFile file_;
};
