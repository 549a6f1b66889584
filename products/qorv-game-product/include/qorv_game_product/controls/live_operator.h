#pragma once
// The deployable operator as the live controls run it each frame: opening it
// at the ship, the placement cursor driven by the pointer over the tactical
// view or by the movement keys, the rotation, the kind, and the requests the
// pilot's command carries to the authority; and the authority's answers read
// back from the strategic state. The placement rules themselves belong to
// `DeployableOperatorControl`; this only steers it.
//
// Units as there: cursor and ship positions in thousandths of a unit
// (millimetres), rotation in thousandths of a degree.
#include <array>
#include <cstdint>
#include <optional>

#include "qorv_game_product/presentation_camera.h"
#include "qorv_protocol/control_state.h"

namespace qorv_protocol {
class StrategicState;
}
namespace qorv_arena_data {
struct PreparedArenaData;
}

namespace qorv_game_product {
struct GameControls;
}

namespace qorv_game_product::game_controls::live_operator {

// How far the cursor may stray from the ship.
inline constexpr std::int64_t kCursorReach = 180'000;
// The cursor's speed under the movement keys, units per second.
inline constexpr float kCursorSpeed = 180.0f;
// Rotation per frame for a full difference of the two rotation inputs, and
// the difference below which they count as released.
inline constexpr float kRotationStep = 1500.0f;
inline constexpr float kRotationDeadZone = 0.1f;
inline constexpr std::int32_t kRotationMinimum = -180'000;
inline constexpr std::int32_t kRotationMaximum = 179'999;
// The deployable kinds the operator cycles through (cannon, laser,
// ballistic, EMP).
inline constexpr std::uint8_t kKindCount = 4;
// Request states: a new deployable, one replacing the operator's own (at
// the personal limit), a recall; kNoRequest (255) when none is pending.
inline constexpr std::uint8_t kRequestPlace = 0;
inline constexpr std::uint8_t kRequestReplace = 1;
inline constexpr std::uint8_t kRequestRecall = 2;

// The request sequence after `last_seen`: one more, never beyond the largest
// signed 32-bit value, and 1 again after it (or after an all-ones word).
std::uint32_t next_request_sequence(std::uint32_t last_seen);
// Whether sequence `a` is `b` or newer than `b` by less than 2^30.
bool sequence_reached(std::uint32_t a, std::uint32_t b);
// `value` wrapped into -180,000 .. 179,999.
std::int32_t wrap_rotation(std::int64_t value);
// The cursor (x, z) pulled back onto the circle of kCursorReach around the
// ship (x, z) when it lies farther out, along the same direction, each
// component rounded half away from zero; unchanged otherwise.
std::array<std::int32_t, 2> clamp_to_reach(std::array<std::int32_t, 2> cursor, std::array<std::int32_t, 2> ship);

// The pointer in framebuffer pixels, (0, 0) the top left corner.
struct PointerSample {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;   // framebuffer pixels, not 0
  std::uint32_t height = 0;  // framebuffer pixels, not 0
  std::uint8_t buttons = 0;  // qorv_host_api::pointer_flag bits
  bool operator==(const PointerSample&) const = default;
};

// Where the view ray through the pointer meets the horizontal plane at
// `height` units: (x, z) in units. None when the camera is not valid, the
// ray runs parallel to the plane or away from it, or the point is not
// finite.
std::optional<std::array<float, 2>> pointer_on_plane(const Camera& camera, const PointerSample& pointer, float height);

// What one frame of the operator reads.
struct OperatorInput {
  float dt = 0.0f;
  bool back = false;  // MenuBack or UiCancel pressed
  bool next_kind = false;
  bool previous_kind = false;
  // Each the difference of two opposite controls, -1..1: forward is the
  // camera's horizontal forward, right its right.
  float forward = 0.0f;
  float right = 0.0f;
  // The two rotation controls, 0..1 each; the rotation follows their
  // difference (second minus first).
  float rotate_first = 0.0f;
  float rotate_second = 0.0f;
  bool request = false;  // a pointer button, the operator press or the request key
  bool recall = false;   // the second deployable control
  bool open_press = false;  // the one-shot operator press (opens a closed operator)
  // The pointer while it is over the world.
  std::optional<PointerSample> pointer;
  std::uint8_t camera_mode = 0;  // 3: tactical
  std::optional<Camera> camera;

  // The match: the local player, its ship's position (millimetres) when it
  // owns one, the strategic state and the arena.
  std::uint8_t player = 0;
  std::optional<std::array<std::int32_t, 3>> ship;
  const qorv_protocol::StrategicState* strategic = nullptr;
  const qorv_arena_data::PreparedArenaData* arena = nullptr;
};

// Reads the authority's answer to the local player's last request from the
// strategic state: the last seen sequence advances, a pending request that
// the answer reaches ends and the answer goes on display; an accepted
// placement or recall closes the operator. The display counts down by `dt`.
void acknowledge(GameControls& controls, std::uint8_t player, const qorv_protocol::StrategicState* strategic,
                 float dt);

// One frame of the operator: opens it, steers it, closes it.
void step(GameControls& controls, const OperatorInput& input);

// The request the command carries while one is pending.
std::optional<qorv_protocol::DeployableRequest> pending_request(const GameControls& controls);

}  // namespace qorv_game_product::game_controls::live_operator
