#pragma once
// Failures travel as integer error codes; the routine that fails writes one
// FATAL entry first (core/ModelError.h), every level above may add its own
// line and rethrow.
#include <exception>
#include <string>

class ModelError : public std::exception {
 public:
  explicit ModelError(int code) : code_(code), text_("Kavro error code " + std::to_string(code)) {}
  int code() const noexcept { return code_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  int code_;
  std::string text_;
};

// Codes that several subsystems raise.
namespace errc {
inline constexpr int kNoControlFile = 2;
inline constexpr int kMatrix = 1;
inline constexpr int kLogOpen = 5;
inline constexpr int kControlClose = 11;
inline constexpr int kGridStoreFull = 12;
inline constexpr int kValueMissing = 17;
inline constexpr int kWrite = 18;
inline constexpr int kRead = 19;
inline constexpr int kGridOpen = 21;
inline constexpr int kGridFormat = 22;
inline constexpr int kGridClose = 23;
inline constexpr int kGeometry = 24;
inline constexpr int kHole = 25;
inline constexpr int kOutputCreate = 26;
inline constexpr int kOutputClose = 27;
inline constexpr int kControlOpen = 28;
inline constexpr int kGridMissing = 33;
// a sub-model reached a grid of another that its declarations do not list:
// a programming error
inline constexpr int kUndeclaredInput = 67;
inline constexpr int kMemory = 81;
inline constexpr int kCancelNoSave = 98;
inline constexpr int kCancelSaved = 99;
// a run whose water balance does not close within its bound: it ran to its end and wrote every output and
// state, but they hold water made or lost
inline constexpr int kBalanceFails = 198;
inline constexpr int kConstructor = 103;
// a value no catchment can have (not a number, infinite) in a storage, flux or state
inline constexpr int kImpossibleValue = 199;
inline constexpr int kDiagnosticsFile = 320;
}  // namespace errc
