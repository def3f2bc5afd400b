#pragma once
// A netCDF file opened for writing through the run's door. The library opens
// files by name itself; it is given the name of the descriptor the door
// opened and checked (/proc/self/fd/N), so that it writes the file the door
// saw and no other, whatever stands under the file's name meanwhile. A new
// file is made under "<name>.part" and put in place by Close.
#include <netcdf>
#include <string>

#include "files/OutputFile.h"

namespace files {

class NetcdfOutput {
 public:
  // Opens nc on the output's file: created anew (replacing a file of that
  // name once complete) or opened to be written on. A refusal of the door
  // throws code 26; a file that cannot be opened throws the library's
  // exception (the system's reason for one the door could not open).
  NetcdfOutput(netCDF::NcFile& nc, const OutputFile& output, bool create);
  // A new file not closed is removed; the name keeps what it held.
  ~NetcdfOutput();
  NetcdfOutput(const NetcdfOutput&) = delete;
  NetcdfOutput& operator=(const NetcdfOutput&) = delete;

  // Closes nc, flushes the file to the disk when the output is durable and
  // puts a new file in place; throws as the constructor does.
  void Close();

 private:
  netCDF::NcFile& nc_;
  OutputFile output_;
  bool create_;
  int descriptor_ = -1;
};

}  // namespace files
