#pragma once
// What one sub-model did with water in a time step: what it took in and gave
// out, from and to outside the catchment or the other sub-models, and what it
// holds at the end of the step, all in mm over the catchment (the cells of
// the zone grid, each by its relative area).
#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "core/ModelDomain.h"

struct WaterAccount {
  enum Flow : int32_t {
    // from outside the catchment
    kPrecipitation,
    kInflow,        // the inflows of the channel routing
    kIceMelt,       // the melt of the glaciers' ice and firn
    kSource,        // fixed heads and fluxes of the aquifers, tables given from outside
    // the glaciers' yearly update: the snow and soil water of the parts the glaciers freed
    kFromGlaciers,
    // to outside it
    kEvapotranspiration,
    kOutflow,       // at the outlets of the channel routing
    kAbstraction,   // out of the model
    kSink,
    // the glaciers' yearly update: snow made firn, the soil water under the parts the glaciers grew over
    kToGlaciers,
    // handed on where the chain of sub-models ends (the soil model or the channel routing off)
    kLeftModel,
    // between the sub-models
    kReceived,
    kGiven,
    kFlows
  };
  std::array<double, kFlows> flow{};
  double storage = 0.0;   // held at the end of the step
  double capacity = 0.0;  // the most its storages can hold, where that is bounded (pore volumes); 0: none or unchanged
  // `storage` is what was held at the start and the changes since, measured as they came (an aquifer drained
  // with a coefficient that grew, an exchange still due either way), not a content: it may fall below 0
  bool fromChanges = false;

  void Add(Flow f, double mm) { flow[f] += mm; }
  // water in less water out
  double Net() const {
    return In() + flow[kReceived] - Out() - flow[kGiven];
  }
  // from outside the catchment, to outside it
  double In() const {
    return flow[kPrecipitation] + flow[kInflow] + flow[kIceMelt] + flow[kSource] + flow[kFromGlaciers];
  }
  double Out() const {
    return flow[kEvapotranspiration] + flow[kOutflow] + flow[kAbstraction] + flow[kSink] + flow[kToGlaciers] +
           flow[kLeftModel];
  }
};

// How the cells of a sub-model's grids weigh in mm over the catchment, and
// how a rate or a volume becomes mm over it.
struct WaterScale {
  Matrix weights = nullptr;  // relative cell areas; null: every cell weighs 1
  double weightSum = 0.0;    // of the catchment's cells
  double areaM2 = 0.0;       // of the catchment
  double stepSeconds = 0.0;  // of the run's time step

  double CellWeight(int32_t r, int32_t c) const { return weights ? weights[r][c] : 1.0; }
  // a sum of cell values times their weights
  double FromCells(double weighted) const { return weightSum > 0.0 ? weighted / weightSum : 0.0; }
  double FromCubicMetres(double m3) const { return areaM2 > 0.0 ? m3 / areaM2 * 1000.0 : 0.0; }
  double FromRate(double m3s) const { return FromCubicMetres(m3s * stepSeconds); }
};

inline constexpr int32_t kMostCellValues = 8;

// Sums n values per row of a domain for a loop that visits the cells for
// work of its own: f(row, values) does the row's work and adds its cells'
// values to values[0..n-1]; fixed row blocks in parallel, each in row order,
// added in block order, so the sums do not depend on the threads. f must
// not throw, allocate or log.
template <class F>
void SumRowsInBlocks(const ModelDomain& domain, int32_t n, F&& f, std::vector<double>& blocks, double* out) {
  if (n < 0 || n > kMostCellValues) throw std::logic_error("SumRowsInBlocks: too many values per row");
  const int32_t count = domain.BlockCount();
  blocks.assign(static_cast<size_t>(std::max(count, 0)) * static_cast<size_t>(n), 0.0);
#pragma omp parallel for schedule(runtime) num_threads(domain.Threads())
  for (int32_t b = 0; b < count; ++b) {
    // summed apart from the neighbouring blocks' sums, which other threads write
    std::array<double, kMostCellValues> values{};
    for (int32_t r = domain.BlockFirstRow(b); r <= domain.BlockLastRow(b); ++r) f(r, values.data());
    std::copy_n(values.begin(), n, blocks.begin() + static_cast<std::ptrdiff_t>(b) * n);
  }
  for (int32_t i = 0; i < n; ++i) out[i] = 0.0;
  for (int32_t b = 0; b < count; ++b)
    for (int32_t i = 0; i < n; ++i) out[i] += blocks[static_cast<size_t>(b) * static_cast<size_t>(n) + static_cast<size_t>(i)];
}

// Sums n values per valid cell of a domain, g(row, column, values) adding
// the cell's (weighted) values to values[0..n-1], as SumRowsInBlocks.
template <class G>
void SumCellValues(const ModelDomain& domain, int32_t n, G&& g, std::vector<double>& blocks, double* out) {
  SumRowsInBlocks(
      domain, n,
      [&](int32_t r, double* values) {
        for (int32_t c = domain.FirstColumn(r), last = domain.LastColumn(r); c <= last; ++c)
          if (domain.IsValid(r, c)) g(r, c, values);
      },
      blocks, out);
}

// A cell's a (and b, where given) by its weight (null: 1): the term of
// WeightedSum, for a loop that folds such a sum into its own work.
inline double WeightedCellValue(Matrix weights, Matrix a, Matrix b, int32_t r, int32_t c) {
  return ((a ? a[r][c] : 0.0) + (b ? b[r][c] : 0.0)) * (weights ? weights[r][c] : 1.0);
}

// The sum of a (and b, where given) over the valid cells of a domain, each
// cell by its weight (null: 1).
inline double WeightedSum(const ModelDomain& domain, Matrix weights, Matrix a, Matrix b, std::vector<double>& blocks) {
  double sum = 0.0;
  SumCellValues(
      domain, 1, [&](int32_t r, int32_t c, double* v) { v[0] += WeightedCellValue(weights, a, b, r, c); }, blocks, &sum);
  return sum;
}
