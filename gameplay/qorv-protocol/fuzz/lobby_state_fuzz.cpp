// The lobby state document decoder over arbitrary bytes: never crashes, and
// an accepted document re-encodes to bytes that decode to the same state and
// encode to themselves again. Any failure aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qorv_protocol/lobby_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qorv_protocol;
  const std::span<const std::uint8_t> input(data, size);
  const auto state = LobbyStateCodec::decode(input);
  if (!state) {
    if (size > kDocumentCapacity && state.error() != ProtocolCodecError::capacity()) std::abort();
    return 0;
  }
  // A valid lobby state always fits its document.
  const auto encoded = LobbyStateCodec::encode(*state);
  if (!encoded) std::abort();
  const auto decoded = LobbyStateCodec::decode(encoded->bytes());
  if (!decoded || !(*decoded == *state)) std::abort();
  const auto again = LobbyStateCodec::encode(*decoded);
  if (!again || !(*again == *encoded)) std::abort();
  return 0;
}
