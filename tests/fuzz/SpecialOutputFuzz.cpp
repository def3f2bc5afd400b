// "[special_output]": the file blocks and entities of the point output, then
// one sampled step. The domain (8 x 10 cells of 100 m from (0, 0)) holds the
// grids "temperature" and "baseflow" and the stack "soil_moisture" (levels 0 to 2).
#include "fuzz/FuzzSupport.h"
#include "io/SpecialOutputClass.h"
#include "support/SubmodelRig.h"

namespace {

kavro_test::SubmodelRig& Rig() {
  static kavro_test::SubmodelRig* rig = [] {
    auto* r = new kavro_test::SubmodelRig(8, 10, 100.0);
    r->SetZones(std::vector<std::vector<double>>(8, std::vector<double>(10, 1.0)));
    SubmodelSettings& s = r->Settings();
    s.geometry.xll = s.geometry.yll = 0.0;
    r->Input("MPIRegions", 0.0);
    r->Input("temperature", [](int32_t row, int32_t c) { return row * 100.0 + c; }, "t.asc");
    r->Input("baseflow", 0.0, "b.asc");
    r->InputStack("soil_moisture", 2, [](int32_t row, int32_t c, int32_t l) { return 1000.0 * l + row * 100 + c; },
                  "s.asc");
    return r;
  }();
  return *rig;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // the section names files it writes; absolute names ("/...") and names
  // taken as they stand ("~...") would write outside the scratch folders
  if (kavro_fuzz::NamesFilesOutside(data, size)) return 0;
  kavro_test::SubmodelRig& rig = Rig();
  const SubmodelSettings& settings = rig.Settings();  // writes the rig's own (empty) control file first
  kavro_test::WriteFile(rig.Dir() / "control.ini", "[other]\n0\n60\n\n[special_output]\n1\n60\n" +
                                                       std::string(reinterpret_cast<const char*>(data), size));
  kavro_fuzz::ExpectCleanEnd([&] {
    SpecialOutputClass output(kavro_fuzz::Log(), "special_output", settings, 2);
    kavro_fuzz::ReleaseAtEnd release(output);
    output.SampleStep(StepDate{2001, 7, 1, 12}, 1, 1);
    output.SampleStep(StepDate{2001, 7, 1, 12}, 0, 0);
    output.FlushFiles();
  });
  return 0;
}
