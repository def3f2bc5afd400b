/*
 * Checks how a grid file's kind is told from its first bytes, how numbers turn into text and back,
 * and how a reader splits a stream into tokens block by block. The helpers build headers in
 * memory, pass them through a scratch file and hand results back as plain values. Formatting and
 * parsing are compared with a second source, such as snprintf or std::from_chars, or by reading
 * the text back. Most expectations sit in tables whose label or token is printed when a case
 * fails.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "io/GridFileFormat.h"
#include "io/NumberText.h"
#include "files/StdioFile.h"
#include "io/TextTokenReader.h"
#include "support/TestSupport.h"

using kavro_test::TempDir;
using kavro_test::WriteFile;

namespace {

std::string Bytes(const void* data, size_t n) { return std::string(static_cast<const char*>(data), n); }

// Twelve doubles with nodata in sixth place. "values" cuts the header short: 5 gives 40 bytes,
// which end just before nodata. It must not exceed 12, or Bytes would read past the vector.
std::string DoubleHeader(double nodata, size_t values = 12) {
  std::vector<double> header = {3, 2, 1000, 2000, 10, nodata, 0, 0, 0, 0, 0, 0};
  return Bytes(header.data(), values * sizeof(double));
}

// Same layout in four-byte floats. The full header takes 12 * 4 = 48 bytes, just as many as six
// doubles, so a float file is also long enough to be probed for a sixth double.
std::string FloatHeader(float nodata, size_t values = 12) {
  std::vector<float> header = {3, 2, 1000, 2000, 10, nodata, 0, 0, 0, 0, 0, 0};
  return Bytes(header.data(), values * sizeof(float));
}

// Each case writes the same file name, so the file must hold nothing but the content of the
// current case. Binary mode keeps bytes such as \r\n in the signatures unchanged. The position
// check matters to callers that go on reading from the same handle.
GridFileFormat RecognizeText(const TempDir& dir, const std::string& content) {
  WriteFile(dir / "probe", content);
  StdioFile file;
  EXPECT_TRUE(file.Open(dir / "probe", "rb"));
  const GridFileFormat format = gridfile::Recognize(file.get());
  EXPECT_EQ(std::ftell(file.get()), 0L) << "the file is positioned back at its start";
  return format;
}

// The string is built from the length the formatter returns, so the buffer needs no closing zero
// byte.
std::string General6(double v) {
  char text[numtext::kMaxFormatted];
  return std::string(text, numtext::FormatGeneral6(text, v));
}

std::string Exact(double v) {
  char text[numtext::kMaxFormatted];
  return std::string(text, numtext::FormatExact(text, v));
}

}  // namespace

TEST(GridFileFormat, RecognisesFormatsFromFirstBytes) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string content;
    GridFileFormat expected;
  };
  // Just the signature followed by zeros: recognition has to rest on the first bytes, since
  // nothing after them is a valid file.
  const std::string netcdf4 = std::string("\x89HDF\r\n\x1a\n", 8) + std::string(100, '\0');
  const std::string classic = std::string("CDF\x01", 4) + std::string(100, '\0');
  // Pairs a hit with near misses. The binary kinds hang on -9999 in sixth place, read as a double
  // or as a float, which is why -9998 makes both unknown. The 48 and 24 zero bytes behind the full
  // headers are the 3 * 2 cells, as doubles and as floats.
  const Case cases[] = {
      {"ascii lower case", "ncols 3\nnrows 2\n", GridFileFormat::kAscii},
      {"ascii capitals", "NCOLS 3\nNROWS 2\n", GridFileFormat::kAscii},
      {"mixed case is not ascii", "Ncols 3\nNrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n",
       GridFileFormat::kUnknown},
      {"leading blank is not ascii", " ncols 3\n", GridFileFormat::kUnknown},
      {"netCDF-4", netcdf4, GridFileFormat::kNetcdf},
      {"classic netCDF", classic, GridFileFormat::kNetcdf},
      {"CDF not at the start", "xCDF" + std::string(100, 'a'), GridFileFormat::kUnknown},
      {"binary double", DoubleHeader(-9999) + std::string(48, '\0'), GridFileFormat::kBinaryDouble},
      {"binary float", FloatHeader(-9999) + std::string(24, '\0'), GridFileFormat::kBinaryFloat},
      {"double with nodata -9998", DoubleHeader(-9998) + std::string(48, '\0'), GridFileFormat::kUnknown},
      {"float with nodata -9998", FloatHeader(-9998), GridFileFormat::kUnknown},
      {"GIF", "GIF89a" + std::string(64, '\0'), GridFileFormat::kGif},
      {"short GIF", "GIF89a\x01", GridFileFormat::kGif},
      {"text", "this is just a text file that is long enough to hold twelve doubles\n", GridFileFormat::kUnknown},
      {"empty file", "", GridFileFormat::kUnknown},
      {"three bytes", "nco", GridFileFormat::kUnknown},
      // five doubles only: the sixth must be in the file, not left over from an earlier read
      {"header cut before the nodata", DoubleHeader(-9999, 5), GridFileFormat::kUnknown},
      {"float header cut before the nodata", FloatHeader(-9999, 5), GridFileFormat::kUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(RecognizeText(dir, c.content), c.expected) << c.what;
}

TEST(GridFileFormat, PrefixDirectory) {
  struct Case {
    const char *directory, *name, *expected;
  };
  // The directory is joined as it stands, with no separator put in: "input" and "dem.asc" give
  // "inputdem.asc". Names that start with "/" or "~" keep their own path.
  const Case cases[] = {
      {"input/", "dem.asc", "input/dem.asc"},
      {"input", "dem.asc", "inputdem.asc"},
      {"input/", "/abs/dem.asc", "/abs/dem.asc"},
      {"input/", "~/dem.asc", "~/dem.asc"},
      {"", "dem.asc", "dem.asc"},
      {"input/", "sub/dem.asc", "input/sub/dem.asc"},
  };
  for (const Case& c : cases) EXPECT_EQ(gridfile::PrefixDirectory(c.directory, c.name), c.expected) << c.name;
}

TEST(NumberText, GeneralFormatMatchesPrintf) {
  // A fixed seed, so that a failing value turns up again on the next run.
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
  std::uniform_int_distribution<int> exponent(-12, 12);
  // Six digits are kept, and ties go to the even digit: 1234565 gives 1.23456e+06 but 1234575
  // gives 1.23458e+06. Rounding can also change the notation, as 999999.5 becomes 1e+06.
  std::vector<double> values = {0.0, -0.0, 1.0, -9999.0, 0.5, 1e-5, 123456.5, 1234567.0, 0.0001, 99999.95, 999999.5,
                                std::numeric_limits<double>::infinity(), 1e300, 5e-324,
                                // rounding ties and exponent boundaries
                                1234565.0, 1234575.0, 2.5, 100000.5, 9999995.0, 0.000123456, 0.0001, 0.00009999995,
                                999999.4999999, 999999.5000001, 99999.95, 1e15, 999999999999999.0, 1e-4 * 0.999,
                                std::nan("")};
  for (int i = 0; i < 200000; ++i) values.push_back(mantissa(random) * std::pow(10.0, exponent(random)));
  // values with few digits, as grids often hold
  for (int i = 0; i < 20000; ++i) values.push_back(std::round(mantissa(random) * 1e4) / std::pow(10.0, i % 9));
  for (double v : values) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "%g", v);
    // Comparing text lets NaN and the sign of zero be checked too, which == on doubles could not
    // do. ASSERT stops at the first mismatch instead of reporting thousands.
    ASSERT_EQ(General6(v), expected) << v;
  }
}

TEST(NumberText, ExactFormatReadsBackAndStaysPlain) {
  EXPECT_EQ(Exact(5212345.0), "5212345");
  EXPECT_EQ(Exact(3500000.0), "3500000");
  EXPECT_EQ(Exact(3456789.5), "3456789.5");
  EXPECT_EQ(Exact(-9999.0), "-9999");
  EXPECT_EQ(Exact(0.000833333333), "0.000833333333");
  // The text must carry enough digits to give back the identical double, hence == without a
  // tolerance; 1.0 / 3.0 has no short decimal form that would do.
  for (double v : {5212345.0, 0.000833333333, 1.0 / 3.0, 1e-30, 1e300, -123.456e7, 2.5e15}) {
    double back = 0.0;
    ASSERT_TRUE(numtext::ParseDouble(Exact(v), back)) << Exact(v);
    EXPECT_EQ(back, v) << Exact(v);
  }
}

TEST(NumberText, ParsesWholeTokensOnly) {
  struct Case {
    const char* token;
    bool ok;
    double value;
  };
  // Overflow is not a refusal here: "1e999" is accepted as infinity. One leading plus is allowed,
  // but not a plus followed by another sign.
  const Case cases[] = {
      {"1.5", true, 1.5}, {"+2", true, 2.0},         {"-3e2", true, -300.0}, {"-9999", true, -9999.0},
      {".5", true, 0.5},  {"1e999", true, HUGE_VAL}, {"12abc", false, 0},    {"", false, 0},
      {"+", false, 0},    {"+-1", false, 0},         {"abc", false, 0},      {"1,5", false, 0},
      {"0x10", false, 0}, {"1.0.0", false, 0},
  };
  for (const Case& c : cases) {
    double v = 0.0;
    EXPECT_EQ(numtext::ParseDouble(c.token, v), c.ok) << c.token;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.token;
    }
  }
  double v = 0.0;
  // The length is given because a view made from the bare literal would end at the zero byte and
  // hold a valid "1".
  EXPECT_FALSE(numtext::ParseDouble(std::string_view("1\0", 2), v)) << "a zero byte is not part of a number";
  EXPECT_TRUE(numtext::ParseDouble("nan", v));
  EXPECT_TRUE(std::isnan(v));
}

// Whole numbers take a short way; it must give what the general one gives,
// the sign of zero included.
TEST(NumberText, WholeNumbersParseAsAnyNumber) {
  // Digit counts around nine and ten, the lowest 32-bit number and a value beyond 64 bits probe
  // where the short way has to give up. Leading zeros and stray signs probe what it accepts.
  for (const char* token : {"0", "-0", "+0", "7", "-9999", "007", "-000", "123456789", "-123456789", "999999999",
                            "1234567890", "-2147483648", "99999999999999999999", "1e3", "5-", "--5", "-", "12 3"}) {
    double fast = 0.0, general = 0.0;
    const std::string text = token;
    // std::from_chars takes no leading plus, so the reference gets the token without it.
    const std::string plain = text[0] == '+' ? text.substr(1) : text;
    const auto parsed = std::from_chars(plain.data(), plain.data() + plain.size(), general);
    // The reference must use up the whole token: for "5-" and "12 3" it stops early, so they count
    // as refused.
    const bool expected = parsed.ec == std::errc() && parsed.ptr == plain.data() + plain.size() && plain != "-" &&
                          !(plain.size() > 1 && plain[0] == '-' && plain[1] == '-');
    ASSERT_EQ(numtext::ParseDouble(text, fast), expected) << token;
    if (!expected) continue;
    EXPECT_EQ(fast, general) << token;
    // 0.0 == -0.0 holds, so the comparison above would miss a lost minus sign.
    EXPECT_EQ(std::signbit(fast), std::signbit(general)) << token;
  }
}

// The tables read finite numbers and 32-bit whole numbers only; a refused
// token leaves the value as it was (a reader keeps its default there).
TEST(NumberText, FiniteAndWholeTokens) {
  struct Case {
    const char* token;
    bool finite;  // read by ParseFiniteDouble
    bool whole;   // read by ParseInt32
    double value;
  };
  // "2147483648" is one above the 32-bit maximum: finite, yet not read as a whole number. "4.0" is
  // refused there as well because of its form. "-1e-310" is still representable as a subnormal,
  // while "1e-400" underflows and is refused.
  const Case cases[] = {
      {"1.5", true, false, 1.5},          {"+42", true, true, 42},          {"-7", true, true, -7},
      {"-1e-310", true, false, -1e-310},  {"2147483647", true, true, 2147483647.0},
      {"2147483648", true, false, 2147483648.0},                            {"-2147483649", true, false, -2147483649.0},
      {"nan", false, false, 0},           {"inf", false, false, 0},         {"-inf", false, false, 0},
      {"1e400", false, false, 0},         {"1e-400", false, false, 0},      {"+-1", false, false, 0},
      {"1,5", false, false, 0},           {"4.0", true, false, 4.0},        {"5#", false, false, 0},
      {"", false, false, 0},              {"+", false, false, 0},
  };
  constexpr double kKept = -12345.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    double d = kKept;
    EXPECT_EQ(numtext::ParseFiniteDouble(c.token, d), c.finite);
    EXPECT_EQ(d, c.finite ? c.value : kKept);
    int32_t i = -12345;
    EXPECT_EQ(numtext::ParseInt32(c.token, i), c.whole);
    // The cast is evaluated for accepted tokens alone; casting 2147483648.0 to int32_t would be
    // undefined.
    EXPECT_EQ(i, c.whole ? static_cast<int32_t>(c.value) : -12345);
  }
}

TEST(TextTokenReader, TokensAcrossBlocksAndOverlongTokens) {
  TempDir dir;
  const std::string longWord(100, 'w');
  WriteFile(dir / "t", "  alpha\tbeta\r\n" + longWord + " 12345.25\n\n  -7 " + std::string(40, '9'));
  StdioFile file;
  ASSERT_TRUE(file.Open(dir / "t", "rb"));
  // Blocks of 16 bytes are shorter than the word of 100 letters and the 40 digits. Skip gets past
  // the one, while Next has to return its token whole and reports kTooLong for the other.
  TextTokenReader tokens(file.get(), 16);
  std::string_view token;
  ASSERT_EQ(tokens.Next(token), TextTokenReader::Status::kOk);
  EXPECT_EQ(token, "alpha");
  ASSERT_EQ(tokens.Next(token), TextTokenReader::Status::kOk);
  EXPECT_EQ(token, "beta");
  EXPECT_EQ(tokens.Skip(), TextTokenReader::Status::kOk) << "a skipped word may be longer than the block";
  double v = 0.0;
  ASSERT_TRUE(tokens.NextDouble(v));  // crosses a block boundary
  EXPECT_EQ(v, 12345.25);
  ASSERT_TRUE(tokens.NextDouble(v));
  EXPECT_EQ(v, -7.0);
  // The question must not use up the token in front of it, as the next call still has to meet the
  // 40 digits.
  EXPECT_FALSE(tokens.OnlyWhiteSpaceLeft());
  EXPECT_EQ(tokens.Next(token), TextTokenReader::Status::kTooLong);
}

TEST(TextTokenReader, LastTokenWithoutLineEnd) {
  TempDir dir;
  WriteFile(dir / "t", "1 2 3");
  StdioFile file;
  ASSERT_TRUE(file.Open(dir / "t", "rb"));
  // With blocks of 4 bytes the final "3" lies beyond the first block and is ended by the end of
  // the file, not by white space. Losing it would make the sum 3.
  TextTokenReader tokens(file.get(), 4);
  double v = 0.0, sum = 0.0;
  while (tokens.NextDouble(v)) sum += v;
  EXPECT_EQ(sum, 6.0);
  EXPECT_TRUE(tokens.OnlyWhiteSpaceLeft());
}
