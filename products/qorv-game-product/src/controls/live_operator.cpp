// The deployable operator as the live controls run it each frame.
#include "qorv_game_product/controls/live_operator.h"

#include <cmath>
#include <limits>

#include "qorv_game_product/controls/game_controls.h"
#include "qorv_host_api/host_input_snapshot.h"
#include "qorv_protocol/strategic_state.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"

namespace qorv_game_product::game_controls::live_operator {

namespace {

namespace op = deployable_operator;
using qorv_simulation::DeployableControlAction;

constexpr std::uint32_t kLargestSequence = 2'147'483'647;
constexpr std::uint32_t kSequenceWindow = 1u << 30;
constexpr float kPi = 3.14159265358979f;

struct V3 {
  float x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float length(V3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
V3 load(const Vec3& v) { return {v[0], v[1], v[2]}; }

// Non-negative finite seconds; anything else counts as none.
float seconds_of(float dt) { return std::isfinite(dt) && dt > 0.0f ? dt : 0.0f; }

float to_float(std::int64_t value) { return veva_varu::numeric::i128_to_f32(value); }

// Millimetres of a length in units, saturating.
std::int32_t millimetres(float units) { return veva_varu::numeric::f32_to_i32_saturating(units * 1000.0f); }

// The camera's forward along the ground and its right, as the renderer
// builds its view: right = forward x up.
std::array<float, 4> ground_axes(std::uint8_t camera_mode, const std::optional<Camera>& camera) {
  // Any other camera mode, or a camera looking straight down, falls back to forward along +z. The
  // right axis is then (-1, 0), so moving right lowers x.
  float fx = 0.0f;
  float fz = 1.0f;
  if (camera_mode == 3 && camera) {
    const float dx = camera->target[0] - camera->eye[0];
    const float dz = camera->target[2] - camera->eye[2];
    const float l = std::sqrt(dx * dx + dz * dz);
    if (std::isfinite(l) && l > 1e-6f) {
      fx = dx / l;
      fz = dz / l;
    }
  }
  return {fx, fz, -fz, fx};
}

// Also drops a request still waiting for its answer; a later answer is then noted by sequence but
// no longer shown. The chosen configuration and yaw survive for the next opening.
void close_operator(GameControls& controls, std::uint8_t player, const qorv_protocol::StrategicState* strategic,
                    const qorv_arena_data::PreparedArenaData* arena) {
  auto& control = controls.deployable_operator;
  controls.operator_panel_open = false;
  control.active = 0;
  control.request.marker = op::kNoRequest;
  control.publish_surface(false, player, strategic, arena);
}

// Must run after move_cursor, which compares the pointer with the position stored here on the
// previous frame.
void remember_pointer(GameControls& controls, const std::optional<PointerSample>& pointer) {
  controls.pointer_was_active = pointer.has_value();
  if (pointer) controls.last_pointer = {to_float(pointer->x), to_float(pointer->y)};
}

// Whether the pointer has just come over the world or moved since the
// previous frame.
bool pointer_fresh(const GameControls& controls, const PointerSample& pointer) {
  // Both sides went through the same conversion, so an unmoved pointer compares exactly equal.
  return !controls.pointer_was_active || controls.last_pointer[0] != to_float(pointer.x) ||
         controls.last_pointer[1] != to_float(pointer.y);
}

// Moves the cursor by the pointer over the tactical view, else by the keys.
void move_cursor(GameControls& controls, const OperatorInput& input) {
  auto& control = controls.deployable_operator;
  // Only a pointer that has just moved takes the cursor. One at rest leaves it to the keys, which
  // would otherwise be undone each frame.
  if (input.camera_mode == 3 && input.pointer && input.camera && is_valid(*input.camera) &&
      pointer_fresh(controls, *input.pointer)) {
    // Uses the height found on the previous frame, since the support under the new position is not
    // known yet.
    const float height = to_float(control.cursor_y) / 1000.0f;
    if (const auto hit = pointer_on_plane(*input.camera, *input.pointer, height)) {
      control.cursor_x = millimetres((*hit)[0]);
      control.cursor_z = millimetres((*hit)[1]);
      controls.cursor_by_pointer = true;
    }
    // Returns even when the ray misses the plane, so the keys are ignored on a frame in which the
    // pointer moved.
    return;
  }
  const float forward = std::isfinite(input.forward) ? input.forward : 0.0f;
  const float right = std::isfinite(input.right) ? input.right : 0.0f;
  if (forward == 0.0f && right == 0.0f) return;
  const auto [fx, fz, rx, rz] = ground_axes(input.camera_mode, input.camera);
  const float step = seconds_of(input.dt) * kCursorSpeed * 1000.0f;
  // Offsets and sums saturate, so extreme input stops at the end of the 32-bit range instead of
  // wrapping to the far side.
  const std::int32_t dx = veva_varu::numeric::f32_to_i32_saturating((forward * fx + right * rx) * step);
  const std::int32_t dz = veva_varu::numeric::f32_to_i32_saturating((forward * fz + right * rz) * step);
  control.cursor_x = veva_varu::saturating_add(control.cursor_x, dx);
  control.cursor_z = veva_varu::saturating_add(control.cursor_z, dz);
  controls.cursor_by_pointer = false;
}

// Recall is looked at first and replaces even a pending request, whereas a placement waits until
// nothing is pending. The verdict must belong to the current cursor.
void make_requests(GameControls& controls, const OperatorInput& input, std::uint8_t verdict) {
  auto& control = controls.deployable_operator;
  const std::uint8_t owned = op::DeployableOperatorControl::personal_count(true, input.player, input.strategic);
  if (input.recall && owned >= 1) {
    control.request.sequence = next_request_sequence(control.last_request_sequence);
    control.request.marker = kRequestRecall;
    return;
  }
  if (control.request.marker != op::kNoRequest || !input.request || verdict != op::kVerdictClear) return;
  // The node is looked up again because the view still holds the previous frame's; step publishes
  // only after this call.
  const auto node = op::DeployableOperatorControl::supporting_node(control.cursor_x, control.cursor_z, true,
                                                                   input.player, input.strategic, input.arena);
  if (!node) return;
  auto& request = control.request;
  // Numbered one past last_request_sequence, which is not advanced here but in acknowledge, when
  // an answer arrives.
  request.sequence = next_request_sequence(control.last_request_sequence);
  request.x = control.cursor_x;
  request.y = control.cursor_y;
  request.z = control.cursor_z;
  request.yaw = control.cursor_yaw;
  request.supporting_socket = node->socket;
  request.configuration = control.configuration;
  // A rotation the authority would refuse uses up the sequence but is
  // never sent.
  const bool in_range = control.cursor_yaw >= kRotationMinimum && control.cursor_yaw <= kRotationMaximum;
  if (!in_range) {
    request.marker = op::kNoRequest;
  } else {
    // At the personal limit the request replaces a turret, the same case in which preview tests
    // the site as if the old one were gone.
    request.marker = owned >= op::kPersonalLimit ? kRequestReplace : kRequestPlace;
  }
}

// The caller must have checked that input.ship is set, since it is dereferenced here.
void open_operator(GameControls& controls, const OperatorInput& input) {
  auto& control = controls.deployable_operator;
  controls.operator_panel_open = true;
  control.active = 1;
  // The cursor starts at the ship, height included; the support height is first worked out on the
  // next step.
  control.cursor_x = (*input.ship)[0];
  control.cursor_y = (*input.ship)[1];
  control.cursor_z = (*input.ship)[2];
  // Storing the pointer now keeps one that is merely resting over the world from pulling the
  // cursor away on the next frame.
  remember_pointer(controls, input.pointer);
  control.publish_surface(true, input.player, input.strategic, input.arena);
}

}  // namespace

// The result always lies between 1 and 2147483647. It is never 0, because acknowledge takes 0 to
// mean that no answer has been seen; after the largest value it starts again at 1.
std::uint32_t next_request_sequence(std::uint32_t last_seen) {
  if (last_seen == kLargestSequence || last_seen == UINT32_MAX) return 1;
  return last_seen > kLargestSequence ? kLargestSequence : last_seen + 1;
}

// Unsigned subtraction wraps, so an earlier a gives a huge difference and fails. For 7 and 5 the
// difference is 2 and the result true; for 5 and 7 it is 4294967294 and false.
bool sequence_reached(std::uint32_t a, std::uint32_t b) { return a - b < kSequenceWindow; }

// Maps any angle into the full turn that starts at kRotationMinimum. One step below the minimum
// comes out as kRotationMinimum + 359999, because the Euclidean remainder is never negative.
std::int32_t wrap_rotation(std::int64_t value) {
  constexpr std::int64_t kTurn = 360'000;
  return static_cast<std::int32_t>(veva_varu::euclid_mod<std::int64_t>(value - kRotationMinimum, kTurn) +
                                   kRotationMinimum);
}

// A cursor within reach comes back unchanged, as the test is exact in integers. One outside is
// drawn back along the line to the ship and rounded to whole millimetres.
std::array<std::int32_t, 2> clamp_to_reach(std::array<std::int32_t, 2> cursor, std::array<std::int32_t, 2> ship) {
  const std::int64_t dx = std::int64_t{cursor[0]} - ship[0];
  const std::int64_t dz = std::int64_t{cursor[1]} - ship[1];
  // Differences of two 32-bit values square beyond 64 bits.
  const __int128 squared = static_cast<__int128>(dx) * dx + static_cast<__int128>(dz) * dz;
  if (squared <= static_cast<__int128>(kCursorReach) * kCursorReach) return cursor;
  const double fx = veva_varu::numeric::i64_to_f64(dx);
  const double fz = veva_varu::numeric::i64_to_f64(dz);
  // The distance cannot be zero here, because a cursor on the ship has already returned above.
  const double scale = veva_varu::numeric::i64_to_f64(kCursorReach) / std::hypot(fx, fz);
  const double x = std::round(fx * scale);
  const double z = std::round(fz * scale);
  return {veva_varu::numeric::f64_to_i32_saturating(veva_varu::numeric::i64_to_f64(ship[0]) + x),
          veva_varu::numeric::f64_to_i32_saturating(veva_varu::numeric::i64_to_f64(ship[1]) + z)};
}

// Builds the camera's axes, sends a ray through the centre of the pointer's pixel and meets it
// with the horizontal plane at the given height. Returns x and z in units, or nothing when there
// is no usable point ahead of the camera.
std::optional<std::array<float, 2>> pointer_on_plane(const Camera& camera, const PointerSample& pointer,
                                                     float height) {
  if (!is_valid(camera) || pointer.width == 0 || pointer.height == 0 || !std::isfinite(height)) return std::nullopt;
  const V3 eye = load(camera.eye);
  const V3 to_target = load(camera.target) - eye;
  const float reach = length(to_target);
  // Written as a negated comparison so that NaN is rejected along with zero.
  if (!(reach > 0.0f) || !std::isfinite(reach)) return std::nullopt;
  const V3 f = to_target * (1.0f / reach);
  // Looking almost straight up or down, the usual y axis would be nearly parallel to the view and
  // their cross product would vanish. The z axis stands in, signed by the direction: looking down
  // gives (0, 0, -1) and a side of (1, 0, 0).
  const V3 up = camera.up ? load(*camera.up) : (std::fabs(f.y) >= 0.999f ? V3{0.0f, 0.0f, f.y} : V3{0.0f, 1.0f, 0.0f});
  const V3 side = cross(f, up);
  const float side_length = length(side);
  // A camera that brings its own up vector may still have it parallel to the view, which leaves no
  // side axis.
  if (!(side_length > 1e-6f) || !std::isfinite(side_length)) return std::nullopt;
  const V3 s = side * (1.0f / side_length);
  const V3 u = cross(s, f);

  const float width = veva_varu::numeric::u32_to_f32(pointer.width);
  const float tall = veva_varu::numeric::u32_to_f32(pointer.height);
  // The half aims at the pixel's centre and the result lies between -1 and 1: with a width of 4,
  // pixel 0 gives -0.75 and pixel 3 gives 0.75. The vertical one is flipped because rows count
  // downwards.
  const float nx = 2.0f * (to_float(pointer.x) + 0.5f) / width - 1.0f;
  const float ny = 1.0f - 2.0f * (to_float(pointer.y) + 0.5f) / tall;
  // The field of view is the vertical one; the horizontal spread follows from it through the
  // aspect ratio below.
  const float half = std::tan(camera.field_of_view_degrees * (kPi / 180.0f) * 0.5f);
  const V3 ray = f + s * (nx * half * (width / tall)) + u * (ny * half);
  // A ray almost level with the plane would meet it absurdly far away or not at all.
  if (!(std::fabs(ray.y) > 1e-6f)) return std::nullopt;
  // The ray is not normalised, so this is a multiple of it and not a distance. From height 100 to
  // a plane at 4 with ray.y = -0.8 it is 120; zero or less would mean the plane is not ahead.
  const float k = (height - eye.y) / ray.y;
  if (!(k > 0.0f) || !std::isfinite(k)) return std::nullopt;
  const float x = eye.x + ray.x * k;
  const float z = eye.z + ray.z * k;
  if (!std::isfinite(x) || !std::isfinite(z)) return std::nullopt;
  return std::array<float, 2>{x, z};
}

// Ages the acknowledgement on display, then looks in the state for an answer to the player's
// request. The ageing comes first so that it goes on while no state is available.
void acknowledge(GameControls& controls, std::uint8_t player, const qorv_protocol::StrategicState* strategic,
                 float dt) {
  if (auto& shown = controls.deployable_acknowledgement) {
    shown->seconds -= seconds_of(dt);
    if (!(shown->seconds > 0.0f)) shown.reset();
  }
  if (strategic == nullptr) return;
  const qorv_protocol::StrategicShip* own = nullptr;
  for (const auto& ship : strategic->ships()) {
    if (op::placement::actor_player(ship.actor) == player) {
      own = &ship;
      break;
    }
  }
  // A revision below 1 counts as no answer yet.
  if (own == nullptr || !own->deployable_request || own->deployable_request->revision < 1) return;
  const qorv_protocol::StrategicDeployableRequest& answer = *own->deployable_request;
  const auto sequence = static_cast<std::uint32_t>(answer.revision);

  auto& control = controls.deployable_operator;
  // The first answer seen is taken whatever its value: a client that joins
  // a running match must number its requests after the server's.
  if (control.last_request_sequence == 0 || sequence_reached(sequence, control.last_request_sequence)) {
    control.last_request_sequence = sequence;
  }
  // An answer older than the pending request is ignored, while one with a later number settles it
  // as well.
  if (control.request.marker == op::kNoRequest || !sequence_reached(sequence, control.request.sequence)) return;

  // The answer to the pending request: its pose is the deployable's when
  // the state still holds it, else the one asked for.
  GameControls::DeployableAcknowledgement shown;
  shown.sequence = sequence;
  shown.position = {control.request.x, control.request.y, control.request.z};
  shown.yaw = control.request.yaw;
  shown.kind = answer.kind;
  shown.seconds = GameControls::kAcknowledgementSeconds;
  if (answer.first) {
    for (const auto& deployable : strategic->deployables()) {
      if (static_cast<std::int64_t>(deployable.id) != *answer.first) continue;
      shown.position = deployable.position;
      shown.yaw = deployable.yaw;
      break;
    }
  }
  controls.deployable_acknowledgement = shown;
  // Stored before the operator may close below, because publishing the closed view copies the
  // feedback.
  control.feedback = op::PlacementFeedback{answer.kind, sequence};
  control.request.marker = op::kNoRequest;
  // Answers of kind 1 and 2 close the operator, others leave it open for another try. The null
  // arena is harmless because an inactive publish does not read it.
  if (answer.kind == 1 || answer.kind == 2) close_operator(controls, player, strategic, nullptr);
}

// Runs one frame. The order matters: the cursor is moved and clamped, then its support height
// found, then the site judged, and only then a request made and the view published.
void step(GameControls& controls, const OperatorInput& input) {
  auto& control = controls.deployable_operator;
  control.ship_present = input.ship ? 1 : 0;
  if (input.ship) {
    control.ship_x = (*input.ship)[0];
    control.ship_z = (*input.ship)[2];
  }

  if (!controls.operator_panel_open) {
    // The frame that opens the operator handles no other input, so the same press cannot also
    // place a turret.
    if (input.open_press && input.ship) open_operator(controls, input);
    return;
  }
  // The back keys close the operator whatever else holds: while it is open
  // the frontend does not read them.
  if (input.back) {
    close_operator(controls, input.player, input.strategic, input.arena);
    remember_pointer(controls, input.pointer);
    return;
  }
  // Without state or ship the operator stays open and the last view stands, but the pointer is
  // still tracked so that its next move is recognised.
  if (input.strategic == nullptr || !input.ship) {
    remember_pointer(controls, input.pointer);
    return;
  }

  if (input.next_kind) control.configuration = static_cast<std::uint8_t>((control.configuration + 1) % kKindCount);
  if (input.previous_kind) {
    // Adding the count less one steps back without going below zero: from 0 it reaches the last
    // kind. Both keys pressed together cancel out.
    control.configuration = static_cast<std::uint8_t>((control.configuration + kKindCount - 1) % kKindCount);
  }

  move_cursor(controls, input);
  remember_pointer(controls, input.pointer);
  // Clamped even when the cursor did not move, because the ship may have moved away from it.
  const auto clamped = clamp_to_reach({control.cursor_x, control.cursor_z}, {control.ship_x, control.ship_z});
  control.cursor_x = clamped[0];
  control.cursor_z = clamped[1];

  const float turn = input.rotate_second - input.rotate_first;
  if (std::isfinite(turn) && std::fabs(turn) > kRotationDeadZone) {
    // The sum is formed in 64 bits before wrapping, so a large turn cannot overflow the stored
    // yaw.
    control.cursor_yaw =
        wrap_rotation(std::int64_t{control.cursor_yaw} + veva_varu::numeric::f32_to_i64_saturating(turn * kRotationStep));
  }

  control.active = 1;
  // Has to come before the preview, which tests the turret's box at cursor_y and exempts the
  // support box found here.
  control.update_support_height(input.arena);
  const std::uint8_t verdict = control.preview(true, input.player, input.strategic, input.arena);
  make_requests(controls, input, verdict);
  // Published after the requests, so a request made on this frame already shows as pending.
  control.publish_surface(true, input.player, input.strategic, input.arena);
}

// Reads the pending request without clearing it, so repeated calls give the same action and
// sequence until an answer or closing resets the marker.
std::optional<qorv_protocol::DeployableRequest> pending_request(const GameControls& controls) {
  const auto& request = controls.deployable_operator.request;
  DeployableControlAction action;
  switch (request.marker) {
    case kRequestPlace: action.kind = DeployableControlAction::Kind::Place; break;
    case kRequestReplace: action.kind = DeployableControlAction::Kind::Relocate; break;
    // A recall carries no position, yaw or socket, only the cancel action and its sequence.
    case kRequestRecall: return qorv_protocol::DeployableRequest{DeployableControlAction::cancel(), request.sequence};
    default: return std::nullopt;
  }
  action.position_mm = {request.x, request.y, request.z};
  action.yaw_millidegrees = request.yaw;
  action.socket = request.supporting_socket;
  action.configuration = request.configuration;
  return qorv_protocol::DeployableRequest{action, request.sequence};
}

}  // namespace qorv_game_product::game_controls::live_operator
