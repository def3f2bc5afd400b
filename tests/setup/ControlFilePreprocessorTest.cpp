/*
 * Runs small control files through the preprocessor and compares the resulting copy, the error
 * code and the messages with exact expectations. A harness writes the text into a temporary
 * directory, has it preprocessed and reads back the copy, which stands beside the source with
 * ".$$$" added to its name. Messages pass through one diagnostics log to a captured console stream
 * and to an XML file, and the file is read only after the log has been finished. Most tests walk
 * through a table of cases with a new harness for each, so that symbols, messages and files of one
 * case cannot reach the next. The last test calls the substitution directly with a symbol table
 * built by hand.
 */
#include "setup/ControlFilePreprocessor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/ModelError.h"
#include "support/TestSupport.h"

using kavro_test::ReadFile;
using kavro_test::TempDir;
using kavro_test::WriteFile;

namespace {

// Frames entries on the console. Tests compare it as part of whole messages, so its length
// matters.
const std::string kDashes = "-----------------------------------------------------------";

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The search moves on by one character, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t CountOccurrences(const std::string& text, const std::string& pattern) {
  size_t count = 0;
  for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + 1)) ++count;
  return count;
}

// The order of the members matters: they are initialized as declared, the log needs the directory
// and the console, and the preprocessor needs the log. Destruction runs the other way round, so
// the log goes before the stream it refers to.
struct Preprocessing {
  TempDir dir;
  std::ostringstream console;
  DiagnosticsLog log{dir / "diag.xml", kDebug, console};
  ControlFilePreprocessor preprocessor{log};
  std::string source = dir / "run.ini";

  // Preprocesses the content and returns the copy.
  std::string Copy(const std::string& content) {
    WriteFile(source, content);
    // A ModelError is not caught here, so an input that fails unexpectedly fails the test by its
    // exception.
    const std::string target = preprocessor.PreprocessControlFile(source);
    EXPECT_EQ(target, source + ".$$$");
    return ReadFile(target);
  }

  // Preprocesses the content and returns the code it fails with (0: none).
  int Code(const std::string& content) {
    WriteFile(source, content);
    return CodeFor(source);
  }

  // Takes a path instead of text, for sources that are missing, a folder or a pipe. Only
  // ModelError becomes a code; other exceptions pass through.
  int CodeFor(const std::string& name) {
    try {
      preprocessor.PreprocessControlFile(name);
    } catch (const ModelError& error) {
      return error.code();
    }
    return 0;
  }

  std::string DiagnosticsFile() {
    // The log has to be finished before its file is read, so this comes after the preprocessing
    // whose entries are wanted.
    log.Finish();
    return ReadFile(dir / "diag.xml");
  }
};

// The expected text is the whole copy, line ends included, so a line left over or dropped shows
// up.
struct CopyCase {
  const char* what;
  std::string input;
  std::string expected;
};

TEST(ControlFilePreprocessor, CopiesWithSymbolsJoinsAndComments) {
  // A definition in column 1 leaves no line in the copy; an indented one still defines its symbol,
  // but its line stays as written. "//" is removed wherever it stands, so "$a//$a" with $a = 1
  // gives "11" and "///" leaves "/". A comment in column 1 takes its whole line with it, while an
  // indented one leaves its blanks and line end.
  const CopyCase cases[] = {
      {"plain file unchanged", "[general]\n12 value\n\n  indented text\nlast line", "[general]\n12 value\n\n  indented text\nlast line"},
      {"symbol joined", "$set $dir = /data/\ngrid $dir//dem.asc dem\n", "grid /data/dem.asc dem\n"},
      {"reference in column 1", "$set $dir = /data/\n$dir//x.asc\n", "/data/x.asc\n"},
      {"commented definition defines nothing", "  # $set $d = /old/\n$set $d = /new/\nx $d\n", "  \nx /new/\n"},
      {"semicolon ends a name", "$set $n = 5\nlist $n;$n;7\n", "list 5;5;7\n"},
      {"windows line ends", "$set $a = 1\r\nv $a\r\n", "v 1\r\n"},
      {"tabs separate words", "$set\t$a\t=\t7\nv\t$a\n", "v\t7\n"},
      {"first definition wins", "$set $a = 1\n$set $a = 2\nv $a\n", "v 1\n"},
      {"value uses earlier symbols", "$set $dir = /d/\n$set $dir2 = $dir//sub/\nx $dir2//f.asc\n", "x /d/sub/f.asc\n"},
      {"value with two references", "$set $a = 1\n$set $b = $a//$a\nv $b\n", "v 11\n"},
      {"words after the value ignored", "$set $a = 3 extra words\nv $a\n", "v 3\n"},
      {"join inside a value", "$set $a = x//y\nv $a\n", "v xy\n"},
      {"indented definition is kept", "  $set $a = 9\nv $a\n", "  $set $a = 9\nv 9\n"},
      {"joins without symbols", "a//b\nhttp://x\n///\n", "ab\nhttp:x\n/\n"},
      {"many references on a line", "$set $a = 1\nv" + Repeat(" $a", 300) + "\n", "v" + Repeat(" 1", 300) + "\n"},
      {"longest line", std::string(1199, 'x') + "\n", std::string(1199, 'x') + "\n"},
      // a comment is cut at its "#"; the character before it stays
      {"comment after a number", "10#remark\n", "10\n"},
      {"comment after blanks", "value   # remark\n", "value   \n"},
      {"full-line comments vanish", "# head\na\n#\n#$set $a = 1\nb\n", "a\nb\n"},
      {"indented comment", "   # indented\n", "   \n"},
      {"comment on a last line", "last #c", "last \n"},
      {"dollar inside a comment", "a 1 # costs in $\n", "a 1 \n"},
      {"comment inside a value", "$set $v = 10#c\nx $v y\n", "x 10 y\n"},
      {"comment after a definition", "$set $v = 3 # three\nx $v\n", "x 3\n"},
  };
  for (const CopyCase& c : cases) {
    Preprocessing run;
    EXPECT_EQ(run.Copy(c.input), c.expected) << c.what;
  }
}

TEST(ControlFilePreprocessor, ReplacesAnExistingCopyAndLogsProgress) {
  Preprocessing run;
  // The old copy is longer than the new one, so any text not cut off would show in the comparison.
  WriteFile(run.source + ".$$$", "an older and much longer copy\nwith two lines\n");
  EXPECT_EQ(run.Copy("a 1\n"), "a 1\n");
  EXPECT_NE(run.console.str().find("compiling symbols in control file " + run.source + "\n"), std::string::npos);
}

TEST(ControlFilePreprocessor, EqualValuesGiveOneInfoEntryPerEarlierSymbol) {
  Preprocessing run;
  // Of the six pairs with equal values only $a and $b may be reported; equal numbers, inf, nan_x
  // and empty values are passed over.
  run.Copy(
      "$set $a = /data/\n$set $b = /data/\n"
      "$set $c = 1.5\n$set $d = 1.5\n$set $e = 0x1A\n$set $f = 0x1A\n"
      "$set $g = inf\n$set $h = inf\n$set $i = nan_x\n$set $j = nan_x\n"
      "$set $k =\n$set $l =\n");
  const std::string console = run.console.str();
  const std::string expected =
      "\n------------------------ WARNING --------------------------\npossible error in control file!\n"
      "content of symbol $a is the same as symbol $b, \n (which is: /data/).\nthis may lead to collusions!\n" +
      kDashes + "\n\n";
  EXPECT_NE(console.find(expected), std::string::npos) << console;
  EXPECT_EQ(CountOccurrences(console, "collusions"), 1u);
  // Level 3 marks the entry as information, below the level 2 of the warnings for repeated
  // definitions.
  EXPECT_NE(run.DiagnosticsFile().find("level=\"3\" description= \";--"), std::string::npos);

  Preprocessing three;
  // Three equal values form three pairs, a-b, a-c and b-c, and each pair gets its own entry with
  // the earlier symbol named first.
  EXPECT_EQ(three.Copy("$set $a = x\n$set $b = x\n$set $c = x\nv $c\n"), "v x\n");
  const std::string text = three.console.str();
  EXPECT_EQ(CountOccurrences(text, "collusions"), 3u);
  EXPECT_NE(text.find("content of symbol $a is the same as symbol $c"), std::string::npos);
  EXPECT_NE(text.find("content of symbol $b is the same as symbol $c"), std::string::npos);
}

// A symbol defined again or a section given again changes nothing (the first
// copy is used, as before), but an edit of the later one would be lost
// unseen: one WARNING each, with the lines of the control file as written.
TEST(ControlFilePreprocessor, DefinitionsGivenTwiceAreNamed) {
  // The copy is checked along with the warnings, because a repeated section stays in it and only a
  // message is added.
  struct Case {
    const char* what;
    std::string input;
    std::string copy;
    std::vector<std::string> warnings;  // after "control file <source>, "
  };
  const Case cases[] = {
      {"symbol twice", "# head\n$set $a = 1\n$set $b = 2\n$set $a = 3\nv $a\n", "v 1\n",
       {"line 4: symbol $a is defined again (value \"3\"); its first definition on line 2 (value \"1\") is used "
        "everywhere"}},
      {"symbol redefined from itself", "$set $d = /x/\n  $set $d = $d//y/\nf $d\n", "  $set $d = $d//y/\nf /x/\n",
       {"line 2: symbol $d is defined again (value \"/x/y/\"); its first definition on line 1 (value \"/x/\") is "
        "used everywhere"}},
      {"section twice, comment lines counted", "[a]\n1\n# note\n\n[b] text\n2\n  [a]  again\n3\n", "[a]\n1\n\n[b] text\n2\n  [a]  again\n3\n",
       {"line 7: section [a] is given again; its first copy on line 1 is read, this one is ignored"}},
      {"section three times", "[a]\n[a]\n[a]\n", "[a]\n[a]\n[a]\n",
       {"line 2: section [a] is given again; its first copy on line 1 is read",
        "line 3: section [a] is given again; its first copy on line 1 is read"}},
      {"headers only as first word; [] and values are none", "[a]\nx [a]\n[]\n[]\n[a]x\n[a]x\n1 [b]\n[b]\n", "[a]\nx [a]\n[]\n[]\n[a]x\n[a]x\n1 [b]\n[b]\n",
       {}},
      {"a header from a symbol", "$set $s = [a]\n[a]\n$s\n", "[a]\n[a]\n",
       {"line 3: section [a] is given again; its first copy on line 2 is read"}},
  };
  for (const Case& c : cases) {
    Preprocessing run;
    EXPECT_EQ(run.Copy(c.input), c.copy) << c.what;
    const std::string console = run.console.str();
    // Counting both kinds of message also catches surplus warnings, which the search for each
    // expected text below would not notice.
    EXPECT_EQ(CountOccurrences(console, "given again") + CountOccurrences(console, "defined again"), c.warnings.size())
        << c.what << "\n" << console;
    for (const std::string& warning : c.warnings)
      EXPECT_NE(console.find("control file " + run.source + ", " + warning), std::string::npos) << c.what << "\n" << console;
    const std::string diagnostics = run.DiagnosticsFile();
    // The file must hold the same number of warnings as the console, each at level 2.
    EXPECT_EQ(CountOccurrences(diagnostics, "level=\"2\""), c.warnings.size()) << c.what;
  }
}

TEST(ControlFilePreprocessor, UndefinedSymbolEntryIsExactAndNoCopyIsLeft) {
  Preprocessing run;
  EXPECT_EQ(run.Code("a 1\nv $x\n"), 17);
  // The console text is compared as one block, from the line of dashes before it to the empty line
  // after it.
  const std::string expected = "\n" + kDashes + "\npossible error in control file!\nundefined symbol at line 2:\n v $x\n\n\n" +
                               kDashes + "\n\n";
  EXPECT_NE(run.console.str().find(expected), std::string::npos) << run.console.str();
  // the copy is written whole or not at all: a run's set-up files stand only once it has succeeded
  EXPECT_FALSE(std::filesystem::exists(run.source + ".$$$"));
  const std::string diag = run.DiagnosticsFile();
  // In the XML file the same message stands on one line: line breaks appear as ";" and the row of
  // dashes as "--".
  EXPECT_NE(diag.find("level=\"0\" description= \";--;possible error in control file!;undefined symbol at line 2"),
            std::string::npos)
      << diag;
}

// Only part of the message is given, because the full text can hold the path of the temporary
// directory.
struct FailureCase {
  const char* what;
  std::string input;
  int code;
  std::string message;  // part of the console text
};

TEST(ControlFilePreprocessor, MalformedInputFailsWithCodeAndMessage) {
  std::string twoThousand;
  // One definition more than the 1999 that are accepted.
  for (int k = 1; k <= 2000; ++k) twoThousand += "$set $s" + std::to_string(k) + " = v" + std::to_string(k) + "\n";
  // An undefined reference inside a definition is quoted as the bare value ("$b"), one in an
  // ordinary line with a blank before it (" v $b"), so the expected texts also tell where the
  // failure arose. The growth cases start from permitted parts: five references to a value of 299
  // characters make a line of 1 + 5 * 300 = 1501, and two values of 200 make one of 400.
  const FailureCase cases[] = {
      {"reference defined later", "$set $a = $b\n$set $b = 1\n", 17, "undefined symbol at line 1:\n$b\n"},
      {"name runs into the text", "$set $x = 1\nf file$x.asc\n", 17, "undefined symbol at line 2:\n f file$x.asc\n"},
      {"reference without any symbol", "[sec]\n\n$x\n", 17, "undefined symbol at line 3:\n $x\n"},
      {"lone dollar", "cost $ 5\n", 17, "undefined symbol at line 1:\n cost $ 5\n"},
      {"self reference", "$set $a = x$a\nv $a\n", 17, "undefined symbol at line 1:\nx$a\n"},
      {"bare self reference", "$set $a = $a\n", 17, "undefined symbol at line 1:\n$a\n"},
      {"expansion without end", "$set $set = y$set\n$set $b = $set\nv $b\n", 17, "undefined symbol at line 3:\n v $b\n"},
      {"line too long", "a\n" + std::string(1200, 'x') + "\n", 17, "is longer than 1199 characters (1200;"},
      // the guide says comment lines are dropped: that they count is said
      {"comment line too long", "#" + std::string(1300, 'x') + "\n", 17,
       " is longer than 1199 characters (1301; a comment line may not be longer either): \"#" + std::string(59, 'x') +
           "...\""},
      {"line grows too long", "$set $a = " + std::string(299, 'y') + "\nv" + Repeat(" $a", 5) + "\n", 17,
       "line 2 of the control file grows beyond 1200 characters by symbol substitution"},
      {"too many symbols", twoThousand, 17, "more than 1999 symbols defined in control file "},
      {"name too long", "$set $" + std::string(299, 'n') + " = 1\n", 17, "symbol name at line 1 of control file "},
      {"value too long", "$set $a = " + std::string(300, 'v') + "\n", 17, "value of symbol $a at line 1 of control file "},
      {"value grows too long", "$set $a = " + std::string(200, 'v') + "\n$set $b = $a//$a\n", 17,
       "characters after substitution"},
  };
  for (const FailureCase& c : cases) {
    Preprocessing run;
    EXPECT_EQ(run.Code(c.input), c.code) << c.what;
    EXPECT_NE(run.console.str().find(c.message), std::string::npos) << c.what << "\n" << run.console.str();
    // Failures must also reach the file as level 0 entries, not only the console.
    EXPECT_NE(run.DiagnosticsFile().find("level=\"0\""), std::string::npos) << c.what;
  }
}

// Counterpart of the failing cases: each limit is met exactly, and one symbol or character more is
// refused there.
TEST(ControlFilePreprocessor, AcceptsInputAtItsLimits) {
  std::string content;
  for (int k = 1; k <= 1999; ++k) content += "$set $s" + std::to_string(k) + " = v" + std::to_string(k) + "\n";
  // The dollar sign counts towards the length, so this name has 299 characters.
  const std::string longName = "$" + std::string(298, 'n');
  const std::string longValue(299, 'w');
  // Uses the last and the first symbol. As $s1 is also the beginning of $s1999, names have to be
  // matched whole.
  content += "v $s1999 $s1\n";
  Preprocessing run;
  EXPECT_EQ(run.Copy(content), "v v1999 v1\n");

  // A second harness, because the first has already used up the number of symbols allowed.
  Preprocessing limits;
  EXPECT_EQ(limits.Copy("$set " + longName + " = " + longValue + "\nv " + longName + "\n"), "v " + longValue + "\n");
}

TEST(ControlFilePreprocessor, FileFailuresGiveTheirCodes) {
  // a control file that cannot be read is named with the system's reason
  Preprocessing missing;
  EXPECT_EQ(missing.CodeFor(missing.dir / "absent.ini"), 28);
  EXPECT_NE(missing.console.str().find("error opening " + (missing.dir / "absent.ini") + " (No such file or directory)"),
            std::string::npos);
  Preprocessing folder;
  // A folder exists under the name but cannot be read as a file, so the reason differs from that
  // of a missing one while the code stays 28.
  std::filesystem::create_directory(folder.dir / "folder.ini");
  EXPECT_EQ(folder.CodeFor(folder.dir / "folder.ini"), 28);
  EXPECT_NE(folder.console.str().find("error opening " + (folder.dir / "folder.ini") + " (Is a directory)"),
            std::string::npos);

  Preprocessing blocked;
  // A folder under the name of the copy keeps the copy from being opened for writing, although the
  // source itself is readable.
  std::filesystem::create_directory(blocked.source + ".$$$");
  EXPECT_EQ(blocked.Code("a 1\n"), 28);
  EXPECT_NE(blocked.console.str().find("error opening " + blocked.source + ".$$$"), std::string::npos);

  // a pipe gives its text once: it is read once, whole
  Preprocessing pipe;
  const std::string fifo = pipe.dir / "pipe.ini";
  // Asserted, because without the pipe the writer would create an ordinary file and the case would
  // test nothing special.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a pipe for writing waits until a reader opens it, so the writer needs a thread of its
  // own while this one preprocesses.
  std::thread writer([&] { std::ofstream(fifo) << "$set $a = 1\na $a\n"; });
  const int code = pipe.CodeFor(fifo);
  // Joined before the thread object goes out of scope, since destroying a thread that is still
  // joinable ends the process.
  writer.join();
  EXPECT_EQ(code, 0) << pipe.console.str();
  EXPECT_EQ(ReadFile(fifo + ".$$$"), "a 1\n");
}

TEST(ControlFilePreprocessor, SubstitutesOneValue) {
  TempDir dir;
  std::ostringstream console;
  DiagnosticsLog log(dir / "diag.xml", kDebug, console);
  ControlFilePreprocessor preprocessor(log);
  ControlFileSymbolTable table;
  // Names and values belong together by position, and the name includes its dollar sign.
  table.names = {"$dir"};
  table.values = {"/data/"};
  std::string text = "$dir//grid.asc";
  // The text is changed in place and returned by reference, hence the comparison of addresses.
  // "$dir" becomes "/data/" and the "//" after it disappears, which gives "/data/grid.asc".
  EXPECT_EQ(&preprocessor.SubstituteSymbols(text, 4, table), &text);
  EXPECT_EQ(text, "/data/grid.asc");
  std::string unknown = "$other";
  EXPECT_THROW(preprocessor.SubstituteSymbols(unknown, 4, table), ModelError);
  // The number 4 passed in is the line named in the message; the text itself carries no position.
  EXPECT_NE(console.str().find("undefined symbol at line 4:\n$other\n"), std::string::npos);
}

}  // namespace
