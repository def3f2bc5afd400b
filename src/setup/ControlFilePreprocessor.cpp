#include "setup/ControlFilePreprocessor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <istream>
#include <map>
#include <ostream>

#include "core/ControlFileReader.h"
#include "core/ModelError.h"
#include "files/OutputFile.h"
#include "files/WholeFile.h"

namespace {

constexpr const char* kWhitespace = " \t\n\v\f\r";
constexpr const char* kBanner = "\n-----------------------------------------------------------";

// Length of a text without its line end: the limits count characters only.
size_t TextLength(const std::string& text) {
  return !text.empty() && text.back() == '\n' ? text.size() - 1 : text.size();
}

size_t CountDollars(const std::string& text) {
  size_t count = 0;
  for (char c : text) count += c == '$';
  return count;
}

bool IsNumber(const std::string& value) {
  if (value.empty()) return true;
  char* end = nullptr;
  std::strtod(value.c_str(), &end);
  return end == value.c_str() + value.size();
}

// Values that are numbers or non-finite markers legitimately repeat.
bool ExemptFromComparison(const std::string& value) {
  for (const char* marker : {"inf", "nan", "INF", "NAN", "Inf", "Nan"})
    if (value.find(marker) != std::string::npos) return true;
  return IsNumber(value);
}

}  // namespace

std::string ControlFilePreprocessor::PreprocessControlFile(const std::string& sourceName) {
  log_ << "compiling symbols in control file " << sourceName << DiagnosticsLog::kEndMarker;
  const std::string targetName = CopyName(sourceName);

  // read once, whole: a folder or a file that cannot be read is named with the system's reason, a named pipe
  // gives its text once
  std::string source;
  if (!files::ReadWholeFile(sourceName, source))
    ThrowFatal(log_, errc::kControlOpen, "error opening ", sourceName, " (", std::string(std::strerror(errno)), ")");
  std::istringstream in(source);

  ControlFileSymbolTable table;
  CollectSymbols(in, sourceName, table);

  in.clear();
  in.seekg(0);

  std::ostringstream out;
  const std::vector<int64_t> sourceLines = WriteCopy(in, out, sourceName, table);
  // the readers take the copy from here; the file, written under a temporary name until the run's files are
  // all known, is for the user to read
  const std::string copy = out.str();
  ControlFileReader::RecordOrigin(targetName, sourceName, sourceLines, copy);
  int error = 0;
  switch (WriteOutputFile(targetName, "the preprocessed control file", copy, &error)) {
    case AppendResult::kOpenFailed:
      ThrowFatal(log_, errc::kControlOpen, "error opening ", targetName, " (", FailureReason(error), ")");
    case AppendResult::kWriteFailed:
      ThrowFatal(log_, errc::kControlClose, "error closing ", targetName, " (", FailureReason(error), ")");
    case AppendResult::kWritten:
      break;
  }
  return targetName;
}

bool ControlFilePreprocessor::ReadLine(std::istream& in, std::string& line, int lineNumber,
                                       const std::string& sourceName) {
  if (!std::getline(in, line)) return false;
  // Cutting a long line into pieces would turn the tail of a comment or a
  // value into a line of its own, so it is rejected instead.
  if (line.size() > kMaxLineLength)
    ThrowFatal(log_, errc::kValueMissing, "line ", lineNumber, " of control file ", sourceName,
               " is longer than ", static_cast<int>(kMaxLineLength), " characters (", static_cast<int64_t>(line.size()),
               "; a comment line may not be longer either): \"", line.substr(0, 60), "...\"");
  if (!in.eof()) line += '\n';
  return true;
}

void ControlFilePreprocessor::CollectSymbols(std::istream& in, const std::string& sourceName,
                                             ControlFileSymbolTable& table) {
  std::string line;
  for (int lineNumber = 1; ReadLine(in, line, lineNumber, sourceName); ++lineNumber) {
    if (line.empty() || line[0] == '#') continue;
    const std::string workLine = " " + line;
    // a "$set" inside a comment defines nothing
    const size_t set = workLine.find("$set");
    if (set == std::string::npos || set > workLine.find('#')) continue;
    DefineSymbol(workLine, lineNumber, sourceName, table);
  }
}

void ControlFilePreprocessor::DefineSymbol(const std::string& workLine, int lineNumber,
                                           const std::string& sourceName, ControlFileSymbolTable& table) {
  // Words: "$set", the name, "=", the value; further words are free text.
  std::string words[4];
  size_t position = 0;
  for (std::string& word : words) {
    const size_t begin = workLine.find_first_not_of(kWhitespace, position);
    if (begin == std::string::npos) break;
    position = workLine.find_first_of(kWhitespace, begin);
    word = workLine.substr(begin, position == std::string::npos ? std::string::npos : position - begin);
    if (position == std::string::npos) break;
  }
  const std::string& name = words[1];
  std::string value = words[3];

  if (table.Count() >= ControlFileSymbolTable::kMaxSymbols)
    ThrowFatal(log_, errc::kValueMissing, "more than ", static_cast<int>(ControlFileSymbolTable::kMaxSymbols),
               " symbols defined in control file ", sourceName, " (line ", lineNumber, ")");
  if (name.size() > ControlFileSymbolTable::kMaxTextLength)
    ThrowFatal(log_, errc::kValueMissing, "symbol name at line ", lineNumber, " of control file ", sourceName,
               " is longer than ", static_cast<int>(ControlFileSymbolTable::kMaxTextLength), " characters");
  if (value.size() > ControlFileSymbolTable::kMaxTextLength)
    ThrowFatal(log_, errc::kValueMissing, "value of symbol ", name, " at line ", lineNumber, " of control file ",
               sourceName, " is longer than ", static_cast<int>(ControlFileSymbolTable::kMaxTextLength),
               " characters");

  const size_t earlier = static_cast<size_t>(std::find(table.names.begin(), table.names.end(), name) - table.names.begin());
  table.names.push_back(name);
  table.values.push_back(value);
  table.lines.push_back(lineNumber);
  SubstituteSymbols(value, lineNumber, table);
  // A comment cut ends the text with a line end; inside a value it would
  // split every line that uses the symbol.
  if (!value.empty() && value.back() == '\n') value.pop_back();
  if (value.size() > ControlFileSymbolTable::kMaxTextLength)
    ThrowFatal(log_, errc::kValueMissing, "value of symbol ", name, " at line ", lineNumber, " of control file ",
               sourceName, " is longer than ", static_cast<int>(ControlFileSymbolTable::kMaxTextLength),
               " characters after substitution");
  table.values.back() = value;
  // every use takes the first definition, so an edit of this one would change nothing
  if (earlier < table.Count() - 1)
    log_ << "WARNING: control file " << sourceName << ", line " << lineNumber << ": symbol " << name
         << " is defined again (value \"" << value << "\"); its first definition on line " << table.lines[earlier]
         << " (value \"" << table.values[earlier] << "\") is used everywhere" << DiagnosticsLog::kEndMarker;

  const size_t n = table.Count();
  if (n == 1 || ExemptFromComparison(value)) return;
  for (size_t j = 0; j + 1 < n; ++j) {
    if (table.values[j] != value) continue;
    log_ << "INFO: \n------------------------ WARNING --------------------------"
         << "\npossible error in control file!\n"
         << "content of symbol " << table.names[j] << " is the same as symbol " << name << ", \n (which is: "
         << value << ").\n"
         << "this may lead to collusions!"
         << "\n-----------------------------------------------------------\n" << DiagnosticsLog::kEndMarker;
  }
}

std::vector<int64_t> ControlFilePreprocessor::WriteCopy(std::istream& in, std::ostream& out,
                                                        const std::string& sourceName,
                                                        const ControlFileSymbolTable& table) {
  std::vector<int64_t> sourceLines{0};  // the copy's lines count from 1
  std::map<std::string, int64_t> headerLines;  // each section's first line
  std::string line;
  std::string workLine;
  for (int lineNumber = 1; ReadLine(in, line, lineNumber, sourceName); ++lineNumber) {
    if (!line.empty() && line[0] == '#') continue;  // a full-line comment leaves no line behind
    workLine.assign(1, ' ');
    workLine += line;
    SubstituteSymbols(workLine, lineNumber, table);
    if (workLine.size() > 1 && workLine[1] == '$') continue;  // a column-1 definition
    out.write(workLine.data() + 1, static_cast<std::streamsize>(workLine.size() - 1));
    sourceLines.push_back(lineNumber);
    // a section starts at a line whose first word is its header
    const size_t begin = workLine.find_first_not_of(kWhitespace);
    if (begin == std::string::npos || workLine[begin] != '[') continue;
    const size_t end = std::min(workLine.find_first_of(kWhitespace, begin), workLine.size());
    if (end - begin < 3 || workLine[end - 1] != ']') continue;
    const std::string header = workLine.substr(begin, end - begin);
    const auto [first, isNew] = headerLines.emplace(header, lineNumber);
    if (!isNew) WarnRepeatedSection(sourceName, header, first->second, lineNumber);
  }
  return sourceLines;
}

std::string& ControlFilePreprocessor::SubstituteSymbols(std::string& text, int lineNumber,
                                                        const ControlFileSymbolTable& table) {
  // A "#" at the very start does not count: a work line always begins with
  // its blank there, a value then keeps its "#".
  const size_t comment = text.find('#');
  if (comment != std::string::npos && comment > 0) {
    text.erase(comment);
    text += '\n';
  }
  if (text.find("$set") != std::string::npos) return text;

  // Every substitution with a finished value removes a "$" for good, so more
  // substitutions than "$" signs means an expansion that never ends.
  const std::string original = text;
  const size_t budget = CountDollars(text);
  size_t substitutions = 0;
  for (size_t dollar = text.find('$'); dollar != std::string::npos; dollar = text.find('$')) {
    const size_t wordEnd = text.find_first_of(kWhitespace, dollar);
    std::string word = text.substr(dollar, wordEnd == std::string::npos ? std::string::npos : wordEnd - dollar);
    if (const size_t join = word.find("//"); join != std::string::npos) word.erase(join);
    if (const size_t semicolon = word.find(';'); semicolon != std::string::npos) word.erase(semicolon);

    size_t symbol = 0;
    while (symbol < table.Count() && table.names[symbol] != word) ++symbol;
    if (symbol == table.Count()) ThrowUndefinedSymbol(lineNumber, text);
    if (++substitutions > budget) ThrowUndefinedSymbol(lineNumber, original);

    // the name's first occurrence is at the first "$", since the name begins with it
    text.replace(dollar, word.size(), table.values[symbol]);
    if (TextLength(text) > kMaxWorkLineLength)
      ThrowFatal(log_, errc::kValueMissing, "line ", lineNumber, " of the control file grows beyond ",
                 static_cast<int>(kMaxWorkLineLength), " characters by symbol substitution");
  }

  for (size_t join = text.find("//"); join != std::string::npos; join = text.find("//", join > 0 ? join - 1 : 0))
    text.erase(join, 2);
  return text;
}

void ControlFilePreprocessor::WarnRepeatedSection(const std::string& sourceName, const std::string& header,
                                                  int64_t firstLine, int64_t lineNumber) {
  log_ << "WARNING: control file " << sourceName << ", line " << lineNumber << ": section " << header
       << " is given again; its first copy on line " << firstLine << " is read, this one is ignored"
       << DiagnosticsLog::kEndMarker;
}

void ControlFilePreprocessor::ThrowUndefinedSymbol(int lineNumber, const std::string& text) {
  ThrowFatal(log_, errc::kValueMissing, kBanner, "\npossible error in control file!\n", "undefined symbol at line ",
             lineNumber, ":\n", text, "\n\n-----------------------------------------------------------\n");
}
