#pragma once
// The player's graphics preferences file (settings.ini, whose path the
// storage configuration produces): the desktop host points the preferences
// at it before the run loop and clears it afterwards. Reading and saving the
// quality are not built yet. Main thread only.
#include <cstddef>

namespace qorv_native {

inline constexpr std::size_t kGraphicsPreferencesPathBytes = 1023;

// Null clears the path (true); a path of up to 1,023 bytes is kept (true); a
// longer one leaves the path empty (false).
bool graphicsPreferencesConfigure(const char* path);
// The configured path, empty when none.
const char* graphicsPreferencesPath();

}  // namespace qorv_native
