#pragma once
// The named variables of the expression evaluator, in order of their first
// definition. Names compare without regard to letter case.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class ExpressionVariableList {
 public:
  struct ExpressionVariable {
    std::string name;
    double value = 0.0;
  };

  // Updates the variable of that name (which then takes this spelling) or
  // appends it; never fails.
  int32_t SetVariable(std::string_view name, double value);
  // 1 with the value, or 0 leaving value untouched.
  int32_t GetVariable(std::string_view name, double& value) const;
  int32_t Exists(std::string_view name) const { return IndexOf(name) >= 0 ? 1 : 0; }
  // Removes a variable; the last one takes its place. 1 when it existed.
  int32_t Delete(std::string_view name);
  // 1 with the value of record index (0..count-1), else 0.
  int32_t ValueAt(int32_t index, double& value) const;
  // -1 when absent
  int32_t IndexOf(std::string_view name) const;
  void Clear() { variables_.clear(); }
  int32_t Count() const { return static_cast<int32_t>(variables_.size()); }
  const ExpressionVariable& operator[](int32_t i) const { return variables_[static_cast<size_t>(i)]; }

  static bool SameName(std::string_view a, std::string_view b);

 private:
  std::vector<ExpressionVariable> variables_;
};
