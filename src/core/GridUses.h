#pragma once
// What each model object reached of the grids others registered: the grids
// it looked up by name and those it changed while it ran (a part of the
// set-up or of a step). Kept only when a run is asked to (a test names a
// file, KAVRO_GRID_USES), so that the sub-models' declared inputs can be held
// to what the code does; otherwise every note is one test of a flag.
#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

class GridStore;

class GridUses {
 public:
  // How a grid was reached.
  enum class Kind : uint8_t {
    kLookedUp,  // by a plain lookup (FindGrid, RequireGrid, RequireAnyGrid*)
    kInput,     // as a declared input, to be read (teilmodellklasse::FindInput)
    kInOut,     // as a declared input, to be read and written
    kHanded,    // handed to it by the application's wiring
    kWritten,   // its values changed while the model object ran a part of a step
  };
  static const char* KindName(Kind kind);
  // the owner of a grid looked up as an input and not found
  static constexpr const char* kAbsent = "(absent)";

  // Keeps the uses from now on; WriteTo then writes them to file.
  void Start(const std::string& file);
  bool On() const { return !file_.empty(); }
  const std::string& File() const { return file_; }

  // user reached the grid `grid` that `owner` registered ("" the set-up);
  // nothing when user owns it
  void Note(Kind kind, const std::string& user, const std::string& grid, const std::string& owner);
  // The same for the grid at position p of store, which is watched from now
  // on for changes (Checkpoint).
  void Reach(Kind kind, const std::string& user, const GridStore& store, int32_t p);

  // --- changes
  // The columns of the model's grid, once the set-up knows them.
  void SetColumns(int32_t ncols) { ncols_ = ncols; }
  // The part of the run since the last checkpoint was run by `runner` (""
  // none of the model objects): a watched grid whose values changed was
  // written by it.
  void Checkpoint(const GridStore& store, const std::string& runner);

  // One line a use, sorted: "<kind> <user> <grid> <owner or ->"; false when
  // the file cannot be written.
  bool WriteTo() const;

 private:
  std::string file_;
  std::set<std::tuple<Kind, std::string, std::string, std::string>> uses_;
  struct Watched {
    int32_t position;
    std::vector<double> values;  // of its held cells at the last checkpoint
  };
  std::vector<Watched> watched_;
  int32_t ncols_ = 0;
};
