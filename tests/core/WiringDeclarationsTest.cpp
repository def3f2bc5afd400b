// Each sub-model's header declares what it takes from the others (`Inputs`)
// and what it offers them (`Outputs`); the application's wiring table hands
// them over. Both sides must name the same hand-offs: a row or a declaration
// added on one side only fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "app/ModellApplication.h"
#include "core/SubmodelDeclarations.h"
#include "support/TestSupport.h"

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
    if (row.check) continue;  // hands nothing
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
        served = served || (!row.check && row.consumer == m.section && Declares(std::span(&input, 1), Parse(row.output)));
      if (!served)
        faults.push_back(std::string(m.section) + " declares the input \"" + input.what + "\": no row hands it");
    }
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

namespace {

// The table of hand-offs in docs/architecture.md's form.
std::string HandOffTable(const std::vector<ModellApplication::WiringLink>& rows) {
  std::string text = "| stage | producer | output | consumer | required (code) |\n|---|---|---|---|---|\n";
  std::string stage;
  for (const ModellApplication::WiringLink& row : rows) {
    text += "| " + (row.stage == stage ? std::string() : row.stage) + " | " +
            (row.producer.empty() ? std::string("water path") : row.producer) + " | " +
            (row.check ? "check: " : "") + row.output + " | " + row.consumer + " | " +
            (row.requiredCode != 0 ? std::to_string(row.requiredCode) : std::string()) + " |\n";
    stage = row.stage;
  }
  return text;
}

// A declared grid name as a reader meets it: "<layer>", "<n>" for a number,
// the producer for "%s".
std::string Readable(const HandOff& d) {
  std::string name = d.name;
  for (size_t at; (at = name.find("%d")) != std::string::npos;) name.replace(at, 2, "<n>");
  for (size_t at; (at = name.find("%s")) != std::string::npos;) name.replace(at, 2, d.producer);
  return name + (d.perLayer ? "<layer>" : "");
}

// A grid looked up by name and listed by its producer; a shared grid read as
// another sub-model rewrites it has a table of its own.
bool ByProducer(const HandOff& d) { return d.reach == Reach::kByName && !*d.writer; }

// The grids each sub-model looks up by name, by their producers.
std::string ByNameTable() {
  std::string text = "| consumer | producer | reads | reads and writes |\n|---|---|---|---|\n";
  for (const Declared& m : kavro_test::kDeclared) {
    std::vector<std::string> producers;
    for (const HandOff& d : m.inputs)
      if (ByProducer(d) && std::find(producers.begin(), producers.end(), d.producer) == producers.end())
        producers.push_back(d.producer);
    for (const std::string& producer : producers) {
      std::string reads, writes;
      for (const HandOff& d : m.inputs) {
        if (!ByProducer(d) || producer != d.producer) continue;
        std::string& list = d.writes ? writes : reads;
        list += (list.empty() ? "" : ", ") + Readable(d);
      }
      text += "| " + std::string(m.section) + " | " + (producer.empty() ? "set-up, meteorology" : producer) + " | " +
              reads + " | " + writes + " |\n";
    }
  }
  return text;
}

const char* SeenText(Sees sees) {
  switch (sees) {
    case Sees::kThisStep:
      return "this step";
    case Sees::kStepBefore:
      return "the step before";
    case Sees::kBoth:
      return "the step before and this step";
    case Sees::kSetUp:
      return "its set-up";
    case Sees::kNothing:
      return "none";
  }
  return "?";
}

// The shared grids of the set-up and the meteorology that a sub-model
// rewrites during the run, by writer, with each sub-model that reads them
// and what it sees of the writer's values.
std::string RewrittenTable() {
  std::string text = "| grid | written by | read by | the reader sees the writer's value of |\n|---|---|---|---|\n";
  for (const Declared& w : kavro_test::kDeclared)
    for (const HandOff& g : w.inputs) {
      if (g.reach != Reach::kByName || !g.writes || *g.producer) continue;
      for (const Declared& m : kavro_test::kDeclared)
        for (const HandOff& d : m.inputs)
          if (d.writer == std::string(w.section) && std::string(d.name) == g.name && d.perLayer == g.perLayer)
            text += "| " + Readable(g) + " | " + w.section + " | " + m.section + " | " + SeenText(d.sees) + " |\n";
    }
  return text;
}

// Each sub-model's place in the water balance, as its class declares it.
std::string WaterTable() {
  std::string text = "| sub-model | keeps water |\n|---|---|\n";
  for (const Declared& m : kavro_test::kDeclared)
    text += "| " + std::string(m.section) + " | " + (m.water == Water::kKept ? "yes" : "no") + " |\n";
  return text;
}

// The text of docs/architecture.md after the line `begin` up to the next "<!-- end -->".
std::string DocumentedTable(const std::string& begin) {
  const std::string doc = kavro_test::ReadFile(std::string(KAVRO_SOURCE_DIR) + "/docs/architecture.md");
  const size_t from = doc.find(begin);
  if (from == std::string::npos) return "(no line " + begin + ")";
  const size_t start = doc.find('\n', from) + 1;
  return doc.substr(start, doc.find("<!-- end -->", start) - start);
}

}  // namespace

// The tables of docs/architecture.md are the code's: a row added, changed or
// removed there fails here, which prints the table to put in its place.
TEST(WiringDeclarations, TheArchitectureDocumentShowsTheTablesOfTheCode) {
  ModellApplication application;
  const std::string handOffs = HandOffTable(application.WiringLinks());
  EXPECT_EQ(DocumentedTable("<!-- the hand-offs of the wiring table"), handOffs) << handOffs;
  const std::string byName = ByNameTable();
  EXPECT_EQ(DocumentedTable("<!-- the grids looked up by name"), byName) << byName;
  const std::string rewritten = RewrittenTable();
  EXPECT_EQ(DocumentedTable("<!-- the shared grids that sub-models rewrite"), rewritten) << rewritten;
  const std::string water = WaterTable();
  EXPECT_EQ(DocumentedTable("<!-- the sub-models' places in the water balance"), water) << water;
}
