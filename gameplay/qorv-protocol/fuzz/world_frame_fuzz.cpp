// The world-frame decoder over arbitrary bytes: never crashes; an accepted
// packet round-trips (replication_round_trip.h), and its frame, cut into
// chunks, sends every chunk within 1,120 bytes with the largest header and
// joins back to the same frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>

#include "qorv_protocol/world_frame_codec.h"
#include "replication_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qorv_protocol;
  const auto packet = qorv_protocol_fuzz::round_trip<WorldFramePacketCodec>(
      std::span<const std::uint8_t>(data, size), ServerReplicationPacketKind::WorldFrame);
  if (!packet) return 0;
  const WorldFrame& frame = packet->frame;
  constexpr std::uint32_t kLargest = std::numeric_limits<std::uint32_t>::max();
  const ReplicationHeader header{kLargest, kLargest, kLargest, packet->header.session_token};
  const std::int64_t epoch = std::numeric_limits<std::int64_t>::max();
  ReplicatedShip joined[WorldFrame::kMaxShips];
  std::size_t count = 0;
  const std::uint8_t chunks = frame.chunk_count();
  for (std::uint8_t index = 0; index < chunks; ++index) {
    const auto chunk = frame.chunk(epoch, index);
    if (!chunk) std::abort();
    const auto encoded = WorldFrameChunkPacketCodec::encode({header, *chunk});
    if (!encoded) std::abort();
    const auto decoded = WorldFrameChunkPacketCodec::decode(encoded->bytes());
    if (!decoded || !(decoded->chunk == *chunk)) std::abort();
    for (const ReplicatedShip& ship : decoded->chunk.ships()) joined[count++] = ship;
  }
  const auto again = WorldFrame::try_new(frame.tick(), std::span(joined, count));
  if (!again || !(*again == frame)) std::abort();
  return 0;
}
