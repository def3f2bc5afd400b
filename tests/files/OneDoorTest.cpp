// Every file a run creates, writes, truncates, renames or deletes passes
// through the run's files (src/files), which refuse a name the set-up did not
// describe. A writer elsewhere that opened a file itself would go round that
// door: the sources outside the room are read for any call of C, POSIX, the
// C++ standard library, netCDF (and the zlib and HDF5 beneath it) that
// creates, writes, truncates, renames or deletes a file, or runs a command
// that could.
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

#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// The text with its comments and its #include lines blanked (line ends
// kept), string literals kept.
std::string WithoutComments(const std::string& text) {
  std::string out = text;
  enum { kCode, kLine, kBlock, kString, kChar } state = kCode;
  bool lineStart = true;
  for (size_t i = 0; i < out.size(); ++i) {
    const char c = out[i], next = i + 1 < out.size() ? out[i + 1] : '\0';
    switch (state) {
      case kCode:
        if (lineStart && c == '#' && out.compare(i, 8, "#include") == 0) state = kLine, out[i] = ' ';
        else if (c == '/' && next == '/') state = kLine, out[i] = ' ';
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
    if (c == '\n') lineStart = true;
    else if (c != ' ' && c != '\t') lineStart = false;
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

bool Identifier(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Whether an argument holds only the words given (and |, parentheses, blanks).
bool OnlyWords(const std::string& argument, const std::set<std::string>& words) {
  for (size_t i = 0; i < argument.size();) {
    if (!Identifier(argument[i])) {
      if (std::string(" \t\n|()").find(argument[i]) == std::string::npos) return false;
      ++i;
      continue;
    }
    size_t end = i;
    while (end < argument.size() && (Identifier(argument[end]) || argument[end] == ':')) ++end;
    std::string word = argument.substr(i, end - i);
    if (word.starts_with("::")) word = word.substr(2);
    if (words.count(word) == 0) return false;
    i = end;
  }
  return true;
}

// Flags of open(2) that neither create, write, truncate nor append.
const std::set<std::string> kReadingFlags = {"O_RDONLY",  "O_CLOEXEC", "O_DIRECTORY", "O_NOFOLLOW", "O_PATH",
                                             "O_NONBLOCK", "O_NOCTTY", "O_NOATIME",   "O_LARGEFILE", "O_ASYNC"};
// Modes of nc_open that only read.
const std::set<std::string> kReadingNetcdfModes = {"NC_NOWRITE", "NC_SHARE",    "NC_NETCDF4", "NC_MMAP",
                                                   "NC_DISKLESS", "NC_INMEMORY", "0"};

// A string literal argument of a mode that writes ("w", "a", "r+"), or one
// the source does not spell out.
bool WritingMode(const std::string& argument) {
  static const std::regex literal(R"re(^\s*"([^"]*)"\s*$)re");
  std::smatch mode;
  if (!std::regex_match(argument, mode, literal)) return true;
  return mode[1].str().find_first_of("wa+x") != std::string::npos;
}

// Calls that always create, change, rename or delete a file (or run a
// command that may), by their name without std::, std::filesystem:: or ::.
const std::set<std::string> kAlways = {
    "tmpfile",          "tmpfile64",          "creat",          "creat64",          "truncate",
    "truncate64",       "ftruncate",          "ftruncate64",    "fallocate",        "fallocate64",
    "posix_fallocate",  "posix_fallocate64",  "rename",         "renameat",         "renameat2",
    "unlink",           "unlinkat",           "rmdir",          "linkat",           "symlinkat",
    "mkstemp",          "mkstemp64",          "mkostemp",       "mkstemps",         "mkostemps",
    "mkdtemp",          "mkdir",              "mkdirat",        "mkfifo",           "mkfifoat",
    "mknod",            "mknodat",            "remove_all",     "copy_file",        "copy_symlink",
    "resize_file",      "create_directory",   "create_directories", "create_directory_symlink",
    "create_hard_link", "create_symlink",     "nc_create",      "nc__create",       "nc_create_mem",
    "nc_create_par",    "nc__create_mp",      "H5Fcreate",      "system",           "popen",
    "posix_spawn",      "posix_spawnp",       "execl",          "execlp",           "execle",
    "execv",            "execvp",             "execvpe",        "fexecve",          "syscall",
    "openat2"};
// Calls that open a descriptor of a named file.
const std::set<std::string> kNamedDescriptors = {"open",   "open64", "openat", "openat64", "creat",   "creat64",
                                                 "fileno", "dup",    "dup2",   "dup3",     "mkstemp", "mkostemp"};
// Calls that write through a descriptor: the position of the descriptor.
const std::vector<std::pair<std::string, size_t>> kDescriptorWrites = {
    {"write", 0},     {"pwrite", 0},   {"pwrite64", 0}, {"writev", 0},     {"pwritev", 0},
    {"pwritev2", 0},  {"pwritev64", 0}, {"dprintf", 0},  {"vdprintf", 0},   {"sendfile", 0},
    {"sendfile64", 0}, {"copy_file_range", 2}, {"splice", 2}, {"mmap", 4}, {"mmap64", 4}};
// Words of the libraries that name a file for writing (a type named is a file opened).
const std::vector<std::string> kWritingWords = {
    "ofstream",        "wofstream",       "basic_ofstream",    "fstream",         "wfstream",
    "basic_fstream",   "filebuf",         "wfilebuf",          "basic_filebuf",   "NcFile::replace",
    "NcFile::write",   "NcFile::newFile", "FileMode::replace", "FileMode::write", "FileMode::newFile",
    "NC_WRITE",        "H5F_ACC_RDWR",    "H5F_ACC_TRUNC"};

// The calls of one source text that create, write, truncate, rename or delete a file: "line: what".
std::vector<std::string> FileWrites(const std::string& source) {
  const std::string text = WithoutComments(source);
  std::vector<std::string> found;
  const auto lineOf = [&](size_t at) { return std::to_string(1 + std::count(text.begin(), text.begin() + at, '\n')); };
  const auto note = [&](size_t at, const std::string& what) { found.push_back(lineOf(at) + ": " + what); };

  // a descriptor written through is the file of a name when its last assignment before the call opened one
  static const std::regex openCall(
      R"(^\s*(?:::|std::)?(open|open64|openat|openat64|creat|creat64|fileno|dup|dup2|dup3|mkstemp|mkostemp)\s*\()");
  const auto namedDescriptor = [&](std::string argument, size_t callAt) {
    for (const std::string& call : kNamedDescriptors)
      if (std::regex_search(argument, std::regex("(^|[^\\w.>])" + call + "\\s*\\("))) return true;
    argument.erase(std::remove_if(argument.begin(), argument.end(), [](char c) { return std::isspace(c); }),
                   argument.end());
    if (argument.starts_with("::")) argument = argument.substr(2);
    if (argument.empty() || !std::regex_match(argument, std::regex(R"([A-Za-z_]\w*)"))) return false;
    const std::regex assignment("\\b" + argument + R"(\s*(=(?!=)|\(|\{|\.Reset\s*\())");
    size_t last = std::string::npos;
    for (auto it = std::sregex_iterator(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(callAt), assignment);
         it != std::sregex_iterator(); ++it)
      last = static_cast<size_t>(it->position() + it->length());
    return last != std::string::npos && std::regex_search(text.substr(last, 200), openCall);
  };
  // a name this source defines itself (a lambda named link or write) is its own
  const auto definedHere = [&](const std::string& name) {
    return std::regex_search(text, std::regex("\\b" + name + R"(\s*=\s*\[)"));
  };
  // a flags argument with the constants of this source it names replaced by their values
  const auto constantValue = [&](const std::string& argument) {
    std::string expanded;
    for (size_t k = 0; k < argument.size();) {
      if (!Identifier(argument[k])) {
        expanded += argument[k++];
        continue;
      }
      size_t end = k;
      while (end < argument.size() && Identifier(argument[end])) ++end;
      const std::string word = argument.substr(k, end - k);
      std::smatch value;
      if (!word.starts_with("O_") &&
          std::regex_search(text, value, std::regex("\\bconstexpr\\s+int\\s+" + word + R"(\s*=\s*([^;]+);)")))
        expanded += "(" + value[1].str() + ")";
      else
        expanded += word;
      k = end;
    }
    return expanded;
  };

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
    if (!Identifier(text[i]) && text[i] != ':') {
      ++i;
      continue;
    }
    // a name, with its "::" parts
    const size_t at = i;
    while (i < text.size() && (Identifier(text[i]) || text[i] == ':')) ++i;
    const std::string full = text.substr(at, i - at);
    // a member of that name (a writer's own Open, a container's remove) is no system call
    const bool member = at > 0 && (text[at - 1] == '.' || (at > 1 && text.compare(at - 2, 2, "->") == 0));
    size_t open = i;
    while (open < text.size() && (text[open] == ' ' || text[open] == '\n')) ++open;
    std::string name = full;
    const bool filesystem = full.find("filesystem::") != std::string::npos || full.starts_with("fs::");
    for (const char* prefix : {"std::filesystem::", "filesystem::", "fs::", "std::", "::"})
      if (name.starts_with(prefix)) name = name.substr(std::string(prefix).size());
    // a stream of the library opened for writing by its member
    if (member && name == "open" && open < text.size() && text[open] == '(') {
      for (const std::string& arg : Arguments(text, open))
        if (std::regex_search(arg, std::regex(R"((ios|ios_base|openmode)::(out|app|trunc))")))
          note(at, "a stream opened for writing");
      continue;
    }
    if (member) continue;
    // an input stream opened for writing too
    if (name == "ifstream" || name == "basic_ifstream" || name == "wifstream") {
      size_t call = open;
      while (call < text.size() && text[call] != '(' && text[call] != ';' && text[call] != '{') ++call;
      if (call < text.size() && text[call] == '(')
        for (const std::string& arg : Arguments(text, call))
          if (std::regex_search(arg, std::regex(R"((ios|ios_base)::(out|app|trunc))")))
            note(at, name + " opened for writing");
      continue;
    }
    // a netCDF file object given a mode that is not read
    if (name == "NcFile" || name == "netCDF::NcFile") {
      size_t call = open;
      while (call < text.size() && (Identifier(text[call]) || text[call] == ' ')) ++call;
      if (call < text.size() && (text[call] == '(' || text[call] == '{')) {
        const std::vector<std::string> args = Arguments(text, call);
        // a mode spelt out for writing is one of the words below
        if (args.size() >= 2 && !std::regex_search(args[1], std::regex(R"(\b(read|replace|write|newFile)\b)")))
          note(at, "an NcFile of a mode the source does not spell out");
      }
      continue;
    }
    if (open >= text.size() || text[open] != '(') {
      // a function of those taken by its address goes round the reader of calls
      if (at > 0 && text[at - 1] == '&' && kAlways.count(name) != 0) note(at, "&" + name);
      continue;
    }
    const std::vector<std::string> args = Arguments(text, open);
    if (name == "fopen" || name == "fopen64" || name == "freopen" || name == "freopen64" || name == "fdopen" ||
        name == "gzopen" || name == "gzopen64" || name == "gzdopen") {
      if (args.size() >= 2 && WritingMode(args[1])) note(at, name + " for writing");
    } else if (name == "open" || name == "open64" || name == "openat" || name == "openat64") {
      const size_t flags = name.starts_with("openat") ? 2 : 1;
      if (args.size() > flags && !OnlyWords(constantValue(args[flags]), kReadingFlags))
        note(at, name + " for writing");
    } else if (name == "nc_open" || name == "nc__open" || name == "nc_open_par" || name == "H5Fopen") {
      if (args.size() >= 2 && (name == "H5Fopen" ? args[1].find("RDONLY") == std::string::npos
                                                 : !OnlyWords(args[1], kReadingNetcdfModes)))
        note(at, name + " for writing");
    } else if (name == "remove") {
      // the algorithm takes a range; the file function one name (and an error code)
      if (filesystem || args.size() == 1 || (args.size() == 2 && full.find("ranges::") == std::string::npos))
        note(at, "remove");
    } else if (name == "copy") {
      if (filesystem) note(at, "copy");
    } else if (name == "link" || name == "symlink") {
      if (args.size() == 2 && (full != name || !definedHere(name))) note(at, name);
    } else if (kAlways.count(name) != 0) {
      if (full != name || !definedHere(name)) note(at, name);
    } else {
      for (const auto& [call, position] : kDescriptorWrites)
        if (name == call && args.size() > position && namedDescriptor(args[position], at))
          note(at, name + " through a descriptor of a named file");
    }
  }
  for (const std::string& word : kWritingWords) {
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
      const bool starts = at == 0 || !Identifier(text[at - 1]);
      const bool ends = at + word.size() >= text.size() || !Identifier(text[at + word.size()]);
      if (starts && ends) note(at, word);
    }
  }
  return found;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every finding in the sources below root outside its files room: "file:line: what".
std::vector<std::string> FindingsBelow(const fs::path& root) {
  std::vector<std::string> findings;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const fs::path& path = entry.path();
    const std::string extension = path.extension().string();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h" && extension != ".c")) continue;
    if (fs::relative(path, root).begin()->string() == "files") continue;
    for (const std::string& found : FileWrites(ReadText(path)))
      findings.push_back(fs::relative(path, root).string() + ":" + found);
  }
  std::sort(findings.begin(), findings.end());
  return findings;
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
      // what only reads, or writes the console or memory
      {R"(ssize_t n = ::write(STDOUT_FILENO, text, size);)", 0},
      {R"(const int fd = ::open(name, O_RDONLY); ::close(fd); const int fd2 = 1; ::write(fd2, "x", 1);)", 0},
      {R"(const auto write = [&](int n, double v) {}; write(count, value);)", 0},
      {R"(const auto link = [&](const char* n) { return 0; }; link(name, &position);)", 0},
      {R"(std::copy(a.begin(), a.end(), b.begin());)", 0},
      {R"(int id; nc_open(name.c_str(), NC_NOWRITE, &id);)", 0},
      {R"(void* m = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);)", 0},
      {"#include <fstream>\nstd::ifstream in(name, std::ios::binary);", 0},
      {"constexpr int kFlags = O_PATH | O_DIRECTORY;\nint fd = ::openat(folder, name, kFlags | O_NOFOLLOW);", 0},
      {R"(std::ranges::remove(v, 0);)", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(FileWrites(c.code).size(), c.found) << c.code;
}

// Each way to create, write, truncate, rename or delete a file that C,
// POSIX, the C++ library and netCDF offer, planted in a copy of a source,
// is found there, at its line; the copy without it is clean.
TEST(OneDoor, EveryFormPlantedInACopyOfASourceIsFound) {
  const char* const forms[] = {
      // C
      R"(std::FILE* f = std::fopen(name.c_str(), "w");)",
      R"(FILE* f = fopen(name.c_str(), "ab");)",
      R"(FILE* f = fopen(name.c_str(), "r+");)",
      R"(FILE* f = fopen64(name.c_str(), "wx");)",
      R"(const char* mode = "w"; FILE* f = std::fopen(name.c_str(), mode);)",
      R"(std::freopen(name.c_str(), "w", stdout);)",
      R"(FILE* f = fdopen(descriptor, "w");)",
      R"(FILE* f = std::tmpfile();)",
      R"(std::remove(name.c_str());)",
      R"(std::rename(name.c_str(), "b");)",
      R"(FILE* p = popen("cat > b", "w");)",
      R"(std::system("rm -f b");)",
      // POSIX
      R"(int fd = ::open(name.c_str(), O_WRONLY | O_CREAT, 0644);)",
      R"(int fd = open(name.c_str(), flags);)",
      R"(int fd = ::openat(folder, "b", O_RDWR);)",
      R"(int fd = ::openat(folder, "b", O_CREAT | O_EXCL | O_RDONLY, 0600);)",
      R"(int fd = ::open64(name.c_str(), O_APPEND | O_WRONLY);)",
      R"(int fd = ::open(name.c_str(), O_TRUNC);)",
      R"(struct open_how how{}; int fd = ::openat2(folder, "b", &how, sizeof how);)",
      R"(int fd = ::creat(name.c_str(), 0644);)",
      R"(::truncate(name.c_str(), 0);)",
      R"(::ftruncate(descriptor, 0);)",
      R"(::fallocate(descriptor, 0, 0, 4096);)",
      R"(::posix_fallocate(descriptor, 0, 4096);)",
      R"(const int fd = ::open(name.c_str(), O_RDONLY); ::pwrite(fd, "x", 1, 0);)",
      R"(const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC); ::write(fd, "x", 1);)",
      R"(std::FILE* f = std::fopen(name.c_str(), "r"); ::write(fileno(f), "x", 1);)",
      R"(const int fd = ::open(name.c_str(), O_RDONLY); struct iovec v{}; ::writev(fd, &v, 1);)",
      R"(const int fd = ::open(name.c_str(), O_RDONLY); ::pwritev(fd, nullptr, 0, 0);)",
      R"(const int fd = ::open(name.c_str(), O_RDONLY); ::sendfile(fd, descriptor, nullptr, 1);)",
      R"(const int fd = ::open(name.c_str(), O_RDONLY); ::copy_file_range(descriptor, nullptr, fd, nullptr, 1, 0);)",
      R"(const int fd = ::open(name.c_str(), O_RDONLY); void* m = ::mmap(nullptr, 1, PROT_WRITE, MAP_SHARED, fd, 0);)",
      R"(::dprintf(::open(name.c_str(), O_RDONLY), "x");)",
      R"(::rename(name.c_str(), "b");)",
      R"(::renameat(folder, "a", folder, "b");)",
      R"(::renameat2(folder, "a", folder, "b", RENAME_NOREPLACE);)",
      R"(::unlink(name.c_str());)",
      R"(::unlinkat(folder, "b", 0);)",
      R"(::rmdir(name.c_str());)",
      R"(::link(name.c_str(), "b");)",
      R"(::linkat(folder, "a", folder, "b", 0);)",
      R"(::symlink(name.c_str(), "b");)",
      R"(::symlinkat("a", folder, "b");)",
      R"(char t[] = "bXXXXXX"; ::mkstemp(t);)",
      R"(char t[] = "bXXXXXX"; ::mkostemp(t, O_CLOEXEC);)",
      R"(char t[] = "bXXXXXXab"; ::mkstemps(t, 2);)",
      R"(char t[] = "bXXXXXX"; ::mkdtemp(t);)",
      R"(::mkdir(name.c_str(), 0755);)",
      R"(::mkdirat(folder, "b", 0755);)",
      R"(::mkfifo(name.c_str(), 0644);)",
      R"(::mknod(name.c_str(), S_IFIFO | 0644, 0);)",
      R"(::syscall(SYS_unlink, name.c_str());)",
      R"(::execl("/bin/rm", "rm", name.c_str(), nullptr);)",
      R"(pid_t p; posix_spawn(&p, "/bin/rm", nullptr, nullptr, argv, environ);)",
      R"(int (*gone)(const char*) = &::unlink; gone(name.c_str());)",
      // C++
      R"(std::ofstream out(name);)",
      R"(std::ofstream out; out.open(name, std::ios::app);)",
      R"(std::fstream io(name, std::ios::in | std::ios::out);)",
      R"(std::wofstream out(name);)",
      R"(std::basic_ofstream<char> out(name);)",
      R"(std::filebuf buffer; buffer.open(name, std::ios::out);)",
      R"(std::ifstream in(name, std::ios::in | std::ios::out);)",
      R"(std::filesystem::remove(name);)",
      R"(std::filesystem::remove_all(name);)",
      R"(std::filesystem::rename(name, "b");)",
      R"(std::filesystem::copy(name, "b");)",
      R"(std::filesystem::copy_file(name, "b");)",
      R"(std::filesystem::copy_symlink(name, "b");)",
      R"(std::filesystem::resize_file(name, 0);)",
      R"(std::filesystem::create_directory(name);)",
      R"(std::filesystem::create_directories(name);)",
      R"(std::filesystem::create_hard_link(name, "b");)",
      R"(std::filesystem::create_symlink(name, "b");)",
      R"(std::filesystem::create_directory_symlink(name, "b");)",
      R"(namespace fs = std::filesystem; fs::remove(name);)",
      R"(using namespace std::filesystem; create_directories(name);)",
      R"(using namespace std::filesystem; std::error_code e; remove(name, e);)",
      // netCDF, and the zlib and HDF5 it stands on
      R"(int id; nc_create(name.c_str(), NC_CLOBBER | NC_NETCDF4, &id);)",
      R"(int id; nc__create(name.c_str(), NC_CLOBBER, 0, nullptr, &id);)",
      R"(int id; nc_open(name.c_str(), NC_WRITE, &id);)",
      R"(int id; nc_open(name.c_str(), flags, &id);)",
      R"(netCDF::NcFile nc(name, netCDF::NcFile::replace);)",
      R"(netCDF::NcFile nc(name, netCDF::NcFile::write);)",
      R"(netCDF::NcFile nc; nc.open(name, netCDF::NcFile::newFile, netCDF::NcFile::nc4);)",
      R"(netCDF::NcFile nc(name, static_cast<netCDF::NcFile::FileMode>(flags));)",
      R"(gzFile z = gzopen(name.c_str(), "wb");)",
      R"(hid_t h = H5Fcreate(name.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);)",
      R"(hid_t h = H5Fopen(name.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);)",
  };
  const fs::path sources = fs::path(KAVRO_SOURCE_DIR) / "src";
  const std::string original = ReadText(sources / "io/SpecialOutputFile.cpp");
  ASSERT_FALSE(original.empty());
  ASSERT_TRUE(original.ends_with('\n'));
  const size_t originalLines = static_cast<size_t>(std::count(original.begin(), original.end(), '\n'));
  kavro_test::TempDir scratch;
  fs::create_directories(scratch.path() / "io");
  const fs::path copy = scratch.path() / "io/SpecialOutputFile.cpp";
  kavro_test::WriteFile(copy.string(), original);
  EXPECT_EQ(FindingsBelow(scratch.path()), std::vector<std::string>{}) << "the copy as it is";
  // the planted line: after the original's lines, an empty one and the function's two
  const std::string line = "io/SpecialOutputFile.cpp:" + std::to_string(originalLines + 4) + ": ";
  for (const char* form : forms) {
    kavro_test::WriteFile(copy.string(), original +
                                             "\nnamespace {\n[[maybe_unused]] void Planted(const std::string& name, "
                                             "int folder, int descriptor, int flags) {\n  " +
                                             form + "\n}\n}  // namespace\n");
    const std::vector<std::string> findings = FindingsBelow(scratch.path());
    EXPECT_FALSE(findings.empty()) << form;
    for (const std::string& found : findings) EXPECT_TRUE(found.starts_with(line)) << form << "\n" << found;
  }
}

// Outside src/files no source creates, writes, truncates, renames or deletes a file of its own.
TEST(OneDoor, OnlyTheRunsFilesWriteRenameOrDelete) {
  const fs::path sources = fs::path(KAVRO_SOURCE_DIR) / "src";
  size_t read = 0;
  for (const auto& entry : fs::recursive_directory_iterator(sources))
    if (entry.is_regular_file() && entry.path().extension() == ".cpp") ++read;
  EXPECT_GT(read, 100u) << "the sources were not found at " << sources;
  for (const std::string& found : FindingsBelow(sources))
    ADD_FAILURE() << found
                  << " creates, writes, truncates, renames or deletes a file outside the run's files (src/files): go "
                     "through files/OutputFile.h, so that the run's door sees the name";
}
