// The end of a run: the state section, the water content at the end, the
// last output rows, and the release of everything the soil model made.
#include "core/TextUtilities.h"
#include "unsatzone/unsatzonmodellklasse.h"

// Ends a run of the soil model: first it writes what still needs the grids, then it lets go of
// them. The storage, the water content text and the control cell rows are produced only while
// state_ is 1, but the release does not depend on that. The base class release comes last and also
// runs when flowControl_ is not positive.
void unsatzonmodellklasse::FinishRun(bool routingWroteStorage) {
  if (flowControl_ > 0) {
    const bool wired = state_ == 1;
    if (wired) WriteStorage(routingWroteStorage);
    glacierRecords_.clear();
    std::string text;
    if (wired && controlPoint_.active)
      text += FormatText("(mpi_rank %d) soil water content (control point r=%d c=%d) at model-end: %lf mm\n",
                         instance_, settings_.controlRow, settings_.controlColumn, ControlPointWater());
    if (wired && instance_ == 0) {
      double unglacierized = 0.0, glacierized = 0.0;
      MeanSoilWater(unglacierized, glacierized);
      text += FormatText("mean soil water content for all cells at model-end: %lf m^3/m^2\n",
                         unglacierized + glacierized);
      text += FormatText(
          "mean soil water content for unglacierized or only partly unglacierized cells at model-end: %lf m^3/m^2\n",
          unglacierized);
      text += FormatText("mean soil water content for partly or completely glacierized cells at model-end: %lf "
                         "m^3/m^2\n",
                         glacierized);
    }
    if (!text.empty() && !AppendModelLog(text))
      *log_ << "WARNING: error opening log-file " << ModelLogName() << DiagnosticsLog::kEndMarker;
    FinishTracers();
    if (controlPoint_.active && wired)
      AppendControlCellRows(settings_.heat.active > 0 && settings_.heat.method > 0);
    // Dropped only now, because the log text and the control cell rows above still ask whether the
    // point is active.
    controlPoint_ = ControlPointOutput{};
    // Writers must be finished before the clear destroys their entries; an entry may hold no
    // writer.
    for (auto& [key, statistic] : statistics_)
      if (statistic.writer) statistic.writer->Finish();
    statistics_.clear();
    FreeOwnGrids(true);
    grids_ = SoilGrids{};
    flowTimes_.Release();
    maxzeit_.clear();
    baseflowRows_.clear();
    subbasinParameters_ = SubbasinParameters{};
  }
  modelobject::Release();
}
