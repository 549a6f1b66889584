// Arbitrary bytes as a response head for the map client. The first byte picks
// the resume offset (0, a small offset, or one near the largest); the rest is
// what arrived. A usable head always describes a body the client can place;
// a refused range always reports a total the resume is at or beyond; the
// answer never depends on bytes after the empty line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qorv_native/map_transfer_protocol.h"

namespace {

constexpr char kDigest[] = "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc";
constexpr std::uint64_t kMax = qorv_native::kMapPackageMaxBytes;

std::uint64_t resume_of(std::uint8_t pick) {
  switch (pick % 4) {
    case 0: return 0;
    case 1: return pick;
    case 2: return 1000;
    default: return 16777215;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size - 1 > qorv_native::kMapHeadBufferBytes) return 0;
  const std::uint64_t resume = resume_of(data[0]);
  const std::string_view head(reinterpret_cast<const char*>(data + 1), size - 1);
  qorv_native::MapResponseHead out;
  const int result = networkContentParseResponseHeader(head.data(), head.size(), kDigest, resume, &out);
  const std::size_t blank = head.find("\r\n\r\n");
  switch (result) {
    case 1:
      if (blank != std::string_view::npos) std::abort();
      return 0;
    case 0:
      if (out.status != 200 && out.status != 206) std::abort();
      if (out.content_length < 1 || out.content_length > kMax || out.total > kMax) std::abort();
      if (out.head_length != blank + 4) std::abort();
      if (resume == 0 && (out.status != 200 || out.total != out.content_length)) std::abort();
      if (resume != 0 && (out.status != 206 || resume + out.content_length != out.total)) std::abort();
      break;
    case -8:
      if (out.status != 416 || out.total < 1 || out.total > kMax || resume < out.total) std::abort();
      break;
    case -5:
    case -6:
    case -7:
    case -9:
      if (out.total != 0) std::abort();
      break;
    default: std::abort();
  }
  if (head.size() + 5 <= qorv_native::kMapHeadBufferBytes) {
    const std::string longer = std::string(head) + "tail!";
    qorv_native::MapResponseHead again;
    if (networkContentParseResponseHeader(longer.data(), longer.size(), kDigest, resume, &again) != result ||
        again.total != out.total || again.content_length != out.content_length || again.status != out.status) {
      std::abort();
    }
  }
  return 0;
}
