// The program's global operator new: the standard library's own (its delete
// frees what malloc gave), but for the note of a request it refuses, so that
// the FATAL entry of exhausted memory can say how much was asked for
// (base/MemoryExhaustion.h). Linked into the program and the tests of it
// only: a test may count allocations with an operator new of its own.
#include <cstdlib>
#include <new>

#include "base/MemoryExhaustion.h"

#if !KAVRO_SANITIZER_ALLOCATOR
void* operator new(std::size_t bytes) {
  for (;;) {
    if (void* block = std::malloc(bytes == 0 ? 1 : bytes)) return block;
    if (std::new_handler handler = std::get_new_handler()) {
      handler();
      continue;
    }
    NoteRefusedAllocation(bytes);
    throw std::bad_alloc();
  }
}

void* operator new[](std::size_t bytes) { return ::operator new(bytes); }
#endif
