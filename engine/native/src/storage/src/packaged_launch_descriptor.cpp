/*
 * Writes a small text of four lines: a fixed tag, the flags in decimal and two paths. Both paths
 * are checked first, then the exact length is computed, and only then is the buffer touched.
 */
#include "qorv_native/packaged_launch_descriptor.h"

#include <array>
#include <charconv>
#include <cstring>

#include "qorv_native/content_bindings.h"

namespace qorv_native {

namespace {

namespace cb = content_bindings;

// Refusing control bytes keeps a newline in a path from starting an extra line. Empty text passes.
bool acceptable_line(std::string_view text) {
  if (text.size() >= cb::kPathBytes) return false;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) return false;
  }
  return true;
}

}  // namespace

std::uint32_t write_packaged_launch_descriptor(std::uint32_t flags, std::string_view catalogue_path,
                                               std::string_view current_arena, char* out, std::size_t capacity,
                                               std::size_t& length) {
  length = 0;
  if (!acceptable_line(catalogue_path) || !acceptable_line(current_arena)) return cb::kRefused;
  // Ten digits hold the largest 32-bit value, 4294967295, so the conversion cannot run out of
  // room.
  std::array<char, 10> number{};
  const auto [end, ec] = std::to_chars(number.data(), number.data() + number.size(), flags);
  const std::size_t digits = static_cast<std::size_t>(end - number.data());
  // Flags 3 with "/c" and "/a" need 5 + 1 + 1 + 2 + 1 + 2 = 12 bytes; no newline or NUL follows
  // the last path.
  const std::size_t total = 5 + digits + 1 + catalogue_path.size() + 1 + current_arena.size();
  if (total >= cb::kDescriptorBytes) return cb::kTooSmall;
  // Set before the capacity check, so a null `out` can be used to ask for the size. Texts over the
  // descriptor limit leave it 0.
  length = total;
  if (out == nullptr || capacity < total) return cb::kTooSmall;
  char* at = out;
  const auto put = [&at](std::string_view text, bool slashes) {
    // One character replaces one, so the computed total still holds.
    for (const char c : text) *at++ = slashes && c == '\\' ? '/' : c;
  };
  put("QRN1\n", false);
  put(std::string_view(number.data(), digits), false);
  put("\n", false);
  put(catalogue_path, true);
  put("\n", false);
  put(current_arena, true);
  return cb::kOk;
}

}  // namespace qorv_native
