// The community documents' records as the reader walks them: one function
// per record, its keys in declared order.
#include <array>
#include <cstdint>
#include <limits>

#include "document_reader.h"
#include "qorv_game_product/community/community_documents.h"

namespace qorv_game_product::community {

namespace {

using detail::DocumentReader;

// Gives the reader the largest value the target type can hold, so that the cast loses nothing; for
// a std::uint16_t the limit is 65535. On failure out keeps its former value.
template <typename Unsigned>
bool read_number(DocumentReader& reader, Unsigned& out) {
  std::uint64_t value = 0;
  if (!reader.read_unsigned(std::numeric_limits<Unsigned>::max(), value)) return false;
  out = static_cast<Unsigned>(value);
  return true;
}

// A document of its API version (keys[0]) and one record (keys[1]) that may
// be absent or null, both meaning none.
template <typename Record>
bool read_versioned(DocumentReader& reader, const std::array<std::string_view, 2>& keys, std::string& api_version,
                    std::optional<Record>& record, bool (*read_record)(DocumentReader&, Record&)) {
  // The mask has one bit per key index, so 1u << 1, which is 2, marks keys[1] and leaves the
  // version required. The other records pass 0, which marks no key as optional.
  constexpr std::uint32_t kRecordMayBeAbsent = 1u << 1;
  return reader.read_object(keys, kRecordMayBeAbsent, [&](std::size_t key) {
    if (key == 0) return reader.read_text(api_version);
    // Null must be tried before the record is read, as read_record expects an object. The reset
    // makes an explicit null end the same way as a missing key: an empty optional.
    if (reader.take_null()) {
      record.reset();
      return true;
    }
    // The record is created in place and then filled, so a failed read leaves it partly filled.
    // That does no harm because decode_as drops the whole document on failure.
    return read_record(reader, record.emplace());
  });
}

// The index handed to the lambda is the key's place in kKeys, so the array and the switch must
// change together. The last key is handled by default; a key appended without its own case would
// share that branch and overwrite created_at. The other readers here follow the same pattern.
bool read_player(DocumentReader& reader, Player& player) {
  static constexpr std::array<std::string_view, 3> kKeys = {"operatorId", "handle", "createdAt"};
  return reader.read_object(kKeys, 0, [&](std::size_t key) {
    switch (key) {
      case 0: return reader.read_text(player.operator_id);
      case 1: return reader.read_text(player.handle);
      default: return reader.read_text(player.created_at);
    }
  });
}

bool read_device_session(DocumentReader& reader, DeviceSessionDocument& document) {
  static constexpr std::array<std::string_view, 4> kKeys = {"apiVersion", "player", "accessToken", "expiresAt"};
  return reader.read_object(kKeys, 0, [&](std::size_t key) {
    switch (key) {
      case 0: return reader.read_text(document.api_version);
      case 1: return read_player(reader, document.player);
      // The token goes through read_secret into a SecretValue, not into an ordinary string as the
      // other texts do; secret_text later gives a view of it for checking and for the bearer
      // header.
      case 2: return reader.read_secret(document.access_token);
      default: return reader.read_text(document.expires_at);
    }
  });
}

bool read_member(DocumentReader& reader, PartyMember& member) {
  static constexpr std::array<std::string_view, 4> kKeys = {"operatorId", "handle", "leader", "joinedAt"};
  return reader.read_object(kKeys, 0, [&](std::size_t key) {
    switch (key) {
      case 0: return reader.read_text(member.operator_id);
      case 1: return reader.read_text(member.handle);
      case 2: return reader.read_bool(member.leader);
      default: return reader.read_text(member.joined_at);
    }
  });
}

// Only the shape is read here. Member count, the single leader, distinct ids and a non-zero
// revision are judged afterwards by acceptable.
bool read_party(DocumentReader& reader, Party& party) {
  static constexpr std::array<std::string_view, 6> kKeys = {"partyId", "inviteCode", "revision",
                                                            "members", "createdAt", "expiresAt"};
  return reader.read_object(kKeys, 0, [&](std::size_t key) {
    switch (key) {
      case 0: return reader.read_text(party.party_id);
      case 1: return reader.read_text(party.invite_code);
      case 2: return read_number(reader, party.revision);
      // Each element is appended empty and filled in place, so a member that fails to read stays
      // at the end of the vector until the failed document is discarded.
      case 3: return reader.read_array([&] { return read_member(reader, party.members.emplace_back()); });
      case 4: return reader.read_text(party.created_at);
      default: return reader.read_text(party.expires_at);
    }
  });
}

// A party that is null or missing decodes as no party, which is a success and not an error;
// acceptable lets it through too.
bool read_party_document(DocumentReader& reader, PartyDocument& document) {
  static constexpr std::array<std::string_view, 2> kKeys = {"apiVersion", "party"};
  return read_versioned(reader, kKeys, document.api_version, document.party, read_party);
}

bool read_endpoint(DocumentReader& reader, Endpoint& endpoint) {
  static constexpr std::array<std::string_view, 2> kKeys = {"host", "port"};
  return reader.read_object(kKeys, 0, [&](std::size_t key) {
    // With two keys, index 0 is the host and the only other index is the port. Port 0 can be read
    // here and is refused later by Server::valid.
    return key == 0 ? reader.read_text(endpoint.host) : read_number(reader, endpoint.port);
  });
}

bool read_arena(DocumentReader& reader, Arena& arena) {
  static constexpr std::array<std::string_view, 3> kKeys = {"id", "name", "hash"};
  return reader.read_object(kKeys, 0, [&](std::size_t key) {
    switch (key) {
      case 0: return reader.read_text(arena.id);
      case 1: return reader.read_text(arena.name);
      default: return reader.read_text(arena.hash);
    }
  });
}

bool read_compatibility(DocumentReader& reader, Compatibility& compatibility) {
  static constexpr std::array<std::string_view, 4> kKeys = {"protocolVersion", "buildId", "rulesetId", "rulesetHash"};
  return reader.read_object(kKeys, 0, [&](std::size_t key) {
    switch (key) {
      // Any version that fits the field decodes, so a server on another protocol still appears as
      // a readable record; Server::compatible then rules it out.
      case 0: return read_number(reader, compatibility.protocol_version);
      case 1: return reader.read_text(compatibility.build_id);
      case 2: return reader.read_text(compatibility.ruleset_id);
      default: return reader.read_text(compatibility.ruleset_hash);
    }
  });
}

// Used both for directory entries and for the server inside a placement, so a change to its keys
// affects both documents.
bool read_server(DocumentReader& reader, Server& server) {
  // Fourteen keys give indexes 0 to 13. Inserting one in the middle shifts every later case:
  // "official" is index 11 and must meet read_bool, while index 13, "leaseExpiresAt", falls to
  // default.
  static constexpr std::array<std::string_view, 14> kKeys = {
      "workerId",       "displayName",   "region",        "endpoint",          "phase",    "arena",     "humanPlayers",
      "maximumPlayers", "availableSlots", "compatibility", "configFingerprint", "official", "updatedAt", "leaseExpiresAt"};
  return reader.read_object(kKeys, 0, [&](std::size_t key) {
    switch (key) {
      case 0: return reader.read_text(server.worker_id);
      case 1: return reader.read_text(server.display_name);
      case 2: return reader.read_text(server.region);
      case 3: return read_endpoint(reader, server.endpoint);
      case 4: return reader.read_text(server.phase);
      case 5: return read_arena(reader, server.arena);
      case 6: return read_number(reader, server.human_players);
      case 7: return read_number(reader, server.maximum_players);
      case 8: return read_number(reader, server.available_slots);
      case 9: return read_compatibility(reader, server.compatibility);
      case 10: return reader.read_text(server.config_fingerprint);
      case 11: return reader.read_bool(server.official);
      case 12: return reader.read_text(server.updated_at);
      default: return reader.read_text(server.lease_expires_at);
    }
  });
}

bool read_directory(DocumentReader& reader, ServerDirectory& document) {
  static constexpr std::array<std::string_view, 3> kKeys = {"apiVersion", "generatedAt", "servers"};
  return reader.read_object(kKeys, 0, [&](std::size_t key) {
    switch (key) {
      case 0: return reader.read_text(document.api_version);
      case 1: return reader.read_text(document.generated_at);
      // Servers are appended in the order received. One entry that cannot be read fails the whole
      // directory, so a partial list is never returned.
      default: return reader.read_array([&] { return read_server(reader, document.servers.emplace_back()); });
    }
  });
}

// The ticket and its packet key are both read as secrets; the operator id and expiry are ordinary
// text.
bool read_ticket(DocumentReader& reader, MemberTicket& ticket) {
  static constexpr std::array<std::string_view, 4> kKeys = {"operatorId", "ticket", "packetKey", "expiresAt"};
  return reader.read_object(kKeys, 0, [&](std::size_t key) {
    switch (key) {
      case 0: return reader.read_text(ticket.operator_id);
      case 1: return reader.read_secret(ticket.ticket);
      case 2: return reader.read_secret(ticket.packet_key);
      default: return reader.read_text(ticket.expires_at);
    }
  });
}

bool read_placement(DocumentReader& reader, Placement& placement) {
  static constexpr std::array<std::string_view, 5> kKeys = {"placementId", "partyId", "server", "tickets", "expiresAt"};
  return reader.read_object(kKeys, 0, [&](std::size_t key) {
    switch (key) {
      case 0: return reader.read_text(placement.placement_id);
      case 1: return reader.read_text(placement.party_id);
      case 2: return read_server(reader, placement.server);
      // Any number of tickets can be decoded, including none; the placement rules then insist on
      // exactly one.
      case 3: return reader.read_array([&] { return read_ticket(reader, placement.tickets.emplace_back()); });
      default: return reader.read_text(placement.expires_at);
    }
  });
}

bool read_placement_document(DocumentReader& reader, PlacementDocument& document) {
  static constexpr std::array<std::string_view, 2> kKeys = {"apiVersion", "placement"};
  return read_versioned(reader, kKeys, document.api_version, document.placement, read_placement);
}

// No key is marked optional, so type, title and status are asked for as well, although
// Problem::valid looks only at code and detail.
bool read_problem(DocumentReader& reader, Problem& problem) {
  static constexpr std::array<std::string_view, 5> kKeys = {"code", "detail", "type", "title", "status"};
  return reader.read_object(kKeys, 0, [&](std::size_t key) {
    switch (key) {
      case 0: return reader.read_text(problem.code);
      case 1: return reader.read_text(problem.detail);
      case 2: return reader.read_text(problem.type);
      case 3: return reader.read_text(problem.title);
      default: return read_number(reader, problem.status);
    }
  });
}

// A view over the caller's bytes, not a copy, so the body must stay unchanged and alive while the
// reader works on it.
std::string_view as_text(std::span<const std::uint8_t> body) {
  return {reinterpret_cast<const char*>(body.data()), body.size()};
}

// The whole body as one `Document` read by `read`, white space around it only.
template <typename Document, typename Read>
std::optional<SuccessDocument> decode_as(std::span<const std::uint8_t> body, Read read) {
  // The functions passed as read take the *Document types, so Document must be that same type or
  // derive from it, as with PartyState and read_party_document.
  DocumentReader reader(as_text(body));
  Document document;
  // The end check runs only after a successful read and refuses anything that follows the first
  // complete value, such as a second object after the closing brace.
  if (!read(reader, document) || !reader.at_document_end()) return std::nullopt;
  return SuccessDocument(std::move(document));
}

}  // namespace

// The kind of the request decides which document the body must be; the body is not examined to
// guess its type. A result means only that the shape was right, so acceptable still has to judge
// the values. Kinds above 7 give no document.
std::optional<SuccessDocument> decode_success(std::uint8_t kind, std::span<const std::uint8_t> body) {
  switch (kind) {
    case 0: return decode_as<DeviceSession>(body, read_device_session);
    case 1:
    case 2:
    case 3: return decode_as<PartyState>(body, read_party_document);
    // The body is ignored, so an empty one is fine: the success itself is the whole answer.
    case 4: return SuccessDocument(PartyLeft{});
    case 5: return decode_as<ServerList>(body, read_directory);
    case 6:
    case 7: return decode_as<PlacementState>(body, read_placement_document);
    default: return std::nullopt;
  }
}

// Follows the same rules as decode_as, for the error body instead of a success document. It does
// not call valid(), so a caller must do that before relying on the code or detail.
std::optional<Problem> Problem::from_json_slice(std::span<const std::uint8_t> body) {
  DocumentReader reader(as_text(body));
  Problem problem;
  if (!read_problem(reader, problem) || !reader.at_document_end()) return std::nullopt;
  return problem;
}

}  // namespace qorv_game_product::community
