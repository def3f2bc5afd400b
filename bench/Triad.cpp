// What this machine's memory streams: a[i] = b[i] + s c[i] over three arrays
// far larger than the caches, at each thread count asked for, the best of
// several passes. Bytes are counted as 24 per element (two read, one
// written), the usual count for a triad; the write's own read into the cache
// is not counted. Beside it, what the cores give without the memory: on
// each thread a chain of dependent divisions (a latency-bound chain, as the
// soil column's eliminations are), in million divisions a second over all
// threads, so that the speed-up of compute alone shows against the triad's.
// A latency-bound chain leaves a core's units mostly idle, so two threads
// sharing one core (siblings of one core on the host) would not show in it:
// 64 independent multiply-adds a thread fill the units, and their speed per
// thread falls where threads share a core.
//   kavro_triad [megabytes per array [passes [threads ...]]]
// Defaults: 256 MB, 5 passes, 1 2 4 8 threads.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? std::atol(argv[1]) : 256;
  const int passes = argc > 2 ? std::atoi(argv[2]) : 5;
  std::vector<int> threads;
  for (int i = 3; i < argc; ++i) threads.push_back(std::atoi(argv[i]));
  if (threads.empty()) threads = {1, 2, 4, 8};
  if (megabytes < 1 || passes < 1 || *std::min_element(threads.begin(), threads.end()) < 1) {
    std::fprintf(stderr, "usage: kavro_triad [megabytes per array [passes [threads ...]]]\n");
    return 2;
  }
  const long n = megabytes * 1024 * 1024 / static_cast<long>(sizeof(double));
  const std::unique_ptr<double[]> a(new double[static_cast<size_t>(n)]);
  const std::unique_ptr<double[]> b(new double[static_cast<size_t>(n)]);
  const std::unique_ptr<double[]> c(new double[static_cast<size_t>(n)]);
  const int most = *std::max_element(threads.begin(), threads.end());
  // first touch on all threads, so no one core owns every page
#pragma omp parallel for schedule(static) num_threads(most)
  for (long i = 0; i < n; ++i) {
    a[i] = 0.0;
    b[i] = 1.0;
    c[i] = 2.0;
  }
  const double s = 3.0;
  std::printf("triad over 3 arrays of %ld MB, best of %d passes\n", megabytes, passes);
  std::printf("threads\tGB/s\n");
  for (const int t : threads) {
    double best = 0.0;
    for (int p = 0; p < passes; ++p) {
      const auto start = std::chrono::steady_clock::now();
#pragma omp parallel for schedule(static) num_threads(t)
      for (long i = 0; i < n; ++i) a[i] = b[i] + s * c[i];
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      best = std::max(best, 24.0 * static_cast<double>(n) / seconds / 1e9);
    }
    std::printf("%d\t%.1f\n", t, best);
  }
  constexpr long kDivisions = 50'000'000;
  std::printf("dependent divisions, %ld a thread, best of %d passes\n", kDivisions, passes);
  std::printf("threads\tM/s\tper thread against 1\n");
  double single = 0.0;
  double sink = 0.0;
  for (const int t : threads) {
    double best = 0.0;
    for (int p = 0; p < passes; ++p) {
      const auto start = std::chrono::steady_clock::now();
#pragma omp parallel num_threads(t) reduction(+ : sink)
      {
        double x = 1.0 + omp_get_thread_num();
        for (long i = 0; i < kDivisions; ++i) x = 1.0 + 1.0 / x;
        sink += x;
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      best = std::max(best, static_cast<double>(t) * static_cast<double>(kDivisions) / seconds / 1e6);
    }
    if (single == 0.0) single = best / t;
    std::printf("%d\t%.0f\t%.2f\n", t, best, best / t / single);
  }
  constexpr long kRounds = 20'000'000;
  constexpr int kLanes = 64;
  std::printf("independent multiply-adds, %d x %ld a thread, best of %d passes\n", kLanes, kRounds, passes);
  std::printf("threads\tG/s\tper thread against 1\n");
  single = 0.0;
  for (const int t : threads) {
    double best = 0.0;
    for (int p = 0; p < passes; ++p) {
      const auto start = std::chrono::steady_clock::now();
#pragma omp parallel num_threads(t) reduction(+ : sink)
      {
        double x[kLanes];
        for (int k = 0; k < kLanes; ++k) x[k] = 1.0 + 1e-3 * (k + omp_get_thread_num());
        const double m = 0.999999, add = 1e-6;
        for (long i = 0; i < kRounds; ++i)
          for (int k = 0; k < kLanes; ++k) x[k] = x[k] * m + add;
        for (int k = 0; k < kLanes; ++k) sink += x[k];
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      best = std::max(best, static_cast<double>(t) * kLanes * static_cast<double>(kRounds) / seconds / 1e9);
    }
    if (single == 0.0) single = best / t;
    std::printf("%d\t%.2f\t%.2f\n", t, best, best / t / single);
  }
  constexpr int kForks = 2000;
  std::printf("fork/join of an empty region, median of %d\n", kForks);
  std::printf("threads\tus\n");
  for (const int t : threads) {
    std::vector<double> times(kForks);
    for (double& time : times) {
      const auto start = std::chrono::steady_clock::now();
#pragma omp parallel num_threads(t)
      {
        if (omp_get_thread_num() < 0) sink += 1.0;
      }
      time = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::nth_element(times.begin(), times.begin() + kForks / 2, times.end());
    std::printf("%d\t%.1f\n", t, times[kForks / 2] * 1e6);
  }
  // keeps the passes from being dropped as unused
  return a[static_cast<size_t>(n) / 2] == 7.0 && sink != 0.0 ? 0 : 1;
}
