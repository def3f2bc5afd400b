#pragma once
// Rule-based irrigation from groundwater and rivers.
#include <cstdint>
#include <string>

#include "core/SubmodelLinks.h"
#include "core/teilmodellklasse.h"

class irrigationclass : public teilmodellklasse {
 public:
  irrigationclass(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings);

  ZoneRecord* GetIrrigationDemand() const;
  void SetRiverExchange(RiverExchangeRecord* records);
  void SetTotalRunoff(TracerSubbasinTable* table);
  void LinkSoilTracerStorage();
  void SetMaxIrrig(TracerSubbasinTable* fromRivers, TracerSubbasinTable* fromReservoirs);
  void SetRoutingTarget(RoutingTargetTable* targets);
  void SetAreaShares(SubbasinAreaShares* shares);
  void FlushStatistics();

 private:
  RiverExchangeRecord* riverExchange_ = nullptr;
  TracerSubbasinTable* totalRunoff_ = nullptr;
  TracerSubbasinTable* maxIrrigRivers_ = nullptr;
  TracerSubbasinTable* maxIrrigReservoirs_ = nullptr;
  RoutingTargetTable* routingTarget_ = nullptr;
  SubbasinAreaShares* areaShares_ = nullptr;
};
