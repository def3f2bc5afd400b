#include "snow/SnowSlides.h"

#include <utility>

SnowSlides::SnowSlides(std::vector<Links> links, std::vector<double> capacity)
    : links_(std::move(links)), capacity_(std::move(capacity)), receivers_(links_.size()) {}

void SnowSlides::Walk(const double* input, std::vector<double>& mobile, std::vector<double>& deposition) {
  const size_t n = links_.size();
  // one record per cell keeps a receiving neighbour's values in one cache line
  Receiver* r = receivers_.data();
  for (size_t k = 0; k < n; ++k) r[k] = {0.0, 0.0, capacity_[k]};
  for (size_t k = 0; k < n; ++k) {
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
  mobile.resize(n);
  deposition.resize(n);
  for (size_t k = 0; k < n; ++k) {
    mobile[k] = r[k].mobile;
    deposition[k] = r[k].deposition;
  }
}
