// The soil model's section of the storage content file ("state.dat_0"), read
// as a restart reads it: a soil model of two sub-basins over 1 x 4 cells of
// 100 m ran four steps and saved its state once; each input replaces the
// content file and a new model starts from it with the saved grids.
#include <iostream>

#include "fuzz/FuzzSupport.h"
#include "unsatzone/SoilModelRig.h"

namespace {

struct Restart {
  kavro_test::SoilModelRig rig{1, 4};
  kavro_test::SoilSection section;

  Restart() {
    rig.Grid("zonegrid_soilmodel")[1][3] = rig.Grid("zonegrid_soilmodel")[1][4] = 2.0;
    rig.Add("flow_times", 3600.0);
    rig.Grid("flow_times")[1][4] = 3.0 * 3600.0;
    section.table = "1 2\n2 3\n3 8\n14 15\n0.3 0.4\n0.01 0.02\n0.1 0.2\n";
    auto model = rig.Build<kavro_test::ScriptedSoilModel>(section);
    model->solve = [](SoilGrids& g, const StepDate& d) {
      for (int c = 1; c <= 4; ++c) {
        g.directflow[1][c] = 0.7 * c + d.hour;
        g.interflow[1][c] = 0.3 * c / 7.0;
      }
    };
    model->Wire();
    for (int h = 1; h <= 4; ++h) model->Step(StepDate{2021, 7, 1, h});
    model->WriteStartGrids();
    model->FinishRun(false);
    rig.Set("flow_times", 3600.0);
    rig.Grid("flow_times")[1][4] = 3.0 * 3600.0;
    section.storageMode = 1;
  }
};

[[noreturn]] void Broken(const std::string& what, const std::string& console) {
  std::cerr << "\n*** reader broke the rule: " << what << "\n--- console of the read:\n" << console.substr(0, 4000);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // destroyed at the end of the process, so that its scratch folder goes too
  static Restart restart;
  kavro_test::SoilModelRig& rig = restart.rig;
  kavro_test::WriteFile(rig.dir / "state.dat_0", std::string(reinterpret_cast<const char*>(data), size));
  rig.console.str("");
  const int64_t fatalBefore = rig.log->FatalEntries();
  // the same rule as every harness's, on the rig's own log
  try {
    auto model = rig.Build<kavro_test::ScriptedSoilModel>(restart.section);
    model->Wire();
  } catch (const ModelError& error) {
    if (rig.log->FatalEntries() == fatalBefore)
      Broken("error code " + std::to_string(error.code()) + " without a FATAL entry", rig.Console());
  } catch (const std::exception& error) {
    Broken(std::string("exception ") + error.what(), rig.Console());
  }
  return 0;
}
