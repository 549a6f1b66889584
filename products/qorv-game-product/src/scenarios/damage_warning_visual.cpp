// Damage-warning visual acceptance: the staging request, the warning level,
// the proof camera, the stage machine with its lines, and the observer that
// gathers each frame's structure, plumes, fragments and tower lights.
#include "qorv_game_product/scenarios/damage_warning_visual.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "qorv_arena_data/prepared_arena.h"
#include "qorv_game_presentation/socket_frame.h"
#include "qorv_game_product/arena_presentation/arena_presentation.h"
#include "qorv_game_product/arena_presentation/damage_warnings.h"
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/launch_switches.h"
#include "qorv_host_api/host_log.h"
#include "qorv_presentation/presentation_frame.h"
#include "qorv_protocol/lobby_state.h"
#include "qorv_protocol/strategic_state.h"
#include "qorv_runtime/power_grid_visual_staging.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/rendered_authority/authority_acceptance.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"
#include "scenario_text.h"
#include "veva_varu/numeric.h"
#include "veva_varu/int_math.h"

namespace qorv_game_product::acceptance_damage_warning_visual {
namespace {

using Failure = std::unexpected<std::uint32_t>;
using scenario_text::line;
namespace numeric = veva_varu::numeric;

// Indexed by the value of Profile, so the order must follow the enumeration; profile_name clamps
// to the last entry.
constexpr std::string_view kProfileNames[] = {"healthy-v1", "critical-v1", "collapse-v1", "disconnected-v1"};

// The switch's targets in its order: the building team and the socket kind.
constexpr StagingRequest kTargets[] = {{0, 0, 1}, {0, 1, 1}, {0, 0, 0}, {0, 1, 0}};
// A team value outside 0 and 1, sent when the switch names no usable target.
constexpr std::uint8_t kPlainStaging = 2;

// Warnings are measured against these two fixed values, not against the structure's own maximum
// health.
constexpr std::uint32_t kRelayReference = 2500;
constexpr std::uint32_t kPowerCoreReference = 3750;
// Share of the reference, in thousandths, at or below which a warning is critical: 875 for a
// relay, and 1312 in whole points for a power core.
constexpr std::uint64_t kCriticalPermille = 350;
constexpr std::uint16_t kBuilt = 1000;

// Ready frames before the capture (past this many) and before the verdict.
constexpr std::uint32_t kCaptureAfter = 71;
// With kCaptureAfter at 71, the capture falls on ready frame 72 and the verdict on ready frame
// 120.
constexpr std::uint32_t kPassAt = 120;
// Collapse profile: ready frames before the destruction is asked for,
// fragment frames before the capture, frames after the retirement.
constexpr std::uint32_t kDestroyAt = 30;
// Counted in frames that show fragments, not in frames since the destruction.
constexpr std::uint32_t kCollapseCaptureAt = 24;
constexpr std::uint32_t kRetiredPassAt = 120;

// The camera.
constexpr float kMinimumDirection = 1.1920929e-07f;
constexpr float kFieldOfView = 34.0f;
constexpr float kNearPlane = 0.1f;

// The replicated worlds hold at most this many sockets.
constexpr std::size_t kMaxSockets = 32;

// The emitters whose live fields are counted: a field is live while its
// opacity, the emitter's live intensity, is above 0.
constexpr std::string_view kWarningShader = "shaders/strategic_damage_warning.comp.spv";
// Both names are compared whole with the emitter's shader path, so a renamed shader would simply
// count as no live fields.
constexpr std::string_view kFragmentShader = "shaders/tower_collapse_fragment.comp.spv";

// A line the log rules refuse is dropped; only the host's failure counts.
bool write(qorv_host_api::LogSink& log, const std::string& text) {
  const auto written = qorv_host_api::log(log, qorv_host_api::kLogInfo, kCategory, text);
  return written || written.error().kind != qorv_host_api::HostLogWriteError::Kind::Host;
}

std::string triple(const Vec3& v) { return line(v[0], ",", v[1], ",", v[2]); }

// The power grid's kind of an arena socket: utility and power-core sockets
// both carry power cores.
std::uint8_t grid_kind(qorv_arena_data::ArenaSocketKind kind) {
  using Kind = qorv_arena_data::ArenaSocketKind;
  // The numbers must agree with the power grid's own socket kinds, because configure compares this
  // result with the value taken from the authority.
  switch (kind) {
    case Kind::Relay: return 0;
    case Kind::PowerCore:
    case Kind::Utility: return 1;
    case Kind::HangarRoot: return 2;
  }
  return 2;
}

// Null when there is no authority or when it runs no server here; both callers check for it.
qorv_server::rendered_authority::RenderedServerAuthority* server_of(GameApplication& app) {
  return app.authority ? app.authority->server() : nullptr;
}

// Live fields of `shader` among the frame's emitters.
std::uint32_t live_fields(const qorv_presentation::PresentationFrame& frame, std::string_view shader) {
  std::uint32_t count = 0;
  for (const auto& emitter : frame.particle_emitters) {
    // An emitter that is still in the frame but has faded to opacity 0 is not counted, so a
    // finished warning reads as gone.
    if (emitter.opacity > 0.0f && emitter.config.compute_shader.as_str() == shader) {
      count = veva_varu::saturating_add(count, 1u);
    }
  }
  return count;
}

// The warning's kind of a replicated structure on an arena socket.
std::uint8_t watched_kind(qorv_arena_data::ArenaSocketKind socket, std::uint8_t structure) {
  // The socket decides first: a hangar root stays one whatever stands on it. Elsewhere structure 2
  // or a power-core socket gives a power core, and the rest gives a relay. A utility socket with
  // structure 1 is therefore a relay. An empty socket gets a kind too, since presence is carried
  // separately.
  if (socket == qorv_arena_data::ArenaSocketKind::HangarRoot) return kHangarRootKind;
  return structure == 2 || socket == qorv_arena_data::ArenaSocketKind::PowerCore ? kPowerCoreKind : kRelayKind;
}

}  // namespace

std::string_view profile_name(Profile profile) {
  // A value past the last profile gets the last name instead of reading beyond the array.
  return kProfileNames[std::min<std::size_t>(static_cast<std::size_t>(profile), 3)];
}

// Turns the launch switch into the authority's request. Mode comes from the profile, clamped to 3;
// team and kind come from the target table. A missing target and one outside the table are treated
// alike, as plain staging.
StagingRequest staging_request(const DamageWarningSwitch& selection) {
  StagingRequest request;
  request.mode = std::min<std::uint8_t>(selection.profile, 3);
  if (selection.target && *selection.target < std::size(kTargets)) {
    request.team = kTargets[*selection.target].team;
    request.kind = kTargets[*selection.target].kind;
  } else {
    request.team = kPlainStaging;
    request.kind = 0;
  }
  return request;
}

// No value means that the structure gives no warnings at all, which is the case for a hangar root.
// Any kind other than a power core gets the relay's reference.
std::optional<std::uint32_t> warning_reference_health(std::uint8_t kind) {
  if (kind == kHangarRootKind) return std::nullopt;
  return kind == kPowerCoreKind ? kPowerCoreReference : kRelayReference;
}

// Level 0 is no warning, 1 a warning and 2 a critical one. Empty, unfinished and destroyed
// structures give 0, as does health at or above the reference.
std::uint8_t warning_level(std::uint8_t kind, bool present, std::uint16_t build_permille, std::uint32_t health) {
  const auto reference = warning_reference_health(kind);
  if (!reference || !present || build_permille != kBuilt || health == 0 || health >= *reference) return 0;
  // Multiplying both sides avoids a division and its rounding. For a relay, health 875 gives
  // 875000 on both sides and so level 2, while 876 gives level 1. The 64-bit products cannot
  // overflow.
  return std::uint64_t{health} * 1000 <= std::uint64_t{*reference} * kCriticalPermille ? 2 : 1;
}

// Flattens the authority's staging result into the record that the stage machine compares each
// frame with. The side is passed in because it comes from the grid's socket and not from the
// structure.
StagedStructure staged_structure(const qorv_runtime::StagedDamageWarningTarget& staged, std::uint8_t side) {
  const auto& structure = staged.structure;
  StagedStructure out;
  // Stays empty unless the staging destroyed the first link of the chain; the armed line then
  // prints None.
  if (staged.chain_first_destroyed) out.severed_upstream = staged.chain_first_socket;
  out.health = structure.health;
  out.maximum_health = structure.full_health;
  out.socket = structure.socket;
  out.side = side;
  // Counts owners from 0, while the replicated state counts from 1. That is why the comparisons
  // and the armed line add 1.
  out.owner = structure.team == qorv_simulation::Team::B ? 1 : 0;
  out.kind = structure.kind == qorv_simulation::PowerGridStructureKind::PowerCore ? kPowerCoreKind : kRelayKind;
  out.expected_powered = structure.connected;
  return out;
}

// Looks at the structure from the side of the arena's centre, so the eye is moved inwards from the
// root. Returns nothing when no direction can be found or the finished camera is not valid.
std::optional<Camera> warning_camera(const Vec3& root, float base, float tile, float width_tiles, float depth_tiles) {
  const float width = width_tiles * tile;
  const float depth = depth_tiles * tile;
  const float dx = width / 2.0f - root[0];
  const float dz = depth / 2.0f - root[2];
  const float length = std::sqrt(dx * dx + dz * dz);
  // A root on the centre has no direction and would divide by zero. The negated test also turns
  // away a NaN length.
  if (!(length > kMinimumDirection)) return std::nullopt;
  const float ux = dx / length;
  const float uz = dz / length;
  // At least 1, so a root at or below the floor still gives a usable height.
  const float rise = std::max(root[1] - base, 1.0f);
  const float height = base + 0.55f * rise;
  // Structures up to 75 high share one distance; above that the offsets grow in proportion, so a
  // rise of 150 doubles them.
  const float s = std::max(rise / 75.0f, 1.0f);
  Camera camera;
  // The eye stands 160 towards the centre and 64 to the side, at right angles. If the centre lies
  // along positive x and s is 1, the offset is 160 in x and 64 in z. With a rise of 30 the target
  // is 16.5 above the base and the eye 78.5.
  camera.eye = {root[0] + s * (160.0f * ux - 64.0f * uz), height + 62.0f * s, root[2] + s * (64.0f * ux + 160.0f * uz)};
  camera.target = {root[0], height, root[2]};
  camera.field_of_view_degrees = kFieldOfView;
  camera.near_distance = kNearPlane;
  // The far plane grows with the arena but does not drop below 5000. A longest side of 2000 gives
  // a reach of 4000 and a far distance of about 7088; a small arena keeps the reach at 2400, which
  // needs about 4317 and so ends at 5000.
  const float reach = std::max(2400.0f, 2.0f * std::max({width, depth, 1.0f}));
  camera.far_distance = std::max(4000.0f, std::max(5000.0f, 1.7320508f * reach + 160.0f));
  camera.last = 0.0f;
  if (!is_valid(camera)) return std::nullopt;
  return camera;
}

// Fixed notation from to_chars does not depend on the locale. The longest float needs 47
// characters with sign, point and six decimals, so the buffer is large enough.
std::string six_decimals(float value) {
  std::array<char, 64> text{};
  const auto r = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 6);
  return std::string(text.data(), r.ptr);
}

// Checks the staging against the arena, finds the camera and writes the armed line. The members
// are set last, so a failure leaves them as they were, and observe refuses to run while staged_ is
// empty.
std::expected<void, std::uint32_t> DamageWarningVisualAcceptance::configure(
    qorv_host_api::LogSink& log, const qorv_arena_data::PreparedArenaData& arena, std::string_view arena_name,
    const StagedStructure& staged) {
  // A staged health of 0 would be a structure that is already destroyed, with nothing left to
  // watch.
  if (staged.socket >= arena.sockets.size() || staged.health == 0) return Failure(kScenarioFailed);
  const auto& socket = arena.sockets[staged.socket];
  // The authority and the arena data must mean the same socket: its stored index has to match its
  // position and its kind has to match the grid's. Otherwise the camera would look at another
  // structure.
  if (socket.index != staged.socket || grid_kind(socket.kind) != staged.side) return Failure(kScenarioFailed);
  const Vec3 root = arena_presentation::warning_root(arena, socket);
  // Our zones carry no floor height: the floor is the socket's own height,
  // else 0.155 tiles.
  const float base = qorv_game_presentation::socket_frame::socket_base_height(arena, socket, false);
  const auto camera = warning_camera(root, base, numeric::u32_to_f32(arena.tile_size),
                                     numeric::u32_to_f32(arena.grid_width), numeric::u32_to_f32(arena.grid_height));
  if (!camera) return Failure(kScenarioFailed);
  const std::string severed =
      staged.severed_upstream ? line("Some(", *staged.severed_upstream, ")") : std::string("None");
  const std::string text =
      line("[damage-warning-visual] armed profile=", profile_name(profile_), " arena=", arena_name,
           " socket=", staged.socket, " health=", staged.health, " maximumHealth=", staged.maximum_health,
           " anchor=", triple(root), " owner=", staged.owner + 1,
           " structure=", staged.kind == kPowerCoreKind ? "PowerCore" : "Relay",
           " expectedPowered=", staged.expected_powered, " severedUpstream=", severed);
  if (!write(log, text)) return Failure(kScenarioFailed);
  staged_ = staged;
  camera_ = *camera;
  anchor_ = root;
  return {};
}

// Writes one event line. The frame argument is the caller's own counter, of ready, fragment or
// retired frames, and not a number of the rendered frame. It needs light_, which observe sets
// before it calls a stage function.
std::expected<void, std::uint32_t> DamageWarningVisualAcceptance::report(qorv_host_api::LogSink& log,
                                                                         std::string_view event,
                                                                         const Observation& o, std::uint32_t frame) {
  if (!staged_ || !light_) return Failure(kScenarioFailed);
  const lighting::TowerLightEvidence& light = *light_;
  const std::string text = line(
      "[damage-warning-visual] ", event, " profile=", profile_name(profile_), " socket=", staged_->socket,
      " health=", o.structure.health, " maximumHealth=", staged_->maximum_health, " tick=", o.tick,
      " activeFields=", o.active_fields, " fragmentFields=", o.fragment_fields, " lightCount=", light.count,
      " lightId=", light.first_id, " lightIntensity=", six_decimals(light.intensity),
      " lightColor=", six_decimals(light.colour[0]), ",", six_decimals(light.colour[1]), ",",
      six_decimals(light.colour[2]), " anchor=", triple(anchor_), " frame=", frame);
  if (!write(log, text)) return Failure(kScenarioFailed);
  return {};
}

// Takes one frame's evidence. Once passed it writes nothing more. DestroyRequested comes only from
// the collapse profile; the other profiles give Continue or a failure.
std::expected<Verdict, std::uint32_t> DamageWarningVisualAcceptance::observe(qorv_host_api::LogSink& log,
                                                                             const Observation& observation) {
  if (!staged_) return Failure(kScenarioFailed);
  if (passed()) return Verdict::Continue;
  light_ = observation.light;
  if (profile_ == Profile::Collapse) return observe_collapse(log, observation);
  return observe_steady(log, observation);
}

// Handles the three profiles in which nothing is destroyed. The stage goes from 0 to 1 at ready,
// to 4 at the capture and to 6 at the pass.
std::expected<Verdict, std::uint32_t> DamageWarningVisualAcceptance::observe_steady(qorv_host_api::LogSink& log,
                                                                                    const Observation& o) {
  const StagedStructure& staged = *staged_;
  const StructureRecord& s = o.structure;
  // Only the critical profile expects a live warning field and level 2. Healthy and disconnected
  // both expect none, and differ in the powered state that the staging recorded.
  const bool critical = profile_ == Profile::Critical;
  const bool ready = s.present && s.build_permille == kBuilt && s.health == staged.health &&
                     s.powered == staged.expected_powered && s.owner == staged.owner + 1 && o.fragment_fields == 0 &&
                     o.active_fields == (critical ? 1u : 0u) &&
                     warning_level(s.kind, s.present, s.build_permille, s.health) == (critical ? 2 : 0);
  // A frame that does not match is skipped and does not reset the count, so ready_ is a total and
  // not an unbroken run.
  if (!ready) return Verdict::Continue;
  ready_ = veva_varu::saturating_add(ready_, 1u);
  if (stage_ == 0) {
    if (auto r = report(log, "ready", o, ready_); !r) return Failure(r.error());
    stage_ = 1;
  }
  if (stage_ == 1 && ready_ > kCaptureAfter) {
    if (auto r = report(log, "capture", o, ready_); !r) return Failure(r.error());
    stage_ = 4;
  }
  if (stage_ == 4 && ready_ >= kPassAt) {
    if (auto r = report(log, "passed", o, ready_); !r) return Failure(r.error());
    stage_ = 6;
  }
  return Verdict::Continue;
}

// Stages 0 and 1 lead up to the destruction, 2 waits for fragments, 3 has seen them, 4 has
// captured them, 5 has seen them go and 6 is passed. If the fragments vanish before the capture is
// due, the stage goes straight from 3 to 5.
std::expected<Verdict, std::uint32_t> DamageWarningVisualAcceptance::observe_collapse(qorv_host_api::LogSink& log,
                                                                                      const Observation& o) {
  const StagedStructure& staged = *staged_;
  const StructureRecord& s = o.structure;
  if (stage_ < 2) {
    // Only while the match runs: before its first tick the presentation
    // follows no change of the world, and a fall there would go unseen.
    const bool ready = o.tick > 0 && s.present && s.build_permille == kBuilt && s.health == staged.health && s.powered &&
                       s.owner == staged.owner + 1 && warning_reference_health(s.kind).has_value() &&
                       warning_level(s.kind, s.present, s.build_permille, s.health) == 2 && o.fragment_fields == 0 &&
                       o.active_fields == 1;
    if (!ready) return Verdict::Continue;
    ready_ = veva_varu::saturating_add(ready_, 1u);
    if (stage_ == 0) {
      if (auto r = report(log, "ready", o, ready_); !r) return Failure(r.error());
      stage_ = 1;
    }
    // The request goes out on the ready frame that reaches kDestroyAt, which is the 30th.
    if (ready_ < kDestroyAt) return Verdict::Continue;
    if (auto r = report(log, "destroy-request", o, ready_); !r) return Failure(r.error());
    // Set before returning, so the request is made a single time; the caller carries out the
    // destruction.
    stage_ = 2;
    return Verdict::DestroyRequested;
  }

  // After the destruction only the frames that show the structure gone count.
  const bool gone = !s.present && s.health == 0 && s.build_permille == 0 && o.active_fields == 0 && !s.powered;
  // Health, construction, power and warning field must all have dropped. Frames in which the
  // presentation still lags behind the world are passed over without counting.
  if (!gone) return Verdict::Continue;
  Observation shown = o;
  shown.structure.health = 0;
  shown.active_fields = 0;
  // Tested before the fragments, so that frames after the retirement feed retired_ and no longer
  // collapse_.
  if (stage_ == 5) {
    retired_ = veva_varu::saturating_add(retired_, 1u);
    if (retired_ < kRetiredPassAt) return Verdict::Continue;
    shown.fragment_fields = 0;
    if (auto r = report(log, "passed", shown, retired_); !r) return Failure(r.error());
    stage_ = 6;
    return Verdict::Continue;
  }
  if (o.fragment_fields > 0) {
    collapse_ = veva_varu::saturating_add(collapse_, 1u);
    if (stage_ == 2) {
      // The frame is given as 1 because this is the first frame with fragments, so collapse_ has
      // just become 1.
      if (auto r = report(log, "collapse", shown, 1); !r) return Failure(r.error());
      stage_ = 3;
    }
    if (stage_ == 3 && collapse_ >= kCollapseCaptureAt) {
      if (auto r = report(log, "capture", shown, collapse_); !r) return Failure(r.error());
      stage_ = 4;
    }
    return Verdict::Continue;
  }
  // The fragments are gone: the collapse is over once it was seen.
  if (stage_ == 3 || stage_ == 4) {
    shown.fragment_fields = 0;
    // Stage 2 does not get here: no fragments yet may just mean that the burst has not been drawn.
    // The frame written is the number of frames that showed fragments.
    if (auto r = report(log, "retired", shown, collapse_); !r) return Failure(r.error());
    stage_ = 5;
  }
  return Verdict::Continue;
}

// Has the authority stage the damaged structure first and then configures the scenario from what
// was really staged. Each failure, including a failure code from configure, comes back as plain
// false.
bool arm_damage_warning_visual_acceptance(GameApplication& app, qorv_host_api::ProductHost& host,
                                          const DamageWarningSwitch& selection,
                                          DamageWarningVisualAcceptance& scenario) {
  auto* server = server_of(app);
  const GameArenaCandidate* arena = app.arena.owner.current.get();
  if (server == nullptr || arena == nullptr) return false;
  const StagingRequest request = staging_request(selection);
  const auto staged = qorv_server::rendered_authority::authority_acceptance::enable_damage_warning_visual_acceptance(
      *server, request.mode, request.team, request.kind);
  if (!staged) return false;
  // The socket's kind as the authority's power grid knows it.
  const auto* match = server->runtime().match();
  if (match == nullptr) return false;
  const auto sockets = match->network().topology().sockets();
  const std::uint16_t socket = staged->structure.socket;
  // The socket number comes from the staging result and is checked before it indexes the topology.
  if (socket >= sockets.size()) return false;
  const auto side = static_cast<std::uint8_t>(sockets[socket].kind);
  return scenario
      .configure(host, arena->prepared.data, arena->prepared.arena_id, staged_structure(*staged, side))
      .has_value();
}

// Gathers one frame's evidence, passes it to observe and carries out the destruction if asked. A
// match that is not running or a picture not yet drawn is a reason to wait; a socket out of range
// is a failure.
std::expected<void, std::uint32_t> advance_damage_warning_visual_acceptance(GameApplication& app,
                                                                            qorv_host_api::ProductHost& host,
                                                                            DamageWarningVisualAcceptance& scenario) {
  // Makes the call harmless on each frame before arming and after the pass.
  if (!scenario.configured() || scenario.passed()) return {};
  RenderedPresentationRelay& relay = *app.parts.relay;
  const qorv_protocol::LobbyState* lobby = relay.lobby_state();
  const qorv_protocol::StrategicState* world = relay.latest_strategic_state();
  if (lobby == nullptr || lobby->phase() != qorv_protocol::LobbyPhase::Playing || world == nullptr) return {};

  const GameArenaCandidate* arena = app.arena.owner.current.get();
  const std::uint16_t socket = scenario.staged()->socket;
  // The socket must exist in the replicated world, within kMaxSockets, and in the arena data,
  // since both are indexed with it below.
  if (arena == nullptr || socket >= std::min(world->sockets().size(), kMaxSockets) ||
      socket >= arena->prepared.data.sockets.size()) {
    return Failure(kScenarioFailed);
  }
  ArenaPresentation& view = *app.parts.arena_presentation;
  const qorv_presentation::PresentationFrame* frame = view.published_frame();
  const arena_presentation::ArenaPresentation* picture = view.live_picture();
  if (frame == nullptr || picture == nullptr) return {};

  const qorv_protocol::StrategicSocketState& lane = world->sockets()[socket];
  Observation observation;
  StructureRecord& s = observation.structure;
  s.kind = watched_kind(arena->prepared.data.sockets[socket].kind, lane.structure);
  // Structure 0 stands for an empty socket.
  s.present = lane.structure != 0;
  // Negative health becomes 0 before the conversion; cast directly, it would turn into a huge
  // unsigned value.
  s.health = lane.health > 0 ? static_cast<std::uint32_t>(lane.health) : 0u;
  s.build_permille = lane.construction_permille;
  s.powered = lane.powered;
  s.owner = static_cast<std::uint8_t>(lane.owner);
  observation.tick = world->tick();
  observation.active_fields = live_fields(*frame, kWarningShader);
  observation.fragment_fields = live_fields(*frame, kFragmentShader);
  // The published frame was drawn from the state of the frame before.
  const qorv_protocol::StrategicSocketState drawn = scenario.drawn_lane.value_or(lane);
  scenario.drawn_lane = lane;
  const auto light = lighting::tower_practical_light_evidence(picture->practical_lights(), socket, &drawn,
                                                              observation.tick, frame->lights);
  // Missing light evidence ends the scenario with its own error code; observe is not called for
  // that frame.
  if (!light) return Failure(light.error());
  observation.light = *light;

  const auto verdict = scenario.observe(host, observation);
  if (!verdict) return Failure(verdict.error());
  if (*verdict != Verdict::DestroyRequested) return {};
  auto* server = server_of(app);
  // The stage machine has already moved past its request and will not repeat it, so a destruction
  // that cannot be carried out has to fail here.
  if (server == nullptr ||
      !qorv_server::rendered_authority::authority_acceptance::destroy_damage_warning_visual_acceptance(*server)) {
    return Failure(kScenarioFailed);
  }
  return {};
}

}  // namespace qorv_game_product::acceptance_damage_warning_visual
