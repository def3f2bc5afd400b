#pragma once
// The "key=value;" pairs and "entity{...}" blocks of a point-output text.
// Keys are matched by their whole names, so a value may hold another key's
// name or the word "entity"; braces that open no entity only group lines.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class SpecialOutputKeys {
 public:
  explicit SpecialOutputKeys(std::string_view text);

  bool Has(std::string_view key) const { return Find(key, false) != nullptr; }
  // First blank-separated word of the key's first value; none when the key
  // is absent or its value empty.
  std::optional<std::string> GetKeyText(std::string_view key) const;
  // The first word as a whole number; none when absent or not a number.
  std::optional<int64_t> GetKeyInt(std::string_view key) const;
  // Pieces of the key's last value split at blanks, tabs, line ends and
  // commas; an absent key gives an empty list. False, with the offending
  // piece, when a piece is not a finite number (a whole one for ints).
  bool GetKeyDoubles(std::string_view key, std::vector<double>& values, std::string& badPiece) const;
  bool GetKeyInts(std::string_view key, std::vector<int32_t>& values, std::string& badPiece) const;

  // Texts inside the braces of each "entity{...}", in order.
  const std::vector<std::string>& Entities() const { return entities_; }

 private:
  const std::string* Find(std::string_view key, bool last) const;

  std::vector<std::pair<std::string, std::string>> values_;
  std::vector<std::string> entities_;
};
