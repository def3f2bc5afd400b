// The regression file of methods 2 and 3: text or binary records of the
// three-band elevation regression, positioned at the start date and read in
// blocks.
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "base/Calendar.h"
#include "meteo/StationLineReader.h"
#include "core/FileRefusal.h"
#include "meteo/meteointerpol.h"

namespace {

constexpr size_t kBinaryRecordBytes = 15 * 8;

// Text files begin with a caption line "jr mo ...".
bool IsTextHeader(std::string_view line) {
  return line.size() >= 5 && line[0] == 'j' && line[1] == 'r' && line[3] == 'm' && line[4] == 'o';
}

// A binary record: four 64-bit integers, then the parameters as doubles.
void DecodeBinary(const unsigned char* bytes, DatedRecord& record) {
  int64_t date[4];
  std::memcpy(date, bytes, sizeof date);
  record.date = {date[0], date[1], date[2], date[3]};
  std::memcpy(record.values + 1, bytes + sizeof date, RegressionInput::kParameters * sizeof(double));
}

}  // namespace

// Reads records one after the other from a text or binary regression file.
class RegressionRecordReader {
 public:
  // line: the number of the line at offset (text), of the record (binary)
  RegressionRecordReader(std::FILE* file, int64_t offset, int64_t line, bool text)
      : file_(file), text_(text), lines_(file, offset, line) {
    offset_ = offset;
    nextRecord_ = line;
  }
  // false at the end of the file; a text record that cannot be read sets bad.
  bool Next(DatedRecord& record, bool& bad, std::string& badLine) {
    bad = false;
    if (text_) {
      std::string_view line;
      if (!lines_.NextNonBlank(line)) return false;
      lastStart_ = lines_.LineStart();
      offset_ = lines_.Offset();
      record.line = lines_.LineNumber();
      std::string_view rest = line, token;
      int64_t* date[4] = {&record.date.year, &record.date.month, &record.date.day, &record.date.hour};
      for (int64_t* field : date)
        if (!stationtext::NextToken(rest, token) || !stationtext::ParseInteger(token, *field)) bad = true;
      for (int32_t k = 1; !bad && k <= RegressionInput::kParameters; ++k)
        if (!stationtext::NextToken(rest, token) || !stationtext::ParseNumber(token, record.values[k])) bad = true;
      // a number too many ("-0 .0065" typed for "-0.0065") would shift every parameter after it
      int32_t found = 4 + RegressionInput::kParameters;
      while (!bad && stationtext::NextToken(rest, token)) ++found;
      const auto where = [&] { return "line " + std::to_string(record.line) + ": "; };
      problem_ = bad ? where() + "the record holds fewer than 15 numbers"
                 : found > 4 + RegressionInput::kParameters
                     ? where() + "the record holds " + std::to_string(found) +
                           " numbers, but a record has 15 (year, month, day, hour and 11 parameters)"
                     : RefusedParameter(record);
      bad = !problem_.empty();
      if (bad) badLine.assign(stationtext::Excerpt(line));
      return true;
    }
    unsigned char bytes[kBinaryRecordBytes];
    lastStart_ = offset_;
    const size_t got = std::fread(bytes, 1, sizeof bytes, file_);
    if (got != sizeof bytes) {
      cut_ = got;
      return false;
    }
    offset_ += static_cast<int64_t>(sizeof bytes);
    DecodeBinary(bytes, record);
    record.line = nextRecord_++;
    problem_ = RefusedParameter(record);
    bad = !problem_.empty();
    if (bad) badLine = "binary record " + std::to_string(lastStart_ / static_cast<int64_t>(sizeof bytes) + 1);
    return true;
  }
  // Why the last record was bad.
  const std::string& Problem() const { return problem_; }
  bool Failed() const { return text_ ? lines_.Failed() : std::ferror(file_) != 0; }
  // bytes of a binary record that the end of the file cut off, 0 when none
  size_t CutRecordBytes() const { return cut_; }
  int64_t RecordStart() const { return lastStart_; }
  int64_t Offset() const { return offset_; }
  // The line (record) number of the record after the last one read.
  int64_t NextLine() const { return text_ ? lines_.NextLineNumber() : nextRecord_; }

 private:
  std::FILE* file_;
  bool text_;
  StationLineReader lines_;
  // A parameter that is no finite number would spread over the whole grid.
  static std::string RefusedParameter(const DatedRecord& record) {
    for (int32_t k = 1; k <= RegressionInput::kParameters; ++k)
      if (!std::isfinite(record.values[k]))
        return "parameter " + std::to_string(k) + " (" + std::to_string(record.values[k]) + ") is not a finite number";
    return {};
  }

  int64_t offset_ = 0;
  int64_t lastStart_ = 0;
  int64_t nextRecord_ = 1;
  size_t cut_ = 0;
  std::string problem_;
};

void meteointerpol::OpenRegressionFile() {
  RegressionInput& input = regression_;
  input.fileName = section_.regressionFileName;
  PositionRegressionFile(1);
  input.startPosition = input.positionedRecord;
  input.startLine = input.recordLine;
  AllocateBuffer(input, RegressionInput::kCapacity, RegressionInput::kParameters + 1);
}

void meteointerpol::TakeRegressionRecord(const DatedRecord& record) {
  const double* p = record.values;
  bandIntercepts_[1][1] = p[1];
  bandGradients_[1][1] = p[2];
  lowerBandLimit_[1] = p[3];
  bandIntercepts_[1][2] = p[4];
  bandGradients_[1][2] = p[5];
  upperBandLimit_[1] = p[6];
  bandIntercepts_[1][3] = p[7];
  bandGradients_[1][3] = p[8];
  trendBase_[1] = p[9];
  trendX_[1] = p[10];
  trendY_[1] = p[11];
}

void meteointerpol::PositionRegressionFile(int32_t) {
  RegressionInput& input = regression_;
  const std::string& name = input.fileName;
  *log_ << "looking for starting date " << startDate_.day << "." << startDate_.month << "." << startDate_.year
        << " for " << name_ << " in " << name << DiagnosticsLog::kEndMarker;
  input.textForm = 0;
  StdioFile file = OpenInput(name, "\nerror opening file ");
  int64_t offset = 0;
  char head[5];
  if (std::fread(head, 1, sizeof head, file.get()) == sizeof head && IsTextHeader(std::string_view(head, 5))) {
    input.textForm = 1;
    StationLineReader header(file.get(), 5);
    std::string_view rest;
    header.Next(rest);
    offset = header.Offset();
  }
  if (fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0) ReadError(name, 4);
  // the caption line is line 1 of a text file
  RegressionRecordReader reader(file.get(), offset, input.textForm == 1 ? 2 : 1, input.textForm == 1);

  std::array<double, RegressionInput::kParameters + 1> values{};
  DatedRecord record;
  record.values = values.data();
  bool found = false, dots = false, bad = false;
  std::string badLine;
  RecordSpan records;
  while (reader.Next(record, bad, badLine)) {
    if (bad) {
      if (dots) *log_ << DiagnosticsLog::kEndMarker;
      ThrowUnreadable(name, reader.Problem(), badLine);
    }
    input.positionedRecord = reader.RecordStart();
    StepDate& date = record.date;
    if (date.year <= 999) date.year += 1900;
    records.Note(date, record.line);
    input.steps.Lead(date);
    if ((date.hour == 0 || date.hour > 23) && date.day == 1) {
      *log_ << ".";
      dots = true;
    }
    if (date == startDate_) {
      found = true;
      break;
    }
  }
  if (dots) *log_ << DiagnosticsLog::kEndMarker;
  if (!found) {
    if (reader.Failed()) ReadError(name, 3);
    // most likely a text file whose caption line does not begin with jr and mo
    if (reader.CutRecordBytes() > 0)
      *log_ << "WARNING: " << name << " is read as a binary regression file (its first line does not begin with the "
            << "captions jr and mo), but it ends in a record of " << static_cast<int64_t>(reader.CutRecordBytes())
            << " of " << static_cast<int64_t>(kBinaryRecordBytes) << " bytes"
            << DiagnosticsLog::kEndMarker;
    ThrowFatal(*log_, kStartDateMissing, "\nEOF reached: ", name, ", date ", startDate_.day, ".", startDate_.month,
               ".", startDate_.year, ", ", startDate_.hour, ". h not found!",
               StartDateContext(name, records, input.textForm == 1 ? "line" : "record"));
  }
  TakeRegressionRecord(record);
  input.date = startDate_;
  input.recordLine = record.line;
  input.steps.Restart(startDate_);
  SetDate(startDate_);
  input.readPosition = reader.Offset();
  input.readLine = reader.NextLine();
  CloseInput(file, name);
}

void meteointerpol::FillRegressionBuffer(int32_t) {
  RegressionInput& input = regression_;
  const std::string& name = input.fileName;
  StdioFile file;
  if (input.textForm == 1)
    file = OpenInput(name, "\nerror opening file ");
  else if (!file.Open(name, "rb"))
    ThrowFatal(*log_, kInputOpen, "error opening regression file ", name, " in binary mode",
               FileRefusalText(controlFileName_, name, errno));
  if (fseeko(file.get(), static_cast<off_t>(input.readPosition), SEEK_SET) != 0) ReadError(name, 4);
  RegressionRecordReader reader(file.get(), input.readPosition, input.readLine, input.textForm == 1);
  int64_t count = 0;
  bool bad = false;
  std::string badLine;
  while (count < input.capacity && reader.Next(input.records[static_cast<size_t>(count + 1)], bad, badLine)) {
    // a short text record would keep the fields of an older one
    if (bad) ThrowUnreadable(name, reader.Problem(), badLine);
    ++count;
  }
  if (reader.Failed()) ReadError(name, 5);
  // a cut record would end the data early without a word
  if (reader.CutRecordBytes() > 0)
    ThrowFatal(*log_, errc::kRead, "error reading ", name, " for ", name_, ": binary record ",
               input.readPosition / static_cast<int64_t>(kBinaryRecordBytes) + count + 1, " holds only ",
               static_cast<int64_t>(reader.CutRecordBytes()), " of ", static_cast<int64_t>(kBinaryRecordBytes),
               " bytes (the file is cut short)");
  EndRefill(input, count, count < input.capacity, reader.Offset(), reader.NextLine(), file);
}

void meteointerpol::ReadNextRegressionRecord(int32_t file) {
  RegressionInput& input = regression_;
  // with station data (method 3) the stations decide the end
  if (section_.method == 2 && file == 1 && input.date >= endDate_) {
    endFlag_ = 1;
    return;
  }
  if (endFlag_) return;
  if (input.nextIndex > input.filled) {
    FillRegressionBuffer(file);
    if (endFlag_) return;
  }
  const DatedRecord& record = input.records[static_cast<size_t>(input.nextIndex)];
  // the end marker leaves the date of the last record in place
  if (IsEndMarker(record.date)) {
    EndOfData();
    return;
  }
  StepDate date = record.date;
  if (date.year <= 999) date.year += 1900;
  // a record left out, repeated or going back would shift the run's calendar
  if (!input.steps.Take(date))
    ThrowNotNextStep(kDateMismatch, "error in date column of " + name_ + ": regression file ", input.fileName,
                     input.textForm == 1 ? "line" : "record", record.line, input.recordLine, date, input.steps);
  input.date = date;
  input.recordLine = record.line;
  SetDate(input.date);
  TakeRegressionRecord(record);
  ++input.nextIndex;
}

bool meteointerpol::RegressionHasNextRecord() {
  const RegressionInput& input = regression_;
  if (input.nextIndex <= input.filled) return !IsEndMarker(input.records[static_cast<size_t>(input.nextIndex)].date);
  // the buffer is used up: the first record its refill will read; one that
  // cannot be read is reported by that refill
  StdioFile file;
  if (!OpenAt(file, input.fileName, input.readPosition)) return true;
  RegressionRecordReader reader(file.get(), input.readPosition, input.readLine, input.textForm == 1);
  std::array<double, RegressionInput::kParameters + 1> values{};
  DatedRecord record;
  record.values = values.data();
  bool bad = false;
  std::string badLine;
  if (!reader.Next(record, bad, badLine)) return reader.Failed() || reader.CutRecordBytes() > 0;
  return bad || !IsEndMarker(record.date);
}

void meteointerpol::GetRegressionParameters(int32_t region, double& lowerLimit, double& upperLimit,
                                            double* intercepts, double* gradients) const {
  const int32_t m = section_.method;
  const size_t r = static_cast<size_t>(region);
  if (m == 2 || m == 3 || m == 10 || m == 11) {
    lowerLimit = lowerBandLimit_[r];
    upperLimit = upperBandLimit_[r];
    for (size_t k = 0; k <= 3; ++k) {
      intercepts[k] = bandIntercepts_[r][k];
      gradients[k] = bandGradients_[r][k];
    }
    return;
  }
  const double missing = MissingValue();
  lowerLimit = upperLimit = missing;
  for (size_t k = 0; k <= 3; ++k) intercepts[k] = gradients[k] = missing;
}

void meteointerpol::SetRegressionParameters(int32_t region, const double* intercepts, const double* gradients,
                                            double upperLimit) {
  const size_t r = static_cast<size_t>(region);
  for (size_t k = 0; k <= 3; ++k) {
    bandIntercepts_[r][k] = intercepts[k];
    bandGradients_[r][k] = gradients[k];
  }
  upperBandLimit_[r] = upperLimit;
}

void meteointerpol::SetRegressionTrend(int32_t region, double base, double xGradient, double yGradient) {
  const size_t r = static_cast<size_t>(region);
  trendBase_[r] = base;
  trendX_[r] = xGradient;
  trendY_[r] = yGradient;
}
