// The six arenas shipped beside the default one, each loaded from its map
// package as the game loads a packaged arena (package admission, then the
// arena candidate), and put through what plays on it: the runtime's match
// start with twelve a side and its structure stagings, the sector models
// bound against the shipped model catalogue, the playtest start pose, the
// seam target, the power cores' towers, and the open cells, open ground and
// underpass routes the camera and terrain scenarios look for.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qorv_arena_data/arena.h"
#include "qorv_arena_data/camera_volumes.h"
#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_arena_data/kelmap/prepare_kelmap.h"
#include "qorv_game_product/arena/arena_owner.h"
#include "qorv_game_product/arena/sector_residency_manifest.h"
#include "qorv_game_product/model_residency/bootstrap.h"
#include "qorv_game_product/tooling/playtest_start.h"
#include "qorv_game_product/world/arena_camera_sweep.h"
#include "qorv_game_product/world/camera_environment.h"
#include "qorv_game_product/world/camera_rig.h"
#include "qorv_residency/source_memory.h"
#include "qorv_runtime/terrain_metal_seam_acceptance.h"
#include "qorv_runtime_testing/fixtures.h"
#include "qorv_runtime_testing/runtime_match.h"
#include "qorv_testing/files.h"
#include "support/arena_hosts.h"

namespace shipped_arenas_test {
namespace {

namespace ao = qorv_game_product::arena_owner;
namespace cq = qorv_arena_data::collision_query;
namespace qad = qorv_arena_data;
namespace sr = qorv_game_product::arena_sector_residency;
namespace gw = qorv_game_product::world;
using Point = std::array<float, 3>;

// What each arena is built to offer beyond the common ground.
struct ArenaRow {
  const char* id;
  bool underpass;    // a two-way relay underpass the camera can fly
  bool open_ground;  // ground cells no module covers
  bool far_cores;    // power-core sockets two edges or more from both roots
  bool rock_seam;    // exposed-rock decks with a legacy seam target
};

constexpr ArenaRow kArenas[] = {
    {"iron-meridian", true, false, false, false},  {"aurora-bastion", false, true, true, false},
    {"obsidian-reach", false, true, true, false},   {"cinder-trenches", true, false, false, false},
    {"helix-foundry", false, false, false, true},   {"shattered-crown", false, true, false, false},
};

std::string asset(const std::string& relative) { return std::string(QORV_SOURCE_DIR) + "/assets/" + relative; }

// The arena of the map package assets/maps/<id>.kelmap, admitted and made a
// candidate as the game does.
std::unique_ptr<ao::GameArenaCandidate> packaged(const std::string& id) {
  const auto bytes = qorv_testing::read_file(asset("maps/" + id + ".kelmap"));
  auto kelmap = qad::kelmap::prepare_kelmap(bytes, {});
  if (!kelmap) throw std::runtime_error(id + ": " + std::string(kelmap.error().message));
  if (kelmap->manifest.map_id != id) throw std::runtime_error(id + ": the package names " + kelmap->manifest.map_id);
  auto candidate = ao::prepare_candidate(std::move(kelmap->arena));
  if (!candidate) throw std::runtime_error(id + ": no candidate");
  return std::move(*candidate);
}

cq::ArenaCollisionQueryScratch scratch_for(const qad::PreparedArenaData& arena) {
  auto scratch = cq::ArenaCollisionQueryScratch::try_for(arena);
  if (!scratch) throw std::runtime_error("no query scratch");
  return std::move(*scratch);
}

// The box a ship or camera is swept as, and what it meets.
std::optional<std::string> first_hit(const qad::PreparedArenaData& arena, cq::ArenaCollisionQueryScratch& scratch,
                                     cq::ArenaVector3 from, cq::ArenaVector3 to, float half, std::uint32_t mask) {
  const auto hit = scratch.first_collision_expanded(arena, from, to, {half, half, half}, mask);
  if (!hit) throw std::runtime_error("sweep refused");
  if (!*hit) return std::nullopt;
  return arena.collision_boxes[(*hit)->collision_index].id;
}

// The highest support top (category 1, overhead boxes left out) under a
// point.
std::optional<float> support_at(const qad::PreparedArenaData& arena, cq::ArenaCollisionQueryScratch& scratch, float x,
                                float z) {
  cq::ArenaSupportQuery query;
  query.geometry = {x, z, 0.0f, 0.0f};
  query.policy = {1, std::numeric_limits<float>::infinity(), false};
  const auto found = scratch.support_surface_within(arena, query);
  if (!found) throw std::runtime_error("support query refused");
  if (!*found) return std::nullopt;
  return (*found)->top;
}

float largest_volume_weight(const qad::PreparedArenaData& arena, float x, float y, float z) {
  float weight = 0.0f;
  for (const auto& volume : arena.camera_volumes) {
    weight = std::max(weight, cq::camera_volume_blend_weight(volume, x, y, z));
  }
  return weight;
}

// Whether some module's footprint covers the cell.
bool module_covers(const qad::PreparedArenaData& arena, std::uint32_t column, std::uint32_t row) {
  const auto tile = static_cast<std::int64_t>(arena.tile_size);
  for (const auto& module : arena.modules) {
    const bool turned = module.rotation_quarter_turns % 2 == 1;
    const std::int64_t x0 = module.world_x / tile, z0 = module.world_z / tile;
    const std::int64_t w = turned ? module.footprint_height_cells : module.footprint_width_cells;
    const std::int64_t h = turned ? module.footprint_width_cells : module.footprint_height_cells;
    if (column >= x0 && column < x0 + w && row >= z0 && row < z0 + h) return true;
  }
  return false;
}

// The underpass's route samples with the route stretched 90 m beyond its
// first and last sample along its end segments, at the samples' heights.
std::vector<Point> stretched_route(const qad::ArenaRelayUnderpass& underpass) {
  std::vector<Point> points;
  for (const auto& s : underpass.route_samples) {
    points.push_back({static_cast<float>(s.world_x), static_cast<float>(s.world_y), static_cast<float>(s.world_z)});
  }
  const auto stretched = [](const Point& end, const Point& inner) {
    const float dx = end[0] - inner[0], dz = end[2] - inner[2], d = std::sqrt(dx * dx + dz * dz);
    return Point{end[0] + 90.0f * dx / d, end[1], end[2] + 90.0f * dz / d};
  };
  points.insert(points.begin(), stretched(points[0], points[1]));
  points.push_back(stretched(points.back(), points[points.size() - 2]));
  return points;
}

TEST(ShippedArenas, EachPackageHoldsTwoHangarsOfTwelvePadsAndAPlaytestStart) {
  for (const ArenaRow& row : kArenas) {
    SCOPED_TRACE(row.id);
    const auto candidate = packaged(row.id);
    const qad::PreparedArenaData& data = candidate->prepared.data;
    EXPECT_EQ(candidate->prepared.arena_id, row.id);
    EXPECT_EQ(data.tile_size, 24u);
    ASSERT_EQ(data.hangars.size(), 2u);
    EXPECT_EQ(data.hangars[0].team_slot, "team-a");
    EXPECT_EQ(data.hangars[1].team_slot, "team-b");
    for (const auto& hangar : data.hangars) {
      EXPECT_EQ(data.sockets.at(hangar.root_socket_index).kind, qad::ArenaSocketKind::HangarRoot) << hangar.id;
      EXPECT_EQ(hangar.staging_pads.size(), 12u) << hangar.id;
    }
    const auto start = qorv_game_product::tooling::playtest::start_pose(candidate->prepared);
    ASSERT_TRUE(start) << "no cell qualifies as the playtest start";
    EXPECT_GT(start->position[1], 0.0f) << "the start stands on terrain raised through the deck";
  }
}

// The runtime starts a match of twelve a side on each through its own start
// steps, and the structure stagings find their sockets: a relay two edges or
// more from each root everywhere, and on the arenas built for it a power
// core as far, built up through a chain of relays and connected.
TEST(ShippedArenas, EachStartsAMatchOfTwelveASideWhoseStagingsFindTheirSockets) {
  using qorv_simulation::PowerGridStructureKind;
  for (const ArenaRow& row : kArenas) {
    SCOPED_TRACE(row.id);
    const auto candidate = packaged(row.id);
    qorv_runtime::testing::MatchSetup setup;
    setup.players_per_team = 12;
    std::vector<PowerGridStructureKind> kinds = {PowerGridStructureKind::Relay};
    if (row.far_cores) kinds.push_back(PowerGridStructureKind::PowerCore);
    for (const PowerGridStructureKind kind : kinds) {
      for (const std::uint8_t team : {0, 1}) {
        auto runtime = qorv_runtime::testing::start_runtime(candidate->prepared, qorv_runtime::testing::default_ship(), setup);
        ASSERT_TRUE(runtime) << runtime.error();
        const auto staged = (*runtime)->stage_damage_warning_visual_target_acceptance(
            static_cast<std::uint8_t>(team * 12), 0, team, static_cast<std::uint8_t>(kind));
        ASSERT_TRUE(staged) << "team " << int(team) << " kind " << int(kind);
        EXPECT_EQ(staged->structure.kind, kind);
        EXPECT_TRUE(staged->structure.connected);
      }
    }
    if (!row.far_cores) continue;
    // Every power-core socket stands two edges or more from both roots.
    const auto& data = candidate->prepared.data;
    std::set<std::uint32_t> near_roots;
    for (const auto& hangar : data.hangars) {
      for (const auto& edge : data.edges) {
        if (edge.from_socket_index == hangar.root_socket_index) near_roots.insert(edge.to_socket_index);
        if (edge.to_socket_index == hangar.root_socket_index) near_roots.insert(edge.from_socket_index);
      }
    }
    std::size_t cores = 0;
    for (const auto& socket : data.sockets) {
      if (socket.kind != qad::ArenaSocketKind::Utility) continue;
      ++cores;
      EXPECT_FALSE(near_roots.contains(socket.index)) << socket.id << " is next to a root";
    }
    EXPECT_GE(cores, 2u);
  }
}

// Every module model binds to a model of the shipped catalogue, the baked
// terrain is declared, and some sector shows a model group.
TEST(ShippedArenas, SectorModelsAndTerrainBindAgainstTheShippedCatalogue) {
  auto reader = qorv_game_product_testing::reader_of(qorv_testing::read_text(asset("catalogues/qorv-runtime-models-v1.json")));
  const std::atomic<bool> cancel{false};
  auto catalogue = qorv_game_product::model_residency::prepare(*reader, qorv_game_product::model_residency::kLodBudget,
                                                               cancel, 255, true);
  ASSERT_TRUE(catalogue);
  const auto manifest = std::make_shared<const qorv_residency::ResourceManifest>((*catalogue)->catalogue_manifest);
  const auto owner = qorv_residency::SourceMemoryOwner::create(qorv_residency::Budget::create(std::uint64_t{1} << 30));
  for (const ArenaRow& row : kArenas) {
    SCOPED_TRACE(row.id);
    auto candidate = packaged(row.id);
    ASSERT_TRUE(candidate->model_set);
    ASSERT_TRUE(sr::bind_sector_models(*candidate, {manifest, owner->handle()}));
    const auto& bound = *candidate->sector_residency;
    EXPECT_EQ(bound.model_status, std::nullopt) << "a module shows a model the catalogue does not list";
    EXPECT_EQ(bound.terrain_sources.size(), candidate->prepared.data.terrain_products.size());
    EXPECT_FALSE(bound.terrain_sources.empty());
    EXPECT_TRUE(std::any_of(bound.sectors.begin(), bound.sectors.end(), [](const auto& s) { return s.group.has_value(); }));
  }
}

// A deck cell to move a ship to for an open-air view: a support at its
// centre, no camera volume over the place a ship hovers at, and nothing in
// the 34 m above it.
TEST(ShippedArenas, EachHasOpenDeckCellsWithThirtyFourMetresAbove) {
  for (const ArenaRow& row : kArenas) {
    SCOPED_TRACE(row.id);
    const auto candidate = packaged(row.id);
    const auto& data = candidate->prepared.data;
    auto scratch = scratch_for(data);
    const float tile = static_cast<float>(data.tile_size);
    std::size_t open = 0;
    bool centre_open = false;
    for (std::uint32_t z = 0; z < data.grid_height; ++z) {
      for (std::uint32_t x = 0; x < data.grid_width; ++x) {
        const float cx = (static_cast<float>(x) + 0.5f) * tile, cz = (static_cast<float>(z) + 0.5f) * tile;
        const auto top = support_at(data, scratch, cx, cz);
        if (!top || largest_volume_weight(data, cx, *top + 3.75f, cz) > 0.0f) continue;
        const float y = *top + 3.75f + 3.2f;
        if (first_hit(data, scratch, {cx, y, cz}, {cx, y + 34.0f, cz}, 6.0f, 15)) continue;
        ++open;
        centre_open |= x == data.grid_width / 2 && z == data.grid_height / 2;
      }
    }
    EXPECT_GE(open, 40u);
    EXPECT_TRUE(centre_open) << "the grid's centre cell is an open deck cell";
  }
}

// The first relay underpass: a straight route of at least four points
// through its enclosure and a two-way camera volume around its middle. Its
// ends stretched 90 m out are flown 5 m above the route: nothing solid on
// the way, the volume entered and left on each side, and a chase camera
// 18 m behind and 8.7 m above the ship (the confined boom) reached clear
// from the ship's eye both ways, inside the volume at the middle.
TEST(ShippedArenas, UnderpassRoutesAreFlyableThroughTwoWayVolumes) {
  for (const ArenaRow& row : kArenas) {
    if (!row.underpass) continue;
    SCOPED_TRACE(row.id);
    const auto candidate = packaged(row.id);
    const auto& data = candidate->prepared.data;
    auto scratch = scratch_for(data);
    ASSERT_FALSE(data.relay_underpasses.empty());
    const qad::ArenaRelayUnderpass& underpass = data.relay_underpasses.front();
    EXPECT_EQ(underpass.archetype, qad::UnderpassArchetype::HardChoke);
    const auto& samples = underpass.route_samples;
    ASSERT_GE(samples.size(), 4u);
    ASSERT_LT(underpass.camera_volume_index, data.camera_volumes.size());
    const qad::ArenaCameraVolume& volume = data.camera_volumes[underpass.camera_volume_index];
    EXPECT_TRUE(volume.bidirectional.value_or(false));

    std::vector<Point> points = stretched_route(underpass);
    for (Point& p : points) p[1] += 5.0f;
    const auto weight = [&](const Point& p) {
      return cq::camera_volume_blend_weight(volume, p[0], p[1], p[2]);
    };
    EXPECT_LE(weight(points.front()), 0.01f);
    EXPECT_LE(weight(points.back()), 0.01f);
    EXPECT_EQ(weight(points[points.size() / 2]), 1.0f) << "the middle of the route lies in the volume";
    // The route passes between the enclosure's walls, under its roof.
    const auto& middle = points[points.size() / 2];
    bool covered = false;
    for (const std::uint32_t m : underpass.enclosure_module_indices) {
      const auto& module = data.modules.at(m);
      for (std::uint32_t b = 0; b < module.collision_box_count; ++b) {
        const auto& box = data.collision_boxes.at(module.first_collision_box + b);
        covered |= std::abs(middle[0] - static_cast<float>(box.center_x)) < static_cast<float>(box.half_extent_x) &&
                   std::abs(middle[2] - static_cast<float>(box.center_z)) < static_cast<float>(box.half_extent_z) &&
                   static_cast<float>(box.center_y - box.half_extent_y) > middle[1];
      }
    }
    EXPECT_TRUE(covered) << "no enclosure module stands over the middle of the route";
    EXPECT_GE(underpass.enclosure_module_indices.size(), 2u);

    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
      const auto& a = points[i];
      const auto& b = points[i + 1];
      if (const auto hit = first_hit(data, scratch, {a[0], a[1], a[2]}, {b[0], b[1], b[2]}, 4.0f, 15)) {
        ADD_FAILURE() << "segment " << i << " meets " << *hit;
      }
      const float dx = b[0] - a[0], dz = b[2] - a[2], length = std::sqrt(dx * dx + dz * dz);
      for (float along = 0.0f; along <= length; along += 3.0f) {
        const float x = a[0] + dx * along / length, z = a[2] + dz * along / length;
        for (const float facing : {1.0f, -1.0f}) {
          const cq::ArenaVector3 eye{x, a[1] + 3.2f, z};
          const cq::ArenaVector3 camera{x - facing * 18.0f * dx / length, a[1] + 8.7f, z - facing * 18.0f * dz / length};
          if (const auto hit = first_hit(data, scratch, eye, camera, 1.25f, 14)) {
            ADD_FAILURE() << "camera behind " << x << "," << z << " meets " << *hit;
          }
        }
      }
    }
    const auto& before = points[points.size() / 2 - 1];
    const float dx = middle[0] - before[0], dz = middle[2] - before[2], d = std::sqrt(dx * dx + dz * dz);
    EXPECT_GT(weight({middle[0] - 18.0f * dx / d, middle[1] + 8.7f, middle[2] - 18.0f * dz / d}), 0.0f);
  }
}

// Every power core socket carries a tower of its own (a utility-socket
// product that collapses into debris), and where an underpass runs, no tower's
// envelope comes within a ship's half width (4 m) of the course the camera
// scenario flies.
TEST(ShippedArenas, PowerCoresStandInTowersClearOfTheUnderpassCourse) {
  for (const ArenaRow& row : kArenas) {
    SCOPED_TRACE(row.id);
    const auto candidate = packaged(row.id);
    const auto& data = candidate->prepared.data;
    std::vector<const qad::ArenaSocket*> cores;
    for (const auto& socket : data.sockets) {
      if (std::ranges::find(socket.compatible_structures, "power-core") == socket.compatible_structures.end()) continue;
      SCOPED_TRACE(socket.id);
      EXPECT_EQ(socket.kind, qad::ArenaSocketKind::Utility);
      ASSERT_TRUE(socket.deployment_assembly_index) << "a power core without a tower";
      const auto& product = data.infrastructure_products.at(*socket.deployment_assembly_index);
      EXPECT_EQ(product.socket_kind, qad::ArenaSocketKind::Utility);
      EXPECT_FALSE(product.components.empty());
      ASSERT_TRUE(product.destruction) << "the tower cannot fall";
      EXPECT_FALSE(product.destruction->components.empty());
      EXPECT_FALSE(product.envelopes.empty());
      cores.push_back(&socket);
    }
    EXPECT_EQ(cores.size(), 4u);
    if (!row.underpass) continue;

    const std::vector<Point> course = stretched_route(data.relay_underpasses.front());
    constexpr float kShipHalf = 4.0f;
    for (const qad::ArenaSocket* socket : cores) {
      const auto& product = data.infrastructure_products.at(*socket->deployment_assembly_index);
      for (const auto& envelope : product.envelopes) {
        SCOPED_TRACE(socket->id + " " + envelope.id);
        const float cx =
            static_cast<float>(socket->world_x) + static_cast<float>(envelope.center_x_millimeters) / 1000.0f;
        const float cz =
            static_cast<float>(socket->world_z) + static_cast<float>(envelope.center_z_millimeters) / 1000.0f;
        const float hx = static_cast<float>(envelope.half_extent_x_millimeters) / 1000.0f + kShipHalf;
        const float hz = static_cast<float>(envelope.half_extent_z_millimeters) / 1000.0f + kShipHalf;
        std::optional<Point> met;
        for (std::size_t i = 0; i + 1 < course.size() && !met; ++i) {
          const Point& a = course[i];
          const Point& b = course[i + 1];
          const float dx = b[0] - a[0], dz = b[2] - a[2], length = std::sqrt(dx * dx + dz * dz);
          for (float along = 0.0f; along <= length && !met; along += 1.0f) {
            const float x = a[0] + dx * along / length, z = a[2] + dz * along / length;
            if (std::abs(x - cx) < hx && std::abs(z - cz) < hz) met = Point{x, a[1], z};
          }
        }
        EXPECT_FALSE(met) << "the course meets the tower at " << (*met)[0] << "," << (*met)[2];
      }
    }
  }
}

// The environment the live camera frames a ship at `at` with: of the camera
// volumes weighing on it, the one of highest priority (the heavier one of
// equal priority).
std::optional<gw::CameraEnvironment> environment_at(const qad::PreparedArenaData& arena, const Point& at,
                                                     const Point& forward) {
  const qad::ArenaCameraVolume* chosen = nullptr;
  float chosen_weight = 0.0f;
  for (const auto& volume : arena.camera_volumes) {
    const float weight = cq::camera_volume_blend_weight(volume, at[0], at[1], at[2]);
    if (!(weight > 0.0f)) continue;
    if (chosen == nullptr || volume.priority > chosen->priority ||
        (volume.priority == chosen->priority && weight > chosen_weight)) {
      chosen = &volume;
      chosen_weight = weight;
    }
  }
  if (chosen == nullptr) return std::nullopt;
  return gw::camera_environment(*chosen, at, forward);
}

float distance(const Point& a, const Point& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// What one flight through an underpass showed of the camera.
struct UnderpassFlight {
  int entries = 0;
  int exits = 0;
  int reversals = 0;
  float largest_step = 0.0f;
  float nearest = std::numeric_limits<float>::infinity();
  float farthest = 0.0f;
  std::vector<std::string> faults;
};

// The real chase rig, with the arena's sweep, framing a ship flown through
// the first underpass in `view`: along the route stretched 90 m at both
// ends, 5 m above it, turning 1.5 degrees a frame and moving 3 m a frame,
// in, back to the start from the middle, through to the far end, back to
// the middle and out again, holding 36 frames at the ends and the middle.
UnderpassFlight fly_underpass(const qad::PreparedArena& prepared, gw::CameraView view) {
  const auto& data = prepared.data;
  auto sweep = gw::ArenaCameraSweep::for_arena(prepared);
  const auto& underpass = data.relay_underpasses.front();
  const auto& volume = data.camera_volumes.at(underpass.camera_volume_index);
  const std::vector<Point> points = stretched_route(underpass);
  const int n = static_cast<int>(points.size()), middle = n / 2;
  std::vector<int> visits;
  for (int i = 0; i <= middle; ++i) visits.push_back(i);
  for (int i = middle - 1; i >= 0; --i) visits.push_back(i);
  for (int i = 1; i < n; ++i) visits.push_back(i);
  for (int i = n - 2; i >= middle; --i) visits.push_back(i);
  for (int i = middle + 1; i < n; ++i) visits.push_back(i);
  const auto heading_of = [](const Point& a, const Point& b) { return std::atan2(b[0] - a[0], b[2] - a[2]) * 57.29578f; };

  UnderpassFlight flight;
  gw::CameraRig rig;
  rig.prepare(view, 0);
  std::size_t at = 0;
  float along = 0.0f;
  float heading = heading_of(points[0], points[1]);
  int hold = 36;
  bool paused = false;
  bool inside = false;
  Point ship{points[0][0], points[0][1] + 5.0f, points[0][2]};
  std::optional<Point> last;
  for (int frame = 0; frame < 20000; ++frame) {
    if (hold > 0) {
      paused = --hold == 0;
    } else if (paused) {
      paused = false;
      const int p = visits[at];
      if (p == middle && at > 0 && at + 1 < visits.size() && visits[at - 1] == visits[at + 1]) {
        ++flight.reversals;
        const Point& from = points[static_cast<std::size_t>(visits[at - 1])];
        const float dx = ship[0] - from[0], dz = ship[2] - from[2];
        const float behind = ((*last)[2] - ship[2]) * dz + ((*last)[0] - ship[0]) * dx;
        const float weight = cq::camera_volume_blend_weight(volume, (*last)[0], (*last)[1], (*last)[2]);
        if (!(behind / std::max(std::sqrt(dx * dx + dz * dz), 0.001f) < -4.0f) || !(weight > 0.0f)) {
          flight.faults.push_back("the camera is not behind the ship in the volume at the turn");
        }
      }
      if (at + 1 >= visits.size()) break;
    } else {
      const Point& a = points[static_cast<std::size_t>(visits[at])];
      const Point& b = points[static_cast<std::size_t>(visits[at + 1])];
      const float turn = std::fmod(heading_of(a, b) - heading + 540.0f, 360.0f) - 180.0f;
      if (std::fabs(turn) > 0.01f) {
        heading += std::clamp(turn, -1.5f, 1.5f);
      } else {
        along = std::min(1.0f, along + 3.0f / distance(a, b));
        ship = {a[0] + (b[0] - a[0]) * along, a[1] + 5.0f, a[2] + (b[2] - a[2]) * along};
        if (along >= 1.0f) {
          ++at;
          along = 0.0f;
          const int p = visits[at];
          if (p == 0 || p == middle || p == n - 1) hold = 36;
        }
      }
    }
    const float radians = heading / 57.29578f;
    const Point forward{std::sin(radians), 0.0f, std::cos(radians)};
    gw::ChaseStep step;
    step.view = view;
    step.position = ship;
    step.orientation = {std::cos(radians / 2.0f), 0.0f, std::sin(radians / 2.0f), 0.0f};
    step.environment = environment_at(data, ship, forward);
    if (view == gw::CameraView::Tactical) {
      // The tactical view also frames by the volume 90 ahead.
      const auto ahead = environment_at(data, {ship[0] + 90.0f * forward[0], ship[1], ship[2] + 90.0f * forward[2]}, forward);
      if (ahead && (!step.environment || ahead->weight > step.environment->weight)) step.environment = ahead;
    }
    if (view == gw::CameraView::Target) {
      step.target_ship = Point{ship[0] + 12.0f * forward[0], ship[1], ship[2] + 12.0f * forward[2]};
    }
    step.sweep = sweep ? &*sweep : nullptr;
    step.step_seconds = 1.0f / 60.0f;
    step.moving = true;
    const Point camera = gw::frame_chase(rig, step).eye;
    for (const auto& box : data.collision_boxes) {
      if (std::fabs(camera[0] - static_cast<float>(box.center_x)) < static_cast<float>(box.half_extent_x) - 0.05f &&
          std::fabs(camera[2] - static_cast<float>(box.center_z)) < static_cast<float>(box.half_extent_z) - 0.05f &&
          camera[1] > static_cast<float>(box.center_y - box.half_extent_y) + 0.05f &&
          camera[1] < static_cast<float>(box.center_y + box.half_extent_y) - 0.05f) {
        flight.faults.push_back("the camera is inside " + box.id);
      }
    }
    const float d = distance(camera, ship);
    flight.nearest = std::min(flight.nearest, d);
    flight.farthest = std::max(flight.farthest, d);
    if (last) flight.largest_step = std::max(flight.largest_step, distance(camera, *last));
    last = camera;
    const float weight = cq::camera_volume_blend_weight(volume, ship[0], ship[1], ship[2]);
    if (!inside && weight >= 0.98f) {
      inside = true;
      ++flight.entries;
    } else if (inside && weight <= 0.01f) {
      inside = false;
      ++flight.exits;
    }
  }
  return flight;
}

// The live chase rig itself framing a ship flown through each underpass in
// the chase, target, tactical and observer views: the volume entered and
// left three times, the ship turning back twice in the middle with the
// camera behind it inside the volume, and the camera never in a solid box,
// within 0.5 to 80 m of the ship (160 in the tactical view) and never
// jumping more than 18 m in a frame.
TEST(ShippedArenas, TheChaseRigFramesAShipThroughEachUnderpassInEveryView) {
  for (const ArenaRow& row : kArenas) {
    if (!row.underpass) continue;
    const auto candidate = packaged(row.id);
    for (const gw::CameraView view :
         {gw::CameraView::Player, gw::CameraView::Target, gw::CameraView::Tactical, gw::CameraView::Observer}) {
      SCOPED_TRACE(std::string(row.id) + " " + gw::camera_view_name(view));
      const UnderpassFlight flight = fly_underpass(candidate->prepared, view);
      EXPECT_EQ(flight.entries, 3);
      EXPECT_EQ(flight.exits, 3);
      EXPECT_EQ(flight.reversals, 2);
      EXPECT_LE(flight.largest_step, 18.0f);
      EXPECT_GE(flight.nearest, 0.5f);
      EXPECT_LE(flight.farthest, view == gw::CameraView::Tactical ? 160.0f : 80.0f);
      EXPECT_TRUE(flight.faults.empty()) << flight.faults.front();
    }
  }
}

// Ground no module covers: terrain under it, no box supporting it and
// nothing in the 34 m above a ship hovering over it.
TEST(ShippedArenas, OpenGroundLiesOutsideEveryModule) {
  for (const ArenaRow& row : kArenas) {
    if (!row.open_ground) continue;
    SCOPED_TRACE(row.id);
    const auto candidate = packaged(row.id);
    const auto& data = candidate->prepared.data;
    auto scratch = scratch_for(data);
    const float tile = static_cast<float>(data.tile_size);
    std::size_t open = 0;
    for (std::uint32_t z = 1; z + 1 < data.grid_height; ++z) {
      for (std::uint32_t x = 1; x + 1 < data.grid_width; ++x) {
        if (module_covers(data, x, z)) continue;
        const float cx = (static_cast<float>(x) + 0.5f) * tile, cz = (static_cast<float>(z) + 0.5f) * tile;
        const auto ground = scratch.terrain_height_at(data, cx, cz);
        ASSERT_TRUE(ground);
        ASSERT_TRUE(*ground) << "no terrain under open cell " << x << "," << z;
        EXPECT_FALSE(support_at(data, scratch, cx, cz)) << "a box supports open cell " << x << "," << z;
        const float y = **ground + 3.75f + 3.2f;
        EXPECT_FALSE(first_hit(data, scratch, {cx, y, cz}, {cx, y + 34.0f, cz}, 6.0f, 15)) << x << "," << z;
        ++open;
      }
    }
    EXPECT_GE(open, 32u);
  }
  // Before team A's launch zone on the shattered crown the ground shows in
  // gaps between the deck tiles, each gap with its own terrain.
  const auto crown = packaged("shattered-crown");
  const auto& data = crown->prepared.data;
  EXPECT_GE(data.terrain_products.size(), 5u);
  for (std::size_t p = 2; p < data.terrain_products.size(); ++p) {
    const auto& domain = data.terrain_products[p].render.domain;
    const float x = static_cast<float>(domain.origin_x_millimeters) / 1000.0f + 48.0f;
    const float z = static_cast<float>(domain.origin_z_millimeters) / 1000.0f + 48.0f;
    const float tile = static_cast<float>(data.tile_size);
    EXPECT_FALSE(module_covers(data, static_cast<std::uint32_t>(x / tile), static_cast<std::uint32_t>(z / tile)))
        << "terrain patch " << p;
  }
}

// The foundry floors are rock shelves carrying raised metal decks; the seam
// target the terrain seam staging resolves is one of their deck faces over
// bare rock.
TEST(ShippedArenas, TheFoundryOffersAnExposedRockSeam) {
  const auto candidate = packaged("helix-foundry");
  const auto& data = candidate->prepared.data;
  std::size_t decks = 0;
  for (const auto& module : data.modules) {
    if (module.model.find("exposed-rock-deck") == std::string::npos) continue;
    const auto first = data.collision_boxes.begin() + module.first_collision_box;
    const auto end = first + module.collision_box_count;
    const auto substrate = std::find_if(first, end, [](const auto& box) { return box.id.ends_with("/substrate"); });
    ASSERT_NE(substrate, end) << module.id;
    for (auto box = first; box != end; ++box) {
      if (box->id.find("/deck-") == std::string::npos) continue;
      const int step = (box->center_y + box->half_extent_y) - (substrate->center_y + substrate->half_extent_y);
      EXPECT_GE(step, 1) << box->id;
      EXPECT_LE(step, 12) << box->id;
      ++decks;
    }
  }
  EXPECT_GE(decks, 2u);
  const auto target = qorv_runtime::terrain_metal_seam_acceptance::resolve_target(data);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->kind, qorv_runtime::TerrainMetalSeamKind::LegacyMetal);
  EXPECT_EQ(target->module_id, "foundry-north");
  EXPECT_EQ(target->substrate_id, "foundry-north/substrate");
  EXPECT_EQ(target->deck_id, "foundry-north/deck-a");
  EXPECT_FLOAT_EQ(target->upper_top - target->lower_top, 4.0f);
}

}  // namespace
}  // namespace shipped_arenas_test
