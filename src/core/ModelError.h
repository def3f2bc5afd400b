#pragma once
// Failures travel as integer error codes; the routine that fails writes one
// FATAL entry first, every level above may add its own line and rethrow.
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "core/DiagnosticsLog.h"

class ModelError : public std::exception {
 public:
  explicit ModelError(int code) : code_(code), text_("Kavro error code " + std::to_string(code)) {}
  int code() const noexcept { return code_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  int code_;
  std::string text_;
};

// Writes "FATAL: " followed by the pieces and the end marker as one entry.
template <class... Pieces>
void WriteFatal(DiagnosticsLog& log, const Pieces&... pieces) {
  log << "FATAL: ";
  ((log << pieces), ...);
  log << DiagnosticsLog::kEndMarker;
}

// Writes the FATAL entry and throws the code.
template <class... Pieces>
[[noreturn]] void ThrowFatal(DiagnosticsLog& log, int code, const Pieces&... pieces) {
  WriteFatal(log, pieces...);
  throw ModelError(code);
}

// The FATAL entry "memory exhausted for <what>: <bytes> bytes asked for" of
// the request last refused (base/MemoryExhaustion.h; what: its stage, else
// `fallback`; without either just "memory exhausted").
void WriteMemoryExhausted(DiagnosticsLog& log, const std::string& fallback = {});
// The same entry, then code 81.
[[noreturn]] void ThrowMemoryExhausted(DiagnosticsLog& log, const std::string& fallback = {});

// Codes that several subsystems raise.
namespace errc {
inline constexpr int kNoControlFile = 2;
inline constexpr int kMatrix = 1;
inline constexpr int kLogOpen = 5;
inline constexpr int kControlClose = 11;
inline constexpr int kGridStoreFull = 12;
inline constexpr int kValueMissing = 17;
inline constexpr int kWrite = 18;
inline constexpr int kRead = 19;
inline constexpr int kGridOpen = 21;
inline constexpr int kGridFormat = 22;
inline constexpr int kGridClose = 23;
inline constexpr int kGeometry = 24;
inline constexpr int kHole = 25;
inline constexpr int kOutputCreate = 26;
inline constexpr int kOutputClose = 27;
inline constexpr int kControlOpen = 28;
inline constexpr int kGridMissing = 33;
// a sub-model reached a grid of another that its declarations do not list:
// a programming error
inline constexpr int kUndeclaredInput = 67;
inline constexpr int kMemory = 81;
inline constexpr int kCancelNoSave = 98;
inline constexpr int kCancelSaved = 99;
inline constexpr int kConstructor = 103;
inline constexpr int kDiagnosticsFile = 320;
}  // namespace errc

// Runs set-up work: an error code passes as it is, and so does exhausted
// memory (the set-up names what it was for); any other failure becomes 103.
template <class Work>
void RunWithErrorCode(Work&& work) {
  try {
    work();
  } catch (const ModelError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    throw ModelError(errc::kConstructor);
  }
}

// The same for a constructor that reports through an error-code out
// parameter: 0, or the code of the failure (exhausted memory still passes).
template <class Work>
int32_t ErrorCodeOf(Work&& work) {
  try {
    RunWithErrorCode(std::forward<Work>(work));
  } catch (const ModelError& error) {
    return error.code();
  }
  return 0;
}
