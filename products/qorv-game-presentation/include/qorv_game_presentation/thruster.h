#pragma once
// The exhaust profile of a ship thruster's particle emitter.
#include <cstdint>
#include <optional>
#include <string_view>

namespace qorv_game_presentation::thruster {

enum class ThrusterProfileKind : std::uint32_t { MainEngine = 0, Other = 1 };

inline constexpr std::string_view kMainEngineGroup = "main-engine";
inline constexpr std::string_view kCentreEngine = "engine-center";

struct ThrusterPresentationProfile {
  ThrusterProfileKind kind = ThrusterProfileKind::Other;
  float exhaust_speed = 0.0f;  // metres per second
  float particle_size = 0.0f;  // metres
};

// The profile of thruster `id` in group `group` at `throttle`; none unless
// the throttle is positive and finite.
std::optional<ThrusterPresentationProfile> thruster_presentation_profile(std::string_view id, std::string_view group,
                                                                         float throttle);

}  // namespace qorv_game_presentation::thruster
