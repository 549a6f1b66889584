// The elimination-events decoder over arbitrary bytes: never crashes; an
// accepted packet round-trips (replication_round_trip.h) and holds a frame
// its constructor accepts again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qorv_protocol/elimination_events_codec.h"
#include "replication_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qorv_protocol;
  const auto packet = qorv_protocol_fuzz::round_trip<EliminationEventsPacketCodec>(
      std::span<const std::uint8_t>(data, size), ServerReplicationPacketKind::EliminationEvents);
  if (!packet) return 0;
  const EliminationEventFrame& frame = packet->frame;
  const auto again = EliminationEventFrame::try_new(frame.epoch(), frame.first_retained(), frame.newest(),
                                                    frame.history_lost(), frame.events());
  if (!again || !(*again == frame)) std::abort();
  for (const EliminationEvent& event : frame.events()) {
    if (!EliminationEvent::try_new(event) || event.victim_id > 23) std::abort();
  }
  return 0;
}
