#pragma once
// Values no catchment can have (NaN, an infinity) in a sub-model's storages
// and fluxes, told at the end of a step for the cost of one comparison per
// cell: the cell loop that writes them hands the cell's values added up to
// Watch (a NaN or an infinity stays in a sum), which marks the watch only
// when that is not finite. Only a marked watch has its grids looked at cell
// by cell (teilmodellklasse::CheckWatchedGrids). Safe from any number of
// threads: a mark is the only write, and nothing is logged or thrown.
#include <atomic>
#include <cmath>

class FiniteWatch {
 public:
  void Watch(double value) noexcept {
    if (!std::isfinite(value)) [[unlikely]]
      marked_.store(true, std::memory_order_relaxed);
  }
  // a value the caller found impossible by a rule of its own (a bound)
  void Mark() noexcept { marked_.store(true, std::memory_order_relaxed); }
  bool Marked() const noexcept { return marked_.load(std::memory_order_relaxed); }
  void Clear() noexcept { marked_.store(false, std::memory_order_relaxed); }

 private:
  std::atomic<bool> marked_{false};
};
