#pragma once
// Which table position the grid cells of a code take. The code checks
// replace every code by the position of its type; where several types share
// a code, the last one whose position differs from the code stands, as when
// each type in turn replaced the cells from a copy of the grid taken before
// any replacement (a type at the position equal to its code replaces
// nothing).
#include <cstdint>
#include <utility>
#include <vector>

// codes[m] is the code of the type at position m (1..K; element 0 unused).
// The result holds each code once with its position, sorted by code.
std::vector<std::pair<int32_t, int32_t>> CellPositionsByCode(const std::vector<int32_t>& codes);
