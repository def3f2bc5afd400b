// The rule table of a reservoir or an abstraction: the section's text after
// its header, read as the reservoir reads it, then evaluated over the year
// and over the table's keys as the routing step does.
#include <algorithm>
#include <cmath>

#include "core/ControlFileReader.h"
#include "fuzz/FuzzSupport.h"
#include "routing/RuleTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavro_fuzz::ExpectCleanEnd([&] {
    ControlFileReader file;
    file.SetContent(std::string(reinterpret_cast<const char*>(data), size));
    std::string first;
    file.ReadLine(first);
    // without a leading row count the section holds a hydraulic connection instead
    if (RuleTable::LeadingInteger(kavro_fuzz::Log(), file, 1, first, "[abstraction_rule_reservoir_1]") < 1) return;
    RuleTable rules;
    rules.Read(kavro_fuzz::Log(), file, first, "[abstraction_rule_reservoir_1]");
    // a reservoir refuses volumes that fall; the row found must be one of the table
    if (const RuleTable::FallingVolume fall = rules.FirstFallingVolume();
        fall.row != 0 && (fall.row < 2 || fall.row > rules.Rows() || fall.column > rules.Columns()))
      std::abort();
    double sum = 0.0;
    for (int32_t day = 1; day <= 365; day += 7) {
      const RuleColumn col = rules.Column(day);
      if (col.c < 1 || col.c > rules.Columns()) std::abort();
      const StepDate date{2001, 1 + (day - 1) / 31 % 12, 1 + (day - 1) % 28, day % 25};
      for (const bool hours : {false, true}) {
        const bool active = rules.Active(date, col.c, hours);
        // a few rows of a long table: each evaluation runs over the rows
        const int32_t stride = std::max(1, rules.Rows() / 8);
        for (int32_t j = 0; j <= rules.Rows() + 1; j += stride) {
          const double key = j <= rules.Rows() && j >= 1 ? rules.Key(j) : j * 1000.0;
          for (const double probe : {key, key * 0.5 + 1.0, -key})
            sum += rules.Release(probe, 3.0, col, active, nullptr) + rules.TableValue(probe, col);
        }
      }
    }
    (void)sum;
  });
  return 0;
}
