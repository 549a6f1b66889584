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
#include "qorv_tool/tool_io.h"
#include "veva_varu/sha256.h"

namespace {

namespace community = qorv_native::community;

constexpr std::string_view kTool = "community-config";
constexpr std::string_view kSynopsis =
    "community-config check FILE | url TEXT | config FILE | canonical FILE | catalogue FILE | claims FILE";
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

int run(int argc, char** argv) {
  if (argc == 3) {
    const std::string_view command = argv[1];
    if (command == "config") return config(argv[2]);
    if (command == "canonical") return canonical(argv[2]);
    if (command == "catalogue") return catalogue(argv[2]);
    if (command == "claims") return claims(argv[2]);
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
