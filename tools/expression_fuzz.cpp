// Fuzz run of the expression evaluator under the address and undefined-
// behaviour sanitizers: random byte strings of up to 300 characters, every
// result must be "Ans = ..." or "Error: ...".
//
//   g++ -std=c++20 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=all -Isrc \
//       tools/expression_fuzz.cpp src/surface/ExpressionParser.cpp src/surface/ExpressionVariableList.cpp \
//       -o /tmp/expression_fuzz && /tmp/expression_fuzz 2000000
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "surface/ExpressionParser.h"

int main(int argc, char** argv) {
  const long runs = argc > 1 ? std::atol(argv[1]) : 100000;
  std::mt19937_64 rng(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 7);
  const std::string alphabet = "0123456789.eE+-*/%^!&|<>=() \tabxyzPIEULERsincosqrtlogfactorial_";
  ExpressionVariableList list;
  ExpressionParser parser(&list);
  for (long i = 0; i < runs; ++i) {
    std::string text(rng() % 301, ' ');
    for (char& c : text) c = rng() % 6 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
    if (i % 97 == 0) list.Clear();
    const std::string& result = parser.Evaluate(text);
    if (result.rfind("Ans = ", 0) != 0 && result.rfind("Error: ", 0) != 0) {
      std::printf("unexpected result for %s: %s\n", text.c_str(), result.c_str());
      return 1;
    }
  }
  std::printf("%ld evaluations, no failure\n", runs);
  return 0;
}
