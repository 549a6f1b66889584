#pragma once
// The sustained beam world: every ship's beam, the alternative primary
// weapon, and the pulses of the laser turrets. While a pilot holds primary
// fire with the beam selected, the ship projects a straight beam from its
// first plasma muzzle; every tick the nearest visible enemy whose shield
// sphere the beam enters within 300 m is in contact, and on the first
// emitting tick and every sixth after it the beam takes a paid pulse (2,500
// milli-energy) that damages the ship in contact. A hold emits for at most
// 180 ticks, then stays off until the trigger is released. Every paid pulse,
// of a ship or a turret, is kept in a ring of the last 64. Created once when
// the physical world starts; dropped with it. Allocates nothing.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "qorv_arena_data/collision_query/query_error.h"
#include "qorv_runtime/combat_elimination.h"
#include "qorv_runtime/combat_world.h"
#include "qorv_runtime/muzzle_frame_memo.h"
#include "qorv_runtime/player_roster.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"
#include "qorv_simulation/deployable_field.h"
#include "qorv_simulation/deployable_weapon.h"
#include "qorv_simulation/fleet_errors.h"
#include "qorv_simulation/match_command.h"
#include "qorv_simulation/simulation_input_error.h"
#include "qorv_simulation/team.h"

namespace qorv_arena_data {
struct PreparedArenaData;
}
namespace qorv_simulation {
class PowerGridMatch;
}
namespace vevo_daza_dove {
class PreparedShip;
}
namespace qorv_runtime::physical_ship_world {
struct AuthoritativePhysicalShipWorld;
}

namespace qorv_runtime {

class AuthoritativePlasmaWeaponWorld;

// The beam reaches this far (metres); a beam without contact is this long.
inline constexpr float kSustainedBeamRange = 300.0f;
// Energy of one paid pulse, milli-units; a turret's beam shot must cost it.
inline constexpr std::uint32_t kSustainedBeamPulseCostMilli = 2500;
// Ticks between two pulses of a hold (a pulse every sixth emitting tick).
inline constexpr std::uint16_t kSustainedBeamPulseInterval = 5;
// Emitting ticks of one hold.
inline constexpr std::uint16_t kSustainedBeamHoldTicks = 180;
// Ticks after materialization before a ship's beam may emit.
inline constexpr std::uint16_t kSustainedBeamArmingTicks = 300;
// Records kept of the newest pulses.
inline constexpr std::size_t kSustainedBeamPulseRing = 64;

// Bits of SustainedBeamPlayerState::flags.
inline constexpr std::uint8_t kBeamEmitting = 0x01;
inline constexpr std::uint8_t kBeamEnergyLocked = 0x02;
inline constexpr std::uint8_t kBeamPulsePaid = 0x04;
inline constexpr std::uint8_t kBeamLocked = 0x08;

// A hold's private counters; all zero while the trigger is released.
struct SustainedBeamTimeline {
  std::uint16_t countdown = 0;       // ticks to the next pulse
  std::uint16_t elapsed = 0;         // emitting ticks since the trigger was pressed
  std::uint16_t ramp_permille = 0;
  bool locked = false;               // the hold may not emit any more
  bool energy_locked = false;        // the lock came from missing energy
  friend bool operator==(const SustainedBeamTimeline&, const SustainedBeamTimeline&) = default;
};

enum class SustainedBeamState : std::uint32_t { Idle = 0, Emitting = 1 };

// One ship slot's beam. The frame fields are world metres and unit axes,
// meaningful while emitting (zero while idle).
struct SustainedBeamPlayerState {
  SustainedBeamState state = SustainedBeamState::Idle;
  std::array<float, 3> origin{};
  std::array<float, 3> direction{};
  std::array<float, 3> up{};
  float length = 0.0f;  // metres; the contact distance, else 300; 0 while not emitting
  bool has_contact = false;  // a ship was found in contact this tick, emitting or not
  std::uint8_t contact_player_id = 0;
  std::uint16_t ramp_permille = 0;
  std::uint16_t pulse_countdown = 0;
  std::uint8_t flags = 0;  // kBeamEmitting, kBeamEnergyLocked, kBeamPulsePaid, kBeamLocked
  std::uint8_t reserved = 0;
  SustainedBeamTimeline timeline{};
  friend bool operator==(const SustainedBeamPlayerState&, const SustainedBeamPlayerState&) = default;
};

enum class SustainedBeamPulseOutcome : std::uint8_t { Damaged = 0, Eliminated = 1, NoShipDamage = 2 };

// One paid pulse.
struct SustainedBeamPulseEvent {
  std::optional<std::array<float, 3>> contact_point;  // none for a pulse into nothing
  std::optional<CombatEliminationEvent> elimination;  // the elimination this pulse caused
  float shield_damage = 0.0f;
  float armor_damage = 0.0f;
  float overflow_damage = 0.0f;  // armour damage that found no armour left
  SustainedBeamPulseOutcome outcome = SustainedBeamPulseOutcome::NoShipDamage;
  std::uint64_t sequence = 0;
  float length = 0.0f;  // distance to the target, or 300 without one
  std::uint32_t energy_before_milli = 0;  // the payer's available energy (a turret's charge) before the pulse
  std::uint32_t energy_after_milli = 0;   // before - 2,500
  bool ship_contact = false;
  std::uint8_t target_player_id = 0;      // with ship_contact
  std::uint8_t shooter = 0;               // the ship's slot, or a turret operator's player id
  friend bool operator==(const SustainedBeamPulseEvent&, const SustainedBeamPulseEvent&) = default;
};

// The error of every operation of the beam world. The variants that carry a
// value print the carried value's own text.
struct SustainedBeamWorldUpdateError {
  enum class Kind : std::uint8_t {
    MissingPlayer,         // "sustained Beam player is missing"
    MissingStrategicShip,  // "sustained Beam strategic ship is missing"
    InvalidMuzzleFrame,    // "sustained Beam muzzle frame is invalid"
    TimelineOverflow,      // "sustained Beam timeline overflowed"
    Physics,               // carries a refused physics value (a SimulationInputError)
    Arena,                 // carries an ArenaCollisionQueryError
    Fleet,                 // carries a FleetMutationError
    Match,                 // carries a MatchCommandRejection
    DeployableDamage,      // carries a DeployableDamageError
    Combat,                // carries a CombatWorldError
  };
  using Payload = std::variant<std::monostate, qorv_simulation::SimulationInputError,
                               qorv_arena_data::collision_query::ArenaCollisionQueryError,
                               qorv_simulation::FleetMutationError, qorv_simulation::MatchCommandRejection,
                               qorv_simulation::DeployableDamageError, CombatWorldError>;

  Kind kind = Kind::MissingPlayer;
  Payload payload;

  static SustainedBeamWorldUpdateError of(Kind kind) { return {kind, std::monostate{}}; }
  static SustainedBeamWorldUpdateError of(qorv_simulation::SimulationInputError e) { return {Kind::Physics, e}; }
  static SustainedBeamWorldUpdateError of(qorv_arena_data::collision_query::ArenaCollisionQueryError e) {
    return {Kind::Arena, e};
  }
  static SustainedBeamWorldUpdateError of(qorv_simulation::FleetMutationError e) { return {Kind::Fleet, e}; }
  static SustainedBeamWorldUpdateError of(qorv_simulation::MatchCommandRejection e) { return {Kind::Match, e}; }
  static SustainedBeamWorldUpdateError of(qorv_simulation::DeployableDamageError e) {
    return {Kind::DeployableDamage, e};
  }
  static SustainedBeamWorldUpdateError of(CombatWorldError e) { return {Kind::Combat, e}; }

  friend bool operator==(const SustainedBeamWorldUpdateError&, const SustainedBeamWorldUpdateError&) = default;
};

std::string message(const SustainedBeamWorldUpdateError& error);

// What one beam step works on. Borrowed for the step only.
struct SustainedBeamStepContext {
  const PlayerRoster& players;
  physical_ship_world::AuthoritativePhysicalShipWorld& physical;
  qorv_simulation::PowerGridMatch& match;
  const qorv_arena_data::PreparedArenaData& arena;
  const AuthoritativePlasmaWeaponWorld& plasma;  // each ship's cannon pitch
  AuthoritativeCombatWorld& combat;
  const vevo_daza_dove::PreparedShip* ship = nullptr;  // the admitted ship; none without one
};

using SustainedBeamResult = std::expected<void, SustainedBeamWorldUpdateError>;

class AuthoritativeSustainedBeamWorld {
 public:
  // Idle beams for slots below min(player_count, 24); the next pulse
  // sequence 1.
  explicit AuthoritativeSustainedBeamWorld(std::uint8_t player_count);

  // One fixed tick for every ship of the roster, in slot order. The first
  // error ends the step at that slot: slots before it keep this tick's
  // state, it and those after keep the last tick's; energy spent and damage
  // dealt stay applied. A ship killed by a pulse is switched inactive and
  // marked transform_changed, so the host step switches its hull off in the
  // same tick.
  SustainedBeamResult step(SustainedBeamStepContext& context);

  // One paid pulse of a laser turret whose shot the match has accepted and
  // charged, fired from the turret's muzzle frame at the shot's target (a
  // ship by fleet handle, or a deployable by id). The shot must cost exactly
  // 2,500 milli-energy.
  SustainedBeamResult fire_deployable(const qorv_simulation::DeployableWeaponShot& shot,
                                      physical_ship_world::AuthoritativePhysicalShipWorld& physical,
                                      qorv_simulation::PowerGridMatch& match, AuthoritativeCombatWorld& combat,
                                      const PlasmaMuzzleFrame& muzzle);

  const std::optional<SustainedBeamPlayerState>& player(std::size_t slot) const { return players_.at(slot); }
  // Counts the hold of `slot`'s beam from zero again, as if its trigger had
  // just been pressed, without a tick off: a beam kept on this way never
  // reaches the hold limit (energy still runs out). Nothing for a slot
  // without a beam or beyond the roster.
  void restart_hold(std::size_t slot);
  std::uint64_t next_sequence() const { return next_sequence_; }
  // The pulse of `sequence` while the ring still holds it.
  std::optional<SustainedBeamPulseEvent> pulse(std::uint64_t sequence) const;
  // The newest pulse; none before the first.
  std::optional<SustainedBeamPulseEvent> latest_pulse() const { return pulse(next_sequence_ - 1); }

 private:
  // The ship a pulse hits: its roster slot, its distance from the muzzle and
  // its player id.
  struct PulseTarget {
    std::size_t slot = 0;
    float distance = 0.0f;
    std::uint8_t player_id = 0;
  };
  struct PaidPulse {
    std::optional<PulseTarget> target;
    std::uint32_t energy_before_milli = 0;
    PlasmaMuzzleFrame muzzle;
    qorv_simulation::Team shooter_team = qorv_simulation::Team::A;
    std::uint8_t shooter = 0;         // slot or player id
    std::uint8_t shooter_handle = 0;  // fleet handle
  };

  SustainedBeamResult apply_paid_pulse(const PaidPulse& pulse,
                                       physical_ship_world::AuthoritativePhysicalShipWorld& physical,
                                       qorv_simulation::PowerGridMatch& match, AuthoritativeCombatWorld& combat);

  std::array<std::optional<SustainedBeamPlayerState>, kRosterSlots> players_{};
  std::array<std::optional<SustainedBeamPulseEvent>, kSustainedBeamPulseRing> pulses_{};
  std::uint64_t next_sequence_ = 1;
  // Each slot's muzzle as the last step placed it; remade only when the
  // pitch or the pose moved.
  std::array<MuzzleFrameMemo, kRosterSlots> muzzle_frames_{};
};

}  // namespace qorv_runtime
