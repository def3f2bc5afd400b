#include "core/DiagnosticsLog.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <sstream>

#include "core/ModelError.h"
#include "support/TestSupport.h"

using kavro_test::CodeOf;
using kavro_test::DeviceNode;
using kavro_test::MakeDeviceNode;
using kavro_test::ReadFile;
using kavro_test::TempDir;

namespace {

// The entry lines of a finished file, without head, start and finish lines.
std::vector<std::string> EntryLines(const std::string& content) {
  std::vector<std::string> lines;
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("\t<line", 0) != 0) continue;
    if (line.find("Kavro start at") != std::string::npos || line.find("Kavro finished at") != std::string::npos)
      continue;
    lines.push_back(line);
  }
  return lines;
}

struct LogFixture {
  TempDir dir;
  std::ostringstream console;
  std::string file = dir / "diag.xml";
  DiagnosticsLog log;
  explicit LogFixture(int32_t level = kDebug) : log(file, level, console) {}
  std::vector<std::string> Finish() {
    log.Finish();
    return EntryLines(ReadFile(file));
  }
};

}  // namespace

TEST(DiagnosticsLogEscape, Table) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"a<b&c\"d\"e'f'g\nh", "a&lt;b&amp;c&quot;d&quot;e&apos;f&apos;g;h"},
      {"&lt;", "&amp;lt;"},
      {"-----", "--"},
      {"a---b--c-d", "a--b--c-d"},
      {"x>y", "x&gt;y"},
      {std::string("bad\xff\xfe utf8"), "bad?? utf8"},
      {std::string("ctl\x01\x1f"), "ctl??"},
      {"tab\there", "tab\there"},
      {"gr\xc3\xbc\xc3\x9f" "e", "gr\xc3\xbc\xc3\x9f" "e"},
      {std::string("trunc\xc3"), "trunc?"},
      {std::string("surrogate\xed\xa0\x80"), "surrogate???"},
      {std::string("nonchar\xef\xbf\xbf\xef\xbf\xbd"), "nonchar???\xef\xbf\xbd"},
  };
  for (const Case& c : cases) EXPECT_EQ(DiagnosticsLog::EscapeForXml(c.in), c.out) << c.in;
}

TEST(DiagnosticsLog, EntriesLevelsAndConsole) {
  LogFixture f;
  f.log << "INFO: run " << 12 << " of " << 2.5 << "[end-entry]";
  f.log << "write " << std::string("a<b.txt") << "[end-entry]";
  f.log << 7 << " starts with a number" << "[end-entry]";
  f.log << "WARNING: first" << "INFO: second" << "[end-entry]";
  f.log << "[end-entry]";
  const auto lines = f.Finish();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "\t<line level=\"3\" description= \"run 12 of 2.5\"/>");
  EXPECT_EQ(lines[1], "\t<line level=\"4\" description= \"write a&lt;b.txt\"/>");
  EXPECT_EQ(lines[2], "\t<line level=\"4\" description= \"7 starts with a number\"/>");
  EXPECT_EQ(lines[3], "\t<line level=\"2\" description= \"first\"/>");
  EXPECT_EQ(lines[4], "\t<line level=\"3\" description= \"second\"/>");
  EXPECT_EQ(lines[5], "\t<line level=\"4\" description= \"\"/>");
  // the console never shows level words or the end marker, and no break mid-entry
  EXPECT_EQ(f.console.str(), "run 12 of 2.5\nwrite a<b.txt\n7 starts with a number\nfirstsecond\n\n");
}

// A console that notes, each time it is flushed, what the diagnostics file holds then.
class FileAtEachFlush : public std::stringbuf {
 public:
  explicit FileAtEachFlush(std::string file) : file_(std::move(file)) {}
  std::vector<std::string> seen;

 protected:
  int sync() override {
    seen.push_back(ReadFile(file_));
    return 0;
  }

 private:
  std::string file_;
};

// The line of an entry is in the file before the console shows it: a signal
// that ends the process right after the console showed a WARNING finds it in
// the diagnostics too. One that comes in the middle of an entry (its pieces
// on the console as they come, its line in the file once it ends) says so in
// its last entry.
TEST(DiagnosticsLog, WhatTheConsoleShowsBeforeASignalsEntryIsInTheFileOrSaidNotToBe) {
  TempDir dir;
  const std::string file = dir / "diag.xml";
  FileAtEachFlush shown(file);
  std::ostream console(&shown);
  DiagnosticsLog log(file, kDebug, console);
  log.ServeSignalHandlers();
  const std::string warning = "SIGHUP received: the run finishes with this step";
  log << "WARNING: " << std::string("SIGHUP") << " received: the run finishes with this step" << "[end-entry]";
  ASSERT_FALSE(shown.seen.empty());
  EXPECT_NE(shown.seen.back().find("description= \"" + warning + "\"/>"), std::string::npos) << shown.seen.back();

  log << "WARNING: half of an entry";
  DiagnosticsLog::WriteFatalNow("SIGHUP received, a second stop signal");
  const std::string cut = ReadFile(file);
  EXPECT_TRUE(cut.ends_with(warning +
                            "\"/>\n\t<line level=\"0\" description= \"SIGHUP received, a second stop signal (the entry "
                            "the signal came in the middle of, on the console above in part or not at all, is not in "
                            "the diagnostics file)\"/>\n</Diag>\n"))
      << cut;
  // once it has ended (what the first one left after its own closing tag stays: no process goes on after it)
  log << "[end-entry]";
  DiagnosticsLog::WriteFatalNow("SIGHUP received, a second stop signal");
  EXPECT_NE(ReadFile(file).find("half of an entry\"/>\n\t<line level=\"0\" description= \"SIGHUP received, a second "
                                "stop signal\"/>\n</Diag>\n"),
            std::string::npos)
      << ReadFile(file);
}

// A reader's failure shows as a FATAL or an ERROR entry; the fuzz harnesses count both.
TEST(DiagnosticsLog, FatalAndSevereEntriesAreCounted) {
  LogFixture f;
  f.log << "WARNING: w" << "[end-entry]" << "INFO: i" << "[end-entry]";
  EXPECT_EQ(f.log.SevereEntries(), 0);
  f.log << "ERROR: e" << "[end-entry]";
  EXPECT_EQ(f.log.SevereEntries(), 1);
  EXPECT_EQ(f.log.FatalEntries(), 0);
  f.log << "FATAL: f" << "[end-entry]";
  EXPECT_EQ(f.log.SevereEntries(), 2);
  EXPECT_EQ(f.log.FatalEntries(), 1);
  // a level word whose text starts on the next line
  f.log << "ERROR:\n-----\n two lines" << "[end-entry]";
  EXPECT_EQ(f.log.SevereEntries(), 3);
  const auto lines = f.Finish();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4], "\t<line level=\"1\" description= \";--; two lines\"/>");
}

TEST(DiagnosticsLog, HighestLevelFiltersFileNotConsole) {
  LogFixture f(kFatal);
  f.log << "FATAL: kept" << "[end-entry]";
  f.log << "ERROR: dropped" << "[end-entry]";
  f.log << "debug dropped " << 3 << "[end-entry]";
  f.log << "SKIP: console only" << "[end-entry]";
  const auto lines = f.Finish();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("kept"), std::string::npos);
  EXPECT_EQ(f.console.str(), "kept\ndropped\ndebug dropped 3\nconsole only\n");
}

// The daily writing of buffered rows is routine: while muted, debug entries
// (with or without the level word) reach neither console nor file, the
// others do, and the file stays valid.
TEST(DiagnosticsLog, MutedDebugEntriesAreDropped) {
  LogFixture f;
  f.log << "before " << 1 << "[end-entry]";
  {
    const DiagnosticsLog::DebugMute mute(f.log);
    f.log << "write " << std::string("a.tab");
    f.log << "(" << 2L << " of " << 3L << " buffer-bytes)" << "[end-entry]";
    f.log << "DEBUG: dropped" << "[end-entry]";
    f.log << "write b.tab";
    f.log << "FATAL: error opening " << std::string("b.tab") << "[end-entry]";
    f.log << "WARNING: kept " << 'w' << "[end-entry]";
  }
  f.log << "after" << "[end-entry]";
  const auto lines = f.Finish();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "\t<line level=\"0\" description= \"error opening b.tab\"/>");
  EXPECT_EQ(f.console.str(), "before 1\nerror opening b.tab\nkept w\nafter\n");
  std::string report;
  EXPECT_TRUE(kavro_test::ValidatesAgainstPiDiag(f.file, &report)) << report;
}

TEST(DiagnosticsLog, SkipEntryClosesOpenEntryAndNeverReachesFile) {
  LogFixture f;
  f.log << "INFO: open";
  f.log << "SKIP: menu" << "[end-entry]";
  const auto lines = f.Finish();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "\t<line level=\"3\" description= \"open\"/>");
}

TEST(DiagnosticsLog, FinishClosesOpenEntryAndFileValidates) {
  TempDir dir;
  std::ostringstream console;
  const std::string file = dir / "diag.xml";
  {
    DiagnosticsLog log(file, kDebug, console);
    log << "ERROR: " << std::string("name <with> & \"quotes\" 'and' \xff \xef\xbf\xbe bytes\n") << "[end-entry]";
    log << "INFO: a<b & c \"d\" 'e' \x02 -----" << "[end-entry]";
    log << "WARNING: still open " << 1.5;
    log.Finish();
  }
  const std::string content = ReadFile(file);
  EXPECT_NE(content.find("still open 1.5\"/>\n"), std::string::npos);
  EXPECT_EQ(content.substr(content.size() - 8), "</Diag>\n");
  std::string report;
  EXPECT_TRUE(kavro_test::ValidatesAgainstPiDiag(file, &report)) << report << content;
}

// The schema the tests validate against refuses what the format forbids, so a
// passing validation means something.
TEST(DiagnosticsLog, SchemaRefusesFilesOutsideTheFormat) {
  TempDir dir;
  std::ostringstream console;
  const std::string file = dir / "diag.xml";
  {
    DiagnosticsLog log(file, kDebug, console);
    log << "DEBUG: fine" << "[end-entry]";
    log.Finish();
  }
  const std::string good = ReadFile(file);
  std::string report;
  ASSERT_TRUE(kavro_test::ValidatesAgainstPiDiag(file, &report)) << report << good;
  const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"level above debug", replaced(good, "level=\"4\"", "level=\"5\"")},
      {"negative level", replaced(good, "level=\"4\"", "level=\"-1\"")},
      {"line without description", replaced(good, "description= \"fine\"", "")},
      {"other version", replaced(good, "version=\"1.2\"", "version=\"1.1\"")},
      {"other namespace", replaced(good, "http://www.wldelft.nl/fews/PI\" ", "urn:other\" ")},
      {"other root", replaced(replaced(good, "<Diag ", "<Log "), "</Diag>", "</Log>")},
  };
  for (const Case& c : cases) {
    const std::string bad = dir / "bad.xml";
    kavro_test::WriteFile(bad, c.text);
    EXPECT_FALSE(kavro_test::ValidatesAgainstPiDiag(bad, &report)) << c.what << "\n" << c.text;
  }
}

TEST(DiagnosticsLog, FallsBackToDefaultNameInWorkingDirectory) {
  TempDir dir;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::ostringstream console;
  {
    DiagnosticsLog log((dir / "missing/dir/diag.xml"), kDebug, console);
    EXPECT_EQ(log.FileName(), "Kavro_Diag.xml");
    log << "INFO: hello" << "[end-entry]";
    log.Finish();
  }
  std::filesystem::current_path(previous);
  EXPECT_NE(console.str().find("error opening diagnostics output file"), std::string::npos);
  EXPECT_NE(console.str().find("using default name Kavro_Diag.xml"), std::string::npos);
  EXPECT_NE(ReadFile(dir / "Kavro_Diag.xml").find("hello"), std::string::npos);
}

// A named file that holds something else is written under a held name,
// made anew: a link planted under that name is replaced, never followed, and
// the file it points at keeps its bytes.
TEST(DiagnosticsLog, AHeldNameIsMadeAnewWithoutFollowingALink) {
  TempDir dir;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  kavro_test::WriteFile(dir / "d.xml", "a table of the user's\n");
  kavro_test::WriteFile(dir / "victim.txt", "the user's notes\n");
  const std::string held = ".d.xml.kavro-diag-" + std::to_string(static_cast<long>(::getpid()));
  std::filesystem::create_symlink("victim.txt", dir / held);
  std::ostringstream console;
  {
    DiagnosticsLog log(dir / "d.xml", kDebug, console);
    log << "INFO: hello" << "[end-entry]";
    log.Finish();
  }
  std::filesystem::current_path(previous);
  EXPECT_EQ(ReadFile(dir / "victim.txt"), "the user's notes\n");
  EXPECT_EQ(ReadFile(dir / "d.xml"), "a table of the user's\n");
  // the diagnostics left where the run said
  EXPECT_NE(ReadFile(dir / "Kavro_Diag.xml").find("hello"), std::string::npos) << console.str();
}

// A file of its own is held for one run; a null device serves any number of
// processes at once (a second process taking it ends with 0, not 320).
TEST(DiagnosticsLog, OnlyARegularFileIsHeldForOneRun) {
  TempDir dir;
  const std::string device = dir / "null";
  if (const std::string why = MakeDeviceNode(device, DeviceNode::kNullDevice); !why.empty()) GTEST_SKIP() << why;
  std::ostringstream console;
  DiagnosticsLog bin(device, kDebug, console);
  DiagnosticsLog own(dir / "own.xml", kDebug, console);
  const auto otherProcessOpens = [&dir](const std::string& file) {
    const pid_t child = ::fork();
    if (child == 0) {
      // its fallback, the default name, lands in the scratch folder
      if (::chdir(dir.path().c_str()) != 0) ::_exit(4);
      std::ostringstream quiet;
      try {
        DiagnosticsLog log(file, kDebug, quiet);
        log.Finish();
        ::_exit(log.FileName() == file ? 0 : 2);
      } catch (const ModelError& e) {
        ::_exit(e.code() == 320 ? 1 : 3);
      }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(otherProcessOpens(device), 0);
  // the held file is left alone: the default name replaces it
  EXPECT_EQ(otherProcessOpens(dir / "own.xml"), 2);
  own.Finish();
  bin.Finish();
}

TEST(DiagnosticsLog, ThrowFatalWritesOneEntryAndCarriesCode) {
  LogFixture f;
  try {
    ThrowFatal(f.log, 28, "error opening ", std::string("x.ini"));
    FAIL();
  } catch (const ModelError& error) {
    EXPECT_EQ(error.code(), 28);
  }
  const auto lines = f.Finish();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "\t<line level=\"0\" description= \"error opening x.ini\"/>");
}

// A file that cannot be written on (a full disk; here a file-size limit, past
// which a write fails with EFBIG): the failure is kept and shown, nothing more
// is written, and the file ends with its last whole line and "</Diag>", so it
// stays well-formed. Whether an entry or the finish line meets the limit.
TEST(DiagnosticsLog, AFileThatCannotBeWrittenEndsWithItsLastWholeLine) {
  constexpr long kLimit = 4096;
  for (const bool atFinish : {false, true}) {
    TempDir dir;
    const std::string file = dir / "diag.xml";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{kLimit, kLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
      std::ostringstream console;
      DiagnosticsLog log(file, kDebug, console);
      for (int i = 0; i < 200 && !log.FileFailed(); ++i) {
        // an entry line is 42 bytes, the number and the x's
        const std::string number = std::to_string(i);
        const long room = kLimit - static_cast<long>(std::filesystem::file_size(file));
        const bool last = atFinish && room < 2 * (42 + 3 + 40);
        // the last one leaves less room than the finish line needs
        const long xs = last ? room - 42 - static_cast<long>(number.size()) - 10 : 40;
        log << "INFO: entry " << number << " " << std::string(static_cast<size_t>(xs), 'x') << "[end-entry]";
        if (last) break;
      }
      if (log.FileFailed() == atFinish) ::_exit(11);
      log.Finish();
      if (!log.FileFailed() || log.FileFailure() != "File too large") ::_exit(12);
      const size_t before = console.str().size();
      log.ShowFileFailure();
      log.ShowFileFailure();
      const std::string shown = console.str().substr(before);
      if (shown != "cannot write the diagnostics file " + file +
                       " (File too large); it ends with the entries written before\n")
        ::_exit(13);
      ::_exit(CodeOf([&] { log.ThrowIfFileFailed(); }) == 320 ? 0 : 14);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << atFinish;
    const std::string content = ReadFile(file);
    EXPECT_LE(content.size(), static_cast<size_t>(kLimit));
    EXPECT_TRUE(content.ends_with("\"/>\n</Diag>\n")) << content;
    EXPECT_EQ(content.find("Kavro finished at"), std::string::npos);
    // the entries before the failure, each whole and in order
    const auto lines = EntryLines(content);
    ASSERT_GT(lines.size(), 10u);
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(lines[i].starts_with("\t<line level=\"3\" description= \"entry " + std::to_string(i) + " x"))
          << lines[i];
      EXPECT_TRUE(lines[i].ends_with("x\"/>")) << lines[i];
    }
    std::string report;
    EXPECT_TRUE(kavro_test::ValidatesAgainstPiDiag(file, &report)) << report << content;
  }
}
