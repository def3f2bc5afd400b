#pragma once
// A stack of grids: the levels of a cell side by side, the cells of a row one
// after another in one block, reached through one pointer per row and the
// level count. s[r][c] is the cell's first level, s[r][c][l] its level l, as
// with a pointer per cell, but without the memory of those pointers (8 bytes
// a cell) and their load in every cell loop.
//
// A value type of two words, copied freely; it owns nothing (the allocator
// in memory_handling makes and frees the blocks). Read-only use from many
// threads is safe; writes to cells follow the usual cell-loop rules.
#include <cstddef>
#include <cstdint>

class Matrix3D {
 public:
  // One row: cell c starts at Start() + c * levels. Null where the stack has
  // no such row.
  class Row {
   public:
    constexpr Row() = default;
    constexpr Row(double* start, std::ptrdiff_t levels) : start_(start), levels_(levels) {}
    double* operator[](std::ptrdiff_t c) const { return start_ + c * levels_; }
    double* Start() const { return start_; }
    friend bool operator==(const Row& row, std::nullptr_t) { return row.start_ == nullptr; }

   private:
    double* start_ = nullptr;
    std::ptrdiff_t levels_ = 0;
  };

  constexpr Matrix3D() = default;
  constexpr Matrix3D(std::nullptr_t) {}  // NOLINT: a stack compares and assigns with nullptr like a pointer
  // rows[r]: where cell 0 of row r would lie (offset like a spanned grid's rows)
  constexpr Matrix3D(double** rows, std::ptrdiff_t levels) : rows_(rows), levels_(levels) {}

  Row operator[](std::ptrdiff_t r) const { return Row(rows_[r], levels_); }
  double** Rows() const { return rows_; }
  std::ptrdiff_t Levels() const { return levels_; }
  explicit operator bool() const { return rows_ != nullptr; }
  friend bool operator==(const Matrix3D& s, std::nullptr_t) { return s.rows_ == nullptr; }
  friend bool operator==(const Matrix3D& a, const Matrix3D& b) { return a.rows_ == b.rows_; }

 private:
  double** rows_ = nullptr;
  std::ptrdiff_t levels_ = 0;
};
