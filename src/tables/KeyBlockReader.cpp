/*
 * Looks up items in a block of text by scanning for the key name, cuts out the text behind the "="
 * and converts its tokens to numbers. The read methods go through Require and so through Find,
 * which notes the key and the chosen occurrence in taken_; RepeatedKeys later rescans the text for
 * just those keys. Values are handed around as views into the caller's text. Failures found here
 * leave through Fail as a KeyBlockError naming the key.
 */
#include "tables/KeyBlockReader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "core/TextUtilities.h"
#include "io/NumberText.h"

namespace {

// A fixed set of characters, independent of the locale and valid for negative char values too.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Characters that can continue a key name ("n-factor", "F*", "SU_PAR01").
bool IsKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '*' || c == '.';
}

// Text of nothing but white space gives an empty view, as the first loop then runs up to the end.
std::string_view Trim(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

[[noreturn]] void Fail(std::string_view key, std::string detail) {
  throw KeyBlockError(std::string(key), std::move(detail));
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Every token of the value, parsed by parse; kind names what a token must be.
template <class T, class Parse>
std::vector<T> ParseList(std::string_view key, std::string_view value, Parse parse, const char* kind) {
  std::vector<T> list;
  size_t pos = 0;
  // A token has at least one character, so an empty one can only mean the end of the value.
  for (std::string_view token = keyblock::NextToken(value, pos); !token.empty();
       token = keyblock::NextToken(value, pos)) {
    T number{};
    if (!parse(token, number)) Fail(key, "key " + Quoted(key) + ": value " + Quoted(token) + " is not " + kind);
    list.push_back(number);
  }
  return list;
}

}  // namespace

// ---------------------------------------------------------------- tokens

namespace keyblock {

// Leaves pos just behind the token, so repeated calls with the same pos walk through the text. pos
// must not start beyond the end of the text, where substr throws.
std::string_view NextToken(std::string_view text, size_t& pos) {
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  const size_t begin = pos;
  while (pos < text.size() && !IsSpace(text[pos])) ++pos;
  return text.substr(begin, pos - begin);
}

bool IsBlank(std::string_view text) { return Trim(text).empty(); }

}  // namespace keyblock

// ---------------------------------------------------------------- lookup

std::string_view KeyBlockReader::FromBrace(std::string_view block) {
  // The brace stays in the result; what stands before it, such as the type's name, is cut off and
  // cannot be taken for a key.
  const size_t brace = block.find('{');
  return brace == std::string_view::npos ? std::string_view() : block.substr(brace);
}

size_t KeyBlockReader::EqualsOfItemAt(std::string_view key, size_t at) const {
  // Looking for "depth" in "max-depth = 3" stops here, because "-" can belong to a name. In
  // "depth2 = 3" the check for "=" below fails instead, on the "2".
  if (at > 0 && IsKeyChar(text_[at - 1])) return std::string_view::npos;
  size_t p = at + key.size();
  while (p < text_.size() && IsSpace(text_[p])) ++p;
  return p < text_.size() && text_[p] == '=' ? p : std::string_view::npos;
}

size_t KeyBlockReader::FindItem(std::string_view key, Occurrence which) const {
  size_t found = std::string_view::npos;
  // An empty key would match at every offset.
  if (key.empty()) return found;
  // The search goes on after a rejected match, since the name may first occur inside a longer key
  // or in a value.
  for (size_t at = text_.find(key); at != std::string_view::npos; at = text_.find(key, at + 1)) {
    const size_t equals = EqualsOfItemAt(key, at);
    if (equals == std::string_view::npos) continue;
    found = equals;
    if (which == Occurrence::kFirst) break;
  }
  return found;
}

std::string_view KeyBlockReader::ValueAt(size_t equals) const {
  const size_t begin = equals + 1;
  // An item without its ";" runs on into the next one: in "a = 1 b = 2;" the value of a is " 1 b =
  // 2".
  size_t end = text_.find_first_of(";}", begin);
  if (end == std::string_view::npos) end = text_.size();
  return text_.substr(begin, end - begin);
}

std::optional<std::string_view> KeyBlockReader::Find(std::string_view key, Occurrence which) const {
  const size_t equals = FindItem(key, which);
  if (equals == std::string_view::npos) return std::nullopt;
  // A later read of the same key replaces the noted occurrence. This const method thus changes the
  // reader, so threads sharing one need a lock.
  taken_.insert_or_assign(std::string(key), which);
  return ValueAt(equals);
}

std::vector<KeyBlockReader::Repeat> KeyBlockReader::RepeatedKeys() const {
  std::vector<Repeat> repeats;
  for (const auto& [key, which] : taken_) {
    Repeat repeat{key, {}, 0};
    for (size_t at = text_.find(key); at != std::string_view::npos; at = text_.find(key, at + 1))
      if (EqualsOfItemAt(key, at) != std::string_view::npos) repeat.items.push_back(at);
    if (repeat.items.size() < 2) continue;
    // For "a = 1; b = 2; a = 3;" with a read as kLast, the items are 0 and 14 and the one used is
    // 14.
    repeat.used = which == Occurrence::kFirst ? repeat.items.front() : repeat.items.back();
    repeats.push_back(std::move(repeat));
  }
  // in the order the user wrote them
  std::sort(repeats.begin(), repeats.end(),
            [](const Repeat& a, const Repeat& b) { return a.items.front() < b.items.front(); });
  return repeats;
}

std::string KeyBlockReader::NearMissText(std::string_view key) const {
  // a key of the block spelt a letter or two apart is likely the one meant
  std::vector<std::string_view> written;
  // Collects the names by walking back from each "=", first over blanks and then over the name; an
  // "=" with no name before it is passed over.
  for (size_t eq = text_.find('='); eq != std::string_view::npos; eq = text_.find('=', eq + 1)) {
    size_t end = eq;
    while (end > 0 && (text_[end - 1] == ' ' || text_[end - 1] == '\t')) --end;
    size_t begin = end;
    while (begin > 0 && (std::isalnum(static_cast<unsigned char>(text_[begin - 1])) || text_[begin - 1] == '_'))
      --begin;
    if (begin < end) written.push_back(text_.substr(begin, end - begin));
  }
  const std::string_view closest = ClosestSpelling(key, written);
  return closest.empty() ? std::string() : " (the closest key of the block is " + std::string(closest) + ")";
}

std::string_view KeyBlockReader::Require(std::string_view key, Occurrence which) const {
  const std::optional<std::string_view> value = Find(key, which);
  // The search for a similar key runs only here, on failure.
  if (!value) Fail(key, "key " + Quoted(key) + " not found" + NearMissText(key));
  return *value;
}

// ---------------------------------------------------------------- numbers

void KeyBlockReader::ParseDoubles(std::string_view key, std::string_view value, double* out, int32_t count) {
  // Numbers are written as they are read, so on a failure at token i the first i elements of out
  // are already overwritten. A count of 0 or less reads nothing.
  size_t pos = 0;
  for (int32_t i = 0; i < count; ++i) {
    const std::string_view token = keyblock::NextToken(value, pos);
    if (token.empty())
      Fail(key,
           "key " + Quoted(key) + ": " + std::to_string(count) + " values expected, " + std::to_string(i) + " found");
    if (!numtext::ParseFiniteDouble(token, out[i]))
      Fail(key, "key " + Quoted(key) + ": value " + Quoted(token) + " is not a number");
  }
}

std::vector<double> KeyBlockReader::ParseDoubleList(std::string_view key, std::string_view value) {
  return ParseList<double>(key, value, numtext::ParseFiniteDouble, "a number");
}

// Tokens go straight to the integer parser, without the detour over double and truncation that
// ReadInt takes.
std::vector<int32_t> KeyBlockReader::ParseIntList(std::string_view key, std::string_view value) {
  return ParseList<int32_t>(key, value, numtext::ParseInt32, "an integer");
}

double KeyBlockReader::ReadDouble(std::string_view key, Occurrence which) const {
  double value = 0.0;
  ParseDoubles(key, Require(key, which), &value, 1);
  return value;
}

// The fallback covers a missing key only; a key that is present with an unreadable value still
// throws.
double KeyBlockReader::ReadDouble(std::string_view key, double fallback, Occurrence which) const {
  return Has(key) ? ReadDouble(key, which) : fallback;
}

int32_t KeyBlockReader::ReadInt(std::string_view key, Occurrence which) const {
  const double value = ReadDouble(key, which);
  // Cuts toward zero, so 2.9 gives 2 and -2.9 gives -2. The range is tested on the cut value,
  // which lets 2147483647.5 pass, and before the cast, which is undefined for values out of range.
  const double whole = std::trunc(value);
  if (whole < static_cast<double>(std::numeric_limits<int32_t>::min()) ||
      whole > static_cast<double>(std::numeric_limits<int32_t>::max()))
    Fail(key, "key " + Quoted(key) + ": value out of the integer range");
  return static_cast<int32_t>(whole);
}

int32_t KeyBlockReader::ReadInt(std::string_view key, int32_t fallback, Occurrence which) const {
  return Has(key) ? ReadInt(key, which) : fallback;
}

std::vector<double> KeyBlockReader::ReadDoubles(std::string_view key, int32_t count, Occurrence which) const {
  // A negative count would turn into a huge size in the cast, so it gives an empty list; the key
  // must still be present.
  std::vector<double> values(static_cast<size_t>(count > 0 ? count : 0));
  ReadDoubles(key, values.data(), count, which);
  return values;
}

void KeyBlockReader::ReadDoubles(std::string_view key, double* out, int32_t count, Occurrence which) const {
  ParseDoubles(key, Require(key, which), out, count);
}

std::vector<double> KeyBlockReader::ReadDoubleList(std::string_view key, Occurrence which) const {
  return ParseDoubleList(key, Require(key, which));
}

std::vector<int32_t> KeyBlockReader::ReadIntList(std::string_view key, Occurrence which) const {
  return ParseIntList(key, Require(key, which));
}

// The view points into the block text and is valid only as long as that text.
std::string_view KeyBlockReader::ReadText(std::string_view key, Occurrence which) const {
  return Trim(Require(key, which));
}
