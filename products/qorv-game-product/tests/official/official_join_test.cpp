// The official join steps of the frame, driven through whole updates of the
// application: a real community lobby over a scripted community worker, the
// real join steps, and recording neighbours whose link health, map and lobby
// roster the tests set.
#include "qorv_game_product/official/official_join.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../community/community_documents_json.h"
#include "../support/recording_neighbours.h"
#include "../support/scripted_community_host.h"
#include "qorv_testing/freed_memory_scan.h"
#include "session_test_support.h"

namespace official_join_test {
namespace {

namespace gp = qorv_game_product;
namespace gl = qorv_game_product::game_launch;
namespace qp = qorv_protocol;
namespace req = qorv_game_product::community_request;
namespace json = qorv_game_product_testing::community_json;
using qorv_game_product_testing::Journal;
using qorv_game_product_testing::RecordedApplication;
using qorv_game_product_testing::ScriptedCommunityHost;

constexpr std::string_view kConnecting = "Connecting securely to your game server\xe2\x80\xa6";
constexpr std::string_view kPreparing = "Connected. Preparing the arena and waiting for your player slot\xe2\x80\xa6";
constexpr std::uint8_t kLocalPlayer = 3;

// The recovery as the official screen shows it: its surface on that screen,
// the notice gone, and "Try again" playing quick play again unless the
// application says otherwise. The menus take no input here.
class RecoveringFrontend : public gp::GameFrontend {
 public:
  std::optional<gp::FrontendAction> update(gp::ClientApplication&, const gp::GameArenaCandidate*, float) override {
    return std::nullopt;
  }
  void enter_quick_play_recovery(std::string_view code, std::string_view detail) override {
    state.status_text.reset();
    state.recovery = gp::QuickPlayRecoverySurface{std::string(code), std::string(detail), true};
    state.screen = gp::screen::kOfficial;
  }
};

// The quick-play interface scenario `value` (1 to 5) of a launch.
gl::FrontendScenario scenario(std::uint8_t value) {
  gl::FrontendScenario s;
  s.value = value;
  return s;
}

// A roster of two a team in which the local player (3) sits as a human, or
// as a bot until the server has seated the player.
qp::LobbyState roster(bool seated) {
  std::vector<qp::LobbySlot> slots;
  for (std::uint8_t id = 0; id < 4; ++id) {
    qp::LobbySlot slot;
    slot.player_id = id;
    slot.team = id < 2 ? qp::ReplicatedTeam::A : qp::ReplicatedTeam::B;
    slot.controller = id == kLocalPlayer && seated ? qp::LobbyController::Human : qp::LobbyController::Bot;
    slot.display_name = *qp::LobbyDisplayName::try_new("Pilot " + std::to_string(id));
    slots.push_back(slot);
  }
  return *qp::LobbyState::try_new(slots, 0, *qp::ProtocolText<128>::try_new("rift-crucible"),
                                  qp::IntermissionState::Waiting, qp::LobbyPhase::Lobby, std::nullopt,
                                  qp::SideAssignment::Normal);
}

// A running application with the real join steps, a real lobby linked as
// op-1 on a loopback origin, and the recovery-building frontend.
struct Official {
  Official() {
    host.http_supported = true;
    host.expected_bearer = std::string(json::kToken);
    auto owned_lobby = std::make_unique<gp::CommunityLobby>();
    owned_lobby->configuration =
        gl::CommunityLaunch{"http://127.0.0.1:8080", 1, gl::CommunityLaunchSource::ExplicitCurrentLaunch};
    lobby = owned_lobby.get();
    app.parts.lobby = std::move(owned_lobby);
    auto owned_frontend = std::make_unique<RecoveringFrontend>();
    front = &owned_frontend->state;
    app.parts.frontend = std::move(owned_frontend);
    app.parts.official = std::make_unique<gp::OfficialJoin>();
    app.arena.owner.current = std::make_unique<gp::GameArenaCandidate>();
    // A camera for every screen: the title's, and the world's for the others.
    gp::Camera camera;
    camera.eye = {0.0f, 10.0f, -20.0f};
    front->title_camera = camera;
    app.parts.world->camera.camera = camera;

    lobby->open(host);
    answer(json::directory({json::server()}));
    lobby->link_device(host, "abcd2345");
    answer(json::device_session());
    answer(json::no_party());
    answer(json::directory({json::server()}));
  }

  // Answers the request in flight and lets the lobby route it.
  void answer(std::string body, std::int32_t status = 200) {
    host.responses.push_back({status, std::move(body)});
    lobby->receive_response(host);
  }
  // Quick play up to its placement, which the next frame hands off.
  void place_for_quick_play() {
    lobby->quick_play(host);
    answer(json::party({{"op-1", true}}, 3));
    answer(json::placement());
    ASSERT_TRUE(lobby->quick_play_pending());
    ASSERT_TRUE(lobby->placement_held());
  }
  // Quick play handed off to the endpoint by one frame.
  void hand_off() {
    place_for_quick_play();
    frame();
    ASSERT_EQ(app.quick_play.stage_timer, 0.0f);
  }
  std::expected<void, std::uint32_t> frame(float delta = 1.0f / 60.0f) { return app.update(host, 1.0, delta); }
  // The player connected on the prepared map, seated or not.
  void connect(bool seated) {
    client.connection = 1;
    client.status = gp::MapStatus{};
    client.map_matches = true;
    app.parts.arena_presentation->arena_staged = true;
    relay.assigned = kLocalPlayer;
    relay.live = true;
    relay.lobby = roster(seated);
  }
  std::size_t lines_starting(std::string_view category, std::string_view start) const {
    const auto lines = host.lines_of(category);
    return static_cast<std::size_t>(
        std::ranges::count_if(lines, [&](const std::string& l) { return l.starts_with(start); }));
  }
  bool buffer_is_zero() {
    auto& buffer = lobby->response_buffer();
    return buffer.body().empty() && std::all_of(buffer.data(), buffer.data() + buffer.capacity(),
                                                [](std::uint8_t b) { return b == 0; });
  }

  // The device token, tickets and packet keys pass through; none may be left
  // unretired.
  ~Official() { EXPECT_TRUE(session_test::UnretiredSecretWatch::reports().empty()); }

  session_test::UnretiredSecretWatch watch;
  Journal journal;
  ScriptedCommunityHost host{journal};
  RecordedApplication recorded{journal};
  gp::GameApplication& app = *recorded.app;
  qorv_game_product_testing::RecordingClient& client = *recorded.parts.client;
  qorv_game_product_testing::RecordingRelay& relay = *recorded.parts.relay;
  gp::CommunityLobby* lobby = nullptr;
  gp::GameFrontend::State* front = nullptr;
};

// The quick-play hand-off: the configuration joins official play, the
// frontend shows the connection notice, and the wait starts afresh.
TEST(OfficialJoin, AHandOffStartsTheAdmissionWait) {
  Official o;
  o.app.quick_play.failure_reported = true;
  o.app.quick_play.confirmed = 9;
  o.hand_off();
  EXPECT_EQ(o.app.network_mode, qorv_client_network::mode::kOfficial);
  EXPECT_EQ(o.client.configured_endpoint, (std::pair<std::string, std::uint16_t>{"127.0.0.1", 47000}));
  EXPECT_FALSE(o.lobby->quick_play_pending());
  EXPECT_FALSE(o.lobby->placement_held());
  EXPECT_EQ(o.front->status_text, kConnecting);
  EXPECT_EQ(o.front->screen, gp::screen::kOfficial);
  EXPECT_EQ(o.app.quick_play.selection, 1);
  EXPECT_FALSE(o.app.quick_play.failure_reported);
  EXPECT_FALSE(o.app.quick_play.confirmed);
  EXPECT_EQ(o.app.quick_play.stage, gp::quick_play_stage::kSecureConnection);
}

// Refused by the endpoint: no join, quick play stops with the rejection.
TEST(OfficialJoin, AHandOffTheEndpointRefusesStopsQuickPlay) {
  Official o;
  o.journal.failing = "client.configure_rendered_network:3";
  o.place_for_quick_play();
  o.app.quick_play.selection = 1;
  ASSERT_TRUE(o.frame());
  EXPECT_FALSE(o.app.quick_play.stage_timer);
  EXPECT_EQ(o.app.quick_play.selection, 0);
  EXPECT_FALSE(o.lobby->quick_play_pending());
  EXPECT_EQ(o.lobby->status().headline, "JOIN CAPABILITY REJECTED");
  EXPECT_FALSE(o.front->status_text);
}

// The configuration's copies of the join ticket and the packet key are
// zeroed before they are freed, whether the endpoint took it or not.
TEST(OfficialJoin, TheHandOffLeavesNoTicketOrKeyInFreedMemory) {
  const std::string_view ticket = json::kTicket;
  std::vector<std::uint8_t> key;
  for (std::size_t i = 0; i < json::kPacketKey.size(); i += 2) {
    key.push_back(static_cast<std::uint8_t>(std::stoi(std::string(json::kPacketKey.substr(i, 2)), nullptr, 16)));
  }
  const std::vector<std::vector<std::uint8_t>> patterns = {{ticket.begin(), ticket.end()}, key};
  for (const bool refused : {false, true}) {
    for (const auto& pattern : patterns) {
      SCOPED_TRACE(refused ? "refused" : "joined");
      Official o;
      if (refused) o.journal.failing = "client.configure_rendered_network:3";
      o.place_for_quick_play();
      qorv_testing::FreedMemoryScan scan(pattern);
      ASSERT_TRUE(o.frame());
      EXPECT_EQ(o.app.quick_play.stage_timer.has_value(), !refused);
      EXPECT_EQ(scan.hits(), 0u);
      EXPECT_GT(scan.freed(), 0u);
    }
  }
}

// While the wait runs the notice follows the link; admission needs the
// link, the prepared map and the player seated, all three.
TEST(OfficialJoin, TheWaitingNoticeFollowsTheLinkUntilAdmission) {
  Official o;
  o.hand_off();
  o.connect(false);
  struct Step {
    std::uint8_t connection;
    bool map;
    bool seated;
    std::optional<std::string_view> notice;  // none: admitted
  };
  const Step steps[] = {
      {0, true, true, kConnecting},   {1, true, false, kPreparing}, {2, true, true, kConnecting},
      {1, false, true, kPreparing},   {1, true, false, kPreparing}, {1, true, true, std::nullopt},
  };
  for (const Step& step : steps) {
    o.client.connection = step.connection;
    o.client.map_matches = step.map;
    o.relay.lobby = roster(step.seated);
    o.front->screen = gp::screen::kTitle;
    ASSERT_TRUE(o.frame());
    if (step.notice) {
      EXPECT_EQ(o.front->status_text, *step.notice) << int(step.connection);
      EXPECT_EQ(o.front->screen, gp::screen::kOfficial);
      EXPECT_TRUE(o.app.quick_play.stage_timer);
    } else {
      EXPECT_FALSE(o.front->status_text);
      EXPECT_EQ(o.front->screen, gp::screen::kLiveMatch);
      EXPECT_FALSE(o.app.quick_play.stage_timer);
    }
  }
  // Admitted, the wait is over: nothing more changes the screen.
  o.front->screen = gp::screen::kSystemMenu;
  ASSERT_TRUE(o.frame(500.0f));
  EXPECT_EQ(o.front->screen, gp::screen::kSystemMenu);
}

// 180 s of frame time end the wait in the recovery; a delta that is not a
// time that passed adds nothing.
TEST(OfficialJoin, TheAdmissionWaitGivesUpAfter180Seconds) {
  Official o;
  o.hand_off();
  for (const float delta : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), -5.0f,
                            std::nanf("")}) {
    ASSERT_TRUE(o.frame(delta));
    EXPECT_EQ(o.app.quick_play.stage_timer, 0.0f) << delta;
  }
  ASSERT_TRUE(o.frame(60.0f));
  ASSERT_TRUE(o.frame(60.0f));
  EXPECT_EQ(o.front->status_text, kConnecting);
  EXPECT_FALSE(o.front->recovery);

  ASSERT_TRUE(o.frame(60.0f));
  const std::string diagnostics = "QORV-QP-v1 stage=failed code=official-admission-timeout ack=pending";
  EXPECT_EQ(o.front->recovery, (gp::QuickPlayRecoverySurface{"official-admission-timeout", diagnostics, true}));
  EXPECT_EQ(o.front->screen, gp::screen::kOfficial);
  EXPECT_FALSE(o.front->status_text);
  EXPECT_TRUE(o.journal.has("client.retire_rendered_network")) << "back to the title, offline";
  EXPECT_EQ(o.app.network_mode, qorv_client_network::mode::kOffline);
  EXPECT_FALSE(o.app.quick_play.stage_timer);
  EXPECT_TRUE(o.app.quick_play.failure_reported);
  EXPECT_EQ(o.host.lines_of("quick-play-recovery"),
            (std::vector<std::string>{"[quick-play-recovery] terminal-ui code=official-admission-timeout "
                                      "actions=retry-quick-play,return-to-server-list,copy-diagnostics",
                                      "[quick-play-recovery] terminal-state retained=true communityConfigured=true " +
                                          diagnostics}));
  EXPECT_EQ(o.host.lines_of("navigation"),
            std::vector<std::string>{
                "[navigation] returned to title network=offline frontend=true processContinues=true"});
  // Nothing more is waited for.
  ASSERT_TRUE(o.frame(500.0f));
  EXPECT_EQ(o.host.lines_of("navigation").size(), 1u);
}

// The endpoint's failure is reported once per join, however many frames its
// health keeps it; the next join reports its own.
TEST(OfficialJoin, AFailureIsReportedOncePerJoin) {
  Official o;
  o.hand_off();
  gp::OfficialLinkFigures figures;
  figures.attempt = 2;
  figures.failure_code = "secure-bootstrap-timeout";
  figures.retries = 4;
  figures.sent = 4;
  figures.received = 0;
  figures.elapsed_milliseconds = 15000;
  figures.silence_milliseconds = 0;
  o.client.link = gp::LinkHealth{3, true, std::nullopt};
  o.client.figures = figures;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(o.frame());

  const std::string diagnostics =
      "QORV-QP-v1 attempt=2 stage=failed code=secure-bootstrap-timeout last=secure-connection retries=4 tx=4 rx=0 "
      "elapsedMs=15000 silenceMs=0 ack=pending";
  EXPECT_EQ(o.host.lines_of("quick-play"),
            (std::vector<std::string>{"[quick-play] failed code=secure-bootstrap-timeout " + diagnostics,
                                      "[quick-play] terminal outcome=return-to-retry"}));
  EXPECT_EQ(o.front->recovery, (gp::QuickPlayRecoverySurface{"secure-bootstrap-timeout", diagnostics, true}));
  EXPECT_EQ(o.lines_starting("quick-play-recovery", "[quick-play-recovery] terminal-ui"), 1u);

  // A new quick play: a session reset the server sent is this join's failure.
  o.client.link = gp::LinkHealth{3, true, "BUILD_MISMATCH"};
  o.client.figures = gp::OfficialLinkFigures{};
  o.lobby->quick_play(o.host);
  o.answer(json::placement());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(o.frame());
  EXPECT_EQ(o.lines_starting("quick-play", "[quick-play] failed code="), 2u);
  EXPECT_EQ(o.host.lines_of("quick-play")[2],
            "[quick-play] failed code=BUILD_MISMATCH QORV-QP-v1 attempt=0 stage=failed code=BUILD_MISMATCH "
            "last=secure-connection retries=0 tx=0 rx=0 elapsedMs=0 silenceMs=0 ack=pending");
}

// "Try again" plays quick play again after a quick-play join and retries the
// placement after the join of a placed party.
TEST(OfficialJoin, TheRecoveryOffersWhatTheJoinWas) {
  for (const std::uint8_t selection : {1, 0}) {
    Official o;
    o.hand_off();
    if (selection == 0) o.app.quick_play.begin_admission(0);  // as the placed party's join leaves it
    o.client.link = gp::LinkHealth{3, true, "PROTOCOL_MISMATCH"};
    ASSERT_TRUE(o.frame());
    ASSERT_TRUE(o.front->recovery);
    EXPECT_EQ(o.front->recovery->retry_with_quick_play, selection == 1);
    EXPECT_EQ(o.front->recovery->diagnostics,
              "QORV-QP-v1 attempt=0 stage=failed code=PROTOCOL_MISMATCH last=secure-connection ack=pending");
  }
}

TEST(OfficialJoin, RefusedRecoveryLinesFailTheUpdate) {
  for (const char* category : {"quick-play", "quick-play-recovery", "navigation"}) {
    Official o;
    o.hand_off();
    o.client.link = gp::LinkHealth{3, true, "BUILD_MISMATCH"};
    o.host.rejected_log_category = category;
    EXPECT_EQ(o.frame().error(), 84u) << category;
  }
}

// The activation delay starts once the player is seated on a live link and
// runs on frame time; one long frame completes it.
TEST(OfficialJoin, TheActivationDelayHoldsTheMatchBack) {
  Official o;
  o.app.lobby_acceptance.delay_active = true;
  o.app.lobby_acceptance.activation_delay_seconds = 2.5f;
  o.front->status_text = "Waiting";
  o.connect(false);
  ASSERT_TRUE(o.frame(1.0f));
  EXPECT_TRUE(o.host.lines_of("official-join").empty()) << "not seated yet";

  o.relay.lobby = roster(true);
  ASSERT_TRUE(o.frame(0.5f));
  ASSERT_TRUE(o.frame(std::numeric_limits<float>::infinity()));
  EXPECT_EQ(o.app.lobby_acceptance.delay_remaining, 2.0f);
  EXPECT_NE(o.front->screen, gp::screen::kLiveMatch);
  o.client.connection = 2;
  ASSERT_TRUE(o.frame(10.0f));
  EXPECT_EQ(o.app.lobby_acceptance.delay_remaining, 2.0f) << "a quiet link does not count";

  o.client.connection = 1;
  ASSERT_TRUE(o.frame(10.0f));
  EXPECT_EQ(o.host.lines_of("official-join"),
            (std::vector<std::string>{
                "[official-join] activation-delay started seconds=2.5 player=3 transportPumping=true",
                "[official-join] activation-delay complete seconds=2.5 player=3"}));
  EXPECT_FALSE(o.app.lobby_acceptance.delay_active);
  EXPECT_FALSE(o.app.lobby_acceptance.delay_remaining);
  EXPECT_EQ(o.front->screen, gp::screen::kLiveMatch);
  EXPECT_FALSE(o.front->status_text);

  Official refused;
  refused.app.lobby_acceptance.delay_active = true;
  refused.app.lobby_acceptance.activation_delay_seconds = 1.0f;
  refused.connect(true);
  refused.host.rejected_log_category = "official-join";
  EXPECT_EQ(refused.frame().error(), 84u);
}

// The layout line of a quick-play interface scenario, written once the
// display has a size.
TEST(OfficialJoin, TheQuickPlayLayoutLineIsWrittenOnce) {
  Official o;
  o.app.remembered_scenario = scenario(2);
  ASSERT_TRUE(o.frame());
  o.host.display_metrics = qorv_host_api::DisplayMetrics{.framebuffer_width = 3840, .framebuffer_height = 2160,
                                                         .window_width = 0, .window_height = 1080};
  ASSERT_TRUE(o.frame());
  EXPECT_TRUE(o.host.lines_of("quick-play-ui").empty());
  o.host.display_metrics->window_width = 1920;
  ASSERT_TRUE(o.frame());
  ASSERT_TRUE(o.frame());
  EXPECT_EQ(o.host.lines_of("quick-play-ui"),
            std::vector<std::string>{"[quick-play-ui] scenario=community-quick-error-v1 state=layout-verified "
                                     "viewport=3840x2160 density=2.0"});

  Official refused;
  refused.app.remembered_scenario = scenario(5);
  refused.host.display_metrics = qorv_host_api::DisplayMetrics{.framebuffer_width = 1280, .framebuffer_height = 720,
                                                               .window_width = 1280, .window_height = 720};
  refused.host.rejected_log_category = "quick-play-ui";
  EXPECT_EQ(refused.frame().error(), 81u);
  EXPECT_FALSE(refused.app.quick_play_layout_mark);
}

// Every finished response ends in the lobby's status, and the buffer is
// wiped before the frame goes on.
TEST(OfficialJoin, CommunityResponsesEndInTheStatusWithTheBufferWiped) {
  struct Case {
    const char* what;
    std::int32_t status;
    std::string body;
    std::int32_t transport;
    gp::CommunityStatus expected;
    bool linked_after;
  };
  const Case cases[] = {
      {"401", 401, "{}", 0,
       {"PLAYER LINK EXPIRED", "LINK THIS DEVICE AGAIN FROM YOUR PLAYER PROFILE", true}, false},
      {"404 with a valid problem", 404, json::problem("party-not-found", "THE PARTY IS GONE"), 0,
       {"party-not-found", "THE PARTY IS GONE", true}, true},
      {"404 with an invalid problem", 404, json::problem("Party Not Found", "THE PARTY IS GONE"), 0,
       {"COMMUNITY REQUEST REJECTED", "THE SERVICE REJECTED THIS REQUEST", true}, true},
      {"404 unreadable", 404, "<html>not found</html>", 0,
       {"COMMUNITY REQUEST REJECTED", "THE SERVICE REJECTED THIS REQUEST", true}, true},
      {"200 of another document", 200, json::directory({}), 0,
       {"COMMUNITY CONTRACT MISMATCH", "THE SERVICE RESPONSE DOES NOT MATCH THIS GAME BUILD", true}, true},
      {"transport failure", 0, "", 7,
       {"OFFICIAL NETWORK UNAVAILABLE", "REQUEST FAILED; LAN AND DIRECT PLAY REMAIN AVAILABLE", true}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Official o;
    o.lobby->refresh_party(o.host);
    ASSERT_EQ(o.lobby->in_flight_kind(), req::kPartyRefresh);
    o.host.responses.push_back({c.status, c.body, c.transport});
    ASSERT_TRUE(o.frame());
    EXPECT_EQ(o.lobby->status(), c.expected);
    EXPECT_EQ(o.lobby->linked(), c.linked_after);
    EXPECT_EQ(o.lobby->in_flight_kind(), req::kNone);
    EXPECT_TRUE(o.buffer_is_zero());
  }
}

// A response to a request no longer in flight is wiped and changes nothing.
TEST(OfficialJoin, AResponseNobodyWaitsForIsWipedAndIgnored) {
  Official o;
  o.lobby->refresh_party(o.host);
  const std::uint32_t waiting = o.lobby->in_flight_id();
  const gp::CommunityStatus before = o.lobby->status();
  o.host.responses.push_back({401, json::party({{"op-1", true}}), 0, waiting - 1});
  ASSERT_TRUE(o.frame());
  EXPECT_TRUE(o.buffer_is_zero());
  EXPECT_EQ(o.lobby->status(), before);
  EXPECT_TRUE(o.lobby->linked());
  EXPECT_EQ(o.lobby->in_flight_id(), waiting);
  EXPECT_EQ(o.lobby->in_flight_kind(), req::kPartyRefresh);

  o.lobby->leave_official_play();
  o.host.responses.push_back({200, json::party({{"op-1", true}}), 0, waiting});
  ASSERT_TRUE(o.frame());
  EXPECT_TRUE(o.buffer_is_zero());
  EXPECT_EQ(o.lobby->status(), (gp::CommunityStatus{"OFFICIAL PLAY", "Cancelled. You can try again when ready.", false}));
}

// While quick play waits for a placement the frame asks for it every second.
TEST(OfficialJoin, QuickPlayWithoutAPlacementChecksForOne) {
  Official o;
  o.lobby->quick_play(o.host);
  o.answer(json::party({{"op-1", true}}, 3));
  o.answer(json::no_placement());
  ASSERT_TRUE(o.lobby->quick_play_pending());
  const std::size_t started = o.host.started.size();
  ASSERT_TRUE(o.frame(0.5f));
  EXPECT_EQ(o.host.started.size(), started);
  ASSERT_TRUE(o.frame(0.6f));
  ASSERT_EQ(o.host.started.size(), started + 1);
  EXPECT_EQ(o.host.started.back().path, "/api/v1/party/placement");
  // Its answer is placed and handed off in the same frame.
  o.host.responses.push_back({200, json::placement()});
  ASSERT_TRUE(o.frame());
  EXPECT_EQ(o.app.network_mode, qorv_client_network::mode::kOfficial);
  EXPECT_EQ(o.front->status_text, kConnecting);
}

// Shutdown leaves no official state behind: the worker shut down, the lobby
// unopened and unlinked with its buffer wiped, no join under way.
TEST(OfficialJoin, ShutdownForgetsOfficialPlay) {
  Official o;
  o.hand_off();
  o.app.remembered_scenario = scenario(1);
  o.app.quick_play_layout_mark = true;
  o.lobby->refresh_party(o.host);
  o.app.shutdown(o.host);
  EXPECT_TRUE(std::ranges::count(o.journal.calls, "host.shutdown_community_http") == 1);
  EXPECT_FALSE(o.lobby->http_started());
  EXPECT_FALSE(o.lobby->linked());
  EXPECT_EQ(o.lobby->in_flight_kind(), req::kNone);
  EXPECT_TRUE(o.buffer_is_zero());
  EXPECT_FALSE(o.app.quick_play.stage_timer);
  EXPECT_EQ(o.app.quick_play.selection, 0);
  EXPECT_FALSE(o.app.quick_play_layout_mark);
}

}  // namespace
}  // namespace official_join_test
