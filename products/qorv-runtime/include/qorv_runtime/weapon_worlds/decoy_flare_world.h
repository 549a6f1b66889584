#pragma once
// The decoy flare world: every ship's countermeasure launcher and the pool of
// 24 flares in flight (flares have no host bodies). Created once when the
// physical world starts; dropped with it. Allocates nothing after creation.
#include <array>
#include <cstdint>

#include <memory>

#include "qorv_runtime/player_roster.h"

namespace qorv_simulation {
class DecoyFlarePool;
}

namespace qorv_runtime {

// One ship slot's launcher.
struct DecoyFlarePlayerState {
  static constexpr std::uint8_t kReleased = 0;
  static constexpr std::uint8_t kHeld = 1;         // held on the previous tick
  static constexpr std::uint8_t kNoLauncher = 2;   // no ship in this slot
  static constexpr std::uint8_t kNoRejection = 255;

  std::uint8_t trigger = kNoLauncher;
  std::uint8_t last_rejection = kNoRejection;  // this tick's refusal code, 255 for none
  friend bool operator==(const DecoyFlarePlayerState&, const DecoyFlarePlayerState&) = default;
};

class AuthoritativeDecoyFlareWorld {
 public:
  // Launchers (released, no refusal) for slots below min(ship_count, 24).
  explicit AuthoritativeDecoyFlareWorld(std::uint8_t ship_count);
  ~AuthoritativeDecoyFlareWorld();
  AuthoritativeDecoyFlareWorld(const AuthoritativeDecoyFlareWorld&) = delete;
  AuthoritativeDecoyFlareWorld& operator=(const AuthoritativeDecoyFlareWorld&) = delete;

  const DecoyFlarePlayerState& player(std::size_t slot) const { return players_.at(slot); }
  const qorv_simulation::DecoyFlarePool& pool() const { return *pool_; }
  std::uint64_t next_launch_sequence() const { return next_launch_sequence_; }
  std::uint64_t next_retirement_sequence() const { return next_retirement_sequence_; }

 private:
  std::array<DecoyFlarePlayerState, kRosterSlots> players_{};
  // Held apart because the pool's launch record shares its name with the
  // fleet's; made once with the world.
  std::unique_ptr<qorv_simulation::DecoyFlarePool> pool_;
  std::uint64_t next_launch_sequence_ = 1;
  std::uint64_t next_retirement_sequence_ = 1;
};

}  // namespace qorv_runtime
