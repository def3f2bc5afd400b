#pragma once
// A stack that nobody holds: its owner makes the levels from what it keeps
// when a reader asks (a stack file, a point of special output, the refresh of
// a level grid). Readers call it between the owner's steps, from any thread
// at once; it neither allocates nor throws.
#include <cstdint>

#include "core/StoredSpans.h"

class StackSource {
 public:
  virtual ~StackSource() = default;
  // false for a row the stack would not have (read as absent, like a held stack's null row)
  virtual bool HasRow(int32_t r) const = 0;
  // Levels 0..L of cells first..last of row r into out, side by side per cell as a held stack lies them.
  virtual void FillRow(int32_t r, int32_t first, int32_t last, double* out) const = 0;
  // level l of cell (r, c)
  virtual double Level(int32_t r, int32_t c, int32_t l) const = 0;
  // the cells a held stack of the same rows would hold (the spans in force, or the rectangle)
  virtual const StoredSpans& Layout() const = 0;
};
