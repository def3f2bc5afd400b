#pragma once
// One of the explicit routing's stacks ("SurfaceRoutingVelocity",
// "SurfaceRoutingFluxes", "SurfaceRoutingWeights") as the grid store's
// readers see it, made from the routing's compact arrays when read instead of
// held: a computed cell's levels as the last internal step left them, every
// other cell of rows firstRow..lastRow its start value (0 outside the band and
// the row's extent, 0 in a valid cell, nodata else) in the first filledLevels
// levels and 0 above, as the held stack was made.
#include <cstdint>

#include "core/ModelDomain.h"
#include "core/StackSource.h"
#include "surface/ExplicitRouting.h"

namespace surface {

class ExplicitStackSource final : public StackSource {
 public:
  struct Shape {
    int32_t firstRow = 1, lastRow = 0;  // rows of the stack
    int32_t bandFirst = 1, bandLast = 0;  // the model's band, where the start values lie
    int32_t filledLevels = ExplicitRouting::kLevels;
    double nodata = -9999.0;
  };
  ExplicitStackSource(const ExplicitRouting& routing, ExplicitRouting::Stack stack, const ModelDomain& domain,
                      const Shape& shape, int32_t nrows);

  bool HasRow(int32_t r) const override { return r >= shape_.firstRow && r <= shape_.lastRow && r >= 1 && r <= nrows_; }
  void FillRow(int32_t r, int32_t first, int32_t last, double* out) const override;
  double Level(int32_t r, int32_t c, int32_t l) const override;
  const StoredSpans& Layout() const override;

 private:
  void Cell(int32_t r, int32_t c, double* levels) const;

  const ExplicitRouting& routing_;
  ExplicitRouting::Stack stack_;
  ModelDomain domain_;
  Shape shape_;
  int32_t nrows_ = 0;
  bool spanned_ = false;  // a held stack of these rows would have held the spans in force
};

}  // namespace surface
