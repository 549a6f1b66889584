// The community HTTP client of programs without one (the headless server and
// the tools): not supported.
#include "qorv_native/community_http.h"

namespace {
constexpr int kUnsupported = -3;
}  // namespace

extern "C" int communityHttpIsSupported() noexcept { return 0; }
extern "C" int communityHttpInit(const char*) noexcept { return kUnsupported; }
extern "C" int communityHttpStart(std::uint32_t, const char*, const char*, const void*, std::uint64_t) noexcept {
  return kUnsupported;
}
extern "C" int communityHttpPoll(qorv_native::community::CommunityHttpPoll*) noexcept { return kUnsupported; }
extern "C" void communityHttpShutdown() noexcept {}
