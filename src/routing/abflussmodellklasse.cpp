#include "routing/abflussmodellklasse.h"

abflussmodellklasse::abflussmodellklasse(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings)
    : teilmodellklasse(log, section, settings) {
  RefuseWhenActive();
}

void abflussmodellklasse::SetTotalRunoff(TracerSubbasinTable* table) {
  totalRunoff_ = table;
}

void abflussmodellklasse::InitLakes(bool interceptionFirst) {
  (void)interceptionFirst;
}

void abflussmodellklasse::InitialiseNetwork() {}

void abflussmodellklasse::SetIrrigationDemand(ZoneRecord* demand) {
  irrigationDemand_ = demand;
}

void abflussmodellklasse::SetRiverExchange(RiverExchangeRecord* records) {
  riverExchange_ = records;
}

void abflussmodellklasse::ReadStorageFile(const std::string* fileName, int32_t readMode) {
  (void)fileName;
  (void)readMode;
}

TracerSubbasinTable* abflussmodellklasse::GetMaxIrrig() const {
  return nullptr;
}

TracerSubbasinTable* abflussmodellklasse::GetMaxIrrigFromReservoirs() const {
  return nullptr;
}

RoutingTargetTable* abflussmodellklasse::GetRoutingTarget() const {
  return nullptr;
}

SubbasinAreaShares* abflussmodellklasse::GetAreaShares() const {
  return nullptr;
}

void abflussmodellklasse::FlushOutputs() {}
