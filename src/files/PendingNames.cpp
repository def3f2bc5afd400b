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
std::atomic<Name*> g_lasting{nullptr};
const void* g_lastingOwner = nullptr;  // main thread only
std::atomic<int> g_handlersInside{0};
static_assert(std::atomic<Name*>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// The temporary names being written, each alone in its node; null: free.
constexpr size_t kWritingSlots = 64;
std::atomic<Name*> g_writing[kWritingSlots];

// Removes a lock file unless another process holds an fcntl lock on it: one listed before it was made may be
// another run's. This process's own locks do not show, and stay until it is gone: the descriptor that looks
// is closed only after. Async-signal-safe.
void RemoveUnlessHeldElsewhere(int folder, const char* name) noexcept {
  const int file = ::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (file < 0) return;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(file, F_GETLK, &lock) == 0 && lock.l_type == F_UNLCK) ::unlinkat(folder, name, 0);
  // drops this process's own lock on the file: the process is ending
  ::close(file);
}

void WaitForHandlers() {
  while (g_handlersInside.load() != 0) std::this_thread::yield();
}

void DeleteNames(Name* node) {
  while (node != nullptr) {
    Name* next = node->next;
    delete node;
    node = next;
  }
}

std::unique_ptr<char[]> CopyOf(const std::string& text) {
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

// One owner's list at a time; a node is published whole.
void Push(std::atomic<Name*>& list, const void*& listOwner, const void* owner, const std::string& path, int folder,
          bool withPart) {
  if (listOwner != nullptr && listOwner != owner) return;
  listOwner = owner;
  auto node = new Name;
  node->folder = folder;
  node->path = CopyOf(path);
  if (withPart) node->part = CopyOf(path + ".part");
  node->next = list.load();
  list.store(node);
}

void TakeDown(std::atomic<Name*>& list, const void*& listOwner, const void* owner) {
  if (listOwner != owner) return;
  Name* node = list.exchange(nullptr);
  WaitForHandlers();
  DeleteNames(node);
  listOwner = nullptr;
}

}  // namespace

void List(const void* owner, const std::string& path, int folder, bool withPart) {
  Push(g_names, g_owner, owner, path, folder, withPart);
}

void Forget(const void* owner) { TakeDown(g_names, g_owner, owner); }

void ListLasting(const void* owner, const std::string& name, int folder) {
  Push(g_lasting, g_lastingOwner, owner, name, folder, false);
}

void ForgetLasting(const void* owner) { TakeDown(g_lasting, g_lastingOwner, owner); }

void ListWriting(const std::string& name, int folder) {
  auto node = std::make_unique<Name>();
  node->folder = folder;
  node->path = CopyOf(name);
  for (std::atomic<Name*>& slot : g_writing) {
    Name* expected = nullptr;
    if (slot.compare_exchange_strong(expected, node.get())) {
      node.release();
      return;
    }
  }
}

void ForgetWriting(const std::string& name, int folder) {
  for (std::atomic<Name*>& slot : g_writing) {
    Name* listed = slot.load();
    if (listed == nullptr || listed->folder != folder || name != listed->path.get() ||
        !slot.compare_exchange_strong(listed, nullptr))
      continue;
    WaitForHandlers();
    delete listed;
    return;
  }
}

void RemoveNow() noexcept {
  g_handlersInside.fetch_add(1);
  for (const Name* node = g_names.load(); node != nullptr; node = node->next) {
    ::unlinkat(node->folder, node->path.get(), 0);
    if (node->part) ::unlinkat(node->folder, node->part.get(), 0);
  }
  for (const Name* node = g_lasting.load(); node != nullptr; node = node->next)
    RemoveUnlessHeldElsewhere(node->folder, node->path.get());
  for (const std::atomic<Name*>& slot : g_writing)
    if (const Name* node = slot.load()) ::unlinkat(node->folder, node->path.get(), 0);
  g_handlersInside.fetch_sub(1);
}

}  // namespace pending
