#pragma once
// The player's graphics preferences file, settings.ini, whose path the
// storage configuration produces: the desktop host points the preferences at
// it before the run loop and clears it afterwards (docs/graphics-settings.md).
// It holds the requested render quality, read by the renderer when it chooses
// its tier at start-up and by the logic through the host's graphics-settings
// service, and a camera view kept unchanged whenever the file is rewritten.
// QORV_RENDER_QUALITY overrides the file and locks it against saves. Every
// operation reads the file afresh; nothing is cached. Main thread only.
#include <cstddef>
#include <cstdint>

namespace qorv_native {

inline constexpr std::size_t kGraphicsPreferencesPathBytes = 1023;

// Quality indices: 0 automatic ("auto", "adaptive"), 1 "low", 2 "balanced"
// (also read from "medium"), 3 "high", 4 "ultra"; 1 to 4 name the renderer's
// tiers 0 to 3.
namespace graphics_quality {
inline constexpr std::uint32_t kAutomatic = 0;
inline constexpr std::uint32_t kLow = 1;
inline constexpr std::uint32_t kBalanced = 2;
inline constexpr std::uint32_t kHigh = 3;
inline constexpr std::uint32_t kUltra = 4;
}  // namespace graphics_quality

// Camera views: 0 "chase", 1 "tactical" (also read from "tactical-top-down").
namespace camera_view {
inline constexpr std::uint32_t kChase = 0;
inline constexpr std::uint32_t kTactical = 1;
}  // namespace camera_view

// What a save answers.
namespace graphics_save {
inline constexpr std::uint32_t kFailed = 0;     // an index above 4, or the write failed
inline constexpr std::uint32_t kSaved = 1;      // applies at the next launch
inline constexpr std::uint32_t kUnchanged = 2;  // the valid file holds it already; nothing written
inline constexpr std::uint32_t kLocked = 3;     // QORV_RENDER_QUALITY is set, or there is no settings path
}  // namespace graphics_save

// The file as read. A missing or invalid file leaves quality and camera
// view 0.
struct GraphicsPreferences {
  std::uint32_t quality = graphics_quality::kAutomatic;
  std::uint32_t cameraView = camera_view::kChase;
  std::uint32_t schema = 0;  // 0, 1 or 2
  bool exists = false;
  bool valid = false;
};

// Null clears the path (true); a path of up to 1,023 bytes is kept (true); a
// longer one leaves the path empty (false).
bool graphicsPreferencesConfigure(const char* path);
// The configured path, empty when none (an isolated run).
const char* graphicsPreferencesPath();

// QORV_RENDER_QUALITY is set and not empty.
bool graphicsPreferencesEnvironmentLocked();
// QORV_RENDER_QUALITY's index when it names a quality, else the file's (0
// when the file is missing or invalid).
std::uint32_t graphicsPreferencesGetQuality();
// QORV_RENDER_QUALITY itself when set and not empty (unvalidated); else the
// file's quality name, "auto" for index 0.
const char* graphicsPreferencesRequestedQuality();
// Where the request came from: "environment" (QORV_RENDER_QUALITY),
// "isolated-adaptive" (no settings path), "saved" (a valid file),
// "invalid-fallback" (a file that is not valid) or "adaptive-default" (no
// file).
const char* graphicsPreferencesRequestSource();

// Saves quality 0 to 4 for the next launch (graphics_save answers) and
// prints "[graphics-settings] saved quality=<name> applies=next-launch", or
// "[graphics-settings] failed to persist quality=<name>" on standard error
// when the write failed. The file is replaced whole: a temporary file beside
// it, created exclusively without following links (a stale one of the same
// name removed first, as are those left by saves whose process died), mode
// 0600, written and flushed, is renamed over it and the directory flushed.
// Missing parent directories are made with mode 0700.
std::uint32_t graphicsPreferencesSaveQuality(std::uint32_t quality);

// The quality index of a file value; false for any other text.
bool parsePreference(const char* text, std::uint32_t* out);
// Reads the configured file.
void loadPreferences(GraphicsPreferences* out);
// Writes "schema=2", the quality and the camera view to the configured path
// as graphicsPreferencesSaveQuality does; false on any failure (the previous
// file stays).
bool writePreferences(std::uint32_t quality, std::uint32_t cameraView);

// "auto", "low", "balanced", "high", "ultra"; null above 4.
const char* graphicsQualityName(std::uint32_t quality);

}  // namespace qorv_native
