#pragma once
// The property every replication decoder's fuzz target checks: an accepted
// packet re-encodes to canonical bytes of at most 1,120 that decode to the
// same packet and encode to themselves again, and inspection names the
// decoder's kind. Re-encoding may only fail with Capacity: the canonical form
// writes every container indefinite, which can be longer than a definite
// input. Any failure aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "qorv_protocol/replication_framing.h"

#include "qorv_protocol/server_replication_packet_kind.h"

namespace qorv_protocol_fuzz {

// The decoded packet when `input` was accepted and survived the round trip.
template <typename Codec>
auto round_trip(std::span<const std::uint8_t> input, qorv_protocol::ServerReplicationPacketKind kind)
    -> std::optional<typename decltype(Codec::decode(input))::value_type> {
  using namespace qorv_protocol;
  const auto packet = Codec::decode(input);
  if (!packet) {
    if (input.size() > kReplicationPacketBytes && packet.error() != ProtocolCodecError::capacity()) std::abort();
    return std::nullopt;
  }
  const auto inspected = server_replication_packet_kind::inspect(input);
  if (!inspected || *inspected != kind) std::abort();
  const auto encoded = Codec::encode(*packet);
  if (!encoded) {
    if (encoded.error() != ProtocolCodecError::capacity()) std::abort();
    return *packet;
  }
  if (encoded->size() > kReplicationPacketBytes) std::abort();
  const auto decoded = Codec::decode(encoded->bytes());
  if (!decoded || !(*decoded == *packet)) std::abort();
  const auto again = Codec::encode(*decoded);
  if (!again || !(*again == *encoded)) std::abort();
  return *packet;
}

}  // namespace qorv_protocol_fuzz
