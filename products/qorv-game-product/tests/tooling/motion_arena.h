#pragma once
// The default arena with a place for the arena motion fixture: its east
// deck made an industrial-dark 4x4 platform (its camera site is free) and
// its ledge a 2x2 hab block; and the launch that arms it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "../support/runtime_arenas.h"
#include "editor_host.h"

namespace qorv_game_product_testing {

inline std::string motion_arena_document() {
  std::string text = arena_document(kDefaultArena);
  const auto swap = [&](std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  };
  swap(R"("id":"deck-east","index":2,"layer":"platform","materialSet":"deck-steel","model":"models/platforms/deck-18x32.glb")",
       R"("id":"deck-east","index":2,"layer":"platform","materialSet":"industrial-dark","model":"models/modules/platform-4x4.glb")");
  swap(R"("id":"ledge","index":3,"layer":"platform","materialSet":"deck-plate","model":"models/platforms/ledge-6x8.glb")",
       R"("id":"ledge","index":3,"layer":"platform","materialSet":"deck-plate","model":"models/modules/hab-block-2x2-l3-raised.glb")");
  return text;
}

inline std::unique_ptr<qorv_game_product::arena_owner::GameArenaCandidate> motion_arena() {
  return std::move(qorv_game_product::arena_owner::prepare_candidate(motion_arena_document(), std::nullopt).value());
}

// A playtest launch of the arena motion fixture (flag bit 13), which runs
// isolated and starts as the editor does.
inline qorv_game_product::tooling::launch::ToolingLaunch motion_launch() {
  auto launch = tooling_launch(qorv_game_product::ToolingMode::Playtest,
                               qorv_game_product::tooling::launch::kNoToolingCamera);
  launch.fixture = qorv_game_product::kIsolatedVisualFixture;
  launch.flags = 8192;
  return launch;
}

}  // namespace qorv_game_product_testing
