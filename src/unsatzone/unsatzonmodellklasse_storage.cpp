// The soil model's section of the storage content file: the flow-time zones
// and linear storages of every sub-basin and tracer, with the parameters
// and counts a restart must agree with.
#include <cmath>
#include <cstdio>

#include "core/StorageFileName.h"
#include "core/FileRefusal.h"
#include "files/StdioFile.h"
#include "unsatzone/unsatzonmodellklasse.h"

// Writes and reads back the water and tracer loads still on their way to the rivers, so that a
// restart continues where a run stopped. WriteStorage builds the section in memory and hands the
// finished text to WriteStorageSection. ReadStorage walks through the same items in the same
// order, so a change to one must be mirrored in the other. Sub-basin codes, parameters and counts
// are compared with the running set-up and stop the run where they differ; the flow-time zones and
// the QDd and QIi values are overwritten. CompareStoredValue reaches the open file through
// storageReader_, which is set while ReadStorage runs.
void unsatzonmodellklasse::WriteStorage(bool append) {
  MemoryStream text;
  std::FILE* file = text.get();
  const int32_t n = subbasins_.zoneCount;
  const SubbasinParameters& p = subbasinParameters_;
  std::fprintf(file, "[unsatzon_model]\n%d (number of subasins)\n", n);
  // The codes are held as doubles but written without decimals, because ReadStorage scans them as
  // integers.
  for (int32_t b = 1; b <= n; ++b) std::fprintf(file, "%.0f\t", p.code[b]);
  std::fprintf(file, "(code)\n");
  const std::pair<const std::vector<double>*, const char*> lines[] = {
      {&p.kelsqd, "(kelsqd in min)"},
      {&p.kelsqi, "(kelsqi in min)"},
      {&p.drainageDensity, "(drainage density)"},
      {&p.inverseBaseflowRecession, "(inverse recession constant for baseflow [needed when using no groundwater model])"},
      {&p.maxBaseflow, "(max. baseflow [needed when using no groundwater model])"},
      {&p.snowRunoffFraction, "(surface runoff fraction of snowmelt)"},
  };
  for (const auto& [values, label] : lines) {
    // %g keeps six significant digits, which is why these parameters are compared with a tolerance
    // and not exactly.
    for (int32_t b = 1; b <= n; ++b) std::fprintf(file, "%g ", (*values)[static_cast<size_t>(b)]);
    std::fprintf(file, "%s\n", label);
  }
  std::fprintf(file, "%d (number of tracers)\n", tracerCount_);
  // Index 0 is the runoff itself, so there is one block more than there are tracers.
  for (int32_t i = 0; i <= tracerCount_; ++i) {
    std::fprintf(file, "%d (0=runoff, 1...9 = tracers)\n", i);
    for (int32_t j = 1; j <= n; ++j) {
      const int32_t zones = flowTimes_.ZoneCount(j);
      // ReadStorage takes its number of zone pairs from the maxzeit_ written here, while the loop
      // below runs to ZoneCount, so the two must agree.
      std::fprintf(file, "%d %d (zone %d and maxzeit)\n", j, static_cast<int32_t>(maxzeit_[j]), j);
      const FlowTimeZone* qd = flowTimes_.DirectFlow(i, j);
      const FlowTimeZone* qi = flowTimes_.Interflow(i, j);
      for (int32_t k = 1; k <= zones; ++k) {
        // Seventeen significant digits bring a double back unchanged, so the restarted queues
        // equal the saved ones.
        std::fprintf(file, "%.17g %.17g %.17g %.17g %.17g (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n", qd[k].count,
                     qd[k].sum, qd[k].zoneValue, qd[k].relativeShare, qd[k].relCellSum);
        std::fprintf(file, "%.17g %.17g %.17g %.17g %.17g (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n", qi[k].count,
                     qi[k].sum, qi[k].zoneValue, qi[k].relativeShare, qi[k].relCellSum);
      }
      // The last outflow is enough to describe a linear storage: QueuedWater derives the water
      // held from it and the recession constant.
      std::fprintf(file, "%.17g (QDd[%d][%d])\n", (*qdd_)[i][j], i, j);
      std::fprintf(file, "%.17g (QIi[%d][%d])\n", (*qii_)[i][j], i, j);
    }
  }
  std::fprintf(file, "\n");
  WriteStorageSection(settings_.storageFileName, append, text.Text(), name_);
}

namespace {
// an item of the section that cannot be read stops the restart as a mismatch would
[[noreturn]] void Unreadable(DiagnosticsLog& log, const std::string& name) {
  ThrowFatal(log, unsatzonmodellklasse::kStorageContent, "error in storage file content reading ", name,
             ":\nthe value cannot be read", "\nKavro throws...");
}
}  // namespace

// Callers rely on this not returning: the code after a failed comparison goes on as if the values
// agreed.
void unsatzonmodellklasse::ReportStorageMismatch(const std::string& name, double current, double stored) {
  ThrowFatal(*log_, kStorageContent, "error in storage file content reading ", name,
             ":\nvalue in actual control is:   ", current, "\nbut value in storage file is: ", stored,
             "\nKavro throws...");
}

// Consumes the next number of the file, so the calls must follow the order in which WriteStorage
// wrote the values, and storageReader_ must be set.
void unsatzonmodellklasse::CompareStoredValue(const double* value, const std::string& name) {
  double stored = 0.0;
  if (!storageReader_->Scan(stored)) Unreadable(*log_, name);
  const double current = *value;
  // The difference is taken relative to the stored value. A parameter of 0.123456789 is stored as
  // 0.123457, which differs by about 1.7e-6 and passes. A stored zero cannot be divided by and
  // demands an exact zero.
  const bool differs = stored != 0.0 ? std::fabs((stored - current) / stored) > 1e-5 : current != 0.0;
  if (differs) ReportStorageMismatch(name, current, stored);
}

void unsatzonmodellklasse::ReadStorage() {
  BeforeReadingState(settings_.storageFileName);
  columnsFolded_ = false;  // the columns are the stored ones now
  std::string path = settings_.storageFileName;
  PrefixDirectory(initialStateDir_, path);
  std::string text;
  if (!ReadStateText(path, text)) {
    // errno is copied at once, since building the message below could change it.
    const int error = errno;
    ThrowFatal(*log_, kStorageOpen, "error opening storage content file ", path,
               FileRefusalText(controlFileName_, path, error), storagefile::AskedBy(settings_.storageReadModePlace));
  }
  ControlFileReader file;
  file.SetContent(std::move(text));
  file.ReadLabelledNumbers();
  std::string line;
  // The search ends on the heading line itself, so the next scan meets the number of sub-basins.
  // The name is looked for without its brackets and within the first 1199 characters of a line.
  bool found = false;
  while (!found && file.ReadLine(line)) found = line.substr(0, 1199).find("unsatzon_model") != std::string::npos;
  if (!found) ThrowFatal(*log_, kStorageContent, "error locking for the section [unsatzon_model] in ", path);
  storageReader_ = &file;
  // storageReader_ points to a local reader. The guard clears it on each way out, exceptions
  // included, and being declared after the reader it does so before the reader is destroyed.
  struct Reset {
    ControlFileReader*& reader;
    ~Reset() { reader = nullptr; }
  } reset{storageReader_};

  const int32_t n = subbasins_.zoneCount, T = tracerCount_;
  const auto readInteger = [&](const char* name) {
    int32_t value = 0;
    if (!file.Scan(value)) Unreadable(*log_, name);
    return value;
  };
  // Counts and codes are whole numbers that a double holds exactly, so they are compared without
  // tolerance.
  const auto check = [&](const char* name, double current, double stored) {
    if (current != stored) ReportStorageMismatch(name, current, stored);
  };
  check("number of subbasins", n, readInteger("number of subbasins"));
  file.RestOfLine();
  for (int32_t b = 1; b <= n; ++b) check("subbasin code", subbasinParameters_.code[b], readInteger("subbasin code"));
  file.RestOfLine();
  const SubbasinParameters& p = subbasinParameters_;
  // Same sequence as the parameter lines in WriteStorage; the names here serve for messages and
  // are not looked up in the file.
  const std::pair<const std::vector<double>*, const char*> parameters[] = {
      {&p.kelsqd, "kelsqd"},    {&p.kelsqi, "kelsqi"}, {&p.drainageDensity, "flussdichte"},
      {&p.inverseBaseflowRecession, "kelsqlat"}, {&p.maxBaseflow, "Q0"}, {&p.snowRunoffFraction, "SR_Anteil"},
  };
  for (const auto& [values, name] : parameters) {
    for (int32_t b = 1; b <= n; ++b) CompareStoredValue(&(*values)[static_cast<size_t>(b)], name);
    file.RestOfLine();
  }
  check("number of tracers", T, readInteger("number of tracers"));
  file.RestOfLine();
  for (int32_t i = 0; i <= T; ++i) {
    check("actual tracers(0=runoff)", i, readInteger("actual tracers(0=runoff)"));
    file.RestOfLine();
    for (int32_t j = 1; j <= n; ++j) {
      const int32_t zone = readInteger("actual zone");
      // Both numbers stand on one line and are taken before the rest, which repeats the zone
      // number in its label, is skipped.
      const int32_t zones = readInteger("maxzeit of actual subbasin");
      file.RestOfLine();
      check("actual zone", j, zone);
      // Must come before the loop, which uses the stored count as its bound for writing into the
      // queues.
      check("maxzeit of actual subbasin", static_cast<int32_t>(maxzeit_[j]), zones);
      for (int32_t k = 1; k <= zones; ++k)
        for (auto [queue, name] : {std::pair{flowTimes_.DirectFlow(i, j), "number of fields for zonal statistics QD"},
                                   std::pair{flowTimes_.Interflow(i, j), "number of fields for zonal statistics QI"}}) {
          FlowTimeZone& z = queue[k];
          int32_t converted = 0;
          // The fields are filled in the order they were written, stopping at the first that
          // cannot be read. If the fourth fails, converted is 3 and the message sets 5 against 3.
          for (double* field : {&z.count, &z.sum, &z.zoneValue, &z.relativeShare, &z.relCellSum}) {
            if (!file.Scan(*field)) break;
            ++converted;
          }
          if (converted < 5) ReportStorageMismatch(name, 5, converted);
          file.RestOfLine();
        }
      double* storages[] = {&(*qdd_)[i][j], &(*qii_)[i][j]};
      for (double* value : storages) {
        if (!file.Scan(*value)) Unreadable(*log_, value == storages[0] ? "QDd" : "QIi");
        file.RestOfLine();
      }
    }
  }
}
