/*
 * Builds matches for tests, drives them with commands and ticks, and reduces them to a comparable
 * digest. A grid description passes through validation into a match; the command helpers fill in
 * payloads, and apply stamps each with the match's next sequence before handing it over. populate
 * takes that path for its ships but places cannons directly on the deployable field. state_digest
 * writes the match into one byte buffer through the put overloads and hashes it, so field order
 * and width are part of the result.
 */
#include "match_builders.h"

#include <utility>

#include "topology_builders.h"
#include "veva_varu/panic.h"
#include "veva_varu/sha256.h"

namespace qorv_simulation::test_support {
namespace {

// Appends fixed-width little-endian integers.
struct Bytes {
  std::vector<std::uint8_t> out;
  // Writes sizeof(T) bytes, lowest first, so the width follows the field's type and widening a
  // field changes the digest. Integers, bools and enums share one 64-bit cast. A negative value
  // sign-extends there and keeps its low bytes: an int32 of -1 becomes FF FF FF FF, and a uint32
  // of 0x01020304 becomes 04 03 02 01.
  template <typename T>
  void put(T value) {
    const auto v = static_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  // Writes a presence byte and then a full-width value, T{} when empty. The flag keeps an empty
  // optional apart from one holding zero, and the fixed width keeps later fields at the same
  // offset.
  template <typename T>
  void put(const std::optional<T>& value) {
    put(value.has_value());
    put(value.value_or(T{}));
  }
  void raw(std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
};

void put(Bytes& b, const DeployableWeaponTarget& t) {
  b.put(t.tag);
  b.put(t.ship);
  b.put(t.deployable);
}

void put(Bytes& b, const DeployableState& s) {
  // The comma operator runs left to right, so the bytes land in the order written.
  b.put(s.pose.x), b.put(s.pose.y), b.put(s.pose.z), b.put(s.pose.yaw);
  put(b, s.target);
  b.put(s.id), b.put(s.aim.yaw), b.put(s.aim.pitch), b.put(s.shot_count), b.put(s.build_progress_milli);
  b.put(s.damage_taken), b.put(s.commission_countdown), b.put(s.charge_milli), b.put(s.shot_cooldown);
  b.put(s.release_countdown), b.put(s.socket), b.put(s.service_permille), b.put(s.operator_index), b.put(s.phase);
  b.put(s.configuration), b.put(s.service_status), b.put(s.team), b.put(s.occupancy);
}

void put(Bytes& b, const OperatorRequestMemo& m) {
  b.put(m.present), b.put(m.kind), b.put(m.sequence);
  const DeployablePlacementRequest& r = m.request;
  b.put(r.x), b.put(r.y), b.put(r.z), b.put(r.yaw), b.put(r.sequence), b.put(r.socket), b.put(r.configuration);
  b.put(r.replace);
  // The flag records which alternative follows, so a result and an error with equal bytes still
  // differ. Each branch reads only the alternative that is held.
  b.put(m.placement.has_value());
  if (m.placement) {
    b.put(m.placement->replaced), b.put(m.placement->replaced_id), b.put(m.placement->id);
  } else {
    b.put(m.placement.error());
  }
  b.put(m.cancellation.has_value());
  if (m.cancellation) {
    b.put(*m.cancellation);
  } else {
    b.put(m.cancellation.error());
  }
}

void put(Bytes& b, const GuidedLaunchTransaction& t) {
  b.put(t.sequence), b.put(t.payload), b.put(t.cell_index), b.put(t.reserved_energy_milli), b.put(t.requested_tick);
  b.put(t.commit_tick), b.put(t.expiry_tick);
}

void put(Bytes& b, const ShipState& s) {
  // The length goes first because the id varies in size; without it, the end of the id could not
  // be told from the start of the next field.
  b.put(s.actor_id.size());
  b.raw(std::span(reinterpret_cast<const std::uint8_t*>(s.actor_id.data()), s.actor_id.size()));
  b.put(s.last_guided_launch_tick), b.put(s.last_decoy_flare_tick);
  b.put(s.active_flare.has_value());
  if (s.active_flare) b.put(s.active_flare->sequence), b.put(s.active_flare->launch_tick), b.put(s.active_flare->end_tick);
  b.put(s.guided_launch.has_value());
  if (s.guided_launch) put(b, *s.guided_launch);
  b.put(s.position.x), b.put(s.position.y), b.put(s.home_position.x), b.put(s.home_position.y);
  b.put(s.guided_sequence), b.put(s.flare_sequence), b.put(s.energy);
  for (const std::uint32_t cell : s.cells) b.put(cell);
  b.put(s.respawn_countdown), b.put(s.reserved_energy), b.put(s.team), b.put(s.active), b.put(s.service_state);
  b.put(s.handle);
}

void put(Bytes& b, const SocketState& s) {
  b.put(s.screened_by), b.put(s.construction_ticks_left), b.put(s.hull), b.put(s.cooldown_ticks), b.put(s.shield);
  b.put(s.collapse_delay_ticks), b.put(s.damage_delay_ticks), b.put(s.progress_permille), b.put(s.powered);
  b.put(s.screened), b.put(s.owner), b.put(s.structure);
}

MatchCommand command_of(MatchCommandKind kind, std::string_view actor, Team team) {
  MatchCommand command;
  command.kind = kind;
  command.actor = actor;
  command.team = team;
  return command;
}

}  // namespace

// The order of the sockets is their numbering: edges, hangar roots and the exclusion below refer
// to them by index, so a new socket belongs at the end.
PowerGridTopologySpec pad_grid() {
  PowerGridTopologySpec grid;
  const auto socket = [](PowerGridSocketKind kind, std::int32_t x, std::int32_t y) {
    return PowerGridSocketSpec{.position = {x, y}, .kind = kind};
  };
  using K = PowerGridSocketKind;
  grid.sockets = {socket(K::HangarRoot, 0, 0),   socket(K::Relay, 100, 0),    socket(K::Relay, 0, 100),
                  socket(K::Utility, 200, 0),    socket(K::Relay, 300, 0),    socket(K::HangarRoot, 1000, 0),
                  socket(K::Relay, 900, 0),      socket(K::Relay, 1000, 100), socket(K::Relay, 600, 0)};
  // Box sizes are in thousandths of a metre while socket positions are in whole metres.
  grid.sockets[1].deployment_exclusion = PowerGridDeploymentExclusion{0, 0, 3000, 3000};
  // Eight edges join nine sockets without a ring, so the path 0-1-3-4-8-6-5 is the only link
  // between the roots and losing one edge of it separates them. Sockets 2 and 7 give each root a
  // second branch.
  grid.edges = {{0, 1}, {0, 2}, {1, 3}, {3, 4}, {4, 8}, {8, 6}, {5, 6}, {5, 7}};
  PowerGridHangarSpec a{.root = 0, .side = PhysicalSide::A};
  PowerGridHangarSpec b{.root = 5, .side = PhysicalSide::B};
  for (const std::int32_t y : {-40, 0, 40}) {
    a.staging_pads.push_back({{-50, y}, 1});
    b.staging_pads.push_back({{1050, y}, 0});
  }
  grid.hangars = {std::move(a), std::move(b)};
  return grid;
}

// The same rules go to validation and to the match, so the duration the topology resolved belongs
// to the rules the match runs under. A refusal panics with its message rather than returning.
PowerGridMatch new_match(PowerGridTopologySpec grid, const MatchRules& rules, std::uint64_t fleet_capacity) {
  auto match = PowerGridMatch::create(validated(std::move(grid), rules), rules, SideAssignment::Normal, fleet_capacity);
  if (!match) veva_varu::panic("test match refused: " + message(match.error()));
  // The match is moved out of the result; returning *match as it stands would ask for a copy.
  return std::move(*match);
}

MatchCommand register_ship(std::string_view actor, Team team, PlanarPosition at) {
  MatchCommand command = command_of(MatchCommandKind::RegisterShip, actor, team);
  command.position = at;
  return command;
}

MatchCommand move_ship(std::string_view actor, Team team, PlanarPosition to) {
  MatchCommand command = command_of(MatchCommandKind::MoveShip, actor, team);
  command.position = to;
  return command;
}

MatchCommand build(std::string_view actor, Team team, SocketIndex socket, PowerGridStructureKind structure) {
  MatchCommand command = command_of(MatchCommandKind::BeginConstruction, actor, team);
  command.socket = socket;
  command.structure = structure;
  return command;
}

MatchCommand damage_socket(std::string_view actor, Team team, SocketIndex socket, std::uint32_t damage) {
  MatchCommand command = command_of(MatchCommandKind::DamageStructure, actor, team);
  command.socket = socket;
  command.damage = damage;
  return command;
}

MatchCommand damage_hangar(std::string_view actor, Team team, std::uint8_t hangar, std::uint32_t damage) {
  MatchCommand command = command_of(MatchCommandKind::DamageHangar, actor, team);
  command.hangar = hangar;
  command.damage = damage;
  return command;
}

// Fills in no amount or socket, so it suits kinds that need only the hangar; damage_hangar adds
// the damage.
MatchCommand hangar_command(MatchCommandKind kind, std::string_view actor, Team team, std::uint8_t hangar) {
  MatchCommand command = command_of(kind, actor, team);
  command.hangar = hangar;
  return command;
}

// The command is taken by value, so the stamp stays on a local copy and the caller can send the
// same command again under a new number. A sequence set beforehand is overwritten; a test that
// needs a particular one calls match.apply itself.
std::expected<MatchCommandOutcome, MatchCommandRejection> apply(PowerGridMatch& match, MatchCommand command) {
  command.sequence = match.next_sequence();
  return match.apply(command);
}

// Ticks completed before a failure are not undone. A count of zero or less advances nothing and
// returns true.
bool run_ticks(PowerGridMatch& match, int count) {
  for (int i = 0; i < count; ++i) {
    if (!match.advance_tick_with_deployable_collisions({})) return false;
  }
  return true;
}

// The match exposes its events as two contiguous runs; joining first and then second restores a
// single sequence.
std::vector<MatchEvent> all_events(const PowerGridMatch& match) {
  const MatchEventRuns runs = match.events();
  std::vector<MatchEvent> events(runs.first.begin(), runs.first.end());
  events.insert(events.end(), runs.second.begin(), runs.second.end());
  return events;
}

std::vector<MatchEventKind> event_kinds(const PowerGridMatch& match) {
  std::vector<MatchEventKind> kinds;
  for (const MatchEvent& event : all_events(match)) kinds.push_back(event.kind);
  return kinds;
}

void populate(PowerGridMatch& match, std::size_t ships) {
  const auto& hangars = match.network().topology().hangars();
  const auto sockets = match.network().topology().sockets();
  // Cannons placed so far, per team; it carries over from ship to ship and doubles as the layout
  // index.
  std::array<std::size_t, 2> placed{};
  for (std::size_t i = 0; i < ships; ++i) {
    const Team team = i % 2 == 0 ? Team::A : Team::B;
    // The team value indexes the hangars directly, so team A is taken to hold the first hangar and
    // team B the second.
    const PlanarPosition root = sockets[hangars[static_cast<std::size_t>(team)].root].position;
    const std::string id = (i < 10 ? "pilot-0" : "pilot-") + std::to_string(i);
    // Ships stand 60 m from their root, towards the other side on pad_grid, and 3 m further along
    // y per index, so no two share a spot. With roots at (0, 0) and (1000, 0), ship 3 is of team B
    // and stands at (940, 9).
    const PlanarPosition at{root.x + (team == Team::A ? 60 : -60), root.y + static_cast<std::int32_t>(i) * 3};
    if (!apply(match, register_ship(id, team, at))) veva_varu::panic("populate: registration refused");
    // The lookup can be dereferenced because this id has just been registered.
    const ActorHandle handle = *match.fleet().actor_handle(id);
    for (int k = 0; k < 3; ++k) {
      std::size_t& count = placed[static_cast<std::size_t>(team)];
      // Leaves only the cannon loop: later ships are still registered but place nothing. With a
      // capacity of 18, the first six ships of a team fill it.
      if (count == match.deployables().tuning().team_capacity) break;
      const auto angle = static_cast<std::int32_t>(count);
      // Cannons form rows of six, 20 m apart, in thousandths of a metre, with the grid's y
      // becoming z. Cannon 7 of a team gets column 1 and row 1: x is the root minus 40,000, z is
      // the root itself and yaw is -110,000. Sequences restart at 1 for each operator.
      const DeployablePlacementRequest request{.x = root.x * 1000 + (angle % 6 - 3) * 20000,
                                               .y = 0,
                                               .z = root.y * 1000 + (angle / 6 - 1) * 20000,
                                               .yaw = angle * 10000 - 180000,
                                               .sequence = static_cast<std::uint64_t>(k + 1),
                                               .socket = hangars[static_cast<std::size_t>(team)].root};
      // This goes straight to the field instead of through apply, so the request carries its own
      // sequence rather than the match's.
      if (!match.deployables_mut().request_placement(handle, team, request, 1000, 0)) {
        veva_varu::panic("populate: placement refused");
      }
      ++count;
    }
  }
}

// The returned span points into the caller's storage, so it holds only until that vector is
// changed or destroyed. Clearing keeps the capacity, which lets repeated calls reuse the memory.
std::span<const DeployableCollisionInput> clear_inputs(const PowerGridMatch& match,
                                                       std::vector<DeployableCollisionInput>& storage) {
  storage.clear();
  for (const DeployableState& s : match.deployables().slots()) {
    // Empty slots and deployables that are down get no input.
    if (s.occupied() && !is_down(s.phase)) storage.push_back({s.id, true});
  }
  return storage;
}

// A field that is not written here cannot affect the digest, so new match state must be added.
// Reordering the writes changes every digest, including stored ones.
std::string state_digest(const PowerGridMatch& match) {
  Bytes b;
  b.put(match.tick()), b.put(match.last_sequence()), b.put(match.event_capacity());
  for (const std::uint64_t score : match.team_scores()) b.put(score);
  for (const std::uint64_t cursor : match.pad_cursors()) b.put(cursor);
  const MatchOutcome& o = match.outcome();
  b.put(o.complete), b.put(o.winner), b.put(o.end_reason), b.put(o.captured_by);
  for (const HangarCapture& c : match.captures()) b.put(c.ticks), b.put(c.team), b.put(c.active), b.put(c.capturer);
  for (const TacticalDesignation& d : match.designations()) {
    b.put(d.present), b.put(d.revision), b.put(d.tick), b.put(d.target), b.put(d.socket), b.put(d.designator);
    b.put(d.team);
  }
  const MatchEventRuns runs = match.events();
  b.put(runs.size());
  // Events are written by age, so two matches with the same events agree even if their runs split
  // at different places.
  for (const auto run : {runs.first, runs.second}) {
    for (const MatchEvent& event : run) b.raw(encode_match_event(event));
  }
  for (const DeployableServiceSample& s : match.service_samples()) b.put(s.id), b.put(s.quota), b.put(s.powered), b.put(s.clear);
  for (const ActorHandle handle : match.respawn_queue()) b.put(handle);
  b.raw(encode_match_rules(match.rules()));
  const DeployableField& field = match.deployables();
  for (const DeployableState& s : field.slots()) put(b, s);
  for (const OperatorRequestMemo& m : field.memos()) put(b, m);
  b.raw(encode_deployable_tuning(field.tuning()));
  b.put(field.next_id()), b.put(field.tick());
  const PowerGridNetwork& network = match.network();
  for (const SocketState& s : network.sockets()) put(b, s);
  for (const std::uint8_t live : network.live_edges()) b.put(live);
  for (const std::uint32_t distance : network.distances()) b.put(distance);
  for (const HangarRecord& h : network.hangars()) b.put(h.integrity), b.put(h.team);
  b.put(network.side_assignment());
  b.put(match.fleet().clock()), b.put(match.fleet().capacity());
  for (const ShipState& ship : match.fleet().ships()) {
    put(b, ship);
    // The handle comes from the fleet's own ship list, which is why the counters are dereferenced
    // without a check.
    const FleetShipCounters& c = *match.fleet().counters(ship.handle);
    b.put(c.relays_built), b.put(c.relays_defended), b.put(c.branches_severed), b.put(c.structures_destroyed);
    b.put(c.hangars_disabled), b.put(c.hangars_captured), b.put(c.energy_spent_milli);
  }
  return veva_varu::sha256::to_hex(veva_varu::sha256::digest(b.out));
}

}  // namespace qorv_simulation::test_support
