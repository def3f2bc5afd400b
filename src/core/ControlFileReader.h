#pragma once
// Positional reading of a control file held in memory: sections are found
// by their header token, values are scanned one after the other and the rest
// of each value's line is free text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/DiagnosticsLog.h"

class ControlFileReader {
 public:
  // Longest text value or name accepted; longer ones are rejected by callers.
  static constexpr size_t kMaxText = 1200;

  ControlFileReader() = default;
  // Loads the whole file; false when it cannot be read.
  bool Open(const std::string& fileName);
  void SetContent(std::string content);
  bool IsOpen() const { return open_; }
  void Close() { open_ = false; content_.clear(); pos_ = 0; }

  void Rewind() { pos_ = 0; refused_ = {}; section_.clear(); }
  bool AtEnd() const { return pos_ >= content_.size(); }
  size_t Size() const { return content_.size(); }
  size_t Position() const { return pos_; }
  void Seek(size_t position) { pos_ = position < content_.size() ? position : content_.size(); }

  // True and positioned after the header line when a line's first token is
  // the header; a header on a last line without a line feed counts as missing.
  bool FindSection(std::string_view header);
  // Where the header stands as the end of a word but not as the first word
  // of its line (text or a byte-order mark before it), which FindSection
  // passes over; npos when it stands nowhere so. before: the text before it on its line.
  size_t HeaderInsideLine(std::string_view header, std::string_view& before) const;

  // Each scan skips blanks and line ends, converts one item and leaves the
  // position after it. A number ends where its text ends: at white space,
  // '#', the end of the content or one of the separators the line's format
  // gives. A number followed directly by anything else ("47,8", "0x10",
  // "5mm"; "2.5" for a whole number) and one that is not finite ("nan",
  // "inf") are refused and kept as Refused(); the position then stays at
  // their start. Without a number the position stays where the item begins.
  //
  // A storage (state) file the model wrote puts labels directly after its
  // values ("12.5(TG code and Qice_slr value)"): a reader of one reads each
  // number up to the first character that cannot belong to it.
  void ReadLabelledNumbers() { labelled_ = true; }
  bool Scan(int32_t& value, std::string_view separators = {});
  bool Scan(int64_t& value, std::string_view separators = {});
  bool Scan(double& value, std::string_view separators = {});
  // A whitespace-delimited word; fails when longer than maxLength.
  bool Scan(std::string& value, size_t maxLength = kMaxText);

  // The number the last failed scan refused, with the position where it
  // stands and what was expected there; empty once a later scan succeeds.
  struct Refusal {
    std::string text;
    size_t position = 0;
    const char* expected = "";
  };
  const Refusal& Refused() const { return refused_; }
  // Where the number scanned last begins (npos before any), and the header
  // of the section found last ("" none): a range check names them.
  size_t LastNumber() const { return lastNumber_; }
  const std::string& Section() const { return section_; }
  // The word that begins at a position, as written.
  std::string_view WordAt(size_t position) const;
  // The line (without its line end) that holds a position.
  std::string_view LineAt(size_t position) const;

  // The control file the user edits and its line, for a line of the
  // preprocessed copy: the preprocessor leaves comment lines and symbol
  // definitions out. Without a record the copy's own name and line.
  // The copy's text is kept too: Open takes it from here, whatever stands
  // under the copy's name.
  // Without text (nullopt) Open reads the copy's file; an empty text is an
  // empty copy (a control file of comments only).
  static void RecordOrigin(const std::string& copyName, const std::string& sourceName,
                           std::vector<int64_t> sourceLines, std::optional<std::string> text = std::nullopt);
  static std::string OriginOf(const std::string& fileName, int64_t& line);
  // The lines of the control file the user edits on which a word names the
  // file `path` (the word itself, or the word after the folder a reader put
  // before it), for a refusal of that file to point to; "" when none does.
  // As "run.ini, line 158", "run.ini, lines 149 and 156".
  static std::string LinesNaming(const std::string& copyName, std::string_view path);
  // The section headers of a control file (its preprocessed copy): each line
  // whose first word begins with "[", up to the "]" on that line, with the
  // file the user edits and the line there.
  struct Header {
    std::string text;  // "[snow_model]"
    std::string file;  // "valley.ini"
    int64_t line = 0;
  };
  static std::vector<Header> Headers(const std::string& copyName);
  // For a section header not found: the header of the control file closest
  // to it in spelling (a letter or two apart, case aside) and where it
  // stands, as "[snow_modle] in run.ini, line 333"; "" when none is close.
  static std::string ClosestHeader(const std::string& copyName, std::string_view header);
  // What the entry of a section not found adds: the closest header, as "
  // (the closest header is [snow_modle] in run.ini, line 333)", or that the
  // control file the user edits has no such section.
  static std::string AbsentHeaderText(const std::string& copyName, std::string_view header);
  // A reader of part of a control file reports its refusals with the name
  // and the line number of the file where that part stands.
  void SetOrigin(std::string fileName, int64_t firstLine) {
    name_ = std::move(fileName);
    firstLine_ = firstLine;
  }
  // A reader of a piece of a control file (a value and what follows it)
  // that stands on line `line` of fileName, for its refusals.
  static ControlFileReader OfLine(std::string text, std::string fileName, int64_t line) {
    ControlFileReader reader;
    reader.SetContent(std::move(text));
    reader.SetOrigin(std::move(fileName), line);
    return reader;
  }
  // The name the reader was opened with (or given by SetOrigin).
  const std::string& Name() const { return name_; }

  // The FATAL entry for a refused number: the file the user edits, its line,
  // the text found, what was expected and the line itself.
  static void WriteRefusal(DiagnosticsLog& log, const std::string& fileName, int64_t line, std::string_view found,
                           std::string_view expected, std::string_view lineText);
  // Its text.
  static std::string RefusalText(const std::string& fileName, int64_t line, std::string_view found,
                                 std::string_view expected, std::string_view lineText);
  // That entry for the last refusal of this reader, if any; false without one.
  bool ReportRefusal(DiagnosticsLog& log) const;
  // The code a failed read ends with: 17 (a control-file value) when the
  // last scan refused a number that runs on ("47,8"), else the reader's own.
  int FailureCode(int code) const;
  // Where the next item begins (after blanks and line ends), without moving.
  size_t NextItemPosition() const;
  // Line number (from 1) of a position of the content.
  int64_t LineOf(size_t position) const;

  // Reads the next whitespace-delimited word (empty at the end).
  std::string NextToken();
  // Consumes the rest of the current line including its line end; returns it.
  std::string_view RestOfLine();
  // The next line without its line end; false at the end of the content.
  bool ReadLine(std::string& line);

  // A line whose first word begins with "[": a section header, where the
  // lines of the section before it end.
  static bool IsHeaderLine(std::string_view line);
  // The lines (numbers of this content) that hold something (neither blank
  // nor a symbol definition), from the line after the one `from` stands in
  // (that line itself when `from` begins it) up to the next section header.
  std::vector<int64_t> FilledLinesAfter(size_t from) const;
  // Whether the next item stands on a section header's line or the content
  // ends before it: a count asks for more than its section holds.
  bool NextItemEndsSection() const;
  // How a counted section's reader names what it read, for the lines after
  // it: "the 18 grid lines that its count on line 155 asks for" (countLine
  // a line of this content, "its count" the owner's words), "no grid line,
  // as its count on line 155 is 0", or without a count line "its 4 values".
  std::string Counted(int64_t count, std::string_view singular, std::string_view plural, int64_t countLine = 0,
                      std::string_view owner = "its count") const;
  // One WARNING for lines of this content that stand in the section found
  // last (or `section`) after what its reader read (`counted`, as Counted
  // gives it) and that no reader takes: it names the file, the lines, the
  // first line's text and the count, and says that the run goes on without
  // them. None without lines.
  void WarnUnreadLines(DiagnosticsLog& log, const std::vector<int64_t>& lines, std::string_view counted,
                       std::string_view section = {}) const;
  // The same for the lines after the reader's position: a counted section
  // read to its last counted line.
  void WarnLinesPastCount(DiagnosticsLog& log, std::string_view counted) const {
    WarnUnreadLines(log, FilledLinesAfter(pos_), counted);
  }

  // From now on every line a reader takes an item from, below a header it
  // found and before the next header, is appended to `file` once as
  // "<header>\t<position>\t<line>"; the position counts the non-blank lines
  // from the header's next line on.
  // Kept only when a test asks for it (KAVRO_CONTROL_LINES), so that the
  // user's guide can be held to the lines the readers take.
  static void RecordLinesTo(const std::string& file);

 private:
  void SkipSpace();
  void NoteLine(size_t at) const;
  size_t TokenEnd(size_t from) const;
  template <class Int>
  bool ScanWhole(Int& value, std::string_view separators);

  std::string content_;
  size_t pos_ = 0;
  Refusal refused_;
  size_t lastNumber_ = std::string::npos;
  std::string name_;
  int64_t firstLine_ = 1;
  bool labelled_ = false;
  bool open_ = false;
  std::string section_;  // the header found last, "" none
  size_t sectionStart_ = 0;
};
