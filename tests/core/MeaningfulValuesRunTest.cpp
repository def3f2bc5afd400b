// Values a user types into the example, one line changed at a time, on the
// program: a value with a meaning of its own is taken, the set-up goes on to
// its commit and a WARNING that names the line and the value says what the
// run does with it (or nothing is said where the value is plain); a value no
// computation can use ends the set-up with its code and one FATAL entry that
// names the control file, the line, the value and what it must be.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test::meaningful_values_run_test {
namespace {

// Runs the program on copies of the valley example, each with a small edit to its control file,
// and compares the exit code and the diagnostics file with what the edit should bring about. A row
// of the table gives the edit and the expected outcome, and an EditedSetUp carries it through one
// run. Start makes the copy, edits it, works out the number of the changed line and launches the
// child; Check waits for that child and judges it, so it relies on the fields Start has filled.
// The line number is counted in the edited text, so the rows write "%" and stay right when lines
// of the example move. Reaching the pause text below stands for success, because the child is then
// held just before its commit.
constexpr char kPause[] = "test pause at before-commit";

// Rows fill this aggregate by position, so a new field belongs at the end with a default, or every
// row has to change. The fields from marker on have defaults and may be left out; a row that needs
// from2 but no marker writes {} in the marker's place, as the row for snow method 15 does.
struct Case {
  const char* what;
  // The texts carry the words that follow a value in the example, since a bare "0" or "1" would
  // match in many other places. A text to be appended starts with a newline, so that its section
  // header begins a line of its own.
  std::string from, to;  // the example's text and what the user types instead; from "": to is appended
  // Any other value is the exit code the child must end with, and it also selects the branch of
  // Check that looks for FATAL entries instead of warnings.
  int code;              // 0: taken, the set-up reaches its commit
  // A piece of the one entry, "%" standing for the changed line's number
  // (WARNING when taken, FATAL otherwise); "" for a value taken without a word.
  std::string entry;
  std::string marker = {};  // the text of the changed line, where `to` spans several
  // Applied after the first change and before the line is counted. Snow method 15 needs it: the
  // number alone is refused with code 148, while the same number with the further lines of the
  // section in place is taken with a warning.
  std::string from2 = {}, to2 = {};  // a second change the first needs
};

// Lines 44 to 65 of "[snow_model]", which every method above 4 reads.
const std::string kSnowLinesAbove4 =
    "0       initial snow storages: empty\nsnowtemp.asc\n0\nsnowtemp.tab 0\nsurftemp.asc\n0\nsurftemp.tab 0\n"
    "inmass.asc\n0\ninmass.tab 0\nmobile.asc\n0\nmobile.tab 0\ndepo.asc\n0\ndepo.tab 0\n55\n1\n30\n0.01\n1\n1\n1\n";

// The line (from 1) of the first line of control holding text.
int64_t LineHolding(const std::string& control, const std::string& text) {
  // The first match counts, so the text has to be specific enough not to occur earlier in the
  // file.
  const size_t at = control.find(text);
  EXPECT_NE(at, std::string::npos) << text;
  return std::count(control.begin(), control.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
}

// The descriptions of the diagnostics file's entries of a level ("0" FATAL,
// "2" WARNING), as the console shows them.
std::vector<std::string> EntriesOf(const std::string& diagnostics, const char* level) {
  std::vector<std::string> entries;
  // Has to agree with the diagnostics file to the character, including the space after
  // "description=", because it is searched for as plain text and no XML is parsed.
  const std::string start = std::string("<line level=\"") + level + "\" description= \"";
  for (const std::string& line : SplitLines(diagnostics)) {
    const size_t at = line.find(start);
    if (at == std::string::npos) continue;
    // Keeps the rest of the line, with the closing quote and whatever markup follows it. Callers
    // therefore look for a piece inside an entry and do not compare whole entries.
    std::string text = line.substr(at + start.size());
    // The ampersand has to come last. The text "&amp;lt;" stands for a literal "&lt;": none of the
    // earlier pairs match it, and the last one turns it into "&lt;". With the ampersand first, the
    // "&lt;" it leaves would be turned into "<" as well. Each search resumes one character after
    // the last replacement, so a character just put in is not read again.
    for (const auto& [escaped, plain] : {std::pair{"&quot;", "\""}, std::pair{"&apos;", "'"}, std::pair{"&lt;", "<"},
                                         std::pair{"&gt;", ">"}, std::pair{"&amp;", "&"}})
      for (size_t p = text.find(escaped); p != std::string::npos; p = text.find(escaped, p + 1))
        text.replace(p, std::string(escaped).size(), plain);
    entries.push_back(text);
  }
  return entries;
}

// Counts entries, not occurrences: an entry that holds the piece twice counts once. An empty piece
// is found in every entry, so callers must not pass one when they expect a count of 1.
size_t Naming(const std::vector<std::string>& entries, const std::string& piece) {
  return static_cast<size_t>(
      std::count_if(entries.begin(), entries.end(), [&](const std::string& e) { return e.find(piece) != std::string::npos; }));
}

// One set-up of the example with the case's line changed.
struct EditedSetUp {
  // Points into the test's table and does not own the row. It must be set before Start, and the
  // table must outlive this object.
  const Case* c = nullptr;
  // Declared before child on purpose or not, the order matters: members are destroyed in reverse,
  // so the process object goes before the directory its process works in. Both are pointers so
  // that a batch of these objects can be created empty and filled by Start.
  std::unique_ptr<TempDir> dir;
  std::string control;
  // Counted from 1 in the edited text. It replaces the "%" of the expected entry and forms the
  // place that the diagnostics must name.
  int64_t line = 0;
  std::unique_ptr<ChildProcess> child;

  void Start() {
    dir = std::make_unique<TempDir>();
    // The contents of the example go straight into the existing temporary directory. Without the
    // recursive option only the files at the top would be copied, and nothing in deeper folders.
    std::filesystem::copy(std::filesystem::path(KAVRO_SOURCE_DIR) / "examples/valley", dir->path(),
                          std::filesystem::copy_options::recursive);
    const std::string example = ReadFile(*dir / "valley.ini");
    // An empty from means there is nothing to replace, so the new text goes to the end of the
    // file.
    control = c->from.empty() ? example + c->to : Replaced(example, c->from, c->to);
    if (!c->from2.empty()) control = Replaced(control, c->from2, c->to2);
    // This comes after both changes, since the second one can add lines and shift what follows.
    // Without a marker the first line of the new text is searched for; if that text has no
    // newline, find returns npos and substr takes all of it.
    line = LineHolding(control, c->marker.empty() ? c->to.substr(0, c->to.find('\n')) : c->marker);
    WriteFile(*dir / "valley.ini", control);
    // The edited file has to be written before this point, as the child reads it from the copy,
    // its working directory. The environment entry makes the child stop before its commit and
    // print the text Check waits for, and the diagnostics file named here is the one Check reads.
    child = std::make_unique<ChildProcess>(
        dir->path(), std::vector<std::string>{"valley.ini", "-diagfile:diag.xml"},
        ChildSetup{.threads = 1, .environment = {{"KAVRO_TEST_PAUSE_AT", "before-commit"}}});
  }

  void Check() {
    // The expectations below are shared by all rows, so a failure would not show which row it
    // belongs to without this trace.
    SCOPED_TRACE(c->what);
    // A child that shows the pause text has taken the value and counts as code 0, with no wait for
    // its end. Otherwise the child is waited for and its own exit code is judged.
    const bool paused = child->WaitFor(kPause);
    const int code = paused ? 0 : child->Wait();
    // Read only after the pause or the end of the child, when the set-up has had its say; earlier
    // the entries could still be missing.
    const std::string diagnostics = ReadFile(*dir / "diag.xml");
    const std::vector<std::string> fatal = EntriesOf(diagnostics, "0"), warnings = EntriesOf(diagnostics, "2");
    const std::string place = "valley.ini, line " + std::to_string(line);
    std::string entry = c->entry;
    if (const size_t at = entry.find('%'); at != std::string::npos) entry.replace(at, 1, std::to_string(line));
    EXPECT_EQ(code, c->code) << Tail(child->Output());
    if (c->code == 0) {
      // Calling front() is fine here although the list should be empty: the message after the
      // macro is evaluated only when the expectation fails, and then there is at least one entry.
      EXPECT_TRUE(fatal.empty()) << fatal.front();
      // the value's own line, once, saying what the run does; or not a word of it
      EXPECT_EQ(Naming(warnings, place), entry.empty() ? 0u : 1u) << Tail(child->Output());
      // An empty text would be found in every warning, including those the unchanged parts of the
      // example may cause, so the count is skipped. The check above has already made sure that no
      // warning names the line.
      if (!entry.empty()) {
        EXPECT_EQ(Naming(warnings, entry), 1u) << entry << "\n" << Tail(child->Output());
      }
      return;
    }
    // Exactly one entry may hold the text, so an error reported twice fails as well as a missing
    // one.
    EXPECT_EQ(Naming(fatal, entry), 1u) << entry << "\n" << Tail(child->Output());
    // Checked separately because some expected texts hold no line number, such as
    // "max_ponding_storage not found in memory"; the place must still be named once.
    EXPECT_EQ(Naming(fatal, place), 1u) << place << "\n" << Tail(child->Output());
  }
};

TEST(MeaningfulValuesRun, AValueWithAMeaningIsTakenAndOneNoComputationCanUseIsRefused) {
  // Some expected numbers can be derived. A shortest sub-step of 700 does not divide the soil
  // sub-step of 3600 s and becomes 720, a fifth of it. The pair 1200 and 600 divides 3600 already,
  // so the shortest stays above the longest and is refused. A time shift of -8 h puts the limit at
  // 24 - 8 = 16 h, and a sunset at 20.4 h leaves 20.4 - 16 = 4.4 h of daylight counted as night.
  // Rows that change the same line with different values show where taking ends and refusing
  // begins.
  const std::vector<Case> cases = {
      // ------------------------------------------------ taken, with what the run does
      {"storage read mode 4: a cold start", "0                           storage read mode: cold start",
       "4                           storage read mode: cold start", 0, ""},
      {"max_iterations without \"=\"", "", "\n[unsatzon_tuning]\nmax_iterations 50\n", 0,
       "valley.ini, line %: [unsatzon_tuning] \"max_iterations 50\" holds no number after an \"=\"; max_iterations "
       "is 0: the column solver runs once in each water sub-step",
       "max_iterations 50"},
      {"max_iterations 0", "", "\n[unsatzon_tuning]\nmax_iterations = 0\n", 0,
       "[unsatzon_tuning] max_iterations is 0, outside the advised 1 or more; the run goes on with it: the column "
       "solver runs once in each water sub-step",
       "max_iterations = 0"},
      {"no iteration of the drag", "20      its iteration steps\n1e-9", "0       its iteration steps\n1e-9", 0,
       "[SurfaceRoutingModel] iteration steps of the drag is 0, outside the advised 1 or more; the run goes on with "
       "it: no iteration",
       "0       its iteration steps"},
      {"a concentration factor below 1", "1       concentration factor [-]", "0.5     concentration factor [-]", 0,
       "[SurfaceRoutingModel] concentration factor is 0.5, outside the advised 1 or above; the run goes on with it: "
       "no concentration into rills, as 1"},
      {"the drag's tolerance 0", "0.001   maximum iteration error of the drag [m]",
       "0       maximum iteration error of the drag [m]", 0, ""},
      {"the velocity's tolerance 0", "1e-9    maximum iteration error of the velocity [m/s]",
       "0       maximum iteration error of the velocity [m/s]", 0, ""},
      {"the groundwater's tolerance 0", "1e-6    maximum error [m]", "0       maximum error [m]", 0, ""},
      {"an IDW weight of 0", "2                         IDW weight", "0                         IDW weight", 0,
       "[temperature] IDW weight is 0, outside the advised above 0; the run goes on with it: every station within the "
       "maximum distance weighs the same"},
      {"a fraction of IDW that method 1 leaves unused", "0.5                       fraction of IDW (method 3 only)",
       "7                         fraction of IDW (method 3 only)", 0, ""},
      {"a snow method outside 1 to 14", "1       method: temperature index", "0       method: temperature index", 0,
       "[snow_model] method is 0, outside the advised 1 to 14; the run goes on with it: the snow accumulates and never "
       "melts"},
      {"a tracer count below 0", "0       no tracers", "-1      no tracers", 0,
       "[substance_transport] tracers is -1, outside the advised 0 or more; the run goes on with it: no tracer"},
      {"a leaf area index below 0", "  LAI = 8 9 9 8;", "  LAI = -4 9 9 8;", 0,
       "landuse type 1: key \"LAI\": -4 (value 1) lies outside the advised 0 or above (valley.ini, line %); the run "
       "goes on with it: the cells take 0"},
      {"a roughness length of 0", "  Z0 = 1.5 1.5 1.5 1.5;", "  Z0 = 0 1.5 1.5 1.5;", 0,
       "key \"Z0\": 0 (value 1) lies outside the advised above 0 (valley.ini, line %); the run goes on with it: the "
       "cells take 0.01 m"},
      {"a longest sub-step of 0", "60      shortest sub-step [s]\n600     longest sub-step [s]",
       "60      shortest sub-step [s]\n0       longest sub-step [s]", 0,
       "[SurfaceRoutingModel] longest sub-step is 0, not above 0; the run goes on with it: the longest sub-step is "
       "the soil sub-step, 3600 s",
       "0       longest sub-step [s]"},
      {"a longest sub-step of -1", "600     longest sub-step [s]", "-1      longest sub-step [s]", 0,
       "[SurfaceRoutingModel] longest sub-step is -1, not above 0; the run goes on with it: the longest sub-step is "
       "the soil sub-step, 3600 s"},
      {"a shortest sub-step of 0", "60      shortest sub-step [s]", "0       shortest sub-step [s]", 0,
       "shortest allowed subtimestep changed from 0 to 3600. Must be integer fraction of time step in "
       "seconds (control file valley.ini, line %, [SurfaceRoutingModel] shortest sub-step); the run goes on with it: "
       "each soil sub-step is one internal step"},
      {"a shortest sub-step above the longest until both are rounded",
       "60      shortest sub-step [s]\n600     longest sub-step [s]", "700     shortest sub-step [s]\n650     longest sub-step [s]",
       0, "shortest allowed subtimestep changed from 700 to 720. Must be integer fraction of time step in seconds "
       "(control file valley.ini, line %", "700     shortest sub-step [s]"},
      {"a recession constant of 0 for both sub-basins", "3 3                         kelsqd (h)",
       "0 0                         kelsqd (h)", 0,
       "[unsatzon_model] kelsqd of sub-basins 1, 3 is 0, outside the advised above 0"},
      {"no iteration of the groundwater heads", "200     maximum iterations", "0       maximum iterations", 0,
       "[groundwater_flow] maximum iterations is 0, outside the advised 1 or more; the run goes on with it: one sweep "
       "of the heads in each sub-step, as 1"},
      {"a root depth of 200 m", "  RootDepth = 1.2 1.2 1.2 1.2;", "  RootDepth = 200 1.2 1.2 1.2;", 0,
       "key \"RootDepth\": 200 (value 1) lies outside the advised 0 to 10 (valley.ini, line %); the run goes on with "
       "it: the cells take it"},
      {"a misspelt key of [output_interval]", "WriteAsciiGrids = 1", "WriteAsciGrids = 1", 0,
       "and is ignored; the closest key is WriteAsciiGrids"},
      {"an irrigation method without rule", "1 sprinkler 1 2 20 3.45 2  3 24 6  3 25 6", "1 sprinkler 5 2 20 3.45", 0,
       "[irrigation_table] method is 5, outside the advised 1, 2, 3, 4; the run goes on with it: its cells keep the "
       "irrigation amount they start with (0 from a cold start): they are never irrigated"},
      {"an external time step of 0", "[SpinUp]",
       "[ExternalCoupling]\n1\nto_kavro.sem\n20\nI\n0\n0\n0\n0\nfrom_kavro.sem\nGo\n\n[SpinUp]", 0,
       "[ExternalCoupling] external time step is 0, outside the advised above 0; the run goes on with it: no "
       "computation uses it",
       "0\n0\n0\n0\nfrom_kavro.sem"},
      {"a negative scaling factor of precipitation", "1.0                       scaling factor\nprecipitation.tab",
       "-1.0                      scaling factor\nprecipitation.tab", 0,
       "[precipitation] scaling factor is -1.0, outside the advised 0 or above; the run goes on with it: every value "
       "changes its sign before the limit lines (below 0 becomes 0): every value above 0 ends as 0, so the "
       "precipitation is 0 in every step whose values are 0 or above: no precipitation falls in the whole run"},
      {"a time shift that moves daylight past midnight", "0       time shift to local time",
       "8       time shift to local time", 0,
       "[coordinates] time shift is 8; the run goes on with it: the hour of a step is shifted within its day, not "
       "into the next or the previous one, and a step it moves past midnight counts as night"},
      {"a time shift back into the evening", "0       time shift to local time", "-8      time shift to local time",
       0, "the latest sunset at 20.4 h, so up to 4.4 h of daylight a day (before sunset) count as night"},
      {"a time shift of night hours only", "0       time shift to local time", "2       time shift to local time", 0,
       ""},
      {"a snow method beyond 14 with the lines it reads", "1       method: temperature index",
       "15      method: temperature index", 0,
       "[snow_model] method is 15, outside the advised 1 to 14; the run goes on with it: the snow accumulates and "
       "never melts",
       {}, "0       initial snow storages: empty\n", kSnowLinesAbove4},
      // ------------------------------------------------ taken, with advice on a likely unit mistake
      {"a conductivity in m/d", "  ksat = 5e-6 2e-6;", "  ksat = 0.43 2e-6;", 0,
       "soil type 1: key \"ksat\": 0.43 (horizon 1) lies outside the advised at most 0.01 (valley.ini, line %)"},
      {"a layer in cm", "  thickness = 0.05 0.2;   # thickness of each layer of the horizon [m]\n}\n2 sandy_loam",
       "  thickness = 5 0.2;\n}\n2 sandy_loam", 0,
       "soil type 1: key \"thickness\": 5 (horizon 1) lies outside the advised at most 2 (valley.ini, line %)",
       "  thickness = 5 0.2;"},
      {"a soil layer 150 m thick", "  thickness = 0.05 0.2;   # thickness of each layer of the horizon [m]\n}\n2 sandy",
       "  thickness = 0.05 150;\n}\n2 sandy", 0,
       "soil type 1: key \"thickness\": 150 (horizon 2) lies outside the advised at most 2 (valley.ini, line %)",
       "  thickness = 0.05 150;"},
      {"a maximum baseflow of 1000 mm a step", "0.01 0.01                   maximum baseflow",
       "1000 0.01                   maximum baseflow", 0,
       "[unsatzon_model] maximum baseflow of sub-basin 1 is 1000, outside the advised at most 100; the run goes on with it"},
      // ------------------------------------------------ refused
      {"storage read mode 7 without a storage file", "0                           storage read mode: cold start",
       "7                           storage read mode: cold start", 64,
       "error opening storage content file ./state.txt_0 (No such file or directory), which [unsatzon_model] storage "
       "read mode 7 (control file valley.ini, line %) asks to read"},
      {"qMax below qMin", "1 1000 20 4    qMin", "1000 1 20 4    qMin", 17,
       "error in control file valley.ini, line %: [routing_model] qMin is 1000; it must be below qMax, 1"},
      {"a shortest sub-step above the longest", "60      shortest sub-step [s]", "1200    shortest sub-step [s]", 17,
       "error in control file valley.ini, line %: [SurfaceRoutingModel] shortest sub-step is 1200; it must be at "
       "most the longest sub-step, 600"},
      {"a time shift of 1e9 h", "0       time shift to local time", "1e9     time shift to local time", 17,
       "error in control file valley.ini, line %: [coordinates] time shift is 1e9; it must be above -24, below 24"},
      {"a time shift of a day", "0       time shift to local time", "24      time shift to local time", 17,
       "[coordinates] time shift is 24; it must be above -24, below 24"},
      {"a time shift of a day back", "0       time shift to local time", "-24     time shift to local time", 17,
       "[coordinates] time shift is -24; it must be above -24, below 24"},
      {"a time shift that leaves no daylight", "0       time shift to local time",
       "23.9    time shift to local time", 17,
       "error in control file valley.ini, line %: [coordinates] time shift is 23.9; it must leave some hours of "
       "daylight in the day"},
      {"a snow method beyond 14 without the lines it reads", "1       method: temperature index",
       "15      method: temperature index", 148,
       "cannot read additional parameters for snow model methods 5 to 11 from valley.ini: [snow_model] method 15 "
       "(valley.ini, line %) reads lines 44 to 65 of the section"},
      {"a misspelt key of a grid line", "defaultValue = 0.005;", "defaultvalue = 0.005;", 17,
       "error in control file valley.ini, line %: [standard_grids] the line of the grid max_ponding_storage holds "
       "the key \"defaultvalue\", which no grid line has; the closest key is defaultValue",
       "pond max_ponding_storage"},
      {"a misspelt fill code", "pond max_ponding_storage fillcode = 0;", "pond max_ponding_storage filcode = 0;", 17,
       "holds the key \"filcode\", which no grid line has; the closest key is fillcode"},
      {"a grid line without fill code", "pond max_ponding_storage fillcode = 0; ", "pond max_ponding_storage ", 17,
       "(control file valley.ini, line %: the grid line of max_ponding_storage holds no \"fillcode = ...;\")"},
      {"a misspelt grid name", "pond max_ponding_storage fillcode", "pond max_ponding_storag fillcode", 33,
       "max_ponding_storage not found in memory"},
      {"a misspelt key of a land-use type", "  RootDepth = 1.2 1.2 1.2 1.2;", "  RootDeth = 1.2 1.2 1.2 1.2;", 29,
       "landuse type 1: key \"RootDepth\" not found (the closest key of the block is RootDeth)",
       "1 forest method = VariableDayCount"},
      {"water on the surface below 0", "surface_storage SurfStorSiltingUp 0 0 ",
       "surface_storage SurfStorSiltingUp 0 -5 ", 17,
       "error in control file valley.ini, line %: [variable_grids] default value of SurfStorSiltingUp is -5; it must "
       "be 0 or above"},
      {"eleven HAMON factors", "1 1 1 1 1 1 1 1 1 1 1 1   # HAMON", "1 1 1 1 1 1 1 1 1 1 1   # HAMON", 45,
       "(control file valley.ini, line %: [evapotranspiration] HAMON factor holds 11 of the 12 monthly values"},
      {"a negative ponding storage", "defaultValue = 0.005;", "defaultValue = -5;", 17,
       "error in control file valley.ini, line %: [standard_grids] default value of max_ponding_storage is -5; it "
       "must be 0 or above",
       "pond max_ponding_storage"},
      {"a definition of nan", "defaultValue = 1e-4;", "defaultValue = nan;", 17,
       "error in control file valley.ini, line %: \"nan\" is not a finite number", "kx gw_k_x_1"},
      {"a definition of 1e300", "defaultValue = 1e-4;", "defaultValue = 1e300;", 17,
       "[standard_grids] default value of gw_k_x_1 is 1e300; no grid holds a value beyond 1e15 in size",
       "kx gw_k_x_1"},
      {"a constant inflow of nan", "mode = constant 0.02", "mode = constant nan", 17,
       "error in control file valley.ini, line %: \"nan\" is not a finite number", "ZL 1 mode"},
      {"a constant inflow of 1e300", "mode = constant 0.02", "mode = constant 1e300", 17,
       "error in control file valley.ini, line %: \"1e300\" is not a number of at most 1e15 in size",
       "ZL 1 mode"},
      {"a negative constant inflow", "mode = constant 0.02", "mode = constant -0.02", 42,
       "error in control file valley.ini, line %: inflow 1: the constant discharge -0.02 m3/s lies below 0",
       "ZL 1 mode"},
      {"a negative release", "200000 0.5     full", "200000 -5      full", 29,
       "error in control file valley.ini, line %: [abstraction_rule_reservoir_1] row 3, column 1: the rate -5 m3/s "
       "lies below 0"},
      {"a negative abstraction maximum", "0.01 0.5 0.05 m3/s", "0.01 0.5 -0.05 m3/s", 44,
       "error in control file valley.ini, line %: abstraction 1: the maximum -0.05 lies below 0", "AL 1 (mode"},
  };
  // a few set-ups at a time; each writes only into its own copy
  constexpr size_t kAtOnce = 4;
  // Each batch is destroyed at the end of its pass, so its process objects and directories are
  // gone before the next batch starts.
  for (size_t first = 0; first < cases.size(); first += kAtOnce) {
    // The last batch may be smaller: ten rows would give batches of 4, 4 and 2. The size is fixed
    // here, so the elements stay where they are while their children run.
    std::vector<EditedSetUp> setUps(std::min(kAtOnce, cases.size() - first));
    for (size_t i = 0; i < setUps.size(); ++i) {
      // The address stays valid because the table is const and lives until the end of the test.
      setUps[i].c = &cases[first + i];
      setUps[i].Start();
    }
    // A loop of its own, so that every child of the batch is running before the first wait;
    // checking right after each Start would run them one after another. The checks use
    // expectations that do not abort, so a failing row does not keep the later ones from being
    // judged.
    for (EditedSetUp& s : setUps) s.Check();
  }
}

}  // namespace
}  // namespace kavro_test::meaningful_values_run_test
