// The session reset decoder over arbitrary bytes: never crashes; an accepted
// reset re-encodes to canonical bytes that decode to the same reset and
// encode to themselves again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qorv_protocol/session_reset_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qorv_protocol;
  const auto reset = SessionResetPacketCodec::decode(std::span<const std::uint8_t>(data, size));
  if (!reset) return 0;
  if (reset->sequence == 0) std::abort();
  // The canonical form holds the six keys at most, whatever was skipped.
  const auto encoded = SessionResetPacketCodec::encode(*reset);
  if (!encoded) std::abort();
  const auto decoded = SessionResetPacketCodec::decode(encoded->bytes());
  if (!decoded || !(*decoded == *reset)) std::abort();
  const auto again = SessionResetPacketCodec::encode(*decoded);
  if (!again || !(*again == *encoded)) std::abort();
  return 0;
}
