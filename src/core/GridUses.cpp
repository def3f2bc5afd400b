/*
 * Records which model objects reached grids registered by others, and which of them changed such a
 * grid while running. Start turns recording on; Reach notes a use and keeps a copy of the grid's
 * values. Checkpoint, called after a part of the run, compares each copy with the store and
 * charges differences to the runner, and WriteTo puts the collected set into the file.
 */
#include "core/GridUses.h"

#include <cstring>
#include <sstream>

#include "core/GridStore.h"
#include "core/StoredSpans.h"
#include "files/OutputFile.h"

namespace {

// Compares the held cells of an entry's grid and stack (every level) with
// the copy in `values` and takes them over; true when they differ (the first
// call only fills the copy).
bool Refresh(const GridStoreEntry& e, int32_t ncols, std::vector<double>& values) {
  bool changed = false;
  size_t at = 0;
  const auto take = [&](const double* from, size_t count) {
    if (values.size() < at + count) values.resize(at + count);
    // Bytes are compared, so an unchanged NaN counts as equal.
    if (std::memcmp(values.data() + at, from, count * sizeof(double)) != 0) {
      changed = true;
      std::memcpy(values.data() + at, from, count * sizeof(double));
    }
    at += count;
  };
  // Taken before the copy grows: an empty copy means a first call, which has nothing to compare
  // with.
  const size_t filled = values.size();
  for (int64_t r = e.firstRow; r <= e.lastRow; ++r) {
    const auto row = static_cast<int32_t>(r);
    if (e.data != nullptr && e.data[row] != nullptr) {
      const StoredSpans& spans = StoredSpans::Of(e.data);
      const int32_t first = spans.First(row), last = spans.Last(row, ncols);
      if (last >= first) take(&e.data[row][first], static_cast<size_t>(last - first + 1));
    }
    if (e.stack != nullptr && e.stack.Rows()[row] != nullptr) {
      const StoredSpans& spans = StoredSpans::Of(e.stack);
      const int32_t first = spans.First(row), last = spans.Last(row, ncols);
      // Levels lie side by side, so columns 3 to 5 with 4 levels are one run of 12 values.
      if (last >= first) take(e.stack[row][first], static_cast<size_t>(last - first + 1) * e.stack.Levels());
    }
  }
  return changed && filled > 0;
}

}  // namespace

const char* GridUses::KindName(Kind kind) {
  switch (kind) {
    case Kind::kLookedUp:
      return "looked-up";
    case Kind::kInput:
      return "input";
    case Kind::kInOut:
      return "in-out";
    case Kind::kHanded:
      return "handed";
    case Kind::kWritten:
      return "written";
  }
  return "?";
}

void GridUses::Start(const std::string& file) { file_ = file; }

void GridUses::Note(Kind kind, const std::string& user, const std::string& grid, const std::string& owner) {
  if (!On() || user.empty() || user == owner) return;
  uses_.emplace(kind, user, grid, owner);
}

void GridUses::Reach(Kind kind, const std::string& user, const GridStore& store, int32_t p) {
  if (!On() || p <= 0) return;
  const GridStoreEntry& e = store[p];
  if (user.empty() || user == e.owner) return;
  Note(kind, user, e.internalName, e.owner);
  // A position already watched keeps its copy; refreshing it here would swallow changes made since
  // the last checkpoint.
  for (const Watched& w : watched_)
    if (w.position == p) return;
  watched_.push_back({p, {}});
  Refresh(e, ncols_, watched_.back().values);
}

void GridUses::Checkpoint(const GridStore& store, const std::string& runner) {
  if (!On()) return;
  for (Watched& w : watched_) {
    const GridStoreEntry& e = store[w.position];
    // Refresh stands first so that it also runs without a runner; otherwise those changes would be
    // charged to the next one. Changes by the owner are dropped in Note.
    if (Refresh(e, ncols_, w.values) && !runner.empty()) Note(Kind::kWritten, runner, e.internalName, e.owner);
  }
}

bool GridUses::WriteTo() const {
  if (!On()) return true;
  std::ostringstream out;
  for (const auto& [kind, user, grid, owner] : uses_)
    out << KindName(kind) << ' ' << user << ' ' << grid << ' ' << (owner.empty() ? "-" : owner) << '\n';
  return WriteTestRecord(file_, out.str());
}
