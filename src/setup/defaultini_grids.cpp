// Zone grid, elevation model and standard grids of the set-up object.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/FileRefusal.h"
#include "core/CatchmentGaps.h"
#include "core/Parallel.h"
#include "files/OutputFile.h"
#include "files/RunFiles.h"
#include "core/SignalHandling.h"
#include "core/StoredSpans.h"
#include "core/TextUtilities.h"
#include "core/ZoneRanking.h"
#include "io/AsciiGridReader.h"
#include "io/GridFileFormat.h"
#include "io/NumberText.h"
#include "io/TextTokenReader.h"
#include "setup/GridDefinitionValues.h"
#include "setup/SetupGridNames.h"
#include "setup/defaultini.h"

namespace {

// Offset just after "key" standing as a whole word and followed (after
// blanks) by "=": a key name inside a value or a longer key does not count.
size_t FindKeyValue(const std::string& text, std::string_view key) {
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    const bool startsWord = at == 0 || !(std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_');
    size_t after = at + key.size();
    while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
    // In "outname = readcode.grd; readcode = 0;" the first readcode fails here, as a dot follows
    // it, and the search goes on to the second. In "fillcode = 1;" the result is 10, the offset
    // just behind the sign.
    if (startsWord && after < text.size() && text[after] == '=') return after + 1;
  }
  return std::string::npos;
}

// The six values of a grid header that fix the run's geometry.
constexpr const char* kZoneHeaderFields[6] = {"number of columns", "number of rows", "x of the lower left corner",
                                              "y of the lower left corner", "cell size", "nodata value"};

// Why a value of the zone grid's header cannot be the run's; null when it can.
const char* ZoneHeaderProblem(size_t field, double value) {
  // Tested first, so that the tests below and the later casts to integers deal with finite
  // numbers.
  if (!std::isfinite(value)) return "it must be a finite number";
  // a count is taken whole, as the grid readers take it
  const bool count = field == 0 || field == 1;
  // 12.7 is taken as 12 and passes, 0.9 becomes 0 and is refused. The upper bound also keeps the
  // later cast to int32_t in range.
  if (count && !(std::floor(value) >= 1.0 && value < 1e8)) return "a grid has from 1 to 99999999 columns and rows";
  if (field == 4 && !(value > 0.0)) return "the cell size must be above 0";
  return nullptr;
}

}  // namespace

void defaultini::ReadStandardGrids() {
  GridStore& store = *store_;
  FindSection("[zone_grid]", true);
  std::string name;
  ReadValue(name, " Name for ");
  control_.WarnLinesPastCount(*log_, control_.Counted(1, "file name", "file names"));
  store[GridStore::kZoneGrid].fileName = name;
  store[GridStore::kZoneGrid].internalName = "[zone_grid]";

  FindSection("[elevation_model]", true);
  ReadValue(name, " Name for ");
  control_.WarnLinesPastCount(*log_, control_.Counted(1, "file name", "file names"));
  store[GridStore::kElevation].fileName = name;
  store[GridStore::kElevation].internalName = gridname::kElevationModel;

  FindSection("[standard_grids]", true);
  int32_t count = 0;
  // positions 3..count+2 must stay below the store's last usable position
  ReadChecked(count, "couner/number of grids ", "number of grid lines");
  const int64_t countLine = control_.LineOf(control_.LastNumber());
  // Starts the count that later set-up steps raise for each derived grid.
  // ReadRemainingStandardGrids uses it to find the last position to load.
  gridCount_ = count;
  for (int32_t k = 1; k <= count; ++k) {
    GridStoreEntry& entry = store[k + 2];
    // a header where a grid line belongs: the count asks for more lines than the section holds
    if (control_.NextItemEndsSection())
      ControlFileError("\nerror reading a grid name or identifier " + std::to_string(k) + " in\n", name_,
                       CountPlace(control_, k, "grid line", countLine));
    // Two forms are tried. "a.grd soil 1;" is the old one, with the fill code as a bare number. In
    // "a.grd soil fillcode = 1;" the third scan fails, so the reader comes back here, takes the
    // two words again and leaves the keys for ParseStandardGridKeys.
    const size_t remembered = control_.Position();
    std::string file, internal;
    int32_t fill = 0;
    bool oldForm = control_.Scan(file) && control_.Scan(internal) && control_.Scan(fill, ";");
    RefuseMalformed(control_, "fill code of standard grid " + std::to_string(k) + " in ");
    if (!oldForm) {
      control_.Seek(remembered);
      if (!control_.Scan(file) || !control_.Scan(internal)) internal.clear();
    }
    // identifiers have room for 100 characters in either form
    if (internal.empty() || internal.size() > 100)
      ControlFileError("\nerror reading a grid name or identifier " + std::to_string(k) + " in\n", name_);
    const int64_t keysLine = control_.LineOf(control_.Position());
    std::string keys(control_.RestOfLine());
    entry.fileName = file;
    entry.internalName = internal;
    entry.fillCode = oldForm ? fill : 0;
    ParseStandardGridKeys(entry, keys, k, keysLine, oldForm);
    entry.periodCounter = 0;
    entry.stepCounter = 0;
    entry.lastTimeValue = 9999;
    entry.temporaryReplacement = 0;
    if (internal == "latitude" || internal == "longitude") {
      const bool latitude = internal == "latitude";
      *log_ << (latitude ? "found latitude grid on position: " : "found longitude grid on position: ") << k
            << DiagnosticsLog::kEndMarker;
      GridStoreEntry& zone = store[GridStore::kZoneGrid];
      (latitude ? zone.latitudeFlag : zone.longitudeFlag) = 1;
      (latitude ? zone.latitudeGrid : zone.longitudeGrid) = k + 2;
    }
  }
  control_.WarnLinesPastCount(*log_, control_.Counted(count, "grid line", "grid lines", countLine));
  // The claims wait until the whole list is read, because a line's readcode decides whether its
  // file is claimed.
  ClaimGridFile(store[GridStore::kZoneGrid].fileName, "the zone grid");
  ClaimGridFile(store[GridStore::kElevation].fileName, "the elevation model");
  for (int32_t p = 3; p <= count + 2; ++p) {
    const GridStoreEntry& e = store[p];
    const std::string use = "the standard grid \"" + e.internalName + "\"";
    if (e.readCode > 0) ClaimGridFile(e.fileName, use);
  }
}

// Completes the name with the initial state directory, so that the claim is made on a path and not
// on the name as written in the control file.
void defaultini::ClaimGridFile(const std::string& fileName, const std::string& use) const {
  ClaimInputFile(gridfile::PrefixDirectory(initialStateDir_, gridfile::FilePart(fileName)), use, {this, fileName});
}

// Looks the keys up in a fixed order, wherever they stand in the line. An absent key leaves its
// field as it was, except for readcode, which becomes 1, and fillcode, which the new form must
// have. A value that cannot be read is reported as an error.
void defaultini::ParseStandardGridKeys(GridStoreEntry& entry, const std::string& keys, int32_t line,
                                       int64_t fileLine, bool oldForm) {
  const auto reader = [&](size_t at) { return ControlFileReader::OfLine(keys.substr(at), controlFileName_, fileLine); };
  const auto bad = [&](const char* key, const ControlFileReader& r) {
    ReportRefusedNumber(r);
    ControlFileError(std::string("value of ") + key + " for standard grid " + std::to_string(line) + " in\n", name_,
                     r.Refused().text.empty() ? ValuePlace(r) : std::string());
  };
  // a value ends at the ";" after it
  const auto readInt = [&](const char* key, int32_t& target) {
    const size_t at = FindKeyValue(keys, key);
    if (at == std::string::npos) return false;
    if (ControlFileReader r = reader(at); !r.Scan(target, ";")) bad(key, r);
    return true;
  };
  const auto readWord = [&](const char* key, std::string& target) {
    const size_t at = FindKeyValue(keys, key);
    if (at == std::string::npos) return false;
    if (ControlFileReader r = reader(at); !r.Scan(target)) bad(key, r);
    return true;
  };
  int64_t userLine = fileLine;
  const std::string file = ControlFileReader::OriginOf(controlFileName_, userLine);
  const std::string where = file + ", line " + std::to_string(userLine);
  // Comes before the values are read, so that a misspelt key is named as such: with "filcode = 1;"
  // the message would otherwise be about a missing fillcode.
  RefuseUnknownGridKeys(keys, entry.internalName, where);
  // In the old form the fill code is already in the entry; a fillcode key on the same line then
  // replaces it.
  const bool hasFill = readInt("fillcode", entry.fillCode);
  if (!oldForm && !hasFill)
    ControlFileError("\nerror reading the fillcode for standard grid " + std::to_string(line) +
                         " (found neither in old nor in new style standard grid definition) in\n",
                     name_, " (control file " + where + ": the grid line of " + entry.internalName +
                                " holds no \"fillcode = ...;\")");
  griddefinition::CheckFillCode(*log_, entry.internalName, entry.fillCode, {"[standard_grids]", where, {}, {}});
  entry.readCode = 1;
  readInt("readcode", entry.readCode);
  if (const size_t at = FindKeyValue(keys, "defaultValue"); at != std::string::npos) {
    ControlFileReader r = reader(at);
    if (!r.Scan(entry.defaultValue, ";")) bad("defaultValue", r);
    sectionlines::Place place = sectionlines::PlaceOf(r);
    place.section = "[standard_grids]";
    // the cells take it where the file is not read, or for its holes
    griddefinition::Check(*log_, entry.internalName, entry.defaultValue, place,
                          entry.readCode <= 0 || entry.fillCode == 2);
  }
  readInt("writecode", entry.writeCode);
  std::string outName;
  if (readWord("outname", outName)) {
    entry.outputName = outName;
    entry.ownsOutputName = 0;
  }
  readWord("statfile", entry.statisticsFileName);
  readInt("statcode", entry.statisticsCode);
  if (const size_t at = FindKeyValue(keys, "periodicity"); at != std::string::npos) {
    ControlFileReader r = reader(at);
    // The scans stop at the first one that fails, so the reader passed to bad is the one standing
    // at the faulty part. Count, unit and step must come in this order, with the ";" after the
    // step.
    if (!r.Scan(entry.periodicityCount) || !r.Scan(entry.periodicityUnit, 99) || !r.Scan(entry.periodicityStep, ";"))
      bad("periodicity", r);
    entry.datedFileName.clear();
    // Looked for only together with periodicity; without that key the entry's persistent fields
    // are not set here.
    if (const size_t p = FindKeyValue(keys, "persistent"); p != std::string::npos) {
      ControlFileReader q = reader(p);
      int32_t flag = 1;
      if (!q.Scan(flag, ";")) bad("persistent", q);
      // the duration may be left out: it stays 0
      if (int32_t duration = 0; q.Scan(duration, ";")) entry.persistenceDuration = duration;
      // Tells a duration that is left out, which is allowed, from one that is there but cannot be
      // read.
      if (!q.Refused().text.empty()) bad("persistent", q);
      entry.persistent = flag != 0 ? 1 : 0;
    }
  }
}

void defaultini::RefuseUnknownGridKeys(std::string_view keys, const std::string& grid, const std::string& where) const {
  // Must list the keys ParseStandardGridKeys reads: a key added there and not here would be
  // refused on the lines that use it. The comparison is exact, so "Readcode" counts as unknown.
  static const std::vector<std::string_view> kKeys = {"fillcode", "readcode",    "defaultValue", "writecode", "outname",
                                                      "statfile", "statcode",    "periodicity",  "persistent"};
  // the word before each "=" names a key; one no grid line knows would leave its value unread
  for (size_t eq = keys.find('='); eq != std::string_view::npos; eq = keys.find('=', eq + 1)) {
    // Walks back from the sign over blanks, then over the word. In "fillcode = 1;redcode = 0;" the
    // second sign gives "redcode", as a semicolon ends the walk just like a blank.
    size_t end = eq;
    while (end > 0 && (keys[end - 1] == ' ' || keys[end - 1] == '\t')) --end;
    size_t begin = end;
    while (begin > 0 && !TextTokenReader::IsSpace(keys[begin - 1]) && keys[begin - 1] != ';') --begin;
    const std::string_view key = keys.substr(begin, end - begin);
    // only a word that can be a key's name: free text such as "1 = on" is left alone
    const bool name = !key.empty() && std::isalpha(static_cast<unsigned char>(key.front())) &&
                      std::all_of(key.begin(), key.end(), [](char ch) {
                        return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_';
                      });
    if (!name || std::find(kKeys.begin(), kKeys.end(), key) != kKeys.end()) continue;
    const std::string_view closest = ClosestSpelling(key, kKeys);
    std::string known;
    for (std::string_view k : kKeys) known += (known.empty() ? "" : ", ") + std::string(k);
    ThrowFatal(*log_, errc::kValueMissing, "error in control file ", where, ": [standard_grids] the line of the grid ",
               grid, " holds the key \"", key.substr(0, 60), "\", which no grid line has",
               closest.empty() ? std::string() : "; the closest key is " + std::string(closest),
               " (a grid line takes ", known, ", each as \"key = value;\")");
  }
}

// Finds the format from the content: a start of "ncol" means text, a sixth value of -9999 read as
// double, or else as float, means binary. The geometry is assigned at the very end, so a refused
// header leaves it unchanged.
void defaultini::ReadGridHeader(GridGeometry& geometry) {
  // read from the same completed path as the grid data itself
  const std::string file = gridfile::PrefixDirectory(initialStateDir_, (*store_)[GridStore::kZoneGrid].fileName);
  InterruptGuard guard;
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (!in)
    ThrowFatal(*log_, errc::kGridOpen, "error opening ", file,
               FileRefusalText(controlFileName_, (*store_)[GridStore::kZoneGrid].fileName, errno));
  double values[12] = {};
  // where each of the six values stands, for the message on a value no grid can have
  std::array<std::string, 6> where;
  GridFileFormat format = GridFileFormat::kAscii;
  char start[4] = {};
  const bool ascii = std::fread(start, 1, 4, in) == 4 && std::memcmp(start, "ncol", 4) == 0;
  std::rewind(in);
  // Closes the file before the throw and so serves for errors while it is open; after the fclose
  // below, ThrowFatal is called directly.
  const auto fail = [&](auto... pieces) {
    std::fclose(in);
    ThrowFatal(*log_, errc::kGridFormat, pieces...);
  };
  if (ascii) {
    std::string text(AsciiGridReader::kHeaderBlock, '\0');
    // A short file gives less than a block; the text is cut to what was read, so that the zero
    // bytes behind it are not taken for a word.
    text.resize(std::fread(text.data(), 1, text.size(), in));
    size_t at = 0;
    int32_t line = 1;
    // the next word, and the line it stands in
    const auto next = [&](std::string_view& word) {
      // Newlines are counted while skipping to a word, so line is that of the word just returned;
      // the newline behind it is counted with the next call.
      for (; at < text.size() && TextTokenReader::IsSpace(text[at]); ++at) line += text[at] == '\n' ? 1 : 0;
      const size_t begin = at;
      while (at < text.size() && !TextTokenReader::IsSpace(text[at])) ++at;
      word = std::string_view(text).substr(begin, at - begin);
      return !word.empty();
    };
    std::vector<std::string> keys;
    for (size_t i = 0; i < 6; ++i) {
      std::string_view key, value;
      if (!next(key) || !next(value))
        fail("error reading ", file, ": the header ends before the ", kZoneHeaderFields[i], " (line ", line, ")");
      // A number where a name belongs shows that the pairs have slipped, as in "ncols 10 20", and
      // is reported as a missing line.
      if (double number = 0.0; numtext::ParseDouble(key, number))
        fail("error reading ", file, ": ",
             AsciiGridReader::MissingLineText(keys, static_cast<int32_t>(i) + 1, key));
      keys.emplace_back(key.substr(0, 40));
      where[i] = "(" + std::string(key.substr(0, 40)) + ") in line " + std::to_string(line) + " of the header is " +
                 std::string(value.substr(0, 40));
      if (!numtext::ParseDouble(value, values[i]))
        fail("error reading ", file, ": the ", kZoneHeaderFields[i], " ", where[i], ", not a number");
    }
  } else {
    double doubles[12] = {};
    const size_t nd = std::fread(doubles, sizeof(double), 12, in);
    std::rewind(in);
    // Six values must have been read, else doubles[5] is still its initial 0 and not part of the
    // file. If the test fails, the same bytes are read again as floats.
    if (nd >= 6 && doubles[5] == -9999.0) {
      format = GridFileFormat::kBinaryDouble;
      if (nd < 12) fail("error reading double value from the header of ", file);
      std::memcpy(values, doubles, sizeof values);
    } else {
      float floats[12] = {};
      const size_t nf = std::fread(floats, sizeof(float), 12, in);
      if (nf < 6 || floats[5] != -9999.0f)
        fail("could not recognise file format (ascii, double or double) for ", file);
      format = GridFileFormat::kBinaryFloat;
      for (size_t i = 0; i < 12; ++i) {
        // Six floats are enough to recognise the format, but the header must hold twelve: with nf
        // = 8 the error names value #9.
        if (i >= nf) fail("error reading double value #", static_cast<int>(i + 1), " from the header of ", file);
        values[i] = floats[i];
      }
    }
    for (size_t i = 0; i < 6; ++i)
      where[i] = "(value #" + std::to_string(i + 1) + " of the header) is " + FormatText("%.10g", values[i]);
  }
  // Has to be taken while the file is still open; -1 stands for a length that could not be found.
  const long long fileBytes = fseeko(in, 0, SEEK_END) == 0 ? static_cast<long long>(ftello(in)) : -1;
  if (std::fclose(in) != 0) ThrowFatal(*log_, errc::kGridClose, "error closing grid ", file);
  // this header fixes the size of every grid of the run
  for (size_t i = 0; i < 6; ++i)
    if (const char* problem = ZoneHeaderProblem(i, values[i]))
      ThrowFatal(*log_, errc::kGridFormat, "error reading ", file, ": the ", kZoneHeaderFields[i], " ", where[i], "; ",
                 problem);
  const auto ncols = static_cast<int64_t>(std::floor(values[0]));
  const auto nrows = static_cast<int64_t>(std::floor(values[1]));
  // Compares the counts with the file's length before the geometry is set, so that wrong counts
  // are refused before grids are made in their size. The counts are passed in 64 bits, as their
  // product can exceed int32_t.
  if (const std::string problem = gridfile::SizeClaimProblem(format, fileBytes, nrows, ncols); !problem.empty())
    ThrowFatal(*log_, errc::kGridFormat, "error reading ", file, ": ", problem);
  geometry.ncols = static_cast<int32_t>(std::floor(values[0]));
  geometry.nrows = static_cast<int32_t>(std::floor(values[1]));
  geometry.xll = values[2];
  geometry.yll = values[3];
  geometry.cellSize = values[4];
  geometry.nodata = values[5];
}

// The order matters: the header gives the geometry, the zone grid and the river links are then
// read and registered over rows 1 to nrows, and the domain is partitioned last, starting from that
// full range.
void defaultini::ReadZoneGridAndRiverLinks() {
  GridStore& store = *store_;
  ReadGridHeader(geometry_);
  const int32_t rows = geometry_.nrows;
  GridStoreEntry& zone = store[GridStore::kZoneGrid];
  Matrix grid = nullptr;
  ReadGrid(zone.fileName, grid, 0, true, true, zone.defaultValue, false, true, 0, false);
  const std::string zoneFile = zone.fileName;
  RegisterGrid(GridStore::kZoneGrid, zoneFile, grid, nullptr, 1, "[zone_grid]", zone.writeCode, 1, rows);
  zoneGrid_ = grid;
  firstRow_ = 1;
  lastRow_ = rows;
  if (const int32_t p = FindGrid(gridname::kRiverLinks, true); p > 0) {
    GridStoreEntry& links = store[p];
    Matrix riverGrid = nullptr;
    ReadGrid(links.fileName, riverGrid, 0, true, true, links.defaultValue, true, true, 0, false);
    const std::string file = links.fileName, internal = links.internalName;
    RegisterGrid(p, file, riverGrid, nullptr, 1, internal, links.writeCode, 1, rows);
  }
  PartitionDomain(firstRow_, lastRow_);
}

// Loads what is not in memory yet, from position 2 to the last standard grid; the river links are
// left to ReadZoneGridAndRiverLinks. That method must have run, since grids filled with a default
// value take their mask from zoneGrid_.
void defaultini::ReadRemainingStandardGrids() {
  GridStore& store = *store_;
  const int32_t rows = geometry_.nrows, cols = geometry_.ncols;
  const double nodata = geometry_.nodata;
  const int32_t riverLinks = FindGrid(gridname::kRiverLinks, true);
  for (int32_t p = 2; p <= gridCount_ + 2; ++p) {
    GridStoreEntry& entry = store[p];
    if (entry.data != nullptr || p == riverLinks || !entry.InUse()) continue;
    const std::string file = entry.fileName, internal = entry.internalName;
    const int32_t writeCode = entry.writeCode;
    Matrix grid = nullptr;
    // the elevation model stays whole: shadows and slopes look past the catchment
    std::optional<Rectangles> whole;
    // Has to be in place before the grid is made. It lasts until the end of this turn of the loop,
    // so the copy below is made under it as well.
    if (p == GridStore::kElevation) whole.emplace(*this);
    if (entry.readCode > 0) {
      ReadGrid(file, grid, entry.fillCode, true, true, entry.defaultValue, true, true, 0, false);
      RegisterGrid(p, file, grid, nullptr, 1, internal, writeCode, 1, rows);
    } else {
      grid = matrix(1, rows, 1, cols, rows);
      const double value = entry.defaultValue;
      const Matrix zones = zoneGrid_;
      // The bounds come from the new grid's own layout, because the elevation model is made whole
      // and can hold cells beyond the catchment's spans.
      const StoredSpans& layout = StoredSpans::Of(grid);
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{rows} * cols))
      for (int32_t r = 1; r <= rows; ++r)
        for (int32_t c = layout.First(r), last = layout.Last(r, cols); c <= last; ++c)
          grid[r][c] = zones[r][c] != nodata ? value : nodata;
      RegisterGrid(p, internal, grid, nullptr, 1, internal, writeCode, 1, rows);
    }
    if (!entry.persistent) {
      entry.persistentCopy = matrix(1, rows, 1, cols, rows);
      // A spanned copy does not hold full rows, so just the held cells are copied. Otherwise whole
      // rows go over: cols + 1 doubles, because columns count from 1 and element 0 is included,
      // which makes 11 for 10 columns.
      if (StoredSpans::Spanned(entry.persistentCopy))
        StoredSpans::InForce().CopyHeld(grid, entry.persistentCopy, 1, rows);
      else
        for (int32_t r = 1; r <= rows; ++r)
          std::memcpy(entry.persistentCopy[r], grid[r], sizeof(double) * static_cast<size_t>(cols + 1));
    }
  }
}

// Both grids hold codes, so fractions in them are refused. A grid that is not defined or has no
// data is passed over.
void defaultini::CheckCodeGrids() {
  for (const char* name : {gridname::kRiverLinks, gridname::kLakeCodes})
    if (const int32_t p = FindGrid(name, true); p > 0 && (*store_)[p].data != nullptr)
      RefuseFractions(*log_, 3, (*store_)[p].fileName, name, (*store_)[p].data, Domain());
}

// There are four outcomes: a plain return when no catchment cell lacks a value, an error when none
// has one, an error when a whole sub-basin has none, and otherwise a warning, with the gaps kept
// as nodata.
void defaultini::CheckCatchmentValues(int32_t position, const std::string& what) {
  const GridStoreEntry& entry = (*store_)[position];
  // the first cells without a value, and the sub-basins left without any
  constexpr int64_t kShown = 5;
  const ZoneTable& table = zoneTable_;
  const CatchmentGaps gaps =
      FindCatchmentGaps(entry.data, zoneGrid_, rowExtents_, geometry_.nrows, geometry_.nodata,
                        static_cast<size_t>(kShown), &table);
  const int64_t total = gaps.lacking, cells = gaps.cells;
  if (total == 0) return;
  std::string shown;
  // Builds the column/row list for the warning, such as "12/7, 13/7". With 8 cells lacking a
  // value, the list is limited to five and ", ..." follows it.
  for (const CatchmentGaps::Cell& cell : gaps.first)
    shown += (shown.empty() ? "" : ", ") + std::to_string(cell.column) + "/" + std::to_string(cell.row);
  const std::string& zoneFile = (*store_)[GridStore::kZoneGrid].fileName;
  // Tested before the sub-basins, as the message would otherwise name just the first of them
  // although the whole catchment is empty.
  if (total == cells)
    ThrowFatal(*log_, errc::kHole, what, " ", entry.fileName, " holds no value in any of the ", cells,
               " cells of the catchment (the zone grid ", zoneFile, "): the sub-models need its value on every cell");
  for (int32_t k = 1; k <= table.zoneCount; ++k) {
    // k is the index in the zone table; the message gives the zone's own code instead. The first
    // sub-basin without a value ends the check.
    if (gaps.valuedPerZone[static_cast<size_t>(k)] > 0) continue;
    const ZoneRecord& zone = table.records[static_cast<size_t>(k)];
    ThrowFatal(*log_, errc::kHole, what, " ", entry.fileName, " holds no value in any of the ",
               static_cast<int64_t>(zone.cellCount), " cells of sub-basin ", static_cast<int64_t>(zone.zoneCode),
               " (the zone grid ", zoneFile, "): the sub-models need its value on every cell");
  }
  *log_ << "WARNING: " << what << " " << entry.fileName << " holds no value in " << total << " of the " << cells
        << " cells of the catchment (x/y = column/row: " << shown << (total > kShown ? ", ..." : "")
        << "); they keep the nodata value" << DiagnosticsLog::kEndMarker;
}
