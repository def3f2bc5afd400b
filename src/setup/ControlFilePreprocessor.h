#pragma once
// Turns a control file into its ".$$$" copy: "$set" symbols substituted,
// "#" comments and "//" joins removed, column-1 definitions left out. Every
// model object of a run reads only that copy.
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "core/DiagnosticsLog.h"

// Symbols of one control file in the order of their definition; names keep
// their leading "$". Position i of both vectors belongs to symbol i + 1.
struct ControlFileSymbolTable {
  static constexpr size_t kMaxSymbols = 1999;
  static constexpr size_t kMaxTextLength = 299;  // name or value

  std::vector<std::string> names;
  std::vector<std::string> values;
  std::vector<int> lines;  // of the definitions in the control file

  size_t Count() const { return names.size(); }
};

class ControlFilePreprocessor {
 public:
  // A line may hold 1199 characters (line end not counted); with the blank
  // put in front of it, a work line holds at most 1200, also after substitution.
  static constexpr size_t kMaxLineLength = 1199;
  static constexpr size_t kMaxWorkLineLength = kMaxLineLength + 1;

  explicit ControlFilePreprocessor(DiagnosticsLog& log) : log_(log) {}

  // The name of a control file's copy: beside it, ".$$$" appended.
  static std::string CopyName(const std::string& sourceName) { return sourceName + ".$$$"; }

  // Writes the copy and returns its name (CopyName). Throws ModelError 28
  // (the control file cannot be read, naming the system's reason, or the
  // copy cannot be created), 11 (the copy cannot be closed) or 17 (symbols,
  // limits).
  std::string PreprocessControlFile(const std::string& sourceName);

  // Filters one work line or one symbol value in place and returns it. The
  // line number only serves the error message. Throws ModelError 17.
  std::string& SubstituteSymbols(std::string& text, int lineNumber, const ControlFileSymbolTable& table);

 private:
  void CollectSymbols(std::istream& in, const std::string& sourceName, ControlFileSymbolTable& table);
  // Returns the control file's line of each line of the copy (from 1).
  std::vector<int64_t> WriteCopy(std::istream& in, std::ostream& out, const std::string& sourceName,
                                 const ControlFileSymbolTable& table);
  // Reads the next line with its line end (if any); rejects over-long lines.
  bool ReadLine(std::istream& in, std::string& line, int lineNumber, const std::string& sourceName);
  void DefineSymbol(const std::string& workLine, int lineNumber, const std::string& sourceName,
                    ControlFileSymbolTable& table);
  [[noreturn]] void ThrowUndefinedSymbol(int lineNumber, const std::string& text);
  // A section header given again below its first copy, which every reader finds first.
  void WarnRepeatedSection(const std::string& sourceName, const std::string& header, int64_t firstLine,
                           int64_t lineNumber);

  DiagnosticsLog& log_;
};
