#pragma once
// Areas of the routing sub-basins (abfrel): share[0] the total area (km2),
// share[i] the area share of sub-basin i (with its tributaries once the
// network is checked); factor[i] the factor of its TG line.
#include <vector>

struct SubbasinAreaShares {
  std::vector<double> share;
  std::vector<double> factor;
};
