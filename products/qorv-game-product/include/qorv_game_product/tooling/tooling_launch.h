#pragma once
// The tooling half of the launch plan: lines 2 to 10 (tooling mode, camera,
// flags and the asset launch fields) and the checks the tooling reader makes
// of the later lines the network reader reads as well. A plan the tooling
// reader refuses is error 70, before anything reads the network half.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qorv_game_product/tooling/asset_launch.h"
#include "qorv_host_api/product_host.h"

namespace qorv_game_product {

// The tooling mode of the launch plan's second line.
enum class ToolingMode : std::uint8_t { None = 0, Editor = 1, Playtest = 2, AssetPreview = 3 };

// The arena motion fixture: the visual fixture kind whose playtest launch
// runs apart from the game session.
inline constexpr std::uint8_t kIsolatedVisualFixture = 8;

}  // namespace qorv_game_product

namespace qorv_game_product::tooling {

// The one error code of every refusal of the tooling half.
inline constexpr std::uint32_t kToolingLaunchError = 70;

namespace launch {

// The bits of the tooling flags word that each arm one visual fixture.
inline constexpr std::uint32_t kVisualFixtureBits = 0x35D8;
// The largest tooling flags word.
inline constexpr std::uint32_t kMaxToolingFlags = 16'383;
// The flags bit a launch without tooling must leave clear.
inline constexpr std::uint32_t kSelectionFlag = 0x2;
// The largest tooling camera number.
inline constexpr std::uint8_t kMaxToolingCamera = 10;
// Bounds of lines 20 and 23 as the tooling reader checks them.
inline constexpr std::size_t kMaxScenarioLineBytes = 255;
inline constexpr std::size_t kMaxDirectEndpointBytes = 260;

// The visual fixture kind the flags arm: 0 for none, else 1 to 8, counting
// the fixture bits from the lowest. Nothing when more than one is set.
std::optional<std::uint8_t> decode_visual_fixture(std::uint32_t flags);

// True when the direct endpoint line is over 260 bytes or holds a control
// character.
bool invalid_direct_endpoint(std::string_view text);

// True when the camera, mode, fixture kind and the selection flag bit
// contradict each other: a launch without tooling cannot ask for the
// selection.
bool invalid_tooling_camera_contract(std::uint8_t camera, std::uint8_t mode, std::uint8_t fixture,
                                     bool selection);

// The community source line: empty, "packaged-production" or
// "explicit-current-launch".
bool valid_community_source(std::string_view text);

// No visual fixture, no tooling camera.
inline constexpr std::uint8_t kNoVisualFixture = 255;
inline constexpr std::uint8_t kNoToolingCamera = 255;

// What the tooling half asks for.
struct ToolingLaunch {
  ToolingMode mode = ToolingMode::None;
  std::uint8_t camera = kNoToolingCamera;  // preview camera mode 0 to 9
  std::uint32_t flags = 0;
  std::uint8_t fixture = kNoVisualFixture;  // 8 to 15 from the flags; 0 to 7 the explosion cases
  std::uint8_t hangar_core_owner = 2;       // 1 with flag bit 9
  bool watch = false;
  bool selection = false;
  bool diagnostic_red_clear = false;
  std::string session;
  std::optional<asset_preview::AssetLaunch> asset;  // asset-preview mode only
};

// Reads the plan (content kind 2, at most 4,096 bytes) once more for its
// tooling half: no launch without a plan, otherwise the launch or 70 for a
// host failure, bytes that are not UTF-8, a line count that does not match
// the tag or any line the tooling reader refuses.
std::expected<std::optional<ToolingLaunch>, std::uint32_t> read_tooling_launch(qorv_host_api::ContentSource& content);

// The plan's lines checked by the tooling reader (the tag's line count
// already checked); 70 for the first line it refuses.
std::expected<ToolingLaunch, std::uint32_t> read_launch(std::span<const std::string_view> lines);

}  // namespace launch

namespace asset_preview {

// The largest preview session, in bytes.
inline constexpr std::size_t kMaxPreviewSessionBytes = 96;

// Lines 5 to 10 (`lines` holds exactly those six) of a launch in `mode`
// with `flags`: the preview session is at most 96 bytes without control
// characters. 70 otherwise.
std::expected<AssetLaunch, std::uint32_t> read_asset_launch(std::span<const std::string_view> lines, ToolingMode mode,
                                                            std::uint32_t flags);

}  // namespace asset_preview

}  // namespace qorv_game_product::tooling
