#pragma once
// PowerGridMatch: the authoritative state of one power-grid match — the grid
// (topology and energy network), the fleet, the 36 deployable slots, both
// hangars' captures, the teams' tactical designations and score counters,
// the outcome, and a drop-oldest ring of MatchEvent records for observers.
// Pure and deterministic: integer arithmetic only, no clock, no random
// source; two matches fed the same inputs hold the same state.
//
// It changes through sequenced commands (apply), one strategic tick at a time
// (advance_tick_with_deployable_collisions) and the combat worlds' direct
// calls. Every vector is reserved at creation (a copy keeps the
// reservations), so ticks, commands other than a new ship's registration,
// and the combat calls allocate nothing.
// Single-threaded, owned by the runtime driver.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "qorv_simulation/deployable_field.h"
#include "qorv_simulation/deployable_weapon.h"
#include "qorv_simulation/energy_field.h"
#include "qorv_simulation/match_command.h"
#include "qorv_simulation/match_errors.h"
#include "qorv_simulation/match_event.h"
#include "qorv_simulation/match_records.h"
#include "qorv_simulation/match_rules.h"
#include "qorv_simulation/power_grid_fleet.h"
#include "qorv_simulation/power_grid_network.h"
#include "qorv_simulation/power_grid_objective.h"
#include "qorv_simulation/power_grid_topology.h"
#include "veva_varu/bounded_vec.h"

namespace qorv_simulation {

// Whether any ship's collision body overlaps a deployable this tick.
struct DeployableCollisionInput {
  DeployableId id = 0;
  bool clear = false;  // true: nothing overlaps it
};

// The event ring oldest first: `first` then `second` (empty unless the ring
// has wrapped). Valid until the next event.
struct MatchEventRuns {
  std::span<const MatchEvent> first{};
  std::span<const MatchEvent> second{};
  std::size_t size() const { return first.size() + second.size(); }
};

// The placement admission of a deployable: quality (permille) and verdict.
struct DeployableAdmission {
  std::uint16_t quality = 0;
  std::uint8_t verdict = 0;  // 0 admitted, 4 the socket does not serve the place, 7 no such socket
  bool operator==(const DeployableAdmission&) const = default;
};

class PowerGridMatch {
 public:
  // Takes the topology over (dropped on refusal) and copies the rules. The
  // side assignment tells which team holds the side-A hangar. Refuses a
  // fleet capacity outside 1..24 and rules the match cannot run with: a
  // contested share above 1000, a negative contested drain limit, or a zero
  // event capacity, construction time, capture duration or hangar integrity.
  static std::expected<PowerGridMatch, MatchCreationError> create(PowerGridTopology topology, const MatchRules& rules,
                                                                  SideAssignment side, std::uint64_t fleet_capacity);

  // One strategic tick, with at most 36 collision inputs (one per live
  // deployable). Does nothing once the match is complete. A failure leaves
  // what the stages before it did, events included.
  std::expected<void, MatchTickError> advance_tick_with_deployable_collisions(
      std::span<const DeployableCollisionInput> collisions);

  // Appends an event naming `actor` with no absorbed damage; the oldest event
  // is dropped when the ring is full.
  void emit(MatchEventKind kind, Team team, ActorHandle actor, EventTarget target);
  MatchEventRuns events() const;
  // How many events the match has emitted, the dropped ones included: the
  // number of the newest event (0 before the first; saturates). Observers
  // that remember it learn how many events arrived since.
  std::uint64_t event_count() const { return event_count_; }

  // Commands --------------------------------------------------------------

  // Applies one sequenced command. A command with the expected sequence
  // spends it whatever the result; a refusal changes nothing else.
  std::expected<MatchCommandOutcome, MatchCommandRejection> apply(const MatchCommand& command);

  // Removes the ship's reserved guided launch (when `sequence` is given it
  // must match); the ship need not be active.
  std::expected<GuidedLaunchTransaction, GuidedLaunchRejection> cancel_guided_launch(
      std::string_view actor, Team team, std::optional<std::uint64_t> sequence);
  // Commits the reserved launch; the refusal is absent when the match is
  // complete.
  std::expected<GuidedLaunchTransaction, std::optional<GuidedLaunchRejection>> commit_guided_launch(
      std::string_view actor, Team team, std::uint64_t sequence);

  // Sets the team's designation to the enemy hangar or to an enemy socket.
  // `revision` must be the designation's next revision (or its current one
  // with the same target, which returns it unchanged).
  std::expected<TacticalDesignation, DesignationRejection> request_tactical_designation(
      std::string_view actor, Team team, bool socket_target, SocketIndex socket, std::int32_t revision);
  // Resets to the hangar every designation whose socket no longer holds a
  // standing hostile structure (a tick stage).
  void clear_invalid_tactical_designations();

  // Damage, destruction and captures -------------------------------------

  std::expected<StructureDamage, MatchCommandRejection> apply_structure_damage(ActorHandle attacker, Team team,
                                                                              SocketIndex socket,
                                                                              std::uint32_t damage);
  // Hangar index 0 or 1; the hangar must be the other team's and exposed.
  std::expected<HangarDamage, MatchCommandRejection> apply_hangar_damage(ActorHandle attacker, Team team,
                                                                        std::uint8_t hangar, std::uint32_t damage);
  // As apply_hangar_damage for an explosion: refused once the match is
  // complete; the attacker must exist with that team but need not be active.
  std::expected<HangarDamage, MatchCommandRejection> damage_hangar_from_explosion(ActorHandle attacker, Team team,
                                                                                 std::uint8_t hangar,
                                                                                 std::uint32_t damage);
  // The ship leaves play with the respawn countdown; a capture it drove is
  // interrupted.
  std::expected<ShipDestroyed, MatchCommandRejection> destroy_ship(std::string_view actor, Team team);
  std::expected<ShipDestroyed, MatchCommandRejection> destroy_physical_ship(ActorHandle handle);
  // Credits the ship's team 10,000 score and an active ship 10,000 energy
  // (up to the rules' maximum).
  std::expected<EliminationReward, FleetMutationError> reward_enemy_ship_elimination_with_inactive_credit(
      ActorHandle handle);
  CaptureView capture(PhysicalSide hangar) const;
  TimeoutStanding timeout_standing(Team team) const;
  // Ends the match by its timeout: the standings decide the winner (or a
  // draw), launches are cleared and the timeout and completion events
  // recorded.
  void resolve_timeout();

  // Energy (whole-metre points) --------------------------------------------

  std::optional<FriendlyField> friendly_field(Team team, std::int32_t x, std::int32_t y) const;
  std::optional<HostileField> hostile_power_field_at(Team team, std::int32_t x, std::int32_t y) const;
  bool hangar_emergency_supply_active(Team team, std::int32_t x, std::int32_t y) const;
  std::int32_t energy_flow_at(Team team, std::int32_t x, std::int32_t y) const;
  std::uint8_t hostile_power_envelope_count_between(Team team, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                                                    std::int32_t y2) const;
  // Errors ActorMissing, ActorInactive, InsufficientEnergy.
  std::expected<void, FleetMutationError> spend_weapon_energy(ActorHandle handle, std::uint32_t amount);

  // Objectives -------------------------------------------------------------

  // Fills `buffer` with the team's objectives, sorted (docs/objectives.md).
  // The buffer must hold socket count + 4 records; a complete match gives
  // the empty list. Reads the match only. The view is the buffer's.
  std::expected<std::span<const PowerGridObjective>, ObjectiveBufferError> project_objectives(
      Team team, PowerGridObjectiveBuffer& buffer) const;
  // Appends the team's structure defence objectives and, when the team holds
  // the hangar of `own_side`, its hangar defence objective.
  std::expected<void, ObjectiveBufferError> append_defence_objectives(Team team, std::optional<PhysicalSide> own_side,
                                                                      PowerGridObjectiveBuffer& buffer) const;

  // Deployables ------------------------------------------------------------

  // Whether `socket` serves a deployable of `team` at planar millimetres
  // (x, y) = world (x, z), and how well; a non-zero `incoming` verdict is
  // returned unchanged with quality 0.
  DeployableAdmission deployable_placement_admission(Team team, std::int32_t x_mm, std::int32_t y_mm,
                                                     SocketIndex socket, std::uint8_t incoming) const;
  // Aims an operational turret and fires it when nothing holds it back.
  std::expected<DeployableWeaponShot, DeployableWeaponRejection> resolve_deployable_weapon(
      DeployableId id, const DeployableWeaponRequest& request);
  DeployableField& deployables_mut() { return deployables_; }

  // Built-in verification scenarios only --------------------------------
  // The network's staging of finished and damaged structures
  // (PowerGridNetwork), on this match's network; no event is recorded.

  std::expected<SocketState, NetworkMutationError> stage_commissioned_structure_for_acceptance(
      SocketIndex socket, Team team, PowerGridStructureKind kind) {
    return network_.stage_commissioned_structure_for_acceptance(socket, team, kind);
  }
  std::expected<SocketState, NetworkMutationError> stage_damage_warning_for_acceptance(SocketIndex socket, Team team,
                                                                                       PowerGridStructureKind kind,
                                                                                       bool damage_hull) {
    return network_.stage_damage_warning_for_acceptance(socket, team, kind, damage_hull);
  }
  std::expected<void, NetworkMutationError> destroy_damage_warning_for_acceptance(SocketIndex socket) {
    return network_.destroy_damage_warning_for_acceptance(socket);
  }

  // State -----------------------------------------------------------------

  const DeployableField& deployables() const { return deployables_; }
  const PowerGridNetwork& network() const { return network_; }
  const PowerGridFleet& fleet() const { return fleet_; }
  // The guided and decoy-flare worlds reserve and commit through the fleet.
  PowerGridFleet& fleet_mut() { return fleet_; }
  std::span<const DeployableServiceSample> service_samples() const { return service_samples_.as_slice(); }
  std::span<const ActorHandle> respawn_queue() const { return respawn_queue_.as_slice(); }
  // Index = team.
  const std::array<TacticalDesignation, 2>& designations() const { return designations_; }
  // Index = hangar side.
  const std::array<HangarCapture, 2>& captures() const { return captures_; }
  const MatchRules& rules() const { return rules_; }
  std::uint64_t tick() const { return tick_; }
  std::uint64_t last_sequence() const { return last_sequence_; }
  // The sequence the next command must carry.
  std::uint64_t next_sequence() const;
  // Index = team.
  const std::array<std::uint64_t, 2>& team_scores() const { return team_scores_; }
  // Index = hangar side.
  const std::array<std::uint64_t, 2>& pad_cursors() const { return pad_cursor_; }
  std::uint64_t event_capacity() const { return event_capacity_; }
  const MatchOutcome& outcome() const { return outcome_; }

 private:
  PowerGridMatch(PowerGridTopology topology, const MatchRules& rules, SideAssignment side, std::size_t fleet_capacity);

  void push_event(MatchEventKind kind, Team team, std::optional<ActorHandle> actor, EventTarget target,
                  std::uint32_t absorbed = 0);
  // Adds one, saturating, to `field` of the fleet counters of `actor`, when a
  // ship has that handle.
  void credit(std::optional<ActorHandle> actor, std::uint64_t FleetShipCounters::* field);
  // How many of `team`'s structures other than the one on `except` are
  // operational and powered.
  std::size_t powered_structures(Team team, SocketIndex except) const;
  void emit_transition(NetworkTransition transition);
  std::optional<std::size_t> team_hangar(Team team) const;
  bool pad_blocked(const PowerGridStagingPad& pad) const;
  std::expected<MatchCommandOutcome, MatchCommandRejection> register_ship(const MatchCommand& command);
  std::expected<MatchCommandOutcome, MatchCommandRejection> begin_construction(ShipState& ship,
                                                                               const MatchCommand& command);
  std::expected<MatchCommandOutcome, MatchCommandRejection> start_capture(const ShipState& ship,
                                                                          const MatchCommand& command);
  std::expected<MatchCommandOutcome, MatchCommandRejection> interrupt_capture(const ShipState& ship,
                                                                              const MatchCommand& command);
  bool enemy_ship_within(Team team, PlanarPosition point, std::uint32_t radius) const;
  std::expected<void, MatchTickError> check_collision_inputs(std::span<const DeployableCollisionInput> collisions) const;
  void build_service_samples(std::span<const DeployableCollisionInput> collisions);
  void add_structure_score();
  std::expected<void, MatchTickError> respawn_ships();
  std::expected<void, MatchTickError> advance_captures();
  void reset_capture(std::size_t hangar);
  void clear_launches();

  DeployableField deployables_;
  PowerGridNetwork network_;
  PowerGridFleet fleet_;
  // Fixed capacities: 36 samples, event_capacity events, one handle per
  // fleet slot (a copy keeps them reserved).
  veva_varu::BoundedVec<DeployableServiceSample> service_samples_;
  veva_varu::BoundedVec<MatchEvent> events_;  // the ring
  std::size_t event_head_ = 0;                // index of the oldest event once the ring is full
  veva_varu::BoundedVec<ActorHandle> respawn_queue_;
  // Per socket: the ship that started the construction standing on it, until
  // the construction completes (it is then credited with a relay built).
  std::vector<std::optional<ActorHandle>> builders_;
  std::array<TacticalDesignation, 2> designations_{};
  std::array<HangarCapture, 2> captures_{};
  MatchRules rules_;
  std::uint64_t tick_ = 0;
  std::uint64_t last_sequence_ = 0;
  std::array<std::uint64_t, 2> team_scores_{};
  std::array<std::uint64_t, 2> pad_cursor_{};
  std::uint64_t event_capacity_ = 0;
  MatchOutcome outcome_{};
  std::uint64_t event_count_ = 0;
};

}  // namespace qorv_simulation
