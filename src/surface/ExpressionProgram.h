#pragma once
// The compiled form of one expression: its operations in the order in which
// the evaluator computes them while it parses, so that running the program
// performs the same floating-point operations, raises the same errors in the
// same order and gives bit-identical results. A syntax error becomes a last
// operation that raises it, after everything the evaluator would have
// computed before it.
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// An error of the evaluator: code, message (the code's text with the name of
// the offending part appended) and 1-based column.
struct ExpressionError {
  int32_t column = 0;
  int32_t code = 0;
  std::string message;

  ExpressionError() = default;
  ExpressionError(int32_t column, int32_t code);
  ExpressionError(int32_t column, int32_t code, std::string_view name);
  static const char* Text(int32_t code);
};

enum class ExpressionOp : uint8_t { kNumber, kLoad, kStore, kNegate, kBinary, kFactorial, kFunction, kRaise };

// operator codes in the evaluator's order of identification
enum ExpressionOperator : int32_t {
  kAnd = 0, kOr, kShiftLeft, kShiftRight, kEqual, kUnequal, kLess, kGreater, kLessEqual, kGreaterEqual, kPlus,
  kMinus, kMultiply, kDivide, kModulo, kXor, kPower, kFactorialOperator
};
enum ExpressionFunction : int32_t {
  kAbs = 0, kExp, kSign, kSqrt, kLog, kLog10, kSin, kCos, kTan, kAsin, kAcos, kAtan, kFactorialFunction
};

struct ExpressionInstruction {
  ExpressionOp op = ExpressionOp::kNumber;
  int32_t code = 0;    // operator, function or error code
  int32_t slot = -1;   // variable slot (compiled against symbols), else -1
  int32_t text = -1;   // name as written: texts[text]
  int32_t column = 0;  // column reported by a failure of this operation
  double number = 0.0;
};

// Variable names shared by several programs: one slot per name, letter case ignored.
class ExpressionSymbols {
 public:
  int32_t SlotOf(std::string_view name);       // adds the name when new
  int32_t Find(std::string_view name) const;   // -1 when absent
  int32_t Count() const { return static_cast<int32_t>(names_.size()); }
  const std::string& Name(int32_t slot) const { return names_[static_cast<size_t>(slot)]; }

 private:
  std::vector<std::string> names_;
};

struct ExpressionProgram {
  std::vector<ExpressionInstruction> code;
  std::vector<std::string> texts;
  bool syntaxError = false;  // the program ends by raising a syntax error
};

namespace expression_detail {

// a + b and the other binary operators; false with the error code (401 an
// operand outside the 32-bit range, 402 a remainder by 0)
bool Binary(int32_t op, double a, double b, double& out, int32_t& error);
// the factorial of x (400 not an integer, 401 outside the 32-bit range)
bool Factorial(double x, double& out, int32_t& error);
double Function(int32_t function, double x);
const char* OperatorText(int32_t op);

}  // namespace expression_detail

// Runs a program. Env provides bool Load(const ExpressionInstruction&, const
// ExpressionProgram&, double&) and void Store(const ExpressionInstruction&,
// const ExpressionProgram&, double). Returns false with the error.
template <class Env>
bool RunExpression(const ExpressionProgram& p, Env& env, double& result, ExpressionError& error) {
  std::array<double, 300> stack;  // an expression of at most 255 characters needs far fewer
  size_t top = 0;
  for (const ExpressionInstruction& in : p.code) {
    switch (in.op) {
      case ExpressionOp::kNumber:
        stack[top++] = in.number;
        break;
      case ExpressionOp::kLoad:
        if (!env.Load(in, p, stack[top])) {
          error = ExpressionError(in.column, 103, p.texts[static_cast<size_t>(in.text)]);
          return false;
        }
        ++top;
        break;
      case ExpressionOp::kStore:
        env.Store(in, p, stack[top - 1]);
        break;
      case ExpressionOp::kNegate:
        stack[top - 1] = -stack[top - 1];
        break;
      case ExpressionOp::kBinary: {
        int32_t code = 0;
        --top;
        if (!expression_detail::Binary(in.code, stack[top - 1], stack[top], stack[top - 1], code)) {
          error = ExpressionError(in.column, code, expression_detail::OperatorText(in.code));
          return false;
        }
        break;
      }
      case ExpressionOp::kFactorial:
      case ExpressionOp::kFunction: {
        int32_t code = 0;
        const bool factorial = in.op == ExpressionOp::kFactorial || in.code == kFactorialFunction;
        if (factorial) {
          if (!expression_detail::Factorial(stack[top - 1], stack[top - 1], code)) {
            error = ExpressionError(in.column, code, "factorial");
            return false;
          }
        } else {
          stack[top - 1] = expression_detail::Function(in.code, stack[top - 1]);
        }
        break;
      }
      case ExpressionOp::kRaise:
        error = in.text >= 0 ? ExpressionError(in.column, in.code, p.texts[static_cast<size_t>(in.text)])
                             : ExpressionError(in.column, in.code);
        return false;
    }
  }
  result = top > 0 ? stack[top - 1] : 0.0;
  return true;
}
