// Tactical designation: the team mark the pilot asks for from the tactical
// view, its sequence and its wait for the server's acknowledgement.
#include "qorv_game_product/controls/tactical_designation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "qorv_arena_data/arena.h"
#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_game_product/controls/target_acquisition.h"
#include "qorv_protocol/strategic_state.h"
#include "veva_varu/numeric.h"

namespace qorv_game_product::game_controls::tactical_designation {

namespace {

using qorv_arena_data::collision_query::ArenaVector3;
using veva_varu::numeric::f64_to_f32;
using veva_varu::numeric::i128_to_f32;

// Newer by less than this counts as reached.
constexpr std::uint32_t kSequenceWindow = 1u << 30;
// Per axis, farther than this from the ship is out of range whatever the
// other axis, which also keeps the squared distance inside 64 bits.
constexpr std::int64_t kMaxAxisOffset = 1200;
constexpr std::int64_t kMaxDistanceSquaredUnits = kMaxAxisOffset * kMaxAxisOffset;
constexpr std::uint32_t kMaxActorIndex = 65'535;

struct AimRay {
  Vec3 eye{};
  std::array<double, 3> direction{};  // unit length
};

// The camera's ray from the eye towards the target; none when it is
// degenerate.
std::optional<AimRay> aim_ray(const Camera& camera) {
  const float x = camera.target[0] - camera.eye[0];
  const float y = camera.target[1] - camera.eye[1];
  const float z = camera.target[2] - camera.eye[2];
  const float length = std::sqrt(x * x + y * y + z * z);
  if (!std::isfinite(length) || !(length > kMinAimLength)) return std::nullopt;
  return AimRay{camera.eye, {double(x / length), double(y / length), double(z / length)}};
}

// The two records show the same view; the projection offset plays no part.
bool same_view(const Camera& a, const Camera& b) {
  return a.eye == b.eye && a.target == b.target && a.field_of_view_degrees == b.field_of_view_degrees &&
         a.near_distance == b.near_distance && a.far_distance == b.far_distance && a.up == b.up;
}

// Aiming needs the player or close-chase view, with both camera records
// present and showing the same view.
bool camera_available(const DesignationInput& input) {
  return (input.camera_mode == 0 || input.camera_mode == 1) && input.camera && input.camera_check &&
         same_view(*input.camera, *input.camera_check);
}

}  // namespace

bool sequence_reached(std::uint32_t a, std::uint32_t b) { return a - b < kSequenceWindow; }

std::optional<TeamDesignation> team_designation(const qorv_protocol::StrategicState& state, std::uint8_t team) {
  if (team != 1 && team != 2) return std::nullopt;
  const qorv_protocol::StrategicDesignation& record = state.designations()[team - 1u];
  TeamDesignation out;
  if (record.target_socket) {
    out.present = true;
    out.actor = *record.target_socket;
  }
  if (record.revision) {
    out.acknowledged = true;
    out.acknowledged_sequence = *record.revision;
  }
  return out;
}

std::optional<std::uint32_t> next_sequence(const std::optional<TeamDesignation>& record) {
  if (!record || !record->acknowledged) return 1;
  const std::int64_t acknowledged = record->acknowledged_sequence;
  if (acknowledged < 0) return std::nullopt;
  if (acknowledged < std::numeric_limits<std::int32_t>::max()) return static_cast<std::uint32_t>(acknowledged + 1);
  return 1;
}

std::optional<std::uint32_t> aimed_structure(const DesignationInput& input) {
  if (input.camera == std::nullopt || input.arena == nullptr || input.scratch == nullptr ||
      input.strategic == nullptr || input.ship_position == std::nullopt) {
    return std::nullopt;
  }
  const auto ray = aim_ray(*input.camera);
  if (!ray) return std::nullopt;

  // Structure i is arena socket i (kind, ground position) with strategic
  // socket lane i (owner "so", structure "ss", health "sh").
  const auto lanes = input.strategic->sockets();
  if (lanes.size() > kMaxStructures) throw std::logic_error("strategic state holds more than 32 socket lanes");
  const qorv_arena_data::PreparedArenaData& arena = input.arena->data;
  const std::size_t count = std::min(lanes.size(), arena.sockets.size());
  const std::uint8_t local_team = input.local_team.value_or(0);
  const float aim_height = kAimHeightCells * veva_varu::numeric::u32_to_f32(arena.tile_size);
  const auto [ship_x, ship_z] = *input.ship_position;
  const ArenaVector3 eye{ray->eye[0], ray->eye[1], ray->eye[2]};
  const ArenaVector3 expansion{kSweepHalfExtent, kSweepHalfExtent, kSweepHalfExtent};

  std::optional<DesignationCandidate> best;
  for (std::size_t i = 0; i < count && i <= kMaxActorIndex; ++i) {
    const qorv_arena_data::ArenaSocket& socket = arena.sockets[i];
    const qorv_protocol::StrategicSocketState& lane = lanes[i];
    if (socket.kind == qorv_arena_data::ArenaSocketKind::HangarRoot) continue;
    const auto team = static_cast<std::uint8_t>(lane.owner);
    if (team == 0 || team == local_team) continue;
    if (lane.structure == 0 || lane.health == 0) continue;

    const std::int64_t dx = std::int64_t{socket.world_x} - ship_x;
    const std::int64_t dz = std::int64_t{socket.world_z} - ship_z;
    if (dx < -kMaxAxisOffset || dx > kMaxAxisOffset || dz < -kMaxAxisOffset || dz > kMaxAxisOffset) continue;
    const std::int64_t distance_squared = dx * dx + dz * dz;
    if (distance_squared <= 0 || distance_squared > kMaxDistanceSquaredUnits) continue;

    // Doubles hold every 32-bit position and every float exactly.
    const double ox = double(socket.world_x) - double(eye.x);
    const double oy = double(aim_height) - double(eye.y);
    const double oz = double(socket.world_z) - double(eye.z);
    const double length = std::sqrt(ox * ox + oy * oy + oz * oz);
    if (!std::isfinite(length) || !(length > 0.0)) continue;
    const double cosine = (ox * ray->direction[0] + oy * ray->direction[1] + oz * ray->direction[2]) / length;
    const float alignment = f64_to_f32(cosine);
    if (!(alignment >= kMinAlignment)) continue;

    const DesignationCandidate candidate{alignment, i128_to_f32(distance_squared), static_cast<std::uint16_t>(i)};
    // The order is strict, so a candidate that cannot win needs no sweep.
    if (best && !candidate_precedes(candidate, *best)) continue;
    const ArenaVector3 end{i128_to_f32(socket.world_x), aim_height, i128_to_f32(socket.world_z)};
    const auto hit = input.scratch->first_collision_expanded(arena, eye, end, expansion, kSweepCategoryMask);
    if (!hit || hit->has_value()) continue;  // a failed query sees nothing either
    best = candidate;
  }
  if (!best) return std::nullopt;
  return best->socket;
}

DesignationCommand update(DesignationState& state, const DesignationInput& input) {
  if (!state.enabled) return {};
  std::optional<TeamDesignation> record;
  if (input.strategic != nullptr && input.local_team) record = team_designation(*input.strategic, *input.local_team);

  if (state.pending) {
    const bool answered = record && record->acknowledged && record->acknowledged_sequence >= 0 &&
                          record->acknowledged_sequence <= std::numeric_limits<std::uint32_t>::max() &&
                          sequence_reached(static_cast<std::uint32_t>(record->acknowledged_sequence),
                                           state.pending_sequence);
    if (answered) {
      state.pending = false;
    } else {
      const float dt = input.dt > 0.0f ? input.dt : 0.0f;  // NaN fails the test too
      state.wait = std::min(state.wait + dt, kPendingSeconds);
      if (state.wait >= kPendingSeconds) state.pending = false;
    }
    if (!state.pending) {
      state.pending_actor.reset();
      state.pending_sequence = 0;
      state.wait = 0.0f;
    }
  }

  if (input.pressed && !state.pending && camera_available(input) && input.arena != nullptr &&
      input.scratch != nullptr) {
    const std::optional<std::uint32_t> winner = aimed_structure(input);
    const bool team_has_one = record && record->present;
    const bool already = winner && team_has_one && record->actor == *winner;
    if ((winner && !already) || team_has_one) {
      if (const auto sequence = next_sequence(record)) {
        state.pending = true;
        state.pending_actor = already ? std::nullopt : winner;
        state.pending_sequence = *sequence;
        state.wait = 0.0f;
      }
    }
  }

  if (!state.pending) return {};
  return {state.pending_actor ? std::uint8_t{1} : std::uint8_t{0}, state.pending_actor.value_or(0),
          state.pending_sequence};
}

}  // namespace qorv_game_product::game_controls::tactical_designation
