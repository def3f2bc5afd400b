#pragma once
// The files of the set-up in progress (temporary names, lock files) and of
// the run (its lock files, the temporary names being written), for a signal
// handler, or a process ended by a library, that removes them before the
// process ends.
#include <string>
#include <string_view>

namespace pending {

// What follows the name in a temporary name of the set-up: "." name ".kavro-" process.
inline constexpr const char* kTemporaryMark = ".kavro-";
// What follows that mark in the name a diagnostics file is held under: "." name ".kavro-diag-" process.
inline constexpr std::string_view kDiagnosticsMark = "diag-";

// Lists path (relative to the folder's descriptor, AT_FDCWD: the working
// folder, which stays open as long as it is listed) for owner; withPart: a
// temporary name, which a writer fills as "<name>.part" first. Only one
// owner lists at a time.
void List(const void* owner, const std::string& path, int folder, bool withPart);
// Takes down what owner listed, once no handler walks the list.
void Forget(const void* owner);
// Lists a file that lasts for owner's whole run (a lock file, name in the
// folder's descriptor, which stays open until ForgetLasting), from just
// before it is made: a run ended at once (a second signal, a library that
// ends the process) leaves none. One another process holds a lock on is
// another run's, and stays.
void ListLasting(const void* owner, const std::string& name, int folder);
void ForgetLasting(const void* owner);
// Lists a file a writer fills under a temporary name ("<name>.part", name
// in the folder's descriptor, which stays open until ForgetWriting) from
// just before it is made; ForgetWriting once it is renamed into place,
// removed or could not be made. A few at a time: one beyond them goes
// unlisted.
void ListWriting(const std::string& name, int folder);
void ForgetWriting(const std::string& name, int folder);
// Removes every listed file (a lasting one unless another process holds
// it). For the end of the process. Async-signal-safe.
void RemoveNow() noexcept;

}  // namespace pending
