#pragma once
// The "projectile-frame" packet. Frame map: "t" tick, "c" chunk index, "n"
// chunk count, "p" the projectile maps. Projectile map: "i" identity
// (signed), "k" kind, "o" owner (-1 without one), "m" team, "x" "y" "z",
// "vx" "vy" "vz" (signed), "c" charge when not 0. Maps and arrays are written
// indefinite; every packet is at most 1,120 bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "qorv_protocol/projectile_frame.h"
#include "qorv_protocol/replication_framing.h"

namespace qorv_protocol {

struct ProjectileFramePacket {
  ReplicationHeader header;
  ProjectileFrame frame;
  bool operator==(const ProjectileFramePacket&) const = default;
};

struct ProjectileFramePacketCodec {
  // Capacity when the packet passes the 1,200-byte encoder or 1,120 bytes;
  // nothing is truncated.
  static CodecResult<EncodedSnapshotPacket> encode(const ProjectileFramePacket& packet);
  // Reads a "projectile-frame" packet (the common message opening: an empty
  // frame is MissingField "message kind"). Record errors: a repeated key
  // "projectile.<key>"; then "projectile.o" (only -1 and 0..=23),
  // "projectile.i", "projectile.k", "projectile.m", "projectile.position",
  // "projectile.velocity", "projectile.c", and a record try_new refuses
  // "projectile". Frame errors: a 19th record Capacity, a repeated key
  // "frame.<key>"; then "frame.p", "frame.t", "frame.c", "frame.n", and a
  // frame try_new refuses "frame".
  static CodecResult<ProjectileFramePacket> decode(std::span<const std::uint8_t> packet);
};

// Bytes the record's map takes inside the "p" array: at most 66 for a record
// try_new accepts.
std::size_t encoded_projectile_bytes(const ReplicatedProjectile& projectile);

// Bytes of a "projectile-frame" packet written with the largest header
// (sequence, ack and ackBits 4,294,967,295, tick 2^63 - 1) and no record:
// what the cut keeps free of records.
std::size_t projectile_frame_overhead();

}  // namespace qorv_protocol
