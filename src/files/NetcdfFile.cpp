/*
 * Lets the netCDF library write a file while an OutputFile keeps charge of opening it, putting it
 * in place or giving it up. The constructor gets a descriptor and has the library open the file
 * through it; Close ends the library's work first and the output's after it.
 */
#include "files/NetcdfFile.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace files {

namespace {

[[noreturn]] void FailWith(int error) {
  throw netCDF::exceptions::NcException(std::error_code(error, std::generic_category()).message().c_str(), __FILE__,
                                        __LINE__);
}

// The name under which the library opens exactly the file of a descriptor.
std::string NameOf(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

}  // namespace

NetcdfOutput::NetcdfOutput(netCDF::NcFile& nc, const OutputFile& output, bool create)
    : nc_(nc), output_(output), create_(create) {
  descriptor_ = create ? output_.BeginReplace() : output_.OpenWhereItStands(true);
  if (descriptor_ < 0) FailWith(errno);
  try {
    if (create)
      nc_.open(NameOf(descriptor_), netCDF::NcFile::replace, netCDF::NcFile::nc4);
    else
      nc_.open(NameOf(descriptor_), netCDF::NcFile::write);
  } catch (...) {
    ::close(std::exchange(descriptor_, -1));
    // No destructor runs after a constructor that throws, so the unfinished file is given up here.
    if (create_) output_.AbandonReplace();
    throw;
  }
}

NetcdfOutput::~NetcdfOutput() {
  if (descriptor_ < 0) return;
  ::close(descriptor_);
  if (create_) output_.AbandonReplace();
}

void NetcdfOutput::Close() {
  nc_.close();
  // Set to -1 before the output ends the write, so that the destructor does nothing more even when
  // this throws.
  const int descriptor = std::exchange(descriptor_, -1);
  if (create_) {
    if (!output_.EndReplace(descriptor)) FailWith(errno);
    return;
  }
  if (!output_.EndInPlace(descriptor)) FailWith(errno);
}

}  // namespace files
