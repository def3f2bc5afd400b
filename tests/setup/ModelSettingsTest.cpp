#include <gtest/gtest.h>

#include <sstream>

#include "SetupObjects.h"
#include "core/ControlFileReader.h"
#include "core/ModelError.h"

using kavro_test::CodeOf;

using kavro_test::ReadFile;
using kavro_test::TempDir;
using kavro_test::WriteFile;

namespace {

const char* const kGeneral =
    "[output_interval]\n"
    "24 log interval\n"
    "2 station warning\n"
    "2 third switch\n"
    "-15 min_to_int_end\n"
    "WriteNetcdfGrids = 1\n"
    "  WriteAsciiGrids = 0\n"
    "InitialStateDirectory = /data/state/ ;\n"
    "\n"
    "WriteDoubleGrids = 1\n"
    "[output_list]\n"
    "3\n"
    "2\n"
    "5 # comment\n"
    "9\n"
    "[coordinates]\n"
    "47.5\n"
    "8.25\n"
    "15\n"
    "1\n"
    "[meteo_data_count]\n"
    "2\n"
    "[meteo_names]\n"
    "\n"
    "temperature  first\n"
    "precipitation\n";

struct SetupRig : kavro_test::SetupObjects {
  explicit SetupRig(const std::string& control) {
    OpenLog(dir / "diag.xml");
    WriteFile(dir / "run.ini", control);
    EXPECT_EQ(MakeSetup(dir / "run.ini"), 0);
  }
  std::string Diagnostics() {
    log->Finish();
    return ReadFile(dir / "diag.xml");
  }
};

}  // namespace

TEST(ModelSettings, GeneralSettingsAndHandOver) {
  SetupRig rig(kGeneral);
  rig.setup->ReadGeneralSettings(rig.dir / "run.ini");
  ModelSettings s;
  rig.setup->HandOverSettings(s);
  EXPECT_EQ(s.logInterval, 24);
  EXPECT_EQ(s.stationWarning, 1);
  EXPECT_EQ(s.thirdSwitch, 0);
  EXPECT_EQ(s.stepEndShiftMinutes, 0.0);
  EXPECT_TRUE(s.writeNetcdfGrids);
  EXPECT_FALSE(s.writeAsciiGrids);
  EXPECT_FALSE(s.writeDoubleGrids);  // after the empty line: no effect
  EXPECT_EQ(s.initialStateDir, "/data/state/");
  EXPECT_EQ(s.outputList, (std::vector<int32_t>{3, 2, 5, 9}));
  EXPECT_DOUBLE_EQ(s.latitude, 47.5);
  EXPECT_DOUBLE_EQ(s.timeShift, 1.0);
  EXPECT_EQ(s.meteoCount, 2);
  EXPECT_EQ(s.meteoNames, (std::vector<std::string>{"", "temperature", "precipitation"}));
}

TEST(ModelSettings, BadGeneralSettings) {
  struct Case {
    std::string from, to;
    int code;
  };
  const Case cases[] = {
      {"2\n5 # comment\n9\n", "2\n5\n5\n", 97},
      {"24 log interval", "x log interval", 17},
      {"[coordinates]\n47.5", "[coordinates]\nnorth", 17},
      {"[meteo_data_count]\n2", "[meteo_data_count]\n-1", 17},
      {"[meteo_names]", "[meteo_nomen]", 17},
      // a name longer than its 200 characters is refused, not cut or overrun
      {"precipitation\n", std::string(201, 'p') + "\n", 17},
  };
  for (const Case& c : cases) {
    std::string text = kGeneral;
    text.replace(text.find(c.from), c.from.size(), c.to);
    SetupRig rig(text);
    EXPECT_EQ(CodeOf([&] { rig.setup->ReadGeneralSettings(rig.dir / "run.ini"); }), c.code) << c.to;
  }
  SetupRig missing("");
  EXPECT_EQ(CodeOf([&] { missing.setup->ReadGeneralSettings(missing.dir / "absent.ini"); }), 28);
}

// A key line of [output_interval] that holds none of its keys (a misspelt one)
// gets one WARNING naming the line and the keys; the value lines before it,
// the lines of a next section that no empty line sets apart and the lines
// after the empty line get none. A key given on several key lines takes the
// last of them, as before, with one WARNING naming the lines, so that an edit
// of an earlier one is not lost unseen.
TEST(ModelSettings, KeyLinesIgnoredOrGivenTwiceAreNamed) {
  const std::string head = "[output_interval]\n24 log\n1 warn\n0 third\n0 shift\n";
  const std::string rest = "[output_list]\n0\n[coordinates]\n47\n8\n15\n0\n[meteo_data_count]\n1\n[meteo_names]\ntemperature\n";
  const std::string noKey =
      " holds none of the keys of [output_interval] (WriteAsciiGrids, WriteDoubleGrids, WriteNetcdfGrids, "
      "InitialStateDirectory, DefaultOutputDirectory) and is ignored";
  struct Case {
    std::string keyLines;
    std::vector<std::string> warnings;  // after "control file <run.ini>, "
    const char* outputDir;
    bool ascii;
  };
  const Case cases[] = {
      {"WriteAsciiGrids = 1\nDefaultOutputDir = output/\n\n", {"line 7: \"DefaultOutputDir = output/\"" + noKey}, "",
       true},
      {"  defaultoutputdirectory = out/\nWriteAsciiGrids = 1\nInitalStateDirectory ./\n\n",
       {"line 6: \"  defaultoutputdirectory = out/\"" + noKey, "line 8: \"InitalStateDirectory ./\"" + noKey}, "", true},
      // the example's lines, and the next section's lines read as key lines
      {"WriteAsciiGrids = 1\nWriteDoubleGrids = 0\nWriteNetcdfGrids = 0\nInitialStateDirectory = ./\n"
       "DefaultOutputDirectory = output/\n",
       {}, "output/", true},
      {"DefaultOutputDirectory = out/ # the folder\n= 3\n-- results --\n\nDefaultOutputDir = x/\n", {}, "out/", false},
      {"WriteAsciiGrids = 1\nWriteAsciiGrids = 0\n\n",
       {"line 7: WriteAsciiGrids is given again in [output_interval] (before on line 6); the last, line 7, is used"}, "",
       false},
      {"DefaultOutputDirectory = a/\nWriteAsciiGrids = 1\nDefaultOutputDirectory = b/\n  DefaultOutputDirectory = c/\n\n",
       {"line 9: DefaultOutputDirectory is given again in [output_interval] (before on lines 6, 8); the last, line 9, "
        "is used"},
       "c/", true},
      // after the empty line no key line counts
      {"WriteAsciiGrids = 1\nWriteDoubleGrids = 0\n\nWriteAsciiGrids = 0\n", {}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyLines);
    SetupRig rig(head + c.keyLines + rest);
    rig.setup->ReadGeneralSettings(rig.dir / "run.ini");
    ModelSettings s;
    rig.setup->HandOverSettings(s);
    EXPECT_EQ(s.outputDir, c.outputDir);
    EXPECT_EQ(s.writeAsciiGrids, c.ascii);
    const std::string console = rig.Console();
    EXPECT_EQ(kavro_test::Occurrences(console, "holds none of the keys") + kavro_test::Occurrences(console, "is given again"),
              c.warnings.size())
        << console;
    for (const std::string& warning : c.warnings)
      EXPECT_NE(console.find("control file " + (rig.dir / "run.ini") + ", " + warning), std::string::npos) << console;
  }
}

// The clamps stay; each value they change is named with its line and the
// date the run takes, since results of other days than the ones written
// would otherwise pass for the ones asked for.
TEST(ModelSettings, ModelTimeIsClampedPerDateAndEachChangeNamed) {
  struct Case {
    std::string values;
    int64_t sd, sm, sy, ed, em, ey;
    std::vector<std::string> warnings;  // after "control file <run.ini>, "
  };
  const Case cases[] = {
      {"0\n1\n1\n95\n24\n31\n14\n96\n", 1, 1, 1995, 31, 12, 1996,
       {"line 5: [model_time] start year 95 is read as the year 1995; the run starts at 1.1.1995 0 h",
        "line 9: [model_time] end year 96 is read as the year 1996; the run ends at 31.12.1996 24 h",
        "line 8: [model_time] end month 14 lies outside 1 to 12; the run ends at 31.12.1996 24 h"}},
      {"0\n31\n4\n2001\n24\n31\n4\n2001\n", 30, 4, 2001, 30, 4, 2001,
       {"line 3: [model_time] start day 31 lies outside 1 to 30 (month 4 of 2001); the run starts at 30.4.2001 0 h",
        "line 7: [model_time] end day 31 lies outside 1 to 30 (month 4 of 2001); the run ends at 30.4.2001 24 h"}},
      // a valid 29 February start stays, whatever the end year
      {"0\n29\n2\n2000\n24\n31\n12\n2001\n", 29, 2, 2000, 31, 12, 2001, {}},
      {"0\n29\n2\n2001\n24\n29\n2\n2004\n", 28, 2, 2001, 29, 2, 2004,
       {"line 3: [model_time] start day 29 lies outside 1 to 28 (month 2 of 2001); the run starts at 28.2.2001 0 h"}},
      {"0\n0\n0\n2001\n24\n40\n2\n2100\n", 1, 1, 2001, 28, 2, 2100,
       {"line 4: [model_time] start month 0 lies outside 1 to 12; the run starts at 1.1.2001 0 h",
        "line 3: [model_time] start day 0 lies outside 1 to 31 (month 1 of 2001); the run starts at 1.1.2001 0 h",
        "line 7: [model_time] end day 40 lies outside 1 to 28 (month 2 of 2100); the run ends at 28.2.2100 24 h"}},
      {"1\n32\n3\n2021\n24\n31\n13\n2021\n", 31, 3, 2021, 31, 12, 2021,
       {"line 3: [model_time] start day 32 lies outside 1 to 31 (month 3 of 2021); the run starts at 31.3.2021 1 h",
        "line 8: [model_time] end month 13 lies outside 1 to 12; the run ends at 31.12.2021 24 h"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    SetupRig rig("[model_time]\n" + c.values);
    rig.setup->OpenControlFile();
    rig.setup->ReadModelTime();
    ModelSettings s;
    rig.setup->HandOverSettings(s);
    EXPECT_EQ(s.startDate, (StepDate{c.sy, c.sm, c.sd, c.values[0] - '0'}));
    EXPECT_EQ(s.endDate, (StepDate{c.ey, c.em, c.ed, 24}));
    const std::string console = rig.Console();
    EXPECT_EQ(kavro_test::Occurrences(console, "[model_time]"), c.warnings.size()) << console;
    for (const std::string& warning : c.warnings)
      EXPECT_NE(console.find("control file " + (rig.dir / "run.ini") + ", " + warning), std::string::npos) << console;
    EXPECT_EQ(kavro_test::Occurrences(rig.Diagnostics(), "level=\"2\""), c.warnings.size());
  }
}

// An end before the start, and an hour past the day (it would roll the date
// over unseen), are refused with the line.
TEST(ModelSettings, ModelTimeThatCannotRunIsRefused) {
  const std::string before = "line 6: [model_time] ends at ";
  struct Case {
    const char* values;
    int code;
    std::string entry;  // after "run.ini, "
  };
  const Case cases[] = {
      // one hour early: the run would still do a step
      {"1\n1\n7\n2021\n0\n1\n7\n2021\n", 17, before + "1.7.2021 0 h, before it starts at 1.7.2021 1 h"},
      {"0\n1\n1\n2021\n24\n31\n12\n20\n", 17, before + "31.12.1920 24 h, before it starts at 1.1.2021 0 h"},
      // both clamped to 30 April, the end at an earlier hour
      {"5\n31\n4\n2001\n0\n40\n4\n2001\n", 17, before + "30.4.2001 0 h, before it starts at 30.4.2001 5 h"},
      {"5\n1\n7\n2021\n5\n1\n7\n2021\n", 0, ""},  // one step
      {"0\n1\n7\n2021\n25\n2\n7\n2021\n", 17, "line 6: [model_time] end hour is 25; it must be 0 to 24"},
      {"-1\n1\n7\n2021\n24\n2\n7\n2021\n", 17, "line 2: [model_time] start hour is -1; it must be 0 to 24"},
      {"24\n1\n7\n2021\n0\n2\n7\n2021\n", 0, ""},
  };
  for (const Case& c : cases) {
    SetupRig rig(std::string("[model_time]\n") + c.values);
    rig.setup->OpenControlFile();
    EXPECT_EQ(CodeOf([&] { rig.setup->ReadModelTime(); }), c.code) << c.values;
    if (c.code != 0) {
      EXPECT_NE(rig.Console().find("error in control file " + (rig.dir / "run.ini") + ", " + c.entry), std::string::npos)
          << rig.Console();
    }
  }
  // behind the preprocessor: the file and line the user edits
  SetupRig copy("[model_time]\n1\n1\n7\n2021\n0\n1\n7\n2021\n");
  ControlFileReader::RecordOrigin(copy.dir / "run.ini", "valley.ini", {0, 4, 6, 7, 8, 9, 13, 14, 15, 16});
  copy.setup->OpenControlFile();
  EXPECT_EQ(CodeOf([&] { copy.setup->ReadModelTime(); }), 17);
  EXPECT_NE(copy.console.str().find("valley.ini, line 13: [model_time] ends at "), std::string::npos)
      << copy.console.str();
}

TEST(ModelSettings, NonFiniteCoordinateIsRefusedWithItsLine) {
  for (const char* value : {"nan", "-inf", "INFINITY"}) {
    std::string text = kGeneral;
    text.replace(text.find("8.25"), 4, value);
    SetupRig rig(text);
    EXPECT_EQ(CodeOf([&] { rig.setup->ReadGeneralSettings(rig.dir / "run.ini"); }), 17) << value;
    const std::string console = rig.console.str();
    // one entry, as for any value outside the line's range
    EXPECT_NE(console.find("run.ini, line 18: [coordinates] longitude is " + std::string(value) +
                           "; it must be -180 to 180"),
              std::string::npos)
        << console;
    EXPECT_EQ(kavro_test::Occurrences(console, "line 18"), 1u) << console;
  }
}

TEST(ModelSettings, SubstepCount) {
  struct Case {
    std::string text;
    int32_t count;
    int code;
  };
  const Case cases[] = {{"[x]\n", 1, 0},
                        {"[soil_surface_groundwater_substeps]\n4\n", 4, 0},
                        {"[soil_surface_groundwater_substeps]\nmany\n", 0, 17},
                        {"[soil_surface_groundwater_substeps]\n0\n", 0, 17}};
  for (const Case& c : cases) {
    SetupRig rig(c.text);
    int32_t count = 0;
    EXPECT_EQ(CodeOf([&] { count = rig.setup->ReadSubstepCount(); }), c.code) << c.text;
    if (c.code == 0) {
      EXPECT_EQ(count, c.count);
    }
  }
}
