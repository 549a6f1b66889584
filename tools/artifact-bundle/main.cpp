// artifact-bundle publish ROOT NAMESPACE DIGEST PATH=FILE...
// artifact-bundle resolve ROOT LOCATOR
// publish publishes the files as one bundle under the artifacts root ROOT
// through the native host's real artifact service and the logic's
// publish_artifact_bundle, as an application would: each FILE becomes the
// entry PATH; DIGEST is 64 lower-case hexadecimal digits. It prints
// "locator=<locator>", or "error=<Variant>" (with " status=<n>" for
// HostRejected) and exits 1. resolve prints "path=<file>" for an artifact
// locator that names an existing file of a published bundle, or "unresolved"
// and exits 1.
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_entry_abi/host_services_table.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_host_api/capabilities.h"
#include "qorv_native/application_host.h"
#include "qorv_native/small_services.h"
#include "qorv_tool/tool_io.h"
#include "veva_varu/hex.h"

namespace {

constexpr std::string_view kTool = "artifact-bundle";
constexpr std::string_view kSynopsis =
    "artifact-bundle publish ROOT NAMESPACE DIGEST PATH=FILE... | artifact-bundle resolve ROOT LOCATOR";
// No single entry can hold more than a whole bundle.
constexpr std::size_t kMaxFileBytes = qorv_host_api::ArtifactBundleRequest::kMaxTotalBytes;

const char* variant(qorv_host_api::ArtifactBundleError::Kind kind) {
  using K = qorv_host_api::ArtifactBundleError::Kind;
  switch (kind) {
    case K::Cancelled: return "Cancelled";
    case K::Unavailable: return "Unavailable";
    case K::InvalidArgument: return "InvalidArgument";
    case K::Capacity: return "Capacity";
    case K::Conflict: return "Conflict";
    case K::Io: return "Io";
    case K::InvalidHostResponse: return "InvalidHostResponse";
    case K::HostRejected: return "HostRejected";
  }
  return "InvalidHostResponse";
}

// A host context of its own whose artifacts root is `root`.
std::unique_ptr<qorv_native::ApplicationHostContext> host_context(const char* root) {
  auto context = std::make_unique<qorv_native::ApplicationHostContext>();
  qorvApplicationHostReset(context.get());
  if (!qorvApplicationPathCopy(context->artifacts_root.data(), context->artifacts_root.size(), root)) return nullptr;
  return context;
}

int error(qorv_host_api::ArtifactBundleError e) {
  if (e.kind == qorv_host_api::ArtifactBundleError::Kind::HostRejected) {
    std::printf("error=HostRejected status=%d\n", e.status);
  } else {
    std::printf("error=%s\n", variant(e.kind));
  }
  return qorv_tool::kExitRefused;
}

int publish(int argc, char** argv) {
  using K = qorv_host_api::ArtifactBundleError::Kind;
  std::vector<std::string> paths;
  std::vector<std::vector<std::uint8_t>> contents;
  for (int i = 5; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const std::size_t equals = argument.find('=');
    if (equals == std::string_view::npos) return qorv_tool::usage(kSynopsis);
    auto bytes = qorv_tool::read_bounded(std::string(argument.substr(equals + 1)), kMaxFileBytes);
    if (!bytes) return qorv_tool::report(kTool, bytes.error());
    paths.emplace_back(argument.substr(0, equals));
    contents.push_back(std::move(*bytes));
  }
  auto context = host_context(argv[2]);
  const auto space = qorv_host_api::ArtifactBundleNamespace::try_new(argv[3]);
  if (!context || !space) return error({K::InvalidArgument});
  std::vector<qorv_host_api::ArtifactBundleEntry> entries;
  for (std::size_t i = 0; i < paths.size(); ++i) entries.push_back({paths[i], contents[i]});
  qorv_host_api::ArtifactBundleRequest request{*space, {}, entries};
  if (!veva_varu::hex::decode_lower_into(argv[4], request.digest)) return error({K::InvalidArgument});

  qorv_entry_abi::HostServicesTableV1 table;
  qorv_native::build_host_services_table(*context, qorv_host_api::capability::kArtifactBundles, table);
  auto host = qorv_entry_abi::RawProductHost::read(table.data());
  if (!host) return qorv_tool::fail(kTool, "the host-services table was refused", qorv_tool::kExitUnreadable);
  const auto published = host->publish_artifact_bundle(request);
  if (!published) return error(published.error());
  std::printf("locator=%.*s\n", static_cast<int>(published->as_str().size()), published->as_str().data());
  return qorv_tool::kExitOk;
}

int resolve(char** argv) {
  auto context = host_context(argv[2]);
  std::array<char, 4096> path{};
  if (context && qorvApplicationHostResolveArtifactLocatorV1(context.get(), argv[3], path.data(), path.size()) == 1) {
    std::printf("path=%s\n", path.data());
    return qorv_tool::kExitOk;
  }
  std::printf("unresolved\n");
  return qorv_tool::kExitRefused;
}

int run(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "publish" && argc >= 6) return publish(argc, argv);
  if (command == "resolve" && argc == 4) return resolve(argv);
  return qorv_tool::usage(kSynopsis);
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] { return run(argc, argv); });
}
