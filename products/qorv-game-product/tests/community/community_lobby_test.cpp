// CommunityLobby over a scripted community worker: opening, every request
// with its method, path, body and bearer, what accepted documents change, the
// routing of finished responses, quick play's placement wait, the hand-off to
// the official configuration and the snapshot.
#include "qorv_game_product/community/community_lobby.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "../support/scripted_community_host.h"
#include "community_documents_json.h"
#include "qorv_client_network/rendered_network_config.h"
#include "qorv_testing/freed_memory_scan.h"

namespace {

namespace gp = qorv_game_product;
namespace gl = qorv_game_product::game_launch;
namespace req = qorv_game_product::community_request;
namespace json = qorv_game_product_testing::community_json;
using qorv_game_product_testing::Journal;
using qorv_game_product_testing::ScriptedCommunityHost;
using qorv_game_product_testing::ScriptedResponse;
using qorv_game_product_testing::StartedRequest;

// The opening test expects the worker to be initialized with exactly this text, so the origin
// reaches the host unchanged.
constexpr std::string_view kOrigin = "http://127.0.0.1:8080";
// Ends at the empty requiredSlots value. Tests append the slot count, which is 1 without a party
// and the member count with one.
constexpr std::string_view kDirectoryPath =
    "/api/v1/servers?protocolVersion=19&buildId=qorv-alpha-0.1.7-p18&rulesetId=power-grid-v1&requiredSlots=";

// A lobby configured for a loopback origin over a scripted worker that has
// community HTTP, with the steps that bring it into a state.
struct Service {
  // Runs after the member initializers, so the host and lobby already exist. Nothing is opened
  // here, which lets a test change the configuration or the host before the first start.
  Service() {
    host.http_supported = true;
    host.expected_bearer = std::string(json::kToken);
    lobby->configuration =
        gl::CommunityLaunch{std::string(kOrigin), 1, gl::CommunityLaunchSource::ExplicitCurrentLaunch};
  }

  // Answers the request in flight and lets the lobby route it.
  void answer(std::string body, std::int32_t status = 200) {
    // Routing can start a follow-up request at once: a device session leads to a roster read, and
    // a roster leads to a directory read. A caller that needs an idle lobby has to answer those as
    // well.
    host.responses.push_back({status, std::move(body)});
    lobby->receive_response(host);
  }
  // Opened, the directory read, linked as `op` without a party, and the
  // directory read again.
  void link(std::string_view op = "op-1") {
    // The order of the answers matters, because a start is ignored while another request is in
    // flight. Opening an unlinked lobby asks for the directory, the device code is exchanged next,
    // the new session asks for the roster by itself, and that answer triggers the last directory
    // read. The lobby is idle at the end.
    lobby->open(host);
    answer(json::directory({json::server()}));
    lobby->link_device(host, "abcd2345");
    answer(json::device_session(op));
    answer(json::no_party());
    answer(json::directory({json::server()}));
  }
  // Linked as op-1, in a party of `members` (revision 7), directory read.
  void in_party(const std::vector<json::Member>& members) {
    // Has to begin without a link. An already linked lobby would open with a roster read, and the
    // scripted directory document would not fit it.
    link();
    lobby->refresh_party(host);
    answer(json::party(members, 7));
    answer(json::directory({json::server()}));
  }
  // Checks the whole capacity and not just the current body, so bytes left from an earlier, longer
  // response would show up too.
  bool buffer_is_zero() {
    auto& buffer = lobby->response_buffer();
    return buffer.body().empty() && std::all_of(buffer.data(), buffer.data() + buffer.capacity(),
                                                [](std::uint8_t b) { return b == 0; });
  }
  gp::CommunityStatus status() const { return lobby->status(); }

  // Declared before the host because members are initialized in declaration order and the host is
  // built from the journal.
  Journal journal;
  ScriptedCommunityHost host{journal};
  // Held by pointer, so a test can end the lobby with reset() while the host and its journal live
  // on.
  std::unique_ptr<gp::CommunityLobby> lobby = std::make_unique<gp::CommunityLobby>();
};

// GoogleTest builds a new fixture for each test, so the link, the request ids and the quick play
// counter start over every time.
class Lobby : public ::testing::Test, public Service {};

// The status shown while a request runs. The last field is the attention flag, which stays false
// because waiting asks nothing of the player.
gp::CommunityStatus working(std::string_view text) { return {"WORKING", text, false}; }

// Each refusal of opening leaves the lobby unopened, and a later start
// reports the same instead of starting anything.
TEST_F(Lobby, OpeningRefusalsStopBeforeAnyRequest) {
  struct Case {
    const char* name;
    // Applied between construction and open(), and takes away one condition that opening depends
    // on.
    std::function<void(Service&)> setup;
    gp::CommunityStatus expected;
  };
  const Case cases[] = {
      {"no origin", [](Service& l) { l.lobby->configuration.reset(); },
       {"OFFICIAL NETWORK NOT CONFIGURED", "LAN AND DIRECT PLAY REMAIN AVAILABLE", true}},
      {"no community http", [](Service& l) { l.host.http_supported = false; },
       {"OFFICIAL NETWORK UNAVAILABLE", "THIS BUILD HAS NO COMMUNITY HTTP ADAPTER", true}},
      {"worker does not start", [](Service& l) { l.host.initialize_fails = true; },
       {"OFFICIAL NETWORK UNAVAILABLE", "CONTROL-PLANE WORKER COULD NOT START", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A separate Service for each case keeps one refusal from carrying over into the next.
    Service l;
    c.setup(l);
    l.lobby->open(l.host);
    EXPECT_EQ(l.status(), c.expected);
    EXPECT_FALSE(l.lobby->http_started());
    // The player is not linked either, yet the status stays the opening refusal and does not
    // become PLAYER LINK REQUIRED. Opening is therefore tried before the link is checked.
    l.lobby->create_party(l.host);
    l.lobby->load_servers(l.host);
    EXPECT_EQ(l.status(), c.expected);
    EXPECT_TRUE(l.host.started.empty());
    EXPECT_EQ(l.lobby->in_flight_kind(), req::kNone);
    EXPECT_FALSE(l.lobby->snapshot(l.host.http_supported).request_in_flight);
  }
}

// Every request the lobby makes, in one session with the service: its kind,
// method, path, compact body and whether it carries the session's token.
TEST_F(Lobby, EveryRequestHasItsMethodPathBodyAndBearer) {
  using R = qorv_host_api::CommunityHttpRequest;
  // One row of the session. The act usually answers what the previous row left in flight and then
  // triggers the request the row describes.
  struct Step {
    std::function<void()> act;
    std::uint8_t kind;
    StartedRequest request;
    std::string_view working;
  };
  // Used twice: for the first read, when there is no party yet, and for the read after leaving,
  // when the party is gone again.
  const std::string directory_1 = std::string(kDirectoryPath) + "1";
  // The party has three members, so the directory must ask for three free slots.
  const std::string directory_3 = std::string(kDirectoryPath) + "3";
  const std::vector<json::Member> three = {{"op-1", true}, {"op-2"}, {"op-3"}};
  // The rows form one continuous session and cannot be reordered. Leaving a request unanswered
  // would turn the next start into a no-op.
  const std::vector<Step> steps = {
      {[&] { lobby->open(host); }, req::kServerDirectory, {R::kGet, directory_1, "", false},
       "READING LIVE OFFICIAL SERVER LEASES"},
      {[&] {
         // The code arrives with a leading space, in lower case and with a trailing newline. The
         // expected body holds ABCD2345, so it is trimmed and upper-cased before it is sent.
         answer(json::directory({json::server()}));
         lobby->link_device(host, " abcd2345\n");
       },
       req::kDeviceSession,
       {R::kPost, "/api/v1/device-sessions", R"({"code":"ABCD2345","deviceName":"Vortanis Game Client"})", false},
       "EXCHANGING ONE-TIME DEVICE CODE"},
      {[&] { answer(json::device_session()); }, req::kPartyRefresh, {R::kGet, "/api/v1/party", "", true, true},
       "REFRESHING PARTY ROSTER"},
      {[&] { answer(json::party(three, 7)); }, req::kServerDirectory, {R::kGet, directory_3, "", false},
       "READING LIVE OFFICIAL SERVER LEASES"},
      {[&] {
         // The roster answer of the row before triggered this directory read. It has to be
         // finished before the party can be created.
         answer(json::directory({}));
         lobby->create_party(host);
       },
       req::kPartyCreate, {R::kPost, "/api/v1/party", "", true, true}, "CREATING FRIEND PARTY"},
      {[&] {
         // A successful create answers with a roster, which again leads to a directory read, so
         // two answers are needed before the join.
         answer(json::party(three, 7));
         answer(json::directory({}));
         lobby->join_party(host, "hxnpr6wq ");
       },
       req::kPartyJoin, {R::kPost, "/api/v1/party/join", R"({"inviteCode":"HXNPR6WQ"})", true, true},
       "JOINING FRIEND PARTY"},
      {[&] {
         // Revision 7 in this roster is the value that must come back as partyRevision in the
         // placement body.
         answer(json::party(three, 7));
         answer(json::directory({}));
         lobby->place_party(host);
       },
       req::kPlacementRequest,
       {R::kPost, "/api/v1/party/placement",
        R"({"partyRevision":7,"protocolVersion":19,"buildId":"qorv-alpha-0.1.7-p18","rulesetId":"power-grid-v1"})",
        true, true},
       "RESERVING ONE SERVER FOR THE WHOLE PARTY"},
      {[&] {
         // Unlike a roster, a "no placement" answer starts no directory read, so the check can
         // follow directly.
         answer(json::no_placement());
         lobby->check_placement(host);
       },
       req::kPlacementCheck, {R::kGet, "/api/v1/party/placement", "", true, true}, "CHECKING PARTY PLACEMENT"},
      {[&] {
         // Leaving is answered in the next row by a 204 with an empty body. That is accepted
         // without a document to decode and leads to a directory read for one slot.
         answer(json::no_placement());
         lobby->leave_party(host);
       },
       req::kPartyLeave, {R::kDelete, "/api/v1/party", "", true, true}, "LEAVING FRIEND PARTY"},
      {[&] { answer("", 204); }, req::kServerDirectory, {R::kGet, directory_1, "", false},
       "READING LIVE OFFICIAL SERVER LEASES"},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    // Comparing the count before and after proves that this step started a request. Otherwise
    // back() could return the previous step's request, or be called on an empty list in the first
    // step.
    const std::size_t before = host.started.size();
    steps[i].act();
    ASSERT_GT(host.started.size(), before);
    const StartedRequest& r = host.started.back();
    EXPECT_EQ(r.method, steps[i].request.method);
    EXPECT_EQ(r.path, steps[i].request.path);
    EXPECT_EQ(r.body, steps[i].request.body);
    EXPECT_EQ(r.bearer, steps[i].request.bearer);
    // The host records whether the bearer equals its expected token. Unauthenticated requests,
    // such as the directory read and the code exchange, expect false here.
    EXPECT_EQ(r.bearer_expected, steps[i].request.bearer_expected);
    EXPECT_EQ(lobby->in_flight_kind(), steps[i].kind);
    EXPECT_EQ(lobby->in_flight_id(), host.last_id);
    EXPECT_EQ(status(), working(steps[i].working));
    // The answer handled in this step must already be wiped although the next request is running.
    EXPECT_TRUE(buffer_is_zero());
  }
  // A single entry means the worker was initialized once and then reused for the whole session.
  EXPECT_EQ(host.initialized, std::vector<std::string>{std::string(kOrigin)});
}

// Opening starts what fits the link; a start asked for before the first
// opening gives way to it; the shutdown stops the worker, and the next
// opening starts it again.
TEST_F(Lobby, OpeningStartsTheDirectoryOrTheRoster) {
  // No open() came first. The lobby opens itself and reads the directory, and the create is not
  // sent afterwards, as the single started request shows.
  lobby->create_party(host);
  ASSERT_EQ(host.started.size(), 1u);
  EXPECT_EQ(host.started[0].path, std::string(kDirectoryPath) + "1");
  EXPECT_TRUE(lobby->http_started());
  answer(json::directory({}));
  lobby->link_device(host, "ABCD2345");
  answer(json::device_session());
  answer(json::no_party());
  answer(json::directory({}));

  // The lobby is idle at this point. Stopping ends the worker but keeps the device link, which
  // decides what the next opening asks for.
  lobby->stop_http(host);
  EXPECT_TRUE(journal.has("host.shutdown_community_http"));
  EXPECT_FALSE(lobby->http_started());
  EXPECT_TRUE(lobby->linked());
  // The worker is stopped, so this call opens again. Because the lobby is linked, a roster read
  // starts in place of the requested leave.
  lobby->leave_party(host);
  EXPECT_EQ(host.initialized.size(), 2u);
  EXPECT_EQ(host.started.back().path, "/api/v1/party");
  // Leaving and refreshing share one path, so the method is what shows that no DELETE was sent.
  EXPECT_EQ(host.started.back().method, qorv_host_api::CommunityHttpRequest::kGet);
  EXPECT_EQ(lobby->in_flight_kind(), req::kPartyRefresh);

  // Stopping an unopened lobby leaves the host alone.
  journal.clear();
  // The leave_party call above restarted the worker, so the first stop has something to shut down.
  // The second finds it stopped and must not reach the host, which leaves one journal entry.
  lobby->stop_http(host);
  lobby->stop_http(host);
  EXPECT_EQ(journal.count("host.shutdown_community_http"), 1u);
}

TEST_F(Lobby, AStartWhileARequestIsInFlightDoesNothing) {
  link();
  lobby->refresh_party(host);
  // Taken with the roster read already running. Any of the four calls that follow would raise the
  // count if it got through.
  const auto before = host.started.size();
  const gp::CommunityStatus held = status();
  lobby->refresh_party(host);
  lobby->load_servers(host);
  lobby->open(host);
  lobby->quick_play(host);
  EXPECT_EQ(host.started.size(), before);
  EXPECT_EQ(status(), held);
  EXPECT_EQ(lobby->in_flight_kind(), req::kPartyRefresh);
  // A quick play that cannot start must not be remembered either, or the roster answer would later
  // turn into a placement request.
  EXPECT_FALSE(lobby->quick_play_pending());
}

TEST_F(Lobby, ARefusedStartIsBusyWithNothingInFlight) {
  link();
  // Refuses a single start, so the second refresh below goes through and shows that the failed one
  // left nothing behind.
  host.refused_starts = 1;
  lobby->refresh_party(host);
  EXPECT_EQ(status(), (gp::CommunityStatus{"OFFICIAL NETWORK BUSY", "TRY AGAIN; LAN AND DIRECT PLAY REMAIN AVAILABLE",
                                           true}));
  EXPECT_EQ(lobby->in_flight_kind(), req::kNone);
  lobby->refresh_party(host);
  EXPECT_EQ(lobby->in_flight_kind(), req::kPartyRefresh);
}

TEST_F(Lobby, AuthenticatedRequestsNeedALinkAndPlacementNeedsAParty) {
  // Opening and the directory read work without a link. They are finished first so that the calls
  // below are judged by their own preconditions and not ignored as overlapping starts.
  lobby->open(host);
  answer(json::directory({}));
  lobby->create_party(host);
  EXPECT_EQ(status(),
            (gp::CommunityStatus{"PLAYER LINK REQUIRED", "LINK THIS DEVICE BEFORE USING FRIEND PARTIES", true}));
  lobby->link_device(host, "ABCD1234");  // 1 is not in the alphabet
  EXPECT_EQ(status(), (gp::CommunityStatus{"INVALID LINK CODE", "ENTER THE 8-CHARACTER CODE FROM YOUR PLAYER PROFILE",
                                           true}));
  lobby->link_device(host, "ABCD2345");
  answer(json::device_session());
  answer(json::no_party());
  answer(json::directory({}));
  // Counted after linking. The missing party and the short invite code must both be caught before
  // anything is sent.
  const auto before = host.started.size();
  lobby->place_party(host);
  EXPECT_EQ(status(), (gp::CommunityStatus{"PARTY REQUIRED", "CREATE OR JOIN A PARTY BEFORE REQUESTING PLACEMENT",
                                           true}));
  // Seven characters, one short of a complete invite code.
  lobby->join_party(host, "HXNPR6W");
  EXPECT_EQ(status(), (gp::CommunityStatus{"INVALID INVITE CODE", "ENTER THE PARTY'S 8-CHARACTER INVITE CODE", true}));
  EXPECT_EQ(host.started.size(), before);
}

// The directory keeps the compatible servers in received order, logs only
// counts, and asks for attention when none is left.
TEST_F(Lobby, TheDirectoryKeepsCompatibleServers) {
  // A party of three makes the directory ask for three slots, which is the threshold that the
  // servers below are measured against.
  in_party({{"op-1", true}, {"op-2"}, {"op-3"}});
  json::ServerFields three_free;
  three_free.worker_id = "w-three";
  three_free.display_name = "THREE FREE";
  // Exactly the required number, so this server sits on the boundary and has to be kept. The
  // variant with two slots misses it by one.
  three_free.available_slots = 3;
  // The same server under another id with one field changed.
  const auto unlike = [&](std::string worker, const std::function<void(json::ServerFields&)>& change) {
    // Works on a copy, so each variant differs from the accepted server in its id and in what the
    // change function sets.
    json::ServerFields f = three_free;
    f.worker_id = std::move(worker);
    change(f);
    return json::server(f);
  };
  const std::string two_free = unlike("w-two", [](auto& f) { f.available_slots = 2; });
  const std::string draining = unlike("w-draining", [](auto& f) { f.phase = "draining"; });
  lobby->load_servers(host);
  // Cleared after the request has started, so the log check sees just the lines written while the
  // answer is handled.
  host.logs.clear();
  answer(json::directory({two_free, json::server(three_free), draining,
                          unlike("w-unofficial", [](auto& f) { f.official = false; }),
                          unlike("w-old", [](auto& f) { f.protocol_version = 18; }),
                          unlike("w-other", [](auto& f) { f.build_id = "qorv-alpha-0.1.6"; }),
                          unlike("w-second", [](auto& f) {
                            // These changes do not affect compatibility. Another region or a
                            // smaller server is fine as long as three slots stay free.
                            f.display_name = "SECOND";
                            f.region = "de-berlin";
                            f.human_players = 1;
                            f.maximum_players = 4;
                          })}));
  EXPECT_EQ(status(), (gp::CommunityStatus{"OFFICIAL SERVER DIRECTORY", "2 COMPATIBLE SERVER(S)", false}));
  // Seven servers were received and two are kept. The line carries the counts but no server names
  // or ids.
  EXPECT_EQ(host.lines_of("community-lobby"),
            std::vector<std::string>{"[community-lobby] directory current compatible=2 requiredSlots=3"});
  EXPECT_EQ(host.logs.back().level, 1u);
  const gp::CommunitySnapshot snap = lobby->snapshot(true);
  // The numbers are human players, maximum players and free slots. The second row shows this with
  // the 1 and 4 set above and the unchanged 3.
  EXPECT_EQ(snap.servers, (std::vector<gp::CommunityServerSummary>{{"THREE FREE", "gb-london", 2, 8, 3},
                                                                   {"SECOND", "de-berlin", 1, 4, 3}}));

  lobby->load_servers(host);
  host.rejected_log_category = "community-lobby";  // a failed write is ignored
  // One server has too few slots and the other is draining, so none is left. The empty result must
  // also replace the two servers kept before.
  answer(json::directory({two_free, draining}));
  EXPECT_EQ(status(), (gp::CommunityStatus{"OFFICIAL SERVER DIRECTORY", "0 COMPATIBLE SERVER(S)", true}));
  EXPECT_TRUE(lobby->snapshot(true).servers.empty());
}

TEST_F(Lobby, ADeviceSessionKeepsTheServersDropsThePartyAndRefreshes) {
  in_party({{"op-1", true}});
  // A placement is obtained first so that the test can show it disappearing together with the old
  // session.
  lobby->place_party(host);
  answer(json::placement());
  ASSERT_TRUE(lobby->placement_held());
  ASSERT_EQ(lobby->snapshot(true).servers.size(), 1u);

  lobby->link_device(host, "WXYZ2345");
  // Changed before the answer is delivered, because handling the new session immediately starts a
  // roster read whose token the host compares with this value.
  host.expected_bearer = "another-token-of-at-least-32-bytes-long";
  answer(json::device_session("op-9", host.expected_bearer));
  const gp::CommunitySnapshot snap = lobby->snapshot(true);
  EXPECT_EQ(snap.servers.size(), 1u);
  EXPECT_EQ(snap.role, gp::community_role::kNoParty);
  // The party and placement belonged to the previous session. The servers do not depend on who is
  // linked, so they stay.
  EXPECT_FALSE(snap.placement_ready);
  EXPECT_EQ(snap.handle, "Pilot_Seven");
  EXPECT_EQ(lobby->in_flight_kind(), req::kPartyRefresh);
  EXPECT_TRUE(host.started.back().bearer_expected) << "the new session's token";
  EXPECT_EQ(status(), working("REFRESHING PARTY ROSTER"));
}

// A party answer goes on to the directory, or, while quick play is pending,
// to the placement request, or stops quick play when there is no party.
TEST_F(Lobby, APartyAnswerWhileQuickPlayIsPending) {
  link();
  // There is no party yet, so quick play creates one first and asks for a placement once the
  // roster arrives.
  lobby->quick_play(host);
  EXPECT_TRUE(lobby->quick_play_pending());
  EXPECT_EQ(lobby->quick_play_attempt(), 1u);
  EXPECT_EQ(lobby->in_flight_kind(), req::kPartyCreate);
  answer(json::no_party());
  EXPECT_FALSE(lobby->quick_play_pending());
  EXPECT_EQ(status(), (gp::CommunityStatus{"QUICK PLAY STOPPED", "SOLO RESERVATION WAS REJECTED", true}));
  // Stopping also skips the directory read that an ordinary roster answer would trigger.
  EXPECT_EQ(lobby->in_flight_kind(), req::kNone);

  lobby->quick_play(host);
  // Every quick play that gets under way raises the number, even though the first one failed.
  EXPECT_EQ(lobby->quick_play_attempt(), 2u);
  answer(json::party({{"op-1", true}}, 3));
  EXPECT_EQ(lobby->in_flight_kind(), req::kPlacementRequest);
  // The trailing comma makes the match exact. Without it, a revision such as 30 would be accepted
  // as well.
  EXPECT_NE(host.started.back().body.find("\"partyRevision\":3,"), std::string::npos);
  answer(json::placement());
  EXPECT_EQ(status(), (gp::CommunityStatus{"PARTY PLACED", "A SHORT-LIVED JOIN CAPABILITY IS READY", false}));
  EXPECT_TRUE(lobby->snapshot(true).placement_ready);
  // The application hands the placement to the endpoint.
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<qorv_client_network::RenderedNetworkConfig>>(
      lobby->take_network_config_for_attempt(lobby->quick_play_attempt())));
  // Pending has to be off before the next refresh. Otherwise the roster answer would go to the
  // placement request and not to the directory.
  lobby->clear_quick_play_pending();

  // A party of more than one goes through team play.
  lobby->refresh_party(host);
  // A second member makes the party unsuitable for quick play, which reserves for one player.
  answer(json::party({{"op-1", true}, {"op-2"}}));
  answer(json::directory({}));
  lobby->quick_play(host);
  EXPECT_EQ(status(),
            (gp::CommunityStatus{"QUICK PLAY NEEDS A SOLO PROFILE", "USE TEAM PLAY OR LEAVE THE CURRENT PARTY", true}));
  EXPECT_FALSE(lobby->quick_play_pending());
  // A quick play refused up front does not use up a number, so the counter stays at 2.
  EXPECT_EQ(lobby->quick_play_attempt(), 2u);

  // A solo party goes straight to the placement request.
  lobby->leave_party(host);
  answer("", 204);
  answer(json::directory({}));
  lobby->create_party(host);
  answer(json::party({{"op-1", true}}, 4));
  answer(json::directory({}));
  lobby->quick_play(host);
  // A party with this player alone already exists, so no create request is sent first.
  EXPECT_EQ(lobby->in_flight_kind(), req::kPlacementRequest);
  EXPECT_EQ(lobby->quick_play_attempt(), 3u);
  // Called by the application when the join fails. It ends the pending quick play and replaces the
  // working status with the rejection.
  lobby->network_handoff_failed();
  EXPECT_FALSE(lobby->quick_play_pending());
  EXPECT_EQ(status(), (gp::CommunityStatus{"JOIN CAPABILITY REJECTED",
                                           "THE ONE-USE TICKET DID NOT MATCH THIS PLAYER OR BUILD", true}));
}

// Quick play that is answered "no placement yet" checks once a second and
// stops after 30 seconds instead of waiting forever.
TEST_F(Lobby, QuickPlayChecksItsPlacementAndStopsAfterThirtySeconds) {
  link();
  lobby->quick_play(host);
  answer(json::party({{"op-1", true}}));
  answer(json::no_placement());
  // The player only has to wait, so attention is false. Quick play remains pending and the polling
  // below takes over.
  EXPECT_EQ(status(), (gp::CommunityStatus{"PLACEMENT PENDING", "THE LEADER MUST REQUEST A SERVER", false}));
  // Counts by method as well as path, because the placement request is a POST to the same path.
  const auto checks = [&] {
    return std::ranges::count_if(host.started, [](const StartedRequest& r) {
      return r.method == qorv_host_api::CommunityHttpRequest::kGet && r.path == "/api/v1/party/placement";
    });
  };
  // Frames of 1/4 s: one check a second, each answered "not yet" at once.
  float waited = 0.0f;
  // 4 * 29 = 116 frames of 0.25 s make 29 seconds, one short of the limit. 0.25 is exact in binary
  // floating point, so the sum has no rounding error that could shift a check to another frame.
  for (int frame = 0; frame < 4 * 29; ++frame) {
    lobby->poll_pending_placement(host, 0.25f);
    waited += 0.25f;
    // Answered within the same frame, so no check is still in flight when the next one is due.
    if (lobby->in_flight_kind() == req::kPlacementCheck) answer(json::no_placement());
    ASSERT_TRUE(lobby->quick_play_pending()) << waited;
  }
  EXPECT_EQ(checks(), 29);
  // The thirtieth second stops it.
  for (int frame = 0; frame < 4 && lobby->quick_play_pending(); ++frame) lobby->poll_pending_placement(host, 0.25f);
  EXPECT_FALSE(lobby->quick_play_pending());
  EXPECT_EQ(status(), (gp::CommunityStatus{"QUICK PLAY STOPPED", "SOLO RESERVATION WAS REJECTED", true}));
  const auto after = host.started.size();
  // Even a step of five seconds starts nothing once quick play has stopped.
  lobby->poll_pending_placement(host, 5.0f);
  EXPECT_EQ(host.started.size(), after);

  // A new quick play waits afresh; a placement that arrives ends the checks.
  lobby->quick_play(host);
  // The solo party from the first run still exists, so the placement is requested directly.
  EXPECT_EQ(lobby->in_flight_kind(), req::kPlacementRequest);
  answer(json::no_placement());
  // A whole second in one step is enough for a check. If the first run's 30 seconds still counted,
  // quick play would stop here.
  lobby->poll_pending_placement(host, 1.0f);
  ASSERT_EQ(lobby->in_flight_kind(), req::kPlacementCheck);
  answer(json::placement());
  const auto placed = host.started.size();
  // 200 frames of 0.25 s are 50 seconds, well past the limit. A held placement must cause neither
  // further checks nor a timeout.
  for (int frame = 0; frame < 200; ++frame) lobby->poll_pending_placement(host, 0.25f);
  EXPECT_EQ(host.started.size(), placed);
  EXPECT_TRUE(lobby->quick_play_pending()) << "the application takes the placement";
  EXPECT_TRUE(lobby->placement_held());
}

TEST_F(Lobby, APlacementBecomesTheOfficialConfigurationOnce) {
  in_party({{"op-1", true}});
  lobby->place_party(host);
  // Address and port are set to recognizable values, so the assertions below show that they come
  // from the placement document.
  json::ServerFields at;
  at.host = "10.1.2.3";
  at.port = 47123;
  answer(json::placement("op-1", at));
  gp::NetworkHandoff taken = lobby->take_network_config_for_attempt(4);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<qorv_client_network::RenderedNetworkConfig>>(taken));
  const auto& config = *std::get<std::unique_ptr<qorv_client_network::RenderedNetworkConfig>>(taken);
  EXPECT_EQ(config.mode(), qorv_client_network::mode::kOfficial);
  EXPECT_EQ(config.address()->as_str(), "10.1.2.3");
  EXPECT_EQ(config.port(), 47123);
  EXPECT_EQ(config.player_name().as_str(), "Pilot_Seven");
  EXPECT_EQ(config.join_ticket(), json::kTicket);
  // Comparing the first and last four bytes shows that the key was decoded in the right order and
  // through to its end.
  const std::array<std::uint8_t, 4> head{0x00, 0x11, 0x22, 0x33};
  const std::array<std::uint8_t, 4> tail{0xc3, 0xd2, 0xe1, 0xf0};
  ASSERT_TRUE(config.packet_key());
  EXPECT_TRUE(std::ranges::equal(config.packet_key()->first<4>(), head));
  EXPECT_TRUE(std::ranges::equal(config.packet_key()->last<4>(), tail));
  // Taking the configuration removes the placement, so the same ticket cannot be handed out twice.
  // The second call finds nothing to join.
  EXPECT_FALSE(lobby->placement_held());
  EXPECT_TRUE(std::holds_alternative<gp::NothingToJoin>(lobby->take_network_config_for_attempt(std::nullopt)));

  // A ticket for another operator is refused, and the placement is gone too.
  lobby->check_placement(host);
  // This player is linked as op-1. The document itself is accepted; the mismatch is detected when
  // the configuration is taken.
  answer(json::placement("op-2"));
  const gp::NetworkHandoff refused = lobby->take_network_config_for_attempt(std::nullopt);
  ASSERT_TRUE(std::holds_alternative<gp::HandoffRefusal>(refused));
  EXPECT_EQ(std::get<gp::HandoffRefusal>(refused).reason, 1);
  EXPECT_TRUE(std::holds_alternative<gp::NothingToJoin>(lobby->take_network_config_for_attempt(std::nullopt)));

  // Unlinked, a placement is nothing to join.
  lobby->check_placement(host);
  answer(json::placement());
  // The placement was received but not yet taken. Retiring the session drops it together with the
  // link.
  lobby->retire_session();
  EXPECT_TRUE(std::holds_alternative<gp::NothingToJoin>(lobby->take_network_config_for_attempt(std::nullopt)));
}

TEST_F(Lobby, TheSnapshotRoleFollowsThisPlayersOwnEntry) {
  struct Case {
    const char* name;
    // The flag after the name marks the leader, and an entry without it is a plain member.
    std::vector<json::Member> members;
    std::uint8_t role;
  };
  const Case cases[] = {
      {"own entry leads", {{"op-2"}, {"op-1", true}}, gp::community_role::kLeader},
      {"listed as a plain member", {{"op-2", true}, {"op-1"}}, gp::community_role::kMember},
      {"not listed at all", {{"op-2", true}, {"op-3"}}, gp::community_role::kMember},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the link left by the previous case. Otherwise in_party() would reopen with a roster
    // read and its scripted answers would no longer match.
    lobby->retire_session();
    in_party(c.members);
    const gp::CommunitySnapshot snap = lobby->snapshot(true);
    EXPECT_EQ(snap.role, c.role);
    EXPECT_EQ(snap.member_count, c.members.size());
    EXPECT_EQ(snap.party_code, "HXNPR6WQ");
    EXPECT_TRUE(snap.official_available);
    // Availability also needs HTTP support from the host, which the caller passes in. A configured
    // and linked lobby still reports false without it.
    EXPECT_FALSE(lobby->snapshot(false).official_available);
  }
  // Without a link the snapshot has no handle; retiring keeps the status.
  const gp::CommunityStatus held = status();
  // Retiring clears the handle, the party and the servers, but not the message the player is
  // currently reading.
  lobby->retire_session();
  const gp::CommunitySnapshot unlinked = lobby->snapshot(true);
  EXPECT_FALSE(unlinked.handle);
  EXPECT_EQ(unlinked.role, gp::community_role::kNoParty);
  EXPECT_EQ(unlinked.member_count, 0u);
  EXPECT_TRUE(unlinked.servers.empty());
  EXPECT_EQ(status(), held);
}

// Every finished response of the request in flight lands in the status, and
// the buffer is zero afterwards.
TEST_F(Lobby, FinishedResponsesAreRoutedByTheirOutcome) {
  struct Case {
    const char* name;
    // The optional third value is a transport error, as in the case with status 0 and -5, where no
    // HTTP answer exists.
    ScriptedResponse response;
    gp::CommunityStatus expected;
    bool linked_after;
  };
  // Long enough for the detail to be refused. The whole problem is then replaced by the generic
  // text, with no shortened version shown.
  const std::string long_detail(241, 'x');
  // A problem's code and detail reach the status word for word only if both are acceptable.
  // "party-full" passes, while "Party-full" fails because of the capital letter. The document of
  // API version v2 lists two members, so applying it by mistake would make the member count 2
  // where 1 is expected.
  const Case cases[] = {
      {"401", {401, json::problem("expired", "Token expired")},
       {"PLAYER LINK EXPIRED", "LINK THIS DEVICE AGAIN FROM YOUR PLAYER PROFILE", true}, false},
      {"problem", {409, json::problem("party-full", "The party already has six members.")},
       {"party-full", "The party already has six members.", true}, true},
      {"problem code upper case", {409, json::problem("Party-full", "The party already has six members.")},
       {"COMMUNITY REQUEST REJECTED", "THE SERVICE REJECTED THIS REQUEST", true}, true},
      {"problem detail too long", {404, json::problem("unknown", long_detail)},
       {"COMMUNITY REQUEST REJECTED", "THE SERVICE REJECTED THIS REQUEST", true}, true},
      {"refusal without a body", {500, ""},
       {"COMMUNITY REQUEST REJECTED", "THE SERVICE REJECTED THIS REQUEST", true}, true},
      {"transport failure", {0, "", -5},
       {"OFFICIAL NETWORK UNAVAILABLE", "REQUEST FAILED; LAN AND DIRECT PLAY REMAIN AVAILABLE", true}, true},
      {"2xx that does not decode", {200, "{\"apiVersion\":\"v1\"} x"},
       {"COMMUNITY CONTRACT MISMATCH", "THE SERVICE RESPONSE DOES NOT MATCH THIS GAME BUILD", true}, true},
      {"2xx of another API version", {200, json::party({{"op-1", true}, {"op-2"}}, 9, "v2")},
       {"COMMUNITY CONTRACT MISMATCH", "THE SERVICE RESPONSE DOES NOT MATCH THIS GAME BUILD", true}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case may have left the lobby linked. Retiring it makes in_party() start from
    // the same state each time.
    lobby->retire_session();
    in_party({{"op-1", true}});
    lobby->refresh_party(host);
    // Queued directly and not through answer(), because a case can also carry a transport error.
    host.responses.push_back(c.response);
    lobby->receive_response(host);
    EXPECT_EQ(status(), c.expected);
    EXPECT_EQ(lobby->linked(), c.linked_after);
    // A failed roster request ends here and starts no directory read, unlike a successful one.
    EXPECT_EQ(lobby->in_flight_kind(), req::kNone);
    EXPECT_TRUE(buffer_is_zero());
    // Only the 401 drops the party; every other failure keeps it.
    EXPECT_EQ(lobby->snapshot(true).member_count, c.linked_after ? 1u : 0u);
  }
}

TEST_F(Lobby, AnswersNobodyWaitsForAreDropped) {
  link();
  lobby->refresh_party(host);
  // Another request's answer.
  host.responses.push_back({200, json::party({{"op-1", true}}), 0, host.last_id + 7});
  // The id does not match the request in flight, so the document is discarded and the lobby goes
  // on waiting. The body had still been read into the buffer and must be wiped.
  lobby->receive_response(host);
  EXPECT_EQ(lobby->in_flight_kind(), req::kPartyRefresh);
  EXPECT_TRUE(buffer_is_zero());
  // The answer after leaving official play.
  lobby->leave_official_play();
  EXPECT_EQ(status(), (gp::CommunityStatus{"OFFICIAL PLAY", "Cancelled. You can try again when ready.", false}));
  // This late roster names op-1 as leader. If it were applied, the role below would be leader and
  // not "no party".
  answer(json::party({{"op-1", true}}));
  EXPECT_EQ(lobby->snapshot(true).role, gp::community_role::kNoParty);
  EXPECT_TRUE(buffer_is_zero());
  // A poll that fails while a request runs ends it.
  lobby->refresh_party(host);
  // The poll itself fails, so there is no response id to compare. The running request is ended
  // because its result can no longer be read.
  host.poll_fails = true;
  lobby->receive_response(host);
  EXPECT_EQ(lobby->in_flight_kind(), req::kNone);
  EXPECT_EQ(status(), (gp::CommunityStatus{"OFFICIAL NETWORK UNAVAILABLE", "CONTROL-PLANE RESPONSE COULD NOT BE READ",
                                           true}));
  // Unlinking waits for the request in flight.
  host.poll_fails = false;
  lobby->refresh_party(host);
  // Ignored while the roster request is running, so the link is still there.
  lobby->unlink_device();
  EXPECT_TRUE(lobby->linked());
  // The roster answer triggers a directory read. Both have to finish before the next unlink can
  // take effect.
  answer(json::no_party());
  answer(json::directory({}));
  lobby->unlink_device();
  EXPECT_FALSE(lobby->linked());
  EXPECT_EQ(status(), (gp::CommunityStatus{"DEVICE UNLINKED LOCALLY",
                                           "THE SERVER TOKEN CAN ALSO BE REVOKED FROM YOUR PROFILE", false}));
}

TEST(CommunityLobbyCreation, StartsUnlinkedIdleAndUnconfigured) {
  const gp::CommunityLobby lobby;
  EXPECT_EQ(lobby.status(),
            (gp::CommunityStatus{"OFFICIAL NETWORK", "LINK A PLAYER PROFILE TO USE ONLINE PLAY", false}));
  const gp::CommunitySnapshot snap = lobby.snapshot(true);
  // HTTP support is passed as true, but no origin is configured, and that alone makes official
  // play unavailable.
  EXPECT_FALSE(snap.official_available);
  EXPECT_FALSE(snap.request_in_flight);
  EXPECT_EQ(snap.role, gp::community_role::kNoParty);
  EXPECT_EQ(lobby.quick_play_attempt(), 0u);
}

TEST(CommunityVisualSnapshot, ThreeFixedSamples) {
  // 0 shows a running request and 1 a failure that needs attention. Values above 1, even one as
  // high as 200, are accepted and show neither.
  for (const std::uint8_t variant : {0, 1, 2, 200}) {
    SCOPED_TRACE(int(variant));
    const gp::CommunitySnapshot s = gp::CommunityLobby::visual_snapshot(variant);
    EXPECT_EQ(s.handle, "PILOT_SEVEN");
    EXPECT_EQ(s.servers, (std::vector<gp::CommunityServerSummary>{{"LONDON POWER GRID", "gb-london", 5, 12, 7}}));
    EXPECT_TRUE(s.official_available);
    EXPECT_FALSE(s.placement_ready);
    EXPECT_EQ(s.request_in_flight, variant == 0);
    EXPECT_EQ(s.attention, variant == 1);
    if (variant <= 1) {
      EXPECT_EQ(s.role, gp::community_role::kNoParty);
      EXPECT_EQ(s.member_count, 0u);
    }
  }
  EXPECT_EQ(gp::CommunityLobby::visual_snapshot(0).headline, "QUICK PLAY");
  EXPECT_EQ(gp::CommunityLobby::visual_snapshot(0).detail, "RESERVING ONE COMPATIBLE OFFICIAL SERVER");
  EXPECT_EQ(gp::CommunityLobby::visual_snapshot(1).headline, "QUICK PLAY COULD NOT JOIN");
  EXPECT_EQ(gp::CommunityLobby::visual_snapshot(1).detail, "NO COMPLETE SOLO RESERVATION IS AVAILABLE; TRY AGAIN");
  // 7 is neither 0 nor 1, so it gives the party sample. Its member count of 3 must agree with the
  // number in the detail text.
  const gp::CommunitySnapshot party = gp::CommunityLobby::visual_snapshot(7);
  EXPECT_EQ(party.party_code, "HXNPR6WQ");
  EXPECT_EQ(party.member_count, 3u);
  EXPECT_EQ(party.role, gp::community_role::kLeader);
  EXPECT_EQ(party.headline, "FRIEND PARTY READY");
  EXPECT_EQ(party.detail, "THE LEADER CAN PLACE ALL 3 OPERATORS TOGETHER");
}

// The credentials (access token, member ticket, packet key as text and as
// key bytes) leave no copy in freed memory on any path that drops them: the
// lobby's own drops, a 401, a new link, the hand-off, leaving official play
// and the lobby's end. The scripted answers are written before each scan.
TEST(CommunityLobbySecrets, NoDropPathLeavesACopyInFreedMemory) {
  const std::array<std::uint8_t, 4> key_head{0x00, 0x11, 0x22, 0x33};
  // The key as raw bytes, built from its hex text two characters at a time: "11" becomes 0x11. A
  // search for the text alone would miss copies made after decoding.
  std::vector<std::uint8_t> key_bytes;
  for (std::size_t i = 0; i < json::kPacketKey.size(); i += 2) {
    key_bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(json::kPacketKey.substr(i, 2)), nullptr, 16)));
  }
  // Confirms the conversion before it is used. A wrongly built pattern would never be found, and
  // the checks below would pass without meaning.
  ASSERT_TRUE(std::ranges::equal(std::span(key_bytes).first<4>(), key_head));
  const auto text = [](std::string_view t) {
    return std::vector<std::uint8_t>(t.begin(), t.end());
  };
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> patterns = {
      {"token", text(json::kToken)},
      {"ticket", text(json::kTicket)},
      {"packet key text", text(json::kPacketKey)},
      {"packet key bytes", key_bytes},
  };
  struct Path {
    const char* name;
    std::function<void(Service&)> prepare;  // before the scan
    std::function<void(Service&)> drop;     // under the scan
  };
  // Carries a different token, so a hit on the token pattern can only come from the old session.
  const std::string relink = json::device_session("op-2", "a-second-token-that-is-long-enough-to-use");
  // Built once, before any scan exists, so the temporary strings used to assemble it are freed
  // outside the measurement.
  const std::string same_link = json::device_session();
  const std::string placed = json::placement();
  const Path paths[] = {
      // Read under the scan too, so the reader's own copies count.
      {"link read again, then unlinked",
       [&](Service& s) {
         s.lobby->link_device(s.host, "WXYZ2345");
         s.host.responses.push_back({200, same_link});
       },
       [](Service& s) {
         // Reading the session starts a roster request. Leaving official play cancels it first,
         // because an unlink is ignored while a request is in flight.
         s.lobby->receive_response(s.host);
         s.lobby->leave_official_play();
         s.lobby->unlink_device();
       }},
      {"placement read again, then left",
       [&](Service& s) {
         s.lobby->check_placement(s.host);
         s.host.responses.push_back({200, placed});
       },
       [](Service& s) {
         // The new placement replaces the held one and is then dropped itself, so both sets of
         // credentials are released under the scan.
         s.lobby->receive_response(s.host);
         s.lobby->leave_official_play();
       }},
      {"unlink", [](Service&) {}, [](Service& s) { s.lobby->unlink_device(); }},
      {"401",
       [](Service& s) {
         s.lobby->refresh_party(s.host);
         s.host.responses.push_back({401, ""});
       },
       [](Service& s) { s.lobby->receive_response(s.host); }},
      {"new link",
       [&](Service& s) {
         s.lobby->link_device(s.host, "WXYZ2345");
         s.host.responses.push_back({200, relink});
       },
       [](Service& s) { s.lobby->receive_response(s.host); }},
      {"hand-off",
       [](Service&) {},
       [](Service& s) {
         // The configuration is destroyed when this lambda returns, still under the scan, so its
         // own copies of the ticket and key are checked too.
         auto taken = s.lobby->take_network_config_for_attempt(1);
         EXPECT_TRUE(std::holds_alternative<std::unique_ptr<qorv_client_network::RenderedNetworkConfig>>(taken));
       }},
      {"placement replaced",
       [](Service& s) {
         // The answer says there is no placement, which must release the one being held.
         s.lobby->check_placement(s.host);
         s.host.responses.push_back({200, json::no_placement()});
       },
       [](Service& s) { s.lobby->receive_response(s.host); }},
      {"leave official play", [](Service&) {}, [](Service& s) { s.lobby->leave_official_play(); }},
      {"lobby destroyed", [](Service&) {}, [](Service& s) { s.lobby.reset(); }},
  };
  for (const auto& [what, pattern] : patterns) {
    {
      // The scan sees a copy that is left behind.
      qorv_testing::FreedMemoryScan scan(pattern);
      { const std::vector<std::uint8_t> leaked(pattern); }
      // A check of the scan itself: the deliberately leaked copy has to be found exactly once, or
      // a result of zero below would prove nothing.
      EXPECT_EQ(scan.hits(), 1u) << what;
    }
    for (const Path& path : paths) {
      SCOPED_TRACE(std::string(what) + " / " + path.name);
      // A fresh Service for each pattern and path, because every path destroys part of the state
      // that the next one needs.
      Service s;
      s.in_party({{"op-1", true}});
      s.lobby->place_party(s.host);
      s.answer(json::placement());
      // Without a held placement there would be no ticket or key to drop, and the scan would pass
      // without testing anything.
      ASSERT_TRUE(s.lobby->placement_held());
      // Must run before the scan begins, so that memory freed while the answer is being queued is
      // not counted against the lobby.
      path.prepare(s);
      qorv_testing::FreedMemoryScan scan(pattern);
      path.drop(s);
      EXPECT_EQ(scan.hits(), 0u);
      // Makes sure something was really freed during the drop, so zero hits cannot come from a
      // path that did nothing.
      EXPECT_GT(scan.freed(), 0u);
    }
  }
}

}  // namespace
