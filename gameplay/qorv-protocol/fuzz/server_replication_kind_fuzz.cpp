// Replication kind inspection over arbitrary bytes: never crashes, refuses
// anything over 1,120 bytes, and an inspected kind is the kind of a fresh
// frame opened with that kind's text, whatever follows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qorv_protocol/encoder.h"
#include "qorv_protocol/replication_framing.h"
#include "qorv_protocol/server_replication_packet_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qorv_protocol;
  const std::span<const std::uint8_t> input(data, size);
  const auto kind = server_replication_packet_kind::inspect(input);
  if (!kind) {
    if (size > kReplicationPacketBytes && kind.error() != ProtocolCodecError::capacity()) std::abort();
    return 0;
  }
  if (size > kReplicationPacketBytes) std::abort();
  Encoder<kDatagramCapacity> again;
  if (!again.begin_indefinite(cbor::kArray) || !again.text(kind_text(*kind))) std::abort();
  const auto reinspected = server_replication_packet_kind::inspect(again.bytes());
  if (!reinspected || *reinspected != *kind) std::abort();
  return 0;
}
