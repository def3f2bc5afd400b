/*
 * Measures XML escaping of one text mixing markup characters, quotes, hyphens and a two-byte UTF-8
 * letter, in input bytes per second.
 */
#include <benchmark/benchmark.h>

#include <sstream>

#include "core/DiagnosticsLog.h"

static void BM_EscapeForXml(benchmark::State& state) {
  const std::string text = "grid <zone> & \"name\" ---- 'value' 12.5 \xc3\xbc text of a typical entry";
  for (auto _ : state) benchmark::DoNotOptimize(DiagnosticsLog::EscapeForXml(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_EscapeForXml);
