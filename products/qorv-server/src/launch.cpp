/*
 * Turns a binary launch record into a checked launch spec and, through a C function, writes such
 * records from plain fields. A record is a 20-byte little-endian header followed by texts, each
 * behind a 2-byte length. Decoding checks the header, pulls the texts in order through one
 * forward-moving reader, interprets the pilot fields and finishes with the cross-field rules.
 * Malformed covers data that cannot be read as a record, Inconsistent covers readable fields that
 * contradict each other. Encoder and decoder share the text maxima and must agree on offsets and
 * text order.
 */
#include "qorv_server/launch.h"

#include <array>
#include <cstring>

#include "veva_varu/utf8.h"

namespace qorv_server::launch {
namespace {

// Position is meaning here: an index is cast straight to the enum and back, so "rotation-weapons"
// at index 2 is the policy with value 2. Reordering entries without the enum changes what records
// mean.
constexpr std::array<std::string_view, 5> kPolicyTexts = {
    "movement-only", "periodic-primary-fire-only", "rotation-weapons", "network-beam-contact",
    "deployable-lifecycle"};
constexpr std::array<std::string_view, 4> kScenarioTexts = {
    "ready-team-v1", "ready-stay-v1", "blackout-reconnect-ready-v1", "afk-reclaim-v1"};

constexpr std::size_t kHeaderBytes = 20;
constexpr std::uint32_t kMagic = 0x56524f51;  // "QORV" read little-endian

// Does no bounds check, so the caller must know that at + 1 lies inside the span. Bytes 0x34 0x12
// read as 0x1234.
std::uint16_t read_u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) {
  // Each byte is widened before shifting, because a plain byte would promote to signed int and a
  // top byte of 0x80 or more would reach the sign bit.
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
void write_u16(std::uint8_t* out, std::uint16_t v) {
  out[0] = static_cast<std::uint8_t>(v & 0xff);
  out[1] = static_cast<std::uint8_t>(v >> 8);
}
void write_u32(std::uint8_t* out, std::uint32_t v) {
  // Writes the lowest byte first whatever the machine's own byte order, to match read_u32.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xff);
}

// C0 controls, DEL and the C1 controls.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// 1 to 10 decimal digits whose value fits in 32 bits.
std::optional<std::uint32_t> parse_seed(std::string_view text) {
  // The length cap also keeps the 64-bit sum from overflowing: ten nines fit, and the range check
  // below then refuses them. 4294967295 is the largest seed accepted. Leading zeros count towards
  // the ten characters.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xffffffffu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

constexpr auto kMalformed = LaunchDecodeError::Malformed;
constexpr auto kInconsistent = LaunchDecodeError::Inconsistent;

}  // namespace

// Matches the whole text exactly, including case; an empty or unknown text gives nullopt.
std::optional<HeadlessScriptedPilotWeaponPolicy> decode_weapon_policy(std::string_view text) {
  for (std::size_t i = 0; i < kPolicyTexts.size(); ++i)
    if (kPolicyTexts[i] == text) return static_cast<HeadlessScriptedPilotWeaponPolicy>(i);
  return std::nullopt;
}

std::optional<HeadlessLobbyScenario> decode_lobby_scenario(std::string_view text) {
  for (std::size_t i = 0; i < kScenarioTexts.size(); ++i)
    if (kScenarioTexts[i] == text) return static_cast<HeadlessLobbyScenario>(i);
  return std::nullopt;
}

// The value must be one of the table's indexes, 0 to 4, as the lookup is unchecked.
std::string_view weapon_policy_text(HeadlessScriptedPilotWeaponPolicy policy) {
  return kPolicyTexts[static_cast<std::size_t>(policy)];
}

std::string_view lobby_scenario_text(HeadlessLobbyScenario scenario) {
  return kScenarioTexts[static_cast<std::size_t>(scenario)];
}

std::string_view mode_text(HeadlessLaunchMode mode) {
  switch (mode) {
    case HeadlessLaunchMode::Listen: return "listen";
    case HeadlessLaunchMode::Client: return "client";
    case HeadlessLaunchMode::Discover: return "discover";
    case HeadlessLaunchMode::Offline: return "offline";
  }
  return "unknown";
}

std::string_view launch_decode_error_text(LaunchDecodeError error) {
  return error == LaunchDecodeError::Malformed ? "launch record is malformed"
                                               : "launch record is inconsistent";
}

// Accepts exactly 32 lowercase hexadecimal digits; uppercase A to F is refused.
bool valid_start_id(std::string_view text) {
  if (text.size() != 32) return false;
  for (const char c : text)
    if (!is_digit(c) && !(c >= 'a' && c <= 'f')) return false;
  return true;
}

// Returns the next text as a view into the record's own bytes, so it is valid only while they are.
// An empty text is a success, distinct from nullopt, which means the text could not be taken.
std::optional<std::string_view> LaunchTextReader::next(std::size_t maximum) {
  if (bytes_.size() - at_ < 2) return std::nullopt;
  const std::size_t length = read_u16(bytes_, at_);
  // Compares with what is left after the prefix instead of adding to the position. With 10 bytes
  // left, a length of 8 fits and 9 is refused.
  if (length > maximum || length > bytes_.size() - at_ - 2) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(bytes_.data() + at_ + 2), length);
  if (!veva_varu::utf8::none_of(text, is_control)) return std::nullopt;
  // The position moves only after every check has passed, so a refused text leaves the reader
  // where it was.
  at_ += 2 + length;
  return text;
}

// Reads the ninth text, so the reader must already have passed the first eight when the record has
// nine. A missing or empty text gives a default that depends on mode: 6 for offline or for
// listening without a community config, otherwise 0. Limits per mode are left to
// validate_relations.
std::expected<std::uint8_t, LaunchDecodeError> decode_players_per_team(LaunchTextReader& reader,
                                                                       std::size_t text_count,
                                                                       HeadlessLaunchMode mode,
                                                                       std::uint32_t flags) {
  const bool defaults_to_six = mode == HeadlessLaunchMode::Offline ||
                               (mode == HeadlessLaunchMode::Listen && (flags & flags::kCommunityConfig) == 0);
  const std::uint8_t fallback = defaults_to_six ? 6 : 0;
  if (text_count < 9) return fallback;
  const auto text = reader.next(kTextMaxima[8]);
  if (!text) return std::unexpected(kMalformed);
  if (text->empty()) return fallback;
  std::string_view digits = *text;
  // One leading plus is allowed, so "+6" gives 6, while "+" alone and "++6" are malformed.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected(kMalformed);
  unsigned value = 0;
  for (const char c : digits) {
    if (!is_digit(c)) return std::unexpected(kMalformed);
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 255) return std::unexpected(kMalformed);
  return static_cast<std::uint8_t>(value);
}

std::expected<HeadlessLaunchSpec, LaunchDecodeError> HeadlessLaunchSpec::decode(
    std::span<const std::uint8_t> bytes) {
  // The size check comes first because the header reads below use fixed offsets without checking
  // bounds.
  if (bytes.size() < kMinRecordBytes || bytes.size() > kMaxRecordBytes) return std::unexpected(kMalformed);
  if (read_u32(bytes, 0) != kMagic || read_u16(bytes, 4) != 1) return std::unexpected(kMalformed);
  const std::size_t count = read_u16(bytes, 16);
  // Seven texts are mandatory; the eighth and ninth are optional, so shorter records still decode.
  // Byte 7 and the two bytes at 18 must be zero.
  if (count < 7 || count > 9 || bytes[7] != 0 || read_u16(bytes, 18) != 0) return std::unexpected(kMalformed);
  // Keeps the cast to the mode enum below within its four values, 0 to 3.
  if (bytes[6] > 3) return std::unexpected(kMalformed);
  const std::uint32_t flag_bits = read_u32(bytes, 8);
  if (flag_bits > flags::kAll) return std::unexpected(kMalformed);

  HeadlessLaunchSpec spec;
  spec.mode = static_cast<HeadlessLaunchMode>(bytes[6]);
  spec.flags = flag_bits;
  spec.client_port = read_u16(bytes, 12);
  spec.listen_port = read_u16(bytes, 14);

  LaunchTextReader reader(bytes, kHeaderBytes);
  std::array<std::string_view, 8> texts{};
  for (std::size_t i = 0; i < 7; ++i) {
    const auto text = reader.next(kTextMaxima[i]);
    if (!text) return std::unexpected(kMalformed);
    texts[i] = *text;
  }
  if (count >= 8) {
    const auto text = reader.next(kTextMaxima[7]);
    if (!text) return std::unexpected(kMalformed);
    // An empty scenario text means none was chosen, the same as a record with only seven texts; an
    // unknown name is malformed.
    if (!text->empty()) {
      spec.lobby_scenario = decode_lobby_scenario(*text);
      if (!spec.lobby_scenario) return std::unexpected(kMalformed);
    }
  }
  // Must follow the eighth text, since the reader can only go forward.
  const auto players = decode_players_per_team(reader, count, spec.mode, spec.flags);
  if (!players) return std::unexpected(players.error());
  spec.players_per_team = *players;

  const std::string_view seed = texts[4], policy = texts[5], start_id = texts[6];
  // The pilot flag decides how texts 4 to 6 are treated. With it, seed and policy must both parse;
  // without it, all three texts and the start flag must be absent.
  if (spec.has(flags::kScriptedPilot)) {
    HeadlessScriptedPilot pilot;
    const auto seed_value = parse_seed(seed);
    const auto policy_value = decode_weapon_policy(policy);
    if (!seed_value || !policy_value) return std::unexpected(kMalformed);
    pilot.seed = *seed_value;
    pilot.weapon_policy = *policy_value;
    // The start id and its flag go together: a flag without a valid id is malformed, an id without
    // the flag is inconsistent.
    if (spec.has(flags::kScriptedPilotStart)) {
      if (!valid_start_id(start_id)) return std::unexpected(kMalformed);
      pilot.start_id = std::string(start_id);
    } else if (!start_id.empty()) {
      return std::unexpected(kInconsistent);
    }
    spec.scripted_pilot = std::move(pilot);
  } else if (!seed.empty() || !policy.empty() || !start_id.empty() || spec.has(flags::kScriptedPilotStart)) {
    return std::unexpected(kInconsistent);
  }
  // Bytes left after the announced texts make the record malformed.
  if (!reader.at_end()) return std::unexpected(kMalformed);

  spec.client_host = texts[0];
  spec.client_name = texts[1];
  spec.listen_address = texts[2];
  spec.server_name = texts[3];
  // Runs last because the rules compare fields that must all be filled in by now.
  if (const auto related = validate_relations(spec); !related) return std::unexpected(related.error());
  return spec;
}

// Checks the numbered rules in order and stops at the first one broken; each failure is reported
// as Inconsistent, without saying which rule it was.
std::expected<void, LaunchDecodeError> HeadlessLaunchSpec::validate_relations(const HeadlessLaunchSpec& spec) {
  using namespace flags;
  const auto fail = std::unexpected(kInconsistent);
  const auto has = [&](std::uint32_t f) { return spec.has(f); };
  const bool listen = spec.mode == HeadlessLaunchMode::Listen;
  const bool offline = spec.mode == HeadlessLaunchMode::Offline;
  const bool client = spec.mode == HeadlessLaunchMode::Client;

  if (has(kSealedPackage) && !has(kCommunityConfig)) return fail;                            // 1
  if (has(kValidateOnly) && (!has(kCommunityConfig) || has(kSealedPackage))) return fail;    // 2
  if (has(kWeaponRotationAcceptance) && !has(kWeaponEventLogs)) return fail;                 // 3
  if (has(kWeaponRotationAcceptance) && has(kQuickPlayRotationAcceptance)) return fail;      // 4
  // Any one of these three acceptance flags needs a community config and rules out a sealed
  // package.
  if ((spec.flags & (kTeammateLabelAcceptance | kQuickPlayRotationAcceptance | kWeaponRotationAcceptance)) != 0 &&
      (!has(kCommunityConfig) || has(kSealedPackage)))
    return fail;                                                                             // 5
  if (has(kRocketSmoke) && !(listen && !has(kCommunityConfig))) return fail;                 // 6
  if (has(kBotParityAcceptance) && !offline) return fail;                                    // 7
  if (has(kDeployableLifecycleAcceptance) && !(listen && !has(kSealedPackage) && !has(kValidateOnly)))
    return fail;                                                                             // 8
  if (has(kCommunityConfig)) {                                                               // 9
    // With a community config the record must leave the listen address, port, server name and team
    // size blank. A team size of 0 is also what decode_players_per_team falls back to in this
    // case.
    if (has(kTransportExplicit) || !listen || spec.listen_port != 0 || !spec.listen_address.empty() ||
        !spec.server_name.empty() || spec.players_per_team != 0)
      return fail;
  } else if (listen) {
    // Listening without a community config allows 1 to 12 players per team, so the default of 6
    // passes and an explicit 0 does not.
    if (spec.players_per_team < 1 || spec.players_per_team > 12) return fail;
  } else if (offline) {
    if (spec.players_per_team != 6) return fail;
  } else if (spec.players_per_team != 0) {
    return fail;
  }
  if (has(kValidateOnly) && (spec.flags & kValidateOnlyForbidden) != 0) return fail;         // 10
  if ((spec.scripted_pilot || spec.lobby_scenario || has(kClientAdmission)) && !client) return fail;  // 11

  // A side counts as unused only when its texts are empty and its port is 0; one stray field is
  // enough to fail the mode check below.
  const bool no_client_side = spec.client_host.empty() && spec.client_name.empty() && spec.client_port == 0;
  const bool no_listen_side = spec.listen_address.empty() && spec.server_name.empty() && spec.listen_port == 0;
  switch (spec.mode) {                                                                       // 12
    case HeadlessLaunchMode::Discover:
    case HeadlessLaunchMode::Offline:
      if (!has(kTransportExplicit) || !no_client_side || !no_listen_side || has(kClientAdmission)) return fail;
      break;
    case HeadlessLaunchMode::Client:
      if (!has(kTransportExplicit) || spec.client_host.empty() || spec.client_name.empty() ||
          spec.client_port == 0 || !no_listen_side)
        return fail;
      break;
    case HeadlessLaunchMode::Listen:
      if (!no_client_side) return fail;
      if (!has(kCommunityConfig) && spec.server_name.empty()) return fail;
      // Address and port are given together with the explicit transport flag or not at all.
      if (has(kTransportExplicit)) {
        if (spec.listen_address.empty() || spec.listen_port == 0) return fail;
      } else if (!spec.listen_address.empty() || spec.listen_port != 0) {
        return fail;
      }
      break;
  }
  return {};
}

}  // namespace qorv_server::launch

// Returns 1 once the record is written and 0 otherwise. It checks only the mode, the flags and the
// text lengths; the relations between fields are checked when the record is decoded.
extern "C" int qorvHeadlessLaunchEncodeV1(const QorvHeadlessLaunchFieldsV1* fields, std::uint8_t* output,
                                          std::size_t capacity, std::size_t* out_size) {
  using namespace qorv_server::launch;
  if (fields == nullptr || out_size == nullptr || fields->mode > 3 || fields->flags > flags::kAll) return 0;
  std::array<std::size_t, kTextCount> lengths{};
  // The fixed part: a 20-byte header plus nine 2-byte length prefixes. Texts totalling 10 bytes
  // therefore make a 48-byte record.
  std::size_t size = 38;
  for (std::size_t i = 0; i < kTextCount; ++i) {
    if (fields->texts[i] == nullptr) return 0;
    // Bounded: a text longer than its maximum is refused without reading on.
    lengths[i] = ::strnlen(fields->texts[i], kTextMaxima[i] + 1);
    if (lengths[i] > kTextMaxima[i]) return 0;
    size += lengths[i];
  }
  if (size > kMaxRecordBytes) return 0;
  *out_size = size;
  // The size has been stored by this point, so a caller can pass a null output to learn it, ignore
  // the 0 returned, and call again with a large enough buffer.
  if (output == nullptr || capacity < size) return 0;
  std::memcpy(output, "QORV", 4);
  write_u16(output + 4, 1);
  output[6] = static_cast<std::uint8_t>(fields->mode);
  output[7] = 0;
  write_u32(output + 8, fields->flags);
  write_u16(output + 12, fields->client_port);
  write_u16(output + 14, fields->listen_port);
  write_u16(output + 16, static_cast<std::uint16_t>(kTextCount));
  write_u16(output + 18, 0);
  std::size_t at = 20;
  for (std::size_t i = 0; i < kTextCount; ++i) {
    // The prefix holds the length without a terminator, and no terminating zero is copied after
    // the text.
    write_u16(output + at, static_cast<std::uint16_t>(lengths[i]));
    std::memcpy(output + at + 2, fields->texts[i], lengths[i]);
    at += 2 + lengths[i];
  }
  return 1;
}
