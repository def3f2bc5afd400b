/*
 * Serves the levels of a stack that is worked out on reading: FillRow and Level both go through
 * Cell, which asks the routing first and falls back to a start value. The routing is held by
 * reference, so it must outlive this object.
 */
#include "surface/ExplicitStackSource.h"

#include <algorithm>

namespace surface {

ExplicitStackSource::ExplicitStackSource(const ExplicitRouting& routing, ExplicitRouting::Stack stack,
                                         const ModelDomain& domain, const Shape& shape, int32_t nrows)
    : routing_(routing), stack_(stack), domain_(domain), shape_(shape), nrows_(nrows),
      spanned_(StoredSpans::InForce().Spans(shape.firstRow, shape.lastRow, domain.ColumnCount())) {}

const StoredSpans& ExplicitStackSource::Layout() const {
  static const StoredSpans kWhole;
  return spanned_ ? StoredSpans::InForce() : kWhole;
}

void ExplicitStackSource::Cell(int32_t r, int32_t c, double* levels) const {
  if (routing_.CellLevels(stack_, r, c, levels)) return;
  const bool band = r >= shape_.bandFirst && r <= shape_.bandLast && c >= domain_.FirstColumn(r) &&
                    c <= domain_.LastColumn(r);
  const double start = !band ? 0.0 : domain_.IsValid(r, c) ? 0.0 : shape_.nodata;
  std::fill_n(levels, ExplicitRouting::kLevels, 0.0);
  // Overwrites the lower levels after all ten were cleared; filledLevels above kLevels would write
  // past the caller's buffer.
  std::fill_n(levels, shape_.filledLevels, start);
}

void ExplicitStackSource::FillRow(int32_t r, int32_t first, int32_t last, double* out) const {
  for (int32_t c = first; c <= last; ++c, out += ExplicitRouting::kLevels) Cell(r, c, out);
}

// Makes all ten levels to return one, so FillRow is cheaper for whole cells.
double ExplicitStackSource::Level(int32_t r, int32_t c, int32_t l) const {
  double levels[ExplicitRouting::kLevels];
  Cell(r, c, levels);
  return l >= 0 && l < ExplicitRouting::kLevels ? levels[l] : 0.0;
}

}  // namespace surface
