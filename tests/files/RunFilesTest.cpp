#include "files/OutputFile.h"
#include "files/RunFiles.h"
#include "files/StdioFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>

#include "base/LongPath.h"
#include "core/ModelError.h"
#include "support/TestSupport.h"

using kavro_test::CodeOf;
using kavro_test::ReadFile;
using kavro_test::TempDir;
using kavro_test::WriteFile;

namespace {

struct Outputs {
  TempDir dir;
  std::ostringstream console;
  DiagnosticsLog log{dir / "diag.xml", kDebug, console};
  std::filesystem::path previous = std::filesystem::current_path();
  Outputs() {
    std::filesystem::create_directories(dir.path() / "out/sub");
    std::filesystem::current_path(dir.path());
  }
  ~Outputs() { std::filesystem::current_path(previous); }
};

std::vector<std::string> Entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Claims path for the statistics "a" and opens it as the set-up does.
std::FILE* CreateOutputFileFor(RunFiles& outputs, const std::string& path) {
  return outputs.Open(path, "the statistics \"a\"").OpenStream("w");
}

}  // namespace

// One file, however it is named, written by two uses: code 26 and an entry
// naming the file and both uses. The same use may claim its file again.
TEST(RunFiles, TwoUsesOfOneFileAreRefused) {
  struct Case {
    std::string first, second;
    bool clash;
  };
  Outputs o;
  const std::string absolute = (o.dir.path() / "out/a.tab").string();
  std::filesystem::create_directory_symlink(o.dir.path() / "out", o.dir.path() / "link");
  const Case cases[] = {
      {"out/a.tab", "out/a.tab", true},       {"out/a.tab", "out/./a.tab", true},
      {"out/a.tab", "out/sub/../a.tab", true}, {"out/a.tab", absolute, true},
      {"out/a.tab", "link/a.tab", true},       {"out/a.tab", "out/b.tab", false},
      {"out/a.tab", "out/sub/a.tab", false},   {"out/a.tab", "out/a.tab.bak", false},
  };
  for (const Case& c : cases) {
    RunFiles outputs(o.log);
    outputs.Claim(c.first, "the statistics \"direct flow\"");
    outputs.Claim(c.first, "the statistics \"direct flow\"");
    const size_t before = o.console.str().size();
    EXPECT_EQ(CodeOf([&] { outputs.Claim(c.second, "the grid \"interflow\""); }), c.clash ? 26 : 0) << c.second;
    const std::string entry = o.console.str().substr(before);
    if (c.clash) {
      EXPECT_NE(entry.find("two outputs of this run are written to one file, " + c.second +
                           ": the statistics \"direct flow\" and the grid \"interflow\""),
                std::string::npos)
          << entry;
    }
  }
}

// Files made during the set-up replace the earlier ones only on Commit; a
// set-up that fails leaves them, and nothing of its own, behind.
TEST(RunFiles, SetUpFilesReplaceTheEarlierOnesOnlyOnCommit) {
  for (const bool commit : {true, false}) {
    Outputs o;
    WriteFile(o.dir / "out/a.tab", "earlier run\n");
    {
      RunFiles outputs(o.log);
      SetCurrentRunFiles(&outputs);
      std::FILE* file = OutputFile::Claim("out/a.tab", "the statistics \"a\"").OpenStream("w");
      ASSERT_NE(file, nullptr);
      std::fputs("header\n", file);
      std::fclose(file);
      file = OutputFile::Open("out/b.grid", "the grid \"b\"").OpenStream("w");
      std::fputs("grid\n", file);
      std::fclose(file);
      EXPECT_EQ(ReadFile(o.dir / "out/a.tab"), "earlier run\n");
      // one temporary name per file, however often its handle is asked for
      file = OutputFile::Open("out/a.tab", "the statistics \"a\"").OpenStream("a");
      std::fclose(file);
      const std::string process = std::to_string(getpid());
      EXPECT_EQ(Entries(o.dir.path() / "out"),
                (std::vector<std::string>{".a.tab.kavro-" + process, ".b.grid.kavro-" + process,
                                          RunFiles::kLockFileName, "a.tab", "sub"}));
      if (commit) {
        outputs.Commit();
        EXPECT_EQ(OutputFile::Open("out/a.tab", "the statistics \"a\"").Append("1\t2\n"), AppendResult::kWritten);
      }
      SetCurrentRunFiles(nullptr);
    }
    if (commit) {
      EXPECT_EQ(ReadFile(o.dir / "out/a.tab"), "header\n1\t2\n");
      EXPECT_EQ(ReadFile(o.dir / "out/b.grid"), "grid\n");
      EXPECT_EQ(Entries(o.dir.path() / "out"), (std::vector<std::string>{"a.tab", "b.grid", "sub"}));
    } else {
      EXPECT_EQ(ReadFile(o.dir / "out/a.tab"), "earlier run\n");
      EXPECT_EQ(Entries(o.dir.path() / "out"), (std::vector<std::string>{"a.tab", "sub"}));
    }
  }
}

// Another process holding the folder's lock: code 26 naming the folder and
// that process. Once it is gone, its lock file blocks nothing.
TEST(RunFiles, FolderHeldByAnotherProcessIsRefusedUntilItEnds) {
  Outputs o;
  const std::string lockFile = (o.dir.path() / "out" / RunFiles::kLockFileName).string();
  int held[2], release[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t other = fork();
  if (other == 0) {
    close(held[0]);
    close(release[1]);
    const int descriptor = open(lockFile.c_str(), O_RDWR | O_CREAT, 0644);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const char ok = descriptor >= 0 && fcntl(descriptor, F_SETLK, &lock) == 0 ? 'y' : 'n';
    if (write(held[1], &ok, 1) != 1) _exit(1);
    char ignored;
    while (read(release[0], &ignored, 1) > 0) {
    }
    _exit(0);
  }
  close(held[1]);
  close(release[0]);
  char ok = 0;
  ASSERT_EQ(read(held[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  {
    RunFiles outputs(o.log);
    EXPECT_EQ(CodeOf([&] { outputs.Claim("out/a.tab", "the statistics \"a\""); }), 26);
    EXPECT_NE(o.console.str().find("the output folder " + std::filesystem::canonical(o.dir.path() / "out").string() +
                                   " is in use by another run (process " + std::to_string(other) + ")"),
              std::string::npos)
        << o.console.str();
  }
  close(release[1]);
  int status = 0;
  waitpid(other, &status, 0);
  close(held[0]);
  ASSERT_TRUE(std::filesystem::exists(lockFile));
  {
    RunFiles outputs(o.log);
    EXPECT_EQ(CodeOf([&] { outputs.Claim("out/a.tab", "the statistics \"a\""); }), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(lockFile)) << "a run removes its lock file when it ends";
}

// A run started in a folder whose absolute name is past PATH_MAX claims its
// files there as anywhere: one file named two ways (through a link) is one,
// and its folder is locked, through descriptors, until the run ends.
TEST(RunFiles, ClaimsAndLocksServePastPathMax) {
  Outputs o;
  const std::filesystem::path deep = kavro_test::MakeDeepFolder(o.dir.path(), 4300);
  const int folder = longpath::OpenFolder(deep.string());
  ASSERT_GE(folder, 0);
  ASSERT_EQ(mkdirat(folder, "out", 0755), 0);
  ASSERT_EQ(symlinkat("out", folder, "link"), 0);
  ASSERT_EQ(fchdir(folder), 0);
  const auto locked = [&] {
    struct stat lock {};
    return fstatat(folder, (std::string("out/") + RunFiles::kLockFileName).c_str(), &lock, 0) == 0;
  };
  {
    RunFiles outputs(o.log);
    EXPECT_EQ(RunFiles::FileKey("link/../out/./a.tab"), (deep / "out/a.tab").string());
    EXPECT_EQ(CodeOf([&] { outputs.Claim("out/a.tab", "the statistics \"a\""); }), 0);
    EXPECT_TRUE(locked());
    EXPECT_EQ(CodeOf([&] { outputs.Claim("link/a.tab", "the grid \"b\""); }), 26);
    EXPECT_NE(o.console.str().find("two outputs of this run are written to one file, link/a.tab"), std::string::npos)
        << o.console.str().substr(0, 300);
  }
  EXPECT_FALSE(locked()) << "a run removes its lock file when it ends";
  close(folder);
}

// An output that is a pipe (or a device) needs no lock: it mixes nothing of two runs.
TEST(RunFiles, AnOutputOnAPipeLocksNoFolder) {
  Outputs o;
  ASSERT_EQ(mkfifo((o.dir.path() / "out/sub/pipe").c_str(), 0644), 0);
  RunFiles outputs(o.log);
  EXPECT_EQ(CodeOf([&] { outputs.Claim("out/sub/pipe", "the statistics \"a\""); }), 0);
  EXPECT_FALSE(std::filesystem::exists(o.dir.path() / "out/sub" / RunFiles::kLockFileName));
}

// A pipe (or a device) named as an output is written into as it is during
// the set-up as after it: a temporary name renamed over it would make it a
// file, and no lock or temporary file is made beside it.
TEST(RunFiles, AnOutputOnAPipeKeepsItsNameDuringTheSetUp) {
  Outputs o;
  const std::string pipe = (o.dir.path() / "out/sub/pipe.tab").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  {
    RunFiles outputs(o.log);
    EXPECT_EQ(CodeOf([&] { outputs.Claim("out/sub/pipe.tab", "the statistics \"a\""); }), 0);
    EXPECT_TRUE(outputs.Open("out/sub/pipe.tab", "the statistics \"a\"").InPlace());
    EXPECT_TRUE(RunFiles::IsWrittenInPlace(pipe));
    EXPECT_FALSE(RunFiles::IsWrittenInPlace(o.dir.path() / "out"));
    outputs.Commit();
    EXPECT_EQ(Entries(o.dir.path() / "out/sub"), std::vector<std::string>{"pipe.tab"});
  }
  struct stat status {};
  ASSERT_EQ(stat(pipe.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

// An output named as the lock file would go with the lock at the end of the
// run: code 26 naming it, before anything is written.
TEST(RunFiles, AnOutputNamedAsTheLockFileIsRefused) {
  for (const std::string path : {"out/.kavro.lock", "out/sub/../.kavro.lock", ".kavro.lock"}) {
    Outputs o;
    RunFiles outputs(o.log);
    EXPECT_EQ(CodeOf([&] { outputs.Claim(path, "the statistics \"a\""); }), 26) << path;
    EXPECT_NE(o.console.str().find("the output file " + path + " (the statistics \"a\") has the name of the lock "
                                   "file .kavro.lock"),
              std::string::npos)
        << o.console.str();
    EXPECT_EQ(CodeOf([&] { outputs.ClaimRunFile(path, "the diagnostics file"); }), 26) << path;
  }
}

// An output on a file the run reads ends the set-up with code 26 naming the
// file, what is read there and the output, whichever is claimed first; a
// state read and written again by its keeper under its name is no clash.
TEST(RunFiles, OutputOnAFileTheRunReadsIsRefusedUnlessTheSameState) {
  const int keeper = 0, other = 0;
  struct Case {
    const char* what;
    RunFiles::State read, written;
    bool outputFirst;
    bool clash;
  };
  const Case cases[] = {
      {"an input, output claimed later", {}, {}, false, true},
      {"an input, output claimed first", {}, {}, true, true},
      {"the same state", {&keeper, "a.asc"}, {&keeper, "a.asc"}, false, false},
      {"the same state, output claimed first", {&keeper, "a.asc"}, {&keeper, "a.asc"}, true, false},
      {"a state of another keeper", {&keeper, "a.asc"}, {&other, "a.asc"}, false, true},
      {"a state under another name", {&keeper, "a.asc"}, {&keeper, "../out/a.asc"}, false, true},
      {"the storage file, any keeper", {&keeper, "state.txt_0"}, {nullptr, "state.txt_0"}, false, false},
      {"a state read, no state written", {&keeper, "a.asc"}, {}, false, true},
  };
  for (const Case& c : cases) {
    Outputs o;
    RunFiles outputs(o.log);
    const auto output = [&] { outputs.Claim("out/sub/../a.asc", "the grid \"interception\"", c.written); };
    const auto input = [&] { outputs.ClaimInput("out/a.asc", "the elevation model", c.read); };
    if (c.outputFirst) {
      ASSERT_EQ(CodeOf(output), 0) << c.what;
    }
    EXPECT_EQ(CodeOf(input), c.outputFirst && c.clash ? 26 : 0) << c.what;
    if (!c.outputFirst) {
      EXPECT_EQ(CodeOf(output), c.clash ? 26 : 0) << c.what;
    }
    const std::string entry = "an output of this run would replace a file the run reads, out/" +
                              std::string(c.outputFirst ? "" : "sub/../") +
                              "a.asc: the elevation model and the grid \"interception\"";
    EXPECT_EQ(o.console.str().find(entry) != std::string::npos, c.clash)
        << c.what << o.console.str();
  }
}

// The run's own files (its log, the diagnostics file) lock no folder, clash
// with an output like outputs do, and with a read; once the set-up is over a
// read is still checked but no longer kept.
TEST(RunFiles, RunFilesAndReadsAfterTheSetUp) {
  Outputs o;
  {
    RunFiles outputs(o.log);
    outputs.ClaimRunFile("out/modell_0.log", "the run's log");
    EXPECT_FALSE(std::filesystem::exists(o.dir.path() / "out" / RunFiles::kLockFileName));
    EXPECT_EQ(CodeOf([&] { outputs.Claim("out/./modell_0.log", "the statistics \"a\""); }), 26);
    EXPECT_NE(o.console.str().find("two outputs of this run are written to one file, out/./modell_0.log: the run's "
                                   "log and the statistics \"a\""),
              std::string::npos);
    EXPECT_EQ(CodeOf([&] { outputs.ClaimInput("out/modell_0.log", "the control file"); }), 26);
  }
  RunFiles outputs(o.log);
  outputs.Claim("out/a.tab", "the statistics \"a\"");
  outputs.Commit();
  EXPECT_EQ(CodeOf([&] { outputs.ClaimInput("out/b.asc", "a grid read by snow_model"); }), 0);
  EXPECT_EQ(CodeOf([&] { outputs.Claim("out/a.tab", "the statistics \"a\""); }), 0);
  EXPECT_EQ(CodeOf([&] { outputs.ClaimInput("out/a.tab", "a grid read by snow_model"); }), 26);
  // once the set-up is over no name is added: one it did not describe is refused
  const size_t before = o.console.str().size();
  EXPECT_EQ(CodeOf([&] { outputs.Claim("out/b.asc", "the statistics \"b\""); }), 26);
  EXPECT_NE(o.console.str().find("no output of this run is described by the name out/b.asc: the statistics \"b\"",
                                 before),
            std::string::npos);
}

// A temporary set-up file is ".<name>.kavro-<process>" (with ".part" while
// a writer fills it), a held diagnostics file ".<name>.kavro-diag-<process>";
// a run removes those of processes that no longer run from the folders it
// writes to, and leaves those of live ones (a run still setting up) and other
// files alone; the diagnostics a run that ended said were there it takes out
// of hiding (their name without the dot), never removes.
TEST(RunFiles, TemporaryFilesOfDeadProcessesAreRemoved) {
  struct Name {
    std::string name;
    long process;
    bool diagnostics;
  };
  const Name names[] = {
      {".a.tab.kavro-123", 123, false},      {".wq_table.001.kavro-7", 7, false}, {"a.tab.kavro-123", 0, false},
      {".a.tab.kavro-", 0, false},           {".a.tab.kavro-12x", 0, false},      {".kavro-123", 0, false},
      {".a.tab.part", 0, false},             {".a.kavro-1.tab", 0, false},        {".a.tab.kavro-123.part", 123, false},
      {".a.tab.kavro-123.part.part", 0, false}, {".d.xml.kavro-diag-55", 55, true}, {".d.xml.kavro-diag-", 0, false},
      {".d.xml.kavro-diag-55.part", 0, false},  {".d.xml.kavro-dia-55", 0, false},
  };
  for (const Name& n : names) {
    bool diagnostics = !n.diagnostics;
    EXPECT_EQ(RunFiles::TemporaryNameProcess(n.name, &diagnostics), n.process) << n.name;
    if (n.process != 0) EXPECT_EQ(diagnostics, n.diagnostics) << n.name;
  }

  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  Outputs o;
  const auto temporary = [](const std::string& name, long process) {
    return "." + name + ".kavro-" + std::to_string(process);
  };
  // the names this run's outputs take
  const std::string held = ".d.xml.kavro-diag-" + std::to_string(dead);
  const std::vector<std::string> stale = {temporary("a.tab", dead), temporary("b.asc", dead),
                                          temporary("c.asc", dead) + ".part", held};
  // a live process's, announced held diagnostics files (shown), and names no output of this run takes
  const std::vector<std::string> kept = {temporary("a.tab", getpid()), temporary("b.asc", getppid()), "e.tab",
                                         ".a.tab.part", ".f.xml.kavro-diag-" + std::to_string(dead),
                                         ".g.xml.kavro-diag-" + std::to_string(dead), temporary("notes", dead),
                                         temporary("e.tab", dead)};
  const std::vector<std::string> shown = {kept[4], kept[5]};
  for (const std::string folder : {"out", "."})
    for (const auto& list : {stale, kept})
      for (const std::string& name : list) WriteFile(o.dir / (folder + "/" + name), "left\n");
  // a run killed outright leaves its held diagnostics open-ended; one that ended said where they are
  const std::string head = "<?xml version='1.0' encoding='UTF-8'?>\n<Diag version=\"1.2\">\n";
  for (const std::string folder : {"out", "."}) {
    WriteFile(o.dir / (folder + "/" + held), head + "\t<line level=\"4\" description= \"reading\"/>\n</Diag>\n");
    WriteFile(o.dir / (folder + "/" + kept[4]),
              head + "\t<line level=\"3\" description= \"Kavro finished at 2024-01-01T00:00:00\"/>\n</Diag>\n");
    WriteFile(o.dir / (folder + "/" + kept[5]),
              head + "\t<line level=\"0\" description= \"SIGTERM" + DiagnosticsLog::kSignalEntryMark +
                  ": the run ends\"/>\n</Diag>\n");
  }
  {
    RunFiles outputs(o.log);
    for (const std::string folder : {"out/", ""}) {
      outputs.Claim(folder + "a.tab", "the statistics \"a\"");
      outputs.Claim(folder + "b.asc", "the grid \"b\"");
      outputs.Claim(folder + "c.asc", "the grid \"c\"");
      for (const std::string name : {"d.xml", "f.xml", "g.xml"}) outputs.ClaimRunFile(folder + name, "a run file");
    }
    // left until every name of the run is known
    for (const std::string& name : stale) EXPECT_TRUE(std::filesystem::exists(o.dir / ("out/" + name))) << name;
    const size_t before = o.console.str().size();
    outputs.Commit();
    for (const std::string folder : {"out", "."}) {
      for (const std::string& name : stale) {
        EXPECT_FALSE(std::filesystem::exists(o.dir / (folder + "/" + name))) << name;
        EXPECT_NE(o.console.str().find(name, before), std::string::npos) << name;
      }
      for (const std::string& name : kept) {
        const bool hidden = std::find(shown.begin(), shown.end(), name) == shown.end();
        EXPECT_EQ(std::filesystem::exists(o.dir / (folder + "/" + name)), hidden) << name;
        if (!hidden) {
          EXPECT_NE(ReadFile(o.dir / (folder + "/" + name.substr(1))).find("</Diag>"), std::string::npos) << name;
          EXPECT_NE(o.console.str().find(name.substr(1) + " are now ", before), std::string::npos) << name;
        }
      }
    }
    EXPECT_NE(o.console.str().find("INFO: removed ", before), std::string::npos);
  }
}

// What a signal handler removes during a set-up: the files under temporary
// names, those a writer still fills ("<temporary name>.part") and the lock
// files; after the commit the lock files only (a run ended at once leaves
// none), and a "<name>.part" a writer is filling then.
TEST(RunFiles, PendingFilesRemovedForASignalUntilTheCommit) {
  for (const bool commit : {false, true}) {
    Outputs o;
    WriteFile(o.dir / "out/a.tab", "earlier run\n");
    RunFiles outputs(o.log);
    std::FILE* file = CreateOutputFileFor(outputs, "out/a.tab");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    // a grid half written
    const OutputFile b = outputs.Open("out/b.asc", "the grid \"b\"");
    const int part = b.BeginReplace();
    ASSERT_GE(part, 0);
    ASSERT_EQ(write(part, "half a grid", 11), 11);
    close(part);
    if (commit) {
      b.AbandonReplace();
      outputs.Commit();
    }
    StdioFile grid;
    if (commit) {
      ASSERT_TRUE(grid.OpenReplacing(outputs.Open("out/b.asc", "the grid \"b\""), "w"));
      ASSERT_TRUE(std::filesystem::exists(o.dir / "out/b.asc.part"));
    }
    RunFiles::RemovePendingFilesNow();
    EXPECT_EQ(Entries(o.dir.path() / "out"), (std::vector<std::string>{"a.tab", "sub"}));
    EXPECT_EQ(ReadFile(o.dir / "out/a.tab"), commit ? "" : "earlier run\n");
  }
}
