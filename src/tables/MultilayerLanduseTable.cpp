#include "tables/MultilayerLanduseTable.h"

#include "core/ControlFileReader.h"
#include "core/modelobject.h"
#include "tables/RepeatedDefinitions.h"
#include "tables/TableErrors.h"

MultilayerLanduseTable::MultilayerLanduseTable() { entries_.emplace_back(0); }

MultilayerLanduseEntry& MultilayerLanduseTable::Add(int32_t code, const std::vector<int32_t>& layerCodes) {
  entries_.emplace_back(code);
  entries_.back().SetLayerCodes(layerCodes);
  entries_[0].SetCode(Count());
  return entries_.back();
}

std::unique_ptr<MultilayerLanduseTable> MultilayerLanduseTable::Read(modelobject& setup) {
  if (setup.FindSection(std::string(kSection), false) == 0) return nullptr;
  ControlFileReader& file = setup.ControlFile();
  DiagnosticsLog& log = setup.Log();
  int32_t count = 0;
  setup.ReadValue(file, count, "number of multilayer land use types in [multilayer_landuse]");
  const int64_t countLine = file.LineOf(file.LastNumber());
  // without a first type there is no layer count for the model
  if (count < 1)
    ThrowFatal(log, errc::kValueMissing,
               "error in control file, number of multilayer land use types in [multilayer_landuse]: ", count,
               " is below 1");
  auto table = std::make_unique<MultilayerLanduseTable>();
  table->ReadTypes(file, log, count);
  file.WarnLinesPastCount(log, file.Counted(count, "multilayer type", "multilayer types", countLine));
  return table;
}

void MultilayerLanduseTable::ReadTypes(ControlFileReader& file, DiagnosticsLog& log, int32_t count) {
  // Entries are added as they are read, so a count far beyond the types
  // written ends at the end of the file instead of allocating for it.
  entries_[0].SetCode(count);
  std::string line;
  for (int32_t j = 1; j <= count; ++j) {
    entries_.emplace_back(j);
    MultilayerLanduseEntry& entry = entries_.back();
    // blank lines between the types do not count, as between other values
    file.Seek(file.NextItemPosition());
    const size_t start = file.Position();
    if (!file.ReadLine(line))
      ThrowFatal(log, errc::kMultilayerTable, "multilayer_landuse_table code ", j,
                 ": some parameters could not be read\n", "(EOF)");
    std::string block = line + "\n";
    // a type line without the key would leave the type without layers
    if (line.find("Landuse_Layers") != std::string::npos) {
      while (block.find('}') == std::string::npos) {
        if (!file.ReadLine(line))
          ThrowFatal(log, errc::kMultilayerTable, "multilayer_landuse_table code ", j,
                     ": some parameters could not be read\n", block, "(EOF)");
        block += line;
        block += '\n';
      }
    }
    entry.ReadKeyValueBlock(log, block, TablePlace{file.Name(), file.LineOf(start), std::string(kSection)});
    if (j > 1) {
      const MultilayerLanduseEntry& previous = entries_[static_cast<size_t>(j) - 1];
      if (entry.GetLayerCount() != previous.GetLayerCount())
        ThrowFatal(log, errc::kMultilayerLayers,
                   "\nThe numbers of landuse layers has to be equal for all multilayer-landuse types\n"
                   "(here: multilayer-landuse type ",
                   entry.GetCode(), ": ", entry.GetLayerCount(), " layers, but multilayer-landuse type ",
                   previous.GetCode(), ": ", previous.GetLayerCount(), " layers)\n\n");
    }
  }
}
