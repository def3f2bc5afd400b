#pragma once
// The glacier share of one sub-basin: whether glacier cells lie in it and the
// sums of the glacierised and open fractions of its cells. The snow model
// keeps one per sub-basin (index from 1) and renews them when glaciers
// change; the soil model adds its runoff to the glacier runoff of every
// sub-basin flagged here.
#include <cstdint>
#include <vector>

struct SubbasinGlacierShare {
  uint8_t glacierized = 0;
  double glacierSum = 0.0;
  double unglacierizedSum = 0.0;

  // glacierised part of the sub-basin, 0 without cells
  double Share() const {
    const double all = glacierSum + unglacierizedSum;
    return all > 0.0 ? glacierSum / all : 0.0;
  }
};

using SubbasinGlacierShares = std::vector<SubbasinGlacierShare>;
