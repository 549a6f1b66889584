/*
 * Builds a tree of values from a server configuration and writes it as compact JSON in which equal
 * trees give equal bytes. Each section has a function that fills a fresh object and attaches it to
 * its parent; canonical_tree runs them all and stops at the first failure. The functions may add
 * members in any order, because write_canonical sorts every object by key. Array order is kept,
 * since it is part of the content. Nothing is validated on the way.
 */
#include "qorv_community_contract/server_config/canonical.h"

#include <algorithm>
#include <new>

namespace qorv_community_contract::server_config {
namespace {

using Value = CanonicalValue;

// Runs a writer's body; memory running out while building becomes the
// writer's one failure.
template <typename Body>
CanonicalTreeResult building(Body&& body) {
  // Only std::bad_alloc is turned into an error; other exceptions pass through. The body's side
  // effects are not undone, so a writer attaches its section to the parent as the last step.
  try {
    body();
    return {};
  } catch (const std::bad_alloc&) {
    return std::unexpected(CanonicalTreeError{});
  }
}

// Copies stretches of ordinary bytes in one piece and interrupts them only for escapes. For a"b it
// appends a, then the escaped quotation mark, and the final append adds b. Each character has
// exactly one spelling, which the canonical form depends on.
void write_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t plain = 0;  // start of the run of bytes written as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that bytes from 0x80 up are not mistaken for control characters and UTF-8
    // passes through unchanged.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flushes the pending run before the escape is written; plain then skips the escaped byte, so
    // it is not copied a second time.
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.substr(plain));
  out.push_back('"');
}

void write_number(std::uint64_t value, std::string& out) {
  // The largest 64-bit value, 18446744073709551615, has exactly 20 digits.
  char digits[20];
  std::size_t n = 0;
  // Digits come out lowest first and are then written backwards: 905 is stored as 5, 0, 9. The
  // test stands at the end so that 0 still yields one digit.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out.push_back(digits[--n]);
}

void add_number(Value& object, std::string_view key, std::uint64_t value) {
  object.add(key, Value::unsigned_number(value));
}
void add_text(Value& object, std::string_view key, std::string_view value) { object.add(key, Value::string(value)); }
void add_bool(Value& object, std::string_view key, bool value) { object.add(key, Value::boolean_value(value)); }

}  // namespace

// Appends without looking for a member of the same key, so callers must add each key once. The
// order of calls does not affect the written text.
void CanonicalValue::add(std::string_view key, CanonicalValue value) {
  members.push_back(CanonicalMember{key, std::move(value)});
}

// The pattern of the section functions: fill a local object, then move it into the parent. If
// memory runs out while the fields are added, the parent has not been touched.
CanonicalTreeResult serialize_roster_fields(const CommunityRoster& roster, CanonicalValue& object) {
  return building([&] {
    Value section = Value::object();
    add_bool(section, "botFill", roster.bot_fill);
    add_text(section, "joinPolicy", text(roster.join_policy));
    add_number(section, "maxHumanSessions", roster.max_human_sessions);
    add_number(section, "playersPerTeam", roster.players_per_team);
    object.add("roster", std::move(section));
  });
}

// Adds a single member to an object the caller is still building, unlike the section functions,
// which attach an object of their own.
CanonicalTreeResult serialize_udp_exposure_field(CommunityUdpExposure exposure, CanonicalValue& network) {
  return building([&] { add_text(network, "udpExposure", text(exposure)); });
}

// Built in three steps because the exposure writer reports failure by its return value, which the
// body of building cannot pass on. udpExposure is added after udpPort here but is written before
// it, as "E" sorts before "P".
CanonicalTreeResult serialize_network_fields(const CommunityNetwork& network, CanonicalValue& object) {
  Value section = Value::object();
  const CanonicalTreeResult fields = building([&] {
    add_text(section, "bindAddress", network.bind_address);
    add_text(section, "buildId", network.build_id);
    add_bool(section, "lanDiscovery", network.lan_discovery);
    add_number(section, "protocolVersion", network.protocol_version);
    add_text(section, "publicHost", network.public_host);
    add_number(section, "publicPort", network.public_port);
    add_number(section, "snapshotRate", network.snapshot_rate);
    add_number(section, "tickRate", network.tick_rate);
    add_number(section, "udpPort", network.udp_port);
  });
  // A section with missing fields must not reach the parent, so each step is tested before the
  // next.
  if (!fields) return fields;
  if (const auto exposure = serialize_udp_exposure_field(network.udp_exposure, section); !exposure) return exposure;
  return building([&] { object.add("network", std::move(section)); });
}

CanonicalTreeResult serialize_results_fields(const CommunityResults& results, CanonicalValue& object) {
  return building([&] {
    Value section = Value::object();
    add_text(section, "outboxPath", results.outbox_path);
    add_text(section, "seasonId", results.season_id);
    object.add("results", std::move(section));
  });
}

CanonicalTreeResult serialize_storage_fields(const CommunityStorage& storage, CanonicalValue& object) {
  return building([&] {
    Value section = Value::object();
    add_number(section, "logRetentionDays", storage.log_retention_days);
    add_text(section, "logRoot", storage.log_root);
    add_text(section, "stateRoot", storage.state_root);
    object.add("storage", std::move(section));
  });
}

// The maps stay in configuration order; only the keys inside an entry are sorted when written.
// Reordering the maps therefore changes the canonical text.
CanonicalTreeResult serialize_maps_field(const std::vector<CommunityMap>& maps, CanonicalValue& gameplay) {
  return building([&] {
    Value list = Value::array();
    list.items.reserve(maps.size());
    for (const CommunityMap& map : maps) {
      Value entry = Value::object();
      add_text(entry, "arenaId", map.arena_id);
      add_text(entry, "artifactSha256", map.artifact_sha256);
      add_text(entry, "file", map.file);
      add_text(entry, "gameplaySha256", map.gameplay_sha256);
      add_text(entry, "id", map.id);
      list.items.push_back(std::move(entry));
    }
    gameplay.add("maps", std::move(list));
  });
}

// Filled in the same steps as the network section, with the maps added by their own function
// before the section is attached.
CanonicalTreeResult serialize_gameplay_fields(const CommunityGameplay& gameplay, CanonicalValue& object) {
  Value section = Value::object();
  const CanonicalTreeResult fields = building([&] {
    add_text(section, "contentRoot", gameplay.content_root);
    add_text(section, "initialMapId", gameplay.initial_map_id);
    add_bool(section, "ranked", gameplay.ranked);
    Value rotation = Value::array();
    // The rotation keeps its order and its repeated entries, as both belong to the configuration.
    for (const std::string& entry : gameplay.rotation) rotation.items.push_back(Value::string(entry));
    section.add("rotation", std::move(rotation));
    add_text(section, "rulesetId", gameplay.ruleset_id);
    add_text(section, "rulesetSha256", gameplay.ruleset_sha256);
    add_text(section, "rulesetVersion", gameplay.ruleset_version);
  });
  if (!fields) return fields;
  if (const auto maps = serialize_maps_field(gameplay.maps, section); !maps) return maps;
  return building([&] { object.add("gameplay", std::move(section)); });
}

CanonicalTreeResult serialize_lifecycle_fields(const CommunityLifecycle& lifecycle, CanonicalValue& object) {
  return building([&] {
    Value section = Value::object();
    add_number(section, "intermissionSeconds", lifecycle.intermission_seconds);
    add_number(section, "lobbySeconds", lifecycle.lobby_seconds);
    object.add("lifecycle", std::move(section));
  });
}

// An absent reference leaves out its key instead of writing null. With neither present, the member
// is still added as an empty object, so secretReferences is always there. The values written are
// the configured reference texts; nothing is looked up here.
CanonicalTreeResult serialize_secret_references_field(const CommunitySecretReferences& references,
                                                      CanonicalValue& safety) {
  return building([&] {
    Value section = Value::object();
    if (references.join_ticket_key) add_text(section, "joinTicketKey", *references.join_ticket_key);
    if (references.worker_credential) add_text(section, "workerCredential", *references.worker_credential);
    safety.add("secretReferences", std::move(section));
  });
}

// The limits are flattened: their members stand beside lanMapTransfer and maxActiveSessions in the
// one safety object, with no "limits" level in the output. A new limit must therefore not reuse
// the name of a direct safety member.
CanonicalTreeResult serialize_safety_fields(const CommunitySafety& safety, CanonicalValue& object) {
  Value section = Value::object();
  const CommunitySafetyLimits& l = safety.limits;
  const CanonicalTreeResult fields = building([&] {
    add_number(section, "authenticatedSessionBurstMessages", l.authenticated_session_burst_messages);
    add_number(section, "authenticatedSessionMessagesPerSecond", l.authenticated_session_messages_per_second);
    add_number(section, "endpointBurstDatagrams", l.endpoint_burst_datagrams);
    add_number(section, "endpointDatagramsPerSecond", l.endpoint_datagrams_per_second);
    add_number(section, "endpointIdleNanos", l.endpoint_idle_nanos);
    add_number(section, "globalBurstDatagrams", l.global_burst_datagrams);
    add_number(section, "globalDatagramsPerSecond", l.global_datagrams_per_second);
    add_number(section, "handshakeConfigurationRetryMillis", l.handshake_configuration_retry_millis);
    add_bool(section, "lanMapTransfer", safety.lan_map_transfer);
    add_number(section, "maxActiveSessions", safety.max_active_sessions);
    add_number(section, "maxTrackedEndpoints", l.max_tracked_endpoints);
    add_number(section, "newEndpointBurst", l.new_endpoint_burst);
    add_number(section, "newEndpointsPerSecond", l.new_endpoints_per_second);
    add_number(section, "receiveMaxBytesPerPump", l.receive_max_bytes_per_pump);
    add_number(section, "receiveMaxDatagramsPerPump", l.receive_max_datagrams_per_pump);
    add_number(section, "receiveMaxNanosPerPump", l.receive_max_nanos_per_pump);
    add_number(section, "receivePollBufferBytes", l.receive_poll_buffer_bytes);
    add_text(section, "rejectionLoggingPolicy", safety.rejection_logging_policy);
    add_number(section, "resetResponseBurstMessages", l.reset_response_burst_messages);
    add_number(section, "resetResponsesPerSecond", l.reset_responses_per_second);
    add_number(section, "safeDatagramBytes", l.safe_datagram_bytes);
  });
  if (!fields) return fields;
  if (const auto references = serialize_secret_references_field(safety.secret_references, section); !references) {
    return references;
  }
  return building([&] { object.add("safety", std::move(section)); });
}

// Adds the top-level fields and the identity first, then the sections. On failure only the error
// is returned and the partly built root is dropped, so a caller never sees an incomplete tree.
std::expected<CanonicalValue, CanonicalTreeError> canonical_tree(const CommunityServerConfigDocument& document) {
  Value root = Value::object();
  const CanonicalTreeResult top = building([&] {
    add_text(root, "administratorReason", document.administrator_reason);
    Value identity = Value::object();
    add_text(identity, "displayName", document.identity.display_name);
    add_text(identity, "environment", text(document.identity.environment));
    add_text(identity, "instanceId", document.identity.instance_id);
    root.add("identity", std::move(identity));
    add_text(root, "revisionId", document.revision_id);
    add_number(root, "schemaVersion", document.schema_version);
  });
  if (!top) return std::unexpected(top.error());
  using Writer = CanonicalTreeResult (*)(const CommunityServerConfigDocument&, Value&);
  // The lambdas capture nothing and so convert to plain function pointers, which gives the section
  // functions, each taking a different type, one common signature. A new section needs an entry
  // here to appear in the output.
  static constexpr Writer kSections[] = {
      [](const CommunityServerConfigDocument& d, Value& o) { return serialize_gameplay_fields(d.gameplay, o); },
      [](const CommunityServerConfigDocument& d, Value& o) { return serialize_lifecycle_fields(d.lifecycle, o); },
      [](const CommunityServerConfigDocument& d, Value& o) { return serialize_network_fields(d.network, o); },
      [](const CommunityServerConfigDocument& d, Value& o) { return serialize_results_fields(d.results, o); },
      [](const CommunityServerConfigDocument& d, Value& o) { return serialize_roster_fields(d.roster, o); },
      [](const CommunityServerConfigDocument& d, Value& o) { return serialize_safety_fields(d.safety, o); },
      [](const CommunityServerConfigDocument& d, Value& o) { return serialize_storage_fields(d.storage, o); },
  };
  for (const Writer write : kSections) {
    if (const CanonicalTreeResult section = write(document, root); !section) return std::unexpected(section.error());
  }
  return root;
}

// Appends to the output without clearing it, so the caller decides what stands before. Nested
// values are handled by recursion, as deep as the tree is. No whitespace is written, and running
// out of memory leaves here as an exception, not as a CanonicalTreeError.
void write_canonical(const CanonicalValue& value, std::string& output) {
  switch (value.kind) {
    case Value::Kind::Bool:
      output.append(value.boolean ? "true" : "false");
      return;
    case Value::Kind::Null:
      output.append("null");
      return;
    case Value::Kind::Number:
      write_number(value.number, output);
      return;
    case Value::Kind::String:
      write_string(value.text, output);
      return;
    case Value::Kind::Array:
      output.push_back('[');
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) output.push_back(',');
        write_canonical(value.items[i], output);
      }
      output.push_back(']');
      return;
    case Value::Kind::Object: {
      // Sorts pointers, which leaves the const value as it is and avoids copying whole subtrees.
      // Keys must be distinct: std::sort does not keep the order of equal ones, so duplicates
      // would make the output unpredictable.
      std::vector<const CanonicalMember*> sorted;
      sorted.reserve(value.members.size());
      for (const CanonicalMember& member : value.members) sorted.push_back(&member);
      // std::string_view compares bytes as unsigned values, a prefix first.
      std::sort(sorted.begin(), sorted.end(),
                [](const CanonicalMember* a, const CanonicalMember* b) { return a->key < b->key; });
      output.push_back('{');
      for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0) output.push_back(',');
        write_string(sorted[i]->key, output);
        output.push_back(':');
        write_canonical(sorted[i]->value, output);
      }
      output.push_back('}');
      return;
    }
  }
}

}  // namespace qorv_community_contract::server_config
