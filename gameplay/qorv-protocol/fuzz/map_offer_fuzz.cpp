// The map offer decoder over arbitrary bytes read as a bare offer map: never
// crashes; an accepted offer keeps its transfer rules, re-encodes to bytes
// that decode to the same offer and encode to themselves again, and is the
// same map as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qorv_protocol/map_offer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qorv_protocol;
  if (size > kMessageCapacity) return 0;
  Decoder decoder(std::span<const std::uint8_t>(data, size));
  const auto offer = decode_map_offer(decoder);
  if (!offer) return 0;
  if (!MapOffer::try_new(offer->fields()) || !offer->same_map_as(*offer)) std::abort();
  Encoder<kMessageCapacity> encoded;
  if (!encode_map_offer(encoded, *offer)) std::abort();
  Decoder again(encoded.bytes());
  const auto decoded = decode_map_offer(again);
  if (!decoded || !(*decoded == *offer) || !again.at_end()) std::abort();
  Encoder<kMessageCapacity> reencoded;
  if (!encode_map_offer(reencoded, *decoded) || !(reencoded == encoded)) std::abort();
  return 0;
}
