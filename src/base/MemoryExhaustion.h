#pragma once
// What an allocation that failed was for. The program's operator new
// (src/app/OperatorNew.cpp) notes the bytes of every request it cannot serve,
// and the innermost AllocationStage in force then: the FATAL entry of
// exhausted memory (core/ModelError.h) names both, instead of a bare
// "memory exhausted". Stages are kept per thread; the set-up opens them on
// the main thread only, never in a parallel region.
#include <cstddef>
#include <cstdint>
#include <string>

// The checked builds keep their sanitizers' own allocator, which pairs every
// release with its allocation: the size of a refused request is not noted
// there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KAVRO_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KAVRO_SANITIZER_ALLOCATOR 1
#endif
#endif
#ifndef KAVRO_SANITIZER_ALLOCATOR
#define KAVRO_SANITIZER_ALLOCATOR 0
#endif

// While it lives, a request refused is charged to `what` (a model object, a
// grid file, a statistics file), unless a stage opened inside it is in force.
class AllocationStage {
 public:
  explicit AllocationStage(std::string what);
  ~AllocationStage();
  AllocationStage(const AllocationStage&) = delete;
  AllocationStage& operator=(const AllocationStage&) = delete;

  const std::string& What() const { return what_; }

 private:
  std::string what_;
  AllocationStage* outer_;
};

// Notes a request of that many bytes that the allocator refused, charged to
// the innermost stage; called by operator new, allocates nothing.
void NoteRefusedAllocation(std::size_t bytes) noexcept;

struct RefusedAllocation {
  int64_t bytes = -1;  // -1: not known (a failure no request of operator new gave)
  std::string what;    // the stage in force then; empty: none
};

// The request last refused on this thread, and its stage (the one in force
// now when none is noted). Read once: the next call knows of none.
RefusedAllocation TakeRefusedAllocation();

// "<before><bytes> bytes asked for<after>" of a refusal, empty when its
// size is not known.
std::string AskedForText(const RefusedAllocation& refused, const char* before = ": ", const char* after = "");
