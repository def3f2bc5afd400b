#pragma once
// Fresh memory taken in one call instead of a fault a page. On a virtual
// machine the fault of a first touch costs several times the clearing of its
// page (measured on the development machine: 10-14 us against about 1 us a
// 4 KiB page), so blocks about to be written whole have their pages taken
// first.
#include <cstddef>
#include <vector>

// Takes the whole pages within [start, start + bytes) as a write would. False
// where the system cannot (before Linux 5.14); the writes then take the pages
// as before.
bool PopulatePages(void* start, size_t bytes);

// v.assign(count, value), its fresh pages taken in one call first.
template <class T, class Allocator>
void AssignPopulated(std::vector<T, Allocator>& v, size_t count, const T& value) {
  v.clear();
  v.reserve(count);
  PopulatePages(v.data(), count * sizeof(T));
  v.assign(count, value);
}
