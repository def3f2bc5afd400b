#pragma once
// Where the run's files report: the run's diagnostics, which lie above this
// room. Each call is one whole entry, its level word first ("FATAL: ...").
#include <sstream>
#include <string>

#include "base/ErrorCodes.h"

class FileJournal {
 public:
  virtual void JournalEntry(const std::string& entry) = 0;

 protected:
  ~FileJournal() = default;
};

// One FATAL entry of the pieces, then the code.
template <class... Pieces>
[[noreturn]] void ThrowFileFatal(FileJournal& journal, int code, const Pieces&... pieces) {
  std::ostringstream text;
  text << "FATAL: ";
  ((text << pieces), ...);
  journal.JournalEntry(text.str());
  throw ModelError(code);
}
