// CommunityLobby's snapshots: the frontend's copy of the lobby, and the fixed
// samples of the visual scenarios.
#include "qorv_game_product/community/community_snapshot.h"

#include "lobby_state.h"
#include "qorv_game_product/community/community_lobby.h"

namespace qorv_game_product {

// Builds a separate value from the current state. Whether HTTP is supported comes from the caller,
// because the lobby keeps no reference to the host. With no party or session, the matching fields
// keep their defaults.
CommunitySnapshot CommunityLobby::snapshot(bool http_supported) const {
  const State& s = *state_;
  CommunitySnapshot out;
  out.role = s.role();
  if (s.party) {
    out.party_code = s.party->invite_code;
    out.member_count = s.party->members.size();
  }
  if (s.session) out.handle = s.session->handle;
  out.servers.reserve(s.servers.size());
  for (const community::Server& server : s.servers) {
    // Filled by position, so this order must follow the row type's fields; the three counts are
    // humans, maximum and free slots, like 5, 12 and 7 in the sample below.
    out.servers.push_back({server.display_name, server.region, server.human_players, server.maximum_players,
                           server.available_slots});
  }
  out.headline = s.status.headline;
  out.detail = s.status.detail;
  out.attention = s.status.attention;
  // Tests the same conditions as open does before it starts the worker, so it can be true before
  // the first opening.
  out.official_available = configuration.has_value() && !configuration->base_url.empty() && http_supported;
  out.request_in_flight = !s.idle();
  out.placement_ready = s.placement.has_value();
  return out;
}

// Reads no lobby state, so each variant gives the same picture every time.
CommunitySnapshot CommunityLobby::visual_snapshot(std::uint8_t variant) {
  CommunitySnapshot out;
  out.handle = "PILOT_SEVEN";
  out.servers.push_back({"LONDON POWER GRID", "gb-london", 5, 12, 7});
  out.official_available = true;
  out.placement_ready = false;
  switch (variant) {
    case 0:
      out.headline = "QUICK PLAY";
      out.detail = "RESERVING ONE COMPATIBLE OFFICIAL SERVER";
      out.request_in_flight = true;
      break;
    case 1:
      out.headline = "QUICK PLAY COULD NOT JOIN";
      out.detail = "NO COMPLETE SOLO RESERVATION IS AVAILABLE; TRY AGAIN";
      out.attention = true;
      break;
    // Every variant other than 0 and 1 shows the party; the count of 3 must agree with the number
    // in the detail text.
    default:
      out.party_code = "HXNPR6WQ";
      out.member_count = 3;
      out.role = community_role::kLeader;
      out.headline = "FRIEND PARTY READY";
      out.detail = "THE LEADER CAN PLACE ALL 3 OPERATORS TOGETHER";
      break;
  }
  return out;
}

}  // namespace qorv_game_product
