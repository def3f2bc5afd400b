#include "meteo/precicorrclass.h"

precicorrclass::precicorrclass(DiagnosticsLog& log, const ModelSettings& settings, GridStore* store)
    : modelobject(log, settings.controlFileName, settings.writeAsciiGrids, settings.writeDoubleGrids,
                  settings.writeNetcdfGrids, settings.initialStateDir, settings.outputDir) {
  name_ = "precipitation_correction";
  store_ = store;
  SetGeometry(settings.geometry);
  SetRowBand(settings.firstRow, settings.lastRow);
  if (!OpenControlFile()) ThrowFatal(*log_, errc::kControlOpen, "error opening ", controlFileName_);
  FindSection("[precipitation_correction]", true);
  ReadValue(switch_, "do_it fuer " + name_);
  ReadValue(thresholdTemperature_, "Grenztemperatur fuer " + name_);
  ReadValue(rainConstant_, "Konstante Regen fuer " + name_);
  ReadValue(rainSlope_, "Anstieg Regen fuer " + name_);
  ReadValue(snowConstant_, "Konstante Schnee fuer " + name_);
  ReadValue(snowSlope_, "Anstieg Schnee fuer " + name_);
  control_.Close();
  if (switch_ != 0)
    ThrowFatal(*log_, errc::kValueMissing, "[precipitation_correction]: the precipitation correction",
               " is not available in this version of Kavro; set its switch to 0");
}
