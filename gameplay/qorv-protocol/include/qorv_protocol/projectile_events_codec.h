#pragma once
// The "projectile-events" packet. Frame map: "t" frame tick, "e" the event
// maps. Event map: "q" sequence, "t" tick, "i" identity (signed), "k" kind,
// "e" event kind, "x" "y" "z" (signed), "p" player and "s" socket when
// present, "c" charge when not 0. Maps and arrays are written indefinite;
// every packet is at most 1,120 bytes.
#include <cstdint>
#include <span>

#include "qorv_protocol/projectile_event.h"
#include "qorv_protocol/replication_framing.h"

namespace qorv_protocol {

struct ProjectileEventsPacket {
  ReplicationHeader header;
  ProjectileEventFrame frame;
  bool operator==(const ProjectileEventsPacket&) const = default;
};

struct ProjectileEventsPacketCodec {
  // Writes the events as they are. Capacity when the packet passes the
  // 1,200-byte encoder or 1,120 bytes.
  static CodecResult<EncodedSnapshotPacket> encode(const ProjectileEventsPacket& packet);
  // Reads a "projectile-events" packet (the common message opening). Event
  // errors: a repeated key "event.<key>"; then "event.q", "event.t",
  // "event.i", "event.k", "event.e", "event.position", "event.p" (-1 or
  // absent is none, else 0..=23), "event.s" (-1 or absent is none, else
  // 0..=65535), "event.c", and sequence 0, charge above 1000 or an identity
  // outside its kind "event". Frame errors: a ninth event Capacity, a
  // repeated key "frame.t" or "frame.e"; then missing "frame.e", missing or
  // negative "frame.t".
  static CodecResult<ProjectileEventsPacket> decode(std::span<const std::uint8_t> packet);
};

}  // namespace qorv_protocol
