// The surface routing's section of the storage file (zone queues and linear
// storages carried from one run to the next) and the end of the run.
#include <cmath>
#include <cstring>
#include <filesystem>

#include "core/FileRefusal.h"
#include "core/StorageFileName.h"
#include "files/StdioFile.h"
#include "surface/surfaceroutingclass.h"

namespace {

// Carries the runoff concentration from one run to the next as plain text and takes the module
// down at the end. WriteStorageFile and ReadStorageFile share a format fixed by line order alone:
// tracer 0 (the water) first, then sub-basins and zones from 1, direct flow before interflow, so a
// change to one needs the same change in the other. The reader compares against maxzeit_ and fills
// existing queues, so InitTracers must have run. ReadVelocityState restores the velocities from a
// separate stack file. FinishRun writes the state before it releases the tables and queues the
// state is taken from.
constexpr const char* kSection = "SurfaceRoutingModel";

// Reads one line (at most 1200 characters kept); false at the end of the file.
bool NextLine(FILE* f, std::string& line) {
  // One fgets call stores at most 1200 characters and the terminator, so a line of 3000 characters
  // arrives in three pieces that are joined below.
  char buffer[1201];
  line.clear();
  if (!std::fgets(buffer, sizeof buffer, f)) return false;
  line = buffer;
  // the rest of an over-long line belongs to it
  while (!line.empty() && line.back() != '\n' && std::fgets(buffer, sizeof buffer, f)) line += buffer;
  // A last line without a newline ends the loop at the end of the file and still counts as read.
  return true;
}

}  // namespace

void surfaceroutingclass::ReadStorageFile(const std::string* fileName, int32_t readMode, std::string_view modePlace) {
  if (fileName == nullptr) return;
  // Kept before the mode is looked at: WriteStorageFile needs the name also in the modes that read
  // nothing.
  storageFileName_ = *fileName;
  if (readMode == 0 || readMode == 2 || readMode == 4) return;
  BeforeReadingState(storageFileName_);
  // The directory goes on a copy, since storageFileName_ is also the name the state is written to
  // at the end of the run.
  std::string path = storageFileName_;
  PrefixDirectory(initialStateDir_, path);
  // read from the text checked against its set's manifest
  std::string text;
  const bool read = ReadStateText(path, text);
  // Saved at once, because the calls that follow may set errno anew before the message is put
  // together.
  const int error = errno;
  // fmemopen works on the buffer of text without copying it. The stream must therefore be closed
  // and storageFile_ set back to null on every way out of this method, the throwing ones included.
  if (read) storageFile_ = fmemopen(text.data(), text.size(), "r");
  // a restart without the zones and storages of the run it continues would start them cold without a word
  if (!storageFile_)
    ThrowFatal(*log_, kStorageOpen, "error opening storage content file ", path,
               FileRefusalText(controlFileName_, path, error), storagefile::AskedBy(modePlace));
  std::string line;
  bool found = false;
  // The name is searched anywhere in the line, so the brackets around it in the file do not
  // matter. Sections standing before this one are passed over.
  while (NextLine(storageFile_, line))
    if (line.find(kSection) != std::string::npos) {
      found = true;
      break;
    }
  if (!found) {
    std::fclose(storageFile_);
    storageFile_ = nullptr;
    ThrowFatal(*log_, kStorageMismatch, "error locking for the section [", kSection, "] in ", path);
  }
  // sscanf leaves a value alone when it finds no number for it. The callers therefore preset the
  // values and compare them afterwards instead of using the count; the text in parentheses behind
  // the numbers is ignored.
  const auto readInts = [&](int32_t count, int32_t* values) {
    if (!NextLine(storageFile_, line)) return 0;
    return count == 1 ? std::sscanf(line.c_str(), "%d", &values[0])
                      : std::sscanf(line.c_str(), "%d %d", &values[0], &values[1]);
  };
  // a value that is no finite number would pass into every sum of the run
  const auto refuse = [&](const char* what, double value) {
    std::fclose(storageFile_);
    storageFile_ = nullptr;
    ThrowFatal(*log_, kStorageMismatch, "error in storage file content reading ", what, " from ", path, ": ", value,
               " is not a finite number");
  };
  const auto readDouble = [&](double& value, const char* what) {
    value = 0.0;
    // A line that is missing or starts with no number leaves the 0.0. "nan" and "inf" are read by
    // sscanf as values, which is why the test for finite numbers follows.
    if (NextLine(storageFile_, line)) std::sscanf(line.c_str(), "%lf", &value);
    if (!std::isfinite(value)) refuse(what, value);
  };
  // Closes the stream before reporting, since the exception destroys the text the stream reads
  // from.
  const auto check = [&](bool same, const char* description, double current, double stored) {
    if (same) return;
    std::fclose(storageFile_);
    storageFile_ = nullptr;
    ReportStorageMismatch(description, current, stored);
  };
  const int32_t n = subbasinCount_, tracers = tracerCount_;
  int32_t v[2] = {0, 0};
  readInts(1, v);
  check(v[0] == n, "number of subbasins", n, v[0]);
  v[0] = 0;
  readInts(1, v);
  check(v[0] == tracers, "number of tracers", tracers, v[0]);
  for (int32_t t = 0; t <= tracers; ++t) {
    // No tracer has the number -1, so a line that cannot be read fails the check instead of
    // passing with the number of the tracer before.
    v[0] = -1;
    readInts(1, v);
    check(v[0] == t, "actual tracers(0=runoff)", t, v[0]);
    for (int32_t s = 1; s <= n; ++s) {
      v[0] = v[1] = -1;
      readInts(2, v);
      check(v[0] == s, "actual zone", s, v[0]);
      // Cut to whole zones exactly as BuildFlowTimeZones does it: a longest flow time of 7.8 gives
      // 7 zones.
      const int32_t zoneCount = static_cast<int32_t>(maxzeit_[static_cast<size_t>(s)]);
      // The zone count decides how many lines are read next; with another count all lines after it
      // would be taken for the wrong values.
      check(v[1] == zoneCount, "maxzeit of actual subbasin", zoneCount, v[1]);
      for (int32_t z = 1; z <= zoneCount; ++z)
        for (int32_t q = 0; q < 2; ++q) {
          double f[5] = {0, 0, 0, 0, 0};
          // An empty line makes sscanf return EOF, which is negative; the message below shows it
          // as 0 fields.
          const int got = NextLine(storageFile_, line)
                              ? std::sscanf(line.c_str(), "%lf %lf %lf %lf %lf", &f[0], &f[1], &f[2], &f[3], &f[4])
                              : 0;
          check(got == 5,
                q == 0 ? "number of fields for zonal statistics QD" : "number of fields for zonal statistics QI", 5,
                got < 0 ? 0 : got);
          for (const double v : f)
            if (!std::isfinite(v)) refuse(q == 0 ? "zoneFZT_QD" : "zoneFZT_QI", v);
          // q is 0 for direct flow and 1 for interflow, in the order of the two lines per zone.
          // The stored shares and cell sums replace those BuildFlowTimeZones has just worked out.
          FlowTimeZone& zone = Zone(q, t, s, z);
          zone.count = f[0];
          zone.sum = f[1];
          zone.zoneValue = f[2];
          zone.relativeShare = f[3];
          zone.relCellSum = f[4];
        }
      // The last outflow stands for the whole content of a linear storage: AccountWater gets the
      // content back as m / (1 - m) times this outflow, so nothing else of the storage has to be
      // saved.
      readDouble(QDd_[t][s], "QDd");
      readDouble(QIi_[t][s], "QIi");
    }
  }
  std::fclose(storageFile_);
  storageFile_ = nullptr;
}

void surfaceroutingclass::ReadVelocityState() {
  std::string path = velocityStackFile_;
  PrefixDirectory(initialStateDir_, path);
  if (velocityStackFile_.empty() || !std::filesystem::exists(path)) {
    // a state set of an older build, or a run that did not write the stack
    *log_ << "WARNING: " << name_ << ": no velocity stack of the last step (" << path
          << "); the velocity iteration starts without it, so the first step may differ from a run that went on"
          << DiagnosticsLog::kEndMarker;
    return;
  }
  Matrix3D read = nullptr;
  const int32_t top = ReadStack(velocityStackFile_, read, true);
  const int32_t nrows = geometry_.nrows;
  // ReadStack returns the index of the highest level, hence the comparison with one less than the
  // level count and the top + 1 in the message.
  if (top != kStackLevels - 1) {
    free_matrix_3d(read, 1, nrows);
    ThrowFatal(*log_, errc::kGridFormat, "the velocity stack ", path, " of ", name_, " holds ", top + 1,
               " levels; surface routing keeps ", kStackLevels);
  }
  for (int32_t r = firstRow_; r <= lastRow_; ++r)
    for (int32_t c = domain_.FirstColumn(r); c <= domain_.LastColumn(r); ++c) {
      if (!domain_.IsValid(r, c)) continue;
      if (velocityStack_)
        for (int32_t l = 0; l < kStackLevels; ++l) velocityStack_[r][c][l] = read[r][c][l];
      // Level 0 is the cell's value for the velocity grid; levels 1 to 8 belong to the flow
      // directions.
      velocityGrid_[r][c] = read[r][c][0];
    }
  // With a stack of its own the module has copied the levels and frees what was read. Without one
  // the matrix passes to startVelocities_ and must not be freed here.
  if (velocityStack_) {
    free_matrix_3d(read, 1, nrows);
    return;
  }
  // the explicit routing takes it at the end of the set-up, and it goes
  startVelocities_ = read;
}

void surfaceroutingclass::WriteStorageFile(bool append) {
  if (storageFileName_.empty()) return;
  // The section is put together in memory first and handed to WriteStorageSection as one piece.
  MemoryStream text;
  FILE* f = text.get();
  const int32_t n = subbasinCount_, tracers = tracerCount_;
  // Must contain the text of kSection, by which the reader finds the section.
  std::fprintf(f, "[SurfaceRoutingModel]\n");
  std::fprintf(f, "%d (number of subasins)\n", n);
  std::fprintf(f, "%d (number of tracers)\n", tracers);
  for (int32_t t = 0; t <= tracers; ++t) {
    std::fprintf(f, "%d (0=runoff, 1...9 = tracers)\n", t);
    for (int32_t s = 1; s <= n; ++s) {
      const int32_t zoneCount = static_cast<int32_t>(maxzeit_[static_cast<size_t>(s)]);
      std::fprintf(f, "%d %d (zone %d and maxzeit)\n", s, zoneCount, s);
      for (int32_t z = 1; z <= zoneCount; ++z) {
        const FlowTimeZone& d = Zone(0, t, s, z);
        // 17 significant digits bring a double back bit for bit, so a continued run starts from
        // the same numbers.
        std::fprintf(f, "%.17g %.17g %.17g %.17g %.17g (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n", d.count, d.sum,
                     d.zoneValue, d.relativeShare, d.relCellSum);
        const FlowTimeZone& i = Zone(1, t, s, z);
        std::fprintf(f, "%.17g %.17g %.17g %.17g %.17g (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n", i.count, i.sum,
                     i.zoneValue, i.relativeShare, i.relCellSum);
      }
      std::fprintf(f, "%.17g (QDd[%d][%d])\n", QDd_[t][s], t, s);
      std::fprintf(f, "%.17g (QIi[%d][%d])\n", QIi_[t][s], t, s);
    }
  }
  std::fprintf(f, "\n");
  WriteStorageSection(storageFileName_, append, text.Text(), kSection);
}

void surfaceroutingclass::CheckStoredValue(double current, const std::string& description) {
  double stored = 0.0;
  if (!storageFile_ || std::fscanf(storageFile_, "%lf", &stored) != 1) stored = 0.0;
  // The tolerance is relative: for a stored 200, a current 200.001 passes (5e-6) and 200.01 does
  // not (5e-5). A stored 0, which also stands for a failed read, accepts only an exact 0 and
  // avoids the division.
  const bool differ = stored != 0.0 ? std::fabs((stored - current) / stored) > 1e-5 : current != 0.0;
  if (differ) ReportStorageMismatch(description, current, stored);
}

void surfaceroutingclass::ReportStorageMismatch(const std::string& description, double current, double stored) {
  ThrowFatal(*log_, kStorageMismatch, "error in storage file content reading ", description,
             ":\nvalue in actual control is:   ", current, "\nbut value in storage file is: ", stored,
             "\nKavro throws...");
}

void surfaceroutingclass::FlushOutputs() {
  if (flowControl_ <= 0) return;
  for (StatisticsFile& f : statistics_)
    if (f.writer) f.writer->FlushRows();
  for (int32_t t = 1; t <= tracerCount_ && static_cast<size_t>(t) < tracerRecords_.size(); ++t)
    if (auto& s = tracerRecords_[static_cast<size_t>(t)].statistic) s->FlushRows();
}

void surfaceroutingclass::FinishTracers() {
  if (flowControl_ <= 0) return;
  tracerGrids_.Release();
  tracerConcQD_.clear();
  tracerConcQI_.clear();
  tracerStorage_.clear();
  tracerStoragePositions_.clear();
  for (TracerSubbasinTable* t : {&Qg_, &QD_, &QDd_, &QI_, &QIi_}) *t = TracerSubbasinTable{};
  // From here on GetTotalRunoff throws and FinishRun writes no storage file, as both ask for this
  // flag.
  tablesMade_ = false;
  teilmodellklasse::FinishTracers();
}

void surfaceroutingclass::FinishRun(bool append) {
  if (flowControl_ > 0) {
    // Has to come before FinishTracers, which empties QDd_ and QIi_. Without the tables there is
    // no runoff state to write.
    if (state_ != 0 && tablesMade_) WriteStorageFile(append);
    FinishTracers();
    for (StatisticsFile& f : statistics_) {
      if (f.writer) f.writer->Finish();
      f.writer.reset();
      f.records.clear();
    }
    storageFileName_.clear();
    maxzeit_.clear();
    zoneQueues_.Release();
    ReleaseOwnGrids();
    landuseGrids_.clear();
    vegetationCoverageGrids_.clear();
  }
  // Also reached when the module is switched off, unlike the releases above.
  modelobject::Release();
}
