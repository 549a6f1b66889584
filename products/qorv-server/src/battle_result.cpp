/*
 * Validates the result of a battle and encodes it as compact JSON. encode_battle_result_document
 * runs the whole path: it validates the document, writes its members in a fixed order through
 * Writer and then limits the size of the text. Validation stops at the first bad field and returns
 * its path, so the order of the checks decides which error a caller sees. The times arrive both as
 * texts and as Unix seconds, and battle_result_rfc3339 ties the two together.
 * battle_result_stable_identifier stands apart and derives an identifier from a hash of its
 * material.
 */
#include "qorv_server/battle_result.h"

#include <charconv>
#include <limits>
#include <new>

#include "qorv_json/escapes.h"
#include "veva_varu/sha256.h"

namespace qorv_server::battle_result {
namespace {

using Check = std::expected<void, BattleResultDocumentError>;

constexpr std::int64_t kSecondsPerDay = 86'400;
// The first year that has no four-digit text.
constexpr std::int64_t kFirstUnwrittenYear = 10'000;

Check fail(std::string_view path) { return std::unexpected(BattleResultDocumentError::field(path)); }

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The length is tested first, so the loop runs over at most max characters. With a min of 0 an
// empty text would pass.
template <typename Allowed>
bool all_of(std::string_view text, std::size_t min, std::size_t max, Allowed allowed) {
  if (text.size() < min || text.size() > max) return false;
  for (const char c : text) {
    if (!allowed(c)) return false;
  }
  return true;
}

bool is_handle(std::string_view text) {
  return all_of(text, kMinHandleBytes, kMaxHandleBytes,
                [](char c) { return is_upper(c) || is_digit(c) || c == '_' || c == '-'; });
}

bool is_identifier_prefix(std::string_view prefix) {
  // The empty test must come first, because front() on an empty view is undefined. The first
  // character has to be a letter; digits and hyphens are allowed only after it.
  return !prefix.empty() && is_lower(prefix.front()) &&
         all_of(prefix, 1, kMaxIdentifierPrefixBytes, [](char c) { return is_lower(c) || is_digit(c) || c == '-'; });
}

// Checks that each named text passes `rule`, in order; the first that fails
// is its path.
struct NamedText {
  // A reference and not a copy, so the arrays built in validate must not outlive the document.
  const std::string& text;
  std::string_view path;
};

// N is deduced from the array, so a field added to a list is checked without a count to update.
template <std::size_t N>
Check each(const NamedText (&fields)[N], bool (*rule)(std::string_view)) {
  for (const NamedText& field : fields) {
    if (!rule(field.text)) return fail(field.path);
  }
  return {};
}

// Formats the seconds and compares the texts exactly. For 0 only "1970-01-01T00:00:00Z" passes;
// the same moment with an offset or with fractions of a second is refused.
Check validate_time_text(const std::string& text, std::int64_t unix_seconds, std::string_view path) {
  const auto formatted = battle_result_rfc3339(unix_seconds);
  if (!formatted) return std::unexpected(formatted.error());
  if (text != *formatted) return fail(path);
  return {};
}

// The compact JSON writer of the document: keys in the order they are
// written, a comma before every member but the first of its object.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  // For an object without a key: the root or an element of an array. It needs separate() itself,
  // as no key has written the comma.
  void open() {
    separate();
    out_ += '{';
    first_ = true;
  }
  void close() {
    out_ += '}';
    // The closed object was itself a member of its parent, so whatever follows it there needs a
    // comma. This also holds for an empty object, which would otherwise leave first_ true.
    first_ = false;
  }
  void open_array(std::string_view key) {
    this->key(key);
    out_ += '[';
    // The first element must not be preceded by a comma, although the key before the bracket has
    // just cleared the flag.
    first_ = true;
  }
  void close_array() {
    out_ += ']';
    first_ = false;
  }
  void text(std::string_view key, std::string_view value) {
    this->key(key);
    string(value);
  }
  void number(std::string_view key, std::uint64_t value) {
    this->key(key);
    // digits10 is 19 for 64 bits, one less than the longest value needs: 18446744073709551615 has
    // 20 digits. The buffer therefore always suffices and the result of to_chars needs no error
    // check.
    char digits[std::numeric_limits<std::uint64_t>::digits10 + 1];
    const auto end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
    out_.append(digits, end);
  }
  void boolean(std::string_view key, bool value) {
    this->key(key);
    out_ += value ? "true" : "false";
  }
  void object(std::string_view key) {
    this->key(key);
    out_ += '{';
    first_ = true;
  }

 private:
  // One flag serves all nesting levels, because opening sets it and closing clears it; no stack is
  // needed.
  void separate() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  void key(std::string_view key) {
    separate();
    string(key);
    out_ += ':';
  }
  // A JSON string: '"', '\' and bytes below 0x20 escaped (validated texts
  // hold none of them).
  void string(std::string_view value) {
    out_ += '"';
    while (!value.empty()) {
      // Copies the longest run that needs no escape in one go, so ordinary text takes a single
      // pass of the loop.
      const std::size_t plain = qorv_json::unescaped_prefix(value);
      out_.append(value.substr(0, plain));
      value.remove_prefix(plain);
      if (value.empty()) break;
      // Unsigned, so that the shift and the mask below give valid indexes into kHex.
      const auto byte = static_cast<unsigned char>(value.front());
      if (byte == '"' || byte == '\\') {
        out_ += '\\';
        out_ += static_cast<char>(byte);
      } else {
        constexpr char kHex[] = "0123456789abcdef";
        out_ += "\\u00";
        out_ += kHex[byte >> 4];
        out_ += kHex[byte & 0x0F];
      }
      value.remove_prefix(1);
    }
    out_ += '"';
  }

  std::string& out_;
  bool first_ = true;
};

void write_stats(Writer& writer, const BattleResultStats& stats) {
  writer.object("stats");
  writer.number("relaysBuilt", stats.relays_built);
  writer.number("relaysDefended", stats.relays_defended);
  writer.number("branchesSevered", stats.branches_severed);
  writer.number("structuresDestroyed", stats.structures_destroyed);
  writer.number("hangarsDisabled", stats.hangars_disabled);
  writer.number("hangarsCaptured", stats.hangars_captured);
  writer.number("assists", stats.assists);
  writer.number("eliminations", stats.eliminations);
  writer.number("deaths", stats.deaths);
  writer.number("teamKills", stats.team_kills);
  writer.number("selfDestructions", stats.self_destructions);
  writer.number("disciplinePenaltyPoints", stats.discipline_penalty_points);
  writer.number("shieldDamageDealt", stats.shield_damage_dealt);
  writer.number("hullDamageDealt", stats.hull_damage_dealt);
  writer.number("energySpentMilli", stats.energy_spent_milli);
  writer.close();
}

void write_participant(Writer& writer, const BattleResultParticipant& participant) {
  writer.open();
  writer.text("operatorId", participant.operator_id);
  writer.text("operatorHandle", participant.operator_handle);
  writer.text("team", text(participant.team));
  writer.number("humanControlledTicks", participant.human_controlled_ticks);
  writer.number("botControlledTicks", participant.bot_controlled_ticks);
  writer.number("activeTicks", participant.active_ticks);
  writer.boolean("completed", participant.completed);
  writer.boolean("disconnected", participant.disconnected);
  write_stats(writer, participant.stats);
  writer.close();
}

// Expects a validated document and checks nothing itself. The order of the calls is the order of
// the keys in the text, so moving a line changes the encoded bytes.
void write_document(std::string& out, const BattleResultDocument& document) {
  Writer writer(out);
  writer.open();
  writer.number("schemaVersion", document.schema_version);
  writer.text("resultId", document.result_id);
  writer.text("matchId", document.match_id);
  writer.text("seasonId", document.season_id);
  writer.text("startedAt", document.started_at);
  writer.text("endedAt", document.ended_at);
  writer.number("tickRate", document.tick_rate);
  writer.text("winningTeam", text(document.winning_team));
  writer.text("arenaId", document.arena_id);
  writer.text("arenaHash", document.arena_hash);
  writer.number("protocolVersion", document.protocol_version);
  writer.text("buildId", document.build_id);
  writer.text("rulesetId", document.ruleset_id);
  writer.text("rulesetHash", document.ruleset_hash);
  writer.text("configFingerprint", document.config_fingerprint);
  writer.text("finalMatchHash", document.final_match_hash);
  writer.open_array("participants");
  for (const BattleResultParticipant& participant : document.participants) write_participant(writer, participant);
  writer.close_array();
  writer.close();
}

// Pads with zeros on the left: 7 with width 2 gives "07". A longer value is written in full and
// not cut. The value must not be negative, or the zeros would stand before the sign.
void append_padded(std::string& out, std::int64_t value, int width) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
  for (auto written = end - digits; written < width; ++written) out += '0';
  out.append(digits, end);
}

}  // namespace

std::string_view text(BattleResultTeam team) {
  switch (team) {
    case BattleResultTeam::Green: return "green";
    case BattleResultTeam::Red: return "red";
    case BattleResultTeam::Draw: return "draw";
  }
  return "unknown";
}

// The path is used only for field errors; an encoding failure concerns no single field.
std::string message(const BattleResultDocumentError& error) {
  if (error.kind == BattleResultDocumentError::Kind::Encoding) return "battle-result encoding failed";
  return "invalid battle-result field: " + std::string(error.path);
}

bool is_identifier(std::string_view text) {
  return all_of(text, 1, kMaxIdentifierBytes,
                [](char c) { return is_lower(c) || is_digit(c) || c == '-' || c == '.' || c == '_'; });
}

bool is_digest_text(std::string_view text) {
  return all_of(text, kMinDigestTextBytes, kMaxDigestTextBytes, is_hex_digit);
}

std::expected<void, BattleResultDocumentError> BattleResultParticipant::validate(std::uint64_t max_active_ticks) const {
  if (!is_identifier(operator_id)) return fail("participants.operatorId");
  if (!is_handle(operator_handle)) return fail("participants.operatorHandle");
  if (team != BattleResultTeam::Green && team != BattleResultTeam::Red) return fail("participants.team");
  // Tested by subtraction, because the sum itself would wrap: with 5 human ticks and a bot count 3
  // below the maximum, 5 is greater than 3 and the overflow is seen, while the wrapped sum would
  // be 1.
  const bool overflows = human_controlled_ticks > std::numeric_limits<std::uint64_t>::max() - bot_controlled_ticks;
  // The overflow flag stands first, so the sum is formed only when it fits. Human and bot ticks
  // must account for all active ticks, and these cannot exceed the length of the battle.
  if (overflows || human_controlled_ticks + bot_controlled_ticks != active_ticks || active_ticks > max_active_ticks) {
    return fail("participants.activeTicks");
  }
  return {};
}

std::expected<void, BattleResultDocumentError> BattleResultDocument::validate(std::int64_t start_unix,
                                                                              std::int64_t end_unix) const {
  if (schema_version != kSchemaVersion) return fail("schemaVersion");
  const NamedText round_ids[] = {{result_id, "resultId"}, {match_id, "matchId"}, {season_id, "seasonId"}};
  if (const Check c = each(round_ids, is_identifier); !c) return c;

  if (start_unix < 0) return fail("startedAt");
  // Equal times are refused too, so a valid battle lasts at least one second and the tick limit
  // below is never zero.
  if (start_unix >= end_unix) return fail("endedAt");
  // Both are at least 0 here, so the difference cannot overflow.
  const std::int64_t duration = end_unix - start_unix;
  if (duration > kMaxDurationSeconds) return fail("duration");
  // The numbers are checked before the texts, so a bad time range is reported as such and not as a
  // mismatch of text.
  if (const Check c = validate_time_text(started_at, start_unix, "startedAt"); !c) return c;
  if (const Check c = validate_time_text(ended_at, end_unix, "endedAt"); !c) return c;

  // Must precede the multiplication below, whose bound relies on this limit.
  if (tick_rate < 1 || tick_rate > kMaxTickRate) return fail("tickRate");
  if (protocol_version == 0) return fail("protocolVersion");
  const NamedText server_ids[] = {{arena_id, "arenaId"}, {build_id, "buildId"}, {ruleset_id, "rulesetId"}};
  if (const Check c = each(server_ids, is_identifier); !c) return c;
  const NamedText digests[] = {{arena_hash, "arenaHash"},
                               {ruleset_hash, "rulesetHash"},
                               {config_fingerprint, "configFingerprint"},
                               {final_match_hash, "finalMatchHash"}};
  if (const Check c = each(digests, is_digest_text); !c) return c;

  if (participants.empty() || participants.size() > kMaxParticipants) return fail("participants");
  // At most 86,400 s x 240 ticks a second: far inside 64 bits.
  const auto max_active_ticks = static_cast<std::uint64_t>(duration) * tick_rate;
  for (std::size_t i = 0; i < participants.size(); ++i) {
    if (const Check c = participants[i].validate(max_active_ticks); !c) return c;
    // Compares each participant with all earlier ones to find a repeated operator. The work is
    // quadratic but bounded by kMaxParticipants, which was checked above.
    for (std::size_t earlier = 0; earlier < i; ++earlier) {
      if (participants[earlier].operator_id == participants[i].operator_id) return fail("participants.operatorId");
    }
  }
  return {};
}

std::expected<std::string, BattleResultDocumentError> encode_battle_result_document(
    const BattleResultDocument& document, std::int64_t start_unix, std::int64_t end_unix) {
  std::string out;
  try {
    // Validation formats both times, which allocates too.
    if (const Check c = document.validate(start_unix, end_unix); !c) return std::unexpected(c.error());
    write_document(out, document);
  } catch (const std::bad_alloc&) {
    return std::unexpected(BattleResultDocumentError::encoding());
  }
  // The size is known only after writing, so this limit is applied to the finished text and not
  // during validation.
  if (out.empty() || out.size() > kMaxEncodedBytes)
    return std::unexpected(BattleResultDocumentError::field("encodedBytes"));
  return out;
}

// Accepts seconds from 0 up to the end of the year 9999, so that the text always has 20
// characters. Anything else is a "timestamp" error, whichever field the time was meant for.
std::expected<std::string, BattleResultDocumentError> battle_result_rfc3339(std::int64_t unix_seconds) {
  if (unix_seconds < 0) return std::unexpected(BattleResultDocumentError::field("timestamp"));
  const std::int64_t days = unix_seconds / kSecondsPerDay;
  const std::int64_t second_of_day = unix_seconds % kSecondsPerDay;

  // Civil from days: eras of 400 years (146,097 days) counted from 1 March
  // 0000, months from March in the 153-day five-month cycle, so January and
  // February end a year. The day count here is never negative, nor is the
  // era.
  const std::int64_t shifted = days + 719'468;
  // Worked example: 951,782,400 seconds are day 11,016, so shifted is 730,484. That gives era 4
  // and day_of_era 146,096, the last day of the era.
  const std::int64_t era = shifted / 146'097;
  const std::int64_t day_of_era = shifted - era * 146'097;
  // Removes the leap days before dividing by 365. In the example this is (146,096 - 100 + 4 - 1) /
  // 365 = 399. Without the last term the quotient would be 400, a year outside the era.
  const std::int64_t year_of_era = (day_of_era - day_of_era / 1'460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  // The days of the full years before this one are subtracted, leaving 365 in the example: the
  // 366th day of a year that starts in March.
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t month_index = (5 * day_of_year + 2) / 153;  // 0 is March
  // Takes off the days of the months before this one. With month_index 11 that is 365 - 337 + 1,
  // so the 29th.
  const std::int64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
  const std::int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
  // January and February belong to the year that began the March before, so they need one more.
  // The example ends as 399 + 1,600 + 1, which gives 2000-02-29.
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  if (year >= kFirstUnwrittenYear) return std::unexpected(BattleResultDocumentError::field("timestamp"));

  std::string out;
  out.reserve(20);
  append_padded(out, year, 4);
  out += '-';
  append_padded(out, month, 2);
  out += '-';
  append_padded(out, day, 2);
  out += 'T';
  append_padded(out, second_of_day / 3'600, 2);
  out += ':';
  // The minutes of the whole day are reduced to those of the hour: second 3,661 gives 61 minutes,
  // then 1, and the text reads 01:01:01.
  append_padded(out, second_of_day / 60 % 60, 2);
  out += ':';
  append_padded(out, second_of_day % 60, 2);
  out += 'Z';
  return out;
}

// Depends on nothing but its two arguments, so equal input gives the same identifier in every run.
// The material is hashed and may hold any bytes, while the prefix is copied as it is and must pass
// its own rule.
std::expected<std::string, BattleResultDocumentError> battle_result_stable_identifier(std::string_view prefix,
                                                                                      std::string_view material) {
  if (!is_identifier_prefix(prefix)) return std::unexpected(BattleResultDocumentError::field("identifierPrefix"));
  const std::string digest = veva_varu::sha256::to_hex(veva_varu::sha256::digest(material));
  std::string identifier;
  identifier.reserve(prefix.size() + 1 + kStableIdentifierDigits);
  identifier.append(prefix);
  identifier += '-';
  // Keeps only the leading digits of the hash. Changing their number would change the identifiers
  // made from the same material.
  identifier.append(digest, 0, kStableIdentifierDigits);
  return identifier;
}

}  // namespace qorv_server::battle_result
