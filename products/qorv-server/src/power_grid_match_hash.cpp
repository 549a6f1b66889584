/*
 * Turns the state of a power-grid match into one JSON document and its SHA-256 digest, so that two
 * match states can be compared by a short text. The path runs from the runtime's strategic view
 * through build_document, which assembles a Tree, and encode, which writes it in canonical form,
 * to the hasher. A snapshot that lacks sockets, edges or ships ends in an error value, not in a
 * shorter document. Bad text is thrown from deep inside the builders and becomes an error value in
 * match_document. A change to a key, a word, a number or an element order here changes the digest.
 */
#include "qorv_server/power_grid_match_hash.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "qorv_arena_data/canonical_json.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_runtime/replication_snapshot.h"
#include "qorv_server/community_config.h"
#include "qorv_simulation/power_grid_match.h"
#include "veva_varu/hex.h"
#include "veva_varu/sha256.h"
#include "veva_varu/utf8.h"

namespace qorv_server::power_grid_match_hash {
namespace {

using Error = PowerGridMatchHashError;
using qorv_json::Kind;
using qorv_json::Tree;
using qorv_simulation::Team;

// The most sockets or edges a document lists.
constexpr std::size_t kMaxIndexedEntries = 65'536;

// A text of the document that is not UTF-8 cannot be encoded.
struct NotUtf8 {};

// Numbers enter the tree as decimal text, so a 64-bit value keeps all its digits, where a double
// would start to round above 2^53.
Tree number_of(std::string text) {
  Tree tree;
  tree.kind = Kind::Number;
  tree.text = std::move(text);
  return tree;
}
Tree unsigned_number(std::uint64_t value) { return number_of(std::to_string(value)); }
Tree signed_number(std::int64_t value) { return number_of(std::to_string(value)); }
// Throws instead of returning an error, so the nested builders and lambdas need no error path of
// their own. Code that calls it must therefore run under the catch in match_document.
Tree string_of(std::string_view value) {
  if (!veva_varu::utf8::is_valid(value)) throw NotUtf8{};
  Tree tree;
  tree.kind = Kind::String;
  tree.text = std::string(value);
  return tree;
}
Tree boolean_of(bool value) {
  Tree tree;
  tree.kind = Kind::Bool;
  tree.boolean = value;
  return tree;
}
Tree null_value() { return {}; }
Tree array_of(std::vector<Tree> items) {
  Tree tree;
  tree.kind = Kind::Array;
  tree.items = std::move(items);
  return tree;
}
Tree object() {
  Tree tree;
  tree.kind = Kind::Object;
  return tree;
}
// Appends only: it neither sorts nor looks for a repeated key. Order and uniqueness rest on the
// callers, so a new key has to be put at its place in byte order, as "activeDecoyFlare" stands
// before "actorId".
void add(Tree& object, std::string_view key, Tree value) { object.members.push_back({std::string(key), std::move(value)}); }

// One item per element of `values`, in order.
template <typename Range, typename F>
Tree array_over(const Range& values, F&& each) {
  std::vector<Tree> items;
  items.reserve(std::size(values));
  for (const auto& value : values) items.push_back(each(value));
  return array_of(std::move(items));
}

// The switch has no default label, so a compiler with switch warnings points here when Team gains
// a member. None leaves the switch and ends in the text below it.
std::string_view team_text(Team team) {
  switch (team) {
    case Team::A: return "team-a";
    case Team::B: return "team-b";
    case Team::None: break;
  }
  return "neutral";
}

// 0 none, 1 team A, 2 team B.
std::uint64_t team_code(Team team) {
  switch (team) {
    case Team::A: return 1;
    case Team::B: return 2;
    case Team::None: break;
  }
  return 0;
}

// Clamps before the cast, since a value of 2^63 or more would otherwise turn negative. Such a
// value is written as 9223372036854775807.
std::int64_t saturated_signed(std::uint64_t value) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

// A mode outside 1 to 3 gives "none", so an unknown mode does not fail the document.
std::string_view service_text(std::uint8_t mode) {
  switch (mode) {
    case 1: return "ship-charge";
    case 2: return "shared-charge";
    case 3: return "ordnance-charge";
    default: return "none";
  }
}

std::string_view victory_text(qorv_simulation::MatchEndReason reason) {
  switch (reason) {
    case qorv_simulation::MatchEndReason::HangarCaptured: return "hangar-capture";
    case qorv_simulation::MatchEndReason::TimeRanOut: return "timeout";
    case qorv_simulation::MatchEndReason::NotEnded: break;
  }
  return "none";
}

// The actor id of the fleet ship with `handle`, or none.
std::optional<std::string_view> actor_of(const qorv_simulation::PowerGridMatch& match, std::uint8_t handle) {
  const auto ship = match.fleet().ship_by_handle(handle);
  if (!ship) return std::nullopt;
  // Hands out a view and no copy; both callers pass it straight to string_of, which copies the
  // text into the tree.
  return ship->actor_id;
}

// Builds one ship's record. The flare and the guided launch are optional members: without them the
// key is left out and not set to null, so two ships can have different sets of keys.
Tree ship_object(const qorv_runtime::StrategicShipView& view) {
  const auto& ship = view.ship;
  Tree out = object();
  // A flare counts only with its sequence and both of its ticks.
  if (const auto& flare = ship.active_flare; flare && flare->sequence != 0 && flare->end_tick != 0) {
    Tree record = object();
    add(record, "committedTick", unsigned_number(flare->launch_tick));
    add(record, "expiryTick", unsigned_number(flare->end_tick));
    add(record, "sequence", unsigned_number(flare->sequence));
    add(out, "activeDecoyFlare", std::move(record));
  }
  add(out, "actorId", string_of(view.actor));
  add(out, "alive", boolean_of(ship.active));
  // The value is signed because cell 0 is a real cell, so a ship without a launch needs -1 to tell
  // the two apart.
  add(out, "committedOrdnanceCellIndex",
      signed_number(ship.guided_launch ? std::int64_t{ship.guided_launch->cell_index} : -1));
  add(out, "decoyFlareRecoveryTicksRemaining", unsigned_number(ship.flare_recovery_remaining));
  add(out, "energyMilli", unsigned_number(ship.energy));
  add(out, "guidedLaunchCadenceTicksRemaining", unsigned_number(ship.guided_cadence_remaining));
  add(out, "ordnanceCellChargeMilli",
      array_over(ship.cells, [](std::uint32_t charge) { return unsigned_number(charge); }));
  add(out, "ordnanceServiceMode", string_of(service_text(ship.service_state)));
  if (const auto& launch = ship.guided_launch) {
    Tree record = object();
    add(record, "cellIndex", unsigned_number(launch->cell_index));
    add(record, "commitTick", unsigned_number(launch->commit_tick));
    add(record, "expiryTick", unsigned_number(launch->expiry_tick));
    add(record, "payload", string_of(launch->payload == qorv_simulation::GuidedPayload::Emp ? "emp" : "kinetic"));
    add(record, "requestedTick", unsigned_number(launch->requested_tick));
    add(record, "reservedEnergyMilli", unsigned_number(launch->reserved_energy_milli));
    add(record, "sequence", unsigned_number(launch->sequence));
    add(out, "pendingGuidedLaunch", std::move(record));
  }
  add(out, "reservedEnergyMilli", unsigned_number(ship.reserved_energy));
  add(out, "respawnTicksRemaining", unsigned_number(ship.respawn_countdown));
  // Takes both a field and a strength above zero: a field that is present with the value 0 still
  // gives false.
  add(out, "supplied", boolean_of(view.friendly_field && view.friendly_field->field > 0));
  add(out, "team", string_of(team_text(ship.team)));
  add(out, "worldX", signed_number(ship.position.x));
  // The simulation works on a plane, and its y axis is written as the world's Z.
  add(out, "worldZ", signed_number(ship.position.y));
  return out;
}

Tree event_object(const qorv_simulation::PowerGridMatch& match, const qorv_simulation::MatchEvent& event) {
  Tree out = object();
  add(out, "absorbedDamage", unsigned_number(event.absorbed_damage));
  if (event.actor_present) {
    // A handle that no longer finds a ship in the fleet only costs the event its actorId; the
    // event itself stays in the list.
    if (const auto actor = actor_of(match, event.actor)) add(out, "actorId", string_of(*actor));
  }
  // The target is tagged, so its hangar or socket field is read only under the matching tag and at
  // most one of the two index keys appears. The two tests stand apart because "kind" and
  // "sequence" sort between their keys.
  if (event.target.tag == qorv_simulation::EventTargetTag::Hangar) {
    add(out, "hangarIndex", unsigned_number(event.target.hangar));
  }
  add(out, "kind", string_of(qorv_simulation::name(event.kind)));
  add(out, "sequence", unsigned_number(event.sequence));
  if (event.target.tag == qorv_simulation::EventTargetTag::Socket) {
    add(out, "socketIndex", unsigned_number(event.target.socket));
  }
  add(out, "team", string_of(team_text(event.team)));
  add(out, "tick", unsigned_number(event.tick));
  return out;
}

// Writes a record even when no designation is present: the revision is then 0 and the socket -1,
// so the list keeps one entry per team.
Tree designation_object(const qorv_simulation::PowerGridMatch& match,
                        const qorv_simulation::TacticalDesignation& designation, Team team) {
  Tree out = object();
  add(out, "issuedTick", unsigned_number(designation.tick));
  if (designation.designator) {
    if (const auto actor = actor_of(match, *designation.designator)) add(out, "issuerActorId", string_of(*actor));
  }
  // Tested before the cast below, because a negative revision cast to unsigned would become a huge
  // number: -1 would read 18446744073709551615. Zero, negative and absent are all written as 0.
  const bool revised = designation.present && designation.revision > 0;
  add(out, "requestRevision", unsigned_number(revised ? static_cast<std::uint64_t>(designation.revision) : 0));
  const bool socket = designation.present && designation.target == qorv_simulation::DesignationTargetTag::Socket;
  add(out, "socketIndex", signed_number(socket ? std::int64_t{designation.socket} : -1));
  add(out, "team", string_of(team_text(team)));
  return out;
}

// Gathers the parts in steps 1 to 6, where missing state can still stop the work, and lays down
// the keys only in step 7. The result depends on the view and the ruleset digest passed in, with
// no clock or other outside input.
std::expected<Tree, Error> build_document(const qorv_runtime::RuntimeStrategicReplicationSnapshot& view,
                                          std::string_view ruleset_sha256) {
  const auto& match = view.match();
  const auto& network = match.network();
  const auto& topology = network.topology();

  // 1. Socket states.
  const std::size_t socket_count = topology.sockets().size();
  // The network may hold more socket states than the topology names; the surplus is cut off by
  // first() below. Only a shortage is an error: with 40 sockets in the topology, 64 states give 40
  // entries, while 30 states stop here. The test also keeps first() within its range.
  if (socket_count > network.sockets().size() || socket_count > kMaxIndexedEntries) {
    return std::unexpected(Error::SocketStateMissing);
  }
  const auto sockets = network.sockets().first(socket_count);
  // 2. Edge flags.
  const std::size_t edge_count = topology.edges().size();
  // The same rule as for sockets: surplus flags are cut off, and too few stop the document.
  if (edge_count > network.live_edges().size() || edge_count > kMaxIndexedEntries) {
    return std::unexpected(Error::EdgeStateMissing);
  }
  const auto edges = network.live_edges().first(edge_count);

  // 3. Hangars: index 0 is side A's, 1 side B's; the defence is per team, of
  // its home hangar as the side assignment placed it.
  const auto& hangars = network.hangars();
  const auto& captures = match.captures();
  const std::uint64_t duration = match.rules().capture_duration_ticks;
  std::vector<Tree> defence;
  for (const Team team : {Team::A, Team::B}) {
    const bool swapped = network.side_assignment() == qorv_simulation::SideAssignment::Swapped;
    // Without a swap, team A gives true != false and so hangar 0, and team B gives hangar 1.
    // Swapped, team A gives true != true and so hangar 1, and team B gives hangar 0. The list is
    // thus in team order, while the other hangar lists below are in hangar order.
    const std::size_t home = (team == Team::A) != swapped ? 0 : 1;
    defence.push_back(string_of(qorv_simulation::defence_word(network.hangar_defence(home, match.tick()))));
  }

  // 4. Ships, fleet order.
  const std::size_t fleet = match.fleet().ships().size();
  std::vector<Tree> ships;
  ships.reserve(fleet);
  for (std::size_t index = 0; index < fleet; ++index) {
    const auto ship = view.ship(index);
    // One missing ship ends the whole document; leaving it out would shift the ships after it to
    // other places in the list.
    if (!ship) return std::unexpected(Error::ShipMissing);
    ships.push_back(ship_object(*ship));
  }

  // 5. Events, oldest first across the ring's wrap.
  const auto runs = match.events();
  std::vector<Tree> events;
  events.reserve(runs.size());
  for (const auto run : {runs.first, runs.second}) {
    for (const auto& event : run) events.push_back(event_object(match, event));
  }

  // 6. Designations, team A's first.
  std::vector<Tree> designations;
  // The team comes from the array index, as the record is told its team by the caller. The two
  // lines must keep index and team in step.
  designations.push_back(designation_object(match, match.designations()[0], Team::A));
  designations.push_back(designation_object(match, match.designations()[1], Team::B));

  // 7. The document; keys in byte order.
  using qorv_simulation::SocketState;
  const auto per_socket = [&](auto&& each) { return array_over(sockets, each); };
  const auto& outcome = match.outcome();
  Tree document = object();
  add(document, "activeEdges", array_over(edges, [](std::uint8_t live) { return boolean_of(live != 0); }));
  add(document, "arenaGameplaySha256", string_of(hex(view.arena_digest())));
  add(document, "events", array_of(std::move(events)));
  add(document, "hangarCapturePermille", array_over(captures, [&](const qorv_simulation::HangarCapture& c) {
        return unsigned_number(capture_permille(c.ticks, duration));
      }));
  add(document, "hangarCaptureTeam", array_over(captures, [](const qorv_simulation::HangarCapture& c) {
        return unsigned_number(team_code(c.team));
      }));
  add(document, "hangarDefence", array_of(std::move(defence)));
  add(document, "hangarHealth", array_over(hangars, [](const qorv_simulation::HangarRecord& h) {
        return unsigned_number(h.integrity);
      }));
  add(document, "hangarOwner", array_over(hangars, [](const qorv_simulation::HangarRecord& h) {
        return unsigned_number(team_code(h.team));
      }));
  add(document, "lastCommandSequence", unsigned_number(match.last_sequence()));
  add(document, "phase", string_of(outcome.complete ? "post-battle" : "active"));
  add(document, "relayShieldEligible", per_socket([](const SocketState& s) { return boolean_of(s.screened); }));
  add(document, "relayShieldHealth", per_socket([](const SocketState& s) { return unsigned_number(s.shield); }));
  add(document, "relayShieldRebootTicks",
      per_socket([](const SocketState& s) { return unsigned_number(s.collapse_delay_ticks); }));
  add(document, "relayShieldRechargeDelayTicks",
      per_socket([](const SocketState& s) { return unsigned_number(s.damage_delay_ticks); }));
  // Socket 0 can be a supporter, so a socket without one is written as -1.
  add(document, "relayShieldSupportSocket", per_socket([](const SocketState& s) {
        return signed_number(s.screened_by ? std::int64_t{*s.screened_by} : -1);
      }));
  // The ruleset's digest and version are part of the hashed text, so the same match state under
  // another ruleset gives another digest.
  add(document, "rulesetSha256", string_of(ruleset_sha256));
  add(document, "rulesetVersion", string_of(kRulesetVersion));
  add(document, "schemaVersion", unsigned_number(kSchemaVersion));
  add(document, "ships", array_of(std::move(ships)));
  add(document, "socketConstructionPermille",
      per_socket([](const SocketState& s) { return unsigned_number(s.progress_permille); }));
  add(document, "socketCooldownTicks", per_socket([](const SocketState& s) { return unsigned_number(s.cooldown_ticks); }));
  add(document, "socketHealth", per_socket([](const SocketState& s) { return unsigned_number(s.hull); }));
  add(document, "socketOwner", per_socket([](const SocketState& s) { return unsigned_number(team_code(s.owner)); }));
  add(document, "socketPowered", per_socket([](const SocketState& s) { return boolean_of(s.powered); }));
  add(document, "socketStructure", per_socket([](const SocketState& s) {
        switch (s.structure) {
          case qorv_simulation::PowerGridStructureKind::Relay: return string_of("relay");
          case qorv_simulation::PowerGridStructureKind::PowerCore: return string_of("power-core");
          case qorv_simulation::PowerGridStructureKind::None: break;
        }
        // A socket without a structure still takes its place in the list, as null among the
        // strings.
        return null_value();
      }));
  add(document, "tacticalDesignations", array_of(std::move(designations)));
  // The scores are unsigned in the match and signed in the document, hence the clamp.
  add(document, "teamAScoreMilli", signed_number(saturated_signed(match.team_scores()[0])));
  add(document, "teamBScoreMilli", signed_number(saturated_signed(match.team_scores()[1])));
  add(document, "territoryOwner", string_of(team_text(outcome.captured_by)));
  add(document, "tick", unsigned_number(match.tick()));
  add(document, "victoryReason", string_of(victory_text(outcome.end_reason)));
  add(document, "winner", string_of(team_text(outcome.winner)));
  return document;
}

}  // namespace

std::string_view message(PowerGridMatchHashError error) {
  switch (error) {
    case Error::MatchUnavailable: return "final match snapshot is unavailable";
    case Error::SocketStateMissing: return "final match socket snapshot is incomplete";
    case Error::EdgeStateMissing: return "final match edge snapshot is incomplete";
    case Error::ShipMissing: return "final match ship snapshot is incomplete";
    case Error::Encoding: break;
  }
  // Reached for Encoding and also for a value outside the enum, so the function always has a text
  // to return.
  return "final match snapshot encoding failed";
}

// The share of the capture time in thousandths, rounded down: 450 of 900 ticks give 500, and 1 of
// 3 gives 333. The product is formed in 64 bits, where the largest 32-bit tick count times 1000
// still fits. The cap at 1000 makes the cast to 16 bits lossless.
std::uint16_t capture_permille(std::uint32_t ticks, std::uint64_t duration_ticks) {
  // Keeps the division below from dividing by zero. A rule without a duration counts as fully
  // captured, even at 0 ticks.
  if (duration_ticks == 0) return 1000;
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(std::uint64_t{ticks} * 1000 / duration_ticks, 1000));
}

// The border between exceptions and error values: bad text and failed allocation both come out as
// Encoding, while the errors of build_document pass through unchanged. Other exceptions are not
// caught.
std::expected<qorv_json::Tree, PowerGridMatchHashError> match_document(
    const qorv_runtime::RuntimeStrategicReplicationSnapshot& view, std::string_view ruleset_sha256) {
  try {
    return build_document(view, ruleset_sha256);
  } catch (const NotUtf8&) {
    return std::unexpected(Error::Encoding);
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error::Encoding);
  }
}

// Nothing here asks for a finished match; the "phase" key in the text tells a running one from a
// finished one.
std::expected<std::string, PowerGridMatchHashError> match_document_text(const qorv_runtime::QorvRuntime& runtime) {
  const auto view = runtime.strategic_view();
  if (!view) return std::unexpected(Error::MatchUnavailable);
  const auto document = match_document(*view, community_config::CommunityServerShippingPolicy::kRulesetSha256);
  if (!document) return std::unexpected(document.error());
  return encode(*document);
}

std::expected<std::string, PowerGridMatchHashError> encode(const qorv_json::Tree& document) {
  try {
    std::string text;
    // The converted document is a temporary that lives until the end of this statement, so its
    // root must be used within it and not kept.
    qorv_arena_data::write_canonical(qorv_json::to_document(document).root(), text);
    return text;
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error::Encoding);
  }
}

// Hashes exactly the bytes that match_document_text returns, with nothing added before or after.
// Hashing that text elsewhere must therefore give the same digest.
std::expected<std::string, PowerGridMatchHashError> power_grid_match_sha256(const qorv_runtime::QorvRuntime& runtime) {
  const auto text = match_document_text(runtime);
  if (!text) return std::unexpected(text.error());
  veva_varu::sha256::Hasher hasher;
  hasher.update(*text);
  return hex(hasher.finish());
}

// Each byte becomes two digits, so the 32 bytes of a digest give 64 characters.
std::string hex(const std::array<std::uint8_t, 32>& bytes) { return veva_varu::hex::encode(bytes); }

}  // namespace qorv_server::power_grid_match_hash
