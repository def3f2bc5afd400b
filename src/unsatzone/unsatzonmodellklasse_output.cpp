// The control-point files and the flushing of every buffered output.
#include <cstdio>

#include "core/SignalHandling.h"
#include "unsatzone/unsatzonmodellklasse.h"

void unsatzonmodellklasse::AppendControlPointRows(ControlPointBuffer& buffer, int32_t first, int32_t last) {
  const int64_t rows = buffer.FillCount();
  if (rows == 0) return;
  InterruptGuard guard;
  *log_ << "write " << buffer.FileName() << "[end-entry]";
  std::FILE* file = std::fopen(buffer.FileName().c_str(), "a+");
  if (file == nullptr) ThrowFatal(*log_, kAppendFile, "\nerror opening file ", buffer.FileName());
  const int32_t to = last == 0 ? layers_ : last;
  bool written = true;
  for (int64_t i = 1; i <= rows; ++i) {
    const StepDate& d = buffer.DateOf(i);
    const double* values = buffer.ValuesOf(i);
    written &= std::fprintf(file, "%ld\t%ld\t%ld\t%ld", static_cast<long>(d.year), static_cast<long>(d.month),
                            static_cast<long>(d.day), static_cast<long>(d.hour)) > 0;
    for (int32_t k = first; k <= to; ++k) written &= std::fprintf(file, "\t%g", values[k]) > 0;
    written &= std::fputc('\n', file) != EOF;
  }
  written &= std::fclose(file) == 0;
  if (!written) WriteError(buffer.FileName(), errc::kWrite);
  *log_ << "(" << static_cast<long long>((8 * layers_ + 32) * rows) << " of "
        << static_cast<long long>(ControlPointBuffer::kBufferBytes) << " buffer-bytes)" << "[end-entry]";
  buffer.Empty();
}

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

void unsatzonmodellklasse::FlushOutputs() {
  if (flowControl_ == 0) return;
  ControlPointOutput& p = controlPoint_;
  if (p.active) {
    AppendControlCellRows(settings_.heat.active > 0);
    for (size_t k = 1; k < p.tracers.size(); ++k) AppendControlPointRows(p.tracers[k], 1, 0);
  }
  const bool resizing = grids_.glacierizedCellsOld != nullptr;
  const bool temperatures = settings_.heat.active > 0 && settings_.heat.method > 0;
  for (const char* key : {"QD", "QI", "QB", "GWIN", "GWEX", "Qg", "SB_1_", "SB_2_", "immo", "ROOT", "GWSTAND", "GWN",
                          "INFILT", "MACRO", "SUBSTEPS", "INFEX", "POND", "QDRAIN", "temper"}) {
    const std::string k = key;
    if ((k == "immo" && !resizing) || (k == "temper" && !temperatures)) continue;
    if (zonalstatistic* s = Statistic(key)) s->FlushRows();
  }
  for (int32_t k = 1; k <= tracerCount_ && static_cast<size_t>(k) < tracerRecords_.size(); ++k)
    if (tracerRecords_[static_cast<size_t>(k)].statistic) tracerRecords_[static_cast<size_t>(k)].statistic->FlushRows();
}
