#pragma once
// The variables of compiled formulas by slot, as a run of RunExpression
// loads and stores them; a slot is undefined until it is set.
#include <cstdint>
#include <string_view>
#include <vector>

#include "surface/ExpressionProgram.h"

namespace kavro_test {

struct ExpressionSlots {
  std::vector<double> values;
  std::vector<uint8_t> defined;

  // One slot for each name the symbols know so far.
  explicit ExpressionSlots(const ExpressionSymbols& symbols)
      : values(static_cast<size_t>(symbols.Count())), defined(static_cast<size_t>(symbols.Count())) {}

  void Set(int32_t slot, double v) {
    values[static_cast<size_t>(slot)] = v;
    defined[static_cast<size_t>(slot)] = 1;
  }
  // Sets the variable when the formulas use it.
  void Set(const ExpressionSymbols& symbols, std::string_view name, double v) {
    if (const int32_t s = symbols.Find(name); s >= 0) Set(s, v);
  }

  bool Load(const ExpressionInstruction& in, const ExpressionProgram&, double& v) const {
    if (!defined[static_cast<size_t>(in.slot)]) return false;
    v = values[static_cast<size_t>(in.slot)];
    return true;
  }
  void Store(const ExpressionInstruction& in, const ExpressionProgram&, double v) { Set(in.slot, v); }
};

}  // namespace kavro_test
