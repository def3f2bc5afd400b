// Method 3 of the silting-up model: the formulas of the control file's
// "SiltingUpExpressions" block, each compiled once; per cell the variables A
// to R go in and Z, Y, X, W and V come out.
#include "core/TextUtilities.h"
#include "surface/ExpressionParser.h"
#include "surface/siltingupclass.h"

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

void siltingupclass::ReadExpressionBlock() {
  expressions_.clear();
  const std::string quoted = "\"" + controlFileName_ + "\"";
  std::string line;
  for (;;) {
    // the keyword at the start of a line; an empty line or the end of the file ends the search
    bool found = false;
    while (!control_.AtEnd()) {
      const size_t before = control_.Position();
      control_.ReadLine(line);
      const bool lineFeed = control_.Position() > before + line.size();
      if (!lineFeed || line.empty()) break;
      if (line.rfind("SiltingUpExpressions", 0) == 0) {
        found = true;
        break;
      }
    }
    if (!found)
      ThrowFatal(*log_, kNoExpressions,
                 "no SiltingUpExpressios found (at least X, Y and Z must be initialized) in control file ", quoted);
    // the opening bracket after the keyword, or on the next line that is not blank
    std::string text = line.substr(std::string("SiltingUpExpressions").size()) + "\n";
    while (text.find_first_not_of(" \t\r\n") == std::string::npos) {
      if (control_.AtEnd())
        ThrowFatal(*log_, kNoOpeningBracket,
                   "error looking for opening bracket \"{\" after \"SiltingUpExpressions\" in control file ", quoted);
      control_.ReadLine(line);
      text = line + "\n";
    }
    const size_t open = text.find('{');
    if (open == std::string::npos)
      ThrowFatal(*log_, kNoOpeningBracket,
                 "error looking for opening bracket \"{\" after \"SiltingUpExpressions\" in control file ", quoted);
    std::string block = text.substr(open + 1);
    while (block.find('}') == std::string::npos) {
      if (control_.AtEnd())
        ThrowFatal(*log_, kNoClosingBracket,
                   "error looking for closing bracket \"}\" after \"SiltingUpExpressions\" in control file ", quoted);
      control_.ReadLine(line);
      block += line + "\n";
    }
    block.resize(block.find('}'));
    // a block without ";" holds no formula: look for the next one
    if (block.find(';') == std::string::npos) continue;
    block += ' ';
    size_t from = 0;
    for (size_t semicolon = block.find(';'); semicolon != std::string::npos; semicolon = block.find(';', from)) {
      std::string expression;
      for (size_t i = from; i < semicolon; ++i)
        if (!Blank(block[i])) expression += block[i];
      expressions_.push_back(expression);
      from = semicolon + 1;
    }
    return;
  }
}

void siltingupclass::CompileExpressions() {
  static const char* const kInputs[18] = {"A", "B", "C", "D", "E", "F", "G", "H", "I",
                                          "J", "K", "L", "M", "N", "O", "P", "Q", "R"};
  static const char* const kOutputs[5] = {"Z", "Y", "X", "W", "V"};
  symbols_ = ExpressionSymbols{};
  for (int32_t i = 0; i < 18; ++i) inputSlots_[i] = symbols_.SlotOf(kInputs[i]);
  for (int32_t i = 0; i < 5; ++i) outputSlots_[i] = symbols_.SlotOf(kOutputs[i]);
  ansSlot_ = symbols_.SlotOf("Ans");
  programs_.clear();
  secondGroup_ = expressions_.size();
  for (size_t i = 0; i < expressions_.size(); ++i) {
    programs_.push_back(ExpressionParser::Compile(expressions_[i], &symbols_));
    if (secondGroup_ == expressions_.size() && expressions_[i].find("V=") != std::string::npos) secondGroup_ = i;
  }
}

bool siltingupclass::EvaluateGroup(int32_t group, FormulaWorkspace& w) const {
  const size_t first = group == 0 ? 0 : secondGroup_, last = group == 0 ? secondGroup_ : programs_.size();
  for (size_t i = first; i < last; ++i) {
    double value = 0.0;
    ExpressionError error;
    if (!RunExpression(programs_[i], w, value, error)) {
      // only on a failure: the evaluator's own message
      w.formulaText = "\nexpression " + expressions_[i] + " could not be parsed correctly. Parser message: " +
                      ExpressionParser::ErrorText(error);
      return false;
    }
    w.values[static_cast<size_t>(ansSlot_)] = value;
    w.defined[static_cast<size_t>(ansSlot_)] = 1;
  }
  return true;
}
