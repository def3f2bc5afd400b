// Stack files are not part of this build yet; writing one ends the run.
#include "core/modelobject.h"

void modelobject::WriteStack(const std::string& fileName, Matrix3D, int32_t, bool, bool, bool) {
  std::string name = fileName;
  PrefixDirectory(outputDir_, name);
  ThrowFatal(*log_, errc::kOutputCreate, "writing stack files is not available in this build: ", name);
}
