/*
 * Turns the live game runtime into the records and encoded state that the trusted LAN server
 * publishes. `observe` must come first: it remembers the runtime and copies new launches, impacts
 * and detonations into journals. `capture` then takes a replication snapshot, converts and maps
 * it, and calls `capture_strategic`, which does the same for the match and encodes the result.
 * Intermediate and final values live in `Buffers`, and the returned publication points into them,
 * so a later capture overwrites what an earlier one handed out. Along the way, unsigned runtime
 * numbers are capped to fit the signed or narrower published fields instead of wrapping.
 */
#include "qorv_server/trusted_lan/runtime_publication.h"

#include <algorithm>
#include <limits>
#include <string>

#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime/weapon_worlds/guided_weapon_world.h"
#include "qorv_runtime/weapon_worlds/plasma_weapon_world.h"
#include "qorv_runtime/weapon_worlds/sustained_beam_world.h"
#include "qorv_simulation/power_grid_match.h"
#include "veva_varu/panic.h"

namespace qorv_server::trusted_lan {

namespace {

using Error = TrustedLanSnapshotPublisherError;
using Kind = TrustedLanSnapshotPublisherErrorKind;
using qorv_protocol::ReplicatedTeam;

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int32_t kI32Max = std::numeric_limits<std::int32_t>::max();

// Saturates instead of casting directly, since a value above the signed maximum would otherwise
// come out negative.
std::int64_t signed64(std::uint64_t value) { return static_cast<std::int64_t>(std::min<std::uint64_t>(value, kI64Max)); }
// Same saturation for 32 bits: 3,000,000,000 becomes 2,147,483,647, not a negative number.
std::int32_t signed32(std::uint64_t value) { return static_cast<std::int32_t>(std::min<std::uint64_t>(value, kI32Max)); }

ReplicatedTeam replicated(qorv_simulation::Team team) {
  switch (team) {
    case qorv_simulation::Team::A: return ReplicatedTeam::A;
    case qorv_simulation::Team::B: return ReplicatedTeam::B;
    case qorv_simulation::Team::None: break;
  }
  // Reached for `None` and for a value outside the enumeration, so an unexpected team is published
  // as no team.
  return ReplicatedTeam::None;
}

// --- Journals ---

PlasmaLaunchRecord journal_record(const qorv_runtime::PlasmaLaunchEvent& event) {
  // The charge is taken from the shot, and of the muzzle just the position is kept.
  return {.event_sequence = event.event_sequence,
          .server_tick = signed64(event.server_tick),
          .player_id = event.player_id,
          .source = static_cast<std::uint8_t>(event.source),
          .projectile_id = event.projectile_id,
          .charge_permille = event.shot.charge_permille,
          .muzzle = event.muzzle.position};
}

GuidedLaunchRecord journal_record(const qorv_runtime::GuidedLaunchEvent& event) {
  return {.sequence = event.event_sequence,
          .tick = signed64(event.server_tick),
          .pool_index = event.projectile_id,
          .owner = event.player_slot,
          .payload = static_cast<std::uint8_t>(event.payload),
          .position = event.position,
          .target = event.target_player_slot};
}

// The target kind decides which field carries the target's number: players and hangars use
// `target_byte`, towers and relay shields use `target_index`, and deployables and the arena record
// the kind alone. A reader must therefore look at `target` before reading either number.
PlasmaImpactRecord journal_record(const qorv_runtime::PlasmaImpactEvent& event) {
  using Target = qorv_runtime::PlasmaImpactTarget::Kind;
  PlasmaImpactRecord record;
  record.event_sequence = event.event_sequence;
  record.projectile_id = event.projectile_id;
  record.owner_player_id = event.owner_player_id;
  record.source = static_cast<std::uint8_t>(event.source);
  switch (event.target.kind) {
    case Target::Player:
      record.target = PlasmaImpactTarget::Player;
      // Capped before narrowing, so 300 becomes 255; a plain cast would give 44 and name a
      // different player.
      record.target_byte = static_cast<std::uint8_t>(std::min<std::uint64_t>(event.target.value, 255));
      break;
    case Target::StrategicTower:
      record.target = PlasmaImpactTarget::StrategicTower;
      record.target_index = static_cast<std::uint16_t>(std::min<std::uint64_t>(event.target.value, 65535));
      break;
    case Target::RelayShield:
      record.target = PlasmaImpactTarget::RelayShield;
      record.target_index = static_cast<std::uint16_t>(std::min<std::uint64_t>(event.target.value, 65535));
      break;
    case Target::Hangar:
      record.target = PlasmaImpactTarget::Hangar;
      record.target_byte = static_cast<std::uint8_t>(std::min<std::uint64_t>(event.target.value, 255));
      break;
    case Target::Deployable: record.target = PlasmaImpactTarget::Deployable; break;
    case Target::Arena: record.target = PlasmaImpactTarget::Arena; break;
  }
  switch (event.layer) {
    case qorv_runtime::PlasmaImpactLayer::Shield: record.layer = PlasmaImpactLayer::Shield; break;
    case qorv_runtime::PlasmaImpactLayer::Hull: record.layer = PlasmaImpactLayer::Hull; break;
    case qorv_runtime::PlasmaImpactLayer::Metal: record.layer = PlasmaImpactLayer::Metal; break;
  }
  record.position = event.position;
  record.value = event.shot.charge_permille;
  record.damage_milli = event.shot.damage_milli;
  // Before and after values exist just for impacts that carry a ship hit. The elimination is
  // reduced to whether there was one; its details are not journaled.
  if (const auto& hit = event.ship_impact) {
    record.ship = PlasmaShipHitRecord{hit->match_tick,  hit->shield_before, hit->shield_after,
                                      hit->hull_before, hit->hull_after,    hit->elimination.has_value()};
  }
  return record;
}

GuidedDetonationRecord journal_record(const qorv_runtime::GuidedDetonationRecord& event) {
  return {.sequence = event.sequence,
          .pool_index = event.projectile_id,
          .payload = static_cast<std::uint8_t>(event.payload),
          .position = event.position};
}

// Brings `journal` up to the runtime ring whose next record is
// `runtime_next`: the records numbered since the last copy (at most a ring's
// worth) are copied, a number the runtime no longer holds leaves its slot
// empty. A counter that went back is a new world: the journal starts again.
template <typename Journal, typename Fetch>
void refresh(Journal& journal, std::uint64_t runtime_next, bool new_world, Fetch fetch) {
  // Sequence numbers count from 1, so record n sits in slot (n - 1) % kSlots. A reader of the
  // journal has to use the same formula to find a record.
  constexpr std::uint64_t kSlots = Journal::kSlots;
  if (new_world || runtime_next < journal.next) journal = Journal{};
  // Resuming at `journal.next` avoids copying records again that an earlier pass already stored.
  std::uint64_t from = journal.next;
  // Skips numbers that would be overwritten within this same pass. With 64 slots, `journal.next`
  // at 10 and `runtime_next` at 100, copying starts at 36 and covers 36 to 99, exactly 64 records.
  // Testing `runtime_next > kSlots` first keeps the unsigned subtraction from wrapping while the
  // runtime has produced few records.
  if (runtime_next > kSlots && from < runtime_next - kSlots) from = runtime_next - kSlots;
  for (std::uint64_t sequence = from; sequence < runtime_next; ++sequence) {
    auto& slot = journal.slots[(sequence - 1) % kSlots];
    if (const auto event = fetch(sequence)) {
      slot = journal_record(*event);
    } else {
      // Without the reset, the slot would keep the record numbered kSlots earlier, and it would
      // look like the one that is gone.
      slot.reset();
    }
  }
  // The floor of 1 matches numbering from 1: a stored 0 would make the next pass start at sequence
  // 0, where `sequence - 1` wraps to a huge value.
  journal.next = std::max<std::uint64_t>(runtime_next, 1);
}

// --- Strategic view ---

std::optional<std::string_view> actor_of_handle(const qorv_simulation::PowerGridMatch& match, std::uint8_t handle) {
  // Linear search by handle; the first match wins. The result is a view into the ship's own
  // `actor_id`, so it is valid no longer than that string stays unchanged in the match.
  for (const auto& ship : match.fleet().ships()) {
    if (ship.handle == handle) return std::string_view(ship.actor_id);
  }
  return std::nullopt;
}

// Structure codes are 0 for none, 1 for a relay and 2 for a power core. They are written out by
// hand, so reordering the simulation's enumeration does not alter what is published.
qorv_protocol::StrategicSocketState socket_state(const qorv_simulation::SocketState& socket) {
  qorv_protocol::StrategicSocketState state;
  state.owner = replicated(socket.owner);
  switch (socket.structure) {
    case qorv_simulation::PowerGridStructureKind::Relay: state.structure = 1; break;
    case qorv_simulation::PowerGridStructureKind::PowerCore: state.structure = 2; break;
    case qorv_simulation::PowerGridStructureKind::None: state.structure = 0; break;
  }
  // Permille values top out at 1000, so progress reported as 1005 is published as complete.
  state.construction_permille = std::min<std::uint16_t>(socket.progress_permille, 1000);
  state.health = signed32(socket.hull);
  state.powered = socket.powered;
  state.construction_cooldown = signed32(socket.cooldown_ticks);
  state.shield_active = socket.screened;
  state.shield = signed32(socket.shield);
  state.shield_break_countdown = signed32(socket.collapse_delay_ticks);
  state.shield_recovery_delay = signed32(socket.damage_delay_ticks);
  // Both conditions are needed: a leftover `screened_by` on a socket that is not screened must not
  // be published as a link, and a screened socket may have no screening socket to name.
  if (socket.screened && socket.screened_by) state.downstream = *socket.screened_by;
  return state;
}

// Optional published fields are assigned just when the simulation has a value for them, so an
// unset field means "nothing of the kind" and differs from a real zero.
StrategicShipRecord ship_record(const qorv_runtime::StrategicShipView& view) {
  const auto& ship = view.ship;
  StrategicShipRecord record;
  record.actor = view.actor;
  auto& values = record.values;
  values.team = replicated(ship.team);
  // The match keeps ships on a plane, so its second coordinate, `y`, is the published `z`.
  values.x = ship.position.x;
  values.z = ship.position.y;
  values.energy = signed32(ship.energy);
  values.alive = ship.active;
  values.respawn_countdown = signed32(ship.respawn_countdown);
  // Bounded by both arrays, so differing cell counts cannot read or write out of range; surplus
  // cells on the simulation's side are dropped.
  for (std::size_t cell = 0; cell < values.ordnance_cells.size() && cell < ship.cells.size(); ++cell) {
    values.ordnance_cells[cell] = signed32(ship.cells[cell]);
  }
  values.energy_service = std::min<std::uint8_t>(ship.service_state, 3);
  values.reserved_energy = signed32(ship.reserved_energy);
  // These six fields describe a launch that is currently reserved and are filled together, so they
  // are present or absent as a group. The last reservation and last launch below are separate and
  // can outlive it.
  if (const auto& launch = ship.guided_launch) {
    values.reserved_cell = launch->cell_index;
    values.launch_payload = static_cast<std::uint8_t>(launch->payload);
    values.reservation_sequence = signed64(launch->sequence);
    values.reservation_tick = signed64(launch->requested_tick);
    values.commit_tick = signed64(launch->commit_tick);
    values.expiry_tick = signed64(launch->expiry_tick);
  }
  // Sequence 0 stands for "none yet" and leaves the field unset; the first real reservation is 1.
  // The flare sequence below follows the same rule.
  if (ship.guided_sequence != 0) values.last_reservation = signed64(ship.guided_sequence);
  if (ship.last_guided_launch_tick) values.last_launch_tick = signed64(*ship.last_guided_launch_tick);
  if (ship.flare_sequence != 0) values.last_flare = signed64(ship.flare_sequence);
  if (ship.last_decoy_flare_tick) values.last_flare_tick = signed64(*ship.last_decoy_flare_tick);
  if (const auto& flare = ship.active_flare) {
    values.flare_on_record = signed64(flare->sequence);
    values.flare_expiry = signed64(flare->end_tick);
  }
  // Three outcomes: unset when the view has no field reading, otherwise true for a positive
  // reading and false for zero or less.
  if (view.friendly_field) record.friendly_field = view.friendly_field->field > 0;

  // The operator's last deployable request: none, refused (with its
  // reason), placed (replacing another or not) or withdrawn. An accepted
  // request that names no deployable has nothing to show and is left out.
  if (const auto& request = view.deployable_request) {
    // Set before the outcome is sorted out, so the revision is present even for a request that
    // ends up without a code.
    record.control_sequence = request->revision;
    if (request->refusal) {
      // Codes are -1 for refused, 0 for placed, 1 for placed with another deployable named, and 2
      // for withdrawn. The refusal is tested first, so a refused cancellation reports -1 and its
      // reason, not 2.
      record.control_code = -1;
      record.control_reason = static_cast<std::uint8_t>(*request->refusal);
    } else if (request->kind == qorv_simulation::OperatorRequestKind::Cancellation) {
      if (request->other && *request->other >= 1) {
        record.control_code = 2;
        record.control_first = signed64(*request->other);
      }
    } else if (request->placement >= 1) {
      // `control_first` is the new deployable and `control_second` the one it replaced. Placing 12
      // in place of 7 gives code 1, first 12, second 7; placing 12 alone gives code 0 and no
      // second id.
      record.control_code = request->other ? 1 : 0;
      record.control_first = request->placement;
      if (request->other && *request->other >= 1) record.control_second = signed64(*request->other);
    }
  }
  return record;
}

// An angle in thousandths of a degree within -180,000..=179,999.
std::int32_t wrapped_yaw(std::int32_t yaw) {
  // Shift by half a turn, take the remainder, shift back. 190,000 becomes 370,000, then 10,000,
  // then -170,000. C++ remainders keep the sign of the dividend, so -200,000 gives -20,000, which
  // needs a full turn added to reach 160,000. The 64-bit sum avoids overflow for yaws near the
  // 32-bit maximum.
  const std::int64_t turned = (std::int64_t{yaw} + 180'000) % 360'000;
  return static_cast<std::int32_t>((turned < 0 ? turned + 360'000 : turned) - 180'000);
}

// Takes the match as well as the view because a ship target is stored as a handle, which has to be
// looked up in the fleet to get the actor published in its place.
StrategicDeployableRecord deployable_record(const qorv_runtime::StrategicDeployableView& view,
                                            const qorv_simulation::PowerGridMatch& match) {
  const auto& d = view.deployable;
  StrategicDeployableRecord record;
  record.operator_actor = view.owner_actor;
  switch (d.target.tag) {
    // A target the match no longer knows is shown as no target.
    case qorv_simulation::DeployableTargetTag::Ship:
      if (const auto actor = actor_of_handle(match, d.target.ship)) record.target = *actor;
      break;
    case qorv_simulation::DeployableTargetTag::Deployable:
      // Ids start at 1, so a deployable target of 0 is left as no target.
      if (d.target.deployable >= 1) record.target = DeployableIdTarget{signed64(d.target.deployable)};
      break;
    case qorv_simulation::DeployableTargetTag::None: break;
  }
  // Index 0 is team A, 1 is team B, and 2 covers a deployable without a team.
  record.team_index = d.team == qorv_simulation::Team::A ? 0 : d.team == qorv_simulation::Team::B ? 1 : 2;
  auto& values = record.values;
  values.id = d.id;
  values.configuration = static_cast<std::uint8_t>(d.configuration);
  values.position = {d.pose.x, d.pose.y, d.pose.z};
  values.yaw = wrapped_yaw(d.pose.yaw);
  values.supporting_node = d.socket;
  values.efficiency = std::min<std::uint16_t>(d.service_permille, 1000);
  values.lifecycle = static_cast<std::uint8_t>(d.phase);
  // Published pause codes: 0 running, 1 unserviced, 2 waiting for clearance.
  switch (d.service_status) {
    case qorv_simulation::DeployableServiceStatus::Serviced: values.pause = 0; break;
    case qorv_simulation::DeployableServiceStatus::Unserviced: values.pause = 1; break;
    case qorv_simulation::DeployableServiceStatus::WaitingForClearance: values.pause = 2; break;
  }
  // Each maximum is raised to at least 1 and its current value is then capped at it, so a reader
  // can divide one by the other and get at most 1. A cost of 0 with progress 5 is published as 1
  // of 1. The maximum has to be computed first, because the line after it reads it. Health and
  // charge below follow the same pattern.
  values.fabrication_required = std::max(1, signed32(d.build_cost_milli));
  values.fabrication = std::min(signed32(d.build_progress_milli), values.fabrication_required);
  values.maximum_health = std::max(1, signed32(d.full_health));
  values.health = std::min(signed32(d.health), values.maximum_health);
  // Counts as solid just once its occupancy has settled; other occupancy states publish false.
  values.collision = d.occupancy == qorv_simulation::DeployableOccupancy::Settled;
  values.commissioning = signed32(d.commission_countdown);
  values.capacity = std::max(1, signed32(d.charge_capacity_milli));
  values.charge = std::min(signed32(d.charge_milli), values.capacity);
  // The weapon's cycle: ticks until the next shot, never above the
  // configuration's shot cooldown.
  values.cadence = signed32(d.shot_cooldown);
  values.aim_yaw = wrapped_yaw(d.aim.yaw);
  // Pitch is clamped, not wrapped like yaw: turning past straight up or down would flip the aim
  // instead of coming round to an equal angle.
  values.aim_pitch = std::clamp(d.aim.pitch, -90'000, 90'000);
  // The field stays unsigned, but is held to the signed 64-bit maximum so that it still fits
  // wherever it is stored as a signed number.
  values.fire_sequence = std::min<std::uint64_t>(d.shot_count, static_cast<std::uint64_t>(kI64Max));
  // The wreck's countdown: 0 while the turret stands, then the ticks until a
  // destroyed or retired slot is freed.
  values.cooldown = signed32(d.release_countdown);
  return record;
}

StrategicDesignationRecord designation_record(const qorv_runtime::StrategicDesignationView& view) {
  const auto& d = view.designation;
  StrategicDesignationRecord record;
  // Without a present designation the record goes back in its default state, whatever the other
  // fields of the view hold.
  if (d.present) {
    if (d.revision > 0) record.values.revision = static_cast<std::uint32_t>(d.revision);
    record.values.tick = signed64(d.tick);
    // The socket number means something just for a socket target, so other target kinds leave
    // `target_socket` unset.
    if (d.target == qorv_simulation::DesignationTargetTag::Socket) record.values.target_socket = d.socket;
    if (view.designator_actor && !view.designator_actor->empty()) record.target = view.designator_actor;
  }
  return record;
}

// `owner` is the team whose home hangar this is. It is used while the view names no holder; once a
// team holds the hangar, that team is published instead.
qorv_protocol::StrategicHangarState hangar_state(const qorv_runtime::StrategicHangarView& view, ReplicatedTeam owner) {
  qorv_protocol::StrategicHangarState state;
  state.health = signed32(view.integrity);
  state.capture_permille = std::min<std::uint16_t>(view.capture_progress_permille, 1000);
  const ReplicatedTeam holder = replicated(view.team);
  state.owner = holder == ReplicatedTeam::None ? owner : holder;
  // The capture's team is read just while a capture is active, so a stale team from an ended
  // attempt is not shown as capturing.
  state.capturing_team = view.capture.active ? replicated(view.capture.team) : ReplicatedTeam::None;
  return state;
}

qorv_protocol::StrategicFinishCause finish_cause(qorv_simulation::MatchEndReason reason) {
  switch (reason) {
    case qorv_simulation::MatchEndReason::HangarCaptured: return qorv_protocol::StrategicFinishCause::HangarCapture;
    case qorv_simulation::MatchEndReason::TimeRanOut: return qorv_protocol::StrategicFinishCause::Timeout;
    case qorv_simulation::MatchEndReason::NotEnded: break;
  }
  // A match still running, or an end reason outside the enumeration, is published as having no
  // cause.
  return qorv_protocol::StrategicFinishCause::None;
}

}  // namespace

// --- Ship entries ---

RuntimeShipEntry publication_ship_entry(const qorv_runtime::RuntimeReplicationSnapshot& captured, std::size_t slot) {
  // `slot` is an index into the captured ships and is not checked here; the caller keeps it below
  // the captured ship count. The player is identified by `player_id`, which need not equal the
  // slot.
  const auto& from = captured.ships[slot];
  const auto& physical = from.physical;
  const auto& pose = physical.transform;
  RuntimeShipEntry entry;
  entry.player_id = from.player_index;
  entry.active = physical.active;
  entry.position = {pose.position.x, pose.position.y, pose.position.z};
  entry.rotation = {pose.orientation.w, pose.orientation.x, pose.orientation.y, pose.orientation.z};
  entry.velocity = {pose.linear_velocity.x, pose.linear_velocity.y, pose.linear_velocity.z};
  entry.shield = physical.shield;
  entry.armor = physical.armor;
  entry.energy = from.fleet.energy;
  entry.energy_capacity = from.energy_capacity;
  // An impact sequence of 0 means no collision so far and leaves the impact unset. A reader can
  // tell a new impact from a repeated one by the changed sequence.
  if (physical.collision_impact_sequence != 0) {
    entry.collision_impact =
        RuntimeCollisionImpact{signed32(physical.collision_impact_sequence), physical.collision_impulse_velocity};
  }
  entry.cannon_pitch_radians = from.plasma.cannon_pitch_radians;
  entry.beam_length = from.beam.length;
  entry.beam_permille = std::min<std::uint16_t>(from.beam.ramp_permille, 1000);
  // Charging state and charge are published just while plasma is the primary weapon, so a charge
  // left over after switching weapons does not show. The cannon pitch and beam values above are
  // copied in either mode.
  if (from.primary_weapon == qorv_simulation::PrimaryWeaponMode::Plasma) {
    entry.plasma_state = from.plasma.charge.charging;
    entry.plasma_charge_permille = std::min<std::uint16_t>(from.plasma.transition.charge_permille, 1000);
  }
  entry.combat_counters = {from.combat.eliminations, from.combat.deaths, from.combat.team_kills,
                           from.combat.self_destructions, from.combat.discipline_penalty_points};
  entry.materialization_elapsed_ticks = physical.materialization_elapsed_ticks;
  entry.materialization_queued = physical.materialization_queued;
  // True once the ship has a recorded input tick, however old that tick is.
  entry.control_flag = from.last_input_tick.has_value();
  entry.beam_flag_1 = (from.beam.flags & qorv_runtime::kBeamEmitting) != 0;
  entry.beam_flag_2 = from.beam.has_contact;
  // Despite its name, this carries the id of the player the beam touches, and it is meaningful
  // just when `beam_flag_2` is set.
  if (from.beam.has_contact) entry.beam_count = from.beam.contact_player_id;
  entry.flight_flag = physical.flight.boost_active;
  for (std::size_t cell = 0; cell < entry.cell_charge.size() && cell < from.fleet.cells.size(); ++cell) {
    entry.cell_charge[cell] = from.fleet.cells[cell];
  }
  entry.cell_capacity = from.ordnance_capacity;
  entry.ordnance_energy = from.fleet.reserved_energy;
  // Holds at 63 instead of wrapping: a sequence of 100 is published as 63, so past that point the
  // value no longer tells one launch from the next.
  entry.ordnance_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(from.fleet.guided_sequence, 63));
  if (from.fleet.guided_launch) entry.guided_payload = static_cast<std::uint8_t>(from.fleet.guided_launch->payload);
  if (from.guided.last_rejection) {
    // Shifted up by one so that a reason with enumerator value 0 is published as 1. A reader
    // subtracts one to get the reason back.
    entry.ordnance_code = static_cast<std::uint8_t>(static_cast<std::uint8_t>(*from.guided.last_rejection) + 1);
  }
  return entry;
}

void publication_snapshot(const qorv_runtime::RuntimeReplicationSnapshot& captured, RuntimeReplicationSnapshot& out) {
  // `out` is reused between captures and is not cleared. Entries beyond the new ship and
  // projectile counts keep old contents, so readers have to stop at the counts.
  out.tick = signed64(captured.tick);
  // Ships beyond the published maximum are dropped from the end; the loop below runs on the capped
  // count, not the captured one.
  out.ship_count = static_cast<std::uint8_t>(std::min<std::size_t>(captured.ship_count, RuntimeReplicationSnapshot::kMaxShips));
  for (std::size_t k = 0; k < out.ship_count; ++k) out.ships[k] = publication_ship_entry(captured, k);
  out.projectile_count = captured.projectile_count;
  for (std::size_t k = 0; k < captured.projectile_count; ++k) {
    const auto& from = captured.projectiles[k];
    auto& to = out.projectiles[k];
    to.position = from.position;
    to.velocity = from.velocity;
    to.charge_permille = from.charge_permille;
    to.pool_index = from.pool_index;
    to.kind = static_cast<std::uint8_t>(from.kind);
    to.owner_present = from.owner_known;
    to.owner = from.owner;
    to.state = from.state;
  }
}

// --- The source ---

struct RuntimePublicationSource::Buffers {
  // The journals build up across `observe` calls, whereas the members below are rewritten by
  // captures.
  PlasmaLaunchJournal plasma_launches;
  GuidedLaunchJournal guided_launches;
  PlasmaImpactJournal plasma_impacts;
  GuidedDetonationJournal guided_detonations;

  // Three stages of one capture: the runtime's own snapshot, its conversion to this namespace's
  // type, and the mapped form whose world and projectile frames are handed out by pointer.
  qorv_runtime::RuntimeReplicationSnapshot captured;
  RuntimeReplicationSnapshot snapshot;
  std::optional<MappedRuntimeSnapshot> mapped;

  // Backing storage for the spans given to the strategic mapping. The fixed sizes are the
  // protocol's limits, which is why `capture_strategic` checks its counts against them before
  // writing.
  std::array<qorv_protocol::StrategicSocketState, qorv_protocol::StrategicState::kMaxSockets> sockets{};
  std::array<bool, qorv_protocol::StrategicState::kMaxEdges> edges{};
  std::array<StrategicShipRecord, qorv_protocol::StrategicState::kMaxShips> ships{};
  std::array<StrategicDeployableRecord, qorv_protocol::StrategicState::kMaxDeployables> deployables{};
  std::optional<MappedStrategicSnapshot> strategic;
  std::optional<qorv_protocol::EncodedStrategicState> encoded;
};

RuntimePublicationSource::RuntimePublicationSource() : buffers_(std::make_unique<Buffers>()) {}
RuntimePublicationSource::~RuntimePublicationSource() = default;
// Moving hands over the buffers by pointer, so publications and journals obtained earlier stay
// valid and now belong to the new owner. The source moved from has no buffers left and must not be
// observed or captured again.
RuntimePublicationSource::RuntimePublicationSource(RuntimePublicationSource&&) noexcept = default;
RuntimePublicationSource& RuntimePublicationSource::operator=(RuntimePublicationSource&&) noexcept = default;

void RuntimePublicationSource::observe(const qorv_runtime::QorvRuntime& runtime) {
  // Kept as a plain pointer with no ownership: the runtime has to outlive later calls to `tick`,
  // `projectile_journals` and the captures.
  runtime_ = &runtime;
  Buffers& b = *buffers_;
  const auto* plasma = runtime.plasma_world();
  // A different world object restarts its journals even if its counter is already past the old
  // one, a case `refresh` cannot detect from the numbers. A missing world is remembered as null,
  // so whichever world comes next also counts as new.
  const bool new_plasma = plasma != plasma_world_;
  plasma_world_ = plasma;
  // With no world the old journal stays in the buffer untouched; `projectile_journals` withholds
  // it while the remembered pointer is null.
  if (plasma != nullptr) {
    refresh(b.plasma_launches, plasma->next_launch_sequence(), new_plasma,
            [plasma](std::uint64_t n) { return plasma->launch(n); });
    refresh(b.plasma_impacts, plasma->next_impact_sequence(), new_plasma,
            [plasma](std::uint64_t n) { return plasma->impact(n); });
  }
  const auto* guided = runtime.guided_world();
  const bool new_guided = guided != guided_world_;
  guided_world_ = guided;
  if (guided != nullptr) {
    refresh(b.guided_launches, guided->next_launch_sequence(), new_guided,
            [guided](std::uint64_t n) { return guided->launch(n); });
    refresh(b.guided_detonations, guided->next_detonation_sequence(), new_guided,
            [guided](std::uint64_t n) { return guided->detonation(n); });
  }
}

// Reports 0 until a runtime has been observed, where the captures would panic.
std::uint64_t RuntimePublicationSource::tick() const { return runtime_ != nullptr ? runtime_->tick() : 0; }

RuntimeProjectileJournals RuntimePublicationSource::projectile_journals() const {
  RuntimeProjectileJournals journals;
  if (runtime_ == nullptr) return journals;
  journals.arena_epoch = runtime_->arena_epoch();
  // Journal contents date from the last `observe`, while the arena epoch above is read from the
  // runtime now. Observing just before this call keeps the two in step. The pointers refer to the
  // source's own buffers.
  if (plasma_world_ != nullptr) {
    journals.plasma_launches = &buffers_->plasma_launches;
    journals.plasma_impacts = &buffers_->plasma_impacts;
  }
  if (guided_world_ != nullptr) {
    journals.guided_launches = &buffers_->guided_launches;
    journals.guided_detonations = &buffers_->guided_detonations;
  }
  return journals;
}

std::expected<TrustedLanPublication, Error> RuntimePublicationSource::capture() {
  // Capturing before the first `observe` is a programming error, not a runtime condition, so it
  // panics instead of returning an error. The journals are not refreshed here; that is left to
  // `observe`.
  if (runtime_ == nullptr) veva_varu::panic("a publication source captures the runtime it observed");
  const qorv_runtime::QorvRuntime& runtime = *runtime_;
  Buffers& b = *buffers_;

  auto captured = runtime.capture_replication_snapshot();
  if (!captured) return std::unexpected(Error{Kind::ReplicationSnapshot, qorv_runtime::message(captured.error())});
  b.captured = *captured;
  publication_snapshot(b.captured, b.snapshot);
  auto mapped = MappedRuntimeSnapshot::try_from_runtime(b.snapshot);
  if (!mapped) {
    std::array<char, 64> text{};
    // The message is copied into a string because `text` is local to this block and the error
    // outlives it.
    return std::unexpected(Error{Kind::RuntimeMapping, std::string(message(mapped.error(), text))});
  }
  // From here on, a publication returned earlier already shows the new world, even if the
  // strategic step below fails and this call returns an error.
  b.mapped = *mapped;

  const auto strategic = capture_strategic();
  if (!strategic) return std::unexpected(strategic.error());
  // World, frames and encoded state are borrowed from the buffers. A caller that needs them past
  // the next capture must copy them.
  return TrustedLanPublication{
      .world = &b.mapped->world,
      .projectile_frames = std::span(b.mapped->projectile_frames.data(), b.mapped->projectile_chunk_count),
      .strategic = strategic->encoded,
      .strategic_sequence = strategic->sequence,
      .strategic_tick = strategic->tick,
      .arena_epoch = signed64(runtime.arena_epoch()),
  };
}

std::expected<CapturedStrategicState, Error> RuntimePublicationSource::capture_strategic() {
  // Repeats the check in `capture` because this method can also be called directly, to refresh the
  // strategic state without a physical snapshot.
  if (runtime_ == nullptr) veva_varu::panic("a publication source captures the runtime it observed");
  const qorv_runtime::QorvRuntime& runtime = *runtime_;
  Buffers& b = *buffers_;

  // The strategic view of the match, copied into the mapping's records.
  const auto view = runtime.strategic_view();
  std::optional<RuntimeStrategicReplicationSnapshot> strategic_view;
  if (view) {
    const auto& match = view->match();
    const auto& network = match.network();
    const auto digest = hex(view->arena_digest());
    // The digest is passed on as hexadecimal text and validated by the protocol type. A rejected
    // digest ends the capture before any strategic buffer is changed.
    const auto arena_digest = qorv_protocol::Sha256Digest::try_new(std::string_view(digest.data(), digest.size()));
    if (!arena_digest) {
      return std::unexpected(Error{Kind::StrategicMapping, message(StrategicSnapshotMappingError{
                                                               StrategicSnapshotMappingErrorKind::RulesetIdentity})});
    }
    const auto sockets = network.sockets();
    const auto edges = network.live_edges();
    const auto ships = match.fleet().ships();
    std::size_t deployables = 0;
    // Slots can be empty, so occupied ones are counted. That count, not the number of slots,
    // bounds the loop below and the size of the published span.
    for (const auto& slot : match.deployables().slots()) deployables += slot.occupied() ? 1 : 0;
    // All four counts are checked before the first write, so too large a match is refused whole
    // instead of being cut short or overrunning the arrays.
    if (sockets.size() > b.sockets.size() || edges.size() > b.edges.size() || ships.size() > b.ships.size() ||
        deployables > b.deployables.size()) {
      return std::unexpected(Error{Kind::StrategicMapping, message(StrategicSnapshotMappingError{
                                                               StrategicSnapshotMappingErrorKind::Capacity})});
    }
    for (std::size_t i = 0; i < sockets.size(); ++i) b.sockets[i] = socket_state(sockets[i]);
    for (std::size_t i = 0; i < edges.size(); ++i) b.edges[i] = edges[i] != 0;
    for (std::size_t i = 0; i < ships.size(); ++i) {
      const auto ship = view->ship(i);
      // A ship the fleet lists but the view cannot supply fails the capture; skipping it would
      // shift later ships to the wrong index.
      if (!ship) {
        return std::unexpected(Error{Kind::StrategicMapping, message(StrategicSnapshotMappingError{
                                                                 StrategicSnapshotMappingErrorKind::MissingShip})});
      }
      b.ships[i] = ship_record(*ship);
    }
    for (std::size_t i = 0; i < deployables; ++i) {
      const auto deployable = view->deployable(i);
      if (!deployable) {
        return std::unexpected(Error{Kind::StrategicMapping,
                                     message(StrategicSnapshotMappingError{
                                         StrategicSnapshotMappingErrorKind::MissingDeployable})});
      }
      b.deployables[i] = deployable_record(*deployable, match);
    }
    // The spans cover just the front part filled in this pass. Records left behind them by a
    // larger earlier match are not passed on.
    RuntimeStrategicReplicationSnapshot out{.sockets = std::span(b.sockets.data(), sockets.size()),
                                            .edges = std::span(b.edges.data(), edges.size()),
                                            .ships = std::span(b.ships.data(), ships.size()),
                                            .deployables = std::span(b.deployables.data(), deployables),
                                            .arena_digest = *arena_digest};
    // Team A's home hangar first, then team B's: the arena's sides as the
    // match assigned them (a captured hangar keeps its place).
    std::array<std::optional<qorv_runtime::StrategicHangarView>, 2> hangars{view->hangar(0), view->hangar(1)};
    const bool swapped = network.side_assignment() == qorv_simulation::SideAssignment::Swapped;
    for (std::size_t team = 0; team < 2; ++team) {
      // With sides swapped, team A (index 0) reads arena hangar 1 and team B reads hangar 0;
      // otherwise the indices match.
      const auto& hangar = hangars[swapped ? 1 - team : team];
      const ReplicatedTeam owner = team == 0 ? ReplicatedTeam::A : ReplicatedTeam::B;
      // A side without a hangar view is published with zeros and its home team as owner, so both
      // entries are filled either way.
      out.hangars[team] = hangar ? hangar_state(*hangar, owner) : qorv_protocol::StrategicHangarState{0, 0, owner};
    }
    for (std::size_t team = 0; team < 2; ++team) {
      if (const auto designation = view->designation(team)) out.designations[team] = designation_record(*designation);
    }
    out.tick = match.tick();
    out.command_sequence = match.last_sequence();
    const auto& outcome = match.outcome();
    out.finished = outcome.complete;
    out.winner = replicated(outcome.winner);
    out.finish_cause = finish_cause(outcome.end_reason);
    out.capturing_victor = replicated(outcome.captured_by);
    out.team_counters = {signed64(match.team_scores()[0]), signed64(match.team_scores()[1])};
    // Borrowed from the view, so `out` and the copy in `strategic_view` are usable just while this
    // call runs.
    out.match = &match;
    strategic_view.emplace(out);
  }
  // Without a strategic view the mapping receives a null pointer plus whether an arena exists, so
  // it can tell a missing match in a loaded arena from no arena at all.
  const StrategicRuntimeSource strategic_source{runtime.arena() != nullptr,
                                                strategic_view ? &*strategic_view : nullptr};
  auto strategic = MappedStrategicSnapshot::try_from_runtime(strategic_source);
  if (!strategic) return std::unexpected(Error{Kind::StrategicMapping, message(strategic.error())});
  b.strategic = std::move(*strategic);
  auto encoded = qorv_protocol::StrategicStateCodec::encode_for_publication(b.strategic->state);
  if (!encoded) return std::unexpected(Error{Kind::Codec, qorv_protocol::message(encoded.error())});
  b.encoded = encoded->encoded;
  // Remembered just after encoding succeeds, so a failed capture leaves the level of the last good
  // one in place.
  strategic_level_ = encoded->level;
  // The sequence is the match epoch, so it identifies the match and not the individual capture;
  // the tick orders captures within it. The tick is read from the mapped state, which keeps it in
  // agreement with the encoded content.
  return CapturedStrategicState{.encoded = &*b.encoded,
                                .sequence = signed64(runtime.match_epoch()),
                                .tick = signed64(b.strategic->state.tick())};
}

}  // namespace qorv_server::trusted_lan
