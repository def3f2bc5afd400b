#pragma once
// Reading of the key blocks of the newer table formats:
//   <code> <name> ... { key = value; key = v1 v2 v3; ... }
// A key is found only as a whole name (the name must not continue a longer
// name before it, and only blanks may stand between it and its "="), so a
// key is never taken for another key that contains it. The value text of an
// item is the text after its "=" up to the next ";" (or "}", or the end of
// the block when the item is not closed).
//
// Numbers are whitespace-separated tokens and each token must be a number as
// a whole ("1,5" or "0.5x" are not readable): a finite number, or a 32-bit
// whole number where an integer is asked for (io/NumberText). Every read
// that cannot deliver what was asked for throws KeyBlockError (code 29); the
// table readers catch it, write their own entry for the type and throw their
// table's code.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ModelError.h"

// A key block value that is missing, unreadable or short of values. Carries
// a short description for callers that want to say more than the table's
// own message.
class KeyBlockError : public ModelError {
 public:
  static constexpr int kCode = 29;
  KeyBlockError(std::string key, std::string detail)
      : ModelError(kCode), key_(std::move(key)), detail_(std::move(detail)) {}
  const std::string& Key() const { return key_; }
  const std::string& Detail() const { return detail_; }

 private:
  std::string key_;
  std::string detail_;
};

// Tokens of value texts; no allocation.
namespace keyblock {
// The next whitespace-delimited token of text from pos on; empty at the end.
std::string_view NextToken(std::string_view text, size_t& pos);
// True when text holds nothing but white space.
bool IsBlank(std::string_view text);
}  // namespace keyblock

class KeyBlockReader {
 public:
  enum class Occurrence { kFirst, kLast };

  // Keeps a view of the text: the text must outlive the reader.
  explicit KeyBlockReader(std::string_view text) : text_(text) {}

  // The part of a block from its first "{" on; empty when there is none.
  static std::string_view FromBrace(std::string_view block);

  std::string_view Text() const { return text_; }

  // True when an item of this key occurs.
  // For a key not found: " (the closest key of the block is ...)" where one
  // written in the block is a letter or two apart from it; "" otherwise.
  std::string NearMissText(std::string_view key) const;
  bool Has(std::string_view key) const { return FindItem(key, Occurrence::kFirst) != std::string_view::npos; }
  // The value text of the key's item (not trimmed); none when absent.
  std::optional<std::string_view> Find(std::string_view key, Occurrence which = Occurrence::kFirst) const;
  // As Find, but a missing key throws.
  std::string_view Require(std::string_view key, Occurrence which = Occurrence::kFirst) const;

  // Single numbers: the first token of the value must be a number (further
  // tokens are not read). Without a fallback the key is required.
  double ReadDouble(std::string_view key, Occurrence which = Occurrence::kFirst) const;
  double ReadDouble(std::string_view key, double fallback, Occurrence which = Occurrence::kFirst) const;
  // Integer keys take the integer part of the number written; values beyond
  // the 32-bit range cannot be read.
  int32_t ReadInt(std::string_view key, Occurrence which = Occurrence::kFirst) const;
  int32_t ReadInt(std::string_view key, int32_t fallback, Occurrence which = Occurrence::kFirst) const;

  // Exactly count numbers (count >= 0; further tokens are not read); fewer
  // readable numbers throw. Required key.
  std::vector<double> ReadDoubles(std::string_view key, int32_t count, Occurrence which = Occurrence::kFirst) const;
  // Writes count numbers to out[0..count-1]; same rules as ReadDoubles.
  void ReadDoubles(std::string_view key, double* out, int32_t count, Occurrence which = Occurrence::kFirst) const;

  // Every token of the value, each of which must be a number; a value with
  // no token gives an empty list. Required key.
  std::vector<double> ReadDoubleList(std::string_view key, Occurrence which = Occurrence::kFirst) const;
  // Every token of the value, each of which must be an integer. Required key.
  std::vector<int32_t> ReadIntList(std::string_view key, Occurrence which = Occurrence::kFirst) const;

  // The value text without leading and trailing white space. Required key.
  std::string_view ReadText(std::string_view key, Occurrence which = Occurrence::kFirst) const;

  // Numbers from a value text (shared with the callers that cut their own
  // value texts); key names the key in a failure.
  static void ParseDoubles(std::string_view key, std::string_view value, double* out, int32_t count);
  static std::vector<double> ParseDoubleList(std::string_view key, std::string_view value);
  static std::vector<int32_t> ParseIntList(std::string_view key, std::string_view value);

  // A key whose value was taken (Find, Require or a read) and that stands in
  // more than one item: the offsets of its items in the text, in order, and
  // the offset of the item whose value was taken.
  struct Repeat {
    std::string key;
    std::vector<size_t> items;
    size_t used = 0;
  };
  std::vector<Repeat> RepeatedKeys() const;

 private:
  // Offset of the "=" of the key's item, npos when absent.
  size_t FindItem(std::string_view key, Occurrence which) const;
  // Offset of the "=" when the key at offset `at` starts an item, else npos.
  size_t EqualsOfItemAt(std::string_view key, size_t at) const;
  std::string_view ValueAt(size_t equals) const;

  std::string_view text_;
  // Keys whose value was taken, with the item that was taken.
  mutable std::map<std::string, Occurrence, std::less<>> taken_;
};
