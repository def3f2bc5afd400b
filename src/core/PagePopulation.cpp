/*
 * Takes the pages of a block ahead of its first write through madvise, if the system headers offer
 * that request.
 */
#include "core/PagePopulation.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

bool PopulatePages(void* start, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  static const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<uintptr_t>(start);
  // Rounds inwards to whole pages: with 4096-byte pages, 10000 bytes from address 5000 give 8192
  // to 12288.
  const uintptr_t begin = (first + page - 1) / page * page, end = (first + bytes) / page * page;
  if (start == nullptr || end <= begin) return true;
  return madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) == 0;
#else
  (void)start;
  (void)bytes;
  return false;
#endif
}
