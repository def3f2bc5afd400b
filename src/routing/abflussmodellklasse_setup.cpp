// Reading [routing_model]: the control values, the routing descriptions in
// two passes (one routingclass per TG block) and the statistics set-up.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "base/MemoryExhaustion.h"
#include "core/ModelError.h"
#include "core/SectionLines.h"
#include "routing/RoutingDescriptionText.h"
#include "routing/RoutingOrder.h"
#include "routing/abflussmodellklasse.h"
#include "setup/SetupGridNames.h"

namespace {

// The keywords are found as plain parts of a line, and case matters. A line with none of them, a
// blank one included, ends the descriptions.
constexpr const char* kKeywords[] = {"TG", "OL", "SUMTRIB", "ZL", "AL", "SP"};
// Counts the codes after the first one, so a SUMTRIB element names ten sub-basins at most.
constexpr size_t kMaxFurtherCodes = 9;
constexpr size_t kMaxModeWord = 19;
constexpr size_t kMaxInflowFileName = 299;

bool Contains(const std::string& text, const char* keyword) { return text.find(keyword) != std::string::npos; }

// CountDescriptions goes on as long as this holds, and ReadDescriptions tests the same keywords
// through ContinuesBlock. From the first TG line on, both passes therefore stop at the same line,
// and the totals fit the blocks that are read.
bool HoldsKeyword(const std::string& line) {
  return std::any_of(std::begin(kKeywords), std::end(kKeywords), [&](const char* k) { return Contains(line, k); });
}

// A block goes on with lines of elements that open no new block.
bool ContinuesBlock(const std::string& line) { return !Contains(line, "TG") && HoldsKeyword(line); }

// Serves single lines in CountDescriptions and whole blocks in ReadDescriptionBlock. The lines of
// a block are joined with a line end, so no keyword arises across two lines and the counts of the
// blocks add up to the totals.
RoutingElementCounts CountElements(const std::string& text) {
  RoutingElementCounts c;
  c.tributaries = CountOccurrences(text, "OL");
  c.summed = CountOccurrences(text, "SUMTRIB");
  c.ampersands = CountOccurrences(text, "&");
  c.inflows = CountOccurrences(text, "ZL");
  c.abstractions = CountOccurrences(text, "AL");
  c.reservoirs = CountOccurrences(text, "SP");
  return c;
}

// Takes the next ten numbers that follow an equals sign, from where the cursor stands. The code of
// the element, and for an inflow the values of its mode, must have been read before.
std::array<double, 10> ChannelLine(DescriptionCursor& cursor) {
  std::array<double, 10> line{};
  for (double& value : line) value = cursor.NumberAfterEquals();
  return line;
}

}  // namespace

// Does the whole set-up on instance 0, in an order in which later steps use earlier results: the
// counts size the tables and bound the inflow numbers, the descriptions are read and then sorted,
// and the storages are set up on the sorted network. The control file is closed last, because the
// steps before it still read from it.
abflussmodellklasse::abflussmodellklasse(DiagnosticsLog& log, const std::string& section,
                                         const SubmodelSettings& settings, const RoutingSetup& setup)
    : teilmodellklasse(log, section, settings) {
  if (instance_ != 0) {
    // The other instances only remember the switch, which InitLakes tests later, and build no
    // network of their own.
    routingOnInstance_ = flowControl_;
    flowControl_ = 0;
    return;
  }
  routingOnInstance_ = 1;
  if (flowControl_ == 0) return;
  try {
    *log_ << "file " << "abfluss" << ", compiled at " << __DATE__ << ", " << __TIME__ << DiagnosticsLog::kEndMarker;
    // The context keeps a pointer into the zone table, so a table handed in has to outlive this
    // object. One ranked here is held in ownZones_ for the same reason.
    if (setup.zones != nullptr) {
      zoneTable_ = setup.zones;
    } else {
      Matrix grid = nullptr;
      BuildZoneTable(grid, ownZones_);
      zoneTable_ = &ownZones_;
    }
    const int32_t n = zoneTable_->zoneCount;
    // A copy, so that accumulating here leaves the records of the zone table alone. The context
    // and the discharge statistic are given the address of its data, so the vector must not be
    // resized after the next line.
    zoneRecords_ = zoneTable_->records;
    zoneRecords_.resize(static_cast<size_t>(n) + 1);
    context_.log = log_;
    context_.subbasinCount = n;
    context_.maxCode = zoneTable_->maxCode;
    context_.codeToIndex = &zoneTable_->codeToRow;
    context_.zoneRecords = zoneRecords_.data();
    context_.shares = &shares_;
    context_.tracerCount = setup.tracerCount;
    context_.tracers = setup.tracers;
    context_.stepMinutes = timeInterval_;
    context_.useObservedDischarge = flowControl_ == 2 ? 1 : 0;
    context_.start = setup.start;
    // Only a starting value: where a lake grid exists, ReadLakeSection replaces it by the flag of
    // the lake section, or by 0 if lakes are off.
    context_.readGridsFlag = setup.storageReadMode;
    context_.inputDir = initialStateDir_;
    context_.controlFile = controlFileName_;
    context_.outputDir = outputDir_;

    shares_.share.assign(static_cast<size_t>(n) + 1, 0.0);
    shares_.factor.assign(static_cast<size_t>(n) + 1, 1.0);
    for (int32_t i = 0; i <= n; ++i) shares_.share[static_cast<size_t>(i)] = zoneRecords_[static_cast<size_t>(i)].areaShare;
    targets_.order.assign(2 * static_cast<size_t>(n) + 1, 0);
    targets_.target.assign(static_cast<size_t>(n) + 1, 0);
    targets_.description.assign(static_cast<size_t>(n) + 1, 0);
    observedColumn_.assign(static_cast<size_t>(n) + 1, 0);

    // Entry 0 is unused. Without a tracer table the half times stay 0.
    context_.halfTimes.assign(static_cast<size_t>(setup.tracerCount) + 1, 0.0);
    for (int32_t k = 1; k <= setup.tracerCount && setup.tracers; ++k)
      context_.halfTimes[static_cast<size_t>(k)] = (*setup.tracers)[static_cast<size_t>(k)].half_time;

    // Also notes where the descriptions begin, which CountDescriptions and ReadDescriptions both
    // seek to.
    ReadControlValues();
    CountDescriptions();
    InitTracers(setup.tracerCount, setup.tracers, statisticsTable_, StatisticsTable::kUsable);
    maxIrrig_.Resize(setup.tracerCount, n);
    maxIrrigFromReservoirs_.Resize(setup.tracerCount, n);
    unmetDemandBase_.assign(static_cast<size_t>(n) + 1, 0.0);
    // Moves the reader to another section. ReadDescriptions is not disturbed by that, since it
    // seeks back to the first description itself.
    ReadLakeSection("[lake_model]");
    RegisterLakePrecipitation();
    // Needs the reservoir total from CountDescriptions, the lake switch from the section just read
    // and the grid just registered, so it cannot move further up.
    if (lakeFlag_ != 0 && totals_.reservoirs > 0) PrepareLakeGrids();
    for (int32_t r = 0; r < kShifts; ++r) {
      linearFitSums_[static_cast<size_t>(r)].assign(6 * (static_cast<size_t>(n) + 1), 0.0);
      logFitSums_[static_cast<size_t>(r)].assign(6 * (static_cast<size_t>(n) + 1), 0.0);
    }
    ReadDescriptions();
    // Up to here routings_ is indexed by description number, afterwards by computing order. What
    // is meant to run from upstream to downstream has to come after this call.
    OrderRoutingSubbasins();
    SetUpStorages();
    for (int32_t d = 1; d <= RoutingCount(); ++d) {
      routingclass& routing = Routing(d);
      routing.CheckBasinArea();
      routing.WriteWaterLevelTables();
      // The sub-basins receive the addresses of the two tables, which were sized above and live as
      // long as this object.
      routing.SetMaxIrrigArrays(&maxIrrig_, &maxIrrigFromReservoirs_);
    }
    MakeDischargeStatistic();
    // The sizes rest on the totals of the first pass. With 10 sub-basins, 2 inflows and 1
    // abstraction the two counts are 10 + 2 + 1 + 3 = 16 and 10 + 2 + 1 = 13.
    tables_.Resize(setup.tracerCount, n + totals_.inflows + totals_.abstractions + 3, n + totals_.inflows + 1,
                   context_.timeSplitting);
    tables_.irrigationTaken.assign(static_cast<size_t>(n) + 1, 0);
    // the window takes one observed record per routing step
    observedSteps_.SetStep(GetTimeInterval());
    OpenObservedDischarge();
    control_.Close();
  } catch (...) {
    // the destructor does not run for an object never made: give back what it holds
    Release();
    // Throws the caught exception again to sort it by type: a ModelError keeps its own code, a
    // failed allocation is reported with what was asked for, and anything else becomes the general
    // constructor code.
    try {
      throw;
    } catch (const ModelError&) {
      throw;
    } catch (const std::bad_alloc&) {
      const RefusedAllocation refused = TakeRefusedAllocation();
      ThrowFatal(*log_, errc::kMatrix, "routing: memory allocation error ", "for ",
                 refused.what.empty() ? "the channel routing" : refused.what, AskedForText(refused));
    } catch (...) {
      throw ModelError(errc::kConstructor);
    }
  }
}

// Reads the values strictly in the order in which they stand in the section, since every read
// starts where the one before it stopped. At the end the reader stands on the first description.
void abflussmodellklasse::ReadControlValues() {
  const char* kBoundsMessage =
      "values for min/max specific discharge and/or discharge and time interval splitting   \nnot found in control "
      "file";
  TableBounds& bounds = context_.bounds;
  int32_t splitting = 0;
  // tables of such bounds would hold no finite discharge, or more rows than memory
  const auto scan = [&](auto& target, const char* field) {
    if (!ScanLine(control_, target, field)) RefuseValue(control_, errc::kValueMissing, kBoundsMessage);
    CheckLine(control_, field, target);
  };
  // the line of the four values, for a refusal of them together
  const std::string boundsPlace = ValuePlace(control_);
  scan(bounds.qMin, "qMin");
  // The place has to be taken before the next scan moves the reader on, as the message below shows
  // both values. The comparison is negated so that equal values and NaN are refused along with a
  // falling range.
  const sectionlines::Place qMinPlace = sectionlines::PlaceOf(control_);
  scan(bounds.qMax, "qMax");
  // the tables run from qMin up to qMax: on a falling or empty range they would hold no discharge of the run
  if (!(bounds.qMin < bounds.qMax)) {
    const sectionlines::Place qMaxPlace = sectionlines::PlaceOf(control_);
    ThrowFatal(*log_, errc::kValueMissing, "error in control file ", qMinPlace.where, ": ", qMinPlace.section,
               " qMin is ", qMinPlace.shown, "; it must be below qMax, ", qMaxPlace.shown);
  }
  scan(bounds.intervalCount, "discharge intervals");
  scan(splitting, "time splitting");
  // Scanning leaves the reader within the line of the last value. The rest is dropped so that the
  // file name is read from a new line.
  control_.RestOfLine();
  // a count of intervals that is no whole number
  if (!bounds.Usable(splitting))
    ThrowFatal(*log_, errc::kValueMissing, kBoundsMessage, "\n(read: ", bounds.qMin, " ", bounds.qMax, " ",
               bounds.intervalCount, " ", splitting,
               "; the specific discharges must be above 0, the number of intervals and the splitting whole numbers "
               "of at least 1, at most ", TableBounds::kMaxIntervals, " intervals and a splitting of at most ",
               TableBounds::kMaxTimeSplitting, ")", boundsPlace);
  // Handed to the context only after the check above, so no sub-basin or table ever sees a
  // splitting that was refused.
  context_.timeSplitting = splitting;

  ReadTwoValues(qstatFileName_, qstatCode_, "name of the Qstatfiles for " + sectionHeader_);
  ReadValue(observedFileName_, "name of spec.discharge files for " + sectionHeader_);
  ReadChecked(columnDescriptors_, "number column descriptors for" + sectionHeader_, "observed columns");
  // Each pair is a sub-basin code and its column in the observed file: the pair 7 3 stores 3 at
  // the index of code 7. Sub-basins without a pair keep column 0, and a code given twice keeps the
  // later column.
  for (int32_t p = 1; p <= columnDescriptors_; ++p) {
    int32_t code = 0, column = 0;
    if (!control_.Scan(code)) {
      RefuseValue(control_, errc::kValueMissing, "error reading a subbasin index for column indexing in routing model");
    }
    if (!control_.Scan(column)) {
      RefuseValue(control_, errc::kValueMissing, "error reading a column number for column indexing in routing model");
    }
    if (!context_.IsSubbasin(code)) ThrowFatal(*log_, kUnknownSubbasin, "there is no subbasin with code ", code);
    observedColumn_[static_cast<size_t>(context_.IndexOf(code))] = column;
  }
  // Only after pairs does the reader stand within a line. Without any, this would skip the line of
  // the next value.
  if (columnDescriptors_ > 0) control_.RestOfLine();
  ReadChecked(rSquareOffset_, "Zeitoffset fuer Beginn der R-square-Berechnung fuer " + sectionHeader_,
              "goodness-of-fit offset");
  // both passes start here, however the pairs were spread over the lines
  descriptionsStart_ = control_.Position();
}

// The first pass: it only adds up the elements of all descriptions, because the second pass needs
// the totals before it builds the first sub-basin. It leaves the reader behind the descriptions.
void abflussmodellklasse::CountDescriptions() {
  control_.Seek(descriptionsStart_);
  if (control_.AtEnd())
    ThrowFatal(*log_, kDescriptionEnd, "error reading a routing description from control file! (eof reached).");
  std::string line;
  // the end of the file ends the descriptions like any line without a keyword
  bool more = false;
  while ((more = control_.ReadLine(line)) && HoldsKeyword(line)) {
    // A line counts as one description however often it holds the keyword, just as
    // ReadDescriptions opens one block per such line.
    if (Contains(line, "TG")) ++descriptionCount_;
    const RoutingElementCounts c = CountElements(line);
    totals_.tributaries += c.tributaries;
    totals_.summed += c.summed;
    totals_.ampersands += c.ampersands;
    totals_.inflows += c.inflows;
    totals_.abstractions += c.abstractions;
    totals_.reservoirs += c.reservoirs;
  }
  // After the loop, more is true only if a line without a keyword ended it. At the end of the file
  // nothing can follow, so there is nothing to warn about.
  if (more) WarnUnreadDescriptions(line);
  // In this log a SUMTRIB with two ampersands counts as three tributaries flowing in at the start,
  // but as one channel.
  const RoutingElementCounts& t = totals_;
  *log_ << "number inbetween areas (routings)    : " << descriptionCount_ << DiagnosticsLog::kEndMarker;
  *log_ << "number tributaries  total      (OL)  : " << t.tributaries + t.ampersands + t.summed
        << DiagnosticsLog::kEndMarker;
  *log_ << " - flowing into another at the end   : " << t.tributaries << DiagnosticsLog::kEndMarker;
  *log_ << " - flowing into another at the start : " << t.ampersands + t.summed << DiagnosticsLog::kEndMarker;
  *log_ << "so the total of routingchannels is   : " << t.tributaries + t.summed << DiagnosticsLog::kEndMarker;
  *log_ << "number of inflows              (ZL)  : " << t.inflows << DiagnosticsLog::kEndMarker;
  *log_ << "number of abstractions         (AL)  : " << t.abstractions << DiagnosticsLog::kEndMarker;
  *log_ << "number reservoirs              (SP)  : " << t.reservoirs << DiagnosticsLog::kEndMarker;
  // One entry per inflow number from 1 on, with 0 for a number not met yet. ReadDescriptionBlock
  // enters the description that uses it.
  inflowNumberUsed_.assign(static_cast<size_t>(t.inflows) + 1, 0);
  context_.inflowTotal = t.inflows;
}

// Searches only as far as the next line that starts with a bracket, the header of another section,
// and reports the first TG line found. One warning covers all that follows it. The position is not
// restored, since the second pass seeks for itself.
void abflussmodellklasse::WarnUnreadDescriptions(const std::string& endLine) {
  // the descriptions end at endLine, however many blocks the section still holds
  std::string line;
  while (control_.ReadLine(line)) {
    const size_t first = line.find_first_not_of(" \t\r");
    if (first != std::string::npos && line[first] == '[') return;
    if (!Contains(line, "TG")) continue;
    *log_ << "WARNING: the routing descriptions of " << sectionHeader_ << " end at the line \"" << endLine
          << "\"; the later line \"" << line << "\" and every description after it are not read"
          << DiagnosticsLog::kEndMarker;
    return;
  }
}

void abflussmodellklasse::ReadLakeSection(const std::string& header) {
  // Without a lake grid the section is not looked for at all, so a control file may lack it. The
  // lake switch then stays 0 and the read flag keeps the value it had.
  if (FindGrid(gridname::kLakeCodes, false) <= 0) {
    *log_ << "INFO: no LAKE-grid was found in " << name_ << "\n"
          << "Lake modelling is switched off for " << name_ << ".\n"
          << DiagnosticsLog::kEndMarker;
    return;
  }
  FindSection(header, true);
  ReadChecked(lakeFlag_, "flow control parameter for " + header, "switch");
  // In this mode lakes are off whatever the section says. The switch is still read, so an
  // unreadable value is noticed here too.
  if (hruMode_ != 0) {
    lakeFlag_ = 0;
    context_.readGridsFlag = 0;
  } else if (lakeFlag_ != 0) {
    // Three lines stand between the switch and the flag for reading the grids; they are passed
    // over only when lakes are on.
    for (int32_t skip = 0; skip < 3; ++skip) control_.RestOfLine();
    ReadChecked(context_.readGridsFlag, "readgrids for " + header, "readgrids");
  } else {
    context_.readGridsFlag = 0;
  }
  context_.lakeFlag = lakeFlag_;
}

// The second pass: it joins the lines of each block into one text and hands it over with the
// origin of every line. It reads one line ahead, and the line that ends a block is the one tested
// as the start of the next.
void abflussmodellklasse::ReadDescriptions() {
  control_.Seek(descriptionsStart_);
  routings_.clear();
  routings_.emplace_back();  // descriptions count from 1
  places_.assign(1, DescriptionPlaces{});
  tributaryOf_.assign(static_cast<size_t>(context_.subbasinCount) + 1, {0, std::string()});
  std::string line;
  // The number is asked for before the line is read, because the position moves on with the
  // reading.
  int64_t lineNumber = control_.LineOf(control_.Position());
  bool more = control_.ReadLine(line);
  for (int32_t k = 1; more && Contains(line, "TG"); ++k) {
    *log_ << "reading routing description " << k << DiagnosticsLog::kEndMarker;
    std::string text;
    DescriptionLines lines;
    for (;;) {
      if (line.size() > kMaxLine)
        ThrowFatal(*log_, kLineTooLong, "string is too long (max. ", static_cast<int32_t>(kMaxLine + 1),
                   " chars):\n", line);
      // each line keeps its end: a word or number that ends a line never
      // runs on into the next one, nor makes a keyword with its start
      if (!text.empty()) text += '\n';
      // Stored after the line end has been added: if the first line has 40 characters, the second
      // starts at 41. ReadDescriptionBlock finds the line of a text position from these offsets.
      lines.starts.push_back(text.size());
      lines.numbers.push_back(lineNumber);
      text += line;
      lineNumber = control_.LineOf(control_.Position());
      more = control_.ReadLine(line);
      if (!more || !ContinuesBlock(line)) break;
    }
    ReadDescriptionBlock(text, lines, k);
  }
}

// Appends the sub-basin at the first free entry of the list, which starts at index 1 and ends with
// 0. For the list 0, 4, 7, 0 a new index 2 lands at position 3; the vector first grows to five
// entries so that a 0 still follows.
void abflussmodellklasse::AddTributary(int32_t index, int32_t target) {
  std::vector<int32_t>& order = targets_.order;
  size_t p = 1;
  while (p < order.size() && order[p] > 0) ++p;
  // the list stays ended by 0
  if (p + 1 >= order.size()) order.resize(p + 2, 0);
  order[p] = index;
  targets_.target[static_cast<size_t>(index)] = target;
}

// Turns one block into a routingclass. Elements are numbered by kind and not by their place in the
// text: first OL, then SUMTRIB, ZL, AL and SP. With two OL, one SUMTRIB and one ZL the channels
// are 1 to 4 and the first AL is 5.
void abflussmodellklasse::ReadDescriptionBlock(const std::string& blockText, const DescriptionLines& lines,
                                               int32_t k) {
  // the line of the block a position stands on
  const auto lineAt = [&](size_t position) {
    return static_cast<size_t>(std::upper_bound(lines.starts.begin(), lines.starts.end(), position) -
                               lines.starts.begin()) - 1;
  };
  const auto refuse = [&](size_t position, std::string_view found, const char* expected) {
    const size_t i = lineAt(position);
    // The next line starts one character behind the line end, which is left out of the quoted text
    // by taking off 1. The last line runs to the end of the block.
    const size_t end = i + 1 < lines.starts.size() ? lines.starts[i + 1] - 1 : blockText.size();
    RefuseNumber(lines.numbers[i], found, expected,
                 std::string_view(blockText).substr(lines.starts[i], end - lines.starts[i]));
  };
  const auto place = [&](size_t position) {
    int64_t line = lines.numbers[lineAt(position)];
    const std::string file = ControlFileReader::OriginOf(controlFileName_, line);
    return file + ", line " + std::to_string(line);
  };
  DescriptionCursor cursor(blockText, refuse, place);
  const std::string& text = cursor.Text();
  const RoutingElementCounts counts = CountElements(text);
  int32_t code = 0;
  // Is found in every block, because ReadDescriptions opens one only at a line that holds the
  // keyword.
  const size_t tgAt = text.find("TG");
  cursor.IntegerAt(tgAt + 2, code);
  if (!context_.IsSubbasin(code))
    ThrowFatal(*log_, kUnknownSubbasin, cursor.RefusalHead(tgAt), "there is no subbasin with code ", code);
  const int32_t own = context_.IndexOf(code);
  // a second block would route into the same outlet and overwrite the first one's water
  if (const int32_t first = targets_.description[static_cast<size_t>(own)]; first > 0)
    ThrowFatal(*log_, kUnknownSubbasin, cursor.RefusalHead(tgAt), "subbasin ", code,
               " has a routing description already (", places_[static_cast<size_t>(first)].tg,
               "): each subbasin has one TG block at most");
  // Lands at index k, as entry 0 of places_ is a filler. The empty string fills entry 0 of the
  // elements too, so that the line of channel i stands at i, which OrderRoutingSubbasins relies
  // on.
  places_.push_back({place(tgAt), {std::string()}});
  const auto placeElement = [&](size_t keyword) { places_.back().elements.push_back(place(keyword)); };
  const double area = cursor.NumberAfterEquals();
  const double factor = cursor.NumberAfterEquals();
  // every discharge of the routing sub-basin is divided by them
  if (!(area > 0.0) || !(factor > 0.0) || !std::isfinite(area) || !std::isfinite(factor))
    ThrowFatal(*log_, kUnknownSubbasin, cursor.RefusalHead(tgAt), "subbasin ", code, ": the area (", area,
               ") and the factor (", factor, ") of its TG line must be above 0");
  const size_t afterValues = cursor.Position();
  routings_.push_back(std::make_unique<routingclass>(*log_, controlFileName_, context_, counts, code, area, factor, k));
  routingclass& routing = *routings_.back();
  targets_.description[static_cast<size_t>(own)] = k;

  // Used for every code of OL and SUMTRIB. The code must be known before it is turned into an
  // index. The record of who takes which tributary spans all blocks, so a sub-basin named twice is
  // refused within one description as well as across two.
  const auto checkTributary = [&](size_t at, int32_t tributary, int32_t element, const char* end) {
    if (!context_.IsSubbasin(tributary))
      ThrowFatal(*log_, kUnknownSubbasin, cursor.RefusalHead(at), "there cant be a tributary with code ", tributary,
                 " for no subbasin (according to zones)", end);
    if (tributary == code)
      ThrowFatal(*log_, kUnknownSubbasin, cursor.RefusalHead(at), "subbasin ", code, ": code of tributary ", element,
                 " (", code,
                 ") is equal to subbasin code!\nIt is not allowed to rout the outflow of a subbasin back into \nthe "
                 "same subbasin. Use a reservoir instead.",
                 end);
    // each channel that names it would carry all its water: nothing shares it out
    auto& [receiver, line] = tributaryOf_[static_cast<size_t>(context_.IndexOf(tributary))];
    if (!line.empty())
      ThrowFatal(*log_, kUnknownSubbasin, cursor.RefusalHead(at), "subbasin ", tributary,
                 " is a tributary of subbasin ", code, " here, and of subbasin ", receiver, " already (", line,
                 "): its water would reach both, twice the water it has; name each subbasin as a tributary once");
    receiver = code;
    line = place(at);
  };

  int32_t element = 0;
  for (size_t p = text.find("OL", afterValues); p != std::string::npos; p = text.find("OL", p + 1)) {
    ++element;
    int32_t tributary = 0;
    cursor.IntegerAt(p + 2, tributary);
    checkTributary(p, tributary, element, "\n");
    placeElement(p);
    // The cursor stands behind the tributary's code here, so the ten values read are those of this
    // element.
    routing.SetupChannel(element, tributary, {}, ChannelLine(cursor));
  }
  // The counts cover the whole block, the loop only what follows the values of the TG line. The
  // sub-basin was built with the counts, so a difference would shift the numbers of all later
  // elements.
  if (element != counts.tributaries)
    ThrowFatal(*log_, kUnknownSubbasin, "subbasin ", code, ": its description holds ", counts.tributaries,
               " times \"OL\", but only ", element, " after the values of its TG line");

  // One element makes one channel that carries several sub-basins: the first code becomes its
  // input, the others its further inputs. The numbering goes on from the OL channels.
  for (size_t p = text.find("SUMTRIB"); p != std::string::npos; p = text.find("SUMTRIB", p + 1)) {
    ++element;
    int32_t first = 0;
    cursor.IntegerAt(p + 7, first, DescriptionCursor::kCodeListSeparators);
    const std::vector<int32_t> further = cursor.CodeList(cursor.Position());
    if (further.size() > kMaxFurtherCodes)
      ThrowFatal(*log_, kUnknownSubbasin, "subbasin ", code, ": the SUMTRIB element ", element, " lists ",
                 static_cast<int32_t>(further.size()), " further codes (max. ", static_cast<int32_t>(kMaxFurtherCodes),
                 ")");
    checkTributary(p, first, element, "");
    for (const int32_t c : further) checkTributary(p, c, element, "");
    placeElement(p);
    routing.SetupChannel(element, first, further, ChannelLine(cursor));
  }

  // An inflow gets both an entry of its own and a channel under the same element number. Its own
  // number counts over the whole basin, not within the sub-basin.
  for (size_t p = text.find("ZL"); p != std::string::npos; p = text.find("ZL", p + 1)) {
    ++element;
    int32_t number = 0;
    cursor.IntegerAt(p + 2, number);
    const int32_t total = totals_.inflows;
    if (number > total)
      ThrowFatal(*log_, kInflowNumber, "there is/are only ", total,
                 " inflow(s) for the entire basin,\n but the codes ranges from 1 to at least ", number, "! in ", name_);
    // each number owns one entry of the tables
    if (number < 1 || inflowNumberUsed_[static_cast<size_t>(number)] != 0)
      ThrowFatal(*log_, kInflowNumber, "subbasin ", code, ": inflow number ", number,
                 number < 1 ? " is below 1" : " is used by another inflow too",
                 "; the inflows must be numbered 1 to ", total, ", each number once");
    // There are as many numbers as ZL elements and none is taken twice, so after the last block
    // each number from 1 to the total has been used exactly once.
    inflowNumberUsed_[static_cast<size_t>(number)] = k;
    placeElement(p);
    const std::string mode = cursor.WordAfterEquals(kMaxModeWord);
    int32_t modeCode = 0, startRow = 0, column = 0;
    std::string fileName;
    double value = 0.0;
    bool complete = true;
    if (mode == "constant") {
      modeCode = RoutingInflow::kConstant;
      const size_t valueAt = cursor.Position();
      complete = cursor.Number(value);
      // a discharge below 0 would take water from a channel that has none to give
      if (complete && !(value >= 0.0))
        ThrowFatal(*log_, kInflowNumber, cursor.RefusalHead(valueAt), "inflow ", number, ": the constant discharge ",
                   value, " m3/s lies below 0; it must be 0 or above");
    } else if (mode == "extern") {
      modeCode = RoutingInflow::kExtern;
      // The three values are read in this order and the chain stops at the first that fails. The
      // check below then ends the set-up before a partly read inflow is built.
      complete = cursor.Word(fileName, kMaxInflowFileName) && cursor.Integer(startRow) && cursor.Integer(column);
    } else if (mode == "intern") {
      // Carries no values: its water comes from the abstraction of the same number, which
      // PairInternalInflows looks up.
      modeCode = RoutingInflow::kIntern;
    } else {
      ThrowFatal(*log_, kInflowNumber, "the modus \"", mode, "\" is not supported for inflow ", number);
    }
    if (!complete)
      ThrowFatal(*log_, kInflowNumber, "the values of inflow ", number, " (modus \"", mode,
                 "\") cannot be read; expected after the modus: ",
                 modeCode == RoutingInflow::kConstant ? "the discharge [m3/s]" : "file name, start row and column");
    routing.SetupInflow(element, number, modeCode, fileName, startRow, value, column, context_.start);
    routing.SetupChannel(element, number, {}, ChannelLine(cursor));
  }

  // each element reads its own keys on from its keyword: the search for the next one goes on behind them
  cursor.SetPosition(0);
  while (cursor.Find("AL", cursor.Position()) != DescriptionCursor::npos &&
         element < routing.ChannelCount() + counts.abstractions)
    routing.SetAblaufModus(++element, cursor, context_.start);
  // Set anew and not counted on, so that the reservoirs start right behind the announced
  // abstractions even if the loop above found fewer.
  element = routing.ChannelCount() + counts.abstractions;
  // The search begins again at the top of the block, because a reservoir may stand before an
  // abstraction in the text.
  cursor.SetPosition(0);
  while (cursor.Find("SP", cursor.Position()) != DescriptionCursor::npos &&
         element < routing.ChannelCount() + counts.abstractions + counts.reservoirs)
    routing.SetSpeicherParams(++element, cursor);
}

// Describes each sub-basin by what flows into it, which internal inflows it feeds and which it is
// fed by, and lets OrderRoutings derive the sequence from that. Afterwards it rearranges routings_
// and rebuilds the target lists.
void abflussmodellklasse::OrderRoutingSubbasins() {
  std::vector<RoutingLinks> links;
  for (int32_t d = 1; d <= RoutingCount(); ++d) {
    routingclass& routing = Routing(d);
    RoutingLinks& l = links.emplace_back();
    l.own = routing.OwnIndex();
    for (int32_t i = 1; i <= routing.Counts().tributaries + routing.Counts().summed; ++i) {
      const RoutingChannel& channel = routing.Channel(i);
      l.tributaries.push_back(channel.input);
      l.tributaries.insert(l.tributaries.end(), channel.furtherInputs.begin(), channel.furtherInputs.end());
    }
    for (int32_t a = 1; a <= routing.Counts().abstractions; ++a)
      if (routing.Abstraction(a).IsInternal()) l.feeds.push_back(routing.Abstraction(a).Number());
    for (int32_t z = 1; z <= routing.Counts().inflows; ++z)
      if (routing.Inflow(z).mode == RoutingInflow::kIntern) l.fedInflows.push_back(routing.Inflow(z).number);
  }
  const RoutingOrder order = OrderRoutings(links);
  // An order shorter than the list of links means that some sub-basins could not be placed because
  // they lead back to themselves.
  if (order.order.size() != links.size()) {
    // each routing sub-basin of the circle with the line that routes it into the next
    const std::vector<int32_t>& circle = order.circle;
    std::string path, lines, first;
    for (size_t c = 0; c < circle.size(); ++c) {
      // Positions in links count from 0, those in routings_ from 1, hence the added 1. The modulo
      // leads the last member of the circle back to the first.
      const routingclass& from = Routing(circle[c] + 1);
      const routingclass& into = Routing(circle[(c + 1) % circle.size()] + 1);
      std::string line;
      // Searches the channels of the receiving sub-basin for the one that names the other as its
      // first or a further input, and stops once its line in the control file is known.
      for (int32_t i = 1; i <= into.Counts().tributaries + into.Counts().summed && line.empty(); ++i) {
        const RoutingChannel& channel = into.Channel(i);
        if (channel.input == from.OwnIndex() ||
            std::find(channel.furtherInputs.begin(), channel.furtherInputs.end(), from.OwnIndex()) !=
                channel.furtherInputs.end())
          line = places_[static_cast<size_t>(into.Description())].elements[static_cast<size_t>(i)];
      }
      // the file once, where every line is of the same one
      const size_t at = line.rfind(", line ");
      if (c == 0) first = line;
      if (c > 0 && at != std::string::npos && first.compare(0, at + 2, line, 0, at + 2) == 0) line.erase(0, at + 2);
      path += std::to_string(from.Code()) + " -> ";
      lines += (c == 0 ? "" : "; ") + std::to_string(from.Code()) + " into " + std::to_string(into.Code()) + ": " +
               line;
    }
    if (!circle.empty()) path += std::to_string(Routing(circle.front() + 1).Code());
    ThrowFatal(*log_, kUnknownSubbasin, "error in control file ", first,
               ": the routing descriptions route subbasins in a circle: ", path, " (", lines,
               ")\nThe outflow of a subbasin must not come back to it.");
  }
  // Begins with an empty entry so that the count still starts at 1. The sub-basins are moved, not
  // built again, so pointers to them stay valid.
  std::vector<std::unique_ptr<routingclass>> ordered(1);
  for (const int32_t b : order.order) ordered.push_back(std::move(routings_[static_cast<size_t>(b) + 1]));
  // From here on an index into routings_ is no description number any more. places_ and
  // targets_.description still go by description, which Description() of a sub-basin gives.
  routings_ = std::move(ordered);
  laggedInflows_ = order.lagged;
  // irrigation's view of the network, in the order the water goes
  std::fill(targets_.order.begin(), targets_.order.end(), 0);
  std::fill(targets_.target.begin(), targets_.target.end(), 0);
  // Goes through the sub-basins in their new order, so that the list AddTributary extends runs
  // from upstream to downstream.
  for (int32_t d = 1; d <= RoutingCount(); ++d) {
    const routingclass& routing = Routing(d);
    for (int32_t i = 1; i <= routing.Counts().tributaries + routing.Counts().summed; ++i) {
      const RoutingChannel& channel = routing.Channel(i);
      AddTributary(channel.input, routing.OwnIndex());
      for (const int32_t further : channel.furtherInputs) AddTributary(further, routing.OwnIndex());
    }
  }
}

// Builds the statistic and writes its header. It gets the addresses of the zone records and area
// shares, so neither vector may be resized later. The unit is read in between because the header
// text depends on it.
void abflussmodellklasse::MakeDischargeStatistic() {
  uint32_t code = 0;
  dischargeStatistic_ = std::make_unique<routstatistic>(
      code, *log_, nullptr, 0, 0, zoneRecords_.data(), shares_.share.data(), context_.subbasinCount, qstatCode_, 5,
      qstatFileName_, &outputDir_, outputListCount_, outputList_);
  ReadDischargeUnit();
  if (code != 0) throw ModelError(static_cast<int>(code));
  const char* description = dischargeUnit_ == 0   ? "routed discharge [mm per subbasin] "
                            : dischargeUnit_ == 1 ? "routed discharge [ m3 per sec ] "
                                                  : "routed discharge (unknown measure)";
  observedEntry_ = dischargeStatistic_->WriteHeader(description, name_, *statisticsTable_, StatisticsTable::kUsable);
}

// Takes the unit from the third line of the section, so the two lines before it are skipped
// unread.
void abflussmodellklasse::ReadDischargeUnit() {
  FindSection("[output_interval]", true);
  control_.RestOfLine();
  control_.RestOfLine();
  std::string line;
  // Reading the line moves the position to the one after it, which is why 1 is taken off the line
  // number below. Scanning a reader of this line alone cannot run on into the next line.
  control_.ReadLine(line);
  // one line alone: a line without a number leaves the unit at 0
  ControlFileReader reader =
      ControlFileReader::OfLine(line, controlFileName_, control_.LineOf(control_.Position()) - 1);
  if (!reader.Scan(dischargeUnit_)) RefuseMalformed(reader, "discharge unit (third value) in [output_interval] for ");
}
