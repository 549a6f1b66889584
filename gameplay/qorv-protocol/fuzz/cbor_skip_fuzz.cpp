// The bare skipper over arbitrary bytes: never crashes and never reads past
// its input; an item it skips is skipped the same way on its own, and every
// shorter prefix of it ends unexpectedly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qorv_protocol/decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qorv_protocol;
  const std::span<const std::uint8_t> input(data, size);
  Decoder decoder(input);
  const auto skipped = decoder.skip_at_depth(0);
  if (decoder.position() > size) std::abort();
  if (!skipped) return 0;
  const std::size_t length = decoder.position();
  if (length == 0) std::abort();

  Decoder alone(input.first(length));
  if (!alone.skip_at_depth(0) || !alone.at_end()) std::abort();
  for (const std::size_t cut : {length - 1, length / 2}) {
    if (cut == length) continue;
    Decoder prefix(input.first(cut));
    const auto result = prefix.skip_at_depth(0);
    if (result || result.error() != ProtocolCodecError::unexpected_end()) std::abort();
  }
  return 0;
}
