// Any byte string is either admitted or refused with an ArenaError. An
// admitted arena's canonical text is identified by its SHA-256 and admits
// again to the same text, and its counts match its tables.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qorv_arena_data/arena.h"
#include "veva_varu/sha256.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto arena = qorv_arena_data::arena::prepare(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!arena) {
    if (arena.error().message.empty()) std::abort();
    return 0;
  }
  if (arena->artifact_sha256 != veva_varu::sha256::digest(arena->canonical_json)) std::abort();
  if (arena->module_count != arena->data.modules.size() || arena->collision_box_count != arena->data.collision_boxes.size() ||
      arena->socket_count != arena->data.sockets.size() || arena->hangar_count != arena->data.hangars.size()) {
    std::abort();
  }
  const auto again = qorv_arena_data::arena::prepare(arena->canonical_json);
  if (!again || again->canonical_json != arena->canonical_json) std::abort();
  return 0;
}
