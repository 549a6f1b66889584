// The presentation relay's pump over an event queue fed with packets the
// protocol's own encoders wrote: configurations, their sequence window and
// replication epochs, the connection line, replication, and the rule that
// nothing a server sends ends the client.
#include "qorv_game_product/relay/presentation_relay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv_game_product/client/client_application.h"
#include "support/fake_product_host.h"
#include "support/journal.h"
#include "replication_packets.h"
#include "../support/null_neighbours.h"

namespace presentation_relay_test {
namespace {

using namespace client_network_test;
using qorv_client_network::RenderedNetworkEventKind;
using qorv_client_network::RenderedNetworkEventQueue;
using qorv_game_product::relay::ConfigurationOutcome;
using qorv_game_product::relay::PresentationRelay;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;

// The client core as the relay sees it: the endpoint's queue, and a remote
// server address that may be missing.
class QueueClient final : public qorv_game_product_testing::NullClient {
 public:
  RenderedNetworkEventQueue queue;
  bool remote_address = true;
  int configurations_seen = 0;

  std::optional<qorv_client_network::RenderedNetworkEvent> take_network_event() override { return queue.pop_front(); }
  bool accept_server_configuration(qorv_host_api::ProductHost&, const qp::ServerConfig&, double) override {
    ++configurations_seen;
    return remote_address;
  }
};

struct ConfigurationRow {
  std::uint32_t sequence = 1;
  std::int64_t elimination_epoch = 1;
  std::optional<std::uint8_t> player = 3;
  std::string_view session = kToken;
};

Bytes configuration(const ConfigurationRow& row) {
  auto fields = config_fields(row.session, row.sequence);
  fields.elimination_epoch = row.elimination_epoch;
  fields.assigned_player_id = row.player;
  return bytes_of(*qp::ServerConfigPacketCodec::encode(*qp::ServerConfig::try_new(fields)));
}

class RelayPump : public ::testing::Test {
 protected:
  void push_configuration(const ConfigurationRow& row) {
    ASSERT_EQ(client.queue.push(RenderedNetworkEventKind::Configuration, configuration(row)),
              qorv_client_network::EventPushResult::Queued);
  }
  void push_replication(const Bytes& bytes) {
    ASSERT_EQ(client.queue.push(RenderedNetworkEventKind::Replication, bytes),
              qorv_client_network::EventPushResult::Queued);
  }
  void push_world(std::uint32_t sequence, std::int64_t tick) {
    const auto list = ships({3, 4});
    push_replication(world_frame(sequence, tick, list));
  }
  std::expected<void, std::uint32_t> pump(float delta = 1.0f / 60.0f) {
    time += delta;
    return relay.pump(host, time, delta);
  }

  Journal journal;
  FakeProductHost host{journal};
  QueueClient client;
  PresentationRelay relay{&client};
  double time = 0.0;
};

TEST(RelayConfigurationSequence, ConfigurationsAreStoredIgnoredOrStartANewEpochInOrder) {
  struct Row {
    ConfigurationRow configuration;
    ConfigurationOutcome outcome;
    std::uint64_t generation;
  };
  const std::vector<Row> rows = {
      {{.sequence = 5}, ConfigurationOutcome::NewEpoch, 1},
      {{.sequence = 5}, ConfigurationOutcome::Ignored, 1},                        // the same one again
      {{.sequence = 3}, ConfigurationOutcome::Ignored, 1},                        // lower, same token
      {{.sequence = 9}, ConfigurationOutcome::SharedEpoch, 1},                    // newer, same epoch
      {{.sequence = 8}, ConfigurationOutcome::Ignored, 1},                        // below the stored one
      {{.sequence = 10, .player = 4}, ConfigurationOutcome::SharedEpoch, 1},      // another seat, same epoch
      {{.sequence = 11, .elimination_epoch = 2}, ConfigurationOutcome::NewEpoch, 2},
      {{.sequence = 12, .elimination_epoch = 2}, ConfigurationOutcome::SharedEpoch, 2},
      {{.sequence = 1, .session = kOtherToken}, ConfigurationOutcome::NewEpoch, 3},  // new session
      {{.sequence = 2, .session = kOtherToken}, ConfigurationOutcome::SharedEpoch, 3},
  };
  PresentationRelay relay;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto outcome = relay.accept_configuration(configuration(rows[i].configuration));
    ASSERT_TRUE(outcome) << "row " << i;
    EXPECT_EQ(*outcome, rows[i].outcome) << "row " << i;
    EXPECT_EQ(relay.session_generation(), rows[i].generation) << "row " << i;
  }
  EXPECT_EQ(relay.configuration()->fields().sequence, 2u);
  EXPECT_EQ(relay.counters().configurations, 7u);
  EXPECT_EQ(relay.assigned_local_player(), 3u);
}

TEST_F(RelayPump, SharedEpochKeepsTheInterpolatorAndANewEpochEmptiesIt) {
  push_configuration({.sequence = 1});
  for (std::uint32_t i = 0; i < 3; ++i) push_world(2 + i, 10 + i);
  ASSERT_TRUE(pump());
  ASSERT_EQ(relay.interpolator().count(), 3u);
  ASSERT_EQ(relay.counters().world_frames, 3u);

  // A later configuration of the same epoch changes nothing replicated.
  push_configuration({.sequence = 8});
  push_world(9, 13);
  ASSERT_TRUE(pump());
  EXPECT_EQ(relay.interpolator().count(), 4u);
  EXPECT_EQ(relay.session_generation(), 1u);

  // A new epoch empties the interpolator, and no packet of the old epoch
  // gets in afterwards.
  push_configuration({.sequence = 20, .elimination_epoch = 2});
  push_world(19, 14);
  ASSERT_TRUE(pump());
  EXPECT_EQ(relay.interpolator().count(), 0u);
  EXPECT_EQ(relay.session_generation(), 2u);
  EXPECT_FALSE(relay.receiver().world().published_frame());

  push_world(21, 30);
  ASSERT_TRUE(pump());
  EXPECT_EQ(relay.interpolator().count(), 1u);
  // None of this was an error.
  EXPECT_TRUE(host.lines_of("presentation-relay").empty());
}

TEST_F(RelayPump, OneConnectionLinePerGenerationAndClient) {
  push_configuration({.sequence = 1});
  push_configuration({.sequence = 2});
  ASSERT_TRUE(pump());
  push_configuration({.sequence = 3});
  ASSERT_TRUE(pump());
  ASSERT_EQ(host.lines_of("network"),
            std::vector<std::string>{"[network] client connected id=client-1 player=3 tickRate=30 snapshotRate=20 "
                                     "playersPerTeam=6 phase=active protocol=19"});

  push_configuration({.sequence = 4, .elimination_epoch = 2});
  ASSERT_TRUE(pump());
  EXPECT_EQ(host.lines_of("network").size(), 2u);

  // Forgetting the mark writes it again for the same generation.
  relay.clear_connection_marks();
  push_configuration({.sequence = 5, .elimination_epoch = 2});
  ASSERT_TRUE(pump());
  EXPECT_EQ(host.lines_of("network").size(), 3u);
}

TEST_F(RelayPump, NoConnectionLineWithoutAnAssignedPlayer) {
  push_configuration({.sequence = 1, .player = std::nullopt});
  ASSERT_TRUE(pump());
  EXPECT_TRUE(host.lines_of("network").empty());
  EXPECT_FALSE(relay.assigned_local_player());
}

TEST_F(RelayPump, RefusedConnectionLineEndsThePump) {
  host.rejected_log_category = "network";
  push_configuration({.sequence = 1});
  EXPECT_EQ(pump(), std::unexpected(65u));
}

TEST_F(RelayPump, RemotePlayWithoutTheServerAddressEndsThePump) {
  client.remote_address = false;
  push_configuration({.sequence = 1});
  EXPECT_EQ(pump(), std::unexpected(63u));
  EXPECT_FALSE(relay.configuration());
}

TEST_F(RelayPump, ReplicationBeforeAConfigurationIsLoggedAndDropped) {
  push_world(1, 10);
  push_configuration({.sequence = 2});
  push_world(3, 11);
  ASSERT_TRUE(pump());
  EXPECT_EQ(host.lines_of("presentation-relay"),
            std::vector<std::string>{"[presentation-relay] phase=accept kind=Replication bytes=" +
                                     std::to_string(world_frame(1, 10, ships({3, 4})).size()) +
                                     " error=MissingConfiguration"});
  EXPECT_EQ(relay.counters().dropped[1], 1u);
  EXPECT_EQ(relay.interpolator().count(), 1u);
}

// Whatever a server sends, the client keeps running: undecodable
// configurations and refused replication are logged at the first and every
// power of two of their kind, counted and dropped.
TEST_F(RelayPump, UndecodableOrRefusedPacketsNeverEndThePump) {
  const Bytes garbage = {0x9f, 0x01, 0x02, 0xff, 0x00};
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(client.queue.push(RenderedNetworkEventKind::Configuration, garbage),
              qorv_client_network::EventPushResult::Queued);
  }
  push_configuration({.sequence = 1});
  for (int i = 0; i < 3; ++i) push_replication(garbage);
  // A datagram of another session, spoofed onto the trusted link.
  push_replication(world_frame(2, 10, ships({3}), kOtherToken));
  // A replay of an accepted sequence is silently ignored.
  push_world(3, 11);
  push_world(3, 12);
  ASSERT_TRUE(pump());

  const auto lines = host.lines_of("presentation-relay");
  const std::string config_line = "[presentation-relay] phase=accept kind=Configuration bytes=5 error=Protocol";
  const std::string decoding_line = "[presentation-relay] phase=accept kind=Replication bytes=5 error=Snapshot(Decoding)";
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], config_line);  // 1st
  EXPECT_EQ(lines[1], config_line);  // 2nd
  EXPECT_EQ(lines[2], config_line);  // 4th
  EXPECT_EQ(lines[3], decoding_line);
  EXPECT_EQ(lines[4], decoding_line);
  EXPECT_NE(lines[5].find("error=Snapshot(ForeignSession)"), std::string::npos) << lines[5];
  EXPECT_EQ(relay.counters().dropped[0], 5u);
  EXPECT_EQ(relay.counters().dropped[1], 4u);
  EXPECT_EQ(relay.interpolator().count(), 1u);
  EXPECT_EQ(client.configurations_seen, 1);

  // A host that refuses the accept line does not end the pump either.
  host.rejected_log_category = "presentation-relay";
  push_replication(garbage);
  push_world(4, 12);
  EXPECT_TRUE(pump());
  EXPECT_EQ(relay.interpolator().count(), 2u);
}

TEST_F(RelayPump, PlayoutStartsAndTheInterpolationLineRepeatsEveryTenSeconds) {
  // Empty: no line.
  ASSERT_TRUE(pump());
  EXPECT_TRUE(host.lines_of("network").empty());

  push_configuration({.sequence = 1, .player = std::nullopt});
  for (std::uint32_t i = 0; i < 8; ++i) push_world(2 + i, 100 + i);
  ASSERT_TRUE(pump());
  ASSERT_TRUE(relay.interpolator().clock_running());
  ASSERT_TRUE(relay.has_presented_world());
  const auto first = host.lines_of("network");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0].starts_with("[network] interpolation phase=Running retainedFrames=8 oldestTick=Some(100) "
                                   "latestTick=Some(107) "))
      << first[0];

  // Nothing changes for a while: no new line until 10 s of frames passed.
  const std::size_t lines_before = host.lines_of("network").size();
  std::uint32_t sequence = 10;
  std::int64_t tick = 108;
  for (int frame = 0; frame < 9 * 60; ++frame) {
    push_world(sequence++, tick++);
    ASSERT_TRUE(pump());
  }
  const std::size_t after_nine = host.lines_of("network").size();
  for (int frame = 0; frame < 2 * 60; ++frame) {
    push_world(sequence++, tick++);
    ASSERT_TRUE(pump());
  }
  EXPECT_GT(host.lines_of("network").size(), after_nine);
  EXPECT_GE(after_nine, lines_before);
}

TEST(RelayRebase, RebaseToTheLatestAuthorityNeedsAHeldFrame) {
  PresentationRelay relay;
  EXPECT_FALSE(relay.rebase_world_to_latest_authority());
  EXPECT_FALSE(relay.has_presented_world());

  ASSERT_TRUE(relay.accept_configuration(configuration({.sequence = 1})));
  const auto list = ships({3, 7});
  ASSERT_TRUE(relay.accept_replication(world_frame(2, 40, list)));
  ASSERT_FALSE(relay.has_presented_world());
  EXPECT_TRUE(relay.rebase_world_to_latest_authority());
  ASSERT_TRUE(relay.latest_sampled());
  EXPECT_EQ(relay.latest_sampled()->ship_count(), 2u);

  relay.reset();
  EXPECT_FALSE(relay.has_presented_world());
  EXPECT_FALSE(relay.configuration());
  EXPECT_EQ(relay.session_generation(), 0u);
  EXPECT_FALSE(relay.rebase_world_to_latest_authority());
}

// The lobby display-name line: official play only, once per session
// generation, written again after the marks are forgotten; a refused write
// ends the pump.
TEST_F(RelayPump, TheLobbyDisplayNameLineOncePerGenerationInOfficialPlay) {
  constexpr std::uint8_t kTrusted = qorv_client_network::mode::kTrusted;
  constexpr std::uint8_t kOfficial = qorv_client_network::mode::kOfficial;
  const auto lobby = *qp::LobbyStateCodec::encode(lobby_state());
  const std::vector<std::string> one = {"[network-lobby] authenticated-handle applied playerId=1 displayName=pilot 1"};
  push_configuration({.sequence = 1, .player = 1});
  ASSERT_TRUE(relay.receive(host, 1.0, kOfficial));
  EXPECT_FALSE(relay.lobby_live());
  EXPECT_TRUE(host.lines_of("network-lobby").empty()) << "no lobby state yet";

  push_replication(lobby_piece(2, 1, 1, 0, 1, lobby.bytes()));
  ASSERT_TRUE(relay.receive(host, 1.1, kTrusted));
  EXPECT_TRUE(relay.lobby_live());
  EXPECT_TRUE(host.lines_of("network-lobby").empty()) << "trusted play";
  ASSERT_TRUE(relay.receive(host, 1.2, kOfficial));
  ASSERT_TRUE(relay.receive(host, 1.3, kOfficial));
  EXPECT_EQ(host.lines_of("network-lobby"), one);

  relay.clear_connection_marks();
  ASSERT_TRUE(relay.receive(host, 1.4, kOfficial));
  EXPECT_EQ(host.lines_of("network-lobby").size(), 2u);

  // A new epoch: no lobby state until one arrives, then the line again.
  push_configuration({.sequence = 3, .elimination_epoch = 2, .player = 1});
  ASSERT_TRUE(relay.receive(host, 1.5, kOfficial));
  EXPECT_FALSE(relay.lobby_live());
  host.rejected_log_category = "network-lobby";
  push_replication(lobby_piece(4, 1, 1, 0, 1, lobby.bytes()));
  EXPECT_EQ(relay.receive(host, 1.6, kOfficial), std::unexpected(65u));
  host.rejected_log_category.clear();
  ASSERT_TRUE(relay.receive(host, 1.7, kOfficial));
  EXPECT_EQ(host.lines_of("network-lobby").size(), 3u);
}

// The match interface reads the lobby state and the newest authority world
// frame as received, and neither once a new epoch starts.
TEST_F(RelayPump, TheLobbyAndTheNewestWorldFrameAsReceived) {
  EXPECT_EQ(relay.lobby_state(), nullptr);
  EXPECT_EQ(relay.latest_world_frame(), nullptr);
  const auto lobby = *qp::LobbyStateCodec::encode(lobby_state(7000));
  push_configuration({.sequence = 1, .player = 1});
  push_replication(lobby_piece(2, 1, 1, 0, 1, lobby.bytes()));
  push_world(3, 40);
  push_world(4, 41);
  ASSERT_TRUE(pump());
  ASSERT_NE(relay.lobby_state(), nullptr);
  EXPECT_EQ(*relay.lobby_state(), lobby_state(7000));
  ASSERT_NE(relay.latest_world_frame(), nullptr);
  EXPECT_EQ(relay.latest_world_frame()->tick(), 41);
  ASSERT_EQ(relay.latest_world_frame()->ships().size(), 2u);
  EXPECT_EQ(relay.latest_world_frame()->ships()[1].player_id, 4);

  push_configuration({.sequence = 5, .elimination_epoch = 2, .player = 1});
  ASSERT_TRUE(pump());
  EXPECT_EQ(relay.lobby_state(), nullptr);
  EXPECT_EQ(relay.latest_world_frame(), nullptr);
}

// A seat whose slot is not in the roster, or has no player assigned, writes
// nothing.
TEST_F(RelayPump, NoLobbyLineWithoutTheAssignedSlot) {
  const auto lobby = *qp::LobbyStateCodec::encode(lobby_state());
  for (const std::optional<std::uint8_t> player : {std::optional<std::uint8_t>(5), std::optional<std::uint8_t>()}) {
    relay.reset();
    relay.clear_connection_marks();
    push_configuration({.sequence = 1, .player = player});
    push_replication(lobby_piece(2, 1, 1, 0, 1, lobby.bytes()));
    ASSERT_TRUE(relay.receive(host, 1.0, qorv_client_network::mode::kOfficial));
  }
  EXPECT_TRUE(host.lines_of("network-lobby").empty());
}

// The presented entry of a seat: out of play is eliminated, a materializing
// ship carries its elapsed ticks, and a seat without a ship has none.
TEST(RelayPresentedShip, EntriesComeFromThePresentedWorld) {
  PresentationRelay relay;
  EXPECT_FALSE(relay.presented_ship(1));
  ASSERT_TRUE(relay.accept_configuration(configuration({.sequence = 1})));
  auto list = ships({1, 2, 3});
  list[0].mechanical_state = 121u << 8;  // materializing for 120 ticks
  list[1].v_flag = false;
  ASSERT_TRUE(relay.accept_replication(world_frame(2, 40, list)));
  ASSERT_TRUE(relay.rebase_world_to_latest_authority());

  const auto materializing = relay.presented_ship(1);
  ASSERT_TRUE(materializing);
  EXPECT_FALSE(materializing->eliminated);
  EXPECT_EQ(materializing->life_state, 1u);
  EXPECT_EQ(materializing->life_ticks, 120u);
  ASSERT_TRUE(relay.presented_ship(2));
  EXPECT_TRUE(relay.presented_ship(2)->eliminated);
  ASSERT_TRUE(relay.presented_ship(3));
  EXPECT_EQ(relay.presented_ship(3)->life_state, 0u);
  EXPECT_FALSE(relay.presented_ship(4));
  EXPECT_FALSE(relay.presented_ship(300)) << "beyond the 24 seats";
}

}  // namespace

}  // namespace presentation_relay_test
