/*
 * Checks that the navigation word planes of a runtime arena document fit the arena grid, and
 * copies navigation and zone data into typed records. validate_navigation works out the row stride
 * and word total from the grid size and returns that total. prepare_navigation and prepare_zones
 * decode the words through prepare_word_plane but do not compare plane lengths with the grid.
 */
#include "qorv_arena_data/navigation.h"

#include "qorv_arena_data/arena_readers.h"
#include "qorv_arena_data/prepared_readers.h"
#include "support.h"

namespace qorv_arena_data {

using detail::refuse;

namespace arena {

ArenaResult<std::uint64_t> validate_navigation(const qorv_json::Value& navigation, std::uint64_t grid_width,
                                               std::uint64_t grid_height) {
  std::uint64_t width = 0;
  ARENA_ASSIGN(width, required_nonnegative(navigation, "width"));
  if (width != grid_width) return refuse("navigation bounds do not match the arena grid");
  std::uint64_t height = 0;
  ARENA_ASSIGN(height, required_nonnegative(navigation, "height"));
  if (height != grid_height) return refuse("navigation bounds do not match the arena grid");
  std::uint64_t words_per_row = 0;
  ARENA_ASSIGN(words_per_row, required_positive(navigation, "wordsPerRow"));
  // One word covers 32 columns, rounded up without an addition that could overflow: width 64 gives
  // 2, and width 70 gives 70 / 32 = 2 plus 1 for the remaining 6 columns, so 3.
  const std::uint64_t expected_stride = grid_width / 32 + (grid_width % 32 != 0 ? 1 : 0);
  if (words_per_row != expected_stride) return refuse("navigation word stride is invalid");
  std::uint64_t words = 0;
  // A wrapped product could match a plane that is too short, so overflow is refused before any
  // length is compared. A stride of 3 and a height of 10 need 30 words in each of the three
  // planes.
  if (__builtin_mul_overflow(words_per_row, grid_height, &words)) return refuse("navigation word count overflows");
  for (const char* key : {"platformWords", "walkableWords", "blockedWords"}) {
    Entries plane;
    ARENA_ASSIGN(plane, required_array(navigation, key));
    if (plane.size() != words) return refuse("navigation word table has the wrong length");
  }
  return words;
}

}  // namespace arena

namespace prepared::tables {
namespace {

ArenaResult<ArenaZone> prepare_zone(const qorv_json::Value& entry) {
  if (!entry.is_object()) return refuse("runtime zone must be an object");
  ArenaZone zone;
  ARENA_ASSIGN(zone.index, required_u32(entry, "index"));
  ARENA_ASSIGN(zone.id, required_string(entry, "id"));
  ARENA_ASSIGN(zone.kind, required_string(entry, "kind"));
  ARENA_ASSIGN(zone.team_slot, optional_string(entry, "teamSlot"));
  // Zone words go through the same element reader as the navigation planes, and their count is not
  // tested here.
  ARENA_ASSIGN(zone.cell_words, detail::with_array(entry, "cellWords", prepare_word_plane));
  return zone;
}

}  // namespace

ArenaResult<ArenaNavigation> prepare_navigation(const qorv_json::Value& navigation) {
  ArenaNavigation out;
  ARENA_ASSIGN(out.width, required_u32(navigation, "width"));
  ARENA_ASSIGN(out.words_per_row, required_u32(navigation, "wordsPerRow"));
  ARENA_ASSIGN(out.height, required_u32(navigation, "height"));
  ARENA_ASSIGN(out.platform_words, detail::with_array(navigation, "platformWords", prepare_word_plane));
  ARENA_ASSIGN(out.walkable_words, detail::with_array(navigation, "walkableWords", prepare_word_plane));
  ARENA_ASSIGN(out.blocked_words, detail::with_array(navigation, "blockedWords", prepare_word_plane));
  return out;
}

ArenaResult<std::vector<ArenaZone>> prepare_zones(qorv_json::Items zones) {
  return detail::build_table<ArenaZone>(zones, "prepared zone allocation failed", prepare_zone);
}

}  // namespace prepared::tables
}  // namespace qorv_arena_data
