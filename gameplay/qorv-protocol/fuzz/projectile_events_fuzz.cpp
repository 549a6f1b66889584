// The projectile-events decoder over arbitrary bytes: never crashes; an
// accepted packet round-trips (replication_round_trip.h) and holds only events
// a producer could have queued.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qorv_protocol/projectile_events_codec.h"
#include "replication_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qorv_protocol;
  const auto packet = qorv_protocol_fuzz::round_trip<ProjectileEventsPacketCodec>(
      std::span<const std::uint8_t>(data, size), ServerReplicationPacketKind::ProjectileEvents);
  if (!packet) return 0;
  for (const ReplicatedProjectileEvent& event : packet->frame.events()) {
    if (!ReplicatedProjectileEvent::try_new(event)) std::abort();
    if (event.player && *event.player > 23) std::abort();
  }
  return 0;
}
