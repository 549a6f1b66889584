// What the world presentation reads of the live relay, from packets the
// protocol's own encoders wrote: the newest authority frame as ship records,
// the lobby's arena name, and the strategic presentation of the latest
// accepted strategic state (a refused one leaves the accepted one in place).
#include <gtest/gtest.h>

#include "qorv_game_product/relay/presentation_relay.h"
#include "qorv_game_product/world/presented_effects.h"
#include "relay/strategic_state_records.h"
#include "replication_packets.h"

namespace presentation_relay_world_test {
namespace {

using namespace client_network_test;
using qorv_game_product::relay::AuthorityShipRecord;
using qorv_game_product::relay::PresentationRelay;
using qorv_game_product::relay::pilot_slot;
using qorv_game_product::relay::strategic_presentation_of;
using strategic_acceptance_test::kArenaDigest;
using strategic_acceptance_test::StateRecords;

// The offer names kArenaDigest, the arena that strategic states are later matched against: a state
// carrying another digest is refused with an Identity error. The packet takes sequence 1.
Bytes configuration_with_offer() {
  auto fields = config_fields(kToken, 1);
  fields.assigned_player_id = 4;
  fields.map_offer = strategic_acceptance_test::offer_for(kArenaDigest);
  return bytes_of(*qp::ServerConfigPacketCodec::encode(*qp::ServerConfig::try_new(fields)));
}

// The accepted configuration has used sequence 1, so the tests number their own packets from 2 and
// raise the number with every packet they send.
class RelayWorld : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(relay.accept_configuration(configuration_with_offer())); }

  // Encodes the state, cuts it into pieces and offers them one packet at a time, all under the
  // same epoch and tick. A refusal does not fail the test here, because some tests want one; the
  // caller has to check the relay's strategic counters afterwards.
  void accept_strategic(const qp::StrategicState& state, std::int64_t tick, std::int64_t epoch = 1) {
    const auto encoded = *qp::StrategicStateCodec::encode(state);
    const std::uint8_t count = encoded.chunk_count();
    for (std::uint8_t i = 0; i < count; ++i) {
      const auto r = relay.accept_replication(
          strategic_piece(sequence++, epoch, tick, i, count, qp::piece_of(encoded.bytes(), i)));
      if (!r) last_error = qorv_game_product::relay::debug_string(r.error());
    }
  }

  PresentationRelay relay;
  std::uint32_t sequence = 2;
  // Holds the text of the latest refused piece. It is not cleared by a later success, so it is
  // only worth reading once a counter shows a refusal or a missing acceptance.
  std::string last_error;
};

TEST_F(RelayWorld, TheAuthorityFrameCarriesEachShipsRecord) {
  EXPECT_FALSE(relay.latest_authority_frame());
  EXPECT_EQ(relay.presented_world_frame(), nullptr);

  qp::ReplicatedShip owner = ship(4);
  owner.owner_acknowledgement = 77;
  // The checkpoint is copied before the position is changed further down, so it keeps the position
  // ship(4) came with. The expected record position is therefore that of the motion, not of the
  // checkpoint.
  owner.owner_checkpoint = owner.motion;
  owner.v_flag = false;
  // The three numbers part ways in the record: the first, 9, is read back as the collision flag,
  // and the other two, -180 and 40, as the impact velocity.
  owner.impact = {9, -180, 40};
  // Several values packed into one word by shifts. The lowest four sit ten bits apart, and 100,
  // 1000, 999 and 1000 each stay below 1024, so none spills into its neighbour. The record must
  // carry the word whole, as an unsigned number.
  owner.ordnance_state = (std::int64_t{2} << 48) | (std::int64_t{5} << 42) | (std::int64_t{1} << 40) |
                         (std::int64_t{100} << 30) | (std::int64_t{1000} << 20) | (std::int64_t{999} << 10) | 1000;
  owner.counters = {5, 2, 0, 1};
  owner.energy = 640;
  owner.shield = 731;
  owner.armour = 402;
  owner.motion.position = {-12345, 600, 789};
  const std::vector<qp::ReplicatedShip> list = {ship(1), owner};
  ASSERT_TRUE(relay.accept_replication(world_frame(sequence++, 321, list)));

  const auto frame = relay.latest_authority_frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->tick, 321u);
  ASSERT_EQ(frame->records().size(), 2u);
  // The lookup goes by ship id and not by place in the list: ship 4 is the second record, and
  // asking for 2 below finds nothing although two records exist.
  const AuthorityShipRecord* record = frame->find(4);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->owner_acknowledgement, 77u);
  EXPECT_EQ(record->collision_flag, 9u);
  EXPECT_EQ(record->impact_velocity, (std::array<std::int16_t, 2>{-180, 40}));
  EXPECT_EQ(record->status, static_cast<std::uint64_t>(owner.ordnance_state));
  EXPECT_EQ(record->position, (std::array<std::int32_t, 3>{-12345, 600, 789}));
  EXPECT_EQ(record->shield, 731);
  EXPECT_EQ(record->armour, 402);
  // Of the four counters {5, 2, 0, 1} the record keeps the second, and its value is the ship's
  // energy, 640.
  EXPECT_EQ(record->counter, 2u);
  EXPECT_EQ(record->value, 640);
  // The flags follow v_flag, which was cleared for the owner; ship 1 was left as built and reads
  // 1.
  EXPECT_EQ(record->flags, 0);
  // Another ship: no acknowledgement, in play.
  EXPECT_FALSE(frame->find(1)->owner_acknowledgement);
  EXPECT_EQ(frame->find(1)->flags, 1);
  EXPECT_EQ(frame->find(2), nullptr);

  EXPECT_TRUE(relay.rebase_world_to_latest_authority());
  ASSERT_NE(relay.presented_world_frame(), nullptr);
  EXPECT_EQ(relay.presented_world_frame()->ship_count(), 2u);
}

TEST_F(RelayWorld, TheArenaNameComesFromTheLobbyState) {
  EXPECT_FALSE(relay.arena_name());
  const auto lobby = *qp::LobbyStateCodec::encode(lobby_state());
  // The encoded lobby goes as one piece, index 0 of 1, so this single packet completes the state
  // and the name can be read at once.
  ASSERT_TRUE(relay.accept_replication(lobby_piece(sequence++, 1, 1, 0, 1, lobby.bytes())));
  EXPECT_EQ(relay.arena_name(), "rift-crucible");
  relay.reset();
  EXPECT_FALSE(relay.arena_name());
}

TEST_F(RelayWorld, TheMatchStatusIsTheLobbyStates) {
  qorv_game_product::world::MatchStatus status;
  // Set beforehand so that the check below proves the read itself writes false when no lobby state
  // is held, instead of leaving the caller's value alone.
  status.present = true;
  relay.read_match_status(status);
  EXPECT_FALSE(status.present);

  std::vector<qp::LobbySlot> slots;
  // Seats 0 and 1 go to team A and seats 2 and 3 to team B, so the roster entries checked below
  // cover both teams.
  for (std::uint8_t id = 0; id < 4; ++id) {
    slots.push_back({qorv_simulation::ShipFrameId::RorarizivoV2, qp::LobbyController::Bot, true,
                     id < 2 ? qp::ReplicatedTeam::A : qp::ReplicatedTeam::B, id,
                     *qp::LobbyDisplayName::try_new("pilot " + std::to_string(id))});
  }
  const auto lobby = *qp::LobbyState::try_new(slots, 6400, *qp::ProtocolText<128>::try_new("rift-crucible"),
                                              qp::IntermissionState::Waiting, qp::LobbyPhase::Deploying, std::nullopt,
                                              qp::SideAssignment::Swapped);
  const auto bytes = *qp::LobbyStateCodec::encode(lobby);
  ASSERT_TRUE(relay.accept_replication(lobby_piece(sequence++, 1, 1, 0, 1, bytes.bytes())));
  relay.read_match_status(status);
  EXPECT_TRUE(status.present);
  EXPECT_EQ(status.phase, 3);
  EXPECT_TRUE(status.sides_swapped);
  EXPECT_EQ(status.arena_name, "rift-crucible");
  EXPECT_EQ(status.countdown_ms, 6400u);
  ASSERT_EQ(status.roster_count, 4);
  // The middle number of an entry follows the team, 1 for A and 2 for B, and the last is the
  // seat's id: seat 1 on A gives {1, 1, 1}, seat 3 on B gives {1, 2, 3}.
  EXPECT_EQ(status.roster[1], (qorv_game_product::world::MatchRosterEntry{1, 1, 1}));
  EXPECT_EQ(status.roster[3], (qorv_game_product::world::MatchRosterEntry{1, 2, 3}));
}

TEST_F(RelayWorld, ProjectileSlotsHoldThePresentedProjectiles) {
  auto list = projectiles(0, 2);
  list[1].owner = 6;
  list[1].position = {250, -100, 400};
  list.push_back(qorv_protocol_test::projectile_at(172));  // a decoy flare
  ASSERT_TRUE(relay.accept_replication(projectile_part(sequence++, 40, 0, 1, list)));
  qorv_game_product::world::RelayProjectile projectile;
  EXPECT_TRUE(relay.read_projectile_slot(0, projectile));
  EXPECT_FALSE(projectile.owned);
  ASSERT_TRUE(relay.read_projectile_slot(1, projectile));
  EXPECT_EQ(projectile.id, 1);
  EXPECT_EQ(projectile.kind, 0);
  EXPECT_TRUE(projectile.owned);
  EXPECT_EQ(projectile.owner_slot, 6);
  // Packets carry whole centimetres and the presentation metres, so {250, -100, 400} becomes {2.5,
  // -1, 4}.
  EXPECT_EQ(projectile.position, (std::array<float, 3>{2.5f, -1.0f, 4.0f}));
  // Slot and id are separate numbers: the projectile in slot 172 has id 2000. Slots that received
  // nothing, such as 2 and 255, read as false.
  ASSERT_TRUE(relay.read_projectile_slot(172, projectile));
  EXPECT_EQ(projectile.id, 2000);
  EXPECT_EQ(projectile.kind, 3);
  EXPECT_FALSE(relay.read_projectile_slot(2, projectile));
  EXPECT_FALSE(relay.read_projectile_slot(255, projectile));
}

TEST_F(RelayWorld, OnlyAnAcceptedStrategicStateIsPresented) {
  EXPECT_FALSE(relay.strategic_presentation());
  EXPECT_EQ(relay.latest_strategic_state(), nullptr);

  const StateRecords records;
  accept_strategic(records.state(), static_cast<std::int64_t>(records.tick));
  ASSERT_EQ(relay.counters().strategic_accepted, 1u) << last_error;
  ASSERT_NE(relay.latest_strategic_state(), nullptr);
  EXPECT_EQ(relay.latest_strategic_state()->tick(), records.tick);
  const auto presented = relay.strategic_presentation();
  ASSERT_TRUE(presented);
  // Converting the same records directly must give the same result, so the relay neither adds to
  // nor drops from what the conversion yields.
  EXPECT_EQ(*presented, strategic_presentation_of(records.state()));

  // A newer state of another arena is refused; the accepted one stays.
  StateRecords foreign;
  // The later tick rules out age as the ground for refusal, which leaves the arena digest as the
  // difference that matters.
  foreign.tick = records.tick + 5;
  foreign.arena_digest = std::string(64, 'e');
  accept_strategic(foreign.state(), static_cast<std::int64_t>(foreign.tick));
  ASSERT_EQ(relay.counters().strategic_rejected, 1u);
  EXPECT_EQ(last_error, "Strategic(Identity)");
  EXPECT_EQ(relay.latest_strategic_state()->tick(), records.tick);

  relay.reset();
  EXPECT_FALSE(relay.strategic_presentation());
}

TEST_F(RelayWorld, TheMatchEpochIsThatOfTheAcceptedStrategicStates) {
  EXPECT_EQ(relay.match_epoch(), 0u);
  const StateRecords records;
  accept_strategic(records.state(), static_cast<std::int64_t>(records.tick), 5);
  ASSERT_EQ(relay.counters().strategic_accepted, 1u) << last_error;
  EXPECT_EQ(relay.match_epoch(), 5u);

  // The next match's states come under a higher epoch.
  accept_strategic(records.state(), static_cast<std::int64_t>(records.tick), 6);
  // The tick is the same as under epoch 5, so a state of a higher epoch is accepted without
  // needing a later tick.
  ASSERT_EQ(relay.counters().strategic_accepted, 2u) << last_error;
  EXPECT_EQ(relay.match_epoch(), 6u);

  // A refused state leaves the epoch of the accepted one.
  StateRecords foreign;
  // Sent under epoch 7 but refused for its digest, so the reported epoch has to stay at 6 and not
  // move with the packet.
  foreign.arena_digest = std::string(64, 'e');
  accept_strategic(foreign.state(), static_cast<std::int64_t>(foreign.tick), 7);
  ASSERT_EQ(relay.counters().strategic_rejected, 1u);
  EXPECT_EQ(relay.match_epoch(), 6u);

  relay.reset();
  EXPECT_EQ(relay.match_epoch(), 0u);
}

TEST(StrategicPresentation, DeployablesKeepTheirSlotsAndPilotsTheirFlaresAndMarkers) {
  const StateRecords records;
  const auto presented = strategic_presentation_of(records.state());
  // Slots count from 0 and ids from 1, while kind and lifecycle repeat every four and five
  // entries. Slot 5, for example, holds id 6, kind 1 and lifecycle 0, so a shifted or reordered
  // slot shows up at once.
  for (std::size_t i = 0; i < 36; ++i) {
    EXPECT_EQ(presented.deployables[i].id, i + 1) << i;
    EXPECT_EQ(presented.deployables[i].kind, i % 4) << i;
    EXPECT_EQ(presented.deployables[i].lifecycle, i % 5) << i;
  }
  ASSERT_EQ(presented.pilot_list().size(), 24u);
  // Ship 1 keeps a decoy flare, ship 0 a pending launch with its payload flag.
  const auto* flaring = presented.pilot_of(1);
  ASSERT_NE(flaring, nullptr);
  EXPECT_TRUE(flaring->flare_active);
  EXPECT_EQ(flaring->flare_id, 3u);
  EXPECT_EQ(presented.pilot_of(0)->marker, 1);
  EXPECT_FALSE(presented.pilot_of(0)->flare_active);
  EXPECT_FALSE(presented.pilot_of(5)->marker);
  // The 24 pilots have ids 0 to 23, so 24 is the first id with no entry and gives null.
  EXPECT_EQ(presented.pilot_of(24), nullptr);
}

TEST(StrategicPresentation, PilotNamesGiveTheirSlot) {
  struct Row {
    std::string_view name;
    std::optional<std::uint8_t> slot;
  };
  // A name needs the exact lower-case prefix, then at most one plus sign, then digits up to its
  // end. Leading zeros are accepted. 255 is the largest slot; 256 gives no slot and does not wrap
  // round to 0.
  const Row rows[] = {
      {"player-7", 7},      {"player-07", 7},    {"player-+7", 7},     {"player-255", 255},
      {"player-256", {}},   {"player--1", {}},   {"player-", {}},      {"player-+", {}},
      {"player-1x", {}},    {"Player-1", {}},    {"deployable-3", {}}, {"player-++1", {}},
      {"player- 1", {}},
  };
  for (const Row& row : rows) EXPECT_EQ(pilot_slot(row.name), row.slot) << row.name;
}

}  // namespace

}  // namespace presentation_relay_world_test
