// The world-anchored tracking passes over the shipped default arena: the
// real arena's collision boxes decide line of sight, a real scene camera
// gives the surface the markers are projected through. Covered: the target
// bracket, lock and edge arrow (against the camera's right vector), the
// cannon sight, the cockpit radar (against the ship's right), the minimap
// window and contacts, the objective priorities and the teammate labels
// with their telemetry line.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "match_ui/match_ui_fixture.h"
#include "qorv_arena_data/arena.h"
#include "qorv_game_product/match_ui/surface.h"
#include "qorv_game_product/match_ui/tracking_ui.h"
#include "qorv_presentation/camera.h"
#include "qorv_testing/counting_allocator.h"

namespace tracking_markers_test {
namespace {

using namespace match_ui_test;
namespace tr = qorv_game_product::match_ui::tracking;
using qorv_protocol::ReplicatedTeam;
using Vec = std::array<float, 3>;

constexpr std::uint8_t kLocal = 3;
constexpr float kPi = 3.14159265f;

// A present, active ship of full hull at (x, y, z) turned `yaw` radians
// about the vertical (yaw 0 faces +z, a quarter turn faces +x).
tr::ShipEntry ship_at(std::uint8_t slot, Vec at, float yaw = 0.0f) {
  tr::ShipEntry ship;
  ship.presence = tr::kShipPresent;
  ship.slot = slot;
  ship.x = at[0];
  ship.y = at[1];
  ship.z = at[2];
  ship.qw = std::cos(yaw * 0.5f);
  ship.qy = std::sin(yaw * 0.5f);
  ship.hull = 100.0f;
  ship.active = 1;
  return ship;
}

// The ship's horizontal right: its forward crossed with world up.
Vec right_of(float yaw) { return {-std::cos(yaw), 0.0f, std::sin(yaw)}; }

// One live view over the default arena on the 2048 x 1152 canvas, the
// local pilot of CROWN in slot 3.
struct View {
  qorv_arena_data::PreparedArena arena = default_arena();
  mu::TrackingUi ui;
  mu::TrackingInput in;
  tr::ShipList ships;
  mu::LobbyView lobby_view = lobby({slot(kLocal, mu::kCrown)}, mu::kPhasePlaying);
  std::optional<qorv_protocol::StrategicState> strategic;

  View() {
    in.arena = &arena;
    in.local_known = true;
    in.local_slot = kLocal;
    in.delta = 1.0f / 60.0f;
    look({300.0f, 20.0f, 200.0f}, {300.0f, 20.0f, 300.0f});
  }

  void add(const tr::ShipEntry& ship) { ships.entries[ships.count++] = ship; }
  void join(std::uint8_t id, std::uint8_t team, bool human = true, std::string name = "") {
    lobby_view.slots.push_back(slot(id, team, human, false, std::move(name)));
  }
  tr::ShipEntry& entry(std::uint8_t id) {
    for (std::size_t i = 0; i < ships.count; ++i) {
      if (ships.entries[i].slot == id) return ships.entries[i];
    }
    throw std::runtime_error("no ship " + std::to_string(id));
  }
  void look(Vec eye, Vec target, std::optional<Vec> up = std::nullopt, std::uint32_t width = 2048,
            std::uint32_t height = 1152) {
    qorv_presentation::Camera camera;
    camera.eye = eye;
    camera.target = target;
    camera.up = up;
    in.camera_surface = mu::surface::current_camera_surface(width, height, camera);
    in.canvas_width = width;
    in.canvas_height = height;
    if (!in.camera_surface) throw std::runtime_error("no camera surface");
  }
  void target(std::uint8_t id) {
    in.target_acquired = true;
    in.target_slot = id;
  }

  // One frame of the live view through the tracking update.
  void frame(float delta = 1.0f / 60.0f) {
    in.delta = delta;
    in.ships = &ships;
    in.lobby = &lobby_view;
    in.strategic = strategic ? &*strategic : nullptr;
    ui.update(in);
  }

  // The canvas point of a world point, as the markers project it.
  std::array<double, 2> projected(Vec at) const {
    const auto point = tr::support::project(*in.camera_surface, in.canvas_width, in.canvas_height, at);
    if (!point) throw std::runtime_error("not on the canvas");
    return *point;
  }
};

// ---- target marker ----

// An enemy of ROOTS in slot 9, the local ship at (150, 10, 384).
struct TargetView : View {
  TargetView() {
    join(9, mu::kRoots, true, "Vesk");
    add(ship_at(kLocal, {150.0f, 10.0f, 384.0f}));
    target(9);
  }
};

TEST(TrackedTarget, BracketOfTheFullCanvasIsClampedInsideTheMargin) {
  TargetView view;
  // Ahead of the camera near the top-left corner of the view.
  view.look({300.0f, 20.0f, 200.0f}, {300.0f, 20.0f, 300.0f});
  view.add(ship_at(9, {402.0f, 77.0f, 300.0f}));
  view.entry(9).hull = 50.0f;
  const auto at = view.projected({402.0f, 77.0f, 300.0f});
  ASSERT_LT(at[0], 50.0);
  ASSERT_LT(at[1], 50.0);
  view.frame();
  ASSERT_TRUE(view.ui.target_marker);
  const auto& marker = *view.ui.target_marker;
  // Half size 38 within a 12-pixel margin: the centre clamps to (50, 50).
  EXPECT_EQ(marker.bracket_x, 12);
  EXPECT_EQ(marker.bracket_y, 12);
  EXPECT_EQ(marker.bracket_width, 76);
  EXPECT_EQ(marker.bracket_height, 76);
  EXPECT_EQ(marker.outline_width, 2.0f);
  EXPECT_FALSE(marker.edge_arrow);
  EXPECT_EQ(marker.hull_fraction, 0.5f);
  // The label box sits at the top-left limits: x = 20, y = 104.
  EXPECT_EQ(marker.label_x, 20);
  EXPECT_EQ(marker.label_y, 104);
  EXPECT_TRUE(view.ui.target_hint);
}

TEST(TrackedTarget, LabelMovesAboveTheCombatPanel) {
  TargetView view;
  // Low on the left of the view (the camera's right is -x): the label box
  // below the bracket would cover the combat panel, so it goes above it.
  const Vec at{380.0f, -30.0f, 300.0f};
  view.add(ship_at(9, at));
  view.entry(9).hull = 180.0f;
  const auto point = view.projected(at);
  ASSERT_LT(point[0] - 150.0, 351.0);
  ASSERT_GT(point[1] - 82.0, 1152.0 - 258.0 - 44.0);
  view.frame();
  ASSERT_TRUE(view.ui.target_marker);
  EXPECT_EQ(view.ui.target_marker->label_y, 1152 - 258 - 44);
  EXPECT_EQ(view.ui.target_marker->hull_fraction, 1.0f);
}

// The label box sits above the bracket with 8 pixels between them, so it
// covers neither the bracket nor the cannon sight around the aim point
// (its top tick 41 above it): on the full canvas and on the 1280 x 720 one.
TEST(TrackedTarget, TheLabelBoxStaysClearAboveTheBracket) {
  for (const auto& [w, h] : {std::pair{2048u, 1152u}, {1280u, 720u}}) {
    SCOPED_TRACE(w);
    TargetView view;
    view.look({300.0f, 20.0f, 200.0f}, {300.0f, 20.0f, 300.0f}, std::nullopt, w, h);
    const Vec at{300.0f, 10.0f, 700.0f};
    view.add(ship_at(9, at));
    view.frame();
    ASSERT_TRUE(view.ui.target_marker);
    const auto& marker = *view.ui.target_marker;
    ASSERT_EQ(marker.bracket_height, 76);
    ASSERT_GT(marker.bracket_y, 104 + 36 + 8);  // not held at the top limit
    EXPECT_EQ(marker.label_y + 36 + 8, marker.bracket_y);
    const int centre_y = marker.bracket_y + 38;
    EXPECT_LT(marker.label_y + 36, centre_y - 41);
  }
}

TEST(TrackedTarget, LockNeedsAClearViewWithin900Metres) {
  struct Case {
    const char* name;
    Vec local;
    Vec target;
    const char* label;
  };
  // Eyes 2 m above both ships; the north cover wall stands 8 m high across
  // x 528..624 at z 126..138.
  const Case cases[] = {
      {"900 m over the open deck", {150.0f, 10.0f, 384.0f}, {1050.0f, 10.0f, 384.0f}, "LOCK Vesk 900M"},
      {"901 m", {150.0f, 10.0f, 384.0f}, {1051.0f, 10.0f, 384.0f}, "MASKED Vesk 901M"},
      {"behind the cover wall", {576.0f, 2.0f, 100.0f}, {576.0f, 2.0f, 170.0f}, "MASKED Vesk 70M"},
      {"over the cover wall", {576.0f, 10.0f, 100.0f}, {576.0f, 10.0f, 170.0f}, "LOCK Vesk 70M"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    View view;
    view.join(9, mu::kRoots, true, "Vesk");
    view.add(ship_at(kLocal, c.local));
    view.add(ship_at(9, c.target));
    view.target(9);
    view.frame();
    ASSERT_TRUE(view.ui.target_marker);
    EXPECT_EQ(view.ui.target_marker->label, c.label);
  }
}

// The scratch has one mark per collision box, as the queries index them:
// an arena with more boxes than modules still answers the sight test.
TEST(TrackedTarget, SightTestOfAnArenaWithMoreCollisionBoxesThanModules) {
  TargetView view;
  auto extra = view.arena.data.collision_boxes.front();
  extra.index = static_cast<std::uint32_t>(view.arena.data.collision_boxes.size());
  view.arena.data.collision_boxes.push_back(extra);
  ASSERT_NE(view.arena.data.collision_boxes.size(), view.arena.data.modules.size());
  view.add(ship_at(9, {450.0f, 10.0f, 384.0f}));
  view.frame();
  ASSERT_TRUE(view.ui.collision_scratch);
  EXPECT_EQ(view.ui.collision_scratch->marks.size(), view.arena.data.collision_boxes.size());
  ASSERT_TRUE(view.ui.target_marker);
  EXPECT_EQ(view.ui.target_marker->label, "LOCK Vesk 300M");

  // Another arena gets its own scratch.
  qorv_arena_data::PreparedArena shipped = default_arena();
  view.in.arena = &shipped;
  view.frame();
  EXPECT_EQ(view.ui.collision_arena, &shipped.data);
  EXPECT_EQ(view.ui.collision_scratch->marks.size(), shipped.data.collision_boxes.size());
  EXPECT_EQ(view.ui.target_marker->label, "LOCK Vesk 300M");
}

// Off screen the arrow shows the side of the camera's right vector (the
// first row of its view) the target lies on: straight to the side, behind
// on either side, at any heading.
TEST(TrackedTarget, EdgeArrowFollowsTheCameraRight) {
  struct Case {
    float heading;  // radians, the camera's view in the ground plane
    float along;    // metres along the view
    float across;   // metres along the camera's right
  };
  const Case cases[] = {
      {0.0f, 0.0f, 40.0f},    {0.0f, 0.0f, -40.0f},    {0.0f, -80.0f, 30.0f},  {0.0f, -80.0f, -30.0f},
      {1.2f, 0.0f, 25.0f},    {1.2f, 0.0f, -25.0f},    {1.2f, -60.0f, 10.0f},  {1.2f, -60.0f, -10.0f},
      {-2.4f, -5.0f, 70.0f},  {-2.4f, -5.0f, -70.0f},  {2.9f, -200.0f, 1.0f},  {2.9f, -200.0f, -1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "heading " << c.heading << " along " << c.along << " across " << c.across);
    TargetView view;
    const Vec eye{500.0f, 20.0f, 400.0f};
    const Vec forward{std::cos(c.heading), 0.0f, std::sin(c.heading)};
    view.look(eye, {eye[0] + forward[0] * 50.0f, eye[1], eye[2] + forward[2] * 50.0f});
    const auto& view_matrix = view.in.camera_surface->view;
    const Vec right{view_matrix[0], view_matrix[4], view_matrix[8]};
    const Vec at{eye[0] + forward[0] * c.along + right[0] * c.across, 15.0f,
                 eye[2] + forward[2] * c.along + right[2] * c.across};
    view.add(ship_at(9, at));
    view.frame();
    ASSERT_TRUE(view.ui.target_marker);
    const auto& marker = *view.ui.target_marker;
    const float side = right[0] * (at[0] - eye[0]) + right[2] * (at[2] - eye[2]);
    ASSERT_TRUE(marker.edge_arrow);
    EXPECT_EQ(*marker.edge_arrow, side < 0.0f ? "<" : ">");
    EXPECT_EQ(marker.bracket_width, 0);
    EXPECT_EQ(marker.bracket_height, 0);
    // The label is placed from the canvas centre.
    EXPECT_EQ(marker.label_x, 1024 - 150);
    EXPECT_EQ(marker.label_y, 576 - 64);
  }
}

TEST(TrackedTarget, NoArrowForATargetAboveTheCamera) {
  TargetView view;
  view.add(ship_at(9, {300.0f, 80.0f, 200.0f}));
  view.frame();
  ASSERT_TRUE(view.ui.target_marker);
  EXPECT_FALSE(view.ui.target_marker->edge_arrow);
}

TEST(TrackedTarget, OnlyALiveEnemyOtherThanTheLocalShipIsMarked) {
  struct Case {
    const char* name;
    void (*change)(View&);
  };
  const Case cases[] = {
      {"friendly", [](View& v) { v.lobby_view.slots.back().team = mu::kCrown; }},
      {"no team", [](View& v) { v.lobby_view.slots.back().team = mu::kNoTeam; }},
      {"not in the lobby", [](View& v) { v.lobby_view.slots.pop_back(); }},
      {"queued", [](View& v) { v.entry(9).materialization_queued = 1; }},
      {"inactive", [](View& v) { v.entry(9).active = 0; }},
      {"absent", [](View& v) { v.entry(9).presence = tr::kShipAbsent; }},
      {"hull 0", [](View& v) { v.entry(9).hull = 0.0f; }},
      {"the local slot", [](View& v) { v.in.target_slot = kLocal; }},
      {"no target", [](View& v) { v.in.target_acquired = false; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TargetView view;
    view.add(ship_at(9, {300.0f, 20.0f, 300.0f}));
    c.change(view);
    view.frame();
    EXPECT_FALSE(view.ui.target_marker);
    EXPECT_FALSE(view.ui.target_hint);
  }
}

// ---- cannon sight ----

struct SightView : View {
  SightView() {
    // Facing +x, the camera behind the ship.
    add(ship_at(kLocal, {300.0f, 10.0f, 384.0f}, kPi / 2.0f));
    look({250.0f, 20.0f, 384.0f}, {400.0f, 20.0f, 384.0f});
    in.cannon_rig = tr::CannonRig{{0.0f, 1.0f, 2.0f}, {0.0f, 0.0f, 1.0f}, 0.0f, -0.2f, 0.4f};
  }
};

TEST(TrackedCannonSight, AimPointOfTheTurnedShip) {
  SightView view;
  view.entry(kLocal).cannon_pitch = 0.1f;
  view.frame();
  ASSERT_TRUE(view.ui.cannon_sight);
  const auto& sight = *view.ui.cannon_sight;
  // The muzzle (0, 1, 2) and aim +z of the ship turned to face +x.
  const auto at = view.projected({300.0f + 2.0f + 256.0f, 11.0f, 384.0f});
  EXPECT_EQ(sight.x, static_cast<std::int32_t>(std::lround(at[0])));
  EXPECT_EQ(sight.y, static_cast<std::int32_t>(std::lround(at[1])));
  EXPECT_EQ(sight.text, "GUN +5.7 DEG");
  EXPECT_FLOAT_EQ(sight.elevation, 0.5f);
  EXPECT_EQ(sight.optical_zoom, 0);
}

TEST(TrackedCannonSight, PitchTextAndElevation) {
  struct Case {
    float pitch;
    float pitch_min;
    float pitch_max;
    const char* text;
    float elevation;
  };
  const Case cases[] = {
      {0.0436332f, -0.2f, 0.4f, "GUN +2.5 DEG", 0.4060553f},
      {-0.1f, -0.2f, 0.4f, "GUN -5.7 DEG", 1.0f / 6.0f},
      {0.0f, -0.2f, 0.4f, "GUN +0.0 DEG", 1.0f / 3.0f},
      {-0.3f, -0.2f, 0.4f, "GUN -17.2 DEG", 0.0f},
      {0.6f, -0.2f, 0.4f, "GUN +34.4 DEG", 1.0f},
      {0.1f, 0.4f, 0.4f, "GUN +5.7 DEG", 0.5f},
      {0.1f, std::nanf(""), 0.4f, "GUN +5.7 DEG", 0.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SightView view;
    view.entry(kLocal).cannon_pitch = c.pitch;
    view.in.cannon_rig->pitch_min = c.pitch_min;
    view.in.cannon_rig->pitch_max = c.pitch_max;
    view.frame();
    ASSERT_TRUE(view.ui.cannon_sight);
    EXPECT_EQ(view.ui.cannon_sight->text, c.text);
    EXPECT_NEAR(view.ui.cannon_sight->elevation, c.elevation, 1e-5f);
  }
}

// The sight shows in the player, close chase and cockpit views; the
// cockpit view keeps the target's bracket as well.
TEST(TrackedCannonSight, ShownByCameraModeAndWhileAlive) {
  for (std::uint8_t mode = 0; mode <= 6; ++mode) {
    SCOPED_TRACE(testing::Message() << "mode " << int{mode});
    SightView view;
    view.in.camera_mode = mode;
    view.join(9, mu::kRoots);
    view.add(ship_at(9, {500.0f, 12.0f, 384.0f}));
    view.target(9);
    view.frame();
    EXPECT_EQ(view.ui.cannon_sight.has_value(), mode == 0 || mode == 1 || mode == 4);
    ASSERT_TRUE(view.ui.target_marker);
    EXPECT_EQ(view.ui.target_marker->bracket_width, 76);
  }
  SightView dead;
  dead.entry(kLocal).hull = 0.0f;
  dead.frame();
  EXPECT_FALSE(dead.ui.cannon_sight);
  SightView without_rig;
  without_rig.in.cannon_rig.reset();
  without_rig.frame();
  EXPECT_FALSE(without_rig.ui.cannon_sight);
}

TEST(TrackedCannonSight, OpticalZoomNeedsTheZoomFlagATargetAndTheAimZoom) {
  for (int bits = 0; bits < 8; ++bits) {
    SightView view;
    view.in.zoom = (bits & 1) != 0;
    view.in.aim_zoom = (bits & 2) != 0;
    view.join(9, mu::kRoots);
    view.add(ship_at(9, {500.0f, 12.0f, 384.0f}));
    if ((bits & 4) != 0) view.target(9);
    view.frame();
    ASSERT_TRUE(view.ui.cannon_sight);
    EXPECT_EQ(view.ui.cannon_sight->optical_zoom, bits == 7 ? 1 : 0) << bits;
  }
}

// ---- cockpit radar ----

TEST(TrackedRadar, AheadIsUpAndRightIsRight) {
  const tr::ShipEntry ahead_observer = ship_at(kLocal, {100.0f, 0.0f, 100.0f});
  EXPECT_EQ(tr::radar::cockpit_point(100.0f, 200.0f, ahead_observer), (std::array<std::int32_t, 2>{112, 91}));
  // A contact 100 m along the ship's right, crossed from its forward and up,
  // lies right of the centre; along its left, left of it.
  for (const float yaw : {0.0f, 0.5f, kPi / 2.0f, -2.3f, 3.0f}) {
    SCOPED_TRACE(yaw);
    const tr::ShipEntry observer = ship_at(kLocal, {400.0f, 5.0f, 300.0f}, yaw);
    const Vec right = right_of(yaw);
    const auto on_right = tr::radar::cockpit_point(400.0f + 100.0f * right[0], 300.0f + 100.0f * right[2], observer);
    const auto on_left = tr::radar::cockpit_point(400.0f - 100.0f * right[0], 300.0f - 100.0f * right[2], observer);
    ASSERT_TRUE(on_right);
    ASSERT_TRUE(on_left);
    EXPECT_EQ(*on_right, (std::array<std::int32_t, 2>{133, 112}));
    EXPECT_EQ(*on_left, (std::array<std::int32_t, 2>{91, 112}));
    const auto ahead = tr::radar::cockpit_point(400.0f + 100.0f * std::sin(yaw), 300.0f + 100.0f * std::cos(yaw),
                                                observer);
    EXPECT_EQ(ahead, (std::array<std::int32_t, 2>{112, 91}));
  }
}

TEST(TrackedRadar, RangeAndDegenerateInput) {
  const tr::ShipEntry observer = ship_at(kLocal, {0.0f, 0.0f, 0.0f});
  EXPECT_TRUE(tr::radar::cockpit_point(0.0f, 500.0f, observer));
  EXPECT_EQ(tr::radar::cockpit_point(300.0f, 400.0f, observer), (std::array<std::int32_t, 2>{48, 27}));
  EXPECT_FALSE(tr::radar::cockpit_point(0.0f, 501.0f, observer));
  EXPECT_FALSE(tr::radar::cockpit_point(std::nanf(""), 0.0f, observer));
  tr::ShipEntry lost = observer;
  lost.x = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(tr::radar::cockpit_point(0.0f, 10.0f, lost));
  // Nose straight up: no horizontal forward.
  tr::ShipEntry climbing = observer;
  climbing.qw = std::cos(-kPi / 4.0f);
  climbing.qx = std::sin(-kPi / 4.0f);
  EXPECT_FALSE(tr::radar::cockpit_point(0.0f, 10.0f, climbing));
}

// ---- minimap and contacts ----

// The local ship of CROWN in the middle of the 1152 x 768 m arena.
struct MapView : View {
  MapView() {
    in.minimap_wanted = true;
    add(ship_at(kLocal, {576.0f, 10.0f, 384.0f}, kPi / 2.0f));
  }
};

TEST(TrackedMinimap, WindowAroundTheOwnShipForEitherTeam) {
  MapView crown;
  crown.frame();
  ASSERT_TRUE(crown.ui.minimap);
  const auto& map = *crown.ui.minimap;
  EXPECT_EQ(map.image.as_str(), "ui/minimaps/rift-crucible-team-a.png");
  // Map pixel (150, 90); window origin (94, 34).
  EXPECT_FLOAT_EQ(map.origin_u, 94.0f / 300.0f);
  EXPECT_FLOAT_EQ(map.origin_v, 34.0f / 180.0f);
  EXPECT_FLOAT_EQ(map.own_x, 112.0f);
  EXPECT_FLOAT_EQ(map.own_y, 112.0f);
  // Facing +x is up the map of team A, down the map of team B.
  EXPECT_NEAR(map.heading, 0.0f, 1e-6f);
  // Cells of 5 tiles (120 m): column 4, row 3.
  EXPECT_EQ(map.grid_reference, "E4");

  MapView roots;
  roots.lobby_view.slots.front().team = mu::kRoots;
  roots.entry(kLocal).qw = std::cos(kPi / 4.0f + 0.25f);
  roots.entry(kLocal).qy = std::sin(kPi / 4.0f + 0.25f);
  roots.frame();
  ASSERT_TRUE(roots.ui.minimap);
  EXPECT_EQ(roots.ui.minimap->image.as_str(), "ui/minimaps/rift-crucible-team-b.png");
  // Facing +x turned 0.5 rad towards -z: down the map of team B, turned
  // towards its right (its -z), which is back from half a turn.
  EXPECT_NEAR(roots.ui.minimap->heading, kPi - 0.5f, 1e-5f);
}

TEST(TrackedMinimap, WindowStopsAtTheImageEdge) {
  MapView view;
  view.entry(kLocal).x = 0.0f;
  view.entry(kLocal).z = 0.0f;
  view.frame();
  ASSERT_TRUE(view.ui.minimap);
  // Map pixel (11.25, 168.75); the window origin clamps to (0, 68).
  EXPECT_FLOAT_EQ(view.ui.minimap->origin_u, 0.0f);
  EXPECT_FLOAT_EQ(view.ui.minimap->origin_v, 68.0f / 180.0f);
  EXPECT_FLOAT_EQ(view.ui.minimap->own_x, 22.5f);
  EXPECT_FLOAT_EQ(view.ui.minimap->own_y, 201.5f);
  EXPECT_EQ(view.ui.minimap->grid_reference, "A1");
}

TEST(TrackedMinimap, AbsentWithoutRequestTeamOrImage) {
  MapView unwanted;
  unwanted.in.minimap_wanted = false;
  unwanted.frame();
  EXPECT_FALSE(unwanted.ui.minimap);
  MapView teamless;
  teamless.lobby_view.slots.front().team = mu::kNoTeam;
  teamless.frame();
  EXPECT_FALSE(teamless.ui.minimap);
  MapView unknown;
  unknown.arena.arena_id = "nowhere";
  unknown.frame();
  EXPECT_FALSE(unknown.ui.minimap);
}

TEST(TrackedMinimap, ContactsByTeamWithinTheDisc) {
  MapView view;
  view.join(4, mu::kCrown);
  view.join(5, mu::kRoots);
  view.join(6, mu::kRoots);
  view.join(7, mu::kRoots);
  view.join(8, mu::kRoots);
  view.join(9, mu::kRoots);
  // Facing +x: 100 m ahead, 146 m and 148 m along +z (the ship's right and
  // the map's), a queued ship, one beyond radar range, the target 100 m to
  // the left.
  view.add(ship_at(4, {676.0f, 10.0f, 384.0f}));
  view.add(ship_at(5, {576.0f, 10.0f, 530.0f}));
  view.add(ship_at(6, {576.0f, 10.0f, 532.0f}));
  view.add(ship_at(7, {600.0f, 10.0f, 384.0f}));
  view.entry(7).materialization_queued = 1;
  view.add(ship_at(8, {1080.0f, 10.0f, 384.0f}));
  view.add(ship_at(9, {576.0f, 10.0f, 284.0f}));
  view.target(9);
  view.frame();
  const auto& radar = view.ui.radar_contacts;
  const auto& map = view.ui.minimap_contacts;
  EXPECT_EQ(radar[4], (tr::RadarContact{112, 91, tr::kFriendlyContact}));
  EXPECT_EQ(map[4].kind, tr::kFriendlyContact);
  EXPECT_EQ(map[4].x, 112);
  EXPECT_EQ(radar[5], (tr::RadarContact{143, 112, tr::kHostileContact}));
  // 146 m is 105.5 display pixels from the centre, 148 m 106.9.
  EXPECT_EQ(map[5], (tr::RadarContact{218, 112, tr::kHostileContact}));
  EXPECT_EQ(radar[6].kind, tr::kHostileContact);
  EXPECT_EQ(map[6].kind, tr::kNoContact);
  EXPECT_EQ(radar[7].kind, tr::kNoContact);
  EXPECT_EQ(map[7].kind, tr::kNoContact);
  EXPECT_EQ(radar[8].kind, tr::kNoContact);
  EXPECT_EQ(map[8].kind, tr::kNoContact);
  EXPECT_EQ(radar[kLocal].kind, tr::kNoContact);
  // The target is no contact; the minimap carries it with its radar point.
  EXPECT_EQ(radar[9].kind, tr::kNoContact);
  ASSERT_TRUE(view.ui.minimap);
  EXPECT_TRUE(view.ui.minimap->target_on_map);
  EXPECT_NEAR(view.ui.minimap->target_x, 112.0f - 100.0f / 768.0f * 277.5f * 2.0f, 1e-3f);
  EXPECT_FLOAT_EQ(view.ui.minimap->target_y, 112.0f);
  EXPECT_EQ(view.ui.minimap->target_radar, (std::array<std::int32_t, 2>{91, 112}));

  // The next frame starts from no contacts.
  view.ships.count = 1;
  view.frame();
  for (std::size_t slot = 0; slot < tr::kMaxShips; ++slot) {
    EXPECT_EQ(view.ui.radar_contacts[slot].kind, tr::kNoContact);
    EXPECT_EQ(view.ui.minimap_contacts[slot].kind, tr::kNoContact);
  }
}

// ---- objective marker ----

// CROWN's pilot at (150, 30, 384) under a camera high over the west half:
// socket 3 (420, 252) is 300 m away, socket 9 (732, 516) 597 m.
struct ObjectiveView : View {
  StateRecords records;
  std::optional<std::uint16_t> designated;  // CROWN's designated socket
  ObjectiveView() {
    records.sockets.resize(arena.data.sockets.size());
    add(ship_at(kLocal, {150.0f, 30.0f, 384.0f}));
    look({450.0f, 700.0f, 384.0f}, {450.0f, 0.0f, 384.0f}, Vec{1.0f, 0.0f, 0.0f});
  }
  void build(std::size_t socket, ReplicatedTeam owner, std::int32_t health) {
    records.sockets.at(socket) = StateRecords::built(owner, health, true, 1);
  }
  void frame(float delta = 1.0f / 60.0f) {
    auto parts = qorv_game_product_testing::strategic_parts(records.tick);
    parts.sockets = records.sockets;
    parts.hangars = records.hangars;
    parts.designations[0].target_socket = designated;
    auto state = qorv_protocol::StrategicState::try_new(parts);
    if (!state) throw std::runtime_error("the strategic state was refused");
    strategic = std::move(*state);
    View::frame(delta);
  }
  std::string label() const { return ui.objective_marker ? ui.objective_marker->label : "none"; }
};

TEST(TrackedObjective, PriorityRows) {
  struct Case {
    const char* name;
    void (*setup)(ObjectiveView&);
    const char* label;
  };
  const Case cases[] = {
      {"a hostile relay at full hull within 420 m",
       [](ObjectiveView& v) { v.build(3, ReplicatedTeam::B, 2500); }, "ENEMY RELAY // HULL 2500/2500 // 100%"},
      {"a hostile relay at full hull beyond 420 m", [](ObjectiveView& v) { v.build(9, ReplicatedTeam::B, 2500); },
       "none"},
      {"a friendly relay at full hull", [](ObjectiveView& v) { v.build(3, ReplicatedTeam::A, 2500); }, "none"},
      {"a damaged friendly relay beyond 700 m",
       [](ObjectiveView& v) {
         v.entry(kLocal).z = 44.0f;  // 749 m from socket 9
         v.build(9, ReplicatedTeam::A, 1200);
       },
       "none"},
      {"socket 2 alone", [](ObjectiveView& v) { v.build(2, ReplicatedTeam::A, 2000); },
       "ALLY RELAY // HULL 2000/2500 // 80%"},
      {"the nearer of two damaged friendly relays",
       [](ObjectiveView& v) {
         v.build(2, ReplicatedTeam::A, 2000);  // 305 m
         v.build(3, ReplicatedTeam::A, 1000);  // 300 m
       },
       "ALLY RELAY // HULL 1000/2500 // 40%"},
      {"a damaged friendly relay at 597 m beats the near hostile one",
       [](ObjectiveView& v) {
         v.build(3, ReplicatedTeam::B, 2500);
         v.build(9, ReplicatedTeam::A, 1200);
       },
       "ALLY RELAY // HULL 1200/2500 // 48%"},
      {"a damaged friendly relay beats a damaged hostile one",
       [](ObjectiveView& v) {
         v.build(3, ReplicatedTeam::B, 100);
         v.build(9, ReplicatedTeam::A, 2499);
       },
       "ALLY RELAY // HULL 2499/2500 // 99%"},
      {"the designated socket beats everything",
       [](ObjectiveView& v) {
         v.build(3, ReplicatedTeam::B, 2500);
         v.build(9, ReplicatedTeam::A, 1200);
         v.designated = 3;
       },
       "DESIGNATED // ENEMY RELAY // HULL 2500/2500 // 100%"},
      {"a hostile core",
       [](ObjectiveView& v) {
         v.build(3, ReplicatedTeam::B, 3000);
         v.records.sockets[3].structure = 2;
       },
       "ENEMY CORE // HULL 3000/3750 // 80%"},
      {"an unfinished structure", [](ObjectiveView& v) {
         v.build(3, ReplicatedTeam::B, 1000);
         v.records.sockets[3].construction_permille = 999;
       },
       "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectiveView view;
    c.setup(view);
    view.frame();
    EXPECT_EQ(view.label(), c.label);
  }
}

TEST(TrackedObjective, StatusBarsAndBox) {
  ObjectiveView view;
  view.build(9, ReplicatedTeam::A, 1200);
  auto& relay = view.records.sockets[9];
  relay.shield_active = true;
  relay.shield = 3000;
  view.frame();
  ASSERT_TRUE(view.ui.objective_marker);
  const auto& marker = *view.ui.objective_marker;
  EXPECT_EQ(marker.status, "SHIELD RECHARGING");
  EXPECT_FLOAT_EQ(marker.hull_fraction, 0.48f);
  EXPECT_TRUE(marker.shield_bar);
  EXPECT_FLOAT_EQ(marker.shield_fraction, 0.5f);
  const auto at = view.projected({732.0f, 24.0f * 0.16f, 516.0f});
  const auto x = static_cast<std::int32_t>(std::lround(at[0]));
  const auto y = static_cast<std::int32_t>(std::lround(at[1]));
  EXPECT_EQ(marker.x, x < 174 ? 24 : std::min(x - 150, 2048 - 324));
  EXPECT_EQ(marker.y, y < 190 ? 104 : std::min(y - 86, 1152 - 24));
  EXPECT_EQ(marker.width, 300);
  EXPECT_EQ(marker.height, 108);
}

// The scan runs every 0.15 s; between scans the kept socket is rebuilt,
// and dropped at once when its structure falls.
TEST(TrackedObjective, SelectionIsKeptBetweenScans) {
  ObjectiveView view;
  view.build(3, ReplicatedTeam::B, 2500);
  view.frame(0.1f);
  EXPECT_EQ(view.label(), "ENEMY RELAY // HULL 2500/2500 // 100%");
  view.build(9, ReplicatedTeam::A, 1200);
  view.frame(0.1f);
  EXPECT_EQ(view.label(), "ENEMY RELAY // HULL 2500/2500 // 100%");
  view.frame(0.1f);
  EXPECT_EQ(view.label(), "ALLY RELAY // HULL 1200/2500 // 48%");
  // Its structure gone, the selection goes and the next frame scans again.
  view.records.sockets[9].health = 0;
  view.frame(0.01f);
  EXPECT_EQ(view.label(), "none");
  EXPECT_FALSE(view.ui.objective_selection);
  view.frame(0.01f);
  EXPECT_EQ(view.label(), "ENEMY RELAY // HULL 2500/2500 // 100%");
}

// ---- teammate labels ----

// CROWN's pilot at (150, 10, 300) with the camera behind it looking +x.
struct LabelView : View {
  LabelView() {
    add(ship_at(kLocal, {150.0f, 10.0f, 300.0f}, kPi / 2.0f));
    look({100.0f, 30.0f, 300.0f}, {700.0f, 14.5f, 300.0f});
  }
  std::vector<std::uint8_t> slots() const {
    std::vector<std::uint8_t> out;
    for (const auto& hud : ui.teammate_huds) out.push_back(hud.slot);
    return out;
  }
};

TEST(TrackedTeammates, WithinSixHundredMetres) {
  LabelView beyond;
  beyond.join(4, mu::kCrown);
  beyond.add(ship_at(4, {750.1f, 10.0f, 300.0f}));
  beyond.frame();
  EXPECT_TRUE(beyond.ui.teammate_huds.empty());

  LabelView view;
  view.join(4, mu::kCrown);
  view.add(ship_at(4, {750.0f, 10.0f, 300.0f}));
  view.frame();
  ASSERT_EQ(view.ui.teammate_huds.size(), 1u);
  const auto& hud = view.ui.teammate_huds.front();
  EXPECT_EQ(hud.label, "Pilot 4");
  EXPECT_EQ(hud.height, 22);
  // Centred over the anchor 4.5 m above the ship, 38 pixels higher.
  const auto anchor = view.projected({750.0f, 14.5f, 300.0f});
  EXPECT_EQ(hud.width, 72);
  EXPECT_EQ(hud.x, static_cast<std::int32_t>(std::lround(std::round(anchor[0]) - 36.0)));
  EXPECT_EQ(hud.y, static_cast<std::int32_t>(std::lround(std::round(anchor[1]) - 38.0)));
  EXPECT_EQ(view.ui.labelled_slots, std::vector<std::uint8_t>{4});
}

TEST(TrackedTeammates, LabelTextAndWidth) {
  struct Case {
    const char* name;
    const char* label;
    std::int32_t width;
  };
  const Case cases[] = {
      {"Jo", "Jo", 72},
      {"  Jo \t", "Jo", 72},
      {"ABCDEFGHIJKLMNOPQR", "ABCDEFGHIJKLMNOPQR", 142},
      {"ABCDEFGHIJKLMNOPQRS", "ABCDEFGHIJKLMNOPQ\u2026", 142},
      {"\u00c9lodie Fran\u00e7oise Marchal", "\u00c9lodie Fran\u00e7oise \u2026", 142},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LabelView view;
    view.join(4, mu::kCrown, true, c.name);
    view.add(ship_at(4, {550.0f, 10.0f, 300.0f}));
    view.frame();
    ASSERT_EQ(view.ui.teammate_huds.size(), 1u);
    EXPECT_EQ(view.ui.teammate_huds.front().label, c.label);
    EXPECT_EQ(view.ui.teammate_huds.front().width, c.width);
  }
}

TEST(TrackedTeammates, OnlyLiveVisibleTeammates) {
  LabelView view;
  view.join(4, mu::kCrown);
  view.join(5, mu::kRoots);
  view.join(6, mu::kCrown);
  view.join(7, mu::kCrown);
  view.join(8, mu::kCrown);
  view.add(ship_at(4, {550.0f, 10.0f, 300.0f}));
  view.add(ship_at(5, {550.0f, 10.0f, 400.0f}));  // an enemy
  view.add(ship_at(6, {550.0f, 10.0f, 200.0f}));
  view.entry(6).materialization_queued = 1;
  view.add(ship_at(7, {60.0f, 10.0f, 300.0f}));  // behind the camera
  // On the deck behind the 6 m ledge: in view, but no clear line.
  view.add(ship_at(8, {700.0f, 0.0f, 300.0f}));
  ASSERT_TRUE(tr::support::project(*view.in.camera_surface, 2048, 1152, {700.0f, 4.5f, 300.0f}));
  view.frame();
  EXPECT_EQ(view.slots(), std::vector<std::uint8_t>{4});
}

TEST(TrackedTeammates, FourLabelsHumansFirst) {
  LabelView view;
  view.look({100.0f, 30.0f, 300.0f}, {600.0f, 10.0f, 300.0f});
  // Humans in slots 5 and 6 at 447 m, automatic pilots at 400 m (slot 7)
  // and 412 m (slots 8 and 9).
  view.join(5, mu::kCrown, true);
  view.join(6, mu::kCrown, true);
  view.join(7, mu::kCrown, false);
  view.join(8, mu::kCrown, false);
  view.join(9, mu::kCrown, false);
  view.add(ship_at(9, {550.0f, 10.0f, 400.0f}));
  view.add(ship_at(8, {550.0f, 10.0f, 200.0f}));
  view.add(ship_at(7, {550.0f, 10.0f, 300.0f}));
  view.add(ship_at(6, {550.0f, 10.0f, 100.0f}));
  view.add(ship_at(5, {550.0f, 10.0f, 500.0f}));
  view.ui.teammate_telemetry = true;
  view.frame();
  EXPECT_EQ(view.slots(), (std::vector<std::uint8_t>{5, 6, 7, 8}));
  ASSERT_TRUE(view.ui.teammate_telemetry_line);
  EXPECT_EQ(*view.ui.teammate_telemetry_line,
            "[teammate-labels] localPlayerId=3 playersPerTeam=3 totalShips=6 count=4 humanLabels=2 "
            "labels=5:Pilot_5,6:Pilot_6,7:Pilot_7,8:Pilot_8 humans=3:Pilot_3,6:Pilot_6,5:Pilot_5");
  // The same labels on the next refresh write no new line.
  view.ui.teammate_telemetry_line.reset();
  view.frame(0.2f);
  EXPECT_EQ(view.slots(), (std::vector<std::uint8_t>{5, 6, 7, 8}));
  EXPECT_FALSE(view.ui.teammate_telemetry_line);
}

// Between refreshes only the labelled slots keep labels, without a sight
// test; a teammate arriving waits for the next refresh.
TEST(TrackedTeammates, RefreshEveryTenthOfASecond) {
  LabelView view;
  view.join(4, mu::kCrown);
  view.join(5, mu::kCrown);
  view.add(ship_at(4, {550.0f, 10.0f, 300.0f}));
  view.frame(0.0f);
  EXPECT_EQ(view.slots(), std::vector<std::uint8_t>{4});
  EXPECT_FLOAT_EQ(view.ui.teammate_refresh_seconds, 0.1f);
  view.add(ship_at(5, {550.0f, 10.0f, 400.0f}));
  view.frame(0.05f);
  EXPECT_EQ(view.slots(), std::vector<std::uint8_t>{4});
  view.frame(0.06f);
  EXPECT_EQ(view.slots(), (std::vector<std::uint8_t>{4, 5}));
  EXPECT_EQ(view.ui.labelled_slots, (std::vector<std::uint8_t>{4, 5}));
}

// A teammate 256 m off, high in the view (anchor near y 149): the first
// try above the anchor is taken, unless the objective band covers it (then
// the one below), or the cannon sight over the anchor covers all three.
TEST(TrackedTeammates, TriesAvoidTheOccupiedAreas) {
  const float angle = kPi / 6.0f;
  const Vec anchor{150.0f + 256.0f * std::cos(angle), 10.0f + 256.0f * std::sin(angle), 300.0f};
  struct Case {
    const char* name;
    bool band;
    bool sight;
    std::optional<std::int32_t> offset;
  };
  const Case cases[] = {
      {"free", false, false, -38},
      {"objective band", true, false, 16},
      {"cannon sight", false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LabelView view;
    view.join(4, mu::kCrown, true, "Jo");
    view.add(ship_at(4, {anchor[0], anchor[1] - 4.5f, anchor[2]}));
    const auto at = view.projected(anchor);
    const auto ax = static_cast<std::int32_t>(std::lround(at[0]));
    const auto ay = static_cast<std::int32_t>(std::lround(at[1]));
    ASSERT_GT(ay, 116);
    ASSERT_LT(ay, 170);
    view.in.objective_panel_shown = c.band;
    if (c.sight) {
      // Aimed from the ship's centre at the anchor, 256 m ahead along the
      // rig's aim: the sight lands on the anchor.
      view.in.cannon_rig =
          tr::CannonRig{{0.0f, 0.0f, 0.0f}, {0.0f, std::sin(angle), std::cos(angle)}, 0.0f, -1.0f, 1.0f};
    }
    view.frame();
    if (c.sight) {
      ASSERT_TRUE(view.ui.cannon_sight);
      EXPECT_NEAR(view.ui.cannon_sight->x, ax, 1);
      EXPECT_NEAR(view.ui.cannon_sight->y, ay, 1);
    }
    if (!c.offset) {
      EXPECT_TRUE(view.ui.teammate_huds.empty());
      continue;
    }
    ASSERT_EQ(view.ui.teammate_huds.size(), 1u);
    EXPECT_EQ(view.ui.teammate_huds.front().x, ax - 36);
    EXPECT_EQ(view.ui.teammate_huds.front().y, ay + *c.offset);
  }
}

TEST(TrackedTeammates, CanvasBelow320By240PlacesNone) {
  for (const auto& [width, height, runs] :
       std::vector<std::tuple<std::uint32_t, std::uint32_t, bool>>{{319, 240, false}, {320, 239, false},
                                                                   {320, 240, true}, {640, 360, true}}) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    LabelView view;
    view.join(4, mu::kCrown);
    view.add(ship_at(4, {550.0f, 10.0f, 300.0f}));
    view.look({100.0f, 30.0f, 300.0f}, {700.0f, 14.5f, 300.0f}, std::nullopt, width, height);
    view.frame();
    EXPECT_EQ(view.ui.teammate_refresh_seconds > 0.0f, runs);
    if (!runs) {
      EXPECT_TRUE(view.ui.teammate_huds.empty());
    }
  }
}


// ---- a whole frame ----

// What one frame shows: the world-anchored results and the hints line.
struct Shown {
  std::optional<tr::TargetMarker> target;
  std::optional<tr::CannonSight> sight;
  std::optional<tr::Minimap> minimap;
  std::optional<tr::ObjectiveMarker> objective;
  std::vector<tr::TeammateHud> labels;
  std::string instructions;
  bool operator==(const Shown&) const = default;
};

Shown shown(const mu::TrackingUi& ui) {
  return {ui.target_marker, ui.cannon_sight, ui.minimap, ui.objective_marker, ui.teammate_huds, ui.instructions};
}

// A busy frame: a locked target, the cannon sight, the minimap with its
// contacts, a damaged relay's marker and three teammate labels, with the
// telemetry switch on. The names are longer than a string keeps inline, so
// a text rebuilt into a fresh string shows up as an allocation. Once warm,
// a second of frames (its label refreshes and structure scans included)
// allocates nothing and shows what the first frame showed.
TEST(TrackedFrame, AWarmUpdateOfABusyFrameAllocatesNothing) {
  struct Case {
    const char* name;
    std::uint8_t camera_mode;
    std::uint8_t device_style;
    const char* instructions;
  };
  const Case cases[] = {
      {"player view, keyboard", 0, mu::ActionPrompt::kKeyboardStyle,
       "X PLASMA // R ROCKET // C FLARE // Q TARGET // E WARHEAD // Z ZOOM // V CLOSE // F TAG"},
      {"cockpit view, controller", 4, 1,
       "D-PAD LEFT PLASMA // COCKPIT // RIGHT STICK CHASE // RIGHT BUMPER ROCKET // B FLARE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectiveView view;
    view.in.minimap_wanted = true;
    view.in.cannon_rig = tr::CannonRig{{0.0f, 1.0f, 2.0f}, {0.0f, 0.0f, 1.0f}, 0.0f, -0.2f, 0.4f};
    view.in.camera_mode = c.camera_mode;
    view.in.device_style = c.device_style;
    view.ui.teammate_telemetry = true;
    view.join(4, mu::kCrown, true, "\u00c9lodie Fran\u00e7oise Marchal");
    view.join(5, mu::kCrown, false, "Wingmate Seventeen");
    view.join(6, mu::kCrown, true, "Outrider of the Reach");
    view.join(9, mu::kRoots, true, "Vesk of the Far Reach");
    view.join(10, mu::kRoots, false, "Hostile Automaton Two");
    view.add(ship_at(4, {250.0f, 30.0f, 300.0f}));
    view.add(ship_at(5, {300.0f, 30.0f, 450.0f}));
    view.add(ship_at(6, {200.0f, 30.0f, 520.0f}));
    view.add(ship_at(9, {350.0f, 30.0f, 384.0f}));
    view.add(ship_at(10, {260.0f, 30.0f, 220.0f}));
    view.entry(kLocal).cannon_pitch = 0.1f;
    view.target(9);
    view.build(2, ReplicatedTeam::A, 2000);
    view.frame();
    const Shown first = shown(view.ui);
    ASSERT_TRUE(first.target);
    ASSERT_TRUE(first.sight);
    ASSERT_TRUE(first.minimap);
    ASSERT_TRUE(first.objective);
    ASSERT_EQ(first.labels.size(), 3u);
    ASSERT_TRUE(view.ui.teammate_telemetry_line);
    std::vector<std::string> texts;
    for (const auto& label : first.labels) texts.push_back(label.label);
    EXPECT_EQ(texts, (std::vector<std::string>{"\u00c9lodie Fran\u00e7oise \u2026", "Outrider of the R\u2026",
                                               "Wingmate Seventeen"}));
    EXPECT_EQ(first.target->label, "LOCK Vesk of the Far Reach 200M");
    EXPECT_EQ(first.objective->label, "ALLY RELAY // HULL 2000/2500 // 80%");
    EXPECT_EQ(first.objective->status, "FRONTIER RELAY \u2014 HULL EXPOSED");
    EXPECT_EQ(first.instructions, c.instructions);
    // The humans' names are read from the lobby itself.
    EXPECT_EQ(*view.ui.teammate_telemetry_line,
              "[teammate-labels] localPlayerId=3 playersPerTeam=3 totalShips=6 count=3 humanLabels=2 "
              "labels=4:_lodie_Fran_oise__,6:Outrider_of_the_R_,5:Wingmate_Seventeen "
              "humans=3:Pilot_3,4:_lodie_Fran_oise_Marchal,6:Outrider_of_the_Reach,9:Vesk_of_the_Far_Reach");

    // Warm: every buffer has met its text once.
    for (int i = 0; i < 30; ++i) view.ui.update(view.in);
    const std::uint64_t before = qorv_testing::allocation_count();
    for (int i = 0; i < 60; ++i) view.ui.update(view.in);
    EXPECT_EQ(qorv_testing::allocation_count() - before, 0u);
    EXPECT_EQ(shown(view.ui), first);
  }
}

}  // namespace
}  // namespace tracking_markers_test
