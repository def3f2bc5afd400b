/*
 * Collects dated rows of values in memory and appends them to a text file in blocks. Allocate sets
 * the row layout and CreateFile the file, both needed before rows are written out; NextRow then
 * hands out one row at a time and calls Flush itself when the buffer is full. Rows still buffered
 * at the end need a Flush by the caller.
 */
#include "routing/ResultRowBuffer.h"

#include <algorithm>
#include <cstdio>

#include "core/SignalHandling.h"

void ResultRowBuffer::Allocate(int64_t capacity, int32_t width) {
  capacity_ = std::max<int64_t>(1, capacity);
  width_ = width;
  rowsInUse_ = 0;
  valuesPerRow_ = 0;
  // filled as rows come (NextRow): a short run touches little of it
  rows_.reserve(static_cast<size_t>(capacity_ + 1) * static_cast<size_t>(width_));
  // Only row 0 exists at first; it stays unused because rows count from 1, hence the capacity + 1
  // above.
  rows_.assign(static_cast<size_t>(width_), 0.0);
}

bool ResultRowBuffer::CreateFile(DiagnosticsLog& log, const std::string& path, const std::string& columns,
                                 const std::string& name, int* createError) {
  file_ = OutputFile::Claim(path, "the series \"" + name + "\"");
  return file_.Write(log, columns + "\n" + name + "\n" + columns + "\n", createError);
}

double* ResultRowBuffer::NextRow(DiagnosticsLog& log, const StepDate& date, int32_t valueCount) {
  if (rowsInUse_ >= capacity_) Flush(log);
  ++rowsInUse_;
  // One count serves the whole block: Flush prints every row with the latest one. With width 7, at
  // most 3 values follow the date.
  valuesPerRow_ = std::min(valueCount, width_ - 4);
  const size_t end = static_cast<size_t>(rowsInUse_ + 1) * static_cast<size_t>(width_);
  if (rows_.size() < end) rows_.resize(end);  // within the capacity reserved
  double* row = rows_.data() + static_cast<size_t>(rowsInUse_) * static_cast<size_t>(width_);
  row[0] = static_cast<double>(date.year);
  row[1] = static_cast<double>(date.month);
  row[2] = static_cast<double>(date.day);
  row[3] = static_cast<double>(date.hour);
  // The caller fills the values through this pointer before the next NextRow or Flush, which may
  // print or reuse the row.
  return row + 4;
}

void ResultRowBuffer::Flush(DiagnosticsLog& log) {
  if (rowsInUse_ <= 0) return;
  const InterruptGuard guard;
  log << "flushing to disk: " << file_.Name() << " (" << static_cast<long>(kBufferBytes) << " buffersize)"
      << DiagnosticsLog::kEndMarker;
  std::string text;
  char number[512];  // room for the widest "%lg" of a blown-up run
  for (int64_t r = 1; r <= rowsInUse_; ++r) {
    const double* row = rows_.data() + static_cast<size_t>(r) * static_cast<size_t>(width_);
    // snprintf returns the length it wrote, so append copies just the text without the terminating
    // zero.
    text.append(number, static_cast<size_t>(std::snprintf(number, sizeof number, "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf",
                                                          row[0], row[1], row[2], row[3])));
    for (int32_t v = 0; v < valuesPerRow_; ++v)
      text.append(number, static_cast<size_t>(std::snprintf(number, sizeof number, "\t%lg", row[4 + v])));
    text += '\n';
  }
  file_.Append(log, text, kFlushOpen, "error opening reservoir file ");
  rowsInUse_ = 0;
  valuesPerRow_ = 0;
}
