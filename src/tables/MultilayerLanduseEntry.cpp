/*
 * Turns the text of one multilayer land-use type into its layer codes and two scalars, or takes
 * the codes from a list made in code. Both ways store them behind a count in element 0, with an
 * equal as-read copy. A block is read in order: code, name, then the keys from the brace on.
 * Errors raised on the way end in the handlers of ReadKeyValueBlock, which turn them into one
 * fatal entry.
 */
#include "tables/MultilayerLanduseEntry.h"

#include "core/ModelError.h"
#include "io/NumberText.h"
#include "tables/KeyBlockReader.h"
#include "tables/RepeatedDefinitions.h"
#include "tables/TableErrors.h"

namespace {

// Tells a mistyped number from a word: "3.5" and "-.5" count as numbers, "abc" and a lone "+" do
// not.
bool StartsLikeANumber(std::string_view piece) {
  size_t p = 0;
  if (p < piece.size() && (piece[p] == '+' || piece[p] == '-')) ++p;
  if (p < piece.size() && piece[p] == '.') ++p;
  return p < piece.size() && piece[p] >= '0' && piece[p] <= '9';
}

}  // namespace

// Codes {3, 7} become {2, 3, 7}, so layer numbers index the list directly.
void MultilayerLanduseEntry::SetLayerCodes(const std::vector<int32_t>& codes) {
  layerCount_ = static_cast<int32_t>(codes.size());
  layerCodes_.assign(1, layerCount_);
  layerCodes_.insert(layerCodes_.end(), codes.begin(), codes.end());
  layerCodesAsRead_ = layerCodes_;
}

std::vector<int32_t> MultilayerLanduseEntry::ReadKeyList(const KeyBlockReader& block, std::string_view key,
                                                         int32_t& count) {
  const std::string_view value = block.Require(key);
  std::vector<int32_t> list(1, 0);
  size_t begin = 0;
  while (begin < value.size()) {
    // blanks separate as well as commas: "3 7 12" are three layers
    size_t end = value.find_first_of(" \t\r\n,;", begin);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view piece = value.substr(begin, end - begin);
    // May step one past the end, which the loop condition takes as finished.
    begin = end + 1;
    if (piece.empty()) continue;
    int32_t code = 0;
    if (numtext::ParseInt32(piece, code)) {
      list.push_back(code);
    } else if (StartsLikeANumber(piece)) {
      throw KeyBlockError(std::string(key), "layer code \"" + std::string(piece) + "\" is not a whole number");
    }
  }
  count = static_cast<int32_t>(list.size()) - 1;
  list[0] = count;
  return list;
}

void MultilayerLanduseEntry::ReadKeyValueBlock(DiagnosticsLog& log, std::string_view block) {
  ReadKeyValueBlock(log, block, TablePlace{});
}

void MultilayerLanduseEntry::ReadKeyValueBlock(DiagnosticsLog& log, std::string_view block,
                                               const TablePlace& place) {
  // Searched before any parsing, so that this case keeps its own error code.
  if (block.find("Landuse_Layers") == std::string_view::npos)
    ThrowFatal(log, errc::kLanduseLayersKey, "multiple landuse table: parameter Landuse_Layers not found ", block,
               LinePlace(place));
  try {
    size_t pos = 0;
    int32_t code = 0;
    if (!numtext::ParseInt32(keyblock::NextToken(block, pos), code)) throw KeyBlockError("code", "no code");
    // Stored before the name is checked, so later messages carry the code as written; until then
    // code_ holds the one set at construction.
    code_ = code;
    codeAsRead_ = code;
    const std::string_view name = keyblock::NextToken(block, pos);
    // A leading brace means that the name was left out.
    if (name.empty() || name.size() > static_cast<size_t>(kMaxNameLength) || name.front() == '{')
      throw KeyBlockError("name", "no valid name");
    name_.assign(name);
    const std::string_view items = KeyBlockReader::FromBrace(block);
    const KeyBlockReader keys(items);
    int32_t count = 0;
    std::vector<int32_t> codes = ReadKeyList(keys, "Landuse_Layers", count);
    // every type needs a first layer; the code check and the users rely on it
    if (count < 1) throw KeyBlockError("Landuse_Layers", "no layer code");
    layerCodes_ = std::move(codes);
    layerCount_ = count;
    layerCodesAsRead_ = layerCodes_;
    // The fallbacks equal the member initialisers in the header; change both together.
    kExtinct_ = keys.ReadDouble("k_extinct", 0.3);
    laiScale_ = keys.ReadDouble("LAI_scale", 10.0);
    // The size difference is the text before the brace, whose line ends move the place to where
    // items begins.
    WarnRepeatedKeys(log, "multilayer landuse type " + std::to_string(code_), keys,
                     place.After(block.substr(0, block.size() - items.size())));
  } catch (const KeyBlockError& error) {
    // what the block does wrong and where, before the type's own text, in one entry
    const std::string_view items = KeyBlockReader::FromBrace(block);
    std::string line =
        KeyLine(KeyBlockReader(items), error.Key(), place.After(block.substr(0, block.size() - items.size())));
    // "code" and "name" stand before the brace, so the start of the block is named instead.
    if (line.empty()) line = LinePlace(place);
    ThrowFatal(log, errc::kMultilayerTable, "multilayer landuse type ", code_, ": ", error.Detail(), line,
               "\nmultilayer_landuse_table code ", code_, ": some parameters could not be read\n", block);
  } catch (const std::bad_alloc&) {
    // Running out of memory must not be reported as a table error.
    throw;
  } catch (...) {
    ThrowFatal(log, errc::kMultilayerTable, "multilayer_landuse_table code ", code_,
               ": some parameters could not be read\n", block, LinePlace(place));
  }
}
