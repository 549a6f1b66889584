// Network mode switching and command submission over recording neighbours.
#include <gtest/gtest.h>

#include <algorithm>

#include "qorv_game_product/game_application.h"
#include "qorv_game_product/world/cosmetic_physics.h"
#include "support/fake_product_host.h"
#include "support/recording_neighbours.h"

namespace game_network_switch_test {
namespace {

namespace gp = qorv_game_product;
namespace cn = qorv_client_network;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;
using qorv_game_product_testing::RecordedApplication;
using qorv_game_product_testing::RecordingAuthority;

// Modes 4 and 5 run the authority in this process; mode 5 is the LAN host. The flags can be
// combined freely so that tests can also build configurations the application refuses, such as a
// served package without hosting.
cn::RenderedNetworkConfig in_process(std::uint8_t mode, bool hosting, bool package) {
  cn::AuthorityRequest request;
  request.mode = mode;
  request.players_per_team = 4;
  request.server_name = "Local Arena";
  request.arena_path = "/maps/ridge.json";
  // The endpoint fields belong to hosting. Without them they keep their defaults, and offering a
  // package is then refused in both modes.
  if (hosting) {
    request.endpoint_kind = 1;
    request.identifier = 9;
    request.port = 47071;
    request.block[63] = 1;
  }
  auto config = cn::RenderedNetworkConfig::authority(request);
  if (package) config->set_served_package("maps/ridge.kelmap", "9f2c");
  return std::move(*config);
}

// An endpoint configuration, mode 2, for a server elsewhere. The game connects to port 47070,
// while the content transfer has its own address with port 47100.
cn::RenderedNetworkConfig trusted() {
  auto config = cn::RenderedNetworkConfig::trusted_direct(*qorv_host_api::NetworkAddress::try_new("10.0.0.2"), 47070,
                                                          *cn::PlayerName::from_str("Ace"));
  config.set_content_transfer_address(*veva_varu::InlineText<64>::from_str("10.0.0.2:47100"));
  return config;
}

// The journal comes first because members are initialised in this order and both the host and the
// recorded application are built with it. Sharing one journal puts the calls of different
// neighbours into a single sequence, which lets tests check their order.
struct Switching {
  Journal journal;
  FakeProductHost host{journal};
  RecordedApplication recorded{journal};
  gp::GameApplication& app = *recorded.app;
};

TEST(ConfigureRenderedNetwork, LanHostToOffline) {
  Switching s;
  ASSERT_TRUE(s.app.configure_rendered_network(s.host, in_process(5, true, true)));
  ASSERT_TRUE(s.app.authority);
  ASSERT_TRUE(s.app.content_server);
  EXPECT_EQ(s.recorded.parts.session->replacements.size(), 1u);
  // Cleared so that the list below holds the calls of the second configuration alone.
  s.journal.clear();
  // Set by hand so that the reset to false further down is visible.
  s.app.parts.arena_presentation->arena_staged = true;
  ASSERT_TRUE(s.app.configure_rendered_network(s.host, cn::RenderedNetworkConfig::offline()));
  // The content server stops before the authority it belongs to is shut down, and both are gone
  // before the client is configured for mode 0. Receiving and presenting come last, so what is
  // shown already reflects the offline state.
  EXPECT_EQ(s.journal.calls,
            (std::vector<std::string>{"relay.clear_connection_marks", "host.stop_content_server", "authority.shutdown",
                                      "client.configure_rendered_network:0", "relay.receive",
                                      "relay.present"}));
  EXPECT_FALSE(s.app.authority);
  EXPECT_FALSE(s.app.content_server);
  EXPECT_FALSE(s.app.content_transfer_address);
  EXPECT_FALSE(s.app.parts.arena_presentation->arena_staged);
  EXPECT_EQ(s.app.network_mode, 0);
}

TEST(ConfigureRenderedNetwork, SamePackageKeepsTheServerAndReconfigures) {
  Switching s;
  ASSERT_TRUE(s.app.configure_rendered_network(s.host, in_process(5, true, true)));
  // Kept as a bare pointer to compare identity: the same object must still be installed after the
  // second configuration.
  auto* first = s.app.authority.get();
  s.journal.clear();
  ASSERT_TRUE(s.app.configure_rendered_network(s.host, in_process(5, true, true)));
  EXPECT_EQ(s.app.authority.get(), first);
  EXPECT_TRUE(s.journal.has("authority.reconfigure"));
  EXPECT_FALSE(s.journal.has("authority.prepare"));
  EXPECT_FALSE(s.journal.has("host.stop_content_server"));
  // Still the one replacement from the first configuration; reconfiguring does not replace the
  // session again.
  EXPECT_EQ(s.recorded.parts.session->replacements.size(), 1u);
  // The content server is already running when the second setup is built, so the setup carries its
  // port.
  EXPECT_EQ(static_cast<RecordingAuthority*>(first)->setups.back().map_transfer.content_port, 47100);
  EXPECT_TRUE(static_cast<RecordingAuthority*>(first)->setups.back().lan_host);
}

TEST(ConfigureRenderedNetwork, RefusedInProcessConfigurations) {
  Switching s;
  // A served package needs hosting fields, so both modes are refused here before an authority is
  // prepared. Nothing is left installed.
  EXPECT_EQ(s.app.configure_rendered_network(s.host, in_process(4, false, true)).error(),
            gp::GameNetworkError::Configuration);
  EXPECT_EQ(s.app.configure_rendered_network(s.host, in_process(5, false, true)).error(),
            gp::GameNetworkError::Configuration);
  EXPECT_FALSE(s.journal.has("authority.prepare"));
  EXPECT_FALSE(s.app.authority);
  auto incomplete = in_process(4, false, false);
  // Mode 4 without a package is otherwise accepted, as other tests show, so the refusal below
  // comes from the incomplete mark alone.
  incomplete.set_authority_complete(false);
  EXPECT_EQ(s.app.configure_rendered_network(s.host, incomplete).error(), gp::GameNetworkError::Configuration);
  // The refused configuration has still set the network mode, so an error does not mean that the
  // mode is the previous one.
  EXPECT_EQ(s.app.network_mode, 4);
}

TEST(ConfigureRenderedNetwork, FailedReconfigurationKeepsTheAuthority) {
  Switching s;
  ASSERT_TRUE(s.app.configure_rendered_network(s.host, in_process(4, false, false)));
  auto* installed = s.app.authority.get();
  // The journal fails the call with this name. The error goes back to the caller and a line is
  // logged at level 3, but the authority installed before stays in place.
  s.journal.failing = "authority.reconfigure";
  EXPECT_EQ(s.app.configure_rendered_network(s.host, in_process(4, false, false)).error(),
            gp::GameNetworkError::Authority);
  EXPECT_EQ(s.app.authority.get(), installed);
  EXPECT_EQ(s.host.lines_of("network"),
            std::vector<std::string>{"[network] rendered authority reconfiguration failed: refused"});
  EXPECT_EQ(s.host.logs.back().level, 3u);

  // A fresh application with no authority, so the failure hits prepare instead of reconfigure and
  // is logged with its own text.
  Switching p;
  p.journal.failing = "authority.prepare";
  EXPECT_EQ(p.app.configure_rendered_network(p.host, in_process(4, false, false)).error(),
            gp::GameNetworkError::Authority);
  EXPECT_EQ(p.host.lines_of("network"),
            std::vector<std::string>{"[network] rendered authority preparation failed: no arena"});
}

// A reconfiguration that lost the match leaves nothing to keep: the
// authority is dropped after the failure line.
TEST(ConfigureRenderedNetwork, AnAuthorityStoppedByItsReconfigurationIsDropped) {
  Switching s;
  ASSERT_TRUE(s.app.configure_rendered_network(s.host, in_process(4, false, false)));
  // Makes the recording authority stop as part of the failure. The error and the log line are the
  // same as for a failure it survives; the difference is that the application lets go of it.
  static_cast<RecordingAuthority*>(s.app.authority.get())->stop_on_failure = true;
  s.journal.failing = "authority.reconfigure";
  EXPECT_EQ(s.app.configure_rendered_network(s.host, in_process(4, false, false)).error(),
            gp::GameNetworkError::Authority);
  EXPECT_FALSE(s.app.authority);
  EXPECT_EQ(s.host.lines_of("network"),
            std::vector<std::string>{"[network] rendered authority reconfiguration failed: refused"});
  // The next in-process configuration prepares a new one.
  s.journal.failing.clear();
  ASSERT_TRUE(s.app.configure_rendered_network(s.host, in_process(4, false, false)));
  EXPECT_TRUE(s.app.authority);
}

// What the authority is prepared with, from the configuration: the player,
// the server, the arena, the LAN port with its bind address, and the map's
// transfer terms.
TEST(RenderedServerSetup, FromTheInProcessConfiguration) {
  // Builds in-process configurations that differ in mode, port and hosting fields. The content
  // transfer address and the served package are added afterwards, because the cases below vary
  // them.
  const auto request = [](std::uint8_t mode, std::uint16_t port, bool hosting) {
    cn::AuthorityRequest r;
    r.mode = mode;
    r.players_per_team = 12;
    r.server_name = "Local Arena";
    r.arena_path = "maps/ridge.runtime-arena.json";
    r.player_name = *cn::PlayerName::from_str("Ace");
    r.port = port;
    if (hosting) {
      r.endpoint_kind = 1;
      r.identifier = 4096;  // the package's size
      r.block[63] = 1;
    }
    return std::move(*cn::RenderedNetworkConfig::authority(r));
  };
  const std::string digest(64, 'a');
  const auto address = *veva_varu::InlineText<64>::from_str("192.168.1.4");

  auto local = request(4, 0, false);
  local.set_content_transfer_address(address);
  // Neither hosting nor a content port: the transfer terms stay at their defaults, and the setup
  // is still valid.
  const gp::RenderedServerSetup plain = gp::rendered_server_setup(local, 0);
  EXPECT_EQ(plain.player_name, "Ace");
  EXPECT_EQ(plain.server_name, "Local Arena");
  EXPECT_EQ(plain.arena_locator, "maps/ridge.runtime-arena.json");
  EXPECT_EQ(plain.players_per_team, 12);
  EXPECT_FALSE(plain.lan_host);
  EXPECT_EQ(plain.udp_port, 0);
  EXPECT_FALSE(plain.bind_address);  // an address without a port binds nothing
  EXPECT_EQ(plain.map_transfer, gp::MapTransferTerms{});
  EXPECT_TRUE(qorv_server::rendered_authority::valid(plain));

  // The terms are the package's size, the content port, the digest and a number that is 1 when a
  // package is served on a running content server and 2 otherwise.
  const struct {
    const char* name;
    bool served;
    std::uint16_t content_port;
    gp::MapTransferTerms terms;
  } cases[] = {
      {"no content server yet", true, 0, {4096, 0, digest, 2}},
      {"a content server on its port", true, 47100, {4096, 47100, digest, 1}},
      {"nothing served", false, 47100, {0, 0, std::nullopt, 2}},
  };
  for (const auto& c : cases) {
    auto host = request(5, 47071, true);
    host.set_content_transfer_address(address);
    if (c.served) host.set_served_package("maps/ridge.kelmap", digest);
    const gp::RenderedServerSetup server_setup = gp::rendered_server_setup(host, c.content_port);
    EXPECT_TRUE(server_setup.lan_host) << c.name;
    EXPECT_EQ(server_setup.udp_port, 47071) << c.name;
    // The bind address is the content transfer address. It is used here because the setup has a
    // LAN port, unlike the plain case above.
    EXPECT_EQ(server_setup.bind_address, "192.168.1.4") << c.name;
    EXPECT_EQ(server_setup.map_transfer, c.terms) << c.name;
    EXPECT_TRUE(qorv_server::rendered_authority::valid(server_setup)) << c.name;
  }
}

TEST(ConfigureRenderedNetwork, EndpointModes) {
  Switching s;
  // Puts a cosmetic physics world in place so that its removal can be seen. It is the first call
  // in the journal, ahead of the steps that set up the endpoint.
  s.app.parts.world->cosmetic_physics = std::make_unique<gp::world::RenderedCosmeticDestructionPhysics>();
  ASSERT_TRUE(s.app.configure_rendered_network(s.host, trusted()));
  EXPECT_EQ(s.journal.calls.front(), "host.destroy_physics_world");
  EXPECT_EQ(s.app.content_transfer_address, "10.0.0.2:47100");
  EXPECT_EQ(s.app.network_mode, 2);
  // The recorded name ends in the mode, so this fails the client for mode 2 alone.
  s.journal.failing = "client.configure_rendered_network:2";
  EXPECT_EQ(s.app.configure_rendered_network(s.host, trusted()).error(), gp::GameNetworkError::Client);
  // The earlier success had stored this address. A client failure clears it, so no transfer
  // address outlives the connection it was meant for.
  EXPECT_FALSE(s.app.content_transfer_address);
  // Presenting comes after the client's configuration. The client now succeeds, and the later step
  // reports its own kind of error.
  s.journal.failing = "relay.present";
  EXPECT_EQ(s.app.configure_rendered_network(s.host, trusted()).error(), gp::GameNetworkError::Presentation);
  // Entering mode 4 retires the endpoint; the address is not kept in process.
  s.journal.failing.clear();
  ASSERT_TRUE(s.app.configure_rendered_network(s.host, in_process(4, false, false)));
  EXPECT_TRUE(s.journal.has("client.retire_rendered_network"));
  EXPECT_FALSE(s.app.content_transfer_address);
}

// The soak and the full-match runs switch the client's audio evidence and
// presentation measurement on once, with the match; a later configuration
// keeps what they counted. Other matches measure nothing.
TEST(ConfigureRenderedNetwork, MeasuredRunsSwitchOnTheAudioEvidenceAndThePresentationMeasurement) {
  // Either flag alone must be enough, so one is set and the other cleared in turn.
  for (const bool soak : {true, false}) {
    SCOPED_TRACE(soak ? "soak" : "full match");
    Switching s;
    s.recorded.parts.authorities->publisher = soak;
    s.recorded.parts.authorities->full_match = !soak;
    ASSERT_TRUE(s.app.configure_rendered_network(s.host, in_process(4, false, false)));
    auto& relay = *s.recorded.parts.relay;
    auto& presentation = *s.recorded.parts.arena_presentation;
    ASSERT_TRUE(relay.audio_evidence);
    EXPECT_TRUE(relay.audio_evidence->enabled);
    EXPECT_EQ(relay.audio_evidence->frame_capacity, 512);
    ASSERT_TRUE(presentation.observation);
    // Marks both counters with a value a new object would not hold. If the second configuration
    // replaced the objects, the 9 would be lost.
    relay.audio_evidence->observed_frames = 9;
    presentation.observation->frames = 9;
    ASSERT_TRUE(s.app.configure_rendered_network(s.host, in_process(4, false, false)));
    EXPECT_EQ(relay.audio_evidence->observed_frames, 9u);
    EXPECT_EQ(presentation.observation->frames, 9u);
    // Counted over both configurations: the second must not switch the measurement on again.
    EXPECT_EQ(std::count(s.journal.calls.begin(), s.journal.calls.end(), "arena_presentation.observe_presentation on"), 1);
  }
  Switching plain;
  ASSERT_TRUE(plain.app.configure_rendered_network(plain.host, in_process(4, false, false)));
  EXPECT_FALSE(plain.recorded.parts.relay->audio_evidence);
  EXPECT_FALSE(plain.recorded.parts.arena_presentation->observation);
}

TEST(SubmitRenderedNetworkCommand, EndpointStoresTheCommand) {
  Switching s;
  ASSERT_TRUE(s.app.configure_rendered_network(s.host, trusted()));
  // An order left over while the operator panel is closed. It must be discarded and not sent, and
  // the request flag is cleared along with it.
  s.app.parts.match_ui->pending_order = gp::OperatorOrder{{1, 2, 3}};
  s.app.parts.match_ui->operator_request = true;
  gp::LiveCommand closed;
  closed.pilot.axes[0] = 0.5f;
  closed.map_report = gp::MapAdmissionReport{3};
  // The status is sent because the client says a resend is due. The map report goes to the client
  // separately and is counted below.
  s.recorded.parts.client->status = gp::MapStatus{1, false};
  s.recorded.parts.client->resend_due = true;
  s.journal.clear();
  ASSERT_TRUE(s.app.submit_rendered_network_command(s.host, closed));
  EXPECT_EQ(s.journal.calls, std::vector<std::string>{"client.store_outgoing_command"});
  const auto& sent = s.recorded.parts.client->outgoing.back();
  EXPECT_FALSE(sent.has_order);
  EXPECT_EQ(sent.map_status, (gp::MapStatus{1, false}));
  EXPECT_EQ(s.recorded.parts.client->reports.size(), 1u);
  EXPECT_FALSE(s.app.parts.match_ui->operator_request);
  // The submitted controls are kept in two places, for the interface and as the application's last
  // submitted controls, and both must match what was sent.
  EXPECT_EQ(s.app.parts.match_ui->mirrored_controls, closed.pilot);
  EXPECT_EQ(s.app.last_submitted_controls, closed.pilot);

  // The discarded order does not come back with the panel open.
  gp::LiveCommand open;
  open.operator_panel_open = true;
  // While the client is suspended the command still goes out, but without the map status.
  s.recorded.parts.client->suspended = true;
  ASSERT_TRUE(s.app.submit_rendered_network_command(s.host, open));
  EXPECT_FALSE(s.recorded.parts.client->outgoing.back().has_order);
  EXPECT_FALSE(s.recorded.parts.client->outgoing.back().map_status);
  // A new order with the panel open is sent together with the selection. Both are then used up:
  // the order is emptied and the selection returns to kNoSelection, so the next command does not
  // repeat them.
  s.app.parts.match_ui->pending_order = gp::OperatorOrder{{9}};
  s.app.parts.match_ui->pending_selection = 1;
  ASSERT_TRUE(s.app.submit_rendered_network_command(s.host, open));
  EXPECT_TRUE(s.recorded.parts.client->outgoing.back().has_order);
  EXPECT_EQ(s.recorded.parts.client->outgoing.back().order.block[0], 9);
  EXPECT_EQ(s.recorded.parts.client->outgoing.back().selection, 1);
  EXPECT_FALSE(s.app.parts.match_ui->pending_order);
  EXPECT_EQ(s.app.parts.match_ui->pending_selection, gp::kNoSelection);
}

TEST(SubmitRenderedNetworkCommand, AuthorityTakesTheCommandWithTheAcknowledgement) {
  Switching s;
  ASSERT_TRUE(s.app.configure_rendered_network(s.host, in_process(4, false, false)));
  auto* authority = static_cast<RecordingAuthority*>(s.app.authority.get());
  // The relay's latest tick travels with the command as the acknowledgement, both numbers
  // unchanged.
  s.recorded.parts.relay->tick = std::pair<std::int64_t, std::int64_t>{120, 4};
  ASSERT_TRUE(s.app.submit_rendered_network_command(s.host, gp::LiveCommand{}));
  EXPECT_EQ(authority->submissions.back().acknowledgement, (std::pair<std::int64_t, std::int64_t>{120, 4}));
  // A first number of 0 means there is nothing to acknowledge yet, so the pair is left out
  // although its second number is set.
  s.recorded.parts.relay->tick = std::pair<std::int64_t, std::int64_t>{0, 4};
  ASSERT_TRUE(s.app.submit_rendered_network_command(s.host, gp::LiveCommand{}));
  EXPECT_FALSE(authority->submissions.back().acknowledgement);
  s.journal.failing = "authority.submit";
  EXPECT_EQ(s.app.submit_rendered_network_command(s.host, gp::LiveCommand{}).error(),
            gp::GameNetworkError::Authority);
  // Checked over the whole test: in process, commands go to the authority and never to the
  // client's outgoing store, not even when the authority refuses one.
  EXPECT_FALSE(s.journal.has("client.store_outgoing_command"));
}

// The match interface's lobby requests reach the authority once each, the
// team as its preference text, beside the controls and the admission flag.
TEST(SubmitRenderedNetworkCommand, AuthorityTakesTheLobbyRequest) {
  Switching s;
  ASSERT_TRUE(s.app.configure_rendered_network(s.host, in_process(4, false, false)));
  auto* authority = static_cast<RecordingAuthority*>(s.app.authority.get());
  s.app.parts.match_ui->pending_team = "team-b";
  // The interface holds readiness as a number; 1 reaches the authority as true.
  s.app.parts.match_ui->pending_ready = 1;
  gp::LiveCommand command;
  command.control.flight.boost = true;
  // A set value of false must arrive as false. The commands further down leave admission unset.
  command.admission = false;
  ASSERT_TRUE(s.app.submit_rendered_network_command(s.host, command));
  const gp::AuthoritySubmission& first = authority->submissions.back();
  EXPECT_EQ(first.team_preference, "team-b");
  EXPECT_EQ(first.ready, true);
  EXPECT_EQ(first.admission, false);
  EXPECT_TRUE(first.control.flight.boost);

  // Just the team is pending this time. Readiness was used up by the first submission and must not
  // be sent again with it.
  s.app.parts.match_ui->pending_team = "team-a";
  ASSERT_TRUE(s.app.submit_rendered_network_command(s.host, gp::LiveCommand{}));
  EXPECT_EQ(authority->submissions.back().team_preference, "team-a");
  EXPECT_FALSE(authority->submissions.back().ready);
  // With nothing pending the submission carries no team either, so a request reaches the authority
  // once and is not repeated with later commands.
  ASSERT_TRUE(s.app.submit_rendered_network_command(s.host, gp::LiveCommand{}));
  EXPECT_FALSE(authority->submissions.back().team_preference);
  EXPECT_FALSE(authority->submissions.back().admission);
}

}  // namespace

}  // namespace game_network_switch_test
