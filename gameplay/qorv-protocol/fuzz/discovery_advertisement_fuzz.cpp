// The discovery advertisement decoder over arbitrary bytes: never crashes;
// an accepted advertisement keeps its player and port rules, re-encodes to
// bytes that decode to the same advertisement and encode to themselves
// again, and is no query.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qorv_protocol/discovery_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qorv_protocol;
  const std::span<const std::uint8_t> input(data, size);
  const auto advertisement = DiscoveryPacketCodec::decode_advertisement(input);
  if (!advertisement) {
    if (size > kMessageCapacity && advertisement.error() != ProtocolCodecError::capacity()) std::abort();
    return 0;
  }
  if (advertisement->join_port == 0 || advertisement->max_players == 0 ||
      advertisement->human_players > advertisement->max_players) {
    std::abort();
  }
  const auto encoded = DiscoveryPacketCodec::encode_advertisement(*advertisement);
  if (!encoded) std::abort();
  const auto decoded = DiscoveryPacketCodec::decode_advertisement(encoded->bytes());
  if (!decoded || !(*decoded == *advertisement)) std::abort();
  const auto again = DiscoveryPacketCodec::encode_advertisement(*decoded);
  if (!again || !(*again == *encoded)) std::abort();
  const auto query = DiscoveryPacketCodec::decode_query(input);
  if (query || query.error() != ProtocolCodecError::wrong_message_kind()) std::abort();
  return 0;
}
