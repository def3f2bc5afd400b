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
  // made with the attributes the runtime takes by default, and the stacks they leave go to it
  Gate gate;
  std::vector<pthread_t> made;
  made.reserve(static_cast<size_t>(threads));
  int error = 0;
  for (int k = 1; k < threads && error == 0; ++k) {
    pthread_t thread;
    error = ::pthread_create(&thread, nullptr, WaitAtGate, &gate);
    if (error == 0) made.push_back(thread);
  }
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
