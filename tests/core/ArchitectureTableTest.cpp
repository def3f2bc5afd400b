// The table that opens docs/architecture.md names, for each section of the
// control file, the model object that reads it: folder, class and files.
// The class names say little of what they model, so a maintainer finds the
// code through that table: each name in it must be the code's, and every
// section the code describes and every model object the application makes
// must have its row.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/SectionLines.h"
#include "support/TestSupport.h"

namespace architecture_table_test {

namespace fs = std::filesystem;

const fs::path kSource = fs::path(KAVRO_SOURCE_DIR) / "src";

struct Row {
  std::string line;
  std::vector<std::string> sections, folders, classes, patterns;
};

// The names in backticks of a cell.
std::vector<std::string> Quoted(const std::string& cell) {
  std::vector<std::string> names;
  static const std::regex quoted("`([^`]+)`");
  for (std::sregex_iterator m(cell.begin(), cell.end(), quoted), end; m != end; ++m) names.push_back((*m)[1]);
  return names;
}

// The rows of the table after the marker line, up to "<!-- end -->".
std::vector<Row> DocumentedRows() {
  const std::string doc = kavro_test::ReadFile(std::string(KAVRO_SOURCE_DIR) + "/docs/architecture.md");
  const size_t from = doc.find("<!-- the model objects");
  if (from == std::string::npos) return {};
  const size_t start = doc.find('\n', from) + 1;
  std::vector<Row> rows;
  for (const std::string& line : kavro_test::SplitLines(doc.substr(start, doc.find("<!-- end -->", start) - start))) {
    if (line.rfind("| `", 0) != 0) continue;  // the head and its rule
    std::vector<std::string> cells;
    for (size_t at = 1, bar; (bar = line.find(" |", at)) != std::string::npos; at = bar + 2)
      cells.push_back(line.substr(at, bar - at));
    if (cells.size() < 4) {
      rows.push_back({line, {}, {}, {}, {}});
      continue;
    }
    rows.push_back({line, Quoted(cells[0]), Quoted(cells[1]), Quoted(cells[2]), Quoted(cells[3])});
  }
  return rows;
}

// The contents of the string literals of a source, comments left out.
std::string Literals(const std::string& text) {
  std::string out;
  enum { kCode, kLine, kBlock, kString, kChar } state = kCode;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i], next = i + 1 < text.size() ? text[i + 1] : '\0';
    switch (state) {
      case kCode:
        if (c == '/' && next == '/') state = kLine;
        else if (c == '/' && next == '*') state = kBlock, ++i;
        else if (c == '"') state = kString;
        else if (c == '\'') state = kChar;
        break;
      case kLine:
        if (c == '\n') state = kCode;
        break;
      case kBlock:
        if (c == '*' && next == '/') state = kCode, ++i;
        break;
      case kString:
        if (c == '\\') out += text[++i];
        else if (c == '"') state = kCode, out += '\n';
        else out += c;
        break;
      case kChar:
        if (c == '\\') ++i;
        else if (c == '\'') state = kCode;
        break;
    }
  }
  return out;
}

// The files of the row's folders that its patterns name ("*" for any text).
std::vector<fs::path> FilesOf(const Row& row, std::vector<std::string>& faults) {
  std::vector<fs::path> files;
  for (const std::string& pattern : row.patterns) {
    const std::regex name(std::regex_replace(std::regex_replace(pattern, std::regex("\\."), "\\."), std::regex("\\*"),
                                             ".*"));
    bool found = false;
    for (const std::string& folder : row.folders) {
      if (!fs::is_directory(kSource / folder)) continue;
      for (const fs::directory_entry& entry : fs::directory_iterator(kSource / folder))
        if (entry.is_regular_file() && std::regex_match(entry.path().filename().string(), name)) {
          files.push_back(entry.path());
          found = true;
        }
    }
    if (!found) faults.push_back(row.line + ": no file " + pattern + " in its folders");
  }
  return files;
}

// What the application makes: each class it constructs, and the section a
// sub-model is made with (a constant of core/SubmodelSections.h or a text).
struct Made {
  std::set<std::string> classes;
  std::map<std::string, std::string> classOfSection;  // "[snow_model]" -> "schneemodellklasse"
};

Made MadeByTheApplication() {
  std::map<std::string, std::string> constants;
  const std::string sections = kavro_test::ReadFile((kSource / "core/SubmodelSections.h").string());
  static const std::regex constant("constexpr char (\\w+)\\[\\] = \"([^\"]+)\"");
  for (std::sregex_iterator m(sections.begin(), sections.end(), constant), end; m != end; ++m)
    constants[(*m)[1]] = (*m)[2];
  Made made;
  const std::string wiring = kavro_test::ReadFile((kSource / "app/ModellApplication_wiring.cpp").string());
  static const std::regex construct("Construct<(\\w+)>\\(");
  for (std::sregex_iterator m(wiring.begin(), wiring.end(), construct), end; m != end; ++m)
    made.classes.insert((*m)[1]);
  static const std::regex model("Construct<(\\w+)>\\(\\s*ModelObject\\((\\w+|\"[^\"]+\")\\)");
  for (std::sregex_iterator m(wiring.begin(), wiring.end(), model), end; m != end; ++m) {
    std::string section = (*m)[2];
    section = section.front() == '"' ? section.substr(1, section.size() - 2) : constants[section];
    made.classOfSection["[" + section + "]"] = (*m)[1];
  }
  return made;
}

// Each row's folder, class and files are the code's, and the code it names
// reads the section: its text stands in a literal of those files ("[name]",
// or "[name_" for a numbered one), or the application makes the class with
// that section's name.
TEST(ArchitectureTable, EachRowNamesTheFolderClassAndFilesThatReadItsSections) {
  const std::vector<Row> rows = DocumentedRows();
  ASSERT_GE(rows.size(), 15u) << "no table after <!-- the model objects ... --> in docs/architecture.md";
  const Made made = MadeByTheApplication();
  ASSERT_GE(made.classOfSection.size(), 10u);
  std::vector<std::string> faults;
  for (const Row& row : rows) {
    if (row.sections.empty() || row.folders.empty() || row.classes.empty() || row.patterns.empty()) {
      faults.push_back(row.line + ": a section, folder, class and file in backticks, each in its column");
      continue;
    }
    for (const std::string& folder : row.folders)
      if (!fs::is_directory(kSource / folder)) faults.push_back(row.line + ": no folder src/" + folder);
    const std::vector<fs::path> files = FilesOf(row, faults);
    for (const std::string& name : row.classes) {
      const std::regex declared("class\\s+" + name + "(\\s+final)?\\s*[:{]");
      bool found = false;
      for (const std::string& folder : row.folders)
        if (fs::is_directory(kSource / folder))
          for (const fs::directory_entry& entry : fs::directory_iterator(kSource / folder))
            found = found || (entry.path().extension() == ".h" &&
                              std::regex_search(kavro_test::ReadFile(entry.path().string()), declared));
      if (!found) faults.push_back(row.line + ": no header of its folders declares class " + name);
    }
    std::string literals;
    for (const fs::path& file : files) literals += Literals(kavro_test::ReadFile(file.string()));
    for (const std::string& section : row.sections) {
      const auto maker = made.classOfSection.find(section);
      const bool makes = maker != made.classOfSection.end() &&
                         std::find(row.classes.begin(), row.classes.end(), maker->second) != row.classes.end();
      // a variable's section bears the variable's name: the class is the one made for each variable
      const bool variable = section == "[<variable>]" && made.classes.count(row.classes.front()) != 0;
      const std::string text = section.size() > 3 && section.compare(section.size() - 3, 3, "_N]") == 0
                                   ? section.substr(0, section.size() - 2)
                                   : section;
      if (!makes && !variable && literals.find(text) == std::string::npos)
        faults.push_back(row.line + ": " + text + " stands in no literal of its files, nor is " +
                         row.classes.front() + " made with it");
      if (maker != made.classOfSection.end() && !makes)
        faults.push_back(section + ": the application makes " + maker->second + " with it, not named in its row");
    }
  }
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// A section whose numbers the code describes (core/SectionLines.cpp), or a
// model object the application makes, without its row fails here.
TEST(ArchitectureTable, EverySectionAndModelObjectOfTheCodeHasARow) {
  const std::vector<Row> rows = DocumentedRows();
  std::set<std::string> sections, classes;
  for (const Row& row : rows) {
    sections.insert(row.sections.begin(), row.sections.end());
    classes.insert(row.classes.begin(), row.classes.end());
  }
  std::set<std::string> missing;
  for (const sectionlines::Number& number : sectionlines::Numbers())
    if (sections.count(std::string(number.section)) == 0) missing.insert(std::string(number.section));
  for (const std::string& name : MadeByTheApplication().classes)
    if (classes.count(name) == 0) missing.insert(name);
  EXPECT_TRUE(missing.empty()) << "without a row in docs/architecture.md: " << ::testing::PrintToString(missing);
}

}  // namespace architecture_table_test
