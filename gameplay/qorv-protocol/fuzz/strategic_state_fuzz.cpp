// The strategic state document decoder over arbitrary bytes: never crashes,
// and an accepted document re-encodes to bytes that decode to the same state
// and encode to themselves again. The canonical form writes every container
// indefinite, so re-encoding may fail with Capacity only; the publication
// encoder then still finds a level or also reports Capacity. Any failure
// aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qorv_protocol/strategic_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qorv_protocol;
  const std::span<const std::uint8_t> input(data, size);
  const auto state = StrategicStateCodec::decode(input);
  if (!state) {
    if (size > kDocumentCapacity && state.error() != ProtocolCodecError::capacity()) std::abort();
    return 0;
  }
  const auto published = StrategicStateCodec::encode_for_publication(*state);
  const auto encoded = StrategicStateCodec::encode(*state);
  if (!encoded) {
    if (encoded.error() != ProtocolCodecError::capacity()) std::abort();
    if (published && published->level == 0) std::abort();
    return 0;
  }
  if (!published || published->level != 0 || !(published->encoded == *encoded)) std::abort();
  const auto decoded = StrategicStateCodec::decode(encoded->bytes());
  if (!decoded || !(*decoded == *state)) std::abort();
  const auto again = StrategicStateCodec::encode(*decoded);
  if (!again || !(*again == *encoded)) std::abort();
  return 0;
}
