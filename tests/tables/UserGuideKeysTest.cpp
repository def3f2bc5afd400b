// The user guide names every key that the table readers and the standard-grid
// lines look up. The keys are taken from the readers' sources as they ask for
// them, so a key added to a reader without a line in the guide fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

const std::filesystem::path kSource = KAVRO_SOURCE_DIR;

std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A key name as the readers write it: "F*", "n-factor", "SU_PAR01".
const std::string kKey = R"(([A-Za-z][\w*\-]*))";

// The keys a reader's source asks for: the first text argument (after at most
// one variable) of a lookup call, the names of name-pointer pairs, the method
// words, and printf-formed names ("SU_PAR%.02d"), of which the part before
// the "%" is kept with a trailing "%".
std::set<std::string> KeysOf(const std::string& source) {
  std::set<std::string> keys;
  const auto collect = [&](const std::string& pattern, const std::string& suffix) {
    const std::regex re(pattern);
    for (std::sregex_iterator it(source.begin(), source.end(), re), end; it != end; ++it)
      keys.insert((*it)[1].str() + suffix);
  };
  collect(R"((?:^|[^\w])(?:Read\w*|Has|Find|Require|find|real|whole|offset|optionalSeries|readInt|readWord|)"
          R"(FindKeyValue)\(\s*(?:\w+\s*,\s*)?")" +
              kKey + "\"",
          "");
  collect(R"(\{\s*")" + kKey + R"("\s*,\s*&)", "");
  collect(R"(std::pair\{\s*")" + kKey + "\"", "");
  collect(R"(snprintf\([^;]*?"([A-Za-z]\w*)%)", "%");
  std::smatch words;
  if (std::regex_search(source, words, std::regex(R"(kMethodWords\[\]\s*=\s*\{([^}]*)\})"))) {
    const std::string list = words[1].str();
    const std::regex literal("\"([^\"]+)\"");
    for (std::sregex_iterator it(list.begin(), list.end(), literal), end; it != end; ++it)
      keys.insert((*it)[1].str());
  }
  return keys;
}

// The guide writes a key in backticks; a formed name with its digits.
bool Documented(const std::string& guide, const std::string& key) {
  if (key.back() != '%') return guide.find("`" + key + "`") != std::string::npos;
  const std::string prefix = key.substr(0, key.size() - 1);
  return std::regex_search(guide, std::regex("`" + prefix + R"(\d+`)"));
}

TEST(UserGuideKeysTest, EveryKeyTheReadersLookUpIsInTheGuide) {
  const std::string guide = ReadText(kSource / "docs/user-guide.md");
  ASSERT_FALSE(guide.empty());
  for (const char* reader : {"src/tables/LanduseTableEntry.cpp", "src/tables/SoilTableEntry.cpp",
                             "src/tables/MultilayerLanduseEntry.cpp", "src/setup/defaultini_grids.cpp"}) {
    const std::set<std::string> keys = KeysOf(ReadText(kSource / reader));
    // a reader whose lookups this scan no longer recognises would pass unseen
    EXPECT_FALSE(keys.empty()) << reader;
    for (const std::string& key : keys) EXPECT_TRUE(Documented(guide, key)) << key << " of " << reader;
  }
}

TEST(UserGuideKeysTest, TheScanFindsKeysOfEveryKindOfLookup) {
  const std::string source = R"(
    rootDist_ = keys.ReadDouble("RootDist");
    if (keys.Has("SoilTillage")) ReadKeyList(keys, "Albedo", x, n);
    real("F*", fStar_);
    const std::pair<const char*, std::vector<double>*> lists[] = {{"DryDensity", &DryDensity}};
    std::snprintf(key, sizeof key, "SU_PAR%.02d", k);
    constexpr std::string_view kMethodWords[] = {"VariableDayCount", "DynamicPhenology_1"};
    ThrowFatal(log, code, "landuse table code ", code_);
    ReadValue(count, "couner/number of grids ");
  )";
  const std::set<std::string> expected{"RootDist", "SoilTillage", "Albedo",           "F*",
                                       "DryDensity", "SU_PAR%", "VariableDayCount", "DynamicPhenology_1"};
  EXPECT_EQ(KeysOf(source), expected);
  EXPECT_TRUE(Documented("`SU_PAR00` ... `SU_PAR10`", "SU_PAR%"));
  EXPECT_FALSE(Documented("the SU_PAR keys", "SU_PAR%"));
  EXPECT_FALSE(Documented("RootDist without backticks", "RootDist"));
}

}  // namespace
