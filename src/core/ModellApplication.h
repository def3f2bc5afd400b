#pragma once
// One model run: one control file, one time range, one set of model objects.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/DiagnosticsLog.h"
#include "core/GridStore.h"
#include "core/memory_handling.h"
#include "io/StatisticsTable.h"
#include "setup/ModelSettings.h"

class defaultini;

struct DumpOptions {
  bool dumpMode = false;
  bool closeAfterDump = false;
  bool repairAfterDump = false;
  int64_t maxDumpFiles = 0;
};

class ModellApplication : public memory_handling {
 public:
  // Cancel request values.
  static constexpr int32_t kContinue = 0;
  static constexpr int32_t kInterruptPending = 1;
  static constexpr int32_t kStopNow = 2;
  static constexpr int32_t kFlushAndContinue = 3;
  static constexpr int32_t kFinishing = 99;

  ModellApplication();
  ~ModellApplication() override;
  ModellApplication(const ModellApplication&) = delete;
  ModellApplication& operator=(const ModellApplication&) = delete;

  void init(DiagnosticsLog* log, int argc, char** argv, int index);
  virtual int32_t run();
  virtual void ClearMemory();

  // Async-signal-safe: sets the request to "interrupt pending" when none is;
  // true when it did.
  bool RequestCancel() noexcept;
  // Async-signal-safe: marks the floating-point error; true when newly set.
  bool FlagFloatingPointError() noexcept;

  int32_t CancelRequest() const noexcept { return cancelRequest_.load(); }
  void SetCancelRequest(int32_t value) noexcept { cancelRequest_.store(value); }
  int32_t FloatingPointError() const noexcept { return floatingPointError_.load(); }
  const DumpOptions& Dump() const { return dump_; }
  const std::string& ControlFileName() const { return controlFileName_; }
  const ModelSettings& Settings() const { return settings_; }
  GridStore* Store() const { return store_.get(); }
  defaultini* Setup() const { return setup_.get(); }

  // Scans every argument for the dump options; fails with 1061.
  static DumpOptions ReadDumpOptions(DiagnosticsLog& log, int argc, char** argv);

 private:
  int32_t initialised_ = 0;
  std::atomic<int32_t> cancelRequest_{0};
  std::atomic<int32_t> floatingPointError_{0};
  static_assert(std::atomic<int32_t>::is_always_lock_free);
  std::string controlFileName_;
  DumpOptions dump_;
  std::unique_ptr<GridStore> store_;
  std::unique_ptr<StatisticsTable> statistics_;
  std::unique_ptr<defaultini> setup_;
  ModelSettings settings_;
  int32_t spinUp_ = 0;
  int32_t temperaturePreSpinUp_ = 0;
  int32_t repeatCount_ = 0;
};
