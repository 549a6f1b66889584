#pragma once
// QorvRuntime: the authoritative world of one match. It owns the active
// arena, the admitted ship every player flies, the player-control world,
// the power-grid match, the bots, the physical ship world with its weapon
// and combat worlds, and advances them in fixed ticks of 1/60 s taken from
// an accumulator of frame time (at most two ticks per update). After its
// ticks it captures the replication snapshot that servers send and local
// presentation reads.
//
// An authority is built by create_authority; the network client's
// prediction copy by create_prediction. Lifecycle: Created (the control
// world may start only here) -> Running (initialize; ticks and the physical
// world need it) -> Stopped (shutdown, from any phase; no way back). All on
// the owning thread; nothing is shared or locked. A tick allocates nothing.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "qorv_arena_data/arena.h"
#include "qorv_runtime/bot_world/bot_world.h"
#include "qorv_runtime/combat_world.h"
#include "qorv_runtime/deployable_control_world.h"
#include "qorv_runtime/live_combat_acceptance.h"
#include "qorv_runtime/physical_ship_world/staging.h"
#include "qorv_runtime/physical_ship_world/start.h"
#include "qorv_runtime/player_control_world.h"
#include "qorv_runtime/power_grid_ai_acceptance.h"
#include "qorv_runtime/power_grid_visual_staging.h"
#include "qorv_runtime/relay_construction.h"
#include "qorv_runtime/replication_snapshot.h"
#include "qorv_runtime/runtime_errors.h"
#include "qorv_runtime/runtime_phase.h"
#include "qorv_runtime/runtime_update.h"
#include "qorv_runtime/ship_surface_attitude_acceptance.h"
#include "qorv_runtime/terrain_metal_seam_acceptance.h"
#include "qorv_simulation/match_rules.h"
#include "qorv_simulation/power_grid_match.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_host_api {
class PhysicsWorld;
}

namespace qorv_runtime {

class QorvRuntime;
struct WeaponStagingPlan;
namespace testing {
struct RuntimeAccess;
}

// A copy of the active arena's identity.
struct ArenaIdentity {
  std::string arena_id;
  std::array<std::uint8_t, 32> artifact_sha256{};
  std::array<std::uint8_t, 32> source_gameplay_sha256{};
  std::uint32_t schema = 0;
  bool operator==(const ArenaIdentity&) const = default;
};

// What replace_arena did: the new arena's identity and epoch, and the
// previous arena handed back to the caller.
struct ArenaActivation {
  ArenaIdentity identity;
  std::uint64_t arena_epoch = 0;
  std::optional<ArenaIdentity> previous_identity;
  std::optional<qorv_arena_data::PreparedArena> previous;
};

// The identity of the running match.
struct RetainedMatchIdentity {
  std::uint64_t arena_epoch = 0;
  std::uint64_t match_epoch = 0;
  std::uint64_t ship_count = 0;
  std::uint8_t sides_swapped = 0;
  bool operator==(const RetainedMatchIdentity&) const = default;
};

// A match taken out of the runtime.
struct RetiredPowerGridMatch {
  std::uint64_t match_tick = 0;
  RetainedMatchIdentity identity;
  qorv_simulation::MatchOutcome outcome;
  bool operator==(const RetiredPowerGridMatch&) const = default;
};

enum class PlayerControlWorldStart : std::uint8_t { Started, AlreadyActive };

// The report of the last successful update.
struct UpdateReport {
  std::uint64_t tick = 0;
  double accumulator = 0.0;
  std::uint8_t ticks_run = 0;  // 0..2
  std::uint8_t suspended = 0;  // 0 or 1
  bool operator==(const UpdateReport&) const = default;
};

// Why an authority could not be built: the failing step's error.
struct RuntimeCreationError {
  enum class Kind : std::uint8_t { PlayersPerTeam, Lifecycle, MatchStart, BotStart };
  Kind kind = Kind::PlayersPerTeam;
  std::uint8_t players_per_team = 0;  // PlayersPerTeam
  RuntimeError lifecycle{};           // Lifecycle: the arena, control-world or initialize step
  PowerGridMatchStartError match{};   // MatchStart
  BotWorldStartError bots{};          // BotStart
};

// "runtime roster must contain 1..12 players per team", or the step's text.
std::string message(const RuntimeCreationError& error);

struct AuthoritySetup {
  std::uint8_t players_per_team = 12;
  std::optional<std::uint64_t> battle_seed_override;  // replaces the arena's seed for the bots
  std::uint8_t materialization_flag = 0;              // the dedicated server passes 0, the client's authority 1
};

// Fixed-step constants.
inline constexpr double kFixedTickSeconds = 1.0 / 60.0;
inline constexpr double kBacklogCapSeconds = 1.0 / 30.0;
inline constexpr double kFixedTickTolerance = kFixedTickSeconds / 2097152.0;  // (1/60) x 2^-21
inline constexpr std::uint32_t kFixedStepRate = 60;

class QorvRuntime {
 public:
  QorvRuntime(const QorvRuntime&) = delete;
  QorvRuntime& operator=(const QorvRuntime&) = delete;
  ~QorvRuntime();

  // An authority: the arena activated, the control world for
  // `players_per_team` (1..12), the match of 2 x that many ships bound to
  // it, the bots started and the phase Running. The physical world is
  // started later, when the host is available.
  static std::expected<std::unique_ptr<QorvRuntime>, RuntimeCreationError> create_authority(
      qorv_arena_data::PreparedArena arena, std::optional<vevo_daza_dove::PreparedShip> initial_ship,
      const AuthoritySetup& setup);
  // The network client's prediction copy: empty, backlog clamped, no start
  // step run (phase Created).
  static std::unique_ptr<QorvRuntime> create_prediction();
  // An authority's empty state with the built-in rules, the initial ship and
  // the materialisation flag, in phase Created, for an owner that runs the
  // start steps itself (the dedicated server prepares its match step by
  // step).
  static std::unique_ptr<QorvRuntime> create_empty_authority(std::optional<vevo_daza_dove::PreparedShip> initial_ship,
                                                             std::uint8_t materialization_flag);

  // --- Lifecycle ---

  std::expected<ArenaActivation, RuntimeError> replace_arena(qorv_arena_data::PreparedArena arena);
  std::optional<ArenaIdentity> active_arena() const;
  std::expected<PlayerControlWorldStart, RuntimeError> start_player_control_world(std::uint8_t players_per_team);
  std::expected<RetainedMatchIdentity, PowerGridMatchStartError> start_power_grid_match(std::uint8_t ship_count,
                                                                                        std::uint8_t sides_swapped);
  std::expected<void, BotWorldStartError> start_bot_world();
  std::expected<void, RuntimeError> initialize();
  std::optional<RetiredPowerGridMatch> retire_power_grid_match();
  void shutdown();
  // The weapon, host and physical ship worlds of the match on `host`; nothing
  // without a match and a control world.
  std::expected<void, PhysicalShipWorldStartError> start_physical_ship_world(qorv_host_api::PhysicsWorld& host);
  // Drops the combat, rocket, flare, beam and plasma state, which names host
  // bodies, and then the physical ship world with its structure bodies: true
  // when there was a physical world (its owner then destroys the host's
  // physics world, once).
  bool retire_physical_ship_world();
  // A fresh physical world waits for its round: every ship is parked at its
  // spawn pose, at rest, with both host bodies switched off (see
  // physical_ship_world::park_ships). Nothing without a physical world.
  // "native host rejected the physical ship world" with the host's error
  // when a body is refused; slots parked before stay parked.
  std::expected<void, PhysicalShipWorldStartError> stage_initial_deployment(qorv_host_api::PhysicsWorld& host);

  // --- Fixed ticks ---

  std::expected<void, RuntimeError> update_internal(qorv_host_api::PhysicsWorld& host, float delta, LobbyHook hook);
  std::expected<void, RuntimeError> update_with_suspension(float delta, bool suspended);
  const UpdateReport& last_update_report() const { return report_; }

  // --- Control ---

  std::expected<PlayerControlSnapshot, PlayerControlRejection> apply_player_control(const ControlInput& input);
  std::expected<AppliedBotCommand, BotCommandApplyError> apply_bot_command_with_deployable(
      std::uint8_t slot, const qorv_simulation_ai::BotCommand& command,
      const std::optional<qorv_protocol::DeployableRequest>& deployable);

  // --- Replication ---

  std::expected<RuntimeReplicationSnapshot, RuntimeReplicationSnapshotError> capture_replication_snapshot() const;
  // The strategic view; none without an arena or a match.
  std::optional<RuntimeStrategicReplicationSnapshot> strategic_view() const;

  // --- Weapon events ---

  // The newest plasma launch and plasma impact of their 100-entry rings, the
  // newest guided-rocket launch and decoy-flare launch of their 64-entry
  // rings: none while that world is absent or before its first event.
  std::optional<PlasmaLaunchEvent> latest_plasma_launch() const;
  std::optional<PlasmaImpactEvent> latest_plasma_impact() const;
  std::optional<GuidedLaunchEvent> latest_guided_launch() const;
  std::optional<DecoyFlareLaunchEvent> latest_decoy_flare_launch() const;

  // --- Combat-feel and wall-impact staging ---
  // Between ticks, for the verification scenarios; each either applies whole
  // or changes no ship record (see physical_ship_world::staging).

  // Stages the combat-feel pair on the active arena: `first` and `second`
  // (active opposing ships with armour) at the poses of
  // staging::select_combat_feel_staging for the admitted hull's half width,
  // the first given the validated (shield, armor), both at rest with the
  // full reset. "physical ship player is missing" without an arena, a
  // physical world or either ship; "guided acceptance requires two active
  // opposing ships" for a bad pair or vitality. The second ship's host
  // failure sets the first ship's bodies back; a host failure is the host
  // physics error and leaves both records as they were.
  std::expected<physical_ship_world::staging::CombatFeelStaging, PhysicalShipWorldUpdateError>
  stage_combat_feel_acceptance_pair(qorv_host_api::PhysicsWorld& host, std::uint8_t first, std::uint8_t second,
                                    float shield, float armor);
  // Sets the shield and armour of the ship of `slot` to a validated
  // combat-feel pair; nothing else changes. "physical ship player is
  // missing" without the ship; "guided acceptance requires two active
  // opposing ships" for a bad pair or a ship out of play or without armour.
  std::expected<void, PhysicalShipWorldUpdateError> rebase_combat_feel_acceptance_vitality(std::uint8_t slot,
                                                                                          float shield, float armor);
  // Puts the ship of `slot` `distance` metres in front of the staged wall,
  // moving into it at `speed` (staging::wall_impact_transform), with the full
  // reset and its forward velocity at that speed. "physical ship player is
  // missing" without the ship or for one out of play or without armour; a
  // host failure is the host physics error, the record unchanged.
  std::expected<void, PhysicalShipWorldUpdateError> place_wall_impact_acceptance_ship(
      qorv_host_api::PhysicsWorld& host, std::uint8_t slot,
      const physical_ship_world::staging::WallImpactStaging& staging, float distance, float speed);

  // --- State ---

  RuntimePhase phase() const { return phase_; }
  std::uint64_t arena_epoch() const { return arena_epoch_; }
  std::uint64_t match_epoch() const { return match_epoch_; }
  std::uint64_t tick() const { return tick_; }
  double accumulator() const { return accumulator_; }
  const std::optional<RetainedMatchIdentity>& retained_match() const { return retained_; }
  const qorv_simulation::MatchRules& rules() const { return rules_; }
  std::uint32_t strategic_tick_state() const { return strategic_state_; }
  const DeployableCollisionList& deployable_collisions() const { return collisions_; }
  const qorv_arena_data::PreparedArena* arena() const { return arena_ ? &*arena_ : nullptr; }
  const vevo_daza_dove::PreparedShip* initial_ship() const { return initial_ship_ ? &*initial_ship_ : nullptr; }
  const AuthoritativePlayerControlWorld* player_control() const { return controls_ ? &*controls_ : nullptr; }
  const qorv_simulation::PowerGridMatch* match() const { return match_ ? &*match_ : nullptr; }
  const AuthoritativeRelayConstructionWorld& relay_construction() const { return relay_; }
  const AuthoritativeDeployableControlWorld* deployable_control() const {
    return deployable_control_ ? &*deployable_control_ : nullptr;
  }
  const AuthoritativeBotWorld* bot_world() const { return bots_ ? &*bots_ : nullptr; }
  const physical_ship_world::AuthoritativePhysicalShipWorld* physical_world() const { return worlds_.physical.get(); }
  // The owner's hand on its ships' host bodies between ticks (the server
  // parks them right after the start).
  physical_ship_world::AuthoritativePhysicalShipWorld* physical_world() { return worlds_.physical.get(); }
  const AuthoritativePlasmaWeaponWorld* plasma_world() const { return worlds_.plasma.get(); }
  const AuthoritativeGuidedWeaponWorld* guided_world() const { return worlds_.guided.get(); }
  const AuthoritativeDecoyFlareWorld* decoy_flare_world() const { return worlds_.decoy_flares.get(); }
  const AuthoritativeSustainedBeamWorld* beam_world() const { return worlds_.beam.get(); }
  // The owner's hand on the beams between ticks (the beam acceptance keeps
  // its shooter's beam on).
  AuthoritativeSustainedBeamWorld* beam_world() { return worlds_.beam.get(); }
  const AuthoritativeCombatWorld* combat_world() const { return worlds_.combat.get(); }
  bool bots_suspended() const { return bots_suspended_; }
  std::uint8_t materialization_flag() const { return materialization_flag_; }
  const std::optional<std::uint64_t>& battle_seed_override() const { return battle_seed_override_; }

  // --- Ship selection ---
  // Whether players may choose their ship frames: the selectable frame set
  // (the installed ship) is present and the selection is open, as it is from
  // creation until the owner closes it.
  bool offers_ship_selection() const { return initial_ship_.has_value() && ship_selection_open_; }
  void set_ship_selection_open(bool open) { ship_selection_open_ = open; }
  // Whether the player of slot `slot` flies a frame it chose (false past the
  // last slot).
  bool ship_frame_selected(std::size_t slot) const { return slot < selected_frames_.size() && selected_frames_[slot]; }
  // Marks the frame of the player in `slot` selected: false, changing
  // nothing, when the slot holds no player.
  bool select_ship_frame(std::size_t slot);
  // Before the ships are rebuilt: the frames' selected marks are cleared and
  // the deployable operators' selection, the bot world and the physical
  // worlds dropped, combat state first.
  // Whether there was a physical world (its owner then destroys the host
  // world).
  bool clear_ship_bound_worlds();
  // The next update advances exactly one fixed tick: accumulator 0, the
  // resumed flag set and a report of no ticks run at the current tick.
  void restart_fixed_step();

  // --- Operator commands ---
  // Destroys the physical ship of player `slot` at once: true when it was
  // destroyed, false for a ship out of play or without armour (left
  // alone). "physical ship player is missing" without a physical world, a
  // match or a ship in the slot. Its shield plus armour is checked as ship
  // damage before anything changes, so a refusal leaves both the fleet ship
  // and the hull as they were; then the match records the destruction and
  // the hull loses its shield and armour and leaves play.
  std::expected<bool, PhysicalShipWorldUpdateError> debug_destroy_physical_ship(std::uint8_t slot);

  // --- Acceptance staging: relocation and pairs ---
  // Between ticks, for the verification scenarios and harnesses. Each
  // operation applies whole or changes no ship record; a host refusal is the
  // Host error with the host's status, the bodies already moved set back.
  // Slots are roster slots (0..23).

  // Moves the ship of `slot` to `position` facing `orientation`, at rest
  // (zero velocity, the full reset with `yaw_degrees`). MissingPlayer
  // without a control-world player, a physical world, a ship in play or
  // armour; InvalidAcceptancePosition for a non-finite position; the value
  // error "yaw_degrees must be finite" for a non-finite yaw. The orientation
  // is used as given.
  std::expected<void, PhysicalShipWorldUpdateError> relocate_acceptance_ship_with_pose(
      qorv_host_api::PhysicsWorld& host, std::uint8_t slot, const qorv_host_api::PhysicsVector3& position,
      float yaw_degrees, const qorv_host_api::PhysicsOrientation& orientation);
  // The same with the ship's present orientation and yaw.
  std::expected<void, PhysicalShipWorldUpdateError> relocate_acceptance_ship(
      qorv_host_api::PhysicsWorld& host, std::uint8_t slot, const qorv_host_api::PhysicsVector3& position);
  // The guided pair at altitude: the shooter raised by 120, the target 350
  // ahead of it along the shooter's forward axis, both at zero velocity in
  // their own orientations; only the two transforms change. MissingPlayer
  // without both ships; InvalidAcceptancePair for one slot twice, one team,
  // a ship out of play or without armour, or a placement that is not finite.
  std::expected<void, PhysicalShipWorldUpdateError> stage_guided_acceptance_pair(qorv_host_api::PhysicsWorld& host,
                                                                                 std::uint8_t attacker,
                                                                                 std::uint8_t target);
  // The plasma pair at short range: the shooter where it is, at rest; the
  // target 50 ahead of the first plasma muzzle (cannon at its neutral
  // pitch) in plan, at the shooter's height, at rest with its shield
  // drained. Both get the motion reset with their own yaws.
  // MissingPlayer without the shooter's player, the admitted ship or both
  // ships; InvalidAcceptancePair for the pair conditions or a missing
  // "cannon-pitch" joint or muzzle; the value errors of "ship damage" and
  // "yaw_degrees".
  std::expected<void, PhysicalShipWorldUpdateError> stage_plasma_acceptance_pair(qorv_host_api::PhysicsWorld& host,
                                                                                 std::uint8_t shooter,
                                                                                 std::uint8_t target);
  // Between shots: shield 0, armour 100. MissingPlayer without the ship;
  // InvalidAcceptancePair for a ship out of play or without armour.
  std::expected<void, PhysicalShipWorldUpdateError> refresh_plasma_acceptance_target_vitality(std::uint8_t target);
  // Retires every guided rocket that the player of `slot` fired, its body
  // switched off: how many (at most 72). MissingPlayer without a bound
  // player or a guided world; a host refusal stops the walk and is the Host
  // error, the rockets retired before it staying retired.
  std::expected<std::uint8_t, GuidedWeaponWorldUpdateError> retire_guided_acceptance_projectiles(
      qorv_host_api::PhysicsWorld& host, std::uint8_t slot);
  // After a harness moved bot-flown ships: every bot forgets its
  // assignment, mission, route, claims, targets and timers and plans again
  // from where it stands; seeds, slots, teams and command sequences stay.
  // Nothing without a bot world.
  void rebase_bots_after_acceptance_relocation();
  // The plasma world, for the acceptance shots of the harnesses.
  AuthoritativePlasmaWeaponWorld* plasma_world() { return worlds_.plasma.get(); }

  // Ends the match by its timeout unless it is over already: whether it
  // did; false without a match.
  bool resolve_match_timeout();

  // Staged acceptance scenarios hold the bots; shutdown releases them.
  void set_bots_suspended(bool suspended) { bots_suspended_ = suspended; }

  // --- The terrain metal-seam check ---

  // What the check reads of the ship of `slot` (0..23) flying toward
  // `target`: the highest support under the target's ship footprint centred
  // on the ship (category mask 1, nothing above the ship's height + 12),
  // its wall-impact counters, position, forward speed (never below 0) and
  // glidable support steps. Changes nothing but the world's query scratch.
  // "acceptance relocation position is invalid" without an active arena;
  // "physical ship player is missing" without a physical world or a ship in
  // the slot; a support query error as it came.
  std::expected<TerrainMetalSeamSample, PhysicalShipWorldUpdateError> terrain_metal_seam_acceptance_sample(
      std::uint8_t slot, const TerrainMetalSeamStaging& target);

  // --- The power-grid live-combat staging (live_combat_acceptance.h) ---

  // The scripted match's cast: team B's fortifying ships and sockets, the
  // approach socket and the attacker. Changes nothing.
  std::expected<PowerGridLiveCombatPlan, PowerGridLiveCombatError> power_grid_live_combat_plan() const;
  // Applies `action` as the next command of the fleet ship of player `slot`
  // (a roster slot): the match's outcome, or CommandRejected with its
  // refusal.
  std::expected<qorv_simulation::MatchCommandOutcome, PowerGridLiveCombatError> apply_power_grid_live_combat_action(
      std::uint8_t slot, const PowerGridLiveCombatAction& action);
  // Runs `ticks` strategic ticks of the match alone (no physics, bots or
  // weapons). The ticks before a failing one stay applied.
  std::expected<void, PowerGridLiveCombatError> advance_power_grid_live_combat_ticks(std::uint32_t ticks);
  // Where a ship stands to build on `socket`: planar (x, z), whole units.
  std::expected<std::array<std::int32_t, 2>, PowerGridLiveCombatError> power_grid_live_combat_staging_position(
      std::uint16_t socket) const;
  // A forced plasma shot of player `shooter` (a roster slot) at `target`,
  // bypassing cadence and energy. The aim point is found before the shooter
  // is checked.
  std::expected<PlasmaLaunchEvent, PowerGridLiveCombatError> launch_power_grid_live_combat_plasma(
      qorv_host_api::PhysicsWorld& host, std::uint8_t shooter, const PowerGridLiveCombatPlasmaTarget& target);

  // --- The power-grid AI soak ---

  // Attaches the soak observer to a bot-only match of 12 players per team
  // whose bots play `seed`; it observes every tick from then on. Refused when
  // one is installed, when a part of the authority is missing, when a slot
  // is empty or remotely owned, or for another seed. The duration is not
  // checked here.
  std::expected<void, PowerGridAiAcceptanceError> install_power_grid_ai_acceptance(std::uint64_t seed,
                                                                                   std::uint32_t duration_ticks);
  // The observer, whose queue the consumer drains after every update; null
  // when none is installed.
  PowerGridAiAcceptance* power_grid_ai_acceptance() { return acceptance_.get(); }
  const PowerGridAiAcceptance* power_grid_ai_acceptance() const { return acceptance_.get(); }
  // The combat census, kept by every active tick while switched on.
  const RuntimeCombatCensus& combat_census() const { return census_; }
  void set_combat_census_enabled(bool enabled) { census_.enabled = enabled ? 1 : 0; }
  // Replaces the bots' battle seed before the bot world starts (the soak's
  // seed); in phase Created only, false otherwise.
  bool set_battle_seed_override(std::optional<std::uint64_t> seed);

  // --- Visual-scenario staging: weapons and surface attitude ---
  // Between ticks, for the surface-attitude scenario (the weapon scenarios'
  // plans are weapon_launch_origin_acceptance and
  // sustained_beam_visual_acceptance). Slots are roster slots (0..23).

  // Puts the ship of `slot` 6 above the support found at the route's point
  // (a point query, category 1, overhead pieces included), facing +x (yaw
  // +90) or -x (yaw -90), through relocate_acceptance_ship_with_pose, whose
  // errors pass through. MissingPlayer without a physical world;
  // InvalidAcceptancePosition without an arena or a support there; the
  // query's own error as Arena.
  std::expected<void, PhysicalShipWorldUpdateError> stage_ship_surface_attitude_acceptance(
      qorv_host_api::PhysicsWorld& host, std::uint8_t slot, ShipSurfaceAttitudeRoute route);
  // Holds the ship of `slot` where it stands: both host bodies at its pose
  // with zero velocity, then its linear velocity, attitude rates and flight
  // velocities cleared. MissingPlayer without the ship; a refused body is
  // the Host error with the record unchanged (a refused shield body puts the
  // hull body back).
  std::expected<void, PhysicalShipWorldUpdateError> stop_ship_surface_attitude_acceptance(
      qorv_host_api::PhysicsWorld& host, std::uint8_t slot);
  // How the ship of `slot` sits on its support: none without a physical
  // world, the admitted ship, or the slot's ship in play with armour. The
  // support is the highest collision box of category 1 under the hull's
  // turned footprint and not above the ship's height - 2 (overhead pieces
  // passed over). InvalidAcceptancePosition without an arena or for a
  // support outside the collision table; the query's own error as Arena.
  // Changes nothing but the world's query scratch.
  std::expected<std::optional<ShipSurfaceAttitudeSample>, PhysicalShipWorldUpdateError>
  ship_surface_attitude_acceptance_sample(std::uint8_t slot);

  // --- Visual-scenario staging: the power grid (power_grid_visual_staging.h) ---
  // Between ticks. `slot` is a roster slot (0..23; a larger one has no
  // ship). Structures built before a later failure stay built.

  // A relay on the lowest-numbered socket joined to the root of the slot's
  // team that is no hangar root, whole in mode 0, damaged to the rules'
  // warning level (full hull x warning permille / 1000) in modes 1 and 2;
  // it must then be powered and show that health. Mode 3 (or above) is
  // NoCandidate and changes nothing.
  std::expected<StagedPowerGridStructure, PowerGridVisualStagingError> stage_damage_warning_visual_acceptance(
      std::uint8_t slot, std::uint8_t mode);
  // With `team` 2, the staging above (mode 3 refused). With team 0 or 1: the
  // first socket of `kind` (0 relay, 1 power core) that a breadth-first walk
  // from that team's root finds at least two edges out; a relay is built for
  // the team on every socket of the path before it, then the target (kind
  // `kind`) whole in modes 0 and 3, at the warning level in modes 1 and 2;
  // mode 3 then destroys the path's first structure, cutting the target
  // off. The target must show the team, the kind, the health and power
  // exactly when the mode is not 3 (else UnexpectedResult).
  std::expected<StagedDamageWarningTarget, PowerGridVisualStagingError> stage_damage_warning_visual_target_acceptance(
      std::uint8_t slot, std::uint8_t mode, std::uint8_t team, std::uint8_t kind);
  // Destroys the whole structure on `socket` through both of its layers,
  // with hits from the other team: MatchMissing without a match,
  // MatchRejected when the socket holds no completed, owned structure or
  // does not end empty and cooling down.
  std::expected<void, PowerGridVisualStagingError> destroy_damage_warning_visual_target_acceptance(
      std::uint16_t socket);
  // The relay of stage_damage_warning_visual_acceptance in mode 0, then the
  // deployable control world's placement proposal for a laser turret of the
  // slot's fleet ship (rotation 4, nothing reserved).
  std::expected<StagedDeployableVisual, PowerGridVisualStagingError> stage_deployable_visual_acceptance(
      std::uint8_t slot);
  // A relay commissioned on the lowest-numbered socket beside the root of
  // the slot's team that is no hangar root, and the slot's fleet ship moved
  // (rounded) to the service point half the friendly field's reach from that
  // socket toward the root. `height` is handed back (it must be finite).
  std::expected<StagedRocketService, RocketServiceStagingError> stage_rocket_service_acceptance(std::uint8_t slot,
                                                                                               float height);

  // --- Network acceptance staging (the server's ramming and beam harnesses) ---
  // Between ticks; each applies whole or changes no ship record. Slots are
  // roster slots (0..23).

  // The ramming pair 34 m apart on the combat-feel staging line: with P and
  // Q the combat-feel points and d the horizontal unit vector from Q to P,
  // `source` at (P + Q) / 2 - 17 d and `target` at (P + Q) / 2 + 17 d, both
  // heading along d, at rest with the full reset, shield and armour 100,
  // vitality held (no recharge).
  // MissingPlayer without an arena or either ship; InvalidAcceptancePair for
  // one slot twice, one team, a ship out of play or without armour;
  // InvalidAcceptancePosition for points (near) on top of each other; the
  // staging's own errors. The target's host refusal sets the source's
  // bodies back.
  std::expected<void, PhysicalShipWorldUpdateError> stage_network_ramming_acceptance_pair(
      qorv_host_api::PhysicsWorld& host, std::uint8_t source, std::uint8_t target);
  // The sustained-beam contact staging: the plan of
  // sustained_beam_visual_acceptance (profile 0) with every staged ship's
  // host bodies moved to its planned pose (on a refusal those moved are set
  // back in reverse order), then each record at its pose, at rest, with the
  // full reset at the pose's yaw (the value error "yaw_degrees must be
  // finite" before anything moves), the target's shield and armour 100 with
  // its vitality held. The plan.
  std::expected<WeaponStagingPlan, PhysicalShipWorldUpdateError> stage_sustained_beam_visual_acceptance(
      qorv_host_api::PhysicsWorld& host, std::uint8_t source, std::uint8_t target);

  // --- Observing every fixed tick ---
  // Until cleared (null), every update calls `observer` after each fixed
  // tick it runs, and a false answer ends that update after the tick (its
  // report counts the ticks run). Borrowed: the owner clears it before the
  // observer goes away.
  void set_tick_observer(TickObserver* observer) { tick_observer_ = observer; }

 private:
  friend struct testing::RuntimeAccess;
  QorvRuntime();

  // Starts the update: the phase, the delta and the step to add.
  std::expected<double, RuntimeError> begin_update(float delta);
  // Runs up to two ticks from the accumulator, then writes the report.
  std::expected<void, RuntimeError> run_ticks(qorv_host_api::PhysicsWorld* host, LobbyHook* hook);
  std::expected<void, RuntimeError> tick_once(qorv_host_api::PhysicsWorld* host, LobbyHook* hook);
  // The tick's physical step: parked in mode Halted, else the whole step.
  std::expected<void, RuntimeError> step_physical_world(qorv_host_api::PhysicsWorld& host, TickMode mode,
                                                        std::uint64_t tick_counter);

  RuntimePhase phase_ = RuntimePhase::Created;
  std::optional<qorv_arena_data::PreparedArena> arena_;
  std::uint64_t arena_epoch_ = 0;
  std::optional<vevo_daza_dove::PreparedShip> initial_ship_;
  qorv_simulation::MatchRules rules_ = qorv_simulation::kDefaultMatchRules;
  std::optional<std::uint64_t> battle_seed_override_;
  std::optional<AuthoritativePlayerControlWorld> controls_;
  std::optional<qorv_simulation::PowerGridMatch> match_;
  std::optional<RetainedMatchIdentity> retained_;
  std::uint64_t match_epoch_ = 0;
  DeployableCollisionList collisions_;
  AuthoritativeRelayConstructionWorld relay_;
  std::optional<AuthoritativeDeployableControlWorld> deployable_control_;
  std::optional<AuthoritativeBotWorld> bots_;
  StartedPhysicalWorlds worlds_;
  std::unique_ptr<PowerGridAiAcceptance> acceptance_;
  RuntimeCombatCensus census_;
  double accumulator_ = 0.0;
  std::uint64_t tick_ = 0;
  bool backlog_clamp_ = false;
  bool resumed_ = false;
  UpdateReport report_;
  std::uint32_t strategic_state_ = 0;
  bool bots_suspended_ = false;
  std::uint8_t materialization_flag_ = 0;
  bool ship_selection_open_ = true;
  std::array<bool, kRosterSlots> selected_frames_{};
  TickObserver* tick_observer_ = nullptr;
};

}  // namespace qorv_runtime
