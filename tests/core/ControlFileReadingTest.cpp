#include <gtest/gtest.h>

#include <optional>

#include "core/ModelError.h"
#include "core/TextUtilities.h"
#include "support/ModelFixture.h"

using kavro_test::CodeOf;

using kavro_test::TinyModel;

TEST(ControlFileReading, SectionsAndPositionalValues) {
  TinyModel m(2, 2,
              "text [model] in the middle\n"
              "[model] free text after the header\n"
              "0 # flow control\n"
              "\n"
              "   60.5 minutes\n"
              "name.asc rest\n"
              "3 4 two values\n"
              "+7\n"
              "[last]");
  auto& o = *m.object;
  EXPECT_EQ(o.FindSection("[model]", true), 1);
  int32_t flow = -1;
  double interval = 0;
  std::string name;
  int32_t a = 0;
  int64_t b = 0;
  int32_t plus = 0;
  o.ReadValue(flow, "flow control parameter for ");
  o.ReadValue(interval, "time interval for ");
  o.ReadValue(name, "file name");
  o.ReadTwoValues(a, b, "two values");
  o.ReadValue(plus, "plus");
  EXPECT_EQ(flow, 0);
  EXPECT_DOUBLE_EQ(interval, 60.5);
  EXPECT_EQ(name, "name.asc");
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 4);
  EXPECT_EQ(plus, 7);
  // a header on the last line without a line feed counts as missing
  EXPECT_EQ(o.FindSection("[last]", false), 0);
  EXPECT_EQ(o.FindSection("[absent]", false), 0);
  EXPECT_EQ(CodeOf([&] { o.FindSection("[absent]", true); }), 17);
  EXPECT_NE(m.Diagnostics().find("error in control file, [absent]; (EOF)not found!"), std::string::npos);
}

// A header after other text on its line is passed over, as the first word
// of a line starts a section; the section was reported missing "(EOF)" as
// if the file did not hold it. A byte-order mark before a header on the
// first line is such text, and invisible in an editor.
TEST(ControlFileReading, AHeaderAfterOtherTextOnItsLineIsNamed) {
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"a byte-order mark", "\xEF\xBB\xBF[s]\n1\n",
       ", line 1: the section [s] is not found, as a byte-order mark (the bytes EF BB BF that some editors put at the "
       "start of a file: save it without one) stands before it on its line; a section starts at a line whose first "
       "word is its header"},
      {"a word", "[t]\n2\nsettings [s] follow\n1\n",
       ", line 3: the section [s] is not found, as &quot;settings &quot; stands before it on its line"},
      {"glued to a word", "[t]\n2\nx[s]\n1\n", ", line 3: the section [s] is not found, as &quot;x&quot; stands"},
      {"inside a word only", "[t]\nx[s]y\n1\n", "error in control file, [s]; (EOF)not found!"},
  };
  for (const Case& c : cases) {
    TinyModel m(2, 2, c.text);
    EXPECT_EQ(m.object->FindSection("[s]", false), 0) << c.what;
    EXPECT_EQ(CodeOf([&] { m.object->FindSection("[s]", true); }), 17) << c.what;
    EXPECT_NE(m.Diagnostics().find(c.message), std::string::npos) << c.what << "\n" << m.Diagnostics();
  }
}

// The entry names the control file and the line where the value belongs
// (the next line that is not blank), or that the file ends there.
TEST(ControlFileReading, UnreadableValuesEndWith17) {
  struct Case {
    std::string text;
    std::function<void(modelobject&)> read;
    std::string place;  // after "not found! (control file <file>"
  };
  const Case cases[] = {
      {"[s]\nabc 1\n", [](modelobject& o) { int32_t v; o.ReadValue(v, "value x"); }, ", line 2: &quot;abc 1&quot;)"},
      {"[s]\n99999999999\n", [](modelobject& o) { int32_t v; o.ReadValue(v, "value x"); }, ", line 2: "},
      {"[s]\n1e999\n", [](modelobject& o) { double v; o.ReadValue(v, "value x"); }, ", line 2: "},
      {"[s]\n" + std::string(1300, 'n') + "\n", [](modelobject& o) { std::string v; o.ReadValue(v, "value x"); },
       ", line 2: &quot;nnn"},
      {"[s]\n1 x\n", [](modelobject& o) { int32_t v, w; o.ReadTwoValues(v, w, "value x"); },
       ", line 2: &quot;1 x&quot;)"},
      {"[s]\n\n   \ninterpolation method\n", [](modelobject& o) { int32_t v; o.ReadValue(v, "value x"); },
       ", line 4: &quot;interpolation method&quot;)"},
      {"[s]\n", [](modelobject& o) { double v; o.ReadValue(v, "value x"); }, ": it ends where the value belongs)"},
  };
  for (const Case& c : cases) {
    TinyModel m(2, 2, c.text);
    m.object->FindSection("[s]", true);
    EXPECT_EQ(CodeOf([&] { c.read(*m.object); }), 17) << c.text.substr(0, 40);
    EXPECT_NE(m.Diagnostics().find("error in control file, value x; test_modulenot found! (control file " +
                                   (m.dir / "control.ini") + c.place),
              std::string::npos)
        << c.text.substr(0, 40) << "\n" << m.Diagnostics();
  }
}

TEST(ControlFileReading, UnreadableValueNamesTheTokenFound) {
  TinyModel m(2, 2, "[s]\nletters here\n");
  m.object->FindSection("[s]", true);
  int32_t v;
  EXPECT_EQ(CodeOf([&] { m.object->ReadValue(v, "count"); }), 17);
  const std::string diag = m.Diagnostics();
  EXPECT_NE(diag.find("--&gt; In .;  Next line in Kavro control file: "), std::string::npos);
  EXPECT_NE(diag.find("description= \"letters\""), std::string::npos);
}

// "nan" and "inf" read as numbers by the C library, but no value of a control
// file means either: the entry names the file, the line and the text.
TEST(ControlFileReading, NonFiniteNumbersAreRefusedWithTheirLine) {
  struct Case {
    std::string text;
    std::function<void(modelobject&)> read;
    const char* refused;
  };
  const Case cases[] = {
      {"[s]\n\nnan value x\n", [](modelobject& o) { double v; o.ReadValue(v, "value x"); }, "nan"},
      {"[s]\n\n-INF\n", [](modelobject& o) { double v; o.ReadValue(v, "value x"); }, "-INF"},
      {"[s]\n\n+infinity\n", [](modelobject& o) { double v; o.ReadValue(v, "value x"); }, "+infinity"},
      {"[s]\n\n1 NaN(0x1)\n", [](modelobject& o) { int32_t v; double w; o.ReadTwoValues(v, w, "value x"); },
       "NaN(0x1)"},
  };
  for (const Case& c : cases) {
    TinyModel m(2, 2, c.text);
    m.object->FindSection("[s]", true);
    EXPECT_EQ(CodeOf([&] { c.read(*m.object); }), 17) << c.text;
    const std::string console = m.console.str();
    EXPECT_NE(console.find("error in control file " + (m.dir / "control.ini") + ", line 3: \"" + c.refused +
                           "\" is not a finite number"),
              std::string::npos)
        << console;
    EXPECT_NE(console.find("error in control file, value x; test_modulenot found!"), std::string::npos) << console;
    // in one entry
    EXPECT_EQ(kavro_test::Occurrences(m.Diagnostics(), "level=\"0\""), 1u) << m.Diagnostics();
  }
  // the reader itself: the refusal, its place, and a later scan forgets it
  ControlFileReader reader;
  reader.SetContent("1.5\n\n  inf 2\n");
  double v = 0.0;
  EXPECT_TRUE(reader.Scan(v));
  EXPECT_FALSE(reader.Scan(v));
  EXPECT_EQ(v, 1.5);
  EXPECT_EQ(reader.Refused().text, "inf");
  EXPECT_EQ(reader.LineOf(reader.Refused().position), 3);
  reader.NextToken();
  EXPECT_TRUE(reader.Scan(v));
  EXPECT_TRUE(reader.Refused().text.empty());
}

// A number ends where its text ends: at a blank, a TAB, "#", the line end
// or a separator its line gives. Anything directly after it ("47,8" read as
// 47) would make a wrong value out of a typing error, so the reader refuses
// the whole word instead, for a whole number and a real alike.
TEST(ControlFileReading, NumbersEndWhereTheirTextEnds) {
  struct Case {
    const char* text;
    const char* separators;
    std::optional<int32_t> whole;  // nullopt: refused
    std::optional<double> real;
    const char* refused;  // the word the refusal names ("" for no number at all)
  };
  using std::nullopt;
  const Case cases[] = {
      {"47,8 latitude", "", nullopt, nullopt, "47,8"},
      {"0x10", "", nullopt, nullopt, "0x10"},
      {"0xC350   maximum distance", "", nullopt, nullopt, "0xC350"},
      {"1.2.3", "", nullopt, nullopt, "1.2.3"},
      {"5mm", "", nullopt, nullopt, "5mm"},
      {"1e5x", "", nullopt, nullopt, "1e5x"},
      {"2.5 half", "", nullopt, 2.5, "2.5"},
      {"1e-9", "", nullopt, 1e-9, "1e-9"},
      {"99999999999", "", nullopt, 99999999999.0, "99999999999"},
      {"-3", "", -3, -3.0, ""},
      {"+7", "", 7, 7.0, ""},
      {"2021#c", "", 2021, 2021.0, ""},
      {"5\tfree text", "", 5, 5.0, ""},
      {"5 free", "", 5, 5.0, ""},
      {"  \n\n  60\r\n", "", 60, 60.0, ""},
      {".5", "", nullopt, 0.5, ""},
      {"0;", "", nullopt, nullopt, "0;"},
      {"0; readcode", ";", 0, 0.0, ""},
      {"12&13", "&", 12, 12.0, ""},
      {"abc 1", "", nullopt, nullopt, ""},
      {"-", "", nullopt, nullopt, ""},
  };
  for (const Case& c : cases) {
    ControlFileReader whole, real;
    whole.SetContent(c.text);
    real.SetContent(c.text);
    int32_t w = -99;
    double r = -99.0;
    EXPECT_EQ(whole.Scan(w, c.separators), c.whole.has_value()) << c.text;
    EXPECT_EQ(real.Scan(r, c.separators), c.real.has_value()) << c.text;
    if (c.whole) EXPECT_EQ(w, *c.whole) << c.text;
    if (c.real) EXPECT_DOUBLE_EQ(r, *c.real) << c.text;
    // a refused number is not read at all: the position stays at its start
    if (!c.whole) {
      EXPECT_EQ(w, -99) << c.text;
      EXPECT_EQ(whole.Position(), whole.NextItemPosition()) << c.text;
    }
    const std::string refused = !c.whole ? whole.Refused().text : !c.real ? real.Refused().text : "";
    if (!c.whole || !c.real) EXPECT_EQ(refused, c.refused) << c.text;
    if (!c.whole && *c.refused != '\0') EXPECT_STREQ(whole.Refused().expected, "a whole number") << c.text;
    if (!c.real && *c.refused != '\0') EXPECT_STREQ(real.Refused().expected, "a number") << c.text;
  }
}

// The refusal ends the run with 17: an entry naming the file, the line, the
// word found and what was expected, then the entries of a value that cannot
// be read at all.
TEST(ControlFileReading, RefusedNumberNamesFileLineAndText) {
  TinyModel m(2, 2, "[coordinates]\n\n47,8    latitude\n8.6 longitude\n");
  m.object->FindSection("[coordinates]", true);
  double latitude = 0.0;
  EXPECT_EQ(CodeOf([&] { m.object->ReadValue(latitude, "geographic latitude"); }), 17);
  EXPECT_EQ(latitude, 0.0);
  const std::string console = m.console.str();
  EXPECT_NE(console.find("error in control file " + (m.dir / "control.ini") +
                         ", line 3: \"47,8\" where a number was expected; a number ends at a blank, a tab, \"#\" or "
                         "the end of its line (decimals with a point)\n  the line: \"47,8    latitude\""),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("  Next line in Kavro control file: "), std::string::npos) << console;
  EXPECT_NE(console.find("error in control file, geographic latitude; test_modulenot found!"), std::string::npos)
      << console;
  // a reader over part of a line names the line it was given
  ControlFileReader part;
  part.SetContent(" 0,5; writecode = 0;");
  part.SetOrigin("grids.ini", 12);
  int32_t code = 0;
  EXPECT_FALSE(part.Scan(code, ";"));
  EXPECT_EQ(part.LineOf(part.Refused().position), 12);
  EXPECT_EQ(part.FailureCode(29), 17);
  ControlFileReader missing;
  missing.SetContent("none");
  EXPECT_FALSE(missing.Scan(code));
  EXPECT_EQ(missing.FailureCode(29), 29);
}

TEST(TextUtilities, SplitFindKeep) {
  std::vector<std::string> list{"x"};
  EXPECT_EQ(SplitString("a  b;c", " ;", list), 4);
  EXPECT_EQ(list, (std::vector<std::string>{"x", "a", "b", "c"}));
  list.clear();
  EXPECT_EQ(SplitString("", " ", list), 0);
  EXPECT_EQ(SplitString("   ", " ", list), 0);
  EXPECT_EQ(SplitString("\"a b\" word", " ", list), 2);
  EXPECT_EQ(list[0], "\"a b\"");
  EXPECT_EQ(list[1], "word");
  list.clear();
  SplitString("\"a \\\" b\" c", " ", list);
  EXPECT_EQ(list[0], "\"a \\\" b\"");
  list.clear();
  SplitString("x \"open never closed", " ", list);
  EXPECT_EQ(list, (std::vector<std::string>{"x", "\"open never closed"}));

  EXPECT_EQ(FindSubstring("grid.asc", "."), 4);
  EXPECT_EQ(FindSubstring(".hidden", "."), 0);
  EXPECT_EQ(FindSubstring("none", "."), 0);

  std::string s = "abcdef";
  EXPECT_EQ(KeepSubstring(s, 2, 1), "cd");
  s = "abcdef";
  EXPECT_EQ(KeepSubstring(s, 0, 2), "abc");
  s = "abcdef";
  EXPECT_EQ(KeepSubstring(s, -1, 2), "abcdef");
  s = "abc";
  EXPECT_EQ(KeepSubstring(s, 1, 10), "bc");
}
