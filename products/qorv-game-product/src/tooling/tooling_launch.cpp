#include "qorv_game_product/tooling/tooling_launch.h"

#include <array>
#include <bit>
#include <charconv>
#include <vector>

#include "qorv_game_product/game_launch.h"
#include "veva_varu/bounded_vec.h"
#include "veva_varu/unicode.h"
#include "veva_varu/utf8.h"

namespace qorv_game_product::tooling {
namespace {

const std::unexpected<std::uint32_t> kRefused{kToolingLaunchError};

constexpr std::string_view kTeammateLabel = "teammate-label-acceptance-v1";

bool free_of_controls(std::string_view text) {
  return veva_varu::utf8::none_of(text, [](char32_t c) { return veva_varu::unicode::is_control(c); });
}

// At most `digits` decimal digits after an optional '+', nothing else.
std::optional<std::uint32_t> small_unsigned(std::string_view text, std::size_t digits) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > digits) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "0" to "9" or "10", exactly.
std::optional<std::uint8_t> tooling_camera(std::string_view text) {
  if (text == "10") return launch::kMaxToolingCamera;
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') return static_cast<std::uint8_t>(text[0] - '0');
  return std::nullopt;
}

}  // namespace

namespace launch {

std::optional<std::uint8_t> decode_visual_fixture(std::uint32_t flags) {
  const std::uint32_t armed = flags & kVisualFixtureBits;
  if (armed == 0) return std::uint8_t{0};
  if (std::popcount(armed) != 1) return std::nullopt;
  // The kind counts the fixture bits up to and including the armed one.
  const std::uint32_t up_to = kVisualFixtureBits & ((armed << 1) - 1);
  return static_cast<std::uint8_t>(std::popcount(up_to));
}

bool invalid_direct_endpoint(std::string_view text) {
  if (text.size() > kMaxDirectEndpointBytes) return true;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

bool invalid_tooling_camera_contract(std::uint8_t camera, std::uint8_t mode, std::uint8_t fixture, bool selection) {
  (void)camera;
  (void)fixture;
  return mode == static_cast<std::uint8_t>(ToolingMode::None) && selection;
}

bool valid_community_source(std::string_view text) {
  return text.empty() || text == "packaged-production" || text == "explicit-current-launch";
}

std::expected<ToolingLaunch, std::uint32_t> read_launch(std::span<const std::string_view> lines) {
  if (lines.size() < 20) return kRefused;
  ToolingLaunch out;

  // Lines 2 to 4: mode, camera, flags.
  const std::string_view mode = lines[1];
  if (mode.size() != 1 || mode[0] < '0' || mode[0] > '3') return kRefused;
  out.mode = static_cast<ToolingMode>(mode[0] - '0');
  const auto camera = tooling_camera(lines[2]);
  if (!camera) return kRefused;
  out.camera = *camera;
  const auto flags = small_unsigned(lines[3], 5);
  if (!flags || *flags > kMaxToolingFlags) return kRefused;
  out.flags = *flags;
  const auto fixture = decode_visual_fixture(out.flags);
  if (!fixture) return kRefused;
  out.fixture = *fixture == 0 ? kNoVisualFixture : *fixture;

  // Lines 5 to 10: the asset launch.
  auto asset = asset_preview::read_asset_launch(lines.subspan(4, 6), out.mode, out.flags);
  if (!asset) return std::unexpected(asset.error());
  out.session = std::string(lines[4]);

  // Lines 11 to 19 belong to the network reader; 20 on are checked here too.
  if (lines[19].size() > kMaxScenarioLineBytes || !free_of_controls(lines[19])) return kRefused;
  if (lines.size() >= 22) {
    if (!lines[20].empty() && lines[20] != kTeammateLabel) return kRefused;
    if (!game_launch::parsing::parse_lobby_acceptance(lines[21])) return kRefused;
  }
  if (lines.size() >= 23 && invalid_direct_endpoint(lines[22])) return kRefused;
  if (lines.size() >= 24 && !valid_community_source(lines[23])) return kRefused;

  if (invalid_tooling_camera_contract(out.camera, static_cast<std::uint8_t>(out.mode), out.fixture,
                                      (out.flags & kSelectionFlag) != 0)) {
    return kRefused;
  }
  return out;
}

std::expected<std::optional<ToolingLaunch>, std::uint32_t> read_tooling_launch(qorv_host_api::ContentSource& content) {
  auto buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(game_launch::kMaxPlanBytes);
  const auto read = content.read_content(game_launch::kLaunchPlanContentKind, buffer);
  if (!read) return kRefused;
  if (*read == qorv_host_api::ContentRead::Absent) return std::optional<ToolingLaunch>();
  if (buffer.size() > game_launch::kMaxPlanBytes) return kRefused;
  const std::string_view text(reinterpret_cast<const char*>(buffer.data()), buffer.size());
  if (!veva_varu::utf8::is_valid(text)) return kRefused;
  const std::vector<std::string_view> lines = game_launch::parsing::split(text, '\n');
  if (game_launch::parsing::plan_version(lines) == 0) return kRefused;
  auto launch = read_launch(lines);
  if (!launch) return std::unexpected(launch.error());
  return std::optional<ToolingLaunch>(std::move(*launch));
}

}  // namespace launch

namespace asset_preview {

std::expected<AssetLaunch, std::uint32_t> read_asset_launch(std::span<const std::string_view> lines, ToolingMode mode,
                                                            std::uint32_t flags) {
  (void)mode;
  (void)flags;
  if (lines.size() != 6) return kRefused;
  const std::string_view session = lines[0];
  if (session.size() > kMaxPreviewSessionBytes || !free_of_controls(session)) return kRefused;
  return AssetLaunch{};
}

}  // namespace asset_preview

}  // namespace qorv_game_product::tooling
