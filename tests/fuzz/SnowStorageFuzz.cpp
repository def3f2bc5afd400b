// The snow model's section of the storage content file: the glacier
// outflows of each sub-basin, read as a restart reads them by a glacier model
// (method 1) of two sub-basins over 1 x 2 cells of 100 m.
#include <iostream>

#include "fuzz/FuzzSupport.h"
#include "snow/SnowRig.h"

namespace {

struct Glacier {
  snow_test::GlacierRig t{1, 2, snow_test::Glacier(1)};
  Glacier() {
    t.rig.Grid("zonegrid_soilmodel")[1][2] = 2.0;
    if (t.Make() != 0) {
      std::cerr << "the glacier model of the harness cannot be made:\n" << t.rig.Console();
      std::abort();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Glacier glacier;
  snow_test::GlacierRig& t = glacier.t;
  kavro_test::WriteFile(t.rig.dir / "state.txt", std::string(reinterpret_cast<const char*>(data), size));
  const std::string name = "state.txt";
  const int64_t fatalBefore = t.rig.log->FatalEntries();
  // the rule of every harness, on the rig's own log
  try {
    t.model->ReadStorageFile(&name, 1);
  } catch (const ModelError& error) {
    if (t.rig.log->FatalEntries() == fatalBefore || error.code() == 0) {
      std::cerr << "\n*** reader broke the rule: code " << error.code() << " without a FATAL entry\n";
      std::abort();
    }
  }
  return 0;
}
