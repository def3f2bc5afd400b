#pragma once
// Failures travel as integer error codes; the routine that fails writes one
// FATAL entry first, every level above may add its own line and rethrow.
#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include "base/ErrorCodes.h"
#include "core/DiagnosticsLog.h"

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
