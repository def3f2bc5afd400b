#pragma once
// Rows 0..L of one per-layer table of a soil type, all of one width, kept in
// a single block so that a look-up touches one contiguous row.
#include <cstddef>
#include <cstdint>
#include <vector>

class SoilLayerRows {
 public:
  // Rows 0..lastRow, each `width` doubles, zero-filled.
  void Allocate(int32_t lastRow, int32_t width) {
    width_ = width;
    rows_ = lastRow + 1;
    data_.assign(static_cast<size_t>(rows_) * static_cast<size_t>(width_), 0.0);
  }
  void Clear() {
    data_.clear();
    data_.shrink_to_fit();
    rows_ = 0;
    width_ = 0;
  }

  double* operator[](int32_t row) { return data_.data() + static_cast<ptrdiff_t>(row) * width_; }
  const double* operator[](int32_t row) const { return data_.data() + static_cast<ptrdiff_t>(row) * width_; }

  bool empty() const { return data_.empty(); }
  int32_t Rows() const { return rows_; }
  int32_t Width() const { return width_; }

 private:
  std::vector<double> data_;
  int32_t rows_ = 0;
  int32_t width_ = 0;
};
