#pragma once
// The one error of the arena collision, trace, terrain and support queries.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qorv_arena_data::collision_query {

enum class ArenaCollisionQueryErrorKind : std::uint8_t {
  Allocation,           // the scratch's marks could not be allocated
  InvalidInput,         // an argument was refused; `input` names it
  InvalidPreparedData,  // a scratch made for another arena, or tables that disagree
};

struct ArenaCollisionQueryError {
  ArenaCollisionQueryErrorKind kind = ArenaCollisionQueryErrorKind::InvalidPreparedData;
  // For InvalidInput the fixed name of the refused argument ("sweep geometry",
  // "category mask", "AABB", "terrain point", "terrain footprint",
  // "terrain sweep", "support geometry", "support policy"); empty otherwise.
  // Points at static text.
  std::string_view input;
  bool operator==(const ArenaCollisionQueryError&) const = default;

  static constexpr ArenaCollisionQueryError allocation() { return {ArenaCollisionQueryErrorKind::Allocation, {}}; }
  static constexpr ArenaCollisionQueryError invalid_input(std::string_view name) {
    return {ArenaCollisionQueryErrorKind::InvalidInput, name};
  }
  static constexpr ArenaCollisionQueryError invalid_prepared_data() {
    return {ArenaCollisionQueryErrorKind::InvalidPreparedData, {}};
  }
};

template <typename T>
using ArenaQueryResult = std::expected<T, ArenaCollisionQueryError>;

// "arena collision query allocation failed",
// "arena collision query <input> is invalid",
// "arena collision query found inconsistent prepared data".
std::string message(const ArenaCollisionQueryError& error);

// `Allocation`, `InvalidInput("sweep geometry")`, `InvalidPreparedData`.
std::string debug_string(const ArenaCollisionQueryError& error);

}  // namespace qorv_arena_data::collision_query
