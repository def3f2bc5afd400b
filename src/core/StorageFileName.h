#pragma once
// The name of the storage content file that the soil model, the channel
// routing, the surface routing and the snow model share, made here only:
// each writer writes, and the set-up claims, the same name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/DiagnosticsLog.h"

namespace storagefile {

// The longest name a run keeps.
inline constexpr size_t kMaxName = 1200;
// The channel routing's own name when no soil model gives one.
inline constexpr const char* kDefaultName = "storage.ftz";

// The soil model's name: the configured name, "_" and the instance; a name
// longer than kMaxName ends the set-up with code 26, naming it, instead of
// being cut by one writer and not by another.
std::string FromSetting(DiagnosticsLog& log, const std::string& configured, int32_t instance);
// The file the sub-models write: the soil model's name, else (the channel
// routing without one) the default.
std::string Written(const std::string* soilName);
// What an entry about a storage content file that cannot be read adds: the
// read mode that asks for it and where it is written (modePlace, "[unsatzon_model]
// storage read mode 7 (control file valley.ini, line 525)"); "" without one.
std::string AskedBy(std::string_view modePlace);

}  // namespace storagefile
