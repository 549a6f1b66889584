// PreviewCameraSession: the ten modes of the tooling's free camera. Every
// size is in the arena's world units and most scale with the tile size T or
// the arena extent E = max(W, H) × T.
#include "qorv_game_product/tooling/preview_camera.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qorv_arena_data/arena.h"
#include "qorv_celestial/compiler.h"
#include "veva_varu/numeric.h"

namespace qorv_game_product::tooling {
namespace {

namespace numeric = veva_varu::numeric;
using qorv_arena_data::PreparedArena;
using qorv_arena_data::UnderpassRouteSample;

// π / 180, as yaw and pitch are kept in degrees and the sine and cosine take radians.
constexpr float kRadiansPerDegree = 0.017453292f;
constexpr std::uint32_t kLargestExactDimension = 2147483647u;  // 2^31 - 1

// Host key codes.
constexpr std::uint32_t kKeyRight = 262;
constexpr std::uint32_t kKeyLeft = 263;
constexpr std::uint32_t kKeyDown = 264;
constexpr std::uint32_t kKeyUp = 265;
constexpr std::uint32_t kKeyA = 65;
constexpr std::uint32_t kKeyD = 68;
constexpr std::uint32_t kKeyE = 69;
constexpr std::uint32_t kKeyQ = 81;
constexpr std::uint32_t kKeyS = 83;
constexpr std::uint32_t kKeyW = 87;
constexpr std::uint32_t kKeyMinus = 45;
constexpr std::uint32_t kKeyEqual = 61;
constexpr std::uint32_t kKeyLeftShift = 340;
constexpr std::uint32_t kKeyRightShift = 344;
constexpr std::uint32_t kKeyOne = 49;  // 1 to 5 are 49 to 53

constexpr float kFieldOfView = 58.0f;
constexpr float kMaterialFieldOfView = 48.0f;
constexpr float kNear = 0.5f;
constexpr float kSmallestFar = 4000.0f;

// The held keys are a bit set of 64-bit words. Key 262 is bit 6 of word 4, since 262 = 4 × 64 + 6.
// The highest code used here, 344, falls in word 5, so the set needs at least six words.
bool held(const HeldKeys& keys, std::uint32_t code) { return ((keys[code / 64] >> (code % 64)) & 1u) != 0; }

// -1, 0 or +1 from a pair of opposite keys (either of two for each side).
float axis(const HeldKeys& keys, std::uint32_t minus, std::uint32_t plus) {
  // Opposite keys held together cancel to 0.
  return (held(keys, plus) ? 1.0f : 0.0f) - (held(keys, minus) ? 1.0f : 0.0f);
}

// A size above 2^31 - 1 is cut to that value before the conversion.
float dimension(std::uint32_t value) { return numeric::u32_to_f32(std::min(value, kLargestExactDimension)); }
float world(std::int32_t value) { return numeric::i128_to_f32(value); }

// The arena's grid in floats: W, H, T and E.
struct Grid {
  float width;
  float height;
  float tile;
  float extent;
  explicit Grid(const PreparedArena& arena)
      : width(dimension(arena.data.grid_width)),
        height(dimension(arena.data.grid_height)),
        tile(dimension(arena.data.tile_size)),
        extent(std::max(width, height) * tile) {}
  // The middle of the grid on the ground plane at height `y`: a 40 by 30 grid of 100-unit tiles
  // gives x 2000 and z 1500.
  Vec3 centre(float y) const { return {0.5f * width * tile, y, 0.5f * height * tile}; }
};

// Unit vector with y up: yaw turns from +x towards +z, and positive pitch looks up. Yaw 90 with
// pitch 0 gives (0, 0, 1).
Vec3 direction(float yaw_degrees, float pitch_degrees) {
  const float yaw = yaw_degrees * kRadiansPerDegree;
  const float pitch = pitch_degrees * kRadiansPerDegree;
  return {std::cos(pitch) * std::cos(yaw), std::sin(pitch), std::cos(pitch) * std::sin(yaw)};
}

Vec3 along(const Vec3& origin, float distance, const Vec3& unit) {
  return {origin[0] + distance * unit[0], origin[1] + distance * unit[1], origin[2] + distance * unit[2]};
}

// The pitch after one frame of the up and down arrows, limited to [low, high]
// as the key moves it.
float pitched(float pitch, const HeldKeys& keys, float rate, float low, float high) {
  // Each limit acts only in the direction its key moves, so without a key a pitch carried over
  // from another mode is left as it is, even outside the range.
  if (held(keys, kKeyUp)) pitch = std::min(pitch + rate, high);
  if (held(keys, kKeyDown)) pitch = std::max(pitch - rate, low);
  return pitch;
}

// One frame of the orbit and inspect keys around `target`: A D or the side
// arrows turn at 58 degrees a second, the up and down arrows pitch within
// `pitch_limits`, W or equal and S or minus move in and out at `rate` a
// second within `distance_limits`.
void circle(PreviewCameraSession& s, const Vec3& target, const HeldKeys& keys, float dt,
            std::array<float, 2> pitch_limits, float rate, std::array<float, 2> distance_limits) {
  // The two keys for a side are joined by "or", so holding both turns no faster than one.
  s.yaw += 58.0f * dt * (held(keys, kKeyRight) || held(keys, kKeyD) ? 1.0f : 0.0f);
  s.yaw -= 58.0f * dt * (held(keys, kKeyLeft) || held(keys, kKeyA) ? 1.0f : 0.0f);
  s.pitch = pitched(s.pitch, keys, 58.0f * dt, pitch_limits[0], pitch_limits[1]);
  if (held(keys, kKeyW) || held(keys, kKeyEqual)) s.distance -= rate * dt;
  if (held(keys, kKeyS) || held(keys, kKeyMinus)) s.distance += rate * dt;
  // Clamped on every frame, keys or not, so a distance set by another mode or a launch factor is
  // also brought into range.
  s.distance = std::clamp(s.distance, distance_limits[0], distance_limits[1]);
  s.look_target = target;
  // Yaw and pitch give the direction from the target to the eye, not the viewing direction, so a
  // positive pitch puts the eye above the target.
  s.position = along(target, s.distance, direction(s.yaw, s.pitch));
}

// The (x, z) direction from `from` to `to`, divided by max(its length, 1).
std::array<float, 2> planar_unit(const UnderpassRouteSample& from, const UnderpassRouteSample& to) {
  const float dx = world(to.world_x) - world(from.world_x);
  const float dz = world(to.world_z) - world(from.world_z);
  // Two samples at the same point give (0, 0) instead of a division by zero.
  const float length = std::max(std::sqrt(dx * dx + dz * dz), 1.0f);
  return {dx / length, dz / length};
}

// Whether the cell lies inside the navigation grid with its walkable bit set
// and its blocked bit clear; a word index beyond either plane is not walkable.
bool walkable_cell(const qorv_arena_data::ArenaNavigation& navigation, std::int64_t column, std::int64_t row) {
  // Coordinates are signed so that callers may step off the low edges; the test comes first
  // because the word index below is computed unsigned.
  if (column < 0 || row < 0 || column >= navigation.width || row >= navigation.height) return false;
  // Each row starts on a fresh word and holds 32 cells a word: column 70 is bit 6 of the row's
  // third word.
  const std::uint64_t word = static_cast<std::uint64_t>(row) * navigation.words_per_row +
                             static_cast<std::uint64_t>(column) / 32;
  if (word >= navigation.walkable_words.size() || word >= navigation.blocked_words.size()) return false;
  const std::uint64_t bit = std::uint64_t{1} << (column % 32);
  return (navigation.walkable_words[word] & bit) != 0 && (navigation.blocked_words[word] & bit) == 0;
}

// floor(coordinate / T) clamped into [0, count - 1] (0 for an empty grid).
std::uint32_t cell_index(float coordinate, float tile, std::uint32_t count) {
  // With tiles of 100, a coordinate of 250 gives cell 2, while 5000 in a row of 40 cells gives 39.
  // Points outside thus land on an edge cell, so a caller that must refuse them has to test the
  // bounds itself.
  const std::int64_t cell = numeric::f32_to_i64_saturating(std::floor(coordinate / tile));
  if (cell <= 0 || count == 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(cell, std::int64_t{count} - 1));
}

// The first module of the layer, else the first not of the other layer.
const qorv_arena_data::ArenaModule* first_module(const PreparedArena& arena, qorv_arena_data::ArenaModuleLayer layer) {
  const auto& modules = arena.data.modules;
  const auto found = std::ranges::find(modules, layer, &qorv_arena_data::ArenaModule::layer);
  // Null when no module has this layer; the callers supply the fallback, update_inspect with a
  // second search and MaterialDetail with the grid's centre.
  return found == modules.end() ? nullptr : &*found;
}

// The choke point pose of a hard-choke underpass with at least two of its
// enclosure modules inside the module table; none otherwise.
std::optional<UnderpassPose> choke_pose(const PreparedArena& arena,
                                        const qorv_arena_data::ArenaRelayUnderpass& underpass, float tile) {
  if (underpass.archetype != qorv_arena_data::UnderpassArchetype::HardChoke) return std::nullopt;
  const auto& samples = underpass.route_samples;
  // front and back need a non-empty route; underpass_view has already required four samples.
  const auto u = planar_unit(samples.front(), samples.back());
  float along_sum = 0.0f;
  std::uint32_t count = 0;
  for (const std::uint32_t index : underpass.enclosure_module_indices) {
    if (index >= arena.data.modules.size()) continue;
    const auto& module = arena.data.modules[index];
    // An odd number of quarter turns swaps the footprint's sides. A module 2 wide and 4 high at x
    // 200, turned once on tiles of 100, covers 4 cells along x and has its centre at x 400.
    const bool turned = module.rotation_quarter_turns % 2 == 1;
    const float a = dimension(turned ? module.footprint_height_cells : module.footprint_width_cells);
    const float b = dimension(turned ? module.footprint_width_cells : module.footprint_height_cells);
    const float cx = world(module.world_x) + 0.5f * tile * a;
    const float cz = world(module.world_z) + 0.5f * tile * b;
    // Projects the module's centre on the route direction; only the position along the route
    // enters the mean.
    along_sum += cx * u[0] + cz * u[1];
    ++count;
  }
  if (count < 2) return std::nullopt;
  const float m = along_sum / numeric::u32_to_f32(std::min<std::uint32_t>(count, 65535u));
  const float rx = world(underpass.relay_world_x);
  const float rz = world(underpass.relay_world_z);
  // The choke point combines the enclosures' mean position along the route, `m`, with the relay's
  // offset across it, `q`. For a route along +x with enclosure centres at x 300 and 500 and a
  // relay at (420, 250), m is 400 and q is 250, so the point is (400, 250).
  const float q = u[0] * rz - u[1] * rx;
  const float kx = m * u[0] - q * u[1];
  const float kz = m * u[1] + q * u[0];
  const auto route_offset = [&](const UnderpassRouteSample& s) {
    return std::fabs(world(s.world_x) * u[0] + world(s.world_z) * u[1] - m);
  };
  // The eye stands by the route end nearer the choke point, the first end on a tie.
  const UnderpassRouteSample& p =
      route_offset(samples.front()) <= route_offset(samples.back()) ? samples.front() : samples.back();
  // Points from the choke point to that end, so the 120 units added below move the eye farther out
  // and it looks back in through the end. The length is at least 1, so coinciding points do not
  // divide by zero.
  const float vx = world(p.world_x) - kx;
  const float vz = world(p.world_z) - kz;
  const float length = std::max(std::sqrt(vx * vx + vz * vz), 1.0f);
  return UnderpassPose{
      .position = {world(p.world_x) + 120.0f * (vx / length), world(p.world_y) + 92.0f,
                   world(p.world_z) + 120.0f * (vz / length)},
      .look_target = {kx, world(underpass.relay_world_y) + 34.0f, kz},
  };
}

// The pose of one of the four underpass views from the first relay underpass,
// or none (the views then fall back to the inspect pose).
std::optional<UnderpassPose> underpass_view(const PreparedArena& arena, PreviewCameraMode mode, float tile) {
  if (arena.data.relay_underpasses.empty()) return std::nullopt;
  const auto& underpass = arena.data.relay_underpasses.front();
  const auto& samples = underpass.route_samples;
  const std::size_t n = samples.size();
  // The entry views use three samples counted from one end; a shorter route gives no pose, and
  // update then falls back to the inspect pose.
  if (n < 4) return std::nullopt;
  switch (mode) {
    case PreviewCameraMode::UnderpassA:
      return underpass_pose(samples, 0, 1, 2);
    case PreviewCameraMode::UnderpassB:
      // The mirror of the first view: it starts at the last sample and looks back along the route.
      return underpass_pose(samples, n - 1, n - 2, n - 3);
    case PreviewCameraMode::UnderpassRelay: {
      const auto u = planar_unit(samples.front(), samples.back());
      const float rx = world(underpass.relay_world_x);
      const float ry = world(underpass.relay_world_y);
      const float rz = world(underpass.relay_world_z);
      // The eye sits 44 back along the route and 38 to its side. For a route along +x that is (rx
      // - 44, ry + 24, rz + 38).
      return UnderpassPose{.position = {rx - 44.0f * u[0] - 38.0f * u[1], ry + 24.0f, rz - 44.0f * u[1] + 38.0f * u[0]},
                           .look_target = {rx, ry + 15.0f, rz}};
    }
    default:
      return choke_pose(arena, underpass, tile);
  }
}

}  // namespace

// Advances the session by one frame and returns its camera. Number keys choose the mode, the mode
// then sets `position` and `look_target`, and both go into a camera that is checked last.
// `mode_ready` is false only until a newly chosen mode has built its opening pose.
std::expected<Camera, std::uint32_t> PreviewCameraSession::update(const PreparedArena& arena, const HeldKeys& keys,
                                                                  float dt) {
  // Zero is allowed and is what GameTooling::place_camera passes. A NaN would otherwise stay in
  // the stored angles and position for all later frames.
  if (!std::isfinite(dt) || dt < 0.0f) return std::unexpected(kPreviewCameraError);

  std::optional<PreviewCameraMode> selected;
  for (std::uint32_t i = 0; i < number_keys_held.size(); ++i) {
    const bool now = held(keys, kKeyOne + i);
    // A mode is chosen by a key going down, not by one being held. If several go down in one frame
    // the lowest number wins, yet all are recorded as held, so the others do not take effect a
    // frame later.
    if (now && !number_keys_held[i] && !selected) selected = static_cast<PreviewCameraMode>(i);
    number_keys_held[i] = now;
  }
  // Pressing the current mode's key again does not restart it.
  if (selected && *selected != mode) {
    mode = *selected;
    mode_ready = false;
  }

  const Grid grid(arena);
  const float w = grid.width;
  const float h = grid.height;
  const float t = grid.tile;
  const float e = grid.extent;
  switch (mode) {
    case PreviewCameraMode::Fly: {
      if (!mode_ready) {
        // The opening pose is outside the low z edge, looking in and down. On a 40 by 30 grid of
        // 100-unit tiles, E is 4000 and the eye is at (2000, 2480, -1380).
        position = {0.5f * w * t, 0.62f * e, 0.5f * h * t - 0.72f * e};
        fly_yaw = 90.0f;
        fly_pitch = -34.0f;
      }
      fly_yaw += 65.0f * dt * axis(keys, kKeyLeft, kKeyRight);
      fly_pitch = pitched(fly_pitch, keys, 65.0f * dt, -84.0f, 84.0f);
      const bool fast = held(keys, kKeyLeftShift) || held(keys, kKeyRightShift);
      // Four tiles a second, or twelve with Shift held.
      const float s = 4.0f * t * dt * (fast ? 3.0f : 1.0f);
      const Vec3 view = direction(fly_yaw, fly_pitch);
      const float yaw = fly_yaw * kRadiansPerDegree;
      // Forward follows the pitched view, so looking down while moving ahead loses height; the
      // sideways step below stays level.
      position = along(position, s * axis(keys, kKeyS, kKeyW), view);
      position = along(position, s * axis(keys, kKeyA, kKeyD), Vec3{-std::sin(yaw), 0.0f, std::cos(yaw)});
      const float climb = 3.0f * t * dt * (fast ? 3.0f : 1.0f);
      if (held(keys, kKeyE)) position[1] += climb;
      // Q never takes the eye below 2, nor lifts one already lower.
      if (held(keys, kKeyQ)) position[1] = std::max(position[1] - climb, std::min(position[1], 2.0f));
      look_target = along(position, 1.0f, view);
      break;
    }
    case PreviewCameraMode::Orbit: {
      // Written as a negated comparison so that a NaN distance is replaced as well as a zero or
      // negative one. Yaw and pitch are not reset here.
      if (!mode_ready || !(distance > 0.0f)) distance = distance_factor * e;
      circle(*this, grid.centre(0.12f * t), keys, dt, {8.0f, 78.0f}, 0.65f * e, {0.28f * e, 2.2f * e});
      break;
    }
    case PreviewCameraMode::Walk: {
      if (!mode_ready) {
        // Walk starts from the eye the previous mode left and keeps the fly yaw, so it begins near
        // the same place facing the same way.
        const float yaw_cos = std::cos(fly_yaw * kRadiansPerDegree);
        const float yaw_sin = std::sin(fly_yaw * kRadiansPerDegree);
        // Rounds the view direction to one of eight grid headings: yaw 45 gives (1, 1), yaw 90
        // gives (0, 1), and yaw 20 gives (1, 0) because its sine is below one half.
        const auto step = [](float c) { return c >= 0.5f ? 1 : (c <= -0.5f ? -1 : 0); };
        const auto cell = select_walk_cell(arena, cell_index(position[0], t, arena.data.grid_width),
                                           cell_index(position[2], t, arena.data.grid_height), step(yaw_cos),
                                           step(yaw_sin));
        position = {(numeric::u32_to_f32(cell[0]) + 0.5f) * t, 0.38f * t, (numeric::u32_to_f32(cell[1]) + 0.5f) * t};
        fly_pitch = -10.0f;
      }
      fly_yaw += 70.0f * dt * axis(keys, kKeyRight, kKeyLeft);
      fly_pitch = pitched(fly_pitch, keys, 70.0f * dt, -84.0f, 84.0f);
      const float s = 1.75f * t * dt;
      // Both steps use yaw alone, so looking up or down does not change the walking speed.
      const float forward = s * axis(keys, kKeyS, kKeyW);
      const float right = s * axis(keys, kKeyA, kKeyD);
      const float yaw_cos = std::cos(fly_yaw * kRadiansPerDegree);
      const float yaw_sin = std::sin(fly_yaw * kRadiansPerDegree);
      const float x = position[0] + forward * yaw_cos - right * yaw_sin;
      const float z = position[2] + forward * yaw_sin + right * yaw_cos;
      // Tries the full step, then its x part, then its z part, so a walker pressed against a wall
      // slides along it instead of stopping. If all three are refused, the eye stays in place.
      if (walkable_world(arena, x, z)) {
        position[0] = x;
        position[2] = z;
      } else if (walkable_world(arena, x, position[2])) {
        position[0] = x;
      } else if (walkable_world(arena, position[0], z)) {
        position[2] = z;
      }
      position[1] = 0.38f * t;
      look_target = along(position, 1.0f, direction(fly_yaw, fly_pitch));
      break;
    }
    case PreviewCameraMode::Inspect:
      update_inspect(arena, keys, dt);
      break;
    case PreviewCameraMode::Celestial: {
      // This pose is built once on entry and then held; keys are ignored, and a changed arena has
      // no effect until the mode is entered again.
      if (mode_ready) break;
      position = grid.centre(0.72f * e);
      const auto sky = qorv_celestial::compile_map_seed(arena.data.artifact.presentation_seed);
      // With no body to look at, the view is level along +z.
      if (sky.bodies.empty()) {
        look_target = along(position, 1.0f, direction(90.0f, 0.0f));
        break;
      }
      const auto& body = sky.bodies.size() >= 2 ? sky.bodies[1] : sky.bodies[0];
      // Azimuth is subtracted from 90 because it is taken from +z towards +x: azimuth 0 looks
      // along +z and azimuth 90 along +x.
      look_target = along(position, 1.0f, direction(90.0f - body.azimuth, body.elevation));
      break;
    }
    case PreviewCameraMode::UnderpassA:
    case PreviewCameraMode::UnderpassB:
    case PreviewCameraMode::UnderpassRelay:
    case PreviewCameraMode::UnderpassChoke: {
      if (mode_ready) break;
      if (const auto pose = underpass_view(arena, mode, t)) {
        position = pose->position;
        look_target = pose->look_target;
      } else {
        // No keys and no time: this only builds the inspect opening pose, which the underpass mode
        // then holds still.
        update_inspect(arena, HeldKeys{}, 0.0f);
      }
      break;
    }
    case PreviewCameraMode::MaterialDetail: {
      if (mode_ready) break;
      // Looks at the structure's stored world position, not the centre of its footprint.
      const auto* structure = first_module(arena, qorv_arena_data::ArenaModuleLayer::Structures);
      look_target = structure ? Vec3{world(structure->world_x), 0.2f * t, world(structure->world_z)}
                              : grid.centre(0.12f * t);
      position = {look_target[0] - 1.45f * t, 0.58f * t, look_target[2] - t};
      break;
    }
  }
  // Set for every mode, including those that fell back to another pose, so the next frame
  // continues instead of starting over.
  mode_ready = true;

  // The far plane is five extents but at least 4000, so arenas with E up to 800 share the same
  // value.
  const Camera camera{
      .up = std::nullopt,
      .eye = position,
      .target = look_target,
      .field_of_view_degrees = mode == PreviewCameraMode::MaterialDetail ? kMaterialFieldOfView : kFieldOfView,
      .near_distance = kNear,
      .far_distance = std::max(5.0f * e, kSmallestFar),
      .last = 0.0f,
  };
  // The session has already taken this frame's changes; a refusal here does not undo them.
  if (!is_valid(camera)) return std::unexpected(kPreviewCameraError);
  return camera;
}

// Orbits one module close up. Besides being a mode, it is the fallback of the underpass views, and
// it shares yaw, pitch and distance with Orbit.
void PreviewCameraSession::update_inspect(const PreparedArena& arena, const HeldKeys& keys, float dt) {
  const Grid grid(arena);
  const float t = grid.tile;
  const auto* target = first_module(arena, qorv_arena_data::ArenaModuleLayer::Structures);
  // With no structure, the first module that is not a boundary serves, and with none of those
  // either, the grid's centre.
  if (target == nullptr) {
    const auto& modules = arena.data.modules;
    const auto found = std::ranges::find_if(
        modules, [](const auto& m) { return m.layer != qorv_arena_data::ArenaModuleLayer::Boundary; });
    if (found != modules.end()) target = &*found;
  }
  const Vec3 point = target ? Vec3{world(target->world_x), 0.58f * t, world(target->world_z)} : grid.centre(0.58f * t);
  // Yaw, pitch and distance are all reset on entry, so what Orbit left in them does not carry
  // over.
  if (!mode_ready) {
    yaw = -138.0f;
    pitch = 18.0f;
    distance = 3.15f * t;
  }
  circle(*this, point, keys, dt, {4.0f, 72.0f}, 2.4f * t, {1.35f * t, 7.0f * t});
  mode_ready = true;
}

bool walkable_world(const PreparedArena& arena, float x, float z) {
  const Grid grid(arena);
  // Bounds are tested here because cell_index clamps: without this, a point beyond the edge would
  // be judged by the edge cell and the walker could leave the grid.
  if (!std::isfinite(x) || !std::isfinite(z) || x < 0.0f || z < 0.0f) return false;
  if (x >= grid.width * grid.tile || z >= grid.height * grid.tile) return false;
  return walkable_cell(arena.data.navigation, cell_index(x, grid.tile, arena.data.grid_width),
                       cell_index(z, grid.tile, arena.data.grid_height));
}

// Picks the cell where Walk begins: the walkable cell nearest to (column, row) with open ground
// ahead in the heading (dc, dr), however much farther it is than others; else the nearest walkable
// cell; else the given cell unchanged, which then may not be walkable.
std::array<std::uint32_t, 2> select_walk_cell(const PreparedArena& arena, std::uint32_t column, std::uint32_t row,
                                              std::int32_t dc, std::int32_t dr) {
  const auto& navigation = arena.data.navigation;
  // True when a strip three cells wide and four long ahead of the cell is walkable. For heading
  // (1, 0) the first step tests (c + 1, r) and its neighbours in rows r - 1 and r + 1. The
  // starting cell is not tested here.
  const auto clear_run = [&](std::int64_t c, std::int64_t r) {
    for (std::int64_t k = 1; k <= 4; ++k) {
      const std::int64_t ahead_c = c + k * dc;
      const std::int64_t ahead_r = r + k * dr;
      if (!walkable_cell(navigation, ahead_c + dr, ahead_r - dc) || !walkable_cell(navigation, ahead_c, ahead_r) ||
          !walkable_cell(navigation, ahead_c - dr, ahead_r + dc)) {
        return false;
      }
    }
    return true;
  };
  const bool heading = dc != 0 || dr != 0;
  // Squared cell distances reach 2^65, past any 64-bit integer.
  using Distance = unsigned __int128;
  constexpr Distance kNone = std::numeric_limits<Distance>::max();
  Distance nearest = kNone;
  Distance nearest_clear = kNone;
  std::array<std::uint32_t, 2> chosen{column, row};
  std::array<std::uint32_t, 2> chosen_clear{column, row};
  // Only cells inside both the arena grid and the navigation planes can be
  // walkable; the scan stops at the planes' end.
  const std::uint32_t columns = std::min(arena.data.grid_width, navigation.width);
  const std::uint32_t rows = std::min(arena.data.grid_height, navigation.height);
  const std::size_t words = std::min(navigation.walkable_words.size(), navigation.blocked_words.size());
  for (std::uint32_t r = 0; r < rows; ++r) {
    const std::uint64_t row_start = std::uint64_t{r} * navigation.words_per_row;
    // Row starts never decrease, so once one lies past the planes no later row can hold a walkable
    // cell.
    if (row_start >= words) break;
    for (std::uint32_t c = 0; c < columns; ++c) {
      if (row_start + c / 32 >= words) break;
      if (!walkable_cell(navigation, c, r)) continue;
      const std::int64_t ddc = std::int64_t{c} - column;
      const std::int64_t ddr = std::int64_t{r} - row;
      const Distance d = static_cast<Distance>(static_cast<__int128>(ddc) * ddc) +
                         static_cast<Distance>(static_cast<__int128>(ddr) * ddr);
      // Strictly less, so of equally distant cells the first in row order is kept.
      if (d < nearest) {
        nearest = d;
        chosen = {c, r};
      }
      // The distance is compared first, so the strip of up to twelve cells is tested only where it
      // could improve the choice.
      if (heading && d < nearest_clear && clear_run(c, r)) {
        nearest_clear = d;
        chosen_clear = {c, r};
      }
    }
  }
  return nearest_clear != kNone ? chosen_clear : chosen;
}

// Places the eye 18 units from sample `from` in the direction of `toward` and 14 above it, looking
// 10 above sample `look`. From (100, 0, 50) along +x the eye is at (118, 14, 50). An index outside
// the route gives no pose.
std::optional<UnderpassPose> underpass_pose(std::span<const UnderpassRouteSample> samples, std::size_t from,
                                            std::size_t toward, std::size_t look) {
  if (from >= samples.size() || toward >= samples.size() || look >= samples.size()) return std::nullopt;
  const auto& f = samples[from];
  const auto& l = samples[look];
  const auto u = planar_unit(f, samples[toward]);
  return UnderpassPose{
      .position = {world(f.world_x) + 18.0f * u[0], world(f.world_y) + 14.0f, world(f.world_z) + 18.0f * u[1]},
      .look_target = {world(l.world_x), world(l.world_y) + 10.0f, world(l.world_z)},
  };
}

}  // namespace qorv_game_product::tooling
