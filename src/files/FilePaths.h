#pragma once
// How the run's file names are completed and compared.
#include <string>

namespace filepath {

// directory + name, unless the directory is empty or the name starts with
// "/" or "~"; no separator is inserted.
std::string PrefixDirectory(const std::string& directory, const std::string& name);
// The folder a name stands in as it is written ("." for none, "/" at the
// root), and its last component.
std::string FolderOf(const std::string& path);
std::string LeafOf(const std::string& path);

}  // namespace filepath
