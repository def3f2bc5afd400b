/*
 * Holds a control file as one string and walks it with a single position: a search places that
 * position below a section header, scans convert one item after another, and the rest of a line is
 * taken as free text. A scan that meets an unacceptable number keeps its text and position, from
 * which the refusal entry is written later. Two process-wide stores sit beside the readers, each
 * behind its own mutex: the preprocessed copies with their line tables, and the record of lines
 * taken. Messages pass their line numbers through the line tables, so that they name the file the
 * user edits. A section has to be found before lines are recorded.
 */
#include "core/ControlFileReader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <charconv>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "core/ModelError.h"
#include "core/TextUtilities.h"
#include "files/OutputFile.h"
#include "io/NumberText.h"

namespace {
// The cast matters: std::isspace is undefined for a negative char, which a byte above 127 is where
// char is signed.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

struct OriginRecord {
  std::string sourceName;
  std::vector<int64_t> sourceLines;  // per line of the copy (from 1, entry 0 unused)
  std::optional<std::string> text;   // the copy; none: read from its file
};

// Copies preprocessed in this process, by the copy's name. Set-up runs on
// the main thread, but readers of later sub-models may report from anywhere.
std::map<std::string, OriginRecord>& Origins() {
  // Built on first use, so it does not depend on the order in which static objects of other files
  // are set up. The map is reached by reference, so OriginsMutex has to be held for as long as an
  // entry is in use.
  static std::map<std::string, OriginRecord> origins;
  return origins;
}
// Not recursive: OriginOf, Open and RecordOrigin take it themselves and must not be called while
// it is held.
std::mutex& OriginsMutex() {
  static std::mutex mutex;
  return mutex;
}
// The lines taken so far and the file they go to ("" none).
struct LineRecord {
  // Lets NoteLine leave without the mutex while nothing is recorded; file and noted are touched
  // only under the mutex.
  std::atomic<bool> on{false};
  std::mutex mutex;
  std::string file;
  // The entries already written, so that a line from which several values are scanned is appended
  // once.
  std::set<std::string> noted;
};

LineRecord& Record() {
  static LineRecord record;
  return record;
}
}  // namespace

// An empty name turns the recording off.
void ControlFileReader::RecordLinesTo(const std::string& file) {
  LineRecord& record = Record();
  const std::lock_guard lock(record.mutex);
  record.file = file;
  record.on = !file.empty();
}

// Works out the line around `at` and its place in the section from the content alone, so it can be
// called at any point without changing the reader. Nothing is noted before a section is found, at
// the end of the content, or for a position above the section's first line.
void ControlFileReader::NoteLine(size_t at) const {
  if (section_.empty() || at >= content_.size() || at < sectionStart_) return;
  LineRecord& record = Record();
  if (!record.on.load(std::memory_order_relaxed)) return;
  const std::lock_guard lock(record.mutex);
  const size_t previous = at == 0 ? std::string::npos : content_.find_last_of('\n', at - 1);
  const size_t begin = previous == std::string::npos ? 0 : previous + 1;
  const size_t end = std::min(content_.find('\n', at), content_.size());
  std::string line = content_.substr(begin, end - begin);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // a header ends the section: what a reader takes beyond it is no line of its section
  const auto kind = [&](size_t from, size_t to) {
    while (from < to && IsSpace(content_[from])) ++from;
    // Yields the first character that is not white space, or a blank for a blank line, so one
    // value tells blank line, header and content apart.
    return from == to ? ' ' : content_[from];
  };
  if (kind(begin, end) == ' ' || kind(begin, end) == '[') return;
  int64_t position = 1;
  // Counts the filled lines between the header and this one. With the lines "a", "" and "b" below
  // the header, "b" gets position 2. A header met on the way means that the line belongs to
  // another section, and it is left out.
  for (size_t p = sectionStart_; p < begin;) {
    const size_t next = std::min(content_.find('\n', p), content_.size());
    const char first = kind(p, next);
    if (first == '[') return;
    if (first != ' ') ++position;
    p = next + 1;
  }
  std::string entry = section_ + "\t" + std::to_string(position) + "\t" + line + "\n";
  // The position is part of the entry, so equal text on two lines of a section is recorded twice,
  // while a second item of the same line is not.
  if (!record.noted.insert(entry).second) return;
  AppendTestRecord(record.file, entry);
}

// A copy whose text was recorded is served from memory before the disk is tried. When the file
// cannot be opened or read, the reader keeps the content and name it had.
bool ControlFileReader::Open(const std::string& fileName) {
  {
    // The lock covers the copying of the text, since another thread may replace the record; it is
    // released before any file is read.
    const std::lock_guard<std::mutex> lock(OriginsMutex());
    if (const auto copy = Origins().find(fileName); copy != Origins().end() && copy->second.text) {
      SetContent(*copy->second.text);
      name_ = fileName;
      firstLine_ = 1;
      return true;
    }
  }
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return false;
  // read block by block: a stream's copy of a whole buffer swallows a refused
  // allocation and leaves the text cut short, its later sections "not found"
  std::string text;
  std::array<char, 1 << 16> block;
  // The last block is usually short: read then reports failure although bytes arrived, so gcount
  // decides whether they are appended. The next read delivers none and ends the loop.
  while (in.read(block.data(), block.size()) || in.gcount() > 0)
    text.append(block.data(), static_cast<size_t>(in.gcount()));
  // Reaching the end of the file also sets the fail bit; only the bad bit marks a real read error.
  if (in.bad()) return false;
  SetContent(std::move(text));
  name_ = fileName;
  firstLine_ = 1;
  return true;
}

// Leaves name_ and firstLine_ alone: Open sets them after this call, and a reader of a piece of
// text gets them through SetOrigin.
void ControlFileReader::SetContent(std::string content) {
  content_ = std::move(content);
  pos_ = 0;
  open_ = true;
}

void ControlFileReader::SkipSpace() {
  while (pos_ < content_.size() && IsSpace(content_[pos_])) ++pos_;
  // Noted after the move, so that the line recorded is the one where the item stands and not the
  // one where the previous item ended.
  NoteLine(pos_);
}

size_t ControlFileReader::TokenEnd(size_t from) const {
  while (from < content_.size() && !IsSpace(content_[from])) ++from;
  return from;
}

std::string ControlFileReader::NextToken() {
  SkipSpace();
  const size_t end = TokenEnd(pos_);
  std::string token = content_.substr(pos_, end - pos_);
  pos_ = end;
  return token;
}

// The returned view includes the line feed and points into content_, so it is valid only until the
// content is replaced.
std::string_view ControlFileReader::RestOfLine() {
  const size_t start = pos_;
  NoteLine(start);
  const size_t newline = content_.find('\n', pos_);
  pos_ = newline == std::string::npos ? content_.size() : newline + 1;
  return std::string_view(content_).substr(start, pos_ - start);
}

bool ControlFileReader::ReadLine(std::string& line) {
  // Tells the end of the content from a blank line, which gives true and an empty text.
  if (AtEnd()) return false;
  std::string_view rest = RestOfLine();
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
  line.assign(rest);
  return true;
}

// Compares the whole first word of each line, so "[snow]x" does not match "[snow]", while text
// after a blank on the header line is allowed. The search starts from the top each time, so
// sections may be asked for in any order.
bool ControlFileReader::FindSection(std::string_view header) {
  // Also clears section_, which keeps the lines passed during the search out of the line record
  // and leaves no section set when the search fails.
  Rewind();
  while (true) {
    SkipSpace();
    if (AtEnd()) return false;
    const size_t end = TokenEnd(pos_);
    const bool match = std::string_view(content_).substr(pos_, end - pos_) == header;
    pos_ = end;
    const size_t newline = content_.find('\n', pos_);
    if (newline == std::string::npos) {
      pos_ = content_.size();
      return false;  // nothing follows the header line
    }
    pos_ = newline + 1;
    if (match) {
      // From here on NoteLine records what is read, counting positions from sectionStart_.
      section_ = header;
      sectionStart_ = pos_;
      return true;
    }
  }
}

// Tries each occurrence that ends at white space or at the end of the content, and returns the
// first with something other than white space before it on its line. `before` points into the
// content and means something only when a position is returned.
size_t ControlFileReader::HeaderInsideLine(std::string_view header, std::string_view& before) const {
  for (size_t at = content_.find(header); at != std::string::npos; at = content_.find(header, at + 1)) {
    const size_t end = at + header.size();
    if (end < content_.size() && !IsSpace(content_[end])) continue;
    const size_t lineStart = at == 0 ? 0 : content_.rfind('\n', at - 1) + 1;  // npos + 1 is 0
    before = std::string_view(content_).substr(lineStart, at - lineStart);
    if (std::any_of(before.begin(), before.end(), [](char c) { return !IsSpace(c); })) return at;
  }
  return std::string::npos;
}

// Reads into 64 bits first and then checks the range of the target type, so 3000000000 is refused
// for an int32_t and not cut down. `value` is written only on success.
template <class Int>
bool ControlFileReader::ScanWhole(Int& value, std::string_view separators) {
  SkipSpace();
  // Cleared on every scan, so a refusal has to be reported before the next one.
  refused_ = {};
  int64_t read = 0;
  size_t length = 0;
  const std::string_view rest = std::string_view(content_).substr(pos_);
  numtext::NumberEnd end = numtext::NumberEnd::kNone;
  // Only the sign and digits are handed on: of "-7(days)" the number reader sees "-7", and the
  // label cannot make it malformed.
  if (labelled_) {
    // the digits after an optional sign, whatever follows them
    size_t digits = rest.empty() || (rest[0] != '+' && rest[0] != '-') ? 0 : 1;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    end = numtext::ReadWholeNumber(rest.substr(0, digits), read, length);
  } else {
    end = numtext::ReadWholeNumber(rest, read, length, separators);
  }
  if (end == numtext::NumberEnd::kNone) return false;
  if (end == numtext::NumberEnd::kMalformed || read < std::numeric_limits<Int>::min() ||
      read > std::numeric_limits<Int>::max()) {
    // A malformed number comes with its own length; one that is merely out of range is quoted up
    // to the end of its word.
    const size_t found = end == numtext::NumberEnd::kMalformed ? length : numtext::WordEnd(rest);
    refused_ = {std::string(rest.substr(0, found)), pos_, "a whole number"};
    return false;
  }
  value = static_cast<Int>(read);
  // Taken before the position moves on, so that a later range check can point at the number's
  // first character.
  lastNumber_ = pos_;
  pos_ += length;
  return true;
}

bool ControlFileReader::Scan(int32_t& value, std::string_view separators) { return ScanWhole(value, separators); }

bool ControlFileReader::Scan(int64_t& value, std::string_view separators) { return ScanWhole(value, separators); }

// Follows the same steps as the whole-number scan, with one more refusal for values that are not
// finite.
bool ControlFileReader::Scan(double& value, std::string_view separators) {
  SkipSpace();
  refused_ = {};
  double read = 0.0;
  size_t length = 0;
  const std::string_view rest = std::string_view(content_).substr(pos_);
  numtext::NumberEnd end = numtext::NumberEnd::kNone;
  if (labelled_) {
    // the longest part that the C library reads as a number
    const char* first = rest.data() + (!rest.empty() && rest[0] == '+' ? 1 : 0);
    double probe = 0.0;
    // Only the place where from_chars stops is used; the value itself comes from ReadNumber.
    // from_chars accepts no leading plus, hence the step over it. For "12.5(TG" the stop is 4 and
    // "12.5" is passed on.
    const size_t stop = static_cast<size_t>(std::from_chars(first, rest.data() + rest.size(), probe).ptr - rest.data());
    end = numtext::ReadNumber(rest.substr(0, stop), read, length);
  } else {
    end = numtext::ReadNumber(rest, read, length, separators);
  }
  if (end == numtext::NumberEnd::kNone) return false;
  if (end == numtext::NumberEnd::kMalformed) {
    refused_ = {std::string(rest.substr(0, length)), pos_, "a number"};
    return false;
  }
  // no value of a control file means "not a number" or "infinite"
  if (!std::isfinite(read)) {
    // the word as the number ends it: "nan" of "nan;"
    refused_ = {content_.substr(pos_, length > 0 ? length : TokenEnd(pos_) - pos_), pos_, "a finite number"};
    return false;
  }
  value = read;
  lastNumber_ = pos_;
  pos_ += length;
  return true;
}

size_t ControlFileReader::NextItemPosition() const {
  size_t p = pos_;
  while (p < content_.size() && IsSpace(content_[p])) ++p;
  return p;
}

int64_t ControlFileReader::LineOf(size_t position) const {
  const size_t end = std::min(position, content_.size());
  return firstLine_ + std::count(content_.begin(), content_.begin() + static_cast<std::ptrdiff_t>(end), '\n');
}

std::string_view ControlFileReader::WordAt(size_t position) const {
  if (position >= content_.size()) return {};
  return std::string_view(content_).substr(position, TokenEnd(position) - position);
}

// A position on a line feed gives the line it ends: the search backwards starts one character
// before it, the search forwards at it.
std::string_view ControlFileReader::LineAt(size_t position) const {
  const size_t at = std::min(position, content_.size());
  const size_t newline = at == 0 ? std::string::npos : content_.rfind('\n', at - 1);
  const size_t begin = newline == std::string::npos ? 0 : newline + 1;
  size_t end = content_.find('\n', at);
  if (end == std::string::npos) end = content_.size();
  if (end > begin && content_[end - 1] == '\r') --end;
  return std::string_view(content_).substr(begin, end - begin);
}

// A second record under the same copy name replaces the first.
void ControlFileReader::RecordOrigin(const std::string& copyName, const std::string& sourceName,
                                     std::vector<int64_t> sourceLines, std::optional<std::string> text) {
  const std::lock_guard<std::mutex> lock(OriginsMutex());
  Origins()[copyName] = {sourceName, std::move(sourceLines), std::move(text)};
}

// Quotes at most 100 characters of the number and 300 of the line. The wording of `expected`
// selects the ending, so the texts compared here must stay the same as those the scans put into
// Refusal.
std::string ControlFileReader::RefusalText(const std::string& fileName, int64_t line, std::string_view found,
                                           std::string_view expected, std::string_view lineText) {
  // OriginOf also rewrites `line` to the source's number, so it has to run before the line is put
  // into the text.
  const std::string origin = OriginOf(fileName, line);
  const std::string head = "error in control file " + origin + ", line " + std::to_string(line) + ": \"" +
                           std::string(found.substr(0, 100)) + "\"";
  if (expected == "a finite number") return head + " is not a finite number";
  if (expected.starts_with("a number of at most")) return head + " is not " + std::string(expected);
  return head + " where " + std::string(expected) +
         " was expected; a number ends at a blank, a tab, \"#\" or the end of its line (decimals with a point)"
         "\n  the line: \"" + std::string(lineText.substr(0, 300)) + "\"";
}

void ControlFileReader::WriteRefusal(DiagnosticsLog& log, const std::string& fileName, int64_t line,
                                     std::string_view found, std::string_view expected, std::string_view lineText) {
  WriteFatal(log, RefusalText(fileName, line, found, expected, lineText));
}

bool ControlFileReader::ReportRefusal(DiagnosticsLog& log) const {
  if (refused_.text.empty()) return false;
  WriteRefusal(log, name_, LineOf(refused_.position), refused_.text, refused_.expected, LineAt(refused_.position));
  return true;
}

// A number that is not finite was written as a number, so the caller's own code stands; the other
// refusals give the common code for a bad value.
int ControlFileReader::FailureCode(int code) const {
  if (refused_.text.empty() || std::string_view(refused_.expected) == "a finite number") return code;
  return errc::kValueMissing;
}

// Changes `line` only when it returns the source name. Without a record, or with a line outside
// the table, name and line come back as given, so the pair always belongs together.
std::string ControlFileReader::OriginOf(const std::string& fileName, int64_t& line) {
  const std::lock_guard<std::mutex> lock(OriginsMutex());
  const auto found = Origins().find(fileName);
  if (found == Origins().end() || line < 1) return fileName;
  const std::vector<int64_t>& lines = found->second.sourceLines;
  if (static_cast<size_t>(line) >= lines.size()) return fileName;
  line = lines[static_cast<size_t>(line)];
  return found->second.sourceName;
}

namespace {
// Turns "././a.grd" into "a.grd"; a bare "./" stays as it is, so the result of a name that is not
// empty is never empty.
std::string_view WithoutDotFolder(std::string_view name) {
  while (name.size() > 2 && name.substr(0, 2) == "./") name.remove_prefix(2);
  return name;
}
}  // namespace

// Goes through the copy word by word with its own line counter, then translates the lines found to
// those of the source.
std::string ControlFileReader::LinesNaming(const std::string& copyName, std::string_view path) {
  path = WithoutDotFolder(path);
  if (path.empty()) return {};
  ControlFileReader copy;
  if (!copy.Open(copyName)) return {};
  const std::string_view text = copy.content_;
  std::vector<int64_t> lines;
  int64_t line = 1;
  for (size_t at = 0; at < text.size();) {
    if (text[at] == '\n') {
      ++line;
      ++at;
      continue;
    }
    if (IsSpace(text[at])) {
      ++at;
      continue;
    }
    const size_t end = copy.TokenEnd(at);
    std::string_view word = WithoutDotFolder(text.substr(at, end - at));
    at = end;
    // a key block ends its value with ";"
    if (!word.empty() && word.back() == ';') word.remove_suffix(1);
    // A word also matches as the tail of the path, but only right after a slash: for
    // "data/in/rain.grd" the word "in/rain.grd" matches and "ain.grd" does not.
    const bool names = !word.empty() && (word == path || (path.size() > word.size() && path.ends_with(word) &&
                                                          path[path.size() - word.size() - 1] == '/'));
    // Lines are met in ascending order, so comparing with the last one is enough to list a line
    // once.
    if (names && (lines.empty() || lines.back() != line)) lines.push_back(line);
  }
  if (lines.empty()) return {};
  std::string origin;
  std::string numbers;
  for (size_t i = 0; i < lines.size(); ++i) {
    int64_t source = lines[i];
    origin = OriginOf(copyName, source);
    numbers += (i == 0 ? "" : i + 1 == lines.size() ? " and " : ", ") + std::to_string(source);
  }
  return origin + (lines.size() == 1 ? ", line " : ", lines ") + numbers;
}

// A copy that cannot be opened gives an empty list, the same as one without headers.
std::vector<ControlFileReader::Header> ControlFileReader::Headers(const std::string& copyName) {
  std::vector<Header> headers;
  ControlFileReader copy;
  if (!copy.Open(copyName)) return headers;
  const std::string_view text = copy.content_;
  for (size_t lineStart = 0; lineStart < text.size();) {
    size_t at = lineStart;
    while (at < text.size() && text[at] != '\n' && IsSpace(text[at])) ++at;
    const size_t lineEnd = std::min(text.find('\n', lineStart), text.size());
    if (at < lineEnd && text[at] == '[') {
      const size_t close = text.find(']', at);
      // With the "]" on the same line, a header may hold blanks, as in "[a b]"; without one, the
      // header ends with its first word.
      const size_t end = close != std::string_view::npos && close < lineEnd ? close + 1 : copy.TokenEnd(at);
      int64_t line = copy.LineOf(at);
      std::string origin = OriginOf(copyName, line);
      headers.push_back({std::string(text.substr(at, end - at)), std::move(origin), line});
    }
    lineStart = lineEnd + 1;
  }
  return headers;
}

// Of several headers equally close, the first in the file wins, since only a smaller distance
// replaces the best.
std::string ControlFileReader::ClosestHeader(const std::string& copyName, std::string_view header) {
  if (header.empty()) return {};
  size_t best = SIZE_MAX;
  const Header* closest = nullptr;
  const std::vector<Header> headers = Headers(copyName);
  for (const Header& found : headers)
    if (const size_t distance = SpellingDistance(found.text, header); IsNearMiss(header, distance) && distance < best) {
      best = distance;
      // Points into `headers`, which is const and lives until the return, so the address stays
      // good.
      closest = &found;
    }
  if (closest == nullptr) return {};
  return closest->text.substr(0, 100) + " in " + closest->file + ", line " + std::to_string(closest->line);
}

std::string ControlFileReader::AbsentHeaderText(const std::string& copyName, std::string_view header) {
  if (const std::string closest = ClosestHeader(copyName, header); !closest.empty())
    return " (the closest header is " + closest + ")";
  // OriginOf needs a line to look up; only the file name it returns is used.
  int64_t line = 1;
  return " (control file " + OriginOf(copyName, line) + ": no line begins with " + std::string(header.substr(0, 100)) +
         ")";
}

bool ControlFileReader::IsHeaderLine(std::string_view line) {
  const size_t first = line.find_first_not_of(" \t\r");
  return first != std::string_view::npos && line[first] == '[';
}

// Numbers are in this content's counting, starting at firstLine_; callers translate them with
// OriginOf. The position does not move, so this can be asked in the middle of reading.
std::vector<int64_t> ControlFileReader::FilledLinesAfter(size_t from) const {
  from = std::min(from, content_.size());
  // the rest of the line a reader stands in is its free text
  if (from > 0 && content_[from - 1] != '\n') {
    const size_t newline = content_.find('\n', from);
    from = newline == std::string::npos ? content_.size() : newline + 1;
  }
  std::vector<int64_t> lines;
  // LineOf counts from the top of the content, so it is called once and the number then goes up
  // with each line.
  for (int64_t number = LineOf(from); from < content_.size(); ++number) {
    const size_t end = std::min(content_.find('\n', from), content_.size());
    const std::string_view line = std::string_view(content_).substr(from, end - from);
    from = end + 1;
    if (IsHeaderLine(line)) break;
    const size_t first = line.find_first_not_of(" \t\r");
    // a definition the preprocessor kept (an indented "$set") is read by it
    if (first != std::string_view::npos && line.substr(first, 4) != "$set") lines.push_back(number);
  }
  return lines;
}

// Text left on the current line counts as the next item, so the rest of that line should be
// consumed before asking.
bool ControlFileReader::NextItemEndsSection() const {
  const size_t at = NextItemPosition();
  return at >= content_.size() || IsHeaderLine(LineAt(at));
}

// With countLine 0, a count of 1 gives "its one value" and 4 gives "its 4 values". With a count
// line, zero and negative counts take the "no ..." form and show the count as it was read.
std::string ControlFileReader::Counted(int64_t count, std::string_view singular, std::string_view plural,
                                       int64_t countLine, std::string_view owner) const {
  const std::string words(count == 1 ? singular : plural);
  if (countLine < 1) return "its " + (count == 1 ? "one " + words : std::to_string(count) + " " + words);
  // Called for its effect on countLine, which becomes the line in the file the user edits.
  OriginOf(name_, countLine);
  if (count < 1)
    return "no " + std::string(singular) + ", as " + std::string(owner) + " on line " + std::to_string(countLine) +
           " is " + std::to_string(count);
  return "the " + std::to_string(count) + " " + words + " that " + std::string(owner) + " on line " +
         std::to_string(countLine) + " asks for";
}

// Expects ascending line numbers in this content's counting, as FilledLinesAfter gives them.
void ControlFileReader::WarnUnreadLines(DiagnosticsLog& log, const std::vector<int64_t>& lines,
                                        std::string_view counted, std::string_view section) const {
  if (lines.empty()) return;
  // a long tail is named by its first lines
  constexpr size_t kNamed = 10;
  std::string origin, numbers;
  for (size_t i = 0; i < lines.size() && i < kNamed; ++i) {
    int64_t line = lines[i];
    origin = OriginOf(name_, line);
    const bool last = i + 1 == lines.size() || i + 1 == kNamed;
    // Three lines read "4, 5 and 6". With twelve, the first ten are joined by commas and " and 2
    // more" follows.
    numbers += (i == 0 ? "" : last && lines.size() <= kNamed ? " and " : ", ") + std::to_string(line);
  }
  if (lines.size() > kNamed) numbers += " and " + std::to_string(lines.size() - kNamed) + " more";
  size_t start = 0;
  // Walks to the start of the first unread line. The untranslated number is needed here, since it
  // is compared with firstLine_; without a further line feed the walk stops at the end of the
  // content.
  for (int64_t n = firstLine_; n < lines.front() && start < content_.size(); ++n)
    start = std::min(content_.find('\n', start), content_.size() - 1) + 1;
  std::string_view first = LineAt(start);
  const size_t begin = first.find_first_not_of(" \t"), end = first.find_last_not_of(" \t\r");
  first = begin == std::string_view::npos ? std::string_view() : first.substr(begin, end + 1 - begin);
  const bool one = lines.size() == 1;
  log << "WARNING: control file " << origin << (one ? ", line " : ", lines ") << numbers << ": "
      << (section.empty() ? std::string_view(section_) : section)
      << " reads " << std::string(counted) << "; no reader takes "
      << (one ? "this line that follows (\""
              : "these " + std::to_string(lines.size()) + " lines that follow (the first: \"")
      << std::string(first.substr(0, 100)) << (first.size() > 100 ? "...\")" : "\")")
      << ": the run goes on without " << (one ? "it" : "them") << DiagnosticsLog::kEndMarker;
}

// A word that is too long leaves the position at its start and no refusal behind, so ReportRefusal
// has nothing to write and the caller must report it.
bool ControlFileReader::Scan(std::string& value, size_t maxLength) {
  SkipSpace();
  refused_ = {};
  if (AtEnd()) return false;
  const size_t end = TokenEnd(pos_);
  if (end - pos_ > maxLength) return false;
  value.assign(content_, pos_, end - pos_);
  pos_ = end;
  return true;
}
