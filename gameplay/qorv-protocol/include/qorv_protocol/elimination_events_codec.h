#pragma once
// The "elimination-events" packet, written directly in the 1,120-byte
// encoder. Frame map: "e" epoch, "f" first retained, "w" newest, "r" true only
// when history is lost, "v" the event maps. Event map: "e", "q", "t", "s"
// (when not 0), "i" (an impact: position x y z, direction x y z, speed),
// "r", "w", "ai" and "an" (with an attacker), "vi", "vn".
#include <cstdint>
#include <span>

#include "qorv_protocol/elimination_event.h"
#include "qorv_protocol/replication_framing.h"

namespace qorv_protocol {

struct EliminationEventsPacket {
  ReplicationHeader header;
  EliminationEventFrame frame;
  bool operator==(const EliminationEventsPacket&) const = default;
};

struct EliminationEventsPacketCodec {
  // Capacity when the packet passes 1,120 bytes.
  static CodecResult<EncodedEliminationEventsPacket> encode(const EliminationEventsPacket& packet);
  // Reads an "elimination-events" packet. Event errors: a repeated key
  // "event.<key>"; an impact that is not seven integers of the ranges above
  // "event.i"; then "player id" (attacker), "display name" (attacker),
  // "event.e", "event.q", "event.t", "event.s", "event.r", "event.w",
  // "player id" (victim), "display name" (victim), and an event try_new
  // refuses "event". Frame errors: a fifth event Capacity, an empty "v"
  // "frame.v", a repeated key "frame.<key>"; then "frame.e", "frame.f",
  // "frame.w", missing "frame.v", and a frame try_new refuses "frame".
  static CodecResult<EliminationEventsPacket> decode(std::span<const std::uint8_t> packet);
};

}  // namespace qorv_protocol
