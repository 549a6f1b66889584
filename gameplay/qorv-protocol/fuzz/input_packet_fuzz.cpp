// The input decoder over arbitrary bytes: never crashes; an accepted message
// holds values within the wire's ranges and re-encodes to canonical bytes that
// decode to the same message and encode to themselves again, and inspection
// says "input".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qorv_protocol/client_packet_kind.h"
#include "qorv_protocol/input_packet_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qorv_protocol;
  const auto message = InputPacketCodec::decode(std::span<const std::uint8_t>(data, size));
  if (!message) return 0;
  const auto frames = message->payload.frames();
  if (frames.empty() || frames.size() > InputCommand::kMaxFrames || message->sequence == 0) std::abort();
  for (const auto& frame : frames) {
    const auto& c = frame.controls;
    if (frame.tick == 0 || c.weapon.cannon_pitch.value < -1000 || c.weapon.cannon_pitch.value > 1000) std::abort();
    if (c.target_player && *c.target_player > 23) std::abort();
  }
  // The canonical form writes every map and the frame list as indefinite,
  // one byte longer each than a definite form: an input close to 1,120 bytes
  // may not fit once re-encoded, and Capacity is the only refusal allowed.
  const auto encoded = InputPacketCodec::encode(*message);
  if (!encoded) {
    if (encoded.error() != ProtocolCodecError::capacity()) std::abort();
    return 0;
  }
  const auto decoded = InputPacketCodec::decode(encoded->bytes());
  if (!decoded || !(*decoded == *message)) std::abort();
  const auto again = InputPacketCodec::encode(*decoded);
  if (!again || !(*again == *encoded)) std::abort();
  const auto kind = client_packet_kind::inspect(std::span<const std::uint8_t>(data, size));
  if (!kind || *kind != ClientPacketKind::Input) std::abort();
  return 0;
}
