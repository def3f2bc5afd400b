#include "core/GridStore.h"

int32_t GridStore::FirstFree() const {
  for (int32_t p = 1; p < kFull; ++p)
    if (!(*this)[p].InUse()) return p;
  return kFull;
}

GridStore::~GridStore() {
  for (GridStoreEntry& entry : entries_)
    for (Matrix* owned : {&entry.periodSum, &entry.minimum, &entry.maximum, &entry.vegetationSum}) {
      memory_handling::FreeRows(*owned, entry.firstRow, entry.lastRow);
      *owned = nullptr;
    }
}
