// The soil model's second set-up phase.
#include "unsatzone/unsatzonmodellklasse.h"

void unsatzonmodellklasse::InitTracers(uint32_t& err, int32_t count, const tracer_info_table* table,
                                       StatisticsTable* statistics, int32_t statisticsSize) {
  (void)table;
  (void)statistics;
  (void)statisticsSize;
  err = 0;
  if (flowControl_ == 0) return;
  try {
    tracerCount_ = count;
    for (std::unique_ptr<TracerSubbasinTable>* t : {&qd_, &qdd_, &qi_, &qii_, &qbb_, &qg_}) {
      *t = std::make_unique<TracerSubbasinTable>();
      (*t)->Resize(count, subbasins_.zoneCount);
    }
  } catch (const ModelError& error) {
    err = static_cast<uint32_t>(error.code());
  } catch (...) {
    err = errc::kConstructor;
  }
}
