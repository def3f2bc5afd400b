// Dated tables of the time-series reader, walked to the end with small
// blocks, with a step back at every block start.
#include "fuzz/FuzzSupport.h"
#include "io/TimeSeriesReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = kavro_fuzz::WriteScratch("table.txt", data, size);
  kavro_fuzz::ExpectCleanEnd([&] {
    TimeSeriesReader reader(file, 0, 200);
    for (int step = 0; step < 100000; ++step) {
      const uint32_t state = reader.State();
      if (state != TimeSeriesReader::kMoreInFile && state != TimeSeriesReader::kFileExhausted) break;
      reader.Date();
      for (int32_t c = -1; c <= reader.Columns(); ++c) reader.GetValue(c);
      if (reader.CurrentRecord() == 0) {
        reader.MoveRecord(-1);
        reader.Date();
        reader.GetValue(0);
        reader.MoveRecord(1);
      }
      reader.NextRecord();
    }
    reader.ReleaseBuffers();
  });
  return 0;
}
