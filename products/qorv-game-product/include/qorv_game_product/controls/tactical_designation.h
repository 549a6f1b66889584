#pragma once
// Tactical designation: from the tactical view the pilot marks one enemy
// power-grid structure for the team, or withdraws the team's mark. The
// client keeps one request pending until the server acknowledges it (or
// three seconds pass), and numbers requests so that the server can order
// them; sequence numbers compare with wrap-around.
//
// The structures are the arena's sockets read beside the strategic state's
// socket lanes of the same index: the arena gives the kind and the ground
// position, the lane gives the owning team, the standing structure and its
// health. Nothing here allocates or fails; a strategic state with more than
// 32 socket lanes is a broken invariant and throws `std::logic_error`.
#include <array>
#include <cstddef>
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
inline constexpr std::size_t kMaxStructures = 32;
inline constexpr float kMaxDistanceSquared = 1'440'000.0f;  // 1,200 units
inline constexpr float kMinAlignment = 0.94f;
inline constexpr float kAimHeightCells = 0.16f;  // aim point above the ground, in grid cells
inline constexpr float kSweepHalfExtent = 1.2f;
inline constexpr std::uint32_t kSweepCategoryMask = 14;
// An aim ray this short (or not finite) aims at nothing.
inline constexpr float kMinAimLength = 0.0001f;

// Whether sequence `a` is `b` or newer than `b` by less than 2^30.
bool sequence_reached(std::uint32_t a, std::uint32_t b);

// The team's designation record as the strategic state carries it.
struct TeamDesignation {
  bool present = false;            // the team designates a structure
  std::uint32_t actor = 0;         // the designated structure's index
  bool acknowledged = false;       // an acknowledged sequence is known
  std::int64_t acknowledged_sequence = 0;
  bool operator==(const TeamDesignation&) const = default;
};

// The team record of `team` (1 or 2) in `state`; none for another team.
// `present` and `actor` come from the designated socket ("dt"), the
// acknowledgement from the revision ("dr"); a team whose designation fell
// back to its hangar has an acknowledged revision and no structure.
std::optional<TeamDesignation> team_designation(const qorv_protocol::StrategicState& state, std::uint8_t team);

// The sequence a new request of the team takes: the acknowledged sequence
// + 1 while that is below the signed 32-bit maximum, else 1 (also without a
// record or an acknowledgement); none for a negative acknowledged sequence,
// which starts nothing.
std::optional<std::uint32_t> next_sequence(const std::optional<TeamDesignation>& record);

// The designation state the live controls keep across frames.
struct DesignationState {
  bool tactical_mode = false;  // bit 0 of the input's view byte, copied each frame
  bool enabled = true;
  // A request in flight: the structure (none: a withdrawal), its sequence
  // and how long it has waited (seconds, at most kPendingSeconds).
  bool pending = false;
  std::optional<std::uint32_t> pending_actor;
  std::uint32_t pending_sequence = 0;
  float wait = 0.0f;

  void reset() { *this = DesignationState(); }
};

// What one frame of designation reads. Pointers are borrowed for the call;
// null means absent.
struct DesignationInput {
  bool pressed = false;  // the one-shot designation press of this frame
  float dt = 0.0f;       // seconds; negative or not finite counts as 0
  // The local player's team (1 or 2) when the lobby roster lists it with one.
  std::optional<std::uint8_t> local_team;
  const qorv_protocol::StrategicState* strategic = nullptr;
  // The active arena candidate's arena, and the collision scratch made for
  // it (a scratch made for another arena keeps every structure hidden).
  const qorv_arena_data::PreparedArena* arena = nullptr;
  qorv_arena_data::collision_query::ArenaCollisionQueryScratch* scratch = nullptr;
  // The world presentation's camera mode and its two camera records (the
  // latest first); aiming needs mode 0 or 1 and both records present and
  // equal in eye, target, field of view, near, far and up. The aim runs
  // from `camera`'s eye towards its target.
  std::uint8_t camera_mode = 0;
  std::optional<Camera> camera;
  std::optional<Camera> camera_check;
  // The local ship's strategic position on the ground plane (x, z whole
  // units), as its strategic ship record carries it.
  std::optional<std::array<std::int32_t, 2>> ship_position;
};

// The command's designation fields: state 0 clear, 1 set, 2 nothing.
struct DesignationCommand {
  std::uint8_t state = 2;
  std::uint32_t actor = 0;
  std::uint32_t sequence = 0;
  bool operator==(const DesignationCommand&) const = default;
};

// The structure the aim picks among the arena's enemy structures, if any:
// of the standing enemy structures within 1,200 units of the ship whose
// direction from the eye lies within the aim's cone and whose sight line is
// clear of the arena's solid geometry, the best aligned (then the nearest to
// the ship, then the lowest index). None without a camera, arena, scratch,
// strategic state or ship position, or for a degenerate aim.
std::optional<std::uint32_t> aimed_structure(const DesignationInput& input);

// One frame: acknowledgement and the wait, then a press; returns what the
// command carries. A disabled designation does nothing and carries nothing.
DesignationCommand update(DesignationState& state, const DesignationInput& input);

}  // namespace qorv_game_product::game_controls::tactical_designation
