#include "core/Parallel.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

void SetParallelThresholdFromEnvironment() {
  const char* text = std::getenv("KAVRO_PARALLEL_CELLS");
  if (text == nullptr) return;
  int64_t cells = 0;
  const char* end = text + std::strlen(text);
  const auto result = std::from_chars(text, end, cells);
  if (result.ec == std::errc() && result.ptr == end && cells >= 1) parallel_detail::threshold = cells;
}
