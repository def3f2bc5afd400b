#pragma once
// A file the run reads whole, and the content of a named pipe the run reads:
// a pipe gives its bytes once, so it is read to its end the first time and
// every later read of that name in the run gets the same bytes.
#include <string>

namespace files {

// Reads the whole file at path into text: false with errno set when it
// cannot be opened or read (a folder: EISDIR).
bool ReadWholeFile(const std::string& path, std::string& text);

// The content of the named pipe at path, read to its end at the first call
// (waiting for a writer, with one entry of the current run naming the pipe;
// a signal that asks the run to stop ends the wait with EINTR); null with
// errno set when it is no pipe or cannot be read. The text lives until
// ForgetPipeContents.
const std::string* PipeContent(const std::string& path);
// At the end of a run: a later run waits for the pipes' writers again.
void ForgetPipeContents();

// Whether path names a named pipe (links followed).
bool IsNamedPipe(const std::string& path);

}  // namespace files
