// secret-check [--kind generic|join-ticket|packet-key] LOCATOR
// Reads the secret that LOCATOR ("env:NAME") names through the native host's
// real secret service and the logic's read_secret, as an application would,
// and tells whether it could be read: "ok bytes=<n>" (never the value), or
// "error=<Variant>" (with " status=<n>" for HostRejected) and exit 1. The
// host's own diagnostic line, if any, goes to standard error.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "qorv_entry_abi/host_services_table.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_host_api/capabilities.h"
#include "qorv_native/application_host.h"
#include "qorv_tool/tool_io.h"

namespace {

constexpr std::string_view kTool = "secret-check";
constexpr std::string_view kSynopsis = "secret-check [--kind generic|join-ticket|packet-key] LOCATOR";

const char* variant(qorv_host_api::HostNetworkError::Kind kind) {
  using K = qorv_host_api::HostNetworkError::Kind;
  switch (kind) {
    case K::Unavailable: return "Unavailable";
    case K::NotInitialized: return "NotInitialized";
    case K::InvalidArgument: return "InvalidArgument";
    case K::AddressMismatch: return "AddressMismatch";
    case K::AuthenticationFailed: return "AuthenticationFailed";
    case K::Capacity: return "Capacity";
    case K::HostRejected: return "HostRejected";
    case K::InvalidHostResponse: return "InvalidHostResponse";
  }
  return "InvalidHostResponse";
}

int run(int argc, char** argv) {
  qorv_host_api::SecretKind kind = qorv_host_api::SecretKind::Generic;
  int at = 1;
  if (argc == 4 && std::string_view(argv[1]) == "--kind") {
    const std::string_view name = argv[2];
    if (name == "generic") kind = qorv_host_api::SecretKind::Generic;
    else if (name == "join-ticket") kind = qorv_host_api::SecretKind::JoinTicket;
    else if (name == "packet-key") kind = qorv_host_api::SecretKind::PacketKey;
    else return qorv_tool::usage(kSynopsis);
    at = 3;
  } else if (argc != 2 || std::string_view(argv[1]).starts_with("--")) {
    return qorv_tool::usage(kSynopsis);
  }
  const std::string locator = argv[at];

  // A host context of its own and the table a started application would get
  // for the secret capability.
  auto context = std::make_unique<qorv_native::ApplicationHostContext>();
  qorvApplicationHostReset(context.get());
  qorv_entry_abi::HostServicesTableV1 table;
  qorv_native::build_host_services_table(*context, qorv_host_api::capability::kSecrets, table);
  auto host = qorv_entry_abi::RawProductHost::read(table.data());
  if (!host) return qorv_tool::fail(kTool, "the host-services table was refused", qorv_tool::kExitUnreadable);

  const auto secret = host->read_secret({locator, kind});
  if (secret) {
    std::printf("ok bytes=%zu\n", secret->size());
    return qorv_tool::kExitOk;
  }
  if (secret.error().kind == qorv_host_api::HostNetworkError::Kind::HostRejected) {
    std::printf("error=HostRejected status=%d\n", secret.error().status);
  } else {
    std::printf("error=%s\n", variant(secret.error().kind));
  }
  return qorv_tool::kExitRefused;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] { return run(argc, argv); });
}
