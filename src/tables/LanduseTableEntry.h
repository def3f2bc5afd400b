#pragma once
// One land-use type of the land-use table: code, name, the method by which
// its parameters vary over the year, the fix-point days, one value series per
// vegetation parameter and the scalar keys of the other sub-models. Land-use
// grid cells hold the position of their entry in the table, so sub-models
// index the table with the cell value and call the getters below, also from
// their parallel cell loops (every getter is a plain read).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/DiagnosticsLog.h"
#include "core/memory_handling.h"

class KeyBlockReader;
struct TablePlace;

// The value series of an entry. Element i (1..n) belongs to fix point i,
// element 0 repeats element n for the interpolation across the turn of the
// year. Old-format entries hold rsc, rs_interception and rs_evaporation as
// 14 monthly values instead (1..12, 0 = December, 13 = January).
enum class LanduseSeries : int32_t {
  kRsc = 0,
  kRsInterception,
  kRsEvaporation,
  kAlbedo,
  kLAI,
  kZ0,
  kVCF,
  kRootDepth,
  kAltDep,
  kForcingThreshold,  // "DynamicPhenology_3" only
  kStemDiameter,      // SR_StemDiameter
  kResidueCoverage,   // SR_ResidCovrg
  kNFactor,           // n-factor
  kCount
};

class LanduseTableEntry {
 public:
  static constexpr int32_t kMaxNameLength = 199;
  static constexpr int32_t kNoTillage = -9999;

  enum Method : int32_t {
    kOldFormat = 1,
    kVariableDayCount = 2,
    kDynamicPhenology1 = 3,
    kDynamicPhenology2 = 4,
    kDynamicPhenology3 = 5,
    kDynamicPhenology4 = 6,
  };

  // Bits of the internal-parameter mask.
  enum ParameterBit : int32_t {
    kBitZ0 = 128,
    kBitRootDepth = 64,
    kBitVCF = 32,
    kBitLAI = 16,
    kBitRsInterception = 8,
    kBitRsc = 4,
    kBitRsEvaporation = 2,
    kBitAlbedo = 1,
  };

  LanduseTableEntry();
  explicit LanduseTableEntry(int32_t code);

  // --- reading (failures write their entries and throw code 29)
  // One old-format line: code, name, albedo, twelve monthly canopy
  // resistances, four fix days, four values each of LAI, Z0, VCF and root
  // depth, and with model variant 2 RootDist and HReduDry. A value refused
  // is named in the type's entry with the line (place).
  void ReadOldFormat(DiagnosticsLog& log, std::string_view line, int32_t modelVariant, const TablePlace& place);
  // One method block; block is cut to its part from the first "{" on. A key
  // given twice gets a warning naming its lines from place (where the block
  // begins).
  void ReadKeyValueBlock(DiagnosticsLog& log, std::string& block, std::string_view methodWord,
                         const TablePlace& place);
  void ReadKeyValueBlock(DiagnosticsLog& log, std::string& block, std::string_view methodWord);
  // count numbers of a series key into elements 1..count, element 0 = element
  // count; fewer readable numbers fail (code 29).
  static void ReadKeyList(const KeyBlockReader& block, std::string_view key, std::vector<double>& values,
                          int32_t count);

  // Method number of a method word, 0 for none.
  static int32_t MethodNumber(std::string_view methodWord);

  // --- getters of other sub-models
  const std::string& GetName() const { return name_; }
  int32_t GetCode() const { return code_; }
  void SetCode(int32_t code) { code_ = code; }
  double GetRootDist() const { return rootDist_; }
  double GetHReduDry() const { return hReduDry_; }
  double GetTReduWet() const { return tReduWet_; }
  double GetLimitReduWet() const { return limitReduWet_; }
  double GetIntercepCap() const { return intercepCap_; }
  // count and list (elements 1..count, element 0 = last day - 366, or a
  // single element kNoTillage for a type without tillage).
  void GetSoilTillageDays(int32_t& count, const int32_t*& days) const {
    count = soilTillageCount_;
    days = soilTillage_.data();
  }
  int32_t GetCultivation() const { return cultivation_; }
  double GetCropDistX() const { return cropDistX_; }
  double GetCropDistY() const { return cropDistY_; }
  double GetStricklerCoefficient() const { return stricklerCoefficient_; }
  double GetDragCoefficient() const { return dragCoefficient_; }
  void GetRoughCoeff1(double& a, double& b, double& c) const {
    a = roughCoeff1_[1];
    b = roughCoeff1_[2];
    c = roughCoeff1_[3];
  }
  void GetRoughCoeff2(double& a, double& b, double& c) const {
    a = roughCoeff2_[1];
    b = roughCoeff2_[2];
    c = roughCoeff2_[3];
  }
  double GetNFactorFreezing() const { return nfFreezing_; }
  double GetNFactorThawing() const { return nfThawing_; }

  // --- series and fix points (the evaluators of the year work on these)
  int32_t GetMethod() const { return method_; }
  int32_t GetFixPointCount() const { return fixPointCount_; }
  // Elements 0..n (old format: 0..13 for the three resistances); empty when
  // the entry has no such series.
  const std::vector<double>& Series(LanduseSeries s) const { return series_[static_cast<size_t>(s)]; }
  const std::vector<int32_t>& FixPointDays() const { return fixPointDays_; }
  const std::vector<int32_t>& ShiftedFixPointDays() const { return shiftedFixPointDays_; }
  // -1 for an index outside 0..n.
  int32_t GetFixPointDay(int32_t i) const;
  // 0 outside 0..n.
  double GetAltDep(int32_t i) const;
  // -1 outside 0..n or when the method is not "DynamicPhenology_3".
  double GetForcingThreshold(int32_t i) const;
  const std::array<int32_t, 13>& MonthLengths() const { return monthLengths_; }

  // --- plain accessors of the vegetation and phenology keys
  int32_t GetTStart() const { return tStart_; }
  void SetTStart(int32_t day) { tStart_ = day; }
  int32_t GetDynamicFixPoint() const { return dynamicFixPoint_; }
  double GetStressFactorDynPhen() const { return stressFactorDynPhen_; }
  bool GetPhenologyStartFlag() const { return phenologyStartFlag_; }
  void SetPhenologyStartFlag(bool flag) { phenologyStartFlag_ = flag; }
  int32_t GetInternalParameterMask() const { return internalParameterMask_; }
  void SetInternalParameterMask(int32_t mask) { internalParameterMask_ = mask; }
  const std::string& GetInternalParameterText() const { return internalParameterText_; }
  // True when every given bit is set in the mask.
  bool UsesInternalParameters(int32_t bits) const { return (internalParameterMask_ & bits) == bits; }
  int32_t GetStartVegetationPeriodForBalance() const { return startVegetationPeriodForBalance_; }
  int32_t GetStopVegetationPeriodForBalance() const { return stopVegetationPeriodForBalance_; }
  int32_t GetJDVegetationResetForBalance() const { return jdVegetationResetForBalance_; }
  int32_t GetJDVegetationWriteForBalance() const { return jdVegetationWriteForBalance_; }
  void SetJDVegetationResetForBalance(int32_t day) { jdVegetationResetForBalance_ = day; }
  void SetJDVegetationWriteForBalance(int32_t day) { jdVegetationWriteForBalance_ = day; }

  double GetFStar() const { return fStar_; }
  int32_t GetJDResetTStart() const { return jdResetTStart_; }
  int32_t GetDP1_t1_dorm() const { return dp1T1Dorm_; }
  double GetDP1_T_Bf() const { return dp1TBf_; }
  int32_t GetDP2_t0_dorm() const { return dp2T0Dorm_; }
  int32_t GetDP2_t1_dorm() const { return dp2T1Dorm_; }
  double GetDP2_T_Bc() const { return dp2TBc_; }
  double GetDP2_T_Bf() const { return dp2TBf_; }
  double GetDP2_Par_a() const { return dp2ParA_; }
  double GetDP2_Par_b() const { return dp2ParB_; }
  double GetDP2_Offset_1() const { return dp2Offset1_; }
  double GetDP2_Offset_2() const { return dp2Offset2_; }
  int32_t GetDP4_t0_dorm() const { return dp4T0Dorm_; }
  int32_t GetDP4_t1_dorm() const { return dp4T1Dorm_; }
  double GetDP4_T0() const { return dp4T0_; }
  double GetDP4_T1() const { return dp4T1_; }
  double GetDP4_Par_a() const { return dp4ParA_; }
  double GetDP4_Par_b() const { return dp4ParB_; }
  double GetDP4_T_xylstop() const { return dp4TXylstop_; }
  int32_t GetDP4_t_xs1() const { return dp4TXs1_; }
  int32_t GetDP4_SPSLF() const { return dp4Spslf_; }
  int32_t GetMaxStartJDforDP1() const { return maxStartJDforDP1_; }

  // --- per-cell state of the dynamic phenology, owned by the set-up object
  // ([layer] -> matrix [row][column], CellFixDays [layer] -> stack).
  Matrix3D* GetCellFixDays() const { return cellFixDays_; }
  int32_t GetCellFixDayCount() const { return cellFixDayCount_; }
  void SetCellFixDays(Matrix3D* stacks, int32_t count) {
    cellFixDays_ = stacks;
    cellFixDayCount_ = count;
  }
  Matrix* GetCellStartDay() const { return cellStartDay_; }
  void SetCellStartDay(Matrix* grids) { cellStartDay_ = grids; }
  Matrix* GetCellCriticalForcing() const { return cellCriticalForcing_; }
  void SetCellCriticalForcing(Matrix* grids) { cellCriticalForcing_ = grids; }
  Matrix* GetCellForcingSum() const { return cellForcingSum_; }
  void SetCellForcingSum(Matrix* grids) { cellForcingSum_ = grids; }

 private:
  std::vector<double>& SeriesRef(LanduseSeries s) { return series_[static_cast<size_t>(s)]; }
  void ReadBlockKeys(DiagnosticsLog& log, const KeyBlockReader& keys);
  void ReadInternalParameters(const KeyBlockReader& keys);
  void ReadJulDays(DiagnosticsLog& log, const KeyBlockReader& keys);
  void ReadSoilTillage(const KeyBlockReader& keys);
  void ReadDynamicPhenologyKeys(DiagnosticsLog& log, const KeyBlockReader& keys);
  // Values outside what the relations take (both formats) and the scalar
  // keys of surface routing and transpiration (blocks); throw KeyBlockError.
  void CheckSeriesAndDays() const;
  void CheckBlockScalars() const;
  // One WARNING for each key with a value outside its advised values.
  void WarnAdvisedValues(DiagnosticsLog& log, const KeyBlockReader& keys, const TablePlace& place) const;
  void SetDefaultsAbsentFromOldFormat();
  // The type's entry "landuse table code <code>: some values could not be
  // read" and its text, after the cause where one is known; code 29.
  [[noreturn]] void FailValues(DiagnosticsLog& log, std::string_view text, const std::string& cause = {}) const;

  std::string name_;
  int32_t code_ = 0;
  int32_t method_ = 0;
  int32_t fixPointCount_ = 0;
  int32_t cellFixDayCount_ = 0;
  int32_t startVegetationPeriodForBalance_ = 0;
  int32_t stopVegetationPeriodForBalance_ = 1000;
  int32_t jdVegetationResetForBalance_ = 1;
  int32_t jdVegetationWriteForBalance_ = 0;
  int32_t internalParameterMask_ = 255;
  std::string internalParameterText_ = "11111111";
  Matrix3D* cellFixDays_ = nullptr;
  Matrix* cellStartDay_ = nullptr;
  Matrix* cellCriticalForcing_ = nullptr;
  Matrix* cellForcingSum_ = nullptr;
  int32_t tStart_ = 0;
  int32_t dynamicFixPoint_ = 0;
  std::vector<int32_t> fixPointDays_;
  std::vector<int32_t> shiftedFixPointDays_;
  std::array<std::vector<double>, static_cast<size_t>(LanduseSeries::kCount)> series_;
  double rootDist_ = 0.0;
  double hReduDry_ = 0.0;
  double tReduWet_ = 0.0;
  double limitReduWet_ = 0.0;
  double fStar_ = 0.0;
  int32_t jdResetTStart_ = 0;
  int32_t dp1T1Dorm_ = 0;
  double dp1TBf_ = 0.0;
  int32_t dp2T0Dorm_ = 0;
  int32_t dp2T1Dorm_ = 0;
  double dp2TBc_ = 0.0;
  double dp2TBf_ = 0.0;
  double dp2ParA_ = 0.0;
  double dp2ParB_ = 0.0;
  double dp2Offset1_ = 0.0;
  double dp2Offset2_ = 0.0;
  int32_t dp4T0Dorm_ = 0;
  int32_t dp4T1Dorm_ = 0;
  double dp4T0_ = 0.0;
  double dp4T1_ = 0.0;
  double dp4ParA_ = 0.0;
  double dp4ParB_ = 0.0;
  double dp4TXylstop_ = 0.0;
  int32_t dp4TXs1_ = 0;
  int32_t dp4Spslf_ = 0;
  int32_t maxStartJDforDP1_ = 0;
  bool phenologyStartFlag_ = false;
  double stressFactorDynPhen_ = 0.0;
  double intercepCap_ = -1.0;
  std::vector<int32_t> soilTillage_{kNoTillage};
  int32_t soilTillageCount_ = 0;
  int32_t cultivation_ = 0;
  double cropDistX_ = 0.0;
  double cropDistY_ = 0.0;
  double stricklerCoefficient_ = 0.0;
  double dragCoefficient_ = 0.0;
  // defined from construction on, so no getter ever reads an unset value
  std::vector<double> roughCoeff1_{0.0, 0.0198, 0.712, 0.142};
  std::vector<double> roughCoeff2_{0.0, 0.0198, 0.712, 0.142};
  double nfFreezing_ = -9999.9;
  double nfThawing_ = -9999.9;
  std::array<int32_t, 13> monthLengths_{31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
};
