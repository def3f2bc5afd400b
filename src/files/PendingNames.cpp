#include "files/PendingNames.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace pending {
namespace {

// The list only grows until the set-up ends, nodes are never changed once
// published, and it is taken down only when no handler walks it.
struct Name {
  Name* next = nullptr;
  int folder = AT_FDCWD;
  std::unique_ptr<char[]> path;
  std::unique_ptr<char[]> part;  // "<path>.part", for a temporary name; else null
};
std::atomic<Name*> g_names{nullptr};
const void* g_owner = nullptr;  // main thread only
std::atomic<int> g_handlersInside{0};
static_assert(std::atomic<Name*>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

std::unique_ptr<char[]> CopyOf(const std::string& text) {
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

void List(const void* owner, const std::string& path, int folder, bool withPart) {
  if (g_owner != nullptr && g_owner != owner) return;
  g_owner = owner;
  auto node = new Name;
  node->folder = folder;
  node->path = CopyOf(path);
  if (withPart) node->part = CopyOf(path + ".part");
  node->next = g_names.load();
  g_names.store(node);
}

void Forget(const void* owner) {
  if (g_owner != owner) return;
  Name* node = g_names.exchange(nullptr);
  while (g_handlersInside.load() != 0) std::this_thread::yield();
  while (node != nullptr) {
    Name* next = node->next;
    delete node;
    node = next;
  }
  g_owner = nullptr;
}

void RemoveNow() noexcept {
  g_handlersInside.fetch_add(1);
  for (const Name* node = g_names.load(); node != nullptr; node = node->next) {
    ::unlinkat(node->folder, node->path.get(), 0);
    if (node->part) ::unlinkat(node->folder, node->part.get(), 0);
  }
  g_handlersInside.fetch_sub(1);
}

}  // namespace pending
