// Making the query scratch, its stamps, and the error texts.
#include "qorv_arena_data/collision_query/scratch.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

#include "query_internal.h"

namespace qorv_arena_data::collision_query {

ArenaQueryResult<ArenaCollisionQueryScratch> ArenaCollisionQueryScratch::try_for(const PreparedArenaData& arena) {
  ArenaCollisionQueryScratch scratch;
  try {
    // Gives each collision box one zeroed mark. The queries compare this size with the arena's box
    // count and report inconsistent data if they differ, so a scratch made for one arena fits
    // another only when both have as many boxes.
    scratch.marks.assign(arena.collision_boxes.size(), 0);
  } catch (const std::bad_alloc&) {
    return std::unexpected(ArenaCollisionQueryError::allocation());
  } catch (const std::length_error&) {
    return std::unexpected(ArenaCollisionQueryError::allocation());
  }
  return scratch;
}

// Hands out the current stamp and advances it, so marks left by earlier walks need no clearing: a
// stamp of 7 returns 7 and leaves 8.
std::uint32_t ArenaCollisionQueryScratch::begin_walk() {
  std::uint32_t mark = stamp;
  if (mark == std::numeric_limits<std::uint32_t>::max()) {
    // Numbering restarts at 1 here, so old marks must go first; otherwise a leftover 1 or 2 could
    // pass for one set by a new walk.
    std::fill(marks.begin(), marks.end(), 0u);
    mark = 1;
  }
  stamp = mark + 1;
  return mark;
}

std::string message(const ArenaCollisionQueryError& error) {
  switch (error.kind) {
    case ArenaCollisionQueryErrorKind::Allocation:
      return "arena collision query allocation failed";
    case ArenaCollisionQueryErrorKind::InvalidInput:
      return "arena collision query " + std::string(error.input) + " is invalid";
    case ArenaCollisionQueryErrorKind::InvalidPreparedData:
      break;
  }
  return "arena collision query found inconsistent prepared data";
}

std::string debug_string(const ArenaCollisionQueryError& error) {
  switch (error.kind) {
    case ArenaCollisionQueryErrorKind::Allocation:
      return "Allocation";
    case ArenaCollisionQueryErrorKind::InvalidInput:
      return "InvalidInput(\"" + std::string(error.input) + "\")";
    case ArenaCollisionQueryErrorKind::InvalidPreparedData:
      break;
  }
  return "InvalidPreparedData";
}

}  // namespace qorv_arena_data::collision_query
