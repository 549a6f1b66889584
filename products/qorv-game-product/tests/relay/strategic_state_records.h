/*
 * Builds complete strategic states for acceptance tests from plain records that can be edited one
 * field at a time. The constructor fills sockets, ships, deployables and one designation so that
 * they agree with each other, timed against one shared tick. A test then changes what it wants to
 * probe and asks for the state, which is built, encoded and decoded from the records as they stand
 * at that call, so edits must come first. The free helpers supply the actor ids the records use
 * and a map offer whose gameplay digest the caller picks.
 */
#pragma once
// A strategic state that keeps every consistency rule the presentation relay
// applies, at the decoder's limits, as records a test edits before the state
// is built, encoded by the protocol's strategic encoder and decoded again.
#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "qorv_game_product/relay/strategic_acceptance.h"
#include "qorv_protocol/strategic_codec.h"

namespace strategic_acceptance_test {

namespace qp = qorv_protocol;
using qorv_game_product::relay::kPowerGridRulesetDigest;

inline constexpr std::uint64_t kTick = 1000;
// Sixty-four hex digits, the text form of a SHA-256. The records use it by default, so
// offer_for(kArenaDigest) yields an offer carrying the same digest.
inline const std::string kArenaDigest(64, 'a');

// Slots below ten get a leading zero: slot 3 is player-03, slot 20 is player-20.
inline qp::StrategicActorId player(int slot) {
  return *qp::StrategicActorId::try_new("player-" + std::string(slot < 10 ? "0" : "") + std::to_string(slot));
}
inline qp::StrategicActorId deployable_name(std::uint64_t id) {
  return *qp::StrategicActorId::try_new("deployable-" + std::to_string(id));
}

inline qp::MapOffer offer_for(const std::string& gameplay_digest) {
  const auto text = [](const char* t) { return *qp::ProtocolText<128>::try_new(t); };
  // The digests made of d and c differ from the default arena digest of a's, so a mix-up of the
  // digest fields would not look like a match.
  qp::MapCompatibility compatibility{*qp::Sha256Digest::try_new(std::string(64, 'd')), 1, 1, text("1"),
                                     text("power-grid-v1"), text("1")};
  const qp::MapOfferFields fields{text("rift-crucible"), *qp::Sha256Digest::try_new(gameplay_digest),
                                  *qp::Sha256Digest::try_new(std::string(64, 'c')), compatibility};
  return *qp::MapOffer::try_new(fields);
}

// The records of a state that keeps every rule, at the decoder's limits:
// 32 socket lanes, 24 ships, 36 deployables (18 a team, at most three an
// operator) and a ruleset name of 128 bytes.
struct StateRecords {
  std::vector<qp::StrategicSocketState> sockets;
  std::array<bool, qp::StrategicState::kMaxEdges> edges{};
  std::vector<qp::StrategicShip> ships;
  std::vector<qp::StrategicDeployable> deployables;
  std::array<qp::StrategicDesignation, 2> designations{};
  // Editing this alone does not move the launch, flare and designation ticks, which the
  // constructor computed from kTick.
  std::uint64_t tick = kTick;
  std::uint64_t command_sequence = 50;
  std::array<std::int64_t, 2> scores{7, 9};
  bool finished = false;
  std::string ruleset_digest{kPowerGridRulesetDigest};
  std::string arena_digest = kArenaDigest;

  StateRecords() {
    for (std::uint16_t i = 0; i < 32; ++i) {
      qp::StrategicSocketState lane;
      lane.owner = i < 16 ? qp::ReplicatedTeam::A : qp::ReplicatedTeam::B;
      // The last lane is left out because i + 1 would be 32, past the last index; apart from its
      // owner it keeps the record's defaults.
      if (i < 31) {  // a chain of feeding relays at their shield limits
        lane.structure = 1;
        lane.construction_permille = 1000;
        lane.health = 800;
        lane.powered = true;
        lane.shield_active = true;
        lane.shield = 6000;
        lane.shield_break_countdown = 60;
        lane.shield_recovery_delay = 90;
        lane.downstream = static_cast<std::uint16_t>(i + 1);
      }
      sockets.push_back(lane);
    }
    for (int slot = 0; slot < 24; ++slot) {
      qp::StrategicShip ship;
      ship.actor = player(slot);
      ship.team = slot < 12 ? qp::ReplicatedTeam::A : qp::ReplicatedTeam::B;
      ship.energy = 100000;
      ship.alive = true;
      ship.ordnance_cells = {20000, 20000, 20000};
      ship.energy_service = 3;
      ship.last_launch_tick = static_cast<std::int64_t>(kTick);
      ships.push_back(ship);
    }
    // Ship 0 holds a pending guided launch, ship 1 a live decoy flare.
    qp::StrategicShip& launching = ships[0];
    // The reference is taken once all ships are in place, since a further push_back could move
    // them.
    launching.reserved_energy = 8000;
    launching.reserved_cell = 2;
    launching.launch_payload = 1;
    launching.reservation_sequence = 5;
    // Reserved at 971, committed at 982, expiring at 1001: at tick 1000 the launch has one tick
    // left.
    launching.reservation_tick = kTick - 29;
    launching.commit_tick = kTick - 18;
    launching.expiry_tick = kTick + 1;
    launching.last_reservation = 5;
    qp::StrategicShip& flaring = ships[1];
    flaring.last_flare = 3;
    // From 881 to the expiry at 1001 is a span of 120 ticks, of which one remains.
    flaring.last_flare_tick = kTick - 119;
    flaring.flare_on_record = 3;
    flaring.flare_expiry = kTick + 1;

    // Indexed by configuration; a row holds the required fabrication, the maximum health and the
    // capacity.
    constexpr std::array<std::array<std::int32_t, 3>, 4> kProfiles{
        {{12000, 1600, 6000}, {15000, 1400, 7500}, {20520, 1500, 23940}, {20520, 1500, 23940}}};
    for (std::uint64_t i = 0; i < 36; ++i) {
      qp::StrategicDeployable d;
      d.id = i + 1;
      d.team = i < 18 ? qp::ReplicatedTeam::A : qp::ReplicatedTeam::B;
      // Operators are players 0 to 5 for team A and 12 to 17 for team B: i = 20 gives 12 + 2,
      // player-14.
      d.operator_id = player(static_cast<int>((i < 18 ? 0 : 12) + i % 6));  // three each
      // Configuration cycles by four and lifecycle by five, so the pairs repeat after 20 and the
      // 36 deployables cover all 20 combinations.
      d.configuration = static_cast<std::uint8_t>(i % 4);
      d.fabrication_required = kProfiles[d.configuration][0];
      d.maximum_health = kProfiles[d.configuration][1];
      d.capacity = kProfiles[d.configuration][2];
      d.cadence = d.configuration == 0 ? 12 : 18;
      // The last four deployables wrap round to nodes 0 to 3.
      d.supporting_node = static_cast<std::uint16_t>(i % 32);
      d.efficiency = 1000;
      d.lifecycle = static_cast<std::uint8_t>(i % 5);
      switch (d.lifecycle) {
        case 0:  // fabricating, not yet solid
          d.health = 10;
          d.fabrication = d.fabrication_required - 1;
          d.pause = 2;
          break;
        case 1:  // commissioning
          d.health = d.maximum_health;
          d.fabrication = d.fabrication_required;
          d.collision = true;
          d.commissioning = 30;
          d.pause = 1;
          break;
        case 2:  // live, aiming at an enemy ship
          d.health = d.maximum_health;
          d.fabrication = d.fabrication_required;
          d.collision = true;
          d.charge = d.capacity;
          // Player 20 flies for B and player 3 for A, so the target is an enemy for either team.
          d.target = player(d.team == qp::ReplicatedTeam::A ? 20 : 3);
          break;
        case 3:  // down
          d.cooldown = 90;
          break;
        default:  // retired
          d.health = 1;
          d.cooldown = 1;
          break;
      }
      deployables.push_back(d);
    }
    // Player 0 of team A designates lane 31, which B owns, at the state's own tick. The second
    // entry keeps its defaults.
    designations[0].target_socket = 31;
    designations[0].revision = 2;
    designations[0].tick = static_cast<std::int64_t>(kTick);
    designations[0].designator = player(0);
  }

  // The state as the client decodes it.
  qp::StrategicState state() const {
    // The 115 filler letters and the 13 of power-grid-v1 make 128 bytes, the most this text type
    // is declared for.
    qp::StrategicStateParts parts{
        .ruleset = *qp::ProtocolText<128>::try_new(std::string(115, 'r') + "power-grid-v1"),
        .ruleset_digest = *qp::Sha256Digest::try_new(ruleset_digest),
        .arena_digest = *qp::Sha256Digest::try_new(arena_digest)};
    parts.tick = tick;
    parts.command_sequence = command_sequence;
    parts.finished = finished;
    parts.team_counters = scores;
    parts.sockets = sockets;
    parts.edges = std::span<const bool>(edges.data(), edges.size());
    parts.ships = ships;
    parts.deployables = deployables;
    parts.designations = designations;
    // Separate errors tell whether an edited record was refused while building, encoding or
    // decoding.
    const auto built = qp::StrategicState::try_new(parts);
    if (!built) throw std::runtime_error("the strategic records do not make a state");
    const auto encoded = qp::StrategicStateCodec::encode(*built);
    if (!encoded) throw std::runtime_error("the strategic state does not encode");
    const auto decoded = qp::StrategicStateCodec::decode(encoded->bytes());
    if (!decoded) throw std::runtime_error("the encoded strategic state does not decode");
    return *decoded;
  }
};

}  // namespace strategic_acceptance_test
