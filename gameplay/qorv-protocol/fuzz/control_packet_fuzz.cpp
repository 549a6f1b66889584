// The control decoder over arbitrary bytes: never crashes; an accepted packet
// re-encodes to canonical bytes that decode to the same packet and encode to
// themselves again, and inspection names the same kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

#include "qorv_protocol/client_control_packet.h"
#include "qorv_protocol/client_packet_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qorv_protocol;
  const auto packet = ClientControlPacketCodec::decode(std::span<const std::uint8_t>(data, size));
  if (!packet) return 0;
  const auto encoded = ClientControlPacketCodec::encode(*packet);
  if (!encoded || encoded->size() > kMessageCapacity) std::abort();
  const auto decoded = ClientControlPacketCodec::decode(encoded->bytes());
  if (!decoded || !(*decoded == *packet)) std::abort();
  const auto again = ClientControlPacketCodec::encode(*decoded);
  if (!again || !(*again == *encoded)) std::abort();
  const auto kind = client_packet_kind::inspect(std::span<const std::uint8_t>(data, size));
  if (!kind || *kind == ClientPacketKind::Handshake || *kind == ClientPacketKind::Input) std::abort();
  return 0;
}
