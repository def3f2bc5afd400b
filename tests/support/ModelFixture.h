#pragma once
// A model object over a tiny grid, without files, for unit tests of cell
// loops, grid-store use and control-file reading.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/DiagnosticsLog.h"
#include "core/GridStore.h"
#include "core/ZoneTable.h"
#include "core/modelobject.h"
#include "support/TestSupport.h"

namespace kavro_test {

// Exposes the protected state of the base to tests.
class TestModelObject : public modelobject {
 public:
  using modelobject::modelobject;
  using modelobject::header_;
  using modelobject::statMaximum_;
  using modelobject::statMinimum_;
};

struct TinyModel {
  TempDir dir;
  std::ostringstream console;
  std::unique_ptr<DiagnosticsLog> log;
  GridStore store;
  ZoneTable zones;
  std::vector<RowExtent> extents;  // index 0 unused
  std::unique_ptr<TestModelObject> object;

  // All cells valid unless a row's extent is changed afterwards; the control
  // file (may be empty) is written as "control.ini" in the scratch folder.
  TinyModel(int32_t nrows, int32_t ncols, const std::string& controlText = "", double cellSize = 100.0,
            double xll = 3500000.0, double yll = 5200000.0)
      : log(std::make_unique<DiagnosticsLog>(dir / "diag.xml", kDebug, console)),
        extents(static_cast<size_t>(nrows) + 1) {
    WriteFile(dir / "control.ini", controlText);
    object = std::make_unique<TestModelObject>(*log, dir / "control.ini", true, false, false,
                                               dir.path().string() + "/", dir.path().string() + "/");
    object->SetName("test_module");
    object->SetGeometry({ncols, nrows, xll, yll, cellSize, -9999.0});
    object->SetRowBand(1, nrows);
    for (int32_t r = 1; r <= nrows; ++r) extents[static_cast<size_t>(r)] = {1, ncols};
    object->SetZoneTable(&zones, extents.data());
    object->SetGridStore(&store);
  }

  // The diagnostics file as written so far (the log is finished first).
  std::string Diagnostics() {
    log->Finish();
    return ReadFile(dir / "diag.xml");
  }
};

}  // namespace kavro_test
