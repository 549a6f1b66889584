#pragma once
// The tooling half of the launch plan: lines 2 to 10 (tooling mode, camera,
// flags, preview session and the asset launch fields) and the checks the
// tooling reader makes of the later lines the network reader reads as well.
// A plan the tooling reader refuses is error 70, before anything reads the
// network half; an explosion fixture the launch cannot carry is 79.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qorv_game_product/launch_switches.h"
#include "qorv_game_product/tooling/asset_launch.h"
#include "qorv_host_api/product_host.h"

namespace qorv_game_product {

// The tooling mode of the launch plan's second line ("0" to "3").
enum class ToolingMode : std::uint8_t { None = 0, Editor = 1, Playtest = 2, AssetPreview = 3 };

// The arena motion fixture: the visual fixture kind whose playtest launch
// runs apart from the game session.
inline constexpr std::uint8_t kIsolatedVisualFixture = 8;

}  // namespace qorv_game_product

namespace qorv_game_product::tooling {

// The one error code of every refusal of the tooling half.
inline constexpr std::uint32_t kToolingLaunchError = 70;

namespace launch {

// The flags word (line 4), bit by bit.
inline constexpr std::uint32_t kWatchFlag = 1u << 0;
inline constexpr std::uint32_t kSelectionFlag = 1u << 1;
inline constexpr std::uint32_t kThrusterOrbitFlag = 1u << 2;
inline constexpr std::uint32_t kCloseTerrainFlag = 1u << 5;
inline constexpr std::uint32_t kHangarCoreFlag = 1u << 8;
inline constexpr std::uint32_t kHangarCoreTeamOneFlag = 1u << 9;
inline constexpr std::uint32_t kDiagnosticRedClearFlag = 1u << 11;
// The bits that each arm one visual fixture: 13, 3, 4, 6, 7, 8, 10 and 12
// arm kinds 8 to 15 in that order.
inline constexpr std::uint32_t kVisualFixtureBits = 0x35D8;
// The largest flags word.
inline constexpr std::uint32_t kMaxToolingFlags = 16'383;
// The largest tooling camera line ("10": the last preview camera mode).
inline constexpr std::uint8_t kMaxToolingCamera = 10;
// Bounds of the preview session and of lines 20 and 23.
inline constexpr std::size_t kMaxPreviewSessionBytes = 96;
inline constexpr std::size_t kMaxScenarioLineBytes = 255;
inline constexpr std::size_t kMaxDirectEndpointBytes = 260;

// No visual fixture, no tooling camera.
inline constexpr std::uint8_t kNoVisualFixture = 255;
inline constexpr std::uint8_t kNoToolingCamera = 255;

// The visual fixture the flags arm and the hangar core's owner team.
struct VisualFixture {
  std::uint8_t kind = kNoVisualFixture;  // 8 to 15, or none
  std::uint8_t hangar_core_owner = 2;    // 1 with bit 9
  friend bool operator==(const VisualFixture&, const VisualFixture&) = default;
};

// The fixture of the flags' fixture bits: none without one, 70 for more
// than one. Bit 9 (the hangar core owned by team 1) only beside bit 8,
// else 70.
std::expected<VisualFixture, std::uint32_t> decode_visual_fixture(std::uint32_t flags);

// True when the mode, the tooling camera (255 none), the fixture kind (255
// none) and the close-terrain bit contradict each other: a fixture belongs
// to a playtest without the close-terrain bit; without one, the editor needs
// a camera, a playtest a camera or the close-terrain bit (never both), and
// the close-terrain bit belongs to nothing but a playtest.
bool invalid_tooling_camera_contract(ToolingMode mode, std::uint8_t camera, std::uint8_t fixture,
                                     bool close_terrain);

// True when the direct endpoint is over 260 bytes or holds a control
// character; no endpoint is valid.
bool invalid_direct_endpoint(std::optional<std::string_view> text);

// The community source line: empty, "packaged-production" or
// "explicit-current-launch".
bool valid_community_source(std::string_view text);

// What the tooling half asks for.
struct ToolingLaunch {
  ToolingMode mode = ToolingMode::None;
  std::uint8_t camera = kNoToolingCamera;  // preview camera mode 0 to 9
  std::uint32_t flags = 0;
  std::uint8_t fixture = kNoVisualFixture;  // 8 to 15 from the flags; 0 to 7 the explosion cases
  std::uint8_t hangar_core_owner = 2;       // 1 with flag bit 9
  std::uint32_t fixture_start_phase = 0;    // the phase the fixture's tour starts at
  bool watch = false;
  bool selection = false;
  bool diagnostic_red_clear = false;
  std::string session;
  std::optional<asset_preview::AssetLaunch> asset;  // asset-preview mode only
};

// Reads the plan (content kind 2, at most 4,096 bytes) for its tooling
// half: none without a plan or for mode "0", otherwise the launch; 70 for a
// host failure, bytes that are not UTF-8, a line count that does not match
// the tag or any line or combination the tooling reader refuses. The
// camera contract weighs `explosion` (the environment's explosion case) as
// the fixture when the plan arms none.
std::expected<std::optional<ToolingLaunch>, std::uint32_t> read_launch(
    qorv_host_api::ContentSource& content, std::optional<ExplosionFixture> explosion);

// Hands the environment's explosion case to the launch: without a case
// nothing changes; a case needs a playtest launch that names no fixture,
// camera, watch or selection, and becomes its fixture (kinds 0 to 7).
// Refused with 79 and the reason otherwise.
std::expected<void, SwitchRefusal> merge_explosion_case(std::optional<ToolingLaunch>& launch,
                                                        std::optional<ExplosionFixture> explosion);

// The test switch QORV_VISUAL_FIXTURE_START_PHASE: the phase, numbered from
// 0, at which the armed fixture's tour starts, so that a long tour can be
// checked in parts. Unset, the tour starts at its first phase. It needs a
// playtest launch of the hangar cassette (22 phases), hangar core (8) or hab
// grid fixture (13: ten hab phases, then the dense scene's three), and a
// number in decimal digits below the tour's phase count. Refused with 79 and
// the reason otherwise.
inline constexpr const char* kFixtureStartPhaseSwitch = "QORV_VISUAL_FIXTURE_START_PHASE";
std::expected<void, SwitchRefusal> merge_fixture_start_phase(std::optional<ToolingLaunch>& launch,
                                                             std::optional<std::string_view> text);

}  // namespace launch

namespace asset_preview {

// Lines 6 to 10 (`lines` holds exactly those five: view, team, control,
// protocol, cannon pitch) of a launch in `mode` with `flags`. Outside
// asset-preview mode every field must be zero and the thruster-orbit bit
// clear (state None); in it the view is named, and the protocol carries
// what the view, control and pitch need. 70 otherwise.
std::expected<AssetLaunch, std::uint32_t> read_asset_launch(std::span<const std::string_view> lines, ToolingMode mode,
                                                            std::uint32_t flags);

}  // namespace asset_preview

}  // namespace qorv_game_product::tooling
