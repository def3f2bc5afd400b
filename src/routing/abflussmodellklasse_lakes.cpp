// Lakes, reservoirs and abstractions as the routing model sees them: the
// grid "PrecOnLakes" and its copy on the lake cells every step, the grids
// the lakes work on, the set-up of rules, registries and initial outflows,
// and the pairing of internal inflows with internal abstractions.
#include "routing/abflussmodellklasse.h"

#include "core/CoreGridNames.h"
#include "core/WaterPath.h"
#include "core/ModelError.h"
#include "core/TextUtilities.h"
#include "evapotranspiration/EvapotranspirationGridNames.h"
#include "meteo/MeteoGridNames.h"
#include "setup/SetupGridNames.h"
#include "snow/SnowGridNames.h"
#include "unsatzone/UnsatzoneGridNames.h"

// Allocates the matrix over the whole grid, indexed from 1, and enters it in the store under its
// name. The constructor calls this before PrepareLakeGrids, which looks the grid up by that name
// and needs it to be present. The store position is kept so that the grid can be given back later.
void abflussmodellklasse::RegisterLakePrecipitation() {
  const int32_t position = FreePosition(1, "no more free grids in memory, (max. ", GridStore::kFull, ")!");
  const int32_t nrows = geometry_.nrows;
  precOnLakes_ = matrix(1, nrows, 1, geometry_.ncols, nrows);
  RegisterGrid(position, "", precOnLakes_, nullptr, 0, "PrecOnLakes", 0, 1, nrows);
  precOnLakesPosition_ = position;
}

// Gives the grid back only on instance 0, the one instance whose constructor registers it. Setting
// the pointer to null makes a second call do nothing, and CopyLakePrecipitation then returns early
// as well.
void abflussmodellklasse::ReleaseLakePrecipitation() {
  if (precOnLakes_ == nullptr || instance_ != 0) return;
  ReleaseGrid(precOnLakesPosition_);
  free_matrix(precOnLakes_, 1, geometry_.nrows, 1, geometry_.ncols);
  precOnLakes_ = nullptr;
}

// Looks the grids up once and keeps their data pointers in lakeGrids_, which the routing
// sub-basins reach through context_. The constructor runs it before ReadDescriptions, and only if
// lakes are switched on and the descriptions hold at least one reservoir.
void abflussmodellklasse::PrepareLakeGrids() {
  const GridStore& store = *store_;
  const auto required = [&](const std::string& name) { return store[RequireGrid(name)].data; };
  LakeGrids& g = lakeGrids_;
  g.lakeCodes = required(gridname::kLakeCodes);
  // The pond grid is looked for as an optional input first, so that its absence leads to the
  // second name. Only that second lookup insists on a grid being there.
  const int32_t pond = FindInput(gridname::kPondingStorage, Need::kOptional, Access::kReadWrite);
  g.ponding = pond > 0 ? store[pond].data : required("ponding_storage_top");
  g.maxPonding = required(gridname::kMaxPondingStorage);
  g.zones = required(gridname::kSoilModelZones);
  g.elevation = required(gridname::kElevationModel);
  g.evaporation = InputGrid(gridname::kTotalRealEvapotranspiration);
  g.qDownExt = InputGrid(gridname::kQDownExt, Need::kOptional);
  g.baseflow = InputGrid(gridname::kBaseflow, Need::kOptional);
  g.precipitation = required("PrecOnLakes");
  // Tracers count from 1, so entry 0 stays an empty CellGrid. With no tracers the vector still has
  // this one entry.
  g.tracers.assign(static_cast<size_t>(context_.tracerCount) + 1, CellGrid{});
  for (int32_t k = 1; k <= context_.tracerCount; ++k) {
    const GridStoreEntry& entry =
        store[FindInput(FormatText(gridname::kTracerStorage, k, section::kSoil), Need::kRequired, Access::kReadWrite)];
    g.tracers[static_cast<size_t>(k)] = CellGrid{entry.data, entry.stack};
  }
  context_.ncols = geometry_.ncols;
  context_.nrows = geometry_.nrows;
  context_.cellSize = geometry_.cellSize;
  context_.nodata = geometry_.nodata;
  context_.rowExtents = rowExtents_;
  context_.lakeGrids = &lakeGrids_;
}

void abflussmodellklasse::InitLakes(bool interceptionFirst) { InitLakes(waterpath::Ground(interceptionFirst)); }

// Finds the grid that CopyLakePrecipitation reads and lists the lake cells of this instance, so
// that the copy of each step need not search the grid. The counts per instance then go to
// ExchangeLakeCells.
void abflussmodellklasse::InitLakes(const waterpath::Candidates& water, int32_t chosen) {
  if (routingOnInstance_ <= 0) return;
  // Instance 0 has read the section in its constructor. The constructor of the other instances
  // returns before that, so their lake switch is read here.
  if (instance_ != 0) ReadLakeSection("[lake_model]");
  if (lakeFlag_ == 0) return;
  lakeCellsPerInstance_.assign(static_cast<size_t>(instanceCount_) + 1, 0);
  lakeCodesPosition_ = FindGrid(gridname::kLakeCodes, true);
  if (lakeCodesPosition_ <= 0) return;
  const int32_t ponding = FindInput(gridname::kPondingStorage, Need::kRequired, Access::kReadWrite);
  FindInput(gridname::kTotalRealEvapotranspiration);
  lakePrecipitationPosition_ = chosen > 0 ? chosen : RequireAnyGrid3(water[0], water[1], water[2]);
  for (int32_t k = 1; k <= context_.tracerCount; ++k)
    FindInput(FormatText(gridname::kTracerStorage, k, section::kSoil), Need::kRequired, Access::kReadWrite);

  const Matrix codes = (*store_)[lakeCodesPosition_].data;
  const Matrix zones = (*store_)[GridStore::kZoneGrid].data;
  const int32_t regionsPosition = FindGrid(gridname::kMpiRegions, true);
  const Matrix regions = regionsPosition > 0 ? (*store_)[regionsPosition].data : nullptr;
  const double nodata = geometry_.nodata;
  // Both lists are emptied first, so that another call does not enter the cells twice. They are
  // filled in parallel: entry i of each gives the row and the column of the same cell.
  lakeCellRows_.clear();
  lakeCellColumns_.clear();
  for (int32_t r = firstRow_; r <= lastRow_; ++r)
    for (int32_t c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c) {
      // A lake cell has a code above nodata. With nodata -9999, code 3 is kept and -9999 is
      // skipped; the negated comparison skips NaN too.
      if (!(codes[r][c] > nodata)) continue;
      // the cells whose lake precipitation is copied every step
      lakeCellRows_.push_back(r);
      lakeCellColumns_.push_back(c);
      // Counts only cells that lie in a valid zone and belong to this instance, so at most the
      // entry of this instance rises above 0. Without a region grid or a zone grid all the counts
      // stay 0.
      if (regions != nullptr && zones != nullptr && zones[r][c] > nodata && regions[r][c] == instance_) {
        const int32_t owner = static_cast<int32_t>(regions[r][c]);
        if (owner >= 0 && owner < instanceCount_) ++lakeCellsPerInstance_[static_cast<size_t>(owner)];
      }
    }
  for (int32_t i = 0; i < instanceCount_; ++i)
    *log_ << "DEBUG: lakeCellsPerMPIRank[" << i << "] " << lakeCellsPerInstance_[static_cast<size_t>(i)]
          << DiagnosticsLog::kEndMarker;
  ExchangeLakeCells(ponding, lakeCodesPosition_, lakeCellsPerInstance_.data());
}

// Copies the listed lake cells only; the other cells of the matrix are not touched. It does
// nothing as long as InitLakes has not found a source grid, and nothing on instances without the
// matrix.
void abflussmodellklasse::CopyLakePrecipitation() {
  if (lakeFlag_ == 0 || routingOnInstance_ <= 0 || lakePrecipitationPosition_ <= 0 || precOnLakes_ == nullptr) return;
  // of the lake grids only the precipitation is copied anywhere in a run of one instance
  const Matrix source = (*store_)[lakePrecipitationPosition_].data;
  if (source == nullptr) return;
  const size_t cells = lakeCellRows_.size();
  for (size_t i = 0; i < cells; ++i) {
    const int32_t r = lakeCellRows_[i], c = lakeCellColumns_[i];
    precOnLakes_[r][c] = source[r][c];
  }
}

// Works in two passes: the registries hold the reservoirs and sub-basins of the whole network
// before the first reservoir is stepped or the first abstraction rule is read. It runs after
// OrderRoutingSubbasins, so both passes go from upstream to downstream.
void abflussmodellklasse::SetUpStorages() {
  reservoirRegistry_.clear();
  subbasinRegistry_.clear();
  for (int32_t d = 1; d <= RoutingCount(); ++d) {
    routingclass& routing = Routing(d);
    routing.ReadReservoirRules(control_);
    routing.RegisterReservoirs(reservoirRegistry_);
    routing.RegisterSubbasin(subbasinRegistry_);
  }
  for (int32_t d = 1; d <= RoutingCount(); ++d) {
    Routing(d).StepReservoirs();
    Routing(d).ReadAbstractionRules(control_);
  }
}

// Takes each internal inflow and searches the abstractions of all routing sub-basins for the same
// number: an internal ZL 3 is fed by the internal AL 3 of another sub-basin. A last pass looks
// from the side of the abstractions.
void abflussmodellklasse::PairInternalInflows() {
  const char* kHead = "\n ---> Error in connecting internal abstractions with internal inflows:\n";
  for (int32_t g = 1; g <= RoutingCount(); ++g) {
    routingclass& receiver = Routing(g);
    const RoutingElementCounts& counts = receiver.Counts();
    for (int32_t zl = 1; zl <= counts.inflows; ++zl) {
      const RoutingInflow& inflow = receiver.Inflow(zl);
      if (inflow.mode != RoutingInflow::kIntern) continue;
      const int32_t z = inflow.number;
      bool connected = false;
      // The search does not stop at the first match, because only a complete search can find a
      // second abstraction with the same number, which ends the set-up with 300.
      for (int32_t g2 = 1; g2 <= RoutingCount(); ++g2) {
        routingclass& giver = Routing(g2);
        for (int32_t a = 1; a <= giver.Counts().abstractions; ++a) {
          AL_class& abstraction = giver.Abstraction(a);
          if (!abstraction.IsInternal() || abstraction.Number() != z) continue;
          if (connected)
            ThrowFatal(*log_, 300, kHead, "in routing description ", giver.Description(), " for TG ", giver.Code(), ":\n", "Inflow ", z,
                       " is already connected to an internal abstraction.\n",
                       "Each abstaction (AL-element) must be conencted to exactly one internal inflow(ZL-element)\n");
          if (giver.Code() == receiver.Code())
            ThrowFatal(*log_, 301, kHead, "Abstraction AL ", z, " from routing description ", giver.Description(), " and inflow ZL ", z,
                       " are both defined for the same routing-subbasin TG ", receiver.Code(), ".\n",
                       "this is not allowed\n");
          // Only OL channels count here. They are numbered before the other channels, so channel 1
          // is the first of them; a receiver without one hands over index 0 and a null pointer for
          // the flows.
          const bool tributary = counts.tributaries >= 1;
          const RoutingChannel* first = tributary ? &receiver.Channel(1) : nullptr;
          abstraction.LinkInflow(receiver.OwnIndex(), tributary ? first->input : 0, receiver.Area(), receiver.Factor(),
                                 receiver.Area(), tributary ? &first->flows[0] : nullptr);
          connected = true;
        }
      }
      if (!connected)
        ThrowFatal(*log_, 302, kHead, "in routing description ", receiver.Description(), " for TG ", receiver.Code(), ":\n",
                   "Internal Inflow ZL ", z, " has no conenction to an internal abstraction.\n",
                   "this is not allowed\n");
    }
  }
  // The pass above starts from the inflows and cannot notice an abstraction whose number no
  // internal inflow carries. Such an abstraction is still unlinked here.
  for (int32_t g = 1; g <= RoutingCount(); ++g) {
    routingclass& routing = Routing(g);
    for (int32_t a = 1; a <= routing.Counts().abstractions; ++a) {
      const AL_class& abstraction = routing.Abstraction(a);
      if (abstraction.IsInternal() && !abstraction.Linked())
        ThrowFatal(*log_, 303, kHead, "in routing description ", routing.Description(), " for TG ", routing.Code(), ":\n",
                   "Internal abstraction AL ", abstraction.Number(), " is not connected to any internal inflow.\n");
    }
  }
}
