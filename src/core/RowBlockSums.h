#pragma once
// Sums that a loop over the rows of a domain makes as it goes, for a loop
// whose rows go to the threads in any order (a dynamic schedule): each row's
// values are kept apart, then added row by row within the fixed row blocks
// of ModelDomain and the blocks in order, so the totals depend neither on
// the thread count nor on which thread took a row. A sum folded into a loop
// that visits the cells anyway costs no pass of its own.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/ModelDomain.h"

class RowBlockSums {
 public:
  // before the loop (it allocates): n values per row of the domain, all 0
  void Prepare(const ModelDomain& domain, int32_t n) {
    domain_ = domain;
    n_ = std::max(n, 0);
    const int32_t rows = std::max(domain.LastRow() - domain.FirstRow() + 1, 0);
    rows_.assign(static_cast<size_t>(rows) * static_cast<size_t>(n_), 0.0);
  }
  // row r's n values, written only by the thread that computes the row
  double* Row(int32_t r) {
    return rows_.data() + static_cast<size_t>(r - domain_.FirstRow()) * static_cast<size_t>(n_);
  }
  int32_t Count() const { return n_; }
  // after the loop: out[0..n-1]
  void Total(double* out) const {
    for (int32_t i = 0; i < n_; ++i) out[i] = 0.0;
    for (int32_t b = 0; b < domain_.BlockCount(); ++b)
      for (int32_t i = 0; i < n_; ++i) {
        double block = 0.0;
        for (int32_t r = domain_.BlockFirstRow(b); r <= domain_.BlockLastRow(b); ++r)
          block += rows_[static_cast<size_t>(r - domain_.FirstRow()) * static_cast<size_t>(n_) + static_cast<size_t>(i)];
        out[i] += block;
      }
  }

 private:
  ModelDomain domain_;
  int32_t n_ = 0;
  std::vector<double> rows_;
};
