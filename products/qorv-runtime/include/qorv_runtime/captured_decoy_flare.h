#pragma once
// A live decoy flare as the replication capture lists it, and the listing
// of a flare world's live flares. Kept apart from the capture: the flare
// pool's launch record shares its name with the fleet's.
#include <array>
#include <cstddef>
#include <cstdint>

#include "qorv_runtime/player_roster.h"

namespace qorv_runtime {

class AuthoritativeDecoyFlareWorld;

struct CapturedDecoyFlare {
  std::array<float, 3> position{};
  std::array<float, 3> velocity{};
  std::uint8_t index = 0;  // pool slot
  std::uint8_t owner = 0;  // fleet handle
  std::uint8_t owner_team = 0;
};

// The live flares of `world` in pool slot order; the count written.
std::size_t live_decoy_flares(const AuthoritativeDecoyFlareWorld& world,
                              std::array<CapturedDecoyFlare, kRosterSlots>& out);

}  // namespace qorv_runtime
