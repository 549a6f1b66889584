#pragma once
// The battle-result document: the official server's record of one finished
// round (who played on which team for how long, what each did, who won, and
// the identities the community service files it under), validated and
// encoded as compact JSON in the fixed key order of its fields, 1 to 65,536
// bytes. Also the RFC 3339 time texts it carries and the stable identifiers
// ("<prefix>-<48 hex digits>") of results and matches. Pure: nothing is
// logged or written here (docs/qorv-server.md).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qorv_server::battle_result {

// The only schema version written.
inline constexpr std::uint32_t kSchemaVersion = 2;
// An identifier: 1 to 64 bytes of 'a'-'z', '0'-'9', '-', '.', '_'.
inline constexpr std::size_t kMaxIdentifierBytes = 64;
// A digest text: 8 to 128 hexadecimal digits of either case.
inline constexpr std::size_t kMinDigestTextBytes = 8;
inline constexpr std::size_t kMaxDigestTextBytes = 128;
// An operator handle: 3 to 24 bytes of 'A'-'Z', '0'-'9', '_', '-'.
inline constexpr std::size_t kMinHandleBytes = 3;
inline constexpr std::size_t kMaxHandleBytes = 24;
inline constexpr std::size_t kMaxParticipants = 24;
inline constexpr std::uint32_t kMaxTickRate = 240;
// The longest round a document may describe, in seconds.
inline constexpr std::int64_t kMaxDurationSeconds = 86'400;
// The largest encoded document, in bytes.
inline constexpr std::size_t kMaxEncodedBytes = 65'536;
// A stable identifier's prefix: 1 to 16 bytes, a lower-case letter first,
// then lower-case letters, digits and '-'.
inline constexpr std::size_t kMaxIdentifierPrefixBytes = 16;
// The hexadecimal digits of the SHA-256 a stable identifier keeps.
inline constexpr std::size_t kStableIdentifierDigits = 48;

// One byte on the wire of this module's callers; written as its text.
enum class BattleResultTeam : std::uint8_t {
  Green = 0,  // team A, "green"
  Red = 1,    // team B, "red"
  Draw = 2,   // "draw" (a winning team only)
};

// "green", "red", "draw"; "unknown" for any other byte.
std::string_view text(BattleResultTeam team);

// Why a document, a time text or an identifier could not be made: an invalid
// field named by its path, or a failure of the JSON writer (memory ran out).
struct BattleResultDocumentError {
  enum class Kind : std::uint8_t { InvalidField, Encoding };
  Kind kind = Kind::InvalidField;
  // A document key ("schemaVersion", ..., "participants"), a participant's
  // "participants.operatorId", "participants.operatorHandle",
  // "participants.team", "participants.activeTicks", or one of "duration",
  // "timestamp", "encodedBytes", "identifierPrefix". Static text; empty for
  // Encoding.
  std::string_view path;

  static BattleResultDocumentError field(std::string_view path) { return {Kind::InvalidField, path}; }
  static BattleResultDocumentError encoding() { return {Kind::Encoding, {}}; }
  friend bool operator==(const BattleResultDocumentError&, const BattleResultDocumentError&) = default;
};

// "invalid battle-result field: <path>", or "battle-result encoding failed".
std::string message(const BattleResultDocumentError& error);

// A participant's fifteen counters, in their JSON order.
struct BattleResultStats {
  std::uint64_t relays_built = 0;
  std::uint64_t relays_defended = 0;
  std::uint64_t branches_severed = 0;
  std::uint64_t structures_destroyed = 0;
  std::uint64_t hangars_disabled = 0;
  std::uint64_t hangars_captured = 0;
  std::uint64_t assists = 0;
  std::uint64_t eliminations = 0;
  std::uint64_t deaths = 0;
  std::uint64_t team_kills = 0;
  std::uint64_t self_destructions = 0;
  std::uint64_t discipline_penalty_points = 0;
  std::uint64_t shield_damage_dealt = 0;
  std::uint64_t hull_damage_dealt = 0;
  std::uint64_t energy_spent_milli = 0;  // thousandths of an energy unit
  friend bool operator==(const BattleResultStats&, const BattleResultStats&) = default;
};

// One operator of the round, fields in JSON order.
struct BattleResultParticipant {
  std::string operator_id;                          // an identifier, unique in the document
  std::string operator_handle;                      // 3 to 24 bytes of 'A'-'Z', '0'-'9', '_', '-'
  BattleResultTeam team = BattleResultTeam::Green;  // never Draw
  std::uint64_t human_controlled_ticks = 0;
  std::uint64_t bot_controlled_ticks = 0;
  // Human plus bot ticks (without overflow), at most the round's duration
  // times its tick rate.
  std::uint64_t active_ticks = 0;
  bool completed = false;
  bool disconnected = false;
  BattleResultStats stats;

  // The first invalid field, in the order operatorId, operatorHandle, team,
  // activeTicks (against `max_active_ticks`). The uniqueness of operatorId is
  // the document's check.
  std::expected<void, BattleResultDocumentError> validate(std::uint64_t max_active_ticks) const;
  friend bool operator==(const BattleResultParticipant&, const BattleResultParticipant&) = default;
};

// One finished round, fields in the order of their JSON keys.
struct BattleResultDocument {
  std::uint32_t schema_version = kSchemaVersion;
  std::string result_id;  // identifiers
  std::string match_id;
  std::string season_id;
  std::string started_at;        // battle_result_rfc3339 of the start time
  std::string ended_at;          // battle_result_rfc3339 of the end time
  std::uint32_t tick_rate = 60;  // 1 to 240 ticks a second
  BattleResultTeam winning_team = BattleResultTeam::Draw;
  std::string arena_id;                // identifier
  std::string arena_hash;              // digest text
  std::uint32_t protocol_version = 0;  // not 0
  std::string build_id;                // identifiers
  std::string ruleset_id;
  std::string ruleset_hash;  // digest texts
  std::string config_fingerprint;
  std::string final_match_hash;
  std::vector<BattleResultParticipant> participants;  // 1 to 24

  // The first invalid field against the round's start and end (signed Unix
  // seconds): schema version, the three ids, the times (start not negative,
  // before the end, at most 86,400 s earlier: "duration"; then the two texts,
  // or "timestamp" when a time has no text), tick rate, protocol version, the
  // other ids, the digests, the participant count, then each participant and
  // the uniqueness of its operatorId. std::bad_alloc when memory runs out.
  std::expected<void, BattleResultDocumentError> validate(std::int64_t start_unix, std::int64_t end_unix) const;
  friend bool operator==(const BattleResultDocument&, const BattleResultDocument&) = default;
};

// Whether `text` is an identifier (see kMaxIdentifierBytes).
bool is_identifier(std::string_view text);
// Whether `text` is a digest text (see kMinDigestTextBytes).
bool is_digest_text(std::string_view text);

// Validates `document` against the round's times, then writes it as compact
// JSON (no white space, keys in field order, teams as their texts, stats
// nested in each participant). "encodedBytes" when the bytes are not 1 to
// 65,536; Encoding when memory runs out.
std::expected<std::string, BattleResultDocumentError> encode_battle_result_document(
    const BattleResultDocument& document, std::int64_t start_unix, std::int64_t end_unix);

// "YYYY-MM-DDTHH:MM:SSZ" (UTC, proleptic Gregorian, no fraction) of Unix
// seconds; "timestamp" for a negative time or a year of 10,000 or later.
// std::bad_alloc when memory runs out (here and in the identifier below).
std::expected<std::string, BattleResultDocumentError> battle_result_rfc3339(std::int64_t unix_seconds);

// `prefix`, "-" and the first 48 lower-case hexadecimal digits of the SHA-256
// of `material`; "identifierPrefix" when the prefix breaks its rule (see
// kMaxIdentifierPrefixBytes). "result" gives 55 bytes, "match" 54.
std::expected<std::string, BattleResultDocumentError> battle_result_stable_identifier(std::string_view prefix,
                                                                                      std::string_view material);

}  // namespace qorv_server::battle_result
