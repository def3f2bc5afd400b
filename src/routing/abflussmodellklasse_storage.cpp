// The routing section "[routing_model]" of the storage content file: written
// first at the end of a run (the other sub-models append theirs), read back
// at the start of the next when the soil model's read mode asks for it.
#include <cstdio>

#include "core/ModelError.h"
#include "routing/abflussmodellklasse.h"

void abflussmodellklasse::ReadStorageFile(const std::string* fileName, int32_t readMode) {
  storageNameGiven_ = fileName != nullptr;
  if (!storageNameGiven_) return;
  storageFileName_ = fileName->substr(0, 1199);
  std::string path = storageFileName_;
  PrefixDirectory(initialStateDir_, path);
  if (readMode == 0 || readMode == 2 || readMode == 4) return;

  ControlFileReader file;
  if (!file.Open(path)) ThrowFatal(*log_, kStorageOpen, "error opening storage content file ", path);
  std::string line;
  bool found = false;
  while (!found && file.ReadLine(line)) found = line.find("routing_model") != std::string::npos;
  if (!found) ThrowFatal(*log_, kStorageMismatch, "error looking for the section ", "routing_model", " in ", path);
  for (int32_t d = 1; d <= RoutingCount(); ++d) Routing(d).ReadState(file, path);
}

void abflussmodellklasse::WriteStorageFile() {
  std::string path = storageNameGiven_ ? storageFileName_ : std::string("storage.ftz");
  PrefixDirectory(outputDir_, path);
  std::FILE* file = std::fopen(path.c_str(), "wt");
  if (file == nullptr) {
    if (storageNameGiven_)
      *log_ << "WARNING: couldn't open file \"" << path
            << "\" \n(model version doesn't support this feature or write access error)" << DiagnosticsLog::kEndMarker;
    else
      *log_ << "WARNING: couldn't open file " << path
            << " \n(no filename was given or model version \ndoesn't support this feature or the current user has no "
               "write access)"
            << DiagnosticsLog::kEndMarker;
    return;
  }
  std::fprintf(file, "[routing_model]\n");
  for (int32_t d = 1; d <= RoutingCount(); ++d) Routing(d).WriteState(file);
  std::fprintf(file, "\n");
  if (std::fclose(file) != 0)
    *log_ << "WARNING: couldn't write file " << path << " completely; the routing state is not saved"
          << DiagnosticsLog::kEndMarker;
}
