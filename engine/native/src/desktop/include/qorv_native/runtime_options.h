#pragma once
// The desktop launcher's command line and environment: `Game`'s options are
// parsed and checked once, on the main thread, before any window exists, into
// process-wide option state that the getters, the launch-plan writer
// (qorv_native/launch_plan_writer.h) and the content bindings read
// afterwards. Parsing also exports the launcher's decisions as environment
// variables for the rest of the process and prints the mode banner.
// Messages: errors on standard error, banners, usage and capability lines on
// standard output (docs/desktop-launch.md).
#include <cstdint>

namespace qorv_native {

// Tooling modes.
namespace tooling_mode {
inline constexpr std::uint32_t kNone = 0;
inline constexpr std::uint32_t kEditorPreview = 1;
inline constexpr std::uint32_t kPlaytest = 2;  // a renderer-owned fixture or a tooling camera
inline constexpr std::uint32_t kAssetPreview = 3;
}  // namespace tooling_mode

// Tooling flag bits.
namespace tooling_flag {
inline constexpr std::uint32_t kWatch = 0x1;
inline constexpr std::uint32_t kSelection = 0x2;
inline constexpr std::uint32_t kThrusterOrbit = 0x4;
inline constexpr std::uint32_t kHangarCassette = 0x8;
inline constexpr std::uint32_t kDeckGroove = 0x10;
inline constexpr std::uint32_t kCloseTerrain = 0x20;
inline constexpr std::uint32_t kBarrierFamily = 0x40;
inline constexpr std::uint32_t kTowerScreen = 0x80;
inline constexpr std::uint32_t kHangarCore = 0x100;
inline constexpr std::uint32_t kHangarCoreTeamA = 0x200;
inline constexpr std::uint32_t kHabDoorway = 0x400;
inline constexpr std::uint32_t kDiagnosticRedClear = 0x800;
inline constexpr std::uint32_t kHabGridLighting = 0x1000;
inline constexpr std::uint32_t kArenaMotion = 0x2000;
}  // namespace tooling_flag

// The most bytes of the preview session and of each tooling path.
inline constexpr std::uint32_t kPreviewSessionBytes = 96;
inline constexpr std::uint32_t kToolingPathBytes = 1023;

// The tooling launch of a run. Texts are null when absent; present ones point
// into process-wide storage that stays valid until the next
// configureRuntimeOptions.
struct ToolingLaunch {
  std::uint32_t mode = 0;     // tooling_mode
  std::uint32_t camera = 0;   // 0 none, 1 "fly" ... 10 "material-detail"
  std::uint32_t flags = 0;    // tooling_flag bits
  const char* previewSession = nullptr;
  const char* watchPath = nullptr;
  const char* selectionPath = nullptr;
  const char* assetPath = nullptr;          // the staged copy in asset preview
  const char* assetManifestPath = nullptr;  // resolved
  std::uint32_t assetView = 0;     // 1 "beauty" ... 14 "concept-opposite"
  std::uint32_t assetTeam = 0;     // 0 neutral, 1 red, 2 green
  std::uint32_t assetControl = 0;  // 0 idle ... 6 up
  std::uint32_t assetProtocol = 0; // 1, 2 or 3 in asset preview
  float assetCannonPitch = 0.0f;   // degrees, -12 to 12
};

// Resets the option state, parses `vector[1..count)` and applies the mode
// rules, exports the environment and prints the banner: 0 continue, 1
// finished (help or capabilities printed), -1 error (one message printed, or
// none for a window size without its operand).
int configureRuntimeOptions(int count, const char* const* vector);

// Fills `out` and returns 1 while the tooling mode is not 0; else 0.
int runtimeOptionsGetToolingLaunch(ToolingLaunch* out);

// The usage text on standard output; `program` (null: "Game") in its lines.
void printUsage(const char* program);

// The launcher's switch rule, apart from the run loop's
// (qorv_native/environment_flag.h).
namespace launcher {
// True only when the variable `name` is set to exactly "1".
bool environmentFlagEnabled(const char* name);
}  // namespace launcher

// The code tables (0 for an unknown or null text).
std::uint32_t toolingCameraFromString(const char* text);
std::uint32_t toolingAssetViewFromString(const char* text);
std::uint32_t toolingAssetTeamFromString(const char* text);
std::uint32_t toolingAssetControlFromString(const char* text);

// Copies `text` (null: the empty text) with its terminator into `destination`
// when it is shorter than `capacity`; false otherwise, leaving the
// destination empty.
bool retainToolingText(char* destination, std::uint32_t capacity, const char* text);

// The name the launch ran in: "game", "forge", "editor", "playtest" or
// "asset-preview" (valid after configureRuntimeOptions returned 0).
const char* runtimeOptionsModeName();

}  // namespace qorv_native
