#include "snow/SnowSlides.h"

#include <utility>

SnowSlides::SnowSlides(std::vector<Links> links, std::vector<double> capacity)
    : links_(std::move(links)), capacity_(std::move(capacity)), receivers_(links_.size()) {}

void SnowSlides::Walk(const double* input) {
  const size_t n = links_.size();
  // one record per cell keeps a receiving neighbour's values in one cache line
  Receiver* r = receivers_.data();
  for (size_t k = 0; k < n; ++k) r[k] = {0.0, 0.0, capacity_[k]};
  constexpr size_t kAhead = 24;  // the receivers of later cells are fetched while this one works
  for (size_t k = 0; k < n; ++k) {
    if (k + kAhead < n)
      for (int32_t to : links_[k + kAhead].neighbour)
        if (to != kNone) __builtin_prefetch(&r[to], 1);
    const Links& l = links_[k];
    double g = input[k];
    if (!l.passesOn) {
      r[k].mobile += g;
      continue;
    }
    g += r[k].mobile;
    r[k].mobile = 0.0;
    for (int i = 0; i < 4; ++i) {
      const int32_t to = l.neighbour[static_cast<size_t>(i)];
      if (to == kNone) continue;
      Receiver& n2 = r[to];
      const double d = n2.deposition + g * l.weight[static_cast<size_t>(i)];
      if (d <= n2.capacity) {
        n2.deposition = d;
      } else {
        n2.mobile += d - n2.capacity;
        n2.deposition = n2.capacity;
      }
    }
  }
}
