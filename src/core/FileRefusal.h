#pragma once
// What an entry that refuses an input file says besides the file's name: the
// system's reason and the lines of the control file that name the file. The
// one place such a text is made.
#include <string>
#include <string_view>

// " (<reason>; named in <control file>, line <n>)", " (<reason>)" when no
// line names the file, "" with neither. controlFile: the preprocessed copy
// the readers read (ControlFileReader::LinesNaming); path: the file as
// opened; error: the errno of the refusal (0: none known).
std::string FileRefusalText(const std::string& controlFile, std::string_view path, int error);
