// General settings and model time of the set-up object.
#include <algorithm>
#include <cctype>
#include <string>

#include "core/TextUtilities.h"
#include "setup/defaultini.h"
#include "core/SolarGeometry.h"
#include "io/NumberText.h"

namespace {

// Value of a key line: the text after the first "=", or the whole line.
std::string_view KeyValue(std::string_view line) {
  const size_t eq = line.find('=');
  return eq == std::string_view::npos ? line : line.substr(eq + 1);
}

constexpr const char* kKeys[] = {"WriteAsciiGrids", "WriteDoubleGrids", "WriteNetcdfGrids", "InitialStateDirectory",
                                 "DefaultOutputDirectory"};

}  // namespace

void defaultini::ReadGeneralSettings(const std::string& controlFileName) {
  control_.Close();
  if (!control_.Open(controlFileName)) ThrowFatal(*log_, errc::kControlOpen, "Error opening ", controlFileName);

  FindSection("[output_interval]", true);
  stationWarning_ = 0;
  if (!control_.Scan(settingsLogInterval_)) ControlFileError("output control", "", ValuePlace(control_));
  CheckLine(control_, "log interval", settingsLogInterval_);
  control_.RestOfLine();
  int32_t value = 0;
  if (!control_.Scan(value)) ControlFileError("output control", "", ValuePlace(control_));
  CheckLine(control_, "station warning", value);
  control_.RestOfLine();
  stationWarning_ = value == 0 ? 0 : 1;
  if (!control_.Scan(value)) ControlFileError("output control", "", ValuePlace(control_));
  CheckLine(control_, "discharge unit", value);
  control_.RestOfLine();
  thirdSwitch_ = value == 1 ? 1 : 0;
  double shift = 0.0;
  if (!control_.Scan(shift)) ControlFileError("output control", "", ValuePlace(control_));
  stepEndShiftPlace_ = sectionlines::PlaceOf(control_).where;
  control_.RestOfLine();
  SetStepEndShift(shift < 0.0 ? 0.0 : shift);

  // key lines up to the first empty line; a last line without line end is not used
  writeAsciiGrids_ = writeDoubleGrids_ = writeNetcdfGrids_ = 0;
  std::vector<int64_t> keyLines[5];  // the lines that give each key
  bool nextSection = false;
  while (!control_.AtEnd()) {
    const size_t lineStart = control_.Position();
    std::string_view raw = control_.RestOfLine();
    if (raw.empty() || raw.back() != '\n') break;
    std::string_view line = raw.substr(0, raw.size() - 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) break;
    int key = -1;
    for (int k = 0; k < 5 && key < 0; ++k)
      if (line.find(kKeys[k]) != std::string_view::npos) key = k;
    if (key < 0) {
      // the lines of the next section (no empty line before it) are no key lines;
      // a word in their place is one misspelt, and its setting would be lost unseen
      nextSection = nextSection || line[first] == '[';
      if (!nextSection && std::isalpha(static_cast<unsigned char>(line[first])))
        WarnUnknownKeyLine(controlFileName, control_.LineOf(lineStart), line);
      continue;
    }
    const int64_t lineNumber = control_.LineOf(lineStart);
    keyLines[key].push_back(lineNumber);
    const std::string_view text = KeyValue(line);
    if (key < 3) {
      ControlFileReader reader =
          ControlFileReader::OfLine(std::string(text), controlFileName, lineNumber);
      int32_t flag = 0;
      const bool read = reader.Scan(flag);
      RefuseMalformed(reader, kKeys[key]);
      const uint8_t on = read && flag != 0 ? 1 : 0;
      (key == 0 ? writeAsciiGrids_ : key == 1 ? writeDoubleGrids_ : writeNetcdfGrids_) = on;
    } else {
      std::vector<std::string> words;
      SplitString(text, " \t", words);
      std::string directory = words.empty() ? std::string() : words[0];
      if (directory.size() > ControlFileReader::kMaxText)
        ControlFileError(key == 3 ? "InitialStateDirectory" : "DefaultOutputDirectory", "[output_interval]");
      (key == 3 ? initialStateDir_ : outputDir_) = directory;
    }
  }

  for (int k = 0; k < 5; ++k)
    if (keyLines[k].size() > 1) WarnRepeatedKeyLines(controlFileName, kKeys[k], keyLines[k]);

  FindSection("[output_list]", true);
  int32_t count = 0;
  if (!control_.Scan(count)) ControlFileError("number of subbasins in output list", "", ValuePlace(control_));
  CheckLine(control_, "number of sub-basins listed", count);
  const int64_t countLine = control_.LineOf(control_.LastNumber());
  control_.RestOfLine();
  outputCodes_.assign(1, count > 0 ? count : 0);
  for (int32_t i = 1; i <= count; ++i) {
    int32_t code = 0;
    if (!control_.Scan(code))
      ControlFileError("codes in output-list", "", CountPlace(control_, i, "sub-basin code", countLine));
    control_.RestOfLine();
    if (i > 1 && code <= outputCodes_.back()) {
      ThrowFatal(*log_, 97,
                 "\nError in control file: order of subbasin codes in output_list!\nif output should be written for a "
                 "specified set of subbasins,\n(specified by a statcode of 5 for averaging in time or 6 for summing "
                 "in time)\nthan the codes has to be arranged in ascendend order\n.look in [output_list]\n");
    }
    outputCodes_.push_back(code);
  }
  control_.WarnLinesPastCount(*log_, control_.Counted(count, "sub-basin code", "sub-basin codes", countLine));

  FindSection("[coordinates]", true);
  // the sun's position takes them as angles: 478 for 47.8 would put it anywhere
  ReadChecked(latitude_, "geographic latitude", "latitude");
  ReadChecked(longitude_, "geographic longitude", "longitude");
  ReadChecked(referenceMeridian_, "reference meridian", "reference meridian");
  // added to the hour of each step: a shift of days or more is no time zone, and beyond whole hours the step's hour
  // is lost
  ReadChecked(timeShift_, "time shift of data time to lokal time", "time shift");
  CheckTimeShift(sectionlines::PlaceOf(control_));
  control_.WarnLinesPastCount(*log_, control_.Counted(4, "value", "values"));

  FindSection("[meteo_data_count]", true);
  int32_t meteoCount = 0;
  if (!ScanLine(control_, meteoCount, "number of meteorological variables"))
    ControlFileError("number of meteorological variables", "", ValuePlace(control_));
  // the station data of the first variable drive the clock
  CheckLine(control_, "number of meteorological variables", meteoCount);
  const int64_t meteoCountLine = control_.LineOf(control_.LastNumber());
  control_.RestOfLine();
  control_.WarnLinesPastCount(*log_, control_.Counted(1, "value", "values"));

  FindSection("[meteo_names]", true);
  meteoNames_.assign(1, std::string());
  for (int32_t i = 1; i <= meteoCount; ++i) {
    std::string name;
    // a header in its place: the count asks for more names than the section holds
    if (control_.NextItemEndsSection() || !control_.Scan(name, 200))
      ControlFileError("name of meteorological variable", "[meteo_names]",
                       CountPlace(control_, i, "variable name", meteoCountLine, "the count of [meteo_data_count]"));
    control_.RestOfLine();
    meteoNames_.push_back(name);
  }
  control_.WarnLinesPastCount(*log_, control_.Counted(meteoCount, "variable name", "variable names", meteoCountLine,
                                                      "the count of [meteo_data_count]"));
  control_.Close();
}

void defaultini::WarnUnknownKeyLine(const std::string& fileName, int64_t lineNumber, std::string_view line) const {
  std::string keys;
  std::vector<std::string_view> known;
  for (const char* key : kKeys) {
    keys += (keys.empty() ? "" : ", ") + std::string(key);
    known.emplace_back(key);
  }
  // the word before its "=" may be a key a letter or two off
  std::string_view typed = line.substr(0, line.find('='));
  while (!typed.empty() && (typed.back() == ' ' || typed.back() == '\t')) typed.remove_suffix(1);
  while (!typed.empty() && (typed.front() == ' ' || typed.front() == '\t')) typed.remove_prefix(1);
  const std::string_view closest = line.find('=') != std::string_view::npos ? ClosestSpelling(typed, known) : "";
  const std::string origin = ControlFileReader::OriginOf(fileName, lineNumber);
  *log_ << "WARNING: control file " << origin << ", line " << lineNumber << ": \""
        << std::string(line.substr(0, 200)) << "\" holds none of the keys of [output_interval] (" << keys
        << ") and is ignored" << (closest.empty() ? "" : "; the closest key is " + std::string(closest))
        << DiagnosticsLog::kEndMarker;
}

void defaultini::WarnRepeatedKeyLines(const std::string& fileName, const char* key,
                                      std::vector<int64_t> lines) const {
  std::string origin;
  for (int64_t& line : lines) origin = ControlFileReader::OriginOf(fileName, line);
  std::string before;
  for (size_t i = 0; i + 1 < lines.size(); ++i) before += (i > 0 ? ", " : "") + std::to_string(lines[i]);
  *log_ << "WARNING: control file " << origin << ", line " << lines.back() << ": " << key
        << " is given again in [output_interval] (before on line" << (lines.size() > 2 ? "s " : " ") << before
        << "); the last, line " << lines.back() << ", is used" << DiagnosticsLog::kEndMarker;
}

void defaultini::ReadModelTime() {
  FindSection("[model_time]", true);
  StepDate& start = startDate_;
  StepDate& end = endDate_;
  // the eight values in the order of the section, with the line each stands on
  struct TimeValue {
    int64_t* target;
    const char* key;
    const char* name;
    int64_t line = 0;
  };
  TimeValue values[] = {{&start.hour, "starting hour in ", "start hour"}, {&start.day, "starting day in ", "start day"},
                        {&start.month, "starting month in ", "start month"},
                        {&start.year, "starting year in ", "start year"}, {&end.hour, "end hour in ", "end hour"},
                        {&end.day, "and day in ", "end day"},           {&end.month, "end month in ", "end month"},
                        {&end.year, "end year in ", "end year"}};
  for (TimeValue& value : values) {
    value.line = control_.LineOf(control_.NextItemPosition());
    ReadValue(*value.target, value.key);
    // an hour past the day would roll the date over unseen; nothing says which date that should be
    if (value.target == &start.hour || value.target == &end.hour)
      CheckLine(control_, value.name, static_cast<double>(*value.target));
  }
  control_.WarnLinesPastCount(*log_, control_.Counted(8, "value", "values"));
  const StepDate writtenStart = start, writtenEnd = end;
  if (start.year < 1000) start.year += 1900;
  if (end.year < 1000) end.year += 1900;
  start.month = std::clamp<int64_t>(start.month, 1, 12);
  end.month = std::clamp<int64_t>(end.month, 1, 12);
  monthLengths_[2] = IsLeapYear(end.year) ? 29 : 28;
  // each date is checked against its own year's February
  end.day = std::clamp<int64_t>(end.day, 1, DaysInMonth(end.year, end.month));
  start.day = std::clamp<int64_t>(start.day, 1, DaysInMonth(start.year, start.month));

  // a date the run takes other than the one written is named, or the user
  // compares results with the wrong days
  const auto warn = [&](const TimeValue& value, int64_t written, const std::string& why, bool isStart) {
    int64_t line = value.line;
    const std::string file = ControlFileReader::OriginOf(controlFileName_, line);
    *log_ << "WARNING: control file " << file << ", line " << line << ": [model_time] " << value.name << " "
          << written << why << "; the run " << (isStart ? "starts at " : "ends at ")
          << ShownDate(isStart ? start : end) << DiagnosticsLog::kEndMarker;
  };
  for (const bool isStart : {true, false}) {
    const StepDate& written = isStart ? writtenStart : writtenEnd;
    const StepDate& taken = isStart ? start : end;
    const TimeValue* v = isStart ? values : values + 4;
    if (taken.year != written.year) warn(v[3], written.year, " is read as the year " + std::to_string(taken.year), isStart);
    if (taken.month != written.month) warn(v[2], written.month, " lies outside 1 to 12", isStart);
    if (taken.day != written.day)
      warn(v[1], written.day,
           " lies outside 1 to " + std::to_string(DaysInMonth(taken.year, taken.month)) + " (month " +
               std::to_string(taken.month) + " of " + std::to_string(taken.year) + ")",
           isStart);
  }

  // an end before the start would still run the first step and end as a success
  // named as the user wrote it, not as the preprocessed copy holds it
  if (end < start) {
    int64_t line = values[4].line;
    const std::string file = ControlFileReader::OriginOf(controlFileName_, line);
    ThrowFatal(*log_, errc::kValueMissing, "error in control file ", file, ", line ", line, ": [model_time] ends at ",
               ShownDate(end), ", before it starts at ", ShownDate(start));
  }
}

void defaultini::ReadRadiationCorrectionSwitch() {
  FindSection("[radiation_correction]", true);
  int32_t value = 0;
  radiationCorrection_ = control_.Scan(value) ? value : 0;
  RefuseMalformed(control_, "flow control parameter for [radiation_correction]");
  control_.RestOfLine();
}

int32_t defaultini::ReadSubstepCount() {
  control_.Close();
  if (!control_.Open(controlFileName_)) ThrowFatal(*log_, errc::kControlOpen, "Error opening ", controlFileName_);
  substeps_ = 1;
  if (FindSection("[soil_surface_groundwater_substeps]", false)) {
    // a count below 1 would leave the soil and groundwater models without a step
    if (!ScanLine(control_, substeps_, "sub-steps"))
      ControlFileError("sub step counter from [soil_surface_groundwater_substeps] not found", "", ValuePlace(control_));
    CheckLine(control_, "sub-steps", substeps_);
    control_.RestOfLine();
    control_.WarnLinesPastCount(*log_, control_.Counted(1, "value", "values"));
  }
  control_.Close();
  return substeps_;
}

void defaultini::CheckTimeShift(const sectionlines::Place& place) const {
  // The shifted hour of a step is not carried into the next or the previous day: a step it moves past midnight
  // (local hour above 24 or at most 0) counts as night. That is sound while the hours it moves out are night.
  const double shift = timeShift_;
  double sunrise = 0.0, sunset = 0.0;
  if (shift == 0.0 || !SolarGeometry(latitude_, longitude_, referenceMeridian_).YearDaylight(sunrise, sunset)) return;
  const std::string head = "control file " + place.where + ": [coordinates] time shift is " + place.shown;
  const std::string sun = "at latitude " + numtext::ExactText(latitude_) + ", longitude " +
                          numtext::ExactText(longitude_) + " the earliest sunrise of the year is at " +
                          FormatText("%.1f", sunrise) + " h, the latest sunset at " + FormatText("%.1f", sunset) + " h";
  const std::string rule =
      "the hour of a step is shifted within its day, not into the next or the previous one, and a step it moves past "
      "midnight counts as night";
  // no step of the day left in daylight: every step is night, whatever the day
  if ((shift > 0.0 && shift >= sunset) || (shift < 0.0 && 24.0 + shift <= sunrise))
    ThrowFatal(*log_, errc::kValueMissing, "error in ", head, "; it must leave some hours of daylight in the day: ",
               rule, ", and ", sun, ", so every step would be night");
  const double lost = shift > 0.0 ? shift - sunrise : sunset - (24.0 + shift);
  if (lost <= 0.0) return;
  *log_ << "WARNING: " << head << "; the run goes on with it: " << rule << ", and " << sun << ", so up to "
        << FormatText("%.1f", lost) << " h of daylight a day (" << (shift > 0.0 ? "after sunrise" : "before sunset")
        << ") count as night" << DiagnosticsLog::kEndMarker;
}
