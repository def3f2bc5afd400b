// The routing section "[routing_model]" of the storage content file: written
// first at the end of a run (the other sub-models append theirs), read back
// at the start of the next when the soil model's read mode asks for it.
#include <cstdio>

#include "core/ModelError.h"
#include "io/StdioFile.h"
#include "routing/abflussmodellklasse.h"

void abflussmodellklasse::ReadStorageFile(const std::string* fileName, int32_t readMode) {
  storageNameGiven_ = fileName != nullptr;
  if (!storageNameGiven_) return;
  storageFileName_ = fileName->substr(0, 1199);
  std::string path = storageFileName_;
  PrefixDirectory(initialStateDir_, path);
  if (readMode == 0 || readMode == 2 || readMode == 4) return;
  BeforeReadingState(storageFileName_);

  ControlFileReader file;
  if (!file.Open(path)) ThrowFatal(*log_, kStorageOpen, "error opening storage content file ", path);
  std::string line;
  bool found = false;
  while (!found && file.ReadLine(line)) found = line.find("routing_model") != std::string::npos;
  if (!found) ThrowFatal(*log_, kStorageMismatch, "error looking for the section ", "routing_model", " in ", path);
  for (int32_t d = 1; d <= RoutingCount(); ++d) Routing(d).ReadState(file, path);
}

void abflussmodellklasse::WriteStorageFile() {
  const std::string name = storageNameGiven_ ? storageFileName_ : std::string("storage.ftz");
  MemoryStream text;
  std::fprintf(text.get(), "[routing_model]\n");
  for (int32_t d = 1; d <= RoutingCount(); ++d) Routing(d).WriteState(text.get());
  std::fprintf(text.get(), "\n");
  WriteStorageSection(name, false, text.Text(), "routing_model");
}
