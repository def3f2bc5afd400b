#include "setup/IrrigationTable.h"

#include <algorithm>
#include <cmath>

#include "base/Calendar.h"
#include "core/ControlFileReader.h"
#include "io/NumberText.h"

namespace {

constexpr std::string_view kStart = "starting from";
constexpr size_t npos = std::string::npos;

// A reader over the text from offset at; used reports how much it consumed.
struct TextReader {
  ControlFileReader reader;
  size_t base;
  TextReader(const std::string& text, size_t at) : base(std::min(at, text.size())) {
    reader.SetContent(text.substr(base));
  }
  size_t End() const { return base + reader.Position(); }
};

// A date of the calendar in the rules' table of month lengths: 29 February is the last day of its February.
void FitDate(int64_t month, int64_t& day, const std::array<int32_t, 13>& lengths) {
  day = std::min<int64_t>(day, lengths[static_cast<size_t>(month)]);
}

// Whole days later, the month carried as often as needed (12 is followed by 1).
void AdvanceDate(int64_t& month, int64_t& day, int64_t days, int64_t yearLength,
                 const std::array<int32_t, 13>& lengths) {
  // whole years bring the same date back; a step of billions of days would
  // otherwise walk through every month of them
  day += days % yearLength;
  while (day > lengths[static_cast<size_t>(month)]) {
    day -= lengths[static_cast<size_t>(month)];
    month = month % 12 + 1;
  }
}

// The amount after "with": it ends at a blank or ";", or where the rule's
// own "mm" follows it directly ("with 4mm").
bool ScanAmount(ControlFileReader& reader, double& amount) {
  if (reader.Scan(amount, ";")) return true;
  const std::string& word = reader.Refused().text;
  const size_t mm = word.find("mm");
  if (mm == npos || mm == 0) return false;
  double value = 0.0;
  size_t length = 0;
  if (numtext::ReadNumber(std::string_view(word).substr(0, mm), value, length) != numtext::NumberEnd::kNumber ||
      length != mm || !std::isfinite(value))
    return false;
  amount = value;
  return true;
}

int64_t DayOfYear(int64_t month, int64_t day, const std::array<int32_t, 13>& lengths) {
  int64_t total = day;
  for (int64_t m = 1; m < month; ++m) total += lengths[static_cast<size_t>(m)];
  return total;
}

}  // namespace

void IrrigationTableEntry::StartSchedule() {
  scheduleCount = 0;
  scheduleMonths.assign(1, 0);
  scheduleDays.assign(1, 0);
  scheduleAmounts.assign(1, 0.0);
}

void IrrigationTableEntry::AddSchedulePoint(int64_t month, int64_t day, double amount) {
  if (scheduleMonths.empty()) StartSchedule();
  scheduleMonths.push_back(month);
  scheduleDays.push_back(day);
  scheduleAmounts.push_back(amount);
  ++scheduleCount;
}

IrrigationRuleStatus IrrigationTableEntry::AppendScheduleRules(std::string_view text,
                                                                const std::array<int32_t, 13>& monthLengths,
                                                                IrrigationRuleFault* fault) {
  const std::string line(text);
  size_t at = line.find(kStart);
  if (at == npos) return IrrigationRuleStatus::kRuleError;
  while (at != npos) {
    // a rule reads no keyword of the rule after it
    const size_t begin = at + kStart.size();
    const size_t next = line.find(kStart, begin);
    const IrrigationRuleStatus status =
        AppendRule(line.substr(begin, next == npos ? npos : next - begin), monthLengths, fault);
    if (status != IrrigationRuleStatus::kOk) return status;
    at = next;
  }
  return IrrigationRuleStatus::kOk;
}

IrrigationRuleStatus IrrigationTableEntry::AppendRule(const std::string& rule,
                                                       const std::array<int32_t, 13>& lengths,
                                                       IrrigationRuleFault* fault) {
  constexpr IrrigationRuleStatus kError = IrrigationRuleStatus::kRuleError;
  // a number that runs on ("6mm") is no rule error but a wrong number
  const auto failed = [&](const TextReader& text) {
    if (text.reader.Refused().text.empty()) return kError;
    if (fault != nullptr) fault->refused = text.reader.Refused();
    return IrrigationRuleStatus::kRefusedNumber;
  };
  // a day no calendar has would irrigate on another day than the one meant, or never
  const auto noDate = [&](int64_t month, int64_t day) {
    if (fault != nullptr) {
      fault->month = month;
      fault->day = day;
    }
    return IrrigationRuleStatus::kNoDate;
  };
  if (rule.find("to") == npos && rule.find("times") == npos) return kError;
  const int64_t yearLength = DayOfYear(12, lengths[12], lengths);
  int64_t month = 0, day = 0;
  TextReader start(rule, 0);
  if (!start.reader.Scan(month, ";") || !start.reader.Scan(day, ";")) return failed(start);
  if (!IsDayOfTheCalendar(month, day)) return noDate(month, day);
  FitDate(month, day, lengths);

  const size_t with = rule.find("with", start.End());
  if (with == npos) return kError;
  TextReader first(rule, with + 4);
  double firstAmount = 0.0;
  if (!ScanAmount(first.reader, firstAmount)) return failed(first);
  const size_t rest = first.End();

  if (const size_t to = rule.find("to", rest); to != npos) {
    TextReader end(rule, to + 2);
    int64_t endMonth = 0, endDay = 0;
    if (!end.reader.Scan(endMonth, ";") || !end.reader.Scan(endDay, ";")) return failed(end);
    if (!IsDayOfTheCalendar(endMonth, endDay)) return noDate(endMonth, endDay);
    FitDate(endMonth, endDay, lengths);
    const size_t lastWith = rule.find("with", end.End());
    if (lastWith == npos) return kError;
    TextReader last(rule, lastWith + 4);
    double lastAmount = 0.0;
    if (!ScanAmount(last.reader, lastAmount)) return failed(last);
    const size_t every = rule.find("every", last.End());
    if (every == npos) return kError;
    TextReader stepText(rule, every + 5);
    int64_t step = 0;
    if (!stepText.reader.Scan(step, ";")) return failed(stepText);
    if (step < 1) return kError;
    // backwards within one month is no span through the year
    if (endMonth == month && endDay < day) return kError;

    // days from the start to the end, across the turn of the year
    const int64_t span =
        ((DayOfYear(endMonth, endDay, lengths) - DayOfYear(month, day, lengths)) % yearLength + yearLength) %
        yearLength;
    const int32_t f = scheduleCount + 1;
    AddSchedulePoint(month, day, firstAmount);
    for (int64_t elapsed = step; elapsed <= span; elapsed += step) {
      AdvanceDate(month, day, step, yearLength, lengths);
      AddSchedulePoint(month, day, 0.0);
    }
    const int32_t l = scheduleCount;
    for (int32_t i = f; i < l; ++i)
      scheduleAmounts[static_cast<size_t>(i)] =
          lastAmount * (i - f) / static_cast<double>(l - f) + firstAmount * (l - i) / static_cast<double>(l - f);
    scheduleAmounts[static_cast<size_t>(l)] = lastAmount;
    return IrrigationRuleStatus::kOk;
  }

  if (rule.find("times", rest) != npos) {
    const size_t mm = rule.find("mm", rest);
    if (mm == npos) return kError;
    TextReader countText(rule, mm + 2);
    int64_t repeats = 0;
    // the schedule is one year long: more events than days would only repeat
    // its dates (and a count of billions would claim all memory)
    if (!countText.reader.Scan(repeats, ";")) return failed(countText);
    if (repeats < 1 || repeats > yearLength) return kError;
    const size_t every = rule.find("every", countText.End());
    if (every == npos) return kError;
    TextReader stepText(rule, every + 5);
    int64_t step = 0;
    if (!stepText.reader.Scan(step, ";")) return failed(stepText);
    if (step < 1) return kError;
    for (int64_t k = 0; k < repeats; ++k) {
      if (k > 0) AdvanceDate(month, day, step, yearLength, lengths);
      AddSchedulePoint(month, day, firstAmount);
    }
    return IrrigationRuleStatus::kOk;
  }
  return IrrigationRuleStatus::kNoKeyword;
}
