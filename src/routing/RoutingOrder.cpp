/*
 * Puts the routing descriptions into computing order by a topological sort that runs twice. The
 * first run knows the tributary links only; if it cannot place every description, Circle extracts
 * one loop from the waiting counts it leaves, and the order stays empty. Otherwise links from
 * internal abstractions to the inflows they feed are added one by one, except those that Reaches
 * shows would close a loop, whose inflow numbers are reported as lagged. The second run then gives
 * the final order.
 */
#include "routing/RoutingOrder.h"

#include <algorithm>
#include <functional>
#include <map>
#include <queue>
#include <set>
#include <unordered_map>
#include <utility>

namespace {

using Edges = std::vector<std::set<int32_t>>;  // per description, the descriptions computed after it

// Ready descriptions by the smallest sub-basin index; fewer than all when
// the edges lead in a circle.
std::vector<int32_t> Sorted(const std::vector<RoutingLinks>& blocks, const Edges& next, std::vector<int32_t>& waiting) {
  const int32_t m = static_cast<int32_t>(blocks.size());
  // The counts of unplaced predecessors are handed back to the caller. Whatever is still above 0
  // after the sort lies on a circle or downstream of one, which is what Circle works from.
  waiting.assign(static_cast<size_t>(m), 0);
  for (const std::set<int32_t>& after : next)
    for (const int32_t b : after) ++waiting[static_cast<size_t>(b)];
  using Ready = std::pair<int32_t, int32_t>;  // sub-basin index, description
  // std::greater turns the queue into a smallest-first one; equal sub-basin indices fall back to
  // the position of the description.
  std::priority_queue<Ready, std::vector<Ready>, std::greater<Ready>> ready;
  for (int32_t b = 0; b < m; ++b)
    if (waiting[static_cast<size_t>(b)] == 0) ready.emplace(blocks[static_cast<size_t>(b)].own, b);
  std::vector<int32_t> order;
  while (!ready.empty()) {
    const int32_t b = ready.top().second;
    ready.pop();
    order.push_back(b);
    // A description becomes ready at the moment its last predecessor has been placed, so each one
    // enters the queue at most once.
    for (const int32_t a : next[static_cast<size_t>(b)])
      if (--waiting[static_cast<size_t>(a)] == 0) ready.emplace(blocks[static_cast<size_t>(a)].own, a);
  }
  return order;
}

// A circle among the descriptions left waiting: walked upstream from the
// smallest sub-basin index, then turned to run downstream from its smallest.
std::vector<int32_t> Circle(const std::vector<RoutingLinks>& blocks, const Edges& next,
                            const std::vector<int32_t>& waiting) {
  const int32_t m = static_cast<int32_t>(blocks.size());
  const auto own = [&](int32_t b) { return blocks[static_cast<size_t>(b)].own; };
  std::vector<int32_t> before(static_cast<size_t>(m), -1);  // a waiting description upstream of each
  for (int32_t b = 0; b < m; ++b) {
    if (waiting[static_cast<size_t>(b)] == 0) continue;
    for (const int32_t a : next[static_cast<size_t>(b)]) {
      int32_t& up = before[static_cast<size_t>(a)];
      // A count above 0 means that some predecessor was not placed and is itself waiting. Each
      // waiting description therefore gets an upstream neighbour here, and the walk below can only
      // stop by meeting a description again.
      if (waiting[static_cast<size_t>(a)] > 0 && (up < 0 || own(b) < own(up))) up = b;
    }
  }
  int32_t start = -1;
  for (int32_t b = 0; b < m; ++b)
    if (waiting[static_cast<size_t>(b)] > 0 && (start < 0 || own(b) < own(start))) start = b;
  std::vector<int32_t> walk;
  std::vector<int32_t> seenAt(static_cast<size_t>(m), -1);
  for (int32_t b = start; b >= 0 && seenAt[static_cast<size_t>(b)] < 0; b = before[static_cast<size_t>(b)]) {
    seenAt[static_cast<size_t>(b)] = static_cast<int32_t>(walk.size());
    walk.push_back(b);
  }
  const int32_t closing = walk.empty() ? -1 : before[static_cast<size_t>(walk.back())];
  if (closing < 0) return {};
  // The walk may start downstream of the circle, and that lead-in is dropped. If it visits 5, 3, 4
  // and upstream of 4 comes 3 again, seenAt of 3 is 1 and the circle is 3, 4.
  std::vector<int32_t> circle(walk.begin() + seenAt[static_cast<size_t>(closing)], walk.end());
  std::reverse(circle.begin(), circle.end());
  std::rotate(circle.begin(),
              std::min_element(circle.begin(), circle.end(), [&](int32_t a, int32_t b) { return own(a) < own(b); }),
              circle.end());
  return circle;
}

// Depth-first search along the links with a stack of its own; a description reaches itself. The
// seen marks keep it from visiting one twice.
bool Reaches(const Edges& next, int32_t from, int32_t to) {
  std::vector<bool> seen(next.size(), false);
  std::vector<int32_t> open{from};
  seen[static_cast<size_t>(from)] = true;
  while (!open.empty()) {
    const int32_t b = open.back();
    open.pop_back();
    if (b == to) return true;
    for (const int32_t a : next[static_cast<size_t>(b)])
      if (!seen[static_cast<size_t>(a)]) {
        seen[static_cast<size_t>(a)] = true;
        open.push_back(a);
      }
  }
  return false;
}

}  // namespace

RoutingOrder OrderRoutings(const std::vector<RoutingLinks>& blocks) {
  const int32_t m = static_cast<int32_t>(blocks.size());
  std::unordered_map<int32_t, int32_t> blockOf;
  for (int32_t b = 0; b < m; ++b) blockOf.emplace(blocks[static_cast<size_t>(b)].own, b);
  Edges next(static_cast<size_t>(m));
  for (int32_t b = 0; b < m; ++b)
    for (const int32_t x : blocks[static_cast<size_t>(b)].tributaries) {
      // Tributaries without a description of their own need no ordering. A link to itself is left
      // out because its count could then not fall to 0.
      const auto it = blockOf.find(x);
      if (it != blockOf.end() && it->second != b) next[static_cast<size_t>(it->second)].insert(b);
    }
  RoutingOrder result;
  std::vector<int32_t> waiting;
  if (static_cast<int32_t>(Sorted(blocks, next, waiting).size()) < m) {
    result.circle = Circle(blocks, next, waiting);
    return result;
  }

  // an internal inflow after the abstractions that feed it, each number in
  // turn, where that leads in no circle; the descriptions by sub-basin index
  std::vector<int32_t> byIndex(static_cast<size_t>(m));
  // Going through the descriptions by sub-basin index keeps givers and receivers in the same
  // sequence however the blocks stand in the file.
  for (int32_t b = 0; b < m; ++b) byIndex[static_cast<size_t>(b)] = b;
  std::sort(byIndex.begin(), byIndex.end(), [&](int32_t a, int32_t b) {
    return blocks[static_cast<size_t>(a)].own < blocks[static_cast<size_t>(b)].own;
  });
  // The ordered map takes inflow numbers in ascending order. That matters, since a link added for
  // one number can turn a link for a later number into a circle.
  std::map<int32_t, std::pair<std::vector<int32_t>, std::vector<int32_t>>> inflows;  // givers, receivers
  for (const int32_t b : byIndex) {
    for (const int32_t z : blocks[static_cast<size_t>(b)].feeds) inflows[z].first.push_back(b);
    for (const int32_t z : blocks[static_cast<size_t>(b)].fedInflows) inflows[z].second.push_back(b);
  }
  for (const auto& [z, pair] : inflows) {
    bool lagged = false;
    for (const int32_t giver : pair.first)
      for (const int32_t receiver : pair.second) {
        if (giver == receiver) continue;
        // The new link would run from giver to receiver, so a path already leading from receiver
        // to giver would close a loop. One such pair marks the number as lagged, while its other
        // pairs still get their links.
        if (Reaches(next, receiver, giver))
          lagged = true;
        else
          next[static_cast<size_t>(giver)].insert(receiver);
      }
    if (lagged) result.lagged.push_back(z);
  }
  // No added link closed a circle, so this run places all m descriptions.
  result.order = Sorted(blocks, next, waiting);
  return result;
}
