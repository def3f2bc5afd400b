#pragma once
// When a loop forks, and into how many threads.
//
// A parallel region costs a wake-up of every thread and a barrier; below a
// few thousand cells that is more than the loop itself, and on a machine
// busy with other work a thread that is not running holds up the barrier of
// all the others. So every cell loop asks ParallelThreads(cells) and forks
// only from ParallelThreshold() cells on, with one thread more per quarter of
// the threshold, up to the runtime's thread count:
//
//   #pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(n))
//
// Results never depend on the thread count, so tests lower the threshold
// (ScopedParallelThreshold(1): every loop forks with every thread) to check
// that on small grids.
#include <omp.h>

#include <algorithm>
#include <cstdint>

inline constexpr int64_t kParallelCells = 16384;

namespace parallel_detail {
inline int64_t threshold = kParallelCells;
}

// Loops fork from this many cells on. Tests lower it so that small grids fork
// too; it is changed only between parallel loops, from the main thread.
inline int64_t ParallelThreshold() { return parallel_detail::threshold; }

inline bool WorthParallel(int64_t cells) { return cells >= parallel_detail::threshold; }

// The threads a loop over this many cells runs on: 1 (no fork) below the
// threshold, then one per quarter threshold of cells, at most all of them.
inline int ParallelThreads(int64_t cells) {
  if (!WorthParallel(cells)) return 1;
  const int64_t perThread = std::max<int64_t>(1, parallel_detail::threshold / 4);
  return static_cast<int>(std::clamp<int64_t>(cells / perThread, 1, omp_get_max_threads()));
}

// Sets the threshold for the lifetime of the object (tests: 1 forks every loop).
class ScopedParallelThreshold {
 public:
  explicit ScopedParallelThreshold(int64_t cells) : previous_(parallel_detail::threshold) {
    parallel_detail::threshold = std::max<int64_t>(cells, 1);
  }
  ~ScopedParallelThreshold() { parallel_detail::threshold = previous_; }
  ScopedParallelThreshold(const ScopedParallelThreshold&) = delete;
  ScopedParallelThreshold& operator=(const ScopedParallelThreshold&) = delete;

 private:
  int64_t previous_;
};

// Starts the runtime's threads, as many as a loop may take, once per
// process: the runtime ends the process when it cannot create them, so they
// are tried first on threads of our own. 0, or the system's error number of
// the thread that could not be made; threads holds how many were asked for.
int StartParallelThreads(int& threads);

// The threshold of a whole run: the environment variable KAVRO_PARALLEL_CELLS
// (cells, at least 1) where it is set, the built-in one otherwise. Called once
// at the start of the program.
void SetParallelThresholdFromEnvironment();
