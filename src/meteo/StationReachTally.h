#pragma once
// The cells of an interpolated variable that had no station within the
// maximum distance: counted step by step and told in one WARNING when the
// run ends, so that a distance typed in the wrong unit (km for m) does not
// write an entry for every cell of every step. Called on the main thread,
// outside parallel regions; the counts come from sums over the cells, so
// they do not depend on the number of threads.
#include <cstdint>
#include <functional>
#include <string>

#include "base/StepDate.h"
#include "core/DiagnosticsLog.h"

class StationReachTally {
 public:
  struct Cell {
    int32_t row = 0, column = 0;
    double x = 0.0, y = 0.0;  // as the interpolation measures its distances
  };

  // A step interpolated.
  void CountStep() { ++steps_; }
  // Of the `cells` of the step `date`, `none` got no value and `alone` took
  // the elevation regression alone, for want of a station within reach;
  // first(noValue) gives the first of them in row order (of those without a
  // value only), asked for once each.
  void Note(const StepDate& date, int64_t none, int64_t alone, int64_t cells,
            const std::function<Cell(bool noValue)>& first);

  int64_t Steps() const { return steps_; }
  int64_t StepsWithout() const { return stepsWithout_; }
  int64_t WholeSteps() const { return wholeSteps_; }
  int64_t NoValueCells() const { return none_; }
  int64_t RegressionCells() const { return alone_; }

  // What the WARNING says of the variable.
  struct Subject {
    std::string name;      // the variable
    bool warn = false;     // the station warning switch, for a method that reports such cells
    bool oneBlank = false; // the blend with a regression writes "WARNING: at x=", the others "WARNING:  at x="
    std::string distance;  // "50 (run.ini, line 49)": the maximum distance as written and its line; "" none
    double nodata = 0.0;   // the grid's nodata value, which a cell without a value holds
  };
  // With the switch on, when a cell went without a station: "WARNING:  at
  // x=<x>, y=<y> no station within the specified search radius! <name>:
  // ..." naming the cells and steps, the first of them, the value they got
  // and the steps without a station for any cell. With the switch off, only
  // cells that got no value: the same counts without that text. Told once.
  void Report(DiagnosticsLog& log, const Subject& subject);
  // The cells are told elsewhere (the FATAL entry that ended the run on them): no WARNING.
  void Told() { reported_ = true; }

 private:
  int64_t steps_ = 0, stepsWithout_ = 0, wholeSteps_ = 0, none_ = 0, alone_ = 0;
  int64_t noneSteps_ = 0;       // steps with a cell that got no value
  int64_t wholeNoneSteps_ = 0;  // steps in which no cell got a value
  StepDate first_, firstNone_;
  Cell firstCell_, firstNoneCell_;
  bool reported_ = false;
};
