#pragma once
// A sub-model under test in a few lines: a scratch folder with the control
// file, the diagnostics log, a grid store with the zone grid, the elevation
// model and the input grids, the zone table and row extents of the zone grid,
// land-use and soil tables read from short texts, and the SubmodelSettings
// that point at all of it.
//
//   SubmodelRig rig(3, 4);                               // zone 1 everywhere
//   rig.SetZones({{1, 1, 2, 2}, {1, -9999, 2, 2}, {3, 3, 3, 3}});
//   rig.Input("temperature", 5.0);                       // a registered grid
//   rig.Section("[snow_model]\n1\n60\n");
//   rig.ReadSoilTable(soilTableText);                    // into Settings().soil
//   auto snow = rig.Make<schneemodellklasse>("snow_model");
//
// Grids are 1-based (row 1 the northern), store positions 1 and 2 hold the
// zone grid and the elevation model, inputs follow in the order given.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/DiagnosticsLog.h"
#include "core/GridStore.h"
#include "core/ModelError.h"
#include "core/SubmodelSettings.h"
#include "core/ZoneTable.h"
#include "support/TestSupport.h"

class LanduseTable;
class SoilTable;
class modelobject;

namespace kavro_test {

class SubmodelRig {
 public:
  static constexpr double kNodata = -9999.0;

  // rows x columns cells of cellSize metres, zone 1 and elevation 500 m everywhere.
  explicit SubmodelRig(int32_t rows, int32_t columns, double cellSize = 1000.0);
  ~SubmodelRig();
  SubmodelRig(const SubmodelRig&) = delete;
  SubmodelRig& operator=(const SubmodelRig&) = delete;

  // The zone grid row by row (kNodata: outside the domain); the row extents
  // and the zone table follow it.
  void SetZones(const std::vector<std::vector<double>>& rows);
  // A grid registered under its internal name (file name: name.asc unless
  // given), every cell the value (or value(row, column)); cells outside the
  // domain are nodata.
  Matrix Input(const std::string& name, double value, const std::string& fileName = {});
  Matrix Input(const std::string& name, const std::function<double(int32_t, int32_t)>& value,
               const std::string& fileName = {});
  // A stack of levels 0..lastLevel registered the same way (its grid holds
  // level 0).
  Matrix3D InputStack(const std::string& name, int32_t lastLevel,
                      const std::function<double(int32_t, int32_t, int32_t)>& value, const std::string& fileName = {});
  Matrix Zones() const { return zoneGrid_; }
  Matrix Elevation() const { return elevation_; }
  // Control-file text appended to what is there (sections of the sub-model
  // and anything else it reads).
  void Section(const std::string& text);
  // Appends the table text and reads it into the settings' table; the
  // error code the reading ends with (0 when it is read).
  int ReadLanduseTable(const std::string& text, int32_t modelVariant = 2);
  int ReadSoilTable(const std::string& text, int32_t modelVariant = 2);

  // The settings of a sub-model of this domain; the control file
  // (Dir() / "control.ini") is written.
  SubmodelSettings& Settings();
  // Constructs the sub-model of the section the way the application does:
  // a constructor that reports failure through an error code (its first
  // argument) has that code thrown as a ModelError.
  template <class Model, class... Extra>
  std::unique_ptr<Model> Make(const std::string& section, Extra&&... extra) {
    SubmodelSettings& settings = Settings();
    return std::make_unique<Model>(*log_, section, settings, std::forward<Extra>(extra)...);
  }

  // Store positions in use (a switched-off sub-model adds none).
  int32_t GridsInUse() const;

  // Appends "[section]\n0\n60\n", makes the sub-model, runs steps(model,
  // date) on it and expects it switched off: no grid registered, no FATAL.
  template <class Model, class Steps, class... Extra>
  void ExpectSwitchedOff(const std::string& section, Steps steps, Extra&&... extra) {
    Section("[" + section + "]\n0 # off\n60\n");
    const int32_t before = GridsInUse();
    auto model = Make<Model>(section, std::forward<Extra>(extra)...);
    EXPECT_EQ(model->GetFlowControl(), 0) << section;
    EXPECT_EQ(model->GetTimeInterval(), 60) << section;
    steps(*model, StepDate{2001, 7, 1, 12});
    EXPECT_EQ(GridsInUse(), before) << section;
    EXPECT_EQ(Console().find("FATAL"), std::string::npos) << Console();
  }

  DiagnosticsLog& Log() { return *log_; }
  GridStore& Store() { return store_; }
  const ZoneTable& ZoneTableOfGrid() const { return zones_; }
  const TempDir& Dir() const { return dir_; }
  // Everything the log echoed so far.
  std::string Console() const { return console_.str(); }
  // The diagnostics file (the log is finished first).
  std::string Diagnostics();

 private:
  void RankZones();
  GridStoreEntry& Register(const std::string& name, Matrix grid, const std::string& fileName);
  void WriteControl();
  modelobject& Reader();

  TempDir dir_;
  std::ostringstream console_;
  std::unique_ptr<DiagnosticsLog> log_;
  memory_handling memory_;  // allocates the rig's grids the way model objects do
  int32_t rows_, columns_;
  GridStore store_;
  ZoneTable zones_;
  std::vector<RowExtent> extents_;
  std::vector<Matrix> grids_;     // owned by the rig
  std::vector<Matrix3D> stacks_;  // owned by the rig
  Matrix zoneGrid_ = nullptr, elevation_ = nullptr;
  std::string control_;
  std::unique_ptr<modelobject> reader_;  // reads the tables from the control file
  std::unique_ptr<LanduseTable> landuse_;
  std::unique_ptr<SoilTable> soil_;
  SubmodelSettings settings_;
};

}  // namespace kavro_test
