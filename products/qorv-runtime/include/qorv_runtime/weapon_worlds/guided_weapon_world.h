#pragma once
// The guided weapon world: every ship's guided-rocket launcher and the pool
// of 72 rockets in flight. Created once when the physical world starts, for
// the roster's ship count; dropped with it. Allocates nothing.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "qorv_runtime/player_roster.h"
#include "qorv_simulation/fleet_errors.h"
#include "qorv_simulation/guided_projectile_pool.h"
#include "qorv_simulation/power_grid_fleet.h"

namespace qorv_runtime {

// Why the last guided launch of a ship was refused, one byte: 0..11 the
// fleet's GuidedLaunchRejection of that value, then the world's own three.
enum class GuidedWeaponRejection : std::uint8_t { NoTarget = 12, InvalidTarget = 13, MatchComplete = 14 };

// The byte of the fleet's refusal `rejection`.
constexpr GuidedWeaponRejection domain_rejection(qorv_simulation::GuidedLaunchRejection rejection) {
  return static_cast<GuidedWeaponRejection>(rejection);
}

// One ship slot's launcher.
struct GuidedWeaponPlayerState {
  std::optional<qorv_simulation::GuidedLaunchTransaction> pending_transaction;
  std::uint8_t pending_target_player_id = 0;
  bool pending_has_solution = false;
  std::optional<GuidedWeaponRejection> last_rejection;
  bool trigger_held = false;  // the guided-ordnance control on the previous tick
  bool pool_exhausted = false;
  friend bool operator==(const GuidedWeaponPlayerState&, const GuidedWeaponPlayerState&) = default;
};

class AuthoritativeGuidedWeaponWorld {
 public:
  // Launchers, nothing pending, for slots below min(ship_count, 24).
  explicit AuthoritativeGuidedWeaponWorld(std::uint8_t ship_count);

  const std::optional<GuidedWeaponPlayerState>& player(std::size_t slot) const { return players_.at(slot); }
  const qorv_simulation::GuidedProjectilePool& pool() const { return pool_; }
  std::uint64_t next_launch_sequence() const { return next_launch_sequence_; }
  std::uint64_t next_detonation_sequence() const { return next_detonation_sequence_; }
  std::uint64_t next_retirement_sequence() const { return next_retirement_sequence_; }
  bool body_to_deactivate(std::size_t index) const { return bodies_to_deactivate_.at(index); }

 private:
  qorv_simulation::GuidedProjectilePool pool_{};
  std::array<bool, qorv_simulation::kGuidedProjectileCapacity> bodies_to_deactivate_{};
  std::array<std::optional<GuidedWeaponPlayerState>, kRosterSlots> players_{};
  std::uint64_t next_launch_sequence_ = 1;
  std::uint64_t next_detonation_sequence_ = 1;
  std::uint64_t next_retirement_sequence_ = 1;
};

}  // namespace qorv_runtime
