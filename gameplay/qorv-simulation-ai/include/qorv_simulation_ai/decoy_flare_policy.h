#pragma once
// When a bot answers an incoming guided rocket with a decoy flare.
#include <cstdint>
#include <optional>

namespace qorv_simulation_ai::DecoyFlarePolicy {

// The distance (world units) at which a rocket flying `speed` units per
// second triggers a flare: the distance it covers in `delay_ticks` ticks at
// `ticks_per_second`, plus `margin`. None when margin, speed or delay is 0 or
// the result is not a positive finite number. The rules record's defaults
// (240, 320, 12, 30) give 368.
std::optional<float> reaction_radius(std::uint32_t margin, std::uint32_t speed, std::uint32_t delay_ticks,
                                     std::uint32_t ticks_per_second);

// Ticks before a bot answers projectile `projectile`: between a quarter and
// 0.4 of a second (8..12 ticks at 30 per second), at least 1.
std::uint32_t reaction_delay_ticks(std::uint32_t ticks_per_second, std::uint8_t slot, std::uint32_t projectile);

}  // namespace qorv_simulation_ai::DecoyFlarePolicy
