// Control files that a run used to take without a word: dates outside the
// calendar changed, a section, a symbol or a key given twice (one copy used,
// an edit of the other lost), an output-list code without a zone that ended
// with only a trace line, a section header that nothing reads (a misspelt
// optional one switched its sub-model off). Each now gets its entry in the diagnostics file,
// naming the control file as the user wrote it and the line there.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

struct Case {
  const char* what;
  std::function<std::string(std::string)> change;
  int exitCode;
  std::vector<std::string> entries;  // each after `level="`
  const char* output = "";            // a file the run writes there
};

// The July valley of two steps, as run.ini: its lines are those of
// tests/data/valley/valley.ini, comment and "$set" lines counted.
std::string TwoSteps(const TempDir& dir) { return WithModelTime(CopyExample(dir), 1, 1, 1, 2); }

TEST(ControlFileWarningsRun, EachChangeOrRepeatIsNamedWithItsLine) {
  TempDir probe;
  // the header of a copy appended after an empty line and a comment
  const size_t lines = Occurrences(TwoSteps(probe), "\n");
  const std::string appendedHeader = std::to_string(lines + 3);
  // the first header appended after an empty line, and the one after it
  const std::string firstAppended = std::to_string(lines + 2), secondAppended = std::to_string(lines + 5);
  const std::string unread = " (a section of a meteorological variable is read only when [meteo_names] names it): "
                             "the run goes on without its lines\"";
  const std::string noZone =
      "0\" description= \";; -- error --;; there is a code in the output list which no zone exists for (4)\"";
  const Case cases[] = {
      {"a day and a year outside the calendar",
       [](std::string s) { return WithLineValue(WithLineValue(s, "start day", 0), "end year", 121); },
       0,
       {"2\" description= \"control file run.ini, line 77: [model_time] start day 0 lies outside 1 to 31 (month 7 of "
        "2021); the run starts at 1.7.2021 1 h\"",
        "2\" description= \"control file run.ini, line 83: [model_time] end year 121 is read as the year 2021; the run "
        "ends at 1.7.2021 2 h\""}},
      {"an hour past the day",
       [](std::string s) { return WithLineValue(s, "end hour", 25); }, 17,
       {"0\" description= \"error in control file run.ini, line 80: [model_time] end hour is 25; it must be 0 to 24\""}},
      // the second copy could not be run: the first is the one read
      {"a section given twice",
       [](std::string s) { return s + "\n# again\n[model_time]\n25\n1\n7\n2021\n99\n1\n7\n2021\n"; }, 0,
       {"2\" description= \"control file run.ini, line " + appendedHeader + ": section [model_time] is given again; its "
        "first copy on line 75 is read, this one is ignored\""}},
      // a time interval of 30 minutes would not fit the hourly records
      {"a symbol defined twice", [](std::string s) { return Replaced(s, "$set $time = 60\n", "$set $time = 60\n$set $time = 30\n"); },
       0,
       {"2\" description= \"control file run.ini, line 4: symbol $time is defined again (value &quot;30&quot;); its "
        "first definition on line 3 (value &quot;60&quot;) is used everywhere\""}},
      {"a key given twice",
       [](std::string s) {
         return Replaced(s, "DefaultOutputDirectory = output/\n",
                         "DefaultOutputDirectory = output/\nDefaultOutputDirectory = later/\n");
       },
       0,
       {"2\" description= \"control file run.ini, line 15: DefaultOutputDirectory is given again in [output_interval] "
        "(before on line 14); the last, line 15, is used\""},
       "later/temperature.tab"},
      {"an output-list code without a zone",
       [](std::string s) { return Replaced(s, "1\n2\n3\n\n[coordinates]", "1\n2\n4\n\n[coordinates]"); }, 1,
       {noZone}},
      {"more output-list codes than zones",
       [](std::string s) { return Replaced(s, "3       number of sub-basins listed\n1\n2\n3\n", "4\n1\n2\n3\n4\n"); }, 1,
       {noZone}},
      // a slip in the header of a section that may be left out would leave its sub-model off
      {"a misspelt optional section", [](std::string s) { return Replaced(s, "[SiltingUpModel]", "[SiltingUpModell]"); },
       17,
       {"0\" description= \"error in control file run.ini, line 207: no part of the program reads a section "
        "[SiltingUpModell] (the closest header is [SiltingUpModel]): the section it stands for would be left unread\""}},
      {"a misspelt section of the soil model, case aside",
       [](std::string s) { return s + "\n[Heat_Transfr]\n1       soil heat transfer on\n"; }, 17,
       {"0\" description= \"error in control file run.ini, line " + firstAppended +
        ": no part of the program reads a section [Heat_Transfr] (the closest header is [heat_transfer])"}},
      {"a misspelt rule table", [](std::string s) { return s + "\n[abstraction_rule_reservior_2]\n1\n"; }, 17,
       {"0\" description= \"error in control file run.ini, line " + firstAppended +
        ": no part of the program reads a section [abstraction_rule_reservior_2] (the closest header is "
        "[abstraction_rule_reservoir_2])"}},
      // a note of the user's and a variable [meteo_names] leaves out: read by nobody, said; a section of a
      // sub-model that is off, a rule table of a reservoir the routing lacks and an unused set-up section are
      // sections the program reads in other runs
      {"sections that nothing reads",
       [](std::string s) {
         return s + "\n[my_notes]\ncalibrated by hand\n\n[wind_speed]\n1\n\n[abstraction_rule_reservoir_7]\n1\n\n"
                    "[ice_firn]\n1\n\n[LayeredSnowProperties]\n1\n\n[ExternalCoupling]\n0\n";
       },
       0,
       {"2\" description= \"control file run.ini, line " + firstAppended +
            ": no part of the program reads a section [my_notes]" + unread,
        "2\" description= \"control file run.ini, line " + secondAppended +
            ": no part of the program reads a section [wind_speed]" + unread}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string control = c.change(TwoSteps(dir));
    WriteFile(dir / "run.ini", control);
    std::filesystem::create_directories(dir.path() / "later/grids");
    const CommandResult run = RunExample(dir, "run.ini", 2);
    EXPECT_EQ(run.exitCode, c.exitCode) << Tail(run.output);
    const std::string diagnostics = ReadFile(dir / "Kavro_Diag.xml");
    for (const std::string& entry : c.entries)
      EXPECT_NE(diagnostics.find("<line level=\"" + entry), std::string::npos) << entry << "\n" << Tail(diagnostics);
    if (*c.output) {
      EXPECT_TRUE(std::filesystem::exists(dir.path() / c.output)) << c.output;
    }
    // a header nothing reads has one entry, and no other header has one
    size_t unreadHeaders = 0;
    for (const std::string& entry : c.entries) unreadHeaders += Occurrences(entry, "no part of the program reads");
    EXPECT_EQ(Occurrences(diagnostics, "no part of the program reads"), unreadHeaders) << Tail(diagnostics);
  }
}

}  // namespace
}  // namespace kavro_test
