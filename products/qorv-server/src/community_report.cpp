/*
 * Turns a checked server configuration and its verified maps into one JSON text, and also formats
 * a few log lines and failure reasons. Both public report functions fill a ReportRun and pass it
 * to build_report, which takes the redacted configuration from report_config, assembles a single
 * value tree and hands it to canonical_json. The tree's strings are borrowed from the
 * configuration, the maps, the run and a local deque, so all of these must outlive the
 * serialization; the returned text owns its bytes. Allocation failures while a report is built
 * come back as the Serialization error.
 */
#include "qorv_server/community_report.h"

#include <array>
#include <deque>
#include <new>
#include <optional>

#include "qorv_host_api/product_host.h"
#include "veva_varu/utf8.h"

namespace qorv_server::community_report {

namespace server_config = qorv_community_contract::server_config;
using Value = server_config::CanonicalValue;

std::string_view message(CommunityReportError error) {
  switch (error) {
    case CommunityReportError::Serialization: return "Community report serialization failed";
    case CommunityReportError::SecretReferencesMissing: return "Community report secret references are missing";
  }
  // Reached when the value matches no case above, for example one cast from an integer.
  return "Community report failed";
}

void write_canonical(const Value& value, std::string& output) { server_config::write_canonical(value, output); }

std::expected<std::string, CommunityReportError> canonical_json(const Value& value) {
  try {
    std::string text;
    // The qualified name keeps argument-dependent lookup out; it could also find the server_config
    // function of the same name and make the call ambiguous.
    community_report::write_canonical(value, text);
    // The borrowed strings are not checked one by one while the tree is built, so the finished
    // text is tested as a whole, and one malformed string fails the entire report.
    if (!veva_varu::utf8::is_valid(text)) return std::unexpected(CommunityReportError::Serialization);
    return text;
  } catch (const std::bad_alloc&) {
    return std::unexpected(CommunityReportError::Serialization);
  }
}

std::string hex_digest(const veva_varu::sha256::Digest& digest) { return veva_varu::sha256::to_hex(digest); }

namespace {

// The member `key` of an object, or null.
Value* member(Value& object, std::string_view key) {
  if (object.kind != Value::Kind::Object) return nullptr;
  // The first member with a matching key wins. The pointer reaches into the object itself, so do
  // not use it after adding members to that object.
  for (auto& m : object.members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

// The configuration as the report shows it: identity rebuilt, every secret
// reference's value redacted. The tree borrows the document's texts.
std::expected<Value, CommunityReportError> report_config(const server_config::CommunityServerConfigDocument& document) {
  using server_config::CommunityEnvironment;
  Value config = Value::object();
  config.add("schemaVersion", Value::unsigned_number(document.schema_version));
  config.add("revisionId", Value::string(document.revision_id));
  config.add("administratorReason", Value::string(document.administrator_reason));
  Value identity = Value::object();
  identity.add("instanceId", Value::string(document.identity.instance_id));
  // Any environment other than InvitedAlpha is reported as private-lan, so a new enumerator needs
  // its own branch here.
  identity.add("environment", Value::string(document.identity.environment == CommunityEnvironment::InvitedAlpha
                                                ? "invited-alpha"
                                                : "private-lan"));
  identity.add("displayName", Value::string(document.identity.display_name));
  config.add("identity", std::move(identity));
  // Braced initializers are evaluated left to right, so the sections receive config in the order
  // written here. All seven calls run before the first result is examined.
  const server_config::CanonicalTreeResult sections[] = {
      server_config::serialize_gameplay_fields(document.gameplay, config),
      server_config::serialize_roster_fields(document.roster, config),
      server_config::serialize_network_fields(document.network, config),
      server_config::serialize_lifecycle_fields(document.lifecycle, config),
      server_config::serialize_storage_fields(document.storage, config),
      server_config::serialize_results_fields(document.results, config),
      server_config::serialize_safety_fields(document.safety, config),
  };
  for (const auto& section : sections) {
    if (!section) return std::unexpected(CommunityReportError::Serialization);
  }
  // Redaction works on the tree after the safety section has been serialized into it, so it has to
  // stay below the section calls.
  Value* safety = member(config, "safety");
  Value* references = safety != nullptr ? member(*safety, "secretReferences") : nullptr;
  // Without an object to redact the report is refused, rather than returned with references that
  // may have been left in some other shape.
  if (references == nullptr || references->kind != Value::Kind::Object) {
    return std::unexpected(CommunityReportError::SecretReferencesMissing);
  }
  // Keys stay and values are replaced whatever their kind, so the report shows which references
  // exist but not what they say.
  for (auto& reference : references->members) reference.value = Value::string(kRedactedReference);
  return config;
}

// How the server came to report: validating only, or started with or
// without a sealed package.
struct ReportRun {
  // The defaults describe a validation run, which is why validation_report can pass ReportRun{}
  // unchanged.
  bool validation_only = true;
  // Presence alone drives exactPackage in the report; when empty, the catalogue digest is written
  // as null.
  std::optional<std::string> package_digest;         // hexadecimal
  std::optional<std::string> admission_fingerprint;  // hexadecimal; a started server only
};

std::expected<std::string, CommunityReportError> build_report(
    const server_config::DecodedCommunityServerConfig& configuration,
    const community_maps::VerifiedCommunityServerMaps& maps, const ReportRun& run) {
  const auto& document = configuration.document;
  auto config = report_config(document);
  if (!config) return std::unexpected(config.error());

  std::deque<std::string> owned;  // hex texts the tree borrows; a deque never moves them
  Value verified = Value::array();
  for (const auto& map : maps.maps) {
    Value entry = Value::object();
    entry.add("mapId", Value::string(map.id));
    // A fixed constant stands in the path's place, the same for each map, so the report does not
    // reveal where the map was loaded from.
    entry.add("resolvedPath", Value::string(kLogicalResource));
    entry.add("arenaId", Value::string(map.arena_id));
    entry.add("gameplaySha256", Value::string(owned.emplace_back(hex_digest(map.gameplay_sha256))));
    entry.add("artifactSha256", Value::string(owned.emplace_back(hex_digest(map.artifact_sha256))));
    verified.items.push_back(std::move(entry));
  }

  Value report = Value::object();
  report.add("validationOnly", Value::boolean_value(run.validation_only));
  report.add("exactPackage", Value::boolean_value(run.package_digest.has_value()));
  // This key is present in both kinds of run, as null when there is no package, while
  // admissionFingerprint below is left out entirely when it is not set.
  report.add("packageCatalogueSha256",
             run.package_digest ? Value::string(*run.package_digest) : Value::null_value());
  if (run.admission_fingerprint) report.add("admissionFingerprint", Value::string(*run.admission_fingerprint));
  report.add("schemaVersion", Value::unsigned_number(document.schema_version));
  report.add("revisionId", Value::string(document.revision_id));
  report.add("fingerprint", Value::string(owned.emplace_back(hex_digest(configuration.fingerprint))));
  report.add("config", std::move(*config));
  report.add("verifiedMaps", std::move(verified));
  return canonical_json(report);
}

}  // namespace

std::expected<std::string, CommunityReportError> validation_report(
    const server_config::DecodedCommunityServerConfig& configuration,
    const community_maps::VerifiedCommunityServerMaps& maps) {
  // canonical_json catches its own allocation failures; this handler covers the ones raised
  // earlier, while build_report assembles the tree.
  try {
    return build_report(configuration, maps, ReportRun{});
  } catch (const std::bad_alloc&) {
    return std::unexpected(CommunityReportError::Serialization);
  }
}

// Reports a started server. A null package_digest means that it runs without a sealed package; the
// digests are copied into the run as hexadecimal text, which lives until build_report has
// returned.
std::expected<std::string, CommunityReportError> active_report(
    const server_config::DecodedCommunityServerConfig& configuration,
    const community_maps::VerifiedCommunityServerMaps& maps,
    const qorv_community_contract::package_catalogue::CommunityPackageCatalogueDigest* package_digest,
    const veva_varu::sha256::Digest& admission_fingerprint) {
  try {
    ReportRun run{.validation_only = false,
                  .package_digest = std::nullopt,
                  .admission_fingerprint = hex_digest(admission_fingerprint)};
    if (package_digest != nullptr) run.package_digest = package_digest->to_hex();
    return build_report(configuration, maps, run);
  } catch (const std::bad_alloc&) {
    return std::unexpected(CommunityReportError::Serialization);
  }
}

std::expected<void, qorv_host_api::HostLogWriteError> write_info(qorv_host_api::LogSink& log,
                                                                 std::string_view message) {
  return qorv_host_api::log(log, qorv_host_api::kLogInfo, kCategory, message);
}

std::string local_arena_line(const qorv_arena_data::PreparedArena& arena) {
  return "[arena] loaded " + arena.arena_id + ": gameplaySha256=" + hex_digest(arena.source_gameplay_sha256) +
         " terrain=" + std::to_string(arena.terrain_vertex_count) + "v/" +
         std::to_string(arena.terrain_index_count) + "t owner=logic";
}

std::expected<void, qorv_host_api::HostLogWriteError> write_local_arena_report(
    qorv_host_api::LogSink& log, const qorv_arena_data::PreparedArena& arena) {
  return write_info(log, local_arena_line(arena));
}

// Reduces free text to a short ASCII token: only the first line is used, and each character
// outside letters, digits and - . / : _ becomes a dash. For example "bad key: x", a line break and
// more text gives "bad-key:-x", provided the limit allows that many characters.
std::string sanitized_reason(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::string reason;
  std::size_t at = 0;
  for (std::size_t characters = 0; at < line.size() && characters < kMaxReasonCharacters; ++characters) {
    const auto decoded = veva_varu::utf8::decode(line, at);
    // A multi-byte character is consumed whole and yields one dash, while an undecodable byte is
    // stepped over alone. The step is thus at least one byte, and the output grows by exactly one
    // byte per turn, which keeps it within kMaxReasonCharacters.
    const std::size_t length = decoded ? decoded->length : 1;
    const char c = line[at];
    const bool kept = length == 1 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                      c == '-' || c == '.' || c == '/' || c == ':' || c == '_');
    reason.push_back(kept ? c : '-');
    at += length;
  }
  // Empty input, or input that starts with a line break, gives the fallback. A line of spaces does
  // not, as it has already become dashes.
  return reason.empty() ? std::string("validation-failed") : reason;
}

}  // namespace qorv_server::community_report
