// The 32-byte match event: every chunk of the input either is refused by the
// decoder or decodes to an event that encodes to the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qorv_simulation/match_event.h"

using namespace qorv_simulation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (std::size_t at = 0; at + kMatchEventBytes <= size; at += kMatchEventBytes) {
    const std::span<const std::uint8_t, kMatchEventBytes> bytes(data + at, kMatchEventBytes);
    const auto event = decode_match_event(bytes);
    if (!event) continue;
    const auto encoded = encode_match_event(*event);
    if (!std::equal(encoded.begin(), encoded.end(), bytes.begin())) std::abort();
    if (name(event->kind).empty() || name(event->kind) == "unknown") std::abort();
  }
  return 0;
}
