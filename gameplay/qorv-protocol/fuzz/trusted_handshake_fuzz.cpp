// The trusted handshake decoder over arbitrary bytes: never crashes; an
// accepted handshake re-encodes to canonical bytes that decode to the same
// handshake and encode to themselves again, and inspection calls it a
// handshake.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qorv_protocol/client_packet_kind.h"
#include "qorv_protocol/trusted_handshake_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qorv_protocol;
  const std::span<const std::uint8_t> input(data, size);
  const auto packet = TrustedHandshakePacketCodec::decode(input);
  if (!packet) {
    if (size > kDatagramCapacity && packet.error() != ProtocolCodecError::capacity()) std::abort();
    return 0;
  }
  const auto encoded = TrustedHandshakePacketCodec::encode(*packet);
  if (!encoded) std::abort();
  const auto decoded = TrustedHandshakePacketCodec::decode(encoded->bytes());
  if (!decoded || !(*decoded == *packet)) std::abort();
  const auto again = TrustedHandshakePacketCodec::encode(*decoded);
  if (!again || !(*again == *encoded)) std::abort();
  if (client_packet_kind::inspect(input) != ClientPacketKind::Handshake) std::abort();
  return 0;
}
