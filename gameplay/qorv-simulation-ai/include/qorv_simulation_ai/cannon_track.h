#pragma once
// The cannon's aim for one tick: the value a bot claims on its cannon channel
// and its command carries to the weapon controls.
#include <array>
#include <cstdint>

namespace qorv_simulation_ai {

// Status codes of a cannon track.
inline constexpr std::uint8_t kCannonSettled = 0;
inline constexpr std::uint8_t kCannonTracking = 1;
inline constexpr std::uint8_t kCannonOutsideEnvelope = 2;
inline constexpr std::uint8_t kCannonNoAim = 255;  // nothing to aim at; the floats mean nothing

struct CannonTrack {
  float command = 0.0f;       // pitch drive, -1..1
  float target_pitch = 0.0f;  // radians
  std::uint8_t status = kCannonNoAim;
  std::array<std::uint8_t, 3> trailing{};  // carried along unread
};

}  // namespace qorv_simulation_ai
