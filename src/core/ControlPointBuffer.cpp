/*
 * Formats the buffered rows into one block of tab-separated text and appends it to the output file
 * in a single call, after which the row count drops to zero while the arrays stay allocated for
 * new rows.
 */
#include "core/ControlPointBuffer.h"

#include <algorithm>
#include <cstdio>

void ControlPointBuffer::AppendToFile(DiagnosticsLog& log, int32_t first, int32_t last, int openCode,
                                      const char* openText) {
  if (fill_ == 0) return;
  std::string text;
  char number[512];  // room for the widest "%g" and four dates
  const auto append = [&](int n) {
    // snprintf returns the length the full text needs, so the count is capped at the 511
    // characters stored.
    if (n > 0) text.append(number, static_cast<size_t>(std::min<int>(n, sizeof number - 1)));
  };
  for (int64_t i = 1; i <= fill_; ++i) {
    const StepDate& d = DateOf(i);
    const double* values = ValuesOf(i);
    append(std::snprintf(number, sizeof number, "%ld\t%ld\t%ld\t%ld", static_cast<long>(d.year),
                         static_cast<long>(d.month), static_cast<long>(d.day), static_cast<long>(d.hour)));
    for (int32_t k = first; k <= last; ++k) append(std::snprintf(number, sizeof number, "\t%g", values[k]));
    text += '\n';
  }
  file_.Append(log, text, openCode, openText);
  fill_ = 0;
}
