#include "files/FilePaths.h"

namespace filepath {

std::string PrefixDirectory(const std::string& directory, const std::string& name) {
  if (directory.empty() || (!name.empty() && (name[0] == '/' || name[0] == '~'))) return name;
  return directory + name;
}

}  // namespace filepath
