// The discovery query decoder over arbitrary bytes: never crashes; an
// accepted query re-encodes to bytes that decode to the same query and
// encode to themselves again, and is no advertisement.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qorv_protocol/discovery_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qorv_protocol;
  const std::span<const std::uint8_t> input(data, size);
  const auto query = DiscoveryPacketCodec::decode_query(input);
  if (!query) {
    if (size > kMessageCapacity && query.error() != ProtocolCodecError::capacity()) std::abort();
    return 0;
  }
  const auto encoded = DiscoveryPacketCodec::encode_query(*query);
  if (!encoded) std::abort();
  const auto decoded = DiscoveryPacketCodec::decode_query(encoded->bytes());
  if (!decoded || !(*decoded == *query)) std::abort();
  const auto again = DiscoveryPacketCodec::encode_query(*decoded);
  if (!again || !(*again == *encoded)) std::abort();
  const auto advertisement = DiscoveryPacketCodec::decode_advertisement(input);
  if (advertisement || advertisement.error() != ProtocolCodecError::wrong_message_kind()) std::abort();
  return 0;
}
