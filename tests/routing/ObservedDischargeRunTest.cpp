// Observed discharge as a user of the whole program meets it: the July
// valley with the soil model, one groundwater layer and the routing of its
// three sub-basins, compared with an observed file at the outlet.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/ExampleControl.h"
#include "support/TestSupport.h"

namespace kavro_test {
namespace {

// An observed file that begins a day after the start of the run: nothing
// was compared, and every step said that its date was not found "(end of
// discharge file at ...)", as if the file had ended. One WARNING at the
// set-up now names the file, its first and last record and the start date;
// the step entries stay.
TEST(ObservedDischargeRun, AFileWithoutTheStartDateIsNamedOnceAtTheSetUp) {
  TempDir dir;
  std::string control =
      WithGroundwaterAndRouting(WithSoilModel(WithEvapotranspirationStandIns(CopyExample(dir)), 1, 2, 0));
  control = Replaced(control, "qstat.tab 2024\nnone.txt\n0\n0\n", "qstat.tab 2024\nobserved.txt\n1\n3 1\n0\n");
  WriteFile(dir / "run.ini", control);
  std::string observed = "observed discharge [m3/s]\nYYYY MM DD HH outlet\n";
  for (int day = 2; day <= 3; ++day)
    for (int hour = 1; hour <= 24; ++hour)
      observed += "2021 7 " + std::to_string(day) + " " + std::to_string(hour) + " 0.4\n";
  WriteFile(dir / "observed.txt", observed);
  const CommandResult run = RunExample(dir, "run.ini", 2);
  ASSERT_EQ(run.exitCode, 0) << Tail(run.output);
  EXPECT_EQ(Occurrences(run.output, "the observed discharge file observed.txt holds no record of the start date "
                              "YYYY=2021, MM=7, DD=1, HH=1 of the run (its records run from YYYY=2021, MM=7, DD=2, "
                              "HH=1 to YYYY=2021, MM=7, DD=3, HH=24): the routed discharge is compared with none of "
                              "them, and no goodness of fit is computed"),
            1u)
      << Tail(run.output);
  const std::string diagnostics = ReadFile(dir / "Kavro_Diag.xml");
  EXPECT_EQ(Occurrences(diagnostics, "<line level=\"2\" description= \"the observed discharge file"), 1u);
  EXPECT_EQ(Occurrences(run.output, "observed runoff: actual date "), 48u);
  // the WARNING comes before the first step
  EXPECT_LT(run.output.find("holds no record of the start date"), run.output.find("end of initialization reached"));
}

// A spin-up of two passes compares each pass with the records of its own
// dates: the observed file was read on, so the second pass met the records
// after the end date (here ten times the discharge) and then none. The
// table's shift 0 must be the Nash-Sutcliffe efficiency of the routed rows
// of both passes against the observation of each row's date, computed here
// from the two files.
TEST(ObservedDischargeRun, EachPassOfASpinUpIsComparedWithTheRecordsOfItsDates) {
  TempDir dir;
  std::string control =
      WithGroundwaterAndRouting(WithSoilModel(WithEvapotranspirationStandIns(CopyExample(dir)), 1, 2, 0));
  control = Replaced(control, "qstat.tab 2024\nnone.txt\n0\n0\n", "qstat.tab 2001\nobserved.txt\n1\n3 1\n0\n");
  control = Replaced(control, "[SpinUp]\n0       no spin-up\n", "[SpinUp]\n1\n0 2\n-1\n");
  WriteFile(dir / "run.ini", control);
  std::map<std::string, double> observed;
  std::string table = "observed discharge [m3/s]\nYYYY MM DD HH outlet\n";
  for (int day = 1; day <= 4; ++day)
    for (int hour = 1; hour <= 24; ++hour) {
      const std::string date = "2021 7 " + std::to_string(day) + " " + std::to_string(hour);
      const double value = (day <= 2 ? 0.05 : 0.5) * (1.0 + 0.5 * std::sin(hour * 0.4 + day));
      observed[date] = value;
      std::ostringstream line;
      line.precision(17);
      line << date << " " << value << "\n";
      table += line.str();
    }
  WriteFile(dir / "observed.txt", table);
  const CommandResult run = RunExample(dir, "run.ini", 2);
  ASSERT_EQ(run.exitCode, 0) << Tail(run.output);
  EXPECT_EQ(Occurrences(run.output, "observed runoff: actual date "), 0u) << Tail(run.output);

  double sum = 0.0, squares = 0.0, errors = 0.0;
  int pairs = 0;
  std::string fit;
  for (const std::string& line : SplitLines(ReadFile(dir / "output/qstat.tab"))) {
    if (line.rfind("LIN. R-SQUARE\t0\t", 0) == 0) fit = line;
    std::istringstream in(line);
    int year, month, day, hour;
    double q1, q2, q3;
    if (!(in >> year >> month >> day >> hour >> q1 >> q2 >> q3) || year != 2021) continue;
    const auto it = observed.find("2021 7 " + std::to_string(day) + " " + std::to_string(hour));
    ASSERT_NE(it, observed.end()) << line;
    ++pairs;
    sum += it->second;
    squares += it->second * it->second;
    errors += (q3 - it->second) * (q3 - it->second);
  }
  ASSERT_EQ(pairs, 96) << "two passes of 48 steps";
  const double nse = 1.0 - errors / (squares - sum * sum / pairs);
  std::istringstream in(fit.substr(std::string("LIN. R-SQUARE\t0\t").size()));
  double column1, column2, column3;
  ASSERT_TRUE(in >> column1 >> column2 >> column3) << fit;
  // one row per step; the routed values are written to five decimals
  EXPECT_NEAR(column3, nse, 2e-3) << fit;
}

}  // namespace
}  // namespace kavro_test
