// community-config check FILE
// community-config url TEXT
// check reads a community client configuration with the desktop client's own
// reader and prints the reader's result name: "ok" (exit 0), or
// "invalid-json", "unsupported-schema", "invalid-base-url", "too-large"
// (exit 1), or "not-found", "io-error" (exit 2, with the reading problem on
// standard error). url prints "ok" when TEXT is acceptable as an explicit base
// URL (https, or http to a loopback host), else "invalid" and exits 1.
#include <cstdio>
#include <string>
#include <string_view>

#include "qorv_native/community_client_config.h"
#include "qorv_tool/tool_io.h"

namespace {

namespace community = qorv_native::community;

constexpr std::string_view kTool = "community-config";
constexpr std::string_view kSynopsis = "community-config check FILE | community-config url TEXT";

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

int run(int argc, char** argv) {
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
