/*
 * Carries the runtime's ticks and the pilots' controls into the power grid match.
 * advance_strategic_tick adds up the tick rate until a match step is due, then works out which
 * deployables are clear of ships and hands that list to the match with the step.
 * advance_operator_strategic_controls goes over the control slots in three passes: designations,
 * power nodes, then deployable requests. Its passes share the match, so a later one sees what an
 * earlier one changed. Answers to power node and deployable requests are kept in records by slot,
 * while a designation that is not taken up leaves no trace here.
 */
#include "qorv_runtime/runtime_update.h"

#include <cmath>
#include <limits>
#include <optional>

#include "qorv_arena_data/prepared_arena.h"
#include "qorv_runtime/deployable_control_world.h"
#include "qorv_runtime/physical_ship_sweep/compound_contact.h"
#include "qorv_runtime/physical_ship_world/world.h"
#include "qorv_runtime/player_control_world.h"
#include "qorv_runtime/relay_construction.h"
#include "veva_varu/numeric.h"
#include "veva_varu/panic.h"

namespace qorv_runtime {
namespace {

namespace cc = physical_ship_sweep::compound_contact;
using qorv_protocol::TacticalDesignationRequest;
using qorv_simulation::DeployableControlAction;
using qorv_simulation::PlacementRejection;
using qorv_simulation::PowerGridMatch;
using qorv_simulation::ShipSnapshot;
using veva_varu::numeric::i128_to_f32;
using veva_varu::numeric::u32_to_f32;

// The accumulated rate that one match step costs. At a rate of 20 the sum runs 20, 40, 60, so
// every third call steps the match.
constexpr std::uint32_t kStrategicThreshold = 60;

// The ships that can stand in a deployable's way: present, active, intact
// and settled, in slot order, from the first entry of `out` on.
std::size_t collect_ship_compounds(const physical_ship_world::AuthoritativePhysicalShipWorld& world,
                                   cc::LazyCompounds<kRosterSlots>& out) {
  // Entries are packed without gaps: if only slots 0 and 3 qualify, they fill entries 0 and 1. An
  // index into `out` is therefore not a roster slot.
  std::size_t count = 0;
  for (const auto& slot : world.ships) {
    // The armor test is written as a negation so that a value that is not a number also leaves the
    // ship out.
    if (!slot || !slot->active || !(slot->armor > 0.0f) ||
        slot->materialization_elapsed_ticks < physical_ship_world::kMaterializationHoldTicks) {
      continue;
    }
    // With no hull boxes a ship would have no shape to test against, so this stops the program
    // instead of going on. An empty profile is accepted as long as no ship passes the filter
    // above.
    if (world.profile.hull_boxes.empty())
      veva_varu::panic("materialized roster frame has an admitted collision profile");
    out.build(count++, [&] { return cc::oriented_compound(world.profile.hull_boxes, slot->transform); });
  }
  return count;
}

// Whether the deployable of `snapshot` with a box of `half` extents is clear
// of every compound; a pose that is not finite or not a unit rotation is not.
bool deployable_clear(const qorv_simulation::DeployableSnapshot& snapshot, const cc::Vector3& half,
                      const cc::LazyCompounds<kRosterSlots>& ships, std::size_t ship_count) {
  // Snapshot poses are whole thousandths, of a metre for position and of a degree for yaw: a yaw
  // of 90000 is 90 degrees, about 1.5708 radians. The box is placed by its centre, so y is raised
  // by half[1] to rest its bottom face at the snapshot's height.
  const float x = i128_to_f32(snapshot.pose.x) / 1000.0f;
  const float y = i128_to_f32(snapshot.pose.y) / 1000.0f + half[1];
  const float z = i128_to_f32(snapshot.pose.z) / 1000.0f;
  const float yaw = i128_to_f32(snapshot.pose.yaw) / 1000.0f * 0.017453292f;
  const float s = std::sin(yaw / 2.0f);
  const float c = std::cos(yaw / 2.0f);
  // This is the squared length of the rotation, 1 apart from rounding. The finite tests are needed
  // beside the range test, because both range comparisons are false for a value that is not a
  // number.
  const float length = s * s + c * c;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !std::isfinite(s) || !std::isfinite(c) ||
      length < 0.999f || length > 1.001f) {
    return false;
  }
  qorv_host_api::PhysicsTransform pose;
  pose.position = {x, y, z};
  // Yaw turns about the vertical axis, so only the scalar part and the y part are set, from half
  // the angle.
  pose.orientation = {c, 0.0f, s, 0.0f};
  const cc::CollisionBox box{{0.0f, 0.0f, 0.0f}, half};
  const cc::PreparedCompound deployable = cc::oriented_compound(std::span(&box, 1), pose);
  // Only the first `ship_count` entries were built, so the loop must not run over the whole roster
  // size.
  for (std::size_t i = 0; i < ship_count; ++i) {
    if (ships[i].overlaps(deployable)) return false;
  }
  return true;
}

// A deployable request record the runtime answers itself.
DeployableRequestRecord refused(qorv_simulation::OperatorRequestKind kind, PlacementRejection code,
                                std::uint32_t revision) {
  // Fields not set here keep the record's defaults, so nothing from an earlier request shows
  // through.
  DeployableRequestRecord record;
  record.kind = kind;
  record.refusal = code;
  record.revision = revision;
  return record;
}

void designate(const qorv_protocol::ControlState& controls, const ShipSnapshot& ship, PowerGridMatch& match) {
  const TacticalDesignationRequest& request = controls.tactical_designation;
  // The match takes a signed 32-bit revision. A larger one would turn negative in the cast, so the
  // request is dropped.
  if (request.revision > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return;
  const bool socket = request.kind == TacticalDesignationRequest::Kind::Socket;
  // A socket number too large for the index type would be cut down to some other socket, so it is
  // dropped as well.
  if (socket && request.socket > std::numeric_limits<qorv_simulation::SocketIndex>::max()) return;
  (void)match.request_tactical_designation(ship.actor_id, ship.team, socket,
                                           socket ? static_cast<qorv_simulation::SocketIndex>(request.socket) : 0,
                                           static_cast<std::int32_t>(request.revision));
}

// The nearest socket the ship's team can raise a power node on: empty, not a
// hangar root, beside an operational socket of the team, within the
// construction reach; the lower index on a tie.
std::optional<qorv_simulation::SocketIndex> eligible_socket(const PowerGridMatch& match, const ShipSnapshot& ship) {
  // The specs hold where sockets are and what kind they are, and the states hold who owns them.
  // Both are read with the same index, and the loop stops at the shorter of the two.
  const auto& network = match.network();
  const auto& topology = network.topology();
  const auto specs = topology.sockets();
  const auto states = network.sockets();
  const std::int64_t reach = match.rules().socket_command_radius;
  std::optional<qorv_simulation::SocketIndex> best;
  std::int64_t best_distance = 0;
  for (std::size_t i = 0; i < specs.size() && i < states.size(); ++i) {
    if (specs[i].kind == qorv_simulation::PowerGridSocketKind::HangarRoot) continue;
    if (states[i].owner != qorv_simulation::Team::None ||
        states[i].structure != qorv_simulation::PowerGridStructureKind::None) {
      continue;
    }
    const auto index = static_cast<qorv_simulation::SocketIndex>(i);
    // One operational neighbour of the ship's own team is enough. A neighbour that is owned but
    // not operational does not count.
    bool linked = false;
    for (const auto edge : topology.adjacency(index)) {
      const auto& other = states[topology.other_end(edge, index)];
      if (other.owner == ship.team && other.operational()) {
        linked = true;
        break;
      }
    }
    if (!linked) continue;
    // Socket positions are planar, so their y is measured against the ship's z and height plays no
    // part.
    const std::int64_t dx = std::int64_t{specs[i].position.x} - ship.position.x;
    const std::int64_t dz = std::int64_t{specs[i].position.y} - ship.position.y;
    // Squared distances in 64 bits avoid a root and leave room for the products: offsets of 30000
    // and 40000 give 2,500,000,000, which is already past a signed 32-bit value. A socket exactly
    // at the reach still qualifies.
    const std::int64_t distance = dx * dx + dz * dz;
    if (distance > reach * reach) continue;
    if (!best || distance < best_distance) {
      best = index;
      best_distance = distance;
    }
  }
  return best;
}

// Makes one construction attempt and leaves its result in `record`. The old rejection and socket
// are cleared first, so the record describes this attempt alone. The attempt counter goes from its
// largest value back to 1, so after an attempt it is not 0.
void raise_power_node(const PlayerControlState& slot, PowerGridMatch& match, RelayConstructionRecord& record) {
  record.attempts = record.attempts == std::numeric_limits<std::uint64_t>::max() ? 1 : record.attempts + 1;
  record.rejection.reset();
  record.socket = 0;
  // An unbound slot, a handle without a ship and a ship with no eligible socket all end as
  // kRelayUnavailable, and no command reaches the match.
  const auto ship = slot.bound ? match.fleet().ship_by_handle(slot.fleet_handle) : std::nullopt;
  const auto socket = ship ? eligible_socket(match, *ship) : std::nullopt;
  if (!socket) {
    record.result_code = kRelayUnavailable;
    return;
  }
  record.socket = *socket;
  qorv_simulation::MatchCommand command;
  command.actor = ship->actor_id;
  command.sequence = match.next_sequence();
  command.kind = qorv_simulation::MatchCommandKind::BeginConstruction;
  command.structure = qorv_simulation::PowerGridStructureKind::Relay;
  command.socket = *socket;
  command.team = ship->team;
  const auto outcome = match.apply(command);
  if (!outcome) {
    // A refusal stores the error kind as a number in the field that otherwise holds the kRelay
    // codes. `rejection` is set only on this path and tells the two apart.
    record.result_code = static_cast<std::int64_t>(outcome.error().kind);
    record.rejection = outcome.error();
  } else {
    record.result_code = std::holds_alternative<qorv_simulation::ConstructionStarted>(*outcome)
                             ? kRelayStarted
                             : kRelayAcceptedOtherwise;
  }
}

}  // namespace

// Lists each standing deployable with whether its box is clear of ships. The count is reset before
// anything can return, so an early return leaves an empty list and not the one from the last step.
// A deployable that yields no snapshot gets no entry, which differs from an entry marked as not
// clear.
void build_deployable_collisions(const PowerGridMatch& match,
                                 const physical_ship_world::AuthoritativePhysicalShipWorld* world,
                                 DeployableCollisionList& collisions) {
  collisions.count = 0;
  if (world == nullptr) return;
  // Only the entries collect_ship_compounds fills are ever built.
  cc::LazyCompounds<kRosterSlots> compounds;
  const std::size_t ships = collect_ship_compounds(*world, compounds);
  const auto& tuning = match.deployables().tuning();
  const cc::Vector3 half{u32_to_f32(tuning.footprint_half_width_mm) / 1000.0f,
                         u32_to_f32(tuning.footprint_height_mm) / 1000.0f,
                         u32_to_f32(tuning.footprint_half_depth_mm) / 1000.0f};
  // A footprint that is zero or not finite in any direction cannot form a box, so no deployable is
  // listed.
  for (const float h : half) {
    if (!std::isfinite(h) || !(h > 0.0f)) return;
  }
  for (const auto& slot : match.deployables().slots()) {
    if (!slot.occupied() || qorv_simulation::is_down(slot.phase)) continue;
    const auto snapshot = slot.snapshot(tuning);
    if (!snapshot) continue;
    const bool clear = deployable_clear(*snapshot, half, compounds, ships);
    collisions.entries[collisions.count++] = {snapshot->id, clear};
  }
}

// Makes at most one match step per call and carries the remainder. At a rate of 25 the sum runs
// 25, 50, 75; the third call steps and keeps 15. While inactive or without a match, `state` stays
// as it is.
std::expected<void, RuntimeError> advance_strategic_tick(
    bool active, std::uint32_t rate, std::uint32_t& state, PowerGridMatch* match,
    const physical_ship_world::AuthoritativePhysicalShipWorld* world, DeployableCollisionList& collisions) {
  if (!active || match == nullptr) return {};
  // The sum is formed in 64 bits so that an overflow can be seen and reported instead of wrapping
  // to a small value.
  const std::uint64_t sum = std::uint64_t{rate} + state;
  if (sum > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(RuntimeError::of(qorv_simulation::MatchTickError::TimelineOverflow));
  }
  if (sum < kStrategicThreshold) {
    state = static_cast<std::uint32_t>(sum);
    return {};
  }
  // Built only when a step is due, from the ships' current transforms, so the match gets
  // clearances that fit this step.
  build_deployable_collisions(*match, world, collisions);
  if (auto r = match->advance_tick_with_deployable_collisions(collisions.view()); !r) {
    return std::unexpected(RuntimeError::of(r.error()));
  }
  // Written after the match has advanced. If the step fails, `state` keeps its old value and the
  // step is still due on the next call.
  state = static_cast<std::uint32_t>(sum - kStrategicThreshold);
  return {};
}

void advance_operator_strategic_controls(bool active, const AuthoritativePlayerControlWorld* controls,
                                         PowerGridMatch* match, AuthoritativeRelayConstructionWorld& relay,
                                         AuthoritativeDeployableControlWorld* deployable_control,
                                         const qorv_arena_data::PreparedArenaData* arena) {
  if (controls == nullptr) return;
  const std::size_t slots = controls->ship_count();

  // Tactical designations of remote pilots.
  if (active && match != nullptr && !match->outcome().complete) {
    for (std::size_t s = 0; s < slots; ++s) {
      const auto& slot = controls->slot(s);
      if (!slot || slot->authority != PlayerControlAuthority::Remote || !slot->bound) continue;
      if (slot->effective.tactical_designation.kind == TacticalDesignationRequest::Kind::None) continue;
      const auto ship = match->fleet().ship_by_handle(slot->fleet_handle);
      if (ship) designate(slot->effective, *ship, *match);
    }
  }

  // Power nodes: one attempt per press of a remote pilot.
  for (std::size_t s = 0; s < slots; ++s) {
    const auto& slot = controls->slot(s);
    if (!slot || slot->authority != PlayerControlAuthority::Remote) continue;
    RelayConstructionRecord& record = relay.records[s];
    const bool pressed = slot->effective.deploy_power_node;
    // The held flag follows the button even while no attempt can be made. A button already down
    // when the match becomes active is therefore not taken for a new press.
    if (!active || match == nullptr) {
      record.held = pressed;
      continue;
    }
    if (!pressed) {
      record.held = false;
      continue;
    }
    if (record.held) continue;
    // Set before the outcome is looked at, so a press made after the match is complete is used up
    // without an attempt.
    record.held = true;
    if (match->outcome().complete) continue;
    raise_power_node(*slot, *match, record);
  }

  // Deployable placements and cancellations of every slot that asks.
  if (deployable_control == nullptr || arena == nullptr) return;
  // Unlike the two passes above, this one does not ask for remote authority.
  for (std::size_t s = 0; s < slots; ++s) {
    const auto& slot = controls->slot(s);
    if (!slot || !slot->effective.deployable_request) continue;
    const qorv_protocol::DeployableRequest& request = *slot->effective.deployable_request;
    const auto kind = request.action.kind == DeployableControlAction::Kind::Cancel
                          ? qorv_simulation::OperatorRequestKind::Cancellation
                          : qorv_simulation::OperatorRequestKind::Placement;
    auto& result = deployable_control->request_record(s);
    // The match is checked before the binding, so an unbound slot in an inactive match is told
    // MatchInactive. Both refusals are written here, without the match seeing the request.
    if (match == nullptr || !active) {
      result = refused(kind, PlacementRejection::MatchInactive, request.revision);
    } else if (!slot->bound) {
      result = refused(kind, PlacementRejection::OperatorUnknown, request.revision);
    } else {
      deployable_control->apply_operator_request(*match, *arena, s, slot->fleet_handle, request);
    }
  }
}

}  // namespace qorv_runtime
