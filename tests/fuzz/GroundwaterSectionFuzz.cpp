// "[groundwater_flow]" with its layer files and "[groundwater_tuning]": the
// control file of a groundwater model of two layers over 3 x 4 cells of 50 m,
// whose aquifer grids are given directly; the layers' head grids are read
// from the files the section names (the corpus writes none: each starts
// from its default).
#include <cstdlib>
#include <iostream>

#include "fuzz/FuzzSupport.h"
#include "groundwater/GroundwaterRig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // the section names the control point file the model writes
  if (kavro_fuzz::NamesFilesOutside(data, size)) return 0;
  static kavro_test::GroundwaterRig* rig = new kavro_test::GroundwaterRig(3, 4, 2);
  static const kavro_test::GroundwaterSection section = [] {
    kavro_test::GroundwaterSection s;
    s.layers = 2;
    return s;
  }();
  // the rig reads its soil table and registers its grids once, from a valid section
  static const bool ready = [] {
    rig->Make(section).reset();
    return true;
  }();
  (void)ready;
  kavro_test::WriteFile(rig->dir / "control.ini", std::string(reinterpret_cast<const char*>(data), size));
  rig->console.str("");
  const int64_t fatalBefore = rig->log->FatalEntries();
  // the rule of every harness, on the rig's own log
  try {
    gwflowclass model(*rig->log, "groundwater_flow", rig->settings, 1);
  } catch (const ModelError& error) {
    if (rig->log->FatalEntries() == fatalBefore || error.code() == 0) {
      std::cerr << "\n*** reader broke the rule: code " << error.code() << " without a FATAL entry\n"
                << rig->console.str().substr(0, 4000);
      std::abort();
    }
  }
  static const bool show = std::getenv("KAVRO_FUZZ_SHOW") != nullptr;
  if (show) std::cerr << "--- console of the read:\n" << rig->console.str() << "\n";
  return 0;
}
