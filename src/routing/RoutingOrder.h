#pragma once
// The order in which the routing sub-basins are computed every step. A
// routing sub-basin comes after every one whose outflow its channels carry
// (the codes of its OL and SUMTRIB lines), and after every one whose
// internal abstractions feed its internal inflows where that leads in no
// circle; among those ready, the smallest sub-basin index comes first. The
// order follows from the links alone, never from the order in which the
// descriptions stand, so any order of the same blocks routes the same water.
#include <cstdint>
#include <vector>

// What the order needs of one routing description.
struct RoutingLinks {
  int32_t own = 0;                   // sub-basin index of its TG code (each one once)
  std::vector<int32_t> tributaries;  // sub-basin indices its OL and SUMTRIB channels carry
  std::vector<int32_t> feeds;        // numbers of the internal inflows its internal abstractions feed
  std::vector<int32_t> fedInflows;   // numbers of its own internal inflows
};

struct RoutingOrder {
  // positions in the list of descriptions, in the order they are computed;
  // empty when the tributaries lead in a circle
  std::vector<int32_t> order;
  // internal inflows fed from a routing sub-basin computed after theirs (the
  // water runs back upstream): their water arrives one step later
  std::vector<int32_t> lagged;
  // the descriptions of a circle, each a tributary of the next and the last
  // one of the first
  std::vector<int32_t> circle;
};

RoutingOrder OrderRoutings(const std::vector<RoutingLinks>& blocks);
