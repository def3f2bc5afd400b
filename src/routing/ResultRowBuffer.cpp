#include "routing/ResultRowBuffer.h"

#include <algorithm>
#include <cstdio>

#include "core/ModelError.h"
#include "core/SignalHandling.h"

void ResultRowBuffer::Allocate(int64_t capacity, int32_t width) {
  capacity_ = std::max<int64_t>(1, capacity);
  width_ = width;
  rowsInUse_ = 0;
  valuesPerRow_ = 0;
  // filled as rows come (NextRow): a short run touches little of it
  rows_.reserve(static_cast<size_t>(capacity_ + 1) * static_cast<size_t>(width_));
  rows_.assign(static_cast<size_t>(width_), 0.0);
}

bool ResultRowBuffer::WriteHeader(const std::string& path, const std::string& columns, const std::string& name) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  std::fprintf(file, "%s\n%s\n%s\n", columns.c_str(), name.c_str(), columns.c_str());
  return std::fclose(file) == 0;
}

double* ResultRowBuffer::NextRow(DiagnosticsLog& log, const std::string& path, const StepDate& date,
                                 int32_t valueCount) {
  if (rowsInUse_ >= capacity_) Flush(log, path);
  ++rowsInUse_;
  valuesPerRow_ = std::min(valueCount, width_ - 4);
  const size_t end = static_cast<size_t>(rowsInUse_ + 1) * static_cast<size_t>(width_);
  if (rows_.size() < end) rows_.resize(end);  // within the capacity reserved
  double* row = rows_.data() + static_cast<size_t>(rowsInUse_) * static_cast<size_t>(width_);
  row[0] = static_cast<double>(date.year);
  row[1] = static_cast<double>(date.month);
  row[2] = static_cast<double>(date.day);
  row[3] = static_cast<double>(date.hour);
  return row + 4;
}

void ResultRowBuffer::Flush(DiagnosticsLog& log, const std::string& path) {
  if (rowsInUse_ <= 0) return;
  const InterruptGuard guard;
  log << "flushing to disk: " << path << " (" << static_cast<long>(kBufferBytes) << " buffersize)"
      << DiagnosticsLog::kEndMarker;
  std::FILE* file = std::fopen(path.c_str(), "a+");
  if (file == nullptr) ThrowFatal(log, kFlushOpen, "error opening reservoir file ", path);
  for (int64_t r = 1; r <= rowsInUse_; ++r) {
    const double* row = rows_.data() + static_cast<size_t>(r) * static_cast<size_t>(width_);
    std::fprintf(file, "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", row[0], row[1], row[2], row[3]);
    for (int32_t v = 0; v < valuesPerRow_; ++v) std::fprintf(file, "\t%lg", row[4 + v]);
    std::fprintf(file, "\n");
  }
  const bool written = std::ferror(file) == 0;
  if (std::fclose(file) != 0 || !written)
    log << "ERROR: writing the rows of " << path << " failed (disk full or no write access?)"
        << DiagnosticsLog::kEndMarker;
  rowsInUse_ = 0;
  valuesPerRow_ = 0;
}
