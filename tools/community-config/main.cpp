// community-config check FILE
// community-config url TEXT
// community-config config FILE | canonical FILE | catalogue FILE | claims FILE
// check reads a community client configuration with the desktop client's own
// reader and prints the reader's result name: "ok" (exit 0), or
// "invalid-json", "unsupported-schema", "invalid-base-url", "too-large"
// (exit 1), or "not-found", "io-error" (exit 2, with the reading problem on
// standard error). url prints "ok" when TEXT is acceptable as an explicit base
// URL (https, or http to a loopback host), else "invalid" and exits 1.
//
// The server's community documents, read with the server's own decoders:
//   config     a server configuration: "ok fingerprint=<64 hex> shipped=yes",
//              or "... shipped=no path=<first pinned path that differs>";
//   canonical  a server configuration's canonical bytes, nothing else;
//   catalogue  a package map catalogue: "ok sha256=<64 hex> maps=<n>";
//   claims     join-ticket claims: "ok ticketId=<id> partySize=<n>".
//   map        one runtime arena file: what a configuration and a catalogue
//              name of it, "arenaId=<id> gameplaySha256=<hex>
//              artifactSha256=<hex of the file> schemaVersion=<n>
//              compilerVersion=<v> generatorVersion=<v> rulesetVersion=<v>"
//              ("-" for a version the arena lacks);
//   report     CONFIG [--package CATALOGUE MAP-ROOT]: decodes the
//              configuration (and the catalogue, checking membership), admits
//              its maps as the server does, and prints
//              "[community-config-resolved] <validation report>". Maps are
//              read from the configuration's content root joined with each
//              file (relative to the working directory), or with a package
//              from MAP-ROOT joined with each file. A refusal at any step is
//              "community-config: invalid reason=<reason>" (the server's
//              sanitised reason) on standard error and exit 1.
//   example    REPOSITORY OUTPUT: writes the default community content of
//              a private-LAN server over the arenas in REPOSITORY/assets/maps
//              (every *.runtime-arena.json but the visual fixtures' arena, in
//              file-name order) into OUTPUT:
//              private-lan.community-server.json (6 pilots a team, 12
//              sessions, the maps under "../maps", rift-crucible in play,
//              storage under /var/lib/vortanis, every value this build
//              ships) and MapCatalogue.json (the same files as a sealed
//              package's catalogue), and invited-alpha.community-server.json
//              (the same server as an invited alpha: no LAN discovery, the
//              join-ticket key read from VORTANIS_JOIN_TICKET_KEY). Each is
//              decoded and checked as the server would before they are
//              written. Prints "wrote <path>" per file. The checked-in copy
//              is assets/community.
// A refused document is one line on standard error and exit 1:
// "community-config: error: <display text>" for a configuration,
// "community-config: error kind=<kind> path=<path or ->" for a catalogue,
// "community-config: error kind=<kind> claim=<key or ->" for claims.
#include <algorithm>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <vector>
#include <string>
#include <string_view>

#include "qorv_community_contract/join_ticket.h"
#include "qorv_community_contract/package_catalogue/codec.h"
#include "qorv_community_contract/server_config/codec.h"
#include "qorv_native/community_client_config.h"
#include "qorv_server/community_config.h"
#include "qorv_server/community_maps.h"
#include "qorv_server/community_package.h"
#include "qorv_server/community_report.h"
#include "qorv_server/community_security.h"
#include "qorv_host_api/product_host.h"
#include "qorv_tool/tool_io.h"
#include "veva_varu/sha256.h"

namespace {

namespace community = qorv_native::community;

constexpr std::string_view kTool = "community-config";
constexpr std::string_view kSynopsis =
    "community-config check FILE | url TEXT | config FILE | canonical FILE | catalogue FILE | claims FILE | "
    "map ARENA.json | report CONFIG [--package CATALOGUE MAP-ROOT] | example REPOSITORY OUTPUT";
namespace server_config = qorv_community_contract::server_config;
namespace package_catalogue = qorv_community_contract::package_catalogue;
namespace join_ticket = qorv_community_contract::join_ticket;

int print(int code, int status) {
  std::printf("%s\n", communityClientConfigResultName(code));
  return status;
}

int check(const char* path) {
  const auto text = qorv_tool::read_bounded_text(path, community::kMaxConfigBytes);
  if (!text) {
    switch (text.error().kind) {
      case qorv_tool::ReadErrorKind::Missing: print(community::kConfigNotFound, 0); break;
      case qorv_tool::ReadErrorKind::TooLarge: print(community::kConfigTooLarge, 0); break;
      default: print(community::kConfigIoError, 0); break;
    }
    return qorv_tool::report(kTool, text.error());
  }
  community::CommunityClientConfig config;
  const int result = communityClientConfigParse(text->data(), text->size(), &config);
  return print(result, result == community::kConfigOk ? qorv_tool::kExitOk : qorv_tool::kExitRefused);
}

// "-" for an empty path or claim.
std::string or_dash(std::string_view text) { return text.empty() ? "-" : std::string(text); }

// Decodes a server configuration file; a refusal is reported and ends the
// tool with `status`.
std::expected<server_config::DecodedCommunityServerConfig, int> decode_config(const char* path) {
  const auto bytes = qorv_tool::read_bounded_text(path, server_config::CommunityServerConfigCodec::kMaxDocumentBytes);
  if (!bytes) return std::unexpected(qorv_tool::report(kTool, bytes.error()));
  auto decoded = server_config::CommunityServerConfigCodec::decode(*bytes);
  if (!decoded) {
    return std::unexpected(
        qorv_tool::fail(kTool, "error: " + server_config::message(decoded.error()), qorv_tool::kExitRefused));
  }
  return std::move(*decoded);
}

int config(const char* path) {
  const auto decoded = decode_config(path);
  if (!decoded) return decoded.error();
  const auto shipped = qorv_server::community_config::CommunityServerShippingPolicy::validate(*decoded);
  std::printf("ok fingerprint=%s shipped=%s\n", veva_varu::sha256::to_hex(decoded->fingerprint).c_str(),
              shipped ? "yes" : ("no path=" + std::string(shipped.error().path)).c_str());
  return qorv_tool::kExitOk;
}

int canonical(const char* path) {
  const auto decoded = decode_config(path);
  if (!decoded) return decoded.error();
  const auto bytes = server_config::canonical_bytes(decoded->document, 0);
  if (!bytes) return qorv_tool::fail(kTool, "error: " + server_config::message(bytes.error()), qorv_tool::kExitRefused);
  std::fwrite(bytes->data(), 1, bytes->size(), stdout);
  return qorv_tool::kExitOk;
}

int catalogue(const char* path) {
  using Codec = package_catalogue::CommunityPackageCatalogueCodec;
  const auto bytes = qorv_tool::read_bounded_text(path, Codec::kMaxDocumentBytes);
  if (!bytes) return qorv_tool::report(kTool, bytes.error());
  const auto decoded = Codec::decode(*bytes);
  if (!decoded) {
    return qorv_tool::fail(kTool,
                           "error kind=" + std::string(package_catalogue::kind_name(decoded.error().kind)) +
                               " path=" + or_dash(decoded.error().path),
                           qorv_tool::kExitRefused);
  }
  std::printf("ok sha256=%s maps=%zu\n", decoded->digest.to_hex().c_str(), decoded->document.maps.size());
  return qorv_tool::kExitOk;
}

int claims(const char* path) {
  using Codec = join_ticket::JoinTicketClaimsCodec;
  const auto bytes = qorv_tool::read_bounded_text(path, Codec::kMaxPayloadBytes);
  if (!bytes) return qorv_tool::report(kTool, bytes.error());
  const auto decoded = Codec::decode(*bytes);
  if (!decoded) {
    return qorv_tool::fail(kTool,
                           "error kind=" + std::string(join_ticket::kind_name(decoded.error().kind)) +
                               " claim=" + or_dash(decoded.error().claim),
                           qorv_tool::kExitRefused);
  }
  const std::string ticket(decoded->ticket_id.as_str());
  std::printf("ok ticketId=%s partySize=%u\n", ticket.c_str(), static_cast<unsigned>(decoded->party_size));
  return qorv_tool::kExitOk;
}

namespace community_maps = qorv_server::community_maps;
namespace community_report = qorv_server::community_report;

// An arena version, or "-" when the arena has none.
std::string version_or_dash(const std::optional<std::string>& text) {
  return text ? or_dash(std::string_view(*text)) : "-";
}

int map(const char* path) {
  const auto bytes = qorv_tool::read_bounded_text(path, community_maps::kMaxMapBytes);
  if (!bytes) return qorv_tool::report(kTool, bytes.error());
  const auto arena = qorv_arena_data::arena::prepare(*bytes);
  if (!arena) {
    return qorv_tool::fail(kTool, "error: Community arena is invalid: " + std::string(arena.error().message),
                           qorv_tool::kExitRefused);
  }
  const auto& versions = arena->data.artifact;
  std::printf("arenaId=%s gameplaySha256=%s artifactSha256=%s schemaVersion=%u compilerVersion=%s "
              "generatorVersion=%s rulesetVersion=%s\n",
              arena->arena_id.c_str(), veva_varu::sha256::to_hex(arena->source_gameplay_sha256).c_str(),
              veva_varu::sha256::to_hex(veva_varu::sha256::digest(*bytes)).c_str(),
              static_cast<unsigned>(arena->schema_version), or_dash(std::string_view(versions.compiler_version)).c_str(),
              version_or_dash(versions.generator_version).c_str(), version_or_dash(versions.ruleset_version).c_str());
  return qorv_tool::kExitOk;
}

// The maps of a report, read from files: a configured map (kind 3) at its
// locator relative to the working directory, a package member (kind 4) below
// the map root. Every other kind is absent.
class FileResources final : public qorv_host_api::LogicalResourceSource {
 public:
  explicit FileResources(std::string map_root) : map_root_(std::move(map_root)) {}

  std::expected<std::optional<qorv_host_api::ResourceReadGrant>, qorv_host_api::HostResourceError> grant_resource(
      const qorv_host_api::HostResourceRequest&) override {
    return std::optional<qorv_host_api::ResourceReadGrant>{};
  }

  std::expected<qorv_host_api::ResourceRead, qorv_host_api::HostResourceError> read_resource(
      const qorv_host_api::HostResourceRequest& request, veva_varu::BoundedVec<std::uint8_t>& buffer) override {
    using qorv_host_api::HostResourceError;
    buffer.clear();
    if (!request.locator) return qorv_host_api::ResourceRead::Absent;
    std::string path(request.locator->as_str());
    if (request.kind == community_maps::kPackageMemberResource) {
      path = map_root_ + "/" + path;
    } else if (request.kind != community_maps::kConfiguredMapResource) {
      return qorv_host_api::ResourceRead::Absent;
    }
    const auto bytes = qorv_tool::read_bounded(path, buffer.capacity());
    if (!bytes) {
      switch (bytes.error().kind) {
        case qorv_tool::ReadErrorKind::Missing: return qorv_host_api::ResourceRead::Absent;
        case qorv_tool::ReadErrorKind::TooLarge:
          return std::unexpected(
              HostResourceError{HostResourceError::Kind::Capacity, buffer.capacity(), buffer.capacity() + 1, 0});
        default: return std::unexpected(HostResourceError{HostResourceError::Kind::HostRejected, 0, 0, 2});
      }
    }
    for (const std::uint8_t byte : *bytes) (void)buffer.push(byte);
    return qorv_host_api::ResourceRead::Read;
  }

 private:
  std::string map_root_;
};

int invalid(std::string_view reason) {
  return qorv_tool::fail(kTool, "invalid reason=" + community_report::sanitized_reason(reason),
                         qorv_tool::kExitRefused);
}

int report(const char* config_path, const char* catalogue_path, const char* map_root) {
  const auto config_bytes =
      qorv_tool::read_bounded_text(config_path, server_config::CommunityServerConfigCodec::kMaxDocumentBytes);
  if (!config_bytes) return qorv_tool::report(kTool, config_bytes.error());
  const auto decoded = server_config::CommunityServerConfigCodec::decode(*config_bytes);
  if (!decoded) return invalid(server_config::message(decoded.error()));

  std::optional<package_catalogue::DecodedCommunityPackageCatalogue> catalogue;
  if (catalogue_path != nullptr) {
    using Codec = package_catalogue::CommunityPackageCatalogueCodec;
    const auto bytes = qorv_tool::read_bounded_text(catalogue_path, Codec::kMaxDocumentBytes);
    if (!bytes) return qorv_tool::report(kTool, bytes.error());
    auto read = Codec::decode(*bytes);
    if (!read) {
      return invalid("Community package catalogue is " + std::string(package_catalogue::kind_name(read.error().kind)) +
                     " at " + or_dash(read.error().path));
    }
    catalogue = std::move(*read);
    const auto member = qorv_server::community_package::validate_membership(*decoded, *catalogue);
    if (!member) return invalid(server_config::message(member.error()));
  }

  FileResources resources(map_root != nullptr ? map_root : "");
  const auto verified = community_maps::admit_community_maps(resources, decoded->document.gameplay,
                                                             catalogue ? &*catalogue : nullptr);
  if (!verified) return invalid(community_maps::message(verified.error()));
  const auto text = community_report::validation_report(*decoded, *verified);
  if (!text) return invalid(community_report::message(text.error()));
  std::printf("[community-config-resolved] %s\n", text->c_str());
  return qorv_tool::kExitOk;
}

// One shipped arena as the default content names it.
struct ShippedMap {
  std::string file;
  std::string arena_id;
  std::string gameplay_hex;
  std::string artifact_hex;
  std::uint32_t schema_version = 0;
  std::string compiler_version;
  std::string generator_version;
  std::string ruleset_version;
};

std::string json_string(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The join-ticket key of the invited-alpha example: a variable outside
// "QORV_", which a configured server removes from its environment.
constexpr std::string_view kExampleJoinTicketKey = "env:VORTANIS_JOIN_TICKET_KEY";

// The private-LAN configuration over `maps`: every map in file-name order in
// the rotation, the default arena rift-crucible in play (without it, the
// first one). With `invited`, the same server as an
// invited alpha: no LAN discovery, and the join-ticket key's reference.
std::string example_configuration(const std::vector<ShippedMap>& maps, bool invited) {
  std::string text =
      "{\n  \"schemaVersion\": 1,\n  \"revisionId\": \"private-lan-1\",\n"
      "  \"administratorReason\": \"Default private LAN server\",\n"
      "  \"identity\": {\n    \"instanceId\": \"private-lan-1\",\n    \"environment\": \"" +
      std::string(invited ? "invited-alpha" : "private-lan") +
      "\",\n"
      "    \"displayName\": \"Vortanis LAN War\"\n  },\n"
      "  \"gameplay\": {\n    \"ranked\": false,\n    \"rulesetId\": \"power-grid\",\n"
      "    \"rulesetVersion\": \"power-grid-v1\",\n"
      "    \"rulesetSha256\": \"96214816b61d7bcc603234e73685fdd90781214c9406565f68190c5889678d65\",\n"
      "    \"contentRoot\": \"../maps\",\n    \"maps\": [\n";
  for (std::size_t i = 0; i < maps.size(); ++i) {
    const auto& map = maps[i];
    text += "      {\n        \"id\": " + json_string(map.arena_id) + ",\n        \"file\": " + json_string(map.file) +
            ",\n        \"arenaId\": " + json_string(map.arena_id) + ",\n        \"gameplaySha256\": " +
            json_string(map.gameplay_hex) + ",\n        \"artifactSha256\": " + json_string(map.artifact_hex) + "\n      }" +
            (i + 1 < maps.size() ? ",\n" : "\n");
  }
  text += "    ],\n    \"rotation\": [";
  for (std::size_t i = 0; i < maps.size(); ++i) text += (i > 0 ? ", " : "") + json_string(maps[i].arena_id);
  const auto initial = std::find_if(maps.begin(), maps.end(), [](const ShippedMap& map) {
    return map.arena_id == "rift-crucible";
  });
  text += "],\n    \"initialMapId\": " + json_string(initial != maps.end() ? initial->arena_id : maps.front().arena_id) +
          "\n  },\n"
          "  \"roster\": {\n    \"playersPerTeam\": 6,\n    \"botFill\": true,\n    \"joinPolicy\": \"replace-bot\",\n"
          "    \"maxHumanSessions\": 12\n  },\n"
          "  \"network\": {\n    \"bindAddress\": \"0.0.0.0\",\n    \"udpPort\": 47070,\n"
          "    \"publicHost\": \"vortanis-lan.local\",\n    \"publicPort\": 47070,\n"
          "    \"udpExposure\": \"non-public\",\n    \"protocolVersion\": 19,\n"
          "    \"buildId\": \"qorv-alpha-0.1.7-p18\",\n    \"tickRate\": 30,\n    \"snapshotRate\": 20,\n"
          "    \"lanDiscovery\": " + std::string(invited ? "false" : "true") + "\n  },\n"
          "  \"lifecycle\": {\n    \"lobbySeconds\": 10,\n    \"intermissionSeconds\": 10\n  },\n"
          "  \"storage\": {\n    \"stateRoot\": \"/var/lib/vortanis/state\",\n"
          "    \"logRoot\": \"/var/lib/vortanis/logs\",\n    \"logRetentionDays\": 30\n  },\n"
          "  \"results\": {\n    \"outboxPath\": \"/var/lib/vortanis/battle-results\",\n"
          "    \"seasonId\": \"private-lan\"\n  },\n"
          "  \"safety\": {\n    \"lanMapTransfer\": false,\n    \"maxActiveSessions\": 12,\n"
          "    \"receiveMaxDatagramsPerPump\": 64,\n    \"receiveMaxBytesPerPump\": 65536,\n"
          "    \"receiveMaxNanosPerPump\": 2000000,\n    \"receivePollBufferBytes\": 1400,\n"
          "    \"safeDatagramBytes\": 1200,\n    \"maxTrackedEndpoints\": 128,\n    \"globalBurstDatagrams\": 256,\n"
          "    \"globalDatagramsPerSecond\": 1200,\n    \"endpointBurstDatagrams\": 96,\n"
          "    \"endpointDatagramsPerSecond\": 180,\n    \"newEndpointBurst\": 48,\n    \"newEndpointsPerSecond\": 24,\n"
          "    \"endpointIdleNanos\": 30000000000,\n    \"authenticatedSessionBurstMessages\": 120,\n"
          "    \"authenticatedSessionMessagesPerSecond\": 90,\n    \"resetResponseBurstMessages\": 24,\n"
          "    \"resetResponsesPerSecond\": 12,\n    \"handshakeConfigurationRetryMillis\": 250,\n"
          "    \"rejectionLoggingPolicy\": \"power-of-two\",\n    \"secretReferences\": " +
          (invited ? "{\n      \"joinTicketKey\": " + json_string(kExampleJoinTicketKey) + "\n    }" : std::string("{}")) +
          "\n  }\n}\n";
  return text;
}

// The catalogue of the same files, in file-name order.
std::string example_catalogue(const std::vector<ShippedMap>& maps) {
  package_catalogue::CommunityPackageCatalogueDocument document;
  document.schema_version = 1;
  for (const ShippedMap& map : maps) {
    document.maps.push_back({static_cast<std::uint32_t>(document.maps.size()), map.file, map.arena_id,
                             map.gameplay_hex, map.artifact_hex, map.schema_version, map.compiler_version,
                             map.generator_version, map.ruleset_version, map.file});
  }
  return package_catalogue::CommunityPackageCatalogueCodec::encode(document);
}

int example(const std::filesystem::path& repository, const std::filesystem::path& output) {
  constexpr std::string_view kSuffix = ".runtime-arena.json";
  constexpr std::string_view kFixtureArena = "visual-fixtures.runtime-arena.json";
  const std::filesystem::path directory = repository / "assets" / "maps";
  std::vector<std::string> files;
  std::error_code error;
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // The visual fixtures' arena is a developer tool's stage, not a map to play.
    if (name == kFixtureArena) continue;
    if (name.size() > kSuffix.size() && name.ends_with(kSuffix)) files.push_back(name);
  }
  if (error) return qorv_tool::fail(kTool, "cannot list " + directory.string(), qorv_tool::kExitUnreadable);
  if (files.empty()) return qorv_tool::fail(kTool, "no arena in " + directory.string(), qorv_tool::kExitRefused);
  std::sort(files.begin(), files.end());

  std::vector<ShippedMap> maps;
  for (const auto& file : files) {
    const auto bytes = qorv_tool::read_bounded_text(directory / file, community_maps::kMaxMapBytes);
    if (!bytes) return qorv_tool::report(kTool, bytes.error());
    const auto arena = qorv_arena_data::arena::prepare(*bytes);
    if (!arena) {
      return qorv_tool::fail(kTool, file + ": Community arena is invalid: " + std::string(arena.error().message),
                             qorv_tool::kExitRefused);
    }
    const auto& versions = arena->data.artifact;
    if (!versions.generator_version || !versions.ruleset_version) {
      return qorv_tool::fail(kTool, file + ": the arena names no generator or ruleset version", qorv_tool::kExitRefused);
    }
    maps.push_back(ShippedMap{file, arena->arena_id, veva_varu::sha256::to_hex(arena->source_gameplay_sha256),
                              veva_varu::sha256::to_hex(veva_varu::sha256::digest(*bytes)), arena->schema_version,
                              versions.compiler_version, *versions.generator_version, *versions.ruleset_version});
  }

  // The server must accept what is written: the configuration decodes and
  // runs on this build, the catalogue decodes and holds every configured map.
  const std::string configuration = example_configuration(maps, false);
  const std::string invited = example_configuration(maps, true);
  const std::string catalogue = example_catalogue(maps);
  std::optional<server_config::DecodedCommunityServerConfig> decoded;
  for (const std::string* text : {&invited, &configuration}) {
    auto read = server_config::CommunityServerConfigCodec::decode(*text);
    if (!read) return qorv_tool::fail(kTool, "error: " + server_config::message(read.error()), qorv_tool::kExitRefused);
    if (const auto shipped = qorv_server::community_config::CommunityServerShippingPolicy::validate(*read); !shipped) {
      return qorv_tool::fail(kTool, "error: not shipped: " + std::string(shipped.error().path), qorv_tool::kExitRefused);
    }
    if (const auto refused = qorv_server::community_security::reference_refusal(*read)) {
      return qorv_tool::fail(kTool, "error: " + qorv_server::community_security::message(*refused),
                             qorv_tool::kExitRefused);
    }
    decoded = std::move(*read);
  }
  const auto members = package_catalogue::CommunityPackageCatalogueCodec::decode(catalogue);
  if (!members) {
    return qorv_tool::fail(kTool, "error kind=" + std::string(package_catalogue::kind_name(members.error().kind)) +
                                      " path=" + or_dash(members.error().path),
                           qorv_tool::kExitRefused);
  }
  if (const auto member = qorv_server::community_package::validate_membership(*decoded, *members); !member) {
    return qorv_tool::fail(kTool, "error: " + server_config::message(member.error()), qorv_tool::kExitRefused);
  }

  const std::pair<std::string_view, const std::string*> written[] = {
      {"private-lan.community-server.json", &configuration},
      {"invited-alpha.community-server.json", &invited},
      {"MapCatalogue.json", &catalogue},
  };
  for (const auto& [name, text] : written) {
    const std::filesystem::path path = output / name;
    if (const auto done = qorv_tool::write_file(path, *text, qorv_tool::Parents::Create); !done) {
      return qorv_tool::report(kTool, done.error());
    }
    std::printf("wrote %s\n", path.string().c_str());
  }
  return qorv_tool::kExitOk;
}

int run(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "example") {
    if (argc == 4) return example(argv[2], argv[3]);
    return qorv_tool::usage(kSynopsis);
  }
  if (argc >= 3 && std::string_view(argv[1]) == "report") {
    if (argc == 3) return report(argv[2], nullptr, nullptr);
    if (argc == 6 && std::string_view(argv[3]) == "--package") return report(argv[2], argv[4], argv[5]);
    return qorv_tool::usage(kSynopsis);
  }
  if (argc == 3) {
    const std::string_view command = argv[1];
    if (command == "config") return config(argv[2]);
    if (command == "canonical") return canonical(argv[2]);
    if (command == "catalogue") return catalogue(argv[2]);
    if (command == "claims") return claims(argv[2]);
    if (command == "map") return map(argv[2]);
  }
  if (argc == 3 && std::string_view(argv[1]) == "check") return check(argv[2]);
  if (argc == 3 && std::string_view(argv[1]) == "url") {
    const bool valid = communityClientConfigValidExplicitBaseUrl(argv[2]) == 1;
    std::printf("%s\n", valid ? "ok" : "invalid");
    return valid ? qorv_tool::kExitOk : qorv_tool::kExitRefused;
  }
  return qorv_tool::usage(kSynopsis);
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] { return run(argc, argv); });
}
