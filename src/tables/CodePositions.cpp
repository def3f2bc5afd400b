/*
 * Pairs each code with its position, sorts the pairs by code and folds equal codes into one.
 */
#include "tables/CodePositions.h"

#include <algorithm>

std::vector<std::pair<int32_t, int32_t>> CellPositionsByCode(const std::vector<int32_t>& codes) {
  std::vector<std::pair<int32_t, int32_t>> byCode;
  byCode.reserve(codes.size());
  for (size_t m = 1; m < codes.size(); ++m) byCode.emplace_back(codes[m], static_cast<int32_t>(m));
  // Stability keeps equal codes in rising position, so the later one wins below: codes 5, 3, 5
  // give (3, 2), (5, 3).
  std::stable_sort(byCode.begin(), byCode.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<int32_t, int32_t>> merged;
  merged.reserve(byCode.size());
  for (const auto& [code, position] : byCode) {
    if (merged.empty() || merged.back().first != code) merged.emplace_back(code, code);
    if (position != code) merged.back().second = position;
  }
  return merged;
}
