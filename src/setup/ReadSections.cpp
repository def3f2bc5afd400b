#include "setup/ReadSections.h"

#include <algorithm>
#include <iterator>

#include "base/ErrorCodes.h"
#include "core/ControlFileReader.h"
#include "core/DiagnosticsLog.h"
#include "core/ModelError.h"
#include "core/TextUtilities.h"

namespace readsections {
namespace {

// Every section a reader of the program finds by its name; a sub-model's
// section is read (its switch at least) also when the sub-model is off.
constexpr std::string_view kOwnHeaders[] = {
    // the set-up
    "[output_interval]", "[output_list]", "[coordinates]", "[meteo_data_count]", "[meteo_names]", "[model_time]",
    "[zone_grid]", "[elevation_model]", "[standard_grids]", "[variable_grids]", "[landuse_table]",
    "[multilayer_landuse]", "[soil_table]", "[irrigation]", "[irrigation_table]", "[radiation_correction]",
    "[region_transition_distance]", "[soil_surface_groundwater_substeps]", "[SpinUp]", "[ExternalCoupling]",
    "[substance_transport]",
    // the sub-models and their further sections
    "[precipitation_correction]", "[RegionalSuperposition]", "[evapotranspiration]", "[lake_model]",
    "[snow_model]", "[ice_firn]", "[permafrost]", "[interception_model]", "[SiltingUpModel]", "[unsatzon_model]",
    "[heat_transfer]", "[unsatzon_tuning]", "[LayeredSnowModel]", "[LayeredSnowProperties]",
    "[SurfaceRoutingModel]", "[groundwater_flow]", "[groundwater_tuning]", "[routing_model]", "[special_output]"};

// The rule tables, one per reservoir or abstraction of the routing: the
// family's name before the number.
constexpr std::string_view kNumberedHeaders[] = {"[abstraction_rule_reservoir_", "[abstraction_rule_abstraction_"};

// The number of a numbered header ("12" of "[..._12]"), "" when it ends otherwise.
std::string_view NumberOf(std::string_view header) {
  if (header.size() < 3 || header.back() != ']') return {};
  header.remove_suffix(1);
  const size_t start = header.find_last_not_of("0123456789") + 1;
  return header.substr(start);
}

}  // namespace

bool IsRead(std::string_view header, const std::vector<std::string>& variables) {
  if (std::find(std::begin(kOwnHeaders), std::end(kOwnHeaders), header) != std::end(kOwnHeaders)) return true;
  const std::string_view number = NumberOf(header);
  for (std::string_view family : kNumberedHeaders)
    if (!number.empty() && header.size() == family.size() + number.size() + 1 && header.starts_with(family))
      return true;
  return std::any_of(variables.begin(), variables.end(), [&](const std::string& name) {
    return !name.empty() && header.size() == name.size() + 2 && header.substr(1, name.size()) == name &&
           header.front() == '[' && header.back() == ']';
  });
}

std::string Closest(std::string_view header) {
  std::vector<std::string> numbered;
  const std::string_view number = NumberOf(header);
  for (std::string_view family : kNumberedHeaders)
    numbered.push_back(std::string(family) + std::string(number.empty() ? "N" : number) + "]");
  std::vector<std::string_view> known(std::begin(kOwnHeaders), std::end(kOwnHeaders));
  known.insert(known.end(), numbered.begin(), numbered.end());
  return std::string(ClosestSpelling(header, known));
}

void Check(DiagnosticsLog& log, const std::string& copyName, const std::vector<std::string>& variables) {
  const std::vector<ControlFileReader::Header> headers = ControlFileReader::Headers(copyName);
  // a slip anywhere is told before the sections no part of the program knows
  for (const ControlFileReader::Header& h : headers) {
    if (IsRead(h.text, variables)) continue;
    if (const std::string closest = Closest(h.text); !closest.empty())
      ThrowFatal(log, errc::kValueMissing, "error in control file ", h.file, ", line ", h.line,
                 ": no part of the program reads a section ", h.text.substr(0, 100), " (the closest header is ",
                 closest, "): the section it stands for would be left unread");
  }
  for (const ControlFileReader::Header& h : headers)
    if (!IsRead(h.text, variables))
      log << "WARNING: control file " << h.file << ", line " << h.line << ": no part of the program reads a section "
          << h.text.substr(0, 100)
          << " (a section of a meteorological variable is read only when [meteo_names] names it): the run goes on "
             "without its lines"
          << DiagnosticsLog::kEndMarker;
}

}  // namespace readsections
