// The control-point files and the flushing of every buffered output.
#include <cstdio>

#include "core/SignalHandling.h"
#include "unsatzone/unsatzonmodellklasse.h"

// A last column of 0 stands for the number of soil layers. An empty buffer returns at once,
// without opening the file or writing to the log.
void unsatzonmodellklasse::AppendControlPointRows(ControlPointBuffer& buffer, int32_t first, int32_t last) {
  const int64_t rows = buffer.FillCount();
  if (rows == 0) return;
  InterruptGuard guard;
  *log_ << "write " << buffer.FileName() << DiagnosticsLog::kEndMarker;
  buffer.AppendToFile(*log_, first, last == 0 ? layers_ : last, kAppendFile, "\nerror opening file ");
  *log_ << "(" << static_cast<long long>((8 * layers_ + 32) * rows) << " of "
        << static_cast<long long>(ControlPointBuffer::kBufferBytes) << " buffer-bytes)" << DiagnosticsLog::kEndMarker;
}

// Most buffers hold one column per soil layer. The mixed data have 18 fixed columns and 6 per
// land-use layer, so 2 such layers give 30; the range must follow whenever columns are added.
void unsatzonmodellklasse::AppendControlCellRows(bool temperatures) {
  ControlPointOutput& p = controlPoint_;
  AppendControlPointRows(p.qBottom, 1, 0);
  AppendControlPointRows(p.theta, 1, 0);
  AppendControlPointRows(p.hhyd, 1, 0);
  AppendControlPointRows(p.otherData, 1, 18 + 6 * landuseLayers_);
  AppendEtrDetailRows(p.etrDetail);
  AppendControlPointRows(p.interflow, 1, 0);
  if (temperatures) AppendControlPointRows(p.temperature, 1, 0);
}

// Nothing is written while flowControl_ is 0. Control-point buffers come first, then the zonal
// statistics, then those of the tracers.
void unsatzonmodellklasse::FlushOutputs() {
  if (flowControl_ == 0) return;
  ControlPointOutput& p = controlPoint_;
  if (p.active) {
    AppendControlCellRows(settings_.heat.active > 0);
    // Tracers are numbered from 1, so entry 0 is passed over.
    for (size_t k = 1; k < p.tracers.size(); ++k) AppendControlPointRows(p.tracers[k], 1, 0);
  }
  const bool resizing = grids_.glacierizedCellsOld != nullptr;
  const bool temperatures = settings_.heat.active > 0 && settings_.heat.method > 0;
  for (const char* key : {"QD", "QI", "QB", "GWIN", "GWEX", "Qg", "SB_1_", "SB_2_", "immo", "ROOT", "GWSTAND", "GWN",
                          "INFILT", "MACRO", "SUBSTEPS", "INFEX", "POND", "QDRAIN", "temper"}) {
    const std::string k = key;
    if ((k == "immo" && !resizing) || (k == "temper" && !temperatures)) continue;
    // A statistic that was not made for this run comes back as null and is skipped.
    if (zonalstatistic* s = Statistic(key)) s->FlushRows();
  }
  // The index is held against both the tracer count and the size of the record list, so a list
  // shorter than the count is not overrun.
  for (int32_t k = 1; k <= tracerCount_ && static_cast<size_t>(k) < tracerRecords_.size(); ++k)
    if (tracerRecords_[static_cast<size_t>(k)].statistic) tracerRecords_[static_cast<size_t>(k)].statistic->FlushRows();
}
