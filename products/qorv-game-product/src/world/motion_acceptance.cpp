/*
 * Checks from a published frame that the cockpit moves with its ship, and formats the evidence of
 * a passed motion run as one log line. verify_placement finds the owner's hull mesh, builds a
 * HullFrame from it, and measures the camera and the instrument panels in that frame against the
 * ship's manifest. The steps run in a fixed order and the first failure ends the check with its
 * message, so a message also says that the earlier steps held. On success the result carries the
 * clearance, the largest panel error and the speed read from the panel text.
 */
#include "qorv_game_product/world/motion_acceptance.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/world/world_meshes.h"
#include "qorv_presentation/presentation_store.h"
#include "veva_varu/numeric.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_game_product::world::cockpit::motion_acceptance {
namespace {

using qorv_client::presentation::world_interpolation::InterpolatedShipFrame;
using qorv_presentation::Quaternion;
using qorv_presentation::Vec3;
using veva_varu::numeric::f64_to_f32;
using veva_varu::numeric::u32_to_f32;

// The failures, in the order the steps run.
constexpr std::string_view kNoPressureCell = "missing pressure cell";
constexpr std::string_view kNoOwnerHull = "missing published owner hull";
constexpr std::string_view kHullLags = "published hull lags the observed owner";
constexpr std::string_view kNoCamera = "missing published cockpit camera";
constexpr std::string_view kNearPlaneOutside = "camera near plane leaves the compiled head box";
constexpr std::string_view kNoEyeAnchor = "missing compiled eye anchor";
constexpr std::string_view kBankLost = "cockpit bank was lost";
constexpr std::string_view kBankOff = "camera bank does not follow the owning hull";
constexpr std::string_view kNoWorldUi = "missing world UI";
constexpr std::string_view kNoPanels = "missing live cockpit panels";
constexpr std::string_view kNoInstrumentPanel = "missing compiled instrument panel";
constexpr std::string_view kPanelOff = "instrument placement does not follow its compiled hull frame";
constexpr std::string_view kNoSpeed = "missing live speed reading";

// The panel count has to match exactly; one more or one less fails the check before a single panel
// is measured.
constexpr std::size_t kCockpitPanels = 3;
constexpr std::string_view kSpeedSuffix = " M/S";
constexpr float kDegreesPerRadian = 57.29578f;

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 scaled(const Vec3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float distance(const Vec3& a, const Vec3& b) {
  const Vec3 d = sub(a, b);
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}
Vec3 to_f32(const vevo_daza_dove::ShipVector3& v) { return {f64_to_f32(v.x), f64_to_f32(v.y), f64_to_f32(v.z)}; }

// The published hull's frame: a world point or direction brought into hull
// coordinates by the inverse of the hull's pose.
struct HullFrame {
  Vec3 position;
  Quaternion inverse;  // the conjugate of the unit orientation

  // Dividing by the norm lets a rotation that has drifted from unit length still give a pure turn,
  // for which the conjugate is the inverse. The rotation must not be zero, as the division would
  // then yield NaN.
  static HullFrame of(const qorv_presentation::MeshInstance& hull) {
    const Quaternion& q = hull.rotation;
    const float norm = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    return {hull.position, {q.w / norm, -q.x / norm, -q.y / norm, -q.z / norm}};
  }

  // Rotates by the inverse quaternion without building a matrix: with t = 2(u × v) the result is v
  // + w t + u × t. Directions take the turn alone; point first subtracts the hull's position.
  Vec3 direction(const Vec3& v) const {
    const Vec3 u{inverse.x, inverse.y, inverse.z};
    const Vec3 t = scaled(cross(u, v), 2.0f);
    return add(add(v, scaled(t, inverse.w)), cross(u, t));
  }
  Vec3 point(const Vec3& p) const { return direction(sub(p, position)); }
};

// How far the corner of the near plane stays inside the head box: the eye's
// smallest distance to a face of the box less the distance from the eye to
// the farthest near-plane corner.
// A bound beyond the float range stays the largest float of its sign.
Vec3 saturated(const vevo_daza_dove::ShipVector3& v) {
  Vec3 out = to_f32(v);
  for (float& c : out) {
    // An unbounded side would otherwise make the clearance infinite, which verify_placement
    // rejects as not finite. NaN is left as it is.
    if (std::isinf(c)) c = std::copysign(std::numeric_limits<float>::max(), c);
  }
  return out;
}

// The corner distance acts as the radius of a sphere around the eye, so the result holds whichever
// way the camera looks. With 0.3 to the nearest face, near 0.1, a square view and 90 degrees, the
// corner lies 0.1 * sqrt(3) = 0.173 away and 0.127 remains. An eye outside the box gives a
// negative result.
float head_clearance(const Vec3& eye, const vevo_daza_dove::ShipBounds& box,
                     const qorv_presentation::Camera& camera, std::uint32_t width, std::uint32_t height) {
  const Vec3 low = saturated(box.minimum);
  const Vec3 high = saturated(box.maximum);
  float room = std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < 3; ++i) room = std::min({room, eye[i] - low[i], high[i] - eye[i]});
  // A height of zero counts as one, which keeps the aspect finite.
  const float aspect = u32_to_f32(width) / u32_to_f32(height == 0 ? 1 : height);
  const float tangent = std::tan(camera.vertical_fov_degrees * (std::numbers::pi_v<float> / 180.0f) * 0.5f);
  return room - camera.near * std::sqrt((aspect * aspect + 1.0f) * tangent * tangent + 1.0f);
}

// Returns the first panel with the id, or null; the pointer refers into the given frame and lives
// no longer than it.
const qorv_presentation::WorldUiPanel* panel_with(const qorv_presentation::WorldUiFrame& world_ui,
                                                  std::uint64_t id) {
  for (const qorv_presentation::WorldUiPanel& panel : world_ui.panels.as_slice()) {
    if (panel.id == id) return &panel;
  }
  return nullptr;
}

// The largest of the three distances between a published panel and its
// mount, in hull coordinates: the centre against the mount moved out by the
// stand-off, the panel's up and normal (right × up) against the mount's.
float instrument_error(const HullFrame& hull, const qorv_presentation::WorldUiPanel& panel,
                       const vevo_daza_dove::ShipCockpitInstrument& instrument) {
  const Vec3 mount = to_f32(instrument.frame.position);
  const Vec3 normal = to_f32(instrument.frame.forward);
  const Vec3 up = to_f32(instrument.frame.up);
  const Vec3 surface = add(mount, scaled(normal, kPanelStandOff));
  const float centre_error = distance(hull.point(panel.position), surface);
  const float up_error = distance(hull.direction(panel.up), up);
  // The normal is derived from the published right and up, so a panel that is mirrored or turned
  // about its up axis fails even when its centre and up are exact.
  const float normal_error = distance(hull.direction(cross(panel.right, panel.up)), normal);
  // A NaN anywhere must survive the maximum.
  if (!std::isfinite(centre_error) || !std::isfinite(up_error) || !std::isfinite(normal_error)) {
    // Infinity leaves the same way, and the caller's negated comparison then reports the panel as
    // off its mount.
    return std::numeric_limits<float>::quiet_NaN();
  }
  return std::max({centre_error, up_error, normal_error});
}

void append_float(std::string& out, float value) {
  std::array<char, 64> text{};
  // Without a precision argument this writes the shortest digits that read back as the same float,
  // independent of the locale. The buffer holds even the largest and the smallest float in fixed
  // notation.
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  out.append(text.data(), result.ptr);
}

}  // namespace

// Accepts digits with an optional leading plus and the exact suffix: "+12 M/S" gives 12. A minus
// sign, a decimal point, a blank before the number or a missing number gives nothing, so other
// texts on the panels are passed over.
std::optional<std::uint32_t> speed_reading(std::string_view text) {
  if (!text.ends_with(kSpeedSuffix)) return std::nullopt;
  std::string_view digits = text.substr(0, text.size() - kSpeedSuffix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint32_t>(c - '0');
    // Tests before multiplying so that the value cannot wrap: 429496729 may take a final 5, which
    // gives the 32-bit maximum, while a 6 is refused.
    if (value > (std::numeric_limits<std::uint32_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// This overload and the next only unpack their arguments; the checks are all in the one that takes
// the manifest.
PlacementVerdict verify_placement(const qorv_presentation::PresentationStore& store,
                                  const InterpolatedShipFrame& owner, const vevo_daza_dove::PreparedShip& ship) {
  return verify_placement(store.frame(), owner, ship);
}

PlacementVerdict verify_placement(const qorv_presentation::PresentationFrame& frame,
                                  const InterpolatedShipFrame& owner, const vevo_daza_dove::PreparedShip& ship) {
  return verify_placement(frame, owner, ship.manifest());
}

PlacementVerdict verify_placement(const qorv_presentation::PresentationFrame& frame,
                                  const InterpolatedShipFrame& owner, const vevo_daza_dove::ShipManifest& manifest) {
  if (!manifest.cockpit_cell) return std::unexpected(kNoPressureCell);
  const vevo_daza_dove::ShipCockpitCell& cell = *manifest.cockpit_cell;

  // The owner's mesh is found by an id made of a fixed base and the player slot, so publisher and
  // check must use the same scheme.
  const std::uint64_t hull_id = kShipHullId + owner.player_slot;
  const auto hull_mesh = std::ranges::find(frame.meshes.as_slice(), hull_id, &qorv_presentation::MeshInstance::id);
  if (hull_mesh == frame.meshes.as_slice().end()) return std::unexpected(kNoOwnerHull);
  // Here and below the comparison is negated so that a NaN distance fails the check as well.
  if (!(distance(hull_mesh->position, owner.position) <= kPlacementTolerance)) return std::unexpected(kHullLags);
  // Later steps measure against the published mesh and not the observed ship, so they judge what
  // the frame shows; the test above ties the two together.
  const HullFrame hull = HullFrame::of(*hull_mesh);

  if (!frame.camera) return std::unexpected(kNoCamera);
  const qorv_presentation::Camera& camera = *frame.camera;
  const float clearance = head_clearance(hull.point(camera.eye), cell.head_motion_bounds, camera,
                                         frame.viewport_width, frame.viewport_height);
  if (!std::isfinite(clearance) || clearance < kClearanceFloor) return std::unexpected(kNearPlaneOutside);

  const auto eye_anchor = std::ranges::find(manifest.anchors, cell.eye_anchor_id, &vevo_daza_dove::ShipAnchor::id);
  if (eye_anchor == manifest.anchors.end()) return std::unexpected(kNoEyeAnchor);
  if (!camera.up) return std::unexpected(kBankLost);
  // Compares the camera's up in hull coordinates with the up of the eye anchor. A camera that
  // stayed level while the hull rolled would differ here.
  if (!(distance(hull.direction(*camera.up), to_f32(eye_anchor->frame.up)) <= kPlacementTolerance)) {
    return std::unexpected(kBankOff);
  }

  if (!frame.world_ui) return std::unexpected(kNoWorldUi);
  const qorv_presentation::WorldUiFrame& world_ui = *frame.world_ui;
  if (world_ui.panels.size() != kCockpitPanels) return std::unexpected(kNoPanels);
  float panel_error = 0.0f;
  for (std::size_t i = 0; i < cell.instruments.size(); ++i) {
    // Panel ids follow the order of the instruments in the manifest: instrument i must be shown by
    // the panel with the first id plus i.
    const qorv_presentation::WorldUiPanel* panel = panel_with(world_ui, kFirstCockpitPanel + i);
    if (panel == nullptr) return std::unexpected(kNoInstrumentPanel);
    const float error = instrument_error(hull, *panel, cell.instruments[i]);
    if (!(error <= kPlacementTolerance)) return std::unexpected(kPanelOff);
    panel_error = std::max(panel_error, error);
  }

  // The first text that parses as a speed ends the search, and a speed of zero is a valid reading.
  for (const qorv_presentation::UiTextContent& text : world_ui.ui.texts().as_slice()) {
    if (const std::optional<std::uint32_t> speed = speed_reading(text.as_str())) {
      return CockpitPlacementEvidence{clearance, panel_error, *speed};
    }
  }
  return std::unexpected(kNoSpeed);
}

std::string CockpitMotionEvidence::report() const {
  // A cosine a rounding step beyond ±1 still names a heading.
  const float cosine = std::isfinite(heading_cosine) ? std::clamp(heading_cosine, -1.0f, 1.0f) : heading_cosine;
  // A heading that is not finite was kept out of the clamp above, since clamping would turn an
  // infinite value into a plausible 0 or 180 degrees. It reaches the line as NaN instead.
  std::string line = "[camera] cockpit motion passed samples=";
  line += std::to_string(samples);
  line += " distance=";
  append_float(line, distance);
  line += " speed=";
  append_float(line, speed);
  line += " headingDegrees=";
  append_float(line, std::acos(cosine) * kDegreesPerRadian);
  line += " panelError=";
  append_float(line, panel_error);
  line += " headClearance=";
  append_float(line, head_clearance);
  line += " liveSpeedChanged=";
  line += live_speed_changed ? "true" : "false";
  // These words are constant text and do not depend on the fields of the evidence.
  line += " controls=lift-forward-left-right relocation=false";
  return line;
}

}  // namespace qorv_game_product::world::cockpit::motion_acceptance
