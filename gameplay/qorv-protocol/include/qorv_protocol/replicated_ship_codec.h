#pragma once
// The map a ReplicatedShip travels in, inside the "s" array of a world frame
// or chunk. Every ship is an indefinite map whose pairs follow the record's
// wire order, each left out at its default.
#include <cstddef>
#include <span>

#include "qorv_protocol/cbor_constants.h"
#include "qorv_protocol/decoder.h"
#include "qorv_protocol/encoder.h"
#include "qorv_protocol/replicated_ship.h"

namespace qorv_protocol {

// Writes the key "s" and the indefinite array of the ships' maps, in the
// order given. Capacity when it does not fit.
CodecResult<void> encode_ships(Encoder<kDatagramCapacity>& encoder, std::span<const ReplicatedShip> ships);

// Bytes the ship's map takes inside the "s" array: at most 175 without the
// owner's pairs and 241 with them for a record that try_new accepts.
std::size_t encoded_ship_bytes(const ReplicatedShip& ship);

// Reads one ship map (definite or indefinite; keys of at most 16 bytes,
// unknown keys skipped; a repeated key is InvalidField "ship.<key>") and checks
// it: missing or invalid "ship.i", "ship.sf", "ship.position",
// "ship.rotation", "ship.velocity", "ship.s", "ship.a", "ship.e", "ship.u",
// "ship.r", "ship.m", "ship.pc", "ship.bb", "ship.bl", "ship.o", "ship.k",
// "ship.d", "ship.f", "ship.p", in that order; a record try_new refuses is
// InvalidField "ship".
CodecResult<ReplicatedShip> decode_ship(Decoder& decoder);

// Reads the "uc" value: an array of exactly ten integers in the signed 32-bit
// range (position, rotation, velocity). Not an array: Malformed; another
// count or an item out of range: InvalidField "ship.uc"; input ending inside:
// UnexpectedEnd.
CodecResult<ShipMotion> decode_owner_motion_checkpoint(Decoder& decoder);

}  // namespace qorv_protocol
