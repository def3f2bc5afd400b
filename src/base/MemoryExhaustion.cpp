#include "base/MemoryExhaustion.h"

#include <utility>

namespace {

// Plain values only: a thread_local with a destructor would register it at
// its first use, which takes memory.
thread_local AllocationStage* t_innermost = nullptr;
// the last refusal: its bytes, and the stage in force then while it lives
thread_local bool t_refused = false;
thread_local int64_t t_refusedBytes = -1;
thread_local const AllocationStage* t_refusedStage = nullptr;
thread_local bool t_refusedStageGone = false;
// that stage's text once it is gone, moved (keeping it takes no memory);
// stages live on the main thread only
std::string g_goneStageWhat;

}  // namespace

void NoteRefusedAllocation(std::size_t bytes) noexcept {
  t_refused = true;
  t_refusedBytes = static_cast<int64_t>(bytes);
  t_refusedStage = t_innermost;
  t_refusedStageGone = false;
}

AllocationStage::AllocationStage(std::string what) : what_(std::move(what)), outer_(t_innermost) {
  t_innermost = this;
}

AllocationStage::~AllocationStage() {
  t_innermost = outer_;
  if (t_refusedStage == this) {
    g_goneStageWhat = std::move(what_);
    t_refusedStage = nullptr;
    t_refusedStageGone = true;
  }
}

RefusedAllocation TakeRefusedAllocation() {
  RefusedAllocation refused;
  if (t_refused) {
    refused.bytes = t_refusedBytes;
    if (t_refusedStage != nullptr)
      refused.what = t_refusedStage->What();
    else if (t_refusedStageGone)
      refused.what = std::move(g_goneStageWhat);
  } else if (t_innermost != nullptr) {
    refused.what = t_innermost->What();
  }
  t_refused = false;
  t_refusedBytes = -1;
  t_refusedStage = nullptr;
  t_refusedStageGone = false;
  return refused;
}

std::string AskedForText(const RefusedAllocation& refused, const char* before, const char* after) {
  if (refused.bytes < 0) return {};
  return before + std::to_string(refused.bytes) + " bytes asked for" + after;
}
