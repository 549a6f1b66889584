#pragma once
// Arena candidates prepared from the runtime arena documents of the
// repository: the default arena and the test fixtures.
#include <memory>
#include <string>

#include "qorv_game_product/arena/arena_owner.h"
#include "qorv_testing/files.h"

namespace qorv_game_product_testing {

inline constexpr const char* kDefaultArena = "assets/maps/rift-crucible.runtime-arena.json";
// An 8 x 8 grid of 4 m cells, one module, no terrain and no sky seed.
inline constexpr const char* kQuietArena = "products/qorv-game-product/tests/data/quiet.runtime-arena.json";

// The document at `relative` (to the source tree) as text.
inline std::string arena_document(const std::string& relative) {
  return qorv_testing::read_text(std::string(QORV_SOURCE_DIR) + "/" + relative);
}

// A fresh candidate of the document at `relative`; the document must prepare.
inline std::unique_ptr<qorv_game_product::arena_owner::GameArenaCandidate> prepared_arena(
    const std::string& relative) {
  return std::move(qorv_game_product::arena_owner::prepare_candidate(arena_document(relative), std::nullopt).value());
}

}  // namespace qorv_game_product_testing
