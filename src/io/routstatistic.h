#pragma once
// Routed discharge per sub-basin: the rows of a zonal statistic without a
// total column, a second table entry through which the routing publishes
// the observed discharge, and goodness-of-fit tables at the end of the run.
#include <cstdint>
#include <string>
#include <vector>

#include "io/zonalstatistic.h"

class routstatistic : public zonalstatistic {
 public:
  static constexpr int32_t kShifts = 21;  // time shifts -10 .. +10
  static constexpr double kUndefined = -9999.0;

  // headerValues (from index 1, one per sub-basin, owned by the caller) go
  // into the third header line; the other arguments are the base's.
  routstatistic(uint32_t& errorCode, DiagnosticsLog& log, Matrix weights, int32_t weightRows, int32_t weightCols,
                ZoneRecord* records, const double* headerValues, int32_t zoneCount, int32_t code,
                int32_t precision, std::string& fileName, const std::string* outputDir, int32_t listedCount = 0,
                const int32_t* listedCodes = nullptr);

  // Index of the observed entry, 0 when it was not registered or the
  // statistic is off.
  int32_t WriteHeader(const std::string& description, const std::string& module, StatisticsTable& table,
                      int32_t size) override;
  void Finish() override;
  // linear[k] and logarithmic[k] belong to the shift k - 10; sub-basin j
  // keeps its six sums (pairs, sum and square sum of routed - observed,
  // observations, sum and square sum of observed) at 6j .. 6j + 5.
  virtual void WriteFitTables(const double* const linear[kShifts], const double* const logarithmic[kShifts]);
  // The step's end, in place of EndStep.
  virtual void StoreDischargeRow(const StepDate& date);

  int64_t ObservedColumnCount() const { return observedColumnCount_; }
  double* ObservedValues() { return observedValues_.data(); }

  // Nash-Sutcliffe form of R-square and its bias-free variant from one
  // sub-basin's six sums; kUndefined where too few observations or pairs,
  // or observations without variance, leave the measure undefined.
  static double RSquare(const double* sums);
  static double CoefficientOfVariation(const double* sums);

 private:
  // Sub-basin record of each value column (1-based), as the rows hold them;
  // found once, so that storing a row allocates nothing.
  const std::vector<int32_t>& ValueColumns() const { return valueColumns_; }
  void FindValueColumns();

  const double* headerValues_ = nullptr;
  std::vector<int32_t> valueColumns_;
  int64_t observedColumnCount_ = 0;
  std::vector<double> observedValues_, observedAccumulator_, observedFractions_;
  std::vector<uint64_t> observedCodes_;
  std::string observedName_ = "observed Runoff";
};
