// The snow model's section of the storage file and its dump files.
#include <cstdio>
#include <memory>
#include <utility>

#include "core/FileRefusal.h"
#include "core/StorageFileName.h"
#include "core/TextUtilities.h"
#include "snow/schneemodellklasse.h"
#include "files/OutputFile.h"

namespace {
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
}  // namespace

// Modes 2 and 4 and a null name return before the name is kept, so WriteStorageFile then works
// with whatever storageFileName_ held before. The values are read straight into glacierOutflow_,
// in the layout WriteStorageFile gives them, so a change to the lines on one side needs the same
// change on the other.
void schneemodellklasse::ReadStorageFile(const std::string* fileName, int32_t readMode, std::string_view modePlace) {
  if (readMode == 2 || readMode == 4 || fileName == nullptr) return;
  // The name is kept ahead of the test for mode 0: a run that starts without reading its storages
  // still needs it to write them later.
  storageFileName_ = *fileName;
  // only the glacier storages are carried in the section
  if (readMode == 0 || glacierOutflow_.empty()) return;
  BeforeReadingState(storageFileName_);
  // The directory goes into a copy, because WriteStorageFile uses storageFileName_ without that
  // prefix.
  std::string path = storageFileName_;
  PrefixDirectory(initialStateDir_, path);
  std::string text;
  // a restart whose glacier storages started cold would lose their water without a word
  if (!ReadStateText(path, text)) {
    // errno is taken first, since the calls that build the message could overwrite it.
    const int error = errno;
    ThrowFatal(*log_, kStorageOpen, "(snow model) error opening storage content file ", path,
               FileRefusalText(controlFileName_, path, error), storagefile::AskedBy(modePlace));
  }
  ControlFileReader file;
  file.SetContent(std::move(text));
  file.ReadLabelledNumbers();
  std::string line;
  // The first line with the word anywhere in its leading kMaxText characters opens the section;
  // brackets are not required. Reading then goes on from the line after it.
  bool found = false;
  while (!found && file.ReadLine(line))
    found = line.substr(0, ControlFileReader::kMaxText).find("snow_model") != std::string::npos;
  if (!found) ThrowFatal(*log_, kStorageMismatch, "(snow model) [snow_model] not found in storage content file ", path);
  const int32_t n = subbasins_.zoneCount;
  // The count starts at 0 but is compared only after a successful scan.
  int32_t count = 0;
  // a value that cannot be read would leave a storage at its start value without a word
  const auto unreadable = [&](const char* what, int32_t i) {
    ThrowFatal(*log_, kStorageMismatch, "(snow model) error in storage file content reading ", what,
               " of subbasin ", i, " from ", path, "\nKavro throws...");
  };
  // A sub-basin number of 0 in this message stands for the header line, as the sub-basins
  // themselves count from 1.
  if (!file.Scan(count)) unreadable("number of subbasins", 0);
  // The remark after the number has to be passed over, or the next Scan would meet text instead of
  // the first index.
  file.RestOfLine();
  if (count != n) ReportStorageMismatch("number of subbasins", n, count);
  // Sub-basins count from 1 and use their number as the index into glacierOutflow_, so that vector
  // needs at least n + 1 entries.
  for (int32_t i = 1; i <= n; ++i) {
    GlacierStorages::Flows& q = glacierOutflow_[static_cast<size_t>(i)];
    // The order ice, firn, snow is that of the written lines. The labels serve the messages and
    // are not compared with the text in the file, so swapped lines of one sub-basin would go
    // unnoticed.
    for (auto [value, what] : {std::pair{&q.ice, "Qice_slr"}, std::pair{&q.firn, "Qfirn_slr"},
                               std::pair{&q.snow, "Qsnow_slr"}}) {
      // A line such as "3, tab, 0.25(TG code and Qice_slr value)" gives index 3 and value 0.25,
      // and RestOfLine drops the remark in brackets.
      int32_t index = 0;
      if (!file.Scan(index)) unreadable(what, i);
      // The number compared is the running position from 1 to n that WriteStorageFile puts there,
      // not the zoneCode of the sub-basin.
      if (index != i) ReportStorageMismatch("subbasin code", i, index);
      if (!file.Scan(*value)) unreadable(what, i);
      // the outflow of a linear storage: never below 0, never beyond any water a run has
      if (!(*value >= 0.0 && *value <= kLargestStorage))
        ThrowFatal(*log_, kStorageMismatch, "(snow model) the storage content file ", path,
                   " holds a value no run can leave: ", what, " of subbasin ", i, " is ", FormatText("%.10g", *value));
      file.RestOfLine();
    }
  }
}

// Counts and indices arrive here as doubles, which hold every 32-bit integer exactly.
void schneemodellklasse::ReportStorageMismatch(const std::string& label, double control, double stored) const {
  ThrowFatal(*log_, kStorageMismatch, "(snow model) error in storage file content reading ", label,
             ":\nvalue in actual control is:   ", control, "\nbut value in storage file is: ", stored,
             "\nKavro throws...");
}

// An empty name means that no storage was asked for, and nothing is written. The section is built
// completely in memory before WriteStorageSection gets it, together with the caller's choice of
// appending.
void schneemodellklasse::WriteStorageFile(bool append) {
  if (storageFileName_.empty()) return;
  const int32_t n = subbasins_.zoneCount;
  // ReadStorageFile finds the section by the word snow_model and expects the count as the first
  // number below it; the remark behind the count is free text.
  std::string text = "[snow_model]\n" + FormatText("%d (number of subasins)\n", n);
  // the glacier storages of each sub-basin; 0 where the model has none
  for (int32_t i = 1; i <= n; ++i) {
    // Without glacier storages the section still has three lines for each sub-basin, so n = 2
    // gives a header, a count and six lines of values.
    const GlacierStorages::Flows q =
        glacierOutflow_.empty() ? GlacierStorages::Flows{} : glacierOutflow_[static_cast<size_t>(i)];
    // Seventeen significant digits bring a double back exactly, so a restart continues from the
    // same outflows.
    text += FormatText("%d\t%.17g(TG code and Qice_slr value)\n", i, q.ice);
    text += FormatText("%d\t%.17g(TG code and Qfirn_slr value)\n", i, q.firn);
    text += FormatText("%d\t%.17g(TG code and Qsnow_slr value)\n", i, q.snow);
  }
  text += "\n";
  WriteStorageSection(storageFileName_, append, text, "snow_model");
}

// ------------------------------------------------------------------ dump files

void schneemodellklasse::HandleDumpEvents(const StepDate& date) {
  // DumpFamilies repeats these conditions to tell which dumps can occur; keep the two in step.
  if (!dump_.dumpMode || !layered_ || pack_.Layers() <= 1) return;
  // Under response units a cell without a master value is a member that CopyResponseUnits fills
  // from its master, so the check is left to the masters.
  const Matrix regions = mpiRegions_, masters = hruMode_ != 0 ? masterHru_ : nullptr;
  const double nodata = geometry_.nodata;
  // in row order, so files, counts and messages do not depend on the threads
  for (int32_t r = firstRow_; r <= lastRow_; ++r) {
    // A row whose mark is zero is passed over without checking its cells.
    if (!dumpRows_[static_cast<size_t>(r)]) continue;
    for (int32_t c = domain_.FirstColumn(r); c <= domain_.LastColumn(r); ++c) {
      if (!domain_.IsValid(r, c) || (regions && regions[r][c] != instance_) || (masters && masters[r][c] == nodata))
        continue;
      const LayeredSnowHandOver::Gap gap = pack_.Check(PackCell(r, c));
      if (!gap.Any()) continue;
      const int64_t maximum = dump_.maxDumpFiles;
      // A maximum of 0 means no limit. With 3, the events counted 0, 1 and 2 write a file; later
      // ones are still counted but write nothing.
      if (maximum == 0 || dumpEvents_ < maximum) WriteDumpFile(r, c, gap, date);
      ++dumpEvents_;
      // The file is written before this throw, so the first gap found ends the run with its dump
      // attempted.
      if (dump_.closeAfterDump)
        ThrowFatal(*log_, kCloseAfterDump,
                   "\n\n -------- Snowm odel: command line option -closeAfterDump active! "
                   "---------------------------------------------\n\n",
                   " a dumpfile has been written and Kavro aborts now.\n",
                   "-------------------------------------------------------------\n\n");
      // The closing message needs equality, so it appears when the count reaches the maximum and
      // not for later events. With a maximum of 0 it cannot appear, as the count is at least 1
      // here.
      if (dumpEvents_ < maximum && dump_.repairAfterDump) {
        *log_ << "DEBUG: \n ---- Snow model: command line option -repairAfterDump active! --------\n"
              << "nothing to here" << DiagnosticsLog::kEndMarker;
      } else if (dumpEvents_ == maximum) {
        *log_ << "DEBUG: \n ---- Snow model: command line option -dumpmode:<maxDumpFiles> with maxDumpFiles="
              << static_cast<long long>(dumpEvents_) << " active! --------\n"
              << "\n " << static_cast<long long>(dumpEvents_)
              << " has now be written. Continuing from now on without writing dump files for this instance and "
                 "MPI-rank..."
              << DiagnosticsLog::kEndMarker;
      }
    }
  }
}

// DumpName and DumpFamilies both build on this family, which keeps the names written and the names
// announced alike.
DatedFamily schneemodellklasse::DumpFamily(int32_t instance) {
  DatedFamily family;
  family.stem = "MPI_" + std::to_string(instance);
  family.form = DatedFamily::Form::kSnowDump;
  family.tail = ".dmp";
  return family;
}

// An empty list says that this run writes no dumps. The name depends on the instance, so each
// instance reports its own family.
std::vector<DatedFamily> schneemodellklasse::DumpFamilies() const {
  // a pack of one layer has no gap
  if (flowControl_ == 0 || !dump_.dumpMode || !layered_ || pack_.Layers() <= 1) return {};
  return {DumpFamily(instance_)};
}

// The name carries a mark for each part of the pack that has a gap, swes for the solid and swel
// for the liquid part, followed through the cell record by row and column. Two cells of one step
// thus differ in their names.
std::string schneemodellklasse::DumpName(int32_t instance, int32_t r, int32_t c, const LayeredSnowHandOver::Gap& gap,
                                         const StepDate& date) {
  DatedFamily::DumpCell cell;
  if (gap.solid) cell.marks.emplace_back("swes", gap.solid);
  if (gap.liquid) cell.marks.emplace_back("swel", gap.liquid);
  cell.row = r, cell.column = c;
  return DumpFamily(instance).DumpNameAt(date, cell);
}

// The file is a plain run of doubles in the machine's byte order, followed by four 32-bit
// integers. It has no header or labels, so the order of the push_back calls and the options of the
// run are the format; inserting a value shifts all that follow it.
void schneemodellklasse::WriteDumpFile(int32_t r, int32_t c, const LayeredSnowHandOver::Gap& gap,
                                       const StepDate& date) const {
  std::vector<double> v;
  const int32_t n = pack_.Layers();
  // Each stack gives its entries 0 to n inclusive. With three layers that is four values a stack
  // and sixteen for the four stacks.
  for (Matrix3D stack : {packSolid_, packLiquid_, packThickness_, packDensity_})
    v.insert(v.end(), stack[r][c], stack[r][c] + n + 1);
  const double nodata = geometry_.nodata;
  v.push_back(packUpper_[r][c]);
  // A missing evaporation grid keeps its place with nodata, whereas the optional blocks further
  // down are left out entirely.
  v.push_back(snowEvaporation_ ? snowEvaporation_[r][c] : nodata);
  v.push_back(solid_.data[r][c]);
  v.push_back(liquid_.data[r][c]);
  v.push_back(total_.data[r][c]);
  v.push_back(temperature_[r][c]);
  v.push_back(albedo_[r][c]);
  for (int32_t k = 1; k <= landuseLayerCount_; ++k) v.push_back(landuseLayers_[static_cast<size_t>(k)][r][c]);
  v.push_back(elevation_[r][c]);
  v.push_back(waterInput_[r][c]);
  if (hasGlaciers_) v.push_back(glacierGrid_[r][c]);
  // The solid grid stands for the whole group: where it exists, the other grids on the glacier are
  // read without a test of their own.
  if (solidOnGlacier_.data) {
    for (Matrix g : {solidOnGlacier_.data, liquidOnGlacier_.data, snowEvaporationOnGlacier_.data})
      v.push_back(g[r][c]);
    if (p_.EnergyBalance())
      for (Matrix g : {snowTemperatureOnGlacier_.data, surfaceTemperatureOnGlacier_.data,
                       energyBalanceOnGlacier_.data})
        v.push_back(g[r][c]);
  }
  if (p_.EnergyBalance())
    for (Matrix g : {snowTemperature_.data, surfaceTemperature_.data, energyBalance_.data, humidity_, cloudiness_,
                     radiation_})
      v.push_back(g[r][c]);
  // The firn stack has entries 0 to firnLevels, hence the + 1 for the end pointer.
  if (hasGlaciers_ && g_.Dynamic()) v.insert(v.end(), firnStack_[r][c], firnStack_[r][c] + g_.firnLevels + 1);
  if (lakeFlag_ != 0) {
    v.push_back(lakeCodes_[r][c]);
    v.push_back(pondGrid_[r][c]);
  }
  if (p_.Wind()) v.push_back(wind_[r][c]);
  if (radiationCorrection_) v.push_back(radiationCorrection_[r][c]);
  // The date closes the file as hour, day, month and year, 16 bytes in all.
  const int32_t when[4] = {static_cast<int32_t>(date.hour), static_cast<int32_t>(date.day),
                           static_cast<int32_t>(date.month), static_cast<int32_t>(date.year)};
  std::string bytes(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double));
  bytes.append(reinterpret_cast<const char*>(when), sizeof when);
  // a dump that cannot be written is skipped
  WriteOutputFile(DumpName(instance_, r, c, gap, date), kDumpUse, bytes);
}
