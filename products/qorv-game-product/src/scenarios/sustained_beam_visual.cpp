// Sustained-beam visual acceptance: the command that fires the beam at the
// staged target, the observer that waits for a stable beam and holds the
// proof camera on it, and the projection of the rendered frame.
#include "qorv_game_product/scenarios/sustained_beam_visual.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "qorv_game_product/game_application.h"
#include "qorv_game_product/scenarios/scenario_switchboard.h"
#include "qorv_game_product/world/world_meshes.h"
#include "qorv_host_api/host_log.h"
#include "qorv_server/rendered_authority/authority_acceptance.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"
#include "scenario_text.h"
#include "veva_varu/int_math.h"

namespace qorv_game_product::acceptance_sustained_beam_visual {
namespace {

using Failure = std::unexpected<std::uint32_t>;
using scenario_text::line;

// The position in each table is the stored value: view 1 is "oblique", which proof_camera tests by
// that number. Reordering the entries would change the printed names without changing the
// behaviour.
constexpr std::string_view kProfiles[] = {"contact", "no-contact"};
constexpr std::string_view kViews[] = {"side", "oblique", "gameplay"};

// The proof camera's planes.
constexpr float kProofNear = 0.1f;
constexpr float kProofFar = 2600.0f;

// A line the log rules refuse is dropped; only the host's failure counts.
bool write(qorv_host_api::LogSink& log, std::uint32_t level, const std::string& text) {
  const auto written = qorv_host_api::log(log, level, kCategory, text);
  return written || written.error().kind != qorv_host_api::HostLogWriteError::Kind::Host;
}

// The gap and the length print with six decimals.
std::string six_places(float value) {
  // The widest float takes a sign, 39 digits, a point and six decimals, 47 characters in all, so
  // the buffer cannot run out.
  std::array<char, 64> text{};
  const auto r = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 6);
  return std::string(text.data(), r.ptr);
}

// Components print in their shortest form, unlike the gap and the length: {1, 2.5, 0} becomes
// "1,2.5,0".
std::string triple(const Vec3& v) { return line(v[0], ",", v[1], ",", v[2]); }

Vec3 plus(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 scaled(const Vec3& v, float s) { return {v[0] * s, v[1] * s, v[2] * s}; }
float distance(const Vec3& a, const Vec3& b) {
  const float x = a[0] - b[0];
  const float y = a[1] - b[1];
  const float z = a[2] - b[2];
  return std::sqrt(x * x + y * y + z * z);
}
// Parallel or zero inputs have no cross direction and give the zero vector instead of a division
// by zero; a NaN length fails the same test. For proof_camera this means that the sideways offset
// drops out.
Vec3 unit_cross(const Vec3& a, const Vec3& b) {
  const Vec3 c{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  const float length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  return length > 0.0f ? scaled(c, 1.0f / length) : Vec3{};
}

std::string profile_and_view(const SustainedBeamVisualScenario& s) {
  return line(" profile=", profile_name(s.profile), " view=", view_name(s.view));
}

// The figures both failure lines of an unstable beam print.
std::string beam_figures(const SustainedBeamPresentation& beam) {
  // A missing contact prints as -1. Widening to int makes a present one print as a number.
  const int contact = beam.contact ? static_cast<int>(*beam.contact) : -1;
  return line("activeBeams=", beam.active_beams, " visualGap=", six_places(visual_gap(beam)),
              " length=", six_places(beam.length), " contactTarget=", contact);
}

std::expected<void, std::uint32_t> fail_with(qorv_host_api::LogSink& log, const std::string& text) {
  (void)write(log, qorv_host_api::kLogError, text);
  return Failure(kScenarioFailed);
}

// Both counters start again with every phase, as each phase measures its own limits from zero.
void enter(SustainedBeamVisualScenario& s, Phase phase) {
  s.phase = phase;
  s.frames = 0;
  s.stable_frames = 0;
}

// Waits for the beam to be stable for kStableFramesNeeded frames in a row, then places the proof
// camera and moves on to Hold. s.frames counts all frames of the phase, with or without a beam, so
// the timeout covers both a beam that never appears and one that never settles.
std::expected<void, std::uint32_t> beam_window(SustainedBeamVisualScenario& s, qorv_host_api::LogSink& log,
                                               const BeamFrame& frame) {
  s.frames = veva_varu::saturating_add(s.frames, 1u);
  if (!frame.beam) {
    s.stable_frames = 0;
    if (s.frames >= kBeamWindowFrames) return fail_with(log, "[sustained-beam-visual] failed reason=beam-timeout");
    return {};
  }
  const SustainedBeamPresentation& beam = *frame.beam;
  // One unstable frame drops the whole run of stable ones.
  s.stable_frames = stable(s, beam) ? veva_varu::saturating_add(s.stable_frames, 1u) : 0;
  // Stability is tested before the timeout, so a beam that completes its run on the last allowed
  // frame still succeeds.
  if (s.stable_frames >= kStableFramesNeeded) {
    const int contact = beam.contact ? static_cast<int>(*beam.contact) : -1;
    const std::string window =
        line("[sustained-beam-visual] phase=beam-window", profile_and_view(s), " muzzle=", triple(beam.muzzle),
             " beam=", triple(beam.beam_start), " visualGap=", six_places(visual_gap(beam)),
             " widthScale=1.000000 length=", six_places(beam.length), " contactTarget=", contact,
             " activeBeams=", beam.active_beams);
    if (!write(log, qorv_host_api::kLogInfo, window)) return Failure(kScenarioFailed);
    // The proof camera takes its field of view from the presented one, and the gameplay view is
    // the presented camera itself, so there must be one by now.
    if (!frame.presented_camera) return Failure(kScenarioFailed);
    s.proof_camera = proof_camera(s.profile, s.view, beam, *frame.presented_camera);
    enter(s, Phase::Hold);
    return {};
  }
  if (s.frames >= kBeamWindowFrames) {
    return fail_with(log, "[sustained-beam-visual] failed reason=beam-stability-timeout " + beam_figures(beam));
  }
  return {};
}

// Keeps the proof camera on the beam until enough frames have passed and the projection has been
// reported. Unlike the beam window it gives no second chance: one frame with a missing or unstable
// beam fails the scenario.
std::expected<void, std::uint32_t> hold(SustainedBeamVisualScenario& s, qorv_host_api::ProductHost& host,
                                        const BeamFrame& frame) {
  if (!frame.beam) return fail_with(host, "[sustained-beam-visual] failed reason=beam-missing phase=hold");
  s.frames = veva_varu::saturating_add(s.frames, 1u);
  const SustainedBeamPresentation& beam = *frame.beam;
  if (!stable(s, beam)) {
    return fail_with(host, "[sustained-beam-visual] failed reason=invalid-presentation phase=hold " +
                               beam_figures(beam));
  }
  // Entering Hold has set this camera. The line below also needs it as the fallback when the frame
  // presents none.
  if (!s.proof_camera) return Failure(kScenarioFailed);
  // A frame without a presented camera keeps the field of view it had.
  s.proof_camera = proof_camera(s.profile, s.view, beam, frame.presented_camera.value_or(*s.proof_camera));
  if (!s.projection_reported) {
    // The surface tells what the last rendered frame used: until it shows
    // the proof camera, its matrices are another camera's.
    const auto surface = host.read_presentation_surface();
    // Only the eye position is compared, within kCameraTolerance. An unreadable surface or one
    // still at another position is no failure; the next frame tries again.
    if (surface && distance(surface->camera_position, s.proof_camera->eye) <= kCameraTolerance) {
      if (auto r = report_projection(host, s.profile, s.view, beam, *surface); !r) return r;
      s.projection_reported = true;
    }
  }
  // Both conditions are needed, so a surface that shows the proof camera late stretches the hold
  // beyond kHoldFrames.
  if (s.frames < kHoldFrames || !s.projection_reported) return {};
  if (!write(host, qorv_host_api::kLogInfo, line("[sustained-beam-visual] phase=passed", profile_and_view(s)))) {
    return Failure(kScenarioFailed);
  }
  enter(s, Phase::Passed);
  return {};
}

// Gives null when there is no authority, or when it or its server has stopped, so callers need a
// single test.
qorv_server::rendered_authority::RenderedServerAuthority* usable_authority(GameApplication& app) {
  if (!app.authority || app.authority->stopped()) return nullptr;
  auto* server = app.authority->server();
  return server != nullptr && !server->stopped() ? server : nullptr;
}

// The beam of the local ship as the world presentation shows it, with the
// ship's up and the staged target's centre.
std::optional<SustainedBeamPresentation> presented_beam(GameApplication& app, std::uint8_t target) {
  const WorldPresentation& world = *app.parts.world;
  const vevo_daza_dove::PreparedShip* ship = app.parts.client->installed_ship();
  const auto visual = world.sustained_beam_visual_presentation(ship != nullptr, ship);
  // Without a visual, a world frame or the owner's ship in it there is no beam to judge.
  // beam_window keeps waiting on that, while hold fails.
  if (!visual || !world.world_frame) return std::nullopt;
  const auto* owner = world.world_frame->find(world.owner_slot);
  if (owner == nullptr) return std::nullopt;

  SustainedBeamPresentation beam;
  beam.active_beams = visual->active_beams;
  beam.muzzle = visual->muzzle_position;
  beam.beam_start = visual->mesh_position;
  beam.direction = visual->direction;
  // The ship's up is the local y axis turned by the ship's rotation.
  beam.up = world::geometry::rotate(world::geometry::ship_rotation(*owner), {0.0f, 1.0f, 0.0f});
  // The third component of the mesh scale serves as the beam's length, which stable() and the
  // projected end point rely on.
  beam.length = visual->mesh_scale[2];
  // The slot is copied only when there is a target; otherwise contact stays empty, which is what
  // the no-contact profile requires.
  if (visual->has_target) beam.contact = visual->target_slot;
  // The centre stays empty when the staged target is not present. That does not make the beam
  // unstable, but report_projection fails without it.
  if (const auto* staged = world.world_frame->find(target); staged != nullptr && staged->present != 0) {
    beam.target_centre = staged->position;
  }
  return beam;
}

}  // namespace

// A value past the table gives "unknown" and is never used as an index.
std::string_view profile_name(std::uint8_t profile) { return profile < 2 ? kProfiles[profile] : "unknown"; }

std::string_view view_name(std::uint8_t view) { return view < 3 ? kViews[view] : "unknown"; }

float visual_gap(const SustainedBeamPresentation& beam) { return distance(beam.beam_start, beam.muzzle); }

// The rule both beam_window and hold apply: exactly one active beam that starts at the muzzle, and
// then the profile's own condition.
bool stable(const SustainedBeamVisualScenario& s, const SustainedBeamPresentation& beam) {
  // Written so that a NaN gap or length is unstable.
  if (beam.active_beams != 1 || !(visual_gap(beam) <= kBeamTolerance)) return false;
  // With no contact the beam must reach its full length, within the tolerance either way.
  if (s.profile == kNoContact) return !beam.contact && std::fabs(beam.length - kFullLength) <= kBeamTolerance;
  // The contact must be the staged target; an empty contact never equals a slot. The staged flag
  // comes first because the record means nothing until shape_staged_command has filled it.
  return s.staged && beam.contact == s.record.target;
}

// Builds the camera from the beam's own axes, so it follows the ship as it turns. The gameplay
// view returns the presented camera unchanged, planes included.
Camera proof_camera(std::uint8_t profile, std::uint8_t view, const SustainedBeamPresentation& beam,
                    const Camera& presented) {
  if (view == kGameplayView) return presented;
  const Vec3& m = beam.muzzle;
  const Vec3& d = beam.direction;
  const Vec3& u = beam.up;
  // With up (0,1,0) and direction (0,0,1) the side is (1,0,0).
  const Vec3 side = unit_cross(u, d);
  Camera camera;
  if (profile == kNoContact) {
    // Looks at the middle of the beam from far out: a length of 100 puts the target 50 ahead of
    // the muzzle, with the eye 390 aside and 25 up from there.
    const Vec3 middle = plus(m, scaled(d, beam.length * 0.5f));
    camera.eye = plus(plus(middle, scaled(side, 390.0f)), scaled(u, 25.0f));
    camera.target = middle;
  } else {
    const bool oblique = view == 1;
    // With the muzzle at the origin and the axes of the example above, the side view's eye is at
    // (17, 4, -1.5) and the oblique one's at (12, 5, -9). Both look at (0, 0, 8), a point just
    // ahead of the muzzle.
    camera.eye = plus(plus(plus(m, scaled(d, oblique ? -9.0f : -1.5f)), scaled(u, oblique ? 5.0f : 4.0f)),
                      scaled(side, oblique ? 12.0f : 17.0f));
    camera.target = plus(m, scaled(d, 8.0f));
  }
  camera.field_of_view_degrees = presented.field_of_view_degrees;
  camera.near_distance = kProofNear;
  camera.far_distance = kProofFar;
  camera.last = 0.0f;
  return camera;
}

// Carries a world point through the surface's view and projection matrices to pixels, and gives
// nothing when the point has no usable depth. Points outside the picture are not rejected; they
// give pixels beyond its edges.
std::optional<std::array<float, 2>> surface_pixel(const qorv_host_api::PresentationSurfaceSnapshot& surface,
                                                  const Vec3& point) {
  // Column-major: element (row r, column c) at c * 4 + r.
  const auto& v = surface.view;
  const auto& p = surface.projection;
  std::array<float, 4> eye{};
  for (std::size_t r = 0; r < 4; ++r) eye[r] = v[r] * point[0] + v[4 + r] * point[1] + v[8 + r] * point[2] + v[12 + r];
  std::array<float, 4> clip{};
  for (std::size_t r = 0; r < 4; ++r) {
    clip[r] = p[r] * eye[0] + p[4 + r] * eye[1] + p[8 + r] * eye[2] + p[12 + r] * eye[3];
  }
  const float w = clip[3];
  // Keeps the division away from zero and negative w. Written this way it turns a NaN away as
  // well.
  if (!(w > kBeamTolerance)) return std::nullopt;
  const float width = static_cast<float>(surface.pixel_width);
  const float height = static_cast<float>(surface.pixel_height);
  // Maps -1..1 onto 0..size without flipping y. At 1920 by 1080, x/w = 0.5 gives 1.5 * 0.5 * 1920
  // = 1440, and y/w = -0.5 gives 270.
  return std::array<float, 2>{(clip[0] / w + 1.0f) * 0.5f * width, (clip[1] / w + 1.0f) * 0.5f * height};
}

// Writes where the muzzle, the beam's far end and the target's centre fall in the rendered frame.
// The point printed as contact is the muzzle plus direction times length, so it exists in the
// no-contact profile too.
std::expected<void, std::uint32_t> report_projection(qorv_host_api::LogSink& log, std::uint8_t profile,
                                                     std::uint8_t view, const SustainedBeamPresentation& beam,
                                                     const qorv_host_api::PresentationSurfaceSnapshot& surface) {
  if (!beam.target_centre) return Failure(kScenarioFailed);
  const auto source = surface_pixel(surface, beam.muzzle);
  const auto contact = surface_pixel(surface, plus(beam.muzzle, scaled(beam.direction, beam.length)));
  const auto centre = surface_pixel(surface, *beam.target_centre);
  // All three points must project; otherwise the scenario fails with no line of its own.
  if (!source || !contact || !centre) return Failure(kScenarioFailed);
  const std::string text =
      line("[sustained-beam-visual] phase=projection profile=", profile_name(profile), " view=", view_name(view),
           " source=", (*source)[0], ",", (*source)[1], " contact=", (*contact)[0], ",", (*contact)[1],
           " shipCentre=", (*centre)[0], ",", (*centre)[1]);
  if (!write(log, qorv_host_api::kLogInfo, text)) return Failure(kScenarioFailed);
  return {};
}

// Runs for every command once the target is staged, and refreshes the record each time, so the
// observer works with the latest target. In Baseline it also counts the commands up to the beam
// window.
std::expected<void, std::uint32_t> shape_staged_command(SustainedBeamVisualScenario& s, qorv_host_api::LogSink& log,
                                                        const StagedRecord& record, LiveCommand& command) {
  s.record = record;
  s.staged = true;
  command.control.target_player = record.target;
  // The beam is the selected primary weapon from staging on, and fires
  // while the trigger is held.
  command.control.weapon.primary_weapon = qorv_simulation::PrimaryWeaponMode::ShieldBeam;
  command.control.weapon.primary_fire = s.phase == Phase::BeamWindow || s.phase == Phase::Hold;
  refresh_pilot(command);
  if (s.phase != Phase::Baseline) return {};
  s.frames = veva_varu::saturating_add(s.frames, 1u);
  if (s.frames < kBaselineFrames) return {};
  const std::string ready =
      line("[sustained-beam-visual] phase=baseline-ready", profile_and_view(s), " muzzle=", triple(record.muzzle));
  if (!write(log, qorv_host_api::kLogInfo, ready)) return Failure(kScenarioFailed);
  // The trigger was decided above while the phase was still Baseline, so the beam first fires with
  // the next command.
  enter(s, Phase::BeamWindow);
  return {};
}

std::expected<void, std::uint32_t> observe_beam_frame(SustainedBeamVisualScenario& s,
                                                      qorv_host_api::ProductHost& host, const BeamFrame& frame) {
  switch (s.phase) {
    case Phase::BeamWindow:
      return beam_window(s, host, frame);
    case Phase::Hold:
      return hold(s, host, frame);
    // Nothing is observed before the beam window or after passing.
    case Phase::Baseline:
    case Phase::Passed:
      break;
  }
  return {};
}

// The command is made neutral first, so each early return leaves it harmless to submit. Those
// returns are successes: the scenario just waits for a playing slot, a running server and a staged
// target.
std::expected<void, std::uint32_t> prepare_sustained_beam_visual_command(GameApplication& app,
                                                                         qorv_host_api::ProductHost& host,
                                                                         SustainedBeamVisualScenario& s,
                                                                         LiveCommand& command, bool& ready_submitted) {
  make_neutral(command);
  if (!playtest_playing_slot(app, command, ready_submitted)) return {};
  auto* server = usable_authority(app);
  if (server == nullptr) return {};
  const auto& held = server->scenarios().sustained_beam_visual;
  if (!held || !held->staged()) return {};
  const auto& muzzle = held->muzzle();
  const StagedRecord record{muzzle.position, muzzle.forward, muzzle.up, held->staged_source(), held->staged_target()};
  return shape_staged_command(s, host, record, command);
}

std::expected<void, std::uint32_t> advance_sustained_beam_visual_acceptance(GameApplication& app,
                                                                            qorv_host_api::ProductHost& host,
                                                                            SustainedBeamVisualScenario& s) {
  // The record's target is set by then, as only shape_staged_command opens the beam window.
  if (s.phase != Phase::BeamWindow && s.phase != Phase::Hold) return {};
  BeamFrame frame;
  frame.beam = presented_beam(app, s.record.target);
  frame.presented_camera = app.parts.world->latest_camera();
  return observe_beam_frame(s, host, frame);
}

}  // namespace qorv_game_product::acceptance_sustained_beam_visual
