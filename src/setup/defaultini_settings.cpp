// General settings and model time of the set-up object.
#include <algorithm>
#include <cctype>

#include "core/TextUtilities.h"
#include "setup/defaultini.h"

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
  if (!control_.Scan(settingsLogInterval_)) ControlFileError("output control", "");
  control_.RestOfLine();
  int32_t value = 0;
  if (!control_.Scan(value)) ControlFileError("output control", "");
  control_.RestOfLine();
  stationWarning_ = value == 0 ? 0 : 1;
  if (!control_.Scan(value)) ControlFileError("output control", "");
  control_.RestOfLine();
  thirdSwitch_ = value == 1 ? 1 : 0;
  double shift = 0.0;
  if (!control_.Scan(shift)) ControlFileError("output control", "");
  control_.RestOfLine();
  SetStepEndShift(shift < 0.0 ? 0.0 : shift);

  // key lines up to the first empty line; a last line without line end is not used
  writeAsciiGrids_ = writeDoubleGrids_ = writeNetcdfGrids_ = 0;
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
    const std::string_view text = KeyValue(line);
    if (key < 3) {
      ControlFileReader reader =
          ControlFileReader::OfLine(std::string(text), controlFileName, control_.LineOf(lineStart));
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

  FindSection("[output_list]", true);
  int32_t count = 0;
  if (!control_.Scan(count)) ControlFileError("number of subbasins in output list", "");
  control_.RestOfLine();
  outputCodes_.assign(1, count > 0 ? count : 0);
  for (int32_t i = 1; i <= count; ++i) {
    int32_t code = 0;
    if (!control_.Scan(code)) ControlFileError("codes in output-list", "");
    control_.RestOfLine();
    if (i > 1 && code <= outputCodes_.back()) {
      ThrowFatal(*log_, 97,
                 "\nError in control file: order of subbasin codes in output_list!\nif output should be written for a "
                 "specified set of subbasins,\n(specified by a statcode of 5 for averaging in time or 6 for summing "
                 "in time)\nthan the codes has to be arranged in ascendend order\n.look in [output_list]\n");
    }
    outputCodes_.push_back(code);
  }

  FindSection("[coordinates]", true);
  ReadValue(latitude_, "geographic latitude");
  ReadValue(longitude_, "geographic longitude");
  ReadValue(referenceMeridian_, "reference meridian");
  ReadValue(timeShift_, "time shift of data time to lokal time");

  FindSection("[meteo_data_count]", true);
  int32_t meteoCount = 0;
  if (!control_.Scan(meteoCount) || meteoCount < 0) ControlFileError("number of meteorological variables", "");
  control_.RestOfLine();

  FindSection("[meteo_names]", true);
  meteoNames_.assign(1, std::string());
  for (int32_t i = 1; i <= meteoCount; ++i) {
    std::string name;
    if (!control_.Scan(name, 200)) ControlFileError("name of meteorological variable", "[meteo_names]");
    control_.RestOfLine();
    meteoNames_.push_back(name);
  }
  control_.Close();
}

void defaultini::WarnUnknownKeyLine(const std::string& fileName, int64_t lineNumber, std::string_view line) const {
  std::string keys;
  for (const char* key : kKeys) keys += (keys.empty() ? "" : ", ") + std::string(key);
  *log_ << "WARNING: control file " << fileName << ", line " << lineNumber << ": \""
        << std::string(line.substr(0, 200)) << "\" holds none of the keys of [output_interval] (" << keys
        << ") and is ignored" << DiagnosticsLog::kEndMarker;
}

void defaultini::ReadModelTime() {
  FindSection("[model_time]", true);
  StepDate& start = startDate_;
  StepDate& end = endDate_;
  ReadValue(start.hour, "starting hour in ");
  ReadValue(start.day, "starting day in ");
  ReadValue(start.month, "starting month in ");
  ReadValue(start.year, "starting year in ");
  const int64_t endLine = control_.LineOf(control_.NextItemPosition());
  ReadValue(end.hour, "end hour in ");
  ReadValue(end.day, "and day in ");
  ReadValue(end.month, "end month in ");
  ReadValue(end.year, "end year in ");
  if (start.year < 1000) start.year += 1900;
  if (end.year < 1000) end.year += 1900;
  start.month = std::clamp<int64_t>(start.month, 1, 12);
  end.month = std::clamp<int64_t>(end.month, 1, 12);
  monthLengths_[2] = IsLeapYear(end.year) ? 29 : 28;
  // each date is checked against its own year's February
  end.day = std::clamp<int64_t>(end.day, 1, DaysInMonth(end.year, end.month));
  start.day = std::clamp<int64_t>(start.day, 1, DaysInMonth(start.year, start.month));
  // an end before the start would still run the first step and end as a success
  // named as the user wrote it, not as the preprocessed copy holds it
  if (end < start) {
    int64_t line = endLine;
    const std::string file = ControlFileReader::OriginOf(controlFileName_, line);
    ThrowFatal(*log_, errc::kValueMissing, "error in control file ", file, ", line ", line,
               ": [model_time] ends at ", end.day, ".", end.month, ".", end.year, " ", end.hour, " h, before it starts at ",
               start.day, ".", start.month, ".", start.year, " ", start.hour, " h");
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
    if (!control_.Scan(substeps_) || substeps_ < 1)
      ControlFileError("sub step counter from [soil_surface_groundwater_substeps] not found", "");
    control_.RestOfLine();
  }
  control_.Close();
  return substeps_;
}
