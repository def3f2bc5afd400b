#pragma once
// What a file is to a run as a state: the model object that keeps it and
// its name as the control file gives it. A state read and written again by
// the same keeper under the same name (a chain of runs reading and writing
// one folder) is no clash; a keeper left null stands for any.
#include <string>

struct FileState {
  const void* keeper = nullptr;
  std::string name;
};
