// The lobby-state-chunk decoder over arbitrary bytes: never crashes, and an
// accepted packet round-trips (replication_round_trip.h).
#include <cstddef>
#include <cstdint>
#include <span>

#include "qorv_protocol/lobby_snapshot_chunk.h"
#include "replication_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qorv_protocol;
  qorv_protocol_fuzz::round_trip<LobbySnapshotChunkPacketCodec>(std::span<const std::uint8_t>(data, size),
                                                                ServerReplicationPacketKind::LobbyStateChunk);
  return 0;
}
