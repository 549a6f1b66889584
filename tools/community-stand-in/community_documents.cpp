/*
 * Builds JSON response bodies as strings for device sessions, parties, the server directory,
 * placements and problems. Each body is assembled by ObjectWriter, and a nested object is finished
 * first and then handed to the outer one as ready JSON. Success bodies start from success_document
 * and so open with apiVersion, which a problem body does not carry. The functions keep no state
 * and read no clock: times come in as Unix seconds and leave through utc_time.
 */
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

// One compact JSON object, written member by member in the order given.
class ObjectWriter {
 public:
  // json_text has to supply the quotes and escaping, because raw copies its result in unchanged.
  ObjectWriter& text(std::string_view key, std::string_view value) { return raw(key, json_text(value)); }
  ObjectWriter& time(std::string_view key, std::int64_t unix_seconds) { return text(key, utc_time(unix_seconds)); }
  // Unsigned, so a negative value must be ruled out before it gets here.
  ObjectWriter& number(std::string_view key, std::uint64_t value) { return raw(key, std::to_string(value)); }
  ObjectWriter& boolean(std::string_view key, bool value) { return raw(key, value ? "true" : "false"); }
  // A member whose value is already JSON.
  ObjectWriter& raw(std::string_view key, std::string_view json) {
    // A size of 1 means that out_ holds just the opening brace, so the first member gets no comma
    // and later ones do.
    if (out_.size() > 1) out_ += ',';
    out_ += json_text(key);
    out_ += ':';
    out_ += json;
    return *this;
  }
  // Moves the buffer out, so it must be the last call on a writer. With no members the result is
  // {}.
  std::string done() { return std::move(out_) + "}"; }

 private:
  std::string out_ = "{";
};

// A success document's first member.
ObjectWriter success_document() {
  ObjectWriter document;
  document.text("apiVersion", "v1");
  return document;
}

// Shared by the directory and the placement, so both describe a server identically. The phase, the
// zero humanPlayers and the official flag are constants, and arena_id serves as both id and name.
// The lease end is worked out anew on each call: with now at 1000 it is the time for 1060.
std::string server_record(const ServerLease& server, std::int64_t now) {
  return ObjectWriter()
      .text("workerId", server.worker_id)
      .text("displayName", server.display_name)
      .text("region", server.region)
      .raw("endpoint", ObjectWriter().text("host", server.host).number("port", server.port).done())
      .text("phase", "lobby")
      .raw("arena", ObjectWriter()
                        .text("id", server.arena_id)
                        .text("name", server.arena_id)
                        .text("hash", server.arena_hash)
                        .done())
      .number("humanPlayers", 0)
      .number("maximumPlayers", server.maximum_players)
      .number("availableSlots", server.available_slots)
      .raw("compatibility", ObjectWriter()
                                .number("protocolVersion", wire::kTicketProtocolVersion)
                                .text("buildId", wire::kTicketBuildId)
                                .text("rulesetId", wire::kTicketRulesetId)
                                .text("rulesetHash", server.ruleset_hash)
                                .done())
      .text("configFingerprint", server.config_fingerprint)
      .boolean("official", true)
      .time("updatedAt", now)
      .time("leaseExpiresAt", now + kLeaseSeconds)
      .done();
}

}  // namespace

// For example, 0 gives 1970-01-01T00:00:00Z. gmtime_r fills the local struct, so concurrent calls
// do not share a result as they would with gmtime.
std::string utc_time(std::int64_t unix_seconds) {
  const std::time_t seconds = static_cast<std::time_t>(unix_seconds);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  // A four-digit year takes 20 characters and the terminator, well inside the buffer.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// The title is derived from status, so the two cannot disagree. The status must not be negative,
// since the cast would turn it into a huge number.
std::string problem_document(int status, std::string_view code, std::string_view detail) {
  return ObjectWriter()
      .text("code", code)
      .text("detail", detail)
      .text("type", "about:blank")
      .text("title", reason_phrase(status))
      .number("status", static_cast<std::uint64_t>(status))
      .done();
}

// The expiresAt beside the token belongs to the session, while createdAt inside player belongs to
// the operator.
std::string device_session_document(std::string_view operator_id, std::string_view handle, std::int64_t created_at,
                                    std::string_view access_token, std::int64_t expires_at) {
  return success_document()
      .raw("player",
           ObjectWriter().text("operatorId", operator_id).text("handle", handle).time("createdAt", created_at).done())
      .text("accessToken", access_token)
      .time("expiresAt", expires_at)
      .done();
}

// A null pointer means no party and gives {"apiVersion":"v1","party":null}. It goes through raw
// because text would write the quoted string "null".
std::string party_document(const PartyView* party) {
  if (party == nullptr) return success_document().raw("party", "null").done();
  std::string members = "[";
  for (const PartyMemberView& member : party->members) {
    // Same test as in ObjectWriter: a length of 1 is the bare bracket, so no comma precedes the
    // first member. The closing bracket is added when the list is placed in the document, and an
    // empty party gives [].
    if (members.size() > 1) members += ",";
    members += ObjectWriter()
                   .text("operatorId", member.operator_id)
                   .text("handle", member.handle)
                   .boolean("leader", member.leader)
                   .time("joinedAt", member.joined_at)
                   .done();
  }
  return success_document()
      .raw("party", ObjectWriter()
                        .text("partyId", party->party_id)
                        .text("inviteCode", party->invite_code)
                        .number("revision", party->revision)
                        .raw("members", members + "]")
                        .time("createdAt", party->created_at)
                        .time("expiresAt", party->expires_at)
                        .done())
      .done();
}

// The servers list holds exactly one entry, stamped with the same now as generatedAt.
std::string directory_document(const ServerLease& server, std::int64_t now) {
  return success_document().time("generatedAt", now).raw("servers", "[" + server_record(server, now) + "]").done();
}

// A null placement gives a JSON null, but a placement that is present must have a non-null server,
// which is dereferenced without a check. The server's lease is counted from now, while the
// placement and each ticket carry their own stored expiry.
std::string placement_document(const PlacementView* placement, std::int64_t now) {
  if (placement == nullptr) return success_document().raw("placement", "null").done();
  std::string tickets = "[";
  for (const MemberTicketView& ticket : placement->tickets) {
    if (tickets.size() > 1) tickets += ",";
    tickets += ObjectWriter()
                   .text("operatorId", ticket.operator_id)
                   .text("ticket", ticket.ticket)
                   .text("packetKey", ticket.packet_key_hex)
                   .time("expiresAt", ticket.expires_at)
                   .done();
  }
  return success_document()
      .raw("placement", ObjectWriter()
                            .text("placementId", placement->placement_id)
                            .text("partyId", placement->party_id)
                            .raw("server", server_record(*placement->server, now))
                            .raw("tickets", tickets + "]")
                            .time("expiresAt", placement->expires_at)
                            .done())
      .done();
}

}  // namespace community_stand_in
