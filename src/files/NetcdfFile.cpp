#include "files/NetcdfFile.h"

#include "files/RunFiles.h"

namespace files {

void OpenNetcdf(netCDF::NcFile& nc, const std::string& path, const std::string& use, bool create) {
  if (RunFiles* files = CurrentRunFiles()) files->PermitWrite(path, use);
  if (create)
    nc.open(path, netCDF::NcFile::replace, netCDF::NcFile::nc4);
  else
    nc.open(path, netCDF::NcFile::write);
}

}  // namespace files
