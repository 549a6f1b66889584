#pragma once
// Writes compiled model files "QVMT0001" for tests and tools' tests.
#include <cstdint>
#include <optional>
#include <vector>

namespace qorv_presentation_testing {

struct TextureEntry {
  std::uint32_t slot = 0;
  std::uint32_t profile = 0;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::optional<std::uint32_t> mip_count;    // default: the full chain's
  std::optional<std::uint32_t> byte_length;  // default: the full chain's size
  std::uint8_t fill = 0x3C;                  // every pixel byte (0x3C3C is a finite half)
};

// The file: header, `model` bytes, then each texture's header and
// byte_length pixel bytes.
std::vector<std::uint8_t> write_compiled_model(const std::vector<std::uint8_t>& model,
                                               const std::vector<TextureEntry>& textures);

}  // namespace qorv_presentation_testing
