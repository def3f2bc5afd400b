// The routing section "[routing_model]" of the storage content file: written
// first at the end of a run (the other sub-models append theirs), read back
// at the start of the next when the soil model's read mode asks for it.
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "core/FileRefusal.h"
#include "core/ModelError.h"
#include "core/StorageFileName.h"
#include "files/StdioFile.h"
#include "routing/abflussmodellklasse.h"

// Writes and reads back, as labelled text, what the routing carries from one step to the next: the
// state of the routing sub-basins, then the irrigation supply, then the water of the lagged
// inflows. The reader takes the three parts in the order the writer emits them, so both sides have
// to change together. Routing parts are matched by code and may come in another order, while the
// two blocks behind them are recognised by their label text and may be absent. Counts or values
// that do not fit this run end in ThrowFatal.
void abflussmodellklasse::ReadStorageFile(const std::string* fileName, int32_t readMode, std::string_view modePlace) {
  storageNameGiven_ = fileName != nullptr;
  if (!storageNameGiven_) return;
  storageFileName_ = *fileName;
  std::string path = storageFileName_;
  PrefixDirectory(initialStateDir_, path);
  // These modes load no state, but the name is already stored by now, because WriteStorageFile
  // needs it at the end of the run.
  if (readMode == 0 || readMode == 2 || readMode == 4) return;
  BeforeReadingState(storageFileName_);

  std::string text;
  if (!ReadStateText(path, text)) {
    // errno is copied at once, since building the message can call library functions that
    // overwrite it.
    const int error = errno;
    ThrowFatal(*log_, kStorageOpen, "error opening storage content file ", path,
               FileRefusalText(controlFileName_, path, error), storagefile::AskedBy(modePlace));
  }
  ControlFileReader file;
  file.SetContent(std::move(text));
  file.ReadLabelledNumbers();
  std::string line;
  // Matching is by substring: the first line that contains the word counts, with or without
  // brackets, and the lines before it are skipped.
  bool found = false;
  while (!found && file.ReadLine(line)) found = line.find("routing_model") != std::string::npos;
  if (!found) ThrowFatal(*log_, kStorageMismatch, "error looking for the section ", "routing_model", " in ", path);
  // each part names its routing sub-basin first: a file written with the
  // descriptions in another order (an older build wrote them so) is read too
  std::vector<bool> read(static_cast<size_t>(RoutingCount()) + 1, false);
  // Each pass takes one part of the file, not one sub-basin. With codes 3, 7, 9 in this run and
  // parts 9, 3, 7 in the file, d becomes 3, 1, 2.
  for (int32_t part = 1; part <= RoutingCount(); ++part) {
    // The code is only peeked at; the position is restored afterwards because ReadState reads its
    // part from the beginning, code included.
    const size_t start = file.Position();
    int32_t code = 0;
    int32_t d = 0;
    if (file.Scan(code))
      for (int32_t e = 1; e <= RoutingCount() && d == 0; ++e)
        if (!read[static_cast<size_t>(e)] && Routing(e).Code() == code) d = e;
    file.Seek(start);
    // a code of no routing sub-basin left to read: the first one left refuses it
    for (int32_t e = 1; e <= RoutingCount() && d == 0; ++e)
      if (!read[static_cast<size_t>(e)]) d = e;
    // d cannot be 0 here: each earlier pass set one flag, so at least one of the RoutingCount()
    // sub-basins is still unread.
    read[static_cast<size_t>(d)] = true;
    Routing(d).ReadState(file, path);
  }
  ReadIrrigationSupply(file, path);
  ReadWaterBetweenSteps(file, path);
}

namespace {
// These labels belong to the file format. The readers search the header line for the exact text,
// so new wording would make existing files look as if the block were absent.
constexpr const char* kSupplyLabel = "(irrigation supply of the next step: sub-basins and tracers)";
constexpr const char* kBetweenStepsLabel =
    "(internal inflows fed from downstream and tracers: inflow number, its water of the next step [m3/s] and its "
    "tracers)";
}  // namespace

void abflussmodellklasse::WriteWaterBetweenSteps(std::FILE* file) const {
  // The reader starts with the same test, so a network without lagged inflows neither writes nor
  // expects this block.
  if (laggedInflows_.empty()) return;
  const int32_t n = context_.subbasinCount, nT = context_.tracerCount;
  std::fprintf(file, "%d %d %s\n", static_cast<int32_t>(laggedInflows_.size()), nT, kBetweenStepsLabel);
  for (const int32_t z : laggedInflows_) {
    std::fprintf(file, "%d", z);
    // Inflows stand behind the sub-basins in the tables: with n = 12, inflow 3 is at index 15. Row
    // k = 0 is the water, 1..nT are the tracers, and 17 significant digits bring a double back
    // unchanged.
    for (int32_t k = 0; k <= nT; ++k) std::fprintf(file, " %.17g", tables_.Q(k)[n + z]);
    std::fprintf(file, "\n");
  }
}

void abflussmodellklasse::ReadWaterBetweenSteps(ControlFileReader& file, const std::string& path) {
  if (laggedInflows_.empty()) return;
  std::string line;
  // Stays true only if the file ends before a line with text, which then counts as a missing
  // block.
  bool blank = true;
  while (blank && file.ReadLine(line)) blank = line.find_first_not_of(" \t\r\n") == std::string::npos;
  if (blank || line.find(kBetweenStepsLabel) == std::string::npos) {
    *log_ << "WARNING: " << path << " holds no water on its way to the internal inflows fed from downstream (a file "
          << "of an older build): they receive none in the first step" << DiagnosticsLog::kEndMarker;
    return;
  }
  const int32_t n = context_.subbasinCount, nT = context_.tracerCount;
  int32_t count = 0, tracers = 0;
  const auto refuse = [&] {
    ThrowFatal(*log_, kStorageMismatch, "error reading the internal inflows fed from downstream in ", path,
               " (this network has ", static_cast<int32_t>(laggedInflows_.size()), " of them and ", nT, " tracers)");
  };
  if (std::sscanf(line.c_str(), "%d %d", &count, &tracers) != 2 || count != static_cast<int32_t>(laggedInflows_.size()) ||
      tracers != nT)
    refuse();
  for (const int32_t z : laggedInflows_) {
    int32_t number = 0;
    // The numbers must come in the order of laggedInflows_; a file with the same count but other
    // inflows is refused here.
    if (!file.Scan(number) || number != z) refuse();
    for (int32_t k = 0; k <= nT; ++k) {
      double v = 0.0;
      if (!file.Scan(v) || !std::isfinite(v)) refuse();
      tables_.Q(k)[n + z] = v;
    }
    file.RestOfLine();
  }
}

void abflussmodellklasse::WriteIrrigationSupply(std::FILE* file) const {
  const int32_t n = context_.subbasinCount, nT = context_.tracerCount;
  std::fprintf(file, "%d %d %s\n", n, nT, kSupplyLabel);
  // Gives nT + 1 lines per table, water first: two tracers make six lines, three of maxIrrig_ and
  // then three of maxIrrigFromReservoirs_. The reader relies on this order, not on the names at
  // the line ends.
  for (const auto& [table, name] : {std::pair{&maxIrrig_, "maxirrig"}, std::pair{&maxIrrigFromReservoirs_,
                                                                                "maxirrigFromReservoirs"}})
    for (int32_t k = 0; k <= nT; ++k) {
      for (int32_t i = 1; i <= n; ++i) std::fprintf(file, "%.17g ", (*table)[k][i]);
      std::fprintf(file, "(%s[%d][1..%d])\n", name, k, n);
    }
}

void abflussmodellklasse::ReadIrrigationSupply(ControlFileReader& file, const std::string& path) {
  std::string line;
  bool blank = true;
  while (blank && file.ReadLine(line)) blank = line.find_first_not_of(" \t\r\n") == std::string::npos;
  if (blank || line.find(kSupplyLabel) == std::string::npos) {
    // Without an irrigation demand nobody would miss the supply, so its absence is passed over
    // silently.
    if (irrigationDemand_ != nullptr)
      *log_ << "WARNING: " << path << " holds no irrigation supply after the routing state (a file of an older "
            << "build): the irrigation of the first step finds no water in the rivers and reservoirs"
            << DiagnosticsLog::kEndMarker;
    return;
  }
  const int32_t n = context_.subbasinCount, nT = context_.tracerCount;
  int32_t storedN = 0, storedT = 0;
  if (std::sscanf(line.c_str(), "%d %d", &storedN, &storedT) != 2 || storedN != n || storedT != nT)
    ThrowFatal(*log_, kStorageMismatch, "error reading the irrigation supply in ", path, ": ", storedN,
               " sub-basins and ", storedT, " tracers where this run has ", n, " and ", nT);
  for (TracerSubbasinTable* table : {&maxIrrig_, &maxIrrigFromReservoirs_})
    for (int32_t k = 0; k <= nT; ++k) {
      for (int32_t i = 1; i <= n; ++i) {
        double v = 0.0;
        if (!file.Scan(v) || !std::isfinite(v))
          ThrowFatal(*log_, kStorageMismatch, "error reading the irrigation supply in ", path);
        (*table)[k][i] = v;
      }
      // Drops the bracketed name behind the n numbers, which the next Scan would otherwise meet
      // instead of a value.
      file.RestOfLine();
    }
}

void abflussmodellklasse::WriteStorageFile() {
  const std::string name = storagefile::Written(storageNameGiven_ ? &storageFileName_ : nullptr);
  // The section is composed in memory and handed over in one piece, starting with the line that
  // ReadStorageFile searches for.
  MemoryStream text;
  std::fprintf(text.get(), "[routing_model]\n");
  for (int32_t d = 1; d <= RoutingCount(); ++d) Routing(d).WriteState(text.get());
  WriteIrrigationSupply(text.get());
  WriteWaterBetweenSteps(text.get());
  std::fprintf(text.get(), "\n");
  WriteStorageSection(name, false, text.Text(), "routing_model");
}
