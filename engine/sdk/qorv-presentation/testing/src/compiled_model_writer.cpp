/*
 * Builds a compiled model file in memory, with each integer written low byte first and each count
 * or length ahead of the bytes it describes. Texture values left unset are worked out from the
 * entry's size and profile.
 */
#include "qorv_presentation_testing/compiled_model_writer.h"

#include <string_view>

#include "qorv_presentation/compiled_model.h"

namespace qorv_presentation_testing {
namespace {

// Shifting makes the result independent of the host's byte order: 0x01020304 becomes 04 03 02 01.
void put(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

std::vector<std::uint8_t> write_compiled_model(const std::vector<std::uint8_t>& model,
                                               const std::vector<TextureEntry>& textures) {
  std::vector<std::uint8_t> out;
  for (const char c : std::string_view("QVMT0001")) out.push_back(static_cast<std::uint8_t>(c));
  put(out, static_cast<std::uint32_t>(model.size()));
  put(out, static_cast<std::uint32_t>(textures.size()));
  out.insert(out.end(), model.begin(), model.end());
  for (const TextureEntry& t : textures) {
    const auto chain = static_cast<std::uint32_t>(qorv_presentation::full_chain_bytes(t.width, t.height, t.profile));
    // An override sets both the length field and the number of fill bytes, so those two agree even
    // when they differ from the full chain.
    const std::uint32_t length = t.byte_length.value_or(chain);
    put(out, t.slot);
    put(out, t.profile);
    put(out, t.width);
    put(out, t.height);
    put(out, t.mip_count.value_or(qorv_presentation::full_mip_count(t.width, t.height)));
    put(out, length);
    out.insert(out.end(), length, t.fill);
  }
  return out;
}

}  // namespace qorv_presentation_testing
