#pragma once
// Tactical designation: from the tactical view the pilot marks one enemy
// power-grid structure for the team, or withdraws the team's mark. The
// client keeps one request pending until the server acknowledges it (or
// three seconds pass), and numbers requests so that the server can order
// them; sequence numbers compare with wrap-around.
#include <array>
#include <cstdint>
#include <optional>

#include "qorv_game_product/presentation_camera.h"

namespace qorv_arena_data {
struct PreparedArena;
}
namespace qorv_arena_data::collision_query {
struct ArenaCollisionQueryScratch;
}
namespace qorv_protocol {
class StrategicState;
}

namespace qorv_game_product::game_controls::tactical_designation {

// Seconds a request waits for the server before it is dropped.
inline constexpr float kPendingSeconds = 3.0f;
// Candidate rules.
inline constexpr float kMaxDistanceSquared = 1'440'000.0f;  // 1,200 units
inline constexpr float kMinAlignment = 0.94f;
inline constexpr float kSweepHalfExtent = 1.2f;
inline constexpr std::uint32_t kSweepCategoryMask = 14;

// Whether sequence `a` is `b` or newer than `b` by less than 2^30.
bool sequence_reached(std::uint32_t a, std::uint32_t b);

// The team's designation record as the strategic state carries it.
struct TeamDesignation {
  bool present = false;            // the team designates a structure
  std::uint32_t actor = 0;         // the designated structure's index
  bool acknowledged = false;       // an acknowledged sequence is known
  std::int64_t acknowledged_sequence = 0;
};

// The team record of `team` (1 or 2) in `state`; none for another team.
std::optional<TeamDesignation> team_designation(const qorv_protocol::StrategicState& state, std::uint8_t team);

// The designation state the live controls keep across frames.
struct DesignationState {
  bool tactical_mode = false;  // bit 0 of the input's view byte, copied each frame
  bool enabled = true;
  // A request in flight: the structure (none: a withdrawal), its sequence
  // and how long it has waited.
  bool pending = false;
  std::optional<std::uint32_t> pending_actor;
  std::uint32_t pending_sequence = 0;
  float wait = 0.0f;

  void reset() { *this = DesignationState(); }
};

// What one frame of designation reads.
struct DesignationInput {
  bool pressed = false;  // the one-shot designation press of this frame
  float dt = 0.0f;
  // The local player's team (1 or 2) when the lobby roster lists it with one.
  std::optional<std::uint8_t> local_team;
  const qorv_protocol::StrategicState* strategic = nullptr;
  const qorv_arena_data::PreparedArena* arena = nullptr;
  qorv_arena_data::collision_query::ArenaCollisionQueryScratch* scratch = nullptr;
  // The world presentation's camera mode and its two camera records; aiming
  // needs mode 0 or 1 and both records present and equal.
  std::uint8_t camera_mode = 0;
  std::optional<Camera> camera;
  std::optional<Camera> camera_check;
  // The local ship's strategic position on the ground plane (x, z units).
  std::optional<std::array<std::int32_t, 2>> ship_position;
};

// The command's designation fields: state 0 clear, 1 set, 2 nothing.
struct DesignationCommand {
  std::uint8_t state = 2;
  std::uint32_t actor = 0;
  std::uint32_t sequence = 0;
  bool operator==(const DesignationCommand&) const = default;
};

// The structure the aim picks among the arena's enemy structures, if any.
std::optional<std::uint32_t> aimed_structure(const DesignationInput& input);

// One frame: acknowledgement and the wait, then a press; returns what the
// command carries.
DesignationCommand update(DesignationState& state, const DesignationInput& input);

}  // namespace qorv_game_product::game_controls::tactical_designation
