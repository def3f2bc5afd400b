/*
 * Builds the suffix from two optional halves, each left empty when unknown, so the returns need
 * only test for emptiness.
 */
#include "core/FileRefusal.h"

#include "core/ControlFileReader.h"
#include "files/OutputFile.h"

std::string FileRefusalText(const std::string& controlFile, std::string_view path, int error) {
  const std::string reason = error != 0 ? FailureReason(error) : std::string();
  const std::string lines = controlFile.empty() ? std::string() : ControlFileReader::LinesNaming(controlFile, path);
  if (reason.empty() && lines.empty()) return {};
  if (lines.empty()) return " (" + reason + ")";
  // Without a reason the "; " goes too, leaving " (named in ...)".
  return " (" + (reason.empty() ? std::string() : reason + "; ") + "named in " + lines + ")";
}
