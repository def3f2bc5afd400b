// The example coupled to a second process that gives it a groundwater table
// each day (tests/groundwater/table_partner.py): the water the table moves
// into and out of the soil columns comes from outside the catchment and is
// booked as the soil model's source and sink, so the balance closes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace external_table_run {

// a hang is a failure, but only one of minutes: a busy machine may need them
constexpr int kTimeoutSeconds = 600;

// The number after `label` in the run's balance entry (NaN without one).
double EntryNumber(const std::string& output, const std::string& label) {
  const size_t entry = output.find("INFO: water balance of the run [mm over the catchment]: ");
  if (entry == std::string::npos) return std::nan("");
  const size_t at = output.find(label, entry);
  if (at == std::string::npos || at > output.find('\n', entry)) return std::nan("");
  return std::stod(output.substr(at + label.size()));
}

TEST(ExternalTableRun, TheTablesWaterIsTheSoilModelsSourceAndSink) {
  TempDir dir;
  std::filesystem::copy(std::filesystem::path(KAVRO_SOURCE_DIR) / "examples/valley", dir.path(),
                        std::filesystem::copy_options::recursive);
  WriteFile(dir / "case.ini", WithModelTime(ReadFile(dir / "valley.ini"), 15, 1, 18, 24) +
                                  "\n[ExternalCoupling]\n"
                                  "1            coupling on\n"
                                  "partner.sem  semaphore file of the other model\n"
                                  "20           wait interval [ms]\n"
                                  "D\n"
                                  "1440         external time step [min]\n"
                                  "1\n"
                                  "gwext.asc GWTableExtern 0 0\n"
                                  "0\n"
                                  "0\n"
                                  "kavro.sem    semaphore file of this model\n"
                                  "Go           its word\n");
  const std::string partner = std::string(KAVRO_SOURCE_DIR) + "/tests/groundwater/table_partner.py";
  const std::string limit = std::to_string(kTimeoutSeconds);
  const CommandResult r = RunCommand("( ( timeout " + limit + " /usr/bin/python3 '" + partner + "' . " + limit +
                                         " > partner.log 2>&1; echo $? > partner.rc ) & timeout " + limit + " '" +
                                         KavroBinary() + "' case.ini > kavro.log 2>&1; echo $? > kavro.rc; wait )",
                                     dir.path().string());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string log = ReadFile(dir / "kavro.log");
  EXPECT_EQ(ReadFile(dir / "kavro.rc"), "0\n") << Tail(log);
  EXPECT_EQ(ReadFile(dir / "partner.rc"), "0\n") << ReadFile(dir / "partner.log");
  EXPECT_EQ(log.find("WARNING: the water balance"), std::string::npos) << Tail(log);
  // measured -9.4e-8 mm; without the table's water booked, tens of mm
  EXPECT_LE(std::fabs(EntryNumber(log, "; error ")), 1e-6) << Tail(log);
  EXPECT_GT(EntryNumber(log, "(unsatzon_model "), 1.0) << Tail(log);  // the sources, then the sinks
  const size_t sinks = log.find("sinks ");
  ASSERT_NE(sinks, std::string::npos) << Tail(log);
  EXPECT_NE(log.find("(unsatzon_model ", sinks), std::string::npos) << Tail(log);
}

}  // namespace external_table_run
}  // namespace kavro_test
