/*
 * Logs exhausted memory as fatal, naming the refused allocation or else the caller's fallback, and
 * can then throw.
 */
#include "core/ModelError.h"

#include "base/MemoryExhaustion.h"

void WriteMemoryExhausted(DiagnosticsLog& log, const std::string& fallback) {
  const RefusedAllocation refused = TakeRefusedAllocation();
  const std::string& what = refused.what.empty() ? fallback : refused.what;
  WriteFatal(log, "memory exhausted", what.empty() ? std::string() : " for " + what, AskedForText(refused));
}

void ThrowMemoryExhausted(DiagnosticsLog& log, const std::string& fallback) {
  WriteMemoryExhausted(log, fallback);
  // The error is built from the code alone, so the details must be logged first.
  throw ModelError(errc::kMemory);
}
