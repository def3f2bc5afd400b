// The land-use table of the July valley as a user edits it: a type given a
// code twice runs on with a WARNING naming the lines of the control file, an
// impossible value ends the set-up (29), a blank line between two types is
// no error.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

// Line (from 1) of the first occurrence of text in control.
int64_t LineOf(const std::string& control, const std::string& text) {
  const size_t at = control.find(text);
  EXPECT_NE(at, std::string::npos) << text;
  return 1 + std::count(control.begin(), control.begin() + static_cast<std::ptrdiff_t>(at), '\n');
}

TEST(TableDefinitionsRun, LanduseTableAsAUserEditsIt) {
  const std::string grassland = "2 grassland method = VariableDayCount {";
  struct Case {
    const char* what;
    std::function<std::string(const std::string&)> edit;
    int exitCode;
    // the Diag entry (level and the start of its text), from the edited control text
    std::function<std::string(const std::string&)> entry;
  };
  const Case cases[] = {
      {"code 2 given twice",
       [&](const std::string& s) {
         // a copy of type 2 after the last type; the cells of code 2 take it
         const size_t block = s.find(grassland), end = s.find("}\n", block) + 2;
         const std::string copy = "# grassland of the valley floor\n" + s.substr(block, end - block);
         const std::string withCopy = Replaced(s, "\n[soil_table]", copy + "\n[soil_table]");
         return Replaced(withCopy, "4 land-use types", "5 land-use types");
       },
       0,
       [&](const std::string& s) {
         // the comment line before the copy counts: lines are the user's
         const int64_t first = LineOf(s, grassland), last = LineOf(s, "# grassland of the valley floor") + 1;
         return "level=\"2\" description= \"[landuse_table]: land-use code 2 is defined twice (run.ini, "
                "lines " +
                std::to_string(first) + " and " + std::to_string(last) + "); the definition of line " +
                std::to_string(last) + " is used";
       }},
      {"albedo above 1",
       [](const std::string& s) { return Replaced(s, "Albedo = 0.12 0.12 0.12 0.12;", "Albedo = 1.2 1.2 1.2 1.2;"); },
       29,
       [](const std::string&) {
         return std::string("level=\"0\" description= \"landuse type 1: key &quot;Albedo&quot;: 1.2 (value 1) "
                            "is above 1");
       }},
      // the cells take 0
      {"negative leaf area index",
       [](const std::string& s) { return Replaced(s, "LAI = 8 9 9 8;", "LAI = -4 -4 -4 -4;"); }, 0,
       [](const std::string&) {
         return std::string("level=\"2\" description= \"landuse type 1: key &quot;LAI&quot;: -4 (value 1) "
                            "lies outside the advised 0 or above");
       }},
      {"blank line between two types", [&](const std::string& s) { return Replaced(s, grassland, "\n" + grassland); },
       0, [](const std::string&) { return std::string("Kavro finished"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string control = c.edit(WithModelTime(CopyExample(dir), 1, 1, 1, 2));
    WriteFile(dir / "run.ini", control);
    const CommandResult run = RunExample(dir, "run.ini", 2);
    EXPECT_EQ(run.exitCode, c.exitCode) << Tail(run.output);
    const std::string diag = ReadFile(dir / "Kavro_Diag.xml");
    EXPECT_NE(diag.find(c.entry(control)), std::string::npos) << c.entry(control) << "\n" << diag;
  }
}

}  // namespace
}  // namespace kavro_test
