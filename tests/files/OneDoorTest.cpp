// Every file a run creates, writes, renames or deletes passes through the
// run's files (src/files), which refuse a name the set-up did not describe.
// A writer elsewhere that opened a file itself would go round that door: the
// sources outside the room are read for any call that writes, renames or
// deletes a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The text with its comments blanked (line ends kept), string literals kept.
std::string WithoutComments(const std::string& text) {
  std::string out = text;
  enum { kCode, kLine, kBlock, kString, kChar } state = kCode;
  for (size_t i = 0; i < out.size(); ++i) {
    const char c = out[i], next = i + 1 < out.size() ? out[i + 1] : '\0';
    switch (state) {
      case kCode:
        if (c == '/' && next == '/') state = kLine, out[i] = ' ';
        else if (c == '/' && next == '*') state = kBlock, out[i] = ' ', out[++i] = ' ';
        else if (c == '"') state = kString;
        else if (c == '\'') state = kChar;
        break;
      case kLine:
        if (c == '\n') state = kCode;
        else out[i] = ' ';
        break;
      case kBlock:
        if (c == '*' && next == '/') state = kCode, out[i] = ' ', out[++i] = ' ';
        else if (c != '\n') out[i] = ' ';
        break;
      case kString:
        if (c == '\\') ++i;
        else if (c == '"') state = kCode;
        break;
      case kChar:
        if (c == '\\') ++i;
        else if (c == '\'') state = kCode;
        break;
    }
  }
  return out;
}

// The arguments of the call whose "(" stands at open, split at the commas of
// its own level; empty when the parentheses do not close.
std::vector<std::string> Arguments(const std::string& text, size_t open) {
  std::vector<std::string> arguments(1);
  int depth = 0;
  bool inString = false;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') arguments.back() += text[i++];
      else if (c == '"') inString = false;
      arguments.back() += c;
      continue;
    }
    if (c == '"') inString = true;
    if (c == '(' || c == '[' || c == '{') {
      if (depth++ == 0) continue;
    } else if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) return arguments;
    } else if (c == ',' && depth == 1) {
      arguments.emplace_back();
      continue;
    }
    arguments.back() += c;
  }
  return {};
}

// The calls of one source text that write, rename or delete a file: "line: what".
std::vector<std::string> FileWrites(const std::string& source) {
  const std::string text = WithoutComments(source);
  std::vector<std::string> found;
  const auto lineOf = [&](size_t at) { return std::to_string(1 + std::count(text.begin(), text.begin() + at, '\n')); };
  const auto note = [&](size_t at, const std::string& what) { found.push_back(lineOf(at) + ": " + what); };
  const std::regex writeMode(R"("[^"]*[wa+][^"]*")");
  const std::regex writeFlags(R"(O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND)");
  const auto identifier = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '"' || text[i] == '\'') {
      // past a string or character literal
      const char quote = text[i];
      for (++i; i < text.size() && text[i] != quote; ++i)
        if (text[i] == '\\') ++i;
      ++i;
      continue;
    }
    if (!identifier(text[i]) && text[i] != ':') {
      ++i;
      continue;
    }
    // a name, with its "::" parts
    const size_t at = i;
    while (i < text.size() && (identifier(text[i]) || text[i] == ':')) ++i;
    size_t open = i;
    while (open < text.size() && (text[open] == ' ' || text[open] == '\n')) ++open;
    if (open >= text.size() || text[open] != '(') continue;
    const std::string full = text.substr(at, i - at);
    std::string name = full;
    const bool filesystem = full.find("filesystem::") != std::string::npos || full.starts_with("fs::");
    // a member of that name (a writer's own Open, a container's remove) is no system call
    if (at > 0 && (text[at - 1] == '.' || (at > 1 && text.compare(at - 2, 2, "->") == 0))) continue;
    for (const char* prefix : {"std::filesystem::", "filesystem::", "fs::", "std::", "::"})
      if (name.starts_with(prefix)) name = name.substr(std::string(prefix).size());
    static const std::set<std::string> kNames = {
        "fopen",    "freopen",    "fdopen",     "popen",     "open",          "openat",          "open64",
        "remove",   "rename",     "renameat",   "renameat2", "unlink",        "unlinkat",        "creat",
        "truncate", "rmdir",      "mkstemp",    "mkostemp",  "tmpfile",       "remove_all",      "copy_file",
        "copy",     "resize_file", "nc_create", "link",      "symlink",       "create_hard_link", "create_symlink"};
    if (kNames.count(name) == 0) continue;
    const std::vector<std::string> args = Arguments(text, open);
    if (name == "fopen" || name == "freopen" || name == "fdopen" || name == "popen") {
      if (args.size() >= 2 && !std::regex_search(args[1], writeMode) && args[1].find('"') != std::string::npos)
        continue;
      note(at, name + " for writing");
    } else if (name == "open" || name == "openat" || name == "open64") {
      if (args.size() < 2 || !std::regex_search(args[name == "openat" && args.size() >= 3 ? 2 : 1], writeFlags))
        continue;
      note(at, name + " for writing");
    } else if (name == "remove") {
      // the algorithm takes a range; the file function one name
      if (filesystem || args.size() == 1) note(at, "remove");
    } else if (name == "rename" || name == "renameat" || name == "renameat2" || name == "unlink" ||
               name == "unlinkat" || name == "creat" || name == "truncate" || name == "rmdir" || name == "mkstemp" ||
               name == "mkostemp" || name == "tmpfile" || name == "remove_all" || name == "copy_file" ||
               name == "create_hard_link" || name == "create_symlink" || name == "resize_file" ||
               name == "nc_create" || full == "::link" || full == "::symlink") {
      note(at, name);
    } else if (name == "copy" && filesystem) {
      note(at, name);
    }
  }
  for (const std::string word : {"ofstream", "std::fstream", "basic_fstream", "NcFile::replace", "NcFile::write",
                                 "NcFile::newFile", "NC_WRITE"}) {
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
      const bool starts = at == 0 || !identifier(text[at - 1]);
      const bool ends = at + word.size() >= text.size() || !identifier(text[at + word.size()]);
      if (starts && ends) note(at, word);
    }
  }
  return found;
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// The reader of the sources finds each way a file is written, renamed or
// deleted, and passes what only reads or touches memory.
TEST(OneDoor, TheSourceReaderFindsEveryWayToWriteAFile) {
  struct Case {
    const char* code;
    size_t found;
  };
  const Case cases[] = {
      {R"(std::FILE* f = std::fopen(name.c_str(), "w");)", 1},
      {R"(FILE* f = fopen(name.c_str(), "ab");)", 1},
      {R"(FILE* f = fopen(name.c_str(), "r+");)", 1},
      {R"(FILE* f = std::fopen(name.c_str(), mode);)", 1},
      {R"(FILE* f = std::fopen(name.c_str(), "rb");)", 0},
      {R"(std::ofstream out(name, std::ios::app);)", 1},
      {R"(std::ifstream in(name);)", 0},
      {R"(const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0666);)", 1},
      {R"(const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);)", 0},
      {R"(const int fd = ::openat(folder, name, O_RDWR | O_CREAT, 0644);)", 1},
      {R"(const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY);)", 0},
      {R"(std::rename(a.c_str(), b.c_str());)", 1},
      {R"(std::remove(file.c_str());)", 1},
      {R"(v.erase(std::remove(v.begin(), v.end(), nullptr), v.end());)", 0},
      {R"(::unlinkat(folder, name, 0);)", 1},
      {R"(std::filesystem::remove(path, error);)", 1},
      {R"(fs::remove_all(path);)", 1},
      {R"(std::filesystem::rename(a, b, error);)", 1},
      {R"(std::filesystem::copy_file(a, b);)", 1},
      {R"(NcFile nc(file, NcFile::replace, NcFile::nc4);)", 1},
      {R"(NcFile nc(file, NcFile::read);)", 0},
      {R"(file_.Open(name, "w"); writer->remove(x);)", 0},
      {"// std::fopen(name, \"w\") in a comment\n/* ::unlink(x) */", 0},
      {R"x(const char* text = "rename(a, b)";)x", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(FileWrites(c.code).size(), c.found) << c.code;
}

// Outside src/files no source writes, renames or deletes a file of its own.
TEST(OneDoor, OnlyTheRunsFilesWriteRenameOrDelete) {
  const std::filesystem::path sources = std::filesystem::path(KAVRO_SOURCE_DIR) / "src";
  size_t read = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sources)) {
    const std::filesystem::path& path = entry.path();
    const std::string extension = path.extension().string();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h" && extension != ".c")) continue;
    if (std::filesystem::relative(path, sources).begin()->string() == "files") continue;
    ++read;
    for (const std::string& found : FileWrites(ReadText(path)))
      ADD_FAILURE() << std::filesystem::relative(path, sources).string() << ":" << found
                    << " writes, renames or deletes a file outside the run's files (src/files): go through "
                       "files/OutputFile.h, so that the run's door sees the name";
  }
  EXPECT_GT(read, 100u) << "the sources were not found at " << sources;
}
