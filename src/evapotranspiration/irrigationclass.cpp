#include "evapotranspiration/irrigationclass.h"

irrigationclass::irrigationclass(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings)
    : teilmodellklasse(log, section, settings) {
  RefuseWhenActive();
}

ZoneRecord* irrigationclass::GetIrrigationDemand() const {
  return nullptr;
}

void irrigationclass::SetRiverExchange(RiverExchangeRecord* records) {
  riverExchange_ = records;
}

void irrigationclass::SetTotalRunoff(TracerSubbasinTable* table) {
  totalRunoff_ = table;
}

void irrigationclass::LinkSoilTracerStorage() {}

void irrigationclass::SetMaxIrrig(TracerSubbasinTable* fromRivers, TracerSubbasinTable* fromReservoirs) {
  maxIrrigRivers_ = fromRivers;
  maxIrrigReservoirs_ = fromReservoirs;
}

void irrigationclass::SetRoutingTarget(RoutingTargetTable* targets) {
  routingTarget_ = targets;
}

void irrigationclass::SetAreaShares(SubbasinAreaShares* shares) {
  areaShares_ = shares;
}

void irrigationclass::FlushStatistics() {}
