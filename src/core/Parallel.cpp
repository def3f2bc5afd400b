#include "base/TestHooks.h"
#include "core/Parallel.h"

#include <pthread.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Holds the trial threads until all of them stand at once, as the runtime's will.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
};

void* WaitAtGate(void* gate) {
  Gate& g = *static_cast<Gate*>(gate);
  std::unique_lock<std::mutex> lock(g.mutex);
  g.opened.wait(lock, [&] { return g.open; });
  return nullptr;
}

// The stack size the GNU runtime gives its threads: OMP_STACKSIZE, else
// GOMP_STACKSIZE, a whole number of kilobytes or one with B, K, M or G after
// it, blanks around it; 0 (the system's default) for neither or a value it
// rejects.
size_t RuntimeStackSize() {
  for (const char* name : {"OMP_STACKSIZE", "GOMP_STACKSIZE"}) {
    const char* text = std::getenv(name);
    if (text == nullptr) continue;
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (blank(*text)) ++text;
    const char* end = text;
    while (*end >= '0' && *end <= '9') ++end;
    unsigned long long value = 0;
    if (end == text || std::from_chars(text, end, value).ec != std::errc()) continue;
    while (blank(*end)) ++end;
    int shift = 10;
    if (*end != '\0') {
      switch (*end | 0x20) {
        case 'b': shift = 0; break;
        case 'k': break;
        case 'm': shift = 20; break;
        case 'g': shift = 30; break;
        default: shift = -1; break;
      }
      if (shift < 0) continue;
      ++end;
      while (blank(*end)) ++end;
      if (*end != '\0') continue;
    }
    if (((value << shift) >> shift) != value) continue;
    return static_cast<size_t>(value << shift);
  }
  return 0;
}

}  // namespace

int StartParallelThreads(int& threads) {
  static bool started = false;
  threads = omp_get_max_threads();
  if (started || threads <= 1) return 0;
  // a thread takes the signal mask of the one that makes it: the runtime's threads leave SIGINT, SIGTERM and
  // SIGHUP to the main thread, which serves them where the run expects them, at once
  sigset_t stops, previous;
  sigemptyset(&stops);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal);
  ::pthread_sigmask(SIG_BLOCK, &stops, &previous);
  // made with the stacks the runtime gives its own (OMP_STACKSIZE: a larger one than the default fails where
  // the trial's would not), and the stacks they leave go to it
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  // a size the system refuses leaves the default, as it does for the runtime's threads
  if (const size_t stack = RuntimeStackSize(); stack > 0) ::pthread_attr_setstacksize(&attributes, stack);
  Gate gate;
  std::vector<pthread_t> made;
  made.reserve(static_cast<size_t>(threads));
  int error = 0;
  for (int k = 1; k < threads && error == 0; ++k) {
    pthread_t thread;
    error = ::pthread_create(&thread, &attributes, WaitAtGate, &gate);
    if (error == 0) made.push_back(thread);
  }
  ::pthread_attr_destroy(&attributes);
  {
    const std::lock_guard<std::mutex> lock(gate.mutex);
    gate.open = true;
  }
  gate.opened.notify_all();
  for (const pthread_t thread : made) ::pthread_join(thread, nullptr);
  if (error != 0) {
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return error;
  }
  // the runtime's own, made now while the trial's stacks are free for them; it lets some go after a loop on
  // fewer threads and makes them again later, which only an end outside the program's exits reports then
  const int asked = threads;
  std::atomic<int> arrived{0};
#pragma omp parallel num_threads(asked)
  arrived.fetch_add(1);
  started = arrived.load() == asked;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return 0;
}

void SetParallelThresholdFromEnvironment() {
  const char* text = testhook::Value("KAVRO_PARALLEL_CELLS");
  if (text == nullptr) return;
  int64_t cells = 0;
  const char* end = text + std::strlen(text);
  const auto result = std::from_chars(text, end, cells);
  if (result.ec == std::errc() && result.ptr == end && cells >= 1)
    parallel_detail::threshold = cells;
  else
    testhook::Ignore("KAVRO_PARALLEL_CELLS", text, "it is no whole number of cells of 1 or more");
}
