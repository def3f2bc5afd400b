#pragma once
// The files of the set-up in progress (temporary names, lock files), for a
// signal handler that removes them before the process ends.
#include <string>

namespace pending {

// What follows the name in a temporary name of the set-up: "." name ".kavro-" process.
inline constexpr const char* kTemporaryMark = ".kavro-";

// Lists path (relative to the folder's descriptor, AT_FDCWD: the working
// folder, which stays open as long as it is listed) for owner; withPart: a
// temporary name, which a writer fills as "<name>.part" first. Only one
// owner lists at a time.
void List(const void* owner, const std::string& path, int folder, bool withPart);
// Takes down what owner listed, once no handler walks the list.
void Forget(const void* owner);
// Removes every listed file. Async-signal-safe.
void RemoveNow() noexcept;

}  // namespace pending
