#include "core/ControlPointBuffer.h"

#include <cstdio>

ControlPointBuffer::AppendResult ControlPointBuffer::AppendToFile(int32_t first, int32_t last) {
  if (fill_ == 0) return AppendResult::kWritten;
  std::FILE* file = std::fopen(fileName_.c_str(), "a+");
  if (file == nullptr) return AppendResult::kOpenFailed;
  bool written = true;
  for (int64_t i = 1; i <= fill_; ++i) {
    const StepDate& d = DateOf(i);
    const double* values = ValuesOf(i);
    written &= std::fprintf(file, "%ld\t%ld\t%ld\t%ld", static_cast<long>(d.year), static_cast<long>(d.month),
                            static_cast<long>(d.day), static_cast<long>(d.hour)) > 0;
    for (int32_t k = first; k <= last; ++k) written &= std::fprintf(file, "\t%g", values[k]) > 0;
    written &= std::fputc('\n', file) != EOF;
  }
  written &= std::fclose(file) == 0;
  if (!written) return AppendResult::kWriteFailed;
  fill_ = 0;
  return AppendResult::kWritten;
}
