/*
 * Gives model objects their shared services: looking up, registering and releasing grids in the
 * common store, reading the control file and wording its errors, and keeping running statistics.
 * Lookups walk the store by internal name and pass what they find through Reached, which reports
 * it when use recording is on. RegisterGrid fills an entry and makes its period matrices;
 * ReleaseGrid frees those and leaves a mark that later walks step over. Geometry, row extents and
 * store have to be set before the grid methods run. The failing paths compose one FATAL text and
 * leave by an exception.
 */
#include "core/modelobject.h"

#include "core/TextUtilities.h"
#include "core/Parallel.h"
#include "core/SectionLines.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "files/OutputFile.h"
#include "files/RunFiles.h"
#include "io/NetcdfGridReader.h"
#include "io/NetcdfGridWriter.h"

modelobject::modelobject(DiagnosticsLog& log, const std::string& controlFileName, bool writeAsciiGrids,
                         bool writeDoubleGrids, bool writeNetcdfGrids, std::string initialStateDir,
                         std::string outputDir, int32_t hruMode, HydrologicResponseUnitList* hruList)
    : memory_handling(&log),
      controlFileName_(controlFileName),
      writeAsciiGrids_(writeAsciiGrids ? 1 : 0),
      writeDoubleGrids_(writeDoubleGrids ? 1 : 0),
      writeNetcdfGrids_(writeNetcdfGrids ? 1 : 0),
      outputDir_(std::move(outputDir)),
      initialStateDir_(std::move(initialStateDir)),
      hruMode_(hruMode),
      hruList_(hruList),
      netcdfWriter_(std::make_unique<NetcdfGridWriter>(log)),
      netcdfReader_(std::make_unique<NetcdfGridReader>(log)) {}

// Defaulted here rather than in the class, because the unique_ptr members need the complete reader
// and writer types to delete them.
modelobject::~modelobject() = default;

// A released object that still writes or reads gets a fresh writer or reader
// rather than a null one.
NetcdfGridWriter& modelobject::NetcdfWriter() {
  if (!netcdfWriter_) netcdfWriter_ = std::make_unique<NetcdfGridWriter>(*log_);
  return *netcdfWriter_;
}

NetcdfGridReader& modelobject::NetcdfReader() {
  if (!netcdfReader_) netcdfReader_ = std::make_unique<NetcdfGridReader>(*log_);
  return *netcdfReader_;
}

void modelobject::WriteModelLog(int32_t, const std::string& message) {
  // Only instance 0 writes to the text log; for the others the call does nothing.
  if (instance_ != 0) return;
  const std::time_t now = std::time(nullptr);
  char stamp[32] = {};
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%a %b %e %H:%M:%S %Y", &local);
  // the text log is a courtesy; a run never fails on it
  AppendModelLog(std::string(stamp) + "\n" + ": " + message + "\n");
}

void modelobject::SetEndDate(const StepDate& date) { endDate_ = date; }

bool modelobject::AppendModelLog(const std::string& text) const {
  return AppendToRunFile(ModelLogName(), "the run's log", text);
}

ModelDomain modelobject::Domain() const {
  // Without a store the domain is built with a null zone grid, so this can be called before the
  // store is set.
  const Matrix zone = store_ != nullptr ? (*store_)[GridStore::kZoneGrid].data : nullptr;
  return ModelDomain(firstRow_, lastRow_, geometry_.ncols, rowExtents_, zone, geometry_.nodata);
}

void modelobject::SetStepEndShift(double minutes) {
  stepEndShiftMinutes_ = minutes;
  stepEndShiftHours_ = minutes / 60.0;
}

void modelobject::SetGeometry(const GridGeometry& geometry) { geometry_ = geometry; }

// Both pointers are kept, not copied: the table and the row extents must live as long as this
// object uses them.
void modelobject::SetZoneTable(ZoneTable* zones, const RowExtent* rowExtents) {
  zones_ = zones;
  rowExtents_ = rowExtents;
}

void modelobject::TakeOutputList(const std::vector<int32_t>& list) {
  // The list is copied, so outputList_ points into this object and stays valid until the next
  // call. The count is one less than the stored entries: three entries give 2, and an empty list
  // is stored as a single 0, which gives count 0 with a pointer that is still not null.
  outputListStorage_ = list.empty() ? std::vector<int32_t>{0} : list;
  outputListCount_ = static_cast<int32_t>(outputListStorage_.size()) - 1;
  outputList_ = outputListStorage_.data();
}

void modelobject::Release() {
  *log_ << "DEBUG: deleting module " << name_ << DiagnosticsLog::kEndMarker;
  // Closes the control file and drops reader and writer only; entries in the grid store stay until
  // ReleaseGrid is called for them.
  control_.Close();
  sectionHeader_.clear();
  netcdfWriter_.reset();
  netcdfReader_.reset();
}

// ---------------------------------------------------------------- grid store

namespace {
// The walk of FindGrid.
int32_t Find(const GridStore& store, const std::string& name, bool includeWithoutData) {
  // Position 1 is matched by its name alone, whether or not it holds data; the rules of the loop
  // apply from position 2 on.
  if (store[1].internalName == name) return 1;
  for (int32_t p = 2; p < GridStore::kFull; ++p) {
    const GridStoreEntry& entry = store[p];
    // A released entry is a gap and is stepped over, while an entry without any name marks the end
    // of the used part. With position 2 released and the name at 3, the result is 3.
    if (entry.released) continue;
    if (entry.fileName.empty() && entry.internalName.empty()) break;
    // Unless entries without data are wanted, the first one ends the search, so a grid registered
    // behind it is not found.
    if (!includeWithoutData && entry.data == nullptr) break;
    if (entry.internalName == name) return p;
  }
  // Positions start at 1, which leaves 0 free to mean "not found".
  return 0;
}

// The walk of RequireGrid and RequireAnyGrid*.
int32_t Walk(const GridStore& store, const std::string& name) {
  // Unlike Find, this treats position 1 like the rest and takes the end of the used part from
  // InUse().
  for (int32_t p = 1; p < GridStore::kFull; ++p) {
    const GridStoreEntry& entry = store[p];
    if (entry.released) continue;
    if (!entry.InUse()) break;
    if (entry.internalName == name) return p;
  }
  return 0;
}

std::string NameList(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    // The last name is joined with "or", the earlier ones with commas: three names a, b, c give
    // "a, b or c", and two give "a or b".
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += names[i];
  }
  return text;
}
}  // namespace

int32_t modelobject::FindGrid(const std::string& name, bool includeWithoutData) const {
  return FindPosition(name, includeWithoutData);
}

int32_t modelobject::FindPosition(const std::string& name, bool includeWithoutData, GridUses::Kind kind) const {
  // A miss goes through Reached as well, so position 0 is reported when use recording is on.
  // RequiredPosition reports hits only.
  return Reached(Find(*store_, name, includeWithoutData), kind);
}

int32_t modelobject::Reached(int32_t p, GridUses::Kind kind) const {
  // Returns p unchanged, so that callers can wrap their return value in it.
  if (GridUses& uses = store_->Uses(); uses.On()) uses.Reach(kind, name_, *store_, p);
  return p;
}

int32_t modelobject::RequireGrid(const std::string& name) const { return RequiredPosition(name); }

int32_t modelobject::RequiredPosition(const std::string& name, GridUses::Kind kind, const std::string& why) const {
  // On a miss the fatal entry gets the closest known name and, at its very end, the caller's
  // `why`.
  if (const int32_t p = Walk(*store_, name); p > 0) return Reached(p, kind);
  ThrowFatal(*log_, errc::kGridMissing, "\n---------------- !!! ERROR !!!  --------------------------\n", name,
             " not found in memory,\nThese data are needed within ", name_,
             " \nif they are interpolated data, please specify an interpolator for\n", name,
             " in the control file or read it in as a standardfile,\n", NearMissGrid(name),
             "-----------------------------------------------------------\n", why);
}

std::string modelobject::NearMissGrid(const std::string& name) const {
  // a grid line whose name is a slip of the one needed
  std::vector<std::string> names;
  for (int32_t p = 1; p < GridStore::kFull; ++p) {
    const GridStoreEntry& entry = (*store_)[p];
    if (entry.released) continue;
    if (!entry.InUse()) break;
    names.push_back(entry.internalName);
  }
  // The views point into the strings of `names`, so they are taken only after the last push_back:
  // a growing vector moves its strings and would leave earlier views dangling.
  const std::vector<std::string_view> known(names.begin(), names.end());
  const std::string_view closest = ClosestSpelling(name, known);
  // Without a similar name the text is empty and the fatal entry simply lacks this line.
  if (closest.empty()) return {};
  const std::string lines = controlFileName_.empty() ? std::string()
                                                      : ControlFileReader::LinesNaming(controlFileName_, closest);
  return "(the closest grid of the run is " + std::string(closest) + (lines.empty() ? "" : ", " + lines) + ")\n";
}

int32_t modelobject::RequireAnyGrid3(const std::string& n1, const std::string& n2, const std::string& n3) const {
  return RequireAnyGrid4(n1, n2, n3, std::string());
}

int32_t modelobject::RequireAnyGrid4(const std::string& n1, const std::string& n2, const std::string& n3,
                                     const std::string& n4) const {
  std::vector<std::string> names{n1, n2, n3};
  // An empty n4 means that there is no fourth name, which is how RequireAnyGrid3 calls this. It is
  // left out so that it is neither searched for nor listed in the error text.
  if (!n4.empty()) names.push_back(n4);
  return RequireAnyGrid(names);
}

int32_t modelobject::RequireAnyGrid(const std::vector<std::string>& names) const {
  // The order of the names is their priority: the first name that is found wins, even if a later
  // one sits at a lower position in the store.
  for (const std::string& name : names)
    if (const int32_t p = Walk(*store_, name); p > 0) return Reached(p, GridUses::Kind::kLookedUp);
  const std::string list = NameList(names);
  ThrowFatal(*log_, errc::kGridMissing, "\n---------------- !!! ERROR !!!  ------------------------------------\n",
             "Wether ", list, " \nwhere found in memory,\n", "One of these data sets has to be present within ",
             name_, " \n", "If the data are to be interpolated, please specify an interpolatior for\n", list,
             " in the control file,\n", "or read it as a standard grid \n",
             "-----------------------------------------------------------------------\n");
}

void modelobject::RegisterGrid(int32_t p, const std::string& fileName, Matrix data, Matrix3D stack,
                               int32_t levelCount, const std::string& internalName, int32_t writeCode,
                               int32_t firstRow, int32_t lastRow) {
  // Valid positions are 1 to kFull - 1. Position 0 is refused too, as it is what a lookup returns
  // for a miss.
  if (p >= GridStore::kFull || p < 1) ThrowFatal(*log_, errc::kGridStoreFull, "no free grid in memory,(max. ",
                                                 GridStore::kFull, ")!");
  GridStoreEntry& entry = (*store_)[p];
  entry.fileName = fileName;
  // An output name that is already set survives the registration. The flag marks a name taken from
  // fileName here, and ReleaseGrid clears only such a name.
  if (entry.outputName.empty()) {
    entry.outputName = fileName;
    entry.ownsOutputName = 1;
  }
  entry.internalName = internalName;
  entry.keeper = this;
  entry.owner = name_;
  entry.released = false;
  entry.data = data;
  entry.stack = stack;
  entry.stackSource = nullptr;
  entry.levelCount = levelCount;
  // The step count and the minimum/maximum mark start again, matching the freshly zeroed period
  // matrices made below.
  entry.summedSteps = 0.0;
  entry.minMaxStarted = 0;
  // The write code is read digit by digit: 1325 gives units 5, tens 2, hundreds 3 and thousands 1.
  // Below, a tens digit other than 0 asks for the period sum and a thousands digit other than 0
  // for the vegetation sum.
  entry.units = writeCode % 10;
  entry.tens = (writeCode % 100) / 10;
  entry.hundreds = (writeCode % 1000) / 100;
  // Hundreds digit 1 asks for the minimum matrix, 2 for the maximum and 3 for both; other digits
  // ask for neither.
  entry.minimumFlag = entry.hundreds == 1 || entry.hundreds == 3 ? 1 : 0;
  entry.maximumFlag = entry.hundreds == 2 || entry.hundreds == 3 ? 1 : 0;
  entry.thousands = (writeCode % 10000) / 1000;
  // Saved before the new rows overwrite them. Freeing a rectangular matrix finds its block through
  // the pointer of its first row, so the new firstRow could hand the wrong address to the release.
  const int64_t oldFirst = entry.firstRow, oldLast = entry.lastRow;
  entry.firstRow = firstRow;
  entry.lastRow = lastRow;
  const int32_t n = geometry_.nrows, c = geometry_.ncols;
  // A re-registration replaces the period matrices instead of leaking them;
  // they are freed with the rows they were made for, and dropped when the
  // new write code no longer asks for them.
  const auto fresh = [&](Matrix& m, bool wanted, std::string& matrixFileName) {
    if (m) free_matrix(m, oldFirst, oldLast, 1, c);
    // The new matrix is all zero. Its row-pointer array covers all nrows rows, with null pointers
    // outside firstRow..lastRow, so only the registered rows may be dereferenced.
    m = wanted ? matrix(firstRow, lastRow, 1, c, n) : nullptr;
    if (wanted) matrixFileName = fileName;
  };
  fresh(entry.periodSum, entry.tens != 0, entry.periodSumFileName);
  fresh(entry.minimum, entry.minimumFlag != 0, entry.minimumFileName);
  fresh(entry.maximum, entry.maximumFlag != 0, entry.maximumFileName);
  fresh(entry.vegetationSum, entry.thousands != 0, entry.vegetationFileName);
  // Called last, so the hook sees a complete entry with its period matrices in place.
  OnGridRegistered(p);
}

void modelobject::ReleaseGrid(int32_t p) {
  if (p > GridStore::kFull || p < 1) return;
  GridStoreEntry& entry = (*store_)[p];
  if (!entry.InUse() && entry.fileName.empty()) return;  // a second release finds nothing to free
  const int64_t first = entry.firstRow, last = entry.lastRow;
  const int32_t c = geometry_.ncols;
  // Setting the pointer to null matters as much as the freeing: RegisterGrid frees any period
  // matrix it still finds in a reused entry.
  const auto release = [&](Matrix& m) {
    if (m) free_matrix(m, first, last, 1, c);
    m = nullptr;
  };
  release(entry.periodSum);
  release(entry.minimum);
  release(entry.maximum);
  release(entry.vegetationSum);
  entry.fileName.clear();
  entry.internalName.clear();
  entry.owner.clear();
  entry.periodSumFileName.clear();
  entry.minimumFileName.clear();
  entry.maximumFileName.clear();
  entry.vegetationFileName.clear();
  if (entry.ownsOutputName) {
    entry.outputName.clear();
    entry.ownsOutputName = 0;
  }
  entry.units = 0;
  entry.levelCount = 0;
  // Only the pointers are dropped. The grid and the stack are not freed here, unlike the four
  // period matrices, so whoever allocated them still has to do it.
  entry.data = nullptr;
  entry.stack = nullptr;
  entry.stackSource = nullptr;
  entry.summedSteps = 0.0;
  // With this mark the walks go on past the emptied entry instead of taking it for the end, which
  // keeps grids at higher positions reachable.
  entry.released = true;
}

// ---------------------------------------------------------------- errors

std::string modelobject::RefusedNumberText(const ControlFileReader& file) const {
  const ControlFileReader::Refusal& refused = file.Refused();
  // An empty refusal text means that no number was refused, and callers test the empty result for
  // that.
  if (refused.text.empty()) return {};
  return ControlFileReader::RefusalText(file.Name().empty() ? controlFileName_ : file.Name(),
                                        file.LineOf(refused.position), refused.text, refused.expected,
                                        file.LineAt(refused.position));
}

void modelobject::ReportRefusedNumber(const ControlFileReader& file) const {
  const std::string refused = RefusedNumberText(file);
  if (!refused.empty()) WriteFatal(*log_, refused);
}

void modelobject::WriteRefusedNumber(int64_t line, std::string_view found, std::string_view expected,
                                     std::string_view lineText) const {
  ControlFileReader::WriteRefusal(*log_, controlFileName_, line, found, expected, lineText);
}

// Does not return: the entry is written first, then kValueMissing is thrown.
void modelobject::RefuseNumber(int64_t line, std::string_view found, std::string_view expected,
                               std::string_view lineText) const {
  WriteRefusedNumber(line, found, expected, lineText);
  throw ModelError(errc::kValueMissing);
}

void modelobject::RefuseMalformed(const ControlFileReader& file, const std::string& description) const {
  // Returns normally when the file has refused nothing, so a caller can go on to its own handling
  // of the failure.
  if (file.Refused().text.empty()) return;
  RefuseValue(file, errc::kValueMissing, "error in control file, ", description, "; ", name_, "not found!");
}

void modelobject::CheckLine(const ControlFileReader& file, std::string_view field, double value, size_t at) const {
  // A rangeSection_ that is set takes precedence over the section the file is in when the limits
  // of the field are looked up. RefuseNumberOutside follows the same rule.
  const std::string section = rangeSection_.empty() ? sectionlines::TableSection(file.Section()) : rangeSection_;
  sectionlines::Check(*log_, sectionlines::Find(section, field), value, file, {}, at);
}

void modelobject::ControlFileError(const std::string& key, const std::string& section, const std::string& place) const {
  // a section header not found: the one the user may have meant to type, or the file without it
  std::string nearMiss;
  // FindSection passes "(EOF)" for a header it could not find; only then, and for a bracketed key,
  // is a hint about the missing header looked up.
  if (section == "(EOF)" && key.size() > 1 && key.front() == '[')
    nearMiss = ControlFileReader::AbsentHeaderText(controlFileName_, key);
  // its callers may have read on past the value's line: the place only where they know it
  const std::string refused = RefusedNumberText(control_);
  const int code = control_.FailureCode(errc::kValueMissing);
  if (refused.empty())
    ThrowFatal(*log_, code, "error in control file, ", key, "; ", section, "not found!", nearMiss, place);
  // A refused number heads the entry and brings its own line, so `place` is left out here.
  ThrowFatal(*log_, code, refused, "\n", "error in control file, ", key, "; ", section, "not found!", nearMiss);
}

void modelobject::WriteError(const std::string& fileName, int error) const { ThrowWriteError(*log_, fileName, error); }

void modelobject::ReadError(const std::string& fileName, int32_t number) const {
  ThrowFatal(*log_, errc::kRead, "read error ", fileName, " ! (", number, ")");
}

// ---------------------------------------------------------------- control file

bool modelobject::OpenControlFile() {
  // A file that is already open is not opened again, so repeated calls are harmless.
  if (control_.IsOpen()) return true;
  return control_.Open(controlFileName_);
}

// Gives 1 when the header is found and 0 when it is absent and `fatal` is false. A control file
// that cannot be opened ends in an exception whatever `fatal` says.
int32_t modelobject::FindSection(const std::string& header, bool fatal) {
  if (!OpenControlFile()) ThrowFatal(*log_, errc::kControlOpen, "error opening ", controlFileName_);
  if (control_.FindSection(header)) return 1;
  if (!fatal) return 0;
  // a header after other text on its line (an invisible byte-order mark too) is there, but not found
  std::string_view textBefore;
  if (const size_t at = control_.HeaderInsideLine(header, textBefore); at != std::string::npos) {
    const std::string before(textBefore);
    int64_t lineNumber = control_.LineOf(at);
    const std::string file = ControlFileReader::OriginOf(controlFileName_, lineNumber);
    // rfind with start 0 can only match at the very beginning, so this is a prefix test. Other
    // text before the header is quoted, cut to 60 bytes.
    const std::string what = before.rfind("\xEF\xBB\xBF", 0) == 0
                                 ? "a byte-order mark (the bytes EF BB BF that some editors put at the start of a "
                                   "file: save it without one)"
                                 : "\"" + before.substr(0, 60) + "\"";
    ThrowFatal(*log_, errc::kValueMissing, "error in control file ", file, ", line ", lineNumber, ": the section ",
               header, " is not found, as ", what, " stands before it on its line; a section starts at a line whose "
               "first word is its header");
  }
  // Throws, so no return value is needed after it.
  ControlFileError(header, "(EOF)");
}

void modelobject::ReportUnreadableValue(ControlFileReader& file, const std::string& description,
                                        const std::string& section) {
  // what was refused comes first, in the one entry
  const std::string refused = RefusedNumberText(file);
  // The place has to be taken before NextToken below moves the reading position past the offending
  // value.
  const std::string place = ValuePlace(file);
  *log_ << "--> In ." << "\n" << "  Next line in Kavro control file: " << DiagnosticsLog::kEndMarker;
  const std::string token = file.NextToken();
  *log_ << token.substr(0, 999) << DiagnosticsLog::kEndMarker;
  const std::string missing =
      "error in control file, " + description + "; " + (section.empty() ? name_ : section) + "not found!";
  if (refused.empty()) ThrowFatal(*log_, errc::kValueMissing, missing, place);
  ThrowFatal(*log_, errc::kValueMissing, refused, "\n", missing, place);
}

void modelobject::RefuseNumberOutside(const ControlFileReader& file, std::string_view field, size_t at) const {
  // npos stands for the item that would be read next.
  if (at == std::string_view::npos) at = file.NextItemPosition();
  const std::string section = rangeSection_.empty() ? sectionlines::TableSection(file.Section()) : rangeSection_;
  // Checks the word as it is written in the file, where CheckLine checks a value already
  // converted.
  sectionlines::CheckWritten(*log_, sectionlines::Find(section, field), file.WordAt(at),
                             sectionlines::PlaceOf(file, at));
}

std::string modelobject::ValuePlace(const ControlFileReader& file) { return LinePlace(file, file.NextItemPosition()); }

std::string modelobject::LinePlace(const ControlFileReader& file, size_t at) {
  int64_t line = file.LineOf(at);
  // Has to run before `line` is put into the text, because OriginOf can change the number it is
  // given.
  const std::string name = ControlFileReader::OriginOf(file.Name(), line);
  if (at >= file.Size()) return " (control file " + name + ": it ends where the value belongs)";
  return " (control file " + name + ", line " + std::to_string(line) + ": \"" +
         std::string(file.LineAt(at).substr(0, 300)) + "\")";
}

std::string modelobject::CountPlace(const ControlFileReader& file, int64_t item, std::string_view what,
                                    int64_t countLine, std::string_view owner) {
  const size_t at = file.NextItemPosition();
  int64_t line = file.LineOf(at);
  const std::string name = ControlFileReader::OriginOf(file.Name(), line);
  // Called for its effect on countLine; the returned name is dropped, since the text names only
  // the file of the missing item.
  ControlFileReader::OriginOf(file.Name(), countLine);
  const std::string wanted = std::string(what) + " " + std::to_string(item) + " belongs, which " + std::string(owner) +
                             " on line " + std::to_string(countLine) + " asks for)";
  if (at >= file.Size()) return " (control file " + name + ": it ends where " + wanted;
  return " (control file " + name + ", line " + std::to_string(line) + ": \"" +
         std::string(file.LineAt(at).substr(0, 300)) + "\" stands where " + wanted;
}

// ---------------------------------------------------------------- statistics

void modelobject::ResetStatistics(double threshold) {
  statThreshold_ = threshold;
  statWeightSum_ = statMinimum_ = statMaximum_ = statSum_ = statSumSquares_ = 0.0;
}

void modelobject::AddToStatistics(double value, double weight) {
  // A value counts only if it exceeds the threshold by more than 1: with -9999, the value -9998 is
  // dropped and -9997.5 is taken. The negated comparison also drops NaN.
  if (!(value > statThreshold_ + 1.0)) return;
  // Must be read before the weight is added below, or no value would count as the first.
  const bool first = statWeightSum_ == 0.0;
  statSum_ += value * weight;
  statWeightSum_ += weight;
  statSumSquares_ += weight * value * value;
  // start from the first accepted value, whatever its weight
  if (first) {
    statMinimum_ = statMaximum_ = value;
  } else if (value < statMinimum_) {
    statMinimum_ = value;
  } else if (value > statMaximum_) {
    statMaximum_ = value;
  }
}

void modelobject::GetStatistics(double& weightSum, double& minimum, double& maximum, double& sum, double& mean,
                                double& standardDeviation) const {
  weightSum = statWeightSum_;
  minimum = statMinimum_;
  maximum = statMaximum_;
  sum = statSum_;
  // Without any accepted weight the mean is kNodata, while minimum, maximum and sum are the zeros
  // set by ResetStatistics.
  mean = statWeightSum_ > 0.0 ? statSum_ / statWeightSum_ : kNodata;
  if (statWeightSum_ > 2.0) {
    // The weight sum takes the place of the number of values. For 1, 2, 3 with weight 1 each: (14
    // - 6 * 6 / 3) / (3 - 1) = 1. With nearly equal values rounding can push the result below
    // zero, hence the test before the square root.
    const double variance = (statSumSquares_ - statSum_ * statSum_ / statWeightSum_) / (statWeightSum_ - 1.0);
    standardDeviation = variance > 0.0 ? std::sqrt(variance) : 0.0;
  } else {
    // A weight sum of 2 or less gives kNodata instead of a deviation.
    standardDeviation = kNodata;
  }
}

double modelobject::Interpolate(double x0, double y0, double x1, double y1, double x) const {
  const double dx = x1 - x0;
  // Two points at the same x would divide by zero; y0 is returned and y1 ignored.
  if (dx == 0.0) return y0;
  // Between (0, 10) and (10, 20), x = 2.5 gives 0.25 * 20 + 0.75 * 10 = 12.5. An x outside the two
  // points is not clamped but extrapolated: 12 gives 22.
  return (x - x0) / dx * y1 + (x1 - x) / dx * y0;
}

void modelobject::CopyLakeCells(int32_t source, int32_t lakeCodes, const int32_t*, Matrix target) const {
  if (!target) return;
  const Matrix values = (*store_)[source].data;
  const Matrix codes = (*store_)[lakeCodes].data;
  // Cells whose code is not above nodata keep what target held before. The loops visit only the
  // valid columns of each row, and a row without a valid cell has first > last and is skipped.
  // Each row is written by one thread, so the threads share no target cell.
  const double nodata = geometry_.nodata;
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{lastRow_ - firstRow_ + 1} * geometry_.ncols))
  for (int32_t r = firstRow_; r <= lastRow_; ++r)
    for (int32_t c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c)
      if (codes[r][c] > nodata) target[r][c] = values[r][c];
}

// The mask is kept as a pointer, so it must stay allocated while the object uses it.
void modelobject::SetImageGeoreference(Matrix mask, double xll, double yll, double cellSize) {
  imageMask_ = mask;
  imageXll_ = xll;
  imageYll_ = yll;
  imageCellSize_ = cellSize;
}
