#pragma once
// Routing of runoff through the channel network.
#include <cstdint>
#include <string>

#include "core/SubmodelLinks.h"
#include "core/teilmodellklasse.h"

class abflussmodellklasse : public teilmodellklasse {
 public:
  abflussmodellklasse(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings);

  void SetTotalRunoff(TracerSubbasinTable* table);
  void InitLakes(bool interceptionFirst);
  void InitialiseNetwork();
  void SetIrrigationDemand(ZoneRecord* demand);
  void SetRiverExchange(RiverExchangeRecord* records);
  void ReadStorageFile(const std::string* fileName, int32_t readMode);
  TracerSubbasinTable* GetMaxIrrig() const;
  TracerSubbasinTable* GetMaxIrrigFromReservoirs() const;
  RoutingTargetTable* GetRoutingTarget() const;
  SubbasinAreaShares* GetAreaShares() const;
  void FlushOutputs();

 private:
  TracerSubbasinTable* totalRunoff_ = nullptr;
  ZoneRecord* irrigationDemand_ = nullptr;
  RiverExchangeRecord* riverExchange_ = nullptr;
};
