// A name the run writes that becomes another file while the run goes on (a
// symbolic or hard link to a user's file put in its place, the output folder
// moved away and made anew) ends the run with code 26 naming the file; the
// other file stays as it was and no lock file is left.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "files/RunFiles.h"
#include "support/ChildProcess.h"
#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test::swapped_output_run_test {
namespace {

namespace fs = std::filesystem;

std::string Tail(const ChildProcess& child) {
  const std::string& out = child.Output();
  return out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
}

// Every lock file below folder.
std::vector<std::string> LockFilesBelow(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.path().filename() == RunFiles::kLockFileName) found.push_back(entry.path().string());
  return found;
}

// The point output of two points, to output/points.txt.
std::string WithPointOutput(const std::string& control) {
  return Replaced(control, "[special_output]\n0       no point output\n$time   time interval in minutes\n",
                  "[special_output]\n1\n$time\nnumfiles=1;\n{\nheader=points;\nfilename=points.txt;\n"
                  "entity{ID=temperature; Symbol=T; Xcoords=3500125,3500375; Ycoords=5202125,5202125;}\n}\n");
}

TEST(SwappedOutput, ANameThatBecameAnotherFileEndsTheRunAndTheOtherFileKeepsItsBytes) {
  const std::string victim = "the user's own table, not the run's\n";
  struct Case {
    const char* what;
    // done at the end of day 1, in the run's folder
    std::function<void(const fs::path&)> swap;
    const char* message;
    std::function<std::string(const std::string&)> control = {};
  };
  const Case cases[] = {
      {"a symbolic link",
       [](const fs::path& dir) {
         fs::create_symlink("../victim.txt", dir / "output/etr.tab.swap");
         fs::rename(dir / "output/etr.tab.swap", dir / "output/etr.tab");
       },
       "the output file output/etr.tab (the statistics \""},
      {"a hard link",
       [](const fs::path& dir) {
         fs::create_hard_link(dir / "victim.txt", dir / "output/etr.tab.swap");
         fs::rename(dir / "output/etr.tab.swap", dir / "output/etr.tab");
       },
       "the output file output/etr.tab (the statistics \""},
      {"a renewed folder",
       [](const fs::path& dir) {
         fs::rename(dir / "output", dir / "output.old");
         fs::create_directory(dir / "output");
       },
       "its folder output is another folder now"},
      // a state grid, written at the end of the run: its claim, not a name no output describes
      {"a state grid as a symbolic link",
       [](const fs::path& dir) {
         fs::create_symlink("../victim.txt", dir / "output/snow_total.asc.swap");
         fs::rename(dir / "output/snow_total.asc.swap", dir / "output/snow_total.asc");
       },
       "the output file output/snow_total.asc (the grid \"snow_storage_total\") is no longer the file this run "
       "writes: it has become a symbolic link"},
      {"the point output as a hard link",
       [](const fs::path& dir) {
         fs::create_hard_link(dir / "victim.txt", dir / "output/points.txt.swap");
         fs::rename(dir / "output/points.txt.swap", dir / "output/points.txt");
       },
       "the output file output/points.txt (the point output \"points\") is no longer the file this run writes: "
       "another file stands under its name",
       WithPointOutput},
  };
  for (const Case& c : cases) {
    TempDir dir;
    MakeCatchment(dir.path().string(), 8, 6, 2, true);
    if (c.control) WriteFile(dir / "valley.ini", c.control(ReadFile(dir / "valley.ini")));
    WriteFile(dir / "victim.txt", victim);
    ChildProcess run(dir.path(), {"valley.ini"}, ChildSetup{.threads = 1, .environment = {{"KAVRO_TEST_PAUSE_AT", "day-end"}}});
    ASSERT_TRUE(run.WaitFor("test pause at day-end")) << c.what << Tail(run);
    ASSERT_TRUE(run.WaitUntilStopped()) << c.what;
    const std::string dayOne = ReadFile(dir / "output/etr.tab");
    c.swap(dir.path());
    run.Signal(SIGCONT);
    EXPECT_EQ(run.Wait(), 26) << c.what << Tail(run);
    EXPECT_NE(run.Output().find(c.message), std::string::npos) << c.what << Tail(run);
    EXPECT_NE(run.Output().find("is no longer the file this run writes"), std::string::npos) << c.what << Tail(run);
    // one entry, not one more from the writer's end
    EXPECT_EQ(Occurrences(run.Output(), "is no longer the file this run writes"), 1u) << c.what << Tail(run);
    EXPECT_EQ(ReadFile(dir / "victim.txt"), victim) << c.what;
    if (fs::exists(dir / "output.old")) {
      // the moved folder keeps the first day, the new one gets nothing
      EXPECT_EQ(ReadFile(dir / "output.old/etr.tab"), dayOne) << c.what;
      EXPECT_TRUE(fs::is_empty(dir / "output")) << c.what;
    }
    EXPECT_EQ(LockFilesBelow(dir.path()), std::vector<std::string>{}) << c.what;
  }
}

// The case folder moved (renamed) at the end of day 1: the next write ends
// the run with code 26 naming the folder, its old and its new name, not a
// name the set-up never claimed. The diagnostics file moved away and another
// file put under its name: the run ends as it would, its entries go on into
// the moved file, and the console's last line says so; the other file keeps
// its bytes.
TEST(SwappedOutput, AMovedCaseFolderOrDiagnosticsFileIsNamedAsWhatItIs) {
  for (const bool caseFolder : {true, false}) {
    const std::string what = caseFolder ? "the case folder" : "the diagnostics file";
    TempDir dir;
    const fs::path home = dir.path(), moved = home.string() + ".moved";
    MakeCatchment(home.string(), 8, 6, 2, true);
    ChildProcess run(home, {"valley.ini"}, ChildSetup{.threads = 1, .environment = {{"KAVRO_TEST_PAUSE_AT", "day-end"}}});
    ASSERT_TRUE(run.WaitFor("test pause at day-end")) << what << Tail(run);
    ASSERT_TRUE(run.WaitUntilStopped()) << what;
    const std::string notes = "my notes\n";
    if (caseFolder) {
      fs::rename(home, moved);
    } else {
      fs::rename(home / "Kavro_Diag.xml", home / "moved.xml");
      WriteFile(home / "Kavro_Diag.xml", notes);
    }
    run.Signal(SIGCONT);
    const int code = run.Wait();
    if (caseFolder) {
      fs::rename(moved, home);
      EXPECT_EQ(code, 26) << Tail(run);
      const std::string entry = "the folder " + (fs::canonical(home) / "output").string() +
                                " of the output file output/";
      EXPECT_NE(run.Output().find(entry), std::string::npos) << Tail(run);
      EXPECT_NE(run.Output().find(" was renamed or moved while the run wrote into it: it is now " +
                                  (fs::canonical(home).string() + ".moved/output")),
                std::string::npos)
          << Tail(run);
      EXPECT_EQ(run.Output().find("no output of this run is described"), std::string::npos) << Tail(run);
      EXPECT_EQ(LockFilesBelow(home), std::vector<std::string>{});
      continue;
    }
    EXPECT_EQ(code, 0) << Tail(run);
    EXPECT_EQ(ReadFile(home / "Kavro_Diag.xml"), notes);
    const std::string warning = "the diagnostics file Kavro_Diag.xml was moved away, replaced or removed during the "
                                "run: the entries of this run went on into the file it was, which no longer stands "
                                "under that name, and what stands there now is left as it is";
    EXPECT_TRUE(run.Output().ends_with(warning + "\n")) << Tail(run);
    const std::string diag = ReadFile(home / "moved.xml");
    EXPECT_NE(diag.find("<line level=\"2\" description= \"" + warning + "\"/>"), std::string::npos);
    EXPECT_TRUE(ValidatesAgainstPiDiag(home / "moved.xml"));
  }
}

// An output that is a named pipe is opened once, at its first write: the
// state manifest at the end of the run. Its name swapped for a link to a
// user's file, a hard link of one or another pipe before then, the run ends
// with code 26 naming it, and the user's file keeps its bytes.
TEST(SwappedOutput, APipeOutputThatBecameAnotherFileBeforeItsFirstWriteEndsTheRun) {
  const std::string victim = "the user's own table, not the run's\n";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> swap;
    const char* why;
  };
  const fs::path manifest = "output/state_manifest.txt";
  const Case cases[] = {
      {"a symbolic link", [&](const fs::path& dir) { fs::create_symlink("../victim.txt", dir / "swap"); },
       "it has become a symbolic link"},
      {"a hard link", [&](const fs::path& dir) { fs::create_hard_link(dir / "victim.txt", dir / "swap"); },
       "another file stands under its name"},
      {"another pipe", [&](const fs::path& dir) { ASSERT_EQ(::mkfifo((dir / "swap").c_str(), 0644), 0); },
       "another file stands under its name"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    MakeCatchment(dir.path().string(), 8, 6, 1, true);
    WriteFile(dir / "victim.txt", victim);
    ASSERT_EQ(::mkfifo((dir.path() / manifest).c_str(), 0644), 0);
    ChildProcess run(dir.path(), {"valley.ini", "-diaglevel:WARNING"},
                     ChildSetup{.threads = 1, .environment = {{"KAVRO_TEST_PAUSE_AT", "states"}}});
    ASSERT_TRUE(run.WaitFor("test pause at states")) << c.what << Tail(run);
    ASSERT_TRUE(run.WaitUntilStopped()) << c.what;
    c.swap(dir.path());
    fs::rename(dir.path() / "swap", dir.path() / manifest);
    run.Signal(SIGCONT);
    EXPECT_EQ(run.Wait(), 26) << c.what << Tail(run);
    EXPECT_NE(run.Output().find("the output file output/state_manifest.txt (the state manifest) is no longer the file "
                                "this run writes: " +
                                std::string(c.why)),
              std::string::npos)
        << c.what << Tail(run);
    EXPECT_EQ(ReadFile(dir / "victim.txt"), victim) << c.what;
    EXPECT_EQ(LockFilesBelow(dir.path()), std::vector<std::string>{}) << c.what;
  }
}

// A state swapped for a link to a user's file, or a hard link of one, once
// it is written (a grid, a stack) or before (the storage file, written last):
// the run ends with code 26 naming it, the user's file keeps its bytes and no
// manifest vouches for what stands under the name.
TEST(SwappedOutput, AStateThatBecameAnotherFileIsListedInNoManifest) {
  const std::string victim = "the user's own grid, not the run's\n";
  struct Case {
    const char* state;  // in the output folder
    bool hardLink;
    const char* why;
  };
  const Case cases[] = {
      {"snow_total.asc", false, "it has become a symbolic link"},
      {"soil_theta.stk", true, "another file stands under its name"},
      {"state.txt_0", false, "it has become a symbolic link"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    MakeCatchment(dir.path().string(), 8, 6, 1, true);
    WriteFile(dir / "victim.txt", victim);
    ChildProcess run(dir.path(), {"valley.ini", "-diaglevel:WARNING"},
                     ChildSetup{.threads = 1, .environment = {{"KAVRO_TEST_PAUSE_AT", "states"}}});
    ASSERT_TRUE(run.WaitFor("test pause at states")) << c.state << Tail(run);
    ASSERT_TRUE(run.WaitUntilStopped()) << c.state;
    const fs::path state = dir.path() / "output" / c.state, swap = dir.path() / "output/swap";
    if (c.hardLink)
      fs::create_hard_link(dir / "victim.txt", swap);
    else
      fs::create_symlink("../victim.txt", swap);
    fs::rename(swap, state);
    run.Signal(SIGCONT);
    EXPECT_EQ(run.Wait(), 26) << c.state << Tail(run);
    EXPECT_EQ(Occurrences(run.Output(), "the output file output/" + std::string(c.state) + " ("), 1u)
        << c.state << Tail(run);
    EXPECT_NE(run.Output().find("is no longer the file this run writes: " + std::string(c.why)), std::string::npos)
        << c.state << Tail(run);
    EXPECT_EQ(ReadFile(dir / "victim.txt"), victim) << c.state;
    EXPECT_EQ(fs::is_symlink(state), !c.hardLink) << c.state;
    EXPECT_FALSE(fs::exists(dir.path() / "output/state_manifest.txt")) << c.state;
    EXPECT_EQ(RunLeftovers(dir.path()), std::vector<std::string>{}) << c.state;
  }
}

// "-diagfile:" naming a user's table: the diagnostics are held beside it and
// take its name once the set-up has found it none of the run's files, only
// over the file found there at the start. A link to another file or another
// file put under the name meanwhile stays, the file it leads to keeps its
// bytes, and the diagnostics go to Kavro_Diag.xml, as a WARNING says.
TEST(SwappedOutput, TheDiagnosticsTakeTheirNameOnlyOverTheFileFoundThereAtTheStart) {
  const std::string table = "a table of the user's\n", victim = "the user's own notes\n";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> swap;  // makes "swap", which then takes the name
    bool placed;                                // the diagnostics take the name
    bool link;                                  // the name is a link afterwards
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&) {}, true, false},
      {"a symbolic link to the user's file",
       [](const fs::path& dir) { fs::create_symlink("victim.txt", dir / "swap"); }, false, true},
      {"another file", [](const fs::path& dir) { WriteFile((dir / "swap").string(), "another table\n"); }, false,
       false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    MakeCatchment(dir.path().string(), 8, 6, 1, true);
    WriteFile(dir / "d.xml", table);
    WriteFile(dir / "victim.txt", victim);
    ChildProcess run(dir.path(), {"valley.ini", "-diagfile:d.xml", "-diaglevel:WARNING"},
                     ChildSetup{.threads = 1, .environment = {{"KAVRO_TEST_PAUSE_AT", "before-commit"}}});
    ASSERT_TRUE(run.WaitFor("test pause at before-commit")) << c.what << Tail(run);
    ASSERT_TRUE(run.WaitUntilStopped()) << c.what;
    c.swap(dir.path());
    const bool swapped = fs::exists(fs::symlink_status(dir.path() / "swap"));
    const std::string standing = swapped ? ReadFile(dir / "swap") : table;
    if (swapped) fs::rename(dir.path() / "swap", dir.path() / "d.xml");
    run.Signal(SIGCONT);
    EXPECT_EQ(run.Wait(), 0) << c.what << Tail(run);
    EXPECT_EQ(ReadFile(dir / "victim.txt"), victim) << c.what;
    const fs::path diagnostics = dir.path() / (c.placed ? "d.xml" : "Kavro_Diag.xml");
    std::string report;
    EXPECT_TRUE(ValidatesAgainstPiDiag(diagnostics.string(), &report)) << c.what << report;
    EXPECT_NE(ReadFile(diagnostics.string()).find("Kavro finished at"), std::string::npos) << c.what;
    if (!c.placed) {
      EXPECT_EQ(ReadFile(dir / "d.xml"), standing) << c.what;
      EXPECT_EQ(fs::is_symlink(dir.path() / "d.xml"), c.link) << c.what;
      EXPECT_NE(run.Output().find("the diagnostics are in Kavro_Diag.xml"), std::string::npos) << c.what;
    }
    EXPECT_EQ(RunLeftovers(dir.path()), std::vector<std::string>{}) << c.what;
  }
}

// The run's log is a courtesy: swapped for a link to a user's file or to a
// folder, or a hard link of a user's file, during the set-up (its lines still
// held) or at the end of day 1, it gets nothing more and is given up with one
// WARNING naming it, and the run ends as it would without it.
TEST(SwappedOutput, TheRunsLogThatBecameALinkIsGivenUp) {
  const std::string victim = "the user's own notes, not the run's\n";
  struct Case {
    const char* point;  // where the log is swapped
    const char* what;
    std::function<void(const fs::path&)> make;  // makes "modell_0.log.swap" in the run's folder
  };
  const Case cases[] = {
      {"day-end", "a symbolic link", [](const fs::path& dir) { fs::create_symlink("victim.txt", dir / "modell_0.log.swap"); }},
      {"before-commit", "a symbolic link",
       [](const fs::path& dir) { fs::create_symlink("victim.txt", dir / "modell_0.log.swap"); }},
      {"before-commit", "a hard link",
       [](const fs::path& dir) { fs::create_hard_link(dir / "victim.txt", dir / "modell_0.log.swap"); }},
      {"before-commit", "a symbolic link to a folder",
       [](const fs::path& dir) { fs::create_symlink("notes", dir / "modell_0.log.swap"); }},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.what) + " at " + c.point;
    TempDir dir;
    MakeCatchment(dir.path().string(), 8, 6, 2, true);
    WriteFile(dir / "victim.txt", victim);
    fs::create_directory(dir.path() / "notes");
    ChildProcess run(dir.path(), {"valley.ini"},
                     ChildSetup{.threads = 1, .environment = {{"KAVRO_TEST_PAUSE_AT", c.point}}});
    ASSERT_TRUE(run.WaitFor(std::string("test pause at ") + c.point)) << what << Tail(run);
    ASSERT_TRUE(run.WaitUntilStopped()) << what;
    c.make(dir.path());
    const bool link = fs::is_symlink(dir.path() / "modell_0.log.swap");
    fs::rename(dir.path() / "modell_0.log.swap", dir.path() / "modell_0.log");
    do run.Signal(SIGCONT);
    while (run.WaitUntilStopped());
    EXPECT_EQ(run.Wait(), 0) << what << Tail(run);
    EXPECT_EQ(Occurrences(run.Output(), "WARNING: the run's log modell_0.log cannot take its notes (it is no longer "
                                        "the file this run writes"),
              1u)
        << what << Tail(run);
    EXPECT_EQ(Occurrences(run.Output(), "the run's log modell_0.log cannot take"), 1u) << what << Tail(run);
    EXPECT_EQ(run.Output().find("two outputs"), std::string::npos) << what << Tail(run);
    EXPECT_EQ(ReadFile(dir / "victim.txt"), victim) << what;
    EXPECT_TRUE(fs::is_empty(dir.path() / "notes")) << what;
    // left as the user put it
    EXPECT_EQ(fs::is_symlink(dir.path() / "modell_0.log"), link) << what;
    if (!link) {
      EXPECT_EQ(fs::hard_link_count(dir.path() / "victim.txt"), 2u) << what;
    }
    EXPECT_EQ(LockFilesBelow(dir.path()), std::vector<std::string>{}) << what;
  }
}

}  // namespace
}  // namespace kavro_test::swapped_output_run_test
