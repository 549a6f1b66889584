#pragma once
// The guided weapon world: every ship's guided-rocket launcher and the pool
// of 72 rockets in flight. Created once when the physical world starts, for
// the roster's ship count; dropped with it.
//
// A launch spans ticks: a press of the guided-ordnance control reserves a
// launch in the fleet (energy held, an ordnance cell chosen, a commit tick a
// few strategic ticks later) and the world keeps it with the chosen target;
// when the commit tick comes it aims again, commits the transaction in the
// match and launches a rocket with a kinematic host body (357 + pool slot).
// Each tick, after the decoy flares have diverted rockets, every rocket is
// steered at its target or its decoy, moved and mirrored into its body;
// rockets whose lifetime or range ran out retire, and rockets that reach their
// decoy detonate there when armed. Host contacts are resolved after the host
// step, which detonates rockets through `detonate_parts`. Launches,
// detonations and retirements are kept in three rings of 64.
//
// The step runs once per fixed tick as the last weapon stage. Player slots
// and pool slots are visited in index order. Allocates nothing after creation.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "qorv_runtime/explosion_chain.h"
#include "qorv_runtime/physics_frame.h"
#include "qorv_runtime/player_roster.h"
#include "qorv_runtime/weapon_worlds/weapon_world_errors.h"
#include "qorv_simulation/fleet_errors.h"
#include "qorv_simulation/guided_payload.h"
#include "qorv_simulation/guided_projectile_pool.h"
#include "qorv_simulation/power_grid_fleet.h"

namespace qorv_host_api {
class PhysicsWorld;
}
namespace vevo_daza_dove {
class PreparedShip;
}

namespace qorv_runtime {

class AuthoritativeDecoyFlareWorld;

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
  std::optional<GuidedWeaponRejection> last_rejection;  // this tick's refusal
  bool trigger_held = false;  // the guided-ordnance control on the previous tick
  bool pool_exhausted = false;  // a due launch found all 72 rockets in flight this tick
  friend bool operator==(const GuidedWeaponPlayerState&, const GuidedWeaponPlayerState&) = default;
};

enum class GuidedRetirementReason : std::uint8_t {
  LifetimeOrRange = 0,
  UnarmedContact = 1,
  ArmedContact = 2,
  FlareIntercept = 3,
  Unwritten = 255,
};

struct GuidedRetirementRecord {
  std::uint64_t sequence = 0;
  std::array<float, 3> position{};
  std::uint8_t projectile_id = 0;  // pool slot
  GuidedRetirementReason reason = GuidedRetirementReason::Unwritten;
  friend bool operator==(const GuidedRetirementRecord&, const GuidedRetirementRecord&) = default;
};

// One detonation: the shield and armour points it removed from ships, the
// ships it reached (each count saturates at 255), where it went off and the
// rocket that did.
struct GuidedDetonationRecord {
  std::uint64_t sequence = 0;
  float total_damage = 0.0f;
  std::uint8_t ships_hit = 0;
  std::uint8_t same_team_hits = 0;
  std::uint8_t other_team_hits = 0;
  std::array<float, 3> position{};
  std::array<float, 3> velocity{};  // the rocket's
  std::uint8_t projectile_id = 0;
  std::uint8_t player_slot = 0;     // the launching ship
  qorv_simulation::GuidedPayload payload = qorv_simulation::GuidedPayload::Kinetic;
  friend bool operator==(const GuidedDetonationRecord&, const GuidedDetonationRecord&) = default;
};

// One committed launch.
struct GuidedLaunchEvent {
  std::uint64_t event_sequence = 0;
  std::uint64_t server_tick = 0;           // the tick passed to the step
  std::uint64_t transaction_sequence = 0;  // the fleet's
  std::uint32_t reserved_energy_milli = 0;
  std::array<float, 3> position{};         // the launch frame
  std::array<float, 3> direction{};
  std::array<float, 3> up{};
  std::array<float, 3> inherited_velocity{};
  std::uint8_t projectile_id = 0;
  std::uint8_t player_slot = 0;
  std::uint8_t target_player_slot = 0;
  std::uint8_t cell_index = 0;
  qorv_simulation::GuidedPayload payload = qorv_simulation::GuidedPayload::Kinetic;
  friend bool operator==(const GuidedLaunchEvent&, const GuidedLaunchEvent&) = default;
};

struct GuidedAcceptanceCounts {
  std::uint64_t launches = 0;
  std::uint64_t detonations = 0;
  std::uint64_t live_rockets = 0;
  std::uint64_t exhausted_players = 0;
  friend bool operator==(const GuidedAcceptanceCounts&, const GuidedAcceptanceCounts&) = default;
};

// Where a rocket goes from and where it aims (metres).
struct GuidedLaunchSolution {
  physics_frame::WorldFrame frame;
  std::array<float, 3> aim_point{};
};

// How a detonating rocket met a ship: only the shield of ship `ship_slot`
// (which then loses shield alone), a hull, or no ship at all.
enum class GuidedShipContact : std::uint8_t { ShieldOnly = 0, Hull = 1, None = 2 };

// What a detonating rocket struck: the structure it hit (which its blast then
// spares) and how it met a ship.
struct GuidedStrike {
  BlastOwnTarget structure = BlastOwnTarget::none();
  GuidedShipContact ship_contact = GuidedShipContact::None;
  std::uint8_t ship_slot = 0;  // ShieldOnly only
};

// What the step works on. Borrowed for one step.
struct GuidedStepContext {
  qorv_host_api::PhysicsWorld& host;
  const PlayerRoster& roster;
  physical_ship_world::AuthoritativePhysicalShipWorld& world;
  qorv_simulation::PowerGridMatch& match;
  const vevo_daza_dove::PreparedShip* ship;  // none without an admitted ship
  const qorv_arena_data::PreparedArenaData& arena;
  AuthoritativeDecoyFlareWorld& flares;
  AuthoritativeCombatWorld& combat;
  std::uint64_t server_tick = 0;

  PhysicalContactContext contacts() const { return {world, match, arena, combat}; }
};

inline constexpr std::size_t kGuidedTimelineCapacity = 64;

using GuidedResult = std::expected<void, GuidedWeaponWorldUpdateError>;

class AuthoritativeGuidedWeaponWorld {
 public:
  // Launchers, nothing pending, for slots below min(ship_count, 24).
  explicit AuthoritativeGuidedWeaponWorld(std::uint8_t ship_count);

  // One fixed tick: launchers (reservations and due commits), the decoy
  // flares' diversions, then every rocket. Errors end the step at once and
  // keep what was done before them; refusals are only recorded.
  GuidedResult step(GuidedStepContext& context);

  // Reserves a launch for slot `slot` at its selected target. Refusals land
  // in the launcher's last rejection; a slot without launcher or ship is
  // MissingPlayer.
  GuidedResult reserve_player_launch(GuidedStepContext& context, std::size_t slot);
  // Commits slot `slot`'s due launch with `solution` and launches the rocket
  // (MissingPlayer without a pending launch).
  GuidedResult commit_launch(GuidedStepContext& context, std::size_t slot, const GuidedLaunchSolution& solution);
  // Writes the launch event (TimelineOverflow when the sequence cannot grow).
  GuidedResult publish_launch(const GuidedLaunchEvent& event);

  // One detonation of `rocket` at `position`: layered damage to the ships
  // within 24 m with a clear line, their eliminations, the strategic blast,
  // and the detonation record (also returned). The rocket's slot is left as
  // it is.
  std::expected<GuidedDetonationRecord, GuidedWeaponWorldUpdateError> detonate_parts(
      PhysicalContactContext& context, const qorv_simulation::GuidedProjectileView& rocket,
      const std::array<float, 3>& position, const GuidedStrike& strike);

  // A missile or EMP turret's rocket: into the lowest free pool slot, its
  // host body placed on `muzzle` with the composed launch velocity and
  // switched on, that slot's deactivation mark cleared. No launch event.
  // InvalidProjectileBody when all 72 rockets are in flight.
  GuidedResult launch_deployable_guided(qorv_host_api::PhysicsWorld& host,
                                        const qorv_simulation::GuidedProjectileLaunch& launch,
                                        const physics_frame::WorldFrame& muzzle);

  // Retires the rocket of slot `slot` after a host contact at `position`:
  // frees the slot, marks its body to be switched off after the host step
  // and writes the retirement. False, doing nothing, when the slot was free.
  std::expected<bool, GuidedWeaponWorldUpdateError> retire_contact(std::size_t slot,
                                                                   const std::array<float, 3>& position,
                                                                   GuidedRetirementReason reason);

  // Clears slot `slot`'s deactivation mark once the host step switched its body off.
  void clear_body_to_deactivate(std::size_t slot) { bodies_to_deactivate_.at(slot) = false; }

  GuidedAcceptanceCounts acceptance_counts() const;

  // The newest launch; none before the first.
  std::optional<GuidedLaunchEvent> latest_guided_launch() const;
  // The records of `sequence` while their rings still hold them.
  std::optional<GuidedLaunchEvent> launch(std::uint64_t sequence) const;
  std::optional<GuidedDetonationRecord> detonation(std::uint64_t sequence) const;
  std::optional<GuidedRetirementRecord> retirement(std::uint64_t sequence) const;

  const std::optional<GuidedWeaponPlayerState>& player(std::size_t slot) const { return players_.at(slot); }
  const qorv_simulation::GuidedProjectilePool& pool() const { return pool_; }
  // The pool itself, for staging rockets in flight without a launch.
  qorv_simulation::GuidedProjectilePool& pool_mut() { return pool_; }
  std::uint64_t next_launch_sequence() const { return next_launch_sequence_; }
  std::uint64_t next_detonation_sequence() const { return next_detonation_sequence_; }
  std::uint64_t next_retirement_sequence() const { return next_retirement_sequence_; }
  // Turret rockets launched so far (they write no launch event).
  std::uint64_t deployable_launches() const { return deployable_launches_; }
  bool body_to_deactivate(std::size_t index) const { return bodies_to_deactivate_.at(index); }

 private:
  GuidedResult step_launcher(GuidedStepContext& context, std::size_t slot);
  GuidedResult step_rocket(GuidedStepContext& context, std::size_t slot);
  GuidedResult write_retirement(std::size_t slot, const std::array<float, 3>& position, GuidedRetirementReason reason);

  qorv_simulation::GuidedProjectilePool pool_{};
  std::array<bool, qorv_simulation::kGuidedProjectileCapacity> bodies_to_deactivate_{};
  std::array<std::optional<GuidedDetonationRecord>, kGuidedTimelineCapacity> detonations_{};
  std::array<std::optional<GuidedLaunchEvent>, kGuidedTimelineCapacity> launches_{};
  std::array<std::optional<GuidedWeaponPlayerState>, kRosterSlots> players_{};
  std::array<std::optional<GuidedRetirementRecord>, kGuidedTimelineCapacity> retirements_{};
  std::uint64_t next_launch_sequence_ = 1;
  std::uint64_t next_detonation_sequence_ = 1;
  std::uint64_t next_retirement_sequence_ = 1;
  std::uint64_t deployable_launches_ = 0;
};

// The launch stages' supporting operations; the deployable weapon world
// launches its rockets with the velocity and body ones.

// The firing solution of `shooter_slot` at `target_slot` for `transaction`:
// the frame of its rocket cell (the transaction's cell modulo the ship's
// cells) and the target's aim point 2 m above it; none when the target does
// not qualify, is beyond the lock range or the arena blocks the line.
std::expected<std::optional<GuidedLaunchSolution>, GuidedWeaponWorldUpdateError> launch_solution(
    std::size_t shooter_slot, std::size_t target_slot, const qorv_simulation::GuidedLaunchTransaction& transaction,
    physical_ship_world::AuthoritativePhysicalShipWorld& world, const qorv_simulation::PowerGridMatch& match,
    const qorv_arena_data::PreparedArenaData& arena, const vevo_daza_dove::PreparedShip& ship);

// direction x speed + inherited, fused per axis; InvalidLaunchFrame when not finite.
std::expected<std::array<float, 3>, GuidedWeaponWorldUpdateError> composed_launch_velocity(
    const std::array<float, 3>& direction, const std::array<float, 3>& inherited_velocity, std::uint32_t speed);

// Poses rocket body 357 + `slot` on the launch frame with `velocity` and
// switches it on.
GuidedResult activate_guided_projectile_body(qorv_host_api::PhysicsWorld& host, std::size_t slot,
                                             const physics_frame::WorldFrame& frame,
                                             const std::array<float, 3>& velocity);

// What a rocket aimed at fleet ship `target_handle` steers at: the first
// active ship with armour of that handle, 1.5 m above its position, with its
// velocity; none when there is none or a value is not finite.
std::optional<qorv_simulation::GuidedTarget> original_guidance_target(
    const physical_ship_world::AuthoritativePhysicalShipWorld& world, std::uint8_t target_handle);

// A flying rocket's body pose: its position and velocity, turned along its
// direction with up (0, 1, 0). InvalidLaunchFrame when not finite.
std::expected<qorv_host_api::PhysicsTransform, GuidedWeaponWorldUpdateError> guided_projectile_transform(
    const qorv_simulation::GuidedProjectileView& rocket);

}  // namespace qorv_runtime
