// The server's hello decoder over arbitrary bytes: never crashes and refuses
// with a value; an oversized datagram is Capacity; an accepted hello, written
// again by the client's encoder, decodes to the same hello and encodes to the
// same bytes once more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qorv_protocol/official_handshake_packet.h"

namespace {

using namespace qorv_protocol;

OfficialHandshakePacket as_packet(const OfficialHandshakeMessage& m) {
  return {m.client_key_share, m.admission_proof, m.nonce,           m.identity,
          m.ship_catalogue,   m.requested_session, m.protocol_version, m.sequence,
          m.build_id,         m.preferred_team,  m.address_cookie};
}

bool same(const OfficialHandshakeMessage& a, const OfficialHandshakeMessage& b) {
  return a.client_key_share == b.client_key_share && a.admission_proof == b.admission_proof && a.nonce == b.nonce &&
         a.identity == b.identity && a.protocol_version == b.protocol_version && a.sequence == b.sequence &&
         a.build_id == b.build_id && a.requested_session == b.requested_session &&
         a.address_cookie == b.address_cookie && a.preferred_team == b.preferred_team &&
         a.ship_catalogue == b.ship_catalogue;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const auto hello = OfficialHandshakePacketCodec::decode(input);
  if (!hello) {
    if (size > kDatagramCapacity && hello.error() != ProtocolCodecError::capacity()) std::abort();
    return 0;
  }
  if (hello->sequence == 0) std::abort();
  // The encoder's indefinite frame takes up to two bytes more than a definite
  // one, so a hello that filled the datagram in definite form may not fit
  // again; that is the only refusal it may give.
  const auto encoded = OfficialHandshakePacketCodec::encode(as_packet(*hello));
  if (!encoded) {
    if (encoded.error() != ProtocolCodecError::capacity() || size + 2 < kDatagramCapacity) std::abort();
    return 0;
  }
  const auto decoded = OfficialHandshakePacketCodec::decode(encoded->bytes());
  if (!decoded || !same(*decoded, *hello)) std::abort();
  const auto again = OfficialHandshakePacketCodec::encode(as_packet(*decoded));
  if (!again || !(*again == *encoded)) std::abort();
  return 0;
}
