/*
 * Keeps variables in a flat vector searched from the front; setting, reading and deleting all go
 * through IndexOf, so a name has at most one entry whatever its letter case.
 */
#include "surface/ExpressionVariableList.h"

namespace {

// Folds only a to z, whatever the locale; other bytes must match exactly.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool ExpressionVariableList::SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

int32_t ExpressionVariableList::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < variables_.size(); ++i)
    if (SameName(variables_[i].name, name)) return static_cast<int32_t>(i);
  return -1;
}

int32_t ExpressionVariableList::SetVariable(std::string_view name, double value) {
  const int32_t i = IndexOf(name);
  if (i >= 0) {
    variables_[static_cast<size_t>(i)].name.assign(name);
    variables_[static_cast<size_t>(i)].value = value;
  } else {
    // Growth may reallocate, which invalidates references obtained through operator[].
    variables_.push_back({std::string(name), value});
  }
  return 1;
}

int32_t ExpressionVariableList::GetVariable(std::string_view name, double& value) const {
  const int32_t i = IndexOf(name);
  if (i < 0) return 0;
  value = variables_[static_cast<size_t>(i)].value;
  return 1;
}

int32_t ExpressionVariableList::Delete(std::string_view name) {
  const int32_t i = IndexOf(name);
  if (i < 0) return 0;
  // Avoids shifting the tail but changes an index: deleting A from A, B, C leaves C, B.
  variables_[static_cast<size_t>(i)] = std::move(variables_.back());
  variables_.pop_back();
  return 1;
}

int32_t ExpressionVariableList::ValueAt(int32_t index, double& value) const {
  // An empty list rejects every index.
  if (index < 0 || index >= Count()) return 0;
  value = variables_[static_cast<size_t>(index)].value;
  return 1;
}
