// The world-anchored half of the tracking update: the target marker, the
// cannon sight, the minimap with the radar and minimap contacts, the
// objective marker and the teammate labels with their telemetry line, placed
// on the interface canvas through the frame's camera surface.
//
// Every result is rebuilt each frame; only the teammate refresh timer, the
// structure scan timer and its selection, the labelled slots and the
// telemetry summary carry over. Line-of-sight tests run against the arena's
// collision boxes through one scratch kept per arena.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "qorv_arena_data/arena.h"
#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_game_product/arena/module_scene.h"
#include "qorv_game_product/match_ui/match_ui.h"
#include "qorv_game_product/match_ui/tracking_ui.h"
#include "qorv_protocol/strategic_state.h"
#include "veva_varu/numeric.h"
#include "veva_varu/unicode.h"
#include "veva_varu/utf8.h"

// The helpers live in a namespace of their own: the sources of the library
// are compiled in batches, where the other tracking files' helpers share the
// translation unit.
namespace qorv_game_product::match_ui::tracking::passes {

// Declared ahead of the helpers because minimap_pass and contacts_pass call it; the definition
// follows them, outside the unnamed namespace.
std::optional<std::array<std::int32_t, 2>> radar_point(float contact_x, float contact_z, const ShipEntry& observer);

namespace {

namespace numeric = veva_varu::numeric;
namespace cq = qorv_arena_data::collision_query;
using qorv_arena_data::PreparedArenaData;

// Line-of-sight sweeps: the box half extent of markers and of teammate
// labels, and the categories that block a view.
constexpr float kMarkerExpansion = 1.2f;
constexpr float kLabelExpansion = 0.8f;
constexpr std::uint32_t kSightMask = 14;
// Eyes and anchors above the ship's position.
constexpr float kEyeRaise = 2.0f;
constexpr float kLabelRaise = 4.5f;

constexpr float kLockRange = 900.0f;
constexpr float kRadarRange = 500.0f;
// Times kRadarRange this gives 106, the disc radius, so a contact at the limit of the range lands
// on the rim. The three values have to change together.
constexpr float kRadarScale = 0.212f;
// Half of the 224 display pixels that the 112-pixel map window covers at twice its size; the radar
// and the minimap disc share this centre.
constexpr float kRadarCentre = 112.0f;
constexpr float kDiscRadius = 106.0f;
constexpr float kObjectiveRangeSquared = 490000.0f;  // 700 m
constexpr float kHostileRangeSquared = 176400.0f;     // 420 m
constexpr float kTeammateRangeSquared = 360000.0f;    // 600 m
constexpr std::size_t kMaxSockets = 32;
constexpr std::size_t kMaxLabels = kMaxTeammateLabels;
constexpr std::size_t kLabelCharacters = 18;
constexpr std::size_t kCutCharacters = 17;
constexpr std::uint32_t kRelayMaxHull = 2500;
constexpr std::uint32_t kCoreMaxHull = 3750;
constexpr std::uint32_t kHangarMaxHull = 3000;
constexpr std::int32_t kFullShield = 6000;
constexpr float kDegreesToRadians = 0.017453292f;

// The map image: 300 x 180 with an 11.25-pixel border, a 112-pixel window
// shown at twice its size.
constexpr float kMapSpanU = 277.5f;
// The image side less a border at each end: 180 - 2 * 11.25 = 157.5, as 300 - 22.5 = 277.5 is for
// the width.
constexpr float kMapSpanV = 157.5f;
constexpr float kMapBorder = 11.25f;
constexpr float kMapWidth = 300.0f;
constexpr float kMapHeight = 180.0f;
constexpr float kWindowHalf = 56.0f;
// The furthest window origin that keeps the 112-pixel window inside the image: 300 - 112 = 188
// across and 180 - 112 = 68 down.
constexpr float kWindowMaxX = 188.0f;
constexpr float kWindowMaxY = 68.0f;
constexpr float kDisplayZoom = 2.0f;

bool finite(float v) { return std::isfinite(v); }

// With an overload for integers and one for doubles, a plain 32-bit integer would be ambiguous,
// which is why callers write std::int64_t{...} around such values.
float f32(std::int64_t v) { return numeric::i128_to_f32(v); }
float f32(double v) { return numeric::f64_to_f32(v); }

// Rounded half away from zero, saturated.
std::int32_t round_i32(float v) { return numeric::f32_to_i32_saturating(std::round(v)); }

// `number` in decimal appended to `out`.
void append_number(std::string& out, std::int64_t number) {
  // The longest 64-bit value takes 20 characters with its sign, so the conversion cannot run out
  // of room and its error code needs no check.
  std::array<char, 24> digits{};
  const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), number);
  out.append(digits.data(), written.ptr);
}

// The buffer's storage, emptied, for a text rebuilt this frame.
std::string take(std::string& buffer) {
  // The swap moves the storage out of the scratch without copying, and clear() keeps its capacity.
  // clear_world_results swaps the storage back later, so the texts can be rebuilt without a new
  // allocation each frame.
  std::string out;
  out.swap(buffer);
  out.clear();
  return out;
}

// The first entry with the player's number, or null when the lobby is missing or has no such
// player. The pointer leads into the lobby's own list and is good for as long as that list is
// unchanged.
const LobbySlot* lobby_slot(const LobbyView* lobby, std::uint8_t slot) {
  if (lobby == nullptr) return nullptr;
  for (const auto& entry : lobby->slots) {
    if (entry.player_id == slot) return &entry;
  }
  return nullptr;
}

// A missing lobby and an unlisted player both come out as kNoTeam, so callers have one value to
// test for an unknown team.
std::uint8_t lobby_team(const LobbyView* lobby, std::uint8_t slot) {
  const LobbySlot* entry = lobby_slot(lobby, slot);
  return entry == nullptr ? kNoTeam : entry->team;
}

// A ship still queued for materialization does not count as alive, and a hull that is not a number
// fails the last comparison. cannon_pass makes a looser test of its own that leaves the queue out.
bool alive(const ShipEntry& ship) {
  return ship.presence == kShipPresent && ship.active != 0 && ship.materialization_queued == 0 && ship.hull > 0.0f;
}

// The result is compared with the lobby's team numbers, so the replicated enumeration and the
// lobby have to number the teams alike.
std::uint8_t team_number(qorv_protocol::ReplicatedTeam team) { return static_cast<std::uint8_t>(team); }

// The vector rotated by the quaternion (w, x, y, z).
std::array<float, 3> rotate(const ShipEntry& ship, const std::array<float, 3>& v) {
  // The short form below is a pure rotation for a unit quaternion; one of another length would
  // distort the vector as well as turn it.
  const float qx = ship.qx;
  const float qy = ship.qy;
  const float qz = ship.qz;
  const float qw = ship.qw;
  // t = 2 (q x v); v' = v + w t + q x t
  const float tx = 2.0f * (qy * v[2] - qz * v[1]);
  const float ty = 2.0f * (qz * v[0] - qx * v[2]);
  const float tz = 2.0f * (qx * v[1] - qy * v[0]);
  return {v[0] + qw * tx + (qy * tz - qz * ty), v[1] + qw * ty + (qz * tx - qx * tz),
          v[2] + qw * tz + (qx * ty - qy * tx)};
}

// The horizontal part of the ship's forward axis: (s, c) are its x and z.
struct Heading {
  float s = 0.0f;
  float c = 0.0f;
};
// This is the axis (0, 0, 1) turned by the ship's quaternion, with its height dropped. Its length
// shrinks as the nose leaves the horizontal, so radar_point divides by it, while the minimap's
// atan2 works with any length.
Heading horizontal_forward(const ShipEntry& ship) {
  return {2.0f * (ship.qx * ship.qz + ship.qw * ship.qy), 1.0f - 2.0f * (ship.qx * ship.qx + ship.qy * ship.qy)};
}

// Everything the passes of one frame share.
struct Frame {
  // References only: a Frame lives for one call of run, and `local` refers to an entry of
  // ui.ships, so the ship list must stay as it is while the passes run.
  TrackingUi& ui;
  const TrackingInput& input;
  const qorv_arena_data::PreparedArena& arena;
  const qorv_host_api::PresentationSurfaceSnapshot& surface;
  const ShipEntry& local;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The canvas size once more as floats, for the placement arithmetic; the integer pair goes to
  // the projection helpers.
  float w = 0.0f;
  float h = 0.0f;
  float delta = 0.0f;  // clamped at 0
  std::uint8_t local_team = kNoTeam;
  // The slot of the target the marker pass accepted.
  std::optional<std::uint8_t> tracked;
};

// The arena's collision scratch, made once per arena: one mark per
// collision box, as the queries index them. An arena at the address of an
// earlier one gets its own when its box count differs.
void keep_scratch(TrackingUi& ui, const PreparedArenaData& arena) {
  if (ui.collision_arena == &arena && ui.collision_scratch &&
      ui.collision_scratch->marks.size() == arena.collision_boxes.size()) {
    return;
  }
  // The address is noted even when making the scratch fails. The missing scratch then fails the
  // test above, so the next frame tries again, and until one is made clear_view reports a blocked
  // view.
  ui.collision_arena = &arena;
  auto made = cq::ArenaCollisionQueryScratch::try_for(arena);
  if (made) {
    ui.collision_scratch = std::move(*made);
  } else {
    ui.collision_scratch.reset();
  }
}

// Whether the box of half extent `expansion` sweeps from `from` to `to`
// without touching the arena; a failed query or a missing scratch is a
// blocked view.
bool clear_view(Frame& f, const std::array<float, 3>& from, const std::array<float, 3>& to, float expansion) {
  if (!f.ui.collision_scratch) return false;
  const auto hit = f.ui.collision_scratch->first_collision_expanded(
      f.arena.data, cq::ArenaVector3{from[0], from[1], from[2]}, cq::ArenaVector3{to[0], to[1], to[2]},
      cq::ArenaVector3{expansion, expansion, expansion}, kSightMask);
  // Two layers: the outer one tells whether the query ran, the inner one whether it hit something.
  // A clear view needs a query that ran and found no hit.
  return hit.has_value() && !hit->has_value();
}

std::array<float, 3> eye_of(const ShipEntry& ship) { return {ship.x, ship.y + kEyeRaise, ship.z}; }

// A world point on the canvas, rounded, within the marker margins
// (x in [24, W - 24], y in [104, H - 24]).
std::optional<std::array<std::int32_t, 2>> marker_point(const Frame& f, const std::array<float, 3>& point) {
  const auto projected = support::project(f.surface, f.width, f.height, point);
  if (!projected) return std::nullopt;
  const auto pixels = support::canvas_pixels(f.width, f.height, (*projected)[0], (*projected)[1]);
  if (!pixels) return std::nullopt;
  // Widened to signed 64 bits so that the margins can be subtracted from a small canvas. With a
  // width of 10, w - 24 is -14 and no x gets through, where unsigned arithmetic would wrap to a
  // huge limit.
  const std::int64_t x = (*pixels)[0];
  const std::int64_t y = (*pixels)[1];
  const std::int64_t w = f.width;
  const std::int64_t h = f.height;
  if (x < 24 || x > w - 24 || y < 104 || y > h - 24) return std::nullopt;
  return pixels;
}

// ---- target marker ----

void target_pass(Frame& f) {
  const TrackingInput& in = f.input;
  // The marker needs a lobby, since both the target's team and its name come from there.
  if (!in.target_acquired || in.lobby == nullptr || f.width == 0 || f.height == 0) return;
  const ShipEntry* target = f.ui.ships->find(in.target_slot);
  if (target == nullptr || !alive(*target) || target->slot == in.local_slot) return;
  const LobbySlot* target_lobby = lobby_slot(in.lobby, target->slot);
  // The target must have a team, and not the local one. When the local player has no team, a
  // target of either side gets through this test.
  if (target_lobby == nullptr || target_lobby->team == kNoTeam || target_lobby->team == f.local_team) return;

  const float dx = target->x - f.local.x;
  const float dy = target->y - f.local.y;
  const float dz = target->z - f.local.z;
  const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);

  TargetMarker marker;
  // The canvas centre stands in when the target has no usable projection, so the label box still
  // has a place to hang from.
  float centre_x = f.w * 0.5f;
  float centre_y = f.h * 0.5f;
  // How far above the centre the label box starts: clear of the bracket
  // (its 36 pixels and 8 more above the bracket's top) when there is one,
  // so that the box never covers the bracket or the cannon sight over it.
  float label_lift = 64.0f;
  const auto projected = support::project(f.surface, f.width, f.height, {target->x, target->y, target->z});
  std::optional<std::array<float, 2>> point;
  if (projected) {
    const float px = f32((*projected)[0]);
    const float py = f32((*projected)[1]);
    if (finite(px) && finite(py)) point = std::array<float, 2>{px, py};
  }
  // The margin is 8% of the shorter side, at most 12 pixels, and `room` is the largest half
  // bracket that fits inside it. On a 1920 x 1080 canvas these are 12 and 528. With less than 8
  // pixels of room the bracket is given up for the arrow.
  const float margin = std::min(std::min(f.w, f.h) * 0.08f, 12.0f);
  const float room = std::min(f.w * 0.5f - margin, f.h * 0.5f - margin);
  if (point && room >= 8.0f) {
    const float half = std::min(room, 38.0f);
    // A point beyond the edge is pulled in until the whole bracket fits. On a 1920 x 1080 canvas
    // `half` is 38, so the centre keeps to 50..1870 across and 50..1030 down, and the label starts
    // 82 pixels above it.
    centre_x = std::clamp((*point)[0], margin + half, f.w - margin - half);
    centre_y = std::clamp((*point)[1], margin + half, f.h - margin - half);
    marker.bracket_x = round_i32(centre_x - half);
    marker.bracket_y = round_i32(centre_y - half);
    marker.bracket_width = round_i32(2.0f * half);
    marker.bracket_height = round_i32(2.0f * half);
    marker.outline_width = std::min(half, 2.0f);
    label_lift = half + 44.0f;
  } else {
    // Off screen: the arrow points to the side of the camera's right vector
    // (-sin, 0, cos) of its heading the target lies on.
    const float theta = f.surface.heading_degrees * kDegreesToRadians;
    const float ox = target->x - f.surface.camera_position[0];
    const float oz = target->z - f.surface.camera_position[2];
    // A target almost straight above or below the camera lies on neither side, so the arrow is
    // left as it was.
    if (ox * ox + oz * oz > 1e-6f) {
      // The dot product of the camera's right and the offset to the target. At heading 0 the
      // camera faces +X, theta is 0 and `side` equals oz, so a target towards +Z gets ">". A value
      // of exactly zero counts as right.
      const float side = std::fma(-std::sin(theta), ox, std::cos(theta) * oz);
      marker.edge_arrow = side < 0.0f ? "<" : ">";
    }
  }

  // Beyond kLockRange no sweep is made and the label reads MASKED, the same as for a target hidden
  // behind the arena.
  bool lock = false;
  if (distance <= kLockRange) {
    lock = clear_view(f, eye_of(f.local), eye_of(*target), kMarkerExpansion);
  }
  const std::string_view name =
      target_lobby->display_name.empty() || !veva_varu::utf8::is_valid(target_lobby->display_name)
          ? std::string_view("UNKNOWN")
          : std::string_view(target_lobby->display_name);
  marker.label = take(f.ui.scratch.target_label);
  marker.label.append(lock ? "LOCK " : "MASKED ");
  marker.label.append(name);
  marker.label.push_back(' ');
  append_number(marker.label, numeric::f32_to_i64_saturating(std::max(distance, 0.0f)));
  marker.label.push_back('M');

  // The label box keeps clear of the screen edges and of the combat panel
  // at the bottom left.
  const float label_x = f.w < 341.0f ? 20.0f : std::clamp(centre_x - 150.0f, 20.0f, f.w - 320.0f);
  // The size tests here and on label_x keep the low bound of each clamp below its high bound, as
  // std::clamp requires: at a height of 205 the bounds are 104 and 105.
  float label_y = f.h < 205.0f ? 104.0f : std::clamp(centre_y - label_lift, 104.0f, f.h - 100.0f);
  // The same rule as `top` in occupied_areas, which keeps the teammate labels off this panel; the
  // two have to change together.
  const float panel_top = f.h < 499.0f ? 240.0f : f.h - 258.0f;
  // The box is taken as 36 pixels high, and one that would touch the panel moves to end 8 pixels
  // above it. At a height of 1080 the panel starts at 822, so a label at 800 moves to 778.
  if (label_x <= 351.0f && label_y + 36.0f > panel_top - 8.0f && label_y < panel_top + 242.0f) {
    label_y = panel_top - 44.0f;
  }
  marker.label_x = round_i32(label_x);
  marker.label_y = round_i32(label_y);
  // A hull of 100 fills the bar, and anything above it is shown as full.
  marker.hull_fraction = std::min(target->hull / 100.0f, 1.0f);
  f.ui.target_marker = std::move(marker);
  // cannon_pass reads this flag for the optical zoom, and the minimap and contact passes read
  // `tracked`, so this pass has to run before them.
  f.ui.target_hint = true;
  f.tracked = target->slot;
}

// ---- cannon sight ----

void cannon_pass(Frame& f) {
  const ShipEntry& ship = f.local;
  const TrackingInput& in = f.input;
  // Written as a negated comparison so that a hull that is not a number is refused too.
  if (ship.presence != kShipPresent || ship.active == 0 || !(ship.hull > 0.0f)) return;
  if (f.ui.elimination_message || !in.cannon_rig) return;
  if (f.ui.camera_mode != 0 && f.ui.camera_mode != 1 && f.ui.camera_mode != 4) return;
  const CannonRig& rig = *in.cannon_rig;

  const auto muzzle_offset = rotate(ship, rig.muzzle);
  const std::array<float, 3> muzzle{ship.x + muzzle_offset[0], ship.y + muzzle_offset[1], ship.z + muzzle_offset[2]};
  auto aim = rotate(ship, rig.aim);
  const float length = std::sqrt(aim[0] * aim[0] + aim[1] * aim[1] + aim[2] * aim[2]);
  // An aim too short to normalise would divide by nearly zero, so the world's +Z takes its place,
  // without the ship's rotation.
  if (length > 0.000001f) {
    aim = {aim[0] / length, aim[1] / length, aim[2] / length};
  } else {
    aim = {0.0f, 0.0f, 1.0f};
  }
  // The sight marks the line of the gun 256 units out from the muzzle. It makes no test against
  // the arena, so it does not show what a shot would meet first.
  const std::array<float, 3> aim_point{muzzle[0] + aim[0] * 256.0f, muzzle[1] + aim[1] * 256.0f,
                                       muzzle[2] + aim[2] * 256.0f};
  const auto projected = support::project(f.surface, f.width, f.height, aim_point);
  if (!projected) return;
  const auto pixels = support::canvas_pixels(f.width, f.height, (*projected)[0], (*projected)[1]);
  if (!pixels) return;

  const float pitch = ship.cannon_pitch;
  // The position within the rig's pitch limits, from 0 to 1: with limits of -0.1 and 0.3, a pitch
  // of 0 gives 0.25. Limits that are not finite or not in order leave the middle value, which also
  // avoids a division by zero.
  float elevation = 0.5f;
  if (finite(pitch) && finite(rig.pitch_min) && finite(rig.pitch_max) && rig.pitch_min < rig.pitch_max) {
    elevation = std::clamp((pitch - rig.pitch_min) / (rig.pitch_max - rig.pitch_min), 0.0f, 1.0f);
  }
  // The pitch goes from radians to tenths of a degree, rounded to the nearest: 0.1 gives 57.3 and
  // then 57, shown as "GUN +5.7 DEG", while -0.1 gives -57 and "GUN -5.7 DEG".
  const std::int64_t tenths = numeric::f32_to_i64_saturating(std::floor(pitch * 57.295776f * 10.0f + 0.5f));
  // Negated as an unsigned number, because the lowest signed value has no positive counterpart and
  // negating it directly would overflow.
  const std::uint64_t magnitude =
      tenths < 0 ? 0ull - static_cast<std::uint64_t>(tenths) : static_cast<std::uint64_t>(tenths);

  CannonSight sight;
  sight.text = take(f.ui.scratch.sight_text);
  sight.text.append(tenths < 0 ? "GUN -" : "GUN +");
  std::array<char, 24> digits{};
  const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), magnitude / 10);
  sight.text.append(digits.data(), written.ptr);
  sight.text.push_back('.');
  sight.text.push_back(static_cast<char>('0' + magnitude % 10));
  sight.text.append(" DEG");
  sight.x = (*pixels)[0];
  sight.y = (*pixels)[1];
  sight.elevation = elevation;
  // Zoom needs the player's input, a rig that offers it through `aim_zoom` in the input, and a
  // target accepted by target_pass in this same frame.
  sight.optical_zoom = in.zoom && f.ui.target_hint && in.aim_zoom ? 1 : 0;
  f.ui.cannon_sight = std::move(sight);
}

// ---- minimap and contacts ----

struct MapFrame {
  // Chooses which way round the map is drawn; the two teams see it turned by half a turn from each
  // other.
  bool team_a = true;
  // The arena's size in world units. minimap_pass gives up unless both extents are above zero, so
  // map_pixel can divide by them.
  float extent_x = 0.0f;
  float extent_z = 0.0f;
  std::array<float, 2> origin{};  // window origin in map pixels
};

// The map pixel of a world point, clamped into the image.
std::array<float, 2> map_pixel(const MapFrame& map, float x, float z) {
  float u = 0.0f;
  float v = 0.0f;
  // World z runs across the image and world x up or down it. The world origin falls at pixel
  // (11.25, 168.75), bottom left, for team_a, and at (288.75, 11.25), top right, for the other
  // side.
  if (map.team_a) {
    u = z / map.extent_z;
    v = 1.0f - x / map.extent_x;
  } else {
    u = 1.0f - z / map.extent_z;
    v = x / map.extent_x;
  }
  u = std::clamp(u, 0.0f, 1.0f);
  v = std::clamp(v, 0.0f, 1.0f);
  return {u * kMapSpanU + kMapBorder, v * kMapSpanV + kMapBorder};
}

// Measured from the window's corner at display size, where the window covers 0..224. Points
// outside the window get coordinates outside that range, and contacts_pass drops them with its
// disc test.
std::array<float, 2> display_point(const MapFrame& map, float x, float z) {
  const auto pixel = map_pixel(map, x, z);
  return {(pixel[0] - map.origin[0]) * kDisplayZoom, (pixel[1] - map.origin[1]) * kDisplayZoom};
}

// The grid cell's reference written into `text` (its content replaced).
void grid_reference(const PreparedArenaData& arena, float x, float z, std::string& text) {
  // A cell is five tiles wide, and a part of a cell counts as one: 12 tiles make (12 + 4) / 5 = 3
  // columns. At least one column and one row remain even for an empty grid.
  const std::uint32_t columns = std::max<std::uint32_t>((arena.grid_width + 4) / 5, 1);
  const std::uint32_t rows = std::max<std::uint32_t>((arena.grid_height + 4) / 5, 1);
  const float cell = numeric::u32_to_f32(arena.tile_size) * 5.0f;
  const std::uint32_t column = support::bounded_grid_index(columns, x, cell);
  const std::uint32_t row = support::bounded_grid_index(rows, z, cell);
  std::array<char, 4> letter{};
  // Letters name the columns from A and numbers the rows from 1, so column 2 and row 4 read "C5".
  // The cap stops at the last code point before the surrogates, which have no valid UTF-8 form.
  const std::size_t length = veva_varu::utf8::encode(
      static_cast<char32_t>(U'A' + std::min<std::uint32_t>(column, 0xD7FF - 'A')), letter.data());
  text.assign(letter.data(), length);
  append_number(text, static_cast<std::int64_t>(row) + 1);
}

std::optional<MapFrame> minimap_pass(Frame& f) {
  const TrackingInput& in = f.input;
  if (!in.minimap_wanted || f.local_team == kNoTeam) return std::nullopt;
  const bool team_a = f.local_team == kCrown;
  auto image = support::minimap_asset(f.arena.arena_id, team_a);
  if (!image) return std::nullopt;
  const PreparedArenaData& data = f.arena.data;
  const float tile = numeric::u32_to_f32(data.tile_size);
  MapFrame map{team_a, numeric::u32_to_f32(data.grid_width) * tile, numeric::u32_to_f32(data.grid_height) * tile, {}};
  // Refuses an arena without width or depth before map_pixel divides by the extents.
  if (!(map.extent_x > 0.0f) || !(map.extent_z > 0.0f)) return std::nullopt;

  // The window is centred on the own ship and then pushed back inside the image. A ship at pixel
  // (150, 90) gives the origin (94, 34) and is shown at (112, 112); one at (11.25, 168.75) gives
  // (0, 68) and is shown off centre at (22.5, 201.5).
  const auto own = map_pixel(map, f.local.x, f.local.z);
  map.origin = {std::clamp(own[0] - kWindowHalf, 0.0f, kWindowMaxX),
                std::clamp(own[1] - kWindowHalf, 0.0f, kWindowMaxY)};
  const Heading forward = horizontal_forward(f.local);

  Minimap minimap;
  minimap.grid_reference = take(f.ui.scratch.grid_reference);
  grid_reference(data, f.local.x, f.local.z, minimap.grid_reference);
  minimap.image = std::move(*image);
  // The origin as a fraction of the whole image, while the positions that follow are in display
  // pixels from the window's corner.
  minimap.origin_u = map.origin[0] / kMapWidth;
  minimap.origin_v = map.origin[1] / kMapHeight;
  minimap.own_x = (own[0] - map.origin[0]) * kDisplayZoom;
  minimap.own_y = (own[1] - map.origin[1]) * kDisplayZoom;
  // An angle on the drawn map: 0 points up and a quarter turn points right. For team_a up is world
  // +X and right is +Z; for the other side both are reversed, hence the two minus signs.
  minimap.heading = team_a ? std::atan2(forward.c, forward.s) : std::atan2(-forward.c, -forward.s);
  if (f.tracked) {
    const ShipEntry* target = f.ui.ships->find(*f.tracked);
    if (target != nullptr && finite(target->x) && finite(target->z)) {
      const auto at = display_point(map, target->x, target->z);
      minimap.target_on_map = true;
      minimap.target_x = at[0];
      minimap.target_y = at[1];
      // This can be absent while target_on_map holds, because the radar reaches 500 units and the
      // map has no such limit.
      minimap.target_radar = radar_point(target->x, target->z, f.local);
    }
  }
  f.ui.minimap = std::move(minimap);
  return map;
}

void contacts_pass(Frame& f, const std::optional<MapFrame>& map) {
  const ShipEntry& local = f.local;
  // run has already emptied the contact lists, so a destroyed or teamless local ship is left
  // without contacts.
  if (!alive(local) || f.local_team == kNoTeam) return;
  for (const ShipEntry& ship : f.ui.ships->view()) {
    // The tracked target is left out because minimap_pass places it on its own, as target_x,
    // target_y and target_radar.
    if (ship.slot == f.input.local_slot || (f.tracked && ship.slot == *f.tracked)) continue;
    // The slot is used as an index into both contact lists below, so it is checked before anything
    // is written.
    if (ship.slot >= kMaxShips || !alive(ship)) continue;
    const std::uint8_t team = lobby_team(f.input.lobby, ship.slot);
    if (team == kNoTeam) continue;
    const std::uint8_t kind = team == f.local_team ? kFriendlyContact : kHostileContact;
    if (const auto point = radar_point(ship.x, ship.z, local)) {
      f.ui.radar_contacts[ship.slot] = {(*point)[0], (*point)[1], kind};
    } else {
      f.ui.radar_contacts[ship.slot] = {0, 0, kNoContact};
    }
    // The radar entry above does not depend on the map; without a minimap this frame, the contacts
    // still reach the radar.
    if (!map || !finite(ship.x) || !finite(ship.z)) continue;
    const auto at = display_point(*map, ship.x, ship.z);
    // The window is a square of 224 display pixels but what is shown is a disc, so ships in its
    // corners are left out along with those outside it.
    if (std::hypot(at[0] - kRadarCentre, at[1] - kRadarCentre) <= kDiscRadius) {
      f.ui.minimap_contacts[ship.slot] = {round_i32(at[0]), round_i32(at[1]), kind};
    }
  }
}

// ---- objective marker ----

void place_objective(const Frame& f, ObjectiveMarker& marker, const std::array<std::int32_t, 2>& point) {
  // The 300-pixel box is centred on the point and starts 86 pixels above it: a point at (960, 540)
  // on a 1920 x 1080 canvas gives (810, 454). The limits 174 and 190 are the least x and y, 24 and
  // 104, plus those offsets. The canvas is taken as at least 348 x 128, so the upper limits do not
  // fall below 24 and 104.
  const std::int64_t x = point[0];
  const std::int64_t y = point[1];
  const std::int64_t w = std::max<std::int64_t>(f.width, 348);
  const std::int64_t h = std::max<std::int64_t>(f.height, 128);
  marker.x = numeric::f64_to_i32_saturating(x < 174 ? 24.0 : static_cast<double>(std::min(x - 150, w - 324)));
  marker.y = numeric::f64_to_i32_saturating(y < 190 ? 104.0 : static_cast<double>(std::min(y - 86, h - 24)));
  marker.width = 300;
  marker.height = 108;
}

// Height is ignored, so the range is measured along the ground. The result stays squared, to be
// compared with the squared range constants without a root.
float planar_distance_squared(const ShipEntry& ship, float x, float z) {
  const float dx = x - ship.x;
  const float dz = z - ship.z;
  return dx * dx + dz * dz;
}

// An exposed enemy hangar core in view; true when it made the marker.
bool hangar_objective(Frame& f, const qorv_protocol::StrategicState& strategic) {
  namespace ms = arena_presentation::module_scene;
  const PreparedArenaData& data = f.arena.data;
  const float tile = numeric::u32_to_f32(data.tile_size);
  for (const auto& hangar : data.hangars) {
    const std::uint32_t lane = ms::hangar_lane(hangar.team_slot, hangar.index);
    // Ends the whole search and not just this hangar, as the lane indexes the strategic hangar
    // records on the next line.
    if (lane > 1) break;
    const auto& record = strategic.hangars()[lane];
    if (team_number(record.owner) == f.local_team || record.health <= 0) continue;
    if (ms::hangar_defence(data, lane, hangar.root_socket_index, &strategic) != 2) continue;
    if (hangar.root_socket_index >= data.sockets.size()) continue;
    const auto& root = data.sockets[hangar.root_socket_index];
    // A compiled position takes precedence over that of the root socket. The height does not fall
    // back on the socket but on 0.
    const float x = f32(std::int64_t{hangar.compiled_objective_world_x.value_or(root.world_x)});
    const float z = f32(std::int64_t{hangar.compiled_objective_world_z.value_or(root.world_z)});
    const float base = f32(std::int64_t{hangar.compiled_objective_world_y.value_or(0)});
    // The anchor rises with the tile size: with tiles of 40 units it lies 0.68 * 40 + 6 = 33.2
    // above the base.
    const std::array<float, 3> anchor{x, base + tile * 0.68f + 6.0f, z};
    // The cheap range test comes before the sweep through the arena, and its negated form also
    // refuses a distance that is not a number.
    if (!(planar_distance_squared(f.local, x, z) <= kObjectiveRangeSquared)) continue;
    if (!clear_view(f, eye_of(f.local), anchor, kMarkerExpansion)) continue;
    const auto point = marker_point(f, anchor);
    if (!point) continue;

    const std::int64_t hull = std::min<std::int64_t>(record.health, kHangarMaxHull);
    ObjectiveMarker marker;
    marker.label = take(f.ui.scratch.objective_label);
    marker.label.append("ENEMY HANGAR CORE // HULL ");
    append_number(marker.label, hull);
    marker.label.push_back('/');
    append_number(marker.label, kHangarMaxHull);
    marker.label.append(" // ");
    // A percentage in fixed point, close to hull / 30: 3000 gives 100, 1500 gives 50 and 2999
    // gives 99.
    append_number(marker.label, hull * 2185 / 65536);
    marker.label.push_back('%');
    marker.status = take(f.ui.scratch.objective_status);
    marker.status.append("CORE EXPOSED // DESTROY TO DISABLE HANGAR");
    marker.hull_fraction = f32(hull) / f32(std::int64_t{kHangarMaxHull});
    place_objective(f, marker, *point);
    f.ui.objective_marker = std::move(marker);
    // With the timer at zero, the first frame without a hangar marker scans the structures at once
    // instead of waiting out an old interval.
    f.ui.objective_scan_seconds = 0.0f;
    return true;
  }
  return false;
}

// A structure counts once it is fully built, owned and not destroyed. Of the two kinds accepted,
// objective_pass shows 2 as a core and 1 as a relay.
bool standing(const qorv_protocol::StrategicSocketState& socket) {
  return socket.construction_permille == 1000 && socket.owner != qorv_protocol::ReplicatedTeam::None &&
         socket.health > 0 && (socket.structure == 1 || socket.structure == 2);
}

std::optional<std::uint16_t> designated_socket(const Frame& f, const qorv_protocol::StrategicState& strategic) {
  // Just these two teams have a designation, stored at the team number less one; the test keeps
  // kNoTeam from being used as an index.
  if (f.local_team != kCrown && f.local_team != kRoots) return std::nullopt;
  return strategic.designations()[f.local_team - 1u].target_socket;
}

// The scan and the rebuilding in each frame share this anchor, so a structure is tested for
// visibility at the same point its marker is placed by.
std::array<float, 3> socket_anchor(const Frame& f, const qorv_arena_data::ArenaSocket& socket) {
  return {f32(std::int64_t{socket.world_x}), numeric::u32_to_f32(f.arena.data.tile_size) * 0.16f,
          f32(std::int64_t{socket.world_z})};
}

// Picks the one structure to mark and stores its index in objective_selection, or clears the
// selection when none qualifies. The marker itself is made by objective_pass, which can then
// follow the structure between scans without new sweeps.
void scan_structures(Frame& f, const qorv_protocol::StrategicState& strategic) {
  const auto sockets = strategic.sockets();
  const auto& places = f.arena.data.sockets;
  const auto designated = designated_socket(f, strategic);
  struct Best {
    // Lower is better in each field, compared in this order: priority, then distance, then index.
    std::uint8_t priority;
    float distance_squared;
    std::uint16_t index;
  };
  std::optional<Best> best;
  // A socket has the same index in the strategic state as in the arena data, so the scan stops at
  // the shorter of the two lists, or at kMaxSockets.
  const std::size_t count = std::min({sockets.size(), places.size(), kMaxSockets});
  for (std::size_t i = 0; i < count; ++i) {
    const auto& socket = sockets[i];
    if (!standing(socket)) continue;
    const float d2 = planar_distance_squared(f.local, f32(std::int64_t{places[i].world_x}),
                                             f32(std::int64_t{places[i].world_z}));
    if (!(d2 <= kObjectiveRangeSquared)) continue;
    const bool own = team_number(socket.owner) == f.local_team;
    const std::int32_t max_hull = socket.structure == 2 ? kCoreMaxHull : kRelayMaxHull;
    std::uint8_t priority = 0;
    // The team's designated socket comes first, then damaged structures of its own, then damaged
    // enemy ones, then intact enemy ones within 420 m. An intact structure of the own team is
    // passed over unless designated, so a relay of ours at 2500 hull gets no marker and one at
    // 2499 gets priority 1.
    if (designated && *designated == i) {
      priority = 0;
    } else if (socket.health < max_hull) {
      priority = own ? 1 : 2;
    } else if (!own && d2 <= kHostileRangeSquared) {
      priority = 3;
    } else {
      continue;
    }
    const auto index = static_cast<std::uint16_t>(i);
    // A structure that cannot beat the best so far is dropped here, before the costly sweep. The
    // best changes only after the sweep and the canvas test succeed, so a hidden structure does
    // not displace a visible one.
    if (best && std::tie(priority, d2, index) >= std::tie(best->priority, best->distance_squared, best->index)) {
      continue;
    }
    const auto anchor = socket_anchor(f, places[i]);
    if (!clear_view(f, eye_of(f.local), anchor, kMarkerExpansion) || !marker_point(f, anchor)) continue;
    best = Best{priority, d2, index};
  }
  f.ui.objective_selection.reset();
  if (best) f.ui.objective_selection = best->index;
}

void objective_pass(Frame& f) {
  const qorv_protocol::StrategicState* strategic = f.input.strategic;
  if (strategic == nullptr || f.local_team == kNoTeam) return;
  // An exposed hangar core takes the marker before any other structure, and the kept selection is
  // left untouched meanwhile.
  if (hangar_objective(f, *strategic)) return;

  f.ui.objective_scan_seconds -= f.delta;
  // The scan with its sweeps runs once per interval; in the frames between, the kept selection
  // serves.
  if (!(f.ui.objective_scan_seconds > 0.0f)) {
    f.ui.objective_scan_seconds = kObjectiveScanSeconds;
    scan_structures(f, *strategic);
  }
  if (!f.ui.objective_selection) return;

  // The kept structure is rebuilt each frame while it still stands on the
  // canvas.
  const std::uint16_t index = *f.ui.objective_selection;
  const auto sockets = strategic->sockets();
  const auto& places = f.arena.data.sockets;
  std::optional<std::array<std::int32_t, 2>> point;
  // The index comes from an earlier scan and the strategic state may have changed since, so the
  // bounds and the structure's condition are checked again. Line of sight is not: it waits for the
  // next scan.
  if (index < sockets.size() && index < places.size() && standing(sockets[index])) {
    point = marker_point(f, socket_anchor(f, places[index]));
  }
  if (!point) {
    // Clearing the timer along with the selection makes the next frame look for a replacement at
    // once.
    f.ui.objective_selection.reset();
    f.ui.objective_scan_seconds = 0.0f;
    return;
  }
  const auto& socket = sockets[index];
  const auto designated = designated_socket(f, *strategic);
  const bool core = socket.structure == 2;
  const std::int64_t max_hull = core ? kCoreMaxHull : kRelayMaxHull;
  // Capped at the full value, so that the text and the bar stay at 100% or below.
  const std::int64_t hull = std::min<std::int64_t>(socket.health, max_hull);
  ObjectiveMarker marker;
  marker.label = take(f.ui.scratch.objective_label);
  if (designated && *designated == index) marker.label.append("DESIGNATED // ");
  marker.label.append(team_number(socket.owner) == f.local_team ? "ALLY " : "ENEMY ");
  marker.label.append(core ? "CORE // HULL " : "RELAY // HULL ");
  append_number(marker.label, hull);
  marker.label.push_back('/');
  append_number(marker.label, max_hull);
  marker.label.append(" // ");
  // Whole-number division rounds down, so a relay at 2499 of 2500 reads 99% and not 100%.
  append_number(marker.label, hull * 100 / max_hull);
  marker.label.push_back('%');
  marker.status = take(f.ui.scratch.objective_status);
  support::relay_status(socket, marker.status);
  marker.hull_fraction = f32(hull) / f32(max_hull);
  // A core gets no shield bar, nor does a relay without power or with its shield down. The bar is
  // full at 6000, so 3000 gives 0.5.
  if (!core && socket.powered && socket.shield_active) {
    marker.shield_bar = true;
    marker.shield_fraction =
        f32(std::int64_t{std::clamp<std::int32_t>(socket.shield, 0, kFullShield)}) / f32(std::int64_t{kFullShield});
  }
  place_objective(f, marker, *point);
  f.ui.objective_marker = std::move(marker);
}

// ---- teammate labels ----

// Areas of the canvas the labels keep clear of: the fixed panels, the
// objective band, the markers and the labels already placed.
struct Occupied {
  // occupied_areas fills at most nine of the sixteen places, which leaves seven or more for the
  // labels. Once the list is full, add ignores further areas.
  std::array<FloatBounds, 16> areas{};
  std::size_t count = 0;
  void add(FloatBounds b) {
    if (count < areas.size()) areas[count++] = b;
  }
  // The comparisons are strict, so areas that merely touch along an edge do not overlap.
  bool overlaps(const FloatBounds& b) const {
    for (std::size_t i = 0; i < count; ++i) {
      const FloatBounds& a = areas[i];
      if (b.min_x < a.max_x && b.max_x > a.min_x && b.min_y < a.max_y && b.max_y > a.min_y) return true;
    }
    return false;
  }
};

// Reads this frame's sight, target marker and objective marker, so the passes that make them have
// to be done before the labels are placed.
Occupied occupied_areas(const TrackingUi& ui, const TrackingInput& in, float w, float h) {
  Occupied out;
  const float top = h < 499.0f ? 240.0f : h - 258.0f;
  // The left edge of a band 320 pixels wide in the middle of the canvas: at a width of 1920 it is
  // 800, and with 4 pixels to spare the area runs from 796 to 1124.
  const float band = (w - 320.0f) / 2.0f;
  out.add({20.0f, 20.0f, 188.0f, 108.0f});
  out.add({band - 4.0f, 20.0f, band + 324.0f, 78.0f});
  out.add({20.0f, top - 4.0f, 348.0f, top + 238.0f});
  out.add({std::max(w - 488.0f, 20.0f), std::max(h - 34.0f, 146.0f), w - 16.0f, h - 4.0f});
  out.add({std::max(w - 284.0f, 20.0f), std::max(h - 252.0f, 92.0f), w - 20.0f, h - 32.0f});
  if (in.objective_panel_shown) {
    out.add({std::max((w - 768.0f) / 2.0f, 0.0f), 80.0f, std::min((w + 768.0f) / 2.0f, w), 126.0f});
  }
  if (ui.cannon_sight) {
    const float x = f32(std::int64_t{ui.cannon_sight->x});
    const float y = f32(std::int64_t{ui.cannon_sight->y});
    out.add({x - 104.0f, y - 112.0f, x + 104.0f, y + 112.0f});
  }
  const auto around_label = [&](std::int32_t lx, std::int32_t ly, std::int32_t lw) {
    const float x = f32(std::int64_t{lx});
    const float y = f32(std::int64_t{ly});
    out.add({x - 8.0f, y - 8.0f, x + f32(std::int64_t{lw}) + 8.0f, y + 64.0f});
  };
  if (ui.target_marker) {
    around_label(ui.target_marker->label_x, ui.target_marker->label_y, ui.target_marker->label_width);
  }
  if (ui.objective_marker) around_label(ui.objective_marker->x, ui.objective_marker->y, ui.objective_marker->width);
  return out;
}

// Counts code points rather than bytes. A byte that does not decode counts as one character, so
// the loop moves on even through malformed text.
std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = veva_varu::utf8::decode(text, at);
    at += decoded ? decoded->length : 1;
    ++count;
  }
  return count;
}

// A teammate's label as found in its display name: the trimmed name, cut
// to 17 characters and followed by "…" when longer than 18. An empty text
// has no label.
struct LabelText {
  // A view into the lobby's display name or a literal, so it must not be kept beyond the call that
  // made it; write_label copies it out.
  std::string_view text;
  bool cut = false;
};

LabelText teammate_label(const LobbySlot* slot) {
  if (slot == nullptr) return {"UNKNOWN"};
  // Refusing malformed names here also lets the cutting loop below use each decoded character
  // without a check.
  if (!veva_varu::utf8::is_valid(slot->display_name)) return {};
  const std::string_view text = trim_white_space(slot->display_name);
  // A name of 18 characters stays whole; one of 19 keeps 17 and gains the ellipsis, which makes 18
  // again.
  if (character_count(text) <= kLabelCharacters) return {text};
  std::size_t at = 0;
  for (std::size_t i = 0; i < kCutCharacters; ++i) at += veva_varu::utf8::decode(text, at)->length;
  return {text.substr(0, at), true};
}

void write_label(const LabelText& label, std::string& out) {
  out.assign(label.text);
  if (label.cut) out.append("\u2026");
}

// A teammate the frame may label.
struct Candidate {
  LabelText label;
  std::int32_t anchor_x = 0;
  std::int32_t anchor_y = 0;
  float distance_squared = 0.0f;
  std::uint8_t human = 0;
  std::uint8_t slot = 0;
};

// Humans first, then nearer, then the lower slot.
bool placed_before(const Candidate& a, const Candidate& b) {
  if (a.human != b.human) return a.human > b.human;
  if (a.distance_squared != b.distance_squared) return a.distance_squared < b.distance_squared;
  // The slot settles equal distances, so the order does not depend on how the ship list happens to
  // be arranged.
  return a.slot < b.slot;
}

// Drops the placed labels, keeping their texts' buffers in the scratch.
void recycle_labels(TrackingUi& ui) {
  auto& buffers = ui.scratch.teammate_labels;
  // Each label returns its storage to the scratch entry of the same position, where
  // teammate_labels will look for it when it fills that place again.
  for (std::size_t i = 0; i < ui.teammate_huds.size() && i < buffers.size(); ++i) {
    buffers[i].swap(ui.teammate_huds[i].label);
  }
  ui.teammate_huds.clear();
}

bool labelled(const TrackingUi& ui, std::uint8_t slot) {
  return std::find(ui.labelled_slots.begin(), ui.labelled_slots.end(), slot) != ui.labelled_slots.end();
}

// Compares a short summary, the local slot followed by slot and name for each label, as in
// "3|5:name,7:name", with that of the last line. The longer telemetry line is composed when the
// two differ.
void telemetry(TrackingUi& ui, const TrackingInput& in, std::size_t humans_placed) {
  // The summary is built into kept buffers: it is compared on every
  // refresh, and a line is written only when it changes.
  std::string& labels = ui.scratch.telemetry_labels;
  labels.clear();
  for (const TeammateHud& hud : ui.teammate_huds) {
    if (!labels.empty()) labels += ',';
    append_number(labels, hud.slot);
    labels += ':';
    helpers::append_teammate_telemetry_name(labels, hud.label);
  }
  std::string& summary = ui.scratch.telemetry_summary;
  summary.clear();
  append_number(summary, in.local_slot);
  summary += '|';
  summary += labels;
  if (summary == ui.teammate_summary) return;
  // The swap keeps the new summary for the next comparison and leaves the old one's storage in the
  // scratch.
  ui.teammate_summary.swap(summary);

  std::string humans;
  for (const ShipEntry& ship : ui.ships->view()) {
    const LobbySlot* slot = lobby_slot(in.lobby, ship.slot);
    // Lists the human players among all ships, with or without a label, the local player and the
    // other team included.
    if (slot == nullptr || !slot->human) continue;
    if (!humans.empty()) humans += ',';
    // Both arms are views: a std::string arm would make the view one of a
    // temporary copy.
    const std::string_view name =
        veva_varu::utf8::is_valid(slot->display_name) ? std::string_view(slot->display_name) : std::string_view();
    humans += std::to_string(ship.slot) + ":" + helpers::teammate_telemetry_name(name);
  }
  const std::size_t lobby_slots = in.lobby == nullptr ? 0 : in.lobby->slots.size();
  ui.teammate_telemetry_line = "[teammate-labels] localPlayerId=" + std::to_string(in.local_slot) +
                               " playersPerTeam=" + std::to_string(lobby_slots / 2) +
                               " totalShips=" + std::to_string(ui.ships->view().size()) +
                               " count=" + std::to_string(ui.teammate_huds.size()) +
                               " humanLabels=" + std::to_string(humans_placed) + " labels=" + labels +
                               " humans=" + humans;
}

}  // namespace

// ---- cockpit radar ----

std::optional<std::array<std::int32_t, 2>> radar_point(float contact_x, float contact_z, const ShipEntry& observer) {
  if (!finite(observer.x) || !finite(observer.z) || !finite(contact_x) || !finite(contact_z)) return std::nullopt;
  const Heading forward = horizontal_forward(observer);
  const float n = std::hypot(forward.s, forward.c);
  // A ship pointing almost straight up or down has no usable horizontal heading, and dividing by
  // its length would blow up the result.
  if (!finite(n) || n < 0.0001f) return std::nullopt;
  const float dx = contact_x - observer.x;
  const float dz = contact_z - observer.z;
  if (!(std::hypot(dx, dz) <= kRadarRange)) return std::nullopt;
  // Across: the contact's offset along the observer's right, which is
  // (-c, 0, s) for the forward (s, 0, c) with y up; ahead: along forward.
  const float across = (dz * forward.s - dx * forward.c) / n;
  // Ahead is up on the radar. For an observer facing +Z, a contact 500 units ahead lands at (112,
  // 6), on the rim, and one 100 units towards -X lands at (133, 112), to the right.
  const float ahead = (dz * forward.c + dx * forward.s) / n;
  return std::array<std::int32_t, 2>{round_i32(across * kRadarScale + kRadarCentre),
                                     round_i32(kRadarCentre - ahead * kRadarScale)};
}

// ---- teammate labels ----

void teammate_labels(TrackingUi& ui, const TrackingInput& in) {
  // Checked here as well as in run, because resolve_teammate_hud calls this function directly.
  if (!ui.ships) return;
  const ShipEntry* local = ui.ships->find(in.local_slot);
  if (local == nullptr || !ui.camera_surface) return;
  const float delta = std::max(0.0f, in.delta);
  ui.teammate_refresh_seconds -= delta;
  // A refresh frame chooses the teammates afresh, with a sweep for each. In the frames between,
  // the slots labelled at the last refresh are placed anew without sweeps, so the labels follow
  // their ships while the costly tests are spread out.
  const bool refresh = !(ui.teammate_refresh_seconds > 0.0f);
  if (refresh) ui.teammate_refresh_seconds = kTeammateRefreshSeconds;

  const std::uint32_t width = ui.canvas_width;
  const std::uint32_t height = ui.canvas_height;
  const float w = numeric::u32_to_f32(width);
  const float h = numeric::u32_to_f32(height);
  const std::uint8_t local_team = lobby_team(in.lobby, in.local_slot);

  std::array<Candidate, kMaxShips> candidates{};
  std::size_t count = 0;
  if (local_team != kNoTeam) {
    for (const ShipEntry& ship : ui.ships->view()) {
      if (ship.slot == in.local_slot || !alive(ship)) continue;
      const LobbySlot* slot = lobby_slot(in.lobby, ship.slot);
      if (slot == nullptr || slot->team != local_team) continue;
      if (!refresh && !labelled(ui, ship.slot)) continue;
      const float dx = ship.x - local->x;
      const float dy = ship.y - local->y;
      const float dz = ship.z - local->z;
      const float d2 = dx * dx + dy * dy + dz * dz;
      if (!(d2 <= kTeammateRangeSquared)) continue;
      const std::array<float, 3> anchor{ship.x, ship.y + kLabelRaise, ship.z};
      const auto projected = support::project(*ui.camera_surface, width, height, anchor);
      if (!projected) continue;
      const auto pixels = support::canvas_pixels(width, height, (*projected)[0], (*projected)[1]);
      if (!pixels) continue;
      if (refresh) {
        // There is no Frame here, so the sweep uses the arena and scratch that keep_scratch left
        // in `ui`. Without them a refresh labels nobody.
        if (!ui.collision_scratch || ui.collision_arena == nullptr) continue;
        const auto hit = ui.collision_scratch->first_collision_expanded(
            *ui.collision_arena, cq::ArenaVector3{local->x, local->y + kEyeRaise, local->z},
            cq::ArenaVector3{anchor[0], anchor[1], anchor[2]},
            cq::ArenaVector3{kLabelExpansion, kLabelExpansion, kLabelExpansion}, kSightMask);
        // A failed query counts as a blocked view, as in clear_view.
        if (!hit || hit->has_value()) continue;
      }
      const LabelText label = teammate_label(slot);
      if (label.text.empty() || (*pixels)[0] > static_cast<std::int64_t>(width) ||
          (*pixels)[1] > static_cast<std::int64_t>(height)) {
        continue;
      }
      candidates[count++] = Candidate{label, (*pixels)[0], (*pixels)[1], d2,
                                      static_cast<std::uint8_t>(slot->human ? 1 : 0), ship.slot};
    }
  }
  // A stable insertion sort: at most 24 entries, and no buffer to allocate.
  for (std::size_t i = 1; i < count; ++i) {
    const Candidate moving = candidates[i];
    std::size_t j = i;
    for (; j > 0 && placed_before(moving, candidates[j - 1]); --j) candidates[j] = candidates[j - 1];
    candidates[j] = moving;
  }

  // Taken after the other passes have placed their markers; the labels placed below are added to
  // it one by one.
  Occupied occupied = occupied_areas(ui, in, w, h);
  // The old labels have to go first: the loop below uses the number of labels placed as the index
  // of the next text buffer.
  recycle_labels(ui);
  std::size_t humans = 0;
  for (std::size_t i = 0; i < count && ui.teammate_huds.size() < kMaxLabels; ++i) {
    const Candidate& candidate = candidates[i];
    // The label is written into the buffer of the place it would take.
    std::string& text = ui.scratch.teammate_labels[ui.teammate_huds.size()];
    write_label(candidate.label, text);
    const float characters = numeric::usize_to_f32(character_count(text));
    // Seven pixels a character and 16 of padding, between 72 and 160: five characters give 51 and
    // so 72, ten give 86 and eighteen give 142.
    const float label_width = std::clamp(7.0f * characters + 16.0f, 72.0f, 160.0f);
    const float ax = f32(std::int64_t{candidate.anchor_x});
    const float ay = f32(std::int64_t{candidate.anchor_y});
    // Centred on the anchor and kept 16 pixels from both sides. Unlike std::clamp, this order is
    // defined on a canvas too narrow for both limits, where the right-hand one wins.
    const float x = std::min(std::max(ax - label_width / 2.0f, 16.0f), w - label_width - 16.0f);
    std::optional<float> placed;
    // Tries above the anchor, then below it, then further above. The label is 22 pixels high, so
    // the first offset leaves it ending 16 pixels over the anchor.
    for (const float offset : {-38.0f, 16.0f, -66.0f}) {
      const float y = std::clamp(ay + offset, 16.0f, h - 38.0f);
      // The 6 pixels of space are added to the label being tested but not to the areas stored, so
      // neighbouring labels end up at least 6 pixels apart and not 12.
      if (!occupied.overlaps({x - 6.0f, y - 6.0f, x + label_width + 6.0f, y + 22.0f + 6.0f})) {
        placed = y;
        break;
      }
    }
    // A teammate without a free place is skipped, and those after it may still find one; its text
    // buffer is simply overwritten by the next.
    if (!placed) continue;
    occupied.add({x, *placed, x + label_width, *placed + 22.0f});
    humans += candidate.human;
    ui.teammate_huds.push_back(
        TeammateHud{{}, round_i32(x), round_i32(*placed), round_i32(label_width), 22, candidate.slot});
    // The entry is added with an empty label and the text swapped in, which hands over the storage
    // instead of copying it.
    ui.teammate_huds.back().label.swap(text);
  }
  if (!refresh) return;
  // Left alone between refreshes, so a label that finds no free place in one frame can come back
  // in the next without waiting for a refresh.
  ui.labelled_slots.clear();
  for (const TeammateHud& hud : ui.teammate_huds) ui.labelled_slots.push_back(hud.slot);
  if (ui.teammate_telemetry) telemetry(ui, in, humans);
}

// ---- the passes ----

void run(TrackingUi& ui, const TrackingInput& input) {
  // Done before the early returns, so that a frame without an arena, a camera or a local ship
  // shows no old contacts. The markers, the sight, the minimap and the labels are not emptied here
  // but in clear_world_results, which has to be called before this.
  for (auto& contact : ui.radar_contacts) contact = RadarContact{};
  for (auto& contact : ui.minimap_contacts) contact = RadarContact{};
  ui.target_hint = false;
  if (input.arena == nullptr || !ui.camera_surface || !ui.ships || !input.local_known) return;
  const ShipEntry* local = ui.ships->find(input.local_slot);
  if (local == nullptr) return;
  // Has to come before the passes, whose sight tests all fail without a scratch.
  keep_scratch(ui, input.arena->data);

  Frame f{ui,
          input,
          *input.arena,
          *ui.camera_surface,
          *local,
          ui.canvas_width,
          ui.canvas_height,
          numeric::u32_to_f32(ui.canvas_width),
          numeric::u32_to_f32(ui.canvas_height),
          std::max(0.0f, input.delta),
          lobby_team(input.lobby, input.local_slot),
          std::nullopt};
  // The order matters: the target pass sets the hint and the tracked slot for the next three, the
  // minimap supplies the map the contacts are placed on, and the labels come last to keep clear of
  // everything placed before them.
  target_pass(f);
  cannon_pass(f);
  const auto map = minimap_pass(f);
  contacts_pass(f, map);
  objective_pass(f);
  // The label placement needs a canvas of at least 320 x 240.
  if (ui.canvas_width >= 320 && ui.canvas_height >= 240) {
    teammate_labels(ui, input);
  }
}

}  // namespace qorv_game_product::match_ui::tracking::passes

namespace qorv_game_product::match_ui::tracking {

void run_world_passes(TrackingUi& ui, const TrackingInput& input) { passes::run(ui, input); }

// Empties the results of the last frame and hands the storage of their texts back to the scratch,
// where the next passes take it up again. The timers, the structure selection, the labelled slots
// and the telemetry summary are left as they are.
void clear_world_results(TrackingUi& ui) {
  auto& scratch = ui.scratch;
  // Swapped only when there is a marker; otherwise the storage is already in the scratch and stays
  // there.
  if (ui.target_marker) scratch.target_label.swap(ui.target_marker->label);
  ui.target_marker.reset();
  if (ui.cannon_sight) scratch.sight_text.swap(ui.cannon_sight->text);
  ui.cannon_sight.reset();
  if (ui.minimap) scratch.grid_reference.swap(ui.minimap->grid_reference);
  ui.minimap.reset();
  passes::recycle_labels(ui);
  if (ui.objective_marker) {
    scratch.objective_label.swap(ui.objective_marker->label);
    scratch.objective_status.swap(ui.objective_marker->status);
  }
  ui.objective_marker.reset();
}

// Runs the label pass by itself, without the canvas size test or the scratch upkeep of run, so it
// relies on the scratch left by an earlier frame.
void helpers::resolve_teammate_hud(TrackingUi& ui, const TrackingInput& input) { passes::teammate_labels(ui, input); }

std::optional<std::array<std::int32_t, 2>> radar::cockpit_point(float contact_x, float contact_z,
                                                                const ShipEntry& observer) {
  return passes::radar_point(contact_x, contact_z, observer);
}

}  // namespace qorv_game_product::match_ui::tracking
