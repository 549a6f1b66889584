// Arbitrary bytes as a request to the map host. The first two bytes pick the
// package length; the rest is what the host received (at most 8,192 bytes).
// Every complete request gets one of the exchange's answers with a head that
// fits 1,024 bytes and carries the entity tag, a 206 starts inside the
// package, and bytes after the empty line change nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qorv_native/map_transfer_protocol.h"

namespace {

constexpr std::string_view kArtifact = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr std::string_view kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

bool known(std::uint32_t status) {
  switch (status) {
    case 200: case 206: case 400: case 404: case 405: case 412: case 416: case 431: return true;
    default: return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size - 2 > qorv_native::kMapRequestMaxBytes) return 0;
  const std::uint64_t length = data[0] == 0xFF ? qorv_native::kMapPackageMaxBytes : 1 + data[0] * 256u + data[1];
  const std::string_view request(reinterpret_cast<const char*>(data + 2), size - 2);
  const qorv_native::MapHostDecision decision = qorv_native::decide_map_request(request, kArtifact, kDigest, length);
  const bool complete = request.find("\r\n\r\n") != std::string_view::npos;
  if (decision.status == 0) {
    if (complete || request.size() >= qorv_native::kMapRequestMaxBytes) std::abort();
    return 0;
  }
  if (!known(decision.status)) std::abort();
  if (decision.status == 431 && complete) std::abort();
  if (decision.status == 206 ? decision.offset >= length : decision.offset != 0) std::abort();
  char head[qorv_native::kMapResponseHeadMaxBytes];
  const std::size_t written = qorv_native::write_map_response_head(decision, kDigest, length, head, sizeof head);
  const std::string_view text(head, written);
  if (written == 0 || !text.starts_with("HTTP/1.1 " + std::to_string(decision.status) + " ") ||
      !text.ends_with("\r\nConnection: close\r\n\r\n") ||
      text.find("\r\nETag: \"" + std::string(kDigest) + "\"\r\n") == std::string_view::npos) {
    std::abort();
  }
  if (complete && request.size() + 5 <= qorv_native::kMapRequestMaxBytes) {
    const auto again = qorv_native::decide_map_request(std::string(request) + "tail!", kArtifact, kDigest, length);
    if (again.status != decision.status || again.offset != decision.offset) std::abort();
  }
  return 0;
}
