// The soak checkpoint's two digests: the base state and the state streams,
// written value by value into a sink (docs/soak.md has the byte layout).
#include "qorv_runtime/power_grid_ai_checkpoint_hash.h"

#include <bit>
#include <limits>

#include "veva_varu/sha256.h"

namespace qorv_runtime::checkpoint_hash {
namespace {

using qorv_simulation::Team;
using Error = PowerGridAiAcceptanceError;
using Kind = PowerGridAiAcceptanceError::Kind;

// Little-endian writers over a sink.
class Writer {
 public:
  // Keeps a reference and buffers nothing, so the sink must outlive the writer. The order of calls
  // is the order of bytes, and moving one call changes the digest.
  explicit Writer(Sink& sink) : sink_(sink) {}

  // The span points at the parameter itself, so its bytes are valid only until this call returns.
  void u8(std::uint8_t v) { sink_.update(std::span<const std::uint8_t>(&v, 1)); }
  void u16(std::uint16_t v) { le(v, 2); }
  void u32(std::uint32_t v) { le(v, 4); }
  void u64(std::uint64_t v) { le(v, 8); }
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }  // two's complement
  // Writes the bit pattern, not the numeric value: 1.0f goes out as 00 00 80 3F, and 0.0f and
  // -0.0f give different bytes although they compare equal.
  void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
  void flag(bool v) { u8(v ? 1 : 0); }
  // Team A 1, team B 2; a value that is not a team writes 0.
  void team_bit(Team team) { u8(team == Team::A ? 1 : team == Team::B ? 2 : 0); }
  void optional_team(Team team) { team_bit(team); }
  // An absent value is written as the largest number of its width, here 0xFF, instead of behind a
  // presence byte. The field therefore takes the same number of bytes either way; the wider
  // variants follow the same rule.
  void optional_u8(std::optional<std::uint8_t> v) { u8(v.value_or(std::numeric_limits<std::uint8_t>::max())); }
  void optional_u16(std::optional<std::uint16_t> v) { u16(v.value_or(std::numeric_limits<std::uint16_t>::max())); }
  void optional_u32(std::optional<std::uint32_t> v) { u32(v.value_or(std::numeric_limits<std::uint32_t>::max())); }
  void optional_u64(std::optional<std::uint64_t> v) { u64(v.value_or(std::numeric_limits<std::uint64_t>::max())); }
  // The four-byte length comes first so that neighbouring strings cannot run together: "ab" then
  // "c" differs from "a" then "bc". "ab" writes 02 00 00 00 61 62. The length is capped at the
  // 32-bit maximum, while the text itself is passed on whole.
  void text(std::string_view t) {
    const std::uint64_t length = t.size();
    u32(length > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                           : static_cast<std::uint32_t>(length));
    sink_.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()));
  }
  // Writes no length; a zero byte ends the tag instead, so a tag must not contain one itself.
  void tag(std::string_view t) {
    sink_.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()));
    u8(0);
  }
  void bytes(std::span<const std::uint8_t> b) { sink_.update(b); }
  // A 64-bit identity word written as its low, then its high 32-bit half.
  void split64(std::uint64_t v) {
    // Because each half is little-endian and the low half goes first, the eight bytes equal those
    // of u64: 0x0000000100000002 gives 02 00 00 00 01 00 00 00 both ways.
    u32(static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
    u32(static_cast<std::uint32_t>(v >> 32));
  }

 private:
  // Emits the n lowest bytes of v, lowest first; n must be at most 8, the size of the buffer.
  // Shifting, rather than copying memory, makes the result independent of the host's byte order.
  // With v = 0x1234 and n = 2 the sink gets 34 12.
  void le(std::uint64_t v, int n) {
    std::array<std::uint8_t, 8> b{};
    for (int i = 0; i < n; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    sink_.update(std::span<const std::uint8_t>(b.data(), static_cast<std::size_t>(n)));
  }
  Sink& sink_;
};

// Relay 1, power core 2, none 0.
std::uint8_t structure_code(qorv_simulation::PowerGridStructureKind kind) {
  // The codes are spelled out here so that the digest does not depend on how the enum numbers its
  // values. Changing a returned number changes the digest of every state that holds such a
  // structure.
  switch (kind) {
    case qorv_simulation::PowerGridStructureKind::Relay:
      return 1;
    case qorv_simulation::PowerGridStructureKind::PowerCore:
      return 2;
    case qorv_simulation::PowerGridStructureKind::None:
      break;
  }
  return 0;
}

// Serviced is the usual state and writes 0; unserviced 1, waiting for
// clearance 2.
std::uint8_t service_code(qorv_simulation::DeployableServiceStatus status) {
  switch (status) {
    case qorv_simulation::DeployableServiceStatus::Unserviced:
      return 1;
    case qorv_simulation::DeployableServiceStatus::WaitingForClearance:
      return 2;
    case qorv_simulation::DeployableServiceStatus::Serviced:
      break;
  }
  return 0;
}

// Each socket takes 24 bytes and carries no index; its place in the stream is what identifies it,
// so the caller must keep the socket order stable.
void write_socket(Writer& w, const qorv_simulation::SocketState& s) {
  w.optional_team(s.owner);
  w.u8(structure_code(s.structure));
  w.u16(s.progress_permille);
  w.u32(s.hull);
  w.flag(s.powered);
  w.u8(s.screened ? 1 : 0);
  w.u32(s.shield);
  w.u32(s.collapse_delay_ticks);
  w.u32(s.damage_delay_ticks);
  w.optional_u16(s.screened_by);
}

// The record's length varies with the target, whose leading tag byte tells how many bytes follow
// it. Occupancy, configuration and phase are written as their stored numbers, so renumbering those
// enums changes the digest, unlike the service status, which goes through service_code.
void write_deployable(Writer& w, const qorv_simulation::DeployableSnapshot& d) {
  // Height is sign-extended to 64 bits, so -1 becomes eight FF bytes, whereas x and z below take
  // four bytes each.
  w.u64(static_cast<std::uint64_t>(static_cast<std::int64_t>(d.pose.y)));
  w.u8(static_cast<std::uint8_t>(d.occupancy));
  w.team_bit(d.team);
  w.u8(static_cast<std::uint8_t>(d.configuration));
  w.split64(d.id);
  w.split64(d.socket);
  w.u16(d.operator_index);
  w.u16(d.service_permille);
  w.u8(static_cast<std::uint8_t>(d.phase));
  w.u8(service_code(d.service_status));
  w.u32(d.commission_countdown);
  w.u32(d.build_cost_milli);
  w.u16(d.progress_permille);
  w.u32(d.charge_milli);
  w.u32(d.charge_capacity_milli);
  // Derived from health, which is also written in full a few fields later; the flag still occupies
  // its own byte in the layout.
  w.flag(d.health != 0);
  w.i32(d.pose.x);
  w.i32(d.pose.z);
  w.i32(d.pose.yaw);
  w.u32(d.health);
  // A ship target takes two bytes, a deployable target nine, and no target a single 0. The tag
  // keeps a ship number from being mistaken for the start of a deployable id.
  switch (d.target.tag) {
    case qorv_simulation::DeployableTargetTag::Ship:
      w.u8(1);
      w.u8(d.target.ship);
      break;
    case qorv_simulation::DeployableTargetTag::Deployable:
      w.u8(2);
      w.u64(d.target.deployable);
      break;
    case qorv_simulation::DeployableTargetTag::None:
      w.u8(0);
      break;
  }
  w.i32(d.aim.yaw);
  w.i32(d.aim.pitch);
  w.u64(d.shot_count);
  w.u32(d.shot_cooldown);
}

void write_fleet_ship(Writer& w, const qorv_simulation::ShipSnapshot& s) {
  w.text(s.actor_id);
  w.u8(s.handle);
  w.team_bit(s.team);
  w.i32(s.position.x);
  w.i32(s.position.y);
  w.u32(s.energy);
  w.u32(s.reserved_energy);
  w.flag(s.active);
  w.u32(s.service_state);
  // No count precedes the cells, so adding or removing one shifts every byte after it.
  for (const std::uint32_t cell : s.cells) w.u32(cell);
  w.u32(s.respawn_countdown);
  w.u32(s.guided_cadence_remaining);
}

void write_event(Writer& w, const qorv_simulation::MatchEvent& e) {
  w.u64(e.tick);
  w.u64(e.sequence);
  w.u8(static_cast<std::uint8_t>(e.kind));
  w.optional_team(e.team);
  // The actor field is read only when the event says it has one; otherwise 0xFF stands in its
  // place and the record keeps its 23 bytes.
  w.optional_u8(e.actor_present ? std::optional<std::uint8_t>(e.actor) : std::nullopt);
  w.u32(e.absorbed_damage);
}

// The slot number comes from the caller. Motion, shield and armor go in as exact float bits, so
// even a last-bit difference in the physics gives another digest.
void write_ship(Writer& w, std::uint8_t s, const physical_ship_world::PhysicalPlayerShip& ship) {
  w.u8(s);
  w.flag(ship.active);
  w.i32(ship.spawn_position[0]);
  w.i32(ship.spawn_position[1]);
  const auto& t = ship.transform;
  w.f32(t.position.x);
  w.f32(t.position.y);
  w.f32(t.position.z);
  w.f32(t.orientation.w);
  w.f32(t.orientation.x);
  w.f32(t.orientation.y);
  w.f32(t.orientation.z);
  w.f32(t.linear_velocity.x);
  w.f32(t.linear_velocity.y);
  w.f32(t.linear_velocity.z);
  w.f32(ship.shield);
  w.f32(ship.armor);
  w.u16(ship.materialization_elapsed_ticks);
  w.flag(ship.materialization_queued);
  w.f32(ship.static_damage_cooldown_remaining);
  w.f32(ship.ramming_immunity_remaining);
  // Each one-byte cooldown is widened to four bytes: 5 writes 05 00 00 00.
  for (const std::uint8_t cooldown : ship.ram_damage_cooldowns) w.u32(cooldown);
}

void write_team(Writer& w, const PowerGridAiTeamEvidence& t) {
  w.u8(t.objective_mask);
  w.u64(t.constructions);
  w.u64(t.socket_damage);
  w.u64(t.sockets_destroyed);
  w.u64(t.hangar_damage);
  w.u64(t.hangars_disabled);
  w.u64(t.capture_starts);
  w.u16(t.max_capture_permille);
  w.u64(t.captures_completed);
  w.u64(t.target_acquisitions);
  w.u64(t.raider_target_acquisitions);
  w.u64(t.director_plans);
  w.u8(t.director_assignments);
  w.u64(t.director_execution_capacity_signature);
  // The first element's lowest bit says whether the second holds a target: {1, 7} writes 07 00,
  // while {0, 7} writes FF FF and the stale 7 is ignored. The stalled target below is packed the
  // same way.
  w.optional_u16((t.director_cut_target[0] & 1u) != 0 ? std::optional<std::uint16_t>(t.director_cut_target[1])
                                                       : std::nullopt);
  w.u64(t.director_cut_progress_units);
  // Only the lowest bit counts, so a stored 3 writes 1 and a stored 2 writes 0.
  w.flag((t.director_cut_accepted_damage & 1u) != 0);
  w.optional_u16((t.director_cut_stalled_target[0] & 1u) != 0
                     ? std::optional<std::uint16_t>(t.director_cut_stalled_target[1])
                     : std::nullopt);
}

// A fixed record of 41 bytes, written just before the pilot record with the same index.
void write_bot_evidence(Writer& w, const PowerGridAiBotEvidence& b) {
  w.u8(b.ship_slot);
  w.u8(b.role);
  w.u8(b.mission_kind);
  w.u32(b.mission_parameter);
  w.u8(b.tactical_mode);
  w.u8(b.tactical_flag);
  w.f32(b.position[0]);
  w.f32(b.position[1]);
  w.f32(b.position[2]);
  w.u64(b.valid_fire_opportunity_ticks);
  w.u64(b.primary_fire_request_ticks);
  w.u32(b.spendable_energy_milli);
}

// The objective bit of a mission kind: expand 1, defend 2, cut 4, recover 8,
// attack-hangar 16, reserve-patrol 32.
std::uint8_t objective_bit(qorv_simulation::ObjectiveDirectiveKind kind) {
  using K = qorv_simulation::ObjectiveDirectiveKind;
  // The codes are separate bits rather than running numbers. Both defend kinds share bit 2, so
  // this byte does not tell a structure from a hangar.
  switch (kind) {
    case K::Expand:
      return 1;
    case K::DefendStructure:
    case K::DefendHangar:
      return 2;
    case K::Cut:
      return 4;
    case K::Recover:
      return 8;
    case K::AttackHangar:
      return 16;
    case K::ReservePatrol:
      return 32;
  }
  return 0;
}

std::uint16_t target_word(const qorv_simulation_ai::ObjectiveTarget& target) {
  // One word carries either a socket number or the side's enum number, with nothing in the word to
  // say which it is.
  return target.has_socket() ? target.socket : static_cast<std::uint16_t>(target.side);
}

// Parts that may be missing start with a presence byte, or use the all-ones value when they are a
// single number. A reader of the stream must follow those bytes, since the record has no fixed
// length.
void write_pilot(Writer& w, const BotPilotSnapshot& p) {
  const auto& tracker = p.mission.tracker();
  const auto& liveness = p.safety.liveness;
  const auto& organic = p.organic;
  w.u8(p.slot);
  w.u8(static_cast<std::uint8_t>(p.role));
  // The mission counter and revision live outside the assignment but are written only along with
  // it. Without an assignment the whole block shrinks from 21 bytes to a single 0.
  if (p.assignment) {
    w.u8(1);
    w.u16(target_word(p.assignment->target));
    w.u8(objective_bit(p.assignment->objective_kind));
    w.u64(tracker.mission_counter);
    w.u64(p.mission.revision());
    w.u8(p.assignment->assignment_reason);
  } else {
    w.u8(0);
  }
  w.optional_u8(p.energy_recovery);
  w.u8(tracker.phase);
  w.u64(liveness.duration_ticks);
  w.u64(liveness.stationary_ticks);
  w.u8(static_cast<std::uint8_t>(liveness.stationary_reason));
  w.u64(liveness.report_sequence);
  // Only the tick of the last transition enters the digest; with no transition eight FF bytes are
  // written.
  w.optional_u64(liveness.transition ? std::optional<std::uint64_t>(liveness.transition->tick) : std::nullopt);
  w.u32(tracker.sight_countdown);
  w.u8(p.safety.stuck_episode);
  w.u8(static_cast<std::uint8_t>(p.safety.stuck_action));
  w.u8(p.engagement_mode);
  // Six booleans share one 16-bit word. A pilot that is cleared for launch, moved and was observed
  // gives 1 + 16 + 32 = 49, written 31 00. Reassigning a bit changes the digest, so a new flag
  // needs the next unused one, 64.
  w.u16(static_cast<std::uint16_t>((p.launch_cleared ? 1u : 0u) | (p.projectile_evasion_active ? 2u : 0u) |
                                   (p.final_hangar_finisher ? 4u : 0u) | (liveness.movement_requested ? 8u : 0u) |
                                   (liveness.moved ? 16u : 0u) | (liveness.observed ? 32u : 0u)));
  w.u64(p.safety.route_invalidations);
  w.u64(p.safety.mission_replans);
  w.u8(p.safety.recovery.phase);
  w.u32(tracker.diversion_countdown);
  w.u64(liveness.unexplained_ticks);
  w.u64(liveness.maximum_unexplained_ticks);
  w.u64(liveness.unexplained_events);
  w.u64(p.safety.recovery.recovery_count);
  w.u64(tracker.diversion_counter);
  w.u64(tracker.epoch);
  w.u64(tracker.last_distance_squared);
  w.u64(p.safety.safety.window().start_tick);
  w.u8(tracker.diversion_state);
  if (p.combat_target) {
    w.u8(1);
    w.u32(*p.combat_target);
  } else {
    w.u8(0);
  }
  // Two nested optional blocks: the attack, and inside it the budget. Each has its own presence
  // byte, so an attack without a budget ends in 0 and differs from having no attack at all.
  if (p.structure_attack) {
    const BotStructureAttackSnapshot& attack = *p.structure_attack;
    w.u8(1);
    w.u8(attack.decision);
    w.flag(attack.lane_valid);
    w.flag(attack.lane_reached);
    w.flag(attack.fire_corridor_hold);
    if (attack.budget) {
      const BotAttackBudget& b = *attack.budget;
      w.u8(1);
      w.u32(b.available_energy);
      w.u32(b.outbound_energy);
      w.u32(b.weapon_energy);
      w.u8(b.hostile_count);
      w.u32(b.return_energy);
      w.u32(b.shortfall);
      // Lane cost here and the navigation revision below belong to the attack, yet they are
      // written only when a budget exists.
      w.u32(attack.lane_cost);
      // Feasible with hostile pressure but no standoff gives 1 + 4 = 5.
      w.u32((b.feasible ? 1u : 0u) | (b.standoff ? 2u : 0u) | (b.hostile_pressure ? 4u : 0u));
      w.u64(attack.navigation_revision);
    } else {
      w.u8(0);
    }
  } else {
    w.u8(0);
  }
  // Members fill the low byte and the role mask starts at bit 8: members 3 with role mask 1 gives
  // 3 + 256 = 259, written 03 01 00 00. Members must fit in eight bits or they would overlap the
  // mask.
  w.optional_u32(p.attack_squad ? std::optional<std::uint32_t>(p.attack_squad->members |
                                                               (static_cast<std::uint32_t>(p.attack_squad->role_mask) << 8))
                                : std::nullopt);
  w.u64(p.safety.safety.lease().ordinal);
  w.u32(tracker.arrival_radius);
  w.optional_u32(p.safety.impact_sequence);
  w.u64(p.safety.safety.corridor().clear_count());
  w.u32(organic.last_objective_index);
  // A kind of 255 means no objective has been recorded, and four FF bytes are written. Otherwise
  // kind 2 with flag 1 packs to 2 + 256 = 258.
  w.optional_u32(organic.last_objective_kind != 255
                     ? std::optional<std::uint32_t>(organic.last_objective_kind |
                                                    (static_cast<std::uint32_t>(organic.last_objective_flag) << 8))
                     : std::nullopt);
  w.optional_u64(organic.last_stuck_episode);
  w.u64(organic.previous[0]);
  w.u64(organic.previous[1]);
  w.u8(organic.objective_mask);
  w.u64(organic.observed_ticks);
  w.u64(organic.moving_ticks);
  w.u8(organic.last_attack_decision);
  // The order of this list is the order in the stream. The size must be kept in step by hand: an
  // extra counter fails to compile, but a missing one leaves a trailing zero that is silently
  // hashed.
  const std::array<std::uint64_t, 22> rest{organic.launch_clearances,
                                           organic.stuck_episodes,
                                           organic.route_invalidations,
                                           organic.mission_replans,
                                           organic.unexplained_events_seen,
                                           organic.peak_unexplained_ticks,
                                           organic.energy_recovery_starts,
                                           organic.energy_recovery_ends,
                                           organic.target_acquisitions,
                                           organic.objective_changes,
                                           organic.mission_progress_a,
                                           organic.mission_progress_b,
                                           organic.target_changes,
                                           organic.attackBudgetEvaluations,
                                           organic.attackBudgetWithdrawals,
                                           organic.attackBudgetResumes,
                                           organic.attackSquadStageTicks,
                                           organic.structureStandoffTicks,
                                           organic.hostilePressureTicks,
                                           organic.validFireOpportunityTicks,
                                           organic.primaryFireRequestTicks,
                                           organic.powerStarvedAttackTicks};
  for (const std::uint64_t counter : rest) w.u64(counter);
  w.u32(organic.lowest_withdraw_energy);
  w.f32(organic.peak_displacement);
}

}  // namespace

// Feeds the sink as it goes, so an error can come after part of the stream is already in; the
// caller must then drop the sink, as hash does. The pilots are not needed here and are checked by
// feed_state.
std::expected<void, PowerGridAiAcceptanceError> feed_base_state(Sink& sink, const World& world, const Run& run) {
  if (world.match == nullptr || world.ships == nullptr) return std::unexpected(Error::of(Kind::IncompleteAuthorityGraph));
  const qorv_simulation::PowerGridMatch& match = *world.match;
  const auto& network = match.network();
  const auto& topology = network.topology();
  // Checked before the first byte is written, so a network that is too large leaves the sink
  // untouched. Sizes equal to the limits are accepted.
  if (network.sockets().size() > qorv_simulation::kMaxPowerGridSockets ||
      network.live_edges().size() > qorv_simulation::kMaxPowerGridEdges) {
    return std::unexpected(Error::of(Kind::IncompleteAuthorityGraph));
  }
  Writer w(sink);
  // A different leading tag for each stream keeps base bytes and state bytes from ever being the
  // same input.
  w.tag(kBaseDomainTag);
  w.u64(run.seed);
  w.u64(run.duration_ticks);
  w.u64(run.tick);
  // The identity goes in raw without a length, unlike the arena id after it.
  w.bytes(world.arena_identity);
  w.text(world.arena_id);
  w.u64(match.tick());
  w.u64(match.last_sequence());
  w.u8(match.outcome().complete ? 1 : 0);
  w.optional_team(match.outcome().winner);
  w.optional_team(match.outcome().captured_by);
  w.u64(match.team_scores()[0]);
  w.u64(match.team_scores()[1]);
  // Neither the sockets nor the edges are preceded by a count; each has a fixed size, and their
  // order comes from the network.
  for (const auto& socket : network.sockets()) write_socket(w, socket);
  for (const std::uint8_t live : network.live_edges()) w.u8(live);
  const std::uint32_t duration = match.rules().capture_duration_ticks;
  for (std::uint8_t h = 0; h < 2; ++h) {
    const auto& hangar = topology.hangars()[h];
    const auto& capture = match.captures()[h];
    w.u8(h);
    // The side's enum number is shifted up by one, so side number 0 is written as 1.
    w.u8(static_cast<std::uint8_t>(static_cast<std::uint8_t>(hangar.side) + 1));
    w.u32(hangar.root);
    w.optional_team(capture.team);
    w.u32(capture.ticks);
    // Capture progress in permille, capped at 1000. With a duration of 300, 100 ticks give 100000
    // / 300 = 333 and 450 ticks give 1500, cut to 1000. Widening first keeps the product from
    // overflowing 32 bits, and a zero duration counts as complete instead of dividing by zero. The
    // cap also makes the narrowing to 16 bits lossless.
    const std::uint64_t progress =
        duration == 0 ? 1000 : std::min<std::uint64_t>(static_cast<std::uint64_t>(capture.ticks) * 1000 / duration, 1000);
    w.u16(static_cast<std::uint16_t>(progress));
  }
  const auto& deployables = match.deployables();
  w.u64(deployables.tick());
  for (const auto& slot : deployables.slots()) {
    // A slot without a snapshot writes nothing, not even a placeholder, so deployables are told
    // apart by the id in their record and not by their position.
    if (const auto snapshot = slot.snapshot(deployables.tuning())) write_deployable(w, *snapshot);
  }
  for (const auto& ship : match.fleet().ships()) write_fleet_ship(w, match.fleet().snapshot_for(ship));
  const auto events = match.events();
  // The events arrive in two ranges, written one after the other with no marker between them.
  // Where the split falls therefore does not affect the digest, but swapping the loops would.
  for (const auto& e : events.first) write_event(w, e);
  for (const auto& e : events.second) write_event(w, e);
  for (std::uint8_t s = 0; s < kRosterSlots; ++s) {
    const auto& ship = (*world.ships)[s];
    // Every roster slot must hold a ship; an inactive one still has to exist. The error names the
    // first empty slot.
    if (!ship) return std::unexpected(Error::at_slot(Kind::PhysicalShipMissing, s));
    write_ship(w, s, *ship);
  }
  const PowerGridAiWeaponCounts& c = world.weapons;
  // The braced list needs all its values to have one type, so a counter of another width must be
  // converted or written separately.
  for (const std::uint64_t v : {c.plasma_launches, c.plasma_hits, c.guided_launches, c.guided_hits, c.flare_launches,
                                c.active_projectiles, c.pool_exhaustions, c.combat_deaths}) {
    w.u64(v);
  }
  return {};
}

// Chains the two digests: the finished base digest is part of this stream, so a change in the base
// state shows up in the state digest too. As with the base stream, an error may leave the sink
// partly fed.
std::expected<void, PowerGridAiAcceptanceError> feed_state(Sink& sink, const PowerGridAiDigest& base,
                                                           const World& world,
                                                           const PowerGridAiCheckpoint& c) {
  if (world.pilots == nullptr) return std::unexpected(Error::of(Kind::IncompleteAuthorityGraph));
  Writer w(sink);
  w.tag(kStateDomainTag);
  w.bytes(base);
  w.u8(c.updated_bots);
  w.u8(c.moved_bots);
  w.u64(c.min_updates);
  w.u64(c.min_movement_ticks);
  // Nothing in the stream names the team; being first is what marks team A's record.
  write_team(w, c.team_a);
  write_team(w, c.team_b);
  w.u8(c.director_capacity_violations);
  w.u64(c.plasma_launches);
  w.u64(c.projectile_hits);
  w.u64(c.deaths);
  w.u64(c.respawns);
  w.u16(c.peak_projectiles);
  w.u16(c.peak_weapon_fx);
  w.u64(c.safety_recoveries);
  w.u32(c.safety_player_mask);
  for (const std::uint64_t v :
       {c.stuck_recoveries, c.route_invalidations, c.mission_recovery_replans, c.unexplained_stationary_events,
        c.maximum_unexplained_stationary_ticks, c.energy_recovery_starts, c.energy_recovery_completes,
        c.objective_changes, c.tactical_diversions, c.tactical_resumes, c.combat_target_changes,
        c.attack_budget_evaluations, c.attack_budget_withdrawals, c.attack_budget_resumes, c.attack_squad_stage_ticks,
        c.structure_standoff_ticks, c.hostile_pressure_ticks, c.valid_fire_opportunity_ticks,
        c.primary_fire_request_ticks, c.power_starved_attack_ticks}) {
    w.u64(v);
  }
  w.u32(c.minimum_attack_retreat_energy_milli);
  w.u16(c.pool_capacity);
  w.u16(c.pool_active_high_water);
  w.u64(c.pool_exhaustions);
  const PowerGridAiDeployableEvidence& d = c.deployable;
  // Seven single bytes; the candidate high water after the loop is written on its own because it
  // takes two.
  for (const std::uint8_t v : {d.capacity, d.active_high_water, d.team_a_high_water, d.team_b_high_water,
                               d.service_sample_high_water, d.operational_high_water, d.targeted_high_water}) {
    w.u8(v);
  }
  w.u16(d.target_candidate_high_water);
  w.u8(d.configuration_mask);
  w.u64(d.fire_sequence_high_water);
  // The signatures come from the world, not from the checkpoint that supplies the fields around
  // them.
  w.u64(world.director_signatures[0]);
  w.u64(world.director_signatures[1]);
  for (std::uint8_t i = 0; i < kPowerGridAiBots; ++i) {
    // Bot i's evidence from the checkpoint is paired with pilot i from the world, so both must use
    // the same indexing. The pilot is looked up first, and a missing one stops the feed before any
    // bytes of that bot are written.
    const auto pilot = world.pilots->pilot(i);
    if (!pilot) return std::unexpected(Error::at_slot(Kind::PilotMissing, i));
    write_bot_evidence(w, c.bots[i]);
    write_pilot(w, *pilot);
  }
  return {};
}

// Returns both digests or an error, never just one: a failure in either feed drops the local sinks
// and whatever was computed so far.
std::expected<Digests, PowerGridAiAcceptanceError> hash(const World& world, const Run& run,
                                                        const PowerGridAiCheckpoint& checkpoint) {
  Digests out;
  Sha256Sink base;
  if (auto fed = feed_base_state(base, world, run); !fed) return std::unexpected(fed.error());
  // Must be finished before the state is fed, because feed_state writes this digest into its own
  // stream.
  out.base = base.finish();
  Sha256Sink state;
  if (auto fed = feed_state(state, out.base, world, checkpoint); !fed) return std::unexpected(fed.error());
  out.state = state.finish();
  return out;
}

}  // namespace qorv_runtime::checkpoint_hash
