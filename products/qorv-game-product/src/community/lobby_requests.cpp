// CommunityLobby: the requests the frontend asks for, and the placement wait
// of a quick play.
#include <cmath>
#include <limits>
#include <string>

#include "lobby_state.h"
#include "qorv_game_product/community/community_lobby.h"
#include "qorv_game_product/community/text_forms.h"
#include "qorv_host_api/product_host.h"

namespace qorv_game_product {
namespace {

namespace req = community_request;
using qorv_host_api::CommunityHttpRequest;

// Goes into the request's JSON unescaped, so it must hold no quote, backslash or control
// character.
constexpr std::string_view kDeviceName = "Vortanis Game Client";

}  // namespace

void CommunityLobby::link_device(qorv_host_api::ProductHost& host, std::string_view typed_code) {
  const std::optional<std::string> code = community::normalize_short_code(typed_code);
  if (!code) {
    publish("INVALID LINK CODE", "ENTER THE 8-CHARACTER CODE FROM YOUR PLAYER PROFILE");
    return;
  }
  // The code needs no escaping, since normalize_short_code lets through only A to Z and 2 to 9.
  const std::string body = "{\"code\":\"" + *code + "\",\"deviceName\":\"" + std::string(kDeviceName) + "\"}";
  public_start(host, req::kDeviceSession, CommunityHttpRequest::kPost, "/api/v1/device-sessions", body_bytes(body),
               "EXCHANGING ONE-TIME DEVICE CODE");
}

// Seeks a solo placement in one or two requests. A party of one asks for a server at once; without
// a party one is created first, and apply_success goes on to place_party when the party document
// arrives with quick_play_pending still set. With no session, or with a request in flight, nothing
// happens and the status stays as it was.
void CommunityLobby::quick_play(qorv_host_api::ProductHost& host) {
  State& s = *state_;
  if (!s.session || !s.idle()) return;
  if (s.party && s.party->members.size() > 1) {
    publish("QUICK PLAY NEEDS A SOLO PROFILE", "USE TEAM PLAY OR LEAVE THE CURRENT PARTY");
    return;
  }
  s.quick_play_pending = true;
  // Stays at the maximum instead of wrapping to 0, so low attempt numbers are not handed out
  // again.
  if (s.quick_play_attempt != std::numeric_limits<std::uint64_t>::max()) ++s.quick_play_attempt;
  s.placement_wait = 0.0f;
  s.since_placement_check = 0.0f;
  if (s.party) {
    place_party(host);
  } else {
    create_party(host);
  }
}

void CommunityLobby::create_party(qorv_host_api::ProductHost& host) {
  authenticated_start(host, req::kPartyCreate, CommunityHttpRequest::kPost, "/api/v1/party", {},
                      "CREATING FRIEND PARTY");
}

void CommunityLobby::join_party(qorv_host_api::ProductHost& host, std::string_view typed_code) {
  const std::optional<std::string> code = community::normalize_short_code(typed_code);
  if (!code) {
    publish("INVALID INVITE CODE", "ENTER THE PARTY'S 8-CHARACTER INVITE CODE");
    return;
  }
  const std::string body = "{\"inviteCode\":\"" + *code + "\"}";
  authenticated_start(host, req::kPartyJoin, CommunityHttpRequest::kPost, "/api/v1/party/join", body_bytes(body),
                      "JOINING FRIEND PARTY");
}

void CommunityLobby::refresh_party(qorv_host_api::ProductHost& host) {
  authenticated_start(host, req::kPartyRefresh, CommunityHttpRequest::kGet, "/api/v1/party", {},
                      "REFRESHING PARTY ROSTER");
}

void CommunityLobby::check_placement(qorv_host_api::ProductHost& host) {
  authenticated_start(host, req::kPlacementCheck, CommunityHttpRequest::kGet, "/api/v1/party/placement", {},
                      "CHECKING PARTY PLACEMENT");
}

void CommunityLobby::retry_placement(qorv_host_api::ProductHost& host) {
  // Dropped before asking, so the old placement cannot be taken while the new answer is on its
  // way.
  state_->placement.reset();
  // The leader requests a server; everyone else only reads the placement the party has.
  if (state_->role() == community_role::kLeader) {
    place_party(host);
  } else {
    check_placement(host);
  }
}

void CommunityLobby::leave_party(qorv_host_api::ProductHost& host) {
  authenticated_start(host, req::kPartyLeave, CommunityHttpRequest::kDelete, "/api/v1/party", {},
                      "LEAVING FRIEND PARTY");
}

// Takes no host, so no request is sent and the server's token is left as it is. The idle test
// ensures that no device-session answer is still on its way when the session is retired.
void CommunityLobby::unlink_device() {
  if (!state_->idle()) return;
  retire_session();
  set_status("DEVICE UNLINKED LOCALLY", "THE SERVER TOKEN CAN ALSO BE REVOKED FROM YOUR PROFILE", false);
}

void CommunityLobby::poll_pending_placement(qorv_host_api::ProductHost& host, float delta) {
  State& s = *state_;
  if (!s.quick_play_pending || s.placement) {
    s.placement_wait = 0.0f;
    s.since_placement_check = 0.0f;
    return;
  }
  // A NaN would make the wait NaN and its deadline unreachable, and an infinite delta would end
  // the wait at once; these and negative values count as 0.
  const float step = std::isfinite(delta) && delta > 0.0f ? delta : 0.0f;
  s.placement_wait += step;
  // The deadline comes before the periodic check, so no new request starts once time is up. A
  // request already in flight is not cancelled here.
  if (s.placement_wait >= kPlacementWaitSeconds) {
    s.quick_play_pending = false;
    s.placement_wait = 0.0f;
    s.since_placement_check = 0.0f;
    set_status("QUICK PLAY STOPPED", "SOLO RESERVATION WAS REJECTED", true);
    return;
  }
  s.since_placement_check += step;
  // Without a party there is nothing to be placed yet; a request in flight
  // (the party create or the placement request) is waited for.
  if (s.since_placement_check < kPlacementCheckSeconds || !s.idle() || !s.party) return;
  s.since_placement_check = 0.0f;
  check_placement(host);
}

}  // namespace qorv_game_product
