#pragma once
// The irrigation types of "[irrigation_table]", indexed by the values of the
// grid "irrigation_codes" once its codes are replaced by entry numbers.
#include "core/ControlFileReader.h"
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class IrrigationRuleStatus {
  kOk,
  kRuleError,
  kNoKeyword,  // a rule with neither "to" nor "times" after its first amount
  kRefusedNumber,  // a number that runs on ("6mm", "0,5"); the fault's refusal holds it
  kNoDate,         // a month and day that no calendar has (30 February, month 13); the fault holds them
};

// What a rule that could not be read held where it failed.
struct IrrigationRuleFault {
  ControlFileReader::Refusal refused;
  int64_t month = 0, day = 0;
};

struct IrrigationTableEntry {
  static constexpr size_t kMaxName = 50;

  int32_t code = 0;
  std::string name;
  int32_t method = 0;  // 1 table, 2 rules, 3 suction, 4 ETR/ETP
  int32_t origin = 0;  // 1 groundwater, 2 surface water
  double psi_dry = 0.0;
  double psi_wet = 0.0;
  double minEtrEtp = 0.0;
  int32_t scheduleCount = 0;
  // Points 1..scheduleCount; element 0 unused; empty unless method 1 or 2.
  std::vector<int64_t> scheduleMonths;
  std::vector<int64_t> scheduleDays;
  std::vector<double> scheduleAmounts;  // mm per day

  void StartSchedule();
  void AddSchedulePoint(int64_t month, int64_t day, double amount);
  // Appends the points of every "starting from" rule of text, in order.
  // monthLengths: days of months 1..12 (29 February of a rule is taken as
  // the last day of February there).
  IrrigationRuleStatus AppendScheduleRules(std::string_view text, const std::array<int32_t, 13>& monthLengths,
                                           IrrigationRuleFault* fault = nullptr);

 private:
  IrrigationRuleStatus AppendRule(const std::string& rule, const std::array<int32_t, 13>& monthLengths,
                                  IrrigationRuleFault* fault);
};

class IrrigationTable {
 public:
  // Entries 1..n; entry 0 holds only n in its code.
  std::vector<IrrigationTableEntry> entries;

  int32_t Count() const { return entries.empty() || entries[0].code < 0 ? 0 : entries[0].code; }
  const IrrigationTableEntry& operator[](int32_t i) const { return entries[static_cast<size_t>(i)]; }
  IrrigationTableEntry& operator[](int32_t i) { return entries[static_cast<size_t>(i)]; }
};
