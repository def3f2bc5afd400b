/*
 * Runs a read on fuzz input and turns a forbidden outcome into an abort, which the fuzzer records
 * as a crash. The scratch folder, console stream and log are function-local statics, built on
 * first use and shared by all reads of the process, so each read is judged by what it adds to
 * them. The model and the free helpers give a read its grid geometry and release what it
 * allocated.
 */
#include "fuzz/FuzzSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

#include "core/ModelError.h"

namespace kavro_fuzz {
namespace {

std::ostringstream& ConsoleStream() {
  static std::ostringstream console;
  return console;
}

[[noreturn]] void Broken(const std::string& what) {
  std::cerr << "\n*** reader broke the rule: " << what << "\n--- console of the read:\n"
            << ConsoleStream().str().substr(0, 4000) << "\n";
  std::abort();
}

}  // namespace

const std::string& ScratchDir() {
  // An empty TMPDIR counts as unset; the process id keeps parallel fuzzing processes out of each
  // other's files.
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path path = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
                                 ("kavro-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path.string() + "/";
  }();
  return dir;
}

std::string WriteScratch(const std::string& name, std::string_view bytes) {
  const std::string path = ScratchDir() + name;
  // Truncation drops the tail of a longer earlier input, and the stream closes on return, so the
  // caller's read sees all bytes.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

DiagnosticsLog& Log() {
  static DiagnosticsLog* log = [] {
    // the XML goes into a pipe of the scratch folder that a thread of the
    // process drains for its whole life (a file would grow without end)
    const std::string pipe = ScratchDir() + "diag.pipe";
    if (::mkfifo(pipe.c_str(), 0600) != 0) Broken("cannot make the log's pipe " + pipe);
    // Opening a FIFO for writing blocks until a reader opens it, so this thread starts before the
    // log gets the path.
    std::thread([pipe] {
      char buffer[1 << 16];
      for (;;) {
        const int descriptor = ::open(pipe.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) return;
        // A read of 0 means that no writer is left; the outer loop then reopens the pipe and waits
        // for the next one.
        while (::read(descriptor, buffer, sizeof buffer) > 0) {
        }
        ::close(descriptor);
      }
    }).detach();
    return new DiagnosticsLog(pipe, kDebug, ConsoleStream());
  }();
  return *log;
}

std::string Console() { return ConsoleStream().str(); }

void ExpectCleanEnd(const std::function<void()>& read) {
  // The log outlives every read and its count accumulates, so only a rise above this value belongs
  // to the current read.
  const int64_t severeBefore = Log().SevereEntries();
  ConsoleStream().str("");
  try {
    read();
  } catch (const ModelError& error) {
    // the run's top level adds its FATAL entries to the reader's own
    if (Log().SevereEntries() == severeBefore)
      Broken("error code " + std::to_string(error.code()) + " without a FATAL or ERROR entry");
    if (error.code() == 0) Broken("error code 0");
  } catch (const std::exception& error) {
    Broken(std::string("exception ") + typeid(error).name() + ": " + error.what());
  } catch (...) {
    Broken("an exception of unknown type");
  }
  // KAVRO_FUZZ_SHOW=1 shows what a read wrote, to check seeds by hand
  static const bool show = std::getenv("KAVRO_FUZZ_SHOW") != nullptr;
  if (show) std::cerr << "--- console of the read:\n" << ConsoleStream().str() << "\n";
}

bool NamesFilesOutside(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  return text.find_first_of("/~") != std::string_view::npos;
}

}  // namespace kavro_fuzz

namespace kavro_fuzz {

FuzzModel::FuzzModel()
    : modelobject(kavro_fuzz::Log(), ControlFile(), true, false, false, ScratchDir(), ScratchDir()) {
  SetName("fuzz");
  SetGeometry({kColumns, kRows, 0.0, 0.0, 100.0, -9999.0});
  SetRowBand(1, kRows);
  // Rows count from 1, hence the kRows + 1 entries.
  for (int32_t r = 1; r <= kRows; ++r) extents_[r] = {1, kColumns};
  SetZoneTable(&zones_, extents_);
  SetGridStore(&store_);
}

FuzzModel::~FuzzModel() { Release(); }

}  // namespace kavro_fuzz

namespace kavro_fuzz {

void FreeGrid(memory_handling& owner, Matrix& grid, int32_t rows, int32_t columns) {
  if (grid == nullptr) return;
  // Rows outside the band must be null. With rows 2 to 4 held the scan stops at 2; with none held
  // it ends at rows + 1, and the upper bound 0 makes the range empty.
  int32_t first = 1;
  while (first <= rows && grid[first] == nullptr) ++first;
  owner.free_matrix(grid, first, first <= rows ? first : 0, 1, columns);
  grid = nullptr;
}

void FreeStack(memory_handling& owner, Matrix3D& stack, int32_t rows) {
  if (stack == nullptr) return;
  int32_t first = 1;
  while (first <= rows && stack[first] == nullptr) ++first;
  owner.free_matrix_3d(stack, first, first <= rows ? rows : 0);
  stack = nullptr;
}

}  // namespace kavro_fuzz
