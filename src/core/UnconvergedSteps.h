#pragma once
// The steps of a run in which an iterative solver stopped at its most
// iterations without reaching its error bound: counted as the run goes and
// told in one WARNING when it ends, so that a solver that never converges
// does not fill the log with an entry per step. Called on the main thread,
// outside parallel regions.
#include <cstdint>
#include <string>

#include "base/StepDate.h"
#include "core/DiagnosticsLog.h"

class UnconvergedSteps {
 public:
  // The solve of the step `date` stopped with `error` left above its bound
  // (and `other` left by a second iteration of the same solver, whose bound
  // is its own); several solves of one step (sub-steps, layers) count as one
  // step.
  void Note(const StepDate& date, double error, double other = 0.0);
  int64_t Count() const { return count_; }
  const StepDate& First() const { return first_; }
  double LargestError() const { return largest_; }
  double LargestOther() const { return largestOther_; }

  // What the WARNING says of the solver.
  struct Solver {
    std::string who;          // the sub-model
    std::string what;         // the iteration
    std::string most;         // its line of most iterations
    int32_t iterations = 0;   // its value
    std::string bound;        // its line of the error bound
    double error = 0.0;       // its value
    std::string unit;         // of the errors
    std::string advice;       // what stands and what to change
  };
  // One WARNING when a step was noted: "<who>: <what> stopped at its most
  // iterations (<most>, <n>) above <bound> of <error> <unit> in <count> steps
  // of the run, the first <date>; the largest error left was <e> <unit>
  // (<advice>)"; where the solver has a second iteration, "... was <e>
  // <unit><of> and <o><other> (<advice>)", each of the two where it was left
  // (of: what the first errors are of, other: what the second's are of, with
  // its bound). Told once: a later call writes nothing.
  void Report(DiagnosticsLog& log, const Solver& solver, const std::string& of = {}, const std::string& other = {});

 private:
  int64_t count_ = 0;
  StepDate first_, last_;
  double largest_ = 0.0, largestOther_ = 0.0;
  bool reported_ = false;
};
