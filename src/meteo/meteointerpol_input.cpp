// Station data files and the grid list of method 9: header, positioning at
// the start date, buffered delivery of the records, end of data and rewind.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

#include "base/Calendar.h"
#include "core/PagePopulation.h"
#include "files/OutputFile.h"
#include "files/RunFiles.h"
#include "io/GridFileFormat.h"
#include "io/NumberText.h"
#include "meteo/StationLineReader.h"
#include "core/FileRefusal.h"
#include "meteo/meteointerpol.h"

namespace {

// Consumes count tokens from rest and tells whether there were that many. A count of zero or less
// succeeds and leaves rest untouched. On failure the tokens found so far are gone from rest. With
// a count of 1 it also serves as a test for surplus text at the end of a line.
bool SkipTokens(std::string_view& rest, int32_t count) {
  std::string_view token;
  for (int32_t k = 0; k < count; ++k)
    if (!stationtext::NextToken(rest, token)) return false;
  return true;
}

}  // namespace

// ------------------------------------------------------------------ helpers

StdioFile meteointerpol::OpenInput(const std::string& fileName, const char* failureText) {
  // The claim is made before the open, so a file that then fails to open has already been
  // registered as an input of this interpolation.
  ClaimInputFile(fileName, "a data file read by the interpolation of " + name_);
  StdioFile file;
  if (!file.Open(fileName, "rb"))
    ThrowFatal(*log_, kInputOpen, failureText, fileName, FileRefusalText(controlFileName_, fileName, errno));
  return file;
}

// Unlike OpenInput, a failed open or seek is returned as false instead of ending the run. The
// look-ahead methods depend on this: they leave it to the regular read that follows to report the
// problem with its full message.
bool meteointerpol::OpenAt(StdioFile& file, const std::string& fileName, int64_t offset) {
  return file.Open(fileName, "rb") && fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) == 0;
}

// Closing is explicit so that a failure of the close ends the run with a message naming the file.
void meteointerpol::CloseInput(StdioFile& file, const std::string& fileName) {
  if (!file.Close()) ThrowFatal(*log_, kInputClose, "error closing ", fileName);
}

void meteointerpol::ThrowUnreadable(const std::string& fileName, const std::string& what, std::string_view line) {
  ThrowFatal(*log_, errc::kRead, "error reading ", fileName, " for ", name_, ": ", what, " in the line \"",
             std::string(stationtext::Excerpt(line)), "\"");
}

// The station number is the 1-based position in the header line, and the token is cut to 40
// characters so that a damaged line cannot swell the message.
void meteointerpol::RefuseNonFinite(const std::string& fileName, const std::string& what, size_t station,
                                    std::string_view token, std::string_view line) {
  ThrowUnreadable(fileName,
                  "the " + what + " \"" + std::string(token.substr(0, 40)) + "\" of station " +
                      std::to_string(station) + " is not a finite number",
                  line);
}

// Builds the tail of the start date message in two steps: where the control file states the start
// date, then how that date lies relative to the records read. If the control file or its section
// cannot be found, the location stays empty and the rest of the text still stands.
std::string meteointerpol::StartDateContext(const std::string& fileName, const RecordSpan& records,
                                            const char* lineWord) const {
  const auto shown = [](const StepDate& d) {
    return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year) + " " +
           std::to_string(d.hour) + ". h";
  };
  // the four lines of the start date in [model_time]
  std::string where;
  ControlFileReader control;
  if (control.Open(controlFileName_) && control.FindSection("[model_time]")) {
    int64_t first = control.LineOf(control.NextItemPosition()), last = first;
    // Each pass notes the line of an item before reading past it, so last ends up on the line of
    // the fourth item, or of an earlier one if the control file ends first.
    for (int32_t k = 0; k < 4 && !control.AtEnd(); ++k) {
      last = control.LineOf(control.NextItemPosition());
      control.NextToken();
      control.RestOfLine();
    }
    const std::string origin = ControlFileReader::OriginOf(controlFileName_, first);
    ControlFileReader::OriginOf(controlFileName_, last);
    where = " (" + origin + ", lines " + std::to_string(first) + " to " + std::to_string(last) + ")";
  }
  const std::string named = FileRefusalText(controlFileName_, fileName, 0);
  // This case has to come before the span is built, because without a record there is no first or
  // last date to show.
  if (records.count == 0)
    return "\n" + fileName + named + " holds no record: the run starts at the start date of [model_time]" + where;
  const std::string span = "\nthe records of " + fileName + named + " run from " + shown(records.first) + " (" +
                           lineWord + " " + std::to_string(records.firstLine) + ") to " + shown(records.last) + " (" +
                           lineWord + " " + std::to_string(records.lastLine) + "): the start date of [model_time]" +
                           where;
  // Both comparisons failing means the date falls inside the span. With records at hour 6 of each
  // day from 1.1. to 3.1. and a start at hour 12 of 2.1., neither test holds and the last text is
  // used, which points to the hour or step.
  if (startDate_ < records.first) return span + " lies before them";
  if (records.last < startDate_) return span + " lies after them";
  return span + " lies between them, but no record has its hour (records at another hour or step?)";
}

void meteointerpol::ThrowStartDateMissing(const std::string& fileName, const RecordSpan& records) {
  ThrowFatal(*log_, kStartDateMissing, "\nfile ", fileName, " dosnt contain date ", startDate_.day, ".",
             startDate_.month, ".", startDate_.year, ", hour ", startDate_.hour, "(feof)!",
             StartDateContext(fileName, records, "line"));
}

// The count is the number of lines the reader got through before the file ended, so a file with
// two lines reports "after 2 lines".
void meteointerpol::ThrowHeaderEnds(const std::string& fileName, int64_t lines) {
  ThrowFatal(*log_, errc::kRead, "error reading ", fileName, " for ", name_, ": the file ends after ", lines,
             lines == 1 ? " line" : " lines", ", inside the five lines of its header; no record follows");
}

// Reads year, month, day and hour in this order and leaves rest at the first column after them,
// where the callers go on. The year is returned as written: callers have to test for the end
// marker 0 0 0 before they turn a two-digit year into a full one. Ranges of month, day or hour are
// not checked here.
std::optional<StepDate> meteointerpol::ParseRecordDate(std::string_view& rest) const {
  StepDate date;
  std::string_view token;
  for (int64_t* field : {&date.year, &date.month, &date.day, &date.hour})
    if (!stationtext::NextToken(rest, token) || !stationtext::ParseInteger(token, *field)) return std::nullopt;
  return date;
}

// Expects rest to stand just behind the date columns. Fills values[1] to values[n] and leaves
// values[0] alone, in line with the 1-based station numbering of the header arrays. Too few
// values, too many values and text that is no number each end the run with the line number.
void meteointerpol::ParseRecordValues(std::string_view rest, double* values, const StationInput& input,
                                      std::string_view line, int64_t lineNumber) {
  const int32_t n = input.stationCount;
  const auto fail = [&](const std::string& what) {
    ThrowUnreadable(input.fileName, "line " + std::to_string(lineNumber) + ": " + what, line);
  };
  if (!SkipTokens(rest, input.additionalColumns))
    fail("the record holds fewer than the " + std::to_string(input.additionalColumns) + " additional columns and " +
         std::to_string(n) + " station values");
  std::string_view token;
  for (int32_t k = 1; k <= n; ++k) {
    // When the k-th token is missing, k - 1 values have been read, which is the count the message
    // gives.
    if (!stationtext::NextToken(rest, token))
      fail("the record holds " + std::to_string(k - 1) + " of " + std::to_string(n) + " station values");
    double value;
    if (!stationtext::ParseNumber(token, value))
      fail("the value \"" + std::string(token.substr(0, 40)) + "\" of station " + std::to_string(k) +
           " is not a number");
    values[k] = Checked(value);
  }
  // a value too many ("-3 7" typed for "-3.7") would shift every station after it by one
  if (SkipTokens(rest, 1)) {
    // The test above has already consumed one surplus token, hence n + 1. With 3 stations and 5
    // values on the line, the loop takes 3, the test takes the fourth (found is 4) and the while
    // loop counts the fifth, so the message says 5.
    int32_t found = n + 1;
    while (SkipTokens(rest, 1)) ++found;
    fail("the record holds " + std::to_string(found) + " station values, but the header has " + std::to_string(n) +
         " stations (after " + std::to_string(input.additionalColumns) + " additional columns)");
  }
}

// Order check for the records passed on the way to the start date. It asks for strictly rising
// dates but accepts gaps, whereas TakeRecordDate checks the delivered records against the step
// sequence. The first record after orderKnown was cleared is accepted as it is.
void meteointerpol::CheckRecordOrder(StationInput& input, const StepDate& date, int64_t line) {
  // a repeated or earlier date would run a time step twice or backwards
  const StepDate& last = input.date;
  if (input.orderKnown && date.Key() <= last.Key())
    ThrowFatal(*log_, kStationDates, "error reading date from stationfiles:\nfile ", input.fileName, ", line ", line,
               ": ", StepSequence::Text(date), " does not follow ", StepSequence::Text(last), " (line ",
               input.recordLine, "); the records have to be in time order");
  // The reference last refers to this same field, so the date may be overwritten only after the
  // message above has had its chance to show the previous one.
  input.date = date;
  input.recordLine = line;
  input.orderKnown = true;
}

// Check for records that are delivered to the run. When the date is refused, input.date and
// input.recordLine still describe the previous record, and the message uses that line number to
// name both places.
void meteointerpol::TakeRecordDate(StationInput& input, const StepDate& date, int64_t line) {
  // a record left out, repeated or going back would shift the run's calendar
  // against its data without a word
  if (!input.steps.Take(date))
    ThrowNotNextStep(kStationDates, "error reading date from stationfiles:\nfile ", input.fileName, "line", line,
                     input.recordLine, date, input.steps);
  input.date = date;
  input.recordLine = line;
}

// The word passed in lineWord is used for the refused record and the previous one alike, so both
// numbers have to count the same thing.
void meteointerpol::ThrowNotNextStep(int32_t code, const std::string& intro, const std::string& fileName,
                                     const char* lineWord, int64_t line, int64_t previousLine, const StepDate& found,
                                     const StepSequence& steps) {
  ThrowFatal(*log_, code, intro, fileName, ", ", lineWord, " ", line, ": ",
             steps.Refusal(found, std::string(lineWord) + " " + std::to_string(previousLine)));
}

// Sets the flag when the values that are not below the lower limit -N are all equal. With N = 9998
// and the values 2.5, -9999, 2.5, the middle one is skipped, smallest and largest are both 2.5 and
// uniform becomes 1. It has to run again whenever input.values changes.
void meteointerpol::UpdateUniformFlag(StationInput& input) {
  const int32_t n = input.stationCount;
  if (n < 1) {
    input.uniform = 1;
    return;
  }
  const double lowest = -section_.nodata;
  const double* v = input.values.data();
  double smallest = MissingValue(), largest = MissingValue();
  bool any = false;
  for (int32_t k = 1; k <= n; ++k) {
    // Written as a negated comparison so that a NaN, for which the comparison is false, is skipped
    // together with the values below the limit.
    if (!(v[k] >= lowest)) continue;
    if (!any) {
      smallest = largest = v[k];
      any = true;
    } else {
      smallest = std::min(smallest, v[k]);
      largest = std::max(largest, v[k]);
    }
  }
  input.uniform = smallest == largest ? 1 : 0;
}

// ------------------------------------------------------------------ construction

void meteointerpol::OpenStationInputs() {
  // The order within a pass matters: the header gives the station count, which positioning needs
  // to parse the start record and which sets the width of the buffer rows. The second file is
  // compared with the first before time is spent searching it for the start date.
  for (int32_t i = 0; i < stationFileCount_; ++i) {
    StationInput& input = stations_[static_cast<size_t>(i)];
    ReadStationHeader(i);
    if (i == 1) CompareStationHeaders();
    PositionStationFile(i);
    // Kept apart from readPosition, which moves on with the reading, so that RewindInput can
    // return to the start record.
    input.startPosition = input.foundPosition;
    input.startLine = input.foundLine;
    // One more than the station count, because element 0 of each row stays unused. With 99
    // stations the width is 100 and a record is reckoned at 8 * 100 + 32 = 832 bytes of
    // kBufferBytes; the lower bound of 1 keeps a very wide file readable, one record per refill.
    const int64_t width = static_cast<int64_t>(input.stationCount) + 1;
    AllocateBuffer(input, std::max<int64_t>(1, kBufferBytes / (8 * width + 32)), width);
  }
  PrepareMethods();
  SetDate(stations_[0].date);
}

// Compares the first two files station by station. The counts are compared first, so the loop can
// index the arrays of both files with the same k.
void meteointerpol::CompareStationHeaders() {
  const StationInput& a = stations_[0];
  const StationInput& b = stations_[1];
  if (a.stationCount != b.stationCount)
    ThrowFatal(*log_, kStationDates, "\n------- Error 73 in Interpolation input data ---------\n",
               "meteorological station files ", b.fileName, " \nand ", a.fileName,
               " contain a different number of stations \n(", b.stationCount, " and ", a.stationCount, ", resp.)\n",
               "these data has to be identical in both files for interpolation method 6\n",
               "------- Program terminated due to input data error ---------\n\n");
  for (int32_t k = 1; k <= a.stationCount; ++k) {
    const size_t s = static_cast<size_t>(k);
    // The comparison is exact, without tolerance: both files have to give numbers that parse to
    // the same double.
    if (a.elevation[s] == b.elevation[s] && a.x[s] == b.x[s] && a.y[s] == b.y[s]) continue;
    ThrowFatal(*log_, kStationDates, "\n------- Error 73 in Interpolation input data ---------\n",
               "Altitude and/or coordinates of station ", k, " are different in\nmeteorological station files ",
               b.fileName, "\nH: ", b.elevation[s], ",\tX: ", b.x[s], "\tY: ", b.y[s], "\nand\n", a.fileName,
               "\nH: ", a.elevation[s], ",\tX: ", a.x[s], "\tY: ", a.y[s], "\n",
               "These data has to be identical in both files for interpolation method 6\n",
               "------- Program terminated due to input data error ---------\n\n");
  }
}

// Lays out one block of values and lets each record point to its own row. With capacity 2 and
// width 4 there are 3 rows, 12 doubles in all, and record 2 starts at element 8. Row 0 is spare
// because records are numbered from 1. The pointers hold only while recordValues is not resized.
template <class Input>
void meteointerpol::AllocateBuffer(Input& input, int64_t capacity, int64_t width) {
  input.capacity = capacity;
  AssignPopulated(input.records, static_cast<size_t>(capacity) + 1, DatedRecord{});
  AssignPopulated(input.recordValues, static_cast<size_t>((capacity + 1) * width), 0.0);
  for (int64_t k = 0; k <= capacity; ++k)
    input.records[static_cast<size_t>(k)].values = input.recordValues.data() + k * width;
  // Nothing is filled and nextIndex lies beyond filled, which is the state that makes the first
  // delivery refill the buffer.
  input.filled = 0;
  input.nextIndex = capacity + 1;
}
// The template is defined in this source file, so both input types are instantiated here for
// callers in other translation units to link to.
template void meteointerpol::AllocateBuffer(StationInput&, int64_t, int64_t);
template void meteointerpol::AllocateBuffer(RegressionInput&, int64_t, int64_t);

// Uses the station header reader for a grid list: the slots that hold elevation, x and y of
// station 1 in a station file here carry the cell size and the lower-left corner. The start record
// must be found before ClaimListedGrids runs, because that walk begins at startPosition.
void meteointerpol::OpenGridList() {
  StationInput& input = stations_[0];
  ReadStationHeader(0);
  // the first value column of lines 2 to 4 gives the raster of the grids
  if (input.stationCount < 1)
    ThrowFatal(*log_, errc::kRead, "error reading ", input.fileName, " for ", name_,
               ": lines 2 to 4 give no cell size and lower-left corner of the grids");
  PositionGridList();
  input.startPosition = input.foundPosition;
  input.startLine = input.foundLine;
  SetImageGeoreference(zoneGrid_, input.x[1], input.y[1], input.elevation[1]);
  input.uniform = 0;
  SetDate(input.date);
  ClaimListedGrids();
}

// Walks the list once from the start record to the end date, before the time loop, so that a grid
// that cannot be opened ends the run at the beginning and not halfway through. It uses its own
// file and reader and leaves the reading position of the input unchanged.
void meteointerpol::ClaimListedGrids() {
  const StationInput& input = stations_[0];
  StdioFile file;
  if (!OpenAt(file, input.fileName, input.startPosition)) return;
  // lines the time loop cannot read it refuses when it comes to them
  StationLineReader reader(file.get(), input.startPosition, input.startLine);
  std::string_view line, token;
  std::string lastOpened;
  while (reader.NextNonBlank(line)) {
    std::string_view rest = line;
    std::optional<StepDate> date = ParseRecordDate(rest);
    // The end marker has to be recognised before the next line adds 1900, after which its year
    // would no longer be 0.
    if (!date || (date->year == 0 && date->month == 0 && date->day == 0)) break;
    if (date->year < 100) date->year += 1900;
    if (*date > endDate_) break;
    if (!SkipTokens(rest, input.additionalColumns) || !stationtext::NextToken(rest, token)) break;
    // "-9999": the grid of the step before
    if (token == "-9999") continue;
    const std::string grid(token);
    ClaimGridInput(grid);
    // Only a direct repetition skips the probe: for the names a, a, b, a the files a, b and a are
    // opened. The claim above is made for each of them.
    if (grid == lastOpened) continue;
    // opened as the step will open it, without waiting on a pipe
    const std::string path = gridfile::PrefixDirectory(initialStateDir_, gridfile::FilePart(grid));
    // O_NONBLOCK lets the open of a named pipe return without a writer on the other side; the
    // descriptor is closed again at once, as nothing is read from it here.
    const int probe = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0)
      ThrowFatal(*log_, errc::kGridOpen, "error opening ", path, " (", std::string(std::strerror(errno)), "): line ",
                 reader.LineNumber(), " of the grid list ", input.fileName, " names it for ", date->day, ".",
                 date->month, ".", date->year, ", hour ", date->hour, " of the run (interpolation of ", name_, ")");
    ::close(probe);
    lastOpened = grid;
  }
}

// ------------------------------------------------------------------ header

void meteointerpol::ReadStationHeader(int32_t fileIndex) {
  StationInput& input = stations_[static_cast<size_t>(fileIndex)];
  const std::string& name = input.fileName;
  // The date takes four columns in the records, and the header lines carry captions over these and
  // over the additional columns.
  const int32_t captions = 4 + input.additionalColumns;
  *log_ << "reading station description for " << name_ << " from " << name << " ..." << DiagnosticsLog::kEndMarker;
  StdioFile file = OpenInput(name, "\nerror opening ");
  StationLineReader reader(file.get(), 0);
  std::string_view line;
  // Next returns false both at the end of the file and after a read error, so Failed has to be
  // asked first to give the right message.
  const auto nextLine = [&] {
    if (reader.Next(line)) return;
    if (reader.Failed()) ReadError(name, 1);
    ThrowHeaderEnds(name, reader.LineNumber());
  };

  nextLine();  // line 1 is not interpreted
  nextLine();
  std::string_view rest = line, token;
  // Element 0 is a placeholder that makes the stations count from 1, so the size of the array is
  // also the number of the station being read.
  input.elevation.assign(1, 0.0);
  if (SkipTokens(rest, captions)) {
    double value;
    while (stationtext::NextToken(rest, token) && stationtext::ParseNumber(token, value)) {
      if (!std::isfinite(value)) RefuseNonFinite(name, "elevation", input.elevation.size(), token, line);
      input.elevation.push_back(value);
    }
  }
  const int32_t n = static_cast<int32_t>(input.elevation.size()) - 1;
  input.stationCount = n;
  *log_ << " (" << n << ") Stationen " << DiagnosticsLog::kEndMarker;
  // no station: not one value would ever come, and no start date would help (a grid list says so itself)
  if (n < 1 && section_.method != 9)
    ThrowUnreadable(name, "line 2 holds no number, a station's elevation, after its " + std::to_string(captions) +
                              " caption columns (the file has no station column)",
                    line);

  // Reads one coordinate line against the count fixed by the elevation line: exactly n finite
  // numbers are accepted. The lambda takes the next line itself, so the order of its calls is the
  // order of the lines in the file, x before y.
  const auto readCoordinates = [&](std::vector<double>& target, const char* what) {
    nextLine();
    target.assign(static_cast<size_t>(n) + 1, 0.0);
    std::string_view values = line;
    if (!SkipTokens(values, captions))
      ThrowUnreadable(name, "the header line of the " + std::string(what) + " has fewer than " +
                                std::to_string(captions) + " caption columns",
                      line);
    for (int32_t k = 1; k <= n; ++k) {
      if (!stationtext::NextToken(values, token))
        ThrowUnreadable(name, "the header line of the " + std::string(what) + " holds " + std::to_string(k - 1) +
                                  " of " + std::to_string(n) + " stations",
                        line);
      if (!stationtext::ParseNumber(token, target[static_cast<size_t>(k)]))
        ThrowUnreadable(name, "the " + std::string(what) + " \"" + std::string(token.substr(0, 40)) +
                                  "\" of station " + std::to_string(k) + " is not a number",
                        line);
      if (!std::isfinite(target[static_cast<size_t>(k)])) RefuseNonFinite(name, what, k, token, line);
    }
    // a station without its elevation would leave the coordinates of the others shifted
    if (stationtext::NextToken(values, token))
      ThrowUnreadable(name, "the header line of the " + std::string(what) + " holds more values than the " +
                                std::to_string(n) + " stations of the elevation line",
                      line);
  };
  readCoordinates(input.x, "x coordinates");
  readCoordinates(input.y, "y coordinates");
  CloseInput(file, name);

  // Sized here because positioning fills these elements by station number; until a record has been
  // parsed, the values are marked as missing.
  input.values.assign(static_cast<size_t>(n) + 1, MissingValue());
  input.fourth.assign(static_cast<size_t>(n) + 1, 0.0);
}

// ------------------------------------------------------------------ positioning

void meteointerpol::PositionAtStartDate(StationInput& input,
                                       const std::function<void(std::string_view, std::string_view)>& takeRecord) {
  const std::string& name = input.fileName;
  *log_ << "looking for starting date " << startDate_.day << "." << startDate_.month << "." << startDate_.year
        << " for " << name_
        << " in " << name << DiagnosticsLog::kEndMarker;
  StdioFile file = OpenInput(name, "\nerror opening file ");
  StationLineReader reader(file.get(), 0, 1);
  std::string_view line;
  for (int32_t k = 0; k < 5; ++k)  // four header lines and the fifth, not interpreted
    if (!reader.Next(line)) {
      if (reader.Failed()) ReadError(name, 2);
      ThrowHeaderEnds(name, reader.LineNumber());
    }

  bool dots = false, found = false;
  // a progress dot per month leaves an entry open that a failure has to close first
  const auto closeDots = [&] {
    if (dots) *log_ << DiagnosticsLog::kEndMarker;
    dots = false;
  };
  // the records before the start date have to be in time order as well
  input.orderKnown = false;
  RecordSpan records;
  while (reader.NextNonBlank(line)) {
    std::string_view rest = line;
    std::optional<StepDate> date = ParseRecordDate(rest);
    if (!date) {
      closeDots();
      ThrowUnreadable(name, "the date columns cannot be read", line);
    }
    // The marker is judged on the year as written and is kept out of the record span and the order
    // check, where its zero date would count as going backwards.
    const bool endMarker = date->year == 0 && date->month == 0 && date->day == 0;
    if (date->year < 100) date->year += 1900;
    if (!endMarker) {
      records.Note(*date, reader.LineNumber());
      // The same condition as in CheckRecordOrder, asked beforehand: that call is about to end the
      // run, and the open log entry must be closed before its message.
      if (input.orderKnown && date->Key() <= input.date.Key()) closeDots();
      CheckRecordOrder(input, *date, reader.LineNumber());
      // The records ahead of the start date feed the step sequence, from which StepOfRecords can
      // then take the step without reading the file again.
      input.steps.Lead(*date);
    }
    // The first day of a month counts at hour 0 and at hours above 23, so files that write
    // midnight as hour 24 get their dots as well.
    if ((date->hour == 0 || date->hour > 23) && date->day == 1) {
      *log_ << ".";
      dots = true;
    }
    if (*date == startDate_) {
      closeDots();
      // Position and line have to be set before takeRecord is called, because the callbacks use
      // foundLine in their messages.
      input.foundPosition = reader.LineStart();
      input.foundLine = reader.LineNumber();
      takeRecord(rest, line);
      found = true;
      break;
    }
  }
  closeDots();
  // A failed read also ends the loop without a match; it is reported as such before the start date
  // is declared missing.
  if (!found) {
    if (reader.Failed()) ReadError(name, 3);
    ThrowStartDateMissing(name, records);
  }
  input.date = startDate_;
  input.recordLine = input.foundLine;
  input.steps.Restart(startDate_);
  input.readPosition = reader.Offset();
  input.readLine = reader.NextLineNumber();
  CloseInput(file, name);
}

void meteointerpol::PositionStationFile(int32_t fileIndex) {
  StationInput& input = stations_[static_cast<size_t>(fileIndex)];
  std::fill(input.values.begin() + 1, input.values.end(), MissingValue());
  PositionAtStartDate(input, [&](std::string_view rest, std::string_view line) {
    ParseRecordValues(rest, input.values.data(), input, line, input.foundLine);
  });
  // the start record is taken as every later record is: a run that starts
  // at a record gives the grid a run passing it gives
  UpdateUniformFlag(input);
  // The watch begins with the values of the start record, so that record has to be parsed first.
  input.nodata.Start(input.stationCount, section_.nodata, startDate_, input.values.data());
  // With such dates the first delivery already stops at its end date test, so no refill would come
  // to give this report.
  if (startDate_ >= endDate_) ReportNodataStations(input);
}

// Looks at the records when the buffer is refilled, ahead of their delivery, and so must count
// only those that the run will reach. The report follows once the data end or the end date is
// covered; otherwise the watch goes on with the next refill.
void meteointerpol::WatchBufferedRecords(StationInput& input, int64_t count, bool dataEnd) {
  NodataStationWatch& watch = input.nodata;
  if (!watch.Open()) return;
  // a record is delivered while the one before is short of the end date
  for (int64_t k = 1; k <= count && watch.Open() && watch.Last() < endDate_; ++k) {
    const DatedRecord& record = input.records[static_cast<size_t>(k)];
    // A marker in the last slot fills the buffer completely, so dataEnd arrives as false from the
    // caller and has to be set here.
    if (IsEndMarker(record.date)) {
      dataEnd = true;
      break;
    }
    watch.Note(DeliveredDate(record.date), record.values);
  }
  if (dataEnd || watch.Last() >= endDate_) ReportNodataStations(input);
}

// The limit -N itself counts as valid. With N = 9999 a value of -9999 passes the test against -N
// and is taken as measured, while -10000 lies below it and is left out, which is why the warning
// suggests that number.
void meteointerpol::ReportNodataStations(StationInput& input) {
  for (const int32_t k : input.nodata.Report()) {
    const size_t s = static_cast<size_t>(k);
    *log_ << "WARNING: station " << k << " of " << input.fileName << " (x " << numtext::ExactText(input.x[s])
          << ", y " << numtext::ExactText(input.y[s]) << ") holds -9999 in every record of the run, and the nodata "
          << "value N = " << numtext::ExactText(section_.nodata) << " of [" << name_
          << "] takes it for a measured value (valid values lie in -N..N): write missing values outside -N..N, as "
          << "-10000, for the interpolation to leave the station out" << DiagnosticsLog::kEndMarker;
  }
}

void meteointerpol::ReportNodataStations() {
  // Method 9 also keeps its list in stations_[0], but that entry holds no station values to report
  // on.
  if (!IsStationMethod()) return;
  for (int32_t i = 0; i < stationFileCount_; ++i) ReportNodataStations(stations_[static_cast<size_t>(i)]);
}

// Turns the date as written into the date of the run: 95 becomes 1995 and 0 becomes 1900. Callers
// test IsEndMarker on the raw date first, since the marker could not be told from a date of 1900
// by its year afterwards.
StepDate meteointerpol::DeliveredDate(StepDate date) {
  if (date.year == 0)
    date.year = 1900;
  else if (date.year < 100)
    date.year += 1900;
  return date;
}

// Returns a view into the given line, not a copy. The caller has to store the name before the
// reader moves on to another line.
std::string_view meteointerpol::GridNameOf(std::string_view rest, std::string_view line, int64_t lineNumber) {
  const StationInput& input = stations_[0];
  const auto fail = [&](const std::string& what) {
    ThrowUnreadable(input.fileName, "line " + std::to_string(lineNumber) + ": " + what, line);
  };
  std::string_view token;
  if (!SkipTokens(rest, input.additionalColumns) || !stationtext::NextToken(rest, token))
    fail("the record holds no grid file name");
  if (token.size() > kMaxLine) fail("the grid file name is longer than 1200 characters");
  // a second word (a name with a blank in it, a column AdditionalColumns does not count) would be dropped unseen
  if (SkipTokens(rest, 1)) {
    // Counts the name and the surplus word just consumed. For "my grid file" the name is "my", the
    // test takes "grid" and the loop takes "file", so the message says 3 words.
    int32_t found = 2;
    while (SkipTokens(rest, 1)) ++found;
    fail("the record holds " + std::to_string(found) + " words after its date and " +
         std::to_string(input.additionalColumns) + " additional columns, where a grid list names one grid file");
  }
  return token;
}

void meteointerpol::PositionGridList() {
  StationInput& input = stations_[0];
  PositionAtStartDate(input, [&](std::string_view rest, std::string_view line) {
    currentGridFile_.assign(GridNameOf(rest, line, input.foundLine));
  });
}

// ------------------------------------------------------------------ delivery

void meteointerpol::FillStationBuffer(int32_t fileIndex) {
  StationInput& input = stations_[static_cast<size_t>(fileIndex)];
  const std::string& name = input.fileName;
  StdioFile file = OpenInput(name, "\nerror opening file ");
  if (fseeko(file.get(), static_cast<off_t>(input.readPosition), SEEK_SET) != 0) ReadError(name, 4);
  StationLineReader reader(file.get(), input.readPosition, input.readLine);
  std::string_view line;
  int64_t count = 0;
  bool marker = false;
  while (count < input.capacity && reader.NextNonBlank(line)) {
    DatedRecord& record = input.records[static_cast<size_t>(count + 1)];
    std::string_view rest = line;
    const std::optional<StepDate> date = ParseRecordDate(rest);
    if (!date) ThrowUnreadable(name, "the date columns cannot be read", line);
    // The date is stored as written, and the marker gets a slot of its own like a record. The
    // reader of the buffer recognises it there and ends the data at the right moment, after the
    // records before it have been delivered.
    record.date = *date;
    record.line = reader.LineNumber();
    ++count;
    // year, month and day 0 end the data; nothing after them is read
    if (date->year == 0 && date->month == 0 && date->day == 0) {
      marker = true;
      break;
    }
    ParseRecordValues(rest, record.values, input, line, record.line);
  }
  // Must come before the count is interpreted: after a read error a short buffer would otherwise
  // look like the end of the file.
  if (reader.Failed()) ReadError(name, 5);
  WatchBufferedRecords(input, count, count < input.capacity);
  // A short buffer means the file has ended, except where a marker stopped the loop; that marker
  // is already in the buffer and needs no second one.
  EndRefill(input, count, count < input.capacity && !marker, reader.Offset(), reader.NextLineNumber(), file);
}

// Turns the outcome of a refill into the buffer state. A file whose last record fills the last
// slot exactly is not seen as ended yet; the next refill then finds nothing, and the first branch
// ends the data.
template <class Input>
void meteointerpol::EndRefill(Input& input, int64_t count, bool fileEnded, int64_t offset, int64_t nextLine,
                              StdioFile& file) {
  if (count == 0) {
    EndOfData();
    input.filled = 0;
  } else if (fileEnded) {
    // Appends a record with an empty date as end marker. With capacity 5 and 3 records read, it
    // goes into slot 4 and filled becomes 4. Callers may pass fileEnded only with count below
    // capacity, or this slot would lie outside the buffer.
    DatedRecord& end = input.records[static_cast<size_t>(count + 1)];
    end.date = {};
    input.filled = count + 1;
  } else {
    input.filled = count;
  }
  input.nextIndex = 1;
  input.readPosition = offset;
  input.readLine = nextLine;
  CloseInput(file, input.fileName);
}
template void meteointerpol::EndRefill(StationInput&, int64_t, bool, int64_t, int64_t, StdioFile&);
template void meteointerpol::EndRefill(RegressionInput&, int64_t, bool, int64_t, int64_t, StdioFile&);

void meteointerpol::ReadNextStationRecord(int32_t fileIndex) {
  StationInput& input = stations_[static_cast<size_t>(fileIndex)];
  // once the data have ended no file reads on, so every file keeps its last record
  if (endFlag_) return;
  // Reaching the end date sets endFlag_ but leaves dataEnded_ alone. EndBeforeEndDate uses this
  // difference and does not report a run that got as far as it should.
  if (input.date >= endDate_) {
    endFlag_ = 1;
    return;
  }
  if (input.nextIndex > input.filled) {
    FillStationBuffer(fileIndex);
    // A refill that found no record has ended the data, and no slot of the buffer may be read
    // then. The file is noted so that the end can be reported with its name and last line.
    if (endFlag_) {
      endedFile_ = fileIndex;
      return;
    }
  }
  const DatedRecord& record = input.records[static_cast<size_t>(input.nextIndex)];
  // the end marker leaves the date of the last record in place
  if (IsEndMarker(record.date)) {
    endedFile_ = fileIndex;
    EndOfData();
    return;
  }
  const StepDate date = DeliveredDate(record.date);
  // The date is checked before the values are copied, so a refused record leaves the values of the
  // previous one in place. The copy makes input.values independent of the buffer, whose rows the
  // next refill overwrites.
  TakeRecordDate(input, date, record.line);
  std::copy_n(record.values + 1, input.stationCount, input.values.data() + 1);
  UpdateUniformFlag(input);
  ++input.nextIndex;
}

// Takes one line of the grid list per call. In contrast to the station files, the list stays open
// between steps together with its reader, which holds the place in the file, until the end date,
// the end of the list or a rewind closes it.
void meteointerpol::ReadNextGridListRecord() {
  StationInput& input = stations_[0];
  const std::string& name = input.fileName;
  if (input.date >= endDate_) {
    endFlag_ = 1;
    CloseGridList();
    return;
  }
  if (endFlag_) return;
  if (!gridListFile_.IsOpen()) {
    gridListFile_ = OpenInput(name, "\nerror opening file ");
    if (fseeko(gridListFile_.get(), static_cast<off_t>(input.readPosition), SEEK_SET) != 0) ReadError(name, 4);
    gridListReader_ = std::make_unique<StationLineReader>(gridListFile_.get(), input.readPosition, input.readLine);
  }
  std::string_view line;
  if (!gridListReader_->NextNonBlank(line)) {
    if (gridListReader_->Failed()) ReadError(name, 5);
    EndOfData();
    CloseGridList();
    return;
  }
  std::string_view rest = line;
  std::optional<StepDate> date = ParseRecordDate(rest);
  if (!date) ThrowUnreadable(name, "the date columns cannot be read", line);
  // The view points into the current line and stays usable because no further line is read before
  // it is assigned to currentGridFile_ below.
  const std::string_view grid = GridNameOf(rest, line, gridListReader_->LineNumber());
  if (date->year < 100) date->year += 1900;
  TakeRecordDate(input, *date, gridListReader_->LineNumber());
  currentGridFile_.assign(grid);
  // Kept up to date although the open reader knows its place: if the list has to be opened again,
  // reading resumes behind this record.
  input.readPosition = gridListReader_->Offset();
  input.readLine = gridListReader_->NextLineNumber();
}

// The reader works on the handle of the file, so it is dropped before the file is closed.
void meteointerpol::CloseGridList() {
  gridListReader_.reset();
  if (gridListFile_.IsOpen()) CloseInput(gridListFile_, stations_[0].fileName);
}

// Drops the result of the close, so unlike CloseGridList it does not end the run when closing
// fails.
void meteointerpol::CloseGridListQuietly() {
  gridListReader_.reset();
  gridListFile_.Close();
}

// Moves the inputs of the method on by one record. The first station file sets the date, the
// others have to show the same one, and the regression file comes last because method 3 compares
// it with the station date.
void meteointerpol::ReadNextRecord() {
  if (IsStationMethod()) {
    for (int32_t i = 0; i < stationFileCount_; ++i) {
      ReadNextStationRecord(i);
      if (i == 0) SetDate(stations_[0].date);
    }
    // once one file has ended, the others' dates no longer have to agree
    if (!endFlag_) {
      bool agree = true;
      for (int32_t i = 0; i < stationFileCount_; ++i) {
        const StationInput& in = stations_[static_cast<size_t>(i)];
        // As soon as one file disagrees the result stays false; the loop below then lists the
        // dates of all the files, so that the one out of step can be seen.
        agree = agree && in.date == date_;
      }
      if (!agree) {
        *log_ << "FATAL: error reading date from stationfiles:" << DiagnosticsLog::kEndMarker;
        for (int32_t i = 0; i < stationFileCount_; ++i) {
          const StationInput& in = stations_[static_cast<size_t>(i)];
          *log_ << "file " << in.fileName << ": YYYY=" << in.date.year << ", MM=" << in.date.month
                << ", DD=" << in.date.day << ", HH=" << in.date.hour << DiagnosticsLog::kEndMarker;
        }
        *log_ << DiagnosticsLog::kEndMarker;
        throw ModelError(kStationDates);
      }
    }
  } else if (section_.method == 9) {
    ReadNextGridListRecord();
    SetDate(stations_[0].date);
  }
  if (HasRegressionFile()) {
    // method 3: the regression record has to be that of the station date
    const StepDate station = date_;
    // The station date was copied before this call, so the comparison below does not depend on
    // what the call does to date_.
    ReadNextRegressionRecord(1);
    const RegressionInput& r = regression_;
    if (section_.method == 3 && r.date != station)
      ThrowFatal(*log_, kDateMismatch,
                 "-----------------------------------------------------------------------------\nerror in date "
                 "column of ",
                 name_, " for IDW*Regress \n\nDate from station/regress file ", stations_[0].fileName, ":\n",
                 station.day, ".", station.month, ".", station.year, " ", station.hour,
                 " h\n\nbut date from regres file ", r.fileName, ":\n", r.date.day, ".", r.date.month, ".",
                 r.date.year, " ", r.date.hour,
                 " h\n\n-----------------------------------------------------------------------------\n");
  }
}

void meteointerpol::SetModelStep(int64_t minutes) {
  for (StationInput& input : stations_) input.steps.SetStep(minutes);
  regression_.steps.SetStep(minutes);
}

// Gives the step of the first station file in minutes, along with the file name. If the sequence
// knows no step yet, the distance from the start date to the next record is used: a start at hour
// 0 and a record at hour 6 of the same day give 6 * 60 = 360. Whatever prevents this yields no
// step instead of an error.
std::optional<meteointerpol::RecordStep> meteointerpol::StepOfRecords() const {
  if (!IsStationMethod() || stations_.empty()) return std::nullopt;
  const StationInput& input = stations_[0];
  if (input.steps.StepHours() > 0) return RecordStep{input.steps.StepHours() * 60, input.fileName};
  // the start record was the file's first: the one after it tells
  StdioFile file;
  // Relies on readPosition standing behind the start record, as PositionAtStartDate leaves it. The
  // separate file handle keeps the position of the input unchanged.
  if (!OpenAt(file, input.fileName, input.readPosition)) return std::nullopt;
  StationLineReader reader(file.get(), input.readPosition, input.readLine, 4096);
  std::string_view line;
  if (!reader.NextNonBlank(line)) return std::nullopt;
  std::optional<StepDate> date = ParseRecordDate(line);
  if (!date) return std::nullopt;
  if (date->year < 100) date->year += 1900;
  const std::optional<int64_t> next = StepSequence::HoursOf(*date), start = StepSequence::HoursOf(startDate_);
  if (!next || !start || *next <= *start) return std::nullopt;
  return RecordStep{(*next - *start) * 60, input.fileName};
}

// Tells which file ended the run early, with its last date and place, or nothing if the run
// reached its end. For the station files endedFile_ selects the one whose data gave out first.
std::optional<meteointerpol::InputEnd> meteointerpol::EndBeforeEndDate() const {
  if (!endFlag_ || !dataEnded_) return std::nullopt;
  InputEnd end;
  if (section_.method == 2) {
    end = {regression_.fileName, regression_.date,
           (regression_.textForm == 1 ? "line " : "record ") + std::to_string(regression_.recordLine)};
  } else {
    const StationInput& input = stations_[static_cast<size_t>(endedFile_)];
    end = {input.fileName, input.date, "line " + std::to_string(input.recordLine)};
  }
  // hour 24 of a day and hour 0 of the next are one moment
  const std::optional<int64_t> reached = StepSequence::HoursOf(end.date), asked = StepSequence::HoursOf(askedEnd_);
  // Compares hours where both dates can be converted, so data ending at hour 24 of 31.12. satisfy
  // an end at hour 0 of 1.1. The plain comparison of the dates is the fallback.
  if (reached && asked ? *reached >= *asked : end.date >= askedEnd_) return std::nullopt;
  return end;
}

// Looks ahead without consuming a record. An input that cannot be read counts as having one, so
// that the next regular read runs into the problem and reports it.
bool meteointerpol::HasNextRecord() {
  if (endFlag_) return false;
  if (IsStationMethod()) {
    // the first file without one ends the data of every file
    for (int32_t i = 0; i < stationFileCount_; ++i)
      if (!StationHasNextRecord(stations_[static_cast<size_t>(i)])) {
        endedFile_ = i;
        return false;
      }
    return true;
  }
  if (section_.method == 9) return GridListHasNextRecord();
  if (section_.method == 2) return RegressionHasNextRecord();
  return true;
}

bool meteointerpol::StationHasNextRecord(const StationInput& input) {
  // While the buffer still has entries, the file is not touched; the next entry is either a record
  // or the end marker.
  if (input.nextIndex <= input.filled) return !IsEndMarker(input.records[static_cast<size_t>(input.nextIndex)].date);
  // the buffer is used up: the first line its refill will read; a file that
  // cannot be read now is reported by that refill
  StdioFile file;
  if (!OpenAt(file, input.fileName, input.readPosition)) return true;
  StationLineReader reader(file.get(), input.readPosition, input.readLine, 4096);
  std::string_view line;
  // No further line means the end of the data, unless the read failed; then the answer is true and
  // the refill reports the error.
  if (!reader.NextNonBlank(line)) return reader.Failed();
  const std::optional<StepDate> date = ParseRecordDate(line);
  return !date || !IsEndMarker(*date);
}

bool meteointerpol::GridListHasNextRecord() {
  const StationInput& input = stations_[0];
  if (!gridListFile_.IsOpen()) {
    // opened as the next read opens it; where that fails, the read reports it
    StdioFile file;
    if (!OpenAt(file, input.fileName, input.readPosition)) return true;
    // The file goes into the member only after both open and seek have succeeded.
    // ReadNextGridListRecord skips its own seek when the list is open and relies on the position
    // being right.
    gridListFile_ = std::move(file);
    gridListReader_ = std::make_unique<StationLineReader>(gridListFile_.get(), input.readPosition, input.readLine);
  }
  std::string_view line;
  // Peeking leaves the line with the reader, so the next regular read still gets it.
  return gridListReader_->PeekNonBlank(line) || gridListReader_->Failed();
}

void meteointerpol::EndWithCurrentRecord() {
  SetEndToCurrentDate();
  // Marks the end as caused by the data, which EndBeforeEndDate requires in addition to endFlag_
  // before it reports anything.
  dataEnded_ = true;
}

// Puts the inputs back to the start date for another pass. Reading resumes at the start record
// itself, not behind it as after the first positioning, so the first delivery brings that record
// once more.
void meteointerpol::RewindInput() {
  endFlag_ = 0;
  dataEnded_ = false;
  endedFile_ = 0;
  const auto restart = [&](StationInput& input) {
    input.readPosition = input.startPosition;
    input.readLine = input.startLine;
    // Together with filled = 0 this declares the buffer used up. The next delivery refills it from
    // the start position instead of handing out records of the previous pass.
    input.nextIndex = input.capacity + 1;
    input.filled = 0;
    input.date = startDate_;
    // the start record comes again
    input.steps.Forget();
  };
  if (IsStationMethod()) {
    for (int32_t i = 0; i < stationFileCount_; ++i) restart(stations_[static_cast<size_t>(i)]);
  } else if (section_.method == 9) {
    // an open list reads on from where it stands: start it again
    CloseGridList();
    restart(stations_[0]);
  }
  // The regression file is reset by the same rules as a station file: back to its start record,
  // with an empty buffer and a step sequence that accepts the start date again.
  if (HasRegressionFile()) {
    RegressionInput& r = regression_;
    r.readPosition = r.startPosition;
    r.readLine = r.startLine;
    r.nextIndex = r.capacity + 1;
    r.filled = 0;
    r.date = startDate_;
    r.steps.Forget();
  }
}
