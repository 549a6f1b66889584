/*
 * Reads the arena content item from the host into a size-limited buffer and prepares it, returning
 * an error when the read or the preparation fails and an empty optional when the host has no such
 * item.
 */
#include "qorv_server/initial_arena.h"

#include "qorv_host_api/product_host.h"
#include "qorv_runtime/runtime_inputs.h"
#include "veva_varu/bounded_vec.h"

namespace qorv_server::initial_arena {

std::expected<std::optional<qorv_arena_data::PreparedArena>, InitialArenaError> prepare_initial_arena(
    qorv_host_api::ContentSource& host) {
  auto buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(kMaxArenaBytes);
  const auto read = host.read_content(kContentItem, buffer);
  if (!read) {
    return std::unexpected(
        InitialArenaError{InitialArenaErrorKind::Content,
                          "local initial arena host read failed: " + qorv_runtime::debug_string(read.error())});
  }
  // A missing item is a normal outcome, so callers must test the optional as well as the expected.
  if (*read == qorv_host_api::ContentRead::Absent) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(buffer.data()), buffer.size());
  auto arena = qorv_arena_data::arena::prepare(text);
  if (!arena) {
    return std::unexpected(InitialArenaError{InitialArenaErrorKind::Arena,
                                             "local initial arena is invalid: " + std::string(arena.error().message)});
  }
  return std::move(*arena);
}

}  // namespace qorv_server::initial_arena
