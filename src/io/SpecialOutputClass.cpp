/*
 * Drives the point output of the section "[special_output]". The constructor reads the count of
 * files and then one text block in braces per file, and turns each block into a SpecialOutputFile
 * held in files_. During the run SampleStep passes one shared frame of grids, row band and
 * instance to every file, and FlushFiles has the files flush the rows they hold. When the section
 * is switched off, files_ stays empty and these calls do nothing. Release flushes and drops the
 * files before the base release runs.
 */
#include "io/SpecialOutputClass.h"

#include <algorithm>
#include <climits>

#include "core/CoreGridNames.h"
#include "core/SectionLines.h"
#include "io/SpecialOutputKeys.h"

namespace {

const char* const kSection = "Error in section [special_output]: ";

// The carriage return counts as blank, so an empty line with a Windows line end is skipped too.
bool IsBlankLine(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

bool IsSectionHeader(const std::string& line) {
  const size_t first = line.find_first_not_of(" \t");
  return first != std::string::npos && line[first] == '[';
}

}  // namespace

// The section is optional: without it the point output is off.
SpecialOutputClass::SpecialOutputClass(DiagnosticsLog& log, const std::string& section,
                                       const SubmodelSettings& settings, int32_t substeps)
    : teilmodellklasse(log, section, settings, substeps, false) {
  if (flowControl_ == 0) return;
  if (store_) {
    // Only a pointer that is still null is looked up; position 0 means that no such grid was found
    // and leaves it null.
    if (mpiRegions_ == nullptr)
      if (const int32_t p = FindGrid(gridname::kMpiRegions, true); p > 0) mpiRegions_ = (*store_)[p].data;
    if (mpiHelper_ == nullptr)
      if (const int32_t p = FindGrid(gridname::kMpiHelper, true); p > 0) mpiHelper_ = (*store_)[p].data;
  }
  *log_ << "file " << "teilmod" << ", compiled at " << __DATE__ << ", " << __TIME__ << DiagnosticsLog::kEndMarker;

  std::string line;
  if (!NextLine(line, true) || IsSectionHeader(line))
    ThrowFatal(*log_, SpecialOutputEntity::kSectionError, kSection, "the line with numfiles=count; is missing");
  const SpecialOutputKeys keys(line);
  const std::optional<int64_t> count = keys.GetKeyInt("numfiles");
  // the line just read: the place of its last character
  sectionlines::Place place = sectionlines::PlaceOf(control_, control_.Position() - 1);
  const sectionlines::Number& numfiles = sectionlines::Find(sectionHeader_, "numfiles");
  if (const std::optional<std::string> written = keys.GetKeyText("numfiles"); !count && written)
    sectionlines::CheckWritten(*log_, numfiles, *written, place);
  if (count && *count < 0) {
    place.shown = std::to_string(*count);
    sectionlines::Check(*log_, numfiles, static_cast<double>(*count), place);
  }
  // Whatever the checks above report, a count that is absent, negative or above INT32_MAX ends
  // here, which keeps the cast below in range. A count of 0 is accepted and reads no blocks.
  if (!count || *count < 0 || *count > INT32_MAX)
    ThrowFatal(*log_, SpecialOutputEntity::kSectionError, kSection,
               "no count of files as numfiles=count; in the line ", line);
  numfiles_ = static_cast<int32_t>(*count);
  const int64_t countLine = control_.LineOf(control_.Position() - 1);

  for (int32_t f = 1; f <= numfiles_; ++f) {
    const auto ended = [&]() {
      ThrowFatal(*log_, SpecialOutputEntity::kSectionError, kSection, "the section ends inside file block ", f,
                 " of ", numfiles_);
    };
    // The first line opens the block; it ends where its braces are closed.
    if (!NextLine(line, true) || IsSectionHeader(line)) ended();
    std::string block = line + "\n";
    int64_t depth = std::count(line.begin(), line.end(), '{') - std::count(line.begin(), line.end(), '}');
    // The first line counts as at least one open level. For example "{" gives 1, a following
    // "{ID=a;}" leaves it at 1, and a final "}" brings it to 0 and ends the block.
    depth = std::max<int64_t>(depth, 1);
    while (depth > 0) {
      if (!NextLine(line, false) || IsSectionHeader(line)) ended();
      depth += std::count(line.begin(), line.end(), '{') - std::count(line.begin(), line.end(), '}');
      block += line;
      block += '\n';
    }
    files_.push_back(std::make_unique<SpecialOutputFile>(*log_, block, store_, geometry_, outputDir_, substeps_));
  }
  control_.WarnLinesPastCount(*log_,
                              control_.Counted(numfiles_, "file block", "file blocks", countLine, "its numfiles"));
}

SpecialOutputClass::~SpecialOutputClass() = default;

bool SpecialOutputClass::NextLine(std::string& line, bool skipBlank) {
  while (control_.ReadLine(line))
    if (!skipBlank || !IsBlankLine(line)) return true;
  return false;
}

SpecialOutputFrame SpecialOutputClass::Frame() const {
  SpecialOutputFrame frame;
  frame.regions = mpiRegions_;
  // The zone grid is fetched from the store for each frame, while the regions pointer is the one
  // kept in the object.
  frame.zones = store_ ? (*store_)[GridStore::kZoneGrid].data : nullptr;
  frame.instance = instance_;
  frame.firstRow = firstRow_;
  frame.lastRow = lastRow_;
  frame.ncols = geometry_.ncols;
  frame.nodata = geometry_.nodata;
  return frame;
}

void SpecialOutputClass::SampleStep(const StepDate& date, int32_t inSubstep, int32_t substep) {
  if (files_.empty()) return;
  const SpecialOutputFrame frame = Frame();
  for (auto& file : files_) file->SampleRow(date, inSubstep != 0, substep, frame);
}

void SpecialOutputClass::FlushFiles() {
  for (auto& file : files_) file->FlushIfRows();
}

void SpecialOutputClass::Release() {
  while (!files_.empty()) {
    // Each file is flushed before its object is destroyed; a repeated call finds the list empty.
    files_.front()->FlushIfRows();
    files_.erase(files_.begin());
  }
  modelobject::Release();
}
