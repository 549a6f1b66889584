#pragma once
// The player's graphics preferences file (settings.ini, whose path the
// storage configuration produces): the desktop host points the preferences
// at it before the run loop and clears it afterwards. QORV_RENDER_QUALITY
// overrides the file. The file itself is not read or written yet: without
// the variable the request is "auto". Main thread only.
#include <cstddef>

namespace qorv_native {

inline constexpr std::size_t kGraphicsPreferencesPathBytes = 1023;

// Null clears the path (true); a path of up to 1,023 bytes is kept (true); a
// longer one leaves the path empty (false).
bool graphicsPreferencesConfigure(const char* path);
// The configured path, empty when none.
const char* graphicsPreferencesPath();
// QORV_RENDER_QUALITY when set and not empty (unvalidated); otherwise the
// saved quality's name, "auto" without one.
const char* graphicsPreferencesRequestedQuality();
// Where the request came from: "environment" (QORV_RENDER_QUALITY),
// "isolated-adaptive" (no settings path), or "adaptive-default" (no saved
// preference).
const char* graphicsPreferencesRequestSource();

}  // namespace qorv_native
