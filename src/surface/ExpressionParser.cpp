/*
 * Turns the text of a formula or an assignment into a list of instructions in postfix order, and
 * supplies the arithmetic and error texts for running such a list. Evaluate compiles the text,
 * runs the program against a variable list and keeps the outcome as text. Inside the compiler,
 * Next holds one current token, and the parsing methods descend from the loosest operators to
 * single values, each leaving the first token it did not use. A syntax error does not leave the
 * compiler as an exception but becomes the last instruction of the program.
 */
#include "surface/ExpressionParser.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

// ------------------------------------------------------------------ errors

const char* ExpressionError::Text(int32_t code) {
  switch (code) {
    case 1: return "Syntax error in part: ";
    case 2: return "Syntax error";
    case 3: return "Parentesis ) missing";
    case 4: return "Empty expression";
    case 5: return "Unexpected part: ";
    case 6: return "Unexpected end of expression";
    case 7: return "Value expected";
    case 101: return "Unknown operator ";
    case 102: return "Unknown function ";
    case 103: return "Unknown variable ";
    case 200: return "Too long expression, maximum number of characters exceeded";
    case 300: return "Defining variable failed";
    case 400: return "Integer value expected in function ";
    case 401: return "Integer value out of range in operator ";
    case 402: return "Division by zero in operator ";
    default: return "Unknown error";
  }
}

ExpressionError::ExpressionError(int32_t column, int32_t code) : column(column), code(code), message(Text(code)) {}

// For the codes whose text ends in a blank, which the name completes: code 103 with "x" gives
// "Unknown variable x".
ExpressionError::ExpressionError(int32_t column, int32_t code, std::string_view name)
    : column(column), code(code), message(Text(code)) {
  message.append(name);
}

// ------------------------------------------------------------------ symbols

int32_t ExpressionSymbols::Find(std::string_view name) const {
  for (size_t i = 0; i < names_.size(); ++i)
    if (ExpressionVariableList::SameName(names_[i], name)) return static_cast<int32_t>(i);
  return -1;
}

// A slot is the position of a name in order of first use and stays fixed, since names are only
// appended. Names that SameName holds equal share a slot and keep the first spelling.
int32_t ExpressionSymbols::SlotOf(std::string_view name) {
  const int32_t slot = Find(name);
  if (slot >= 0) return slot;
  names_.emplace_back(name);
  return Count() - 1;
}

// ---------------------------------------------------------------- operators

namespace expression_detail {

namespace {

// an operand converted to a 32-bit integer toward zero
bool Truncate(double x, int32_t& out) {
  // The open bounds lie one beyond the integer range because the fraction is cut off: 2147483647.9
  // still gives 2147483647. The negated test also rejects NaN, whose conversion would be
  // undefined.
  if (!(x > -2147483649.0 && x < 2147483648.0)) return false;
  out = static_cast<int32_t>(x);
  return true;
}

}  // namespace

// The operator code is the index into the table, so the order of the texts must follow the codes;
// a code outside the table gives an empty text.
const char* OperatorText(int32_t op) {
  static const char* const kTexts[] = {"&",  "|",  "<<", ">>", "=", "<>", "<", ">", "<=",
                                       ">=", "+",  "-",  "*",  "/", "%",  "||", "^", "!"};
  return op >= 0 && op <= kFactorialOperator ? kTexts[op] : "";
}

// Works in two stages: the operators on doubles return at once, the others first need both
// operands as 32-bit integers. On false, error holds the code and out is not set. Division by zero
// is an error for "%" only; "/" follows floating-point rules and gives infinity or NaN.
bool Binary(int32_t op, double a, double b, double& out, int32_t& error) {
  int32_t x = 0, y = 0;
  switch (op) {
    case kPlus: out = a + b; return true;
    case kMinus: out = a - b; return true;
    case kMultiply: out = a * b; return true;
    case kDivide: out = a / b; return true;
    case kPower: out = std::pow(a, b); return true;
    case kEqual: out = a == b ? 1.0 : 0.0; return true;
    case kUnequal: out = a != b ? 1.0 : 0.0; return true;
    case kLess: out = a < b ? 1.0 : 0.0; return true;
    case kGreater: out = a > b ? 1.0 : 0.0; return true;
    case kLessEqual: out = a <= b ? 1.0 : 0.0; return true;
    case kGreaterEqual: out = a >= b ? 1.0 : 0.0; return true;
    default: break;
  }
  // the integer operators never trap: out-of-range operands and "% 0" are errors
  if (!Truncate(a, x) || !Truncate(b, y)) {
    error = 401;
    return false;
  }
  switch (op) {
    case kAnd: out = x & y; return true;
    case kOr: out = x | y; return true;
    case kXor: out = x ^ y; return true;
    // Shifts as unsigned because a left shift of a negative integer was undefined in older C++
    // standards. Only the low five bits of the distance count, so 1 << 33 is 1 << 1, that is 2.
    case kShiftLeft: out = static_cast<int32_t>(static_cast<uint32_t>(x) << (y & 31)); return true;
    case kShiftRight: out = x >> (y & 31); return true;
    case kModulo:
      if (y == 0) {
        error = 402;
        return false;
      }
      out = y == -1 ? 0 : x % y;  // INT_MIN % -1 would trap
      return true;
    default:
      error = 101;
      return false;
  }
}

bool Factorial(double x, double& out, int32_t& error) {
  // NaN fails this comparison and gets code 400; infinity equals its own truncation and is caught
  // by the range test below with code 401.
  if (!(x == std::trunc(x))) {
    error = 400;
    return false;
  }
  int32_t n = 0;
  if (!Truncate(x, n)) {
    error = 401;
    return false;
  }
  // The product is kept as a double, so large arguments overflow to infinity and not into wrong
  // integers; stopping there spares up to two billion further rounds. For 4 it runs 4 * 3 * 2 =
  // 24. For 0 the loop does not run, and the zero product is turned into 1.
  double product = n;
  // from n down to 2; an infinite product stays infinite
  for (int32_t i = n - 1; i >= 2 && std::isfinite(product); --i) product *= i;
  out = product == 0.0 ? 1.0 : product;
  return true;
}

// Arguments outside a function's domain raise no error here: the square root of -1 comes back as
// NaN. A code without a case returns x unchanged.
double Function(int32_t function, double x) {
  switch (function) {
    case kAbs: return std::fabs(x);
    case kExp: return std::exp(x);
    case kSign: return x > 0.0 ? 1.0 : x < 0.0 ? -1.0 : 0.0;
    case kSqrt: return std::sqrt(x);
    case kLog: return std::log(x);
    case kLog10: return std::log10(x);
    case kSin: return std::sin(x);
    case kCos: return std::cos(x);
    case kTan: return std::tan(x);
    case kAsin: return std::asin(x);
    case kAcos: return std::acos(x);
    case kAtan: return std::atan(x);
    default: return x;
  }
}

}  // namespace expression_detail

// ------------------------------------------------------------------ compiler

namespace {

// A delimiter is an operator or a parenthesis; with an empty token it marks the end of the text,
// which several parsing methods test for.
enum TokenType : int32_t { kNone = -1, kDelimiter = 0, kNumberToken = 1, kVariable = 2, kFunctionName = 3, kUnknown = 4 };

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsOperatorChar(char c) {
  for (const char* p = "&|<>=+/*%^!"; *p; ++p)
    if (*p == c) return true;
  return false;
}

// a syntax error: parsing stops and the program raises it last
struct SyntaxError {
  int32_t column, code;
  std::string name;
  bool named;
};

// Lives for a single Run: it only views the text and writes into the caller's program, so both
// must outlast it. Without symbols, variables get slot -1 and are known by name alone.
class Compiler {
 public:
  Compiler(std::string_view text, ExpressionSymbols* symbols, ExpressionProgram& program)
      : text_(text), symbols_(symbols), p_(program) {}

  void Run() {
    p_.code.clear();
    p_.texts.clear();
    p_.syntaxError = false;
    try {
      if (text_.size() > ExpressionParser::kMaxLength) throw SyntaxError{1, 200, {}, false};
      Next();
      // The end mark as the very first token means that the text is empty or blank.
      if (type_ == kDelimiter && token_.empty()) throw Failure(4);
      Statement();
      // Whatever Statement left over is an error: "2 3" stops at the number 3 with code 5, while
      // "2 )" stops at a delimiter no level accepts, with code 101.
      if (type_ != kDelimiter) throw Failure(5, true);
      if (!token_.empty()) throw Failure(101, true);
    } catch (const SyntaxError& e) {
      // Instructions emitted before the error stay in front of the raise: "2 +" gives the number 2
      // and then a raise of code 6 at column 4.
      ExpressionInstruction in;
      in.op = ExpressionOp::kRaise;
      in.code = e.code;
      in.column = e.column;
      if (e.named) in.text = Text(e.name);
      p_.code.push_back(in);
      p_.syntaxError = true;
    }
  }

 private:
  int32_t Column() const { return static_cast<int32_t>(start_) + 1; }
  SyntaxError Failure(int32_t code, bool named = false) const { return {Column(), code, token_, named}; }
  int32_t Text(const std::string& s) {
    p_.texts.push_back(s);
    return static_cast<int32_t>(p_.texts.size()) - 1;
  }
  void Emit(ExpressionOp op, int32_t code = 0, int32_t column = 0) {
    ExpressionInstruction in;
    in.op = op;
    in.code = code;
    in.column = column;
    p_.code.push_back(in);
  }

  void Next() {
    const size_t n = text_.size();
    while (pos_ < n && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    start_ = pos_;
    token_.clear();
    if (pos_ >= n) {
      type_ = kDelimiter;
      return;
    }
    const char c = text_[pos_];
    // The minus sign is a token of its own and never joins a run of operator characters. Otherwise
    // "2*-3" would yield the unknown operator "*-".
    if (c == '(' || c == ')' || c == '-') {
      type_ = kDelimiter;
      token_.assign(1, c);
      ++pos_;
    } else if (IsOperatorChar(c)) {
      type_ = kDelimiter;
      while (pos_ < n && IsOperatorChar(text_[pos_])) token_ += text_[pos_++];
    } else if (IsDigit(c) || c == '.') {
      type_ = kNumberToken;
      while (pos_ < n && (IsDigit(text_[pos_]) || text_[pos_] == '.')) token_ += text_[pos_++];
      if (pos_ < n && (text_[pos_] == 'E' || text_[pos_] == 'e')) {
        token_ += text_[pos_++];
        if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) token_ += text_[pos_++];
        while (pos_ < n && IsDigit(text_[pos_])) token_ += text_[pos_++];
      }
      // the longest leading part that reads as a number: 1.2.3 is 1.2, 2e is 2
      number_ = std::strtod(token_.c_str(), nullptr);
    } else if (IsLetter(c) || c == '_') {
      while (pos_ < n && (IsLetter(text_[pos_]) || IsDigit(text_[pos_]) || text_[pos_] == '_')) token_ += text_[pos_++];
      // Looks past blanks for a parenthesis without moving pos_, so "sin (1)" is a call too and
      // the parenthesis is still the next token.
      size_t look = pos_;
      while (look < n && (text_[look] == ' ' || text_[look] == '\t')) ++look;
      type_ = look < n && text_[look] == '(' ? kFunctionName : kVariable;
    } else {
      type_ = kUnknown;
      // The unreadable token takes all the rest of the text, so the message quotes everything from
      // the first bad character on.
      token_.assign(text_.substr(pos_));
      pos_ = n;
      throw Failure(1, true);
    }
  }

  bool Is(const char* op) const { return type_ == kDelimiter && token_ == op; }

  void Statement() {
    if (type_ == kVariable) {
      // Reads one token past a leading name to find an assignment. If there is none, as in "a +
      // 2", the scanner goes back so that Bitwise reads the name again; number_ needs no
      // restoring, since a name does not use it.
      const size_t savedPos = pos_, savedStart = start_;
      const std::string name = token_;
      Next();
      if (Is("=")) {
        Next();
        Bitwise();
        // The store comes after the code of the right side, so "a = a + 1" loads the old value
        // first. A second "=" is a comparison: "a = b = 2" stores 1 or 0 in a.
        ExpressionInstruction in;
        in.op = ExpressionOp::kStore;
        in.text = Text(name);
        in.slot = symbols_ ? symbols_->SlotOf(name) : -1;
        p_.code.push_back(in);
        return;
      }
      pos_ = savedPos;
      start_ = savedStart;
      token_ = name;
      type_ = kVariable;
    }
    Bitwise();
  }

  // one binary level: operand, then while the token is one of the operators
  template <class Operand>
  void Level(const std::initializer_list<std::pair<const char*, int32_t>>& ops, Operand operand) {
    (this->*operand)();
    // The loop groups from the left, so 2 ^ 3 ^ 2 is (2 ^ 3) ^ 2 = 64. The operator's column is
    // noted before Next moves on, so that an error can point at the operator and not at its right
    // operand.
    for (;;) {
      int32_t code = -1;
      for (const auto& [text, c] : ops)
        if (Is(text)) code = c;
      if (code < 0) return;
      const int32_t column = Column();
      Next();
      (this->*operand)();
      Emit(ExpressionOp::kBinary, code, column);
    }
  }
  // Bitwise operators bind loosest, below the comparisons: 1 & 2 = 2 is 1 & (2 = 2), which gives
  // 1.
  void Bitwise() { Level({{"&", kAnd}, {"|", kOr}, {"<<", kShiftLeft}, {">>", kShiftRight}}, &Compiler::Comparison); }
  void Comparison() {
    Level({{"=", kEqual}, {"<>", kUnequal}, {"<", kLess}, {">", kGreater}, {"<=", kLessEqual}, {">=", kGreaterEqual}},
          &Compiler::Sum);
  }
  void Sum() { Level({{"+", kPlus}, {"-", kMinus}}, &Compiler::Product); }
  void Product() { Level({{"*", kMultiply}, {"/", kDivide}, {"%", kModulo}, {"||", kXor}}, &Compiler::Power); }
  void Power() { Level({{"^", kPower}}, &Compiler::Unary); }

  // The sign belongs to the operand and binds tighter than "^", so -2 ^ 2 is 4. Only one sign is
  // taken: "--3" reaches Primary with a minus and ends in code 7.
  void Unary() {
    const bool negative = Is("-");
    if (negative) Next();
    if (type_ == kFunctionName) FunctionCall();
    else Primary();
    if (negative) Emit(ExpressionOp::kNegate);
    // each "!" of a run is one factorial: 3!! is (3!)!
    while (type_ == kDelimiter && !token_.empty() && token_.find_first_not_of('!') == std::string::npos) {
      for (size_t i = 0; i < token_.size(); ++i) Emit(ExpressionOp::kFactorial, kFactorialOperator, -1);
      Next();
    }
  }

  void FunctionCall() {
    // The position of a name is the function code put into the instruction, so the order must
    // match the codes used by Function, with FACTORIAL last.
    static const char* const kNames[] = {"ABS", "EXP", "SIGN", "SQRT", "LOG",  "LOG10",    "SIN",
                                         "COS", "TAN", "ASIN", "ACOS", "ATAN", "FACTORIAL"};
    const std::string name = token_;
    Next();
    // Next gives kFunctionName only before a parenthesis, so Primary reads exactly one bracketed
    // argument. The name is looked up afterwards, so an error inside the argument is reported
    // before an unknown function.
    Primary();
    for (int32_t f = 0; f <= kFactorialFunction; ++f)
      if (ExpressionVariableList::SameName(name, kNames[f])) {
        Emit(ExpressionOp::kFunction, f, Column());
        return;
      }
    throw SyntaxError{Column(), 102, name, true};
  }

  void Primary() {
    if (type_ == kNumberToken) {
      ExpressionInstruction in;
      in.op = ExpressionOp::kNumber;
      in.number = number_;
      p_.code.push_back(in);
      Next();
    } else if (type_ == kVariable) {
      ExpressionInstruction in;
      // The constants are matched before variables, so reading a variable called PI yields the
      // constant. They leave op at its default, which therefore has to be the number instruction.
      if (ExpressionVariableList::SameName(token_, "PI")) {
        in.number = 3.141592653589793;
      } else if (ExpressionVariableList::SameName(token_, "EULER")) {
        in.number = 2.718281828459045;
      } else {
        in.op = ExpressionOp::kLoad;
        in.text = Text(token_);
        in.slot = symbols_ ? symbols_->SlotOf(token_) : -1;
        in.column = Column();
      }
      p_.code.push_back(in);
      Next();
    } else if (Is("(")) {
      Next();
      Bitwise();
      if (!Is(")")) throw Failure(3);
      Next();
    } else if (type_ == kDelimiter && token_.empty()) {
      throw Failure(6);
    } else {
      throw Failure(7);
    }
  }

  std::string_view text_;
  ExpressionSymbols* symbols_;
  ExpressionProgram& p_;
  size_t pos_ = 0, start_ = 0;
  std::string token_;
  int32_t type_ = kNone;
  double number_ = 0.0;
};

// variables of the evaluator's list, by name
struct ListEnvironment {
  ExpressionVariableList& list;
  bool Load(const ExpressionInstruction& in, const ExpressionProgram& p, double& value) const {
    return list.GetVariable(p.texts[static_cast<size_t>(in.text)], value) == 1;
  }
  void Store(const ExpressionInstruction& in, const ExpressionProgram& p, double value) const {
    list.SetVariable(p.texts[static_cast<size_t>(in.text)], value);
  }
};

}  // namespace

// A null list makes the parser use its own; a list passed in is not owned and must outlive the
// parser.
ExpressionParser::ExpressionParser(ExpressionVariableList* variables)
    : variables_(variables ? variables : &ownVariables_) {}

ExpressionProgram ExpressionParser::Compile(std::string_view text, ExpressionSymbols* symbols) {
  ExpressionProgram program;
  Compiler(text, symbols, program).Run();
  return program;
}

std::string ExpressionParser::ResultText(double value) {
  char buffer[64];
  // Six significant digits are shown, so 2 / 3 reads "Ans = 0.666667", while ans_ keeps the full
  // value.
  std::snprintf(buffer, sizeof buffer, "Ans = %g", value);
  return buffer;
}

std::string ExpressionParser::ErrorText(const Error& error) {
  return "Error: " + error.message + " (col " + std::to_string(error.column) + ")";
}

// After a failure ans_ is 0, but the variable "Ans" is not set again here, so a later formula can
// still use the last good result. The returned reference shows the new text after the next call.
const std::string& ExpressionParser::Evaluate(std::string_view text) {
  const ExpressionProgram program = Compile(text);
  ListEnvironment env{*variables_};
  double value = 0.0;
  Error error;
  ans_ = 0.0;
  if (RunExpression(program, env, value, error)) {
    ans_ = value;
    variables_->SetVariable("Ans", value);
    resultText_ = ResultText(value);
  } else {
    resultText_ = ErrorText(error);
  }
  return resultText_;
}
