/*
 * Decodes the bytes of a community server configuration into a validated document and a SHA-256
 * fingerprint of its canonical form. The stages run in a fixed order: strict reading, schema
 * version, validation, sorting of the maps, canonical bytes, digest; the first one that fails
 * decides the error. The read functions take fields by position from records whose slots follow
 * the key arrays below. They share one reader that remembers a failure, so their results mean
 * nothing until that reader has been checked at the end.
 */
#include "qorv_community_contract/server_config/codec.h"

#include <algorithm>
#include <array>
#include <new>

#include "qorv_community_contract/server_config/canonical.h"
#include "qorv_community_contract/server_config/validation.h"
#include "strict_record_reader.h"

namespace qorv_community_contract::server_config {
namespace {

using detail::Field;
using detail::NullValue;
using detail::Record;
using detail::StrictReader;
using Error = CommunityServerConfigError;
using Kind = CommunityServerConfigErrorKind;

// The keys of each record in document order.
constexpr std::array<std::string_view, 11> kDocumentKeys = {
    "schemaVersion", "revisionId", "administratorReason", "identity", "gameplay", "roster",
    "network",       "lifecycle",  "storage",             "results",  "safety"};
// A key's position is the index that the matching read function passes to at(), and also the
// element's place when a record arrives as an array. Reordering keys therefore changes the
// accepted input as well as the indexes in the code.
constexpr std::array<std::string_view, 3> kIdentityKeys = {"instanceId", "environment", "displayName"};
constexpr std::array<std::string_view, 8> kGameplayKeys = {"ranked",      "rulesetId", "rulesetVersion",
                                                           "rulesetSha256", "contentRoot", "maps",
                                                           "rotation",    "initialMapId"};
constexpr std::array<std::string_view, 5> kMapKeys = {"id", "file", "arenaId", "gameplaySha256", "artifactSha256"};
constexpr std::array<std::string_view, 4> kRosterKeys = {"playersPerTeam", "botFill", "joinPolicy",
                                                         "maxHumanSessions"};
constexpr std::array<std::string_view, 10> kNetworkKeys = {
    "bindAddress", "udpPort", "publicHost", "publicPort",   "udpExposure",
    "protocolVersion", "buildId", "tickRate", "snapshotRate", "lanDiscovery"};
constexpr std::array<std::string_view, 2> kLifecycleKeys = {"lobbySeconds", "intermissionSeconds"};
constexpr std::array<std::string_view, 3> kStorageKeys = {"stateRoot", "logRoot", "logRetentionDays"};
constexpr std::array<std::string_view, 2> kResultsKeys = {"outboxPath", "seasonId"};
// Slots 2 to 19 are the numeric limits, 20 is the policy text and 21 is the nested record of
// secret locators. A key inserted in the middle shifts every later index in read_safety.
constexpr std::array<std::string_view, 22> kSafetyKeys = {
    "lanMapTransfer",
    "maxActiveSessions",
    "receiveMaxDatagramsPerPump",
    "receiveMaxBytesPerPump",
    "receiveMaxNanosPerPump",
    "receivePollBufferBytes",
    "safeDatagramBytes",
    "maxTrackedEndpoints",
    "globalBurstDatagrams",
    "globalDatagramsPerSecond",
    "endpointBurstDatagrams",
    "endpointDatagramsPerSecond",
    "newEndpointBurst",
    "newEndpointsPerSecond",
    "endpointIdleNanos",
    "authenticatedSessionBurstMessages",
    "authenticatedSessionMessagesPerSecond",
    "resetResponseBurstMessages",
    "resetResponsesPerSecond",
    "handshakeConfigurationRetryMillis",
    "rejectionLoggingPolicy",
    "secretReferences"};
// Both keys are optional, unlike those of the other records, because read_safety asks for zero
// required keys.
constexpr std::array<std::string_view, 2> kSecretReferenceKeys = {"joinTicketKey", "workerCredential"};

// The index of the matching text is cast straight to the enum, so the order here must agree with
// the enumerators' values: "invited-alpha" becomes the value 1.
constexpr std::array<std::string_view, 2> kEnvironmentTexts = {"private-lan", "invited-alpha"};
constexpr std::array<std::string_view, 1> kJoinPolicyTexts = {"replace-bot"};
constexpr std::array<std::string_view, 2> kUdpExposureTexts = {"non-public", "public"};

// If the record is refused, the reads still run and yield empty strings and index 0. The returned
// value looks like a real identity then, so only the reader's state tells the two apart.
CommunityIdentity read_identity(StrictReader& reader, Field field) {
  const Record r = reader.record(field, kIdentityKeys);
  CommunityIdentity out;
  out.instance_id = reader.text(r.at(0));
  out.environment = static_cast<CommunityEnvironment>(reader.enumeration(r.at(1), kEnvironmentTexts));
  out.display_name = reader.text(r.at(2));
  return out;
}

// The digests are taken as plain text here; their length and hex form are checked later, by
// validate_gameplay.
CommunityMap read_map(StrictReader& reader, Field field) {
  const Record r = reader.record(field, kMapKeys);
  CommunityMap out;
  out.id = reader.text(r.at(0));
  out.file = reader.text(r.at(1));
  out.arena_id = reader.text(r.at(2));
  out.gameplay_sha256 = reader.text(r.at(3));
  out.artifact_sha256 = reader.text(r.at(4));
  return out;
}

CommunityGameplay read_gameplay(StrictReader& reader, Field field) {
  const Record r = reader.record(field, kGameplayKeys);
  CommunityGameplay out;
  out.ranked = reader.boolean(r.at(0));
  out.ruleset_id = reader.text(r.at(1));
  out.ruleset_version = reader.text(r.at(2));
  out.ruleset_sha256 = reader.text(r.at(3));
  out.content_root = reader.text(r.at(4));
  const detail::List maps = reader.list(r.at(5));
  // Stopping at the first failure avoids filling the vector with empty maps, since later reads on
  // a failed reader give nothing useful.
  for (std::size_t i = 0; i < maps.size() && reader.ok(); ++i) out.maps.push_back(read_map(reader, maps.at(i)));
  const detail::List rotation = reader.list(r.at(6));
  // The rotation keeps its document order; only the maps are sorted later, in decode_checked.
  for (std::size_t i = 0; i < rotation.size() && reader.ok(); ++i) out.rotation.push_back(reader.text(rotation.at(i)));
  out.initial_map_id = reader.text(r.at(7));
  return out;
}

CommunityRoster read_roster(StrictReader& reader, Field field) {
  const Record r = reader.record(field, kRosterKeys);
  CommunityRoster out;
  out.players_per_team = reader.unsigned_of<std::uint8_t>(r.at(0));
  out.bot_fill = reader.boolean(r.at(1));
  out.join_policy = static_cast<CommunityJoinPolicy>(reader.enumeration(r.at(2), kJoinPolicyTexts));
  out.max_human_sessions = reader.unsigned_of<std::uint8_t>(r.at(3));
  return out;
}

CommunityNetwork read_network(StrictReader& reader, Field field) {
  const Record r = reader.record(field, kNetworkKeys);
  CommunityNetwork out;
  out.bind_address = reader.text(r.at(0));
  out.udp_port = reader.unsigned_of<std::uint16_t>(r.at(1));
  out.public_host = reader.text(r.at(2));
  out.public_port = reader.unsigned_of<std::uint16_t>(r.at(3));
  out.udp_exposure = static_cast<CommunityUdpExposure>(reader.enumeration(r.at(4), kUdpExposureTexts));
  out.protocol_version = reader.unsigned_of<std::uint32_t>(r.at(5));
  out.build_id = reader.text(r.at(6));
  out.tick_rate = reader.unsigned_of<std::uint32_t>(r.at(7));
  out.snapshot_rate = reader.unsigned_of<std::uint32_t>(r.at(8));
  out.lan_discovery = reader.boolean(r.at(9));
  return out;
}

CommunityLifecycle read_lifecycle(StrictReader& reader, Field field) {
  const Record r = reader.record(field, kLifecycleKeys);
  return {.lobby_seconds = reader.unsigned_of<std::uint32_t>(r.at(0)),
          .intermission_seconds = reader.unsigned_of<std::uint32_t>(r.at(1))};
}

CommunityStorage read_storage(StrictReader& reader, Field field) {
  const Record r = reader.record(field, kStorageKeys);
  CommunityStorage out;
  out.state_root = reader.text(r.at(0));
  out.log_root = reader.text(r.at(1));
  out.log_retention_days = reader.unsigned_of<std::uint16_t>(r.at(2));
  return out;
}

CommunityResults read_results(StrictReader& reader, Field field) {
  const Record r = reader.record(field, kResultsKeys);
  CommunityResults out;
  out.outbox_path = reader.text(r.at(0));
  out.season_id = reader.text(r.at(1));
  return out;
}

CommunitySafety read_safety(StrictReader& reader, Field field) {
  const Record r = reader.record(field, kSafetyKeys);
  CommunitySafety out;
  out.lan_map_transfer = reader.boolean(r.at(0));
  out.max_active_sessions = reader.unsigned_of<std::uint8_t>(r.at(1));
  CommunitySafetyLimits& l = out.limits;
  // Reads one slot as a 32-bit limit. It holds the reader and the record by reference, so it must
  // not be used beyond this function.
  const auto u32 = [&](std::size_t index) { return reader.unsigned_of<std::uint32_t>(r.at(index)); };
  l.receive_max_datagrams_per_pump = u32(2);
  l.receive_max_bytes_per_pump = u32(3);
  // The two nanosecond limits are read as 64 bits: a 32-bit count of nanoseconds would end at
  // about 4.29 seconds.
  l.receive_max_nanos_per_pump = reader.unsigned_of<std::uint64_t>(r.at(4));
  l.receive_poll_buffer_bytes = u32(5);
  l.safe_datagram_bytes = u32(6);
  l.max_tracked_endpoints = u32(7);
  l.global_burst_datagrams = u32(8);
  l.global_datagrams_per_second = u32(9);
  l.endpoint_burst_datagrams = u32(10);
  l.endpoint_datagrams_per_second = u32(11);
  l.new_endpoint_burst = u32(12);
  l.new_endpoints_per_second = u32(13);
  l.endpoint_idle_nanos = reader.unsigned_of<std::uint64_t>(r.at(14));
  l.authenticated_session_burst_messages = u32(15);
  l.authenticated_session_messages_per_second = u32(16);
  l.reset_response_burst_messages = u32(17);
  l.reset_responses_per_second = u32(18);
  l.handshake_configuration_retry_millis = u32(19);
  out.rejection_logging_policy = reader.text(r.at(20));
  // Both locators may be absent (a key not given, or left out at the end of
  // the array form); a given one is a string, never null.
  const Record references = reader.record(r.at(21), kSecretReferenceKeys, 0);
  // An absent slot gives an empty optional and leaves the reader ok, while an explicit null goes
  // on to the string read and fails the whole document.
  out.secret_references.join_ticket_key = reader.optional_text(references.at(0), NullValue::Refused);
  out.secret_references.worker_credential = reader.optional_text(references.at(1), NullValue::Refused);
  return out;
}

// The document by the reading rules; nothing when any rule is broken.
std::optional<CommunityServerConfigDocument> read_document(std::string_view bytes) {
  StrictReader reader(bytes);
  const Record r = reader.record(reader.root(), kDocumentKeys);
  CommunityServerConfigDocument out;
  out.schema_version = reader.unsigned_of<std::uint32_t>(r.at(0));
  out.revision_id = reader.text(r.at(1));
  out.administrator_reason = reader.text(r.at(2));
  out.identity = read_identity(reader, r.at(3));
  out.gameplay = read_gameplay(reader, r.at(4));
  out.roster = read_roster(reader, r.at(5));
  out.network = read_network(reader, r.at(6));
  out.lifecycle = read_lifecycle(reader, r.at(7));
  out.storage = read_storage(reader, r.at(8));
  out.results = read_results(reader, r.at(9));
  out.safety = read_safety(reader, r.at(10));
  // This one check covers all the reads above, because the reader's failure is not reset. A
  // half-filled document is dropped here and does not reach validation. The text fields were
  // copied into strings, so the result does not depend on the reader, which ends with this
  // function.
  if (!reader.ok()) return std::nullopt;
  return out;
}

// Runs the stages after the size check. Memory failures may leave this function as bad_alloc;
// decode turns them into an error value.
std::expected<DecodedCommunityServerConfig, Error> decode_checked(std::string_view bytes) {
  auto document = read_document(bytes);
  if (!document) return std::unexpected(Error::of(Kind::Malformed));
  // The version is judged only after the whole document has been read by the current key set. A
  // document with version 2 and the same shape is reported as unsupported, but one with version 2
  // and an unknown key is malformed.
  if (document->schema_version != 1) return std::unexpected(Error::of(Kind::UnsupportedVersion));
  if (const auto valid = validation::validate_document(*document); !valid) return std::unexpected(valid.error());
  // Ids are unique by now, so the order is total.
  std::sort(document->gameplay.maps.begin(), document->gameplay.maps.end(),
            [](const CommunityMap& a, const CommunityMap& b) { return a.id < b.id; });
  // Sorting has to come first: maps given as "b", "a" and as "a", "b" then produce the same
  // canonical bytes and the same fingerprint. The input size only serves as a guess for the
  // output's capacity.
  const auto canonical = canonical_bytes(*document, bytes.size());
  if (!canonical) return std::unexpected(canonical.error());
  // The document can be moved away here because the digest is taken from the finished canonical
  // string, not from the document.
  return DecodedCommunityServerConfig{.document = std::move(*document),
                                      .fingerprint = veva_varu::sha256::digest(*canonical)};
}

}  // namespace

// Builds the value tree of the document and writes it out as text. The reserve size is a hint and
// does not limit the output. The two handlers cover reserving and writing; a bad_alloc thrown
// while the tree is built passes to the caller, and decode handles it.
std::expected<std::string, Error> canonical_bytes(const CommunityServerConfigDocument& document, std::size_t reserve) {
  const auto tree = canonical_tree(document);
  if (!tree) return std::unexpected(Error::of(Kind::Canonicalization));
  std::string output;
  try {
    output.reserve(reserve);
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error::of(Kind::Allocation));
  }
  try {
    write_canonical(*tree, output);
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error::of(Kind::Allocation));
  }
  return output;
}

std::expected<DecodedCommunityServerConfig, Error> CommunityServerConfigCodec::decode(std::string_view bytes) {
  // The size is bounded before parsing starts, so parsing work and memory depend on at most
  // kMaxDocumentBytes of input. A document of exactly that size is still accepted.
  if (bytes.empty() || bytes.size() > kMaxDocumentBytes) return std::unexpected(Error::of(Kind::Malformed));
  try {
    return decode_checked(bytes);
  } catch (const std::bad_alloc&) {
    // Reading the document or its value tree ran out of memory.
    return std::unexpected(Error::of(Kind::Allocation));
  }
}

}  // namespace qorv_community_contract::server_config
