// Relay deployment acceptance: the proof camera, the phase reports and the
// observer that gathers each frame's socket from the authority, the relay
// and the arena presentation.
#include "qorv_game_product/scenarios/relay_deployment.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>

#include "qorv_game_product/arena_presentation/arena_presentation.h"
#include "qorv_game_product/game_application.h"
#include "qorv_host_api/host_log.h"
#include "qorv_presentation/presentation_frame.h"
#include "qorv_protocol/strategic_state.h"
#include "qorv_server/rendered_authority/authority_acceptance.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"
#include "veva_varu/hex.h"
#include "veva_varu/numeric.h"

namespace qorv_game_product::relay_deployment {
namespace {

using Failure = std::unexpected<std::uint32_t>;

// The proof camera looks this far above the socket.
constexpr float kTargetLift = 18.0f;
constexpr float kNearPlane = 0.1f;

// The offset leads from the socket to the camera's eye, in world units, and the field of view is
// in degrees.
struct ViewShape {
  std::string_view name;
  Vec3 offset;
  float field_of_view;
};
// The view number is the index into this table, so the order matters. The small sideways offset of
// the tactical view keeps it from looking exactly straight down, where its direction would be
// parallel to a vertical up axis.
constexpr ViewShape kViews[kViewCount] = {
    {"close", {-52.0f, 30.0f, -44.0f}, 56.0f},
    {"chase", {-88.0f, 46.0f, -76.0f}, 60.0f},
    {"tactical", {-0.25f, 156.0f, -0.25f}, 52.0f},
};

// Indexed by the numeric value of Phase, so the names must stay in the enum's order.
constexpr std::string_view kPhaseNames[] = {"empty", "opening", "frame-lift", "assembly", "commissioning",
                                            "operational"};

// A value with three decimals, as every camera and progress figure prints.
std::string decimals(float value) {
  // The longest finite float needs 44 characters in this form: a sign, 39 digits, the point and 3
  // decimals. The buffer therefore suffices and the conversion's error code needs no check.
  std::array<char, 64> text{};
  const auto r = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 3);
  return std::string(text.data(), r.ptr);
}

std::string triple(const Vec3& v) { return decimals(v[0]) + "," + decimals(v[1]) + "," + decimals(v[2]); }

// A line the log rules refuse is dropped; only the host's failure counts.
bool write(qorv_host_api::LogSink& log, std::uint32_t level, const std::string& line) {
  const auto written = qorv_host_api::log(log, level, kCategory, line);
  return written || written.error().kind != qorv_host_api::HostLogWriteError::Kind::Host;
}

// A view number past the table uses the last shape, while view_name reports the same number as
// unknown.
const ViewShape& shape(std::uint8_t view) { return kViews[std::min<std::uint8_t>(view, kViewCount - 1)]; }

// Filled by position, so the values must follow the field order of Camera. The projection offset
// lands in the field called last.
Camera reported(const qorv_presentation::Camera& camera) {
  return Camera{camera.up, camera.eye, camera.target, camera.vertical_fov_degrees, camera.near, camera.far,
                camera.projection_offset};
}

// Bit-exact equality: -0 and +0 differ, as a published camera that went
// through any arithmetic would.
bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }
bool same_bits(const Vec3& a, const Vec3& b) {
  return same_bits(a[0], b[0]) && same_bits(a[1], b[1]) && same_bits(a[2], b[2]);
}
bool identical(const Camera& a, const Camera& b) {
  // An up vector present on one side only is already a difference; the vectors are compared only
  // when both exist.
  if (a.up.has_value() != b.up.has_value() || (a.up && !same_bits(*a.up, *b.up))) return false;
  return same_bits(a.eye, b.eye) && same_bits(a.target, b.target) &&
         same_bits(a.field_of_view_degrees, b.field_of_view_degrees) && same_bits(a.near_distance, b.near_distance) &&
         same_bits(a.far_distance, b.far_distance) && same_bits(a.last, b.last);
}

qorv_server::rendered_authority::RenderedServerAuthority* server_of(GameApplication& app) {
  return app.authority ? app.authority->server() : nullptr;
}

// The first socket the authority's live-combat scenario deployed; none
// while there is no authority, no scenario or no deployment yet.
std::optional<std::uint16_t> first_deployed_socket(GameApplication& app) {
  auto* server = server_of(app);
  if (server == nullptr) return std::nullopt;
  const auto& live_combat = server->scenarios().power_grid_live_combat;
  if (!live_combat || live_combat->deployed_sockets().empty()) return std::nullopt;
  return live_combat->deployed_sockets().front();
}

// Step 1: the proof camera on the first deployed socket; waiting is success.
std::expected<void, std::uint32_t> start(GameApplication& app, RelayDeploymentScenario& scenario) {
  const auto socket = first_deployed_socket(app);
  if (!socket) return {};
  const GameArenaCandidate* arena = app.arena.owner.current.get();
  if (arena == nullptr) return Failure(kScenarioFailed);
  const auto& data = arena->prepared.data;
  // The socket number is used directly as an index, so the table must hold that socket at that
  // place. A mismatch fails before the camera could be aimed at another socket.
  if (*socket >= data.sockets.size() || data.sockets[*socket].index != *socket) return Failure(kScenarioFailed);
  const auto& entry = data.sockets[*socket];
  namespace numeric = veva_varu::numeric;
  // A socket without a height of its own is placed at height 0.
  const Vec3 position{numeric::i128_to_f32(entry.world_x), numeric::i128_to_f32(entry.world_y.value_or(0)),
                      numeric::i128_to_f32(entry.world_z)};
  const float tile = numeric::u32_to_f32(data.tile_size);
  // The longer side of the arena in world units: a grid of 64 by 48 with tiles of 10 gives 640.
  const float extent = std::max(numeric::u32_to_f32(data.grid_width) * tile, numeric::u32_to_f32(data.grid_height) * tile);
  scenario.proof_camera = proof_camera(position, scenario.view, extent);
  scenario.socket = *socket;
  // Set last, so a failed start leaves the scenario unstarted and later frames rely on the camera
  // and socket being filled in.
  scenario.started = true;
  return {};
}

}  // namespace

std::string_view view_name(std::uint8_t view) { return view < kViewCount ? kViews[view].name : "unknown"; }

std::string_view phase_name(Phase phase) { return kPhaseNames[std::min<std::size_t>(static_cast<std::size_t>(phase), 5)]; }

// Scales the far plane with the arena but never below 5000. An extent of 640 gives a reach of
// 2400, about 4317 after scaling, and so 5000; an extent of 2000 gives a reach of 4000 and about
// 7088.
float proof_far_plane(float extent) {
  const float reach = std::max(2.0f * std::max(extent, 1.0f), 2400.0f);
  return std::max(reach * 1.7320508f + 160.0f, 5000.0f);
}

// The camera is fixed relative to the socket. For a socket at (100, 0, 100) the close view has its
// eye at (48, 30, 56) and looks at (100, 18, 100).
Camera proof_camera(const Vec3& socket, std::uint8_t view, float extent) {
  const ViewShape& s = shape(view);
  Camera camera;
  camera.eye = {socket[0] + s.offset[0], socket[1] + s.offset[1], socket[2] + s.offset[2]};
  camera.target = {socket[0], socket[1] + kTargetLift, socket[2]};
  camera.field_of_view_degrees = s.field_of_view;
  camera.near_distance = kNearPlane;
  camera.far_distance = proof_far_plane(extent);
  // Has to be positive zero, because the published camera is compared with this one bit by bit.
  camera.last = 0.0f;
  return camera;
}

// Lower bounds are inclusive: 200 is already FrameLift, 840 Commissioning and 1000 Operational. A
// deployed socket at 0 is Opening, not Empty. NaN would fall through to Operational, which is why
// the caller rejects progress that is not finite.
Phase deployment_phase(bool deployed, float p) {
  if (!deployed) return Phase::Empty;
  if (p < 200.0f) return Phase::Opening;
  if (p < 600.0f) return Phase::FrameLift;
  if (p < 840.0f) return Phase::Assembly;
  if (p < 1000.0f) return Phase::Commissioning;
  return Phase::Operational;
}

std::string encode_sha256(const std::array<std::uint8_t, 32>& digest) { return veva_varu::hex::encode(digest); }

// Has three outcomes: true when the published camera matches exactly, false when it does not but
// the phase is still Empty, and an error with a logged comparison in any later phase.
std::expected<bool, std::uint32_t> verify_relay_deployment_camera(qorv_host_api::LogSink& log, Phase phase,
                                                                 std::uint8_t view, const Camera& proof,
                                                                 const std::optional<Camera>& published) {
  if (published && identical(*published, proof)) return true;
  // Before the deployment shows, the proof camera may not have been
  // published yet: it was set on this very frame.
  if (phase == Phase::Empty) return false;
  std::string actual = "none";
  if (published) {
    actual = "position=" + triple(published->eye) + " target=" + triple(published->target) +
             " fov=" + decimals(published->field_of_view_degrees) + " near=" + decimals(published->near_distance) +
             " far=" + decimals(published->far_distance) + " offset=" + decimals(published->last);
  }
  const std::string line = "[relay-deployment] camera-mismatch phase=" + std::string(phase_name(phase)) +
                           " view=" + std::string(view_name(view)) + " expectedPosition=" + triple(proof.eye) +
                           " expectedTarget=" + triple(proof.target) +
                           " expectedFov=" + decimals(proof.field_of_view_degrees) + " actual=" + actual;
  (void)write(log, qorv_host_api::kLogError, line);
  return Failure(kScenarioFailed);
}

// Writes one line when a phase is first reached, and a closing line at Operational. Proof camera,
// published camera and digest are checked before anything is written, so a phase line stands for a
// frame that passed them.
std::expected<void, std::uint32_t> report_deployment_phase(RelayDeploymentScenario& scenario,
                                                           qorv_host_api::LogSink& log,
                                                           const DeploymentSample& sample) {
  const Phase phase = deployment_phase(sample.deployed, sample.presented_permille);
  const auto value = static_cast<std::uint8_t>(phase);
  // Phases are reported going forward only; a repeat or a step back is quietly accepted. Phases
  // may be skipped: going from Opening straight to Assembly writes one line and adds one to the
  // count.
  if (scenario.last_phase != kNoPhase && value <= scenario.last_phase) return {};
  if (!scenario.proof_camera) return Failure(kScenarioFailed);
  const Camera& proof = *scenario.proof_camera;
  const auto published = verify_relay_deployment_camera(log, phase, scenario.view, proof, sample.published_camera);
  if (!published) return Failure(published.error());
  if (!sample.transform_sha256) return Failure(kScenarioFailed);

  const std::string view(view_name(scenario.view));
  // The phase follows the presented progress, while collision follows the authority's. With the
  // authority at 850 and the presentation at 600 the line reads assembly with collision=true.
  const std::string line =
      "[relay-deployment] phase=" + std::string(phase_name(phase)) + " cycle=" + (sample.deployed ? "1" : "0") +
      " socket=" + std::to_string(scenario.socket) + " authorityPermille=" + std::to_string(sample.authority_permille) +
      " presentationPermille=" + decimals(sample.presented_permille) +
      " collision=" + (sample.authority_permille > 839 ? "true" : "false") +
      " transformSha256=" + encode_sha256(*sample.transform_sha256) + " view=" + view +
      " cameraPublished=" + (*published ? "true" : "false") + " cameraPosition=" + triple(proof.eye) +
      " cameraTarget=" + triple(proof.target);
  if (!write(log, qorv_host_api::kLogInfo, line)) return Failure(kScenarioFailed);
  // Recorded after the line is written, so a host failure does not mark the phase as reported.
  scenario.last_phase = value;
  // The sum is computed as an int, so 255 + 1 is clamped back to 255 before it is narrowed to a
  // byte.
  scenario.phases_written = static_cast<std::uint8_t>(std::min(scenario.phases_written + 1, 255));
  if (phase != Phase::Operational) return {};

  scenario.completed = true;
  // cameraPublished=true can be fixed text here, since the camera check yields false only in the
  // Empty phase and this point is reached only at Operational.
  const std::string complete = "[relay-deployment] complete socket=" + std::to_string(scenario.socket) +
                               " phases=" + std::to_string(scenario.phases_written) + " collision=true view=" + view +
                               " cameraPublished=true";
  if (!write(log, qorv_host_api::kLogInfo, complete)) return Failure(kScenarioFailed);
  return {};
}

// Runs once per frame while the live-combat scenario is active. It waits for a first deployed
// socket, then gathers that socket's replicated state, presented progress, camera and digest, and
// leaves the judgement to report_deployment_phase.
std::expected<void, std::uint32_t> advance_relay_deployment_acceptance(GameApplication& app,
                                                                       qorv_host_api::ProductHost& host,
                                                                       RelayDeploymentScenario& scenario) {
  if (scenario.completed || !app.remembered_scenario ||
      app.remembered_scenario->value != game_launch::scenario::kPowerGridLiveCombat) {
    return {};
  }
  if (!scenario.started) {
    if (auto r = start(app, scenario); !r) return r;
    // start also returns success while no socket is deployed, so this second check is what ends a
    // waiting frame. On the frame that does start, sampling goes straight on below.
    if (!scenario.started) return {};
  }

  // Step 2: the socket as the relay replicates it and the presentation
  // shows it.
  const qorv_protocol::StrategicState* world = app.parts.relay->latest_strategic_state();
  // After the start, the relay must already know the socket; missing state is a failure from here
  // on, not a reason to wait.
  if (world == nullptr || scenario.socket >= world->sockets().size()) return Failure(kScenarioFailed);
  const auto& replicated = world->sockets()[scenario.socket];
  ArenaPresentation& view = *app.parts.arena_presentation;
  const arena_presentation::ArenaPresentation* picture = view.live_picture();
  if (picture == nullptr || scenario.socket >= picture->socket_progress().size()) return Failure(kScenarioFailed);
  const float progress = picture->socket_progress()[scenario.socket];
  if (!std::isfinite(progress)) return Failure(kScenarioFailed);

  DeploymentSample sample;
  sample.deployed = replicated.structure != 0;
  sample.authority_permille = replicated.construction_permille;
  sample.presented_permille = progress;
  // Only a new phase needs the published camera and the digest.
  const auto phase = static_cast<std::uint8_t>(deployment_phase(sample.deployed, progress));
  // The same test as in report_deployment_phase, made early to avoid computing the digest on
  // frames that bring no new phase.
  if (scenario.last_phase != kNoPhase && phase <= scenario.last_phase) return {};
  // Without a published camera the sample stays empty, which the camera check accepts only in the
  // Empty phase.
  if (const qorv_presentation::PresentationFrame* frame = view.published_frame(); frame != nullptr && frame->camera) {
    sample.published_camera = reported(*frame->camera);
  }
  // If no arena is current the digest stays unset, and the report then fails the scenario.
  if (const GameArenaCandidate* arena = app.arena.owner.current.get()) {
    sample.transform_sha256 = picture->acceptance_infrastructure_transform_sha256(*arena, scenario.socket, sample.deployed);
  }
  return report_deployment_phase(scenario, host, sample);
}

}  // namespace qorv_game_product::relay_deployment
