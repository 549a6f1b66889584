#pragma once
// The physical step of one fixed tick, in its fixed order: the suspended
// tick (park every ship) or else the explosion mark, the hero debris
// lifetimes, ship motion, the ship pair passes, the structure bodies, the
// pre-damage capture, the weapon stages (plasma, sustained beam, decoy
// flares, deployable weapons, guided rockets), the host step with its
// contacts, the explosion chain and the launch of dead ships' debris, the
// shield recharge hold-back, the recharge and the shield bodies. The runtime
// driver calls it once per tick (sim-replay through the runtime as well);
// the stage tests call it directly. Allocates nothing per tick.
#include <cstdint>
#include <expected>
#include <optional>

#include "qorv_arena_data/prepared_arena.h"
#include "qorv_host_api/physics_events.h"
#include "qorv_runtime/physical_ship_world/static_collision.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/explosion_chain.h"
#include "qorv_runtime/physical_step_error.h"
#include "qorv_runtime/physical_world_errors.h"
#include "qorv_runtime/player_roster.h"

namespace qorv_simulation {
class PowerGridMatch;
}
namespace qorv_host_api {
class PhysicsWorld;
}
namespace vevo_daza_dove {
class PreparedShip;
}

namespace qorv_runtime {

class AuthoritativeCombatWorld;
class AuthoritativePlasmaWeaponWorld;
class AuthoritativeGuidedWeaponWorld;
class AuthoritativeDecoyFlareWorld;
class AuthoritativeSustainedBeamWorld;

// What one physical step works on. Borrowed for the step only.
struct PhysicalStepContext {
  physical_ship_world::AuthoritativePhysicalShipWorld& world;
  qorv_host_api::PhysicsWorld& host;
  const PlayerRoster& roster;
  qorv_simulation::PowerGridMatch& match;
  const qorv_arena_data::PreparedArenaData& arena;
  AuthoritativeCombatWorld* combat = nullptr;  // records ram and wall kills; none in bare tests
  std::uint64_t tick_counter = 0;              // the runtime's tick counter during this step
  bool suspended = false;                      // the simulation is suspended: park every ship
  AuthoritativePlasmaWeaponWorld* plasma = nullptr;    // none: no plasma stage, sweeps or resolution
  AuthoritativeGuidedWeaponWorld* guided = nullptr;    // none: no rocket sweeps or resolution
  const vevo_daza_dove::PreparedShip* ship = nullptr;  // the admitted ship the cannons fire from
  // None: no decoy flare stage. The guided stage needs it and the combat
  // record; without a guided world only the rockets' contacts are skipped.
  AuthoritativeDecoyFlareWorld* flares = nullptr;
  // None: no beam stage. The beam needs the plasma world (each cannon's
  // pitch) and the combat record; the deployable weapon stage runs only with
  // the plasma, guided and beam worlds and the combat record.
  AuthoritativeSustainedBeamWorld* beam = nullptr;
};

// The runtime's tick with a physical world but without the beam world fails
// with this text.
inline constexpr const char* kBeamCompositionFailure = "physical world composition requires sustained Beam authority";

// Host time step of one fixed tick: the float with bits 0x3C888889.
inline constexpr float kPhysicalTimeStep = 0.016666668f;
// Separation of a swept ram and the extra separation of an overlap.
inline constexpr float kSweptRamDepth = 0.05f;
inline constexpr float kOverlapRamMargin = 0.02f;
// Repetitions of the retained-overlap pass per tick.
inline constexpr int kRetainedOverlapPasses = 8;

using PhysicalStepResult = std::expected<void, PhysicalShipWorldUpdateError>;
// A stage that may also fail with a weapon world's error.
using PhysicalStepOutcome = std::expected<void, PhysicalStepError>;

// The whole physical step of one tick; the first failure ends it and what
// earlier stages did stays done.
PhysicalStepOutcome step_physical_world(PhysicalStepContext& context);

// The ship pair passes: swept, then up to 8 retained-overlap passes.
PhysicalStepResult run_ship_pair_passes(PhysicalStepContext& context,
                                        const std::array<qorv_host_api::PhysicsTransform, kRosterSlots>& start);

// The host step with its event routing and the contact consequences: the
// projectile sweeps, the host step, plasma and guided resolution, the
// explosion chain of everything destroyed since `mark` (none: no chain; it
// also needs the combat record), the retired projectiles' bodies switched
// off, the structures and ships brought in line, and the debris of every
// ship that has died since it was last alive thrown.
PhysicalStepOutcome step_native_contacts(PhysicalStepContext& context,
                                         const std::optional<ExplosionMark>& mark = std::nullopt);

// The world's half of the host's event sink for one step: hands debris
// reports to the debris pools, adopts the hull reports of active ships and
// resolves hull-hull rams and hull-static contacts; keeps the first error
// and ignores later collisions. Never calls the host.
class PhysicalEvents final : public qorv_host_api::PhysicsEventSink {
 public:
  explicit PhysicalEvents(PhysicalStepContext& context) : context_(context) {}
  void body_updated(const qorv_host_api::PhysicsBodyUpdate& update) override;
  void collision(const qorv_host_api::PhysicsCollision& collision) override;
  const std::optional<PhysicalShipWorldUpdateError>& first_error() const { return first_error_; }

 private:
  PhysicalStepContext& context_;
  std::optional<PhysicalShipWorldUpdateError> first_error_;
};

// Records a ram kill (`attacker_slot` the other ship, with the enemy
// elimination reward) or, without an attacker, a wall kill, and hands the
// elimination to the victim's debris (without an impact).
PhysicalStepResult record_contact_kill(PhysicalStepContext& context, std::size_t victim_slot,
                                       std::optional<std::size_t> attacker_slot);

}  // namespace qorv_runtime
