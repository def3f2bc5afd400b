/*
 * Solves a tridiagonal system in two passes: the first eliminates the lower diagonal downwards,
 * the second fills x from the last row up. Call Reserve, write the coefficients, then Solve; b and
 * d must be written anew before each Solve.
 */
#include "groundwater/TridiagonalRun.h"

#include <cstddef>

namespace groundwater {

void TridiagonalRun::Reserve(int32_t n) {
  if (n <= Capacity()) return;
  // Growing can move the arrays, so pointers fetched before this call must be fetched again.
  const std::size_t size = static_cast<size_t>(n);
  a_.resize(size);
  b_.resize(size);
  c_.resize(size);
  d_.resize(size);
  x_.resize(size);
}

void TridiagonalRun::Solve(int32_t n) {
  if (n <= 0) return;
  double *a = a_.data(), *b = b_.data(), *c = c_.data(), *d = d_.data(), *x = x_.data();
  for (int32_t j = 1; j < n; ++j) {
    const double m = a[j] / b[j - 1];
    b[j] -= m * c[j - 1];
    d[j] -= m * d[j - 1];
  }
  x[n - 1] = d[n - 1] / b[n - 1];
  for (int32_t j = n - 2; j >= 0; --j) x[j] = (d[j] - c[j] * x[j + 1]) / b[j];
}

}  // namespace groundwater
