// The server configuration's kind check over arbitrary bytes: never
// crashes, refuses what passes 1,120 bytes, and agrees with the decoder: a
// datagram of another kind is refused by the decoder as the wrong kind (or,
// for a kind text over 16 bytes, as over its bound), and a configuration the
// decoder accepts has the kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qorv_protocol/server_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qorv_protocol;
  const std::span<const std::uint8_t> input(data, size);
  const auto kind = ServerConfigPacketCodec::has_message_kind(input);
  const auto config = ServerConfigPacketCodec::decode(input);
  if (size > kMessageCapacity && (kind || kind.error() != ProtocolCodecError::capacity())) std::abort();
  if (config && kind != true) std::abort();
  if (kind == false) {
    if (config) std::abort();
    const auto error = config.error();
    if (error != ProtocolCodecError::wrong_message_kind() && error != ProtocolCodecError::capacity()) std::abort();
  }
  return 0;
}
