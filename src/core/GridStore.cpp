#include "core/GridStore.h"

#include <utility>

namespace {

using Phase = OutputDescriptor::Phase;
using Form = DatedFamily::Form;

// The grid itself under its own name, by the units digit: units 2 and 5 to 8
// write it under other names during the run and under its own at the end.
constexpr Phase kGridPhases[9] = {Phase::kOnRequest, Phase::kEveryStep, Phase::kRunEnd,
                                  Phase::kRunEnd,    Phase::kDayEnd,    Phase::kRunEnd,
                                  Phase::kRunEnd,    Phase::kRunEnd,    Phase::kRunEnd};

std::optional<OutputDescriptor> Single(const std::string& name, Phase phase, FileState state = {}) {
  if (name.empty()) return std::nullopt;
  return OutputDescriptor::Single(name, phase, std::move(state));
}

// A name made from the part of source before its first "."
std::optional<OutputDescriptor> CutSingle(const std::string& source, const char* suffix, Phase phase) {
  if (source.empty()) return std::nullopt;
  return OutputDescriptor::Single(DatedFamily::StemOf(source) + suffix, phase);
}

std::optional<OutputDescriptor> Dated(const std::string& source, Form form, std::string tail, Phase phase) {
  if (source.empty()) return std::nullopt;
  return OutputDescriptor::Dated(DatedFamily::Cut(source, form, std::move(tail)), phase);
}

// Date stamps by the units digit: 2 every step, 5 at the end of a day, 6 of a month, 7 of a year.
std::optional<Phase> StampPhase(int32_t units) {
  switch (units) {
    case 2:
      return Phase::kEveryStep;
    case 5:
      return Phase::kDayEnd;
    case 6:
      return Phase::kMonthEnd;
    case 7:
      return Phase::kYearEnd;
    default:
      return std::nullopt;
  }
}

// Period sums and means by the tens digit.
std::optional<OutputDescriptor> PeriodOutput(const std::string& source, int32_t tens) {
  const bool mean = tens >= 5;
  switch (tens) {
    case 1:
    case 5:
      return CutSingle(source, mean ? ".mit" : ".sum", Phase::kRunEnd);
    case 2:
    case 6:
      return Dated(source, Form::kYearPeriod, mean ? ".mit" : ".sum", Phase::kYearEnd);
    case 3:
    case 7:
      return Dated(source, Form::kMonthPeriod, mean ? ".mit" : ".sum", Phase::kMonthEnd);
    case 4:
    case 8:
      return Dated(source, Form::kDayPeriod, mean ? "m" : "s", Phase::kDayEnd);
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<OutputDescriptor> GridStoreEntry::Output(GridOutput which) const {
  switch (which) {
    case GridOutput::kGrid:
      if (units < 1 || units > 8) return std::nullopt;
      return Single(outputName, kGridPhases[units], {keeper, fileName});
    case GridOutput::kStack:
      // a stack is written by units 1 to 5 only
      if (!HasStack() || units < 1 || units > 5) return std::nullopt;
      return Single(fileName, kGridPhases[units], {keeper, fileName});
    case GridOutput::kFilled:
      if (units != 8 || outputName.empty()) return std::nullopt;
      return Single(outputName + ".filled", Phase::kEveryStep);
    case GridOutput::kStamped:
      if (const std::optional<Phase> phase = StampPhase(units)) return Dated(outputName, Form::kStamp, "", *phase);
      return std::nullopt;
    case GridOutput::kStackStamped:
      if (!HasStack() || (units != 2 && units != 5)) return std::nullopt;
      return Dated(fileName, Form::kStamp, "", *StampPhase(units));
    case GridOutput::kPeriod:
      return PeriodOutput(periodSumFileName, tens);
    case GridOutput::kMinimum:
      return minimumFlag != 0 ? CutSingle(minimumFileName, ".min", Phase::kRunEnd) : std::nullopt;
    case GridOutput::kMaximum:
      return maximumFlag != 0 ? CutSingle(maximumFileName, ".max", Phase::kRunEnd) : std::nullopt;
    case GridOutput::kVegetation:
      // written only when an operation asks for it, which none in a run does
      if (thousands == 0) return std::nullopt;
      return Dated(vegetationFileName, Form::kVegetation, thousands == 2 ? "_vegper.mit" : "_vegper.sum",
                   Phase::kOnRequest);
  }
  return std::nullopt;
}

std::vector<OutputDescriptor> GridStoreEntry::Outputs() const {
  std::vector<OutputDescriptor> outputs;
  for (const GridOutput which :
       {GridOutput::kGrid, GridOutput::kStack, GridOutput::kFilled, GridOutput::kStamped, GridOutput::kStackStamped,
        GridOutput::kPeriod, GridOutput::kMinimum, GridOutput::kMaximum, GridOutput::kVegetation}) {
    std::optional<OutputDescriptor> output = Output(which);
    if (!output) continue;
    bool known = false;
    for (const OutputDescriptor& earlier : outputs) known = known || earlier.SameNames(*output);
    if (!known) outputs.push_back(std::move(*output));
  }
  return outputs;
}

std::optional<DatedFamily> GridStoreEntry::Replacements() const {
  if (periodicityCount < 1) return std::nullopt;
  // the whole file name, its extension too, before the date
  DatedFamily family;
  family.stem = fileName;
  family.form = Form::kReplacement;
  return family;
}

int32_t GridStore::FirstFree() const {
  for (int32_t p = 1; p < kFull; ++p)
    if (!(*this)[p].InUse()) return p;
  return kFull;
}

void GridStore::MarkRewritten(Matrix data) {
  if (data == nullptr) return;
  for (GridStoreEntry& e : entries_)
    if (e.data == data) ++e.revision;
}

GridStore::~GridStore() {
  for (GridStoreEntry& entry : entries_)
    for (Matrix* owned : {&entry.periodSum, &entry.minimum, &entry.maximum, &entry.vegetationSum}) {
      memory_handling::FreeRows(*owned, entry.firstRow, entry.lastRow);
      *owned = nullptr;
    }
}
