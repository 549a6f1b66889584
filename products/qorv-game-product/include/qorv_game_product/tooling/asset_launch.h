#pragma once
// The asset-preview fields of the launch plan (lines 6 to 10), decoded: what
// the isolated asset viewer shows and how.
#include <array>
#include <cstdint>
#include <string_view>

namespace qorv_game_product::tooling::asset_preview {

// The views, in decoded order (line 6 holds the view + 1).
enum class AssetView : std::uint8_t {
  Beauty = 0,
  Top = 1,
  Side = 2,
  Front = 3,
  Rear = 4,
  RearHigh = 5,
  RearLow = 6,
  NearEndOn = 7,
  Engineering = 8,
  Cockpit = 9,
  BeautyOpposite = 10,
  SideOpposite = 11,
  ConceptPrimary = 12,
  ConceptOpposite = 13,
};
inline constexpr std::array<std::string_view, 14> kAssetViewNames = {
    "beauty",      "top",         "side",    "front",           "rear",           "rear-high",       "rear-low",
    "near-end-on", "engineering", "cockpit", "beauty-opposite", "side-opposite", "concept-primary", "concept-opposite"};

enum class AssetTeam : std::uint8_t { Neutral = 0, Red = 1, Green = 2 };
inline constexpr std::array<std::string_view, 3> kAssetTeamNames = {"neutral", "red", "green"};

enum class AssetControl : std::uint8_t { Idle = 0, Forward = 1, BoostForward = 2, Reverse = 3, Left = 4, Right = 5, Up = 6 };
inline constexpr std::array<std::string_view, 7> kAssetControlNames = {"idle",  "forward", "boost-forward", "reverse",
                                                                       "left",  "right",   "up"};

// What the preview does: 0 preview, 1 preview with the thruster-orbit
// acceptance, 2 no preview (a launch outside asset-preview mode).
enum class AssetLaunchState : std::uint8_t { Preview = 0, ThrusterOrbit = 1, None = 2 };

struct AssetLaunch {
  AssetView view = AssetView::Beauty;
  AssetTeam team = AssetTeam::Neutral;
  AssetControl control = AssetControl::Idle;
  std::uint8_t protocol = 0;  // 0 to 3
  float cannon_pitch_degrees = 0.0f;  // finite, |pitch| <= 12
  AssetLaunchState state = AssetLaunchState::None;
  friend bool operator==(const AssetLaunch&, const AssetLaunch&) = default;
};

}  // namespace qorv_game_product::tooling::asset_preview
