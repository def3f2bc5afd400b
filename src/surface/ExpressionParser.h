#pragma once
// Evaluator of one arithmetic expression given as text: numbers, variables
// with an optional assignment at the start, the constants PI and EULER,
// thirteen one-argument functions and eighteen operators, by recursive
// descent. Every evaluation stores its result as the variable "Ans" and
// returns "Ans = %g", or "Error: %s (col %i)" with the failure's message and
// column; no failure leaves Evaluate.
//
// An evaluator and its variable list are used by one thread at a time.
// Compile gives the same evaluation as a program that is parsed once and run
// many times (ExpressionProgram.h).
#include <cstdint>
#include <string>
#include <string_view>

#include "surface/ExpressionProgram.h"
#include "surface/ExpressionVariableList.h"

class ExpressionParser {
 public:
  using Error = ExpressionError;
  static constexpr size_t kMaxLength = 255;

  // Works on the given list, or on a list of its own.
  explicit ExpressionParser(ExpressionVariableList* variables = nullptr);
  ExpressionParser(const ExpressionParser&) = delete;
  ExpressionParser& operator=(const ExpressionParser&) = delete;

  const std::string& Evaluate(std::string_view text);
  double Ans() const { return ans_; }
  ExpressionVariableList& Variables() { return *variables_; }

  // The program of a text; names become slots of symbols (shared by the
  // programs of one caller) or, without symbols, are looked up by name.
  static ExpressionProgram Compile(std::string_view text, ExpressionSymbols* symbols = nullptr);
  static std::string ResultText(double value);
  static std::string ErrorText(const Error& error);

 private:
  ExpressionVariableList ownVariables_;
  ExpressionVariableList* variables_;
  double ans_ = 0.0;
  std::string resultText_;
};
