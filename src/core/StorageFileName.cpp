/*
 * Builds the shared storage content file's name and the text that says which read mode asked for
 * it.
 */
#include "core/StorageFileName.h"

#include "core/ModelError.h"

namespace storagefile {

std::string FromSetting(DiagnosticsLog& log, const std::string& configured, int32_t instance) {
  std::string name = configured + "_" + std::to_string(instance);
  // The limit counts the suffix too: 1199 configured characters plus "_1" make 1201 and end the
  // run.
  if (name.size() > kMaxName)
    ThrowFatal(log, errc::kOutputCreate, "the name of the storage content file is longer than ",
               static_cast<long>(kMaxName), " characters (", static_cast<long>(name.size()),
               " with the instance number appended): ", name);
  return name;
}

std::string Written(const std::string* soilName) { return soilName != nullptr ? *soilName : kDefaultName; }

std::string AskedBy(std::string_view modePlace) {
  if (modePlace.empty()) return {};
  return ", which " + std::string(modePlace) + " asks to read";
}

}  // namespace storagefile
