// Ships stay in the default arena: every ship of a 12-a-side match, flown by
// a scripted pilot at full boost (half of them with the lift held as well),
// rams each boundary wall head on and at a low angle over the deck's edge for
// twenty seconds, and ends inside the walls and above the deck. The walls'
// geometry is checked first against what the hover rules let a ship climb
// to, since a wall a ship can climb is a wall it leaves by.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "qorv_arena_data/arena.h"
#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_arena_data/terrain.h"
#include "qorv_testing/files.h"
#include "qorv_testing/process.h"
#include "tool_output.h"

namespace arena_walls_test {
namespace {

using headless_match_testing::fields;
using headless_match_testing::lines;
using qorv_arena_data::ArenaCollisionBox;
using qorv_arena_data::PreparedArena;

const std::string kTool = std::string(QORV_BIN_DIR) + "/headless-match";
const std::string kArena = "assets/maps/rift-crucible.runtime-arena.json";

// How far the hover reaches for a support above the one it stands on, and
// the wall a ship needs above the highest top it can stand on: the hover
// (6), the lift (6) and a hop's ceiling (3.5) put the hull's bottom 14.56
// above that top, and a wall must still rise more than one unswept step
// (4 m) above it so that the host pushes the hull back off its face rather
// than up over its top.
constexpr float kSupportReach = 12.0f;
constexpr float kWallAboveClimb = 20.0f;

struct Wall {
  std::string side;
  std::vector<const ArenaCollisionBox*> boxes;
  float outward_heading = 0.0f;  // yaw degrees of the direction out through the wall
};

float top(const ArenaCollisionBox& box) { return static_cast<float>(box.center_y + box.half_extent_y); }

// The arena's boundary walls by side ("boundary-<side>" in their ids).
std::vector<Wall> boundary_walls(const qorv_arena_data::PreparedArenaData& arena) {
  std::vector<Wall> walls{{"north", {}, 0.0f}, {"south", {}, 0.0f}, {"west", {}, 0.0f}, {"east", {}, 0.0f}};
  for (const auto& box : arena.collision_boxes) {
    for (Wall& wall : walls) {
      if (box.id.find("boundary-" + wall.side) != std::string::npos) wall.boxes.push_back(&box);
    }
  }
  return walls;
}

bool is_boundary(const ArenaCollisionBox& box) { return box.id.find("boundary-") != std::string::npos; }

// The inside of the walls: between the west and east walls' inner faces and
// between the north and south walls'.
struct Inside {
  float x_lo, x_hi, z_lo, z_hi;
};

struct Ship {
  std::string line;
  float x, y, z;
};

class ArenaWalls : public testing::Test {
 protected:
  void SetUp() override {
    const auto text = qorv_testing::read_text(std::string(QORV_SOURCE_DIR) + "/" + kArena);
    auto prepared = qorv_arena_data::arena::prepare(text);
    ASSERT_TRUE(prepared) << prepared.error().message;
    prepared_ = std::move(*prepared);
    auto scratch = qorv_arena_data::collision_query::ArenaCollisionQueryScratch::try_for(arena_);
    ASSERT_TRUE(scratch);
    scratch_ = std::move(*scratch);
    walls_ = boundary_walls(arena_);
    for (const Wall& wall : walls_) ASSERT_FALSE(wall.boxes.empty()) << "no boundary-" << wall.side << " wall";
    const auto face = [](const Wall& wall, bool low, bool along_x) {
      float f = low ? -INFINITY : INFINITY;
      for (const auto* b : wall.boxes) {
        const float c = static_cast<float>(along_x ? b->center_x : b->center_z);
        const float h = static_cast<float>(along_x ? b->half_extent_x : b->half_extent_z);
        f = low ? std::max(f, c + h) : std::min(f, c - h);
      }
      return f;
    };
    inside_ = {face(walls_[2], true, true), face(walls_[3], false, true), face(walls_[0], true, false),
               face(walls_[1], false, false)};
    ASSERT_LT(inside_.x_lo, inside_.x_hi) << "the west wall stands west of the east wall";
    ASSERT_LT(inside_.z_lo, inside_.z_hi) << "the north wall stands north of the south wall";
    walls_[0].outward_heading = 180.0f;  // -z
    walls_[1].outward_heading = 0.0f;    // +z
    walls_[2].outward_heading = 270.0f;  // -x
    walls_[3].outward_heading = 90.0f;   // +x
  }

  // The highest support top (box top, ramp top or terrain) under a small
  // footprint at (x, z) not above `ceiling`, if any.
  std::optional<float> support_under(float x, float z, float half, float ceiling) {
    qorv_arena_data::collision_query::ArenaSupportQuery query;
    query.geometry = {x, z, half, half};
    query.policy = {1, ceiling, false};
    const auto found = scratch_.support_surface_top_within_including_terrain(arena_, query);
    EXPECT_TRUE(found);
    return found ? *found : std::nullopt;
  }

  // The highest top a ship can stand on: from the supports of the staging
  // pads, every support top within the hover's reach of one already reached
  // (where it stands is not asked, so this is never lower than the truth).
  float highest_climb() {
    std::vector<float> tops;
    for (const auto& box : arena_.collision_boxes) {
      if ((box.category_bits & 1u) != 0 && !is_boundary(box)) tops.push_back(top(box));
    }
    for (const auto& product : arena_.terrain_products) {
      const auto& heights = product.collision.heights_millimeters;
      if (heights.empty()) continue;
      tops.push_back(static_cast<float>(*std::max_element(heights.begin(), heights.end())) / 1000.0f);
    }
    float reached = -INFINITY;
    for (const auto& hangar : arena_.hangars) {
      for (const auto& pad : hangar.staging_pads) {
        const auto x = static_cast<float>(pad.world_x);
        const auto z = static_cast<float>(pad.world_z);
        const auto under = support_under(x, z, 5.0f, INFINITY);
        EXPECT_TRUE(under) << "no support under the pad at " << pad.world_x << ", " << pad.world_z;
        if (under) reached = std::max(reached, *under);
      }
    }
    for (bool grew = true; grew;) {
      grew = false;
      for (const float t : tops) {
        if (t > reached && t <= reached + kSupportReach) {
          reached = t;
          grew = true;
        }
      }
    }
    return reached;
  }

  std::vector<Ship> fly(const std::string& pilots) {
    const auto result = qorv_testing::run_captured("cd " + std::string(QORV_SOURCE_DIR) + " && " + kTool + " --arena " +
                                                   kArena + " --players-per-team 12 --max-ticks 1500 --ships" + pilots);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    std::vector<Ship> ships;
    for (const auto& line : lines(result.out)) {
      if (line.rfind("ship ", 0) != 0) continue;
      auto f = fields(line);
      ships.push_back({line, std::stof(f["x"]), std::stof(f["y"]), std::stof(f["z"])});
    }
    EXPECT_EQ(ships.size(), 24u) << result.out;
    return ships;
  }

  // Every ship inside the walls and above the deck under it; at least one
  // against `wall`'s inner face, so the run really reached that wall.
  void expect_kept_in(const std::vector<Ship>& ships, const Wall& wall, const std::string& run) {
    std::string outside;
    std::string below;
    bool reached = false;
    for (const Ship& ship : ships) {
      if (!(ship.x > inside_.x_lo && ship.x < inside_.x_hi && ship.z > inside_.z_lo && ship.z < inside_.z_hi)) {
        outside += "\n  " + ship.line;
      }
      const auto deck = support_under(ship.x, ship.z, 0.5f, ship.y);
      if (!deck || !(ship.y > *deck)) below += "\n  " + ship.line;
      const float gap = wall.side == "north"   ? ship.z - inside_.z_lo
                        : wall.side == "south" ? inside_.z_hi - ship.z
                        : wall.side == "west"  ? ship.x - inside_.x_lo
                                               : inside_.x_hi - ship.x;
      reached = reached || gap < 12.0f;
    }
    EXPECT_TRUE(outside.empty()) << run << ": ships outside the walls:" << outside;
    EXPECT_TRUE(below.empty()) << run << ": ships below the deck:" << below;
    EXPECT_TRUE(reached) << run << ": no ship reached the " << wall.side << " wall";
  }

  PreparedArena prepared_;
  const qorv_arena_data::PreparedArenaData& arena_ = prepared_.data;
  qorv_arena_data::collision_query::ArenaCollisionQueryScratch scratch_;
  std::vector<Wall> walls_;
  Inside inside_{};
};

// The walls close the deck on every side and rise well above anything a
// ship can climb to, so the hover never takes a wall's top for a support
// and no hop carries a hull over one.
TEST_F(ArenaWalls, TheBoundaryWallsCloseTheDeckAndRiseAboveEveryClimb) {
  const float climb = highest_climb();
  for (const Wall& wall : walls_) {
    const bool along_x = wall.side == "north" || wall.side == "south";
    const float from = along_x ? inside_.x_lo : inside_.z_lo;
    const float to = along_x ? inside_.x_hi : inside_.z_hi;
    std::vector<std::pair<float, float>> spans;
    for (const auto* b : wall.boxes) {
      const float c = static_cast<float>(along_x ? b->center_x : b->center_z);
      const float h = static_cast<float>(along_x ? b->half_extent_x : b->half_extent_z);
      spans.emplace_back(c - h, c + h);
      EXPECT_GE(top(*b), climb + kWallAboveClimb)
          << b->id << " stands " << top(*b) << " high; ships climb to " << climb;
    }
    std::sort(spans.begin(), spans.end());
    float covered = from;
    for (const auto& [lo, hi] : spans) {
      if (lo <= covered) covered = std::max(covered, hi);
    }
    EXPECT_GE(covered, to) << "the " << wall.side << " wall leaves the side open from " << covered << " to " << to;
    // The deck reaches the wall: a support just inside its face.
    for (float s = from + 1.0f; s < to; s += 0.25f * static_cast<float>(arena_.tile_size)) {
      const float x = along_x ? s : (wall.side == "west" ? inside_.x_lo + 1.0f : inside_.x_hi - 1.0f);
      const float z = !along_x ? s : (wall.side == "north" ? inside_.z_lo + 1.0f : inside_.z_hi - 1.0f);
      EXPECT_TRUE(support_under(x, z, 0.5f, climb)) << "no deck at (" << x << ", " << z << ") by the " << wall.side
                                                    << " wall";
    }
  }
}

// Every ship at full boost, the odd slots lifting too, straight at each wall
// and at 10 degrees to it, along the wall both ways.
TEST_F(ArenaWalls, ShipsBoostedIntoEveryWallStayInside) {
  for (const Wall& wall : walls_) {
    for (const float turn : {0.0f, -80.0f, 80.0f}) {
      const float heading = std::fmod(wall.outward_heading + turn + 360.0f, 360.0f);
      std::string pilots;
      for (int slot = 0; slot < 24; ++slot) {
        pilots += " --remote " + std::to_string(slot) + ":heading=" + std::to_string(static_cast<int>(heading)) +
                  (slot % 2 == 1 ? "+boost+lift" : "+boost");
      }
      const std::string run = wall.side + " wall, heading " + std::to_string(static_cast<int>(heading));
      expect_kept_in(fly(pilots), wall, run);
    }
  }
}

}  // namespace

}  // namespace arena_walls_test
