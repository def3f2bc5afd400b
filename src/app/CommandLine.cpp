/*
 * Two passes over the arguments: the first reads the diagnostics options and remembers where the
 * last of each stood, the second collects the positions of what remains as control files.
 */
#include "app/CommandLine.h"

#include "core/DiagnosticsLog.h"
#include "core/TextUtilities.h"

namespace {

// The index is the level number, so kDebug must stay the index of the last word.
constexpr const char* kLevelWords[] = {"FATAL", "ERROR", "WARNING", "INFO", "DEBUG"};

// -1 for a word that names no level
int32_t LevelFromWord(std::string word) {
  const std::string upper = UpperCaseString(word);
  for (int32_t level = 0; level <= kDebug; ++level)
    if (upper == kLevelWords[level]) return level;
  return -1;
}

bool IsDumpOption(const std::string& argument) {
  return argument.find("-dumpmode") != std::string::npos || argument.find("-closeAfterDump") != std::string::npos ||
         argument.find("-repairAfterDump") != std::string::npos;
}

}  // namespace

CommandLine ReadCommandLine(int argc, char** argv) {
  CommandLine line;
  // 0 stands for "not given": the second loop starts at 1, so it then excludes nothing.
  int levelPosition = 0, filePosition = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("-diaglevel:", 0) == 0) {
      // 11 is the length of the prefix: "-diaglevel:info" gives 3.
      line.diagLevel = LevelFromWord(argument.substr(11));
      // A later option with a known word clears an earlier unknown one.
      line.unknownLevel = line.diagLevel < 0 ? argument : std::string();
      if (line.diagLevel < 0) line.diagLevel = kDebug;
      levelPosition = i;
    } else if (argument.rfind("-diagfile:", 0) == 0) {
      line.diagFile = argument.substr(10);
      filePosition = i;
    }
  }
  for (int i = 1; i < argc; ++i)
    if (i != levelPosition && i != filePosition && !IsDumpOption(argv[i])) line.controlFiles.push_back(i);
  return line;
}
