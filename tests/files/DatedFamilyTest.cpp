// A dated family holds exactly the names its output writes (or its input
// reads) over the run: the shape of the date, a date inside the run, the tail.
#include "files/DatedFamily.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

DatedFamily Family(DatedFamily::Form form, const std::string& tail) {
  // 15 March 2021, hour 1, to 26 March 2021, hour 24
  return {"/run/output/snowage", form, tail, {2021, 3, 15, 1}, {2021, 3, 26, 24}};
}

TEST(DatedFamily, MatchesTheNamesOfItsRunAndNoOthers) {
  using Form = DatedFamily::Form;
  struct Case {
    Form form;
    const char* tail;
    const char* name;  // after the stem
    bool matches;
  };
  const Case cases[] = {
      {Form::kStamp, "", "_20210315.001", true},
      {Form::kStamp, "", "_20210326.024", true},
      {Form::kStamp, "", "_20210315.001_001", true},    // a second write at one date
      {Form::kStamp, "", "_20210315.000", false},       // before the first step
      {Form::kStamp, "", "_20210327.001", false},       // after the last
      {Form::kStamp, "", "_20200315.001", false},       // another year
      {Form::kStamp, "", "_20210315.025", false},       // no hour of a day
      {Form::kStamp, "", "_20210315.01", false},        // too few digits
      {Form::kStamp, "", "_20210315.001_01", false},
      {Form::kStamp, ".nc", "_20210320.012.nc", true},  // netCDF
      {Form::kStamp, ".nc", "_20210320.012", false},
      {Form::kStamp, "", "20210320.012", false},
      {Form::kYearPeriod, ".sum", "_2100.sum", false},  // the run does not reach 31 December
      {Form::kMonthPeriod, ".mit", "_2103.mit", false},  // March ends after the run
      {Form::kDayPeriod, "s", "_2103.15s", true},
      {Form::kDayPeriod, "s", "_2103.14s", false},
      {Form::kDayPeriod, "m", "_2103.26m", true},
      {Form::kDayPeriod, "m", "_2103.32m", false},
      {Form::kReplacement, "", "_2021031507", true},
      {Form::kReplacement, "", "_2021031500", false},
      {Form::kReplacement, "", "_202103150", false},
      {Form::kVegetation, "_vegper.mit", "_0021_vegper.mit", true},  // of a year of the run
      {Form::kVegetation, "_vegper.mit", "_0022_vegper.mit", false},
      {Form::kVegetation, "_vegper.mit", "_2021_vegper.mit", false},  // the year of two digits
      {Form::kVegetation, "_vegper.mit", "_0021_vegper.sum", false},
      {Form::kEndOfDay, "_t.asc", "_2021_03_26_t.asc", true},  // the coupling's totals
      {Form::kEndOfDay, "_t.asc", "_2021_03_27_t.asc", false},
      {Form::kEndOfDay, "_t.asc", "_20210326_t.asc", false},
      {Form::kEndOfMonth, "_t.asc", "_2021_03_t.asc", true},
      {Form::kEndOfMonth, "_t.asc", "_2021_04_t.asc", false},
      {Form::kEndOfMonth, "_t.asc", "_2021_13_t.asc", false},
      {Form::kEndOfYear, "_t.asc", "_2021_t.asc", true},
      {Form::kEndOfYear, "_t.asc", "_2022_t.asc", false},
      // dumps: what was found, in the form's order and each once; the cell; the sub-step or iteration; the
      // numbers as the writer writes them
      {Form::kSoilDump, ".dmp", "_theta(3)_dump_row_12_col_40_substep_2_2021031506.dmp", true},
      {Form::kSoilDump, ".dmp", "_heat(-1)_theta(3)_dgw_thetasnow(0)_dump_row_1_col_2_substep_1_2021032624.dmp", true},
      {Form::kSoilDump, ".dmp", "_dgw_dump_row_1_col_2_substep_1_2021031501.dmp", true},
      {Form::kSoilDump, ".dmp_asc", "_heat(1)_dump_row_1_col_2_substep_1_2021031501.dmp_asc", true},
      {Form::kSoilDump, ".dmp", "_heat(1)_dump_row_1_col_2_substep_1_2021031501.dmp_asc", false},
      {Form::kSoilDump, ".dmp", "_dump_row_1_col_2_substep_1_2021031501.dmp", false},  // nothing found
      {Form::kSoilDump, ".dmp", "_theta(3)_heat(1)_dump_row_1_col_2_substep_1_2021031501.dmp", false},  // order
      {Form::kSoilDump, ".dmp", "_theta(3)_theta(4)_dump_row_1_col_2_substep_1_2021031501.dmp", false},
      {Form::kSoilDump, ".dmp", "_dgw(1)_dump_row_1_col_2_substep_1_2021031501.dmp", false},
      {Form::kSoilDump, ".dmp", "_theta_dump_row_1_col_2_substep_1_2021031501.dmp", false},
      {Form::kSoilDump, ".dmp", "_theta(03)_dump_row_1_col_2_substep_1_2021031501.dmp", false},
      {Form::kSoilDump, ".dmp", "_theta(3)_dump_row_01_col_2_substep_1_2021031501.dmp", false},
      {Form::kSoilDump, ".dmp", "_theta(3)_dump_row_1_col_2_2021031501.dmp", false},
      {Form::kSoilDump, ".dmp", "_theta(3)_dump_row_1_col_2_substep_1_2021031500.dmp", false},  // before the run
      {Form::kSoilDump, ".dmp", "_theta(3)_dump_row_1_col_2_substep_1_2021032701.dmp", false},  // after it
      {Form::kSoilDump, ".dmp", "_theta(3)_dump_row_1_col_2_substep_1_2021031525.dmp", false},
      {Form::kSoilDump, ".dmp", "_theta(3)_dump_row_1_col_2_substep_1_202103151.dmp", false},
      {Form::kSoilDump, ".dmp", "_swes(1)_dump_row_1_col_2_2021031506.dmp", false},  // the snow model's
      {Form::kSnowDump, ".dmp", "_swes(1)_dump_row_1_col_2_2021031506.dmp", true},
      {Form::kSnowDump, ".dmp", "_swes(2)_swel(1)_dump_row_50_col_40_2021032624.dmp", true},
      {Form::kSnowDump, ".dmp", "_swel(1)_swes(2)_dump_row_50_col_40_2021032624.dmp", false},
      {Form::kSnowDump, ".dmp", "_dump_row_50_col_40_2021032624.dmp", false},
      {Form::kSnowDump, ".dmp", "_theta(3)_dump_row_12_col_40_substep_2_2021031506.dmp", false},
      {Form::kSurfaceDump, ".dmp", "_dump_row_12_col_7_iteration_3_2021031514.dmp", true},
      {Form::kSurfaceDump, ".dmp", "_heat(1)_dump_row_12_col_7_iteration_3_2021031514.dmp", false},
      {Form::kSurfaceDump, ".dmp", "_dump_row_12_col_7_2021031514.dmp", false},
      {Form::kSurfaceDump, ".dmp", "_dump_row_12_col_7_substep_3_2021031514.dmp", false},
  };
  for (const Case& c : cases) {
    const DatedFamily family = Family(c.form, c.tail);
    EXPECT_EQ(family.Matches(family.stem + c.name), c.matches) << family.Pattern() << " " << c.name;
  }
  // only names of the stem's own folder and prefix
  const DatedFamily stamps = Family(Form::kStamp, "");
  EXPECT_FALSE(stamps.Matches("/run/output/snowages_20210315.001"));
  EXPECT_FALSE(stamps.Matches("/run/snowage_20210315.001"));
  // a month and a year ending inside the run
  DatedFamily months = Family(Form::kMonthPeriod, ".mit");
  months.last = {2021, 4, 2, 24};
  EXPECT_TRUE(months.Matches(months.stem + "_2103.mit"));
  EXPECT_FALSE(months.Matches(months.stem + "_2104.mit"));
  EXPECT_FALSE(months.Matches(months.stem + "_2103.sum"));
  DatedFamily years = Family(Form::kYearPeriod, ".mit");
  years.first = {2020, 12, 1, 1};
  EXPECT_TRUE(years.Matches(years.stem + "_2000.mit"));
  EXPECT_FALSE(years.Matches(years.stem + "_2100.mit"));
}

// The writers take a date's name from the family; the claims match what they
// write, and the shapes stay those of the files a user already has.
TEST(DatedFamily, NameOfADateIsOneOfTheFamily) {
  using Form = DatedFamily::Form;
  struct Case {
    Form form;
    const char* tail;
    int64_t earlierWrites;
    const char* name;  // after the stem
  };
  const Case cases[] = {
      {Form::kStamp, "", 0, "_20210320.012"},
      {Form::kStamp, "", 1, "_20210320.012_001"},  // a second write at one date
      {Form::kStamp, ".nc", 0, "_20210320.012.nc"},
      {Form::kDayPeriod, "s", 0, "_2103.20s"},
      {Form::kDayPeriod, "m", 0, "_2103.20m"},
      {Form::kMonthPeriod, ".mit", 0, "_2103.mit"},
      {Form::kYearPeriod, ".sum", 0, "_2100.sum"},
      {Form::kReplacement, "", 0, "_2021032012"},
      {Form::kVegetation, "_vegper.sum", 0, "_0021_vegper.sum"},
      {Form::kEndOfDay, "_total.asc", 0, "_2021_03_20_total.asc"},
      {Form::kEndOfMonth, "_total.asc", 0, "_2021_03_total.asc"},
      {Form::kEndOfYear, "_total.asc", 0, "_2021_total.asc"},
  };
  for (const Case& c : cases) {
    DatedFamily family = Family(c.form, c.tail);
    // a month and a year ending inside the run
    family.last = {2021, 12, 31, 24};
    const std::string name = family.NameAt({2021, 3, 20, 12}, c.earlierWrites);
    EXPECT_EQ(name, family.stem + c.name) << family.Pattern();
    EXPECT_TRUE(family.Matches(name)) << name;
  }
  // the stem of a writer's name: its folder, and its file name before the first "."
  const DatedFamily cut = DatedFamily::Cut("out/snow.age.asc", Form::kStamp, "");
  EXPECT_EQ(cut.stem, "out/snow");
  EXPECT_EQ(cut.NameAt({2021, 3, 20, 12}), "out/snow_20210320.012");
  EXPECT_EQ(DatedFamily::StemOf("../out.d/snow.asc"), "../out.d/snow");
  EXPECT_EQ(DatedFamily::StemOf("snow"), "snow");
}

// A dump family makes the names its writer gives the dumps of a cell.
TEST(DatedFamily, DumpNamesAreMadeByTheFamily) {
  using Form = DatedFamily::Form;
  DatedFamily surface = Family(Form::kSurfaceDump, ".dmp");
  surface.stem = "surfrout";
  DatedFamily::DumpCell cell;
  cell.row = 12, cell.column = 7, cell.count = 3;
  EXPECT_EQ(surface.DumpNameAt({2021, 3, 15, 14}, cell), "surfrout_dump_row_12_col_7_iteration_3_2021031514.dmp");
  DatedFamily soil = Family(Form::kSoilDump, ".dmp_asc");
  soil.stem = "MPI_0";
  cell.marks = {{"heat", -1}, {"dgw", std::nullopt}};
  EXPECT_EQ(soil.DumpNameAt({2021, 3, 15, 1}, cell),
            "MPI_0_heat(-1)_dgw_dump_row_12_col_7_substep_3_2021031501.dmp_asc");
  EXPECT_EQ(DatedFamily::FromText(soil.Text()), soil);
}

TEST(DatedFamily, TextGivesTheFamilyBack) {
  const DatedFamily family = Family(DatedFamily::Form::kDayPeriod, "m.nc");
  const std::optional<DatedFamily> back = DatedFamily::FromText(family.Text());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Text(), family.Text());
  EXPECT_TRUE(back->Matches(family.stem + "_2103.20m.nc"));
  EXPECT_EQ(family.Pattern(), "/run/output/snowage_YYMM.DDm.nc");
  EXPECT_FALSE(DatedFamily::FromText("/a\tweekly\t\t1\t1\t1\t1\t2\t2\t2\t2").has_value());
  EXPECT_FALSE(DatedFamily::FromText("/a\tstamp\t").has_value());
}

}  // namespace
