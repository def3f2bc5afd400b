#pragma once
// Below this many cells a parallel region costs more than the loop it runs.
#include <cstdint>

inline constexpr int64_t kParallelCells = 16384;

inline bool WorthParallel(int64_t cells) { return cells >= kParallelCells; }
