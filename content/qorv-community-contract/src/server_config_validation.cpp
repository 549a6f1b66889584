/*
 * Checks the values of a configuration document that has already been read, and returns the first
 * broken rule as an error with a dotted path. validate_document leads the way through the sections
 * in a fixed order, and the section checks are built from small predicates for ids, paths, hosts
 * and digests. Field errors mostly concern one value by itself, while relation errors concern
 * values that disagree with another value or with a fixed policy. Some checks rely on earlier
 * ones, so their order matters. The document itself is not changed.
 */
#include "qorv_community_contract/server_config/validation.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <vector>

#include "text_classes.h"
#include "veva_varu/hex.h"
#include "veva_varu/unicode.h"
#include "veva_varu/utf8.h"

namespace qorv_community_contract::server_config::validation {
namespace {

using detail::is_alnum;
using detail::is_digit;
using detail::is_hex;
using detail::is_lower_alnum;
using detail::is_token;
using Error = CommunityServerConfigError;

constexpr std::size_t kMaxPathBytes = 4'096;
constexpr std::size_t kMaxHostBytes = 127;
constexpr std::size_t kMaxLabelBytes = 63;
// The locator bounds are the four bytes of the prefix plus a variable name of 1 to 128 bytes.
constexpr std::size_t kMinLocatorBytes = 5;
constexpr std::size_t kMaxLocatorBytes = 132;
constexpr std::string_view kLocatorPrefix = "env:";

// Both helpers build a failed Check, so a caller can return them directly; a default-built Check
// means success.
Check fail_field(std::string_view path) { return std::unexpected(Error::field(path)); }
Check fail_relation(std::string_view path) { return std::unexpected(Error::relation(path)); }

bool is_lower_alnum_or_hyphen(char c) { return is_lower_alnum(c) || c == '-'; }
bool is_ruleset_version_char(char c) { return is_alnum(c) || c == '.' || c == '_' || c == '-'; }
bool is_arena_id_char(char c) { return is_alnum(c) || c == '_' || c == '-'; }
bool is_season_char(char c) { return is_lower_alnum(c) || c == '.' || c == '_' || c == '-'; }
bool is_label_char(char c) { return is_alnum(c) || c == '-'; }
// Digits are allowed only after the first byte of a variable name: "KEY_2" passes and "2KEY" does
// not.
bool is_variable_start(char c) { return detail::is_upper(c) || c == '_'; }
bool is_variable_char(char c) { return detail::is_upper(c) || is_digit(c) || c == '_'; }

// 1 to 64 bytes, first lower-alnum, then lower-alnum or "-" (revisions,
// instances, map ids).
bool is_lower_id(std::string_view text) { return is_token(text, 1, 64, is_lower_alnum, is_lower_alnum_or_hyphen); }

bool no_control_character(std::string_view text) { return veva_varu::utf8::none_of(text, veva_varu::unicode::is_control); }

// Four decimal octets 0 to 255 without leading zeros.
bool is_ipv4(std::string_view text) {
  // Each pass takes one octet off the front. "1.2.3" ends the loop with three octets and fails the
  // final count, while "1.2.3.4." leaves an empty octet after the last dot and fails at once.
  int octets = 0;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view octet = text.substr(0, dot);
    if (octet.empty() || octet.size() > 3 || !detail::all_of(octet, is_digit)) return false;
    // A lone "0" is fine, but "01" is refused, so an octet has just one spelling.
    if (octet.size() > 1 && octet.front() == '0') return false;
    // At most three digits reach this point, so the value is at most 999 and cannot overflow.
    int value = 0;
    for (const char c : octet) value = value * 10 + (c - '0');
    if (value > 255) return false;
    ++octets;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return octets == 4;
}

// The groups of one side of an IPv6 address ("1:2:ff" is 3): each 1 to 4 hex
// digits; when `ipv4_tail`, the last may be an IPv4 address, counting two.
// Nothing for text that is not such a list; an empty side has no groups.
std::optional<std::size_t> ipv6_groups(std::string_view text, bool ipv4_tail) {
  // An empty side comes from a "::" at the start or the end of the address, as in "::1".
  if (text.empty()) return 0;
  std::size_t groups = 0;
  while (true) {
    const std::size_t colon = text.find(':');
    const std::string_view group = text.substr(0, colon);
    if (colon == std::string_view::npos && ipv4_tail && group.find('.') != std::string_view::npos) {
      if (!is_ipv4(group)) return std::nullopt;
      return groups + 2;
    }
    // The empty check also refuses a stray colon: "1:" leaves an empty group after its colon is
    // removed.
    if (group.empty() || group.size() > 4 || !detail::all_of(group, is_hex)) return std::nullopt;
    ++groups;
    if (colon == std::string_view::npos) return groups;
    text.remove_prefix(colon + 1);
  }
}

// Eight groups, or fewer with one "::" standing for at least one zero group;
// an IPv4 address may take the last two groups. No brackets, no zone index.
bool is_ipv6(std::string_view text) {
  const std::size_t gap = text.find("::");
  // Without a gap all eight groups must be written out. Text that is no group list gives an empty
  // optional, which does not equal 8.
  if (gap == std::string_view::npos) return ipv6_groups(text, true) == 8;
  const std::string_view head = text.substr(0, gap);
  const std::string_view tail = text.substr(gap + 2);
  if (tail.find("::") != std::string_view::npos) return false;
  const auto head_groups = ipv6_groups(head, false);
  const auto tail_groups = ipv6_groups(tail, true);
  // Seven is the limit because the gap stands for at least one group. "fe80::1" has one group on
  // each side, so two in total, and the gap stands for the other six.
  return head_groups && tail_groups && *head_groups + *tail_groups <= 7;
}

bool is_host_name(std::string_view text) {
  if (text.ends_with('.')) return false;
  if (detail::all_of(text, [](char c) { return is_digit(c) || c == '.'; })) return false;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view label = text.substr(0, dot);
    // The empty test has to come first, because front() and back() need at least one character. A
    // hyphen may stand inside a label but not at its edges.
    if (label.empty() || label.size() > kMaxLabelBytes || !detail::all_of(label, is_label_char) ||
        !is_alnum(label.front()) || !is_alnum(label.back())) {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

Check lower_hex_64(std::string_view text, std::string_view path) {
  return veva_varu::hex::is_lower_hex(text, 64) ? Check() : fail_field(path);
}

}  // namespace

// Accepts readable text that is not empty, has no white space at its ends and no control
// characters. The length is counted in UTF-16 units, so a character outside the basic plane uses
// two: a limit of 48 holds 24 of them.
Check text(std::string_view value, std::size_t max_utf16_units, std::string_view path) {
  if (value.empty() || veva_varu::unicode::has_surrounding_white_space(value) ||
      veva_varu::utf8::utf16_length(value) > max_utf16_units || !no_control_character(value)) {
    return fail_field(path);
  }
  return {};
}

// Checks the form of a path without touching the file system. The length limit is in bytes, and
// backslashes are refused, which leaves "/" as the only separator. Both absolute and relative
// paths pass; callers that need one kind test for it themselves.
Check path(std::string_view value, bool allow_dot_segments, std::string_view error_path) {
  if (value.empty() || veva_varu::unicode::has_surrounding_white_space(value) || value.size() > kMaxPathBytes ||
      !no_control_character(value) || value.find('\\') != std::string_view::npos) {
    return fail_field(error_path);
  }
  if (!allow_dot_segments) {
    // Segments are compared whole, so "a/../b" is refused while "a..b" passes. The loop also
    // covers the last segment, which has no slash after it.
    std::string_view rest = value;
    while (true) {
      const std::size_t slash = rest.find('/');
      const std::string_view segment = rest.substr(0, slash);
      if (segment == "." || segment == "..") return fail_field(error_path);
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }
  return {};
}

// Accepts an absolute path below "/" with no trailing slash, empty segment or dot segment. Such
// paths have one spelling, and lies_inside depends on that because it compares plain text.
Check storage_root(std::string_view value, std::string_view error_path) {
  if (const Check base = path(value, false, error_path); !base) return base;
  if (!value.starts_with('/') || value.size() < 2 || value.ends_with('/') || value.find("//") != std::string_view::npos) {
    return fail_field(error_path);
  }
  return {};
}

Check host(std::string_view value, std::string_view error_path) {
  if (veva_varu::unicode::has_surrounding_white_space(value) || value.empty() || value.size() > kMaxHostBytes) {
    return fail_field(error_path);
  }
  // The forms are tried in turn and one match is enough. Neither address form takes brackets or a
  // port.
  if (is_ipv4(value) || is_ipv6(value) || is_host_name(value)) return {};
  return fail_field(error_path);
}

// An absent locator is valid. For a given one only its form is checked; the variable is not looked
// up here.
Check secret_reference(const std::optional<std::string>& value, std::string_view error_path) {
  if (!value) return {};
  const std::string_view locator = *value;
  // The size and prefix tests come first, so the substr below starts inside the string. The total
  // size already limits the name to 128 bytes, which makes the larger maximum passed to is_token
  // harmless.
  if (locator.size() < kMinLocatorBytes || locator.size() > kMaxLocatorBytes || !locator.starts_with(kLocatorPrefix) ||
      !is_token(locator.substr(kLocatorPrefix.size()), 1, kMaxLocatorBytes, is_variable_start, is_variable_char)) {
    return fail_field(error_path);
  }
  return {};
}

Check unique(std::span<const std::string_view> values, std::string_view error_path) {
  std::set<std::string_view> seen;
  for (const std::string_view value : values) {
    // insert reports false in its second member when the value is already in the set, so the first
    // repeat ends the check. The set holds views, and the caller's strings must stay unchanged
    // meanwhile.
    if (!seen.insert(value).second) return fail_field(error_path);
  }
  return {};
}

// True when inner is strictly below outer: "/srv/a/b" lies inside "/srv/a", but "/srv/ab" does
// not, because the byte after the prefix must be a slash. Equal paths give false, so callers test
// for equality separately. The size comparison also keeps the index in range.
bool lies_inside(std::string_view inner, std::string_view outer) {
  return inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/';
}

Check validate_gameplay(const CommunityServerConfigDocument& document) {
  const CommunityGameplay& gameplay = document.gameplay;
  // Only unranked play is accepted. This is a relation error although it looks at a single flag.
  if (gameplay.ranked) return fail_relation("gameplay.ranked");
  if (gameplay.ruleset_id != "power-grid") return fail_field("gameplay.rulesetId");
  if (!is_token(gameplay.ruleset_version, 1, 64, is_alnum, is_ruleset_version_char)) {
    return fail_field("gameplay.rulesetVersion");
  }
  if (const Check c = lower_hex_64(gameplay.ruleset_sha256, "gameplay.rulesetSha256"); !c) return c;
  // Dot segments are allowed for the content root, but not for the map files below.
  if (const Check c = path(gameplay.content_root, true, "gameplay.contentRoot"); !c) return c;
  if (gameplay.maps.empty() || gameplay.maps.size() > 64) return fail_field("gameplay.maps");
  for (const CommunityMap& map : gameplay.maps) {
    if (!is_lower_id(map.id)) return fail_field("gameplay.maps.id");
    if (const Check c = path(map.file, false, "gameplay.maps.file"); !c) return c;
    // path() lets absolute paths through, so the leading slash is refused here to keep map files
    // relative.
    if (map.file.starts_with('/')) return fail_field("gameplay.maps.file");
    if (!is_token(map.arena_id, 1, 128, is_alnum, is_arena_id_char)) return fail_field("gameplay.maps.arenaId");
    if (const Check c = lower_hex_64(map.gameplay_sha256, "gameplay.maps.gameplaySha256"); !c) return c;
    if (const Check c = lower_hex_64(map.artifact_sha256, "gameplay.maps.artifactSha256"); !c) return c;
  }
  // Pairs a map member with its error path, so that one loop can check several members for
  // repeats. gameplay_sha256 is not in the list, so two maps may share it.
  struct UniqueField {
    std::string CommunityMap::*member;
    std::string_view path;
  };
  static constexpr UniqueField kUniqueFields[] = {
      {&CommunityMap::id, "gameplay.maps.id"},
      {&CommunityMap::file, "gameplay.maps.file"},
      {&CommunityMap::arena_id, "gameplay.maps.arenaId"},
      {&CommunityMap::artifact_sha256, "gameplay.maps.artifactSha256"},
  };
  std::vector<std::string_view> values;
  values.reserve(gameplay.maps.size());
  // The vector is refilled for each member and keeps its capacity. It holds views into the maps'
  // strings, which stay untouched during validation.
  for (const UniqueField& field : kUniqueFields) {
    values.clear();
    for (const CommunityMap& map : gameplay.maps) values.push_back(map.*field.member);
    if (const Check c = unique(values, field.path); !c) return c;
  }
  if (gameplay.rotation.empty() || gameplay.rotation.size() > 64) return fail_field("gameplay.rotation");
  values.assign(gameplay.rotation.begin(), gameplay.rotation.end());
  if (const Check c = unique(values, "gameplay.rotation"); !c) return c;
  // Each entry must name a configured map. As entries are unique too, the rotation is an ordered
  // selection from the maps and may leave some out.
  for (const std::string& entry : gameplay.rotation) {
    const bool configured =
        std::any_of(gameplay.maps.begin(), gameplay.maps.end(), [&](const CommunityMap& map) { return map.id == entry; });
    if (!configured) return fail_relation("gameplay.rotation.member");
  }
  // The first map must be in the rotation, not merely configured. With maps a, b, c and the
  // rotation b, a, the initial map may be a or b, while c is refused.
  if (std::find(gameplay.rotation.begin(), gameplay.rotation.end(), gameplay.initial_map_id) ==
      gameplay.rotation.end()) {
    return fail_relation("gameplay.initialMapId");
  }
  return {};
}

Check validate_network(bool invited, const CommunityNetwork& network) {
  if (const Check c = host(network.bind_address, "network.bindAddress"); !c) return c;
  // Ports below 1024 are refused; the upper end, 65535, follows from the 16-bit type.
  if (network.udp_port < 1024) return fail_field("network.udpPort");
  if (const Check c = host(network.public_host, "network.publicHost"); !c) return c;
  if (network.public_port < 1024) return fail_field("network.publicPort");
  // The public port must repeat the bound one, so a setup that maps one port to another is
  // refused.
  if (network.public_port != network.udp_port) return fail_relation("network.publicPort");
  // Four values share one error path, so the error does not tell which of them was zero or empty.
  if (network.protocol_version == 0 || network.tick_rate == 0 || network.snapshot_rate == 0 ||
      network.build_id.empty()) {
    return fail_field("network.compatibility");
  }
  // The environments restrict different things. An invited alpha may not use LAN discovery but may
  // choose either exposure; a private LAN may use discovery but must stay non-public.
  if (invited && network.lan_discovery) return fail_relation("network.invitedAlphaDiscovery");
  if (!invited && network.udp_exposure != CommunityUdpExposure::NonPublic) {
    return fail_relation("network.privateLanExposure");
  }
  return {};
}

Check validate_lifecycle_and_storage(const CommunityServerConfigDocument& document) {
  const CommunityStorage& storage = document.storage;
  if (document.lifecycle.lobby_seconds == 0 || document.lifecycle.intermission_seconds == 0) {
    return fail_field("lifecycle");
  }
  if (const Check c = storage_root(storage.state_root, "storage.stateRoot"); !c) return c;
  if (const Check c = storage_root(storage.log_root, "storage.logRoot"); !c) return c;
  // Neither root may equal or contain the other, so containment is tested both ways. Both have
  // passed storage_root by now, which the text comparison needs.
  if (storage.state_root == storage.log_root || lies_inside(storage.state_root, storage.log_root) ||
      lies_inside(storage.log_root, storage.state_root)) {
    return fail_relation("storage.roots");
  }
  if (storage.log_retention_days < 1 || storage.log_retention_days > 365) return fail_field("storage.logRetentionDays");
  const std::string_view outbox = document.results.outbox_path;
  if (const Check c = storage_root(outbox, "results.outboxPath"); !c) return c;
  // The outbox must be apart from both roots in the same way. With the state root "/srv/state",
  // the outbox "/srv/state/outbox" is refused, and so is "/srv".
  for (const std::string_view root : {std::string_view(storage.state_root), std::string_view(storage.log_root)}) {
    if (outbox == root || lies_inside(outbox, root) || lies_inside(root, outbox)) {
      return fail_relation("results.outboxPath");
    }
  }
  if (!is_token(document.results.season_id, 1, 64, is_lower_alnum, is_season_char)) {
    return fail_field("results.seasonId");
  }
  return {};
}

Check validate_safety(bool invited, std::uint8_t max_human_sessions, const CommunitySafety& safety) {
  if (invited && safety.lan_map_transfer) return fail_relation("safety.invitedAlphaMapTransfer");
  // The session limit is written twice in the document, here and in the roster, and the two must
  // be equal.
  if (safety.max_active_sessions != max_human_sessions) return fail_relation("safety.maxActiveSessions");
  const CommunitySafetyLimits& l = safety.limits;
  // The limits are widened to 64 bits so that a single search can find a zero among them. A new
  // limit has to be added to this list, or a zero in it goes unnoticed.
  const std::uint64_t limits[] = {
      l.receive_max_datagrams_per_pump,
      l.receive_max_bytes_per_pump,
      l.receive_max_nanos_per_pump,
      l.receive_poll_buffer_bytes,
      l.safe_datagram_bytes,
      l.max_tracked_endpoints,
      l.global_burst_datagrams,
      l.global_datagrams_per_second,
      l.endpoint_burst_datagrams,
      l.endpoint_datagrams_per_second,
      l.new_endpoint_burst,
      l.new_endpoints_per_second,
      l.endpoint_idle_nanos,
      l.authenticated_session_burst_messages,
      l.authenticated_session_messages_per_second,
      l.reset_response_burst_messages,
      l.reset_responses_per_second,
      l.handshake_configuration_retry_millis,
  };
  if (std::find(std::begin(limits), std::end(limits), 0) != std::end(limits) || safety.max_active_sessions == 0) {
    return fail_field("safety.capacity");
  }
  if (safety.rejection_logging_policy != "power-of-two") return fail_field("safety.rejectionLoggingPolicy");
  if (const Check c = secret_reference(safety.secret_references.join_ticket_key, "safety.secretReferences.joinTicketKey");
      !c) {
    return c;
  }
  // The result of the last check is the result of the whole function.
  return secret_reference(safety.secret_references.worker_credential, "safety.secretReferences.workerCredential");
}

// Runs every check of a document and stops at the first failure, so a document with several faults
// reports just one. The roster is checked before the safety section, which compares its session
// limit with the roster's.
Check validate_document(const CommunityServerConfigDocument& document) {
  if (!is_lower_id(document.revision_id)) return fail_field("revisionId");
  if (const Check c = text(document.administrator_reason, 256, "administratorReason"); !c) return c;
  if (!is_lower_id(document.identity.instance_id)) return fail_field("identity.instanceId");
  if (const Check c = text(document.identity.display_name, 48, "identity.displayName"); !c) return c;
  if (const Check c = validate_gameplay(document); !c) return c;
  const CommunityRoster& roster = document.roster;
  if (roster.players_per_team < 1 || roster.players_per_team > 12) return fail_field("roster.playersPerTeam");
  if (!roster.bot_fill) return fail_relation("roster.botFill");
  // The limit is the seats of both teams: 5 players per team allow up to 10 sessions. The product
  // is computed as int, so it does not wrap in 8 bits.
  if (roster.max_human_sessions < 1 || roster.max_human_sessions > 2 * roster.players_per_team) {
    return fail_relation("roster.maxHumanSessions");
  }
  const bool invited = document.identity.environment == CommunityEnvironment::InvitedAlpha;
  if (const Check c = validate_network(invited, document.network); !c) return c;
  if (const Check c = validate_lifecycle_and_storage(document); !c) return c;
  return validate_safety(invited, roster.max_human_sessions, document.safety);
}

}  // namespace qorv_community_contract::server_config::validation
