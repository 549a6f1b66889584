#include "community_documents.h"

#include <ctime>

#include "loopback_http.h"
#include "qorv_server/admission/ticket_wire.h"
#include "ticket_minting.h"

namespace community_stand_in {
namespace {

namespace wire = qorv_server::admission::ticket_wire;
using qorv_tool::ticket_minting::json_text;

// How long a listed lease runs on after it was read.
constexpr std::int64_t kLeaseSeconds = 60;

// `"key":` for the member that follows.
std::string key(std::string_view name) { return json_text(name) + ":"; }

std::string time_text(std::int64_t unix_seconds) { return json_text(utc_time(unix_seconds)); }

std::string boolean(bool value) { return value ? "true" : "false"; }

std::string server_record(const ServerLease& server, std::int64_t now) {
  return "{" + key("workerId") + json_text(server.worker_id) + "," + key("displayName") +
         json_text(server.display_name) + "," + key("region") + json_text(server.region) + "," + key("endpoint") +
         "{" + key("host") + json_text(server.host) + "," + key("port") + std::to_string(server.port) + "}," +
         key("phase") + "\"lobby\"," + key("arena") + "{" + key("id") + json_text(server.arena_id) + "," +
         key("name") + json_text(server.arena_id) + "," + key("hash") + json_text(server.arena_hash) + "}," +
         key("humanPlayers") + "0," + key("maximumPlayers") + std::to_string(server.maximum_players) + "," +
         key("availableSlots") + std::to_string(server.available_slots) + "," + key("compatibility") + "{" +
         key("protocolVersion") + std::to_string(wire::kTicketProtocolVersion) + "," + key("buildId") +
         json_text(wire::kTicketBuildId) + "," + key("rulesetId") + json_text(wire::kTicketRulesetId) + "," +
         key("rulesetHash") + json_text(server.ruleset_hash) + "}," + key("configFingerprint") +
         json_text(server.config_fingerprint) + "," + key("official") + "true," + key("updatedAt") + time_text(now) +
         "," + key("leaseExpiresAt") + time_text(now + kLeaseSeconds) + "}";
}

const std::string kDocumentStart = "{\"apiVersion\":\"v1\",";

}  // namespace

std::string utc_time(std::int64_t unix_seconds) {
  const std::time_t seconds = static_cast<std::time_t>(unix_seconds);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string problem_document(int status, std::string_view code, std::string_view detail) {
  return "{" + key("code") + json_text(code) + "," + key("detail") + json_text(detail) + "," + key("type") +
         "\"about:blank\"," + key("title") + json_text(reason_phrase(status)) + "," + key("status") +
         std::to_string(status) + "}";
}

std::string device_session_document(std::string_view operator_id, std::string_view handle, std::int64_t created_at,
                                    std::string_view access_token, std::int64_t expires_at) {
  return kDocumentStart + key("player") + "{" + key("operatorId") + json_text(operator_id) + "," + key("handle") +
         json_text(handle) + "," + key("createdAt") + time_text(created_at) + "}," + key("accessToken") +
         json_text(access_token) + "," + key("expiresAt") + time_text(expires_at) + "}";
}

std::string party_document(const PartyView* party) {
  if (party == nullptr) return kDocumentStart + key("party") + "null}";
  std::string members;
  for (const PartyMemberView& member : party->members) {
    if (!members.empty()) members += ",";
    members += "{" + key("operatorId") + json_text(member.operator_id) + "," + key("handle") +
               json_text(member.handle) + "," + key("leader") + boolean(member.leader) + "," + key("joinedAt") +
               time_text(member.joined_at) + "}";
  }
  return kDocumentStart + key("party") + "{" + key("partyId") + json_text(party->party_id) + "," +
         key("inviteCode") + json_text(party->invite_code) + "," + key("revision") +
         std::to_string(party->revision) + "," + key("members") + "[" + members + "]," + key("createdAt") +
         time_text(party->created_at) + "," + key("expiresAt") + time_text(party->expires_at) + "}}";
}

std::string directory_document(const ServerLease& server, std::int64_t now) {
  return kDocumentStart + key("generatedAt") + time_text(now) + "," + key("servers") + "[" +
         server_record(server, now) + "]}";
}

std::string placement_document(const PlacementView* placement, std::int64_t now) {
  if (placement == nullptr) return kDocumentStart + key("placement") + "null}";
  std::string tickets;
  for (const MemberTicketView& ticket : placement->tickets) {
    if (!tickets.empty()) tickets += ",";
    tickets += "{" + key("operatorId") + json_text(ticket.operator_id) + "," + key("ticket") +
               json_text(ticket.ticket) + "," + key("packetKey") + json_text(ticket.packet_key_hex) + "," +
               key("expiresAt") + time_text(ticket.expires_at) + "}";
  }
  return kDocumentStart + key("placement") + "{" + key("placementId") + json_text(placement->placement_id) + "," +
         key("partyId") + json_text(placement->party_id) + "," + key("server") +
         server_record(*placement->server, now) + "," + key("tickets") + "[" + tickets + "]," + key("expiresAt") +
         time_text(placement->expires_at) + "}}";
}

}  // namespace community_stand_in
