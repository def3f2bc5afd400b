#pragma once
// What all grid files share: the twelve-value header, the name completion
// with a directory, and the recognition of a file's format from its first bytes.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "files/FilePaths.h"

// ncols, nrows, xll, yll, cell size, nodata, count, minimum, maximum, sum,
// mean, standard deviation.
using GridHeader = std::array<double, 12>;

enum class GridFileFormat { kUnknown, kNetcdf, kAscii, kBinaryDouble, kBinaryFloat, kGif };

namespace gridfile {

inline constexpr double kBinaryNodata = -9999.0;
inline constexpr long kDoubleHeaderBytes = 12 * 8;
inline constexpr long kFloatHeaderBytes = 12 * 4;
// Longest completed file name.
inline constexpr size_t kMaxFileName = 1200;

using filepath::PrefixDirectory;
// The file a grid name opens: "file<variable>record" names a netCDF record.
std::string FilePart(const std::string& name);

// Whether a file of fileBytes bytes can hold the values its header claims
// (rows x columns x levels), before anything is allocated for them: a text
// grid or stack needs a character and a separator for every value, a binary
// one holds its twelve header values and exactly the claimed values. Empty
// when it can (or the size is not known, fileBytes < 0); else the claimed size
// against the file's, for the FATAL entry.
std::string SizeClaimProblem(GridFileFormat format, long long fileBytes, int64_t nrows, int64_t ncols,
                             int64_t levels = 1);

// Reads the first bytes and rewinds. Only values actually present in the
// file count, so a short file never passes on stale header values.
GridFileFormat Recognize(std::FILE* file);

}  // namespace gridfile
