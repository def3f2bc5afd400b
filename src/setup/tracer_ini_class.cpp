// Tracer definitions: one line per tracer below the count; the keywords of a
// line may stand in any order.
#include "setup/tracer_ini_class.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/SectionLines.h"
#include "io/NumberText.h"

namespace {

// Reads the section [substance_transport] into a table of tracer definitions with indices from 1.
// The constructor runs ReadSection and turns its failure into an error code. ReadSection checks
// the count and hands each line to ReadTracerLine, which searches the line for every keyword and
// reads the value behind it. The table stays local until all lines have passed, so an error leaves
// no half-filled table in the object. The caller's table pointer refers to memory this object
// owns, and Release ends its validity.
constexpr size_t kMaxLineLength = 1199;
constexpr size_t kMaxWordLength = 299;
constexpr size_t npos = std::string::npos;

// As the C conversion "%i" reads it: a leading "0x" is hexadecimal, a
// leading 0 octal. The number must end where its word ends ("1,5" and "09"
// run on); runOn tells such a word from one that holds no number at all.
bool ParseCount(const std::string& text, int32_t& value, bool& runOn) {
  // There are three outcomes: true with a value, false with runOn set for a word like "1,5", and
  // false without it where no number begins the word. In both failures value is left untouched.
  runOn = false;
  if (text.empty()) return false;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 0);
  if (end == text.c_str()) return false;
  if (end != text.c_str() + numtext::WordEnd(text)) {
    runOn = true;
    return false;
  }
  // Limited and not just cast: 4294967297 would wrap to 1 and pass as a count, whereas the limited
  // value 2147483647 fails the check against kMaxTracers.
  value = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
  return true;
}

// Slot 0 of the table holds no tracer, so the count is one less than the size.
int32_t Count(const tracer_info_table& table) { return static_cast<int32_t>(table.size()) - 1; }

// Builds the three-character tag by which tracers are told apart: leading blanks are skipped,
// capitals made small, and short names filled up with "_". "Cl 36" gives "cl_" and "NaCl" gives
// "nac"; a blank line gives "___".
std::string TagOf(const std::string& line) {
  const size_t begin = line.find_first_not_of(" \t\v\f");
  std::string tag;
  for (size_t i = begin; i != npos && i < line.size() && tag.size() < 3; ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\v' || c == '\f') break;
    tag += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  tag.resize(3, '_');
  return tag;
}

}  // namespace

tracer_ini_class::tracer_ini_class(int32_t& errorCode, DiagnosticsLog& log, const std::string& controlFileName,
                                   int32_t& tracerCount, const tracer_info_table*& table, bool writeAsciiGrids,
                                   bool writeDoubleGrids, bool writeNetcdfGrids, std::string initialStateDir,
                                   std::string outputDir)
    : modelobject(log, controlFileName, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids,
                  std::move(initialStateDir), std::move(outputDir)) {
  // tracerCount and table are assigned after ReadSection has returned. If it throws, the caller's
  // two variables keep their former values and only errorCode tells of the failure.
  errorCode = ErrorCodeOf([&] {
    name_ = "tracer_ini";
    ReadSection();
    tracerCount = count_;
    table = table_.get();
  });
}

void tracer_ini_class::Release() {
  // The pointer given out by the constructor dangles from here on.
  table_.reset();
  count_ = 0;
  modelobject::Release();
}

void tracer_ini_class::ReadSection() {
  count_ = 0;
  table_.reset();
  // Lets the section be read again: a control file still open from before is closed first.
  control_.Close();
  if (!control_.Open(controlFileName_)) ThrowFatal(*log_, errc::kControlOpen, "error opening ", controlFileName_);
  FindSection("[substance_transport]", true);

  // Two positions are kept: wordAt is where the count itself begins and serves the messages,
  // countAt is where the reader stood before it.
  const size_t countAt = control_.Position(), wordAt = control_.NextItemPosition();
  int32_t count = 0;
  bool runOn = false;
  if (const std::string word = control_.NextToken(); !ParseCount(word, count, runOn)) {
    RefuseNumberOutside(control_, "tracers", wordAt);
    if (runOn) RefuseNumber(control_.LineOf(wordAt), word, "a whole number", control_.LineAt(wordAt));
    // NextToken has consumed the word by now, so the reader goes back for a message about the
    // value it could not read.
    control_.Seek(countAt);
    ReportUnreadableValue(control_, " number of tracers in ");
  }
  // Tested before the table is allocated, so an absurd count costs no memory.
  if (count > kMaxTracers) {
    const sectionlines::Number& tracers = sectionlines::Find("[substance_transport]", "tracers");
    ThrowFatal(*log_, kTooManyTracers,
               "not more than 9 tracer species are allowed at one time (they need a very lot of memory!)\n",
               sectionlines::RefusalText(tracers, count, sectionlines::PlaceOf(control_, wordAt)));
  }
  CheckLine(control_, "tracers", count, wordAt);
  const int64_t countLine = control_.LineOf(wordAt);
  // The tracer lines begin on the next line; a remark behind the count must not be read as the
  // first of them.
  control_.RestOfLine();
  // a count of 0 or less defines no tracer: the sub-models set up none
  count = std::max(count, 0);

  // One slot more than tracers, because the loop counts from 1.
  auto table = std::make_unique<tracer_info_table>(static_cast<size_t>(count > 0 ? count : 0) + 1);
  std::string line;
  for (int32_t i = 1; i <= count; ++i) {
    // a header in its place: the section ends before it, as the file may
    const bool ended = control_.NextItemEndsSection();
    // The test for a header comes first, otherwise ReadLine would take the header of the next
    // section for a tracer.
    if (ended || !control_.ReadLine(line))
      ThrowFatal(*log_, kTracerLineError, "error reading parameters for tracer ", i,
                 ":\n the control file ends before this tracer's line\n(may be, the number of tracers (", count,
                 ") is wrong?\n", CountPlace(control_, i, "tracer line", countLine));
    // the rest of a longer line would be taken for the next tracer
    if (line.size() > kMaxLineLength)
      ThrowFatal(*log_, kTracerLineError, "error reading parameters for tracer ", i, ":\n the line is longer than ",
                 static_cast<int>(kMaxLineLength), " characters\n");
    *log_ << "reading parameters for tracer " << i << " ..." << DiagnosticsLog::kEndMarker;
    // After ReadLine the reader stands at the start of the following line, so the line just read
    // has the number before it.
    ReadTracerLine(line, control_.LineOf(control_.Position()) - 1, i, *table);
    *log_ << "done." << DiagnosticsLog::kEndMarker;
  }
  control_.WarnLinesPastCount(*log_, control_.Counted(count, "tracer line", "tracer lines", countLine));
  control_.Close();
  count_ = count;
  // Without tracers table_ stays null, and so does the pointer the constructor passes out.
  if (count > 0) table_ = std::move(table);
}

// Fills slot i from one line; slots 1 to i - 1 must be complete, as their tags are compared. Each
// keyword is searched from the start of the line, which is what makes their order free. A missing
// part ends in a throw, so the code after a check may rely on what was found.
void tracer_ini_class::ReadTracerLine(const std::string& line, int64_t lineNumber, int32_t i,
                                      tracer_info_table& table) const {
  const auto fail = [&](const auto&... pieces) { ThrowFatal(*log_, kTracerLineError, pieces...); };
  // a number that runs on ("0,5") is named first and ends the run with 17
  const auto failNumber = [&](const ControlFileReader& reader, const auto&... pieces) {
    RefuseValue(reader, kTracerLineError, pieces...);
  };
  // The reader sees only the text from the given place on, but carries the file name and line
  // number for its messages.
  const auto ReaderAt = [&](const std::string& text, size_t at) {
    return ControlFileReader::OfLine(text.substr(at), controlFileName_, lineNumber);
  };
  TracerDefinition& d = table[static_cast<size_t>(i)];

  d.tag = TagOf(line);
  // Comparing with the earlier tracers alone covers every pair once. "Chloride" and "CHLOROFORM"
  // both give "chl", so the second is refused.
  for (int32_t k = 1; k < i; ++k)
    if (table[static_cast<size_t>(k)].tag == d.tag)
      ThrowFatal(*log_, kSameTag, "\n----------- ERROR in substance_transport ---------\n\nsubstance #", i,
                 " and substance #", k, " have the same\nfirst 3 chars (lowercase) in its name (", d.tag, " <-> ",
                 d.tag, ")\n\n--------------------------------------------------\n");

  // "non_radioactive" holds "radioactive", and "non_evaporating" "evaporating"
  if (line.find("radioactive") == npos)
    fail("error reading parameters for tracer ", i, ":\n need a key word \"", "radioactive", "\" or \"",
         "non_radioactive", "\"\n(may be, the number of tracers (", Count(table), ") is wrong?\n");
  if (line.find("non_radioactive") != npos) {
    d.radioactive = 0;
    // The constant marks a tracer without decay; a half_time on such a line is not read.
    d.half_time = TracerDefinition::kNoHalfTime;
  } else {
    d.radioactive = 1;
    const size_t key = line.find("half_time");
    if (key == npos) fail("error in tracer_info_table tracer ", i, ": need a \"", "half_time", " = xxxx d\" sequence!");
    // The 9 is the length of "half_time": the search for "=" begins right behind the keyword. From
    // "half_time = 12.3 d" the reader then gets 12.3 and the unit "d".
    const size_t eq = line.find('=', key + 9);
    if (eq == npos) fail("error reading half_time for tracer ", i, ": no \"", "half_time", " =\" found!");
    ControlFileReader reader = ReaderAt(line, eq + 1);
    std::string unit;
    if (!reader.Scan(d.half_time) || !reader.Scan(unit))
      failNumber(reader, "error reading ", "half_time", " for tracer ", i);
    // Days are the only unit taken, and the word must be exactly "d"; "12.3 days" is refused.
    if (unit != "d") fail("error reading ", "half_time", " for tracer ", i, ": no \"d\" for measure found!");
    // Written as a negation so that a value that is not a number fails too, as it compares false
    // with everything.
    if (!(d.half_time > 0.0)) fail("error in ", "half_time", " for tracer ", i, ": must be greater than 0!");
  }

  if (line.find("evaporating") == npos)
    fail("error reading parameters for tracer ", i, ":\n need a key word \"", "evaporating", "\" or \"",
         "non_evaporating", "\"\n(may be, the number of tracers (", Count(table), ") is wrong?");
  d.evaporating = line.find("non_evaporating") != npos ? 0 : 1;

  // the reader just behind the first "=" after a keyword
  const auto valueOf = [&](const char* key) {
    const size_t at = line.find(key);
    if (at == npos) fail("error reading parameters for tracer ", i, ":\nneed a key word \"", key, " = xxxx\"");
    // Blanks between keyword and "=" do not matter here: "min_conc=0.5" and "min_conc   = 0.5"
    // give the same reader.
    const size_t eq = line.find('=', at + std::string_view(key).size());
    if (eq == npos) fail("error reading ", key, " for tracer ", i, ": no \"", key, " =\" found!");
    return ReaderAt(line, eq + 1);
  };
  if (ControlFileReader r = valueOf("min_conc"); !r.Scan(d.min_conc))
    failNumber(r, "error reading ", "min_conc", " for tracer ", i);

  // the unit may be left out, the number not
  ControlFileReader maxReader = valueOf("max_conc");
  if (!maxReader.Scan(d.max_conc)) failNumber(maxReader, "error reading ", "max_conc", " for tracer ", i);
  std::string unit;
  // The unit is only checked, neither stored nor used for a conversion: "5 mg/l" and "5 g/l" both
  // leave 5 in max_conc.
  if (maxReader.Scan(unit) && unit != "mg/l" && unit != "g/l" && unit != "kg/kg" && unit != "Kg/Kg")
    fail("error reading max_conc for tracer ", i,
         ":\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are allowed!)\nread here: ", unit);

  if (ControlFileReader r = valueOf("soilini"); !r.Scan(d.soilini))
    failNumber(r, "error reading ", "soilini", " for tracer ", i, "!");
  if (ControlFileReader r = valueOf("gwini"); !r.Scan(d.gwini))
    failNumber(r, "error reading ", "gwini", " for tracer ", i, "!");

  // exact texts with one blank before "="
  const auto after = [&](const char* key, const char* name) {
    // Stricter than valueOf: the "=" is part of the text searched for, so "statcode=1" without the
    // blank is reported as a missing keyword.
    const size_t at = line.find(key);
    if (at == npos)
      fail("error reading ", name, " for tracer ", i, ":\nneed a key word \"", name, " = xxxx\"");
    return ReaderAt(line, at + std::string_view(key).size());
  };
  if (ControlFileReader r = after("statcode =", "statcode"); !r.Scan(d.statcode))
    failNumber(r, "error reading statcode for tracer ", i, "!");
  if (ControlFileReader r = after("gridcode =", "gridcode"); !r.Scan(d.gridcode))
    failNumber(r, "error reading gridcode for tracer ", i, "!");
  const auto word = [&](const char* key, const char* name, std::string& target) {
    // The word goes into the table before it is tested. That does no harm, since a throw discards
    // the whole table in ReadSection.
    target = after(key, name).NextToken();
    if (target.empty()) fail("error reading ", name, " for tracer ", i, "!");
    if (target.size() > kMaxWordLength)
      fail("error reading ", name, " for tracer ", i, ": longer than ", static_cast<int>(kMaxWordLength),
           " characters");
  };
  word("path =", "path", d.path);
  word("statext =", "statext", d.statext);
  word("gridext =", "gridext", d.gridext);
}
