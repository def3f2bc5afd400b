// Set-up of a reservoir: its keys, its lake cells and level-volume table,
// its result file, its rules and the registries.
#include "routing/SP_class.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/ModelError.h"
#include "files/OutputFile.h"
#include "files/RunFiles.h"
#include "io/GridFileFormat.h"

namespace {

// Upper limit handed to WordAfterEquals when the name of the result file is read.
constexpr size_t kMaxName = 1200;
// ReadParameters reads up to this many concentrations whatever the number of tracers, so one
// description serves runs with fewer tracers.
constexpr int32_t kInitialConcentrations = 9;
// Four date columns come first, then W, A and V, then nine balance terms of three columns each: 3
// + 9 * 3 = 30 values. AppendOutputRow writes its values by position, so a column added or moved
// here needs the same change there.
constexpr const char* kResultColumns =
    "YY\tMM\tDD\tHH\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\tQout[m3s]\tIrrig[m3]\t"
    "Irrig[mm]\tIrrig[m3s]\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]\tETR[m3s]\tPREC[m3]\tPREC[mm]\tPREC[m3s]\t"
    "dV[m3]\tdV[mm]\tdV[m3s]\tAbstr[m3]\tAbstr[mm]\tAbstr[m3s]\tErr[m3]\tErr[mm]\tErr[m3s]";

}  // namespace

// Has to run first, because the other set-up methods report through log_ and read the grids
// through context_. Only the address of the context is kept, so the context must outlive the
// reservoir. The state vectors get one entry more than there are tracers: index 0 is the volume,
// 1..n are the concentrations.
void SP_class::AttachContext(const RoutingContext& context, int32_t routingCode) {
  context_ = &context;
  log_ = context.log;
  tracerCount_ = context.tracerCount;
  routingCode_ = routingCode;
  lakeFlag_ = context.lakeFlag;
  const size_t values = static_cast<size_t>(tracerCount_) + 1;
  state_.assign(values, 0.0);
  previousState_.assign(values, 0.0);
  gridState_.assign(values, 0.0);
}

// Works through the element with a cursor that moves on after every value, so "file", "V0" and
// "C0" are looked for in that order. Each key is searched from where the previous value ended.
void SP_class::ReadParameters(int32_t code, DescriptionCursor& stream) {
  code_ = code;
  const std::string& text = stream.Text();
  // the keys of this element stand before the next reservoir's "SP"
  const auto elementEnd = [&] { return std::min(text.find("SP", stream.Position()), text.size()); };
  // A key found at or behind the element's end belongs to the next reservoir and counts as
  // missing. On success the cursor stands on the key itself, not behind its "=".
  const auto moveToKey = [&](const char* key) {
    const size_t at = stream.Find(key, stream.Position());
    if (text.find(key) == std::string::npos || at >= elementEnd())
      ThrowFatal(*log_, kKeyMissing, "for reservoir ", code_, ": no \"", key, " =\" found!");
    stream.SetPosition(at);
  };
  const auto warnUnreadable = [&](const char* key) {
    *log_ << "WARNING: for reservoir " << code_ << ": the value(s) of \"" << key
          << " =\" cannot be read completely; the missing ones are taken as 0" << DiagnosticsLog::kEndMarker;
  };

  moveToKey("file");
  resultFile_ = stream.WordAfterEquals(kMaxName);
  resultFile_ = gridfile::PrefixDirectory(context_->outputDir, resultFile_);

  moveToKey("V0");
  const size_t equals = text.find('=', stream.Position());
  // Without any "=" the cursor goes to the end of the text, which leaves no number to read and
  // leads to the warning.
  stream.SetPosition(equals == std::string::npos ? text.size() : equals + 1);
  // Remembers where the value starts, because reading moves the cursor and the refusal below has
  // to point at this place.
  const size_t volumeAt = stream.Position();
  double volume = 0.0;
  if (!stream.Number(volume)) warnUnreadable("V0");
  // a reservoir cannot start with less than no water
  if (!(volume >= 0.0))
    ThrowFatal(*log_, kKeyMissing, stream.RefusalHead(volumeAt), "for reservoir ", code_, ": \"V0 =\" is ", volume,
               "; the volume at the start must be 0 m3 or more");

  moveToKey("C0");
  const size_t c0Equals = text.find('=', stream.Position());
  stream.SetPosition(c0Equals == std::string::npos ? text.size() : c0Equals + 1);
  // One entry more than the numbers read, so that concentration k sits at index k as in state_;
  // index 0 stays unused.
  std::vector<double> concentrations(kInitialConcentrations + 1, 0.0);
  int32_t read = 0;
  while (read < kInitialConcentrations && stream.Number(concentrations[static_cast<size_t>(read) + 1])) ++read;
  // Only concentrations that a tracer needs are worth a warning: two readable numbers are enough
  // for 2 tracers, but warn with 3.
  if (read < tracerCount_) warnUnreadable("C0");

  state_[0] = volume;
  for (int32_t k = 1; k <= tracerCount_; ++k) state_[static_cast<size_t>(k)] = concentrations[static_cast<size_t>(k)];

  // The default is set before the search, so an element without "dTmin" keeps it; a "dTmin" behind
  // the element's end is the next reservoir's and is ignored.
  substep_ = kDefaultSubstep;
  const size_t dt = stream.Find("dTmin", stream.Position());
  if (dt < elementEnd()) {
    stream.SetPosition(dt);
    substep_ = stream.NumberAfterEquals();
    // sub-steps of no length would never end a step
    if (!(substep_ > 0.0) || !std::isfinite(substep_))
      ThrowFatal(*log_, kKeyMissing, stream.RefusalHead(dt), "for reservoir ", code_,
                 ": \"dTmin =\" must be above 0 (read: ", substep_, ")");
  }

  // The buffer is sized by bytes, not by rows: with 2 tracers a row takes 37 entries of 8 bytes,
  // 296 bytes, and the division rounds down so that the rows stay within kBufferBytes.
  const int64_t rows = ResultRowBuffer::kBufferBytes / ((tracerCount_ + 35) * 8);
  buffer_.Allocate(rows, tracerCount_ + 35);
}

// Collects the cells that carry this reservoir's code, checks that they can form one lake, and
// builds the level-volume table from them. It needs code_ from ReadParameters and must run before
// any look-up of level or volume.
void SP_class::SetupLake() {
  if (!IsLake()) return;
  const RoutingContext& c = *context_;
  const LakeGrids& grids = *c.lakeGrids;
  const double nodata = c.nodata;
  const int32_t own = c.IndexOf(routingCode_);
  // The bounding box starts inside out, so the first cell found sets all four sides through min
  // and max.
  firstColumn_ = c.ncols + 1;
  firstRow_ = c.nrows + 1;
  lastColumn_ = 0;
  lastRow_ = 0;
  cellRows_.clear();
  cellColumns_.clear();
  cellElevations_.clear();
  double referenceTop = 0.0;
  for (int32_t r = 1; r <= c.nrows; ++r) {
    for (int32_t col = c.rowExtents[r].first; col <= c.rowExtents[r].last; ++col) {
      if (grids.zones[r][col] == nodata || grids.lakeCodes[r][col] != static_cast<double>(code_)) continue;
      const double elevation = grids.elevation[r][col];
      // The ponding limit is in mm and the elevation in m. A cell at 100.0 m with 2000 mm and one
      // at 101.5 m with 500 mm both have their top at 102.0 m and fit together.
      const double top = elevation + grids.maxPonding[r][col] / 1000.0;
      if (cellRows_.empty()) {
        // Every later cell is compared with this first one and not with its neighbour, so small
        // differences cannot add up across the lake.
        referenceTop = top;
      } else if (std::fabs(top - referenceTop) > 0.01) {
        ThrowFatal(*log_, kLakeTops, "\n============== ERROR ====================\n",
                   "Error in initialization for lake ", code_, ".",
                   "All Cells for a lake must have the same Altitude value for DEM + MAXPOND\n", "Value at row ", r,
                   ", col ", col, " is ", elevation, "\n", "but first value of dhm for this lake was ", referenceTop,
                   "\n", "\n\n=======================================\n");
      }
      if (c.IndexOf(static_cast<int64_t>(grids.zones[r][col])) != own)
        ThrowFatal(*log_, kLakeSubbasin, " error in routing description or LAKE grid:\n", " Lake ", code_,
                   " must be located completely within subbasin ", routingCode_, ".");
      // The three vectors run in parallel: index i means the same cell in each, which CellValue
      // and the loops over the cells rely on.
      cellRows_.push_back(r);
      cellColumns_.push_back(col);
      cellElevations_.push_back(elevation);
      firstColumn_ = std::min(firstColumn_, col);
      lastColumn_ = std::max(lastColumn_, col);
      firstRow_ = std::min(firstRow_, r);
      lastRow_ = std::max(lastRow_, r);
    }
  }
  // a lake without cells has no level, no area and no table
  if (cellRows_.empty())
    ThrowFatal(*log_, kLakeSubbasin, " error in routing description or LAKE grid:\n", " Lake ", code_,
               " has no cell in the grid lake_codes (within the zone grid); it must be located within subbasin ",
               routingCode_, ".");

  // The table spans from the lowest cell bed to the highest cell top; the tops may still differ by
  // up to 0.01 m, hence the maximum.
  double bottom = 9999.0, top = 0.0;
  for (size_t i = 0; i < cellRows_.size(); ++i) {
    bottom = std::min(bottom, cellElevations_[i]);
    top = std::max(top, cellElevations_[i] + CellValue(i, grids.maxPonding) / 1000.0);
  }
  table_.Build(cellElevations_, top, bottom, c.cellSize * c.cellSize);
  char path[64];
  // The code is padded to two digits: code 5 gives W_V_Table_05.dat, code 123 gives
  // W_V_Table_123.dat.
  std::snprintf(path, sizeof path, "W_V_Table_%02d.dat", code_);
  if (const int error = table_.Write(ClaimRunFile(path, std::string("the level-volume table ") + path), code_))
    ThrowFatal(*log_, kTableFile, "error opening ", path, " for writing the waterlevel-volume-relation to disk. (",
               FailureReason(error), ")");
}

double SP_class::LevelFromVolume(double volume) const { return IsLake() ? table_.LevelFromVolume(volume) : 0.0; }

double SP_class::VolumeFromLevel(double level) const { return IsLake() ? table_.VolumeFromLevel(level) : 0.0; }

// Sums volume and tracer mass over the wet cells, then divides mass by volume. With 250 m3 at
// concentration 4 and 750 m3 at 8 the result is 7000 / 1000 = 7. The vector passed in needs
// tracerCount_ + 1 entries; for a storage it is left untouched.
double SP_class::CollectLakeWater(std::vector<double>& state) const {
  if (!IsLake()) return 0.0;
  const LakeGrids& grids = *context_->lakeGrids;
  const double cellArea = context_->cellSize * context_->cellSize;
  std::fill(state.begin(), state.end(), 0.0);
  for (size_t i = 0; i < cellRows_.size(); ++i) {
    const double depth = CellValue(i, grids.ponding);
    // The negated comparison skips dry cells and also a depth that is not a number.
    if (!(depth > 0.0)) continue;
    const double volume = depth / 1000.0 * cellArea;
    state[0] += volume;
    for (int32_t k = 1; k <= tracerCount_; ++k)
      state[static_cast<size_t>(k)] += grids.tracers[static_cast<size_t>(k)].At(cellRows_[i], cellColumns_[i]) * volume;
  }
  // Up to here the entries hold mass; a dry lake gets 0 instead of a division by zero.
  for (int32_t k = 1; k <= tracerCount_; ++k)
    state[static_cast<size_t>(k)] = state[0] > 0.0 ? state[static_cast<size_t>(k)] / state[0] : 0.0;
  return state[0];
}

// Spreads one level over all cells. The volume in state_ is not changed, but its concentrations
// are written to the wet cells, so they must be up to date before the call.
void SP_class::SetLakeLevel(double volume) {
  if (!IsLake()) return;
  const LakeGrids& grids = *context_->lakeGrids;
  level_ = table_.LevelFromVolume(volume);
  for (size_t i = 0; i < cellRows_.size(); ++i) {
    const int32_t r = cellRows_[i], col = cellColumns_[i];
    // At level 101.5 m a cell at 101.2 m gets 300 mm; one at exactly 101.5 m counts as dry and
    // loses its ponding and tracers.
    const bool wet = level_ > cellElevations_[i];
    grids.ponding[r][col] = wet ? (level_ - cellElevations_[i]) * 1000.0 : 0.0;
    for (int32_t k = 1; k <= tracerCount_; ++k)
      grids.tracers[static_cast<size_t>(k)].At(r, col) = wet ? state_[static_cast<size_t>(k)] : 0.0;
  }
}

// Relies on the lake having one level, so a single wet cell is enough: 300 mm on a cell at 101.2 m
// means level 101.5 m, and the table gives the volume. It replaces the "V0" and "C0" values of a
// lake, while a storage keeps them. level_ is not set here.
void SP_class::TakeStateFromGrids() {
  if (!IsLake()) return;
  const LakeGrids& grids = *context_->lakeGrids;
  for (size_t i = 0; i < cellRows_.size(); ++i) {
    const double depth = CellValue(i, grids.ponding);
    if (!(depth > 0.0)) continue;
    state_[0] = table_.VolumeFromLevel(depth / 1000.0 + cellElevations_[i]);
    for (int32_t k = 1; k <= tracerCount_; ++k)
      state_[static_cast<size_t>(k)] = grids.tracers[static_cast<size_t>(k)].At(cellRows_[i], cellColumns_[i]);
    // The first wet cell in row order decides; the others are not compared with it.
    return;
  }
  // Reached only when no cell holds water: the lake then starts empty, whatever "V0" said.
  std::fill(state_.begin(), state_.end(), 0.0);
}

void SP_class::OpenOutputFile() {
  std::string columns = kResultColumns;
  // Tracer columns follow the fixed ones in the order 1..n, the same order in which
  // AppendOutputRow writes the concentrations.
  for (int32_t k = 1; k <= tracerCount_; ++k) columns += "\t" + (*context_->tracers)[static_cast<size_t>(k)].tag;
  int error = 0;
  if (!buffer_.CreateFile(*log_, resultFile_, columns, "reservoir_" + std::to_string(code_), &error))
    ThrowFatal(*log_, kResultFile, "error opening ", resultFile_, " for reservoir ", code_, " (", FailureReason(error),
               ")");
}

void SP_class::AppendOutputRow(const StepDate& date) {
  // The count announced here must equal the number of values written through the moving pointer
  // below: 3 single values, 9 * 3 from the terms and one per tracer.
  double* row = buffer_.NextRow(*log_, date, 30 + tracerCount_);
  const ReservoirBalance& b = balance_;
  *row++ = LevelFromVolume(state_[0]);
  *row++ = b.wetArea;
  *row++ = state_[0];
  for (const BalanceTerm* term : {&b.Qin, &b.Qout, &b.Irrig, &b.QGW, &b.ETR, &b.PREC, &b.dV, &b.Abstr, &b.Err}) {
    *row++ = term->volume;
    *row++ = term->depth;
    *row++ = term->rate;
  }
  for (int32_t k = 1; k <= tracerCount_; ++k) *row++ = state_[static_cast<size_t>(k)];
}

void SP_class::FlushOutput(int32_t flag) {
  if (flag > 0) buffer_.Flush(*log_);
}

// The first line of the section decides its form: a leading integer of 1 or more is the row count
// of a rule table, anything less leads on to ReadConnection.
void SP_class::ReadRules(ControlFileReader& file) {
  const std::string header = "[abstraction_rule_reservoir_" + std::to_string(code_) + "]";
  if (!file.FindSection(header))
    ThrowFatal(*log_, kRuleSection, "section ", header, " not found in control file",
               ControlFileReader::AbsentHeaderText(file.Name(), header));
  std::string firstLine;
  file.ReadLine(firstLine);
  // The reader already stands behind the first line, so its line number is one less than that of
  // the position.
  if (RuleTable::LeadingInteger(*log_, file, file.LineOf(file.Position()) - 1, firstLine, header) < 1) {
    ReadConnection(file, firstLine);
    return;
  }
  rules_.Read(*log_, file, firstLine, header);
  rules_.RefuseNegativeRate(*log_, file, header);
  // a volume below the one before makes the search for the volume's segment find the wrong one
  if (const RuleTable::FallingVolume fall = rules_.FirstFallingVolume(); fall.row > 0) {
    int64_t line = fall.line;
    const std::string origin = ControlFileReader::OriginOf(file.Name(), line);
    // Column 0 stands for the keys, so a column is named only when the volumes are the table's
    // values.
    ThrowFatal(*log_, kConnectionError, "error in control file ", origin, ", line ", line, ": ", header, " row ",
               fall.row, (fall.column > 0 ? ", column " + std::to_string(fall.column) : std::string()),
               ": the stored volume ", fall.volume, " m3 lies below the ", fall.before,
               " m3 of the row before; the volumes of a release table have to rise from row to row");
  }
  // the spill level is the level table's entry at the row count
  if (IsLake() && static_cast<size_t>(rules_.Rows()) >= table_.Size())
    ThrowFatal(*log_, kConnectionError, "reservoir ", code_, ": its rule table has ", rules_.Rows(),
               " rows, but its waterlevel-volume-table only ", static_cast<int64_t>(table_.Size()),
               " levels; the spill level of a lake lies at the table's level of the row count");
}

void SP_class::ReadConnection(ControlFileReader& file, const std::string& firstLine) {
  // Taken before the next read, so it is the line on which the block starts; the line numbers in
  // later messages are counted from it.
  const int64_t blockLine = file.LineOf(file.Position());
  std::string line;
  if (!file.ReadLine(line) || line.find("HydraulicConnection") == std::string::npos) {
    // neither table nor connection: the reservoir passes its inflow on
    *log_ << "WARNING: reservoir " << code_ << " has neither a rule table nor a HydraulicConnection in "
          << "[abstraction_rule_reservoir_" << code_ << "] (first line: \"" << firstLine
          << "\"); it passes its inflow on" << DiagnosticsLog::kEndMarker;
    // rules_ has no rows and connected_ stays false, which makes the release equal to the inflow.
    return;
  }
  std::string block = line;
  bool closed = block.find('}') != std::string::npos;
  while (!closed && file.ReadLine(line)) {
    // The line breaks are kept because they end a value and because counting them gives a value's
    // line number.
    block += "\n" + line;
    closed = line.find('}') != std::string::npos;
  }
  const auto failed = [&] {
    ThrowFatal(*log_, kConnectionError, "reading HydraulicConnection parameters for SP ", code_,
               ": some values could not be read\n", block);
  };
  if (!closed) failed();
  file.WarnLinesPastCount(*log_, "its HydraulicConnection block up to its \"}\"");
  const auto value = [&](const char* key) {
    const size_t at = block.find(key);
    if (at == std::string::npos) failed();
    const size_t equals = block.find('=', at);
    if (equals == std::string::npos) failed();
    const size_t end = std::min(block.find_first_of(";\n", equals), block.size());
    // the value alone between "=" and ";" (or the "}" that closes the block)
    ControlFileReader reader = ControlFileReader::OfLine(
        block.substr(equals + 1, end - equals - 1), file.Name(),
        blockLine + std::count(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(equals), '\n'));
    double v = 0.0;
    if (!reader.Scan(v, "}")) {
      // When the reader has already reported the refused text, only the error code is thrown,
      // without a second message.
      if (reader.ReportRefusal(*log_)) throw ModelError(errc::kValueMissing);
      failed();
    }
    // Something left behind the number, as in "12 5", refuses the value instead of silently using
    // 12; a closing "}" may follow.
    if (const std::string rest = reader.NextToken(); !rest.empty() && rest[0] != '}') {
      ControlFileReader::WriteRefusal(*log_, file.Name(), reader.LineOf(0),
                                      block.substr(equals + 1, end - equals - 1), "a number", reader.LineAt(0));
      throw ModelError(errc::kValueMissing);
    }
    return v;
  };
  connection_.target = static_cast<int32_t>(value("TargetReservoir"));
  connection_.width = value("ChannelWidth");
  connection_.bottom = value("ChannelBottom");
  connection_.length = value("ChannelLength");
  connection_.roughness = value("RoughnessCoeff");
  // Set only after all five values were read, since a failed one throws before this point.
  connected_ = true;
  // the connection moves water by the lake's level: a storage has none
  if (!IsLake())
    ThrowFatal(*log_, kConnectionError, "reservoir ", code_,
               " has a HydraulicConnection, but lake modelling is off: a connection needs the level of a lake");
}

// The registry stores this object's address, so the reservoir must not be moved or destroyed while
// the registry is in use. The registry's address is kept in turn for CheckConnectionTarget.
void SP_class::RegisterReservoir(ReservoirRegistry& registry) {
  reservoirs_ = &registry;
  registry.emplace(code_, this);
}

// connected_ is copied at this moment, so ReadRules has to run before.
void SP_class::RegisterSubbasin(SubbasinRegistry& registry) {
  subbasins_ = &registry;
  registry.emplace(routingCode_, connected_);
}

// Passes without a connection or before RegisterReservoir. Called too early, it would refuse a
// target that is merely registered later.
void SP_class::CheckConnectionTarget() const {
  if (!connected_ || reservoirs_ == nullptr || reservoirs_->count(connection_.target) != 0) return;
  ThrowFatal(*log_, kConnectionError, "reservoir ", code_, ": the TargetReservoir ", connection_.target,
             " of its HydraulicConnection is no reservoir of the routing descriptions");
}
