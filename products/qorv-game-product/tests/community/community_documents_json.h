/*
 * Builds JSON texts by plain string concatenation, with no JSON library and no check of what goes
 * in. Larger answers nest smaller ones: placement() embeds the object from server(), and
 * directory() joins server objects that the caller has already rendered. The default arguments
 * give a consistent baseline, with operator op-1 holding both the session and the single ticket,
 * and a test overrides just the fields it cares about. The functions share no mutable state, so
 * they can be called in any order.
 */
#pragma once
// Compact bodies of the community service's answers, as the service writes
// them, for the lobby tests. Each builder takes the few fields a test varies.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qorv_game_product_testing::community_json {

inline constexpr std::string_view kWhen = "2026-12-15T09:00:00Z";
// 43 characters, as the service issues them.
inline constexpr std::string_view kToken = "tok3nAbCdEfGhIjKlMnOpQrStUvWxYz0123456789_-";
inline constexpr std::string_view kTicket = "v1.eyJvcGVyYXRvciI6Im9wLTEifQ.c2lnbmF0dXJlLWJ5dGVzLWZvci10ZXN0";
inline constexpr std::string_view kPacketKey = "00112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0";

// The text goes in unescaped, so it must hold no quote, backslash or control character; one of
// these would end or break the JSON string around it.
inline std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The default counts agree with each other: 2 players and 6 free slots make the maximum of 8. The
// counts are plain int, so a test can also write a negative or oversized number into the JSON.
struct ServerFields {
  std::string worker_id = "worker-1";
  std::string display_name = "LONDON POWER GRID";
  std::string region = "gb-london";
  std::string host = "127.0.0.1";
  std::uint16_t port = 47000;
  std::string phase = "lobby";
  int human_players = 2;
  int maximum_players = 8;
  int available_slots = 6;
  int protocol_version = 19;
  std::string build_id = "qorv-alpha-0.1.7-p18";
  bool official = true;
};

// Arena, ruleset and fingerprint are fixed and both times are kWhen, so two calls with equal
// fields give the same text.
inline std::string server(const ServerFields& f = {}) {
  return "{\"workerId\":" + in_quotes(f.worker_id) + ",\"displayName\":" + in_quotes(f.display_name) +
         ",\"region\":" + in_quotes(f.region) + ",\"endpoint\":{\"host\":" + in_quotes(f.host) +
         ",\"port\":" + std::to_string(f.port) + "},\"phase\":" + in_quotes(f.phase) +
         ",\"arena\":{\"id\":\"rift-crucible\",\"name\":\"RIFT CRUCIBLE\",\"hash\":\"0123abcd\"}" +
         ",\"humanPlayers\":" + std::to_string(f.human_players) +
         ",\"maximumPlayers\":" + std::to_string(f.maximum_players) +
         ",\"availableSlots\":" + std::to_string(f.available_slots) +
         ",\"compatibility\":{\"protocolVersion\":" + std::to_string(f.protocol_version) +
         ",\"buildId\":" + in_quotes(f.build_id) + ",\"rulesetId\":\"power-grid-v1\",\"rulesetHash\":\"00ff00ff\"}" +
         ",\"configFingerprint\":\"abcdef01\",\"official\":" + (f.official ? "true" : "false") +
         ",\"updatedAt\":" + in_quotes(kWhen) + ",\"leaseExpiresAt\":" + in_quotes(kWhen) + "}";
}

inline std::string directory(const std::vector<std::string>& servers) {
  std::string list;
  // A comma goes in front of each element but the first, which is told by the list still being
  // empty; no servers give [].
  for (const auto& s : servers) list += (list.empty() ? "" : ",") + s;
  return "{\"apiVersion\":\"v1\",\"generatedAt\":" + in_quotes(kWhen) + ",\"servers\":[" + list + "]}";
}

inline std::string device_session(std::string_view operator_id = "op-1", std::string_view token = kToken,
                                  std::string_view api_version = "v1") {
  return "{\"apiVersion\":" + in_quotes(api_version) + ",\"player\":{\"operatorId\":" + in_quotes(operator_id) +
         ",\"handle\":\"Pilot_Seven\",\"createdAt\":" + in_quotes(kWhen) + "},\"accessToken\":" + in_quotes(token) +
         ",\"expiresAt\":" + in_quotes(kWhen) + "}";
}

struct Member {
  std::string operator_id;
  bool leader = false;
};

inline std::string party(const std::vector<Member>& members, std::uint64_t revision = 1,
                         std::string_view api_version = "v1") {
  std::string list;
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Handles come from the position, Handle0, Handle1 and so on, while operator ids and leader
    // flags are the caller's: nothing here makes the ids unique or sees to there being one leader.
    list += (i == 0 ? "{" : ",{") + std::string("\"operatorId\":") + in_quotes(members[i].operator_id) +
            ",\"handle\":\"Handle" + std::to_string(i) + "\",\"leader\":" + (members[i].leader ? "true" : "false") +
            ",\"joinedAt\":" + in_quotes(kWhen) + "}";
  }
  return "{\"apiVersion\":" + in_quotes(api_version) +
         ",\"party\":{\"partyId\":\"party-1\",\"inviteCode\":\"HXNPR6WQ\",\"revision\":" + std::to_string(revision) +
         ",\"members\":[" + list + "],\"createdAt\":" + in_quotes(kWhen) + ",\"expiresAt\":" + in_quotes(kWhen) + "}}";
}

inline std::string no_party() { return "{\"apiVersion\":\"v1\",\"party\":null}"; }

// Writes exactly one ticket, the one for operator_id; passing another id gives a placement whose
// ticket belongs to someone else.
inline std::string placement(std::string_view operator_id = "op-1", const ServerFields& at = {},
                             std::string_view packet_key = kPacketKey, std::string_view ticket = kTicket) {
  return "{\"apiVersion\":\"v1\",\"placement\":{\"placementId\":\"placement-1\",\"partyId\":\"party-1\",\"server\":" +
         server(at) + ",\"tickets\":[{\"operatorId\":" + in_quotes(operator_id) + ",\"ticket\":" + in_quotes(ticket) +
         ",\"packetKey\":" + in_quotes(packet_key) + ",\"expiresAt\":" + in_quotes(kWhen) +
         "}],\"expiresAt\":" + in_quotes(kWhen) + "}}";
}

inline std::string no_placement() { return "{\"apiVersion\":\"v1\",\"placement\":null}"; }

inline std::string problem(std::string_view code, std::string_view detail) {
  return "{\"type\":\"about:blank\",\"title\":\"Conflict\",\"status\":409,\"code\":" + in_quotes(code) +
         ",\"detail\":" + in_quotes(detail) + "}";
}

}  // namespace qorv_game_product_testing::community_json
