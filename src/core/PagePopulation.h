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

// Asks for 2 MiB pages over the whole ones within [start, start + bytes), before they are touched: a buffer
// read a cell here and a cell there (far apart) then takes a 512th of the address translations, which on a
// virtual machine cost about as much as the reads. The system may still give small pages.
void AskHugePages(void* start, size_t bytes);

// v.assign(count, value), its fresh pages taken in one call first (hugePages: as 2 MiB pages where granted).
template <class T, class Allocator>
void AssignPopulated(std::vector<T, Allocator>& v, size_t count, const T& value, bool hugePages = false) {
  v.clear();
  v.reserve(count);
  if (hugePages) AskHugePages(v.data(), count * sizeof(T));
  PopulatePages(v.data(), count * sizeof(T));
  v.assign(count, value);
}
