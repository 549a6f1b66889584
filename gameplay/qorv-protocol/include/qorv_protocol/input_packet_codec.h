#pragma once
// The "input" packet on the wire (1,120-byte encoder).
#include <cstdint>
#include <span>

#include "qorv_protocol/cbor_constants.h"
#include "qorv_protocol/encoder.h"
#include "qorv_protocol/input_message.h"

namespace qorv_protocol {

struct InputPacketCodec {
  // Writes the indefinite frame in one pass: "sequence", "st", "payload" with
  // "clientId", "frames" (each frame a map of "tick" and "controlState") and
  // "lastReceivedSnapshotTick". Controls at their default are left out except
  // the seven that are always written. Capacity when it passes 1,120 bytes.
  static CodecResult<Encoder<kMessageCapacity>> encode(const InputMessage& message);

  // Reads an "input" packet of at most 1,120 bytes. Every map may be definite
  // or indefinite, keys are texts of at most 64 bytes, unknown keys are
  // skipped and a repeated key replaces the earlier value. Nested maps are
  // checked as they end, so an error inside the payload is reported before
  // one of the top level.
  static CodecResult<InputMessage> decode(std::span<const std::uint8_t> packet);
};

}  // namespace qorv_protocol
