/*
 * Checks how a submodel's InitTracers builds its tracer records and how FinishTracers gives them
 * up again. The tests build a small rig, get a model from it and pass a tracer table to
 * InitTracers, then compare the records with the rig's grid store, statistics table and output
 * directory. Store and statistics belong to the rig, so two models made from one rig compete for
 * the same grid positions. Settings that steer the set-up, such as the start-state flag or the
 * output list, have to be in place before InitTracers runs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "core/teilmodellklasse.h"
#include "io/StatisticsTable.h"
#include "support/SubmodelRig.h"

using kavro_test::ReadFile;
using kavro_test::SubmodelRig;
using kavro_test::TempDir;
using kavro_test::WriteFile;

namespace tracer_record_test {

namespace {

constexpr int32_t kRows = 3, kCols = 4;
constexpr double kNodata = -9999.0;

// Gives the tests write access to the inherited start-state flag, which must be set before
// InitTracers to have an effect there. The inherited constructors let the rig make this class like
// any submodel.
class TracerModel : public teilmodellklasse {
 public:
  using teilmodellklasse::teilmodellklasse;
  void SetReadStartState(int32_t flag) { readStartState_ = flag; }
};

// A half time of zero or less gives a tracer that does not decay: radioactive is 0 and half_time
// takes the kNoHalfTime marker. Positive values are in days, as 1.0 with a 1440-minute step halves
// the storage.
TracerDefinition Tracer(const std::string& tag, double halfTime) {
  TracerDefinition d;
  d.tag = tag;
  d.radioactive = halfTime > 0.0 ? 1 : 0;
  d.half_time = halfTime > 0.0 ? halfTime : TracerDefinition::kNoHalfTime;
  d.path = "out/";
  d.statext = "sta";
  d.gridext = "grd";
  d.statcode = 2001;
  d.gridcode = 1;
  return d;
}

// A 3 x 4 domain with two zones and one cell outside, its zone grid at store
// position 1, the elevation model at 2 and `taken` - 2 further grids after it.
struct TracerRig {
  // Must stay the first member: members are initialised in the order of declaration, and dir and
  // store below are bound to parts of it.
  SubmodelRig rig{kRows, kCols, 100.0};
  StatisticsTable statistics;
  const TempDir& dir = rig.Dir();
  GridStore& store = rig.Store();

  // Fills positions 3 to `taken`, so the default leaves 4 as the first free position.
  explicit TracerRig(int32_t taken = 3) {
    // Eleven cells count: nine in zone 1 and two in zone 3.
    rig.SetZones({{kNodata, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 3, 3}});
    for (int32_t p = 3; p <= taken; ++p) rig.Input("grid" + std::to_string(p), 1.0);
    std::filesystem::create_directories(dir.path() / "out");
    rig.Settings().geometry.xll = rig.Settings().geometry.yll = 0.0;
  }

  // The interval is the model's time step in minutes; 1440 is one day.
  std::unique_ptr<TracerModel> Model(const std::string& section, int32_t interval) {
    rig.Section("[" + section + "]\n1\n" + std::to_string(interval) + "\n");
    return rig.Make<TracerModel>(section);
  }
  std::string Console() const { return rig.Console(); }
};

}  // namespace

TEST(TracerRecords, FileNamesPositionsAndGrids) {
  TracerRig rig;
  auto model = rig.Model("unsatzon_model", 1440);
  // Tracers count from 1, so entry 0 is only a placeholder and a count of 2 goes with a table of
  // three entries.
  const tracer_info_table table{TracerDefinition{}, Tracer("no3", 1.0), Tracer("cl_", 0.0)};
  model->InitTracers(2, &table, &rig.statistics, 200);
  ASSERT_EQ(model->TracerCount(), 2);
  const auto& records = model->TracerRecords();
  ASSERT_EQ(records.size(), 3u);

  const TracerRecord& no3 = records[1];
  // The name joins path, tag, the first five characters of the section name and the extension:
  // "out/" + "no3" + "unsat" + ".grd".
  EXPECT_EQ(no3.storageFileName, "out/no3unsat.grd");
  EXPECT_EQ(no3.statisticsFileName, rig.dir / "out/no3unsat.sta");
  // Each tracer takes its storage grid first and its flux grid next: 4 and 5 for the first, 6 and
  // 7 for the second.
  EXPECT_EQ(no3.storagePosition, 4);
  EXPECT_EQ(no3.fluxPosition, 5);
  EXPECT_EQ(records[2].storagePosition, 6);
  EXPECT_EQ(records[2].fluxPosition, 7);
  EXPECT_EQ(model->FindGrid("concstor_tracer_1_unsatzon_model", false), 4);
  EXPECT_EQ(model->FindGrid("concflux_tracer_1_unsatzon_model", false), 5);
  EXPECT_EQ(model->FindGrid("concstor_tracer_2_unsatzon_model", false), 6);
  EXPECT_EQ(rig.store[4].fileName, "out/no3unsat.grd");
  EXPECT_EQ(rig.store[5].fileName, "out/no3unsat.grd");
  EXPECT_EQ(rig.store[4].units, 1);  // the tracer's gridcode
  EXPECT_EQ(rig.store[5].units, 0);  // flux grids are never written
  EXPECT_EQ(rig.store[4].data, no3.storage);

  // half-life of one day over a step of one day
  EXPECT_NEAR(no3.decayFactor, 0.5, 1e-9);
  EXPECT_EQ(records[2].decayFactor, 1.0);

  // Matrix indices start at 1. The cell outside the domain is nodata in the storage grid but 0 in
  // the flux grid.
  for (int32_t r = 1; r <= kRows; ++r)
    for (int32_t c = 1; c <= kCols; ++c) {
      EXPECT_EQ(no3.storage[r][c], r == 1 && c == 1 ? kNodata : 0.0) << r << "," << c;
      EXPECT_EQ(no3.flux[r][c], 0.0);
    }

  // zone sums carry the zones' codes and shares; the statistic registers
  ASSERT_EQ(no3.zoneSums.size(), 3u);
  // The index is the zone's rank, not its code: entry 2 is the second zone, with code 3.
  EXPECT_EQ(no3.zoneSums[2].zoneCode, 3.0);
  EXPECT_DOUBLE_EQ(no3.zoneSums[2].areaShare, 2.0 / 11.0);  // two of the eleven cells
  const std::string header = ReadFile(rig.dir / "out/no3unsat.sta");
  EXPECT_EQ(header.rfind("YY\tMM\tDD\tHH\t\"1\"\t\"3\"\ttot_average\n", 0), 0u) << header;
  EXPECT_NE(header.find("tracer concentration for tracer 1 (no3) _submodel:unsatzon_model"), std::string::npos);
  EXPECT_STREQ(rig.statistics[0].name, "tracer concentration for tracer 1 (no3) _submodel:unsatzon_model");
  EXPECT_TRUE(std::filesystem::exists(rig.dir / "out/cl_unsat.sta"));

  // `records` is a reference taken before the finish, so the checks below see what the release
  // left in the same array.
  model->FinishTracers();
  for (int32_t p = 4; p <= 7; ++p) EXPECT_FALSE(rig.store[p].InUse()) << p;
  EXPECT_EQ(model->FindGrid("concstor_tracer_2_unsatzon_model", false), 0);
  EXPECT_EQ(records[1].storage, nullptr);
  EXPECT_EQ(records[1].statistic, nullptr);
  EXPECT_EQ(records.size(), 3u);  // the record array stays
  model->FinishTracers();         // a second finish finds nothing to free
}

TEST(TracerRecords, EachSubmodelDecaysWithItsOwnInterval) {
  TracerRig rig;
  // Half-life of two days: an hourly step is 1/48 of it, a daily step 1/2, giving factors of about
  // 0.986 and 0.707.
  const tracer_info_table table{TracerDefinition{}, Tracer("tri", 2.0)};
  auto hourly = rig.Model("snow_model", 60);
  auto daily = rig.Model("unsatzon_model", 1440);
  // The order decides the positions: the hourly model takes 4 and 5, which leaves 6 to the daily
  // one.
  hourly->InitTracers(1, &table, &rig.statistics, 200);
  daily->InitTracers(1, &table, &rig.statistics, 200);
  // the later set-up leaves the earlier one's factor alone
  EXPECT_NEAR(hourly->TracerRecords()[1].decayFactor, std::pow(0.5, 1.0 / 48.0), 1e-9);
  EXPECT_NEAR(daily->TracerRecords()[1].decayFactor, std::pow(0.5, 0.5), 1e-9);
  EXPECT_EQ(hourly->FindGrid("concstor_tracer_1_snow_model", false), 4);
  EXPECT_EQ(daily->FindGrid("concstor_tracer_1_unsatzon_model", false), 6);
  EXPECT_TRUE(std::filesystem::exists(rig.dir / "out/trisnow_.sta"));
  EXPECT_TRUE(std::filesystem::exists(rig.dir / "out/triunsat.sta"));
  hourly->FinishTracers();
  daily->FinishTracers();
}

TEST(TracerRecords, NoTracersRegisterNothing) {
  TracerRig rig;
  auto model = rig.Model("unsatzon_model", 60);
  // With a count of zero the table may be null.
  model->InitTracers(0, nullptr, &rig.statistics, 200);
  EXPECT_EQ(model->TracerCount(), 0);
  EXPECT_TRUE(model->TracerRecords().empty());
  EXPECT_FALSE(rig.store[4].InUse());
  model->FinishTracers();
}

TEST(TracerRecords, FluxGridSkipsAPositionHeldByAnotherModule) {
  // Positions 3 to 6 are filled, then 4 is freed. Storage takes the gap and flux must pass 5 and 6
  // to reach 7, so the two need not be neighbours.
  TracerRig rig(6);
  rig.store[4].internalName.clear();  // a released grid leaves a gap at 4
  rig.store[4].fileName.clear();
  auto model = rig.Model("groundwater_flow", 60);
  const tracer_info_table table{TracerDefinition{}, Tracer("no3", 0.0)};
  model->InitTracers(1, &table, &rig.statistics, 200);
  EXPECT_EQ(model->TracerRecords()[1].storagePosition, 4);
  EXPECT_EQ(model->TracerRecords()[1].fluxPosition, 7);
  EXPECT_EQ(rig.store[5].internalName, "grid5");
  EXPECT_EQ(rig.store[6].internalName, "grid6");
  model->FinishTracers();
}

TEST(TracerRecords, StorageGridsFromTheStartState) {
  TracerRig rig;
  // The start state is read under the record's storage file name, so this file must exist before
  // InitTracers; "unsatzone" also shortens to "unsat".
  WriteFile(rig.dir / "out/no3unsat.grd",
            "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n"
            "-9999 1 2 3\n4 5 6 7\n8 9 10 11\n");
  auto model = rig.Model("unsatzone", 60);
  model->SetReadStartState(1);
  const tracer_info_table table{TracerDefinition{}, Tracer("no3", 0.0)};
  model->InitTracers(1, &table, &rig.statistics, 200);
  const Matrix storage = model->TracerRecords()[1].storage;
  // Row 2, column 3 counted from 1: the 6 in "4 5 6 7".
  EXPECT_EQ(storage[2][3], 6.0);
  EXPECT_EQ(storage[3][4], 11.0);
  EXPECT_EQ(model->FindGrid("concstor_tracer_1_unsatzone", false), 4);
  model->FinishTracers();
}

TEST(TracerRecords, FailuresThrowTheirCode) {
  {
    // start state wanted but not there: the grid reader's code
    TracerRig rig;
    auto model = rig.Model("unsatzon_model", 60);
    model->SetReadStartState(1);
    const tracer_info_table table{TracerDefinition{}, Tracer("no3", 0.0)};
    EXPECT_EQ(kavro_test::CodeOf([&] { model->InitTracers(1, &table, &rig.statistics, 200); }), 21);
    model->FinishTracers();  // a half-made record is finished without harm
  }
  {
    // Every position below kFull is taken, so already the storage grid finds no place.
    TracerRig rig(GridStore::kFull - 1);
    auto model = rig.Model("unsatzon_model", 60);
    const tracer_info_table table{TracerDefinition{}, Tracer("no3", 0.0)};
    EXPECT_EQ(kavro_test::CodeOf([&] { model->InitTracers(1, &table, &rig.statistics, 200); }), 12);
    EXPECT_NE(rig.Console().find("no free grid left. Please contact the author to set the number of available "
                                 "grids to a larger value 1000\n"),
              std::string::npos);
  }
  {
    // room for the storage grid only
    TracerRig rig(GridStore::kFull - 2);
    auto model = rig.Model("unsatzon_model", 60);
    const tracer_info_table table{TracerDefinition{}, Tracer("no3", 0.0)};
    EXPECT_EQ(kavro_test::CodeOf([&] { model->InitTracers(1, &table, &rig.statistics, 200); }), 12);
    // The storage grid was placed before the flux grid failed, so the finish has to cope with a
    // record that has only one of them.
    model->FinishTracers();
  }
  {
    // a listed zone that the statistic cannot find
    TracerRig rig;
    // The domain has zones 1 and 3, so 1 is found and 9 is not.
    rig.rig.Settings().outputList = {1, 9};
    auto model = rig.Model("unsatzon_model", 60);
    TracerDefinition d = Tracer("no3", 0.0);
    // Set before the table is built, because the initialiser list copies `d`.
    d.statcode = 5001;
    const tracer_info_table table{TracerDefinition{}, d};
    EXPECT_EQ(kavro_test::CodeOf([&] { model->InitTracers(1, &table, &rig.statistics, 200); }), 1);
  }
}

}  // namespace tracer_record_test
