#include "support/TestSupport.h"

#include "core/ModelError.h"

#include <sys/wait.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace kavro_test {

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  path_ = std::filesystem::temp_directory_path() /
          ("kavro_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << content;
}

CommandResult RunCommand(const std::string& command, const std::string& workingDir) {
  CommandResult result;
  const std::string full = "cd '" + workingDir + "' && " + command + " 2>&1 </dev/null";
  FILE* pipe = ::popen(full.c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

bool ValidatesAgainstPiDiag(const std::string& xmlFile, std::string* report) {
  const CommandResult r = RunCommand("xmllint --noout --schema '" + std::string(KAVRO_TEST_DATA_DIR) +
                                     "/diag.xsd' '" + xmlFile + "'");
  if (report) {
    *report = r.output;
    if (r.exitCode == 127) *report += "\n(xmllint comes with the Debian package libxml2-utils)";
  }
  return r.exitCode == 0;
}

CommandResult RunPython(const std::string& arguments, const std::string& workingDir, const std::string& packages) {
  CommandResult r = RunCommand("/usr/bin/python3 " + arguments, workingDir);
  if (r.exitCode != 0)
    r.output += "\n(the script needs /usr/bin/python3 with the Debian package(s) " + packages + ")";
  return r;
}

std::string KavroBinary() { return KAVRO_BINARY; }

int CodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ModelError& e) {
    return e.code();
  }
  return 0;
}

void MakeCatchment(const std::string& folder, int columns, int rows, int days, bool everySubmodel) {
  const CommandResult r = RunCommand("'" + std::string(KAVRO_MAKE_CATCHMENT) + "' '" + folder + "' " +
                                     std::to_string(columns) + " " + std::to_string(rows) + " " + std::to_string(days) +
                                     (everySubmodel ? " --every-submodel" : ""));
  if (r.exitCode != 0) throw std::runtime_error("cannot make the example catchment: " + r.output);
}

}  // namespace kavro_test
