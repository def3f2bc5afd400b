/*
 * Builds superposition entities from a control file section and passes every model step on to
 * them. The constructor reads the entity count, then one text block per entity, and hands each
 * block to a new cSuperposition along with this object. Steps, outputs and statistics then run
 * through the entities in block order. With flowControl_ at 0 no entity is read, so those calls do
 * no entity work.
 */
#include "meteo/RegionalSuperposition.h"

#include <charconv>

#include "core/SectionLines.h"
#include "setup/RegionTable.h"

namespace {

bool IsBlankLine(const std::string& line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

// "[name]" alone on its line; a bracketed grid name inside a block is a value.
bool IsSectionHeader(const std::string& line) {
  // A line of just "\r" has a first but no last position; the test for "[" fails before last is
  // used as an index. "[temp]" is a header, "[temp];" is not.
  const size_t first = line.find_first_not_of(" \t");
  const size_t last = line.find_last_not_of(" \t\r");
  return first != std::string::npos && line[first] == '[' && line[last] == ']' &&
         line.find_first_of("=;{}") == std::string::npos;
}

}  // namespace

RegionalSuperposition::RegionalSuperposition(DiagnosticsLog& log, const std::string& section,
                                             const SubmodelSettings& settings, const RegionTable* regions)
    : teilmodellklasse(log, section, settings) {
  if (regions != nullptr && !regions->codeMap.empty()) {
    regionCount_ = regions->regionCount;
    largestRegionCode_ = regions->largestCode;
    regionCodeMap_ = regions->codeMap;
    // RegionIndex uses the code as index, so the map needs entries 0..largestRegionCode_; the
    // added ones hold 0, no region.
    regionCodeMap_.resize(static_cast<size_t>(largestRegionCode_) + 1, 0);
  }
  if (flowControl_ == 0) return;
  *log_ << "file " << "superpos" << ", compiled at " << __DATE__ << ", " << __TIME__ << DiagnosticsLog::kEndMarker;

  std::string line;
  bool read = control_.ReadLine(line);
  while (read && IsBlankLine(line)) read = control_.ReadLine(line);
  // the count stands between the first "=" and the first ";"
  const auto unreadable = [&] {
    // The steps below compute with equals and semicolon, so they rely on this call not returning.
    ThrowFatal(*log_, kNoEntityCount, "could not read \"NumberOfEntities\" keyword in section [", name_, "]\n\n");
  };
  if (!read || line.find("NumberOfEntities") == std::string::npos) unreadable();
  const size_t equals = line.find('='), semicolon = line.find(';');
  if (equals == std::string::npos || semicolon == std::string::npos || semicolon < equals) unreadable();
  std::string_view number = std::string_view(line).substr(equals + 1, semicolon - equals - 1);
  while (!number.empty() && (number.front() == ' ' || number.front() == '\t')) number.remove_prefix(1);
  while (!number.empty() && (number.back() == ' ' || number.back() == '\t')) number.remove_suffix(1);
  // from_chars skips no blanks, hence the trimming above; the test on end then rejects trailing
  // text, so " 3 " gives 3 and "3a" fails.
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), entityCount_);
  // the line just read: the place of its last character
  sectionlines::Place place = sectionlines::PlaceOf(control_, control_.Position() - 1);
  const sectionlines::Number& count = sectionlines::Find(sectionHeader_, "NumberOfEntities");
  if (error != std::errc() || end != number.data() + number.size()) {
    sectionlines::CheckWritten(*log_, count, number, place);
    unreadable();
  }
  if (entityCount_ < 0) {
    place.shown = std::string(number);
    sectionlines::Check(*log_, count, entityCount_, place);
  }

  // The destructor does not run for an object whose constructor throws, so the clean-up has to
  // happen here.
  try {
    for (int32_t i = 1; i <= entityCount_; ++i)
      entities_.push_back(std::make_unique<cSuperposition>(*this, ReadBlock(i)));
  } catch (...) {
    // the entities made so far hold grids of the store
    ReleaseEntities();
    throw;
  }
  control_.Close();
}

RegionalSuperposition::~RegionalSuperposition() { ReleaseEntities(); }

std::string RegionalSuperposition::ReadBlock(int32_t entity) {
  std::string block, line;
  while (true) {
    // Stopping at a header keeps a block without "}" from swallowing the section after it.
    if (!control_.ReadLine(line) || IsSectionHeader(line))
      ThrowFatal(*log_, errc::kValueMissing, "error in control file, section [", name_, "]: the section ends inside ",
                 "the block of entity ", entity, " of ", entityCount_, " (a block closes with \"}\")");
    if (block.empty() && IsBlankLine(line)) continue;
    // the lines of a block are kept with their line ends
    block += line;
    block += '\n';
    if (line.find('}') != std::string::npos) return block;
  }
}

// Searches the map backwards; if several codes share index k, the smallest is returned.
int32_t RegionalSuperposition::RegionCode(int32_t k) const {
  for (size_t code = 0; code < regionCodeMap_.size(); ++code)
    if (regionCodeMap_[code] == k) return static_cast<int32_t>(code);
  return 0;
}

void RegionalSuperposition::RunStep(const StepDate& date) {
  // The date is set ahead of the flow control test, so it advances for a switched-off section too.
  SetDate(date);
  if (flowControl_ == 0) return;
  for (auto& entity : entities_) entity->Compute(date);
}

void RegionalSuperposition::WriteOutputs() {
  if (flowControl_ == 0) return;
  for (auto& entity : entities_) entity->WriteOutputs();
}

void RegionalSuperposition::FlushStatistics() {
  if (flowControl_ == 0) return;
  for (auto& entity : entities_) entity->FlushStatistics();
}

void RegionalSuperposition::ReleaseEntities() {
  for (auto& entity : entities_) entity->Release();
  // With the list emptied, a second call, such as the destructor after Release(), finds nothing to
  // release.
  entities_.clear();
}

void RegionalSuperposition::Release() {
  ReleaseEntities();
  modelobject::Release();
}
