// Deployable visual acceptance: the staged placement, the operator opened on
// it, the request through the ordinary player control and the fabrication
// the published frame shows.
#include "qorv_game_product/scenarios/deployable_visual.h"

#include <algorithm>
#include <limits>

#include "qorv_game_product/arena_presentation/arena_presentation.h"
#include "qorv_game_product/arena_presentation/deployables.h"
#include "qorv_game_product/controls/deployable_operator.h"
#include "qorv_game_product/controls/game_controls.h"
#include "qorv_game_product/controls/live_operator.h"
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/scenarios/scenario_switchboard.h"
#include "qorv_host_api/host_log.h"
#include "qorv_presentation/presentation_frame.h"
#include "qorv_protocol/lobby_state.h"
#include "qorv_protocol/strategic_state.h"
#include "qorv_runtime/power_grid_visual_staging.h"
#include "qorv_server/rendered_authority/authority_acceptance.h"
#include "qorv_server/rendered_authority/rendered_server_authority.h"
#include "scenario_text.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"

namespace qorv_game_product::acceptance_deployable_visual {
namespace {

using Failure = std::unexpected<std::uint32_t>;
using scenario_text::line;
namespace op = game_controls::deployable_operator;

// Every model of the turret kit lives under this folder.
constexpr std::string_view kTurretKit = "models/deployables/grid-turret-v1/";

// The scenario camera's offset from the placement and its aim above it,
// metres.
constexpr Vec3 kCameraOffset{82.0f, 48.0f, 82.0f};
constexpr float kCameraAim = 7.0f;
constexpr float kCameraFieldOfView = 38.0f;
constexpr float kCameraNear = 0.1f;
constexpr float kCameraFar = 4000.0f;

// The authority's answers that placed a turret: a new one or a relocation.
constexpr std::uint8_t kPlaced = 1;
constexpr std::uint8_t kRelocated = 2;

// A line the log rules refuse is dropped; only the host's failure counts.
bool write(qorv_host_api::LogSink& log, const std::string& text) {
  const auto written = qorv_host_api::log(log, qorv_host_api::kLogInfo, kCategory, text);
  return written || written.error().kind != qorv_host_api::HostLogWriteError::Kind::Host;
}

// Turns a failed host write into the scenario's failure code, so the stage methods can return it
// directly. Most of them write their line before they move the stage on, so a failed write leaves
// the stage where it was.
std::expected<void, std::uint32_t> written(qorv_host_api::LogSink& log, const std::string& text) {
  if (!write(log, text)) return Failure(kScenarioFailed);
  return {};
}

// Returns the first ship whose actor maps to this player, or null when the state holds none. The
// pointer is borrowed from the world, so callers use it only within the call that was handed that
// world.
const qorv_protocol::StrategicShip* player_ship(const qorv_protocol::StrategicState& world, std::uint8_t player) {
  for (const auto& ship : world.ships()) {
    if (op::placement::actor_player(ship.actor) == player) return &ship;
  }
  return nullptr;
}

// Null means the state does not hold this id. observe reads that in two ways: before acceptance it
// keeps waiting, after acceptance it fails the scenario.
const qorv_protocol::StrategicDeployable* replicated(const qorv_protocol::StrategicState& world, std::uint64_t id) {
  for (const auto& deployable : world.deployables()) {
    if (deployable.id == id) return &deployable;
  }
  return nullptr;
}

// Negative counts become 0 instead of wrapping, since a plain cast would turn -1 into 4294967295.
// A negative required amount thus reaches fabrication_permille as a zero total, which has no
// answer.
std::uint32_t unsigned_of(std::int32_t value) { return value < 0 ? 0u : static_cast<std::uint32_t>(value); }

// The text starts with a blank because it is appended to a line that is already complete. Both the
// operator capture and the fabrication capture end with it.
std::string evidence_text(const MeshEvidence& evidence) {
  return line(" parts=", evidence.parts, " serviceFields=", evidence.service_fields, " uiPaints=", evidence.paints,
              " desktopCapture=false");
}

// Null covers four cases: no authority, a stopped authority, an authority without a server, and a
// server that has itself stopped. Callers need only the one check.
qorv_server::rendered_authority::RenderedServerAuthority* usable_server(GameApplication& app) {
  if (!app.authority || app.authority->stopped()) return nullptr;
  auto* server = app.authority->server();
  return server != nullptr && !server->stopped() ? server : nullptr;
}

// May be null, and the stages differ on that: hold_operator fails if there is no frame at its
// capture count, while observe waits for a later one.
const qorv_presentation::PresentationFrame* published(GameApplication& app) {
  return app.parts.arena_presentation ? app.parts.arena_presentation->published_frame() : nullptr;
}

}  // namespace

// Two sockets are kept apart here. The structure's socket is only reported as the service node,
// while the proposal's socket is the one the operator is opened on and checked against.
StagedDeployable staged_deployable(std::uint8_t player, const qorv_runtime::StagedDeployableVisual& staged) {
  StagedDeployable record;
  record.player = player;
  record.service_node = staged.structure.socket;
  record.node = staged.proposal.socket;
  record.configuration = static_cast<std::uint8_t>(staged.proposal.configuration);
  record.position = staged.proposal.position;
  record.yaw = staged.proposal.yaw;
  return record;
}

// Positions come in millimetres and the camera works in metres. A placement at 10000, 2000, -5000
// becomes 10, 2, -5, which puts the eye at 92, 50, 77 and the target at 10, 9, -5.
Camera scenario_camera(const std::array<std::int32_t, 3>& position) {
  namespace numeric = veva_varu::numeric;
  const Vec3 p{numeric::i128_to_f32(position[0]) / 1000.0f, numeric::i128_to_f32(position[1]) / 1000.0f,
               numeric::i128_to_f32(position[2]) / 1000.0f};
  Camera camera;
  camera.eye = {p[0] + kCameraOffset[0], p[1] + kCameraOffset[1], p[2] + kCameraOffset[2]};
  camera.target = {p[0], p[1] + kCameraAim, p[2]};
  camera.field_of_view_degrees = kCameraFieldOfView;
  camera.near_distance = kCameraNear;
  camera.far_distance = kCameraFar;
  camera.last = 0.0f;
  return camera;
}

// Counts what the frame would show: service fields by their exact locator, turret parts by the
// kit's folder prefix, and one paint for each UI command. A mesh adds to at most one of the two
// mesh counts.
MeshEvidence mesh_evidence(const qorv_presentation::PresentationFrame& frame) {
  MeshEvidence evidence;
  for (const auto& mesh : frame.meshes) {
    // Hidden meshes are no evidence, as they may be in the frame without being seen.
    if (mesh.visible == 0) continue;
    const std::string_view locator = mesh.locator.as_str();
    if (locator == arena_presentation::deployables::kServiceField) {
      evidence.service_fields = veva_varu::saturating_add(evidence.service_fields, 1u);
    } else if (locator.starts_with(kTurretKit)) {
      evidence.parts = veva_varu::saturating_add(evidence.parts, 1u);
    }
  }
  const std::size_t paints = frame.ui.commands().size();
  // Clamped before the narrowing cast, so a count too large for 32 bits stays at the limit rather
  // than wrapping to a small number.
  evidence.paints = static_cast<std::uint32_t>(std::min<std::size_t>(paints, std::numeric_limits<std::uint32_t>::max()));
  return evidence;
}

// Progress in thousandths, rounded down: 450 of 600 gives 750, and 1 of 3 gives 333. A zero total
// gives no value, which observe treats as a failure. Progress beyond the total is not cut to 1000.
std::optional<std::uint32_t> fabrication_permille(std::uint32_t progress, std::uint32_t total) {
  if (total == 0) return std::nullopt;
  // Widened before multiplying, because in 32 bits the product would wrap once progress passes
  // 4294967.
  const std::uint64_t scaled = std::uint64_t{progress} * 1000u;
  if (scaled > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(scaled / total);
}

// Sorts the ship's request record into waiting, failed or placed. A record from before the
// submitted revision counts as waiting, so the result of an earlier request is never taken for
// this one's.
RequestAnswer read_request_answer(const qorv_protocol::StrategicDeployableRequest* record, std::uint32_t revision) {
  using Kind = RequestAnswer::Kind;
  // The check for a revision below 1 comes before the cast, since a negative revision would turn
  // into a large unsigned number and could pass as reached.
  if (record == nullptr || record->revision < 1 ||
      !game_controls::live_operator::sequence_reached(static_cast<std::uint32_t>(record->revision), revision)) {
    return {Kind::Waiting, 0};
  }
  if (record->kind != kPlaced && record->kind != kRelocated) return {Kind::Failed, 0};
  // A placement must name its deployable. Ids start at 1, so a missing, zero or negative one fails
  // here and the cast below only sees positive values.
  if (!record->first || *record->first < 1) return {Kind::Failed, 0};
  return {Kind::Placed, static_cast<std::uint64_t>(*record->first)};
}

// Starts a fresh run from a staged record. The camera check and the log line come first, so a
// failure in either leaves the previous state untouched.
std::expected<void, std::uint32_t> DeployableVisualAcceptance::configure(qorv_host_api::LogSink& log,
                                                                         const StagedDeployable& record) {
  const Camera proof = scenario_camera(record.position);
  if (!is_valid(proof)) return Failure(kScenarioFailed);
  const auto& p = record.position;
  const std::string staged_line =
      line("[deployable-visual] staged scenario=", kScenario, " player=", record.player,
           " serviceNode=", record.service_node, " node=", record.node, " configuration=", record.configuration,
           " position=", p[0], ",", p[1], ",", p[2], " yaw=", record.yaw, " reserved=false");
  if (!write(log, staged_line)) return Failure(kScenarioFailed);
  *this = DeployableVisualAcceptance{};
  // Set after the reset above, which would otherwise clear both. A present staged record is what
  // the other steps test to see that the scenario is armed.
  staged = record;
  camera = proof;
  return {};
}

// Writes the staged placement straight into the player's operator control, lets the control work
// out its own view, and accepts only if that view agrees. It runs once, from the set-up stage.
std::expected<void, std::uint32_t> DeployableVisualAcceptance::open_operator(
    qorv_host_api::LogSink& log, GameControls& controls, const qorv_protocol::StrategicState& world,
    const qorv_arena_data::PreparedArenaData* arena) {
  if (!staged || stage != Stage::OperatorSetUp) return Failure(kScenarioFailed);
  const StagedDeployable& s = *staged;
  op::DeployableOperatorControl& control = controls.deployable_operator;
  // The placement, as a pilot would have set it: open on the staged
  // node and pose with the staged kind, nothing asked for yet.
  control.active = 1;
  control.configuration = s.configuration;
  control.cursor_x = s.position[0];
  control.cursor_y = s.position[1];
  control.cursor_z = s.position[2];
  control.cursor_yaw = s.yaw;
  control.request = op::PlacementRequest{};
  control.request.supporting_socket = s.node;
  // The reach is measured from the ship the state shows for the player.
  control.ship_present = 0;
  // Ship coordinates are scaled by 1000 to match the cursor's millimetres, so 12 becomes 12000.
  // Saturation holds a far-off ship at the integer limit instead of wrapping it to the other side.
  // Without a ship the presence flag stays 0.
  if (const qorv_protocol::StrategicShip* ship = player_ship(world, s.player)) {
    control.ship_present = 1;
    control.ship_x = veva_varu::saturating_mul<std::int32_t>(ship->x, 1000);
    control.ship_z = veva_varu::saturating_mul<std::int32_t>(ship->z, 1000);
  }
  // The cursor, request and ship fields have to be filled in before these two calls, and the view
  // is read only after them.
  control.update_support_height(arena);
  control.publish_surface(true, s.player, &world, arena);

  const op::OperatorView& view = control.view;
  // Compared exactly, so a cursor that ended up anywhere but the staged point fails the scenario.
  const bool at_staged = view.cursor_x == s.position[0] && view.cursor_y == s.position[1] &&
                         view.cursor_z == s.position[2];
  if (view.active == 0 || view.verdict != op::kVerdictClear || view.node_found == 0 || view.node_socket != s.node ||
      !at_staged) {
    return Failure(kScenarioFailed);
  }
  if (auto r = written(log, line("[deployable-visual] operator-ready node=", view.node_socket,
                                 " servicePermille=", view.service, " preview=clear teamCapacity=", view.team_limit,
                                 " liveSimulation=true"));
      !r) {
    return r;
  }
  stage = Stage::OperatorHold;
  // The opening call counts as frame 1, so the first hold_operator call sees 2.
  counter = 1;
  return {};
}

// Each call counts one frame. The evidence is checked at the capture count, the operator is then
// held until the request count, and there the placement is confirmed through the player's
// controls.
std::expected<void, std::uint32_t> DeployableVisualAcceptance::hold_operator(
    qorv_host_api::LogSink& log, GameControls& controls, const qorv_presentation::PresentationFrame* frame) {
  if (stage != Stage::OperatorHold) return Failure(kScenarioFailed);
  counter = veva_varu::saturating_add(counter, 1u);
  // Equality makes this check run once. Too little evidence at this frame is a failure, with no
  // second try on a later one.
  if (counter == kOperatorCaptureFrame) {
    if (frame == nullptr) return Failure(kScenarioFailed);
    const MeshEvidence evidence = mesh_evidence(*frame);
    if (evidence.parts < kMinimumParts || evidence.service_fields < kMinimumServiceFields ||
        evidence.paints < kMinimumPaints) {
      return Failure(kScenarioFailed);
    }
    if (auto r = written(log, line("[deployable-visual] operator-capture frame=", counter) + evidence_text(evidence));
        !r) {
      return r;
    }
  }
  if (counter < kRequestFrame) return {};
  if (!controls.confirm_deployable_visual_acceptance()) return Failure(kScenarioFailed);
  // Read after the confirmation, as this is the number observe later matches the authority's
  // answer against.
  revision = controls.deployable_operator.request.sequence;
  if (auto r = written(log, line("[deployable-visual] request-submitted revision=", revision,
                                 " path=ordinary-player-control"));
      !r) {
    return r;
  }
  stage = Stage::RequestSubmitted;
  counter = 0;
  return {};
}

// Follows the request from answer to pass. Acceptance runs on into the fabrication check within
// the same call, whereas the capture returns, so the closing count starts with the next call.
// Stages before the request do nothing here.
std::expected<void, std::uint32_t> DeployableVisualAcceptance::observe(
    qorv_host_api::LogSink& log, const qorv_protocol::StrategicState& world,
    const qorv_presentation::PresentationFrame* frame) {
  if (!staged) return Failure(kScenarioFailed);
  if (stage == Stage::RequestSubmitted) {
    const qorv_protocol::StrategicShip* ship = player_ship(world, staged->player);
    const RequestAnswer answer =
        read_request_answer(ship != nullptr && ship->deployable_request ? &*ship->deployable_request : nullptr,
                            revision);
    if (answer.kind == RequestAnswer::Kind::Failed) return Failure(kScenarioFailed);
    if (answer.kind == RequestAnswer::Kind::Waiting) return {};
    const std::uint64_t id = answer.deployable;
    // The answer can be seen before the deployable itself is in the state, so this waits without
    // changing the stage and reads the answer again next time.
    if (replicated(world, id) == nullptr) return {};
    accepted = id;
    stage = Stage::Accepted;
    if (auto r = written(log, line("[deployable-visual] request-accepted revision=", revision, " deployable=", id,
                                   " replicated=true"));
        !r) {
      return r;
    }
  }
  if (stage == Stage::Accepted) {
    const qorv_protocol::StrategicDeployable* turret = accepted ? replicated(world, *accepted) : nullptr;
    // Once accepted, the turret has to stay in the state; its disappearance ends the scenario as
    // failed.
    if (turret == nullptr) return Failure(kScenarioFailed);
    const auto permille =
        fabrication_permille(unsigned_of(turret->fabrication), unsigned_of(turret->fabrication_required));
    if (!permille) return Failure(kScenarioFailed);
    if (*permille < kCapturePermille || frame == nullptr) return {};
    const MeshEvidence evidence = mesh_evidence(*frame);
    // Too few visible parts means waiting, unlike in hold_operator. Service fields and paints are
    // logged here but not required.
    if (evidence.parts < kMinimumParts) return {};
    if (auto r = written(log, line("[deployable-visual] fabrication-capture deployable=", *accepted,
                                   " progressPermille=", *permille, " lifecycle=", turret->lifecycle) +
                                  evidence_text(evidence));
        !r) {
      return r;
    }
    stage = Stage::Captured;
    counter = 0;
    return {};
  }
  if (stage == Stage::Captured) {
    counter = veva_varu::saturating_add(counter, 1u);
    // The counter was zeroed at the capture, so the pass comes on the call numbered kPassFrames
    // after it.
    if (counter < kPassFrames) return {};
    if (auto r = written(log, "[deployable-visual] scenario-passed request=true operator=true heatmap=true ghost=true "
                              "fabrication=true compiledParts=true replicated=true");
        !r) {
      return r;
    }
    stage = Stage::Passed;
  }
  return {};
}

// Drives the two operator stages. Anything not ready yet returns success without a change, so the
// caller can simply try again; only a failed step returns an error.
std::expected<void, std::uint32_t> prepare_deployable_visual_acceptance(GameApplication& app,
                                                                        qorv_host_api::ProductHost& host,
                                                                        DeployableVisualAcceptance& s) {
  if (!s.staged || (s.stage != Stage::OperatorSetUp && s.stage != Stage::OperatorHold)) return {};
  RenderedPresentationRelay& relay = *app.parts.relay;
  const qorv_protocol::LobbyState* lobby = relay.lobby_state();
  if (lobby == nullptr || lobby->phase() != qorv_protocol::LobbyPhase::Playing) return {};
  const qorv_protocol::StrategicState* world = relay.latest_strategic_state();
  if (world == nullptr) return {};
  const auto local = relay.assigned_local_player();
  // The operator belongs to the local player's controls, so nothing happens until the assigned
  // player is the one the turret was staged for.
  if (!local || *local != s.staged->player) return {};
  if (s.stage == Stage::OperatorHold) return s.hold_operator(host, app.controls, published(app));
  // The lobby plays from its countdown on; the operator opens once the
  // player's ship is in play.
  if (!scenario_ship_position(app, s.staged->player)) return {};
  const GameArenaCandidate* arena = app.arena.owner.current.get();
  // The arena may be absent, in which case the control gets a null pointer and the view check
  // decides the outcome.
  return s.open_operator(host, app.controls, *world, arena != nullptr ? &arena->prepared.data : nullptr);
}

std::expected<void, std::uint32_t> advance_deployable_visual_acceptance(GameApplication& app,
                                                                        qorv_host_api::ProductHost& host,
                                                                        DeployableVisualAcceptance& s) {
  // Takes over where prepare_deployable_visual_acceptance stops. The less-than test relies on the
  // order of the Stage enumerators, so a new stage must be placed with that in mind. A passed
  // scenario stays idle.
  if (!s.staged || s.stage < Stage::RequestSubmitted || s.stage == Stage::Passed) return {};
  const qorv_protocol::StrategicState* world = app.parts.relay->latest_strategic_state();
  if (world == nullptr) return {};
  return s.observe(host, *world, published(app));
}

// Stages the turret on the server, then configures the scenario with the result. Returns false if
// the server is unusable, the staging is refused, there is no local player slot, or configure
// fails.
bool arm_deployable_visual_acceptance(GameApplication& app, qorv_host_api::ProductHost& host,
                                      DeployableVisualAcceptance& s) {
  auto* server = usable_server(app);
  if (server == nullptr) return false;
  const auto staged =
      qorv_server::rendered_authority::authority_acceptance::enable_deployable_visual_acceptance(*server);
  if (!staged) {
    // Only a refused staging is reported here, with its text and the name of its kind; the other
    // failures just return false.
    report_authority_failure(host, "acceptance",
                             {staged.error().text,
                              std::string(qorv_server::rendered_authority::variant_name(staged.error().kind))});
    return false;
  }
  const auto player = server->local_player_slot();
  if (!player) return false;
  return s.configure(host, staged_deployable(*player, *staged)).has_value();
}

}  // namespace qorv_game_product::acceptance_deployable_visual
