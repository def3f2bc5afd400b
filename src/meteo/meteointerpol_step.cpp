// The per-step entry of an interpolation object: the cell values of its
// method, their post-processing and the zonal statistics of the step.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <iomanip>

#include "core/CoreGridNames.h"
#include "core/Parallel.h"
#include "io/zonalstatistic.h"
#include "meteo/meteointerpol.h"

namespace {

// Month k of the scenario table counted cyclically: 0 is December, 13 January.
int32_t CyclicMonth(int64_t k) {
  // The remainder in C++ keeps the sign of the dividend, so 12 is added before the second one: k =
  // 0 gives -1, then 11, then month 12; k = 13 gives 0, then month 1.
  const int64_t m = ((k - 1) % 12 + 12) % 12 + 1;
  return static_cast<int32_t>(m);
}

}  // namespace

// Only compares: date_ has to stand at the record of this step already, and a difference in year,
// month, day or hour ends the run before any cell is computed.
void meteointerpol::InterpolateStep(const StepDate& date) {
  // every variable has to deliver the record of the step the first one gives
  if (date.year != date_.year || date.month != date_.month || date.day != date_.day || date.hour != date_.hour)
    ThrowFatal(
        *log_, kDateMismatch,
        "-----------------------------------------------------------------------------\nerror in date columns of ",
        name_, "\n\nfirst Meteo data set (this is the set from which data is get:\n", date.day, ".", date.month, ".",
        date.year, " ", date.hour, ". h\n\nbut in ", name_, ":\n", date_.day, ".", date_.month, ".", date_.year, " ",
        date_.hour, ". h\n\n-----------------------------------------------------------------------------\n");
  ComputeStep(date);
}

// Runs one step in a fixed order: cells and kernels first, then the step's scenario and grid
// input, then the mode, the cell loop and the statistics. InterpolateStep enters here once the
// dates agree.
void meteointerpol::ComputeStep(const StepDate& date) {
  // The kernels are attached to cells_ and the marks in missing_ are sized by it, so this comes
  // before everything that works on cells.
  EnsureCells();
  AttachKernels();
  WriteProgressLine(date);
  // PostProcess reads the scenario value inside the cell loop, so the day's column or the month's
  // grid must be in place before ComputeMode.
  if (section_.szenUse == 1) UpdateScenarios(date.day, date.month);
  // The grid goes straight into result_, where the kGrid branch of ComputeCells picks up each cell
  // and overwrites it in place.
  if (section_.method == 9) ReadStepGrid();
  double constant = 0.0;
  StepMode mode = ChooseStepMode(constant);

  // Without any valid input the inputs of the last valid step make the grid
  // again: nodata would pass for a value in every sub-model that reads it,
  // and that grid itself may have been changed in place since.
  const bool hold = mode == StepMode::kMissing || mode == StepMode::kNoRegression;
  // holding_ is set by KeepInput after a step with valid input; until then there is nothing to
  // fall back on and the run ends.
  if (hold) {
    const char* what = mode == StepMode::kMissing ? "station value" : "regression";
    if (!holding_)
      ThrowFatal(*log_, kNoPreviousGrid, "no valid ", what, " for ", name_, " at ", date.day, ".", date.month, ".",
                 date.year, " ", date.hour, ". h, the first step: there is no earlier valid grid of ", name_, " to hold");
    *log_ << "WARNING: no valid " << what << " for " << name_ << " at " << date.day << "." << date.month << "." << date.year << " "
          << date.hour << ". h: " << name_ << " holds its last valid grid, of " << heldDate_.day << "." << heldDate_.month
          << "." << heldDate_.year << " " << heldDate_.hour << ". h"
          << DiagnosticsLog::kEndMarker;
    // Brings the last valid input into stations_ and the regression, and parks the step's own
    // input in its place. The mode must then be chosen again, because ChooseStepMode also loads
    // the kernels with the values it finds.
    SwapHeldInput();
    mode = ChooseStepMode(constant);
  }

  reach_.CountStep();
  statistic_->BeginStep();
  // ComputeCells sets this again if it has summed the zones itself; otherwise AddStatistics makes
  // the sums.
  sumsOfStep_ = false;
  const int64_t missing = ComputeMode(mode, constant);
  if (hold) {
    // The second swap restores both sides, so after three missing steps in a row the held input is
    // still that of the same valid step. KeepInput is left out here for the same reason: it would
    // move heldDate_ on.
    SwapHeldInput();
  } else {
    // Runs after the computation, so only input that has produced a grid is kept for later steps.
    KeepInput(date);
    NoteMissingCells(mode, missing, date);
  }
  // before the statistics: a zone of such cells has no value to show
  RefuseCellsWithoutValue(missing, date);
  AddStatistics();
  statistic_->EndStep(date);
}

// Turns the mode known at run time into a template argument, so that the choice is made once per
// step and not in every cell. Returns the number of cells that got no value.
int64_t meteointerpol::ComputeMode(StepMode mode, double constant) {
  switch (mode) {
    case StepMode::kMissing:
    case StepMode::kNoRegression:
      break;  // never computed: the step holds its last valid input
    case StepMode::kConstant:
      return ComputeCells<StepMode::kConstant>(constant);
    case StepMode::kConstantWithinReach:
      return ComputeCells<StepMode::kConstantWithinReach>(constant);
    case StepMode::kIdw:
      return ComputeCells<StepMode::kIdw>(constant);
    case StepMode::kThiessen:
      return ComputeCells<StepMode::kThiessen>(constant);
    case StepMode::kBilinear:
      return ComputeCells<StepMode::kBilinear>(constant);
    case StepMode::kBilinearCombined:
      return ComputeCells<StepMode::kBilinearCombined>(constant);
    case StepMode::kConstantPlusBilinear:
      return ComputeCells<StepMode::kConstantPlusBilinear>(constant);
    case StepMode::kGrid:
      return ComputeCells<StepMode::kGrid>(constant);
    case StepMode::kRegression:
      return ComputeCells<StepMode::kRegression>(constant);
    case StepMode::kRegressionIdw:
      return ComputeCells<StepMode::kRegressionIdw>(constant);
    case StepMode::kConstantRegression:
      return ComputeCells<StepMode::kConstantRegression>(constant);
    case StepMode::kSpline:
      return ComputeCells<StepMode::kSpline>(constant);
    case StepMode::kSplineCombined:
      return ComputeCells<StepMode::kSplineCombined>(constant);
    case StepMode::kConstantPlusSpline:
      return ComputeCells<StepMode::kConstantPlusSpline>(constant);
    case StepMode::kGradient:
      return ComputeCells<StepMode::kGradient>(constant);
  }
  return 0;
}

// The uniform flag is kept together with the values because ChooseStepMode branches on it; values
// held without their flag could be computed by the wrong mode.
void meteointerpol::KeepInput(const StepDate& date) {
  for (int32_t i = 0; i < stationFileCount_; ++i) {
    const StationInput& in = stations_[static_cast<size_t>(i)];
    heldValues_[static_cast<size_t>(i)] = in.values;
    heldUniform_[static_cast<size_t>(i)] = in.uniform;
  }
  heldRegression_ = RegressionOf(1);
  holding_ = true;
  heldDate_ = date;
}

// An exchange, not a copy: calling it twice restores the state before. ComputeStep relies on this
// and calls it in pairs around a held step.
void meteointerpol::SwapHeldInput() {
  for (int32_t i = 0; i < stationFileCount_; ++i) {
    StationInput& in = stations_[static_cast<size_t>(i)];
    in.values.swap(heldValues_[static_cast<size_t>(i)]);
    std::swap(in.uniform, heldUniform_[static_cast<size_t>(i)]);
  }
  // Saved before SetRegression overwrites the parameters of region 1; otherwise the second swap
  // would have nothing to put back.
  const ElevationRegression::Parameters current = RegressionOf(1);
  SetRegression(1, heldRegression_);
  heldRegression_ = current;
}

// Finds or builds the list of computed cells once per object. Objects with an equal key share one
// list through the pool, if there is a pool.
void meteointerpol::EnsureCells() {
  if (cells_) return;
  // An index above 0 means the grid exists. Without it mpiRegions_ stays null and enters the key
  // as null.
  if (mpiRegions_ == nullptr)
    if (const int32_t p = FindGrid(gridname::kMpiRegions, true); p > 0) mpiRegions_ = (*store_)[p].data;
  // The key holds every input that Build is given below. An input added to Build has to be added
  // here too, or an object could be handed cells built from different data.
  const InterpolationCellsPool::Key key{firstRow_, lastRow_, geometry_.nrows, geometry_.ncols, rowExtents_,
                                        zoneGrid_, geometry_.nodata, mpiRegions_, instance_, hruGrid_,
                                        masterHruGrid_, hruList_, zones_};
  if (cellsPool_ != nullptr) cells_ = cellsPool_->Find(key);
  if (!cells_) {
    auto cells = std::make_shared<InterpolationCells>();
    const InterpolationCells::Problem problem =
        cells->Build(key.firstRow, key.lastRow, key.nrows, key.ncols, key.extents, key.zone, key.nodata, key.regions,
                     key.instance, key.units, key.masters, key.list, *zones_);
    // Both problems end the run before the list reaches the pool, so no half-built list can be
    // found by another object.
    switch (problem.kind) {
      case InterpolationCells::Problem::kZoneCode:
        ThrowFatal(*log_, errc::kRead, "zone code ", problem.value, " at row=", problem.row, " and col=",
                   problem.column, " is not in the zone table (interpolation of ", name_, ")");
      case InterpolationCells::Problem::kNoMaster:
        ThrowFatal(*log_, kNoMasterCell, "hydrologic response unit ", problem.value, " at row=", problem.row,
                   " and col=", problem.column, " has no master cell (interpolation of ", name_, ")");
      case InterpolationCells::Problem::kNone:
        break;
    }
    if (cellsPool_ != nullptr) cellsPool_->Add(key, cells);
    cells_ = std::move(cells);
  }
  // One mark per cell slot, owned by this object even where the cell list is shared: 0 for a
  // value, 1 for none, 2 for a blended cell that got the regression alone.
  missing_.assign(static_cast<size_t>(cells_->Count()), 0);
}

// Prepares once what depends on cell positions and not on the step's values. Needs cells_ from
// EnsureCells; the values follow in every step through ChooseStepMode.
void meteointerpol::AttachKernels() {
  if (kernelsAttached_) return;
  kernelsAttached_ = true;
  const int32_t method = section_.method;
  // inverse-distance weighting on its own, blended with a regression, or where a mesh gives no value
  if (WeighsByDistance())
    for (int32_t i = 0; i < stationFileCount_; ++i)
      idw_[static_cast<size_t>(i)].Attach(*cells_, geometry_.ncols, xGrid_, yGrid_);
  // These two take coordX_ and coordY_, while the distance weighting above and the splines below
  // take xGrid_ and yGrid_; the two pairs are not interchangeable.
  if (method == 4) thiessen_.Attach(*cells_, coordX_, coordY_);
  if (method == 12) lapse_.Attach(*cells_, geometry_.ncols, coordX_, coordY_);
  if ((method == 7 || method == 8) && splines_) {
    // the internal spline cell of every computed cell, in the rotated frame of the mesh
    std::vector<double> xs(static_cast<size_t>(cells_->Count())), ys(xs.size());
    // The coordinates are stored by slot, so that the result of Attach can be looked up with the
    // same slot number in SplineCell.
    for (int32_t r = cells_->FirstRow(); r <= cells_->LastRow(); ++r)
      for (int64_t slot = cells_->RowBegin(r); slot < cells_->RowEnd(r); ++slot) {
        const int32_t c = cells_->Column(slot);
        xs[static_cast<size_t>(slot)] = xGrid_[r][c];
        ys[static_cast<size_t>(slot)] = yGrid_[r][c];
      }
    splineCell_ = splines_->Attach(xs.data(), ys.data(), xs.size());
  }

  // the nearest scenario row of every cell does not change; unrotated
  // coordinates, like those of the rows
  const InterpolationSection& s = section_;
  scenarioRow_.clear();
  // Scenario methods 5 and 6 take their value from a grid cell by cell and need no nearest row;
  // scenarioRow_ then stays empty.
  if (s.szenUse != 1 || s.szenMeth == 5 || s.szenMeth == 6) return;
  scenarioRow_.assign(static_cast<size_t>(cells_->Count()), 0);
  for (int32_t r = cells_->FirstRow(); r <= cells_->LastRow(); ++r)
    for (int64_t slot = cells_->RowBegin(r); slot < cells_->RowEnd(r); ++slot) {
      const int32_t c = cells_->Column(slot);
      // A squared distance: a row farther away than about 3.16e7 coordinate units is not taken,
      // and the cell keeps row 0, meaning none.
      double best = 1e15;
      int32_t nearest = 0;
      for (int32_t k = 1; k <= s.szenNum; ++k) {
        const std::array<double, 16>& row = scenarioTable_[static_cast<size_t>(k)];
        const double dx = row[1] - coordX_[r][c], dy = row[2] - coordY_[r][c];
        const double d2 = dx * dx + dy * dy;
        // With <= the later of two equally distant rows wins: if rows 2 and 5 both lie at a
        // squared distance of 100, the cell takes row 5.
        if (d2 <= best) {
          best = d2;
          nearest = k;
        }
      }
      scenarioRow_[static_cast<size_t>(slot)] = nearest;
    }
}

void meteointerpol::WriteProgressLine(const StepDate& date) {
  // Inside a parallel region several threads could write their parts of the line into the same log
  // at once, so nothing is written there.
  if (omp_in_parallel()) return;
  const int64_t step = static_cast<int64_t>(timeStepHours_);
  // An interval of 1 logs every step, 0 or less logs none, and the test for > 0 also keeps the
  // remainder from dividing by zero. With an interval of 24 and steps of 1 h, the step of hour 23
  // is logged, since 24 % 24 is 0.
  if (logInterval_ != 1 && !(logInterval_ > 0 && (date.hour + step) % logInterval_ == 0)) return;
  *log_ << std::setw(20) << name_ << " " << date.day << "." << date.month << "." << date.year << " " << date.hour
        << ". h ";
  if (section_.szenUse == 1) *log_ << "using scenarios!";
  *log_ << DiagnosticsLog::kEndMarker;
}

// Provides the scenario input of the day for PostProcess: a grid per month for methods 5 and 6,
// otherwise column 15 of each table row.
void meteointerpol::UpdateScenarios(int64_t day, int64_t month) {
  const InterpolationSection& s = section_;
  if (s.szenMeth == 5 || s.szenMeth == 6) {
    // While the month equals scenarioMonth_ the grid in place goes on being used, which spares a
    // file access in every step.
    if (month != scenarioMonth_) LoadScenarioGrid(CyclicMonth(month));
    return;
  }
  // the day's value between the values of the middles of the months
  const int32_t m = CyclicMonth(month);
  const int64_t d = day;
  // Columns 1 and 2 of a row are its coordinates, so January is in column 3 and December in column
  // 14. The cyclic month makes column(13) January again and column(0) December.
  const auto column = [](int64_t k) { return static_cast<size_t>(CyclicMonth(k) + 2); };
  for (int32_t k = 1; k <= s.szenNum; ++k) {
    std::array<double, 16>& row = scenarioTable_[static_cast<size_t>(k)];
    if (d > 15) {
      // In the second half of a month the value moves towards the next month. On 31 January the
      // weights are 15/31 for January and 16/31 for February; they add up to 1.
      const double length = monthLengths_[static_cast<size_t>(m)];
      row[15] = row[column(m)] * static_cast<double>(length - d + 15) / length +
                row[column(m + 1)] * static_cast<double>(d - 15) / length;
    } else {
      // In the first half the span runs from the middle of the previous month, so that month's
      // length counts. On 1 February this gives 15/31 for January and 16/31 for February, the same
      // as the day before, so there is no jump at the turn of the month.
      const double length = monthLengths_[static_cast<size_t>(CyclicMonth(m - 1))];
      row[15] = row[column(m - 1)] * static_cast<double>(16 - d) / length +
                row[column(m)] * static_cast<double>(length - 16 + d) / length;
    }
  }
}

// Takes the grid file named for the step; the name -9999 stands for no grid and falls back on the
// file read last.
void meteointerpol::ReadStepGrid() {
  std::string name = currentGridFile_;
  if (name == "-9999") {
    if (previousGridFile_.empty())
      ThrowFatal(*log_, kNoPreviousGrid,
                 "interpolation method 9 (read from grid) no valid grid name was found (-9999 as input) and no last "
                 "valid grid name present (i.e., simulation starts, when input list file contains -9999 only)");
    // The file is read again although result_ was filled from it before: ComputeCells
    // post-processes in place, and a scaling factor of 2 would act as 4 if the old result were
    // used as input.
    name = previousGridFile_;
  }
  ReadGrid(name, result_, 0, false, false, 0.0, false, true, 0, false);
  previousGridFile_ = name;
}

// Picks the computation from the method and the step's input. It also has effects the cell loop
// needs: it sets stepRegression_, stepReach_ and constant and updates the kernels of the chosen
// mode, so it has to run again whenever the input is exchanged.
meteointerpol::StepMode meteointerpol::ChooseStepMode(double& constant) {
  const int32_t method = section_.method;
  // Null means that no cell is excluded; only the branch for a uniform file may set it.
  stepReach_ = nullptr;
  if (method == 9) return StepMode::kGrid;
  // the regression of the step decides for methods 2 and 10, whatever the stations hold
  stepRegression_ = RegressionOf(1);
  // The one element a[1] decides for the whole parameter set. With a section nodata of 9999, -9999
  // still passes and -10000 fails.
  const bool regression = stepRegression_.a[1] >= -section_.nodata;
  if (method == 2 || method == 10) return regression ? StepMode::kRegression : StepMode::kNoRegression;
  const bool blended = (method == 3 || method == 11) && regression;

  // Station values are counted from 1. The search stops at the first valid one, whose number is
  // enough for the uniform case below.
  StationInput& first = stations_[0];
  int32_t valid = 0;
  for (int32_t k = 1; k <= first.stationCount && valid == 0; ++k)
    if (first.values[static_cast<size_t>(k)] >= -section_.nodata) valid = k;
  // without any station the blend is the regression alone, as where no station is within reach
  if (valid == 0) return blended ? StepMode::kRegression : StepMode::kMissing;
  if (first.uniform) {
    // all valid values are equal: the first of them stands for every station,
    // in the cells the valid stations reach (found before station 1 takes it)
    constant = first.values[static_cast<size_t>(valid)];
    stepReach_ = UniformReach();
    first.values[1] = constant;
    // the terms that do not come from the first file are still added
    switch (method) {
      // The constant replaces only the first file's term, so just the second file's kernel needs
      // the step's values.
      case 6:
        idw_[1].Update(stations_[1].values.data());
        return StepMode::kConstantPlusBilinear;
      case 8:
        idw_[1].Update(stations_[1].values.data());
        InterpolateSplines(1);
        return StepMode::kConstantPlusSpline;
      // Keeps its own mode although all stations agree, because lapse_.CellValue takes the
      // elevation of the cell into account.
      case 12:
        lapse_.Update(first.values.data());
        return StepMode::kGradient;
      default:
        if (blended) return StepMode::kConstantRegression;
        return stepReach_ != nullptr ? StepMode::kConstantWithinReach : StepMode::kConstant;
    }
  }
  switch (method) {
    case 1:
      idw_[0].Update(first.values.data());
      return StepMode::kIdw;
    case 3:
    case 11:
      idw_[0].Update(first.values.data());
      return blended ? StepMode::kRegressionIdw : StepMode::kIdw;
    case 4:
      thiessen_.Update(first.values.data());
      return StepMode::kThiessen;
    case 5:
      idw_[0].Update(first.values.data());
      return StepMode::kBilinear;
    // The distance weighting is updated as well, since SplineCell falls back on it where the
    // splines give no value.
    case 7:
      idw_[0].Update(first.values.data());
      InterpolateSplines(0);
      return StepMode::kSpline;
    case 8:
      for (int32_t i = 0; i < 2; ++i) {
        idw_[static_cast<size_t>(i)].Update(stations_[static_cast<size_t>(i)].values.data());
        InterpolateSplines(i);
      }
      return StepMode::kSplineCombined;
    case 12:
      lapse_.Update(first.values.data());
      return StepMode::kGradient;
    // Method 6 arrives here: both files vary, and the second is multiplied by the elevation.
    default:
      idw_[0].Update(first.values.data());
      idw_[1].Update(stations_[1].values.data());
      return StepMode::kBilinearCombined;
  }
}

// Returns a mark per cell telling whether a valid station reaches it, or null when all cells are
// reached or the method does not weigh by distance. Null lets the caller take the plain constant
// mode.
const uint8_t* meteointerpol::UniformReach() {
  if (!WeighsByDistance()) return nullptr;
  const StationInput& first = stations_[0];
  const double lowest = -section_.nodata;
  const size_t n = static_cast<size_t>(first.stationCount);
  bool changed = uniformReachFor_.size() != n + 1;
  // The 2 equals neither of the two flags, so a fresh list differs from any set of stations.
  // Element 0 is unused, as stations count from 1.
  if (changed) uniformReachFor_.assign(n + 1, 2);
  for (size_t k = 1; k <= n; ++k) {
    const uint8_t valid = first.values[k] >= lowest ? 1 : 0;
    // The loop runs on after the first difference because every flag has to be stored for the
    // comparison in the next step.
    changed = changed || uniformReachFor_[k] != valid;
    uniformReachFor_[k] = valid;
  }
  // Reach depends on which stations are valid and not on the common value, so a uniform series
  // with the same valid stations reuses the marks of the earlier step.
  if (changed) BuildUniformReach();
  return uniformUnreached_ > 0 ? uniformReach_.data() : nullptr;
}

// Marks the cells that would get a value from the valid stations, by the same sources the method
// itself uses: its mesh or splines first, then the distance weighting.
void meteointerpol::BuildUniformReach() {
  const InterpolationCells& cells = *cells_;
  const int32_t method = section_.method;
  const double* values = stations_[0].values.data();
  const double lowest = -section_.nodata;
  idw_[0].Update(values);
  // Comes before the parallel loop, whose threads all query this one kernel through Reaches.
  idw_[0].PrepareReach();
  // where the splines of these valid stations give a value
  if (method == 7 || method == 8) InterpolateSplines(0);
  uniformReach_.resize(static_cast<size_t>(cells.Count()));
  uint8_t* reach = uniformReach_.data();
  int64_t unreached = 0;
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(cells.Count())) reduction(+ : unreached)
  for (int32_t r = cells.FirstRow(); r <= cells.LastRow(); ++r)
    for (int64_t slot = cells.RowBegin(r); slot < cells.RowEnd(r); ++slot) {
      const int32_t c = cells.Column(slot);
      bool reached = false;
      if (method == 5 || method == 6) {
        // Only the return value matters here; the interpolated number itself is thrown away.
        double ignored;
        reached = mesh_.CellValue(slot, values, lowest, ignored);
      } else if (method == 7 || method == 8) {
        const int32_t cell = splineCell_[static_cast<size_t>(slot)];
        // NaN in the spline window marks a cell without a spline value, the same test as in
        // SplineCell.
        reached = cell >= 0 && !std::isnan(splineWindow_[0][static_cast<size_t>(cell)]);
      }
      // elsewhere the inverse-distance weighting decides
      reached = reached || idw_[0].Reaches(r, c, xGrid_[r][c], yGrid_[r][c]);
      // Each thread writes only the slots of its own rows, and the counter is combined by the
      // reduction, so no lock is needed.
      reach[slot] = reached ? 1 : 0;
      unreached += reached ? 0 : 1;
    }
  uniformUnreached_ = unreached;
}

// Evaluates the spline mesh for one station file into that file's window. meshValues_ and
// meshSecond_ are shared work space, so the two files of method 8 have to be done one after the
// other.
void meteointerpol::InterpolateSplines(int32_t file) {
  const StationInput& in = stations_[static_cast<size_t>(file)];
  const std::vector<int32_t>& station = splineMesh_.station;
  // The mesh has its own node order; station[i] gives the station number whose value belongs to
  // node i.
  for (size_t i = 0; i < station.size(); ++i) meshValues_[i] = in.values[static_cast<size_t>(station[i])];
  const double lowest = -section_.nodata;
  // Must precede Interpolate, which reads the meshSecond_ filled here.
  splines_->PrepareColumns(meshValues_.data(), lowest, meshSecond_);
  const TSplines::Problem problem =
      splines_->Interpolate(meshValues_.data(), meshSecond_, lowest, splineWindow_[static_cast<size_t>(file)]);
  // An index of 0 reports that no pair of nodes was in conflict; otherwise equal coordinates are
  // told apart from falling ones in the message.
  if (problem.lo == 0) return;
  const char* what = problem.xLo == problem.xHi ? " for the 1-D-Splineevaluation are the same!"
                                                : " for the 1-D-Splineevaluation are not in rising order!";
  ThrowFatal(*log_, kSplineNodes, "The two input coordinates ", problem.xLo, " (index ", problem.lo, ") \n", "and ",
             problem.xHi, " (index ", problem.hi, ")", what, "\n");
}

// Takes the spline value if the cell has one; a negative cell index or NaN leads to the distance
// weighting of the same file.
double meteointerpol::SplineCell(int32_t file, int64_t slot, int32_t row, int32_t col) const {
  const int32_t cell = splineCell_[static_cast<size_t>(slot)];
  if (cell >= 0) {
    const double value = splineWindow_[static_cast<size_t>(file)][static_cast<size_t>(cell)];
    if (!std::isnan(value)) return value;
  }
  // where the mesh gives no value
  return idw_[static_cast<size_t>(file)].CellValue(slot, row, col, xGrid_[row][col], yGrid_[row][col]);
}

// The cell loop, compiled once per mode. Writes result_ and the marks in missing_, returns the
// cells left without any value, and leaves the blended cells that got the regression alone in
// unreached_, which are not part of the returned count.
template <meteointerpol::StepMode Mode>
int64_t meteointerpol::ComputeCells(double constant) {
  const InterpolationCells& cells = *cells_;
  // Two nodata values are in play: input is valid from the section's negated nodata upwards, while
  // cells without a value are written with the nodata of the grid geometry.
  const double nodata = geometry_.nodata, lowest = -section_.nodata, none = MissingValue();
  const double* first = stations_[0].values.data();
  const ElevationRegression::Parameters& regression = stepRegression_;
  const double fraction = section_.idwFraction;
  // a uniform first file's value, where its valid stations reach the cell
  const uint8_t* reach = stepReach_;
  // Outside the reach this gives the missing value, so the validity tests of the combined and
  // blended modes reject it without a branch of their own.
  const auto uniform = [reach, constant, none](int64_t slot) {
    return reach == nullptr || reach[slot] != 0 ? constant : none;
  };
  uint8_t* missing = missing_.data();
  int64_t count = 0, unreached = 0;
  // two files: the first is the term added, the second the one multiplied by the elevation
  const auto combine = [lowest](double added, double gradient, double elevation, double& value) {
    // Computed even from invalid terms, since the caller drops the value when the result is false.
    // With 12 added, a gradient of -0.006 and an elevation of 500, the value is 9.
    value = added + gradient * elevation;
    return added >= lowest && gradient >= lowest;
  };
  // the zone sums of a block follow its cells in the same loop where they can
  const bool sums = StatisticsWithCells();
  // Three sums for each zone entry. The size is set before the parallel region because the threads
  // write into this array.
  if (sums) zoneSums_.resize(static_cast<size_t>(cells.ZoneEntryCount()) * 3);
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(cells.Count())) reduction(+ : count, unreached)
  for (int32_t b = 0; b < cells.BlockCount(); ++b) {
    for (int32_t r = cells.BlockFirstRow(b); r <= cells.BlockLastRow(b); ++r) {
      double* out = result_[r];
      // Columns that are not computed are overwritten in every step, so nothing from an earlier
      // step or from a grid just read remains in them.
      for (int64_t k = cells.SkippedBegin(r); k < cells.SkippedEnd(r); ++k) out[cells.SkippedColumn(k)] = nodata;
      for (int64_t slot = cells.RowBegin(r); slot < cells.RowEnd(r); ++slot) {
        const int32_t c = cells.Column(slot);
        // a method finding no station gives -N - 1, which fails the test of validity
        double value = none;
        bool valid = false;
        if constexpr (Mode == StepMode::kConstant) {
          value = constant;
          valid = true;
        } else if constexpr (Mode == StepMode::kConstantWithinReach) {
          value = constant;
          valid = reach[slot] != 0;
        } else if constexpr (Mode == StepMode::kIdw) {
          value = idw_[0].CellValue(slot, r, c, xGrid_[r][c], yGrid_[r][c]);
          valid = value >= lowest;
        } else if constexpr (Mode == StepMode::kThiessen) {
          value = thiessen_.CellValue(slot, first);
          valid = value >= lowest;
        } else if constexpr (Mode == StepMode::kBilinear) {
          value = BilinearCell(0, slot, r, c);
          valid = value >= lowest;
        } else if constexpr (Mode == StepMode::kBilinearCombined || Mode == StepMode::kConstantPlusBilinear) {
          valid = combine(Mode == StepMode::kConstantPlusBilinear ? uniform(slot) : BilinearCell(0, slot, r, c),
                          BilinearCell(1, slot, r, c), elevation_[r][c], value);
        } else if constexpr (Mode == StepMode::kGrid) {
          // a hole of the grid read stays a hole
          value = out[c];
          // The comparison of the value with itself is false for NaN, so NaN in the grid read
          // counts as a hole as well.
          valid = value != nodata && value == value;
        } else if constexpr (Mode == StepMode::kRegression) {
          value = ElevationRegression::Value(regression, section_.nodata, nodata, coordX_[r][c], coordY_[r][c],
                                             elevation_[r][c]);
          valid = true;
        } else if constexpr (Mode == StepMode::kRegressionIdw || Mode == StepMode::kConstantRegression) {
          const double fitted = ElevationRegression::Value(regression, section_.nodata, nodata, coordX_[r][c],
                                                           coordY_[r][c], elevation_[r][c]);
          const double near = Mode == StepMode::kConstantRegression
                                  ? uniform(slot)
                                  : idw_[0].CellValue(slot, r, c, xGrid_[r][c], yGrid_[r][c]);
          valid = true;
          if (near >= lowest) {
            // With a fraction of 0.75, a station value of 4 and a regression value of 8, the cell
            // gets 3 + 2 = 5.
            value = fraction * near + (1.0 - fraction) * fitted;
          } else {
            // no station within reach: the regression alone
            value = fitted;
            // Mark 2 keeps the cell in the statistics and out of the refusal of cells without a
            // value, both of which look for mark 1.
            missing[slot] = 2;
            ++unreached;
            out[c] = PostProcess(value, r, c, slot);
            // Leaves before the common end of the loop, where the mark would be set back to 0.
            continue;
          }
        } else if constexpr (Mode == StepMode::kSpline) {
          value = SplineCell(0, slot, r, c);
          valid = value >= lowest;
        } else if constexpr (Mode == StepMode::kSplineCombined || Mode == StepMode::kConstantPlusSpline) {
          valid = combine(Mode == StepMode::kConstantPlusSpline ? uniform(slot) : SplineCell(0, slot, r, c),
                          SplineCell(1, slot, r, c), elevation_[r][c], value);
        } else if constexpr (Mode == StepMode::kGradient) {
          value = lapse_.CellValue(slot, first, elevation_[r][c]);
          // Validity comes from whether a station was found for the cell, not from the size of the
          // value as in most other modes.
          valid = lapse_.NearestStation(slot) > 0;
        }
        if (!valid) {
          out[c] = nodata;
          missing[slot] = 1;
          ++count;
          continue;
        }
        // The marks outlast the step, so a cell that was missing before has to be cleared here.
        missing[slot] = 0;
        out[c] = PostProcess(value, r, c, slot);
      }
    }
    // Reads result_ and missing_ of the rows just finished. A response unit member whose master
    // lies in a block not yet computed would copy an old value, so sums may be true only where
    // this cannot happen.
    if (sums) SumStatisticsOfBlock(b);
  }
  unreached_ = unreached;
  sumsOfStep_ = sums;
  return count;
}

// The order matters: scaling and limits first, then the scenario, then the scaling grid. The
// limits are not applied again, so the later factors work on the limited value and can lead beyond
// it.
double meteointerpol::PostProcess(double value, int32_t row, int32_t col, int64_t slot) const {
  const InterpolationSection& s = section_;
  value = s.ScaledWithinLimits(value);
  if (s.szenUse == 1) {
    double scenario;
    if (s.szenMeth == 5 || s.szenMeth == 6) {
      scenario = scenarioGrid_[row][col];
    } else {
      const int32_t k = scenarioRow_[static_cast<size_t>(slot)];
      scenario = k > 0 ? scenarioTable_[static_cast<size_t>(k)][15] : 0.0;
    }
    // Methods 1 and 6 add the scenario value, the others multiply by it; of the two that use a
    // grid, 5 multiplies and 6 adds.
    if (s.szenMeth == 1 || s.szenMeth == 6)
      value += scenario;
    else
      value *= scenario;
  }
  if (scalingGrid_ != nullptr) value *= scalingGrid_[row][col];
  return value;
}

// Searches by row and slot in one thread after the cell loop, so the cell named does not depend on
// how the threads shared the rows. With noValue set, cells holding the regression alone are passed
// over.
StationReachTally::Cell meteointerpol::FirstMissingCell(bool noValue) const {
  for (int32_t r = cells_->FirstRow(); r <= cells_->LastRow(); ++r)
    for (int64_t slot = cells_->RowBegin(r); slot < cells_->RowEnd(r); ++slot) {
      const uint8_t kind = missing_[static_cast<size_t>(slot)];
      if (kind == 0 || (noValue && kind != 1)) continue;
      const int32_t c = cells_->Column(slot);
      return StationReachTally::Cell{r, c, xGrid_[r][c], yGrid_[r][c]};
    }
  // A default cell when no mark fits; the callers ask only after a count has shown that there is
  // one.
  return StationReachTally::Cell{};
}

void meteointerpol::NoteMissingCells(StepMode mode, int64_t missing, const StepDate& date) {
  // Only the blended modes set mark 2, so the other modes have no such cells to report.
  const int64_t unreached = mode == StepMode::kRegressionIdw || mode == StepMode::kConstantRegression ? unreached_ : 0;
  if (missing + unreached == 0) return;
  // The search for the first cell is passed as a function, so the scan takes place only if the
  // tally calls it.
  reach_.Note(date, missing, unreached, cells_->Count(), [&](bool noValue) { return FirstMissingCell(noValue); });
}

std::string meteointerpol::WithinReach() const {
  const int32_t method = section_.method;
  if (method == 9) return "as the grid read for the step (" + currentGridFile_ + ") holds no value there";
  if (WeighsByDistance())
    return "as no valid station lay within the maximum distance " + distancePlace_.shown + " (" +
           distancePlace_.where + ")";
  return "as no valid station lay within reach";
}

// Called for held steps too. Blended cells with the regression alone are not in the count, so they
// do not end the run.
void meteointerpol::RefuseCellsWithoutValue(int64_t missing, const StepDate& date) {
  if (missing <= 0 || !refuseCellsWithoutValue_) return;
  const StationReachTally::Cell first = FirstMissingCell(true);
  // the FATAL entry tells these cells: no WARNING on them follows it
  reach_.Told();
  ThrowFatal(*log_, errc::kImpossibleValue, missing, " cells of the catchment got no value of ", name_, " at ", date.day,
             ".", date.month, ".", date.year, " ", date.hour, ". h, ", WithinReach(), "; the first at row ", first.row,
             ", column ", first.column, " (x=", first.x, ", y=", first.y, "): the sub-models would compute with the "
             "nodata value ", geometry_.nodata, " as ", name_, "; the run ends here, without states");
}

void meteointerpol::ReportCellsWithoutStation() {
  const int32_t method = section_.method;
  const bool blended = method == 3 || method == 11;
  StationReachTally::Subject subject;
  subject.name = name_;
  // only these methods report cells without a station within reach; a cell without any value is told always
  subject.warn = noStationWarning_ != 0 && (method == 1 || blended);
  subject.oneBlank = blended;
  if (WeighsByDistance())
    subject.distance = distancePlace_.shown + " (" + distancePlace_.where + ")";
  subject.nodata = geometry_.nodata;
  reach_.Report(*log_, subject);
}

// True even with the statistic switched off when there is a master grid, because the same pass
// copies the master values to the members of each response unit.
bool meteointerpol::StatisticsWanted() const {
  return (statistic_ != nullptr && statistic_->IsOn()) || masterHruGrid_ != nullptr;
}

void meteointerpol::AddStatistics() {
  // Taken and cleared at once, so that sums made in the cell loop serve for one step only.
  const bool sumsOfStep = sumsOfStep_;
  sumsOfStep_ = false;
  if (!StatisticsWanted()) return;
  const bool counted = statistic_ != nullptr && statistic_->IsOn();
  const InterpolationCells& cells = *cells_;
  if (!sumsOfStep) {
    zoneSums_.resize(static_cast<size_t>(cells.ZoneEntryCount()) * 3);
    // the zone sums of each block of rows, then added up block by block
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(cells.Count()))
    for (int32_t b = 0; b < cells.BlockCount(); ++b) SumStatisticsOfBlock(b);
  }
  // Without the statistic the pass was needed for the member cells alone, and they are filled by
  // now.
  if (!counted) return;
  const double* sums = zoneSums_.data();
  // Different blocks can hold entries of the same zone, so the sums go into the zone records in
  // one thread, outside the parallel loop.
  for (int64_t k = 0; k < cells.ZoneEntryCount(); ++k) {
    ZoneRecord& record = statisticRecords_[static_cast<size_t>(cells.EntryZone(k))];
    record.weightSum += sums[3 * k];
    record.cellCount += sums[3 * k + 1];
    record.weightSum2 += sums[3 * k + 2];
  }
}

// Does two jobs for the rows of one block: gives the members of response units the value of their
// master cell and, if the statistic is on, sums the zones. Needs finished values in result_ and
// current marks in missing_.
void meteointerpol::SumStatisticsOfBlock(int32_t b) {
  const bool counted = statistic_ != nullptr && statistic_->IsOn();
  const double nodata = geometry_.nodata;
  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
  const InterpolationCells& cells = *cells_;
  double* sums = zoneSums_.data();
  // Each block clears and fills only its own range of entries, so blocks can run side by side in
  // the same array.
  std::fill(sums + 3 * cells.BlockZoneBegin(b), sums + 3 * cells.BlockZoneBegin(b + 1), 0.0);
  // neighbouring cells mostly share their zone: sum in registers until the zone changes
  int64_t entry = -1;
  double count = 0.0, weighted = 0.0, areas = 0.0;
  const auto flush = [&] {
    if (entry < 0) return;
    // An entry holds the cell count, the sum of value times area and the sum of the areas. Values
    // 2 and 4 with areas 1 and 0.5 give 2, 4 and 1.5. Adding instead of assigning lets a zone come
    // back later in the block.
    double* sum = sums + 3 * entry;
    sum[0] += count;
    sum[1] += weighted;
    sum[2] += areas;
    count = weighted = areas = 0.0;
  };
  for (int32_t r = cells.BlockFirstRow(b); r <= cells.BlockLastRow(b); ++r) {
    double* out = result_[r];
    for (int64_t i = cells.StatisticBegin(r); i < cells.StatisticBegin(r + 1); ++i) {
      const int32_t source = cells.StatisticSource(i), c = cells.StatisticColumn(i);
      // Only mark 1 means no value; a cell with the regression alone counts in full.
      const bool has = source >= 0 && missing_[static_cast<size_t>(source)] != 1;
      // a member of a response unit shows its master cell's value
      if (cells.IsMember(i)) out[c] = has ? result_[cells.Row(source)][cells.Column(source)] : nodata;
      // Stands after the copy to the member cell, so members are filled even when nothing is
      // counted.
      if (!has || !counted) continue;
      // as the statistic weighs a cell: by its relative area where that is known
      double area = 1.0;
      // Without an area grid, outside its rows and columns, or where it holds nodata, the cell
      // keeps the weight 1.
      if (relCellArea_ != nullptr && r <= nrows && c <= ncols && relCellArea_[r][c] > nodata)
        area = relCellArea_[r][c];
      if (cells.EntryOf(i) != entry) {
        // The running sums still belong to the old zone, so they are stored before entry changes.
        flush();
        entry = cells.EntryOf(i);
      }
      count += 1.0;
      weighted += out[c] * area;
      areas += area;
    }
  }
  // The sums of the last zone are still in the local variables and would be lost without this
  // call.
  flush();
}
