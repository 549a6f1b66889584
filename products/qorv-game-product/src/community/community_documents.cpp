// The acceptance rules of the community documents.
#include "qorv_game_product/community/community_documents.h"

#include <algorithm>
#include <set>

#include "qorv_game_product/community/text_forms.h"
#include "qorv_host_api/network_values.h"

namespace qorv_game_product::community {

namespace {

// The match is exact and case-sensitive. "draining" counts as known, so a draining server is still
// valid in a directory; Server::compatible is what keeps players off it.
bool is_known_phase(std::string_view phase) {
  return phase == "lobby" || phase == "battle" || phase == "intermission" || phase == "draining";
}

// No two of `records` have equal texts under `text_of`, compared byte-wise.
template <typename Record, typename TextOf>
bool distinct(const std::vector<Record>& records, TextOf text_of) {
  // The set holds views into the records, not copies, so text_of must return a view of text that
  // lives in the record. That is why the lambdas passed in spell out std::string_view as their
  // return type: without it they would return a temporary std::string and the views would dangle.
  std::set<std::string_view> seen;
  for (const Record& record : records) {
    if (!seen.insert(text_of(record)).second) return false;
  }
  return true;
}

bool passes(const Player& player) {
  return is_identifier(player.operator_id) && is_handle(player.handle) && timestamp(player.created_at);
}

bool passes(const PartyMember& member) {
  return is_identifier(member.operator_id) && is_handle(member.handle) && timestamp(member.joined_at);
}

bool passes(const Party& party) {
  // The invite code only has to be one that normalize_short_code accepts; the normalized form is
  // dropped and the party keeps the text it came with. Revision 0 is refused, so place_party has a
  // non-zero revision to send back.
  if (!is_identifier(party.party_id) || !normalize_short_code(party.invite_code) || party.revision == 0) return false;
  if (party.members.empty() || party.members.size() > kMaxPartyMembers) return false;
  // Exactly one leader: a party with none fails, and so does one with two.
  if (std::ranges::count_if(party.members, &PartyMember::leader) != 1) return false;
  if (!std::ranges::all_of(party.members, [](const PartyMember& member) { return passes(member); })) return false;
  // CommunityLobby::State::role stops at the first member with the player's operator id, so a
  // repeated id would make the role depend on member order.
  if (!distinct(party.members, [](const PartyMember& member) -> std::string_view { return member.operator_id; })) {
    return false;
  }
  return timestamp(party.created_at) && timestamp(party.expires_at);
}

bool passes(const MemberTicket& ticket) {
  return is_identifier(ticket.operator_id) && is_ticket_text(secret_text(ticket.ticket)) &&
         is_packet_key_text(secret_text(ticket.packet_key)) && timestamp(ticket.expires_at);
}

// The count of one ticket must be tested before front() is called, which is undefined on an empty
// vector. One ticket is required whatever the party size; the size comes in through
// required_slots, so a party of 3 needs a server with at least 3 free slots.
bool passes(const Placement& placement, std::uint64_t required_slots) {
  return is_identifier(placement.placement_id) && is_identifier(placement.party_id) && placement.server.valid() &&
         placement.tickets.size() == 1 && passes(placement.tickets.front()) && timestamp(placement.expires_at) &&
         placement.server.compatible(required_slots);
}

}  // namespace

// Borrows the secret's bytes without copying them, so the view must not outlive the secret. It
// carries its own length and need not end in a zero byte.
std::string_view secret_text(const qorv_host_api::SecretValue& secret) {
  const auto bytes = secret.bytes();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Checks form only. Whether the version, build and ruleset are the ones this game speaks is
// decided in Server::compatible.
bool Compatibility::valid() const {
  return protocol_version != 0 && is_identifier(build_id) && is_identifier(ruleset_id) && is_hex_text(ruleset_hash);
}

// Humans and free slots are each held to the maximum, which itself lies in 1 to 24. With a maximum
// of 12, 5 humans and 7 free slots pass, while 13 of either fails.
bool Server::valid() const {
  return is_identifier(worker_id) && bounded_display(display_name) && is_identifier(region) &&
         qorv_host_api::NetworkAddress::try_new(endpoint.host).has_value() && endpoint.port != 0 &&
         is_known_phase(phase) && is_identifier(arena.id) && bounded_display(arena.name) && is_hex_text(arena.hash) &&
         maximum_players >= 1 && maximum_players <= 24 && human_players <= maximum_players &&
         available_slots <= maximum_players && compatibility.valid() && is_hex_text(config_fingerprint) &&
         timestamp(updated_at) && timestamp(lease_expires_at);
}

// Stricter than valid(): the server must also be official, not draining, and match this build
// exactly. With 7 free slots, a need of 7 passes and a need of 8 fails.
bool Server::compatible(std::uint64_t required_slots) const {
  return valid() && official && phase != "draining" && compatibility.protocol_version == kProtocolVersion &&
         compatibility.build_id == kBuildId && compatibility.ruleset_id == kRulesetId &&
         available_slots >= required_slots;
}

bool Problem::valid() const { return is_identifier(code) && is_detail_text(detail); }

// Picks the rules by the type the variant holds. Only the placement rules use required_slots, and
// std::visit needs an overload for each alternative, so a new document type does not compile until
// it has rules here.
bool acceptable(const SuccessDocument& document, std::uint64_t required_slots) {
  struct Visit {
    std::uint64_t required_slots;
    bool operator()(const DeviceSession& session) const {
      return is_api_version(session.api_version) && passes(session.player) &&
             is_access_token(secret_text(session.access_token)) && timestamp(session.expires_at);
    }
    bool operator()(const PartyState& state) const {
      // No party is an acceptable answer; a party that is present must pass in full.
      return is_api_version(state.api_version) && (!state.party || passes(*state.party));
    }
    // There is nothing to check, because decode_success makes this value without reading the body.
    bool operator()(const PartyLeft&) const { return true; }
    bool operator()(const ServerList& directory) const {
      // One invalid server or one repeated worker id refuses the whole directory. Servers that are
      // valid but unsuitable do not; keep_compatible takes those out.
      return is_api_version(directory.api_version) && timestamp(directory.generated_at) &&
             directory.servers.size() <= kMaxDirectoryServers && std::ranges::all_of(directory.servers, &Server::valid) &&
             distinct(directory.servers, [](const Server& server) -> std::string_view { return server.worker_id; });
    }
    bool operator()(const PlacementState& state) const {
      return is_api_version(state.api_version) && (!state.placement || passes(*state.placement, required_slots));
    }
  };
  return std::visit(Visit{required_slots}, document);
}

// Filters in place, keeping the order of the servers that stay, and returns how many are left; 0
// means none can take required_slots players.
std::size_t keep_compatible(std::vector<Server>& servers, std::uint64_t required_slots) {
  std::erase_if(servers, [&](const Server& server) { return !server.compatible(required_slots); });
  return servers.size();
}

}  // namespace qorv_game_product::community
