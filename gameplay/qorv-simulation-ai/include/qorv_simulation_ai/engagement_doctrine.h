#pragma once
// The engagement mode machine: how long a bot stays in a duel, an intercept
// or a disengagement before it rejoins the team's strategic plan.
#include <cstdint>
#include <expected>
#include <string_view>

namespace qorv_simulation_ai {

enum class EngagementMode : std::uint8_t {
  Strategic = 0,
  FavourableDuel = 1,
  DefensiveIntercept = 2,
  Disengage = 3,
  Rejoin = 4,
};

// The one failure: "engagement doctrine counter overflowed".
struct EngagementDoctrineOverflow {};
std::string_view message(EngagementDoctrineOverflow);

// Ticks a bot spends rejoining before it returns to the strategic plan.
inline constexpr std::uint64_t kRejoinTicks = 20;

struct EngagementDoctrine {
  std::uint32_t hold_ticks = 0;         // how long a requested engagement lasts
  std::uint64_t until_tick = 0;         // the current mode's end
  std::uint64_t transition_count = 0;   // mode changes so far
  EngagementMode mode = EngagementMode::Strategic;

  // Advances the machine at `tick` with the mode the tactical layer asks for
  // and returns the mode to fly. An overflowing count or tick leaves the
  // doctrine unchanged.
  std::expected<EngagementMode, EngagementDoctrineOverflow> update(std::uint64_t tick, EngagementMode requested);
};

}  // namespace qorv_simulation_ai
