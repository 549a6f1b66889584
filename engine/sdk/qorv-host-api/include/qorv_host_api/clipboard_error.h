#pragma once
// Error of the system clipboard service.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qorv_host_api {

// The most bytes of clipboard text either way.
inline constexpr std::size_t kMaxClipboardBytes = 4096;

enum class ClipboardError : std::uint8_t {
  Unavailable,  // no clipboard service, or the host answered 1
  InvalidText,  // empty, too long, a NUL byte or not UTF-8
  Rejected,     // any other host answer
};

// "clipboard is unavailable", "clipboard text is invalid", "clipboard host
// rejected the request".
std::string_view error_text(ClipboardError error);

}  // namespace qorv_host_api
