// The 8-byte objective record: every chunk of the input either is refused
// by the decoder or decodes to a record that encodes to the same bytes and
// whose meaning makes the same record again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qorv_simulation/power_grid_objective.h"

using namespace qorv_simulation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (std::size_t at = 0; at + kObjectiveRecordBytes <= size; at += kObjectiveRecordBytes) {
    const std::span<const std::uint8_t, kObjectiveRecordBytes> bytes(data + at, kObjectiveRecordBytes);
    const auto record = decode_objective(bytes);
    if (!record) continue;
    const auto encoded = encode_objective(*record);
    if (!std::equal(encoded.begin(), encoded.end(), bytes.begin())) std::abort();
    const auto directive = record->directive();
    if (directive.has_value() == record->empty()) std::abort();
    if (directive && !(PowerGridObjective::make(*directive, record->priority) == *record)) std::abort();
  }
  return 0;
}
