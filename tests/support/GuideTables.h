#pragma once
// The tables of the user guide as the tests read them that hold the guide
// to the program: each table with the heading it stands under, its header
// and its rows, cell by cell.
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace kavro_test {

// The cells of a table line "| a | b |", trimmed; "\|" stays inside its cell.
inline std::vector<std::string> TableCells(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '|' && line[i - 1] != '\\') {
      const size_t a = cell.find_first_not_of(' '), b = cell.find_last_not_of(' ');
      cells.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
      cell.clear();
    } else {
      cell += line[i];
    }
  }
  return cells;
}

struct GuideTable {
  std::string heading;  // the heading line the table stands under
  int headingIndex = 0;  // which heading of the guide, from 1
  std::string section;  // the section in brackets the heading names ("[snow_model]"), else ""
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;  // without the header and its "---" line
  // The column of a header cell; -1 when there is none.
  int Column(const std::string& name) const {
    for (size_t i = 0; i < header.size(); ++i)
      if (header[i] == name) return static_cast<int>(i);
    return -1;
  }
};

// Every table of the guide, in the order of the text.
inline std::vector<GuideTable> GuideTables(const std::string& guide) {
  static const std::regex headingLine(R"(^#{2,4} )"), section(R"(^#{2,4} .*?(\[[A-Za-z_0-9<>]+\]))");
  std::vector<GuideTable> tables;
  std::istringstream in(guide);
  std::string heading, named;
  int headings = 0;
  bool inTable = false;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, headingLine)) {
      std::smatch m;
      heading = line;
      ++headings;
      named = std::regex_search(line, m, section) ? m[1].str() : "";
      inTable = false;
      continue;
    }
    if (line.rfind("|", 0) != 0) {
      inTable = false;
      continue;
    }
    std::vector<std::string> cells = TableCells(line);
    if (!inTable) {
      inTable = true;
      tables.push_back({heading, headings, named, std::move(cells), {}});
      continue;
    }
    if (cells.empty() || cells[0].rfind("---", 0) == 0) continue;
    tables.back().rows.push_back(std::move(cells));
  }
  return tables;
}

}  // namespace kavro_test
