// CommunityLobby: opening, request starts, statuses and the session's end.
#include "qorv_game_product/community/community_lobby.h"

#include <string>

#include "lobby_state.h"
#include "qorv_host_api/product_host.h"

namespace qorv_game_product {
namespace {

namespace req = community_request;
using qorv_host_api::CommunityHttpRequest;

constexpr std::string_view kWorkingDirectory = "READING LIVE OFFICIAL SERVER LEASES";
constexpr std::string_view kWorkingRefresh = "REFRESHING PARTY ROSTER";

}  // namespace

CommunityStatus::CommunityStatus(std::string_view headline_text, std::string_view detail_text, bool needs_attention)
    : headline(headline_text), detail(detail_text), attention(needs_attention) {}

// The buffer is a span over storage, so storage must be declared before buffer in State: members
// are initialized in declaration order, whatever order this list has.
CommunityLobby::State::State()
    : storage(std::make_unique<std::uint8_t[]>(kResponseBufferBytes)),
      buffer(std::span<std::uint8_t>(storage.get(), kResponseBufferBytes)) {
  servers.reserve(kInitialServerRoom);
}

// Without a party the player counts as one, so a solo request asks for 1 slot and a party of three
// asks for 3.
std::uint64_t CommunityLobby::State::required_slots() const { return party ? party->members.size() : 1; }

// Finds the player in the party by operator id. When there is a party but no session, or the id is
// not among the members, the answer is the plain member role, so leader is reported only on a
// positive match.
std::uint8_t CommunityLobby::State::role() const {
  if (!party) return community_role::kNoParty;
  if (!session) return community_role::kMember;
  for (const community::PartyMember& member : party->members) {
    if (member.operator_id == session->operator_id) {
      return member.leader ? community_role::kLeader : community_role::kMember;
    }
  }
  return community_role::kMember;
}

CommunityLobby::CommunityLobby() : state_(std::make_unique<State>()) {}

// Wipes the last response from the buffer before its memory is released, since a body can carry an
// access token or tickets.
CommunityLobby::~CommunityLobby() { state_->buffer.clear_sensitive(); }

void CommunityLobby::set_status(std::string_view headline, std::string_view detail, bool attention) {
  state_->status = CommunityStatus(headline, detail, attention);
}

// May be called repeatedly. It starts the HTTP worker if needed, then begins one request: a party
// refresh when a session exists, otherwise the server list. Each early exit before that leaves a
// status saying why official play is unavailable.
void CommunityLobby::open(qorv_host_api::ProductHost& host) {
  State& s = *state_;
  if (!configuration || configuration->base_url.empty()) {
    set_status("OFFICIAL NETWORK NOT CONFIGURED", "LAN AND DIRECT PLAY REMAIN AVAILABLE", true);
    return;
  }
  if (!host.community_http_supported()) {
    set_status("OFFICIAL NETWORK UNAVAILABLE", "THIS BUILD HAS NO COMMUNITY HTTP ADAPTER", true);
    return;
  }
  // The flag is set only after a successful start, so a failed start is tried again on the next
  // open, and a running worker is not started twice.
  if (!s.opened) {
    if (!host.initialize_community_http(configuration->base_url)) {
      set_status("OFFICIAL NETWORK UNAVAILABLE", "CONTROL-PLANE WORKER COULD NOT START", true);
      return;
    }
    s.opened = true;
  }
  // An open during a running request changes nothing, not even the status.
  if (!s.idle()) return;
  if (!s.session) {
    load_servers(host);
  } else {
    authenticated_start(host, req::kPartyRefresh, CommunityHttpRequest::kGet, "/api/v1/party", {}, kWorkingRefresh);
  }
}

bool CommunityLobby::http_started() const { return state_->opened; }

// Session, party and server list survive, so a later open starts the worker again and, if a
// session is held, refreshes the party. Without a started worker the host is not called, but the
// in-flight mark and buffer are still cleared.
void CommunityLobby::stop_http(qorv_host_api::ProductHost& host) {
  State& s = *state_;
  if (s.opened) host.shutdown_community_http();
  s.opened = false;
  s.in_flight_kind = req::kNone;
  s.buffer.clear_sensitive();
}

// Cancels on this side only: the host is not told, and in_flight_id keeps its old value. The
// placement is given up, while the session and party stay for another try.
void CommunityLobby::leave_official_play() {
  State& s = *state_;
  s.in_flight_kind = req::kNone;
  s.quick_play_pending = false;
  s.placement.reset();
  s.buffer.clear_sensitive();
  set_status("OFFICIAL PLAY", "Cancelled. You can try again when ready.", false);
}

// Drops what was obtained under the session along with it. The status, the in-flight mark and the
// worker are left as they are, so a caller that wants a message must set one.
void CommunityLobby::retire_session() {
  State& s = *state_;
  s.session.reset();
  s.party.reset();
  s.placement.reset();
  s.servers.clear();
  s.quick_play_pending = false;
}

void CommunityLobby::request_start(qorv_host_api::ProductHost& host, std::uint8_t kind, std::uint8_t method,
                                   std::string_view path, std::span<const std::uint8_t> body, bool bearer,
                                   std::string_view working_text) {
  State& s = *state_;
  // A start asked for before the first opening gives way to what opening
  // itself starts.
  if (!s.opened) {
    // open itself comes back into this method through load_servers or authenticated_start. That
    // does not recurse further, because opened is already true by then. If opening fails, its
    // status stands and this request is dropped.
    open(host);
    if (!s.opened) return;
  }
  // One request at a time: while another is in flight this one is dropped without a status, not
  // queued.
  if (!s.idle()) return;
  CommunityHttpRequest request;
  request.method = method;
  request.path = path;
  request.body = body;
  // A bearer request without a session never reaches the host; the player is asked to link the
  // device instead. The token is taken from the session at each start, so a new session's token
  // applies from the next request on.
  if (bearer) {
    if (!s.session) {
      set_status("PLAYER LINK REQUIRED", "LINK THIS DEVICE BEFORE USING FRIEND PARTIES", true);
      return;
    }
    request.bearer_token = community::secret_text(s.session->access_token);
  }
  finish_start(host.start_community_http(request), kind, working_text);
}

void CommunityLobby::authenticated_start(qorv_host_api::ProductHost& host, std::uint8_t kind, std::uint8_t method,
                                         std::string_view path, std::span<const std::uint8_t> body,
                                         std::string_view working_text) {
  request_start(host, kind, method, path, body, true, working_text);
}

// Sends no token even when a session exists, so the server list can be read before the device is
// linked.
void CommunityLobby::public_start(qorv_host_api::ProductHost& host, std::uint8_t kind, std::uint8_t method,
                                  std::string_view path, std::span<const std::uint8_t> body,
                                  std::string_view working_text) {
  request_start(host, kind, method, path, body, false, working_text);
}

// Turns the host's answer into lobby state. A failed start leaves nothing in flight, so the next
// request may go out at once; a successful one records the id and kind together, as the id alone
// does not tell which document to expect.
void CommunityLobby::finish_start(std::expected<std::uint32_t, qorv_host_api::CommunityHttpError> started,
                                  std::uint8_t kind, std::string_view working_text) {
  State& s = *state_;
  if (!started) {
    s.in_flight_kind = req::kNone;
    set_status("OFFICIAL NETWORK BUSY", "TRY AGAIN; LAN AND DIRECT PLAY REMAIN AVAILABLE", true);
    return;
  }
  s.in_flight_id = *started;
  s.in_flight_kind = kind;
  set_status("WORKING", working_text, false);
}

// The query carries the same version, build, ruleset and slot count that Server::compatible tests.
// The values are inserted without URL escaping, so the build and ruleset constants must contain
// only characters that are valid there.
void CommunityLobby::load_servers(qorv_host_api::ProductHost& host) {
  const std::string path = "/api/v1/servers?protocolVersion=" + std::to_string(community::kProtocolVersion) +
                           "&buildId=" + std::string(community::kBuildId) +
                           "&rulesetId=" + std::string(community::kRulesetId) +
                           "&requiredSlots=" + std::to_string(state_->required_slots());
  public_start(host, req::kServerDirectory, CommunityHttpRequest::kGet, path, {}, kWorkingDirectory);
}

void CommunityLobby::place_party(qorv_host_api::ProductHost& host) {
  const State& s = *state_;
  if (!s.party) {
    set_status("PARTY REQUIRED", "CREATE OR JOIN A PARTY BEFORE REQUESTING PLACEMENT", true);
    return;
  }
  // Sends the revision of the party as last received, so the request names the party state the
  // player was looking at. The ids go into the JSON unescaped and must therefore hold no quotes or
  // backslashes.
  const std::string body = "{\"partyRevision\":" + std::to_string(s.party->revision) +
                           ",\"protocolVersion\":" + std::to_string(community::kProtocolVersion) +
                           ",\"buildId\":\"" + std::string(community::kBuildId) + "\",\"rulesetId\":\"" +
                           std::string(community::kRulesetId) + "\"}";
  // A party held without a session gets this far, but request_start then asks for the device link
  // instead of sending.
  authenticated_start(host, req::kPlacementRequest, CommunityHttpRequest::kPost, "/api/v1/party/placement",
                      body_bytes(body), "RESERVING ONE SERVER FOR THE WHOLE PARTY");
}

// Only reports; the session, party and any request mark stay as they were.
void CommunityLobby::contract_error() {
  set_status("COMMUNITY CONTRACT MISMATCH", "THE SERVICE RESPONSE DOES NOT MATCH THIS GAME BUILD", true);
}

// Messages published this way are always raised for attention, unlike the working texts of
// finish_start.
void CommunityLobby::publish(std::string_view headline, std::string_view detail) { set_status(headline, detail, true); }

// Ends the quick-play wait and explains the failure; the session, party and placement are not
// touched.
void CommunityLobby::network_handoff_failed() {
  state_->quick_play_pending = false;
  set_status("JOIN CAPABILITY REJECTED", "THE ONE-USE TICKET DID NOT MATCH THIS PLAYER OR BUILD", true);
}

void CommunityLobby::clear_quick_play_pending() { state_->quick_play_pending = false; }

const CommunityStatus& CommunityLobby::status() const { return state_->status; }
bool CommunityLobby::linked() const { return state_->session.has_value(); }
bool CommunityLobby::quick_play_pending() const { return state_->quick_play_pending; }
std::uint64_t CommunityLobby::quick_play_attempt() const { return state_->quick_play_attempt; }
std::uint8_t CommunityLobby::in_flight_kind() const { return state_->in_flight_kind; }
// Keeps the last started id after the request has ended, so it means something only while
// in_flight_kind is not kNone.
std::uint32_t CommunityLobby::in_flight_id() const { return state_->in_flight_id; }
bool CommunityLobby::placement_held() const { return state_->placement.has_value(); }
qorv_host_api::CommunityHttpResponseBuffer& CommunityLobby::response_buffer() { return state_->buffer; }

}  // namespace qorv_game_product
