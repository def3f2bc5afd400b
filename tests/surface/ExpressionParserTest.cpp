/*
 * Runs the expression evaluator on texts and compares the answer string, the stored variables or
 * the bits of the result. Tables of fixed texts pin precedence, rounding and the exact error
 * wording with its column. A second test shares one variable list between the test and the parser,
 * so its statements depend on their order. The reference test evaluates each formula twice, once
 * directly and once compiled and run on slots, and holds both to the same expected bits. Random
 * texts come last, where just the form of the answer is checked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include "ExpressionSlots.h"
#include "support/TestSupport.h"
#include "surface/ExpressionParser.h"

TEST(ExpressionParser, OperatorsFunctionsAndErrors) {
  // One row: the text to evaluate and the whole answer, compared as a string, so the wording and
  // the column of an error count too.
  struct Case {
    const char* text;
    const char* result;
  };
  // The rows fix rules that differ from C. Powers group from the left, (2^3)^2 = 64, and a leading
  // minus belongs to the number, so -2^2 is 4. || is a bitwise exclusive or: 7 || 2 gives 5. & and
  // | share one level and run left to right: 5 | 2 is 7, and 7 & 3 is 3. Integer operators cut
  // fractions off, so 5.7 % 3 is 5 % 3 = 2, and 5 % 0.4 divides by zero.
  const Case cases[] = {
      {"1+2*3", "Ans = 7"},
      {"2^3^2", "Ans = 64"},
      {"1+2=3", "Ans = 1"},
      {"1&3+1", "Ans = 0"},
      {"7 || 2", "Ans = 5"},
      {"5.7 % 3", "Ans = 2"},
      {"-5 % 3", "Ans = -2"},
      {"1 << 4", "Ans = 16"},
      {"-8 >> 1", "Ans = -4"},
      {"-2^2", "Ans = 4"},
      {"2^-2", "Ans = 0.25"},
      {"-3!", "Ans = -3"},
      {"3!!", "Ans = 720"},
      {"0!", "Ans = 1"},
      {"5!", "Ans = 120"},
      {"factorial(4)", "Ans = 24"},
      {"pi", "Ans = 3.14159"},
      {"Pi", "Ans = 3.14159"},
      {"EULER", "Ans = 2.71828"},
      {"1.2.3", "Ans = 1.2"},
      {"2e", "Ans = 2"},
      {"1.5E+2 + .5", "Ans = 150.5"},
      {"3 <> 4", "Ans = 1"},
      {"3 <= 3", "Ans = 1"},
      {"4 >= 5", "Ans = 0"},
      {"5 | 2 & 3", "Ans = 3"},
      {"sign(-3) + SIGN(0) + sign(2)", "Ans = 0"},
      {"abs(-2) * sqrt(16) + log(1) + log10(1000) + exp(0)", "Ans = 12"},
      {"sin(0) + cos(0) + tan(0) + asin(0) + acos(1) + atan(0)", "Ans = 1"},
      {"1/0", "Ans = inf"},
      {"2.5!", "Error: Integer value expected in function factorial (col -1)"},
      {"factorial(2.5)", "Error: Integer value expected in function factorial (col 15)"},
      {"", "Error: Empty expression (col 1)"},
      {"   ", "Error: Empty expression (col 4)"},
      {"3 4", "Error: Unexpected part: 4 (col 3)"},
      {"3 )", "Error: Unknown operator ) (col 3)"},
      {"3 == 4", "Error: Unknown operator == (col 3)"},
      {"(3", "Error: Parentesis ) missing (col 3)"},
      {"3 +", "Error: Unexpected end of expression (col 4)"},
      {"3 + * 2", "Error: Value expected (col 5)"},
      {"--3", "Error: Value expected (col 2)"},
      {"+3", "Error: Value expected (col 1)"},
      {"3 $ 4", "Error: Syntax error in part: $ 4 (col 3)"},
      {"foo(2)", "Error: Unknown function foo (col 7)"},
      {"y", "Error: Unknown variable y (col 1)"},
      {"y + (", "Error: Unknown variable y (col 1)"},  // computed before the rest is parsed
      // integer operators never trap
      {"5 % 0", "Error: Division by zero in operator % (col 3)"},
      {"5 % 0.4", "Error: Division by zero in operator % (col 3)"},
      {"3e9 & 1", "Error: Integer value out of range in operator & (col 5)"},
      {"1 << 1e10", "Error: Integer value out of range in operator << (col 3)"},
      {"(0/0) || 1", "Error: Integer value out of range in operator || (col 7)"},
      {"-2147483648 % -1", "Ans = 0"},
      {"1e10!", "Error: Integer value out of range in operator factorial (col -1)"},
      {"200!", "Ans = inf"},
  };
  for (const Case& c : cases) {
    // A new parser for each row, so that no row depends on what an earlier one left behind.
    ExpressionParser parser;
    EXPECT_EQ(parser.Evaluate(c.text), c.result) << c.text;
  }
  ExpressionParser parser;
  // The length limit from both sides: 255 characters still evaluate, 256 are refused. The leading
  // 0 leaves 254 ones, hence the exponent 253.
  EXPECT_EQ(parser.Evaluate(std::string(255, '1').replace(0, 1, "0")), "Ans = 1.11111e+253");
  EXPECT_EQ(parser.Evaluate(std::string(256, '1')),
            "Error: Too long expression, maximum number of characters exceeded (col 1)");
}

TEST(ExpressionParser, VariablesAssignmentsAndAns) {
  ExpressionVariableList list;
  ExpressionParser parser(&list);
  EXPECT_EQ(parser.Evaluate("x = 2"), "Ans = 2");
  EXPECT_EQ(parser.Evaluate("x*3"), "Ans = 6");
  EXPECT_EQ(parser.Evaluate("X*3"), "Ans = 6");
  double v = 0.0;
  // The parser keeps its last answer in the shared list under Ans, found in any letter case; here
  // it is the 6 of X*3.
  EXPECT_EQ(list.GetVariable("ans", v), 1);
  EXPECT_EQ(v, 6.0);
  // "=" after the start compares: b = 3 is 1, and a takes it
  parser.Evaluate("b = 3");
  EXPECT_EQ(parser.Evaluate("a = b = 3"), "Ans = 1");
  // a failure keeps the assignments made before it and leaves Ans alone
  EXPECT_EQ(parser.Evaluate("z = 4 5"), "Error: Unexpected part: 5 (col 7)");
  EXPECT_EQ(list.GetVariable("z", v), 1);
  EXPECT_EQ(v, 4.0);
  EXPECT_EQ(list.GetVariable("Ans", v), 1);
  // Still the 1 from "a = b = 3", although z already took its 4.
  EXPECT_EQ(v, 1.0);
  // the list
  list.SetVariable("X", 9.0);
  // Setting X finds the existing x and takes over the new spelling.
  EXPECT_EQ(list[list.IndexOf("x")].name, "X");
  EXPECT_EQ(list.IndexOf("nothing"), -1);
  const int32_t count = list.Count();
  EXPECT_EQ(list.Delete("x"), 1);
  // One entry fewer, and X no longer exists: both spellings were a single variable.
  EXPECT_EQ(list.Count(), count - 1);
  EXPECT_EQ(list.Exists("X"), 0);
  // After the deletion the index count lies past the end, which is answered with 0.
  EXPECT_EQ(list.ValueAt(count, v), 0);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(ExpressionParser, BitIdenticalToPythonOnRandomExpressions) {
  // tools/expression_reference.py: Python float arithmetic and math module
  ExpressionVariableList list;
  const std::pair<const char*, double> variables[] = {{"a", 1.5}, {"b", -2.25}, {"c", 0.1}, {"d", 7.0}, {"e", 1e-3}};
  for (const auto& [name, value] : variables) list.SetVariable(name, value);
  ExpressionParser parser(&list);
  // Shared by all formulas, so its names accumulate from line to line.
  ExpressionSymbols symbols;
  std::string line;
  int32_t count = 0;
  for (const char* file : {"expressions-1.txt", "expressions-2.txt"}) {
    std::ifstream in(std::string(KAVRO_SOURCE_DIR) + "/tests/surface/data/" + file);
    ASSERT_TRUE(in.good()) << file;
    while (std::getline(in, line)) {
      // Each line holds a formula, a tab and the expected value.
      const size_t tab = line.find('\t');
      const std::string text = line.substr(0, tab);
      const double expected = std::strtod(line.c_str() + tab + 1, nullptr);
      const std::string& result = parser.Evaluate(text);
      ASSERT_EQ(result.rfind("Ans = ", 0), 0u) << text << " " << result;
      // The answer text is rounded to a few digits, so the full double is taken from the parser.
      const double ans = parser.Ans();
      // Comparing bytes also tells 0.0 from -0.0, which == would not.
      EXPECT_EQ(std::memcmp(&expected, &ans, sizeof(double)), 0) << text << ": " << ans << " vs " << expected;
      // the compiled form gives the same bits
      const ExpressionProgram program = ExpressionParser::Compile(text, &symbols);
      // Built after Compile, because it gets one slot for each name known at that moment; a name
      // added later would have none.
      kavro_test::ExpressionSlots env(symbols);
      for (const auto& [name, value] : variables) env.Set(symbols, name, value);
      double compiled = 0.0;
      ExpressionError error;
      ASSERT_TRUE(RunExpression(program, env, compiled, error)) << text;
      EXPECT_EQ(std::memcmp(&compiled, &expected, sizeof(double)), 0) << text;
      ++count;
    }
  }
  // Guards against a shortened data file, which would otherwise pass with fewer formulas.
  EXPECT_EQ(count, 2000);
}

TEST(ExpressionParser, ArbitraryBytesNeverCrash) {
  // random texts of up to 300 bytes, biased towards the evaluator's characters
  std::mt19937 rng(12345);
  const std::string alphabet = "0123456789.eE+-*/%^!&|<>=() \tabcxyzPIsinlogfactorial_$#\x01\xff";
  ExpressionParser parser;
  // The seed is fixed, so a failing text comes up again in the next run. One parser takes all the
  // texts, so whatever a failed one leaves meets the next.
  for (int32_t i = 0; i < 20000; ++i) {
    // Lengths run from 0 to 300, so empty texts and ones beyond the 255 character limit can both
    // occur.
    std::string text(rng() % 301, ' ');
    // About one character in eight is an arbitrary byte, zero included; the rest come from the
    // alphabet.
    for (char& ch : text) ch = rng() % 8 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
    const std::string& result = parser.Evaluate(text);
    ASSERT_TRUE(result.rfind("Ans = ", 0) == 0 || result.rfind("Error: ", 0) == 0) << result;
  }
}
