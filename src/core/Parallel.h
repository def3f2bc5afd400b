#pragma once
// Below this many cells a parallel region costs more than the loop it runs.
#include <cstdint>

inline constexpr int64_t kParallelCells = 16384;

namespace parallel_detail {
inline int64_t threshold = kParallelCells;
}

// Loops fork from this many cells on. Tests lower it so that small grids fork
// too; it is changed only between parallel loops, from the main thread.
inline int64_t ParallelThreshold() { return parallel_detail::threshold; }

inline bool WorthParallel(int64_t cells) { return cells >= parallel_detail::threshold; }

// Sets the threshold for the lifetime of the object (tests: 1 forks every loop).
class ScopedParallelThreshold {
 public:
  explicit ScopedParallelThreshold(int64_t cells) : previous_(parallel_detail::threshold) {
    parallel_detail::threshold = cells;
  }
  ~ScopedParallelThreshold() { parallel_detail::threshold = previous_; }
  ScopedParallelThreshold(const ScopedParallelThreshold&) = delete;
  ScopedParallelThreshold& operator=(const ScopedParallelThreshold&) = delete;

 private:
  int64_t previous_;
};
