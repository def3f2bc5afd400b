#include "io/AsciiGridReader.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <string_view>
#include <vector>

#include "core/Parallel.h"
#include "io/NumberText.h"

int32_t AsciiGridReader::ReadHeader(GridHeader& header) {
  missingLine_.clear();
  std::vector<std::string> keys;
  for (int32_t i = 0; i < 6; ++i) {
    std::string_view key;
    const TextTokenReader::Status status = tokens_.Next(key);
    // a word longer than the block is no number: skipped whole
    if (status == TextTokenReader::Status::kTooLong) {
      if (tokens_.Skip() != TextTokenReader::Status::kOk) return i + 1;
      keys.emplace_back();
    } else if (status != TextTokenReader::Status::kOk) {
      return i + 1;
    } else if (double number = 0.0; numtext::ParseDouble(key, number)) {
      // without a line the values run one place early: the first one taken for a key word
      missingLine_ = MissingLineText(keys, i + 1, key);
      return i + 1;
    } else {
      keys.emplace_back(key.substr(0, 40));
    }
    if (!tokens_.NextDouble(header[static_cast<size_t>(i)])) return i + 1;
  }
  return 0;
}

std::string AsciiGridReader::MissingLineText(const std::vector<std::string>& keys, int32_t line,
                                             std::string_view number) {
  static constexpr const char* kKeys[6] = {"ncols", "nrows", "xllcorner", "yllcorner", "cellsize", "NODATA_value"};
  // the first line whose key word (its first three letters, in any case) stands nowhere before; a
  // "...center" word counts as its corner
  const auto stem = [](std::string_view word) {
    std::string text(word.substr(0, 3));
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  // the words are not checked: only a header of the usual words tells which line is missing
  const auto known = [&](const std::string& k) {
    return std::any_of(std::begin(kKeys), std::end(kKeys), [&](const char* key) { return stem(k) == stem(key); });
  };
  std::string missing;
  if (std::all_of(keys.begin(), keys.end(), known))
    for (const char* key : kKeys)
      if (std::none_of(keys.begin(), keys.end(), [&](const std::string& k) { return stem(k) == stem(key); })) {
        missing = key;
        break;
      }
  const std::string place = "the number \"" + std::string(number.substr(0, 40)) +
                            "\" stands where the key word of header line " + std::to_string(line) + " belongs";
  if (missing.empty()) return "the header holds fewer than its 6 lines: " + place;
  return "the header has no " + missing + " line (" + place + ")";
}


std::string AsciiGridReader::FoundText(std::string_view token) {
  if (token.empty()) return ": the values end before it";
  constexpr size_t kShown = 40;
  return ": \"" + std::string(token.substr(0, kShown)) + (token.size() > kShown ? "...\"" : "\"") + " is no number";
}

namespace {

// Pieces of text smaller than this are not worth a thread of their own.
constexpr size_t kSmallestPiece = size_t{1} << 16;

// Calls f(token) for every white-space separated token of text[begin, end).
template <class F>
void ForEachToken(const char* text, size_t begin, size_t end, F&& f) {
  size_t i = begin;
  for (;;) {
    while (i < end && TextTokenReader::IsSpace(text[i])) ++i;
    if (i == end) return;
    const size_t start = i;
    while (i < end && !TextTokenReader::IsSpace(text[i])) ++i;
    if (!f(std::string_view(text + start, i - start))) return;
  }
}

}  // namespace

bool AsciiGridReader::ReadRows(double* const* rows, int32_t nrows, int32_t ncols, size_t expectedBytes,
                               Failure& failure) {
  std::unique_ptr<char[]> owned;
  size_t size = 0;
  // a read error ends the text where it happened: the values after it are missing
  tokens_.TakeRest(owned, size, expectedBytes);
  const char* text = owned.get();
  const int64_t wanted = int64_t{std::max(nrows, 0)} * std::max(ncols, 0);

  // pieces begin at white space (or the start), so no token is cut
  const int threads = ParallelThreads(wanted);
  const size_t pieceCount =
      threads > 1 ? std::clamp<size_t>(size / kSmallestPiece, 1, static_cast<size_t>(threads) * 4) : 1;
  std::vector<size_t> bounds(pieceCount + 1, size);
  bounds[0] = 0;
  for (size_t p = 1; p < pieceCount; ++p) {
    size_t b = std::max(size / pieceCount * p, bounds[p - 1]);
    while (b < size && !TextTokenReader::IsSpace(text[b])) ++b;
    bounds[p] = b;
  }
  std::vector<int64_t> firstToken(pieceCount + 1, 0);
#pragma omp parallel for schedule(runtime) num_threads(threads)
  for (size_t p = 0; p < pieceCount; ++p) {
    int64_t n = 0;
    ForEachToken(text, bounds[p], bounds[p + 1], [&](std::string_view) { return ++n, true; });
    firstToken[p + 1] = n;
  }
  for (size_t p = 1; p <= pieceCount; ++p) firstToken[p] += firstToken[p - 1];
  const int64_t found = firstToken[pieceCount];

  // the first token, in file order, that is no number
  std::atomic<int64_t> firstBad{wanted};
#pragma omp parallel for schedule(runtime) num_threads(threads)
  for (size_t p = 0; p < pieceCount; ++p) {
    int64_t k = firstToken[p];
    if (k >= wanted) continue;
    // a run of one text (nodata, a code) takes the value parsed first
    std::string_view lastToken;
    double lastValue = 0.0;
    ForEachToken(text, bounds[p], bounds[p + 1], [&](std::string_view token) {
      if (k >= wanted || k >= firstBad.load(std::memory_order_relaxed)) return false;
      const int64_t r = k / ncols + 1, c = k % ncols + 1;
      if (!lastToken.empty() && token == lastToken) {
        rows[r][c] = lastValue;
      } else if (numtext::ParseDouble(token, rows[r][c])) {
        lastToken = token;
        lastValue = rows[r][c];
      } else {
        int64_t seen = firstBad.load(std::memory_order_relaxed);
        while (k < seen && !firstBad.compare_exchange_weak(seen, k, std::memory_order_relaxed)) {
        }
        return false;
      }
      ++k;
      return true;
    });
  }
  const int64_t bad = std::min(firstBad.load(), found);
  if (bad < wanted) {
    failure.row = static_cast<int32_t>(bad / ncols + 1);
    failure.column = static_cast<int32_t>(bad % ncols + 1);
    failure.token.clear();
    // the text that is no number, found again in its piece
    for (size_t p = 0; p < pieceCount && bad < found; ++p) {
      if (bad >= firstToken[p + 1]) continue;
      int64_t k = firstToken[p];
      ForEachToken(text, bounds[p], bounds[p + 1], [&](std::string_view token) {
        if (k++ < bad) return true;
        failure.token.assign(token);
        return false;
      });
      break;
    }
    return false;
  }
  if (found > wanted) {
    failure = Failure{};
    return false;
  }
  return true;
}
