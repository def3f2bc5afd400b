#pragma once
// The tridiagonal system of one run of connected cells in a grid row,
// solved by the Thomas algorithm without pivoting (the systems of the line
// solver are diagonally dominant). The work arrays are made once, for the
// longest run, and reused: keep one per thread.
#include <cstdint>
#include <vector>

namespace groundwater {

class TridiagonalRun {
 public:
  // Room for runs of up to n cells.
  void Reserve(int32_t n);
  int32_t Capacity() const { return static_cast<int32_t>(b_.size()); }

  // Row j states a[j] x[j-1] + b[j] x[j] + c[j] x[j+1] = d[j]; a[0] and
  // c[n-1] are not used.
  double* a() { return a_.data(); }
  double* b() { return b_.data(); }
  double* c() { return c_.data(); }
  double* d() { return d_.data(); }
  const double* x() const { return x_.data(); }

  // Solves rows 0..n-1 into x; b and d are overwritten by the elimination.
  void Solve(int32_t n);

 private:
  std::vector<double> a_, b_, c_, d_, x_;
};

}  // namespace groundwater
