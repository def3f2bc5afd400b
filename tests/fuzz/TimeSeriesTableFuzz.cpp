// Dated tables of the time-series reader, walked to the end with small
// blocks, with a step back at every block start. The reader keeps no log:
// like its owner, the harness writes the FATAL entry of a failure.
#include "core/ModelError.h"
#include "fuzz/FuzzSupport.h"
#include "io/TimeSeriesReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = kavro_fuzz::WriteScratch("table.txt", data, size);
  kavro_fuzz::ExpectCleanEnd([&] {
    try {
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
      if (reader.State() == TimeSeriesReader::kBadRecord && !reader.Failure().empty())
        ThrowFatal(kavro_fuzz::Log(), errc::kTimeSeriesLine, reader.Failure());
      reader.ReleaseBuffers();
    } catch (const ModelError& error) {
      // the reader's own codes for a first line it cannot take
      if (error.code() == errc::kTimeSeriesLine || error.code() == errc::kTimeSeriesPosition)
        ThrowFatal(kavro_fuzz::Log(), error.code(), "table ", file, " cannot be read");
      throw;
    }
  });
  return 0;
}
