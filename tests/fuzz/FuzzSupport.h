#pragma once
// What every fuzz harness shares: a quiet diagnostics log, a scratch folder
// of the process, and the rule each reader keeps on any input: it returns,
// or it ends in a ModelError after a "FATAL: " entry. Anything else (another
// exception, a crash, a leak, undefined behaviour) is a fault.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/DiagnosticsLog.h"

namespace kavro_fuzz {

// The process's own scratch folder, made at the first call, with a trailing "/".
const std::string& ScratchDir();
// Writes the bytes as a file of the scratch folder and returns its path.
std::string WriteScratch(const std::string& name, std::string_view bytes);
inline std::string WriteScratch(const std::string& name, const uint8_t* data, size_t size) {
  return WriteScratch(name, std::string_view(reinterpret_cast<const char*>(data), size));
}

// One log for the whole process: the console echo goes into memory (cleared
// before each read) and the XML file into a pipe that the process drains.
DiagnosticsLog& Log();
std::string Console();

// Runs one read under the rule above; aborts with a message when it is broken.
void ExpectCleanEnd(const std::function<void()>& read);

// True when the input holds "/" or "~": a section whose file names are
// written would then write outside the scratch folders.
bool NamesFilesOutside(const uint8_t* data, size_t size);

// Releases what an object allocated when the read ends, however it ends.
template <class Object>
class ReleaseAtEnd {
 public:
  explicit ReleaseAtEnd(Object& object) : object_(object) {}
  ~ReleaseAtEnd() { object_.Release(); }
  ReleaseAtEnd(const ReleaseAtEnd&) = delete;
  ReleaseAtEnd& operator=(const ReleaseAtEnd&) = delete;

 private:
  Object& object_;
};

}  // namespace kavro_fuzz

#include <memory>

#include "core/GridStore.h"
#include "core/ZoneTable.h"
#include "core/modelobject.h"

namespace kavro_fuzz {

// A model object over a grid of 5 rows and 4 columns of 100 m with its
// lower-left corner at (0, 0), nodata -9999, every cell valid; it reads the
// control file "control.ini" of the scratch folder. Files it names without a
// folder are found in the scratch folder.
class FuzzModel : public modelobject {
 public:
  static constexpr int32_t kRows = 5;
  static constexpr int32_t kColumns = 4;
  FuzzModel();
  ~FuzzModel() override;
  static std::string ControlFile() { return ScratchDir() + "control.ini"; }

 private:
  GridStore store_;
  ZoneTable zones_;
  RowExtent extents_[kRows + 1];
};

}  // namespace kavro_fuzz

namespace kavro_fuzz {
// Frees a grid or stack a read allocated, whatever row band it holds.
void FreeGrid(memory_handling& owner, Matrix& grid, int32_t rows, int32_t columns);
void FreeStack(memory_handling& owner, Matrix3D& stack, int32_t rows);

// Frees the grid or stack a read of the fuzz model allocated when the read
// ends, however it ends.
template <class Grid>
class FreeAtEnd {
 public:
  FreeAtEnd(FuzzModel& model, Grid& grid) : model_(model), grid_(grid) {}
  ~FreeAtEnd() {
    if constexpr (std::is_same_v<Grid, Matrix3D>)
      FreeStack(model_, grid_, FuzzModel::kRows);
    else
      FreeGrid(model_, grid_, FuzzModel::kRows, FuzzModel::kColumns);
  }
  FreeAtEnd(const FreeAtEnd&) = delete;
  FreeAtEnd& operator=(const FreeAtEnd&) = delete;

 private:
  FuzzModel& model_;
  Grid& grid_;
};
}  // namespace kavro_fuzz
