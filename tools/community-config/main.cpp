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
// A refused document is one line on standard error and exit 1:
// "community-config: error: <display text>" for a configuration,
// "community-config: error kind=<kind> path=<path or ->" for a catalogue,
// "community-config: error kind=<kind> claim=<key or ->" for claims.
#include <cstdio>
#include <expected>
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
#include "qorv_host_api/product_host.h"
#include "qorv_tool/tool_io.h"
#include "veva_varu/sha256.h"

namespace {

namespace community = qorv_native::community;

constexpr std::string_view kTool = "community-config";
constexpr std::string_view kSynopsis =
    "community-config check FILE | url TEXT | config FILE | canonical FILE | catalogue FILE | claims FILE | "
    "map ARENA.json | report CONFIG [--package CATALOGUE MAP-ROOT]";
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

int run(int argc, char** argv) {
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
