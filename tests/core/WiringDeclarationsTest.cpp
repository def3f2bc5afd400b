// Each sub-model's header declares what it takes from the others (`Inputs`)
// and what it offers them (`Outputs`); the application's wiring table hands
// them over. Both sides must name the same hand-offs: a row or a declaration
// added on one side only fails here.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "core/ModellApplication.h"
#include "core/SubmodelDeclarations.h"

namespace {

using kavro_test::Declared;

// A row's output text: "<what>", then " (record)", " (flag)" or " (value)"
// unless it is a grid, then " [<unit>]" unless it has none ("-").
struct Named {
  std::string what, form, unit;
};

Named Parse(std::string text) {
  Named n{"", "grid", "-"};
  if (!text.empty() && text.back() == ']') {
    const size_t open = text.rfind(" [");
    n.unit = text.substr(open + 2, text.size() - open - 3);
    text.erase(open);
  }
  for (const char* form : {"record", "flag", "value"}) {
    const std::string tail = std::string(" (") + form + ")";
    if (text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0) {
      n.form = form;
      text.erase(text.size() - tail.size());
    }
  }
  n.what = text;
  return n;
}

bool Declares(std::span<const HandOff> list, const Named& n) {
  for (const HandOff& h : list)
    if (n.what == h.what && n.form == h.form && n.unit == h.unit) return true;
  return false;
}

}  // namespace

TEST(WiringDeclarations, EveryRowAndEveryDeclaredInputHaveTheirOtherSide) {
  ModellApplication application;
  const std::vector<ModellApplication::WiringLink> rows = application.WiringLinks();
  ASSERT_FALSE(rows.empty());

  std::vector<std::string> faults;
  for (const ModellApplication::WiringLink& row : rows) {
    const Named n = Parse(row.output);
    const std::string text = row.producer + ": " + row.output + " -> " + row.consumer;
    const Declared* consumer = kavro_test::DeclaredBy(row.consumer);
    if (consumer == nullptr || !Declares(consumer->inputs, n))
      faults.push_back(text + ": not among the consumer's Inputs");
    // the water path's grid is chosen at set-up among several producers
    if (row.producer.empty()) {
      if (n.form != "grid") faults.push_back(text + ": the water path hands grids only");
      continue;
    }
    const Declared* producer = kavro_test::DeclaredBy(row.producer);
    if (producer == nullptr || !Declares(producer->outputs, n))
      faults.push_back(text + ": not among the producer's Outputs");
  }
  for (const Declared& m : kavro_test::kDeclared)
    for (const HandOff& input : m.inputs) {
      // a grid looked up by name is held to the code by GridUsesRunTest
      if (std::string(input.what) == "none" || input.reach == Reach::kByName) continue;
      bool served = false;
      for (const ModellApplication::WiringLink& row : rows)
        served = served || (row.consumer == m.section && Declares(std::span(&input, 1), Parse(row.output)));
      if (!served)
        faults.push_back(std::string(m.section) + " declares the input \"" + input.what + "\": no row hands it");
    }
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

