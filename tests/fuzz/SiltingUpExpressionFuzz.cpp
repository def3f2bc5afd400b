// The formulas of a "SiltingUpExpressions" block: the text split at ";" with
// its blanks removed, as the silting-up model takes it. Each formula is
// compiled once and run as the model runs it per cell, with the inputs A to
// R set, and evaluated by the text evaluator alongside: both must fail alike
// or give the same bits, one formula after the other sharing their variables.
#include <cmath>
#include <cstring>
#include <iostream>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "surface/ExpressionParser.h"
#include "surface/ExpressionSlots.h"

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

[[noreturn]] void Differ(const std::string& formula, const std::string& evaluated, const std::string& compiled) {
  std::cerr << "formula \"" << formula << "\": evaluated \"" << evaluated << "\", compiled \"" << compiled << "\"\n";
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> formulas;
  size_t from = 0;
  for (size_t semicolon = text.find(';'); semicolon != std::string::npos; semicolon = text.find(';', from)) {
    std::string formula;
    for (size_t i = from; i < semicolon; ++i)
      if (!Blank(text[i])) formula += text[i];
    formulas.push_back(formula);
    from = semicolon + 1;
  }
  ExpressionSymbols symbols;
  ExpressionParser parser;
  const char* const inputs = "ABCDEFGHIJKLMNOPQR";
  std::vector<ExpressionProgram> programs;
  for (const std::string& formula : formulas) programs.push_back(ExpressionParser::Compile(formula, &symbols));
  const int32_t ans = symbols.SlotOf("Ans");
  kavro_test::ExpressionSlots cell(symbols);
  for (int32_t i = 0; i < 18; ++i) {
    const double value = 0.5 * i - 3.0;
    parser.Variables().SetVariable(std::string(1, inputs[i]), value);
    cell.Set(symbols, std::string(1, inputs[i]), value);
  }
  for (size_t f = 0; f < formulas.size(); ++f) {
    const std::string evaluated = parser.Evaluate(formulas[f]);
    double value = 0.0;
    ExpressionError error;
    if (!RunExpression(programs[f], cell, value, error)) {
      if (evaluated != ExpressionParser::ErrorText(error))
        Differ(formulas[f], evaluated, ExpressionParser::ErrorText(error));
      return 0;  // the model stops at the first failure
    }
    const double answer = parser.Ans();
    const bool same = std::memcmp(&value, &answer, sizeof(double)) == 0 || (std::isnan(value) && std::isnan(answer));
    if (!same || evaluated.rfind("Ans = ", 0) != 0) Differ(formulas[f], evaluated, ExpressionParser::ResultText(value));
    cell.Set(ans, value);
  }
  return 0;
}
