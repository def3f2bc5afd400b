#pragma once
// A netCDF file opened for writing through the run's door: the library
// opens the file itself, so the door is asked just before.
#include <netcdf>
#include <string>

namespace files {

// Opens nc on path for use: created anew (replacing a file of that name) or
// opened to be written on. A refusal of the door throws code 26; the
// library's failures throw its exceptions.
void OpenNetcdf(netCDF::NcFile& nc, const std::string& path, const std::string& use, bool create);

}  // namespace files
