#pragma once
// Where a playtest tooling launch starts the local ship: the start request a
// playtest may carry, and the start pose the start-up chooses for it on the
// arena it plays.
#include <cstdint>
#include <optional>
#include <string>

#include "qorv_game_product/presentation_camera.h"

namespace qorv_arena_data {
struct PreparedArena;
}

namespace qorv_game_product {

// A playtest's start: a position in world metres (y the terrain height under
// it), the facing yaw in degrees (0 faces +Z, 90 faces +X) and the arena it
// was chosen on.
struct PlaytestStartRequest {
  Vec3 position{};
  float yaw_degrees = 0.0f;
  std::string arena_id;
  friend bool operator==(const PlaytestStartRequest&, const PlaytestStartRequest&) = default;
};

namespace tooling::playtest {

// The cell a start pose stands on: the pose, the cell's grid column and row
// and the centre (x, z, world metres) of the terrain domain it was chosen in.
struct StartCell {
  PlaytestStartRequest pose;
  std::uint32_t column = 0;
  std::uint32_t row = 0;
  float domain_centre_x = 0.0f;
  float domain_centre_z = 0.0f;
};

// The start pose on `arena`, searched product by product over its terrain:
// - a candidate cell is navigable (walkable, not blocked) and its 16 m
//   square lies inside the product's sample domain;
// - terrain lies under its 8 m footprint, and no support surface (categories
//   1 and 2, overhead pieces included) reaches within 0.05 m of that
//   terrain's highest point;
// - it faces the domain centre, and the point 30 m behind it lies inside the
//   domain with a clear sweep of a 1.25 m box from the ship's eye there
//   (categories 1 to 4, rising 10.5 m on the way).
// Among a product's candidates the highest wins, by more than 0.05 m; within
// 0.05 m the one nearer the domain centre. The first product with a
// candidate decides. On rift-crucible the cell in row 10, column 17 faces
// -Z (yaw 180) and is taken at once when it passes. None when no cell
// passes, and when the arena's collision queries refuse (their scratch
// cannot be allocated or the arena's tables disagree).
std::optional<PlaytestStartRequest> start_pose(const qorv_arena_data::PreparedArena& arena);

// What a search asks of a cell beyond the rules above.
struct StartSearch {
  // Also pass over every cell on which a camera volume of the arena weighs:
  // one whose blend reaches the cell's footprint at the ship's hover height
  // (3.75 m above its terrain). A volume holds the chase camera to its own
  // framing there (a hangar's "hangar-chase" volume 8 above and 14 behind),
  // so a view of the terrain from the free chase camera needs a cell
  // outside every one. The default arena's fixed start lies in its hangar
  // A's volume and is passed over like any other cell.
  bool outside_camera_volumes = false;
};

// The same search, with the cell it chose.
std::optional<StartCell> start_cell(const qorv_arena_data::PreparedArena& arena, const StartSearch& search = {});

}  // namespace tooling::playtest

}  // namespace qorv_game_product
