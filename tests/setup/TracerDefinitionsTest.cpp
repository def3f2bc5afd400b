/*
 * Runs the reader of the [substance_transport] section against small control files written to a
 * temporary directory. The reading happens in the constructor of tracer_ini_class, which hands its
 * results back through the error, count and table variables passed to it, so a test can check them
 * as soon as the object exists. A rig bundles directory, console stream, log and reader for the
 * first three tests. The last two build these parts by hand, because they need a file that stops
 * early, lacks the section or does not exist.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "setup/tracer_ini_class.h"
#include "support/TestSupport.h"

using kavro_test::TempDir;
using kavro_test::WriteFile;

namespace tracer_definitions_test {

namespace {

// Valid tracer line from which the other lines are cut, so its layout matters. The name takes 8
// characters and the blank after it is the ninth: substr(8) keeps that blank, substr(9) drops it.
// The gridext value stands last, so cutting 3 characters leaves a key without a value.
const std::string kChloride =
    "Chloride non_radioactive non_evaporating min_conc = 0 max_conc = 100 mg/l soilini = 0.5 gwini = 0.25 "
    "statcode = 2001 gridcode = 1 path = out/ statext = sta gridext = grd";

// The console shows an entry without its level word, ended by a line end.
std::string Shown(std::string entry) {
  // Searching backwards from position 0 can match only at the front, so the same word further
  // inside the text stays. The 7 characters are the word, the colon and the blank.
  if (entry.rfind("FATAL: ", 0) == 0) entry.erase(0, 7);
  for (size_t at = entry.find("[end-entry]"); at != std::string::npos; at = entry.find("[end-entry]"))
    entry.replace(at, 11, "\n");
  return entry;
}

// Members are destroyed in reverse order: the reader goes before the log it was given, the log
// before the console stream, and the directory last. Keep this order when adding members.
struct TracerRig {
  TempDir dir;
  std::ostringstream console;
  std::unique_ptr<DiagnosticsLog> log;
  std::unique_ptr<tracer_ini_class> tracers;
  // Starts at neither 0 nor a failure code, so a 0 seen by a test must have been set by the
  // reader.
  int32_t error = -1;
  int32_t count = -7;  // untouched by a failure
  const tracer_info_table* table = nullptr;

  explicit TracerRig(const std::string& section, const std::string& before = "[other]\n1\n") {
    log = std::make_unique<DiagnosticsLog>(dir / "diag.xml", kDebug, console);
    WriteFile(dir / "run.ini", before + "[substance_transport]\n" + section + "[next_section]\n0\n");
    // Reads the file at once, so both the log and run.ini have to exist before this line.
    tracers = std::make_unique<tracer_ini_class>(error, *log, dir / "run.ini", count, table, true, false, false,
                                                 "", "");
  }
  std::string Console() const { return console.str(); }
  // Finishes the log before reading its file back, so call it after the last entry a test wants to
  // see.
  std::string Diagnostics() {
    log->Finish();
    return kavro_test::ReadFile(dir / "diag.xml");
  }
};

}  // namespace

TEST(TracerDefinitions, ReadsEveryKeyInAnyOrder) {
  // The second tracer line starts with blanks, has its keys in a different order and puts
  // half_time before the word radioactive, so neither position nor order may matter to the reader.
  TracerRig rig("2   number of tracers\n" + kChloride +
                "\n  no3 gridext = g2 path = /tmp/t/ statext = s2 gridcode = 21 statcode = 0 gwini = 2 soilini = 1 "
                "min_conc = -1 evaporating half_time = 12.5 d radioactive max_conc = 7\n");
  ASSERT_EQ(rig.error, 0) << rig.Console();
  ASSERT_EQ(rig.count, 2);
  ASSERT_NE(rig.table, nullptr);
  // Two tracers give three entries: tracer numbers start at 1 and index the table directly, which
  // leaves entry 0 without a tracer.
  ASSERT_EQ(rig.table->size(), 3u);
  const TracerDefinition& a = (*rig.table)[1];
  EXPECT_EQ(a.tag, "chl");
  EXPECT_EQ(a.radioactive, 0);
  // A tracer that is not radioactive needs no half_time key and gets -9999 in its place.
  EXPECT_EQ(a.half_time, -9999.0);
  EXPECT_EQ(a.evaporating, 0);
  EXPECT_EQ(a.min_conc, 0.0);
  EXPECT_EQ(a.max_conc, 100.0);
  EXPECT_EQ(a.soilini, 0.5);
  EXPECT_EQ(a.gwini, 0.25);
  EXPECT_EQ(a.statcode, 2001);
  EXPECT_EQ(a.gridcode, 1);
  EXPECT_EQ(a.path, "out/");
  EXPECT_EQ(a.statext, "sta");
  EXPECT_EQ(a.gridext, "grd");
  const TracerDefinition& b = (*rig.table)[2];
  EXPECT_EQ(b.tag, "no3");
  EXPECT_EQ(b.radioactive, 1);
  EXPECT_EQ(b.half_time, 12.5);
  EXPECT_EQ(b.evaporating, 1);
  EXPECT_EQ(b.min_conc, -1.0);
  // max_conc is the last key of its line, so no word follows the 7. In mid-line the next word is
  // taken for the unit, which is why a bad section below reports "read here: soilini".
  EXPECT_EQ(b.max_conc, 7.0);  // no unit: accepted
  EXPECT_EQ(b.soilini, 1.0);
  EXPECT_EQ(b.gwini, 2.0);
  EXPECT_EQ(b.statcode, 0);
  EXPECT_EQ(b.gridcode, 21);
  EXPECT_EQ(b.path, "/tmp/t/");
  EXPECT_EQ(b.gridext, "g2");
  const std::string text = rig.Console();
  const size_t first = text.find("reading parameters for tracer 1 ...");
  const size_t second = text.find("reading parameters for tracer 2 ...");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_NE(text.find("done.", first), std::string::npos);
  // The first "done." after the start of tracer 1 must come before the start of tracer 2, which
  // shows that each tracer is closed before the next begins.
  EXPECT_LT(text.find("done.", first), second);

  rig.tracers->Release();
  EXPECT_NE(rig.Console().find("deleting module tracer_ini\n"), std::string::npos);
}

TEST(TracerDefinitions, CountsAndTags) {
  struct Case {
    std::string section;
    int32_t count;
    std::string tag;
  };
  // A name of two characters still gives a tag of three: "O2" becomes "o2_", while "NH4+" is cut
  // to "nh4".
  const std::string o2 = "O2" + kChloride.substr(8);
  const Case cases[] = {
      {"0\n", 0, ""},
      {"0x1 hexadecimal as with %i\n" + o2 + "\n", 1, "o2_"},
      {"01\n" + o2 + "\n", 1, "o2_"},
      {"1\nNH4+ " + kChloride.substr(9) + "\n", 1, "nh4"},
      {"1\n    Ammonium " + kChloride.substr(9) + "\n", 1, "amm"},
      // no tracer, handed on as 0: a count below 0 set the sub-models up for no tracer, and a run crashed on it
      {"-3\n", 0, ""},
  };
  for (const Case& c : cases) {
    TracerRig rig(c.section);
    ASSERT_EQ(rig.error, 0) << c.section << rig.Console();
    EXPECT_EQ(rig.count, c.count) << c.section;
    if (c.section == "-3\n")
      EXPECT_NE(rig.Console().find("run.ini, line 4: [substance_transport] tracers is -3, outside the advised 0 or "
                                   "more; the run goes on with it: no tracer, as 0"),
                std::string::npos)
          << rig.Console();
    // Without tracers the table pointer stays null, so the case has to end here before the tag
    // check dereferences it.
    if (c.count <= 0) {
      EXPECT_EQ(rig.table, nullptr);
      continue;
    }
    EXPECT_EQ((*rig.table)[1].tag, c.tag);
  }
}

TEST(TracerDefinitions, BadSectionsEndWithTheirCode) {
  // Swaps the first occurrence of `from` in the valid line for `to`. `from` must occur there,
  // since replace throws on a failed find. `atEnd` puts a keyword behind the last "=" of the line;
  // left in its old place, "min_conc 0" would find the "=" of max_conc and fail differently.
  const auto with = [](const std::string& from, const std::string& to, const std::string& atEnd = "") {
    std::string line = kChloride;
    line.replace(line.find(from), from.size(), to);
    return line + atEnd;
  };
  struct Case {
    std::string section;
    int code;
    std::string message;
  };
  // Four codes are told apart: 17 for an unreadable count, 58 for too many tracers, 59 for two
  // equal tags and 56 for a bad tracer line. Two cases sit on length limits: a path of 300
  // characters against 299 allowed, and a line padded with 1200 blanks against 1199.
  const Case cases[] = {
      {"10\n", 58,
       "FATAL: not more than 9 tracer species are allowed at one time (they need a very lot of memory!)"},
      {"10\n", 58, "run.ini, line 4: [substance_transport] tracers is 10; it must be at most 9"},
      {"many\n", 17, "error in control file,  number of tracers in ; tracer_ininot found! (control file "},
      // the file and the line where the number belongs
      {"many\n", 17, "run.ini, line 4: \"many\")[end-entry]"},
      {"2\n" + kChloride + "\n" + with("Chloride", "chlorine") + "\n", 59,
       "FATAL: \n----------- ERROR in substance_transport ---------\n\nsubstance #2 and substance #1 have the "
       "same\nfirst 3 chars (lowercase) in its name (chl <-> chl)\n\n-------------------------------------------"
       "-------\n"},
      {"1\n" + with("non_radioactive", "stable") + "\n", 56,
       "FATAL: error reading parameters for tracer 1:\n need a key word \"radioactive\" or \"non_radioactive\"\n(may "
       "be, the number of tracers (1) is wrong?\n"},
      {"1\n" + with("non_radioactive", "radioactive") + "\n", 56,
       "FATAL: error in tracer_info_table tracer 1: need a \"half_time = xxxx d\" sequence!"},
      // the first "=" after a keyword counts, wherever it stands
      {"1\n" + with("non_radioactive", "radioactive", " half_time 5 d") + "\n", 56,
       "FATAL: error reading half_time for tracer 1: no \"half_time =\" found!"},
      {"1\n" + with("non_radioactive", "radioactive half_time = five d") + "\n", 56,
       "FATAL: error reading half_time for tracer 1 (control file "},
      {"1\n" + with("non_radioactive", "radioactive half_time = 5 days") + "\n", 56,
       "FATAL: error reading half_time for tracer 1: no \"d\" for measure found!"},
      {"1\n" + with("non_radioactive", "radioactive half_time = 0 d") + "\n", 56,
       "FATAL: error in half_time for tracer 1: must be greater than 0!"},
      {"1\n" + with("non_evaporating", "dry") + "\n", 56,
       "need a key word \"evaporating\" or \"non_evaporating\"\n(may be, the number of tracers (1) is wrong?[end-entry]"},
      {"1\n" + with("min_conc = 0", "lowest = 0") + "\n", 56,
       "FATAL: error reading parameters for tracer 1:\nneed a key word \"min_conc = xxxx\""},
      {"1\n" + with("min_conc = 0", "", " min_conc 0") + "\n", 56,
       "FATAL: error reading min_conc for tracer 1: no \"min_conc =\" found![end-entry]"},
      {"1\n" + with("min_conc = 0 max_conc = 100 mg/l", "min_conc = max_conc = 100 mg/l") + "\n", 56,
       "FATAL: error reading min_conc for tracer 1 (control file "},
      {"1\n" + with("max_conc = 100", "max_conc = abc") + "\n", 56,
       "FATAL: error reading max_conc for tracer 1 (control file "},
      {"1\n" + with("max_conc = 100 mg/l", "max_conc = 100") + "\n", 56,
       "FATAL: error reading max_conc for tracer 1:\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are "
       "allowed!)\nread here: soilini"},
      {"1\n" + with("soilini = 0.5", "soilini = x") + "\n", 56, "FATAL: error reading soilini for tracer 1!"},
      {"1\n" + with("gwini = 0.25", "", " gwini") + "\n", 56,
       "FATAL: error reading gwini for tracer 1: no \"gwini =\" found![end-entry]"},
      {"1\n" + with("statcode = 2001", "statcode=5") + "\n", 56,
       "FATAL: error reading statcode for tracer 1:\nneed a key word \"statcode = xxxx\""},
      {"1\n" + with("gridcode = 1", "gridcode = x") + "\n", 56, "FATAL: error reading gridcode for tracer 1!"},
      {"1\n" + with("path = out/", "path = " + std::string(300, 'p')) + "\n", 56,
       "FATAL: error reading path for tracer 1: longer than 299 characters"},
      {"1\n" + kChloride.substr(0, kChloride.size() - 3) + "\n", 56, "FATAL: error reading gridext for tracer 1!"},
      {"1\n" + kChloride + std::string(1200, ' ') + "\n", 56, "the line is longer than 1199 characters"},
  };
  for (const Case& c : cases) {
    TracerRig rig(c.section);
    EXPECT_EQ(rig.error, c.code) << c.section << "\n" << rig.Console();
    // The expected texts are written as log entries, with level word and end marker, so they are
    // converted to their console form before the search.
    EXPECT_NE(rig.Console().find(Shown(c.message)), std::string::npos) << c.message << "\n" << rig.Console();
    EXPECT_NE(rig.Diagnostics().find("<line level=\"0\""), std::string::npos);
    // a failure leaves the outputs as they were
    EXPECT_EQ(rig.count, -7);
    EXPECT_EQ(rig.table, nullptr);
  }
  // the limit is checked before any tracer line is read
  TracerRig tooMany("10\n");
  // With 10 tracers announced and no tracer line present, a "reading parameters" text would mean
  // that the reader went on past the count.
  EXPECT_EQ(tooMany.Console().find("reading parameters"), std::string::npos);
}

TEST(TracerDefinitions, FileEndingBeforeTheLastTracerLine) {
  TempDir dir;
  std::ostringstream console;
  DiagnosticsLog log(dir / "diag.xml", kDebug, console);
  // Two tracers are announced but the file ends after the first, with no following section as the
  // rig would add. The end of the file must be reported as a parameter error of tracer 2.
  WriteFile(dir / "run.ini", "[substance_transport]\n2\n" + kChloride + "\n");
  int32_t error = 0, count = 0;
  const tracer_info_table* table = nullptr;
  tracer_ini_class tracers(error, log, dir / "run.ini", count, table, true, false, false, "", "");
  EXPECT_EQ(error, 56);
  EXPECT_NE(console.str().find("error reading parameters for tracer 2:"), std::string::npos) << console.str();
}

TEST(TracerDefinitions, MissingSectionOrFile) {
  TempDir dir;
  std::ostringstream console;
  DiagnosticsLog log(dir / "diag.xml", kDebug, console);
  // "[substance]" is only the beginning of the wanted header and must not be accepted for it; the
  // section then counts as missing, with code 17.
  WriteFile(dir / "run.ini", "[substance]\n1\n");
  int32_t error = 0, count = 0;
  const tracer_info_table* table = nullptr;
  tracer_ini_class noSection(error, log, dir / "run.ini", count, table, true, false, false, "", "");
  EXPECT_EQ(error, 17);
  // Uses the same error variable again, so the 28 expected next has to replace the 17 left by the
  // reader before.
  tracer_ini_class noFile(error, log, dir / "absent.ini", count, table, true, false, false, "", "");
  EXPECT_EQ(error, 28);
  // The slash binds tighter than the plus, so the line end is joined to the path first. The search
  // therefore also checks that the message stops right after the file name.
  EXPECT_NE(console.str().find("error opening " + dir / "absent.ini\n"), std::string::npos);
  log.Finish();
  EXPECT_NE(kavro_test::ReadFile(dir / "diag.xml").find("<line level=\"0\" description= \"error opening "),
            std::string::npos);
}

}  // namespace tracer_definitions_test
