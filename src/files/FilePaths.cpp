/*
 * Completes and splits file names purely as text, without asking the file system.
 */
#include "files/FilePaths.h"

namespace filepath {

std::string PrefixDirectory(const std::string& directory, const std::string& name) {
  if (directory.empty() || (!name.empty() && (name[0] == '/' || name[0] == '~'))) return name;
  return directory + name;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // The slash at position 0 needs its own case, as substr(0, 0) would be empty: "/a" gives "/",
  // "d/a" gives "d".
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string LeafOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return path.substr(slash == std::string::npos ? 0 : slash + 1);
}

}  // namespace filepath
