#pragma once
// One interpolated variable over the 3 x 4 test domain of the meteorological
// tests, its input file taken from the fuzz input: the object is made (which
// reads the header and finds the start date 1.1.2000 0 h) and then walks its
// records to the end date 31.12.2000 23 h, interpolating the first steps
// and looking ahead at every one as the time loop does.
#include <memory>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "meteo/MeteoFixture.h"

namespace kavro_fuzz {

inline kavro_test::MeteoFixture& MeteoDomain() {
  static auto* fixture = new kavro_test::MeteoFixture();
  return *fixture;
}

// lines: the section; interpolate: how many steps are interpolated as well.
inline void WalkInterpolation(const kavro_test::SectionLines& lines, int interpolate) {
  kavro_test::MeteoFixture& f = MeteoDomain();
  f.WriteSection("temperature", lines);
  ExpectCleanEnd([&] {
    StatisticsTable statistics;
    int32_t code = 0;
    meteointerpol object(code, Log(), statistics, 200, "temperature", f.settings, &f.store, f.store.FirstFree());
    ReleaseAtEnd release(object);
    for (int step = 0; step < 20000 && !object.IsAtEnd(); ++step) {
      if (step < interpolate) object.InterpolateStep(object.Date());
      // the time loop looks whether a record follows before it reads it
      object.HasNextRecord();
      object.ReadNextRecord();
    }
  });
}

}  // namespace kavro_fuzz
