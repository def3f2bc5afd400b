/*
 * Runs routstatistic the way a routing model would and checks the text file it leaves behind. A
 * statistic is built by RoutRig::Make, registers itself in the statistics table through
 * WriteHeader, takes one BeginStep and StoreDischargeRow pair per time step, may add fit tables,
 * and is closed with Finish before the file is read back. The statistic works on the rig's own
 * records, so values pass between caller and statistic through shared memory. FitSums builds the
 * running sums that the fit measures are computed from. Expected results are literal text for the
 * rows, hand-worked cases for the measures, and a numpy script for whole fit tables.
 */
#include "io/routstatistic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <map>
#include <sstream>

#include "core/ModelError.h"
#include "support/TestSupport.h"

using kavro_test::ReadFile;
using kavro_test::RunCommand;
using kavro_test::TempDir;
using kavro_test::WriteFile;

namespace {

// Owns the log, table, records and output directory that a statistic is given, some of them by
// pointer. The rig must therefore outlive the statistic, and its vectors must not be resized after
// Make.
struct RoutRig {
  TempDir dir;
  std::ostringstream console;
  DiagnosticsLog log{dir / "diag.xml", kDebug, console};
  StatisticsTable table;
  std::vector<ZoneRecord> records;
  std::vector<double> headerValues;
  std::string outDir = dir.path().string() + "/";
  std::string name = "q.txt";

  // Sub-basins count from 1 and slot 0 is left unused, hence the extra element. Codes {4, 7, 9}
  // land in records 1 to 3 with header values 10.5, 21 and 31.5, so a column that is swapped or
  // shifted by one shows up in the header text.
  explicit RoutRig(std::vector<int> codes) : records(codes.size() + 1), headerValues(codes.size() + 1, 0.0) {
    for (size_t i = 0; i < codes.size(); ++i) {
      records[i + 1].zoneCode = codes[i];
      headerValues[i + 1] = 10.5 * static_cast<double>(i + 1);
    }
  }
  std::unique_ptr<routstatistic> Make(int code, std::vector<int32_t> listed = {}) {
    uint32_t error = 0;
    // The list is 1-based as well: {3, 1} becomes {0, 3, 1} and is passed with a count of 2, while
    // an empty list is passed with a count of 0.
    listed.insert(listed.begin(), 0);
    auto s = std::make_unique<routstatistic>(error, log, nullptr, 1, 1, records.data(), headerValues.data(),
                                             static_cast<int32_t>(records.size() - 1), code, 5, name, &outDir,
                                             static_cast<int32_t>(listed.size() - 1), listed.data());
    EXPECT_EQ(error, 0u);
    return s;
  }
  // One step as the routing adds it: w + 1, e + 1, s + the sub-basin's value.
  void Step(routstatistic& s, const std::vector<double>& values, int hour) {
    // The values below are added with +=, so BeginStep has to come before them and
    // StoreDischargeRow after them. A second step of 1.25 after a first of 1.0 is expected to give
    // a row of 1.25, not 2.25.
    s.BeginStep();
    for (size_t i = 0; i < values.size(); ++i) {
      records[i + 1].weightSum += 1.0;
      records[i + 1].weightSum2 += 1.0;
      records[i + 1].cellCount += values[i];
    }
    s.StoreDischargeRow(StepDate{2001, 3, 4, hour});
  }
  std::vector<std::string> Lines() { return kavro_test::SplitLines(ReadFile(dir / name)); }
};

// Fit sums laid out as the routing passes them: 21 shifts, six per sub-basin.
struct FitSums {
  // Index k holds shift k - 10, so 0 is shift -10, 10 is no shift and 20 is shift +10. Sub-basin j
  // uses elements 6j to 6j + 5, and the block of sub-basin 0 stays zero.
  std::array<std::vector<double>, 21> linear, logarithmic;
  std::array<const double*, 21> linearPointers{}, logPointers{};
  explicit FitSums(int basins) {
    for (int k = 0; k < 21; ++k) {
      linear[k].assign(static_cast<size_t>(6 * (basins + 1)), 0.0);
      logarithmic[k].assign(static_cast<size_t>(6 * (basins + 1)), 0.0);
      // These point into the vectors above, so the sums may be changed in place but the vectors
      // must not be reallocated, and a copied FitSums would still point at the original's data.
      linearPointers[k] = linear[k].data();
      logPointers[k] = logarithmic[k].data();
    }
  }
  // Adds one pair to a block: count, sum and squared sum of the differences, then count, sum and
  // squared sum of the observations. The pairs (2, 1), (3, 2) and (5, 4) give 3, 3, 3 and 3, 7,
  // 21.
  static void Add(std::vector<double>& sums, int j, double routed, double observed) {
    double* s = sums.data() + 6 * j;
    s[0] += 1, s[1] += routed - observed, s[2] += (routed - observed) * (routed - observed);
    s[3] += 1, s[4] += observed, s[5] += observed * observed;
  }
  // The routing's rule: a pair counts when the observation is positive, in
  // the logarithmic sums when the routed value is positive as well; shift s
  // pairs the routed value of step t with the observation of step t + s.
  void Pair(int j, const std::vector<double>& routed, const std::vector<double>& observed) {
    const int n = static_cast<int>(routed.size());
    for (int s = -10; s <= 10; ++s)
      for (int t = 0; t < n; ++t) {
        // A shift loses the pairs that run off either end of the series: 48 steps leave 38 pairs
        // at shift 10 or -10.
        if (t + s < 0 || t + s >= n) continue;
        const double r = routed[static_cast<size_t>(t)], o = observed[static_cast<size_t>(t + s)];
        // Written as a negated comparison so that a NaN observation is dropped together with zero
        // and the -9999 of a gap.
        if (!(o > 0.0)) continue;
        Add(linear[static_cast<size_t>(s + 10)], j, r, o);
        if (r > 0.0) Add(logarithmic[static_cast<size_t>(s + 10)], j, std::log(r), std::log(o));
      }
  }
};

// Values of one fit table: [shift + 10][column].
using FitTable = std::vector<std::vector<double>>;

// Collects the rows under their label and drops the shift text, so a row's position stands for its
// shift. This relies on the file listing shifts from -10 upwards. Parsing starts at line first,
// which must lie past the discharge rows.
std::map<std::string, FitTable> ParseFitTables(const std::vector<std::string>& lines, size_t first) {
  std::map<std::string, FitTable> tables;
  std::string current;
  for (size_t i = first; i < lines.size(); ++i) {
    if (lines[i] == std::string(22, '-')) continue;
    std::istringstream in(lines[i]);
    std::string label, shift;
    std::getline(in, label, '\t');
    std::getline(in, shift, '\t');
    // The row of shift 0 has its label in capitals; without folding the case it would end up in a
    // table of its own and move the later rows up by one.
    std::string lower = label;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::vector<double> values;
    // std::stod throws on text that is not a number, so a malformed cell fails the test instead of
    // being skipped.
    for (std::string v; std::getline(in, v, '\t');) values.push_back(std::stod(v));
    tables[lower].push_back(values);
  }
  return tables;
}

}  // namespace

TEST(RoutStatistic, HeaderRowsAndBothTableEntries) {
  RoutRig rig({4, 7, 9});
  auto s = rig.Make(2001);
  // Any non-null pointer marks an entry as taken. This one is not a real address, so it must not
  // be dereferenced, and it is cleared again after the registration.
  rig.table[0].rowValues = reinterpret_cast<double*>(8);  // entry 0 taken by another statistic
  EXPECT_EQ(s->WriteHeader("routed discharge [ m3 per sec ] ", "routing_model", rig.table, 200), 2);
  rig.table[0].rowValues = nullptr;
  EXPECT_STREQ(rig.table[1].name, "routed discharge [ m3 per sec ] _submodel:routing_model");
  EXPECT_STREQ(rig.table[2].name, "observed Runoff");
  // Both entries describe the same sub-basins; only their names and row values differ. The 2
  // returned above is the index of the second one, for observed runoff.
  for (int e : {1, 2}) {
    EXPECT_EQ(rig.table[e].columnCount, 3);
    EXPECT_EQ(rig.table[e].zoneCodes[3], 9u);
    EXPECT_EQ(rig.table[e].areaFractions[2], 21.0);
  }
  // the routing publishes observed discharge through the second entry
  rig.table[2].rowValues[1] = 5.5;
  EXPECT_EQ(s->ObservedValues()[1], 5.5);

  rig.Step(*s, {1.0, 2.0, 3.0}, 1);
  rig.Step(*s, {1.25, 0.0, 1.0 / 3.0}, 2);
  // The table keeps the full double, while the file rounds the same value to 0.33333.
  EXPECT_EQ(rig.table[1].rowValues[3], 1.0 / 3.0);
  s->Finish();
  const auto lines = rig.Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH\t\"4\"\t\"7\"\t\"9\"");
  EXPECT_EQ(lines[1], "routed discharge [ m3 per sec ] _submodel:routing_model");
  EXPECT_EQ(lines[2], "--\t--\t--\t--\t10.5000000\t21.0000000\t31.5000000");
  EXPECT_EQ(lines[3], "2001\t 3\t 4\t 1\t1.00000\t2.00000\t3.00000");
  EXPECT_EQ(lines[4], "2001\t 3\t 4\t 2\t1.25000\t0.00000\t0.33333");
}

// The thousands of the code choose what is written and the remainder is the number of steps per
// row. Codes 1001 and 3002 give date columns only, 2xxx and 5xxx averages, 4xxx and 6xxx sums;
// 5xxx and 6xxx keep to the listed sub-basins in list order. For sub-basin 1 with steps 1, 1, 3,
// 3, code 2002 ends with 3, 2004 with 2 and 4002 with 6.
TEST(RoutStatistic, ModesIntervalsAndListedSubbasins) {
  struct Case {
    int code;
    std::vector<int32_t> listed;
    std::string first, third, lastRow;
  };
  // four steps of (1, 3, 5) and (3, 5, 7)
  const Case cases[] = {
      {1001, {}, "YY\tMM\tDD\tHH", "--\t--\t--\t--", "2001\t 3\t 4\t 4"},
      {3002, {}, "YY\tMM\tDD\tHH", "--\t--\t--\t--", "2001\t 3\t 4\t 4"},
      {2002, {}, "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t\"3\"", "--\t--\t--\t--\t10.5000000\t21.0000000\t31.5000000",
       "2001\t 3\t 4\t 4\t3.00000\t5.00000\t7.00000"},
      {2004, {}, "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t\"3\"", "--\t--\t--\t--\t10.5000000\t21.0000000\t31.5000000",
       "2001\t 3\t 4\t 4\t2.00000\t4.00000\t6.00000"},
      {4002, {}, "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t\"3\"", "--\t--\t--\t--\t10.5000000\t21.0000000\t31.5000000",
       "2001\t 3\t 4\t 4\t6.00000\t10.00000\t14.00000"},
      {5001, {3, 1}, "YY\tMM\tDD\tHH\t\"3\"\t\"1\"", "--\t--\t--\t--\t31.5000000\t10.5000000",
       "2001\t 3\t 4\t 4\t7.00000\t3.00000"},
      {6002, {2}, "YY\tMM\tDD\tHH\t\"2\"", "--\t--\t--\t--\t21.0000000", "2001\t 3\t 4\t 4\t10.00000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    RoutRig rig({1, 2, 3});
    auto s = rig.Make(c.code, c.listed);
    s->WriteHeader("routed discharge (unknown measure)", "routing_model", rig.table, 200);
    const double v[4][3] = {{1, 3, 5}, {1, 3, 5}, {3, 5, 7}, {3, 5, 7}};
    for (int h = 0; h < 4; ++h) rig.Step(*s, {v[h][0], v[h][1], v[h][2]}, h + 1);
    s->Finish();
    const auto lines = rig.Lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], c.first);
    EXPECT_EQ(lines[2], c.third);
    EXPECT_EQ(lines.back(), c.lastRow);
    // Three header lines plus one row per full interval: 5 lines for an interval of 2, and 4 for
    // an interval of 4.
    EXPECT_EQ(lines.size(), 3u + 4u / (c.code % 1000));
  }
}

// With the run's clock a daily row ends at 24 h, whatever hour the run began.
TEST(RoutStatistic, DailyRowsEndWithTheDay) {
  RoutRig rig({1});
  rig.table.SetClock({60.0, 0});
  auto s = rig.Make(2024);
  s->WriteHeader("routed discharge (unknown measure)", "routing_model", rig.table, 200);
  // The row comes out after two steps, not 24, and holds (1 + 3) / 2 = 2. The step at hour 1 opens
  // a new interval that is still incomplete at Finish, so it adds no row.
  rig.Step(*s, {1.0}, 23);
  rig.Step(*s, {3.0}, 24);
  rig.Step(*s, {5.0}, 1);
  s->Finish();
  const auto lines = rig.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "2001\t 3\t 4\t24\t2.00000");
}

TEST(RoutStatistic, RegistrationNearTheEndOfTheTableAndWhenOff) {
  // With 198 entries taken, both new ones fit, in 198 and 199. With 199 taken only the discharge
  // entry fits, and the return value is 0 because there is no entry for observed runoff.
  for (int used : {198, 199}) {
    RoutRig rig({1});
    for (int i = 0; i < used; ++i) rig.table[i].rowValues = reinterpret_cast<double*>(8);
    auto s = rig.Make(2001);
    EXPECT_EQ(s->WriteHeader("q", "m", rig.table, 200), used == 198 ? 199 : 0);
    EXPECT_STREQ(rig.table[used].name, "q_submodel:m");
    if (used == 198) {
      EXPECT_STREQ(rig.table[199].name, "observed Runoff");
    }
    // The limit of 200 is exclusive: entry 200 exists but must stay untouched.
    EXPECT_FALSE(rig.table[200].InUse());
    for (int i = 0; i < used; ++i) rig.table[i].rowValues = nullptr;
  }
  RoutRig rig({1});
  // An interval of 0 switches the statistic off. The whole call sequence must still be possible,
  // and no file may appear.
  auto off = rig.Make(1000);
  EXPECT_EQ(off->WriteHeader("q", "m", rig.table, 200), 0);
  FitSums sums(1);
  off->WriteFitTables(sums.linearPointers.data(), sums.logPointers.data());
  off->Finish();
  EXPECT_FALSE(std::filesystem::exists(rig.dir / "q.txt"));
}

// The fit tables against numpy, computed from the series themselves: with
// every observation paired, R-square is the Nash-Sutcliffe efficiency and
// coeff.var is 1 - var(routed - observed) / var(observed).
TEST(RoutStatistic, FitTablesAgreeWithNumpy) {
  constexpr int kSteps = 48, kBasins = 6;
  std::vector<std::vector<double>> routed(kBasins + 1), observed(kBasins + 1);
  for (int t = 0; t < kSteps; ++t) {
    // The wave stays at 1 or above, so its logarithm exists at every step. Zeros and gaps enter
    // only where a sub-basin below puts them in.
    const double wave = 4.0 + 3.0 * std::sin(t * 0.3) + 0.05 * t;
    const auto push = [&](int j, double r, double o) {
      routed[static_cast<size_t>(j)].push_back(r);
      observed[static_cast<size_t>(j)].push_back(o);
    };
    push(1, wave * 1.1 + 0.2 * std::cos(t * 1.7), wave);                      // biased, noisy
    push(2, t % 9 == 4 ? 0.0 : wave, t % 5 == 1 ? -9999.0 : wave + 0.3);      // gaps, routed zeros
    push(3, wave, -9999.0);                                                   // no observations
    push(4, wave, 2.5);                                                       // constant observations
    push(5, wave, wave);                                                      // perfect
    push(6, wave, t == 20 || t == 21 ? wave : -9999.0);                       // two observations
  }
  FitSums sums(kBasins);
  // The sums come from the same series that numpy gets later, so a difference points to the
  // measures or their output and not to the input.
  for (int j = 1; j <= kBasins; ++j) sums.Pair(j, routed[static_cast<size_t>(j)], observed[static_cast<size_t>(j)]);

  RoutRig rig({11, 12, 13, 14, 15, 16});
  auto s = rig.Make(2001);
  s->WriteHeader("routed discharge [ m3 per sec ] ", "routing_model", rig.table, 200);
  for (int t = 0; t < kSteps; ++t) {
    std::vector<double> step;
    for (int j = 1; j <= kBasins; ++j) step.push_back(routed[static_cast<size_t>(j)][static_cast<size_t>(t)]);
    rig.Step(*s, step, t % 24 + 1);
  }
  s->WriteFitTables(sums.linearPointers.data(), sums.logPointers.data());
  // the owner's records keep the bias-free fit of shift 0
  const double keptFit = rig.records[1].cellCount;
  // The fit is handed back as a sum with weight 1, so the record reads as a plain mean. Sub-basin
  // 3 has no observations and gets -9999 instead.
  EXPECT_EQ(rig.records[1].weightSum, 1.0);
  EXPECT_EQ(rig.records[3].cellCount, -9999.0);
  s->Finish();

  const auto lines = rig.Lines();
  // Three header lines, 48 rows, 5 separators and 4 tables of 21 shifts, 140 lines in all. A
  // separator stands before each table and one after the last, hence the spacing of 22.
  ASSERT_EQ(lines.size(), 3u + kSteps + 5u + 4u * 21u);
  const size_t first = 3 + kSteps;
  for (size_t sep : {0u, 22u, 44u, 66u, 88u}) EXPECT_EQ(lines[first + sep], std::string(22, '-'));
  EXPECT_EQ(lines[first + 1].substr(0, 18), "lin. R-square\t-10\t");
  // One separator and ten negative shifts precede shift 0, which puts it at offset 11 of the first
  // table, and 22 lines further on in each following one.
  EXPECT_EQ(lines[first + 11].substr(0, 16), "LIN. R-SQUARE\t0\t");
  EXPECT_EQ(lines[first + 23 + 10].substr(0, 16), "LOG. R-SQUARE\t0\t");
  EXPECT_EQ(lines[first + 45 + 10].substr(0, 16), "COEFF.VAR.LIN\t0\t");
  EXPECT_EQ(lines[first + 67 + 20].substr(0, 17), "coeff.var.log\t10\t");
  // precision 5: four decimals
  EXPECT_NE(lines[first + 11].find("\t1.0000\t-9999.0000"), std::string::npos) << lines[first + 11];

  // the series for the oracle, one sub-basin per line pair
  std::ostringstream series;
  // Seventeen significant digits bring a double back exactly, so numpy works on the same values as
  // the sums.
  series << std::setprecision(17);
  for (int j = 1; j <= kBasins; ++j) {
    // The script takes lines in pairs, routed first and observed second, so this order matters.
    for (const auto* v : {&routed[static_cast<size_t>(j)], &observed[static_cast<size_t>(j)]}) {
      for (double x : *v) series << x << ' ';
      series << '\n';
    }
  }
  WriteFile(rig.dir / "series.txt", series.str());
  // Works from the raw series instead of the running sums. It prints nan where two or fewer pairs
  // remain or the observations are constant, which are the cases the statistic reports as -9999.
  WriteFile(rig.dir / "oracle.py", R"(import sys
import numpy as np
rows = [np.array([float(x) for x in l.split()]) for l in open(sys.argv[1]) if l.strip()]
for table in ('lin. r-square', 'log. r-square', 'coeff.var.lin', 'coeff.var.log'):
    for shift in range(-10, 11):
        out = []
        for j in range(0, len(rows), 2):
            r, o = rows[j], rows[j + 1]
            n = len(r)
            t = np.arange(n)
            ok = (t + shift >= 0) & (t + shift < n)
            rr, oo = r[t[ok]], o[t[ok] + shift]
            keep = oo > 0
            if table.startswith('log') or table.endswith('log'):
                keep &= rr > 0
            rr, oo = rr[keep], oo[keep]
            if table.startswith('log') or table.endswith('log'):
                rr, oo = np.log(rr), np.log(oo)
            if len(oo) <= 2 or np.ptp(oo) == 0:
                out.append('nan')
                continue
            e = rr - oo
            if 'r-square' in table:
                v = 1 - np.sum(e * e) / np.sum((oo - oo.mean()) ** 2)
            else:
                v = 1 - np.var(e, ddof=1) / np.var(oo, ddof=1)
            out.append('%.12f' % v)
        print('\t'.join([table, str(shift)] + out))
)");
  const auto oracle = kavro_test::RunPython("oracle.py series.txt", rig.dir.path().string(), "python3-numpy");
  ASSERT_EQ(oracle.exitCode, 0) << oracle.output;
  const auto tables = ParseFitTables(lines, first);
  ASSERT_EQ(tables.size(), 4u);
  std::istringstream expected(oracle.output);
  int compared = 0;
  for (std::string line; std::getline(expected, line);) {
    // table, shift, one value per sub-basin, tab-separated
    std::istringstream in(line);
    std::string table, shiftText;
    std::getline(in, table, '\t');
    std::getline(in, shiftText, '\t');
    const int shift = std::stoi(shiftText);
    // The shift is turned back into a row position. Both at() calls throw if a table or row is
    // absent.
    const std::vector<double>& got = tables.at(table).at(static_cast<size_t>(shift + 10));
    ASSERT_EQ(got.size(), static_cast<size_t>(kBasins)) << line;
    for (int j = 0; j < kBasins; ++j) {
      std::string v;
      std::getline(in, v, '\t');
      SCOPED_TRACE(table + " shift " + std::to_string(shift) + " sub-basin " + std::to_string(j + 1));
      if (v == "nan") {
        EXPECT_EQ(got[static_cast<size_t>(j)], -9999.0);
      } else {
        // The file has four decimals, so rounding alone may cost 0.5e-4; the rest is slack for the
        // oracle's own digits.
        EXPECT_NEAR(got[static_cast<size_t>(j)], std::stod(v), 0.51e-4);
        if (table == "coeff.var.lin" && shift == 0 && j == 0) {
          // The value kept in the record was not rounded for output, so it can be held to a much
          // tighter limit than the printed one.
          EXPECT_NEAR(keptFit, std::stod(v), 1e-9);
        }
      }
      ++compared;
    }
  }
  // Makes sure that all 504 values were compared, since a script that printed too little would
  // otherwise pass.
  EXPECT_EQ(compared, 4 * 21 * kBasins);
}

// Sums that leave a measure undefined give -9999, never a perfect 1.
TEST(RoutStatistic, UndefinedFitIsNodataAndOnlyARealFitIsOne) {
  // Two blocks of six, filled for sub-basin 1, so the measures are given the address of element 6.
  const auto sumsOf = [](const std::vector<std::pair<double, double>>& pairs) {
    std::vector<double> s(12, 0.0);
    for (const auto& [r, o] : pairs) FitSums::Add(s, 1, r, o);
    return s;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> pairs;
    double rSquare, coeffVar;
  };
  // For the offset case the squared differences sum to 3 and the observations spread by 21 - 49/3
  // = 14/3. Divided by n - 1 = 2, these give 3/2 and 14/6. The differences are all 1, so their own
  // variance is 0 and the second measure is 1. The value 3.3 has no exact binary form, so the
  // spread of constant observations computed from sums may come out as a tiny remainder instead of
  // 0.
  const Case cases[] = {
      {"no pairs", {}, -9999.0, -9999.0},
      {"two pairs", {{1, 2}, {3, 4}}, -9999.0, -9999.0},
      {"constant observations", {{1, 3.3}, {2, 3.3}, {5, 3.3}, {4, 3.3}}, -9999.0, -9999.0},
      {"routed equals observed", {{1, 1}, {2, 2}, {4, 4}}, 1.0, 1.0},
      // a constant offset: no spread left beyond the bias
      {"offset", {{2, 1}, {3, 2}, {5, 4}}, 1.0 - (3.0 / 2.0) / (14.0 / 6.0), 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> s = sumsOf(c.pairs);
    EXPECT_NEAR(routstatistic::RSquare(s.data() + 6), c.rSquare, 1e-12);
    EXPECT_NEAR(routstatistic::CoefficientOfVariation(s.data() + 6), c.coeffVar, 1e-12);
  }
}

// A run that blew up gives fits of hundreds of digits; they are written whole.
TEST(RoutStatistic, HugeFitValuesAreWrittenWhole) {
  RoutRig rig({1});
  auto s = rig.Make(2001);
  s->WriteHeader("q", "m", rig.table, 200);
  FitSums sums(1);
  // The squared errors sum to about 4e160 against an observation spread of 30 - 100/4 = 5, so the
  // fit is near -8e159, some 160 digits before the point.
  for (int k = 0; k < 21; ++k)
    for (double o : {1.0, 2.0, 3.0, 4.0}) FitSums::Add(sums.linear[static_cast<size_t>(k)], 1, 1e80, o);
  s->WriteFitTables(sums.linearPointers.data(), sums.logPointers.data());
  s->Finish();
  const double fit = routstatistic::RSquare(sums.linear[10].data() + 6);
  // Guards the premise: with a smaller fit the comparison below would no longer exercise long
  // numbers.
  ASSERT_LT(fit, -1e150);
  char expected[1024];
  std::snprintf(expected, sizeof expected, "LIN. R-SQUARE\t0\t%.4f", fit);
  const auto lines = rig.Lines();
  // Compares the complete line, so a number that was cut short or had anything after it would not
  // match.
  EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(expected)), lines.end());
}
