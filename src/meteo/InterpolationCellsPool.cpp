/*
 * Finds a computed-cell list by comparing keys in the order they were added, so an earlier entry
 * wins over a later duplicate.
 */
#include "meteo/InterpolationCellsPool.h"

std::shared_ptr<const InterpolationCells> InterpolationCellsPool::Find(const Key& key) const {
  for (const auto& [k, cells] : entries_)
    if (k == key) return cells;
  return nullptr;
}

void InterpolationCellsPool::Add(const Key& key, std::shared_ptr<const InterpolationCells> cells) {
  entries_.emplace_back(key, std::move(cells));
}
