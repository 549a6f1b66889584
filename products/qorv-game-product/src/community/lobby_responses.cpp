// CommunityLobby: finished responses, and what an accepted document changes.
#include <string>
#include <utility>

#include "lobby_state.h"
#include "qorv_game_product/community/community_lobby.h"
#include "qorv_host_api/product_host.h"

namespace qorv_game_product {
namespace {

namespace req = community_request;
using qorv_host_api::CommunityHttpRequest;

// Joins several lambdas into one callable for std::visit. With no catch-all lambda among them, a
// new alternative in SuccessDocument generally fails to compile until it gets its own.
template <class... F>
struct Overloads : F... {
  using F::operator()...;
};
template <class... F>
Overloads(F...) -> Overloads<F...>;

}  // namespace

// Takes over a decoded document and picks the next step. route_response has already set
// in_flight_kind to kNone, so the branches can start a follow-up request from here: linking leads
// to the roster, and the roster to either a placement request or the server list.
void CommunityLobby::apply_success(qorv_host_api::ProductHost& host, community::SuccessDocument document) {
  State& s = *state_;
  // The whole document passes before anything is taken over.
  if (!community::acceptable(document, s.required_slots())) {
    contract_error();
    return;
  }
  std::visit(
      Overloads{
          [&](community::DeviceSession& d) {
            s.session.reset();  // the previous token is wiped before the new one is held
            s.session.emplace(CommunitySession{std::move(d.player.operator_id), std::move(d.player.handle),
                                               std::move(d.player.created_at), std::move(d.access_token)});
            // Party and placement belonged to the previous session, so they go before the new
            // player's roster is requested.
            s.party.reset();
            s.placement.reset();
            set_status("PLAYER LINKED", "OPAQUE DEVICE TOKEN HELD IN MEMORY ONLY", false);
            authenticated_start(host, req::kPartyRefresh, CommunityHttpRequest::kGet, "/api/v1/party", {},
                                "REFRESHING PARTY ROSTER");
          },
          [&](community::PartyState& d) {
            s.party = std::move(d.party);
            // A placement holds tickets for single members and the server list was filtered by
            // party size, so neither is kept across a roster answer. A server with 2 free seats
            // suits a solo player but not a party of 3.
            s.placement.reset();
            s.servers.clear();
            if (s.quick_play_pending && s.party) {
              place_party(host);
            } else if (s.quick_play_pending) {
              // Quick play cannot go on without a party. Clearing the flag stops the wait now;
              // otherwise poll_pending_placement would run on to its deadline.
              s.quick_play_pending = false;
              set_status("QUICK PLAY STOPPED", "SOLO RESERVATION WAS REJECTED", true);
            } else {
              set_status("PARTY ROSTER CURRENT", "FRIEND PARTY STATE IS CURRENT", false);
              load_servers(host);
            }
          },
          [&](community::PartyLeft&) {
            s.party.reset();
            s.placement.reset();
            s.servers.clear();
            set_status("PARTY LEFT", "CREATE OR JOIN ANOTHER FRIEND PARTY", false);
            load_servers(host);
          },
          [&](community::ServerList& d) {
            const std::uint64_t required = s.required_slots();
            s.servers = std::move(d.servers);
            const std::size_t kept = community::keep_compatible(s.servers, required);
            // Only counts go to the log; a failed write changes nothing.
            (void)qorv_host_api::log(host, qorv_host_api::kLogInfo, "community-lobby",
                                     "[community-lobby] directory current compatible=" + std::to_string(kept) +
                                         " requiredSlots=" + std::to_string(required));
            set_status("OFFICIAL SERVER DIRECTORY", std::to_string(kept) + " COMPATIBLE SERVER(S)", kept == 0);
          },
          [&](community::PlacementState& d) {
            s.placement = std::move(d.placement);
            // An empty placement is a valid answer. It leaves quick_play_pending alone, so a
            // waiting quick play asks again until a placement arrives or the deadline passes.
            if (s.placement) {
              set_status("PARTY PLACED", "A SHORT-LIVED JOIN CAPABILITY IS READY", false);
            } else {
              set_status("PLACEMENT PENDING", "THE LEADER MUST REQUEST A SERVER", false);
            }
          },
      },
      document);
}

void CommunityLobby::receive_response(qorv_host_api::ProductHost& host) {
  State& s = *state_;
  if (!s.opened) return;
  auto polled = host.poll_community_http(s.buffer);
  // Two layers: the outer one fails when the response could not be read, the inner one is empty
  // while nothing has finished. A read failure with no request in flight only clears the buffer
  // and leaves the status alone.
  if (!polled) {
    s.buffer.clear_sensitive();
    if (!s.idle()) {
      // Ends the request, since its answer is lost; otherwise the lobby would never be idle again
      // and quick_play would keep returning early.
      s.in_flight_kind = req::kNone;
      publish("OFFICIAL NETWORK UNAVAILABLE", "CONTROL-PLANE RESPONSE COULD NOT BE READ");
    }
    return;
  }
  if (!*polled) return;
  const qorv_host_api::CommunityHttpResponse response = **polled;
  // An answer nobody waits for (another id, or after leaving) is dropped.
  if (s.idle() || response.request_id != s.in_flight_id) {
    s.buffer.clear_sensitive();
    return;
  }
  route_response(host, response);
}

// Sorts one answer by transport result, then 401, then other statuses outside 200 to 299, then
// success. Bodies can carry an access token or tickets, so on each path the buffer is cleared
// before anything is published or applied.
void CommunityLobby::route_response(qorv_host_api::ProductHost& host,
                                    const qorv_host_api::CommunityHttpResponse& response) {
  State& s = *state_;
  // Taken out first, so the lobby is idle again whichever branch returns; the old value is still
  // needed to choose the decoder.
  const std::uint8_t kind = std::exchange(s.in_flight_kind, req::kNone);
  if (response.transport_result != 0) {
    s.buffer.clear_sensitive();
    publish("OFFICIAL NETWORK UNAVAILABLE", "REQUEST FAILED; LAN AND DIRECT PLAY REMAIN AVAILABLE");
    return;
  }
  // Must come before the general status test, which would report the problem but keep the refused
  // session.
  if (response.http_status == 401) {
    s.buffer.clear_sensitive();
    retire_session();
    publish("PLAYER LINK EXPIRED", "LINK THIS DEVICE AGAIN FROM YOUR PLAYER PROFILE");
    return;
  }
  if (response.http_status < 200 || response.http_status > 299) {
    // Parsed before the buffer is cleared, because body() reads from it. The service's own text is
    // shown only if it passes valid(); otherwise a fixed message stands in.
    const std::optional<community::Problem> problem = community::Problem::from_json_slice(s.buffer.body());
    s.buffer.clear_sensitive();
    if (problem && problem->valid()) {
      publish(problem->code, problem->detail);
    } else {
      publish("COMMUNITY REQUEST REJECTED", "THE SERVICE REJECTED THIS REQUEST");
    }
    return;
  }
  // The document is used after the buffer is cleared, so it must not refer to the body's bytes.
  std::optional<community::SuccessDocument> document = community::decode_success(kind, s.buffer.body());
  s.buffer.clear_sensitive();
  if (!document) {
    contract_error();
    return;
  }
  apply_success(host, std::move(*document));
}

}  // namespace qorv_game_product
