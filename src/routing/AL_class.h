#pragma once
// An abstraction of a routing sub-basin (one AL element of its description).
// Its mode decides where the water goes and how much is taken: to an
// internal inflow elsewhere in the network ("intern", "intern_with_rule",
// "intern_with_rule_from_reservoir"), out of the model into a result file
// ("extern", "extern_with_rule"), or as a dated file prescribes
// ("from_file"). The amount follows a threshold, a fraction and a maximum,
// the file, or a rule table ("[abstraction_rule_abstraction_<number>]").
//
// Single-threaded: the routing runs on the main thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/ControlFileReader.h"
#include "base/StepDate.h"
#include "io/TimeSeriesReader.h"
#include "routing/ChannelRouting.h"
#include "routing/ResultRowBuffer.h"
#include "routing/RoutingContext.h"
#include "routing/RoutingDescriptionText.h"
#include "routing/RoutingTables.h"
#include "routing/RuleTable.h"

class AL_class {
 public:
  static constexpr int32_t kIntern = 3;
  static constexpr int32_t kExtern = 4;
  static constexpr int32_t kFromFile = 5;
  static constexpr int32_t kInternWithRule = 6;
  static constexpr int32_t kExternWithRule = 7;
  static constexpr int32_t kFromReservoir = 8;  // "intern_with_rule_from_reservoir"

  static constexpr int32_t kRuleSection = 34;
  static constexpr int32_t kRecordDate = 36;
  static constexpr int32_t kFileOpen = 37;
  static constexpr int32_t kFileSearch = 38;
  static constexpr int32_t kFileEnd = 39;
  static constexpr int32_t kUnknownMode = 44;

  AL_class() = default;
  AL_class(AL_class&&) = default;
  AL_class& operator=(AL_class&&) = default;

  // --- set-up
  // area [km2] and factor of the routing sub-basin; its effective area is area/factor.
  void AttachContext(const RoutingContext& context, int32_t routingCode, double area, double factor);
  // The element's mode and values from the stream position just after its
  // number; "from_file" opens its input at the start date, the modes with a
  // result file create it.
  void ReadParameters(int32_t number, DescriptionCursor& stream, const StepDate& start);
  // Modes with a rule: "[abstraction_rule_abstraction_<number>]" (code 34 when missing).
  void ReadRules(ControlFileReader& file);
  // The routing sub-basin's area taken from the zone grid: depths converted
  // from m3/s follow it.
  void SetArea(double area);
  // Pairs an internal abstraction with the inflow it feeds: the index of the
  // inflow's routing sub-basin, of its first tributary (0: none, then no
  // flow array) and that routing sub-basin's area [km2].
  void LinkInflow(int32_t inflowSubbasin, int32_t firstTributary, double area, double factor, double sameArea,
                  const FlowArray* firstTributaryFlow);

  // --- every step
  // Amount [mm per step over the effective area] taken from what is
  // available (mm) after the earlier abstractions of the step (taken, which
  // grows by the amount); never negative. Not for mode 8.
  double Abstract(const RoutingTables& tables, double& taken, double available, const StepDate& date);
  // Rule of modes 6 and 7 for the available rate [m3/s], as mm per step.
  double RuleAmount(const RoutingTables& tables, const StepDate& date, double availableRate) const;
  // Rule of mode 8 for the reservoir's volume [m3], as a rate [m3/s].
  double EvaluateRules(const StepDate& date, double volume) const;
  // values: the rate [m3/s] and the tracer concentrations (modes 4, 5, 7).
  void AppendOutputRow(const StepDate& date, const double* values);
  void FlushOutput(int32_t flag);
  // A new pass of a spin-up: "from_file" reads its input from the start date again.
  void RewindInput();

  // --- read access
  int32_t Number() const { return number_; }
  int32_t Mode() const { return mode_; }
  bool IsInternal() const { return mode_ == kIntern || mode_ == kInternWithRule || mode_ == kFromReservoir; }
  bool WritesFile() const { return mode_ == kExtern || mode_ == kFromFile || mode_ == kExternWithRule; }
  bool Linked() const { return inflowSubbasin_ > 0; }
  bool Connected() const { return inflowSubbasin_ > 0 && firstTributary_ > 0; }
  int32_t InflowSubbasin() const { return inflowSubbasin_; }
  // mode 8: the rate [m3/s] its reservoirs gave it in the step
  double Rate() const { return rate_; }
  void SetRate(double rate) { rate_ = rate; }
  double Threshold() const { return threshold_; }
  double Fraction() const { return fraction_; }
  double Maximum() const { return maximum_; }
  double Area() const { return area_; }
  const RuleTable& Rules() const { return rules_; }
  const std::string& ResultFile() const { return resultFile_; }
  const ResultRowBuffer& Buffer() const { return buffer_; }

 private:
  void OpenInput(const StepDate& start);
  double EffectiveArea() const { return area_ / factor_; }
  // The connected routing sub-basin's first tributary discharge [m3/s] caps
  // the rule's amount by the target capacity of column c.
  double CapByTarget(double amount, int32_t c, double tributaryRate) const;

  const RoutingContext* context_ = nullptr;
  DiagnosticsLog* log_ = nullptr;
  int32_t tracerCount_ = 0;
  int32_t routingCode_ = 0;
  int32_t number_ = 0;
  int32_t mode_ = 0;
  double threshold_ = 0.0;  // t [mm per step]
  double fraction_ = 0.0;   // f
  double maximum_ = 0.0;    // M [mm per step]
  bool convertedFromRate_ = false;
  double area_ = 0.0;
  double factor_ = 1.0;
  double rate_ = 0.0;
  std::string inputFile_;
  int32_t inputColumn_ = 0;
  std::unique_ptr<TimeSeriesReader> input_;
  std::string resultFile_;
  ResultRowBuffer buffer_;
  RuleTable rules_;
  // the internal inflow it feeds
  int32_t inflowSubbasin_ = -1;
  int32_t firstTributary_ = 0;
  double connectedArea_ = 0.0;
  const FlowArray* firstTributaryFlow_ = nullptr;
};
