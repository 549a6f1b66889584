// Any byte string is either admitted or refused with one of the fixed
// messages; an admitted ship carries the identity its "artifactID" spells.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vevo_daza_dove/document.h"
#include "vevo_daza_dove/prepare.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto result = vevo_daza_dove::prepare(std::span<const std::uint8_t>(data, size));
  if (result) {
    if (vevo_daza_dove::document::to_hex(result->artifact_identity()) != result->manifest().artifact_id) std::abort();
  } else if (result.error().message.empty()) {
    std::abort();
  }
  return 0;
}
