/*
 * Turns the readings of one output file's entities into tab-separated text rows, buffered in
 * memory and appended in blocks. The constructor parses the block text, sizes the buffers from the
 * entities' point counts and writes the header lines. SampleRow then opens a row and fills it over
 * a step's calls; the call with substepCall false completes it. newRow_ and rowsUsed_ carry this
 * state between calls, and FlushRows uses them to tell finished rows from an open one.
 */
#include "io/SpecialOutputFile.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>

#include "core/ModelError.h"
#include "core/PagePopulation.h"
#include "core/SignalHandling.h"
#include "io/NumberText.h"
#include "io/SpecialOutputKeys.h"

SpecialOutputFile::SpecialOutputFile(DiagnosticsLog& log, const std::string& blockText, const GridStore* store,
                                     const GridGeometry& geometry, const std::string& outputDir, int32_t substeps)
    : log_(&log), substeps_(substeps) {
  const SpecialOutputKeys keys(blockText);
  // An absent key and an empty value both end here, since GetKeyText returns nothing for either.
  const auto required = [&](const char* key) {
    std::optional<std::string> value = keys.GetKeyText(key);
    if (!value)
      ThrowFatal(*log_, SpecialOutputEntity::kSectionError, "Error in section [special_output]: a file block has "
                 "no value for the key ", key, " (block text: ", blockText, ")");
    return *value;
  };
  header_ = required("header");
  fileName_ = required("filename");
  PrefixOutputDirectory(outputDir, fileName_);

  for (const std::string& text : keys.Entities())
    entities_.emplace_back(log, text, store, geometry, substeps_);
  // Summed in 64 bits, so the check still sees a total beyond int32_t. INT32_MAX itself is refused
  // because valueCount_ + 1 below is computed in 32 bits.
  int64_t values = 0;
  for (const SpecialOutputEntity& entity : entities_) values += entity.PointCount();
  if (values >= INT32_MAX)
    ThrowFatal(*log_, SpecialOutputEntity::kSectionError,
               "Error in section [special_output]: too many points for one file: ", static_cast<long long>(values),
               " in ", fileName_);
  valueCount_ = static_cast<int32_t>(values);
  const int64_t width = valueCount_ + 1;
  // A row is charged 8 bytes per slot plus 32: three values give width 4, 64 bytes and 2097152 /
  // 64 = 32768 rows. A row larger than the whole buffer still gets a capacity of 1.
  capacity_ = std::max<int64_t>(1, kBufferBytes / (width * 8 + 32));
  // Rows and values count from 1, so row 0 and slot 0 of each row hold no data.
  AssignPopulated(values_, static_cast<size_t>((capacity_ + 1) * width), 0.0);
  AssignPopulated(dates_, static_cast<size_t>(capacity_ + 1), StepDate{});
  WriteHeaderLines();
}

SpecialOutputFile::~SpecialOutputFile() {
  try {
    // A row whose step was never completed is not written, as CompleteRows leaves it out.
    FlushIfRows();
  } catch (...) {
    // the FATAL entry is written; a destructor cannot pass the code on
  }
}

void SpecialOutputFile::PrefixOutputDirectory(const std::string& outputDir, std::string& fileName) {
  if (outputDir.empty() || (!fileName.empty() && (fileName[0] == '/' || fileName[0] == '~'))) return;
  fileName = outputDir + fileName;
}

void SpecialOutputFile::WriteHeaderLines() {
  std::string text = "YY\tMM\tDD\tHH";
  // SampleRow walks entities_ in the same order, which keeps titles above their values.
  for (const SpecialOutputEntity& entity : entities_) entity.AppendCellTitles(text);
  text += "\n" + header_ + "\nYY\tMM\tDD\tHH";
  for (const SpecialOutputEntity& entity : entities_) entity.AppendCoordinateTitles(text);
  text += "\n";

  InterruptGuard guard;
  file_ = OutputFile::Claim(fileName_, "the point output \"" + header_ + "\"");
  int error = 0;
  if (!file_.Write(*log_, text, &error))
    ThrowFatal(*log_, kCreateError, "error opening file for special output of file\n", fileName_,
               "\n-> check file name, disk space or user rights (", FailureReason(error), ")");
}

void SpecialOutputFile::SampleRow(const StepDate& date, bool substepCall, int32_t substep,
                                  const SpecialOutputFrame& frame) {
  if (newRow_) {
    if (rowsUsed_ >= capacity_) FlushRows();
    ++rowsUsed_;
    Date(rowsUsed_) = date;
    // a value no call of the step reaches shows nodata, not an older row's
    double* row = Row(rowsUsed_);
    std::fill(row + 1, row + valueCount_ + 1, SpecialOutputEntity::kNoValue);
    newRow_ = false;
  }
  double* row = Row(rowsUsed_);
  int32_t position = 1;
  for (const SpecialOutputEntity& entity : entities_)
    position = entity.Sample(row, position, substepCall, substep, frame);
  if (substepCall) return;
  // Set before the flush so that CompleteRows counts the row just finished; otherwise it would be
  // held back as open.
  newRow_ = true;
  if (rowsUsed_ >= capacity_) FlushRows();
}

void SpecialOutputFile::FlushIfRows() {
  // With no complete row, FlushRows would still log and append an empty text.
  if (CompleteRows() > 0) FlushRows();
}

void SpecialOutputFile::FlushRows() {
  // Taken before rowsUsed_ changes: with 5 rows used and the fifth still open, 4 are written.
  const int64_t complete = CompleteRows();
  InterruptGuard guard;
  *log_ << "write " << fileName_ << DiagnosticsLog::kEndMarker;

  std::string text;
  text.reserve(static_cast<size_t>(complete) * (static_cast<size_t>(valueCount_) * 10 + 20));
  char number[numtext::kMaxFormatted];
  for (int64_t r = 1; r <= complete; ++r) {
    const StepDate& date = Date(r);
    const int64_t parts[4] = {date.year, date.month, date.day, date.hour};
    for (int k = 0; k < 4; ++k) {
      if (k > 0) text += '\t';
      text.append(number, std::to_chars(number, number + sizeof number, parts[k]).ptr);
    }
    const double* row = Row(r);
    for (int32_t v = 1; v <= valueCount_; ++v) {
      text += '\t';
      text.append(number, numtext::FormatGeneral6(number, row[v]));
    }
    text += '\n';
  }
  // the rows leave the buffer before they are written: a write that ends the run is not tried again at the
  // end (one FATAL entry, not one more from the destructor)
  rowsUsed_ = 0;
  if (!newRow_) {
    // a row still open moves to the front and goes on being sampled
    if (complete > 0) {
      // Row complete + 1 is the open one; with complete at 0 it already sits in row 1.
      Date(1) = Date(complete + 1);
      std::copy_n(Row(complete + 1), valueCount_ + 1, Row(1));
    }
    rowsUsed_ = 1;
  }
  file_.Append(*log_, text, kAppendError, "\nerror opening file ");
  *log_ << "(" << static_cast<long>((static_cast<int64_t>(valueCount_) * 8 + 32) * complete) << " of "
        << static_cast<long>(kBufferBytes) << " buffer-bytes)" << DiagnosticsLog::kEndMarker;
}
