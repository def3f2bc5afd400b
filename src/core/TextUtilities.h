#pragma once
// Small text operations shared by the control-file and table readers.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/FormatText.h"

struct StepDate;

// Appends the tokens of text to list; quoted tokens keep their quotes and
// may hold delimiters. Returns the list's new size.
int64_t SplitString(std::string_view text, std::string_view delimiters, std::vector<std::string>& list,
                    bool keepTrailingEmpty = false);

// Offset of the first occurrence; 0 both for none and for a match at offset 0,
// which callers rely on ("occurs after the first character").
int32_t FindSubstring(std::string_view text, std::string_view pattern);

// Keeps characters start..start+n (inclusive); unchanged for negative arguments.
std::string& KeepSubstring(std::string& text, int32_t start, int32_t n);


// Upper-cases a to z only.
std::string UpperCaseString(std::string& text);

// The first word of text that is a whole number not finite ("nan", "-inf"
// as printf writes them): its line (from 1), the word and the line (at most
// 200 characters). False when every number is finite.
bool FindNonFiniteNumber(std::string_view text, size_t& line, std::string& word, std::string& shown);

// A date as messages show it to the user: "31.3.2021 24 h".
std::string ShownDate(const StepDate& date);

// How many letters two words are apart (an insertion, a deletion, a change
// or two neighbours swapped count one each), case aside.
size_t SpellingDistance(std::string_view a, std::string_view b);
// Whether a word typed that many letters from a known one may be a slip of it: a word of a dozen
// letters may be a letter or three off, a short one one.
bool IsNearMiss(std::string_view typed, size_t distance);
// Of the known words, the one closest in spelling to `typed` when it is a
// near miss of it; "" when none is.
std::string_view ClosestSpelling(std::string_view typed, const std::vector<std::string_view>& known);
